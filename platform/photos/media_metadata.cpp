#include "platform/photos/media_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>

#include <exiv2/exiv2.hpp>
#include <vips/vips.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "platform/core/error.hpp"
#include "platform/core/files.hpp"
#include "platform/core/text.hpp"
#include "platform/core/type_registry.hpp"
#include "platform/photos/image_renderer.hpp"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

platform::Error corrupt(std::string reason) {
    return platform::makeError(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadCorruptFile,
                               std::move(reason));
}

// A regular file opened for reading. The structure checks read it with pread rather than through a
// mapping: a file that another program shortens meanwhile must give an error, not SIGBUS.
class OpenFile {
public:
    static platform::Result<OpenFile> open(const fs::path& path) {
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

// Sequential reading through a buffer, for the JPEG walk.
class ByteStream {
public:
    ByteStream(const OpenFile& file, std::uint64_t start) : file_(file), position_(start) {}
    std::optional<std::uint8_t> next() {
        if (!fill()) return std::nullopt;
        return buffer_[position_++ - bufferStart_];
    }
    bool skip(std::uint64_t n) {
        if (position_ + n > file_.size()) return false;
        position_ += n;
        return true;
    }
    // Moves just past the next byte equal to `value`; false at the end of the file.
    bool skipPast(std::uint8_t value) {
        while (fill()) {
            const std::uint8_t* begin = buffer_.data() + (position_ - bufferStart_);
            const std::uint8_t* end = buffer_.data() + bufferLength_;
            auto* hit = static_cast<const std::uint8_t*>(std::memchr(begin, value, std::size_t(end - begin)));
            if (hit != nullptr) {
                position_ += std::uint64_t(hit - begin) + 1;
                return true;
            }
            position_ = bufferStart_ + bufferLength_;
        }
        return false;
    }

private:
    bool fill() {
        if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_) return true;
        if (position_ >= file_.size()) return false;
        bufferStart_ = position_;
        bufferLength_ = file_.readAt(position_, buffer_.data(), buffer_.size());
        return bufferLength_ > 0;
    }

    const OpenFile& file_;
    std::uint64_t position_;
    std::uint64_t bufferStart_ = 0;
    std::size_t bufferLength_ = 0;
    std::array<std::uint8_t, 64 * 1024> buffer_{};
};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }
std::uint32_t le32(const std::uint8_t* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}
bool at(const std::uint8_t* d, std::size_t n, std::size_t off, std::string_view s) {
    return off + s.size() <= n && std::memcmp(d + off, s.data(), s.size()) == 0;
}

