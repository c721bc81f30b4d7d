/*
 * Fills an empty photo library with generated sample pictures and videos. A fixed item table
 * drives the work: each item is first written to a work folder as a drawn picture with EXIF data
 * or as an encoded clip, and then one library transaction imports the files and builds albums, a
 * folder and a shared album from them. The files have to exist before the transaction starts and
 * stay until it has committed. Drawing and colours come from per-item seeds, so the pictures look
 * alike from run to run. Failures travel back as status values, except inside the transaction
 * block, which throws.
 */
#include "platform/photos/demo_library.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <vips/vips.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include "platform/core/error.hpp"
#include "platform/core/files.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/uuid.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/library.hpp"
#include "platform/photos/media_metadata.hpp"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

platform::Error writeFailure(std::string reason) {
    return platform::makeError(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteUnknown,
                               std::move(reason));
}

// A small deterministic generator for colours and shapes.
struct Random {
    std::uint32_t state;
    // A state of zero would stay zero through the shifts in next(); the added constant gives seed
    // 0 a non-zero start.
    explicit Random(std::uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Gives 0 to n - 1. A non-positive n gives 0 without dividing by it and without advancing the
    // generator.
    int below(int n) { return n <= 0 ? 0 : int(next() % std::uint32_t(n)); }
};

struct Rgb {
    std::uint8_t r, g, b;
};

// Each channel lies between 40 and 239, which avoids near-black and near-white. Braces evaluate
// left to right, so red, green and blue take their draws in a fixed order.
Rgb colour(Random& random) {
    return Rgb{std::uint8_t(40 + random.below(200)), std::uint8_t(40 + random.below(200)),
               std::uint8_t(40 + random.below(200))};
}

// A diagonal gradient between two colours with a few circles and bars on it.
std::vector<std::uint8_t> drawPicture(int width, int height, std::uint32_t seed) {
    Random random(seed);
    Rgb a = colour(random);
    Rgb b = colour(random);
    // Rows are packed without padding, three bytes a pixel, which is the layout
    // writeGeneratedPhoto hands to libvips.
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
    // The largest x + y in the picture, so t runs from 0 at the top left to 1 at the bottom right:
    // for 4 by 3 pixels span is 5 and the last pixel has 3 + 2. The minimum of 1 prevents a
    // division by zero for a single pixel.
    const double span = std::max(1, width + height - 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double t = (x + y) / span;
            std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 3];
            p[0] = std::uint8_t(a.r + (b.r - a.r) * t);
            p[1] = std::uint8_t(a.g + (b.g - a.g) * t);
            p[2] = std::uint8_t(a.b + (b.b - a.b) * t);
        }
    }
    // Two to five shapes. Each draw advances the same generator, so adding or reordering one
    // changes every later shape of a given seed.
    int shapes = 2 + random.below(4);
    for (int s = 0; s < shapes; ++s) {
        Rgb c = colour(random);
        int cx = random.below(width);
        int cy = random.below(height);
        // Between a third and a seventh of the shorter side, at least 2: a shorter side of 450
        // gives 150 down to 64.
        int radius = std::max(2, std::min(width, height) / (3 + random.below(5)));
        bool circle = random.below(2) == 0;
        // Both loops are clipped to the picture, because a centre near an edge would otherwise
        // lead to writes outside the buffer.
        for (int y = std::max(0, cy - radius); y < std::min(height, cy + radius); ++y) {
            for (int x = std::max(0, cx - radius); x < std::min(width, cx + radius); ++x) {
                if (circle && (x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
                std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 3];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
        }
    }
    return pixels;
}

// Owns one reference to an image and drops it on leaving scope, so the early returns below need no
// cleanup. Pass it by reference, since a copy would drop the same reference again.
struct VipsImageRef {
    VipsImage* image = nullptr;
    ~VipsImageRef() {
        if (image != nullptr) g_object_unref(image);
    }
};

// Draws the caption in white near the bottom; a machine without fonts simply gets no caption.
void drawCaption(VipsImageRef& picture, const std::string& caption, int width, int height) {
    if (caption.empty()) return;
    VipsImageRef text;
    // The size follows the picture height, for example 50 for 700 rows, and never goes below 8.
    const std::string font = "sans bold " + std::to_string(std::max(8, height / 14));
    if (vips_text(&text.image, caption.c_str(), "font", font.c_str(), "width", std::max(16, width - 20), "dpi", 72,
                  nullptr) != 0) {
        // A missing caption is not an error for the caller, so the text is cleared from the
        // libvips error buffer, where it would otherwise be mixed into a later message.
        vips_error_clear();
        return;
    }
    int tw = vips_image_get_width(text.image);
    int th = vips_image_get_height(text.image);
    // Text larger than the picture cannot be placed inside it, so the picture is left without a
    // caption.
    if (tw <= 0 || th <= 0 || tw > width || th > height) return;
    VipsImageRef placed;
    // Puts the text mask on a canvas of the picture's size, centred, with a tenth of the height
    // free below. With 700 rows and text 60 high, the top is at 700 - 60 - 70 = 570.
    if (vips_embed(text.image, &placed.image, (width - tw) / 2, std::max(0, height - th - height / 10), width,
                   height, nullptr) != 0) {
        vips_error_clear();
        return;
    }
    double white[3] = {255, 255, 255};
    VipsImageRef ink;
    VipsImageRef out;
    // Makes a white image by adding 255 to each band of a black one. The linear step yields
    // floating-point pixels, hence the cast back to bytes before blending, which keeps the result
    // in the picture's format.
    if (vips_black(&ink.image, width, height, "bands", 3, nullptr) != 0 ||
        vips_linear(ink.image, &out.image, std::array<double, 3>{1, 1, 1}.data(), white, 3, nullptr) != 0) {
        vips_error_clear();
        return;
    }
    VipsImageRef blended;
    VipsImageRef inkUchar;
    if (vips_cast_uchar(out.image, &inkUchar.image, nullptr) != 0 ||
        vips_ifthenelse(placed.image, inkUchar.image, picture.image, &blended.image, "blend", TRUE, nullptr) != 0) {
        vips_error_clear();
        return;
    }
    // The caller's reference now holds the captioned image; the old one is released with blended,
    // while the new image keeps its own hold on the inputs it still has to read.
    std::swap(picture.image, blended.image);
}

// Expects a time already shifted to local time. Rounding down rather than towards zero keeps the
// time of day non-negative for dates before 1970. EXIF separates the date with colons too, as in
// 2019:08:03 11:12:00.
std::string exifDateText(Date local) {
    auto days = floor<std::chrono::days>(local);
    year_month_day ymd{days};
    hh_mm_ss<seconds> time{floor<seconds>(local - days)};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d:%02u:%02u %02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()));
    return buffer;
}

