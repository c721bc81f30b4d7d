/*
 * Creates and fills files for the export so that a failed write leaves no partial file behind.
 * Both writers open their target through createFile, write with platform::writeAll and finish with
 * closeFile, whose result counts as part of the write; on an error after the open they unlink the
 * path.
 */
#include "app/export/export_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/core/error.hpp"
#include "platform/core/files.hpp"

namespace quillmere {

namespace {

platform::Result<platform::UniqueFd> createFile(const std::filesystem::path& path, bool replace) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    // O_EXCL makes the open itself fail on an existing entry, so a copy cannot overwrite a file
    // that appears just before it.
    flags |= replace ? O_TRUNC : O_EXCL;
    platform::UniqueFd fd(::open(path.c_str(), flags, 0644));
    if (!fd.valid()) return platform::fileWriteError(errno);
    return fd;
}

platform::Status closeFile(platform::UniqueFd& fd) {
    // close can report a delayed write error. release comes first, so that UniqueFd does not close
    // the descriptor a second time.
    if (::close(fd.release()) != 0) return platform::fileWriteError(errno);
    return platform::okStatus();
}

}  // namespace

platform::Status writeNewFile(const std::filesystem::path& path, std::string_view bytes) {
    auto fd = createFile(path, true);
    if (!fd) return fd.error();
    platform::Status written = platform::writeAll(fd->get(), bytes);
    if (written) written = closeFile(*fd);
    if (!written) {
        fd->reset();
        ::unlink(path.c_str());
    }
    return written;
}

platform::Status copyFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return platform::fileReadError(errno);
    auto out = createFile(to, false);
    // Returns before the unlink below: an entry already at `to` is not this copy's to remove.
    if (!out) return out.error();
    platform::Status status = platform::okStatus();
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            status = platform::fileReadError(errno);
            break;
        }
        if (n == 0) break;
        status = platform::writeAll(out->get(), std::string_view(buffer.data(), std::size_t(n)));
        if (!status) break;
    }
    if (status) status = closeFile(*out);
    if (!status) {
        out->reset();
        ::unlink(to.c_str());
    }
    return status;
}

void removeItemIfPresent(const std::filesystem::path& path) { (void)platform::removeTree(path); }

}  // namespace quillmere
