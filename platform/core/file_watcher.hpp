#pragma once
// Directory and file watches on one inotify instance per process; events go to the watch's callback
// on the watcher's own thread.
#include <sys/inotify.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/core/result.hpp"

namespace platform {

class FileWatcher {
public:
    struct Event {
        std::uint32_t mask = 0;
        std::string name;  // the entry's name inside a watched directory, empty for the directory itself
    };
    using Callback = std::function<void(const Event&)>;
    using WatchId = std::uint64_t;

    static FileWatcher& shared();

    // mask: IN_CREATE, IN_DELETE, IN_MOVED_FROM, IN_MOVED_TO, IN_CLOSE_WRITE, IN_ONLYDIR, ...
    Result<WatchId> watch(const std::filesystem::path& path, std::uint32_t mask, Callback callback);
    // After it returns, the callback of that watch is not running and will not run again.
    void unwatch(WatchId id);

    FileWatcher();
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace platform
