/*
 * Recognises a media file by its leading bytes or its name, and finds truncation by walking the
 * container's structure without decoding a picture. sniffContent matches signatures and passes
 * "ftyp" files on to typeFromBrands; the identifier it returns is what damage uses to pick a
 * walker. The walkers read through an OpenFile and return nothing for a file that looks complete,
 * or a Czech sentence for the user. They rely on the signature having been matched already, since
 * the JPEG and PNG walks start just behind it.
 */
#include "platform/photos/media_file_type.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/core/type_registry.hpp"

namespace platform::photos::media_file {

platform::Error corrupt(std::string reason) {
    return platform::makeError(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadCorruptFile,
                               std::move(reason));
}

namespace {

// Sequential reading through a buffer, for the JPEG walk.
class ByteStream {
public:
    // Keeps a reference, so the OpenFile must outlive the stream.
    ByteStream(const OpenFile& file, std::uint64_t start) : file_(file), position_(start) {}
    std::optional<std::uint8_t> next() {
        if (!fill()) return std::nullopt;
        return buffer_[position_++ - bufferStart_];
    }
    // Moves the position without reading; the next read refills the buffer if needed. Landing
    // exactly on the end of the file succeeds, and a failed skip leaves the position where it was.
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
                // The hit is counted from the current position: at buffer index 4 with a hit at
                // index 10, the position grows by 7 and stands at index 11.
                position_ += std::uint64_t(hit - begin) + 1;
                return true;
            }
            // Nothing in this window, so step to its end and let fill load the next one.
            position_ = bufferStart_ + bufferLength_;
        }
        return false;
    }

private:
    bool fill() {
        // The buffer mirrors the file from bufferStart_ for bufferLength_ bytes; a position inside
        // that window needs no read.
        if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_) return true;
        if (position_ >= file_.size()) return false;
        bufferStart_ = position_;
        bufferLength_ = file_.readAt(position_, buffer_.data(), buffer_.size());
        // A read that gives no bytes, as when the file was shortened meanwhile, counts as the end
        // of the file.
        return bufferLength_ > 0;
    }

    const OpenFile& file_;
    std::uint64_t position_;
    std::uint64_t bufferStart_ = 0;
    std::size_t bufferLength_ = 0;
    std::array<std::uint8_t, 64 * 1024> buffer_{};
};

