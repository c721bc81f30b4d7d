#pragma once
// One hit of the photo search, the texts shown under its name, and the error of revealing hits in
// Finder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/search/search_filters.hpp"
#include "platform/core/date.hpp"
#include "platform/core/error.hpp"

namespace quillmere {

struct PhotoSearchResult {
    struct Coordinate {
        double latitude = 0;   // degrees
        double longitude = 0;  // degrees
        bool operator==(const Coordinate&) const = default;
    };

    // "file/<scope folder identifier>/<encoded local identifier>": the identity of the hit in lists,
    // selections, reveal, open and delete. Two results with the same id are the same item.
    std::string id;
    std::string assetLocalIdentifier;
    // The asset's file name as the location shows it (base, " · ", tag, extension).
    std::string originalFilename;
    // The custom name when the asset has one, else originalFilename; changes after a rename.
    std::string name;
    bool isFavorite = false;  // changes after a toggle
    int rating = 0;           // 0 to 5; changes after a rating
    std::optional<platform::Date> date;
    // "Upraveno" or "Přidáno" when the date is not the capture date.
    std::optional<std::string> dateLabel;
    SearchMedia media = SearchMedia::photo;  // photo or video, never all
    std::optional<std::int64_t> size;        // bytes of the original
    int width = 0;
    int height = 0;
    std::optional<std::string> fileFormat;  // "RAW", "HEIC / HEIF", "JPEG" or the upper-cased extension
    std::optional<double> duration;         // seconds, videos only
    std::optional<Coordinate> point;
};

// The duration as a time span in abbreviated hours, minutes and seconds with the zero units left out
// ("1 min, 15 s"); absent unless the duration is finite and above 0.
std::optional<std::string> durationText(const PhotoSearchResult& result);
// The date in the abbreviated date style without time, after the date label when there is one.
std::string dateText(const PhotoSearchResult& result, platform::Date date);
// Kind · format · pixel size · duration · date · byte size · "S polohou", the absent parts left out.
std::string detailText(const PhotoSearchResult& result);

// Decimal byte count in the file style of the current locale ("2,5 MB").
std::string byteCountText(std::int64_t bytes);

// The locale of formatted numbers and dates: LC_ALL, LC_TIME or LANG ("cs_CZ" from "cs_CZ.UTF-8"),
// Czech when they name none or the C locale.
std::string formattingLocale();

enum class SearchFinderRevealError { notConnected, selectionFailed };

inline constexpr std::string_view kSearchFinderRevealErrorDomain = "cz.kelvo.quillmere.SearchFinderRevealError";
std::string errorDescription(SearchFinderRevealError error);
platform::Error makeError(SearchFinderRevealError error);
std::optional<SearchFinderRevealError> searchFinderRevealError(const platform::Error& error);

}  // namespace quillmere
