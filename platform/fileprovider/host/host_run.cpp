// Mounting, serving and unmounting; stopping from another thread; the host program's entry.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/core/file_watcher.hpp"
#include "platform/fileprovider/manager/control_socket.hpp"
#include "platform/fileprovider/manager/domain_host_lock.hpp"
#include "platform/fileprovider/host/host_core.hpp"
#include "platform/fileprovider/manager/registry.hpp"

// Runs one mounted FUSE file system from start to end and lets other threads stop it.
// HostCore::run prepares the cache, clears a mount left by a dead server, mounts, starts the
// helper threads, then stays in the libfuse loop until the session exits and endSession takes
// everything down. HostCore::stop only sets flags, fails the pending requests and wakes the loop;
// the teardown itself stays on the thread in run. mutex_ guards the run flags and the pending
// requests, sessionMutex_ guards the session pointer, and stateChanged_ wakes those waiting for
// serving or for the end. Host wraps a shared HostCore, and runHost adds the host lock and signal
// handling around it.
extern char** environ;

namespace platform::fileprovider {

namespace {
// Mountinfo writes space, tab, newline and backslash in a path as a backslash and three octal digits.
std::string unescapeMountField(std::string_view field) {
    // For example "a\040b" gives (0 << 6) | (4 << 3) | 0 = 32, so the result is "a b". A backslash
    // not followed by three octal digits is kept as an ordinary character.
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out.push_back(static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Runs of spaces yield no empty fields. The views point into the caller's text, so they must not
// outlive it.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) end = line.size();
        if (end > start) fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// Matches "fuse" and "fuse.<subtype>"; a type such as "fuseblk" does not match. The
// subtype=quillmere option in mountSession gives this host's own mounts the second form.
bool isFuseType(std::string_view type) { return type == "fuse" || type.starts_with("fuse."); }

// Detaches lazily (-z) through the fusermount3 helper, since an ordinary user may not call
// umount2. Blocks until the helper has exited.
Status runFusermountDetach(const fs::path& target) {
    // argv needs a writable string, so the path is copied into a local that lives until the child
    // has been waited for.
    std::string path = target.string();
    char* argv[] = {const_cast<char*>("fusermount3"), const_cast<char*>("-u"), const_cast<char*>("-z"),
                    path.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, argv, environ);
    // posix_spawnp returns the error number itself; errno is not the place to look here.
    if (spawned != 0) return Status(errnoError(spawned));
    int status = 0;
    // A signal can interrupt the wait. Without the retry the child would stay unreaped and its
    // exit status unread.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Status(errnoError(errno));
    }
    // A nonzero exit and a death by signal are both reported as EIO; the helper's own exit code is
    // not passed on.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Status(posixError(EIO));
    return okStatus();
}
}  // namespace

// Keeps the order of the input, which fuseMountOfUserAt relies on to tell which of several mounts
// at one path is on top. A line whose device numbers do not parse is dropped and the rest is still
// read.
std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto fields = splitFields(text.substr(start, end - start));
        start = end + 1;
        // id parent major:minor root mount-point options [optional fields] - type source super-options
        const auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 6 || separator == fields.end() || separator - fields.begin() < 6 ||
            fields.end() - separator < 3) {
            continue;
        }
        MountEntry entry;
        const std::string_view device = fields[2];
        // A device field "0:52" gives major 0 and minor 52.
        const std::size_t colon = device.find(':');
        if (colon == std::string_view::npos) continue;
        if (std::from_chars(device.data(), device.data() + colon, entry.major).ec != std::errc{}) continue;
        if (std::from_chars(device.data() + colon + 1, device.data() + device.size(), entry.minor).ec != std::errc{}) {
            continue;
        }
        entry.mountPoint = unescapeMountField(fields[4]);
        entry.type = unescapeMountField(*(separator + 1));
        const std::string_view superOptions = *(separator + 3);
        for (std::size_t at = 0; at <= superOptions.size();) {
            std::size_t comma = superOptions.find(',', at);
            if (comma == std::string_view::npos) comma = superOptions.size();
            const std::string_view option = superOptions.substr(at, comma - at);
            if (option.starts_with("user_id=")) {
                uid_t uid = 0;
                // 8 is the length of "user_id=". The number must fill the whole value: "1000" is
                // taken, while "1000x" leaves entry.userId untouched.
                const std::string_view value = option.substr(8);
                auto parsed = std::from_chars(value.data(), value.data() + value.size(), uid);
                if (parsed.ec == std::errc{} && parsed.ptr == value.data() + value.size()) entry.userId = uid;
            }
            at = comma + 1;
        }
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

// Searches from the end, because a later line for the same mount point lies over the earlier ones.
// If a tmpfs covers a FUSE mount at the path, the answer is nullopt and the FUSE mount below is
// left alone. The path is compared as text, so it has to be spelled as the kernel lists it.
std::optional<MountEntry> fuseMountOfUserAt(const std::vector<MountEntry>& mounts, const fs::path& path, uid_t uid) {
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        if (it->mountPoint != path) continue;
        // Only the mount on top counts: that is the one a new mount would land on.
        if (!isFuseType(it->type) || it->userId != uid) return std::nullopt;
        return *it;
    }
    return std::nullopt;
}

