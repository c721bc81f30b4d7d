// Resource data streaming and image requests, on the library's I/O threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/localization.hpp"
#include "platform/photos/library_impl.hpp"

namespace platform::photos {

namespace {

// Streams stored originals in chunks and renders images of assets. An asynchronous request takes
// an id from a counter that both kinds share, registers a state under requestMutex and then posts
// its job to the I/O pool; the job removes the entry when it is done. The cancel methods find that
// state by id and set its cancelled flag, which the job checks between steps and again under the
// state's mutex before it calls back with data. Jobs hold a bare pointer to the Impl, so it must
// outlive them.
constexpr std::size_t kChunkSize = 1 << 20;

Error missingResourceError() {
    return makeError(kCocoaErrorDomain, cocoa_error::fileReadNoSuchFile,
                     localized("Data této položky knihovna fotek nemá."));
}

// A stored original opened without following a link and without waiting on a FIFO, and only when the
// descriptor shows a regular file: anything else planted in the library's folder has no data to give.
Result<UniqueFd> openStoredFile(int originalsFd, const std::string& name) {
    auto fd = openAtNoFollow(originalsFd, name, O_RDONLY | O_NONBLOCK);
    if (!fd) return missingResourceError();
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return missingResourceError();
    // Reads of a regular file never wait anyway; the descriptor goes on as an ordinary blocking one.
    const int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return missingResourceError();
    return fd;
}

}  // namespace

// ---- resource data ----

Result<UniqueFd> Library::openResourceData(const AssetResource& resource) const {
    if (Status s = impl_->usable(); !s) return s.error();
    auto name = impl_->storedName(resource);
    if (!name) return missingResourceError();
    return openStoredFile(impl_->catalog->originalsFd(), *name);
}

DataRequestId Library::requestData(const AssetResource& resource, std::function<void(std::string_view)> onChunk,
                                   std::function<void(Status)> onDone) {
    auto state = std::make_shared<DataRequestState>();
    DataRequestId id;
    {
        std::lock_guard lock(impl_->requestMutex);
        id = impl_->nextRequestId++;
        impl_->dataRequests.emplace(id, state);
    }
    DataDeliveryHook hook;
    {
        std::lock_guard lock(impl_->hookMutex);
        hook = impl_->dataHook;
    }
    Impl* impl = impl_.get();
    impl->ioPool->post([impl, id, state, resource, hook, onChunk = std::move(onChunk), onDone = std::move(onDone)] {
        auto finish = [&](Status s) {
            {
                std::lock_guard lock(impl->requestMutex);
                impl->dataRequests.erase(id);
            }
            if (state->cancelled) s = cancellationError();
            if (onDone) onDone(s);
        };
        if (Status s = impl->usable(); !s) return finish(s);
        auto name = impl->storedName(resource);
        if (!name) return finish(missingResourceError());
        auto fd = openStoredFile(impl->catalog->originalsFd(), *name);
        if (!fd) return finish(fd.error());
        const std::size_t chunk = hook.chunkSize ? std::min(hook.chunkSize, kChunkSize) : kChunkSize;
        // One buffer per I/O thread, kept: a new 1 MiB buffer per request would be fresh zeroed pages.
        thread_local std::string buffer;
        if (buffer.size() < chunk) buffer.resize(chunk);
        std::uint64_t delivered = 0;
        for (;;) {
            if (state->cancelled) return finish(cancellationError());
            if (hook.delayPerChunk.count() > 0) {
                // A cancellable pause, so that a slowed request still stops at once.
                std::unique_lock lock(state->mutex);
                state->cv.wait_for(lock, hook.delayPerChunk, [&] { return state->cancelled.load(); });
                if (state->cancelled) {
                    lock.unlock();
                    return finish(cancellationError());
                }
            }
            std::size_t want = chunk;
            if (hook.failAfterBytes) {
                if (delivered >= *hook.failAfterBytes) return finish(fileReadError(EIO));
                want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *hook.failAfterBytes - delivered));
            }
            ssize_t n = ::read(fd->get(), buffer.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return finish(fileReadError(errno));
            if (n == 0) return finish(okStatus());
            {
                // Delivered under the request's lock: once cancelDataRequest returns, no chunk follows.
                std::lock_guard lock(state->mutex);
                if (state->cancelled) return finish(cancellationError());
                state->deliveringThread = std::this_thread::get_id();
                if (onChunk) onChunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
                state->deliveringThread = std::thread::id();
            }
            delivered += static_cast<std::uint64_t>(n);
        }
    });
    return id;
}

bool Library::shapesDataDeliveryForTesting() const {
    std::lock_guard lock(impl_->hookMutex);
    const DataDeliveryHook& hook = impl_->dataHook;
    return hook.delayPerChunk.count() > 0 || hook.chunkSize != 0 || hook.failAfterBytes.has_value();
}

void Library::cancelDataRequest(DataRequestId id) {
    std::shared_ptr<DataRequestState> state;
    {
        std::lock_guard lock(impl_->requestMutex);
        auto it = impl_->dataRequests.find(id);
        if (it == impl_->dataRequests.end()) return;
        // The copy keeps the state alive if the job erases its entry meanwhile. requestMutex is
        // released before the state's mutex is taken below, because the job can call finish, which
        // locks requestMutex, while it holds the state's mutex.
        state = it->second;
    }
    state->cancelled = true;
    state->cv.notify_all();
    // Called from inside onChunk: the flag is enough, the delivering thread checks it next.
    if (state->deliveringThread == std::this_thread::get_id()) return;
    std::lock_guard wait(state->mutex);  // waits for a chunk being delivered
}

