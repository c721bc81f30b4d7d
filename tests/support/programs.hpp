#pragma once
// Programs started from a test, and the FUSE mounts they make.
//
//   quillmere::testing::Program app = Program::start(kApp, {}, home.path() / "app.out", home.path() / "app.err");
//   ASSERT_TRUE(eventually([&] { return isMounted(mount); }, 90s));
//   EXPECT_EQ(readAll(home.path() / "app.err").find(" error: "), std::string::npos);
//   EXPECT_EQ(app.stop(), 0);   // SIGTERM, then SIGKILL after the grace; the exit code, or -1
//
// A program still running when its object goes is stopped the same way. The mount helpers read
// /proc/self/mountinfo and never touch the mount itself, so a hung connection cannot block the test.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::testing {

// The whole file, or nothing when it cannot be read.
std::string readAll(const std::filesystem::path& file);

class Program {
public:
    Program() = default;
    Program(Program&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }
    Program& operator=(Program&& other) noexcept;
    ~Program();

    // Starts `program` with the test's environment and standard input from /dev/null; standard output
    // and error go to the files when named (/dev/null is a file), else to the test's own. A program that
    // cannot be started gives an object that is not running (and a test failure).
    static Program start(const std::filesystem::path& program, const std::vector<std::string>& arguments = {},
                         const std::optional<std::filesystem::path>& output = std::nullopt,
                         const std::optional<std::filesystem::path>& errors = std::nullopt);

    pid_t pid() const { return pid_; }
    bool running();
    // SIGTERM, and SIGKILL when it has not ended within `grace`; the exit code (-1 when killed by a signal).
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(15));
    // SIGKILL, at once.
    void kill();
    // Waits until it ends by itself; the exit code, or nothing when it still runs at the limit.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // The raw wait status once ended.
    std::optional<int> status() const { return status_; }

private:
    bool reap(bool block);
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The process that runs `program` (by its executable) with HOME set to `home`, when there is one: for
// programs started by others, in sessions of their own.
std::optional<pid_t> findProcess(const std::filesystem::path& program, const std::filesystem::path& home);
// Sends SIGTERM to a process that is not ours and waits until it has gone, SIGKILL after `grace`.
void stopProcess(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10));

// Why no FUSE mount can be made here (/dev/fuse cannot be opened), or nothing when one can: a test
// that needs a mount skips with the reason.
std::optional<std::string> fuseUnavailable();

// The FUSE connection number of the mount at `path` (its minor device number), when one is mounted there.
std::optional<std::string> fuseConnection(const std::filesystem::path& path);
bool isMounted(const std::filesystem::path& path);
// Aborts the FUSE connection of the mount at `path`: every request in flight fails and the mount
// answers ENOTCONN until it is detached.
void abortFuseConnection(const std::filesystem::path& path);
// `fusermount3 -u -z`.
void unmountLazily(const std::filesystem::path& path);

}  // namespace quillmere::testing
