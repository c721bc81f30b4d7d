#include "shared/finder_folder_color.hpp"

#include <vector>

#include "platform/core/property_list.hpp"
#include "platform/core/text.hpp"

namespace quillmere {

namespace {

struct ColorInfo {
    std::string_view rawValue;
    std::string_view czechName;
    int labelDigit;  // 0 for clear: no tag
};

// Indexed by FinderFolderColor::Value.
constexpr std::array<ColorInfo, 8> kColors{{
    {"gray", "Šedá", 1},
    {"green", "Zelená", 2},
    {"purple", "Fialová", 3},
    {"blue", "Modrá", 4},
    {"yellow", "Žlutá", 5},
    {"red", "Červená", 6},
    {"orange", "Oranžová", 7},
    {"clear", "", 0},
}};

// The tags of tag data; unreadable or hostile data counts as no tags.
std::vector<std::string> readTags(const std::optional<platform::Bytes>& tagData) {
    if (!tagData || tagData->empty()) return {};
    auto tags = platform::readStringArrayPropertyList(*tagData);
    if (!tags) return {};
    return std::move(*tags);
}

// The text after the colour-tag prefix, or absent when the tag does not start with it.
std::optional<std::string> restAfterPrefix(const std::string& tag) {
    if (!platform::hasPrefixCanonical(tag, kColorTagPrefix)) return std::nullopt;
    // Canonical equivalence may change the length of the prefix part, so strip it on the code points
    // of the normalised text, where the prefix is fixed (it is already in NFC).
    std::string nfc = platform::toNfc(tag);
    if (nfc.starts_with(kColorTagPrefix)) return nfc.substr(kColorTagPrefix.size());
    return std::nullopt;
}

}  // namespace

const std::array<FinderFolderColor, 8>& FinderFolderColor::allCases() {
    static const std::array<FinderFolderColor, 8> cases{gray, green, purple, blue, yellow, red, orange, clear};
    return cases;
}

std::optional<FinderFolderColor> FinderFolderColor::fromRawValue(std::string_view rawValue) {
    for (FinderFolderColor color : allCases()) {
        if (color.rawValue() == rawValue) return color;
    }
    return std::nullopt;
}

std::string_view FinderFolderColor::rawValue() const { return kColors[value_].rawValue; }

std::string_view FinderFolderColor::czechName() const { return kColors[value_].czechName; }

std::optional<int> FinderFolderColor::labelDigit() const {
    if (value_ == clear) return std::nullopt;
    return kColors[value_].labelDigit;
}

std::optional<std::string> FinderFolderColor::tag() const {
    if (value_ == clear) return std::nullopt;
    return std::string(kColorTagPrefix) + std::string(czechName()) + "\n" + std::to_string(kColors[value_].labelDigit);
}

platform::Result<platform::Bytes> settingColor(const std::optional<platform::Bytes>& tagData,
                                               FinderFolderColor color) {
    std::vector<std::string> kept;
    for (std::string& tag : readTags(tagData)) {
        if (!platform::hasPrefixCanonical(tag, kColorTagPrefix)) kept.push_back(std::move(tag));
    }
    if (auto tag = color.tag()) kept.push_back(std::move(*tag));
    platform::Bytes written = platform::writeStringArrayPropertyList(kept);
    // A binary property list is never empty; no bytes means the writer failed.
    if (written.empty()) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
    return written;
}

std::optional<FinderFolderColor> colorFromTagData(const std::optional<platform::Bytes>& tagData) {
    for (const std::string& tag : readTags(tagData)) {
        auto rest = restAfterPrefix(tag);
        if (!rest) continue;
        for (FinderFolderColor color : FinderFolderColor::allCases()) {
            if (color == FinderFolderColor::clear) continue;
            const std::string expected = std::string(color.czechName()) + "\n" + std::to_string(*color.labelDigit());
            if (platform::canonicallyEqual(*rest, expected)) return color;
        }
    }
    return std::nullopt;
}

}  // namespace quillmere
