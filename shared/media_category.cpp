/*
 * Describes the media categories through a constant table and finds them by raw value. A category
 * is just its enum number, used directly as the table index, so the enum and the table must keep
 * the same order; names and subtypes are read from that row.
 */
#include "shared/media_category.hpp"

#include "platform/core/localization.hpp"
#include "platform/core/system_version.hpp"

namespace quillmere {

namespace {

struct CategoryInfo {
    std::string_view rawValue;
    std::string_view czechName;
    int subtype;
};

// Indexed by MediaCategory::Value.
constexpr std::array<CategoryInfo, 13> kCategories{{
    {"selfies", "Selfie", 210},
    {"live", "Live Photos", 213},
    {"portraits", "Portréty", 212},
    {"panoramas", "Panoramata", 201},
    {"timelapses", "Časosběry", 204},
    {"slowMotion", "Zpomalené záběry", 208},
    {"bursts", "Sériové snímky", 207},
    {"screenRecordings", "Záznamy obrazovky", 220},
    {"animated", "Animované", 214},
    {"raw", "RAW", 217},
    {"cinematic", "Filmový režim", 218},
    {"spatial", "Prostorová média", 219},
    {"longExposures", "Dlouhé expozice", 215},
}};

// The spatial smart album exists from system version 15 on.
constexpr int kSpatialFirstSystemVersion = 15;

}  // namespace

// fromRawValue searches this list, so a category missing here would not be found by its text.
const std::array<MediaCategory, 13>& MediaCategory::allCases() {
    static const std::array<MediaCategory, 13> cases{
        selfies, live,     portraits, panoramas, timelapses, slowMotion,   bursts,
        screenRecordings, animated, raw,       cinematic, spatial,    longExposures,
    };
    return cases;
}

std::optional<MediaCategory> MediaCategory::fromRawValue(std::string_view rawValue) {
    for (MediaCategory category : allCases()) {
        if (category.rawValue() == rawValue) return category;
    }
    return std::nullopt;
}

// raw is number 9 in the enum, so it reads the tenth row: "raw", "RAW", 217.
std::string_view MediaCategory::rawValue() const { return kCategories[value_].rawValue; }

std::string MediaCategory::displayName() const { return platform::localized(kCategories[value_].czechName); }

std::optional<int> MediaCategory::smartAlbumSubtype() const {
    // Version 14 gives no value for spatial, 15 gives 219; the other categories skip the version
    // check.
    if (value_ == spatial && platform::systemMajorVersion() < kSpatialFirstSystemVersion) return std::nullopt;
    return kCategories[value_].subtype;
}

}  // namespace quillmere
