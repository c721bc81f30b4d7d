/*
 * Hands out private folders for files on their way to another program and clears up what earlier
 * processes left there. A folder is created for its owner alone, checked, and swept the first time
 * the process asks for it. Each run inside it is a subfolder paired with a hidden marker file,
 * whose lock is held for as long as the run object owns it. The sweep reads that lock to tell a
 * live run from an abandoned one. A run ends either by deleting its folder or by leaving it in
 * place, and the marker goes last in both cases.
 */
#include "platform/desktop/private_temporary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/paths.hpp"
#include "platform/core/uuid.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkerSuffix = ".handoff";
// A marker is written and locked under this name, then renamed: a clean-up never sees an unlocked one.
constexpr std::string_view kNewMarkerSuffix = ".handoff-new";
// Folders below a run that are looked into for files; a deeper tree counts as holding something.
constexpr int kEmptyRunDepth = 4;

std::string markerName(const std::string& run) { return "." + run + std::string(kMarkerSuffix); }

// Names are joined to a folder and passed on as C strings, so a slash would lead elsewhere and a
// NUL would cut the name short.
bool isSingleComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::vector<std::string> entryNames(int dirFd) {
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so a duplicate is used and the caller's stays
    // open. The two share a read position, hence the rewind.
    const int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0) return names;
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return names;
    }
    ::rewinddir(dir);
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// True when the folder holds folders at most, down to a bounded depth, and no file, link or anything else.
bool holdsNoFile(int dirFd, int depth) {
    for (const auto& name : entryNames(dirFd)) {
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
        // The run itself is depth 0, so four nested levels of empty folders still pass and a fifth
        // makes the run count as holding something.
        if (depth >= kEmptyRunDepth) return false;
        auto sub = openDirectoryAtNoFollow(dirFd, name);
        if (!sub || !holdsNoFile(sub->get(), depth + 1)) return false;
    }
    return true;
}

// A marker whose lock can be taken belongs to no running process.
bool markerIsStale(int dirFd, const std::string& name) {
    // O_NONBLOCK keeps a FIFO under a marker's name from blocking the open. The lock taken below
    // ends when fd closes on return.
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

std::size_t removeTemporaryLeftovers(const fs::path& folder) {
    std::size_t removed = 0;
    auto fd = openDirectoryNoFollow(folder);
    if (!fd) return 0;
    const std::vector<std::string> names = entryNames(fd->get());
    for (const auto& name : names) {
        // For ".x.handoff" the run is "x": ten characters, less the dot and the eight of the
        // suffix.
        const bool marker = name.size() > kMarkerSuffix.size() + 1 && name.front() == '.' && name.ends_with(kMarkerSuffix);
        const bool newMarker = name.front() == '.' && name.ends_with(kNewMarkerSuffix);
        if (marker || newMarker) {
            if (!markerIsStale(fd->get(), name)) continue;
            if (marker) {
                const std::string run = name.substr(1, name.size() - 1 - kMarkerSuffix.size());
                if (isSingleComponent(run) && removeTree(folder / run).ok()) ++removed;
            }
            (void)removeAt(fd->get(), name);
            continue;
        }
        // begin refuses run names that start with a dot, so these are never run folders.
        if (name.front() == '.') continue;
        struct stat st;
        if (::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        // Asked now, not from the listing: a run's marker comes before its folder and goes after it, so a
        // run being prepared always has one.
        if (::fstatat(fd->get(), markerName(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) continue;
        auto run = openDirectoryAtNoFollow(fd->get(), name);
        // A folder without a marker may have been handed off, so it goes only when no file is in
        // it.
        if (run && holdsNoFile(run->get(), 0) && removeTree(folder / name).ok()) ++removed;
    }
    return removed;
}

Result<TemporaryRun> TemporaryRun::begin(const fs::path& base, std::string_view name) {
    const std::string runName = name.empty() ? newUuidString() : std::string(name);
    if (!isSingleComponent(runName) || runName.front() == '.') return cocoaError(cocoa_error::fileWriteInvalidFileName);
    auto dir = openDirectoryNoFollow(base);
    if (!dir) return dir.error();
    TemporaryRun run;
    const std::string pending = "." + runName + "-" + newUuidString() + std::string(kNewMarkerSuffix);
    run.lock_ = UniqueFd(::openat(dir->get(), pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!run.lock_.valid()) return fileWriteError(errno);
    // The lock belongs to the open file, not to its name, so it survives the rename.
    if (::flock(run.lock_.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::renameat(dir->get(), pending.c_str(), dir->get(), markerName(runName).c_str()) != 0) {
        // Saved first, because unlinkat may overwrite errno.
        const int err = errno;
        ::unlinkat(dir->get(), pending.c_str(), 0);
        return fileWriteError(err);
    }
    run.marker_ = base / markerName(runName);
    // Fails if the name is already taken. pending_ is still false then, so the existing folder is
    // left alone.
    if (::mkdirat(dir->get(), runName.c_str(), 0700) != 0) {
        const int err = errno;
        run.clearMarker();
        return fileWriteError(err);
    }
    run.path_ = base / runName;
    run.pending_ = true;
    return run;
}

// Clearing the source's pending_ keeps its destructor from deleting the folder that now belongs to
// this object.
TemporaryRun::TemporaryRun(TemporaryRun&& other) noexcept
    : path_(std::move(other.path_)), marker_(std::move(other.marker_)), lock_(std::move(other.lock_)),
      pending_(std::exchange(other.pending_, false)) {}

TemporaryRun& TemporaryRun::operator=(TemporaryRun&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        marker_ = std::move(other.marker_);
        lock_ = std::move(other.lock_);
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

TemporaryRun::~TemporaryRun() { discard(); }

// The folder stays for its recipient, and the destructor no longer touches it.
void TemporaryRun::handedOff() {
    pending_ = false;
    clearMarker();
}

void TemporaryRun::discard() {
    if (pending_) (void)removeTree(path_);
    pending_ = false;
    clearMarker();
}

void TemporaryRun::clearMarker() {
    // Removed while still locked, so that no clean-up takes the run for an abandoned one meanwhile.
    if (!marker_.empty()) ::unlink(marker_.c_str());
    marker_.clear();
    lock_.reset();
}

Result<fs::path> privateTemporaryFolder(std::string_view name) {
    if (!isSingleComponent(name)) return cocoaError(cocoa_error::fileWriteInvalidFileName);
    auto base = temporaryDirectory();
    if (!base) return base.error();
    const fs::path folder = *base / std::string(name);
    // A folder that already exists is accepted here and left to the check that follows.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fileWriteError(errno);
    if (Status s = checkPrivateTemporaryFolder(folder); !s) return s.error();

    static std::mutex mutex;
    static std::set<fs::path> cleaned;
    bool first = false;
    {
        std::lock_guard lock(mutex);
        first = cleaned.insert(folder).second;
    }
    // Runs outside the mutex, so another caller may already be using the folder; the markers
    // protect runs begun meanwhile.
    if (first) (void)removeTemporaryLeftovers(folder);
    return folder;
}

}  // namespace platform