std::string lowerExtension(std::string_view filename) {
    auto slash = filename.rfind('/');
    if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
    auto dot = filename.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(filename.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

std::optional<std::string> typeFromExtension(std::string_view filename) {
    auto ext = lowerExtension(filename);
    if (ext.empty()) return std::nullopt;
    return platform::typeForFilenameExtension(ext);
}

bool isRawType(std::string_view uti) { return platform::typeConforms(uti, "public.camera-raw-image"); }

// The type of an ISO base media file from its brands.
std::optional<std::string> typeFromBrands(const std::uint8_t* d, std::size_t n) {
    std::size_t boxSize = std::min<std::size_t>(be32(d), std::min<std::size_t>(n, 4096));
    std::vector<std::string_view> brands;
    auto brandAt = [&](std::size_t off) { return std::string_view(reinterpret_cast<const char*>(d + off), 4); };
    if (n >= 12) brands.push_back(brandAt(8));
    for (std::size_t off = 16; off + 4 <= boxSize; off += 4) brands.push_back(brandAt(off));
    auto has = [&](std::initializer_list<std::string_view> names) {
        return std::any_of(brands.begin(), brands.end(), [&](std::string_view b) {
            return std::find(names.begin(), names.end(), b) != names.end();
        });
    };
    std::string_view major = brands.empty() ? std::string_view() : brands.front();
    if (major == "crx ") return "com.canon.cr3-raw-image";
    if (major == "qt  ") return "com.apple.quicktime-movie";
    if (major == "M4A " || major == "M4B ") return "public.mpeg-4-audio";
    if (major == "avif" || major == "avis") return std::nullopt;
    if (has({"heic", "heix", "heim", "heis", "hevc", "hevx"})) return "public.heic";
    if (has({"mif1", "msf1", "heif"})) return "public.heif";
    return "public.mpeg-4";
}

std::optional<std::string> sniffContent(const std::uint8_t* d, std::size_t n, std::string_view originalFilename) {
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return "public.jpeg";
    if (at(d, n, 0, "\x89PNG\r\n\x1a\n")) return "public.png";
    if (at(d, n, 0, "GIF87a") || at(d, n, 0, "GIF89a")) return "com.compuserve.gif";
    if (at(d, n, 0, "FUJIFILMCCD-RAW")) return "com.fuji.raw-image";
    if (at(d, n, 0, "IIRO") || at(d, n, 0, "IIRS") || at(d, n, 0, "MMOR")) return "com.olympus.raw-image";
    if (at(d, n, 0, std::string_view("IIU\0", 4))) return "com.panasonic.rw2-raw-image";
    if (at(d, n, 0, std::string_view("II\x1a\0\0\0HEAPCCDR", 14))) return "com.canon.crw-raw-image";
    if (at(d, n, 0, std::string_view("II*\0", 4)) || at(d, n, 0, std::string_view("MM\0*", 4))) {
        // Most camera RAW formats are TIFF files; only the name tells them apart.
        auto byName = typeFromExtension(originalFilename);
        if (byName && isRawType(*byName)) return byName;
        return "public.tiff";
    }
    if (at(d, n, 0, "RIFF") && n >= 12) {
        if (at(d, n, 8, "WEBP")) return "org.webmproject.webp";
        if (at(d, n, 8, "AVI ")) return "public.avi";
        if (at(d, n, 8, "WAVE")) return "com.microsoft.waveform-audio";
        return std::nullopt;
    }
    if (n >= 12 && at(d, n, 4, "ftyp")) return typeFromBrands(d, n);
    for (std::string_view box : {"moov", "mdat", "wide", "free", "skip", "pnot"}) {
        if (n >= 8 && at(d, n, 4, box) && be32(d) >= 8) return "com.apple.quicktime-movie";
    }
    if (at(d, n, 0, "ID3") || (n >= 2 && d[0] == 0xFF && (d[1] & 0xE6) == 0xE2)) return "public.mp3";
    return std::nullopt;
}

// Structure checks that find truncated files cheaply. Empty result: complete.
std::optional<std::string> jpegDamage(const OpenFile& file) {
    ByteStream in(file, 2);
    int pending = -1;  // a marker found at the end of entropy-coded data
    bool scanned = false;  // a scan of picture data was seen
    for (;;) {
        std::optional<std::uint8_t> marker;
        if (pending >= 0) marker = std::uint8_t(pending);
        pending = -1;
        if (!marker) {
            auto b = in.next();
            if (!b) break;
            if (*b != 0xFF) return "Poškozená struktura JPEG.";
            do marker = in.next();
            while (marker && *marker == 0xFF);  // fill bytes
            if (!marker) break;
        }
        if (*marker == 0xD9) {
            if (!scanned) return "V souboru JPEG chybí obrazová data.";
            return std::nullopt;
        }
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) continue;
        auto hi = in.next();
        auto lo = in.next();
        if (!hi || !lo) break;
        std::size_t len = (std::size_t(*hi) << 8) | *lo;
        if (len < 2) return "Poškozená struktura JPEG.";
        if (!in.skip(len - 2)) break;
        if (*marker != 0xDA) continue;
        scanned = true;
        // Entropy-coded data runs to the next marker that is neither a stuffed 0xFF nor a restart.
        for (;;) {
            if (!in.skipPast(0xFF)) return "Soubor JPEG je neúplný.";
            auto next = in.next();
            while (next && *next == 0xFF) next = in.next();
            if (!next) return "Soubor JPEG je neúplný.";
            if (*next == 0x00 || (*next >= 0xD0 && *next <= 0xD7)) continue;
            pending = *next;
            break;
        }
    }
    return "Soubor JPEG je neúplný.";
}

std::optional<std::string> pngDamage(const OpenFile& file, bool& animated) {
    std::uint64_t pos = 8;
    std::uint8_t header[8];
    bool data = false;
    while (file.readExactly(pos, header, 8)) {
        std::uint64_t len = be32(header);
        if (len > 0x7FFFFFFF) return "Poškozená struktura PNG.";
        if (pos + 12 + len > file.size()) break;
        if (std::memcmp(header + 4, "acTL", 4) == 0) animated = true;
        if (std::memcmp(header + 4, "IDAT", 4) == 0 && len > 0) data = true;
        if (std::memcmp(header + 4, "IEND", 4) == 0) {
            if (!data) return "V souboru PNG chybí obrazová data.";
            return std::nullopt;
        }
        pos += 12 + len;
    }
    return "Soubor PNG je neúplný.";
}

// Top-level boxes of an ISO base media file (MPEG-4, QuickTime, HEIF) must all lie inside the file. A file
// cut short ends inside its media data or movie box, the ones that come last; a box of another kind that
// runs past the end, a type that is no name, or a picture's missing item box mean damaged bytes instead.
std::optional<std::string> bmffDamage(const OpenFile& file, std::string_view requiredBox) {
    constexpr const char* kDamaged = "Poškozená struktura souboru.";
    const std::uint64_t n = file.size();
    std::uint64_t pos = 0;
    bool found = requiredBox.empty();
    std::uint8_t header[16];
    while (pos + 8 <= n) {
        if (!file.readExactly(pos, header, 8)) return "Soubor je neúplný.";
        const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
        if (!std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) return kDamaged;
        std::uint64_t size = be32(header);
        std::uint64_t headerSize = 8;
        if (size == 1) {
            if (!file.readExactly(pos, header, 16)) return "Soubor je neúplný.";
            size = be64(header + 8);
            headerSize = 16;
        } else if (size == 0) {
            size = n - pos;  // the last box runs to the end of the file
        }
        if (size < headerSize) return kDamaged;
        if (size > n - pos) return type == "mdat" || type == "moov" ? "Soubor je neúplný." : kDamaged;
        if (type == requiredBox) found = true;
        pos += size;
    }
    // A movie whose recording never ended lacks its movie box; a picture without its item box is damaged.
    if (!found) return requiredBox == "moov" ? "Soubor je neúplný." : kDamaged;
    return std::nullopt;
}

std::optional<std::string> riffDamage(const OpenFile& file) {
    std::uint8_t header[12];
    if (!file.readExactly(0, header, 12)) return "Soubor je neúplný.";
    if (std::uint64_t(le32(header + 4)) + 8 > file.size()) return "Soubor je neúplný.";
    return std::nullopt;
}

std::optional<std::string> damage(const std::string& uti, const OpenFile& file, bool& animated) {
    if (uti == "public.jpeg") return jpegDamage(file);
    if (uti == "public.png") return pngDamage(file, animated);
    if (uti == "com.compuserve.gif") {
        // The trailer byte ends every complete GIF; a few writers pad after it.
        std::uint8_t tail[16];
        std::size_t n = std::size_t(std::min<std::uint64_t>(file.size(), sizeof tail));
        if (file.readAt(file.size() - n, tail, n) == n && std::memchr(tail, 0x3B, n) != nullptr) return std::nullopt;
        return "Soubor GIF je neúplný.";
    }
    if (uti == "public.heic" || uti == "public.heif") return bmffDamage(file, "meta");
    if (uti == "public.mpeg-4" || uti == "com.apple.quicktime-movie" || uti == "public.mpeg-4-audio")
        return bmffDamage(file, "moov");
    if (uti == "org.webmproject.webp" || uti == "public.avi") return riffDamage(file);
    return std::nullopt;
}

// Dates.

std::optional<int> parseInt(std::string_view s) {
    int v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<platform::Date> civilToDate(int y, int mo, int d, int h, int mi, int s) {
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        s < 0 || s > 60)
        return std::nullopt;
    year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!ymd.ok()) return std::nullopt;
    return platform::Date(sys_days(ymd)) + hours(h) + minutes(mi) + seconds(s);
}

