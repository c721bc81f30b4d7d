// The two transfer answers: an asset's original streamed into the mailbox's "payload", and a JPEG
// thumbnail rendered (or taken from the cache) into it. Also the search window's previews.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/catalog_server/catalog_server.hpp"
#include "platform/core/files.hpp"
#include "platform/core/number_text.hpp"
#include "shared/catalog_bridge.hpp"

namespace quillmere {

namespace photos = platform::photos;
using platform::photos::Asset;
using platform::photos::AuthorizationStatus;

namespace {

constexpr std::size_t kMaxKnownSizes = 4096;
constexpr int kSearchThumbnailSide = 512;

// Streams a resource's data into an open file and returns when the transfer has ended: its outcome,
// the first write error, or the cancellation error when `stop` is requested. No chunk is written after
// it returns, so the caller may close the file at once.
platform::Status streamResource(photos::Library& library, const photos::AssetResource& resource, int fd,
                                std::stop_token stop) {
    struct Transfer {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::optional<platform::Status> outcome;
    };
    auto transfer = std::make_shared<Transfer>();
    const photos::DataRequestId request = library.requestData(
        resource,
        [transfer, fd](std::string_view chunk) {
            std::lock_guard guard(transfer->mutex);
            if (transfer->outcome) return;
            if (platform::Status written = platform::writeAll(fd, chunk); !written) {
                transfer->outcome = written;
                transfer->changed.notify_all();
            }
        },
        [transfer](platform::Status done) {
            std::lock_guard guard(transfer->mutex);
            if (!transfer->outcome) transfer->outcome = std::move(done);
            transfer->changed.notify_all();
        });
    platform::Status result;
    {
        std::unique_lock guard(transfer->mutex);
        transfer->changed.wait(guard, stop, [&] { return transfer->outcome.has_value(); });
        if (!transfer->outcome) transfer->outcome = platform::Status(platform::cancellationError());
        result = *transfer->outcome;
    }
    // Ends the library's reading after a write failure or a cancellation; harmless once it is done.
    library.cancelDataRequest(request);
    return result;
}

std::string secondsText(const std::optional<platform::Date>& date) {
    if (!date) return "0.0";
    return platform::formatDouble(static_cast<double>(platform::nanosecondsSinceEpoch(*date)) / 1e9);
}

std::string thumbnailKey(const Asset& asset, int width, int height) {
    return asset.localIdentifier + ":" + secondsText(asset.modificationDate) + ":" + std::to_string(width) + "x" +
           std::to_string(height);
}

}  // namespace

std::optional<std::string> CatalogServer::ThumbnailCache::find(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    byUse_.erase(it->second.use);
    it->second.use = ++uses_;
    byUse_.emplace(it->second.use, key);
    return it->second.data;
}

void CatalogServer::ThumbnailCache::insert(const std::string& key, std::string data) {
    if (auto it = entries_.find(key); it != entries_.end()) {
        cost_ -= it->second.data.size();
        byUse_.erase(it->second.use);
        entries_.erase(it);
    }
    if (data.size() > costLimit_) return;
    cost_ += data.size();
    const std::uint64_t use = ++uses_;
    entries_.emplace(key, Entry{std::move(data), use});
    byUse_.emplace(use, key);
    while (entries_.size() > countLimit_ || cost_ > costLimit_) {
        auto oldest = byUse_.begin();
        auto it = entries_.find(oldest->second);
        cost_ -= it->second.data.size();
        entries_.erase(it);
        byUse_.erase(oldest);
    }
}

void CatalogServer::ThumbnailCache::clear() {
    entries_.clear();
    byUse_.clear();
    cost_ = 0;
}

void CatalogServer::clearThumbnailCache(Lock&) { thumbnailCache_.clear(); }

platform::Result<CatalogReply> CatalogServer::originalReply(Lock& lock, std::stop_token stop,
                                                            const std::string& identifier,
                                                            const std::optional<platform::Bytes>& contentVersion,
                                                            const std::string& mailbox) {
    auto found = asset(lock, identifier);
    if (!found) return found.error();
    const CatalogRecord before = assetRecord(lock, found->asset, found->resource, found->folder);
    if (contentVersion && !(*contentVersion == before.contentVersion())) {
        return platform::cocoaError(platform::cocoa_error::fileReadUnknown);
    }
    if (!directory_) return bridgeUnreachableError();

    // "payload" is made fresh inside the mailbox, relative to its descriptor and without following a
    // link at any step: whatever a client left under that name is removed first, never written through.
    auto bridgeFd = platform::openDirectoryNoFollow(*directory_);
    if (!bridgeFd) return bridgeFd.error();
    auto mailboxFd = platform::openDirectoryAtNoFollow(bridgeFd->get(), mailbox);
    if (!mailboxFd) return mailboxFd.error();
    const std::string payload(bridge_file::payload);
    if (auto removed = platform::removeAt(mailboxFd->get(), payload); !removed) {
        struct stat left {};
        if (::fstatat(mailboxFd->get(), payload.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) return removed.error();
    }
    auto file = platform::openAtNoFollow(mailboxFd->get(), payload, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);

    // The stream takes as long as the original is large: other requests run meanwhile.
    const photos::AssetResource resource = found->resource;
    lock.unlock();
    platform::Status streamed = streamResource(library(), resource, file->get(), stop);
    struct stat st {};
    const bool sized = streamed && ::fstat(file->get(), &st) == 0;
    const int statErrno = errno;
    const int fd = file->release();
    const bool closed = ::close(fd) == 0;
    const int closeErrno = errno;
    lock.lock();

    if (!streamed || !closed || !sized || st.st_size <= 0) {
        // A partial payload is no original, and on a full disk it takes the room the failure reply needs.
        (void)platform::removeAt(mailboxFd->get(), payload);
    }
    if (!streamed) return streamed.error();
    if (stop.stop_requested()) return platform::cancellationError();
    if (!closed) return platform::fileWriteError(closeErrno);
    if (!sized) return platform::fileReadError(statErrno);
    if (st.st_size <= 0) return platform::cocoaError(platform::cocoa_error::fileReadCorruptFile);

    if (knownSizes_.size() >= kMaxKnownSizes) knownSizes_.clear();
    knownSizes_[assetVersionKey(found->asset)] = static_cast<std::int64_t>(st.st_size);
    CatalogReply reply;
    reply.records.push_back(assetRecord(lock, found->asset, found->resource, found->folder));
    reply.hasPayload = true;
    return reply;
}

platform::Result<CatalogReply> CatalogServer::thumbnailReply(Lock& lock, std::stop_token stop,
                                                             const std::string& identifier, int width, int height,
                                                             const std::string& mailbox) {
    // A thumbnail nobody waits for any more is not rendered.
    if (stop.stop_requested()) return platform::cancellationError();
    auto found = asset(lock, identifier);
    if (!found) return found.error();
    auto data = thumbnail(lock, found->asset, width, height);
    if (stop.stop_requested()) return platform::cancellationError();
    CatalogReply reply;
    if (!data) return reply;
    if (!directory_) return bridgeUnreachableError();
    auto bridgeFd = platform::openDirectoryNoFollow(*directory_);
    if (!bridgeFd) return bridgeFd.error();
    auto mailboxFd = platform::openDirectoryAtNoFollow(bridgeFd->get(), mailbox);
    if (!mailboxFd) return mailboxFd.error();
    // Replaces whatever is there (a planted link included) by rename, never writing through it.
    if (auto written = platform::atomicWriteAt(mailboxFd->get(), bridge_file::payload, *data, 0600); !written) {
        return written.error();
    }
    reply.hasPayload = true;
    return reply;
}

std::optional<std::string> CatalogServer::thumbnail(Lock& lock, const Asset& asset, int width, int height) {
    const std::string key = thumbnailKey(asset, width, height);
    if (auto cached = thumbnailCache_.find(key)) return cached;

    // Rendered on the caller's thread (a render thread for the extension's requests) without the lock.
    lock.unlock();
    std::optional<std::string> data = renderThumbnail(library(), asset, width, height);
    lock.lock();
    if (data) thumbnailCache_.insert(key, *data);
    return data;
}

std::optional<std::string> CatalogServer::renderThumbnail(photos::Library& library, const Asset& asset, int width,
                                                          int height) {
    photos::ImageRequestOptions options;
    options.synchronous = true;
    options.networkAccessAllowed = false;
    options.deliveryMode = photos::ImageDeliveryMode::fastFormat;
    options.resizeMode = photos::ImageResizeMode::fast;
    struct ThumbnailData {
        std::mutex lock;
        std::optional<std::string> data;
    };
    auto box = std::make_shared<ThumbnailData>();
    library.requestImage(asset, width, height, photos::ContentMode::fit, options, [box](const photos::ImageResult& r) {
        if (!r.image || r.image->empty()) return;
        auto jpeg = photos::encodeJpeg(*r.image, 80);
        std::lock_guard guard(box->lock);
        box->data = jpeg ? std::optional<std::string>(std::move(*jpeg)) : std::nullopt;
    });
    std::lock_guard guard(box->lock);
    return box->data;
}

std::optional<std::string> CatalogServer::searchThumbnail(const std::string& identifier, std::stop_token stop) {
    if (stop.stop_requested()) return std::nullopt;
    const auto status = currentAuthorization();
    if (!photos::accessGranted(status)) return std::nullopt;
    auto parsed = parseAssetIdentifier(identifier);
    if (!parsed) return std::nullopt;
    Lock lock(mutex_);
    auto fetched = library().fetchAssets(std::vector<std::string>{parsed->localIdentifier}).first();
    if (!fetched) return std::nullopt;
    return thumbnail(lock, *fetched, kSearchThumbnailSide, kSearchThumbnailSide);
}

}  // namespace quillmere
