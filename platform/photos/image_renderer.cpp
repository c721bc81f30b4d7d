#include "platform/photos/image_renderer.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

#include <vips/vips.h>
#include <vips/vector.h>

#include "platform/photos/vector_program_guard.hpp"
#include "platform/photos/vips_ref.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/core/error.hpp"
#include "platform/core/files.hpp"
#include "platform/core/logger.hpp"
#include "platform/photos/media_metadata.hpp"

namespace platform::photos {
namespace {

// Pictures up to this side are made on the calling thread alone.
constexpr int kSingleThreadSide = 1024;
// A source of this many pixels or more leaves tens of megabytes of buffers behind once it is rendered.
constexpr std::uint64_t kLargeSourcePixels = 16'000'000;

// libvips' own warnings ("Corrupt JPEG data: ...") about a damaged picture: the log keeps them beside the
// error that the caller reports, instead of their reaching the terminal raw.
void logVipsMessage(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
    static const platform::Logger logger("cz.kelvo.quillmere", "images");
    logger.info("%{public}s: %{public}s", domain != nullptr ? domain : "VIPS", message != nullptr ? message : "");
}

// Hands back what a large render took: libvips' buffers of this thread, and the freed heap to the system
// (the allocator keeps freed memory of every thread's arena otherwise, for as long as the process runs).
void giveBackRenderMemory() {
    vips_thread_shutdown();
    (void)::malloc_trim(0);
}

// Decoding, scaling and encoding failures share this one error code and differ in the reason text
// alone; failures to open or stat a still image carry errno through fileReadError instead.
platform::Error renderError(std::string reason) {
    return platform::makeError(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadCorruptFile,
                               std::move(reason));
}

// Drops libvips' per-thread error text so that it neither grows nor leaks into a later failure.
platform::Error vipsFailure(std::string reason) {
    vips_error_clear();
    return renderError(std::move(reason));
}


// The box that a width and height scale into: never larger than the image itself.
std::pair<int, int> targetBox(int width, int height, int targetWidth, int targetHeight, ContentMode mode) {
    // A target side of zero or less means no limit on that side, and with both absent the scale
    // stays 1. For a 4000x3000 picture and a 400x400 target the ratios are 0.1 and 0.133: fit
    // takes the smaller and gives 400x300, the other mode takes the larger and gives 533x400,
    // which covers the target and is not cropped.
    double sx = double(targetWidth) / width;
    double sy = double(targetHeight) / height;
    double scale = 1.0;
    if (targetWidth > 0 && targetHeight > 0) scale = mode == ContentMode::fit ? std::min(sx, sy) : std::max(sx, sy);
    else if (targetWidth > 0) scale = sx;
    else if (targetHeight > 0) scale = sy;
    scale = std::min(scale, 1.0);
    // A very long, thin picture can round to nothing: 5000x1 at a scale of 0.02 has a height of
    // 0.02, which is raised to 1 so that libvips is never asked for an empty side.
    int w = std::max(1, int(std::lround(width * scale)));
    int h = std::max(1, int(std::lround(height * scale)));
    return {std::min(w, width), std::min(h, height)};
}

// 8-bit sRGB with 3 or 4 bands, copied out of libvips.
platform::Result<DecodedImage> toDecoded(VipsImage* in) {
    // Takes a reference of its own, because current gives one up when it goes out of scope while
    // the caller still holds the image it passed in.
    VipsRef current;
    g_object_ref(in);
    current.reset(in);
    if (vips_image_get_interpretation(current.image) != VIPS_INTERPRETATION_sRGB ||
        vips_image_get_format(current.image) != VIPS_FORMAT_UCHAR) {
        VipsRef next;
        if (vips_colourspace(current.image, next.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return vipsFailure("Barvy obrázku nelze převést.");
        // Each conversion step swaps the new image into current, and the replaced one is let go
        // with next at the end of the block.
        std::swap(current.image, next.image);
    }
    if (vips_image_get_format(current.image) != VIPS_FORMAT_UCHAR) {
        VipsRef next;
        if (vips_cast_uchar(current.image, next.out(), nullptr) != 0) return vipsFailure("Obrázek nelze převést.");
        std::swap(current.image, next.image);
    }
    // Callers rely on 3 or 4 bands. An image with more than four keeps its first four.
    int bands = vips_image_get_bands(current.image);
    if (bands != 3 && bands != 4) {
        VipsRef next;
        int keep = bands > 4 ? 4 : 3;
        int rc = bands > 4 ? vips_extract_band(current.image, next.out(), 0, "n", keep, nullptr)
                           : vips_bandjoin_const1(current.image, next.out(), 255, nullptr);
        if (rc != 0 || vips_image_get_bands(next.image) < 3) return vipsFailure("Obrázek nelze převést.");
        std::swap(current.image, next.image);
        bands = vips_image_get_bands(current.image);
    }
    std::size_t size = 0;
    // libvips works lazily, so this call is where the pixels are really decoded, shrunk and
    // converted. A file damaged after its header may therefore fail here although the earlier
    // calls succeeded.
    void* memory = vips_image_write_to_memory(current.image, &size);
    if (memory == nullptr) return vipsFailure("Obrázek nelze dekódovat.");
    DecodedImage out;
    out.width = vips_image_get_width(current.image);
    out.height = vips_image_get_height(current.image);
    out.bands = bands;
    auto* bytes = static_cast<std::uint8_t*>(memory);
    out.pixels.assign(bytes, bytes + size);
    g_free(memory);
    // Establishes the size rule that wrapDecoded checks and rotateClockwise indexes by: 400x300
    // with 3 bands must be exactly 360000 bytes.
    if (out.pixels.size() != std::size_t(out.width) * out.height * out.bands)
        return renderError("Obrázek nelze dekódovat.");
    return out;
}

// Presents the pixels to libvips without copying them, so the DecodedImage must outlive the
// returned image and whatever is computed from it. The caller owns the returned reference; the
// callers here put it into a VipsRef at once.
platform::Result<VipsImage*> wrapDecoded(const DecodedImage& image) {
    if (image.empty() || (image.bands != 3 && image.bands != 4) ||
        image.pixels.size() != std::size_t(image.width) * image.height * image.bands)
        return renderError("Neplatný obrázek.");
    VipsImage* in = vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), image.width,
                                               image.height, image.bands, VIPS_FORMAT_UCHAR);
    if (in == nullptr) return vipsFailure("Neplatný obrázek.");
    VipsImage* tagged = nullptr;
    // The copy carries the sRGB tag, so later operations know how to read the bytes. It shares the
    // pixels and keeps its own hold on the first image, which is why that one can be released
    // right after.
    int rc = vips_copy(in, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    g_object_unref(in);
    if (rc != 0) return vipsFailure("Neplatný obrázek.");
    return tagged;
}

// The file is opened once and handed to libvips as a descriptor: a file name would be parsed for load
// options ("name.jpg[shrink=2]"), and header and pixels come from the same file even if it is renamed.
// A link in the file's place is not followed: it could show a picture from outside the library.
platform::Result<platform::UniqueFd> openRegularFile(const std::filesystem::path& file) {
    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.valid()) return platform::fileReadError(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return platform::fileReadError(errno);
    if (!S_ISREG(st.st_mode)) return renderError("Není to obyčejný soubor.");
    return fd;
}

// Loaders that decode a large picture already shrunk (JPEG by up to 8, WebP to any size). Any other decodes
// it whole, line by line, through line caches as wide as the picture: some 150 MB for a 14000-pixel-wide
// 16-bit PNG.
bool shrinksOnLoad(VipsImage* header) {
    const char* loader = nullptr;
    if (vips_image_get_string(header, VIPS_META_LOADER, &loader) != 0 || loader == nullptr) return false;
    const std::string_view name(loader);
    return name.starts_with("jpegload") || name.starts_with("webpload");
}

// Large pictures that cannot be shrunk on load are rendered one at a time, so that their caches never add up.
std::mutex& largeRenderMutex() {
    static std::mutex mutex;
    return mutex;
}

// Owns one reference to a libvips source. It is declared before the image read from it, so it is
// destroyed after that image.
struct SourceRef {
    VipsSource* source = nullptr;
    ~SourceRef() {
        if (source != nullptr) g_object_unref(source);
    }
};

platform::Result<DecodedImage> renderImageFile(const std::filesystem::path& file, int targetWidth,
                                               int targetHeight, ContentMode mode) {
    auto fd = openRegularFile(file);
    if (!fd) return fd.error();
    SourceRef headerSource{vips_source_new_from_descriptor(fd->get())};
    if (headerSource.source == nullptr) return vipsFailure("Obrázek nelze otevřít.");
    VipsRef header(vips_image_new_from_source(headerSource.source, "", nullptr));
    if (header.image == nullptr) return vipsFailure("Obrázek nelze otevřít.");
    std::uint64_t width = std::uint64_t(std::max(0, vips_image_get_width(header.image)));
    std::uint64_t height = std::uint64_t(std::max(0, vips_image_get_height(header.image)));
    if (width == 0 || height == 0) return renderError("Obrázek nemá rozměry.");
    if (width * height > kMaxImagePixels) return renderError("Obrázek je příliš velký.");
    bool swap = vips_image_get_orientation_swap(header.image);
    int shownWidth = int(swap ? height : width);
    int shownHeight = int(swap ? width : height);
    auto [boxWidth, boxHeight] = targetBox(shownWidth, shownHeight, targetWidth, targetHeight, mode);
    const bool large = width * height >= kLargeSourcePixels;
    std::unique_lock<std::mutex> oneLargeAtATime;
    if (large && !shrinksOnLoad(header.image)) oneLargeAtATime = std::unique_lock(largeRenderMutex());
    header.reset(nullptr);

    SourceRef pixelSource{vips_source_new_from_descriptor(fd->get())};
    if (pixelSource.source == nullptr) return vipsFailure("Obrázek nelze otevřít.");
    VipsRef thumb;
    if (vips_thumbnail_source(pixelSource.source, thumb.out(), boxWidth, "height", boxHeight, "size",
                              VIPS_SIZE_DOWN, nullptr) != 0)
        return vipsFailure("Obrázek nelze vykreslit.");
    // Thumbnails are made many at once, each on a thread of its own: one more worker thread per
    // picture only makes them wait on one another.
    if (std::max(boxWidth, boxHeight) <= kSingleThreadSide) vips_image_set_int(thumb.image, VIPS_META_CONCURRENCY, 1);
    auto decoded = toDecoded(thumb.image);
    thumb.reset(nullptr);
    if (large) giveBackRenderMemory();
    return decoded;
}

// Holds the FFmpeg objects of one decoding run. Members start as null and the free functions
// accept that, so a return at any stage releases just what was made; the codec goes before the
// container it was opened from.
struct VideoDecoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    ~VideoDecoder() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format != nullptr) avformat_close_input(&format);
    }
};

