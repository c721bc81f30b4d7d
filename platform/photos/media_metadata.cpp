/*
 * Turns a photo or video file into a MediaMetadata: type, displayed pixel size, orientation,
 * capture date, place, duration and subtype flags. readMediaMetadata settles the type, has the
 * structure checked, and then lets readImage or readVideo fill the one MediaMetadata that it
 * returns; a failed step ends the import with an error. Images go through exiv2, with libvips
 * asked where its view of the file is needed, and videos go through libavformat. Dates are brought
 * to UTC where the file gives an offset and are otherwise read as if they were UTC. The state
 * shared between calls is the one-time setup of the libraries.
 */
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
#include "platform/photos/media_file_type.hpp"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using media_file::corrupt;
using media_file::damage;
using media_file::isRawType;
using media_file::OpenFile;
using media_file::sniffContent;
using media_file::typeFromExtension;

// Dates.

std::optional<int> parseInt(std::string_view s) {
    // The whole text must be digits, apart from a minus sign: from_chars takes no blanks or plus,
    // and leftover characters or an empty text give nothing. Negative date parts are caught by the
    // ranges in civilToDate.
    int v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<platform::Date> civilToDate(int y, int mo, int d, int h, int mi, int s) {
    // Second 60 is let through for leap seconds; 23:59:60 becomes 00:00:00 of the next day.
    if (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        s < 0 || s > 60)
        return std::nullopt;
    year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // Catches days that the month doesn't have, such as 31 April or 29 February in a common year.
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
    // With the colon dropped, "+02:00" and "+0200" read alike; "+02" leaves nothing and means zero
    // minutes.
    if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    std::optional<int> m = rest.empty() ? std::optional<int>(0) : parseInt(rest);
    if (!h || !m || *h > 14 || *m > 59) return std::nullopt;
    // "-0330" gives -(3 * 3600 + 30 * 60) = -12600. Callers subtract the result from local time to
    // reach UTC.
    return sign * (*h * 3600 + *m * 60);
}

// EXIF "YYYY:MM:DD HH:MM:SS", read as UTC.
std::optional<platform::Date> parseExifDate(std::string_view s) {
    // Only the first 19 characters count; text behind them is ignored. A blank date of zeros has
    // this shape too, but civilToDate refuses its year 0.
    if (s.size() < 19 || s[4] != ':' || s[7] != ':' || s[13] != ':' || s[16] != ':') return std::nullopt;
    auto y = parseInt(s.substr(0, 4)), mo = parseInt(s.substr(5, 2)), d = parseInt(s.substr(8, 2));
    auto h = parseInt(s.substr(11, 2)), mi = parseInt(s.substr(14, 2)), se = parseInt(s.substr(17, 2));
    if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
    return civilToDate(*y, *mo, *d, *h, *mi, *se);
}

// ISO 8601 as written by video containers: "2023-05-01T12:34:56.000000Z", "2023-05-01T12:34:56+0200",
// "2023-05-01 12:34:56" (read as UTC).
std::optional<platform::Date> parseIsoDate(std::string_view s) {
    // Checks the fixed positions first, so the substr calls below stay within the text.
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
            // Digits past the ninth are passed over without being added: they are finer than a
            // nanosecond and could overflow the sum.
            if (digits < 9) {
                nanos = nanos * 10 + (rest[i] - '0');
                ++digits;
            }
        }
        // Scales the fraction to nanoseconds: ".5" has one digit, so 5 is multiplied by ten eight
        // times and becomes 500000000.
        for (; digits < 9; ++digits) nanos *= 10;
        *date += nanoseconds(nanos);
        rest.remove_prefix(i);
    }
    if (!rest.empty()) {
        // "12:34:56+0200" becomes 10:34:56 UTC. An unreadable tail rejects the whole date rather
        // than giving a time that may be hours off.
        auto off = parseOffset(rest);
        if (!off) return std::nullopt;
        *date -= seconds(*off);
    }
    return date;
}

