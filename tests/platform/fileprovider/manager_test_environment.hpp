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
#include "platform/fileprovider/control_socket.hpp"
#include "platform/fileprovider/domain_host_lock.hpp"
#include "platform/fileprovider/manager.hpp"
#include "platform/fileprovider/registry.hpp"
#include "tests/platform/core/test_support.hpp"

namespace fpt {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr auto kDeadline = 20s;

// Waits for `condition` with a deadline, looking again every few milliseconds.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDeadline) {
    return platform::testing::eventually(condition, limit);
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
        char pattern[] = "/tmp/fpm-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) throw std::runtime_error("mkdtemp");
        root_ = made;
        for (const char* sub : {"home", "data", "cache", "config", "run"}) {
            fs::create_directories(root_ / sub);
            ::chmod((root_ / sub).c_str(), 0700);
        }
        set("HOME", root_ / "home");
        set("XDG_DATA_HOME", root_ / "data");
        set("XDG_CACHE_HOME", root_ / "cache");
        set("XDG_CONFIG_HOME", root_ / "config");
        set("XDG_RUNTIME_DIR", root_ / "run");
        set("QUILLMERE_FILE_PROVIDER_HOST", fs::read_symlink("/proc/self/exe").parent_path() / "fake_file_provider_host");
        set("QUILLMERE_FAKE_HOST_LOG", root_ / "host.log");
        unset("QUILLMERE_FAKE_HOST_TREE");
        unset("QUILLMERE_FAKE_HOST_FAIL");
    }

    ~TestHome() {
        // A start that a test asked for may still run: let it end, then stop what it started.
        for (int round = 0; round < 2; ++round) {
            EXPECT_TRUE(platform::fileprovider::Manager::waitForBackgroundStarts(kDeadline));
            stopAllHosts();
        }
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void set(const std::string& name, const fs::path& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }

    const fs::path& root() const { return root_; }
    fs::path home() const { return root_ / "home"; }
    fs::path registryDirectory() const { return root_ / "data" / "file-provider"; }

    // The stand-in host's event lines, in order.
    std::vector<std::string> hostLog() const {
        std::vector<std::string> lines;
        std::ifstream in(root_ / "host.log");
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
    void remember(const std::string& name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name.c_str());
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }

    fs::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace fpt
