/*
 * Hands out folders under the temporary directory that belong to the current user and have mode
 * 0700. A request creates or adopts the folder, checks it, and only then clears out old entries,
 * once per folder in the life of the process.
 */
#include "platform/desktop/private_temporary.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/files.hpp"
#include "platform/core/paths.hpp"

namespace platform {

namespace fs = std::filesystem;

Status checkPrivateFolder(const fs::path& folder) {
    auto fd = openDirectoryNoFollow(folder);
    if (!fd) return cocoaError(cocoa_error::fileWriteNoPermission);
    struct stat st;
    // Type, owner and mode are read from the open descriptor, so the chmod below reaches the very
    // folder that was checked.
    if (::fstat(fd->get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return cocoaError(cocoa_error::fileWriteNoPermission);
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd->get(), 0700) != 0) {
        return cocoaError(cocoa_error::fileWriteNoPermission);
    }
    return okStatus();
}

std::size_t removeEntriesOlderThan(const fs::path& folder, Date cutoff) {
    std::size_t removed = 0;
    auto fd = openDirectoryNoFollow(folder);
    if (!fd) return 0;
    // closedir closes the descriptor it was given, so the stream gets a duplicate and fd stays
    // usable for fstatat.
    const int dupFd = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0) return 0;
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return 0;
    }
    // Names are gathered first, so nothing is deleted while the directory is being read.
    std::vector<std::string> old;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const Date modified = dateFromNanosecondsSinceEpoch(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                                                            st.st_mtim.tv_nsec);
        if (modified < cutoff) old.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : old) {
        if (removeTree(folder / name).ok()) ++removed;
    }
    return removed;
}

Result<fs::path> privateTemporaryFolder(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
        return cocoaError(cocoa_error::fileWriteInvalidFileName);
    }
    auto base = temporaryDirectory();
    if (!base) return base.error();
    const fs::path folder = *base / std::string(name);
    // An existing folder is accepted here and left for checkPrivateFolder to judge.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fileWriteError(errno);
    if (Status s = checkPrivateFolder(folder); !s) return s.error();

    static std::mutex mutex;
    static std::set<fs::path> pruned;
    bool first = false;
    {
        std::lock_guard lock(mutex);
        // True only for the first request for this path; the lock ends here so that deleting does
        // not hold up other callers.
        first = pruned.insert(folder).second;
    }
    if (first) (void)removeEntriesOlderThan(folder, now() - kTemporaryRunFolderLifetime);
    return folder;
}

}  // namespace platform