// "+HH:MM", "-HHMM", "+HH" or "Z": the offset from UTC in seconds.
std::optional<int> parseOffset(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    if (s == "Z") return 0;
    if (s.size() < 3 || (s[0] != '+' && s[0] != '-')) return std::nullopt;
    int sign = s[0] == '-' ? -1 : 1;
    auto h = parseInt(s.substr(1, 2));
    std::string_view rest = s.substr(3);
    if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    std::optional<int> m = rest.empty() ? std::optional<int>(0) : parseInt(rest);
    if (!h || !m || *h > 14 || *m > 59) return std::nullopt;
    return sign * (*h * 3600 + *m * 60);
}

// EXIF "YYYY:MM:DD HH:MM:SS", read as UTC.
std::optional<platform::Date> parseExifDate(std::string_view s) {
    if (s.size() < 19 || s[4] != ':' || s[7] != ':' || s[13] != ':' || s[16] != ':') return std::nullopt;
    auto y = parseInt(s.substr(0, 4)), mo = parseInt(s.substr(5, 2)), d = parseInt(s.substr(8, 2));
    auto h = parseInt(s.substr(11, 2)), mi = parseInt(s.substr(14, 2)), se = parseInt(s.substr(17, 2));
    if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
    return civilToDate(*y, *mo, *d, *h, *mi, *se);
}

