#pragma once
// A private home for the manager's tests: HOME and the XDG folders point into a fresh temporary folder,
// the stand-in host is the host program, and every host still running is stopped at the end.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/core/tasks.hpp"
#include "platform/fileprovider/manager/control_socket.hpp"
#include "platform/fileprovider/manager/domain_host_lock.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "platform/fileprovider/manager/registry.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temporary_home.hpp"

namespace fpt {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kDeadline = 20s;

// Waits for `condition` with a deadline, looking again every few milliseconds.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDeadline) {
    return quillmere::testing::eventually(condition, limit);
}

// A callback's value, the thread it ran on and how often it ran.
template <typename T>
struct Captured {
    std::optional<T> value;
    std::thread::id thread;
    int calls = 0;
};

// Starts an asynchronous call and waits for its single callback.
template <typename T>
Captured<T> await(const std::function<void(std::function<void(T)>)>& start) {
    auto shot = std::make_shared<platform::OneShot<std::pair<T, std::thread::id>>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    start([shot, calls](T value) {
        ++*calls;
        shot->resume({std::move(value), std::this_thread::get_id()});
    });
    Captured<T> out;
    if (auto got = shot->waitFor(kDeadline)) {
        out.value.emplace(std::move(got->first));
        out.thread = got->second;
    }
    out.calls = calls->load();
    return out;
}

class TestHome {
public:
    TestHome() {
        set("QUILLMERE_FILE_PROVIDER_HOST", fs::read_symlink("/proc/self/exe").parent_path() / "fake_file_provider_host");
        set("QUILLMERE_FAKE_HOST_LOG", root() / "host.log");
        unset("QUILLMERE_FAKE_HOST_TREE");
        unset("QUILLMERE_FAKE_HOST_FAIL");
    }

    ~TestHome() {
        // A start that a test asked for may still run: let it end, then stop what it started.
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(platform::fileprovider::Manager::waitForBackgroundStarts(kDeadline));
            stopAllHosts();
        }
    }

    void set(const std::string& name, const fs::path& value) { home_.environment().set(name, value); }
    void unset(const std::string& name) { home_.environment().unset(name); }

    const fs::path& root() const { return home_.path(); }
    fs::path home() const { return home_.home(); }
    fs::path dataHome() const { return home_.dataHome(); }
    fs::path registryDirectory() const { return home_.dataHome() / "file-provider"; }

    // The stand-in host's event lines, in order.
    std::vector<std::string> hostLog() const {
        std::vector<std::string> lines;
        std::ifstream in(root() / "host.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool hostLogged(const std::string& line) const {
        for (const auto& l : hostLog()) {
            if (l == line) return true;
        }
        return false;
    }
    int hostLogCount(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : hostLog()) n += l.rfind(prefix, 0) == 0;
        return n;
    }

    bool hostRunning(const std::string& domain) const {
        return platform::fileprovider::HostLock::isHeld(registryDirectory() / (domain + ".lock"));
    }

    // Asks the domain's host to stop and waits until it has gone.
    bool stopHost(const std::string& domain) const {
        (void)platform::fileprovider::ControlClient(platform::fileprovider::controlSocketPath(domain)).stop();
        return eventually([&] { return !hostRunning(domain); });
    }

    void stopAllHosts() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(registryDirectory(), ec)) {
            if (entry.path().extension() == ".lock") stopHost(entry.path().stem().string());
        }
    }

private:
    quillmere::testing::TemporaryHome home_{"fpm"};
};

}  // namespace fpt
