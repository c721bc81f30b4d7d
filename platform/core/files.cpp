/*
 * Reads, writes, copies, renames and removes files through POSIX calls and hands failures back as
 * values. Functions that take a directory descriptor and a name first check that the name is one
 * component, then use the *at system calls, so the work stays in that directory. Two of the path
 * versions, for atomic writes and tree removal, open the parent and continue on the descriptor
 * side. A failed call's errno goes through fileReadError or fileWriteError, which choose a Cocoa
 * code for the caller and keep the number as text, where isDescriptorShortage finds it again.
 */
#include "platform/core/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/localization.hpp"

namespace platform {

// Closes the held descriptor before taking the new one, so fd must not be the one already held. A
// negative value means that nothing is held.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

enum class Access { read, write };

// A name that stays inside its directory: one component, not "." or "..".
bool isSingleComponent(std::string_view name) {
    // The names end up as C strings, where an embedded NUL would cut them short: "a\0b" would pass
    // the check as one name and then open "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Error invalidNameError() { return cocoaError(cocoa_error::fileWriteInvalidFileName); }

Error accessError(Access access, int err) {
    return access == Access::read ? fileReadError(err) : fileWriteError(err);
}

// O_RDONLY has no bit of its own to test, so reading is what remains when no writing flag is set.
// The choice decides the code a caller sees: EACCES becomes 257 for a read and 513 for a write.
Access accessOfFlags(int flags) {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) ? Access::write : Access::read;
}

// Writes everything, retrying short writes and interruptions.
bool writeAll(int fd, std::string_view data, int& err) {
    // err is set only on failure, and the bytes written before it stay in the file. A short write
    // moves p on: with 10 bytes to write and 4 accepted, the next call starts at byte 4 with 6
    // left.
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Gives 12 hex digits from 6 bytes. GRND_NONBLOCK makes the call fail rather than wait while the
// kernel's random pool is not ready, which leads to the fallback.
std::string randomSuffix() {
    unsigned char raw[6];
    if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
        // Without entropy a counter and the pid still make clashes rare; O_EXCL catches the rest.
        static unsigned counter = 0;
        const unsigned v = ++counter ^ static_cast<unsigned>(::getpid()) << 8;
        // Each byte is a window on v moved by four bits, so neighbours overlap: counter 1 and pid
        // 2 give v = 0x201, the bytes 01 20 02 00 00 00 and the suffix "012002000000".
        for (std::size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(v >> (i * 4));
    }
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : raw) {
        s += hex[c >> 4];
        s += hex[c & 15];
    }
    return s;
}

// Where the headers lack the flag, the libc wrapper may be missing too, so the system call is made
// directly with the flag's value. Both branches return -1 and set errno on failure.
int renameat2NoReplace(int fromFd, const char* from, int toFd, const char* to) {
#ifdef RENAME_NOREPLACE
    return ::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE);
#else
    return static_cast<int>(::syscall(SYS_renameat2, fromFd, from, toFd, to, 1u /* RENAME_NOREPLACE */));
#endif
}

Status renameNoReplaceImpl(int fromFd, const char* from, int toFd, const char* to) {
    if (renameat2NoReplace(fromFd, from, toFd, to) == 0) return okStatus();
    // Saved at once because fstatat below may overwrite errno. For a directory the fallback is
    // skipped and this first error is the one reported.
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        // File systems without the flag: a hard link fails on an existing target just the same,
        // which works for everything but directories.
        struct stat st;
        if (::fstatat(fromFd, from, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
            if (::linkat(fromFd, from, toFd, to, 0) == 0) {
                // The file has both names between the link and this unlink, so the fallback is not
                // one atomic step. If the old name cannot be removed, the new one is taken back
                // and the unlink's error is returned.
                if (::unlinkat(fromFd, from, 0) == 0) return okStatus();
                err = errno;
                ::unlinkat(toFd, to, 0);
                return fileWriteError(err);
            }
            err = errno;
        }
    }
    return fileWriteError(err);
}

