/*
 * Runs a real ControlServer on a Unix socket inside a temporary home and checks what clients get
 * back from it. The fixture's handlers write each request into a shared Calls record on the
 * server's side, and the test thread compares that record with the answers ControlClient returned.
 * Where a well-behaved client or server would hide the case, the tests speak the wire format
 * themselves: raw sockets send broken frames, and a small listener sends broken replies. The
 * remaining tests cover the peer check, the connection limit, who may take over an existing socket
 * file, and where that file lies.
 */
#include "platform/fileprovider/manager/control_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "tests/platform/fileprovider/manager_test_environment.hpp"

namespace {

using namespace platform;
using namespace platform::fileprovider;
using namespace std::chrono_literals;

// What the handlers were asked, for checks from the test thread.
struct Calls {
    std::mutex mutex;
    std::vector<std::string> lines;
    // Atomic rather than under the mutex, because the test polls it while the stop handler may be
    // setting it.
    std::atomic<bool> stopped{false};
    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
    // Hands out a copy made under the lock, so a comparison cannot race with a handler that is
    // still adding lines.
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

class ControlSocketTest : public ::testing::Test {
protected:
    // Must stay above socketPath: members are built in order of declaration, and the path is
    // expected to lie under this home's root.
    fpt::TestHome home;
    Calls calls;
    fs::path socketPath = controlSocketPath("cz.kelvo.quillmere");

    // The lambdas capture the fixture, so no server may call them after it is gone; the tests hold
    // their servers in locals, which are destroyed first. Each request is recorded before its
    // outcome is chosen, so refused and throwing calls show up in the record too.
    ControlHandlers handlers() {
        ControlHandlers h;
        h.onSignal = [this](const std::string& c) {
            calls.add("signal " + c);
            if (c == "refuse") return Status(noSuchItemError(c));
            return okStatus();
        };
        h.onErrorResolved = [this](const Error& e) {
            calls.add("resolved " + e.domain + " " + std::to_string(e.code));
            return okStatus();
        };
        // The item selects the outcome: "missing" returns an error, "throws" raises an exception,
        // and any other is appended to /mount, so "A/B" gives /mount/A/B.
        h.userVisibleURL = [this](const std::string& item) -> Result<fs::path> {
            calls.add("url " + item);
            if (item == "missing") return noSuchItemError(item);
            if (item == "throws") throw std::runtime_error("boom");
            return fs::path("/mount") / item;
        };
        h.onDownload = [this](const std::string& item) {
            calls.add("download " + item);
            return okStatus();
        };
        h.onStop = [this] { calls.stopped = true; };
        return h;
    }

    // A failed start is recorded with a non-fatal check, since a fatal one cannot be used in a
    // function that returns a value. The caller gets null and has to assert on it before going on.
    std::unique_ptr<ControlServer> startServer(PeerPolicy policy = {}) {
        auto server = ControlServer::start(socketPath, handlers(), policy);
        EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error().message);
        return server.ok() ? std::move(*server) : nullptr;
    }

    // A raw connection for sending bytes that no well-behaved client sends.
    int rawConnect() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; as addr was zeroed, the path stays
        // terminated.
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Bounds each receive to five seconds, so a silent server cannot hang the test.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    }
};

// Puts the body's length in front as four bytes, highest first: a body of 300 bytes starts with 00
// 00 01 2C.
std::string framed(const std::string& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
    return out + body;
}

