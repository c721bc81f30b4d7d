#include "app/library/resource_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/core/files.hpp"

namespace quillmere {

namespace photos = platform::photos;

namespace {

// Opens the destination for writing from offset 0 so that a planted link cannot redirect it: the
// folder is opened O_DIRECTORY|O_NOFOLLOW (another process may have made it) and the file relative to
// that descriptor O_NOFOLLOW|O_EXCL. A regular file already there is replaced by a new one; anything
// else there (a link, a directory, a device) is left alone and the file counts as not creatable.
platform::Result<platform::UniqueFd> createDestination(const std::filesystem::path& destination) {
    const std::string name = destination.filename().string();
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    if (name.empty() || name == "." || name == "..") return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);

    auto dir = platform::openDirectoryNoFollow(folder);
    if (!dir) return dir.error();
    struct stat st;
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) return platform::posixError(EEXIST);
        if (::unlinkat(dir->get(), name.c_str(), 0) != 0) return platform::posixError(errno);
    } else if (errno != ENOENT) {
        return platform::posixError(errno);
    }
    return platform::openAtNoFollow(dir->get(), name, O_WRONLY | O_CREAT | O_EXCL, 0644);
}

// Chunk buffers kept between transfers. A chunk is 1 MiB, above the size that malloc serves from its
// heap, so a buffer that is freed goes back to the kernel and the next one costs 256 fresh zeroed pages:
// for an export of many originals that cost more than the copying itself.
class ChunkBufferPool {
public:
    static std::string take() {
        std::lock_guard guard(mutex());
        auto& pool = buffers();
        if (pool.empty()) return {};
        std::string buffer = std::move(pool.back());
        pool.pop_back();
        return buffer;
    }
    static void give(std::string buffer) {
        if (buffer.capacity() == 0) return;
        std::lock_guard guard(mutex());
        if (buffers().size() < kKept) buffers().push_back(std::move(buffer));
    }

private:
    static constexpr std::size_t kKept = 6;  // the queue's worth and a little more: at most ~6 MB kept
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& buffers() {
        static std::vector<std::string> b;
        return b;
    }
};

}  // namespace

// One running transfer, shared by the waiting task, its stop callback and the library's two callbacks.
//
// The library delivers chunks on its I/O thread; they are queued (at most kMaxQueuedBytes) and the
// waiting task itself writes them to the file, in delivery order, so that reading the next chunk and
// writing the last one overlap. Only the waiting task touches the file and closes it.
//
// `lock_` guards every field below it. The outcome is decided once (`ended_`), by the first of: the
// task's cancellation, a failed write, the library's failure or success once every delivered chunk is
// written; later chunks and completions are ignored. A producer that waits for room in the queue is
// released when the outcome is decided, so cancelling the data request can never wait on it.
class ResourceTransfer : public std::enable_shared_from_this<ResourceTransfer> {
public:
    ResourceTransfer(photos::Library& library, platform::UniqueFd handle)
        : library_(library), handle_(std::move(handle)) {}
    ~ResourceTransfer() {
        for (auto& buffer : spare_) ChunkBufferPool::give(std::move(buffer));
        for (auto& buffer : queue_) ChunkBufferPool::give(std::move(buffer));
    }

    // Starts the data request, writes what it delivers and returns the outcome once the file is closed.
    platform::Status write(const photos::AssetResource& resource) {
        start(resource);
        std::optional<photos::DataRequestId> cancelRequest;
        std::unique_lock guard(lock_);
        for (;;) {
            changed_.wait(guard, [&] { return ended_ || !queue_.empty() || sourceDone_; });
            if (ended_) break;
            if (!queue_.empty()) {
                std::string chunk = std::move(queue_.front());
                queue_.pop_front();
                queuedBytes_ -= chunk.size();
                changed_.notify_all();
                guard.unlock();
                platform::Status written = platform::writeAll(handle_.get(), chunk);
                guard.lock();
                spare_.push_back(std::move(chunk));
                if (!written && !ended_) {
                    decide(written.error());
                    // Cancelled here, never from inside the library's data callback.
                    cancelRequest = std::exchange(request_, std::nullopt);
                    break;
                }
                continue;
            }
            // Every delivered chunk is written: the library's own outcome decides.
            decide(*sourceDone_);
            break;
        }
        platform::Status result = *outcome_;
        queue_.clear();
        spare_.clear();
        guard.unlock();

        if (cancelRequest) library_.cancelDataRequest(*cancelRequest);
        if (::close(handle_.release()) != 0 && result) result = platform::fileWriteError(errno);
        return result;
    }