// Rotates packed RGB pixels clockwise by 90, 180 or 270 degrees.
DecodedImage rotateClockwise(const DecodedImage& in, int degrees) {
    // Expects 0, 90, 180 or 270; any value other than 0, 90 and 180 is turned as 270. For a 3x2
    // image at 90 degrees the output is 2x3, and the top left pixel (0,0) lands at (1,0), the top
    // right corner.
    if (degrees == 0) return in;
    DecodedImage out;
    out.bands = in.bands;
    bool swap = degrees != 180;
    out.width = swap ? in.height : in.width;
    out.height = swap ? in.width : in.height;
    out.pixels.resize(in.pixels.size());
    const int b = in.bands;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            int nx = 0;
            int ny = 0;
            if (degrees == 90) { nx = in.height - 1 - y; ny = x; }
            else if (degrees == 180) { nx = in.width - 1 - x; ny = in.height - 1 - y; }
            else { nx = y; ny = in.width - 1 - x; }
            std::memcpy(&out.pixels[(std::size_t(ny) * out.width + nx) * b],
                        &in.pixels[(std::size_t(y) * in.width + x) * b], b);
        }
    }
    return out;
}

}  // namespace

platform::Status initializeImageRendering() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (VIPS_INIT("quillmere") != 0) {
            vips_error_clear();
            return;
        }
        // Loaders that libvips does not consider safe for hostile input stay off.
        vips_block_untrusted_set(TRUE);
        // The run-time compiled vector code is safe on several threads only through the guard
        // (vector_program_guard.hpp); without it the plain C paths are used.
        if (!vectorProgramsGuarded()) vips_vector_set_enabled(FALSE);
        // Results are not reused between calls: a cache keyed by file name would serve stale pixels.
        vips_cache_set_max(0);
        // Decoders report damaged input through our errors, not on the terminal.
        av_log_set_level(AV_LOG_QUIET);
        // (Its info and debug chatter stays with GLib, which drops it.)
        g_log_set_handler("VIPS", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE), logVipsMessage, nullptr);
        ready = true;
    });
    if (!ready) return renderError("Knihovnu pro obrázky nelze spustit.");
    return platform::okStatus();
}

