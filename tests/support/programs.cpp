/*
 * Runs programs for tests as child processes and collects how they ended, finds and stops
 * processes that are not children, and inspects or removes FUSE mounts. A child's process number
 * is held until reap() collects it; running(), wait(), stop() and kill() go through reap(), which
 * stores the status and clears the number. Waiting is done by polling with eventually(), so each
 * wait has a limit. The mount helpers read the kernel's mount table afresh on each call.
 */
#include "tests/support/programs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/eventually.hpp"

extern char** environ;

namespace quillmere::testing {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which findProcess() relies on for processes
// it may not read.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Program& Program::operator=(Program&& other) noexcept {
    if (this != &other) {
        // The program held so far is stopped before its number is overwritten. The source then
        // gives up its number, so that two objects never stop the same process.
        if (pid_ > 0) stop();
        pid_ = other.pid_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

Program::~Program() {
    if (pid_ > 0) stop();
}

Program Program::start(const fs::path& program, const std::vector<std::string>& arguments,
                       const std::optional<fs::path>& output, const std::optional<fs::path>& errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output) {
        // Without an output file the child writes to the test's own standard output; the same goes
        // for errors.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (errors) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    const std::string path = program.string();
    std::vector<std::string> args{path};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must not change until the spawn is done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Program started;
    // The path is used as given, without a search in PATH, and the child gets the test's current
    // environment. The error is the return value, not errno.
    const int error = ::posix_spawn(&started.pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(error);
        // The number is unspecified after a failed spawn; -1 makes the other methods treat the
        // program as ended.
        started.pid_ = -1;
    }
    return started;
}

// True once no child is left to wait for. With ECHILD the child was collected elsewhere and
// status_ stays as it was.
bool Program::reap(bool block) {
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (got == pid_ || (got < 0 && errno == ECHILD)) {
        if (got == pid_) status_ = status;
        // The kernel may reuse a collected number, so no later signal may go to it.
        pid_ = -1;
        return true;
    }
    return false;
}

bool Program::running() { return !reap(false); }

static int exitCode(const std::optional<int>& status) {
    // An exit with 3 gives 3; death by a signal or no status gives -1.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

int Program::stop(std::chrono::milliseconds grace) {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // A program that handles SIGTERM and exits in time gives its own exit code; one that the
        // signal ends gives -1.
        if (!eventually([&] { return reap(false); }, grace)) {
            ::kill(pid_, SIGKILL);
            reap(true);
            return -1;
        }
    }
    return exitCode(status_);
}

void Program::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap(true);
}

std::optional<int> Program::wait(std::chrono::milliseconds limit) {
    // On a timeout the program is left running and can be waited for again.
    if (!eventually([&] { return reap(false); }, limit)) return std::nullopt;
    return exitCode(status_);
}

std::optional<pid_t> findProcess(const fs::path& program, const fs::path& home) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::error_code linkError;
        // The kernel's link holds the resolved absolute path, so `program` has to be given that
        // way. Unreadable links come back empty and do not match.
        if (fs::read_symlink(entry.path() / "exe", linkError) != program) continue;
        const std::string env = readAll(entry.path() / "environ");
        // Entries in environ end in a zero byte; including it keeps /tmp/a from matching /tmp/ab.
        if (env.find(std::string("HOME=") + home.string() + '\0') != std::string::npos) return std::stoi(name);
    }
    return std::nullopt;
}

void stopProcess(pid_t pid, std::chrono::milliseconds grace) {
    // Zero and negative numbers would signal whole groups of processes.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Signal 0 only tests whether the process exists; waitpid() works for children alone. An ended
    // process counts as existing until its parent collects it.
    if (!eventually([&] { return ::kill(pid, 0) != 0; }, grace)) ::kill(pid, SIGKILL);
    (void)eventually([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(5));
}

namespace {

// A path as /proc/self/mountinfo writes it.
std::string escapedMountPath(const std::string& path) {
    std::string out;
    for (char c : path) {
        // Octal codes keep spaces from splitting the fields: "/tmp/a b" becomes "/tmp/a\040b".
        if (c == ' ') out += "\\040";
        else if (c == '\t') out += "\\011";
        else if (c == '\n') out += "\\012";
        else if (c == '\\') out += "\\134";
        else out += c;
    }
    return out;
}

}  // namespace

// A value is the reason FUSE cannot be used; no value means the device opened for reading and
// writing.
std::optional<std::string> fuseUnavailable() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("FUSE is not available: /dev/fuse cannot be opened (") + std::strerror(errno) + ")";
    ::close(fd);
    return std::nullopt;
}

std::optional<std::string> fuseConnection(const fs::path& path) {
    std::istringstream lines(readAll("/proc/self/mountinfo"));
    const std::string wanted = escapedMountPath(path.string());
    std::optional<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        // In "36 25 0:52 / /tmp/m" the device is 0:52, which gives "52", the name of the
        // connection's directory under /sys/fs/fuse/connections.
        if (point == wanted) found = device.substr(device.find(':') + 1);  // the last one is on top
    }
    return found;
}

// True for a mount of any file system, since the type is not looked at.
bool isMounted(const fs::path& path) { return fuseConnection(path).has_value(); }

void abortFuseConnection(const fs::path& path) {
    // Aborting makes the kernel fail the requests still waiting, which frees processes blocked on
    // a dead file system; the mount itself stays.
    if (auto id = fuseConnection(path)) std::ofstream("/sys/fs/fuse/connections/" + *id + "/abort") << "1";
}

void unmountLazily(const fs::path& path) {
    const std::string target = path.string();
    // The -z option detaches the mount at once, even while files on it are open. The helper's exit
    // status is not looked at.
    char* argv[] = {const_cast<char*>("fusermount3"), const_cast<char*>("-u"), const_cast<char*>("-z"),
                    const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, argv, environ) == 0) ::waitpid(pid, nullptr, 0);
}

}  // namespace quillmere::testing
