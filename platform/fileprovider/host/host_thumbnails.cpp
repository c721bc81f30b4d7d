// Thumbnails for the file managers: after a folder is listed, the host asks the extension for
// thumbnails of its video and image files that the freedesktop thumbnail cache lacks, a few at a
// time and only while nothing else waits, and writes them as PNG files named by the MD5 of the file's
// URI, with "Thumb::URI" and "Thumb::MTime". The first videos of a folder listed ahead get theirs
// before it is opened, so that they are there when a file manager first shows it.
#include <sys/resource.h>
#include <unistd.h>
#include <vips/vips.h>
#include <vips/vector.h>

#include <array>
#include <cerrno>
#include <mutex>

#include "platform/core/paths.hpp"
#include "platform/core/sha256.hpp"
#include "platform/core/type_registry.hpp"
#include "platform/fileprovider/host/host_core.hpp"

namespace platform::fileprovider {

namespace {
constexpr std::size_t kBatch = 4;
// Of a folder listed ahead of being opened, only the first videos: a bound on the work done for
// folders nobody may open.
constexpr std::size_t kVideosAhead = 16;
constexpr std::size_t kMaxImageBytes = 32u << 20;
constexpr std::uint64_t kMaxPixels = 100'000'000;
constexpr auto kBatchAnswerLimit = std::chrono::seconds(120);
// How long the kernel has asked for no names or entries before thumbnails are made.
constexpr auto kDirectoriesQuiet = std::chrono::milliseconds(100);

bool vipsReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        ready = VIPS_INIT("quillmere-host") == 0;
        // Thumbnails come from outside the process: only the well-tested loaders may read them.
        if (ready) vips_block_untrusted_set(TRUE);
        // Renders run on several threads at once, where the run-time compiled vector code races.
        if (ready) vips_vector_set_enabled(FALSE);
        // Each thumbnail is made once, on the one thread of lowest priority: libvips' cache of
        // operations would only keep their images, and its worker threads their buffers.
        if (ready) vips_cache_set_max(0);
        if (ready) vips_concurrency_set(1);
    });
    return ready;
}