// Takes UTC and marks it with Z, as in 2021-02-14T11:02:00.000000Z, the form used for the creation
// time in the video container.
std::string isoDateText(Date utc) {
    auto days = floor<std::chrono::days>(utc);
    year_month_day ymd{days};
    hh_mm_ss<microseconds> time{floor<microseconds>(utc - days)};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%06ldZ", int(ymd.year()),
                  unsigned(ymd.month()), unsigned(ymd.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()), long(time.subseconds().count()));
    return buffer;
}

// Splits an angle into degrees, minutes and seconds as fractions. 50.0875 becomes 50/1, 5/1 and
// 150000/10000, that is 15 seconds. The sign is dropped here; writeExif records it in the N/S and
// E/W reference tags.
Exiv2::URationalValue degreesValue(double value) {
    value = std::abs(value);
    double degrees = std::floor(value);
    double minutes = std::floor((value - degrees) * 60);
    double seconds = ((value - degrees) * 60 - minutes) * 60;
    Exiv2::URationalValue v;
    v.value_.push_back({std::uint32_t(degrees), 1});
    v.value_.push_back({std::uint32_t(minutes), 1});
    v.value_.push_back({std::uint32_t(std::lround(seconds * 10000)), 10000});
    return v;
}

platform::Status writeExif(const fs::path& file, const GeneratedPhoto& photo) {
    initializeMediaMetadata();
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        if (image.get() == nullptr) return writeFailure("EXIF nelze zapsat.");
        // Reading first means that writing back adds to the metadata already in the file instead
        // of replacing it.
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        if (!photo.cameraMake.empty()) exif["Exif.Image.Make"] = photo.cameraMake;
        if (!photo.cameraModel.empty()) exif["Exif.Image.Model"] = photo.cameraModel;
        // Records how a viewer should turn the picture; the pixels stay as drawn. EXIF defines the
        // values 1 to 8, so others are clamped.
        exif["Exif.Image.Orientation"] = std::uint16_t(std::clamp(photo.orientation, 1, 8));
        if (photo.dateTaken) {
            // EXIF holds wall-clock time: 09:12 UTC with an offset of 120 minutes is written as
            // 11:12. Without an offset the UTC time is written and the offset tag is left out.
            Date local = *photo.dateTaken + minutes(photo.utcOffsetMinutes.value_or(0));
            exif["Exif.Photo.DateTimeOriginal"] = exifDateText(local);
            exif["Exif.Photo.DateTimeDigitized"] = exifDateText(local);
            // The main date tag stops at whole seconds, so the fraction goes into its own tag.
            // This is what tells the burst frames apart: they get 000, 120, 240 and 360.
            auto millis = duration_cast<milliseconds>(local - floor<seconds>(local)).count();
            char sub[24];
            std::snprintf(sub, sizeof sub, "%03ld", long(millis));
            exif["Exif.Photo.SubSecTimeOriginal"] = std::string(sub);
            if (photo.utcOffsetMinutes) {
                int offset = *photo.utcOffsetMinutes;
                char text[24];
                // The sign is written separately because integer division would lose it: -30 / 60
                // is 0, yet the text must be -00:30.
                std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                              std::abs(offset) % 60);
                exif["Exif.Photo.OffsetTimeOriginal"] = std::string(text);
            }
        }
        // A position needs both coordinates; with one alone no GPS tag is written.
        if (photo.latitude && photo.longitude) {
            auto version = Exiv2::Value::create(Exiv2::unsignedByte);
            version->read("2 2 0 0");
            exif["Exif.GPSInfo.GPSVersionID"] = *version;
            exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string(*photo.latitude < 0 ? "S" : "N");
            exif["Exif.GPSInfo.GPSLatitude"] = degreesValue(*photo.latitude);
            exif["Exif.GPSInfo.GPSLongitudeRef"] = std::string(*photo.longitude < 0 ? "W" : "E");
            exif["Exif.GPSInfo.GPSLongitude"] = degreesValue(*photo.longitude);
        }
        if (!photo.lensModel.empty()) exif["Exif.Photo.LensModel"] = photo.lensModel;
        image->writeMetadata();
    } catch (const std::exception&) {
        return writeFailure("EXIF nelze zapsat.");
    }
    return platform::okStatus();
}

