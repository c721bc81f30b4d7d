#pragma once
// Temporary folders and homes for tests.
//
//   quillmere::testing::TemporaryHome home;          // HOME and the XDG folders point inside it
//   home.environment().set("LANGUAGE", "cs");        // more variables, restored when `home` goes
//   const fs::path library = home.path() / "library";
//
// `TemporaryFolder` is only the folder (removed with everything in it at the end); `ScopedEnvironment`
// sets and unsets variables and restores their earlier values when it goes.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::testing {

// Sets environment variables for the lifetime of the object and restores them afterwards, last first.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

    void set(const std::string& name, const std::string& value);
    void set(const std::string& name, const std::filesystem::path& value) { set(name, value.string()); }
    void set(const std::string& name, const char* value) { set(name, std::string(value)); }
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder under the system's temporary folder (its real path, as the kernel lists mounts),
// removed with all it holds when the object goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const std::string& prefix = "quillmere-test");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A temporary folder that is home for the test while it lives: HOME is <root>/home, XDG_DATA_HOME,
// XDG_CONFIG_HOME and XDG_CACHE_HOME the usual folders inside it, XDG_RUNTIME_DIR is <root>/run; all
// of them exist, private to the user. QUILLMERE_FILE_PROVIDER_HOST points to nothing, so that a
// test never starts a real host unless it unsets it. DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are
// unset, so that quillmere started by a test runs without windows.
class TemporaryHome {
public:
    explicit TemporaryHome(const std::string& prefix = "quillmere-home");
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    // The root, beside the home: a place for libraries, media and program output.
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path home() const { return path() / "home"; }
    std::filesystem::path dataHome() const { return home() / ".local/share"; }
    std::filesystem::path configHome() const { return home() / ".config"; }
    std::filesystem::path cacheHome() const { return home() / ".cache"; }
    std::filesystem::path runtimeDirectory() const { return path() / "run"; }
    // A folder below the root, made when missing.
    std::filesystem::path folder(const std::string& name) const;

    ScopedEnvironment& environment() { return environment_; }

private:
    TemporaryFolder folder_;  // goes last, after the variables are restored
    ScopedEnvironment environment_;
};

}  // namespace quillmere::testing