    // The library's data callback.
    void receive(std::string_view chunk) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return ended_ || sourceDone_ || queuedBytes_ < kMaxQueuedBytes; });
        if (ended_ || sourceDone_) return;
        std::string buffer;
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        } else {
            buffer = ChunkBufferPool::take();
        }
        buffer.assign(chunk.data(), chunk.size());
        queuedBytes_ += buffer.size();
        queue_.push_back(std::move(buffer));
        changed_.notify_all();
    }

    // The library's completion: what it delivered is written before its outcome counts.
    void complete(platform::Status status) {
        std::lock_guard guard(lock_);
        if (ended_ || sourceDone_) return;
        sourceDone_ = std::move(status);
        changed_.notify_all();
    }

    // The stop callback: ends the transfer at once and cancels the data request.
    void cancel() {
        std::optional<photos::DataRequestId> request;
        {
            std::lock_guard guard(lock_);
            if (ended_) return;
            decide(platform::cancellationError());
            request = std::exchange(request_, std::nullopt);
        }
        if (request) library_.cancelDataRequest(*request);
    }

private:
    // Room for a few chunks, so that memory stays bounded whatever the size of the resource.
    static constexpr std::size_t kMaxQueuedBytes = 4u << 20;

    void start(const photos::AssetResource& resource) {
        {
            std::lock_guard guard(lock_);
            // Cancelled before the request could be made: none is made.
            if (ended_) return;
        }
        auto self = shared_from_this();
        const photos::DataRequestId id = library_.requestData(
            resource, [self](std::string_view chunk) { self->receive(chunk); },
            [self](platform::Status status) { self->complete(std::move(status)); });
        bool cancelNow = false;
        {
            std::lock_guard guard(lock_);
            if (!ended_) {
                request_ = id;
            } else {
                // Cancelled while the request was being made.
                cancelNow = true;
            }
        }
        if (cancelNow) library_.cancelDataRequest(id);
    }

    // With the lock held and no outcome yet.
    void decide(platform::Status outcome) {
        ended_ = true;
        outcome_ = std::move(outcome);
        changed_.notify_all();
    }

    photos::Library& library_;
    platform::UniqueFd handle_;  // written and closed by the waiting task only

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    std::vector<std::string> spare_;  // written buffers, reused so that chunks need no new memory
    std::optional<photos::DataRequestId> request_;
    std::optional<platform::Status> sourceDone_;
    bool ended_ = false;
    std::optional<platform::Status> outcome_;
};

namespace {

// Copies the whole stored file, inside the kernel where it can, a few MiB per step so that a stop
// request is seen soon; the outcome, closing the file included.
platform::Status copyStored(int from, platform::UniqueFd& to, const std::stop_token& stop) {
    constexpr std::size_t kStep = 8u << 20;
    if (stop.stop_requested()) return platform::cancellationError();
    platform::Status copied =
        platform::copyAll(from, to.get(), kStep, [&](std::size_t) { return !stop.stop_requested(); });
    if (!copied) return copied;
    if (::close(to.release()) != 0) return platform::fileWriteError(errno);
    return platform::okStatus();
}

}  // namespace

platform::Status writeResource(const std::filesystem::path& destination, const photos::AssetResource& resource,
                               std::stop_token stop, photos::Library& library) {
    if (stop.stop_requested()) return platform::cancellationError();
    auto handle = createDestination(destination);
    if (!handle) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);

    // The kernel copies the stored file; only a test hook that shapes the stream needs it streamed.
    if (!library.shapesDataDeliveryForTesting()) {
        if (auto stored = library.openResourceData(resource)) {
            if (platform::Status copied = copyStored(stored->get(), *handle, stop); !copied) return copied;
            if (stop.stop_requested()) return platform::cancellationError();
            return {};
        }
    }

    auto transfer = std::make_shared<ResourceTransfer>(library, std::move(*handle));
    platform::Status result;
    {
        std::stop_callback onStop(stop, [&transfer] { transfer->cancel(); });
        result = transfer->write(resource);
    }
    if (!result) return result;
    if (stop.stop_requested()) return platform::cancellationError();
    return {};
}

}  // namespace quillmere
