#pragma once
// The media-type smart albums listed under the media-types folder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

class MediaCategory {
public:
    // In the order of allCases, which is also the listing order.
    enum Value : std::uint8_t {
        selfies,
        live,
        portraits,
        panoramas,
        timelapses,
        slowMotion,
        bursts,
        screenRecordings,
        animated,
        raw,
        cinematic,
        spatial,
        longExposures,
    };

    constexpr MediaCategory(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }

    static const std::array<MediaCategory, 13>& allCases();
    // Exactly the thirteen raw values, case-sensitive; absent for any other text.
    static std::optional<MediaCategory> fromRawValue(std::string_view rawValue);

    std::string_view rawValue() const;
    // The Czech name through the localisation.
    std::string displayName() const;
    // The photo library's smart-album subtype; "spatial" has none before system version 15.
    std::optional<int> smartAlbumSubtype() const;

private:
    Value value_;
};

}  // namespace quillmere

template <>
struct std::hash<quillmere::MediaCategory> {
    std::size_t operator()(const quillmere::MediaCategory& category) const noexcept {
        return std::hash<std::string_view>{}(category.rawValue());
    }
};
