/*
 * Hands out the active security scope, ties access to a path to an object's lifetime, and turns
 * files into bookmarks and back. ScopedSecurityAccess asks its scope once and keeps the answer for
 * its destructor, so a refused start is not stopped. Bookmarks work apart from the scopes:
 * makeBookmark records what stat reports, and resolveBookmark compares that with a new stat.
 */
#include "platform/desktop/security_scope.hpp"

#include <sys/stat.h>

#include <atomic>

#include "platform/core/files.hpp"
#include "platform/core/json.hpp"

namespace platform {

namespace {
std::atomic<SecurityScope*> testScope{nullptr};
}

SecurityScope& SecurityScope::current() {
    static GrantingSecurityScope granting;
    // Loaded once, so a scope swapped between the test and the return cannot yield a null
    // reference.
    SecurityScope* s = testScope.load();
    return s ? *s : granting;
}

void SecurityScope::setCurrentForTesting(SecurityScope* scope) { testScope.store(scope); }

bool FakeSecurityScope::startAccessing(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal check, so started() lists refused attempts too.
    started_.push_back(path);
    if (refused_.count(path)) return false;
    open_.insert(path);
    return true;
}

void FakeSecurityScope::stopAccessing(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // Erasing by iterator closes one start; erasing by value would drop every start of a path
    // opened twice.
    if (auto it = open_.find(path); it != open_.end()) open_.erase(it);
}

void FakeSecurityScope::refuse(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    refused_.insert(path);
}

int FakeSecurityScope::openCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(open_.size());
}

std::vector<std::filesystem::path> FakeSecurityScope::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

ScopedSecurityAccess::ScopedSecurityAccess(std::filesystem::path path, SecurityScope& scope)
    : path_(std::move(path)), scope_(scope), started_(scope_.startAccessing(path_)) {}

ScopedSecurityAccess::~ScopedSecurityAccess() {
    if (started_) scope_.stopAccessing(path_);
}

Result<Bytes> makeBookmark(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fileReadError(errno);
    Json j = Json::object();
    // Stored as given. resolveBookmark refuses a path without a leading slash, so callers pass an
    // absolute one.
    j["path"] = path.string();
    j["device"] = static_cast<std::uint64_t>(st.st_dev);
    j["inode"] = static_cast<std::uint64_t>(st.st_ino);
    return toBytes(jsonDump(j));
}

Result<ResolvedBookmark> resolveBookmark(const Bytes& bookmark) {
    auto j = jsonParse(toString(bookmark));
    if (!j) return j.error();
    auto reader = JsonObjectReader::make(*j);
    if (!reader) return reader.error();
    auto path = reader->string("path");
    auto device = reader->integer("device");
    auto inode = reader->integer("inode");
    if (!path) return path.error();
    if (!device) return device.error();
    if (!inode) return inode.error();
    if (path->empty() || path->front() != '/') return decodingDataCorrupted("A bookmark holds an absolute path.");
    struct stat st;
    if (::stat(path->c_str(), &st) != 0) return fileReadError(errno);
    ResolvedBookmark out;
    out.path = *path;
    // If inode 40 was recorded and a rename put inode 52 at the path, the path is still returned,
    // with stale set.
    out.stale = static_cast<long long>(st.st_dev) != *device || static_cast<long long>(st.st_ino) != *inode;
    return out;
}

}  // namespace platform
