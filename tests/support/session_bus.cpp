/*
 * Starts a private dbus-daemon through a short-lived starter process, reads the daemon's address
 * and pid from a pipe and puts the address in the home's environment. When the pipe, the spawn or
 * the daemon fails, the reason goes to problem_ and pid_ stays -1, which leaves the destructor
 * nothing to stop.
 */
#include "tests/support/session_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/eventually.hpp"

extern char** environ;

namespace quillmere::testing {

SessionBus::SessionBus(TemporaryHome& home) {
    // --fork with the address and then the daemon's pid printed to standard output, a pipe: the
    // starter we wait for ends once the daemon runs.
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the daemon; the copy that dup2 makes on its
    // standard output stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        problem_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    const std::string listen = "--address=unix:dir=" + home.runtimeDirectory().string();
    char* argv[] = {const_cast<char*>("dbus-daemon"),     const_cast<char*>("--session"),
                    const_cast<char*>(listen.c_str()),    const_cast<char*>("--fork"),
                    const_cast<char*>("--print-address=1"), const_cast<char*>("--print-pid=1"),
                    const_cast<char*>("--nosyslog"),      nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    pid_t starter = -1;
    const int error = ::posix_spawnp(&starter, "dbus-daemon", &actions, nullptr, argv, environ);
    // The write end is closed here too, or the read below would never see the end when a failed
    // starter prints nothing.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (error != 0) {
        ::close(pipeFds[0]);
        problem_ = std::string("cannot start dbus-daemon: ") + std::strerror(error);
        return;
    }
    int status = 0;
    ::waitpid(starter, &status, 0);
    // The forked daemon keeps the pipe open, so read exactly the two lines.
    std::string text;
    char c;
    int lines = 0;
    while (lines < 2 && ::read(pipeFds[0], &c, 1) == 1) {
        text += c;
        lines += c == '\n';
    }
    ::close(pipeFds[0]);
    const auto newline = text.find('\n');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || lines < 2) {
        problem_ = "dbus-daemon did not start (" + text + ")";
        return;
    }
    // The text "unix:path=/tmp/b", newline, "42", newline gives that path as the address and 42 as
    // the pid.
    address_ = text.substr(0, newline);
    pid_ = static_cast<pid_t>(std::stol(text.substr(newline + 1)));
    home.environment().set("DBUS_SESSION_BUS_ADDRESS", address_);
}

SessionBus::~SessionBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // The daemon is no child of this process, so waitpid cannot follow it; signal 0 only asks
    // whether the pid still exists.
    if (!eventually([&] { return ::kill(pid_, 0) != 0; }, std::chrono::seconds(5))) ::kill(pid_, SIGKILL);
}

}  // namespace quillmere::testing
