/*
 * Carries JSON requests from a client to a running host over a Unix stream socket, one request and
 * one reply per connection. ControlClient connects, checks the peer's uid, writes a
 * length-prefixed frame and reads one back, with a single deadline for both transfers.
 * ControlServer runs one accept thread plus a thread per connection; each reads a frame,
 * dispatches it to a handler and writes the reply. Shutdown rests on a shared wake descriptor:
 * stop signals it once, joins the accept thread first and the connection threads after it, then
 * removes the socket file.
 */
#include "platform/fileprovider/manager/control_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/paths.hpp"
#include "platform/fileprovider/manager/registry.hpp"

namespace platform::fileprovider {

namespace {

using Clock = std::chrono::steady_clock;

// How long the host waits for a client to send its request and to take the reply.
constexpr std::chrono::milliseconds kServerIoTimeout{5000};

// Never destroyed: manager threads may still log while the process ends.
const Logger& logger() {
    static const Logger* instance = new Logger("cz.kelvo.quillmere", "provider");
    return *instance;
}

// The reason text is what isHostNotRunning compares, so the two strings must change together. An
// err of 0 leaves out the underlying error.
Error hostNotRunningError(const fs::path& socketPath, int err) {
    Error e = fileProviderError(fp_error::providerNotFound);
    e.userInfo["reason"] = "host not running";
    e.userInfo["NSFilePath"] = socketPath.string();
    if (err) e.userInfo["NSUnderlyingError"] = std::string(kPosixErrorDomain) + " " + std::to_string(err);
    return e;
}

Error peerRefusedError() {
    Error e = errnoError(EACCES);
    e.userInfo["reason"] = "peer of another user";
    return e;
}

Error malformedReplyError(std::string what) { return decodingDataCorrupted(std::move(what)); }

// Fails on an empty path or one that does not fit with its terminating NUL. Linux gives sun_path
// 108 bytes, so 107 characters is the longest path accepted.
bool fillAddress(const fs::path& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    if (s.empty() || s.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return true;
}

// The kernel supplies these credentials, so the peer cannot claim another uid. A failed or short
// answer counts as a mismatch.
bool peerHasUid(int fd, uid_t expected) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == expected;
}

// Never negative, because poll would take a negative timeout as "wait for ever". Fractions are cut
// off: 0.9 ms left gives 0, which waitFor treats as expired.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

enum class IoResult { ok, closed, timedOut, failed, woken };

// Waits for `events` on fd (and for the wake descriptor, when given) until the deadline.
IoResult waitFor(int fd, short events, Clock::time_point deadline, int wakeFd) {
    while (true) {
        // Built anew on each pass, since the time left shrinks after an interrupted poll. With
        // wakeFd at -1 only the first entry is passed to poll.
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const int ms = remainingMs(deadline);
        if (ms == 0) return IoResult::timedOut;
        const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoResult::failed;
        }
        if (n == 0) return IoResult::timedOut;
        // The wake is tested first, so a stop wins even when fd is ready at the same moment.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN)) return IoResult::woken;
        // A hangup or socket error also counts as ready: the recv or send that follows then
        // reports what happened.
        if (fds[0].revents & (events | POLLHUP | POLLERR)) return IoResult::ok;
    }
}

// Reads exactly `size` bytes. `closed` when the peer ends the stream before the first byte.
IoResult readExact(int fd, char* out, std::size_t size, Clock::time_point deadline, int wakeFd) {
    // Tries recv before waiting, so bytes that have already arrived are taken without a poll.
    // MSG_DONTWAIT keeps the call from blocking even on the client's socket, which is in blocking
    // mode.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, out + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // An end of stream partway through is a failure: with 4 bytes wanted, 0 received gives
        // closed and 2 received gives failed.
        if (n == 0) return done == 0 ? IoResult::closed : IoResult::failed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return IoResult::failed;
        if (IoResult r = waitFor(fd, POLLIN, deadline, wakeFd); r != IoResult::ok) return r;
    }
    return IoResult::ok;
}