// Tries a plain unlink first, so files and symbolic links go without being opened, and a link's
// target is left alone. Only EISDIR or EPERM leads on to treating the name as a directory. A name
// that is already gone counts as success, so entries that vanish during the walk do no harm.
Status removeTreeAt(int dirFd, const std::string& name, int depth) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) return okStatus();
    int err = errno;
    if (err == ENOENT) return okStatus();
    if (err != EISDIR && err != EPERM) return fileWriteError(err);
    // Each level keeps a directory descriptor open and uses stack, so the depth is bounded. The
    // top is depth 0: directories down to depth 256 are entered, and one at 257 ends with ELOOP.
    if (depth > 256) return fileWriteError(ELOOP);
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        if (err == ENOENT) return okStatus();
        return fileWriteError(err);
    }
    // On success the stream owns fd and closedir closes it; only when fdopendir fails must fd be
    // closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        err = errno;
        ::close(fd);
        return fileWriteError(err);
    }
    Status status = okStatus();
    while (true) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it first is what tells the two apart.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) status = fileWriteError(errno);
            break;
        }
        const std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        Status s = removeTreeAt(::dirfd(dir), child, depth + 1);
        // Keeps the first error but goes on with the siblings, so a failed removal still deletes
        // whatever it can. The directory itself is then left in place.
        if (!s && status) status = s;
    }
    ::closedir(dir);
    if (!status) return status;
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fileWriteError(errno);
    return okStatus();
}

// Expects a descriptor at the start of the file. maxBytes is inclusive: with a limit of 10, a file
// of 10 bytes is returned and one of 11 is refused before anything is read.
Result<std::string> readAll(int fd, std::size_t maxBytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fileReadError(errno);
    if (!S_ISREG(st.st_mode)) {
        return makeError(kCocoaErrorDomain, cocoa_error::fileReadUnknown, localized("Položka není obyčejný soubor."));
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return fileTooLargeError();
    std::string out;
    // The size is only a hint for the allocation. The loop reads until read returns 0, so a file
    // that reports size 0 but has contents is still returned whole.
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileReadError(errno);
        }
        if (n == 0) break;
        // The file may grow while it is read; the cap holds regardless.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) return fileTooLargeError();
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

Status writeAll(int fd, std::string_view bytes) {
    int err = 0;
    if (!writeAll(fd, bytes, err)) return fileWriteError(err);
    return {};
}

namespace {

// The errors of copy_file_range that reads and writes do not share: no copy across these file systems
// (EXDEV), not regular files or not supported (EINVAL, ENOSYS, EOPNOTSUPP), a target opened O_APPEND
// (EBADF). A descriptor that is truly unusable fails the reads and writes with its own error.
bool kernelCopyUnavailable(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF;
}

}  // namespace

// Copies from the current offset of both descriptors to the end of the source. The null offsets
// make copy_file_range move the same file positions that read and write use, so a switch to the
// buffer, even midway, continues where the kernel stopped. After a failure or a cancellation the
// target keeps what was copied so far.
Status copyAll(int from, int to, std::size_t step, const CopyStep& onStep) {
    constexpr std::size_t kBufferBytes = 1u << 20;
    // A step of 0 would ask for no bytes, and the result 0 would look like the end of the file.
    step = std::max<std::size_t>(step, 1);
    bool inKernel = true;
    bool copiedAny = false;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n;
        if (inKernel) {
            n = ::copy_file_range(from, nullptr, to, nullptr, step, 0);
            // Some kernels report the end at once for files of /proc and /sys, whose size reads as 0; a
            // read tells that from a file that is empty.
            if ((n < 0 && kernelCopyUnavailable(errno)) || (n == 0 && !copiedAny)) {
                // The switch is one-way, so the first-call test on n == 0 cannot loop: the next
                // pass reads, and a 0 from read ends the copy.
                inKernel = false;
                continue;
            }
        } else {
            // Allocated only once the fallback is needed. It also caps the step: with a step of 4
            // MiB, onStep hears of at most 1 MiB at a time here.
            if (buffer.empty()) buffer.resize(std::min(step, kBufferBytes));
            n = ::read(from, buffer.data(), buffer.size());
            if (n > 0) {
                int err = 0;
                if (!writeAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)), err))
                    return fileWriteError(err);
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileWriteError(errno);
        }
        if (n == 0) return okStatus();
        copiedAny = true;
        // onStep gets the bytes of this step, not a running total, and is not called for an empty
        // source. Returning false stops the copy even if that step was the last one with data.
        if (onStep && !onStep(static_cast<std::size_t>(n))) return cancellationError();
    }
}

