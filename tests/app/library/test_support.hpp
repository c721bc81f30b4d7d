#pragma once
// A temporary folder per test with HOME and the XDG folders pointed into it, so that no test touches
// the real home directory.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/files.hpp"

namespace quillmere::testing {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    void remember(const char* name) {
        const char* old = ::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A private temporary folder that is home for the test: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_CACHE_HOME point inside it while it lives.
class TemporaryHome {
public:
    TemporaryHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-library-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        env_.set("HOME", (path_ / "home").string());
        env_.set("XDG_DATA_HOME", (path_ / "home/.local/share").string());
        env_.set("XDG_CONFIG_HOME", (path_ / "home/.config").string());
        env_.set("XDG_CACHE_HOME", (path_ / "home/.cache").string());
        (void)platform::createDirectories(path_ / "home");
    }
    ~TemporaryHome() { (void)platform::removeTree(path_); }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    ScopedEnvironment& environment() { return env_; }

private:
    std::filesystem::path path_;
    ScopedEnvironment env_;
};

}  // namespace quillmere::testing