// ISO 8601 as written by video containers: "2023-05-01T12:34:56.000000Z", "2023-05-01T12:34:56+0200",
// "2023-05-01 12:34:56" (read as UTC).
std::optional<platform::Date> parseIsoDate(std::string_view s) {
    if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' ||
        s[16] != ':')
        return std::nullopt;
    auto y = parseInt(s.substr(0, 4)), mo = parseInt(s.substr(5, 2)), d = parseInt(s.substr(8, 2));
    auto h = parseInt(s.substr(11, 2)), mi = parseInt(s.substr(14, 2)), se = parseInt(s.substr(17, 2));
    if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
    auto date = civilToDate(*y, *mo, *d, *h, *mi, *se);
    if (!date) return std::nullopt;
    std::string_view rest = s.substr(19);
    if (!rest.empty() && rest[0] == '.') {
        std::size_t i = 1;
        std::int64_t nanos = 0;
        int digits = 0;
        for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
            if (digits < 9) {
                nanos = nanos * 10 + (rest[i] - '0');
                ++digits;
            }
        }
        for (; digits < 9; ++digits) nanos *= 10;
        *date += nanoseconds(nanos);
        rest.remove_prefix(i);
    }
    if (!rest.empty()) {
        auto off = parseOffset(rest);
        if (!off) return std::nullopt;
        *date -= seconds(*off);
    }
    return date;
}

// ISO 6709 as QuickTime writes it: "+50.0755+014.4378/" or "+50.0755+014.4378+235.000/".
std::optional<std::pair<double, double>> parseIso6709(std::string_view s) {
    auto number = [&](std::string_view& rest) -> std::optional<double> {
        if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
        std::size_t end = 1;
        while (end < rest.size() && ((rest[end] >= '0' && rest[end] <= '9') || rest[end] == '.')) ++end;
        double v = 0;
        const char* first = rest.data() + (rest[0] == '+' ? 1 : 0);
        auto r = std::from_chars(first, rest.data() + end, v);
        if (r.ec != std::errc() || r.ptr != rest.data() + end) return std::nullopt;
        rest.remove_prefix(end);
        return v;
    };
    auto lat = number(s);
    auto lon = number(s);
    if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) return std::nullopt;
    return std::pair{*lat, *lon};
}

// Names of screenshots and screen recordings as the common desktops and phones write them.
bool startsWithCaseless(std::string_view name, std::string_view prefix) {
    return platform::hasPrefixCanonical(platform::toLower(name), platform::toLower(prefix));
}

// Images, read with exiv2 (and libvips for what exiv2 cannot tell).

// exiv2's XMP toolkit is not thread-safe by itself: it takes this lock around its work.
void lockXmp(void* data, bool lock) {
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock) mutex->lock();
    else mutex->unlock();
}

}  // namespace

void initializeMediaMetadata() {
    static std::once_flag once;
    std::call_once(once, [] {
        static std::mutex xmpMutex;
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmp, &xmpMutex);
        Exiv2::enableBMFF(true);
    });
}