Error fileReadError(int err) {
    Error e;
    switch (err) {
        case ENOENT:
        case ENOTDIR: e = cocoaError(cocoa_error::fileReadNoSuchFile); break;
        case EACCES:
        case EPERM: e = cocoaError(cocoa_error::fileReadNoPermission); break;
        case ELOOP:
            e = makeError(kCocoaErrorDomain, cocoa_error::fileReadNoPermission,
                          localized("Odkaz na jiné místo se neotevírá."));
            break;
        default: e = cocoaError(cocoa_error::fileReadUnknown); break;
    }
    // Several errno values share one Cocoa code, so the number is kept as text after the domain,
    // as in "NSPOSIXErrorDomain 24". isDescriptorShortage parses exactly this form, so the two
    // must change together.
    e.userInfo["NSUnderlyingError"] = std::string(kPosixErrorDomain) + " " + std::to_string(err);
    return e;
}

// The same errno can give another code than in fileReadError: a missing file is 4 here and 260
// there. EEXIST and ENOTEMPTY share one code, so a directory that still has entries is reported as
// an existing file.
Error fileWriteError(int err) {
    Error e;
    switch (err) {
        case ENOENT:
        case ENOTDIR: e = cocoaError(cocoa_error::fileNoSuchFile); break;
        case EACCES:
        case EPERM:
        case EROFS: e = cocoaError(cocoa_error::fileWriteNoPermission); break;
        case ELOOP:
            e = makeError(kCocoaErrorDomain, cocoa_error::fileWriteNoPermission,
                          localized("Odkaz na jiné místo se neotevírá."));
            break;
        case EEXIST:
        case ENOTEMPTY: e = cocoaError(cocoa_error::fileWriteFileExists); break;
        case ENOSPC:
        case EDQUOT: e = cocoaError(cocoa_error::fileWriteOutOfSpace); break;
        case ENAMETOOLONG:
        case EILSEQ: e = cocoaError(cocoa_error::fileWriteInvalidFileName); break;
        default: e = cocoaError(cocoa_error::fileWriteUnknown); break;
    }
    e.userInfo["NSUnderlyingError"] = std::string(kPosixErrorDomain) + " " + std::to_string(err);
    return e;
}

Error fileTooLargeError() {
    return makeError(kCocoaErrorDomain, cocoa_error::fileReadUnknown, localized("Soubor je příliš velký."));
}

Error errnoError(int err) { return posixError(err); }

// Recognises a lack of descriptors in the process (EMFILE) or the system (ENFILE), either as a
// plain POSIX error or inside a Cocoa one. The Cocoa code alone cannot tell, since both fall to
// the "unknown" default of the two mappings.
bool isDescriptorShortage(const Error& error) {
    auto shortage = [](long long code) { return code == EMFILE || code == ENFILE; };
    if (error.domain == kPosixErrorDomain) return shortage(error.code);
    const auto underlying = error.userInfo.find("NSUnderlyingError");
    if (underlying == error.userInfo.end()) return false;
    const std::string prefix = std::string(kPosixErrorDomain) + " ";
    if (!underlying->second.starts_with(prefix)) return false;
    const std::string code = underlying->second.substr(prefix.size());
    return code == std::to_string(EMFILE) || code == std::to_string(ENFILE);
}

