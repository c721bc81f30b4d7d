#include "shared/catalog_bridge.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>

#include "platform/core/app_info.hpp"
#include "platform/core/file_watcher.hpp"
#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/uuid.hpp"

namespace quillmere {

namespace fs = std::filesystem;
using platform::Clock;
using platform::Error;
using platform::Result;
using platform::Status;
using platform::UniqueFd;

platform::Error bridgeUnreachableError() {
    return platform::makeError(platform::kFileProviderErrorDomain, platform::fp_error::serverUnreachable,
                               platform::localized("Spusť Quillmere, aby Finder mohl načíst knihovnu Fotky."));
}

void removeItemQuietly(const fs::path& path) { (void)platform::removeTree(path); }

Result<fs::path> bridgeDirectory() {
    // The identifier becomes a path component: only the group-identifier characters pass, which also
    // rules out a leading full stop, "/" and "..".
    const auto group = platform::infoValue(kAppGroupInfoKey);
    if (!group || !platform::isValidGroupIdentifier(*group)) return bridgeUnreachableError();

    auto container = platform::appGroupContainer(*group);
    if (!container) return platform::isDescriptorShortage(container.error()) ? container.error() : bridgeUnreachableError();

    const fs::path bridge = *container / std::string(kBridgeDirectoryName);
    if (Status s = platform::createDirectories(bridge, 0700); !s) return s.error();

    // Checked on the opened directory itself (never a link): a foreign owner or a directory that others
    // may write to would let another user read or plant mailboxes. One made by hand or restored from a
    // backup may be open to others for reading: they would list the mailboxes and read the index, so
    // their access is taken away.
    auto fd = platform::openDirectoryNoFollow(bridge);
    // A process out of open files has its bridge all the same: that is its own error, not the server's.
    if (!fd) return platform::isDescriptorShortage(fd.error()) ? fd.error() : bridgeUnreachableError();
    if (!platform::keepPrivate(fd->get())) return bridgeUnreachableError();
    return bridge;
}

Status writeBridgeFileAt(int dirFd, std::string_view name, std::string_view contents) {
    const std::string target(name);
    if (target.empty() || target == "." || target == ".." || target.find('/') != std::string::npos ||
        target.find('\0') != std::string::npos) {
        return platform::cocoaError(platform::cocoa_error::fileWriteInvalidFileName);
    }
    const std::string temp = "." + target + ".tmp-" + platform::newUuidString();
    UniqueFd fd(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return platform::fileWriteError(errno);
    auto failWith = [&](int err) -> Status {
        ::unlinkat(dirFd, temp.c_str(), 0);
        return platform::fileWriteError(err);
    };
    for (std::size_t done = 0; done < contents.size();) {
        const ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failWith(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0) return failWith(errno);
    if (::renameat(dirFd, temp.c_str(), dirFd, target.c_str()) != 0) return failWith(errno);
    return platform::okStatus();
}

namespace {

std::mutex statAdjustmentMutex;
std::function<void(struct stat&)> statAdjustment;

void adjustStat(struct stat& st) {
    std::lock_guard lock(statAdjustmentMutex);
    if (statAdjustment) statAdjustment(st);
}

// The whole file, for a write lock.
struct flock wholeFileWriteLock() {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

constexpr auto kServerProbeInterval = std::chrono::seconds(1);

// The newest-only wake stream: any number of wakes between two waits count as one.
struct WakeSignal {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool pending = false;

    void post() {
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        cv.notify_all();
    }
};

// One mailbox with its watch. Destruction is the clean-up of every way out: the watch ends first (its
// callback cannot run afterwards), then the mailbox goes with everything it holds.
class Mailbox {
public:
    Mailbox(fs::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    ~Mailbox() {
        if (watch_) platform::FileWatcher::shared().unwatch(*watch_);
        fd_.reset();
        removeItemQuietly(path_);
    }
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    int fd() const { return fd_.get(); }
    const fs::path& path() const { return path_; }

    void watch(const std::shared_ptr<WakeSignal>& wake) {
        auto id = platform::FileWatcher::shared().watch(
            path_, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW,
            [wake](const platform::FileWatcher::Event&) { wake->post(); });
        // Without a watch the timer alone drives the waits.
        if (id) watch_ = *id;
    }

    bool has(std::string_view name) const {
        struct stat st;
        return ::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

private:
    fs::path path_;
    UniqueFd fd_;
    std::optional<platform::FileWatcher::WatchId> watch_;
};

Clock::Instant addSaturating(Clock::Instant base, Clock::Duration d) {
    if (d <= Clock::Duration::zero()) return base;
    if (base > Clock::Instant::max() - d) return Clock::Instant::max();
    return base + d;
}

// Copies an open regular file into a new file of the destination directory and renames it into place
// without replacing anything: the move across file systems. The data is streamed, never held whole.
Status copyInto(int sourceFd, int destDirFd, const std::string& destName) {
    const std::string temp = "." + destName.substr(0, 200) + ".part-" + platform::newUuidString();
    auto out = platform::openAtNoFollow(destDirFd, temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!out) return out.error();
    auto failWith = [&](int err) -> Status {
        ::unlinkat(destDirFd, temp.c_str(), 0);
        return platform::fileWriteError(err);
    };
    if (Status s = platform::copyAll(sourceFd, out->get()); !s) {
        ::unlinkat(destDirFd, temp.c_str(), 0);
        return s;
    }
    if (::fsync(out->get()) != 0) return failWith(errno);
    if (Status s = platform::renameAtNoReplace(destDirFd, temp, destDirFd, destName); !s) {
        ::unlinkat(destDirFd, temp.c_str(), 0);
        return s;
    }
    return platform::okStatus();
}

// Moves "payload" out of the mailbox to `destination`; never replaces an existing file.
Status movePayload(const Mailbox& mailbox, const fs::path& destination) {
    const std::string name = destination.filename().native();
    const fs::path parent = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    // The caller chose the destination folder, so a link on its path is followed.
    UniqueFd destDir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destDir.valid()) return platform::fileWriteError(errno);

    const std::string payload(bridge_file::payload);
    UniqueFd source(::openat(mailbox.fd(), payload.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    // A missing payload is the error of a move whose source does not exist.
    if (!source.valid()) return platform::fileWriteError(errno);
    struct stat st;
    if (::fstat(source.get(), &st) != 0) return platform::fileReadError(errno);
    if (!S_ISREG(st.st_mode)) return platform::cocoaError(platform::cocoa_error::fileReadCorruptFile);

    struct stat dirSt;
    if (::fstat(destDir.get(), &dirSt) != 0) return platform::fileWriteError(errno);
    if (dirSt.st_dev != st.st_dev) {
        // Another file system: no rename can carry the file there.
        if (Status s = copyInto(source.get(), destDir.get(), name); !s) return s;
        ::unlinkat(mailbox.fd(), payload.c_str(), 0);
        return platform::okStatus();
    }
    return platform::renameAtNoReplace(mailbox.fd(), payload, destDir.get(), name);
}

// Looks at "reply". Absent or unreadable means "not yet"; a reply too large to take is an error.
Result<std::optional<std::string>> lookAtReply(const Mailbox& mailbox) {
    const std::string name(bridge_file::reply);
    struct stat st;
    if (::fstatat(mailbox.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::optional<std::string>{};
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxBridgeReplyBytes) {
        return platform::fileTooLargeError();
    }
    auto text = platform::readFileAt(mailbox.fd(), name, kMaxBridgeReplyBytes);
    if (!text) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(*text));
}

// The answer for a reply that could be read: decoded, a failure turned into its error, the payload
// handed over.
Result<CatalogReply> finish(const Mailbox& mailbox, const std::string& text,
                            const std::optional<fs::path>& destination) {
    auto reply = decodeCatalogReply(text);
    if (!reply) return reply.error();
    if (reply->failure) return reply->failure->nsError();
    if (destination && reply->hasPayload) {
        if (Status s = movePayload(mailbox, *destination); !s) return s.error();
    }
    return reply;
}

}  // namespace

Result<UniqueFd> takeServerLock(const fs::path& bridge) {
    const fs::path file = bridge / std::string(kServerLockFileName);
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return platform::posixError(errno != 0 ? errno : EIO);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return platform::posixError(errno);
    // The lock that clients probe. A kernel without open-file-description locks (before 3.15) refuses
    // it with EINVAL; its clients cannot probe either and count the server as running.
    struct flock lock = wholeFileWriteLock();
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0 && errno != EINVAL) {
        return platform::posixError(errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno);
    }
    return fd;
}

// The lock is probed, not read from /proc/locks: that table names the device of the lock's own
// superblock, which on btrfs subvolumes and overlayfs is not the device stat() reports, and a check
// that compared the two took every running server for gone.
ServerLockState serverLockState(int bridgeFd) {
    UniqueFd fd(::openat(bridgeFd, std::string(kServerLockFileName).c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return errno == ENOENT ? ServerLockState::absent : ServerLockState::unknown;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return ServerLockState::unknown;
    adjustStat(st);
    if (!S_ISREG(st.st_mode)) return ServerLockState::unknown;
    struct flock probe = wholeFileWriteLock();
    if (::fcntl(fd.get(), F_OFD_GETLK, &probe) != 0) return ServerLockState::unknown;
    return probe.l_type == F_UNLCK ? ServerLockState::free : ServerLockState::held;
}

void setBridgeStatAdjustmentForTesting(std::function<void(struct stat&)> adjust) {
    std::lock_guard lock(statAdjustmentMutex);
    statAdjustment = std::move(adjust);
}

Result<CatalogReply> exchange(const CatalogRequest& request, const fs::path& bridge,
                              const std::optional<fs::path>& destination, Clock::Duration timeout,
                              std::stop_token stop, const ExchangeOptions& options) {
    if (stop.stop_requested()) return platform::cancellationError();
    const std::shared_ptr<Clock> clock = options.clock ? options.clock : Clock::system();

    auto bridgeFd = platform::openDirectoryNoFollow(bridge);
    if (!bridgeFd) return bridgeFd.error();
    // Nobody would accept while no server runs: the request fails at once. The acceptance deadline is
    // for a server that runs but does not answer.
    if (const ServerLockState state = serverLockState(bridgeFd->get());
        state == ServerLockState::free || state == ServerLockState::absent) {
        return bridgeUnreachableError();
    }
    const std::string name = platform::newUuidString();
    if (::mkdirat(bridgeFd->get(), name.c_str(), 0700) != 0) return platform::fileWriteError(errno);
    auto mailboxFd = platform::openDirectoryAtNoFollow(bridgeFd->get(), name);
    if (!mailboxFd) {
        removeItemQuietly(bridge / name);
        return mailboxFd.error();
    }
    // The mode must not depend on the umask.
    ::fchmod(mailboxFd->get(), 0700);
    Mailbox mailbox(bridge / name, std::move(*mailboxFd));

    // The watch and the timer start before the request is written, so that no write of the server
    // can fall before them.
    auto wake = std::make_shared<WakeSignal>();
    if (options.watchMailbox) mailbox.watch(wake);
    Clock::Instant nextTick = addSaturating(clock->now(), kBridgeTimerInterval);

    const std::string json = encodeCatalogRequest(request);
    if (Status s = writeBridgeFileAt(mailbox.fd(), bridge_file::request, json); !s) return s.error();
    // The doorbell only causes a write event in the bridge directory; the server also looks every
    // few seconds, so a failure here is no failure of the exchange.
    (void)writeBridgeFileAt(bridgeFd->get(), bridge_file::wake, "");

    const Clock::Instant start = clock->now();
    const Clock::Instant overallDeadline = addSaturating(start, timeout);
    const Clock::Instant acceptanceDeadline = addSaturating(start, std::min(kBridgeAcceptanceLimit, timeout));
    Clock::Instant nextServerProbe = addSaturating(start, kServerProbeInterval);

    while (true) {
        if (stop.stop_requested()) return platform::cancellationError();

        auto reply = lookAtReply(mailbox);
        if (!reply) return reply.error();
        if (*reply) return finish(mailbox, **reply, destination);

        if (clock->now() >= acceptanceDeadline && !mailbox.has(bridge_file::accepted)) {
            return bridgeUnreachableError();
        }
        // A server that accepted the request and then ended will never answer it.
        if (clock->now() >= nextServerProbe) {
            nextServerProbe = addSaturating(clock->now(), kServerProbeInterval);
            if (mailbox.has(bridge_file::accepted) && serverLockState(bridgeFd->get()) == ServerLockState::free) {
                auto last = lookAtReply(mailbox);
                if (!last) return last.error();
                if (*last) return finish(mailbox, **last, destination);
                return bridgeUnreachableError();
            }
        }

        {
            // Ends at a wake from the watch, at the next timer tick, or at once on a stop request.
            std::unique_lock lock(wake->mutex);
            clock->waitUntil(lock, wake->cv, nextTick, stop, [&] { return wake->pending; });
            wake->pending = false;
            const Clock::Instant now = clock->now();
            if (now >= nextTick) {
                // A repeating timer: ticks missed while busy count as one.
                const auto missed = (now - nextTick) / kBridgeTimerInterval + 1;
                nextTick = addSaturating(nextTick, missed * kBridgeTimerInterval);
            }
        }

        if (stop.stop_requested()) return platform::cancellationError();

        if (clock->now() >= overallDeadline) {
            // A reply that arrived since the last look is the answer, even at the deadline.
            auto last = lookAtReply(mailbox);
            if (!last) return last.error();
            if (*last) return finish(mailbox, **last, destination);
            return bridgeUnreachableError();
        }
    }
}

bool catalogServerMayBeRunning(const fs::path& bridge) {
    auto bridgeFd = platform::openDirectoryNoFollow(bridge);
    if (!bridgeFd) return true;
    const ServerLockState state = serverLockState(bridgeFd->get());
    return state == ServerLockState::held || state == ServerLockState::unknown;
}

}  // namespace quillmere