namespace {

std::optional<std::string> exifString(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0) return std::nullopt;
    std::string s = it->toString();
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    if (s.empty()) return std::nullopt;
    return s;
}

std::optional<long> exifLong(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0) return std::nullopt;
    return it->toLong(0);
}

std::optional<double> gpsCoordinate(const Exiv2::ExifData& exif, const char* key, const char* refKey,
                                    char negativeRef) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 1) return std::nullopt;
    double value = 0;
    double scale = 1;
    for (long i = 0; i < std::min<long>(3, it->count()); ++i) {
        Exiv2::Rational r = it->toRational(i);
        if (r.second == 0) return std::nullopt;
        value += double(r.first) / double(r.second) / scale;
        scale *= 60;
    }
    if (auto ref = exifString(exif, refKey); ref && !ref->empty() && std::toupper((*ref)[0]) == negativeRef)
        value = -value;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

void applyExif(const Exiv2::ExifData& exif, MediaMetadata& m) {
    if (auto o = exifLong(exif, "Exif.Image.Orientation"); o && *o >= 1 && *o <= 8) m.orientation = int(*o);

    struct DateKeys { const char* date; const char* subsec; const char* offset; };
    static constexpr DateKeys keys[] = {
        {"Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal", "Exif.Photo.OffsetTimeOriginal"},
        {"Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTimeDigitized", "Exif.Photo.OffsetTimeDigitized"},
        {"Exif.Image.DateTime", "Exif.Photo.SubSecTime", "Exif.Photo.OffsetTime"},
    };
    for (const auto& k : keys) {
        auto text = exifString(exif, k.date);
        if (!text) continue;
        auto date = parseExifDate(*text);
        if (!date) continue;
        if (auto sub = exifString(exif, k.subsec)) {
            std::string digits;
            for (char c : *sub) {
                if (c < '0' || c > '9') break;
                if (digits.size() < 9) digits.push_back(c);
            }
            if (!digits.empty()) {
                std::int64_t nanos = std::stoll(digits);
                for (std::size_t i = digits.size(); i < 9; ++i) nanos *= 10;
                *date += nanoseconds(nanos);
            }
        }
        if (auto off = exifString(exif, k.offset)) {
            if (auto seconds = parseOffset(*off)) *date -= std::chrono::seconds(*seconds);
        }
        m.creationDate = date;
        break;
    }

    auto lat = gpsCoordinate(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S');
    auto lon = gpsCoordinate(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W');
    if (lat && lon && std::abs(*lat) <= 90 && std::abs(*lon) <= 180 && !(*lat == 0 && *lon == 0)) {
        m.latitude = lat;
        m.longitude = lon;
    }

    // Phones name their front camera in the lens model ("… front camera 2.71mm f/2.2").
    if (auto lens = exifString(exif, "Exif.Photo.LensModel")) {
        if (platform::localizedCaseInsensitiveContains(*lens, "front camera")) m.subtypes |= media_subtype::photoSelfie;
    }
}

// Header of an image through libvips (lazy: only the header is read), from a descriptor so that the name
// is never parsed for load options.
struct VipsHeader {
    int width = 0;   // as stored
    int height = 0;
    int orientation = 1;  // as libvips shows it (libheif has applied the HEIF transformations already)
    int pages = 1;
    std::string exif;  // the EXIF block the loader handed over (libheif's for HEIF), when there is one
};

std::optional<VipsHeader> vipsHeader(const fs::path& file) {
    if (!initializeImageRendering()) return std::nullopt;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    VipsSource* source = vips_source_new_from_descriptor(fd);  // takes its own duplicate
    ::close(fd);
    if (source == nullptr) {
        vips_error_clear();
        return std::nullopt;
    }
    VipsImage* image = vips_image_new_from_source(source, "", nullptr);
    g_object_unref(source);
    if (image == nullptr) {
        vips_error_clear();
        return std::nullopt;
    }
    VipsHeader h;
    h.width = vips_image_get_width(image);
    h.height = vips_image_get_height(image);
    h.pages = vips_image_get_n_pages(image);
    h.orientation = vips_image_get_orientation(image);
    if (vips_image_get_typeof(image, "page-height")) {
        int pageHeight = 0;
        if (vips_image_get_int(image, "page-height", &pageHeight) == 0 && pageHeight > 0) h.height = pageHeight;
    }
    if (vips_image_get_typeof(image, VIPS_META_EXIF_NAME)) {
        const void* data = nullptr;
        std::size_t length = 0;
        if (vips_image_get_blob(image, VIPS_META_EXIF_NAME, &data, &length) == 0 && data != nullptr) {
            h.exif.assign(static_cast<const char*>(data), length);
        }
    }
    g_object_unref(image);
    return h;
}

// An EXIF block as loaders hand it over: the TIFF structure, perhaps behind the "Exif\0\0" of a JPEG
// segment. A damaged block gives nothing.
void applyExifBlock(std::string_view block, MediaMetadata& m) {
    if (block.substr(0, 6) == std::string_view("Exif\0\0", 6)) block.remove_prefix(6);
    if (block.size() < 8) return;
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block.data()), uint32_t(block.size()));
        applyExif(exif, m);
    } catch (const std::exception&) {
    }
}

