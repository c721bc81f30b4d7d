#include "app/library/resource_transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/error.hpp"
#include "platform/core/files.hpp"
#include "platform/core/tasks.hpp"

namespace quillmere {

namespace photos = platform::photos;

namespace {

// Opens the destination for writing from offset 0 without following a link at any step that this
// process does not own: the folder is opened O_NOFOLLOW, the file relative to it O_NOFOLLOW|O_EXCL.
// A regular file already there is replaced; anything else there (a link, a directory, a device) is
// left alone and the file counts as not creatable.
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

platform::Status writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return platform::fileWriteError(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

// One running transfer, shared by the waiting task, its stop callback and the library's two callbacks.
// `lock_` guards every field and every write to and the closing of the file. Once `terminal_` is set
// it never changes, the file is closed and later chunks and completions are ignored; the waiting task
// is resumed exactly once, outside the lock.
class ResourceTransfer : public std::enable_shared_from_this<ResourceTransfer> {
public:
    ResourceTransfer(photos::Library& library, platform::UniqueFd handle)
        : library_(library), handle_(std::move(handle)) {}

    // Starts the data request and waits until the transfer has ended.
    platform::Status write(const photos::AssetResource& resource) {
        platform::OneShot<platform::Status> continuation;
        start(continuation, resource);
        platform::Status result = continuation.wait();
        // A request that a failed chunk write ended is cancelled here, not inside the library's data
        // callback.
        std::optional<photos::DataRequestId> request;
        {
            std::lock_guard guard(lock_);
            request = std::exchange(cancelAfterWait_, std::nullopt);
        }
        if (request) library_.cancelDataRequest(*request);
        return result;
    }

    void receive(std::string_view chunk) {
        std::unique_lock guard(lock_);
        if (terminal_) return;
        platform::Status written = writeAll(handle_.get(), chunk);
        if (written) return;
        Handout handout = finish(written.error());
        cancelAfterWait_ = handout.request;
        guard.unlock();
        if (handout.continuation) handout.continuation->resume(handout.result);
    }

    void complete(std::optional<platform::Error> error, bool cancelRequest) {
        std::unique_lock guard(lock_);
        if (terminal_) return;
        Handout handout = finish(std::move(error));
        guard.unlock();
        if (handout.continuation) handout.continuation->resume(handout.result);
        if (cancelRequest && handout.request) library_.cancelDataRequest(*handout.request);
    }

    void cancel() { complete(platform::cancellationError(), true); }

private:
    struct Handout {
        std::optional<platform::OneShot<platform::Status>> continuation;
        std::optional<photos::DataRequestId> request;
        platform::Status result;
    };

    void start(const platform::OneShot<platform::Status>& continuation, const photos::AssetResource& resource) {
        {
            std::unique_lock guard(lock_);
            if (terminal_) {
                // Cancelled before the request could be made: none is made.
                const platform::Status result = *terminal_;
                guard.unlock();
                continuation.resume(result);
                return;
            }
            continuation_ = continuation;
        }
        auto self = shared_from_this();
        const photos::DataRequestId id = library_.requestData(
            resource, [self](std::string_view chunk) { self->receive(chunk); },
            [self](platform::Status status) {
                self->complete(status ? std::nullopt : std::optional<platform::Error>(status.error()), false);
            });
        bool cancelNow = false;
        {
            std::lock_guard guard(lock_);
            if (!terminal_) {
                request_ = id;
            } else if (!terminal_->ok()) {
                // Failed or cancelled while the request was being made.
                cancelNow = true;
                cancelAfterWait_.reset();
            }
        }
        if (cancelNow) library_.cancelDataRequest(id);
    }

    // With the lock held and no terminal yet: closes the file, settles the result and hands out the
    // continuation and the request.
    Handout finish(std::optional<platform::Error> error) {
        std::optional<platform::Error> closeError;
        if (handle_.valid() && ::close(handle_.release()) != 0) closeError = platform::fileWriteError(errno);
        platform::Status result;
        if (error) {
            result = std::move(*error);
        } else if (closeError) {
            result = std::move(*closeError);
        }
        terminal_ = result;
        Handout handout{std::exchange(continuation_, std::nullopt), std::exchange(request_, std::nullopt), result};
        return handout;
    }

    photos::Library& library_;
    std::mutex lock_;
    platform::UniqueFd handle_;
    std::optional<platform::OneShot<platform::Status>> continuation_;
    std::optional<photos::DataRequestId> request_;
    std::optional<platform::Status> terminal_;
    std::optional<photos::DataRequestId> cancelAfterWait_;
};

platform::Status writeResource(const std::filesystem::path& destination, const photos::AssetResource& resource,
                               std::stop_token stop, photos::Library& library) {
    if (stop.stop_requested()) return platform::cancellationError();
    auto handle = createDestination(destination);
    if (!handle) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);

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
