#pragma once
// Folder colours, kept as this system's own Finder tags inside a folder's tag data.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/base64.hpp"
#include "platform/core/result.hpp"

namespace quillmere {

class FinderFolderColor {
public:
    enum Value : std::uint8_t { gray, green, purple, blue, yellow, red, orange, clear };

    constexpr FinderFolderColor(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }

    static const std::array<FinderFolderColor, 8>& allCases();
    // Absent for any text that is none of the eight raw values.
    static std::optional<FinderFolderColor> fromRawValue(std::string_view rawValue);

    std::string_view rawValue() const;
    // The Czech colour name of the tag ("Šedá" ...); empty for clear.
    std::string_view czechName() const;
    // Finder's label digit (1 to 7); absent for clear.
    std::optional<int> labelDigit() const;
    // The colour's tag: prefix, Czech name, line feed, label digit; absent for clear.
    std::optional<std::string> tag() const;

private:
    Value value_;
};

// Every colour tag this system writes starts with this text.
inline constexpr std::string_view kColorTagPrefix = "Quillmere \u00B7 ";

// New tag data (a binary property list of tag strings): the user's own tags of `tagData` kept in
// order, every colour tag of this system removed, and the tag of `color` appended unless it is clear.
// Unreadable tag data counts as no tags. Fails only when the list cannot be written.
platform::Result<platform::Bytes> settingColor(const std::optional<platform::Bytes>& tagData,
                                               FinderFolderColor color);

// The colour of the first of this system's colour tags in `tagData` that names a colour; absent when
// there is none or the data cannot be read.
std::optional<FinderFolderColor> colorFromTagData(const std::optional<platform::Bytes>& tagData);

}  // namespace quillmere