// exiv2 maps TIFF-based files (TIFF and most camera RAW types) into memory, and a mapped file that another
// program shortens meanwhile ends the process with SIGBUS. Such files up to this size are read into memory
// and handed over as bytes; JPEG, PNG, GIF and WebP are read with plain reads by exiv2 itself.
constexpr std::uint64_t kMaxInMemoryMetadataRead = 256ull * 1024 * 1024;

bool exiv2MapsFile(std::string_view uti) {
    return uti == "public.tiff" || isRawType(uti) || platform::typeConforms(uti, "public.heif-standard");
}

platform::Status readImage(const fs::path& file, const OpenFile& opened, MediaMetadata& m) {
    initializeMediaMetadata();
    int width = 0;
    int height = 0;
    bool exifFound = false;
    try {
        std::vector<std::uint8_t> bytes;
        Exiv2::Image::AutoPtr image;
        if (exiv2MapsFile(m.uniformTypeIdentifier) && opened.size() <= kMaxInMemoryMetadataRead) {
            bytes.resize(std::size_t(opened.size()));
            if (!opened.readExactly(0, bytes.data(), bytes.size())) return corrupt("Soubor je neúplný.");
            image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
        } else {
            image = Exiv2::ImageFactory::open(file.string());
        }
        if (image.get() == nullptr) return corrupt("Soubor není obrázek.");
        image->readMetadata();
        applyExif(image->exifData(), m);
        exifFound = !image->exifData().empty();
        width = image->pixelWidth();
        height = image->pixelHeight();
        if (isRawType(m.uniformTypeIdentifier)) {
            // A RAW file's first image is often its preview; the EXIF dimensions name the sensor image.
            auto w = exifLong(image->exifData(), "Exif.Photo.PixelXDimension");
            auto h = exifLong(image->exifData(), "Exif.Photo.PixelYDimension");
            if (w && h && *w > 0 && *h > 0) {
                width = int(*w);
                height = int(*h);
            }
        }
    } catch (const std::exception&) {
        return corrupt("Obrázek nelze přečíst.");
    }
    const std::string& uti = m.uniformTypeIdentifier;
    // HEIF files are shown as libheif decodes them (rotation and mirroring of the container applied);
    // their size and orientation come from that view so that they agree with the rendered image.
    const bool heif = platform::typeConforms(uti, "public.heif-standard");
    const bool needPages = uti == "com.compuserve.gif" || uti == "org.webmproject.webp";
    if (width <= 0 || height <= 0 || needPages || heif) {
        auto header = vipsHeader(file);
        if (!header) {
            if (width <= 0 || height <= 0 || heif) return corrupt("Obrázek nelze přečíst.");
        } else {
            if (width <= 0 || height <= 0 || heif) {
                width = header->width;
                height = header->height;
            }
            // exiv2 0.27 finds no EXIF in the HEIF files that libheif writes (phones' among them); the
            // block libheif hands over is read instead.
            if (heif && !exifFound && !header->exif.empty()) applyExifBlock(header->exif, m);
            if (heif) m.orientation = header->orientation;
            if (header->pages > 1) m.subtypes |= media_subtype::photoAnimated;
        }
    }
    if (width <= 0 || height <= 0) return corrupt("Obrázek nemá rozměry.");
    if (m.orientation >= 5) std::swap(width, height);
    m.pixelWidth = width;
    m.pixelHeight = height;
    return platform::okStatus();
}

