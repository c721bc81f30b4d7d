/*
 * Describes the export presets through one constant table and derives their texts and pixel sizes
 * from it. A preset is a small value that indexes the table directly, so lookups need no search
 * except when parsing a raw value. Presets with a fixed size ignore the source's dimensions, while
 * the two without one compute their size from it.
 */
#include "app/export/social_export_preset.hpp"

#include <cmath>

#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

struct PresetRow {
    std::string_view rawValue;
    std::string_view title;  // fixed, never looked up (the original's is)
    int width;               // 0: follows the source
    int height;
};

// The row order must match the numeric values of the preset constants, since value_ is used as the
// index; a row moved or inserted alone would give presets each other's names and sizes.
constexpr std::array<PresetRow, 14> kRows{{
    {"original", "Originál", 0, 0},
    {"instagramPortrait", "Instagram 4:5", 1080, 1350},
    {"instagramSquare", "Instagram 1:1", 1080, 1080},
    {"verticalStory", "Stories 9:16", 1080, 1920},
    {"instagramReels", "Instagram Reels", 1080, 1920},
    {"tiktok", "TikTok", 1080, 1920},
    {"youtubeShorts", "YouTube Shorts", 1080, 1920},
    {"youtubeLandscape", "YouTube 16:9", 1920, 1080},
    {"xLandscape", "X / Twitter 16:9", 1920, 1080},
    {"xSquare", "X / Twitter 1:1", 1200, 1200},
    {"facebookReels", "Facebook Reels", 1080, 1920},
    {"linkedinSquare", "LinkedIn 1:1", 1080, 1080},
    {"pinterestPin", "Pinterest 2:3", 1000, 1500},
    {"webHD", "Web / Bluesky", 0, 0},
}};

// A scaled side rounded down to an even number; below 2 (or not a number) it becomes 2.
double evenSide(double side) {
    // A side of 1365.33 gives 2 * floor(682.67) = 1364.
    const double even = 2 * std::floor(side / 2);
    // Written as a negated comparison because NaN fails every ordering test, so "even < 2" would
    // let it through.
    if (!(even >= 2)) return 2;
    return even;
}

}  // namespace

const std::array<SocialExportPreset, 14>& SocialExportPreset::allCases() {
    static const std::array<SocialExportPreset, 14> cases{
        original,     instagramPortrait, instagramSquare, verticalStory, instagramReels,
        tiktok,       youtubeShorts,     youtubeLandscape, xLandscape,   xSquare,
        facebookReels, linkedinSquare,   pinterestPin,     webHD,
    };
    return cases;
}

std::optional<SocialExportPreset> SocialExportPreset::fromRawValue(std::string_view rawValue) {
    // The match is exact, including case; unknown text gives no preset.
    for (SocialExportPreset preset : allCases()) {
        if (preset.rawValue() == rawValue) return preset;
    }
    return std::nullopt;
}

std::string_view SocialExportPreset::rawValue() const { return kRows[value_].rawValue; }

std::string SocialExportPreset::title() const {
    if (value_ == original) return platform::localized("Originál");
    return std::string(kRows[value_].title);
}

std::string SocialExportPreset::detailText() const {
    if (value_ == original) return platform::localized("Originál (beze změny)");
    // The whole interpolated text is one localisation entry.
    if (value_ == webHD) return platform::localized(std::string(kRows[value_].title) + " · max. 2048 px");
    // For example "Instagram 4:5 · 1080 × 1350".
    const PresetRow& row = kRows[value_];
    return std::string(row.title) + " · " + std::to_string(row.width) + " × " + std::to_string(row.height);
}

std::optional<PixelSize> SocialExportPreset::fixedSize() const {
    const PresetRow& row = kRows[value_];
    // A zero width alone marks a row that follows the source.
    if (row.width == 0) return std::nullopt;
    return PixelSize{double(row.width), double(row.height)};
}

PixelSize SocialExportPreset::targetPixelSize(PixelSize source) const {
    if (auto fixed = fixedSize()) return *fixed;
    const double longer = source.width <= source.height ? source.height : source.width;
    double scale = 1;
    // The test for a positive side avoids dividing by zero; an empty source keeps scale 1 and ends
    // up as 2 × 2 through evenSide.
    if (value_ == webHD && longer > 0) {
        const double s = kWebHDMaxSide / longer;
        // Applied only when it shrinks, so small sources are not enlarged.
        if (s < 1) scale = s;
    }
    // For webHD, 3000 × 2000 is scaled by 2048 / 3000 to 2048 × 1364, whereas imageSizing rounds
    // the same height to 1365. The original is evened too: a side of 4033 becomes 4032.
    return PixelSize{evenSide(source.width * scale), evenSide(source.height * scale)};
}

std::string reasonText(ExportReport::Skipped::Reason reason) {
    switch (reason) {
        case ExportReport::Skipped::Reason::unavailable:
            return platform::localized("Položka už není dostupná ve Fotkách.");
        case ExportReport::Skipped::Reason::noOriginal:
            return platform::localized("Položka nemá podporovaný originál.");
    }
    // Reached only by a value outside the listed reasons.
    return {};
}

}  // namespace quillmere