// Best effort: every failure here just returns, and run goes on to its own directory check and
// mount, which report what is still wrong.
void HostCore::clearDeadMount() {
    // The path as the kernel lists it; its parent is resolved, the mount point itself is not touched.
    std::error_code ec;
    fs::path target = fs::absolute(config_.mountPoint, ec).lexically_normal();
    if (ec) return;
    // "/home/u/mnt/" has an empty filename, so its parent path "/home/u/mnt" is taken; otherwise
    // the text would not match the kernel's entry.
    if (target.filename().empty()) target = target.parent_path();  // a trailing "/"
    if (target.has_parent_path()) {
        // Resolves symbolic links above the mount point: with /home/u linked to /data/u, the
        // kernel lists /data/u/mnt. If the parent cannot be resolved, the lexical path is used as
        // it is.
        const fs::path parent = fs::canonical(target.parent_path(), ec);
        if (!ec) target = parent / target.filename();
    }
    // A few rounds, for the rare case of dead mounts stacked on each other.
    for (int round = 0; round < 4; ++round) {
        std::ifstream file("/proc/self/mountinfo");
        if (!file) return;
        std::stringstream text;
        text << file.rdbuf();
        const auto mount = fuseMountOfUserAt(parseMountInfo(text.str()), target, ::getuid());
        if (!mount) return;
        // statfs always reaches the file system's server, which a dead connection refuses at once.
        struct statfs fsInfo{};
        struct stat st{};
        // Only ENOTCONN counts as dead. Any other error, such as EACCES, leaves the mount in
        // place, because its server may still be running.
        const bool dead = (::statfs(target.c_str(), &fsInfo) != 0 && errno == ENOTCONN) ||
                          (::stat(target.c_str(), &st) != 0 && errno == ENOTCONN);
        if (!dead) return;
        logger_.notice("File Provider host: detaching the dead mount left at %{public}s", target.string());
        Status detached = okStatus();
        // Root can unmount directly. MNT_DETACH removes the mount even while files on it are in
        // use, and UMOUNT_NOFOLLOW refuses a symbolic link as the target.
        if (::geteuid() == 0) {
            if (::umount2(target.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0) detached = Status(errnoError(errno));
        } else {
            detached = runFusermountDetach(target);
        }
        if (!detached) {
            logger_.error("File Provider host: cannot detach %{public}s: %{public}s", target.string(),
                          detached.error().message);
            return;
        }
    }
}

// Answers every request pending at this moment with the given error, then cancels its work. Both
// stop and endSession call it, the second time for requests that came in after the first.
void HostCore::failAllPending(int error) {
    std::vector<PendingPointer> all;
    {
        std::lock_guard lock(mutex_);
        // The list is copied so that replyError and cancel run without mutex_ held, and so that
        // changes to pending_ meanwhile cannot upset the loop. The copied pointers keep the
        // entries alive.
        for (auto& [id, pending] : pending_) all.push_back(pending);
    }
    for (auto& pending : all) {
        ProgressPointer progress;
        {
            std::lock_guard lock(mutex_);
            progress = pending->progress;
        }
        // The reply goes before the cancel, so a cancellation that completes at once finds the
        // request already answered.
        replyError(pending, error);
        if (progress) progress->cancel();
    }
}

// Returns at once if run was never called; otherwise it blocks until run has recorded its end. It
// does not ask for a stop itself, so a caller has to call stop first or wait for the mount to end
// some other way.
void HostCore::waitForEnd() const {
    std::unique_lock lock(mutex_);
    stateChanged_.wait(lock, [&] { return !runStarted_ || runEnded_; });
}

// Returns a mounted session that the caller must unmount and destroy, or nullptr with nothing left
// to free.
fuse_session* HostCore::mountSession() {
    // noatime: reading never changes anything; never allow_other (the mount is the user's own) and
    // never default_permissions (the host checks capabilities itself).
    std::string fsname = "quillmere-" + (config_.domainIdentifier.empty() ? std::string("domain") : config_.domainIdentifier);
    // A comma separates mount options and a backslash escapes within them, so an identifier "a,b"
    // becomes "quillmere-a_b" instead of starting a new option.
    for (char& c : fsname) {
        if (c == ',' || c == '\\') c = '_';
    }
    const std::string options = "noatime,fsname=" + fsname + ",subtype=quillmere";
    std::vector<std::string> argvText = {"quillmere-host", "-o", options};
    std::vector<char*> argv;
    // argv points into the strings of argvText, so argvText must neither change nor go away before
    // fuse_session_new has parsed them.
    for (auto& a : argvText) argv.push_back(a.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    const fuse_lowlevel_ops ops = hostOperations();
    // The session gets a plain pointer to this core as its user data, so the core must outlive the
    // session.
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args);
    if (!se) return nullptr;
    if (fuse_session_mount(se, config_.mountPoint.c_str()) != 0) {
        fuse_session_destroy(se);
        logger_.error("File Provider host: cannot mount %{public}s", config_.mountPoint.string());
        return nullptr;
    }
    return se;
}

// Returns nullptr if the socket cannot be opened; the mount is then served without one. The
// handlers hold a shared pointer to the core, so it lives at least as long as they do.
std::unique_ptr<ControlServer> HostCore::startControlServer() {
    auto self = shared_from_this();
    ControlHandlers handlers;
    handlers.onSignal = [self](const std::string& container) {
        self->signalEnumerator(container, nullptr);
        return okStatus();
    };
    handlers.onErrorResolved = [self](const Error& error) {
        self->signalErrorResolved(error);
        return okStatus();
    };
    handlers.userVisibleURL = [self](const std::string& item) -> Result<fs::path> {
        // Turns the callback into a blocking call. The callback holds its own copy of the OneShot,
        // so an answer that comes after the 20 seconds does not touch this finished stack frame.
        OneShot<Result<fs::path>> answer;
        self->userVisibleURL(item, [answer](Result<fs::path> r) { answer.resume(std::move(r)); });
        auto got = answer.waitFor(std::chrono::seconds(20));
        if (!got) return serverUnreachableError();
        return *got;
    };
    handlers.onDownload = [self](const std::string& item) -> Status {
        OneShot<Status> answer;
        self->requestDownload(item, [answer](Status s) { answer.resume(std::move(s)); });
        auto got = answer.waitFor(std::chrono::seconds(310));
        if (!got) return Status(serverUnreachableError());
        return *got;
    };
    handlers.onStop = [self] { self->stop(); };
    auto started = ControlServer::start(controlSocketPath(config_.domainIdentifier), std::move(handlers));
    if (!started) {
        logger_.error("File Provider host: no control socket: %{public}s", started.error().message);
        return nullptr;
    }
    return std::move(started.value());
}

// Called once by run, on its own thread, after the loop has ended or was skipped. control may be
// null.
void HostCore::endSession(fuse_session* se, ControlServer* control) {
    // The end: nothing new starts, what is in flight is cancelled and answered while the session can
    // still carry the answer, then the session goes and later completions send nothing.
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        serving_ = false;
        stateChanged_.notify_all();
    }
    failAllPending(ENOTCONN);
    if (revisionWatch_) FileWatcher::shared().unwatch(*revisionWatch_);
    changeThread_.request_stop();
    if (changeThread_.joinable()) changeThread_.join();
    if (thumbnailThread_.joinable()) {
        thumbnailThread_.request_stop();
        thumbnailThread_.join();
    }
    // Stopped while the session still exists. A stop request arriving over the socket now returns
    // early, as stopping_ is already set.
    if (control) control->stop();
    notifierThread_.request_stop();
    if (notifierThread_.joinable()) notifierThread_.join();
    // All threads are asked to stop before clear() joins them, so they wind down side by side and
    // not one after another.
    for (auto& thread : releaseThreads_) thread.request_stop();
    releaseThreads_.clear();
    fuse_session_unmount(se);
    {
        // The exclusive lock waits for a stop() that is using the session under the shared lock.
        // After this block stop() finds no session, so the pointer can be destroyed.
        std::unique_lock session(sessionMutex_);
        sessionOpen_ = false;
        session_ = nullptr;
    }
    // Closing the device ends the connection: a request still waiting (the stop's wake-up among them)
    // is answered by the kernel.
    fuse_session_destroy(se);
    if (wakeThread_.joinable()) wakeThread_.join();
    freeHandles();
    std::shared_ptr<ThreadPool> pool;
    {
        std::lock_guard lock(mutex_);
        poolOpen_ = false;
        // Moved out under the lock but released outside it, so that continuations finishing during
        // the release can still take mutex_.
        pool = std::move(pool_);
    }
    pool.reset();  // finishes the queued continuations, which now send nothing
}