// Gives the extension without its dot, so IMG_1001.JPG yields jpg and a name without an extension
// yields an empty string.
std::string lowerExtension(const fs::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Video encoding state, released in reverse order.
struct Encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Runs on every return from encodeVideo, however early. The FFmpeg free functions accept
    // members that are still null. The output is closed before the format context is freed,
    // because the context holds the pointer to it.
    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

// Writes out the packets the encoder has ready. Both end conditions count as success: EAGAIN means
// it wants another frame, and EOF means it has been flushed completely.
bool drainPackets(Encoder& e, AVStream* stream) {
    for (;;) {
        int rc = avcodec_receive_packet(e.codec, e.packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        if (e.packet->duration == 0) e.packet->duration = 1;  // one frame, so that the last frame counts
        // The muxer may replace the stream's time base when the header is written, so timestamps
        // are converted from frame units. At 30 frames a second with a stream base of 1/15360,
        // frame 2 becomes 1024.
        av_packet_rescale_ts(e.packet, e.codec->time_base, stream->time_base);
        e.packet->stream_index = stream->index;
        // Takes over the packet's data and leaves the packet blank, so the next round can reuse
        // it.
        if (av_interleaved_write_frame(e.format, e.packet) < 0) return false;
    }
}

platform::Status encodeVideo(const fs::path& file, const GeneratedVideo& video) {
    // The pixel format stores colour at half the width and height, so both sides must be even.
    if (video.width < 2 || video.height < 2 || video.width % 2 != 0 || video.height % 2 != 0 ||
        video.framesPerSecond < 1 || video.duration <= 0)
        return writeFailure("Neplatné rozměry videa.");
    Encoder e;
    const char* muxer = lowerExtension(file) == "mov" ? "mov" : "mp4";
    if (avformat_alloc_output_context2(&e.format, nullptr, muxer, file.c_str()) < 0 || e.format == nullptr)
        return writeFailure("Video nelze vytvořit.");
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    // Without libx264 the clip is made with FFmpeg's MPEG-4 encoder instead; only when neither
    // exists does the call fail.
    if (codec == nullptr) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (codec == nullptr) return writeFailure("Chybí kodér videa.");
    AVStream* stream = avformat_new_stream(e.format, nullptr);
    e.codec = avcodec_alloc_context3(codec);
    if (stream == nullptr || e.codec == nullptr) return writeFailure("Video nelze vytvořit.");
    e.codec->width = video.width;
    e.codec->height = video.height;
    // One tick is one frame, which lets the frame loop use the frame number as its timestamp.
    e.codec->time_base = AVRational{1, video.framesPerSecond};
    e.codec->framerate = AVRational{video.framesPerSecond, 1};
    e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    e.codec->gop_size = video.framesPerSecond;
    e.codec->bit_rate = 400'000;
    e.codec->thread_count = 1;
    // Some containers keep the codec's setup data in the file header instead of in the stream. The
    // encoder has to know this before it is opened.
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std::string_view(codec->name) == "libx264") {
        av_opt_set(e.codec->priv_data, "preset", "ultrafast", 0);
        av_opt_set(e.codec->priv_data, "crf", "30", 0);
    }
    if (avcodec_open2(e.codec, codec, nullptr) < 0) return writeFailure("Kodér videa nelze spustit.");
    // Copied after opening, since that is when the encoder has produced its setup data.
    if (avcodec_parameters_from_context(stream->codecpar, e.codec) < 0) return writeFailure("Video nelze vytvořit.");
    stream->time_base = e.codec->time_base;
    if (video.rotationClockwise % 360 != 0) {
        // The rotation is stored beside the stream as a display matrix, while the frames
        // themselves are encoded unturned. Like the metadata below, it must be set before the
        // header is written.
        auto* matrix = reinterpret_cast<std::int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        if (matrix == nullptr) return writeFailure("Video nelze vytvořit.");
        av_display_rotation_set(matrix, double(video.rotationClockwise));
    }
    if (video.creationDate) av_dict_set(&e.format->metadata, "creation_time", isoDateText(*video.creationDate).c_str(), 0);
    if (video.latitude && video.longitude) {
        char place[48];
        // Zero padding gives the latitude two whole digits and the longitude three, each with a
        // sign: Lisbon becomes +38.7223-009.1393/.
        std::snprintf(place, sizeof place, "%+08.4f%+09.4f/", *video.latitude, *video.longitude);
        av_dict_set(&e.format->metadata, "location", place, 0);
    }
    // From here on a failure can leave an incomplete file behind; writeGeneratedVideo removes it.
    if (avio_open(&e.format->pb, file.c_str(), AVIO_FLAG_WRITE) < 0) return writeFailure("Video nelze zapsat.");
    if (avformat_write_header(e.format, nullptr) < 0) return writeFailure("Video nelze zapsat.");

    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (e.frame == nullptr || e.packet == nullptr) return writeFailure("Video nelze vytvořit.");
    e.frame->format = e.codec->pix_fmt;
    e.frame->width = video.width;
    e.frame->height = video.height;
    if (av_frame_get_buffer(e.frame, 0) < 0) return writeFailure("Video nelze vytvořit.");
    Random random(video.seed);
    // The bases leave room for the patterns added below: brightness reaches at most 179 + 63 = 242
    // and colour 191 + 31 = 222, so no byte wraps round.
    const int baseY = 60 + random.below(120);
    const int baseU = 64 + random.below(128);
    const int baseV = 64 + random.below(128);
    // Rounded to whole frames, with at least one: 0.01 seconds at 25 frames a second rounds to 0
    // and still gives a frame.
    const int frames = std::max(1, int(std::lround(video.duration * video.framesPerSecond)));
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold the previous frame's buffer. This call then gives the frame a
        // buffer of its own, so drawing does not alter a picture waiting to be encoded.
        if (av_frame_make_writable(e.frame) < 0) return writeFailure("Video nelze vytvořit.");
        for (int y = 0; y < video.height; ++y)
            for (int x = 0; x < video.width; ++x)
                e.frame->data[0][y * e.frame->linesize[0] + x] = std::uint8_t(baseY + ((x + y + i * 3) % 64));
        for (int y = 0; y < video.height / 2; ++y) {
            for (int x = 0; x < video.width / 2; ++x) {
                e.frame->data[1][y * e.frame->linesize[1] + x] = std::uint8_t(baseU + ((y + i) % 32));
                e.frame->data[2][y * e.frame->linesize[2] + x] = std::uint8_t(baseV + ((x + i * 2) % 32));
            }
        }
        e.frame->pts = i;
        if (avcodec_send_frame(e.codec, e.frame) < 0 || !drainPackets(e, stream))
            return writeFailure("Video nelze zakódovat.");
    }
    // A null frame tells the encoder that no more input follows; the drain then collects the
    // frames it was still holding back.
    if (avcodec_send_frame(e.codec, nullptr) < 0 || !drainPackets(e, stream)) return writeFailure("Video nelze zakódovat.");
    // The trailer completes the container's index, without which an MP4 or MOV file of this kind
    // cannot be played.
    if (av_write_trailer(e.format) < 0) return writeFailure("Video nelze zapsat.");
    return platform::okStatus();
}

}  // namespace

