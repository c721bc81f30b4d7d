// The entry object, the pattern every call follows, and the calls that fetch things for single items:
// the item itself, an original and a batch of thumbnails.
#include "extension/file_provider_extension.hpp"

#include <sys/stat.h>

#include <cmath>

#include "extension/album_enumerator.hpp"
#include "extension/provider_item.hpp"
#include "platform/core/files.hpp"
#include "platform/core/uuid.hpp"
#include "shared/catalog_bridge.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

namespace fp = platform::fileprovider;
namespace fs = std::filesystem;

namespace {

// A thumbnail is a small JPEG; a payload far beyond that is not read into memory.
constexpr std::size_t kMaxThumbnailBytes = 32 * 1024 * 1024;

// Tells an unanswered request from other failures, such as an unreadable image file.
// fetchThumbnails needs this before it asks whether the server is gone.
bool isUnreachable(const platform::Error& error) {
    return error.is(platform::kFileProviderErrorDomain, platform::fp_error::serverUnreachable);
}

}  // namespace

// Gives the host one form of cancellation, whichever layer reported it; other errors pass through
// unchanged.
platform::Error completionError(const platform::Error& error) {
    if (platform::isCancellation(error)) return platform::cocoaError(platform::cocoa_error::userCancelled);
    return error;
}

// Creates the object in a shared pointer because startCall uses shared_from_this, which throws on
// an object that no shared pointer owns.
std::shared_ptr<FileProviderExtension> FileProviderExtension::make(fp::Domain domain, ExtensionEnvironment environment) {
    return std::make_shared<FileProviderExtension>(std::move(domain), std::move(environment));
}

// The environment is resolved once and then constant, so the calls and the enumerators share it
// across threads without a lock.
FileProviderExtension::FileProviderExtension(fp::Domain domain, ExtensionEnvironment environment)
    : domain_(std::move(domain)), env_(std::make_shared<const ExtensionEnvironment>(environment.resolved())) {}

// Runs the body on the extension's pool and returns its progress at once, so the body may start,
// or even finish, before the caller has the progress object. The bodies capture a bare this; the
// self held by the task keeps the object alive while they run.
FileProviderExtension::ProgressPointer FileProviderExtension::startCall(
    std::int64_t totalUnitCount, std::function<void(std::stop_token, const ProgressPointer&)> body) {
    auto progress = fp::Progress::make(totalUnitCount);
    platform::Task task = platform::Task::spawn(
        *env_->pool, [self = shared_from_this(), progress, body = std::move(body)](std::stop_token stop) {
            body(stop, progress);
        });
    // Cancelling the progress reaches the body only through its stop token. The exchange is given
    // that token, and the longer bodies also test it between steps.
    progress->setCancellationHandler([task]() mutable { task.cancel(); });
    return progress;
}

// Looked up on each call rather than kept. The result is null for an unregistered domain, which
// the callers answer with providerNotFound.
std::shared_ptr<ExtensionDomainManager> FileProviderExtension::manager() const { return env_->managerForDomain(domain_); }

// ---------------------------------------------------------------------------------------------------
// Enumerators

platform::Result<std::shared_ptr<fp::Enumerator>> FileProviderExtension::enumerator(const ItemIdentifier& container) {
    auto folder = parseFolderIdentifier(container);
    if (!folder) return platform::fileProviderError(platform::fp_error::noSuchItem);
    // Passes on the environment the constructor resolved, as AlbumEnumerator requires.
    return std::shared_ptr<fp::Enumerator>(std::make_shared<AlbumEnumerator>(std::move(*folder), env_));
}

// ---------------------------------------------------------------------------------------------------
// Items