TEST_F(ControlSocketTest, EveryMessageReachesItsHandlerAndAnswers) {
    auto server = startServer();
    ASSERT_TRUE(server);
    EXPECT_EQ(socketPath, home.root() / "run" / "file-provider" / "cz.kelvo.quillmere.sock");
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link to a socket would not pass.
    ASSERT_EQ(::lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(socketPath.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const ControlClient client(socketPath);
    EXPECT_TRUE(client.reachable());
    EXPECT_TRUE(client.signal("working-set").ok());
    Error resolved = fileProviderError(fp_error::serverUnreachable);
    resolved.userInfo["why"] = "test";
    EXPECT_TRUE(client.errorResolved(resolved).ok());
    auto url = client.userVisibleURL("A/B");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(*url, fs::path("/mount/A/B"));
    EXPECT_TRUE(client.download("item-1").ok());

    // Errors of the handlers come back as the same values; a throwing handler is an error too.
    Status refused = client.signal("refuse");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), noSuchItemError("refuse"));
    auto missing = client.userVisibleURL("missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), noSuchItemError("missing"));
    EXPECT_FALSE(client.userVisibleURL("throws").ok());

    EXPECT_FALSE(calls.stopped);
    EXPECT_TRUE(client.stop().ok());
    EXPECT_TRUE(fpt::eventually([&] { return calls.stopped.load(); }));
    // The exact order can be expected because the client's calls run one after another.
    // reachable() leaves no line, and stop() only sets the flag.
    EXPECT_EQ(calls.all(), (std::vector<std::string>{"signal working-set", "resolved NSFileProviderErrorDomain -1004",
                                                     "url A/B", "download item-1", "signal refuse", "url missing",
                                                     "url throws"}));

    server->stop();
    EXPECT_FALSE(fs::exists(socketPath));
    Status gone = client.signal("root");
    ASSERT_FALSE(gone.ok());
    EXPECT_TRUE(isHostNotRunning(gone.error()));
}

TEST_F(ControlSocketTest, ErrorsKeepDomainCodeMessageAndUserInfo) {
    Error e = makeError(kCocoaErrorDomain, cocoa_error::fileReadCorruptFile, "zpráva \"/\"");
    e.userInfo["NSFilePath"] = "/a/b";
    auto back = errorFromJson(jsonParse(jsonDump(errorToJson(e))).value());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, e);
    // All of these parse as JSON, so value() is fine and the refusal has to come from
    // errorFromJson: not an object, a missing field, a code that is text, a userInfo value that is
    // a number.
    for (const char* bad : {R"([])", R"({"code":1})", R"({"domain":"x"})", R"({"domain":"x","code":"1"})",
                            R"({"domain":"x","code":1,"userInfo":{"a":1}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(errorFromJson(jsonParse(bad).value()).has_value());
    }
}

TEST_F(ControlSocketTest, PeersOfAnotherUserAreRefusedOnBothEnds) {
    // The policy stands in for a peer of another user: here every peer has our uid, so expecting
    // another one exercises the same check that a foreign peer would fail.
    const uid_t other = ::geteuid() + 1;
    {
        // The block ends this server before the next one starts on the same path.
        auto server = startServer(PeerPolicy{other});
        ASSERT_TRUE(server);
        Status s = ControlClient(socketPath).signal("root");
        EXPECT_FALSE(s.ok());
        EXPECT_TRUE(calls.all().empty());
    }
    auto server = startServer();
    ASSERT_TRUE(server);
    // Now the server accepts everyone it should and the client is the one to refuse; the empty
    // record shows that its request never reached a handler.
    const ControlClient suspicious(socketPath, PeerPolicy{other});
    Status s = suspicious.signal("root");
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is(kPosixErrorDomain, EACCES));
    EXPECT_FALSE(suspicious.reachable());
    EXPECT_TRUE(calls.all().empty());
}

