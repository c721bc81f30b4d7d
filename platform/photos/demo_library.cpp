#include "platform/photos/demo_library.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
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
#include "platform/photos/image_renderer.hpp"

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
    explicit Random(std::uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    int below(int n) { return n <= 0 ? 0 : int(next() % std::uint32_t(n)); }
};

struct Rgb {
    std::uint8_t r, g, b;
};

Rgb colour(Random& random) {
    return Rgb{std::uint8_t(40 + random.below(200)), std::uint8_t(40 + random.below(200)),
               std::uint8_t(40 + random.below(200))};
}

// A diagonal gradient between two colours with a few circles and bars on it.
std::vector<std::uint8_t> drawPicture(int width, int height, std::uint32_t seed) {
    Random random(seed);
    Rgb a = colour(random);
    Rgb b = colour(random);
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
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
    int shapes = 2 + random.below(4);
    for (int s = 0; s < shapes; ++s) {
        Rgb c = colour(random);
        int cx = random.below(width);
        int cy = random.below(height);
        int radius = std::max(2, std::min(width, height) / (3 + random.below(5)));
        bool circle = random.below(2) == 0;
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
    if (vips_text(&text.image, caption.c_str(), "width", std::max(16, width - 20), "dpi",
                  std::max(36, height / 5), nullptr) != 0) {
        vips_error_clear();
        return;
    }
    int tw = vips_image_get_width(text.image);
    int th = vips_image_get_height(text.image);
    if (tw <= 0 || th <= 0 || tw > width || th > height) return;
    VipsImageRef placed;
    if (vips_embed(text.image, &placed.image, (width - tw) / 2, std::max(0, height - th - height / 10), width,
                   height, nullptr) != 0) {
        vips_error_clear();
        return;
    }
    double white[3] = {255, 255, 255};
    VipsImageRef ink;
    VipsImageRef out;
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
    std::swap(picture.image, blended.image);
}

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
    try {
        auto image = Exiv2::ImageFactory::open(file.string());
        if (image.get() == nullptr) return writeFailure("EXIF nelze zapsat.");
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        if (!photo.cameraMake.empty()) exif["Exif.Image.Make"] = photo.cameraMake;
        if (!photo.cameraModel.empty()) exif["Exif.Image.Model"] = photo.cameraModel;
        exif["Exif.Image.Orientation"] = std::uint16_t(std::clamp(photo.orientation, 1, 8));
        if (photo.dateTaken) {
            Date local = *photo.dateTaken + minutes(photo.utcOffsetMinutes.value_or(0));
            exif["Exif.Photo.DateTimeOriginal"] = exifDateText(local);
            exif["Exif.Photo.DateTimeDigitized"] = exifDateText(local);
            auto millis = duration_cast<milliseconds>(local - floor<seconds>(local)).count();
            char sub[24];
            std::snprintf(sub, sizeof sub, "%03ld", long(millis));
            exif["Exif.Photo.SubSecTimeOriginal"] = std::string(sub);
            if (photo.utcOffsetMinutes) {
                int offset = *photo.utcOffsetMinutes;
                char text[24];
                std::snprintf(text, sizeof text, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                              std::abs(offset) % 60);
                exif["Exif.Photo.OffsetTimeOriginal"] = std::string(text);
            }
        }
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

bool drainPackets(Encoder& e, AVStream* stream) {
    for (;;) {
        int rc = avcodec_receive_packet(e.codec, e.packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return false;
        if (e.packet->duration == 0) e.packet->duration = 1;  // one frame, so that the last frame counts
        av_packet_rescale_ts(e.packet, e.codec->time_base, stream->time_base);
        e.packet->stream_index = stream->index;
        if (av_interleaved_write_frame(e.format, e.packet) < 0) return false;
    }
}

platform::Status encodeVideo(const fs::path& file, const GeneratedVideo& video) {
    if (video.width < 2 || video.height < 2 || video.width % 2 != 0 || video.height % 2 != 0 ||
        video.framesPerSecond < 1 || video.duration <= 0)
        return writeFailure("Neplatné rozměry videa.");
    Encoder e;
    const char* muxer = lowerExtension(file) == "mov" ? "mov" : "mp4";
    if (avformat_alloc_output_context2(&e.format, nullptr, muxer, file.c_str()) < 0 || e.format == nullptr)
        return writeFailure("Video nelze vytvořit.");
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (codec == nullptr) return writeFailure("Chybí kodér videa.");
    AVStream* stream = avformat_new_stream(e.format, nullptr);
    e.codec = avcodec_alloc_context3(codec);
    if (stream == nullptr || e.codec == nullptr) return writeFailure("Video nelze vytvořit.");
    e.codec->width = video.width;
    e.codec->height = video.height;
    e.codec->time_base = AVRational{1, video.framesPerSecond};
    e.codec->framerate = AVRational{video.framesPerSecond, 1};
    e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    e.codec->gop_size = video.framesPerSecond;
    e.codec->bit_rate = 400'000;
    e.codec->thread_count = 1;
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std::string_view(codec->name) == "libx264") {
        av_opt_set(e.codec->priv_data, "preset", "ultrafast", 0);
        av_opt_set(e.codec->priv_data, "crf", "30", 0);
    }
    if (avcodec_open2(e.codec, codec, nullptr) < 0) return writeFailure("Kodér videa nelze spustit.");
    if (avcodec_parameters_from_context(stream->codecpar, e.codec) < 0) return writeFailure("Video nelze vytvořit.");
    stream->time_base = e.codec->time_base;
    if (video.rotationClockwise % 360 != 0) {
        auto* matrix = reinterpret_cast<std::int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        if (matrix == nullptr) return writeFailure("Video nelze vytvořit.");
        av_display_rotation_set(matrix, double(video.rotationClockwise));
    }
    if (video.creationDate) av_dict_set(&e.format->metadata, "creation_time", isoDateText(*video.creationDate).c_str(), 0);
    if (video.latitude && video.longitude) {
        char place[48];
        std::snprintf(place, sizeof place, "%+08.4f%+09.4f/", *video.latitude, *video.longitude);
        av_dict_set(&e.format->metadata, "location", place, 0);
    }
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
    const int baseY = 60 + random.below(120);
    const int baseU = 64 + random.below(128);
    const int baseV = 64 + random.below(128);
    const int frames = std::max(1, int(std::lround(video.duration * video.framesPerSecond)));
    for (int i = 0; i < frames; ++i) {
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
    if (avcodec_send_frame(e.codec, nullptr) < 0 || !drainPackets(e, stream)) return writeFailure("Video nelze zakódovat.");
    if (av_write_trailer(e.format) < 0) return writeFailure("Video nelze zapsat.");
    return platform::okStatus();
}

}  // namespace

platform::Status writeGeneratedPhoto(const fs::path& file, const GeneratedPhoto& photo) {
    if (auto s = initializeImageRendering(); !s) return s.error();
    if (photo.width < 1 || photo.height < 1 || std::uint64_t(photo.width) * photo.height > kMaxImagePixels)
        return writeFailure("Neplatné rozměry obrázku.");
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
    auto status = encodeVideo(file, video);
    if (!status) {
        std::error_code ec;
        fs::remove(file, ec);
    }
    return status;
}

}  // namespace platform::photos