// ISO 6709 as QuickTime writes it: "+50.0755+014.4378/" or "+50.0755+014.4378+235.000/".
std::optional<std::pair<double, double>> parseIso6709(std::string_view s) {
    // Takes one signed number off the front of the text, so the second call goes on where the
    // first stopped. The sign is required, as it is also what separates the numbers.
    auto number = [&](std::string_view& rest) -> std::optional<double> {
        if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return std::nullopt;
        std::size_t end = 1;
        while (end < rest.size() && ((rest[end] >= '0' && rest[end] <= '9') || rest[end] == '.')) ++end;
        double v = 0;
        // from_chars accepts a leading minus but not a plus.
        const char* first = rest.data() + (rest[0] == '+' ? 1 : 0);
        auto r = std::from_chars(first, rest.data() + end, v);
        if (r.ec != std::errc() || r.ptr != rest.data() + end) return std::nullopt;
        rest.remove_prefix(end);
        return v;
    };
    auto lat = number(s);
    auto lon = number(s);
    // Latitude comes first. What follows the longitude, an altitude or the closing slash, is not
    // read.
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
    // exiv2 calls this with true before its XMP work and with false after it; `data` is the mutex
    // registered in initializeMediaMetadata.
    auto* mutex = static_cast<std::mutex*>(data);
    if (lock) mutex->lock();
    else mutex->unlock();
}

}  // namespace

void initializeMediaMetadata() {
    static std::once_flag once;
    // Safe to call repeatedly and from several threads: later callers wait until the first has
    // finished the setup.
    std::call_once(once, [] {
        // Static because exiv2 keeps the pointer for as long as the process runs.
        static std::mutex xmpMutex;
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmp, &xmpMutex);
        // Without this, exiv2 does not read HEIF and the other formats built on ISO media boxes.
        Exiv2::enableBMFF(true);
    });
}

namespace {

// Trailing zeros and blanks are padding in EXIF text. A field that holds nothing else counts as
// absent, so the caller moves on to its next source.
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

// EXIF stores degrees, minutes and seconds as three fractions, each worth a sixtieth of the one
// before: 50/1, 4/1, 318/10 gives 50 + 4/60 + 31.8/3600 = 50.0755. Fewer than three parts are
// accepted.
std::optional<double> gpsCoordinate(const Exiv2::ExifData& exif, const char* key, const char* refKey,
                                    char negativeRef) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 1) return std::nullopt;
    double value = 0;
    double scale = 1;
    for (long i = 0; i < std::min<long>(3, it->count()); ++i) {
        Exiv2::Rational r = it->toRational(i);
        // A zero denominator has no value, so the whole coordinate is dropped.
        if (r.second == 0) return std::nullopt;
        value += double(r.first) / double(r.second) / scale;
        scale *= 60;
    }
    // The number itself has no sign; south and west are told only by the reference letter. A
    // missing reference leaves the value positive.
    if (auto ref = exifString(exif, refKey); ref && !ref->empty() && std::toupper((*ref)[0]) == negativeRef)
        value = -value;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