// Same pattern as readExact: send what fits, then wait for room. MSG_NOSIGNAL turns a vanished
// peer into an EPIPE error instead of a SIGPIPE that could end the process.
IoResult writeAll(int fd, const std::string& data, Clock::time_point deadline, int wakeFd) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return IoResult::failed;
        if (IoResult r = waitFor(fd, POLLOUT, deadline, wakeFd); r != IoResult::ok) return r;
    }
    return IoResult::ok;
}

// Puts the body length in front, highest byte first: a body of 300 bytes gets the header 00 00 01
// 2c. The size limit is not checked here.
std::string frame(const Json& value) {
    const std::string body = jsonDump(value);
    std::string out(4, '\0');
    const auto size = static_cast<std::uint32_t>(body.size());
    out[0] = static_cast<char>((size >> 24) & 0xff);
    out[1] = static_cast<char>((size >> 16) & 0xff);
    out[2] = static_cast<char>((size >> 8) & 0xff);
    out[3] = static_cast<char>(size & 0xff);
    return out + body;
}

// One frame: its body, or why there is none. An oversized or empty length is `failed`.
struct FrameRead {
    IoResult result = IoResult::failed;
    std::string body;
};

FrameRead readFrame(int fd, Clock::time_point deadline, int wakeFd) {
    FrameRead out;
    unsigned char header[4];
    out.result = readExact(fd, reinterpret_cast<char*>(header), 4, deadline, wakeFd);
    if (out.result != IoResult::ok) return out;
    const std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    // Checked before the resize, so the length a peer announces cannot cause an allocation above
    // the limit. Exactly 65536 is still accepted.
    if (size == 0 || size > kMaxControlFrame) {
        out.result = IoResult::failed;
        return out;
    }
    out.body.resize(size);
    out.result = readExact(fd, out.body.data(), size, deadline, wakeFd);
    // The header has arrived by now, so an end of stream here is a cut-off frame. This leaves
    // closed with one meaning for callers: the peer sent nothing at all.
    if (out.result == IoResult::closed) out.result = IoResult::failed;
    return out;
}

Json okReply() { return Json{{"ok", true}}; }
Json errorReply(const Error& e) { return Json{{"ok", false}, {"error", errorToJson(e)}}; }

}  // namespace

fs::path controlSocketDirectory() {
    if (auto runtime = runtimeDirectory()) return *runtime / "file-provider";
    return defaultRegistryDirectory();
}

fs::path controlSocketPath(std::string_view domainIdentifier) {
    return controlSocketDirectory() / (std::string(domainIdentifier) + ".sock");
}

Json errorToJson(const Error& error) {
    Json j = Json::object();
    j["domain"] = error.domain;
    j["code"] = error.code;
    j["message"] = error.message;
    // The key is left out when there is nothing to send; errorFromJson accepts its absence.
    if (!error.userInfo.empty()) {
        Json info = Json::object();
        for (const auto& [k, v] : error.userInfo) info[k] = v;
        j["userInfo"] = std::move(info);
    }
    return j;
}

// Reverses errorToJson. Domain and code are required and message may be absent, but one userInfo
// value that is not a string rejects the whole error.
std::optional<Error> errorFromJson(const Json& value) {
    auto reader = JsonObjectReader::make(value);
    if (!reader) return std::nullopt;
    auto domain = reader->string("domain");
    auto code = reader->integer("code");
    auto message = reader->optionalString("message");
    if (!domain || !code || !message) return std::nullopt;
    Error e = *message ? makeError(*domain, static_cast<long>(*code), **message)
                       : makeError(*domain, static_cast<long>(*code));
    if (const Json* info = reader->find("userInfo")) {
        if (!info->is_object()) return std::nullopt;
        for (const auto& [k, v] : info->items()) {
            if (!v.is_string()) return std::nullopt;
            e.userInfo[k] = v.get<std::string>();
        }
    }
    return e;
}

// Domain and code alone are not enough: the reason text separates this case from other
// providerNotFound errors.
bool isHostNotRunning(const Error& error) {
    auto it = error.userInfo.find("reason");
    return error.is(kFileProviderErrorDomain, fp_error::providerNotFound) && it != error.userInfo.end() &&
           it->second == "host not running";
}

