#pragma once
// What a media file is and whether it is whole, before a decoder sees it: the file opened for plain
// reads, its type from its first bytes (or from its name's extension), and the structure checks that
// find truncated JPEG, PNG, GIF, ISO media and RIFF files cheaply. Used by the metadata reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.hpp"
#include "platform/core/files.hpp"

namespace platform::photos::media_file {

// The error of a file that cannot become an asset, with the reason shown to the user.
platform::Error corrupt(std::string reason);

// A regular file opened for reading. The structure checks read it with pread rather than through a
// mapping: a file that another program shortens meanwhile must give an error, not SIGBUS.
class OpenFile {
public:
    static platform::Result<OpenFile> open(const std::filesystem::path& path) {
        platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd.valid()) return platform::fileReadError(errno);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return platform::fileReadError(errno);
        if (!S_ISREG(st.st_mode)) return corrupt("Není to obyčejný soubor.");
        OpenFile f;
        f.fd_ = std::move(fd);
        f.size_ = std::uint64_t(st.st_size);
        return f;
    }
    std::uint64_t size() const { return size_; }
    // Reads up to n bytes at an offset; fewer at the end of the file.
    std::size_t readAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
        std::size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_.get(), buffer + done, n - done, off_t(offset + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            done += std::size_t(r);
        }
        return done;
    }
    bool readExactly(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const {
        return offset + n <= size_ && readAt(offset, buffer, n) == n;
    }

private:
    platform::UniqueFd fd_;
    std::uint64_t size_ = 0;
};

// The type's identifier by the name's extension alone; nothing for a name without one.
std::optional<std::string> typeFromExtension(std::string_view filename);
bool isRawType(std::string_view uti);
// The type by the first `n` bytes; the name decides only between camera RAW formats built on TIFF.
std::optional<std::string> sniffContent(const std::uint8_t* d, std::size_t n, std::string_view originalFilename);
// Why a file of type `uti` is damaged, or nothing when it looks complete; sets `animated` for an
// animated PNG.
std::optional<std::string> damage(const std::string& uti, const OpenFile& file, bool& animated);

}  // namespace platform::photos::media_file