// Blocks for the whole life of the mount. A stop() that came before it makes it return success
// without mounting anything.
Status HostCore::run() {
    {
        std::lock_guard lock(mutex_);
        runStarted_ = true;
        if (stopping_) {
            runEnded_ = true;
            stateChanged_.notify_all();
            return okStatus();
        }
    }
    // Each return after this point goes through here: without runEnded_, waitForEnd and with it
    // the Host destructor would wait forever.
    auto ended = [this](Status status) {
        std::lock_guard lock(mutex_);
        runEnded_ = true;
        serving_ = false;
        stateChanged_.notify_all();
        return status;
    };
    if (auto prepared = prepareCacheDirectory(); !prepared) {
        logger_.error("File Provider host: cannot prepare the cache %{public}s: %{public}s",
                      config_.cacheDirectory.string(), prepared.error().message);
        return ended(prepared);
    }
    // Has to come before the directory check below, because a dead mount answers stat with
    // ENOTCONN and would not be seen as a directory.
    clearDeadMount();
    {
        std::vector<KernelNotice> none;  // nothing is mounted yet
        std::lock_guard lock(mutex_);
        folderDateNs_ = nanosecondsSinceEpoch(platform::now());
        refreshFolderDateLocked(none);
    }
    std::error_code ec;
    if (!fs::is_directory(config_.mountPoint, ec)) {
        if (auto made = createDirectories(config_.mountPoint, 0700); !made) return ended(made);
    }

    fuse_session* se = mountSession();
    if (!se) return ended(Status(posixError(EIO)));
    {
        // The session is published before the helper threads start, so they find it open from
        // their first step.
        std::unique_lock session(sessionMutex_);
        session_ = se;
        sessionOpen_ = true;
    }
    {
        std::lock_guard lock(mutex_);
        poolOpen_ = true;  // its threads start with the first job
    }
    auto self = shared_from_this();
    notifierThread_ = std::jthread([self](std::stop_token stop) { self->notifierMain(stop); });
    for (int i = 0; i < kReleaseThreads; ++i) {
        releaseThreads_.emplace_back([self](std::stop_token stop) { self->releaserMain(stop); });
    }
    changeThread_ = std::jthread([self](std::stop_token stop) { self->changeThreadMain(stop); });
    if (config_.thumbnails) {
        thumbnailThread_ = std::jthread([self](std::stop_token stop) { self->thumbnailThreadMain(stop); });
    }
    startRevisionWatch();

    std::unique_ptr<ControlServer> control;
    if (config_.controlSocket) control = startControlServer();
    std::optional<Registry> registry;
    if (config_.recordHostState) {
        registry.emplace(config_.registryDirectory ? *config_.registryDirectory : defaultRegistryDirectory());
        // A failure is only logged; the mount is served all the same.
        if (auto recorded = registry->setHostState(config_.domainIdentifier, HostState::connected); !recorded) {
            logger_.error("File Provider host: cannot record the host state: %{public}s", recorded.error().message);
        }
    }
    bool stopEarly = false;
    {
        // A stop() during the setup may have come before there was a session to exit, leaving only
        // stopping_ behind. Reading it and setting serving_ under one lock means that such a stop
        // skips the loop and that no waiter is told the host is serving.
        std::lock_guard lock(mutex_);
        stopEarly = stopping_;
        serving_ = !stopping_;
        stateChanged_.notify_all();
    }

    int result = 0;
    if (!stopEarly) {
        fuse_loop_config* loop = fuse_loop_cfg_create();
        // With fuseThreads 8 the limits are 8 threads and 4 idle ones; with 1 they are raised to 2
        // and 1.
        fuse_loop_cfg_set_max_threads(loop, static_cast<unsigned>(std::max(2, config_.fuseThreads)));
        fuse_loop_cfg_set_idle_threads(loop, static_cast<unsigned>(std::max(1, config_.fuseThreads / 2)));
        result = fuse_session_loop_mt(se, loop);
        fuse_loop_cfg_destroy(loop);
    }

    endSession(se, control.get());
    if (registry) (void)registry->setHostState(config_.domainIdentifier, HostState::disconnected);
    // The loop reports failure as a negative errno: -19 becomes error 19. A positive result is not
    // an errno in this form and becomes EIO.
    return ended(result == 0 ? okStatus() : Status(posixError(-result > 0 ? -result : EIO)));
}