// Evaluated on each call, so without an expected uid it follows the process's current effective
// uid.
uid_t PeerPolicy::uid() const { return expectedUid ? *expectedUid : ::geteuid(); }

// ---- Client ----

ControlClient::ControlClient(fs::path socketPath, PeerPolicy policy, std::chrono::milliseconds timeout)
    : socketPath_(std::move(socketPath)), policy_(policy), timeout_(timeout) {}

namespace {

// A connected, peer-checked, non-blocking socket.
Result<UniqueFd> connectTo(const fs::path& path, const PeerPolicy& policy, std::chrono::milliseconds timeout) {
    sockaddr_un addr;
    if (!fillAddress(path, addr)) return errnoError(ENAMETOOLONG);
    // Created without SOCK_NONBLOCK so that connect can wait, within the send timeout set below.
    // Later transfers pass MSG_DONTWAIT and keep time with poll.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return errnoError(errno);
    // A full backlog would block connect; the send timeout bounds it.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 us.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        // An expired send timeout shows up as EAGAIN. It means a full backlog, so it must not be
        // reported as a host that is not running.
        if (err == EAGAIN || err == EINPROGRESS) return errnoError(ETIMEDOUT);
        // Nobody listens (no socket file, or one left behind by a host that died).
        return hostNotRunningError(path, err);
    }
    // Checked before any request byte is written, so a server run by another user never sees the
    // request.
    if (!peerHasUid(fd.get(), policy.uid())) {
        logger().error("Control socket %{public}s is served by another user; not used", path.string());
        return peerRefusedError();
    }
    return fd;
}

}  // namespace

// The deadline starts before the connect and covers both transfers: if connecting takes 10 of 15
// seconds, 5 remain for writing and reading. The reply comes back whatever its "ok" says;
// replyOutcome interprets it.
Result<Json> ControlClient::call(const Json& request) const {
    const auto deadline = Clock::now() + timeout_;
    auto fd = connectTo(socketPath_, policy_, timeout_);
    if (!fd) return fd.error();
    const std::string out = frame(request);
    // The 4 header bytes do not count towards the limit, matching the check in readFrame on the
    // other end.
    if (out.size() - 4 > kMaxControlFrame) return errnoError(EMSGSIZE);
    switch (writeAll(fd->get(), out, deadline, -1)) {
        case IoResult::ok: break;
        case IoResult::timedOut: return errnoError(ETIMEDOUT);
        default: return errnoError(EPIPE);
    }
    FrameRead reply = readFrame(fd->get(), deadline, -1);
    switch (reply.result) {
        case IoResult::ok: break;
        case IoResult::timedOut: return errnoError(ETIMEDOUT);
        // A host that ends, or one that has too many connections, closes without answering; it runs,
        // so this is no reason to start another.
        case IoResult::closed: return errnoError(ECONNRESET);
        default: return malformedReplyError("control reply");
    }
    auto json = jsonParse(reply.body);
    if (!json) return json.error();
    if (!json->is_object()) return malformedReplyError("control reply");
    return std::move(*json);
}

namespace {

// The ok of a reply, or its error.
Result<Json> replyOutcome(Result<Json> reply) {
    // A transport error passes through unchanged, so callers handle it and an error sent by the
    // host in the same way.
    if (!reply) return reply;
    auto reader = JsonObjectReader::make(*reply);
    if (!reader) return reader.error();
    auto ok = reader->boolean("ok");
    if (!ok) return ok.error();
    if (*ok) return reply;
    const Json* error = reader->find("error");
    // A refusal without details, or with details that cannot be read, becomes a decoding error and
    // never a success.
    if (!error) return decodingKeyNotFound("error");
    auto e = errorFromJson(*error);
    if (!e) return malformedReplyError("error");
    return *e;
}

Status asStatus(Result<Json> r) {
    if (!r) return r.error();
    return okStatus();
}

}  // namespace

