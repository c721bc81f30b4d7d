/*
 * Builds a throwaway home on disk and points the process environment at it, undoing both on
 * destruction. Each change to a variable first records the earlier value, and the destructor plays
 * those records back. The environment belongs to the whole process, so programs started meanwhile
 * inherit it, and nested homes have to end in reverse order.
 */
#include "tests/support/temporary_home.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

#include "platform/core/files.hpp"

namespace quillmere::testing {

namespace fs = std::filesystem;

ScopedEnvironment::~ScopedEnvironment() {
    // Backwards, because a name may be recorded more than once: with HOME at A, set to B and then
    // unset, the records are A and B, and undoing B before A ends at A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

void ScopedEnvironment::remember(const std::string& name) {
    const char* old = ::getenv(name.c_str());
    // An empty optional means the variable was not set, which is different from set to an empty
    // string.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder: " + pattern);
    path_ = fs::canonical(pattern);
}

TemporaryFolder::~TemporaryFolder() {
    // A destructor must not throw, so the second attempt takes an error code and ignores it.
    if (!platform::removeTree(path_).ok()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

TemporaryHome::TemporaryHome(const std::string& prefix) : folder_(prefix) {
    for (const fs::path& dir : {home(), dataHome(), configHome(), cacheHome(), runtimeDirectory()}) {
        // If this throws, the members are already built, so their destructors still remove the
        // folder.
        if (!platform::createDirectories(dir, 0700).ok()) throw std::runtime_error("cannot make " + dir.string());
    }
    environment_.set("HOME", home());
    environment_.set("XDG_DATA_HOME", dataHome());
    environment_.set("XDG_CONFIG_HOME", configHome());
    environment_.set("XDG_CACHE_HOME", cacheHome());
    environment_.set("XDG_RUNTIME_DIR", runtimeDirectory());
    environment_.set("QUILLMERE_FILE_PROVIDER_HOST", path() / "no-such-host");
    // Programs started in a test home run without windows, whatever session the tests run in.
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment_.unset(display);
}

fs::path TemporaryHome::folder(const std::string& name) const {
    const fs::path dir = path() / name;
    if (!platform::createDirectories(dir, 0700).ok()) throw std::runtime_error("cannot make " + dir.string());
    return dir;
}

}  // namespace quillmere::testing