// Does not wait for the end, so it may be called from a thread that endSession later joins. Only
// the first call acts, and a call after endSession has begun does nothing.
void HostCore::stop() {
    fuse_session* se = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        stateChanged_.notify_all();
        changeWake_.notify_all();
    }
    {
        std::shared_lock session(sessionMutex_);
        se = sessionOpen_ ? session_ : nullptr;
        // Done while the shared lock is held, so endSession cannot destroy the session in between.
        if (se) fuse_session_exit(se);
    }
    failAllPending(ENOTCONN);
    if (!se) return;
    // The session loop notices the exit only after its next request: ask the mount for something
    // uncached from a thread of its own (the answer needs the loop that this thread may be part of).
    std::lock_guard lock(mutex_);
    if (!wakeThread_.joinable()) {
        // The thread gets its own copy of the path and so uses nothing of this object.
        const fs::path mountPoint = config_.mountPoint;
        wakeThread_ = std::thread([mountPoint] {
            char buffer[1];
            (void)::getxattr(mountPoint.c_str(), "user.quillmere.wake", buffer, sizeof buffer);
        });
    }
}

// Returns false at the time limit, and earlier if run ends without serving, for example when the
// mount fails.
bool HostCore::waitUntilServing(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    stateChanged_.wait_for(lock, limit, [&] { return serving_ || runEnded_; });
    return serving_;
}