Status ControlClient::signal(std::string_view container) const {
    return asStatus(replyOutcome(call(Json{{"message", "signal"}, {"container", std::string(container)}})));
}

Status ControlClient::errorResolved(const Error& error) const {
    return asStatus(replyOutcome(call(Json{{"message", "errorResolved"}, {"error", errorToJson(error)}})));
}

Result<fs::path> ControlClient::userVisibleURL(std::string_view item) const {
    auto reply = replyOutcome(call(Json{{"message", "userVisibleURL"}, {"item", std::string(item)}}));
    if (!reply) return reply.error();
    auto reader = JsonObjectReader::make(*reply);
    if (!reader) return reader.error();
    auto path = reader->string("path");
    if (!path) return path.error();
    // Only an absolute path is accepted, since a relative one would be resolved against the
    // client's own working directory.
    if (path->empty() || path->front() != '/') return malformedReplyError("path");
    return fs::path(*path);
}

Status ControlClient::download(std::string_view item) const {
    return asStatus(replyOutcome(call(Json{{"message", "download"}, {"item", std::string(item)}})));
}

Status ControlClient::stop() const { return asStatus(replyOutcome(call(Json{{"message", "stop"}}))); }

// Connects and closes without sending a byte. The host's readFrame then yields closed, which serve
// ignores without logging. A refused peer also gives false.
bool ControlClient::reachable() const { return connectTo(socketPath_, policy_, timeout_).ok(); }

// ---- Server ----

struct ControlServer::Impl {
    ControlHandlers handlers;
    PeerPolicy policy;
    UniqueFd listenFd;
    // Written once by stop and never read, so it stays readable and wakes the accept loop and
    // every connection thread, not just the first to notice.
    UniqueFd wakeFd;
    // Device and inode of the socket file as bound; stop compares them before it removes the file.
    dev_t socketDev = 0;
    ino_t socketIno = 0;
    fs::path socketPath;

    std::mutex mutex;  // guards connections and stopped
    struct Connection {
        std::thread thread;
        // Set as the thread's last step, so joining a connection marked done hardly waits.
        std::atomic<bool> done{false};
    };
    // A list because each thread keeps a reference to its own element; adding, erasing or splicing
    // others must not move it.
    std::list<Connection> connections;
    std::thread acceptThread;
    bool stopped = false;

    void acceptLoop();
    void serve(UniqueFd fd);
    // The reply to one request, and whether onStop is due once it is sent. Absent: malformed.
    std::optional<Json> dispatch(const Json& request, bool& stopAfter);
    void reapFinished();
};

