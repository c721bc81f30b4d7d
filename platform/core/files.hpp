#pragma once
// File helpers on POSIX: atomic writes, private directories, no-follow access through directory
// descriptors, non-replacing renames. Every descriptor is O_CLOEXEC.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform {

namespace fs = std::filesystem;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept { if (this != &o) { reset(o.release()); } return *this; }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { int f = fd_; fd_ = -1; return f; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Writes a temporary file in the same directory, fsyncs it, and renames it over `path`.
Status atomicWriteFile(const fs::path& path, std::string_view contents, mode_t mode = 0600);
// The same inside a directory given by descriptor. Here and in every *At function below, `name` must be
// a single path component (not empty, no "/", not "." or ".."); anything else is fileWriteInvalidFileName.
Status atomicWriteAt(int dirFd, std::string_view name, std::string_view contents, mode_t mode = 0600);

// Reads a whole file; fails with fileReadUnknown-like errors, or when it is larger than maxBytes.
Result<std::string> readFile(const fs::path& path, std::size_t maxBytes = static_cast<std::size_t>(-1));
// Reads a regular file opened O_NOFOLLOW|O_NONBLOCK relative to a directory descriptor.
Result<std::string> readFileAt(int dirFd, std::string_view name, std::size_t maxBytes);

// Copies everything from `from` (from its offset to its end) to `to` (at its offset), inside the
// kernel (copy_file_range) where the file systems allow it and with reads and writes where they do not:
// another file system, a pipe, a file of /proc or /sys. At most `step` bytes go at a time; after each
// step `onStep`, when given, gets the bytes it copied and returns false to stop the copy, which then
// fails with cancellationError(). Every other failure, of reading as of writing, is the file-write
// error of its errno.
using CopyStep = std::function<bool(std::size_t bytes)>;
Status copyAll(int from, int to, std::size_t step = std::size_t{1} << 30, const CopyStep& onStep = {});

// Writes all of `bytes` to a descriptor, retrying short writes and interruptions; a failure is the
// file-write error of its errno.
Status writeAll(int fd, std::string_view bytes);

// Creates the directory and missing parents with the mode (0700 by default); existing ones are kept.
// A mode open to group or others is narrowed by the umask, as mkdir does; a private one is kept exactly.
Status createDirectories(const fs::path& path, mode_t mode = 0700);

Result<UniqueFd> openDirectoryNoFollow(const fs::path& path);
Result<UniqueFd> openDirectoryAtNoFollow(int dirFd, std::string_view name);
// openat(dirFd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode).
Result<UniqueFd> openAtNoFollow(int dirFd, std::string_view name, int flags, mode_t mode = 0600);

// renameat2(RENAME_NOREPLACE); fails with fileWriteFileExists when the target exists.
Status renameNoReplace(const fs::path& from, const fs::path& to);
Status renameAtNoReplace(int fromDirFd, std::string_view from, int toDirFd, std::string_view to);

// Removes a name (file or empty directory) relative to a directory descriptor, never following a link.
Status removeAt(int dirFd, std::string_view name);
// Removes a tree without following links; missing is fine.
Status removeTree(const fs::path& path);

// True when `st` is owned by this process's user and not writable by group or others.
bool isPrivateToUser(const struct stat& st);
// For a folder or file of this user that group and others may read: takes their access away (an open
// descriptor, so that no link is followed). False when it is another user's or others may write to it
// (what is inside cannot be trusted then), or the mode cannot be changed.
bool keepPrivate(int fd);
// The same for a file beside others in a folder (a database and its journals): a regular file, not
// followed when it is a link; true when there is no such file.
bool keepFilePrivateAt(int dirFd, std::string_view name);

// The error for an errno value in the POSIX domain, with a Czech description.
Error errnoError(int err);
// The Cocoa file error for a failed read or write (fileReadNoSuchFile, fileReadNoPermission,
// fileReadUnknown; fileNoSuchFile, fileWriteNoPermission, fileWriteFileExists, fileWriteOutOfSpace,
// fileWriteUnknown, ...) with its Czech description; the errno travels in userInfo["NSUnderlyingError"].
Error fileReadError(int err);
Error fileWriteError(int err);
// The read error for a file larger than the caller allows (fileReadUnknown).
Error fileTooLargeError();

// Whether the error is the process or the system running out of open files (EMFILE, ENFILE), as a
// POSIX error or as the errno under a file error.
bool isDescriptorShortage(const Error& error);

// Raises the soft limit of open files to the hard limit, as servers do; the limit it has now.
std::uint64_t raiseOpenFileLimit();

}  // namespace platform