// Raises the soft limit to the hard one, which needs no privilege. Returns the limit then in
// force, which is the old one if raising fails, or 0 if it cannot be read.
std::uint64_t raiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

// Only write access by others counts: a file of mode 0644 owned by the effective user passes, one
// of mode 0664 does not.
bool isPrivateToUser(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The target shows either its old contents or the complete new ones. An existing file is replaced,
// and a symbolic link under the name is itself replaced rather than followed.
Status atomicWriteAt(int dirFd, std::string_view name, std::string_view contents, mode_t mode) {
    if (!isSingleComponent(name)) return invalidNameError();
    const std::string target(name);
    // A hidden temporary next to the target, so that the rename stays on one file system.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // At most 1 + 200 + 5 + 12 = 218 bytes, which stays below the usual limit of 255 even when
        // the target's own name is close to it.
        temp = "." + target.substr(0, 200) + ".tmp-" + randomSuffix();
        fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return fileWriteError(errno);
    }
    if (fd < 0) return fileWriteError(EEXIST);
    UniqueFd file(fd);
    // Takes errno as an argument, so its value is read before unlinkat can change it.
    auto failWith = [&](int err) -> Status {
        ::unlinkat(dirFd, temp.c_str(), 0);
        return fileWriteError(err);
    };
    // The umask must not change the mode that the caller asked for.
    if (::fchmod(file.get(), mode) != 0) return failWith(errno);
    int err = 0;
    if (!writeAll(file.get(), contents, err)) return failWith(err);
    // The data must reach the disk before the rename. Otherwise a crash could leave the new name
    // on a file whose contents were not yet written.
    if (::fsync(file.get()) != 0) return failWith(errno);
    // Closed by hand because close can still report a write error. release() gives up ownership
    // first, so the descriptor is not closed a second time.
    if (::close(file.release()) != 0) return failWith(errno);
    if (::renameat(dirFd, temp.c_str(), dirFd, target.c_str()) != 0) return failWith(errno);
    ::fsync(dirFd);  // the rename itself durable; a failure here does not undo the write
    return okStatus();
}

Status atomicWriteFile(const fs::path& path, std::string_view contents, mode_t mode) {
    const fs::path name = path.filename();
    if (name.empty()) return invalidNameError();
    // A bare name such as "notes.txt" has no parent part, and open needs "." for the current
    // directory. A path that ends in a slash has no file name and was refused above.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return fileWriteError(errno);
    return atomicWriteAt(dir.get(), name.native(), contents, mode);
}

Result<std::string> readFile(const fs::path& path, std::size_t maxBytes) {
    // Follows a symbolic link, unlike readFileAt. O_NONBLOCK keeps a FIFO from blocking the open,
    // and readAll then refuses it as not a regular file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fileReadError(errno);
    return readAll(fd.get(), maxBytes);
}