void HostCore::userVisibleURL(const ItemIdentifier& identifier, std::function<void(Result<fs::path>)> completion) {
    resolvePath(identifier, 0, std::move(completion));
}

// Each pass looks up at most one unknown item. With a/b/c asked for and only a known, the first
// pass fetches c, whose parent is b, the second fetches b, and the third finds no gap. The
// completion is called without mutex_ held, either at once on the caller's thread or from the
// extension's answer.
void HostCore::resolvePath(const ItemIdentifier& identifier, int depth,
                           std::function<void(Result<fs::path>)> completion) {
    // Known items answer from the caches; the first unknown item on the way up is looked up, then
    // the walk starts again.
    std::optional<fs::path> path;
    ItemIdentifier unknown;
    {
        std::lock_guard lock(mutex_);
        path = pathOfLocked(identifier);
        if (!path) {
            ItemIdentifier current = identifier;
            // The limit of 256 steps ends the walk even if the cached parents form a loop.
            for (int i = 0; i < 256 && current != root; ++i) {
                ItemRef known = items_.find(current);
                if (!known) {
                    unknown = current;
                    break;
                }
                current = known->parent();
            }
        }
    }
    if (path) return completion(*path);
    // Nothing unknown and still no path means that the chain does not lead to a usable place. The
    // depth limit allows 65 lookups, at depths 0 to 64, so an endless chain of new parents ends
    // with an error.
    if (unknown.empty() || depth > 64) return completion(errorForNonExistentItem(identifier));
    if (offline()) return completion(serverUnreachableError());
    auto self = shared_from_this();
    (void)extension_->item(unknown, [self, identifier, unknown, depth, completion](ItemPointer item,
                                                                                 std::optional<Error> error) {
        if (error) {
            self->noteUnreachable(*error);
            return completion(*error);
        }
        if (!item || item->itemIdentifier() != unknown) return completion(errorForNonExistentItem(unknown));
        {
            std::lock_guard lock(self->mutex_);
            // Another lookup may have stored the item while this answer was on its way; the stored
            // one is then kept.
            if (!self->items_.contains(unknown)) self->storeItemLocked(HostItem::from(*item));
        }
        self->resolvePath(identifier, depth + 1, completion);
    });
}