// Videos, read with libavformat.

struct FormatContext {
    AVFormatContext* ctx = nullptr;
    ~FormatContext() {
        if (ctx != nullptr) avformat_close_input(&ctx);
    }
};

// The container demuxer for a type: forcing it keeps libavformat from probing a hostile file into a
// playlist or another format that opens further files.
const char* demuxerFor(std::string_view uti) {
    if (uti == "public.avi") return "avi";
    if (uti == "public.mp3") return "mp3";
    if (uti == "com.microsoft.waveform-audio") return "wav";
    return "mov";
}

int orientationForRotation(double counterClockwiseDegrees) {
    long cw = std::lround(-counterClockwiseDegrees);
    cw = ((cw % 360) + 360) % 360;
    switch (cw) {
        case 90: return 6;
        case 180: return 3;
        case 270: return 8;
        default: return 1;
    }
}

std::optional<std::string> metadataValue(AVDictionary* dict, const char* key) {
    if (dict == nullptr) return std::nullopt;
    AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
    if (e == nullptr || e->value == nullptr || *e->value == '\0') return std::nullopt;
    return std::string(e->value);
}

platform::Status readVideo(const fs::path& file, MediaMetadata& m) {
    if (auto s = initializeImageRendering(); !s) return s;
    FormatContext fc;
    const AVInputFormat* format = av_find_input_format(demuxerFor(m.uniformTypeIdentifier));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // "file:" keeps a name such as "concat:a|b" from being read as another protocol.
    const std::string url = "file:" + file.string();
    int rc = avformat_open_input(&fc.ctx, url.c_str(), format, &options);
    av_dict_free(&options);
    if (rc < 0) return corrupt("Video nelze přečíst.");

    int index = av_find_best_stream(fc.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0 && (fc.ctx->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) index = -1;
    if (index >= 0 && fc.ctx->streams[index]->codecpar->width <= 0) {
        // Some containers name the frame size only in the stream itself.
        fc.ctx->probesize = 5'000'000;
        if (avformat_find_stream_info(fc.ctx, nullptr) < 0) return corrupt("Video nelze přečíst.");
    }
    if (index < 0) {
        if (av_find_best_stream(fc.ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0)
            return corrupt("Zvukové soubory nelze importovat.");
        return corrupt("Soubor neobsahuje video.");
    }
    AVStream* stream = fc.ctx->streams[index];
    int width = stream->codecpar->width;
    int height = stream->codecpar->height;
    if (width <= 0 || height <= 0) return corrupt("Video nemá rozměry.");

    double duration = 0;
    if (fc.ctx->duration != AV_NOPTS_VALUE && fc.ctx->duration > 0)
        duration = double(fc.ctx->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        duration = double(stream->duration) * av_q2d(stream->time_base);
    m.duration = duration;

    std::size_t matrixSize = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
    if (matrix != nullptr && matrixSize >= 9 * sizeof(std::int32_t)) {
        double angle = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        if (std::isfinite(angle)) m.orientation = orientationForRotation(angle);
    }
    if (m.orientation >= 5) std::swap(width, height);
    m.pixelWidth = width;
    m.pixelHeight = height;

    // The capture time with its offset (as phones write it) before the container's UTC creation time.
    for (const char* key : {"com.apple.quicktime.creationdate", "creation_time", "date"}) {
        auto value = metadataValue(fc.ctx->metadata, key);
        if (!value) value = metadataValue(stream->metadata, key);
        if (!value) continue;
        if (auto date = parseIsoDate(*value)) {
            m.creationDate = date;
            break;
        }
    }
    for (const char* key : {"com.apple.quicktime.location.ISO6709", "location", "location-eng"}) {
        auto value = metadataValue(fc.ctx->metadata, key);
        if (!value) continue;
        if (auto place = parseIso6709(*value)) {
            m.latitude = place->first;
            m.longitude = place->second;
            break;
        }
    }
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) >= 100) m.subtypes |= media_subtype::videoHighFrameRate;
    return platform::okStatus();
}

int mediaTypeOf(std::string_view uti) {
    if (platform::typeConforms(uti, "public.image")) return media_type::image;
    if (platform::typeConforms(uti, "public.movie")) return media_type::video;
    if (platform::typeConforms(uti, "public.audio")) return media_type::audio;
    return media_type::unknown;
}

}  // namespace