// Draws the picture, adds the caption, saves by extension and, for JPEG, adds the EXIF data in a
// second pass over the saved file. Other formats get no date, place or orientation.
platform::Status writeGeneratedPhoto(const fs::path& file, const GeneratedPhoto& photo) {
    if (auto s = initializeImageRendering(); !s) return s.error();
    // Widened to 64 bits before multiplying, so large sides cannot overflow and slip under the
    // limit.
    if (photo.width < 1 || photo.height < 1 || std::uint64_t(photo.width) * photo.height > kMaxImagePixels)
        return writeFailure("Neplatné rozměry obrázku.");
    // libvips uses this memory without copying it and reads it as late as the save. It is declared
    // before picture so that it is destroyed after it.
    std::vector<std::uint8_t> pixels = drawPicture(photo.width, photo.height, photo.seed);
    VipsImageRef picture;
    picture.image = vips_image_new_from_memory(pixels.data(), pixels.size(), photo.width, photo.height, 3,
                                               VIPS_FORMAT_UCHAR);
    if (picture.image == nullptr) {
        vips_error_clear();
        return writeFailure("Obrázek nelze vytvořit.");
    }
    drawCaption(picture, photo.caption, photo.width, photo.height);
    std::string ext = lowerExtension(file);
    bool jpeg = ext == "jpg" || ext == "jpeg" || ext == "jpe";
    int rc = jpeg ? vips_jpegsave(picture.image, file.c_str(), "Q", photo.quality, nullptr)
                  : vips_image_write_to_file(picture.image, file.c_str(), nullptr);
    if (rc != 0) {
        vips_error_clear();
        return writeFailure("Obrázek nelze zapsat.");
    }
    if (jpeg) return writeExif(file, photo);
    return platform::okStatus();
}