FileProviderExtension::ProgressPointer FileProviderExtension::item(const ItemIdentifier& identifier,
                                                                   ItemCompletion completion) {
    if (identifier == kRootContainerItemIdentifier) {
        // The root is known without the application, so the location opens even when it is not running.
        completion(ProviderItem::folderItem(FolderEntry{PhotoFolder::root(), std::string(kRootDisplayName),
                                                        PhotoFolder::root(), CollectionEdits{0}}),
                   std::nullopt);
        // The completion has already run on the calling thread by the time this progress is
        // returned.
        return fp::Progress::make();
    }
    return startCall(1, [this, identifier, completion = std::move(completion)](std::stop_token stop,
                                                                              const ProgressPointer& progress) {
        auto bridge = env_->bridgeDirectory();
        if (!bridge) return completion(nullptr, completionError(bridge.error()));
        auto reply = env_->exchange(catalog_request::Item{identifier}, *bridge, std::nullopt,
                                    extension_deadline::item, stop);
        if (!reply) return completion(nullptr, completionError(reply.error()));
        // A successful reply without records means the server does not know the item, which is a
        // different answer from a failed request.
        if (reply->records.empty()) return completion(nullptr, fp::errorForNonExistentItem(identifier));
        progress->setCompletedUnitCount(1);
        completion(std::make_shared<const ProviderItem>(reply->records.front()), std::nullopt);
    });
}

// ---------------------------------------------------------------------------------------------------
// Originals

FileProviderExtension::ProgressPointer FileProviderExtension::fetchContents(const ItemIdentifier& identifier,
                                                                            std::optional<ItemVersion> requestedVersion,
                                                                            FetchContentsCompletion completion) {
    std::optional<platform::Bytes> contentVersion;
    // Only the content half of the version goes into the request; the rest of it is not used.
    if (requestedVersion) contentVersion = requestedVersion->contentVersion;
    return startCall(1, [this, identifier, contentVersion, completion = std::move(completion)](
                            std::stop_token stop, const ProgressPointer& progress) {
        // Stays empty until a path is chosen, so that fail can serve the earlier steps too, when
        // there is no file to remove.
        std::optional<fs::path> destination;
        auto fail = [&](const platform::Error& error) {
            if (destination) removeItemQuietly(*destination);
            completion(std::nullopt, nullptr, completionError(error));
        };
        auto domainManager = manager();
        if (!domainManager) return fail(platform::fileProviderError(platform::fp_error::providerNotFound));
        auto temporary = domainManager->temporaryDirectoryURL();
        if (!temporary) return fail(temporary.error());
        // A fresh name for each call keeps simultaneous fetches, even of the same item, from
        // writing to one file.
        destination = *temporary / platform::newUuidString();

        auto bridge = env_->bridgeDirectory();
        if (!bridge) return fail(bridge.error());
        auto reply = env_->exchange(catalog_request::Original{identifier, contentVersion}, *bridge, destination,
                                    extension_deadline::original, stop);
        if (!reply) return fail(reply.error());
        // Both parts are needed: the payload is the file itself, and the record supplies the
        // expected size and the item handed back with it.
        if (!reply->hasPayload || reply->records.empty()) {
            return fail(platform::cocoaError(platform::cocoa_error::fileReadUnknown));
        }
        const CatalogRecord& record = reply->records.front();
        // A cancellation that arrives after the exchange has succeeded is caught here, and fail
        // removes the received file.
        if (stop.stop_requested()) return fail(platform::cancellationError());

        struct stat st {};
        // lstat does not follow a symbolic link, so a link at this path is judged as a link and
        // gets size 0 below.
        if (::lstat(destination->c_str(), &st) != 0) return fail(platform::fileReadError(errno));
        // Only a regular file is handed over; its size must be the one the record promised.
        const std::int64_t size = S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : 0;
        const bool sizeKnown = record.documentSize && *record.documentSize >= 0;
        // If the record says 5000 bytes and the file has 4096, the original is refused and
        // removed. An empty file, or a record with a missing or negative size, is refused as well.
        if (size <= 0 || !sizeKnown || *record.documentSize != size) {
            return fail(platform::cocoaError(platform::cocoa_error::fileReadCorruptFile));
        }
        logger_.notice("Handed an original to File Provider (%{public}ld bytes)", size);
        progress->setCompletedUnitCount(1);
        // From here the file belongs to the receiver; this is the one way out after the exchange
        // that leaves it on disk.
        completion(*destination, std::make_shared<const ProviderItem>(record), std::nullopt);
    });
}

// ---------------------------------------------------------------------------------------------------
// Thumbnails

std::int64_t FileProviderExtension::thumbnailPixelSide(double requested) {
    // Infinity and NaN have no usable size and get 256. Finite values are rounded up and then held
    // between 1 and 1024: 128.2 gives 129, 0 and -5 give 1, and 5000 gives 1024.
    if (!std::isfinite(requested)) return 256;
    // Clamped while still a double, so that no value outside the integer range is ever converted.
    double side = std::ceil(requested);
    if (side < 1) side = 1;
    if (side > 1024) side = 1024;
    return static_cast<std::int64_t>(side);
}