std::optional<std::string> sniffUniformTypeIdentifier(const fs::path& file, std::string_view originalFilename) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    std::array<std::uint8_t, 256> head{};
    ssize_t n = -1;
    if (fd >= 0) {
        n = ::pread(fd, head.data(), head.size(), 0);
        ::close(fd);
    }
    if (n > 0) {
        if (auto t = sniffContent(head.data(), std::size_t(n), originalFilename)) return t;
    }
    return typeFromExtension(originalFilename);
}

std::uint64_t subtypesFromFilename(std::string_view originalFilename, int mediaType) {
    auto slash = originalFilename.rfind('/');
    if (slash != std::string_view::npos) originalFilename.remove_prefix(slash + 1);
    std::string name = platform::toNfc(platform::repairUtf8(originalFilename));
    if (mediaType == media_type::image) {
        for (std::string_view prefix : {"Screenshot", "Screen Shot", "Snímek obrazovky"})
            if (startsWithCaseless(name, prefix)) return media_subtype::photoScreenshot;
    } else if (mediaType == media_type::video) {
        for (std::string_view prefix : {"Screen Recording", "Screencast", "Záznam obrazovky"})
            if (startsWithCaseless(name, prefix)) return media_subtype::videoScreenRecording;
    }
    return 0;
}

platform::Result<MediaMetadata> readMediaMetadata(const fs::path& file, std::string_view originalFilename) {
    auto opened = OpenFile::open(file);
    if (!opened) return opened.error();
    const OpenFile& f = *opened;
    if (f.size() == 0) return corrupt("Soubor je prázdný.");
    std::array<std::uint8_t, 4096> head{};
    const std::size_t headLength = f.readAt(0, head.data(), head.size());

    std::optional<std::string> uti = sniffContent(head.data(), headLength, originalFilename);
    bool sniffed = uti.has_value();
    if (!uti) uti = typeFromExtension(originalFilename);
    int mediaType = uti ? mediaTypeOf(*uti) : media_type::unknown;
    if (mediaType == media_type::audio) return corrupt("Zvukové soubory nelze importovat.");
    if (mediaType == media_type::unknown) return corrupt("Soubor není fotka ani video.");

    MediaMetadata m;
    m.mediaType = mediaType;
    m.uniformTypeIdentifier = *uti;
    bool animatedPng = false;
    if (sniffed) {
        if (auto reason = damage(*uti, f, animatedPng)) return corrupt(std::move(*reason));
    }
    if (animatedPng) m.subtypes |= media_subtype::photoAnimated;

    platform::Status status = mediaType == media_type::image ? readImage(file, f, m) : readVideo(file, m);
    if (!status) return status.error();
    // What the renderer would refuse never becomes an asset without a picture.
    if (std::uint64_t(m.pixelWidth) * std::uint64_t(m.pixelHeight) > kMaxImagePixels) {
        std::string text = mediaType == media_type::image
                               ? "Obrázek má podle hlavičky %s × %s pixelů, víc, než lze zobrazit (nejvýš %s milionů)."
                               : "Video má podle hlavičky %s × %s pixelů, víc, než lze zobrazit (nejvýš %s milionů).";
        for (const std::string& value : {std::to_string(m.pixelWidth), std::to_string(m.pixelHeight),
                                         std::to_string(kMaxImagePixels / 1'000'000)})
            text.replace(text.find("%s"), 2, value);
        return corrupt(std::move(text));
    }
    // An MPEG-4 file of sound only is refused above by readVideo; a file named as one type but holding
    // another was caught by the content check.
    if (isRawType(m.uniformTypeIdentifier)) m.subtypes |= media_subtype::photoRAW;
    m.subtypes |= subtypesFromFilename(originalFilename, mediaType);
    return m;
}

}  // namespace platform::photos