// The caller must hold the mutex. Joining under it cannot deadlock, as connection threads never
// take the mutex.
void ControlServer::Impl::reapFinished() {
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->done.load()) {
            it->thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void ControlServer::Impl::acceptLoop() {
    while (true) {
        pollfd fds[2] = {{listenFd.get(), POLLIN, 0}, {wakeFd.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            logger().error("Control socket poll failed: %{public}s", std::strerror(errno));
            return;
        }
        // Looked at before the listener, so no further connection is accepted once stop has
        // signalled.
        if (fds[1].revents & POLLIN) return;
        if (!(fds[0].revents & POLLIN)) continue;
        UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // The listener is non-blocking, so a client that gave up between poll and accept yields an
        // error here and not a stuck thread.
        if (!fd.valid()) continue;
        if (!peerHasUid(fd.get(), policy.uid())) {
            logger().error("Control connection from another user refused");
            continue;
        }
        // Held until the new thread is stored. As stop sets its flag under the same mutex, no
        // connection can be added after that flag is seen.
        std::lock_guard lock(mutex);
        // Finished threads are collected only here, so they must go before the count or they would
        // use up places. With 16 entries of which 3 are done, 13 remain and the client is
        // admitted.
        reapFinished();
        if (stopped) return;
        if (connections.size() >= static_cast<std::size_t>(kMaxConnections)) {
            logger().error("Control connection refused: too many at once");
            // Leaving the scope closes the descriptor, and the client gets an error for a closed
            // connection, not one for a missing host.
            continue;
        }
        Connection& c = connections.emplace_back();
        // The raw this and the reference to c stay valid because stop joins each thread before the
        // Impl or the element goes away.
        c.thread = std::thread([this, &c, f = std::move(fd)]() mutable {
            serve(std::move(f));
            c.done.store(true);
        });
    }
}

// No value means a malformed or unknown request, which serve answers by closing the connection.
// Failures of a handler are different: they become an error reply.
std::optional<Json> ControlServer::Impl::dispatch(const Json& request, bool& stopAfter) {
    auto reader = JsonObjectReader::make(request);
    if (!reader) return std::nullopt;
    auto message = reader->string("message");
    if (!message) return std::nullopt;
    auto statusReply = [](const Status& s) { return s ? okReply() : errorReply(s.error()); };
    try {
        if (*message == "signal") {
            auto container = reader->string("container");
            if (!container) return std::nullopt;
            return statusReply(handlers.onSignal ? handlers.onSignal(*container) : okStatus());
        }
        if (*message == "errorResolved") {
            const Json* e = reader->find("error");
            if (!e) return std::nullopt;
            auto error = errorFromJson(*e);
            if (!error) return std::nullopt;
            return statusReply(handlers.onErrorResolved ? handlers.onErrorResolved(*error) : okStatus());
        }
        if (*message == "userVisibleURL") {
            auto item = reader->string("item");
            if (!item) return std::nullopt;
            if (!handlers.userVisibleURL) return errorReply(noSuchItemError(*item));
            auto path = handlers.userVisibleURL(*item);
            if (!path) return errorReply(path.error());
            Json reply = okReply();
            reply["path"] = path->string();
            return reply;
        }
        if (*message == "download") {
            auto item = reader->string("item");
            if (!item) return std::nullopt;
            return statusReply(handlers.onDownload ? handlers.onDownload(*item) : okStatus());
        }
        if (*message == "stop") {
            // Only records the wish to stop; serve calls onStop later, so the client gets its
            // answer before shutdown begins.
            stopAfter = true;
            return okReply();
        }
    } catch (const ErrorException& e) {
        return errorReply(e.error());
    } catch (const std::exception& e) {
        logger().error("Control handler failed: %{public}s", e.what());
        // The client gets a general error while the exception's text stays in the host's log.
        return errorReply(fileProviderError(fp_error::cannotSynchronize));
    }
    return std::nullopt;
}

// Runs on a connection thread and owns the descriptor, so each early return also closes the
// connection.
void ControlServer::Impl::serve(UniqueFd fd) {
    const auto deadline = Clock::now() + kServerIoTimeout;
    FrameRead request = readFrame(fd.get(), deadline, wakeFd.get());
    if (request.result == IoResult::closed || request.result == IoResult::woken) return;  // a probe, or stop
    if (request.result != IoResult::ok) {
        logger().error("Control connection closed: unreadable or oversized request");
        return;
    }
    auto json = jsonParse(request.body);
    bool stopAfter = false;
    std::optional<Json> reply = json ? dispatch(*json, stopAfter) : std::nullopt;
    if (!reply) {
        logger().error("Control connection closed: malformed request");
        return;
    }
    // The handler may have taken long; the client's own timeout decides whether it still listens.
    writeAll(fd.get(), frame(*reply), Clock::now() + kServerIoTimeout, wakeFd.get());
    // Closed before onStop runs, so a slow stop handler does not keep the client's connection
    // open.
    fd.reset();
    if (stopAfter && handlers.onStop) {
        // An exception that leaves a thread's function would terminate the process.
        try {
            handlers.onStop();
        } catch (const std::exception& e) {
            logger().error("Control stop handler failed: %{public}s", e.what());
        }
    }
}

ControlServer::ControlServer(fs::path socketPath, std::shared_ptr<Impl> impl)
    : socketPath_(std::move(socketPath)), impl_(std::move(impl)) {}

Result<std::unique_ptr<ControlServer>> ControlServer::start(fs::path socketPath, ControlHandlers handlers,
                                                            PeerPolicy policy) {
    sockaddr_un addr;
    // The address is checked first, so a path that is too long fails before any folder is created.
    if (!fillAddress(socketPath, addr)) return errnoError(ENAMETOOLONG);
    const fs::path folder = socketPath.parent_path();
    if (Status s = createDirectories(folder, 0700); !s) return s.error();
    auto dir = openDirectoryNoFollow(folder);
    if (!dir) return dir.error();
    struct stat st;
    // The check applies to the folder just opened, and the calls below that take dir work in that
    // same folder even if its path changes meanwhile.
    if (::fstat(dir->get(), &st) != 0 || !isPrivateToUser(st)) {
        return errnoError(EACCES);
    }
    const std::string name = socketPath.filename().string();
    if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Anything but a socket, a symbolic link included, is left alone and makes the start fail.
        if (!S_ISSOCK(st.st_mode)) return errnoError(EEXIST);
        // The file alone proves nothing, since it outlives a crashed host; only an accepted
        // connection shows that the address is in use.
        if (ControlClient(socketPath, policy, std::chrono::milliseconds(1000)).reachable()) {
            return errnoError(EADDRINUSE);
        }
        ::unlinkat(dir->get(), name.c_str(), 0);  // left by a host that did not end cleanly
    }

    auto impl = std::make_shared<Impl>();
    impl->handlers = std::move(handlers);
    impl->policy = policy;
    impl->socketPath = socketPath;
    impl->listenFd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!impl->listenFd.valid()) return errnoError(errno);
    if (::bind(impl->listenFd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return errnoError(errno);
    }
    // The folder is private already; the mode keeps the socket so if it is ever moved.
    if (::fchmodat(dir->get(), name.c_str(), 0600, 0) != 0 ||
        ::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved first because unlinkat may overwrite errno.
        const int err = errno;
        ::unlinkat(dir->get(), name.c_str(), 0);
        return errnoError(err);
    }
    // Read after the chmod and before listening, while the name still refers to the file that bind
    // created.
    impl->socketDev = st.st_dev;
    impl->socketIno = st.st_ino;
    // Listening comes after the mode is set; until then a connect is refused, so no client gets in
    // early.
    if (::listen(impl->listenFd.get(), 16) != 0) {
        const int err = errno;
        ::unlinkat(dir->get(), name.c_str(), 0);
        return errnoError(err);
    }
    // Must exist before the accept thread starts, because its first poll already includes it.
    impl->wakeFd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!impl->wakeFd.valid()) {
        const int err = errno;
        ::unlinkat(dir->get(), name.c_str(), 0);
        return errnoError(err);
    }
    Impl* raw = impl.get();
    impl->acceptThread = std::thread([raw] { raw->acceptLoop(); });
    return std::unique_ptr<ControlServer>(new ControlServer(std::move(socketPath), std::move(impl)));
}

ControlServer::~ControlServer() { stop(); }

// The order matters: set the flag, wake, join the accept thread, then join the connections. A
// second call returns at once, even if the first is still joining.
void ControlServer::stop() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(impl_->wakeFd.get(), &one, sizeof one);
    // Once this thread has ended nobody adds connections, so the list taken below is complete.
    if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
    std::list<Impl::Connection> connections;
    {
        std::lock_guard lock(impl_->mutex);
        // Splicing moves no elements, so running threads can still set their done flag. The joins
        // then happen outside the lock.
        connections.splice(connections.end(), impl_->connections);
    }
    for (auto& c : connections) c.thread.join();
    // Remove the socket only when it is still ours: a later host may have bound the name again.
    struct stat st;
    if (::lstat(socketPath_.c_str(), &st) == 0 && st.st_dev == impl_->socketDev && st.st_ino == impl_->socketIno) {
        ::unlink(socketPath_.c_str());
    }
    // Closed after the comparison above: while the bound socket is open its inode stays in use, so
    // a later host's file cannot carry the same number.
    impl_->listenFd.reset();
}

}  // namespace platform::fileprovider