FileProviderExtension::ProgressPointer FileProviderExtension::fetchThumbnails(std::vector<ItemIdentifier> identifiers,
                                                                              fp::ThumbnailSize requestedSize,
                                                                              PerThumbnailHandler perThumbnail,
                                                                              ErrorCompletion completion) {
    const std::int64_t width = thumbnailPixelSide(requestedSize.width);
    const std::int64_t height = thumbnailPixelSide(requestedSize.height);
    // Counted in a statement of its own because the identifiers are moved into the body in the
    // call below, and the order in which arguments are evaluated is not fixed.
    const auto total = static_cast<std::int64_t>(identifiers.size());
    return startCall(total, [this, identifiers = std::move(identifiers), width, height,
                             perThumbnail = std::move(perThumbnail), completion = std::move(completion)](
                                std::stop_token stop, const ProgressPointer& progress) {
        // A failure in these preparations concerns the whole batch, so it goes to the completion
        // alone and no item gets an answer of its own.
        auto bridge = env_->bridgeDirectory();
        if (!bridge) return completion(completionError(bridge.error()));
        auto domainManager = manager();
        if (!domainManager) return completion(platform::fileProviderError(platform::fp_error::providerNotFound));
        auto temporary = domainManager->temporaryDirectoryURL();
        if (!temporary) return completion(completionError(temporary.error()));

        // One item the server did not answer in time (a slow image) leaves the others their thumbnails;
        // once the server is known to be gone, the rest get that answer without waiting item by item.
        std::optional<platform::Error> unreachable;
        for (const auto& identifier : identifiers) {
            // Tested before each item, so a cancelled batch sends no further request. Items
            // already answered keep their answers, and the rest are covered by the completion's
            // error.
            if (stop.stop_requested()) return completion(platform::cocoaError(platform::cocoa_error::userCancelled));
            if (unreachable) {
                perThumbnail(identifier, std::nullopt, *unreachable);
                progress->setCompletedUnitCount(progress->completedUnitCount() + 1);
                continue;
            }
            const fs::path destination = *temporary / platform::newUuidString();
            catalog_request::Thumbnail request{identifier, width, height};
            // Has three outcomes: bytes, an error, or this starting value, a success without an
            // image. The last one stands when the server replies without a payload, and the item
            // then gets neither image nor error.
            platform::Result<std::optional<platform::Bytes>> image = std::optional<platform::Bytes>{};
            auto reply = env_->exchange(request, *bridge, destination, extension_deadline::thumbnail, stop);
            if (!reply) {
                image = reply.error();
            } else if (reply->hasPayload) {
                auto data = platform::readFile(destination, kMaxThumbnailBytes);
                if (data) image = std::optional<platform::Bytes>(platform::toBytes(*data));
                else image = data.error();
            }
            // Cancellation ends the batch instead of counting as this item's failure. The loop is
            // left here, so the file must be removed first.
            if (!image && platform::isCancellation(image.error())) {
                removeItemQuietly(destination);
                return completion(platform::cocoaError(platform::cocoa_error::userCancelled));
            }
            if (image) {
                perThumbnail(identifier, std::move(*image), std::nullopt);
            } else {
                // A missed deadline alone does not prove the server gone, hence the second
                // question. With 20 items and 5 seconds each, asking a dead server for every one
                // could take 100 seconds; once this is set, the remaining items are answered at
                // once.
                if (isUnreachable(image.error()) && !env_->serverMayBeRunning(*bridge)) unreachable = image.error();
                perThumbnail(identifier, std::nullopt, image.error());
            }
            // Failed items count too, so the progress reaches its total whenever the loop runs to
            // its end.
            progress->setCompletedUnitCount(progress->completedUnitCount() + 1);
            // The image was read into memory above, so the file has no further use, whatever the
            // outcome.
            removeItemQuietly(destination);
        }
        // Reports success for the batch even when single items failed, since those errors have
        // already gone to perThumbnail.
        completion(std::nullopt);
    });
}

}  // namespace quillmere
