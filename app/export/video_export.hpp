#pragma once
// Re-encoding of one video file into an MPEG-4 file at the size of a social-network preset: the
// picture turned upright by its display matrix, scaled to cover the preset's canvas and cut around the
// centre, at a constant frame rate, as H.264 (libx264) with AAC audio at 48 kHz, the index at the front
// of the file. Audio tracks go along where they overlap the picture, at their place relative to it.
// 10-bit HDR (PQ, HLG) sources are tone-mapped to SDR when FFmpeg has the filters for it.
#include <filesystem>
#include <stop_token>

#include "app/export/social_export_preset.hpp"
#include "platform/core/result.hpp"

namespace quillmere {

// The time base of the output picture's timestamps: 1/60000 s.
inline constexpr int kVideoTimescale = 60000;

// The frame rate an output gets for a source's nominal rate: 1 to 60, 30 when the rate is not a
// positive finite number.
double exportFrameRate(double nominalFrameRate);
// One frame's duration in 1/60000 s (30 fps: 2000, 25 fps: 2400, 60 fps: 1000).
int frameDurationTicks(double nominalFrameRate);

// How the stored frames become the canvas: the turn (clockwise, 0/90/180/270) and mirroring that the
// display matrix asks for, the upright size, the scaled size that covers the canvas and the canvas.
struct VideoLayout {
    int rotation = 0;
    bool mirrored = false;
    PixelSize display;  // upright size
    int scaledWidth = 0;
    int scaledHeight = 0;
    int renderWidth = 0;
    int renderHeight = 0;
};

// The layout of frames of `width` × `height` shown rotated by `rotation` degrees clockwise (any value;
// the nearest quarter turn counts) for a preset other than `original`.
VideoLayout videoLayout(SocialExportPreset preset, int width, int height, int rotation, bool mirrored);

// Writes the MPEG-4 file at `destination` (a file there is replaced). `original` copies the source.
// `stripGPS` writes no metadata at all; otherwise the source's container metadata (its location among
// it) is carried over. `jpegQuality` is not used.
//
// Errors: the cancellation error when `stop` is requested before, during (checked per packet) or after
// the encode; fileReadCorruptFile for a source that cannot be opened or decoded, has no video track,
// no positive size or duration; fileWriteUnsupportedScheme when the H.264 or AAC encoder is missing;
// the write error of the destination (fileWriteOutOfSpace on a full disk); fileWriteUnknown otherwise.
// On failure nothing is left at the destination.
platform::Status processVideo(const std::filesystem::path& source, const std::filesystem::path& destination,
                              const SocialExportOptions& options, std::stop_token stop = {});

}  // namespace quillmere