platform::Status writeGeneratedVideo(const fs::path& file, const GeneratedVideo& video) {
    // The encoder state is gone by the time this returns, so the output is already closed when a
    // failed clip is removed. An error from the removal is ignored in favour of the encoding
    // error.
    auto status = encodeVideo(file, video);
    if (!status) {
        std::error_code ec;
        fs::remove(file, ec);
    }
    return status;
}

namespace {

// Decimal degrees, with south and west negative, as in Lisbon's longitude.
struct Place {
    const char* name;
    double latitude;
    double longitude;
};
constexpr Place kPrague{"Praha", 50.0875, 14.4213};
constexpr Place kBrno{"Brno", 49.1951, 16.6068};
constexpr Place kKrumlov{"Český Krumlov", 48.8127, 14.3175};
constexpr Place kSnezka{"Sněžka", 50.7360, 15.7399};
constexpr Place kVienna{"Vídeň", 48.2082, 16.3738};
constexpr Place kLisbon{"Lisabon", 38.7223, -9.1393};
constexpr Place kOslo{"Oslo", 59.9139, 10.7522};

// Item dates are entered in UTC; the local offset is kept beside them and applied when the EXIF
// text is written.
Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0, int millis = 0) {
    return Date(sys_days(year_month_day{year{y}, month{mo}, day{d}})) + hours(h) + minutes(mi) + seconds(s) +
           milliseconds(millis);
}