// ---------------------------------------------------------------------------------------------------
// Host

Host::Host(HostConfiguration configuration, std::shared_ptr<Extension> extension)
    : core_(std::make_shared<HostCore>(std::move(configuration), std::move(extension))) {}

// Stopping first is what lets the wait end, as the loop would otherwise go on serving. After the
// wait, a run() on another thread has finished its teardown.
Host::~Host() {
    core_->stop();
    core_->waitForEnd();
}

Status Host::run() { return core_->run(); }
void Host::stop() { core_->stop(); }
bool Host::waitUntilServing(std::chrono::milliseconds limit) const { return core_->waitUntilServing(limit); }
void Host::signalEnumerator(const ItemIdentifier& container, std::function<void(Status)> completion) {
    core_->signalEnumerator(container, std::move(completion));
}
void Host::signalErrorResolved(const Error& error) { core_->signalErrorResolved(error); }
void Host::userVisibleURL(const ItemIdentifier& identifier, std::function<void(Result<fs::path>)> completion) {
    core_->userVisibleURL(identifier, std::move(completion));
}
void Host::requestDownload(const ItemIdentifier& identifier, std::function<void(Status)> completion) {
    core_->requestDownload(identifier, std::move(completion));
}
HostRequestCounts Host::requestCounts() const { return core_->requestCounts(); }
HostMemoryUse Host::memoryUse() const { return core_->memoryUse(); }

// Returns 0 after a run that ended well, and 1 if the domain is already served or the run failed.
int runHost(const HostConfiguration& configuration, std::shared_ptr<Extension> extension) {
    Logger logger("cz.kelvo.quillmere", "provider");
    // Declared outside the host's block, so the lock is held until the host has been torn down. It
    // is taken only when a control socket is configured.
    std::optional<HostLock> lock;
    if (configuration.controlSocket) {
        auto acquired = HostLock::acquire(configuration.domainIdentifier);
        if (!acquired) {
            logger.error("File Provider host: %{public}s is served by another host", configuration.domainIdentifier);
            return 1;
        }
        lock.emplace(std::move(acquired.value()));
    }
    // Termination signals are taken by a thread of their own, so every other thread keeps them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigset_t previous;
    // Threads inherit the mask of their creator, so the signals must be blocked before the host or
    // the watcher starts any.
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    int code = 0;
    {
        Host host(configuration, std::move(extension));
        // Declared after host, so it is destroyed and joined first and its reference to host stays
        // valid.
        std::jthread watcher([&host, signals](std::stop_token stop) {
            while (!stop.stop_requested()) {
                // 200,000,000 ns is 0.2 s. The timeout lets the thread look at its stop token, so
                // it ends soon after run returns even if no signal ever comes.
                timespec wait{0, 200'000'000};
                siginfo_t info;
                if (sigtimedwait(&signals, &info, &wait) > 0) {
                    host.stop();
                    return;
                }
            }
        });
        Status served = host.run();
        code = served ? 0 : 1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return code;
}

}  // namespace platform::fileprovider