// Big-endian, as in PNG chunk lengths and ISO box sizes; le32 serves RIFF. The bytes 00 00 01 02
// give 258 here and 33619968 there.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t(be32(p)) << 32) | be32(p + 4); }
std::uint32_t le32(const std::uint8_t* p) {
    return (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}
// The bounds test comes first, so a header too short for the signature is simply no match.
bool at(const std::uint8_t* d, std::size_t n, std::size_t off, std::string_view s) {
    return off + s.size() <= n && std::memcmp(d + off, s.data(), s.size()) == 0;
}

// "a.b/IMG_1.JPG" gives "jpg". A name without a dot, one whose only dot is leading (".jpg") and
// one that ends in a dot all give an empty string.
std::string lowerExtension(std::string_view filename) {
    auto slash = filename.rfind('/');
    if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
    auto dot = filename.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(filename.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

std::optional<std::string> typeFromExtension(std::string_view filename) {
    auto ext = lowerExtension(filename);
    if (ext.empty()) return std::nullopt;
    return platform::typeForFilenameExtension(ext);
}

bool isRawType(std::string_view uti) { return platform::typeConforms(uti, "public.camera-raw-image"); }

namespace {

// The type of an ISO base media file from its brands.
std::optional<std::string> typeFromBrands(const std::uint8_t* d, std::size_t n) {
    // The brand list ends with the box, but never beyond the bytes at hand or 4096. A 24-byte box
    // has the major brand at offset 8, a version at 12, which is skipped, and compatible brands at
    // 16 and 20.
    std::size_t boxSize = std::min<std::size_t>(be32(d), std::min<std::size_t>(n, 4096));
    std::vector<std::string_view> brands;
    // The views point into the caller's bytes, so they are good only during this call.
    auto brandAt = [&](std::size_t off) { return std::string_view(reinterpret_cast<const char*>(d + off), 4); };
    if (n >= 12) brands.push_back(brandAt(8));
    for (std::size_t off = 16; off + 4 <= boxSize; off += 4) brands.push_back(brandAt(off));
    auto has = [&](std::initializer_list<std::string_view> names) {
        return std::any_of(brands.begin(), brands.end(), [&](std::string_view b) {
            return std::find(names.begin(), names.end(), b) != names.end();
        });
    };
    std::string_view major = brands.empty() ? std::string_view() : brands.front();
    // The major brand alone settles these types; the compatible brands are consulted only
    // afterwards.
    if (major == "crx ") return "com.canon.cr3-raw-image";
    if (major == "qt  ") return "com.apple.quicktime-movie";
    if (major == "M4A " || major == "M4B ") return "public.mpeg-4-audio";
    // Must come before the HEIF tests: AVIF files commonly list "mif1" as well and would pass for
    // public.heif.
    if (major == "avif" || major == "avis") return std::nullopt;
    // The HEVC brands go first because HEIC files usually name the general "mif1" too.
    if (has({"heic", "heix", "heim", "heis", "hevc", "hevx"})) return "public.heic";
    if (has({"mif1", "msf1", "heif"})) return "public.heif";
    // Other brands, such as "isom" or "mp42", count as plain MPEG-4.
    return "public.mpeg-4";
}

}  // namespace

std::optional<std::string> sniffContent(const std::uint8_t* d, std::size_t n, std::string_view originalFilename) {
    if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return "public.jpeg";
    if (at(d, n, 0, "\x89PNG\r\n\x1a\n")) return "public.png";
    if (at(d, n, 0, "GIF87a") || at(d, n, 0, "GIF89a")) return "com.compuserve.gif";
    if (at(d, n, 0, "FUJIFILMCCD-RAW")) return "com.fuji.raw-image";
    if (at(d, n, 0, "IIRO") || at(d, n, 0, "IIRS") || at(d, n, 0, "MMOR")) return "com.olympus.raw-image";
    // The explicit length keeps the zero byte in the signature; a bare literal would end before
    // it.
    if (at(d, n, 0, std::string_view("IIU\0", 4))) return "com.panasonic.rw2-raw-image";
    if (at(d, n, 0, std::string_view("II\x1a\0\0\0HEAPCCDR", 14))) return "com.canon.crw-raw-image";
    if (at(d, n, 0, std::string_view("II*\0", 4)) || at(d, n, 0, std::string_view("MM\0*", 4))) {
        // Most camera RAW formats are TIFF files; only the name tells them apart.
        auto byName = typeFromExtension(originalFilename);
        // TIFF bytes under a name with a registered RAW extension take that RAW type; under
        // "x.jpg" they stay public.tiff.
        if (byName && isRawType(*byName)) return byName;
        return "public.tiff";
    }
    // RIFF is shared by several formats, told apart by the form type at offset 8. An unknown form
    // ends the search here.
    if (at(d, n, 0, "RIFF") && n >= 12) {
        if (at(d, n, 8, "WEBP")) return "org.webmproject.webp";
        if (at(d, n, 8, "AVI ")) return "public.avi";
        if (at(d, n, 8, "WAVE")) return "com.microsoft.waveform-audio";
        return std::nullopt;
    }
    if (n >= 12 && at(d, n, 4, "ftyp")) return typeFromBrands(d, n);
    // Older QuickTime files have no "ftyp" box and start with one of these. The size must cover at
    // least the 8-byte box header.
    for (std::string_view box : {"moov", "mdat", "wide", "free", "skip", "pnot"}) {
        if (n >= 8 && at(d, n, 4, box) && be32(d) >= 8) return "com.apple.quicktime-movie";
    }
    // Without an ID3 tag, an MP3 starts with a frame header. The mask tests the sync bits and the
    // layer bits for Layer III: 0xFB passes, while 0xF1, an AAC header, gives 0xE0 and fails.
    if (at(d, n, 0, "ID3") || (n >= 2 && d[0] == 0xFF && (d[1] & 0xE6) == 0xE2)) return "public.mp3";
    return std::nullopt;
}

namespace {

// Structure checks that find truncated files cheaply. Empty result: complete.
std::optional<std::string> jpegDamage(const OpenFile& file) {
    // Starts behind the two bytes of the start-of-image marker.
    ByteStream in(file, 2);
    int pending = -1;  // a marker found at the end of entropy-coded data
    bool scanned = false;  // a scan of picture data was seen
    for (;;) {
        std::optional<std::uint8_t> marker;
        // A marker that ended the scan data has already been read from the stream, so it is
        // handled here instead of reading another.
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
            // An end marker before a scan means only headers were there. Bytes after a proper end
            // marker are not looked at.
            if (!scanned) return "V souboru JPEG chybí obrazová data.";
            return std::nullopt;
        }
        // These markers stand alone, with no length field to read.
        if (*marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7)) continue;
        auto hi = in.next();
        auto lo = in.next();
        if (!hi || !lo) break;
        // The length counts its own two bytes: 00 10 means 16, so 14 more are skipped. Below 2 is
        // impossible.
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
            // FF 00 is a data byte 0xFF in escaped form, and D0 to D7 are restart markers; the
            // scan goes on after both.
            if (*next == 0x00 || (*next >= 0xD0 && *next <= 0xD7)) continue;
            // Handed to the outer loop, since a progressive JPEG continues with more tables and
            // scans.
            pending = *next;
            break;
        }
    }
    // The breaks above lead here: the bytes ran out before the end marker.
    return "Soubor JPEG je neúplný.";
}

// Steps from chunk to chunk until IEND without verifying checksums. `animated` is only ever set,
// never cleared, so the caller must initialise it.
std::optional<std::string> pngDamage(const OpenFile& file, bool& animated) {
    std::uint64_t pos = 8;
    std::uint8_t header[8];
    bool data = false;
    while (file.readExactly(pos, header, 8)) {
        std::uint64_t len = be32(header);
        if (len > 0x7FFFFFFF) return "Poškozená struktura PNG.";
        // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum. The 13-byte header
        // chunk at offset 8 thus ends at 33.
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
    // With no required box named, there is nothing to look for.
    bool found = requiredBox.empty();
    std::uint8_t header[16];
    // Fewer than 8 bytes left over at the end can't hold a box header and are ignored.
    while (pos + 8 <= n) {
        if (!file.readExactly(pos, header, 8)) return "Soubor je neúplný.";
        const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
        if (!std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) return kDamaged;
        std::uint64_t size = be32(header);
        std::uint64_t headerSize = 8;
        // Size 1 means that the real size follows the type as a 64-bit number, which makes the
        // header 16 bytes long.
        if (size == 1) {
            if (!file.readExactly(pos, header, 16)) return "Soubor je neúplný.";
            size = be64(header + 8);
            headerSize = 16;
        } else if (size == 0) {
            size = n - pos;  // the last box runs to the end of the file
        }
        // Also guarantees progress: a 64-bit size of 0 would otherwise leave `pos` in place and
        // loop forever.
        if (size < headerSize) return kDamaged;
        // Compared with what is left rather than as pos + size, which could wrap around for a huge
        // 64-bit size.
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
    // The size field leaves out the first 8 bytes: a complete file of 1000 bytes stores 992. Extra
    // bytes at the end are accepted.
    if (std::uint64_t(le32(header + 4)) + 8 > file.size()) return "Soubor je neúplný.";
    return std::nullopt;
}

}  // namespace

// Types without a check here, such as TIFF and camera RAW, return nothing, the same as a complete
// file.
std::optional<std::string> damage(const std::string& uti, const OpenFile& file, bool& animated) {
    if (uti == "public.jpeg") return jpegDamage(file);
    if (uti == "public.png") return pngDamage(file, animated);
    if (uti == "com.compuserve.gif") {
        // The trailer byte ends every complete GIF; a few writers pad after it.
        std::uint8_t tail[16];
        // A file under 16 bytes is read whole, which keeps the offset below from going negative.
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

}  // namespace platform::photos::media_file