Result<std::string> readFileAt(int dirFd, std::string_view name, std::size_t maxBytes) {
    if (!isSingleComponent(name)) return invalidNameError();
    const std::string n(name);
    // O_NONBLOCK: opening a FIFO planted under the name must not wait for a writer.
    UniqueFd fd(::openat(dirFd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fileReadError(errno);
    return readAll(fd.get(), maxBytes);
}

// Creates each missing level with the same mode; levels that already exist keep theirs. If a later
// level fails, those made before it remain.
Status createDirectories(const fs::path& path, mode_t mode) {
    if (path.empty()) return invalidNameError();
    fs::path current;
    for (const auto& part : path.lexically_normal()) {
        if (part.empty()) continue;
        current /= part;
        if (part == "/" || part == "." || part == "..") continue;
        if (::mkdir(current.c_str(), mode) == 0) {
            // A private folder gets exactly its mode; one made for a person keeps what the umask allows
            // of it, never more.
            if ((mode & 077) == 0 && ::chmod(current.c_str(), mode) != 0) return fileWriteError(errno);
            continue;
        }
        // Any mkdir failure is accepted if a directory is there, which also covers another process
        // creating it first. stat follows links, so a link to a directory will do. If nothing is
        // there, mkdir's own error is the useful one.
        const int err = errno;
        struct stat st;
        if (::stat(current.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            return fileWriteError(ENOTDIR);
        }
        return fileWriteError(err);
    }
    return okStatus();
}

// O_NOFOLLOW guards only the last component; links earlier in the path are still followed. To
// guard each level, go down one name at a time with openDirectoryAtNoFollow.
Result<UniqueFd> openDirectoryNoFollow(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fileReadError(errno);
    return fd;
}

Result<UniqueFd> openDirectoryAtNoFollow(int dirFd, std::string_view name) {
    if (!isSingleComponent(name)) return invalidNameError();
    const std::string n(name);
    UniqueFd fd(::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fileReadError(errno);
    return fd;
}

// mode matters only when flags create a file, and the umask applies to it. A link under the name
// fails with ELOOP, which the error mappings give a message of its own.
Result<UniqueFd> openAtNoFollow(int dirFd, std::string_view name, int flags, mode_t mode) {
    if (!isSingleComponent(name)) return invalidNameError();
    const std::string n(name);
    UniqueFd fd(::openat(dirFd, n.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) return accessError(accessOfFlags(flags), errno);
    return fd;
}

Status renameNoReplace(const fs::path& from, const fs::path& to) {
    return renameNoReplaceImpl(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

Status renameAtNoReplace(int fromDirFd, std::string_view from, int toDirFd, std::string_view to) {
    if (!isSingleComponent(from) || !isSingleComponent(to)) return invalidNameError();
    const std::string f(from), t(to);
    return renameNoReplaceImpl(fromDirFd, f.c_str(), toDirFd, t.c_str());
}

// Removes a file, a link or an empty directory. Unlike removeTree, it reports a missing name as an
// error and does not descend into a directory with entries.
Status removeAt(int dirFd, std::string_view name) {
    if (!isSingleComponent(name)) return invalidNameError();
    const std::string n(name);
    if (::unlinkat(dirFd, n.c_str(), 0) == 0) return okStatus();
    if (errno == EISDIR && ::unlinkat(dirFd, n.c_str(), AT_REMOVEDIR) == 0) return okStatus();
    return fileWriteError(errno);
}

Status removeTree(const fs::path& path) {
    // Normalising is purely textual: "a/b/../c" becomes "a/c" without looking at whether b is a
    // link. "a/b/" is cut to "a/b", while "a/.." becomes "." and is refused below, as is the root.
    fs::path p = path.lexically_normal();
    if (!p.empty() && !p.has_filename()) p = p.parent_path();  // a trailing slash
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == ".." || name == "/") return invalidNameError();
    const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(".");
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        // Without the parent there is nothing to remove, which counts as success just like a
        // missing name in removeTreeAt.
        if (errno == ENOENT) return okStatus();
        return fileWriteError(errno);
    }
    return removeTreeAt(dir.get(), name.native(), 0);
}

// Refuses, without changing it, anything owned by another user or writable by others. Otherwise it
// removes the remaining group and other bits: a file of 0644 becomes 0600 and a folder of 0755
// becomes 0700. Owner bits are not added, so 0440 becomes 0400.
bool keepPrivate(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !isPrivateToUser(st)) return false;
    if ((st.st_mode & 077) == 0) return true;
    // A folder keeps the owner's search bit; a file never gains one.
    const mode_t keep = S_ISDIR(st.st_mode) ? 0700 : 0600;
    return ::fchmod(fd, st.st_mode & keep) == 0;
}

bool keepFilePrivateAt(int dirFd, std::string_view name) {
    if (!isSingleComponent(name)) return false;
    const std::string n(name);
    UniqueFd fd(::openat(dirFd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // A missing file has nothing to protect and counts as success; any other failure to open it, a
    // link included, is false.
    if (!fd.valid()) return errno == ENOENT;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return keepPrivate(fd.get());
}

}  // namespace platform