// ---- images ----

namespace {

struct ImageSource {
    std::filesystem::path file;
    int mediaType = 0;
};

}  // namespace

ImageRequestId Library::requestImage(const Asset& asset, int targetWidth, int targetHeight, ContentMode contentMode,
                                     const ImageRequestOptions& options, std::function<void(const ImageResult&)> handler) {
    ImageRendererFunction renderer;
    bool degradedFirst;
    {
        std::lock_guard lock(impl_->hookMutex);
        renderer = impl_->renderer;
        degradedFirst = impl_->degradedFirst;
    }
    if (!renderer) {
        renderer = [](const std::filesystem::path& f, int type, int w, int h, ContentMode m) {
            return renderImage(f, type, w, h, m);
        };
    }
    Impl* impl = impl_.get();
    // Finds the original that shows the asset: the first photo resource of an image, video of a video.
    auto locate = [impl, asset]() -> Result<ImageSource> {
        if (Status s = impl->usable(); !s) return s.error();
        if (asset.mediaType != MediaType::image && asset.mediaType != MediaType::video) return missingResourceError();
        auto uuid = detail::uuidWithSuffix(asset.localIdentifier, detail::kAssetSuffix);
        detail::Connection* c = impl->db();
        if (!uuid || !c) return missingResourceError();
        detail::Statement q = c->prepare(
            "SELECT r.stored_name FROM resources r JOIN assets a ON a.id = r.asset_id "
            "WHERE a.uuid = ?1 AND a.trashed_date IS NULL AND r.type = ?2 AND r.stored_name IS NOT NULL "
            "ORDER BY r.position LIMIT 1");
        q.bind(1, *uuid);
        q.bind(2, asset.mediaType == MediaType::video ? 2 : 1);
        if (!q.step() || !detail::isStoredName(q.text(0))) return missingResourceError();
        // The renderer opens the file by its path (without following a link there either); a link, FIFO or
        // folder in its place is refused here already, as a read of it would be.
        const std::string name = q.text(0);
        struct stat st {};
        if (::fstatat(impl->catalog->originalsFd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            return missingResourceError();
        return ImageSource{impl->catalog->folder() / "originals" / name, static_cast<int>(asset.mediaType)};
    };
    auto render = [renderer, targetWidth, targetHeight, contentMode](const ImageSource& src, bool degraded) {
        int w = targetWidth, h = targetHeight;
        if (degraded) {
            // A quick, small preview: a quarter of the target, or 256 pixels when the target is unbounded.
            w = w > 0 ? std::max(1, w / 4) : 256;
            h = h > 0 ? std::max(1, h / 4) : 256;
        }
        return renderer(src.file, src.mediaType, w, h, contentMode);
    };
    auto toResult = [](Result<DecodedImage> r, bool degraded) {
        ImageResult out;
        out.degraded = degraded;
        if (r) out.image = std::move(*r);
        else out.error = r.error();
        return out;
    };

    if (options.synchronous) {
        ImageResult result;
        auto src = locate();
        if (!src) result.error = src.error();
        else result = toResult(render(*src, false), false);
        if (handler) handler(result);
        return 0;
    }

    auto state = std::make_shared<ImageRequestState>();
    state->handler = std::move(handler);
    ImageRequestId id;
    {
        std::lock_guard lock(impl->requestMutex);
        id = impl->nextRequestId++;
        impl->imageRequests.emplace(id, state);
    }
    const bool twoSteps = degradedFirst || options.deliveryMode == ImageDeliveryMode::opportunistic;
    impl->ioPool->post([impl, id, state, locate, render, toResult, twoSteps] {
        // Delivers under the state's lock so that a result never overtakes a cancellation.
        auto deliver = [&](const ImageResult& result, bool final) {
            std::lock_guard lock(state->mutex);
            if (state->finished) return;
            if (state->cancelled) {
                state->finished = true;
                ImageResult cancelled;
                cancelled.cancelled = true;
                cancelled.error = cancellationError();
                if (state->handler) state->handler(cancelled);
                return;
            }
            if (final) state->finished = true;
            if (state->handler) state->handler(result);
        };
        auto src = locate();
        if (!src) {
            ImageResult failed;
            failed.error = src.error();
            deliver(failed, true);
        } else {
            if (twoSteps && !state->cancelled) {
                auto degraded = render(*src, true);
                if (degraded) deliver(toResult(std::move(degraded), true), false);
            }
            if (!state->cancelled) deliver(toResult(render(*src, false), false), true);
            else deliver(ImageResult{}, true);
        }
        std::lock_guard lock(impl->requestMutex);
        impl->imageRequests.erase(id);
    });
    return id;
}

void Library::cancelImageRequest(ImageRequestId id) {
    std::shared_ptr<ImageRequestState> state;
    {
        std::lock_guard lock(impl_->requestMutex);
        auto it = impl_->imageRequests.find(id);
        if (it == impl_->imageRequests.end()) return;
        state = it->second;
    }
    // Sets the flag without taking the state's mutex, so a handler may cancel its own request. A
    // render under way runs on, and a handler call that has passed the check may still finish
    // after this returns.
    state->cancelled = true;
}

}  // namespace platform::photos
