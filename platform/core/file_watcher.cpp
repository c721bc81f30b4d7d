#include "platform/core/file_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/files.hpp"

namespace platform {

// One inotify descriptor and one thread for all watches. Several watches of one path share the
// kernel's watch descriptor; its mask is the union of theirs, and each watch sees only the events
// that it asked for.
struct FileWatcher::Impl {
    struct Watch {
        int wd = -1;  // -1 once the kernel dropped the watch (IN_IGNORED)
        std::uint32_t mask = 0;
        std::shared_ptr<Callback> callback;
    };

    int inotifyFd = -1;
    int stopFd = -1;
    std::thread thread;
    std::thread::id threadId;

    // Guards everything below. Never held while a callback runs.
    std::mutex mutex;
    std::condition_variable callbackDone;
    std::map<WatchId, Watch> watches;
    std::map<int, std::vector<WatchId>> byDescriptor;
    WatchId nextId = 1;
    WatchId running = 0;  // the watch whose callback runs right now

    void loop();
    void dispatch(const struct inotify_event& event);
    void deliver(WatchId id, const Event& event);
};

void FileWatcher::Impl::deliver(WatchId id, const Event& event) {
    std::shared_ptr<Callback> callback;
    {
        std::lock_guard lock(mutex);
        auto it = watches.find(id);
        if (it == watches.end()) return;  // unwatched meanwhile
        callback = it->second.callback;
        running = id;
    }
    try {
        (*callback)(event);
    } catch (...) {
        // A callback's failure must not end the watcher's thread.
    }
    {
        std::lock_guard lock(mutex);
        running = 0;
    }
    callbackDone.notify_all();
}

void FileWatcher::Impl::dispatch(const struct inotify_event& ev) {
    Event event;
    event.mask = ev.mask;
    if (ev.len > 0) event.name.assign(ev.name, strnlen(ev.name, ev.len));

    std::vector<WatchId> targets;
    {
        std::lock_guard lock(mutex);
        if (ev.mask & IN_Q_OVERFLOW) {
            // Events were lost: every watch hears it and can look again.
            for (const auto& [id, w] : watches) targets.push_back(id);
        } else {
            auto it = byDescriptor.find(ev.wd);
            if (it == byDescriptor.end()) return;
            constexpr std::uint32_t always = IN_IGNORED | IN_UNMOUNT;
            for (WatchId id : it->second) {
                const Watch& w = watches.at(id);
                if ((ev.mask & w.mask & IN_ALL_EVENTS) || (ev.mask & always)) targets.push_back(id);
            }
            if (ev.mask & IN_IGNORED) {
                for (WatchId id : it->second) watches.at(id).wd = -1;
                byDescriptor.erase(it);
            }
        }
    }
    for (WatchId id : targets) deliver(id, event);
}

void FileWatcher::Impl::loop() {
    alignas(struct inotify_event) char buffer[16384];
    while (true) {
        struct pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) {
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
            continue;
        }
        while (true) {
            const ssize_t len = ::read(inotifyFd, buffer, sizeof buffer);
            if (len <= 0) break;  // EAGAIN: drained
            for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(struct inotify_event)) <= len;) {
                const auto* ev = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                dispatch(*ev);
                offset += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            }
        }
    }
}

FileWatcher::FileWatcher() : impl_(new Impl) {
    impl_->inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    impl_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->inotifyFd < 0 || impl_->stopFd < 0) return;
    impl_->thread = std::thread([impl = impl_] {
        ::pthread_setname_np(::pthread_self(), "quillmere-watch");
        impl->loop();
    });
    impl_->threadId = impl_->thread.get_id();
}

FileWatcher::~FileWatcher() {
    if (impl_->thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(impl_->stopFd, &one, sizeof one);
        if (impl_->thread.get_id() == std::this_thread::get_id()) {
            impl_->thread.detach();
        } else {
            impl_->thread.join();
        }
    }
    if (impl_->inotifyFd >= 0) ::close(impl_->inotifyFd);
    if (impl_->stopFd >= 0) ::close(impl_->stopFd);
    delete impl_;
}

// Lives as long as the process: its thread may still deliver while static objects are destroyed.
FileWatcher& FileWatcher::shared() {
    static FileWatcher* watcher = new FileWatcher();
    return *watcher;
}

Result<FileWatcher::WatchId> FileWatcher::watch(const std::filesystem::path& path, std::uint32_t mask,
                                                Callback callback) {
    if (impl_->inotifyFd < 0 || !impl_->thread.joinable()) return fileReadError(EMFILE);
    if (!callback) return fileReadError(EINVAL);
    std::lock_guard lock(impl_->mutex);
    // IN_MASK_ADD: a second watch of the same path widens the kernel's mask instead of replacing it.
    const int wd = ::inotify_add_watch(impl_->inotifyFd, path.c_str(), (mask & ~IN_MASK_CREATE) | IN_MASK_ADD);
    if (wd < 0) return fileReadError(errno);
    const WatchId id = impl_->nextId++;
    impl_->watches.emplace(id, Impl::Watch{wd, mask, std::make_shared<Callback>(std::move(callback))});
    impl_->byDescriptor[wd].push_back(id);
    return id;
}

void FileWatcher::unwatch(WatchId id) {
    std::unique_lock lock(impl_->mutex);
    auto it = impl_->watches.find(id);
    if (it == impl_->watches.end()) return;
    const int wd = it->second.wd;
    impl_->watches.erase(it);
    if (wd >= 0) {
        auto& list = impl_->byDescriptor[wd];
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
        if (list.empty()) {
            impl_->byDescriptor.erase(wd);
            ::inotify_rm_watch(impl_->inotifyFd, wd);
        }
        // With other watches left the kernel's mask stays wide; their own masks still filter.
    }
    // Called from a callback (this one's or another's) on the watcher's thread: nothing else runs.
    if (std::this_thread::get_id() == impl_->threadId) return;
    impl_->callbackDone.wait(lock, [&] { return impl_->running != id; });
}

}  // namespace platform
