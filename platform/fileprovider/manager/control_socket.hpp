#pragma once
// The control socket between the manager (application) and a running host (extension).
//
// Place: $XDG_RUNTIME_DIR/file-provider/<domain>.sock, or <registry folder>/<domain>.sock when there is
// no runtime directory; the folder is 0700, the socket 0600. Both ends check the peer's uid with
// SO_PEERCRED and drop a peer of another user.
//
// One request per connection: the client connects, writes one frame, reads one reply frame, closes.
// A frame is a 4-byte big-endian length followed by that many bytes of compact JSON; frames above
// kMaxControlFrame are refused. A malformed, oversized or late frame closes that connection only.
//
// Requests: {"message":"signal","container":<id>}, {"message":"errorResolved","error":<error>},
// {"message":"userVisibleURL","item":<id>}, {"message":"download","item":<id>}, {"message":"stop"}.
// Replies: {"ok":true}, {"ok":true,"path":<text>} for userVisibleURL, {"ok":false,"error":<error>}.
// An error travels as {"domain":..,"code":..,"message":..,"userInfo":{..}}.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/json.hpp"
#include "platform/core/result.hpp"

namespace platform::fileprovider {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxControlFrame = 64 * 1024;

// The folder of the control sockets ($XDG_RUNTIME_DIR/file-provider, else the registry folder); not
// created.
fs::path controlSocketDirectory();
// <control socket directory>/<domain>.sock. The identifier must be a valid domain identifier.
fs::path controlSocketPath(std::string_view domainIdentifier);

// True for the error of a call that found nobody listening on the socket (File Provider -2001). A host
// that closes a connection without answering gives a POSIX error instead.
bool isHostNotRunning(const Error& error);

// Error values in their JSON form.
Json errorToJson(const Error& error);
// Absent when `value` is not an error object.
std::optional<Error> errorFromJson(const Json& value);

// Test seam: the uid that a peer must have (default: this process's effective uid).
struct PeerPolicy {
    std::optional<uid_t> expectedUid;
    uid_t uid() const;
};

class ControlClient {
public:
    explicit ControlClient(fs::path socketPath, PeerPolicy policy = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(15));

    Status signal(std::string_view containerIdentifier) const;
    Status errorResolved(const Error& error) const;
    Result<fs::path> userVisibleURL(std::string_view itemIdentifier) const;
    Status download(std::string_view itemIdentifier) const;
    Status stop() const;
    // True when a host of this user accepts connections on the socket.
    bool reachable() const;

    // Sends one request object and returns the reply object (ok or not); transport failures and a
    // refused peer are errors. Exposed for tests of the framing.
    Result<Json> call(const Json& request) const;

private:
    fs::path socketPath_;
    PeerPolicy policy_;
    std::chrono::milliseconds timeout_;
};

// The host's end. Callbacks run on connection threads (at most kMaxConnections at a time) and may
// block; each returns what the client receives. Unset callbacks answer ok (userVisibleURL: no such
// item). onStop runs after the stop reply has been sent.
struct ControlHandlers {
    std::function<Status(const std::string& container)> onSignal;
    std::function<Status(const Error& error)> onErrorResolved;
    std::function<Result<fs::path>(const std::string& item)> userVisibleURL;
    std::function<Status(const std::string& item)> onDownload;
    std::function<void()> onStop;
};

class ControlServer {
public:
    static constexpr int kMaxConnections = 16;

    // Binds and listens at `socketPath` (the folder is created 0700 and must be private to the user).
    // A stale socket file is replaced; a socket on which another server answers is not (EADDRINUSE).
    // Call it while holding the domain's HostLock.
    static Result<std::unique_ptr<ControlServer>> start(fs::path socketPath, ControlHandlers handlers,
                                                        PeerPolicy policy = {});
    ~ControlServer();  // stop()
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Stops accepting, wakes and joins every connection thread and removes the socket file. Must not
    // be called from inside a handler (onStop included); it is safe to call more than once.
    void stop();
    const fs::path& socketPath() const { return socketPath_; }

    struct Impl;

private:
    ControlServer(fs::path socketPath, std::shared_ptr<Impl> impl);
    fs::path socketPath_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform::fileprovider