// One generated item of the demo library.
struct DemoItem {
    std::string name;
    bool video = false;
    Date date;
    // Used for the EXIF data of photos. Clips store their date in UTC and ignore it.
    int utcOffsetMinutes = 60;
    std::optional<Place> place;
    std::string caption;
    bool favorite = false;
    int orientation = 1;
    std::string album;         // album title, empty for none
    bool shared = false;       // in the shared album
    std::string burst;         // burst identifier
    bool burstRepresentative = false;
    // Such a clip is no item of its own: generate writes it next to the photo, and the transaction
    // attaches it to the photo's asset.
    std::string pairedVideo;   // file name of the paired video of a live photo
    std::uint32_t seed = 1;
};

// Album titles also serve as keys: an item joins an album when its album text equals a title that
// createDemoLibrary builds. With any other text it would be imported but belong to no album.
constexpr const char* kTravelFolder = "Cestování";
constexpr const char* kLisbonAlbum = "Lisabon 2022";
constexpr const char* kNorwayAlbum = "Norsko 2023";
constexpr const char* kFamilyAlbum = "Rodina";
constexpr const char* kSharedAlbum = "Sdílené s rodinou";

std::vector<DemoItem> demoItems() {
    std::vector<DemoItem> items;
    std::uint32_t seed = 11;
    // The returned reference is for setting further fields at once. The next call may move the
    // vector's elements, so it must not be kept beyond that.
    auto photo = [&](std::string name, Date date, int offset, std::optional<Place> place, std::string caption) -> DemoItem& {
        DemoItem item;
        item.name = std::move(name);
        item.date = date;
        item.utcOffsetMinutes = offset;
        item.place = place;
        item.caption = std::move(caption);
        // Seeds count up from 11 in list order, so an item inserted in the middle changes the look
        // of those after it.
        item.seed = seed++;
        items.push_back(std::move(item));
        return items.back();
    };
    photo("IMG_1001.JPG", utc(2019, 8, 3, 9, 12), 120, kKrumlov, "Krumlov").favorite = true;
    photo("IMG_1002.JPG", utc(2019, 8, 4, 15, 40), 120, kKrumlov, "Vltava");
    {
        auto& p = photo("IMG_2001.JPG", utc(2020, 12, 24, 17, 5), 60, kPrague, "Štědrý večer");
        p.favorite = true;
        p.album = kFamilyAlbum;
    }
    photo("IMG_2002.JPG", utc(2021, 2, 14, 10, 30), 60, kSnezka, "Sněžka");
    {
        auto& v = photo("VID_2003.MP4", utc(2021, 2, 14, 11, 2), 60, kSnezka, "");
        v.video = true;
    }
    photo("IMG_3001.JPG", utc(2022, 6, 18, 18, 45), 60, kLisbon, "Alfama").favorite = true;
    photo("IMG_3002.JPG", utc(2022, 6, 19, 11, 20), 60, kLisbon, "Tramvaj 28");
    photo("IMG_3003.JPG", utc(2022, 6, 20, 19, 55), 60, kLisbon, "Belém").orientation = 6;
    // Covers the three items added last, so it has to follow the Lisbon photos directly, and its
    // count must change with their number.
    for (auto i = items.size() - 3; i < items.size(); ++i) items[i].album = kLisbonAlbum;
    photo("IMG_4001.JPG", utc(2023, 7, 9, 8, 15), 120, kOslo, "Fjord").album = kNorwayAlbum;
    photo("IMG_4002.JPG", utc(2023, 7, 10, 20, 30), 120, kOslo, "Opera").album = kNorwayAlbum;
    {
        auto& v = photo("VID_4003.MOV", utc(2023, 7, 11, 12, 0), 120, kOslo, "");
        v.video = true;
        v.album = kNorwayAlbum;
    }
    photo("IMG_5001.JPG", utc(2024, 5, 1, 13, 10), 120, kVienna, "Prátr");
    photo("IMG_5002.JPG", utc(2024, 9, 15, 16, 0), 120, std::nullopt, "Zahrada").album = kFamilyAlbum;
    photo("SHARED_01.JPG", utc(2024, 12, 24, 16, 30), 60, kPrague, "Stromeček").shared = true;
    photo("SHARED_02.JPG", utc(2024, 12, 25, 12, 0), 60, kPrague, "Oběd").shared = true;
    photo("IMG_6001.JPG", utc(2025, 3, 8, 10, 45), 60, kPrague, "Karlův most");
    // New in each run and shared by the four frames, which is what ties them into one burst.
    const std::string burst = platform::newUuidString();
    for (int i = 0; i < 4; ++i) {
        auto& b = photo("IMG_7001_BURST" + std::to_string(i + 1) + ".JPG", utc(2025, 6, 1, 14, 20, 7, i * 120), 120,
                        kBrno, "Série " + std::to_string(i + 1));
        b.burst = burst;
        b.burstRepresentative = i == 0;
    }
    {
        auto& live = photo("IMG_8001.JPG", utc(2025, 8, 20, 17, 30), 120, kPrague, "Živá fotka");
        live.pairedVideo = "IMG_8001.MOV";
        live.album = kFamilyAlbum;
    }
    // The name shows local time: 12:03:11 UTC plus 120 minutes is 14:03:11.
    photo("Snímek obrazovky 2025-10-02 v 14.03.11.png", utc(2025, 10, 2, 12, 3, 11), 120, std::nullopt, "");
    return items;
}

