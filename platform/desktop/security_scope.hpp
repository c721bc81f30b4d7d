#pragma once
// Security-scoped access and bookmarks. Linux grants every access the user's rights allow, so starting
// and stopping access are no-ops that grant; callers still pair them on every path, and tests put in a
// scope that can refuse. A bookmark remembers a file by {path, device, inode}; it is stale when the
// file now at the path is another one.
//
// Usage:
//     platform::ScopedSecurityAccess access(path);   // stops on every exit when it started
//     auto data = platform::makeBookmark(path);       // store as Base64 in the settings
//     auto resolved = platform::resolveBookmark(*data);  // resolved->path, resolved->stale
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/base64.hpp"
#include "platform/core/result.hpp"

namespace platform {

class SecurityScope {
public:
    virtual ~SecurityScope() = default;
    // True when access started and must be stopped again.
    virtual bool startAccessing(const std::filesystem::path& path) = 0;
    virtual void stopAccessing(const std::filesystem::path& path) = 0;

    // The scope in use: the granting one unless a test put another in (nullptr restores it).
    static SecurityScope& current();
    static void setCurrentForTesting(SecurityScope* scope);
};

// Grants every start.
class GrantingSecurityScope final : public SecurityScope {
public:
    bool startAccessing(const std::filesystem::path&) override { return true; }
    void stopAccessing(const std::filesystem::path&) override {}
};

// For tests: refuses the paths it is told to, and counts what is open, so that a test can check that
// every start was stopped.
class FakeSecurityScope final : public SecurityScope {
public:
    bool startAccessing(const std::filesystem::path& path) override;
    void stopAccessing(const std::filesystem::path& path) override;
    void refuse(const std::filesystem::path& path);
    int openCount() const;
    std::vector<std::filesystem::path> started() const;

private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> refused_;
    std::multiset<std::filesystem::path> open_;
    std::vector<std::filesystem::path> started_;
};

// Starts access on construction and stops it on destruction when it started.
class ScopedSecurityAccess {
public:
    explicit ScopedSecurityAccess(std::filesystem::path path, SecurityScope& scope = SecurityScope::current());
    ~ScopedSecurityAccess();
    ScopedSecurityAccess(const ScopedSecurityAccess&) = delete;
    ScopedSecurityAccess& operator=(const ScopedSecurityAccess&) = delete;
    bool started() const { return started_; }

private:
    std::filesystem::path path_;
    SecurityScope& scope_;
    bool started_ = false;
};

// The bookmark of an existing file: the JSON text {"path", "device", "inode"}. Fails when the file
// cannot be looked at.
Result<Bytes> makeBookmark(const std::filesystem::path& path);

struct ResolvedBookmark {
    std::filesystem::path path;
    bool stale = false;  // another file (or none) is at the path now
};
// Fails for data that is no bookmark and for a path where nothing exists any more.
Result<ResolvedBookmark> resolveBookmark(const Bytes& bookmark);

}  // namespace platform
