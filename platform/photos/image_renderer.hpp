#pragma once
// Rendering of an asset's original into an oriented, scaled image (libvips for images, FFmpeg for the
// first frame of a video) and encoding of the result as JPEG or PNG.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::photos {

// How an image meets the target size: `fit` makes the whole image fit inside it; `fill` makes it cover
// the target (one side may be longer). Neither ever enlarges the image.
enum class ContentMode { fit, fill };

// Decoded 8-bit pixels, row by row without padding: 3 bands (RGB) or 4 (RGBA).
struct DecodedImage {
    int width = 0;
    int height = 0;
    int bands = 3;
    std::vector<std::uint8_t> pixels;  // width * height * bands bytes

    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const DecodedImage&) const = default;
};

// The largest image (in pixels, before shrinking) that the renderer decodes; larger ones are refused so
// that a hostile file cannot exhaust memory.
inline constexpr std::uint64_t kMaxImagePixels = 200'000'000;

// Starts libvips once per process (untrusted loaders blocked, no operation cache) and quiets FFmpeg's
// log. Called by the functions below and by readMediaMetadata; safe to call from any thread.
platform::Status initializeImageRendering();

// Renders an image file (mediaType 1) or the first frame of a video (mediaType 2) oriented as shown and
// scaled to the target box without upscaling. A target side of 0 or less means no limit on that side.
// An image file is opened without following a link. Fails with the read error for a file that cannot be
// opened, and with fileReadCorruptFile for one that cannot be decoded or is larger than kMaxImagePixels.
platform::Result<DecodedImage> renderImage(const std::filesystem::path& file, int mediaType, int targetWidth,
                                           int targetHeight, ContentMode contentMode);

// The first frame of a video, oriented by the stream's rotation, at full size.
platform::Result<DecodedImage> renderVideoFrame(const std::filesystem::path& file);

// Scales a decoded image to the target box (same rules as renderImage).
platform::Result<DecodedImage> scaleImage(const DecodedImage& image, int targetWidth, int targetHeight,
                                          ContentMode contentMode);

// Encoded bytes. JPEG drops an alpha band (over black); thumbnails use quality 80.
platform::Result<std::string> encodeJpeg(const DecodedImage& image, int quality = 80);
platform::Result<std::string> encodePng(const DecodedImage& image);

}  // namespace platform::photos