// The test is case-sensitive. It decides both that generate skips the photo details and that the
// import sets the creation date itself.
bool isScreenshotName(const std::string& name) { return name.ends_with(".png"); }

// Has three outcomes: a clip, a screenshot without photo details, or a photo that may bring a
// paired clip. The first failure ends it.
platform::Status generate(const fs::path& folder, const DemoItem& item) {
    fs::path file = folder / item.name;
    if (item.video) {
        GeneratedVideo video;
        video.duration = 3.0;
        video.seed = item.seed;
        video.creationDate = item.date;
        if (item.place) {
            video.latitude = item.place->latitude;
            video.longitude = item.place->longitude;
        }
        return writeGeneratedVideo(file, video);
    }
    GeneratedPhoto photo;
    photo.seed = item.seed;
    photo.caption = item.caption;
    // Returns before date and place are filled in, because a PNG gets no EXIF data from
    // writeGeneratedPhoto.
    if (isScreenshotName(item.name)) {
        photo.width = 720;
        photo.height = 450;
        return writeGeneratedPhoto(file, photo);
    }
    photo.dateTaken = item.date;
    photo.utcOffsetMinutes = item.utcOffsetMinutes;
    if (item.place) {
        photo.latitude = item.place->latitude;
        photo.longitude = item.place->longitude;
    }
    photo.orientation = item.orientation;
    if (auto s = writeGeneratedPhoto(file, photo); !s) return s;
    if (!item.pairedVideo.empty()) {
        GeneratedVideo video;
        video.width = 320;
        video.height = 240;
        video.duration = 2.0;
        video.seed = item.seed;
        // The paired clip shares the photo's date, place and seed, so the two halves of the live
        // photo agree.
        video.creationDate = item.date;
        if (item.place) {
            video.latitude = item.place->latitude;
            video.longitude = item.place->longitude;
        }
        return writeGeneratedVideo(folder / item.pairedVideo, video);
    }
    return platform::okStatus();
}