void applyExif(const Exiv2::ExifData& exif, MediaMetadata& m) {
    // Values outside 1 to 8 are no EXIF orientation and leave the default in place.
    if (auto o = exifLong(exif, "Exif.Image.Orientation"); o && *o >= 1 && *o <= 8) m.orientation = int(*o);

    struct DateKeys { const char* date; const char* subsec; const char* offset; };
    static constexpr DateKeys keys[] = {
        {"Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal", "Exif.Photo.OffsetTimeOriginal"},
        {"Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTimeDigitized", "Exif.Photo.OffsetTimeDigitized"},
        {"Exif.Image.DateTime", "Exif.Photo.SubSecTime", "Exif.Photo.OffsetTime"},
    };
    // In order of preference: when the picture was taken, when it was digitised, when the file was
    // changed. A date that is missing or unreadable gives way to the next, and the first good one
    // ends the search.
    for (const auto& k : keys) {
        auto text = exifString(exif, k.date);
        if (!text) continue;
        auto date = parseExifDate(*text);
        if (!date) continue;
        // The digits are a decimal fraction, so leading zeros matter: "045" is 45 with three
        // digits, multiplied by ten six times to 45000000 ns, or 0.045 s.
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
        // Without an offset, the camera's local time stays as it was read, as if it were UTC.
        if (auto off = exifString(exif, k.offset)) {
            if (auto seconds = parseOffset(*off)) *date -= std::chrono::seconds(*seconds);
        }
        m.creationDate = date;
        break;
    }

    auto lat = gpsCoordinate(exif, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S');
    auto lon = gpsCoordinate(exif, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W');
    // Both halves must be present and in range, or neither is stored. Exactly 0, 0 is treated as
    // no position.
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
    // More than one marks an animated GIF or WebP in readImage.
    int pages = 1;
    std::string exif;  // the EXIF block the loader handed over (libheif's for HEIF), when there is one
};

std::optional<VipsHeader> vipsHeader(const fs::path& file) {
    if (!initializeImageRendering()) return std::nullopt;
    // O_NONBLOCK keeps the open from hanging if the path is a pipe.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    VipsSource* source = vips_source_new_from_descriptor(fd);  // takes its own duplicate
    ::close(fd);
    if (source == nullptr) {
        // libvips collects its messages in a buffer until it is cleared; they would otherwise turn
        // up in a later, unrelated error.
        vips_error_clear();
        return std::nullopt;
    }
    VipsImage* image = vips_image_new_from_source(source, "", nullptr);
    // The image holds its own reference to the source, so this one can go whether or not the load
    // succeeded.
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
    // libvips stacks loaded pages into one tall image: ten frames of 100 rows have height 1000 and
    // page-height 100. The size wanted is that of one frame.
    if (vips_image_get_typeof(image, "page-height")) {
        int pageHeight = 0;
        if (vips_image_get_int(image, "page-height", &pageHeight) == 0 && pageHeight > 0) h.height = pageHeight;
    }
    if (vips_image_get_typeof(image, VIPS_META_EXIF_NAME)) {
        const void* data = nullptr;
        std::size_t length = 0;
        if (vips_image_get_blob(image, VIPS_META_EXIF_NAME, &data, &length) == 0 && data != nullptr) {
            // The block belongs to the image and must be copied before the image is released
            // below.
            h.exif.assign(static_cast<const char*>(data), length);
        }
    }
    g_object_unref(image);
    return h;
}

// An EXIF block as loaders hand it over: the TIFF structure, perhaps behind the "Exif\0\0" of a JPEG
// segment. A damaged block gives nothing.
void applyExifBlock(std::string_view block, MediaMetadata& m) {
    // The length 6 is given because the prefix ends in two zero bytes, which a plain literal would
    // lose.
    if (block.substr(0, 6) == std::string_view("Exif\0\0", 6)) block.remove_prefix(6);
    // A TIFF header alone takes 8 bytes.
    if (block.size() < 8) return;
    try {
        Exiv2::ExifData exif;
        // Throws on a damaged block before applyExif runs, so `m` keeps what it had.
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block.data()), uint32_t(block.size()));
        applyExif(exif, m);
    } catch (const std::exception&) {
    }
}

// exiv2 maps TIFF-based files (TIFF and most camera RAW types) into memory, and a mapped file that another
// program shortens meanwhile ends the process with SIGBUS. Such files up to this size are read into memory
// and handed over as bytes; JPEG, PNG, GIF and WebP are read with plain reads by exiv2 itself.
constexpr std::uint64_t kMaxInMemoryMetadataRead = 256ull * 1024 * 1024;

