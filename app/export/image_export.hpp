#pragma once
// Re-encoding of one image file into a JPEG at the size of a social-network preset: decoded upright
// (libvips; camera RAW through LibRaw), cropped to the preset's aspect around the centre, scaled, made
// 8-bit sRGB without transparency, written at the options' quality, with no metadata of the source but
// its GPS block (unless the options strip it).
#include <filesystem>

#include "app/export/social_export_preset.hpp"
#include "platform/core/result.hpp"

namespace quillmere {

// Where the upright source is cut and how the cut is scaled to the output.
struct ImageSizing {
    double cropX = 0;
    double cropY = 0;
    double cropWidth = 0;
    double cropHeight = 0;
    double scaleX = 1;
    double scaleY = 1;
    int outputWidth = 0;
    int outputHeight = 0;
};

// The sizing of an upright source of w × h (both > 0) for a preset other than `original`: a centred
// crop to the fixed size's aspect, scaled to that size (also upwards); for webHD the whole image scaled
// so that its longer side is at most 2048, never enlarged, the output rounded to the nearest pixel.
ImageSizing imageSizing(SocialExportPreset preset, double width, double height);

// The libjpeg quality (percent) of an option value: clamped to 0.5...1.0 first.
int jpegQualityPercent(double jpegQuality);

// Writes the JPEG at `destination` (a file there is replaced). `original` copies the source unchanged.
//
// Errors: fileReadCorruptFile for a source that is not a decodable image, is truncated, has no pixels or
// more than the decoder's pixel cap; the write error of the destination (fileWriteOutOfSpace on a full
// disk, with nothing left at the destination); the copy's error for `original`. An unreadable GPS block
// is no error: the JPEG is then written without one.
platform::Status processImage(const std::filesystem::path& source, const std::filesystem::path& destination,
                              const SocialExportOptions& options);

}  // namespace quillmere