// A private folder for the generated files, removed afterwards.
class WorkFolder {
public:
    static platform::Result<WorkFolder> make(const fs::path& requested) {
        WorkFolder w;
        // A folder named by the caller is created if needed and left in place afterwards; only a
        // temporary one is owned and removed.
        if (!requested.empty()) {
            if (auto s = platform::createDirectories(requested); !s) return s.error();
            w.path_ = requested;
            return w;
        }
        auto base = platform::temporaryDirectory();
        if (!base) return base.error();
        std::string pattern = (*base / "demo-library-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) return platform::fileWriteError(errno);
        w.path_ = pattern;
        w.owned_ = true;
        return w;
    }
    WorkFolder() = default;
    // The source gives up ownership. Otherwise its destructor would delete the folder while the
    // new object still uses it, as soon as make returns.
    WorkFolder(WorkFolder&& o) noexcept : path_(std::move(o.path_)), owned_(std::exchange(o.owned_, false)) {}
    WorkFolder& operator=(WorkFolder&&) = delete;
    ~WorkFolder() {
        if (owned_) (void)platform::removeTree(path_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    bool owned_ = false;
};

}  // namespace

// Generates the files, then imports them in one transaction. It refuses a library that already has
// assets.
platform::Result<DemoLibrarySummary> createDemoLibrary(Library& library, const fs::path& workFolder) {
    if (auto s = library.openStatus(); !s) return s.error();
    FetchOptions everything;
    // Hidden and shared assets count as well, so a library holding nothing else is not taken for
    // empty.
    everything.includeHiddenAssets = true;
    everything.includeAssetSourceTypes = source_type::all;
    if (library.fetchAssets(everything).count() > 0)
        return platform::makeError(kPhotosErrorDomain, photos_error::changeNotSupported,
                                   "Knihovna už obsahuje fotky; ukázkové fotky se přidávají jen do prázdné knihovny.");

    // Lives until the function returns, and so past the commit, which is when the library copies
    // the files.
    auto folder = WorkFolder::make(workFolder);
    if (!folder) return folder.error();
    const std::vector<DemoItem> items = demoItems();
    // Generation finishes before any request is made, so a failure here leaves the library
    // untouched.
    for (const auto& item : items) {
        if (auto s = generate(folder->path(), item); !s) return s.error();
    }

    DemoLibrarySummary summary;
    auto status = library.performChangesAndWait([&](LibraryChanges& changes) {
        std::map<std::string, std::vector<ObjectPlaceholder>> albumMembers;
        std::vector<ObjectPlaceholder> sharedMembers;
        for (const auto& item : items) {
            auto request = changes.creationRequestForAssetFromFile(folder->path() / item.name);
            // A throw from the block abandons every request of it: the demo is all or nothing.
            if (!request) throw platform::ErrorException(request.error());
            if (item.favorite) request->setFavorite(true);
            if (item.place) request->setLocation(Location{item.place->latitude, item.place->longitude});
            // The PNG carries no date of its own, so the item's date is set on the request.
            if (isScreenshotName(item.name)) request->setCreationDate(item.date);
            if (item.shared) {
                request->setSourceType(source_type::cloudShared);
                // Placeholders stand in for assets that do not exist yet. They are gathered here
                // because the albums are requested after the loop.
                sharedMembers.push_back(request->placeholderForCreatedAsset());
            }
            if (!item.burst.empty()) request->setBurst(item.burst, item.burstRepresentative);
            if (!item.pairedVideo.empty()) {
                if (auto s = request->addResource(ResourceType::pairedVideo, folder->path() / item.pairedVideo); !s)
                    throw platform::ErrorException(s.error());
                request->setMediaSubtypes(media_subtype::photoLive);
            }
            if (!item.album.empty()) albumMembers[item.album].push_back(request->placeholderForCreatedAsset());
            (item.video ? summary.videos : summary.photos) += 1;
        }
        auto travel = changes.creationRequestForCollectionList(kTravelFolder);
        std::vector<ObjectPlaceholder> travelAlbums;
        for (const char* title : {kLisbonAlbum, kNorwayAlbum, kFamilyAlbum}) {
            auto album = changes.creationRequestForAssetCollection(title);
            // Members keep the order of the item list. A title without items would simply yield an
            // empty album.
            album.addAssets(albumMembers[title]);
            // The family album stays at the top level, so the travel folder receives the Lisbon
            // and Norway albums. The comparison is by text, not by pointer.
            if (std::string_view(title) != kFamilyAlbum) travelAlbums.push_back(*album.placeholderForCreatedAssetCollection());
            ++summary.albums;
        }
        travel.addChildCollections(travelAlbums);
        ++summary.folders;
        auto shared = changes.creationRequestForSharedAlbum(kSharedAlbum);
        shared.addAssets(sharedMembers);
        ++summary.sharedAlbums;
    });
    // The counts were raised while the requests were recorded, so they are returned only after a
    // successful commit. The item list adds 20 photos and 2 videos; the paired clip is not
    // counted.
    if (!status) return status.error();
    return summary;
}

}  // namespace platform::photos
