#pragma once
// What an image or video file says about itself: type, date, size, orientation, duration, place and the
// media subtypes that the file shows reliably. Images are read with exiv2, videos with libavformat.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/date.hpp"
#include "platform/core/result.hpp"

namespace platform::photos {

// Media types of an asset.
namespace media_type {
inline constexpr int unknown = 0;
inline constexpr int image = 1;
inline constexpr int video = 2;
inline constexpr int audio = 3;
}  // namespace media_type

// Media subtype bits of an asset. The low 32 bits keep the values that callers ported from the
// macOS photo framework expect; the bits from 32 up are this library's own, for the smart albums that
// the framework derives from data it does not expose as a subtype.
namespace media_subtype {
inline constexpr std::uint64_t none = 0;
inline constexpr std::uint64_t photoPanorama = 1ull << 0;
inline constexpr std::uint64_t photoHDR = 1ull << 1;
inline constexpr std::uint64_t photoScreenshot = 1ull << 2;
inline constexpr std::uint64_t photoLive = 1ull << 3;
inline constexpr std::uint64_t photoDepthEffect = 1ull << 4;  // portraits
inline constexpr std::uint64_t spatialMedia = 1ull << 10;
inline constexpr std::uint64_t videoScreenRecording = 1ull << 15;
inline constexpr std::uint64_t videoStreamed = 1ull << 16;
inline constexpr std::uint64_t videoHighFrameRate = 1ull << 17;  // slow motion
inline constexpr std::uint64_t videoTimelapse = 1ull << 18;
inline constexpr std::uint64_t videoCinematic = 1ull << 21;
// Own bits.
inline constexpr std::uint64_t photoRAW = 1ull << 32;           // the original is a camera RAW type
inline constexpr std::uint64_t photoAnimated = 1ull << 33;      // an animated GIF, PNG or WebP
inline constexpr std::uint64_t photoSelfie = 1ull << 34;        // taken with a front camera
inline constexpr std::uint64_t photoLongExposure = 1ull << 35;  // a long-exposure live photo
inline constexpr std::uint64_t photoBurst = 1ull << 36;         // a member of a burst
}  // namespace media_subtype

struct MediaMetadata {
    int mediaType = media_type::unknown;  // 1 image, 2 video, 3 audio
    std::string uniformTypeIdentifier;
    // From EXIF (DateTimeOriginal with OffsetTime, else read as UTC) or the QuickTime creation time;
    // absent when the file has none (the importer then uses the file's modification time).
    std::optional<platform::Date> creationDate;
    int pixelWidth = 0;   // oriented: width and height as the image is shown
    int pixelHeight = 0;
    int orientation = 1;  // EXIF orientation 1..8; for videos the rotation expressed the same way
    double duration = 0;  // seconds, videos and audio
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::uint64_t subtypes = 0;  // media_subtype bits detectable from the file

    bool operator==(const MediaMetadata&) const = default;
};

// Reads the metadata of a file. `originalFilename` is the name the user knows the file by (it may differ
// from the stored file's name); screenshots and screen recordings are recognised from it. A file that is
// neither an image nor a video (sound-only files included), or that is damaged or truncated, fails with
// fileReadCorruptFile and the reason in the message.
platform::Result<MediaMetadata> readMediaMetadata(const std::filesystem::path& file,
                                                  std::string_view originalFilename);

// Prepares exiv2 once per process (quiet log, XMP parsing behind a lock, ISO base media files on).
// Called by readMediaMetadata; code that writes metadata with exiv2 calls it first.
void initializeMediaMetadata();

// The uniform type identifier of a file from its content (magic bytes), else from the extension of
// `originalFilename`; absent when neither tells.
std::optional<std::string> sniffUniformTypeIdentifier(const std::filesystem::path& file,
                                                      std::string_view originalFilename);

// The subtype bits that a file name shows (screenshots, screen recordings) for a media type.
std::uint64_t subtypesFromFilename(std::string_view originalFilename, int mediaType);

}  // namespace platform::photos