// Returns the first frame the decoder yields, at full size and turned as players would show it. It
// uses FFmpeg alone; scaling is left to the caller.
platform::Result<DecodedImage> renderVideoFrame(const std::filesystem::path& file) {
    VideoDecoder v;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // Only the movie containers that the library imports; no playlists or formats that open other files.
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2,avi", 0);
    // "file:" keeps a name such as "concat:a|b" from being read as another protocol.
    const std::string url = "file:" + file.string();
    int rc = avformat_open_input(&v.format, url.c_str(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, which is still ours to free
    // whether or not the open succeeded.
    av_dict_free(&options);
    if (rc < 0) return renderError("Video nelze otevřít.");
    const AVCodec* decoder = nullptr;
    int index = av_find_best_stream(v.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr) return renderError("Video nelze dekódovat.");
    AVStream* stream = v.format->streams[index];
    const AVCodecParameters* par = stream->codecpar;
    if (par->width <= 0 || par->height <= 0 ||
        std::uint64_t(par->width) * std::uint64_t(par->height) > kMaxImagePixels)
        return renderError("Video má neplatné rozměry.");

    v.codec = avcodec_alloc_context3(decoder);
    if (v.codec == nullptr || avcodec_parameters_to_context(v.codec, par) < 0)
        return renderError("Video nelze dekódovat.");
    v.codec->thread_count = 1;  // one frame is wanted; frame threads would only delay it
    if (avcodec_open2(v.codec, decoder, nullptr) < 0) return renderError("Video nelze dekódovat.");
    v.packet = av_packet_alloc();
    v.frame = av_frame_alloc();
    if (v.packet == nullptr || v.frame == nullptr) return renderError("Video nelze dekódovat.");

    bool got = false;
    bool flushed = false;
    // A bounded number of packets: a damaged stream that never yields a frame must not loop for ever.
    for (int packets = 0; !got && packets < 4096; ++packets) {
        // Asks for a frame before feeding more data. EAGAIN means that the decoder wants another
        // packet; other errors end the search, as does EAGAIN once the decoder has been flushed.
        int r = avcodec_receive_frame(v.codec, v.frame);
        if (r == 0) {
            got = true;
            break;
        }
        if (r != AVERROR(EAGAIN) || flushed) break;
        r = av_read_frame(v.format, v.packet);
        if (r < 0) {
            // At the end of the file a null packet makes the decoder hand out frames it was
            // holding back, so a very short movie still yields its picture.
            avcodec_send_packet(v.codec, nullptr);
            flushed = true;
            continue;
        }
        // Packets of other streams, such as sound, are dropped but count towards the limit. A
        // packet the decoder refuses is passed over, and the loop goes on to the next.
        if (v.packet->stream_index == index) avcodec_send_packet(v.codec, v.packet);
        av_packet_unref(v.packet);
    }
    if (!got) return renderError("Video neobsahuje žádný snímek.");
    const int w = v.frame->width;
    const int h = v.frame->height;
    // The decoded frame can differ in size from what the container declared, so the limit is
    // checked again before the buffer is allocated from these numbers.
    if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > kMaxImagePixels)
        return renderError("Video má neplatné rozměry.");

    v.sws = sws_getContext(w, h, AVPixelFormat(v.frame->format), w, h, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr,
                           nullptr, nullptr);
    if (v.sws == nullptr) return renderError("Snímek videa nelze převést.");
    DecodedImage image;
    image.width = w;
    image.height = h;
    image.bands = 3;
    image.pixels.resize(std::size_t(w) * h * 3);
    std::uint8_t* dst[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    // A stride of exactly three bytes per pixel leaves no padding between rows, as DecodedImage
    // requires.
    int dstStride[4] = {w * 3, 0, 0, 0};
    if (sws_scale(v.sws, v.frame->data, v.frame->linesize, 0, h, dst, dstStride) != h)
        return renderError("Snímek videa nelze převést.");

    std::size_t matrixSize = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
    if (matrix != nullptr && matrixSize >= 9 * sizeof(std::int32_t)) {
        double angle = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        if (std::isfinite(angle)) {
            // FFmpeg reports the angle counterclockwise, hence the minus sign. An angle of 90
            // becomes -90 and is brought into range as 270, while -90 becomes 90. Angles that are
            // not quarter turns leave the frame as stored.
            long cw = std::lround(-angle);
            cw = ((cw % 360) + 360) % 360;
            if (cw == 90 || cw == 180 || cw == 270) image = rotateClockwise(image, int(cw));
        }
    }
    return image;
}

// Shrinks to the target box and never enlarges. When the box equals the present size the input is
// returned as a plain copy, without passing through libvips.
platform::Result<DecodedImage> scaleImage(const DecodedImage& image, int targetWidth, int targetHeight,
                                          ContentMode contentMode) {
    if (auto s = initializeImageRendering(); !s) return s.error();
    auto [boxWidth, boxHeight] = targetBox(std::max(1, image.width), std::max(1, image.height), targetWidth,
                                           targetHeight, contentMode);
    if (boxWidth == image.width && boxHeight == image.height) return image;
    auto wrapped = wrapDecoded(image);
    if (!wrapped) return wrapped.error();
    VipsRef in(*wrapped);
    VipsRef out;
    if (vips_thumbnail_image(in.image, out.out(), boxWidth, "height", boxHeight, "size", VIPS_SIZE_DOWN,
                             nullptr) != 0)
        return vipsFailure("Obrázek nelze zmenšit.");
    return toDecoded(out.image);
}

// Stills are shrunk while they are loaded, whereas a movie frame is decoded and rotated at full
// size first, so that the target applies to the upright picture. Media types other than image and
// video are refused.
platform::Result<DecodedImage> renderImage(const std::filesystem::path& file, int mediaType, int targetWidth,
                                           int targetHeight, ContentMode contentMode) {
    if (auto s = initializeImageRendering(); !s) return s.error();
    if (mediaType == media_type::video) {
        auto frame = renderVideoFrame(file);
        if (!frame) return frame.error();
        return scaleImage(*frame, targetWidth, targetHeight, contentMode);
    }
    if (mediaType != media_type::image) return renderError("Tento druh souboru nemá obrázek.");
    return renderImageFile(file, targetWidth, targetHeight, contentMode);
}

platform::Result<std::string> encodeJpeg(const DecodedImage& image, int quality) {
    if (auto s = initializeImageRendering(); !s) return s.error();
    auto wrapped = wrapDecoded(image);
    if (!wrapped) return wrapped.error();
    VipsRef in(*wrapped);
    // JPEG has no transparency, so a fourth band is blended onto the default black background
    // first.
    if (image.bands == 4) {
        VipsRef flat;
        if (vips_flatten(in.image, flat.out(), nullptr) != 0) return vipsFailure("Obrázek nelze uložit.");
        std::swap(in.image, flat.image);
    }
    void* buffer = nullptr;
    std::size_t length = 0;
    // Quality is brought into 1 to 100, so 0 is saved as 1 and 150 as 100.
    if (vips_jpegsave_buffer(in.image, &buffer, &length, "Q", std::clamp(quality, 1, 100), nullptr) != 0)
        return vipsFailure("Obrázek nelze uložit jako JPEG.");
    // The buffer belongs to us after the save and came from GLib's allocator, so it is copied out
    // and released with g_free.
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

// Lossless, and unlike encodeJpeg it keeps a fourth band as transparency.
platform::Result<std::string> encodePng(const DecodedImage& image) {
    if (auto s = initializeImageRendering(); !s) return s.error();
    auto wrapped = wrapDecoded(image);
    if (!wrapped) return wrapped.error();
    VipsRef in(*wrapped);
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_pngsave_buffer(in.image, &buffer, &length, nullptr) != 0)
        return vipsFailure("Obrázek nelze uložit jako PNG.");
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

}  // namespace platform::photos
