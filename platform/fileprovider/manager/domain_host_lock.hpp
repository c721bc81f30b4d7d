#pragma once
// One host per domain: the host holds an exclusive flock on <registry folder>/<domain>.lock for as long
// as it runs. The manager only probes the lock (`isHeld`) to learn whether an old host has gone.
#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/core/files.hpp"
#include "platform/core/result.hpp"

namespace platform::fileprovider {

namespace fs = std::filesystem;

// <registry folder>/<domain>.lock.
fs::path hostLockPath(std::string_view domainIdentifier);

class HostLock {
public:
    // Takes the lock, retrying for `patience` (the manager's probe holds it for an instant). A lock
    // held by a running host fails with the POSIX error EWOULDBLOCK (see isAlreadyRunning).
    static Result<HostLock> acquire(std::string_view domainIdentifier,
                                    std::chrono::milliseconds patience = std::chrono::milliseconds(300));
    static Result<HostLock> acquireAt(const fs::path& lockFile,
                                      std::chrono::milliseconds patience = std::chrono::milliseconds(300));
    // True when the error of acquire means that another host holds the lock.
    static bool isAlreadyRunning(const Error& error);
    // True when some process holds the lock right now.
    static bool isHeld(const fs::path& lockFile);
    // True when the last process that took the lock is this one (the holder writes its process id into
    // the file and leaves it there). A host's manager calls, made by the extension inside it, use it so
    // that a host never starts a copy of itself, not even while it ends and after it let the lock go.
    static bool lastTakenByThisProcess(const fs::path& lockFile);

    HostLock(HostLock&&) = default;
    HostLock& operator=(HostLock&&) = default;
    ~HostLock() = default;  // closing the descriptor releases the lock
    const fs::path& path() const { return path_; }

private:
    HostLock(fs::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    fs::path path_;
    UniqueFd fd_;
};

}  // namespace platform::fileprovider