std::string fileUri(const fs::path& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path.string()) {
        if (std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

std::uint32_t crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0xffffffffu) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

void appendBigEndian(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

std::string textChunk(const std::string& key, const std::string& value) {
    std::string body = "tEXt" + key;
    body.push_back('\0');
    body += value;
    std::string chunk;
    appendBigEndian(chunk, static_cast<std::uint32_t>(body.size() - 4));
    chunk += body;
    appendBigEndian(chunk, crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()) ^ 0xffffffffu);
    return chunk;
}

// A PNG of at most `size` pixels on its longer side, with the two text chunks after the header.
std::optional<std::string> thumbnailPng(const Bytes& image, int size, const std::string& uri, std::int64_t mtime) {
    if (image.empty() || image.size() > kMaxImageBytes || !vipsReady()) return std::nullopt;
    VipsImage* header = vips_image_new_from_buffer(image.data(), image.size(), "", "access",
                                                   VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!header) {
        vips_error_clear();
        return std::nullopt;
    }
    const std::uint64_t pixels = static_cast<std::uint64_t>(vips_image_get_width(header)) *
                                 static_cast<std::uint64_t>(vips_image_get_height(header));
    g_object_unref(header);
    if (pixels == 0 || pixels > kMaxPixels) return std::nullopt;
    VipsImage* thumb = nullptr;
    if (vips_thumbnail_buffer(const_cast<std::uint8_t*>(image.data()), image.size(), &thumb, size, "height", size,
                              "size", VIPS_SIZE_DOWN, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    void* buffer = nullptr;
    size_t length = 0;
    const int saved = vips_pngsave_buffer(thumb, &buffer, &length, "strip", TRUE, nullptr);
    g_object_unref(thumb);
    if (saved != 0 || length < 33) {
        vips_error_clear();
        if (buffer) g_free(buffer);
        return std::nullopt;
    }
    std::string png(static_cast<const char*>(buffer), length);
    g_free(buffer);
    // The signature (8 bytes) and IHDR (25 bytes) come first.
    png.insert(33, textChunk("Thumb::URI", uri) + textChunk("Thumb::MTime", std::to_string(mtime)));
    return png;
}
}  // namespace

bool HostCore::directoriesBeingRead() const {
    const std::chrono::steady_clock::time_point last(
        std::chrono::steady_clock::duration(lastDirectoryRequest_.load(std::memory_order_relaxed)));
    return std::chrono::steady_clock::now() - last < kDirectoriesQuiet;
}

std::optional<fs::path> HostCore::pathOfLocked(const ItemIdentifier& identifier) const {
    std::vector<std::string> names;
    ItemIdentifier current = identifier;
    for (int depth = 0; depth < 256; ++depth) {
        if (current == root) {
            fs::path path = config_.mountPoint;
            for (auto it = names.rbegin(); it != names.rend(); ++it) path /= *it;
            return path;
        }
        ItemRef known = items_.find(current);
        if (!known) return std::nullopt;
        names.push_back(std::string(known->name()));
        current = known->parent();
    }
    return std::nullopt;
}

void HostCore::queueThumbnailsLocked(const ItemIdentifier& folder, bool videosOnly) {
    if (!config_.thumbnails) return;
    auto [queued, added] = thumbnailQueued_.emplace(folder, videosOnly);
    if (!added) {
        // Listed ahead and opened since: all its files now, among the opened folders.
        if (!queued->second || videosOnly) return;
        queued->second = false;
        std::erase(aheadThumbnailQueue_, folder);
    }
    (videosOnly ? aheadThumbnailQueue_ : thumbnailQueue_).push_back(folder);
    thumbnailWake_.notify_all();
}

void HostCore::thumbnailThreadMain(std::stop_token stop) {
    // The lowest priority for the decoding and encoding as well.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    const fs::path base = config_.thumbnailDirectory ? *config_.thumbnailDirectory : cacheHome() / "thumbnails";
    struct Wanted {
        ItemIdentifier identifier;
        std::string uri;
        std::string md5;
        std::int64_t mtime = 0;
    };
    // The image and video files of the folder being worked through, in listing order.
    std::deque<ItemRef> files;
    while (!stop.stop_requested()) {
        std::vector<Wanted> batch;
        {
            std::unique_lock lock(mutex_);
            if (files.empty()) {
                thumbnailWake_.wait(lock, stop, [&] { return !thumbnailQueue_.empty() || !aheadThumbnailQueue_.empty(); });
                if (stop.stop_requested()) break;
                // Opened folders first; those listed ahead when no opened one waits.
                auto& queue = thumbnailQueue_.empty() ? aheadThumbnailQueue_ : thumbnailQueue_;
                const ItemIdentifier folder = std::move(queue.front());
                queue.pop_front();
                const bool videosOnly = thumbnailQueued_[folder];
                thumbnailQueued_.erase(folder);
                auto lit = listings_.find(folder);
                if (lit == listings_.end()) continue;
                // Videos first: a file manager makes a photo's thumbnail itself from the file, but for
                // a video it takes what the cache holds when it first shows the folder.
                std::vector<ItemRef> images;
                for (const ItemRef& item : lit->second->inOrder()) {
                    if (item->isFolder()) continue;
                    if (typeConforms(item->type(), "public.movie")) {
                        if (!videosOnly || files.size() < kVideosAhead) files.push_back(item);
                    } else if (!videosOnly && typeConforms(item->type(), "public.image")) {
                        images.push_back(item);
                    }
                }
                files.insert(files.end(), images.begin(), images.end());
                if (files.empty()) continue;
            }
            // Lowest priority: only while no listing, lookup or content fetch is waiting or running, no
            // walk reads directories, and not while the server is known to be unreachable.
            while (!stop.stop_requested() && (listingSlotsInUse_ > 0 || fetchSlotsInUse_ > 0 || !listingQueue_.empty() ||
                                              !fetchQueue_.empty() || offlineLocked() || directoriesBeingRead())) {
                stateChanged_.wait_for(lock, stop, kDirectoriesQuiet, [] { return false; });
            }
            while (!files.empty() && batch.size() < kBatch) {
                const ItemIdentifier id(files.front()->identifier());
                files.pop_front();
                // The newest state of the file, if it is still known.
                ItemRef item = itemLocked(id);
                auto path = item ? pathOfLocked(id) : std::nullopt;
                if (!path) continue;
                Wanted wanted;
                wanted.identifier = id;
                wanted.uri = fileUri(*path);
                wanted.md5 = md5HexLower(wanted.uri);
                wanted.mtime = attributesFor(*item, 0).st_mtim.tv_sec;
                batch.push_back(std::move(wanted));
            }
        }
        // Thumbnails written before are looked for on disk with the lock free: the requests of the
        // kernel wait for nothing but the host's own state.
        std::erase_if(batch, [&](const Wanted& wanted) {
            std::error_code ec;
            const fs::path name = wanted.md5 + ".png";
            return fs::exists(base / "normal" / name, ec) && fs::exists(base / "large" / name, ec);
        });
        if (batch.empty()) continue;
        std::vector<ItemIdentifier> ids;
        for (const auto& w : batch) ids.push_back(w.identifier);
        auto images = std::make_shared<std::mutex>();
        auto received = std::make_shared<std::map<ItemIdentifier, Bytes>>();
        OneShot<bool> done;
        std::weak_ptr<HostCore> weak = weak_from_this();
        ProgressPointer progress = extension_->fetchThumbnails(
            ids, ThumbnailSize{256, 256},
            [images, received, weak](const ItemIdentifier& id, std::optional<Bytes> data, std::optional<Error> error) {
                if (error) {
                    if (auto self = weak.lock()) self->noteUnreachable(*error);
                }
                if (!data) return;
                std::lock_guard lock(*images);
                (*received)[id] = std::move(*data);
            },
            [done](std::optional<Error>) { done.resume(true); });
        if (!done.waitFor(kBatchAnswerLimit, stop)) {
            if (progress) progress->cancel();
            continue;
        }
        std::map<ItemIdentifier, Bytes> got;
        {
            std::lock_guard lock(*images);
            got = std::move(*received);
        }
        for (const auto& wanted : batch) {
            auto it = got.find(wanted.identifier);
            if (it == got.end()) continue;
            for (auto [folder, size] : {std::pair{"normal", 128}, std::pair{"large", 256}}) {
                auto png = thumbnailPng(it->second, size, wanted.uri, wanted.mtime);
                if (!png) break;
                const fs::path dir = base / folder;
                if (!createDirectories(dir, 0700)) break;
                (void)atomicWriteFile(dir / (wanted.md5 + ".png"), *png, 0600);
            }
        }
    }
}

}  // namespace platform::fileprovider
