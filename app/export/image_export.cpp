#include "app/export/image_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <libraw/libraw.h>
#include <vips/vips.h>

#include "platform/photos/vips_ref.hpp"

#include "app/export/export_files.hpp"
#include "platform/core/error.hpp"
#include "platform/core/files.hpp"
#include "platform/core/type_registry.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/media_metadata.hpp"

namespace quillmere {

namespace {

using platform::photos::VipsRef;

platform::Error corruptSource() { return platform::cocoaError(platform::cocoa_error::fileReadCorruptFile); }

// Drops libvips' per-thread error text so that it neither grows nor leaks into a later failure.
platform::Error vipsCorrupt() {
    vips_error_clear();
    return corruptSource();
}


struct SourceRef {
    VipsSource* source = nullptr;
    ~SourceRef() {
        if (source != nullptr) g_object_unref(source);
    }
};

bool isCameraRaw(const std::filesystem::path& file) {
    auto type = platform::photos::sniffUniformTypeIdentifier(file, file.filename().string());
    return type && platform::typeConforms(*type, "public.camera-raw-image");
}

// The sensor image of a camera RAW file, demosaiced to 8-bit sRGB and turned upright by LibRaw. A half-
// size decode is used when the output needs no more than half the sensor's pixels on either side.
platform::Result<VipsImage*> decodeRaw(const std::filesystem::path& file, SocialExportPreset preset) {
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(file.c_str()) != LIBRAW_SUCCESS) return corruptSource();
    const auto& sizes = raw->imgdata.sizes;
    const std::uint64_t width = sizes.width;
    const std::uint64_t height = sizes.height;
    if (width == 0 || height == 0 || width * height > platform::photos::kMaxImagePixels) return corruptSource();
    const bool swap = sizes.flip == 5 || sizes.flip == 6;
    const double uprightWidth = double(swap ? height : width);
    const double uprightHeight = double(swap ? width : height);
    const ImageSizing sizing = imageSizing(preset, uprightWidth, uprightHeight);
    raw->imgdata.params.half_size =
        sizing.outputWidth * 2 <= sizing.cropWidth && sizing.outputHeight * 2 <= sizing.cropHeight ? 1 : 0;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_color = 1;  // sRGB
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return corruptSource();
    int rc = LIBRAW_SUCCESS;
    libraw_processed_image_t* processed = raw->dcraw_make_mem_image(&rc);
    if (processed == nullptr) return corruptSource();
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(
        processed, [](libraw_processed_image_t* p) { LibRaw::dcraw_clear_mem(p); });
    if (processed->type != LIBRAW_IMAGE_BITMAP || processed->bits != 8 || processed->colors != 3 ||
        processed->width == 0 || processed->height == 0 ||
        processed->data_size != std::size_t(processed->width) * processed->height * 3)
        return corruptSource();
    VipsImage* image = vips_image_new_from_memory_copy(processed->data, processed->data_size, processed->width,
                                                       processed->height, 3, VIPS_FORMAT_UCHAR);
    if (image == nullptr) return vipsCorrupt();
    VipsImage* tagged = nullptr;
    const int copied = vips_copy(image, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    g_object_unref(image);
    if (copied != 0) return vipsCorrupt();
    return tagged;
}

// The source's decoded pixels at the output size: scaled around a centred crop and turned upright. The
// file is handed to libvips as a descriptor, so that its name is never parsed for load options.
Exiv2::ExifData sourceGps(const std::filesystem::path& file);

struct SizedImage {
    VipsImage* image = nullptr;  // owned by the caller
    int width = 0;               // the output size it is meant to have
    int height = 0;
    Exiv2::ExifData gps;         // the source's GPS entries
};

// The GPS entries of EXIF data as libvips hands it over ("Exif\0\0" and a TIFF structure, or the TIFF
// structure alone, or for HEIF the offset of the TIFF header first); empty when there are none.
Exiv2::ExifData gpsOfExifBlob(const std::uint8_t* data, std::size_t length) {
    Exiv2::ExifData gps;
    const auto tiffHeaderAt = [&](std::size_t at) {
        return at + 4 <= length && ((data[at] == 'I' && data[at + 1] == 'I' && data[at + 2] == 42 && data[at + 3] == 0) ||
                                    (data[at] == 'M' && data[at + 1] == 'M' && data[at + 2] == 0 && data[at + 3] == 42));
    };
    std::size_t start = 0;
    if (length >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) start = 6;
    else if (!tiffHeaderAt(0) && length >= 4) {
        const std::size_t offset = (std::size_t(data[0]) << 24) | (data[1] << 16) | (data[2] << 8) | data[3];
        start = offset < length ? 4 + offset : length;
        if (start + 6 <= length && std::memcmp(data + start, "Exif\0\0", 6) == 0) start += 6;
    }
    if (!tiffHeaderAt(start)) return gps;
    try {
        platform::photos::initializeMediaMetadata();
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, data + start, std::uint32_t(length - start));
        for (const auto& datum : exif) {
            if (datum.groupName() == "GPSInfo") gps.add(datum);
        }
    } catch (...) {
        gps.clear();
    }
    return gps;
}

Exiv2::ExifData gpsOfImage(VipsImage* image) {
    const void* data = nullptr;
    std::size_t length = 0;
    if (vips_image_get_typeof(image, VIPS_META_EXIF_NAME) == 0 ||
        vips_image_get_blob(image, VIPS_META_EXIF_NAME, &data, &length) != 0 || data == nullptr)
        return {};
    return gpsOfExifBlob(static_cast<const std::uint8_t*>(data), length);
}

platform::Result<SizedImage> sizedImage(const std::filesystem::path& file, SocialExportPreset preset) {
    if (isCameraRaw(file)) {
        auto decoded = decodeRaw(file, preset);
        if (!decoded) return decoded.error();
        VipsRef full(*decoded);
        const ImageSizing sizing = imageSizing(preset, vips_image_get_width(full.image), vips_image_get_height(full.image));
        VipsRef out;
        if (vips_thumbnail_image(full.image, out.out(), sizing.outputWidth, "height", sizing.outputHeight, "crop",
                                 VIPS_INTERESTING_CENTRE, "size", VIPS_SIZE_BOTH, "no_rotate", TRUE, nullptr) != 0)
            return vipsCorrupt();
        SizedImage result{out.image, sizing.outputWidth, sizing.outputHeight, sourceGps(file)};
        out.image = nullptr;
        return result;
    }

    platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return platform::fileReadError(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return platform::fileReadError(errno);
    if (!S_ISREG(st.st_mode)) return corruptSource();

    SourceRef headerSource{vips_source_new_from_descriptor(fd.get())};
    if (headerSource.source == nullptr) return vipsCorrupt();
    const char* loader = vips_foreign_find_load_source(headerSource.source);
    if (loader == nullptr) return vipsCorrupt();
    // libheif turns a HEIF image upright by its own transformation boxes; the EXIF orientation that
    // such files also carry describes the same turn and must not be applied a second time.
    const bool heif = std::string_view(loader).find("Heif") != std::string_view::npos;
    VipsRef header(vips_image_new_from_source(headerSource.source, "", "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr));
    if (header.image == nullptr) return vipsCorrupt();
    const std::uint64_t width = std::uint64_t(std::max(0, vips_image_get_width(header.image)));
    const std::uint64_t height = std::uint64_t(std::max(0, vips_image_get_height(header.image)));
    if (width == 0 || height == 0 || width * height > platform::photos::kMaxImagePixels) return corruptSource();
    const bool swap = !heif && vips_image_get_orientation_swap(header.image);
    const ImageSizing sizing =
        imageSizing(preset, double(swap ? height : width), double(swap ? width : height));
    Exiv2::ExifData gps = gpsOfImage(header.image);
    // Pictures with an embedded colour profile (Adobe RGB from cameras, Display P3 from phones) are
    // turned into sRGB from it; untagged ones are taken as sRGB already and skip the transform.
    const bool profiled = vips_image_get_typeof(header.image, VIPS_META_ICC_NAME) != 0;
    header.reset(nullptr);

    SourceRef pixelSource{vips_source_new_from_descriptor(fd.get())};
    if (pixelSource.source == nullptr) return vipsCorrupt();
    VipsRef out;
    if (vips_thumbnail_source(pixelSource.source, out.out(), sizing.outputWidth, "height", sizing.outputHeight,
                              "crop", VIPS_INTERESTING_CENTRE, "size", VIPS_SIZE_BOTH, "no_rotate",
                              heif ? TRUE : FALSE, "option_string", "fail_on=truncated", "export_profile",
                              profiled ? "srgb" : nullptr, nullptr) != 0)
        return vipsCorrupt();
    SizedImage result{out.image, sizing.outputWidth, sizing.outputHeight, std::move(gps)};
    out.image = nullptr;
    return result;
}

// 8-bit sRGB, transparency laid over white, exactly the output size.
bool finishPixels(VipsRef& image, int width, int height) {
    if (vips_image_get_interpretation(image.image) != VIPS_INTERPRETATION_sRGB &&
        !image.apply([](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
        }))
        return false;
    if (vips_image_hasalpha(image.image) && !image.apply([](VipsImage* in, VipsImage** out) {
            const VipsInterpretation interpretation = vips_image_get_interpretation(in);
            const double max =
                interpretation == VIPS_INTERPRETATION_RGB16 || interpretation == VIPS_INTERPRETATION_GREY16 ? 65535 : 255;
            double white[3] = {max, max, max};
            VipsArrayDouble* background = vips_array_double_new(white, 3);
            const int rc = vips_flatten(in, out, "background", background, "max_alpha", max, nullptr);
            vips_area_unref(VIPS_AREA(background));
            return rc;
        }))
        return false;
    if (vips_image_get_bands(image.image) > 3 && !image.apply([](VipsImage* in, VipsImage** out) {
            return vips_extract_band(in, out, 0, "n", 3, nullptr);
        }))
        return false;
    if (vips_image_get_format(image.image) != VIPS_FORMAT_UCHAR && !image.apply([](VipsImage* in, VipsImage** out) {
            return vips_cast_uchar(in, out, nullptr);
        }))
        return false;
    const int w = vips_image_get_width(image.image);
    const int h = vips_image_get_height(image.image);
    if (w != width || h != height) {
        // A scale that rounded one side a pixel short: stretch by the remainder.
        const double hscale = double(width) / w;
        const double vscale = double(height) / h;
        if (!image.apply([&](VipsImage* in, VipsImage** out) {
                return vips_resize(in, out, hscale, "vscale", vscale, nullptr);
            }))
            return false;
        if (vips_image_get_width(image.image) != width || vips_image_get_height(image.image) != height) {
            if (!image.apply([&](VipsImage* in, VipsImage** out) {
                    return vips_embed(in, out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
                }))
                return false;
        }
    }
    return true;
}

// The GPS entries of a file's EXIF data read by exiv2 (camera RAW files); empty when it has none or
// cannot be read.
Exiv2::ExifData sourceGps(const std::filesystem::path& file) {
    Exiv2::ExifData gps;
    try {
        platform::photos::initializeMediaMetadata();
        auto image = Exiv2::ImageFactory::open(file.string());
        if (image.get() == nullptr) return gps;
        image->readMetadata();
        for (const auto& datum : image->exifData()) {
            if (datum.groupName() == "GPSInfo") gps.add(datum);
        }
    } catch (...) {
        gps.clear();
    }
    return gps;
}

// The JPEG with the GPS entries added; absent when exiv2 cannot write them.
std::optional<std::string> withGps(const std::string& jpeg, const Exiv2::ExifData& gps) {
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.data()), long(jpeg.size()));
        if (image.get() == nullptr) return std::nullopt;
        image->readMetadata();
        Exiv2::ExifData exif;
        for (const auto& datum : gps) exif.add(datum);
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf buffer = io.read(long(io.size()));
        if (buffer.size_ != long(io.size())) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(buffer.pData_), std::size_t(buffer.size_));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

ImageSizing imageSizing(SocialExportPreset preset, double w, double h) {
    ImageSizing s;
    if (auto fixed = preset.fixedSize()) {
        const double aspect = fixed->width / fixed->height;
        if (w / h > aspect) {
            s.cropWidth = h * aspect;
            s.cropHeight = h;
            s.cropX = (w - h * aspect) * 0.5;
        } else {
            s.cropWidth = w;
            s.cropHeight = w / aspect;
            s.cropY = (h - w / aspect) * 0.5;
        }
        s.scaleX = fixed->width / s.cropWidth;
        s.scaleY = fixed->height / s.cropHeight;
        s.outputWidth = int(fixed->width);
        s.outputHeight = int(fixed->height);
        return s;
    }
    // webHD (and the original, which keeps its size): the whole image, shrunk at most.
    s.cropWidth = w;
    s.cropHeight = h;
    const double longer = w <= h ? h : w;
    double scale = 1;
    if (preset == SocialExportPreset::webHD && longer > kWebHDMaxSide) scale = kWebHDMaxSide / longer;
    s.scaleX = s.scaleY = scale;
    s.outputWidth = std::max(1, int(std::lround(w * scale)));
    s.outputHeight = std::max(1, int(std::lround(h * scale)));
    return s;
}

int jpegQualityPercent(double jpegQuality) {
    double q = std::min(std::max(jpegQuality, 0.5), 1.0);
    if (std::isnan(jpegQuality)) q = kDefaultJpegQuality;
    return int(std::lround(q * 100));
}

platform::Status processImage(const std::filesystem::path& source, const std::filesystem::path& destination,
                              const SocialExportOptions& options) {
    if (options.preset == SocialExportPreset::original) return copyFileNoReplace(source, destination);
    if (auto ready = platform::photos::initializeImageRendering(); !ready) return ready.error();

    auto sized = sizedImage(source, options.preset);
    if (!sized) return sized.error();
    VipsRef image(sized->image);
    if (!finishPixels(image, sized->width, sized->height)) return vipsCorrupt();

    void* buffer = nullptr;
    std::size_t length = 0;
    // Every piece of the source's metadata (EXIF with its orientation, XMP, IPTC, the ICC profile of a
    // source already turned into sRGB) stays behind; only the GPS block is carried over below.
    if (vips_jpegsave_buffer(image.image, &buffer, &length, "Q", jpegQualityPercent(options.jpegQuality), "strip",
                             TRUE, nullptr) != 0)
        return vipsCorrupt();
    std::string jpeg(static_cast<const char*>(buffer), length);
    g_free(buffer);
    image.reset(nullptr);

    if (!options.stripGPS && !sized->gps.empty()) {
        if (auto tagged = withGps(jpeg, sized->gps)) jpeg = std::move(*tagged);
    }
    return writeNewFile(destination, jpeg);
}

}  // namespace quillmere
