#pragma once
// Generated media and the demo library: photos drawn with libvips (gradients, shapes, a caption) with
// EXIF written by exiv2, and short MPEG-4 videos encoded with libavcodec. Nothing is downloaded.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/date.hpp"
#include "platform/core/result.hpp"

namespace platform::photos {

class Library;

// A generated still image. The format follows the file's extension (JPEG, PNG, ...); EXIF is written
// into JPEG files only.
struct GeneratedPhoto {
    int width = 640;   // stored pixels, before orientation
    int height = 480;
    std::uint32_t seed = 1;  // picks colours and shapes
    std::string caption;     // drawn onto the picture when fonts are available; may be empty
    int quality = 85;
    // EXIF.
    std::optional<Date> dateTaken;             // DateTimeOriginal (as local time) with SubSecTimeOriginal
    std::optional<int> utcOffsetMinutes;       // OffsetTimeOriginal; the local time is dateTaken + offset
    std::optional<double> latitude;
    std::optional<double> longitude;
    int orientation = 1;                       // EXIF orientation 1..8
    std::string cameraMake = "Quillmere";
    std::string cameraModel = "Demo Camera";
    std::string lensModel;
};

// A generated video: a moving gradient, H.264 (libx264) when available, else MPEG-4 Part 2, in an
// MPEG-4 (.mp4) or QuickTime (.mov) file according to the extension. QuickTime files keep the location.
struct GeneratedVideo {
    int width = 320;  // even numbers
    int height = 240;
    double duration = 2.0;  // seconds
    int framesPerSecond = 25;
    std::uint32_t seed = 1;
    std::optional<Date> creationDate;
    std::optional<double> latitude;
    std::optional<double> longitude;
    int rotationClockwise = 0;  // 0, 90, 180 or 270: how players turn the stored frames
};

Status writeGeneratedPhoto(const std::filesystem::path& file, const GeneratedPhoto& photo);
Status writeGeneratedVideo(const std::filesystem::path& file, const GeneratedVideo& video);

// What createDemoLibrary made.
struct DemoLibrarySummary {
    int photos = 0;
    int videos = 0;
    int albums = 0;
    int folders = 0;
    int sharedAlbums = 0;
};

// Fills an empty library with the demo contents: photos and videos dated over several years, with places
// and favourites, albums in a folder, a shared album, a screenshot, a burst and a live photo. The media
// are generated in `workFolder` (a private temporary folder when empty) and copied into the library.
// Fails without changing anything when the library already holds assets.
Result<DemoLibrarySummary> createDemoLibrary(Library& library, const std::filesystem::path& workFolder = {});

}  // namespace platform::photos
