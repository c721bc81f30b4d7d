/*
 * Copies, moves and creates files in a folder without replacing anything there. Each operation
 * tries the numbered names in turn and lets the creating system call itself refuse a taken one, so
 * no gap lies between checking a name and claiming it. open() resolves the source and the
 * destination to descriptors, and the later steps work relative to these. A move is a rename where
 * possible, otherwise a copy followed by removal of the source, or a hard link where the file
 * system lacks the exclusive rename. Copies add to a shared byte counter and watch a stop token.
 */
#include "app/twinfold/local_file_transfer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/twinfold/manager_names.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "platform/core/files.hpp"

namespace quillmere {

namespace fs = std::filesystem;
using platform::Result;
using platform::Status;
using platform::UniqueFd;

namespace {

// Returns 0, or -1 with errno set. RENAME_NOREPLACE makes the kernel answer EEXIST where a plain
// rename would replace the target.
int renameat2NoReplace(int fromFd, const char* from, int toFd, const char* to) {
    return static_cast<int>(::syscall(SYS_renameat2, fromFd, from, toFd, to, RENAME_NOREPLACE));
}

// Lists a folder without "." and "..". When `err` is not 0 the list may be incomplete. The stream
// is closed before the names are returned, so callers that recurse do not hold one open per level.
std::vector<std::string> entryNames(int dirFd, int& err) {
    std::vector<std::string> names;
    err = 0;
    // Opened anew because closedir() closes the descriptor that the stream took over, while dirFd
    // stays with the caller. Unlike dup(), this also gives a read position of its own.
    const int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dup < 0) {
        err = errno;
        return names;
    }
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        err = errno;
        ::close(dup);
        return names;
    }
    while (true) {
        // readdir() returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) {
            err = errno;
            break;
        }
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

// Adds up the lengths of regular files. Links, special files and whatever cannot be read count as
// 0, so the sum is an estimate and never an error. A folder with a 10-byte file and a subfolder
// holding a 5-byte file gives 15.
std::int64_t treeBytesAt(int dirFd, const char* name, int depth) {
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    if (S_ISREG(st.st_mode)) return st.st_size;
    if (!S_ISDIR(st.st_mode) || depth > 256) return 0;
    const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    UniqueFd dir(fd);
    int err = 0;
    std::int64_t total = 0;
    for (const auto& child : entryNames(dir.get(), err)) total += treeBytesAt(dir.get(), child.c_str(), depth + 1);
    return total;
}

Status copyData(int from, int to, ByteCounter& copied, const std::stop_token& stop) {
    if (stop.stop_requested()) return platform::cancellationError();
    // The callback counts the bytes as they are reported and answers false once a stop is
    // requested. Bytes already counted stay counted if the copy fails later.
    return platform::copyAll(from, to, 8 << 20, [&](std::size_t bytes) {
        copied += static_cast<std::int64_t>(bytes);
        return !stop.stop_requested();
    });
}

// Creates `name` in `toDir` as a copy of `name` in `fromDir` (status `st`). EEXIST comes back as that
// errno in `exists` so that the caller can try the next name; everything else is an error.
Status copyEntry(int fromDir, const std::string& fromName, const struct stat& st, int toDir, const std::string& toName,
                 ByteCounter& copied, const std::stop_token& stop, bool& exists, int depth) {
    exists = false;
    if (stop.stop_requested()) return platform::cancellationError();
    if (S_ISLNK(st.st_mode)) {
        // One byte more than the reported length, and 256 bytes when the length is given as 0.
        // readlinkat() adds no terminator, so the string is cut to the count it returns. The
        // link's text is copied as it is, so a relative link is resolved from its new place.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlinkat(fromDir, fromName.c_str(), target.data(), target.size());
        if (n < 0) return platform::fileReadError(errno);
        target.resize(static_cast<std::size_t>(n));
        if (::symlinkat(target.c_str(), toDir, toName.c_str()) != 0) {
            if (errno == EEXIST) {
                exists = true;
                return platform::fileWriteError(EEXIST);
            }
            return platform::fileWriteError(errno);
        }
        // Applied to the link itself, not to what it points to; a failure here does not fail the
        // copy.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(toDir, toName.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return platform::okStatus();
    }
    if (S_ISREG(st.st_mode)) {
        // The entry was a regular file when its status was read; if a link has taken its place
        // since, O_NOFOLLOW makes the open fail.
        const int in = ::openat(fromDir, fromName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) return platform::fileReadError(errno);
        UniqueFd source(in);
        // O_EXCL turns a taken name into EEXIST. Mode 0600 keeps other users out until the data is
        // complete and the source's mode is set.
        const int out = ::openat(toDir, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            if (errno == EEXIST) {
                exists = true;
                return platform::fileWriteError(EEXIST);
            }
            return platform::fileWriteError(errno);
        }
        UniqueFd target(out);
        Status status = copyData(source.get(), target.get(), copied, stop);
        if (status) {
            ::fchmod(target.get(), st.st_mode & 07777);
            // Times come after the data, since writing would change them again.
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(target.get(), times);
            // Some file systems report a failed write only on close, so the result is checked.
            // release() gives up ownership first, so that the descriptor is not closed a second
            // time.
            if (::close(target.release()) != 0) status = platform::fileWriteError(errno);
        }
        // Removes the partial file after an error or a cancellation. A file that already had this
        // name is not touched, because that case returned above.
        if (!status) ::unlinkat(toDir, toName.c_str(), 0);
        return status;
    }
    if (S_ISDIR(st.st_mode)) {
        // Bounds the recursion, which holds two descriptors open per level.
        if (depth > 256) return platform::fileWriteError(ELOOP);
        const int in = ::openat(fromDir, fromName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0) return platform::fileReadError(errno);
        UniqueFd source(in);
        // The owner needs write and search permission while the folder is filled. A source mode
        // such as 0555 would block that, so it is set only at the end.
        if (::mkdirat(toDir, toName.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                exists = true;
                return platform::fileWriteError(EEXIST);
            }
            return platform::fileWriteError(errno);
        }
        const int out = ::openat(toDir, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        Status status = out < 0 ? Status(platform::fileWriteError(errno)) : platform::okStatus();
        UniqueFd target(out);
        if (status) {
            int err = 0;
            const auto names = entryNames(source.get(), err);
            // A listing that broke off fails the copy; otherwise a folder with entries missing
            // would pass as complete.
            if (err != 0) status = platform::fileReadError(err);
            for (const auto& child : names) {
                if (!status) break;
                struct stat cst;
                if (::fstatat(source.get(), child.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
                    status = platform::fileReadError(errno);
                    break;
                }
                // Children keep their names, as the folder was just created. A child name that is
                // taken nevertheless is an ordinary error and does not set the caller's `exists`,
                // which stands for the top name alone.
                bool childExists = false;
                status = copyEntry(source.get(), child, cst, target.get(), child, copied, stop, childExists, depth + 1);
            }
        }
        if (status) {
            ::fchmod(target.get(), st.st_mode & 07777);
            // Creating the children changed the folder's modification time, so the times are set
            // after them.
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(target.get(), times);
        } else {
            // Any failure or cancellation below removes the whole folder made here. The path goes
            // through toDir's descriptor, so it leads to the same open directory even if that was
            // renamed meanwhile.
            target.reset();
            (void)platform::removeTree(fs::path("/proc/self/fd") / std::to_string(toDir) / toName);
        }
        return status;
    }
    // Sockets, pipes and devices end up here; one of them inside a folder fails the copy of the
    // whole folder.
    return platform::makeError(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteUnknown,
                               localizedFormat("„%@“ není soubor, odkaz ani složka a nelze ho zkopírovat.", {fromName}));
}

// What a copy or move works from: both folders held open, and the source's status read once, so
// that every name attempt uses the same one.
struct Opened {
    UniqueFd parent;  // the source's folder
    std::string name;
    struct stat st;
    UniqueFd destination;
};

// Opens both folders and reads the source's status without following a link, so a link is
// transferred as a link. `move` affects only the wording of the error.
Result<Opened> open(const fs::path& source, const fs::path& folder, bool move) {
    Opened o;
    // A bare name such as "a.txt" has no parent path and is looked up in the current directory.
    const fs::path parent = source.parent_path().empty() ? fs::path(".") : source.parent_path();
    o.name = source.filename().string();
    // A path ending in a slash has an empty filename and is refused here too.
    if (o.name.empty() || o.name == "." || o.name == "..") return platform::fileReadError(ENOENT);
    const int p = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (p < 0) return platform::fileReadError(errno);
    o.parent = UniqueFd(p);
    if (::fstatat(o.parent.get(), o.name.c_str(), &o.st, AT_SYMLINK_NOFOLLOW) != 0) return platform::fileReadError(errno);
    const int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return platform::fileWriteError(errno);
    o.destination = UniqueFd(d);
    if (S_ISDIR(o.st.st_mode)) {
        // A folder copied into its own subtree would copy itself until the disk is full: walk up from the
        // destination and refuse when the source folder is on the way.
        int walk = ::dup(o.destination.get());
        for (int depth = 0; walk >= 0 && depth < 4096; ++depth) {
            UniqueFd current(walk);
            struct stat cst;
            if (::fstat(current.get(), &cst) != 0) break;
            // Device and inode identify the folder however its path was written. For source /a/b
            // and destination /a/b/c/d the walk visits d, then c, then b, and refuses there.
            if (cst.st_dev == o.st.st_dev && cst.st_ino == o.st.st_ino) return folderIntoItselfError(o.name, move);
            const int up = ::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) break;
            struct stat ust;
            // The root is its own parent, so equal identities mean that the walk has reached the
            // top.
            if (::fstat(up, &ust) != 0 || (ust.st_dev == cst.st_dev && ust.st_ino == cst.st_ino)) {
                ::close(up);
                break;  // the root
            }
            walk = up;
        }
    }
    return o;
}

// Tries candidate names until one is free. Only a taken name leads to the next attempt; any other
// error, cancellation included, ends the search.
Result<fs::path> copyInto(Opened& o, const fs::path& folder, ByteCounter& copied, const std::stop_token& stop) {
    for (int n = 1; n <= kMaxFreeNameAttempts; ++n) {
        const std::string candidate = numberedName(o.name, n);
        bool exists = false;
        Status s = copyEntry(o.parent.get(), o.name, o.st, o.destination.get(), candidate, copied, stop, exists, 0);
        if (s) return folder / candidate;
        if (!exists) return s.error();
    }
    return noFreeNameError(o.name);
}

}  // namespace

// AT_FDCWD resolves a relative path against the current directory; an absolute path ignores it.
std::int64_t treeByteSize(const fs::path& path) { return treeBytesAt(AT_FDCWD, path.c_str(), 0); }

platform::Error folderIntoItselfError(std::string_view name, bool move) {
    return platform::makeError(
        platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteUnknown,
        move ? localizedFormat("Složku „%@“ nelze přesunout do ní samé ani do její podsložky.", {std::string(name)})
             : localizedFormat("Složku „%@“ nelze zkopírovat do ní samé ani do její podsložky.", {std::string(name)}));
}

Result<fs::path> copyItemExclusive(const fs::path& source, const fs::path& folder, ByteCounter& copied,
                                   std::stop_token stop) {
    auto opened = open(source, folder, false);
    if (!opened) return opened.error();
    return copyInto(*opened, folder, copied, stop);
}

// Tries an exclusive rename for each candidate name and falls back according to errno. A taken
// name moves on to the next number; an error that no fallback covers ends the move.
Result<fs::path> moveItemExclusive(const fs::path& source, const fs::path& folder, ByteCounter& copied,
                                   std::stop_token stop) {
    auto opened = open(source, folder, true);
    if (!opened) return opened.error();
    Opened& o = *opened;
    for (int n = 1; n <= kMaxFreeNameAttempts; ++n) {
        const std::string candidate = numberedName(o.name, n);
        if (renameat2NoReplace(o.parent.get(), o.name.c_str(), o.destination.get(), candidate.c_str()) == 0) {
            // A rename copies no data, so a regular file's size is added in one step; other kinds
            // add nothing.
            copied += S_ISREG(o.st.st_mode) ? o.st.st_size : 0;
            return folder / candidate;
        }
        // Saved at once, because later calls may overwrite errno.
        const int err = errno;
        if (err == EEXIST) continue;
        if (err == EXDEV) {
            // The two folders are on different file systems, where a rename cannot work.
            // copyInto() looks for a free name from the first candidate again.
            auto copy = copyInto(o, folder, copied, stop);
            if (!copy) return copy.error();
            // The source goes only once its copy is complete, and without following links inside it.
            Status removed = platform::removeTree(source);
            // At this point the copy already stands in the folder, although the caller receives an
            // error.
            if (!removed) return removed.error();
            return copy;
        }
        // Folders are left out because a directory cannot be hard-linked; for them the error is
        // returned below.
        if ((err == EINVAL || err == ENOSYS || err == ENOTSUP) && !S_ISDIR(o.st.st_mode)) {
            // A file system without the flag: a hard link refuses an existing name just the same.
            if (::linkat(o.parent.get(), o.name.c_str(), o.destination.get(), candidate.c_str(), 0) == 0) {
                ::unlinkat(o.parent.get(), o.name.c_str(), 0);
                return folder / candidate;
            }
            // This errno comes from linkat(), not from the rename saved in `err`.
            if (errno == EEXIST) continue;
            return platform::fileWriteError(errno);
        }
        return platform::fileWriteError(err);
    }
    return noFreeNameError(o.name);
}

// Returns the new file still open for writing together with its path, so the caller can fill
// exactly the file that was created. The process umask can narrow the mode 0644.
Result<CreatedFile> createFileExclusiveOpen(const fs::path& folder, std::string_view name) {
    auto dir = platform::openDirectoryNoFollow(folder);
    if (!dir) return dir.error();
    for (int n = 1; n <= kMaxFreeNameAttempts; ++n) {
        const std::string candidate = numberedName(name, n);
        const int fd = ::openat(dir->get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return CreatedFile{folder / candidate, UniqueFd(fd)};
        if (errno != EEXIST) return platform::fileWriteError(errno);
    }
    return noFreeNameError(name);
}

// The descriptor closes on return, which leaves an empty file that holds the name.
Result<fs::path> createFileExclusive(const fs::path& folder, std::string_view name) {
    auto created = createFileExclusiveOpen(folder, name);
    if (!created) return created.error();
    return created->path;
}

// For callers that have both files open already. Mode, times and the removal of a partial target
// stay with them.
Status copyFileData(int from, int to, ByteCounter& copied, std::stop_token stop) {
    return copyData(from, to, copied, stop);
}

}  // namespace quillmere
