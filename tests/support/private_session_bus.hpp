#pragma once
// A private D-Bus session bus for one test program: a dbus-daemon started for it (never the user's
// bus), whose address is put into DBUS_SESSION_BUS_ADDRESS. Start it once, before the first use of
// the session bus in the process (Qt and GLib keep the first connection they make): shared() does.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <string>


namespace quillmere::testing {

class PrivateSessionBus {
public:
    PrivateSessionBus() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The daemon goes with the test program, however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(fds[1], 3);
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
            const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3", nullptr};
            ::execvp("dbus-daemon", const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The daemon prints its address and a line break once it listens.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char buffer[512];
        while (pid_ > 0 && address_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            address_.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (auto end = address_.find('\n'); end != std::string::npos) address_.resize(end);
        else address_.clear();
        if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // The bus of the test program, started on first use and kept until it exits.
    static PrivateSessionBus& shared() {
        static PrivateSessionBus* bus = new PrivateSessionBus();
        return *bus;
    }

    bool running() const { return !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace quillmere::testing