// HEIF types are included, so they are read into memory as well.
bool exiv2MapsFile(std::string_view uti) {
    return uti == "public.tiff" || isRawType(uti) || platform::typeConforms(uti, "public.heif-standard");
}

// Needs m.uniformTypeIdentifier set beforehand, as the type decides how the file is read and whose
// size counts. exiv2 goes first and libvips then fills in or overrides; the quarter-turn swap
// comes last.
platform::Status readImage(const fs::path& file, const OpenFile& opened, MediaMetadata& m) {
    initializeMediaMetadata();
    int width = 0;
    int height = 0;
    bool exifFound = false;
    try {
        // Declared before `image`, which reads from this memory, so that it is destroyed after it.
        std::vector<std::uint8_t> bytes;
        Exiv2::Image::AutoPtr image;
        if (exiv2MapsFile(m.uniformTypeIdentifier) && opened.size() <= kMaxInMemoryMetadataRead) {
            bytes.resize(std::size_t(opened.size()));
            // Fails when the file has shrunk since it was opened.
            if (!opened.readExactly(0, bytes.data(), bytes.size())) return corrupt("Soubor je neúplný.");
            image = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
        } else {
            image = Exiv2::ImageFactory::open(file.string());
        }
        if (image.get() == nullptr) return corrupt("Soubor není obrázek.");
        image->readMetadata();
        applyExif(image->exifData(), m);
        // Remembered for HEIF, where libheif's block is used only if exiv2 found nothing.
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
    // exiv2 alone is enough for a JPEG or PNG with a known size. GIF and WebP need the page count,
    // and HEIF needs libheif's view.
    if (width <= 0 || height <= 0 || needPages || heif) {
        auto header = vipsHeader(file);
        if (!header) {
            // A GIF or WebP whose size exiv2 already knows survives this failure and only goes
            // without its animation flag.
            if (width <= 0 || height <= 0 || heif) return corrupt("Obrázek nelze přečíst.");
        } else {
            if (width <= 0 || height <= 0 || heif) {
                width = header->width;
                height = header->height;
            }
            // exiv2 0.27 finds no EXIF in the HEIF files that libheif writes (phones' among them); the
            // block libheif hands over is read instead.
            if (heif && !exifFound && !header->exif.empty()) applyExifBlock(header->exif, m);
            // Must follow applyExifBlock, which may have set the orientation stored in the EXIF.
            // libheif has already turned the picture, so keeping that value would turn it twice.
            if (heif) m.orientation = header->orientation;
            if (header->pages > 1) m.subtypes |= media_subtype::photoAnimated;
        }
    }
    if (width <= 0 || height <= 0) return corrupt("Obrázek nemá rozměry.");
    // Orientations 5 to 8 include a quarter turn: 4000 × 3000 with orientation 6 is shown, and
    // stored here, as 3000 × 4000.
    if (m.orientation >= 5) std::swap(width, height);
    m.pixelWidth = width;
    m.pixelHeight = height;
    return platform::okStatus();
}

// Videos, read with libavformat.

struct FormatContext {
    // Closed by the destructor, so the early returns in readVideo need no cleanup of their own.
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
    // libavformat's "mov" demuxer reads both QuickTime and MPEG-4.
    return "mov";
}

// libavutil reports counterclockwise degrees, while EXIF orientations describe the clockwise turn
// needed for display: -90 becomes 90 and orientation 6.
int orientationForRotation(double counterClockwiseDegrees) {
    long cw = std::lround(-counterClockwiseDegrees);
    // In C++ the remainder of a negative number is negative, so 360 is added: 90 counterclockwise
    // is -90, then 270, orientation 8. Angles that aren't quarter turns fall to 1.
    cw = ((cw % 360) + 360) % 360;
    switch (cw) {
        case 90: return 6;
        case 180: return 3;
        case 270: return 8;
        default: return 1;
    }
}

// An empty value counts as missing, so that the caller tries its next key.
std::optional<std::string> metadataValue(AVDictionary* dict, const char* key) {
    if (dict == nullptr) return std::nullopt;
    AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
    if (e == nullptr || e->value == nullptr || *e->value == '\0') return std::nullopt;
    return std::string(e->value);
}

// Opens the container with a fixed demuxer, picks the video stream and reads from it the size,
// duration, rotation, date, place and frame rate. The type must already be in `m`, since it
// chooses the demuxer.
platform::Status readVideo(const fs::path& file, MediaMetadata& m) {
    if (auto s = initializeImageRendering(); !s) return s;
    FormatContext fc;
    const AVInputFormat* format = av_find_input_format(demuxerFor(m.uniformTypeIdentifier));
    AVDictionary* options = nullptr;
    // Restricts libavformat to local files, even if the container refers to something else.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // "file:" keeps a name such as "concat:a|b" from being read as another protocol.
    const std::string url = "file:" + file.string();
    // On failure libavformat frees the context and sets the pointer to null, which the destructor
    // of FormatContext allows for.
    int rc = avformat_open_input(&fc.ctx, url.c_str(), format, &options);
    // Options that weren't used are left in the dictionary, so it is freed on both outcomes.
    av_dict_free(&options);
    if (rc < 0) return corrupt("Video nelze přečíst.");

    int index = av_find_best_stream(fc.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // Cover art in a sound file appears as a video stream with a single picture; it doesn't make
    // the file a video.
    if (index >= 0 && (fc.ctx->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC)) index = -1;
    if (index >= 0 && fc.ctx->streams[index]->codecpar->width <= 0) {
        // Some containers name the frame size only in the stream itself.
        fc.ctx->probesize = 5'000'000;
        // Reads and may decode part of the stream, at most about the probe size set above, so it
        // is done only when the header gave no width.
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
    // The container's duration is in microseconds: 12500000 is 12.5 s. Failing that, the stream's
    // own is used in units of its time base: 450000 at 1/90000 is 5 s. With neither, the duration
    // stays 0.
    if (fc.ctx->duration != AV_NOPTS_VALUE && fc.ctx->duration > 0)
        duration = double(fc.ctx->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        duration = double(stream->duration) * av_q2d(stream->time_base);
    m.duration = duration;

    std::size_t matrixSize = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
    // The display matrix is nine 32-bit numbers; a shorter block is ignored.
    if (matrix != nullptr && matrixSize >= 9 * sizeof(std::int32_t)) {
        double angle = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        // A degenerate matrix yields NaN, which leaves the orientation unchanged.
        if (std::isfinite(angle)) m.orientation = orientationForRotation(angle);
    }
    // 1920 × 1080 filmed upright, orientation 6, is stored as 1080 × 1920.
    if (m.orientation >= 5) std::swap(width, height);
    m.pixelWidth = width;
    m.pixelHeight = height;

    // The capture time with its offset (as phones write it) before the container's UTC creation time.
    for (const char* key : {"com.apple.quicktime.creationdate", "creation_time", "date"}) {
        // For each key the container's value goes before the stream's.
        auto value = metadataValue(fc.ctx->metadata, key);
        if (!value) value = metadataValue(stream->metadata, key);
        if (!value) continue;
        // A value that isn't a full date and time, such as a bare year under "date", is passed
        // over for the next key.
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
    // The average rate is preferred; the stream's base rate stands in when no average is known.
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    // 120000/1001, about 119.88, counts as high frame rate; 60 does not.
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) >= 100) m.subtypes |= media_subtype::videoHighFrameRate;
    return platform::okStatus();
}

// Goes by conformance, so a specific type such as public.jpeg is found through its parent. Types
// under none of the three are unknown, which readMediaMetadata refuses.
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
    // Stays -1 if the file can't be opened; the answer then comes from the name alone, without an
    // error.
    ssize_t n = -1;
    if (fd >= 0) {
        n = ::pread(fd, head.data(), head.size(), 0);
        ::close(fd);
    }
    if (n > 0) {
        // Recognised content wins over the extension.
        if (auto t = sniffContent(head.data(), std::size_t(n), originalFilename)) return t;
    }
    return typeFromExtension(originalFilename);
}

std::uint64_t subtypesFromFilename(std::string_view originalFilename, int mediaType) {
    auto slash = originalFilename.rfind('/');
    if (slash != std::string_view::npos) originalFilename.remove_prefix(slash + 1);
    // File systems may store "í" as a letter plus a combining accent. Composing the name first
    // lets it match the Czech prefixes below.
    std::string name = platform::toNfc(platform::repairUtf8(originalFilename));
    if (mediaType == media_type::image) {
        for (std::string_view prefix : {"Screenshot", "Screen Shot", "Snímek obrazovky"})
            if (startsWithCaseless(name, prefix)) return media_subtype::photoScreenshot;
    } else if (mediaType == media_type::video) {
        for (std::string_view prefix : {"Screen Recording", "Screencast", "Záznam obrazovky"})
            if (startsWithCaseless(name, prefix)) return media_subtype::videoScreenRecording;
    }
    // No flags, so the caller can combine the result with "or" unconditionally.
    return 0;
}

// The single entry for an import. Refusals come back as errors with a reason for the user, and an
// incomplete MediaMetadata is never returned.
platform::Result<MediaMetadata> readMediaMetadata(const fs::path& file, std::string_view originalFilename) {
    auto opened = OpenFile::open(file);
    if (!opened) return opened.error();
    const OpenFile& f = *opened;
    if (f.size() == 0) return corrupt("Soubor je prázdný.");
    std::array<std::uint8_t, 4096> head{};
    const std::size_t headLength = f.readAt(0, head.data(), head.size());

    // As in sniffUniformTypeIdentifier, content goes before the name, so a PNG called "x.jpg" is
    // handled as a PNG.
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
    // A type known only from the extension is not checked: the walkers expect the signature that
    // these bytes just failed to show. The reader called below has to judge such a file.
    if (sniffed) {
        if (auto reason = damage(*uti, f, animatedPng)) return corrupt(std::move(*reason));
    }
    if (animatedPng) m.subtypes |= media_subtype::photoAnimated;

    platform::Status status = mediaType == media_type::image ? readImage(file, f, m) : readVideo(file, m);
    if (!status) return status.error();
    // What the renderer would refuse never becomes an asset without a picture.
    if (std::uint64_t(m.pixelWidth) * std::uint64_t(m.pixelHeight) > kMaxImagePixels) {
        // The limit is tested on a 64-bit product, since 100000 × 100000 would not fit in 32 bits.
        std::string text = mediaType == media_type::image
                               ? "Obrázek má podle hlavičky %s × %s pixelů, víc, než lze zobrazit (nejvýš %s milionů)."
                               : "Video má podle hlavičky %s × %s pixelů, víc, než lze zobrazit (nejvýš %s milionů).";
        // Each pass replaces the first "%s" left, so the values must stand in the order of the
        // sentence: width, height, limit in millions.
        for (const std::string& value : {std::to_string(m.pixelWidth), std::to_string(m.pixelHeight),
                                         std::to_string(kMaxImagePixels / 1'000'000)})
            text.replace(text.find("%s"), 2, value);
        return corrupt(std::move(text));
    }
    // An MPEG-4 file of sound only is refused above by readVideo; a file named as one type but holding
    // another was caught by the content check.
    if (isRawType(m.uniformTypeIdentifier)) m.subtypes |= media_subtype::photoRAW;
    // Added to the flags already found, so a screenshot can also be marked as animated.
    m.subtypes |= subtypesFromFilename(originalFilename, mediaType);
    return m;
}

}  // namespace platform::photos
