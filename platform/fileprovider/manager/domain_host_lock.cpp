/*
 * Ensures a single host per domain with an flock on a file in the registry folder. Acquiring
 * retries until the caller's patience runs out, then writes the process id into the file. The
 * kernel lock alone decides who holds it; the text only tells who took it last.
 */
#include "platform/fileprovider/manager/domain_host_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/fileprovider/manager/registry.hpp"

namespace platform::fileprovider {

fs::path hostLockPath(std::string_view domainIdentifier) {
    return defaultRegistryDirectory() / (std::string(domainIdentifier) + ".lock");
}

// The identifier is validated before it becomes part of a file name.
Result<HostLock> HostLock::acquire(std::string_view domainIdentifier, std::chrono::milliseconds patience) {
    if (!isValidDomainIdentifier(domainIdentifier)) return invalidDomainError(domainIdentifier);
    return acquireAt(hostLockPath(domainIdentifier), patience);
}

Result<HostLock> HostLock::acquireAt(const fs::path& lockFile, std::chrono::milliseconds patience) {
    if (Status s = createDirectories(lockFile.parent_path(), 0700); !s) return s.error();
    auto dir = openDirectoryNoFollow(lockFile.parent_path());
    if (!dir) return dir.error();
    // Opened without O_TRUNC, so an attempt that fails to get the lock leaves the holder's process
    // id intact.
    auto fd = openAtNoFollow(dir->get(), lockFile.filename().string(), O_RDWR | O_CREAT, 0600);
    if (!fd) return fd.error();
    // The deadline is checked after a failed attempt, so a patience of 0 still tries once.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (true) {
        if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) break;
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) return errnoError(err);
        // Only the manager's probe holds the lock for an instant; a host holds it for good.
        if (std::chrono::steady_clock::now() >= deadline) return errnoError(EWOULDBLOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The holder's process id: for people looking at the folder, and for lastTakenByThisProcess.
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Reached only with the lock held. Truncating first keeps digits of a longer, older id from
    // remaining.
    if (::ftruncate(fd->get(), 0) == 0) {
        [[maybe_unused]] ssize_t n = ::pwrite(fd->get(), pid.data(), pid.size(), 0);
    }
    return HostLock(lockFile, std::move(*fd));
}

// The text outlives the lock, so true does not mean that the lock is still held.
bool HostLock::lastTakenByThisProcess(const fs::path& lockFile) {
    auto text = readFile(lockFile, 64);
    if (!text) return false;
    return *text == std::to_string(::getpid()) + "\n";
}

bool HostLock::isAlreadyRunning(const Error& error) {
    return error.is(kPosixErrorDomain, EWOULDBLOCK);
}

bool HostLock::isHeld(const fs::path& lockFile) {
    UniqueFd fd(::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    // A shared lock lets several probes run at once, yet still conflicts with a host's exclusive
    // one.
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;  // closing releases it
    return errno == EWOULDBLOCK;
}

}  // namespace platform::fileprovider