TEST_F(ControlSocketTest, MalformedRequestsCloseOnlyTheirConnection) {
    auto server = startServer();
    ASSERT_TRUE(server);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The bytes are sent as they stand, prefix included. "truncated" announces 0x40, or 64, bytes
    // and delivers six; "oversized length" announces 2147483647 and delivers two.
    const Case cases[] = {
        {"zero length", std::string(4, '\0')},
        {"oversized length", std::string("\x7f\xff\xff\xff", 4) + "{}"},
        {"just above the limit", framed(std::string(kMaxControlFrame + 1, ' '))},
        {"not json", framed("{nope")},
        {"not an object", framed("[1,2]")},
        {"unknown message", framed(R"({"message":"format-disk"})")},
        {"missing field", framed(R"({"message":"signal"})")},
        {"wrong type", framed(R"({"message":"download","item":5})")},
        {"bad error", framed(R"({"message":"errorResolved","error":{"domain":1}})")},
        {"truncated", std::string("\0\0\0\x40{\"mess", 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = rawConnect();
        // The server may close while the tail is still being written.
        (void)::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        char buffer[64];
        // End of stream, or a reset when the server closed with our bytes unread: no reply either way.
        EXPECT_LE(::recv(fd, buffer, sizeof buffer, 0), 0) << "a reply to a malformed request";
        ::close(fd);
    }
    // No bad request reached a handler, and the same server still answers a good one.
    EXPECT_TRUE(calls.all().empty());
    EXPECT_TRUE(ControlClient(socketPath).signal("root").ok());
}

TEST_F(ControlSocketTest, IdleConnectionsCannotTakeMoreThanTheirShare) {
    auto server = startServer();
    ASSERT_TRUE(server);
    std::vector<int> idle;
    // These connections send nothing, yet each one occupies a slot until it is closed.
    for (int i = 0; i < ControlServer::kMaxConnections; ++i) idle.push_back(rawConnect());
    Status refused = ControlClient(socketPath).signal("root");
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(isHostNotRunning(refused.error())) << "a busy host is no reason to start another";
    for (int fd : idle) ::close(fd);
    // The server may notice the closed connections a little later, so the request is repeated
    // until a slot is free.
    EXPECT_TRUE(fpt::eventually([&] { return ControlClient(socketPath).signal("root").ok(); }));
}

TEST_F(ControlSocketTest, ClientSurvivesAMalformedOrOversizedReply) {
    // A listener that answers every request with the given bytes.
    auto serveOnce = [&](std::string reply) {
        fs::create_directories(socketPath.parent_path());
        int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        return std::thread([listener, reply = std::move(reply)] {
            const int fd = ::accept(listener, nullptr, nullptr);
            char buffer[256];
            (void)::recv(fd, buffer, sizeof buffer, 0);
            (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(fd);
            ::close(listener);
        });
    };
    // In turn: a huge length, a body that is not JSON, an "ok" of the wrong type, a failure
    // without an error, a relative path, and two of the four length bytes.
    const std::string replies[] = {
        std::string("\xff\xff\xff\xff", 4), framed("not json"), framed(R"({"ok":"yes"})"),
        framed(R"({"ok":false})"), framed(R"({"ok":true,"path":"relative"})"), std::string("\0\0", 2),
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.size() > 4 ? reply.substr(4) : "short");
        std::thread t = serveOnce(reply);
        auto r = ControlClient(socketPath, {}, 5s).userVisibleURL("root");
        EXPECT_FALSE(r.ok());
        t.join();
        // bind does not reuse an existing path, so the file has to go before the next round.
        fs::remove(socketPath);
    }
}

TEST_F(ControlSocketTest, ALiveServerKeepsItsSocketAndAStaleOneIsReplaced) {
    auto first = startServer();
    ASSERT_TRUE(first);
    // Started directly, because startServer would count the expected failure against the test.
    auto second = ControlServer::start(socketPath, handlers());
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().is(kPosixErrorDomain, EADDRINUSE));
    EXPECT_TRUE(ControlClient(socketPath).signal("root").ok());
    first->stop();

    // A socket file that nobody listens on, as a host that died leaves it.
    {
        // Closing a bound Unix socket leaves its file behind, and connecting to that file is
        // refused.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    auto replacement = startServer();
    ASSERT_TRUE(replacement);
    EXPECT_TRUE(ControlClient(socketPath).signal("root").ok());
}

TEST_F(ControlSocketTest, WithoutARuntimeFolderTheSocketLiesInTheRegistryFolder) {
    // The path is computed again below, because socketPath was filled in while the variable was
    // still set.
    home.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(controlSocketPath("d"), home.registryDirectory() / "d.sock");
}

}  // namespace
