#pragma once
// What every export speaks in: the presets that decide whether an item leaves as its unchanged original
// or as a copy re-encoded to a social network's size, the options of one export run, the item that the
// search window hands over, and the report that a run returns.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The stored settings of the export options, shared by the album export and the search export.
inline constexpr std::string_view kOrganizeByYearMonthKey = "export.organizeByYearMonth";
inline constexpr std::string_view kSocialPresetKey = "export.socialPreset";
inline constexpr std::string_view kStripGPSKey = "export.stripGPS";

// A width and height in pixels.
struct PixelSize {
    double width = 0;
    double height = 0;
    bool operator==(const PixelSize&) const = default;
};

class SocialExportPreset {
public:
    // In the order of allCases, which is also the order of every preset picker.
    enum Value : std::uint8_t {
        original,
        instagramPortrait,
        instagramSquare,
        verticalStory,
        instagramReels,
        tiktok,
        youtubeShorts,
        youtubeLandscape,
        xLandscape,
        xSquare,
        facebookReels,
        linkedinSquare,
        pinterestPin,
        webHD,
    };

    constexpr SocialExportPreset(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }

    static const std::array<SocialExportPreset, 14>& allCases();
    // Exactly one of the fourteen raw values (the case names), case-sensitive; absent for any other text.
    static std::optional<SocialExportPreset> fromRawValue(std::string_view rawValue);

    std::string_view rawValue() const;
    // "Originál" (through the localisation) or the fixed title of a network's format.
    std::string title() const;
    // The line under the preset in the pickers: "Instagram 4:5 · 1080 × 1350"; for the original and
    // webHD a looked-up text.
    std::string detailText() const;
    // The fixed output size; absent for `original` and `webHD`, whose size follows the source.
    std::optional<PixelSize> fixedSize() const;
    // The output size for a source size: the fixed size, or the source (webHD: scaled so that its longer
    // side is at most 2048) with each side rounded down to an even number, at least 2.
    PixelSize targetPixelSize(PixelSize source) const;

private:
    Value value_;
};

// The longest side of a webHD copy.
inline constexpr double kWebHDMaxSide = 2048;

struct SocialExportOptions {
    SocialExportPreset preset = SocialExportPreset::original;
    // Leaves the location out of re-encoded images and all metadata out of re-encoded videos; originals
    // are written unchanged whatever it says.
    bool stripGPS = false;
    // JPEG quality of re-encoded images, 0.5 to 1.0 (clamped); the callers set 0.88.
    double jpegQuality = 0.88;

    bool operator==(const SocialExportOptions&) const = default;
};

// The JPEG quality the windows build their options with.
inline constexpr double kDefaultJpegQuality = 0.88;

// One result chosen in the search window for export.
struct ExportSelection {
    std::string assetIdentifier;  // the library's local identifier
    std::string name;             // the result's display name; used only to report a skipped item

    bool operator==(const ExportSelection&) const = default;
};

struct ExportReport {
    struct Skipped {
        enum class Reason : std::uint8_t {
            unavailable,  // the item's asset no longer resolves in the library
            noOriginal,   // neither an image nor a video, or no resource of its own media type
        };
        std::string name;
        Reason reason = Reason::unavailable;

        bool operator==(const Skipped&) const = default;
    };

    // The export folder made in the chosen folder; absent when nothing was written.
    std::optional<std::filesystem::path> folder;
    int written = 0;
    std::vector<Skipped> skipped;  // in the order of the items

    bool operator==(const ExportReport&) const = default;
};

// The looked-up sentence of a reason, shown beside each skipped name.
std::string reasonText(ExportReport::Skipped::Reason reason);

}  // namespace quillmere

template <>
struct std::hash<quillmere::SocialExportPreset> {
    std::size_t operator()(const quillmere::SocialExportPreset& preset) const noexcept {
        return std::hash<std::string_view>{}(preset.rawValue());
    }
};
