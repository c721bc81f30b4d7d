#pragma once
// The vocabulary of the photo search: the smart scopes, the capture-date selection and the index of
// capture dates behind the date pickers, and the six filter enumerations with their Czech texts and
// the bands they pass. Everything here is a value or a pure function.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/search/search_calendar.hpp"
#include "platform/core/date.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

// The smart scopes of a search, in the order of the scope picker; each stands for the folder of the
// same name.
enum class PhotoSearchSource { library, edited, recent, videos, favorites, screenshots, places };

std::span<const PhotoSearchSource> allPhotoSearchSources();
// The localisation key of the scope's title ("Kompletní knihovna", ...).
std::string_view titleKey(PhotoSearchSource source);
std::string title(PhotoSearchSource source);
// The scope's identity: its folder.
PhotoFolder folder(PhotoSearchSource source);
std::optional<PhotoSearchSource> searchSourceForFolder(const PhotoFolder& folder);
// The seven scope folders, built once; the scope picker leaves them out of the album list after them.
const std::unordered_set<PhotoFolder>& searchSourceFolders();

// The capture-date filter: a year, optionally a month of it, optionally a day of that month.
struct CaptureDateSelection {
    std::optional<int> year;
    std::optional<int> month;  // 1 to 12
    std::optional<int> day;    // 1 to 31

    bool isEmpty() const { return !year && !month && !day; }
    // The whole day, month or year selected, in the calendar's time zone. Absent without a year, and
    // for a date that does not exist (31 April, 29 February of a common year) rather than rolling
    // over; a day without a month is that day of January.
    std::optional<platform::DateInterval> dateInterval(const SearchCalendar& calendar) const;

    bool operator==(const CaptureDateSelection&) const = default;
};

// The capture dates present in a scope: year → month → days, as broken down by the search calendar.
struct CaptureDateOptions {
    std::map<int, std::map<int, std::set<int>>> yearsToMonths;

    void insert(platform::Date creationDate, const SearchCalendar& calendar);
    // The years present, newest first (the year picker's order).
    std::vector<int> years() const;
    // The months of a year, ascending; empty for an absent or unknown year.
    std::vector<int> months(std::optional<int> year) const;
    // The days of a month, ascending; empty when either is absent or unknown.
    std::vector<int> days(std::optional<int> year, std::optional<int> month) const;

    bool operator==(const CaptureDateOptions&) const = default;
};

// True when b < a: sorts years largest first.
bool descendingIntOrder(int a, int b);

// The list with the value added and sorted (descending when asked), or unchanged when the value is
// absent or already in it. Keeps the chosen year, month or day among the offered ones.
std::vector<int> insertSortedUnique(std::vector<int> values, std::optional<int> value, bool descending);

enum class SearchMedia { all, photo, video };
// Size of the original file in bytes, decimal megabytes.
enum class SearchSize { all, small, medium, large, extraLarge, unknown };
enum class SearchOrientation { all, landscape, portrait, square };
// Megapixel bands (photos) and short-side bands (videos).
enum class SearchResolution { all, under2MP, upTo8MP, upTo16MP, upTo32MP, atLeast32MP, belowHD, hd, fullHD, ultraHD };
enum class SearchFileFormat { all, raw, heic, jpeg };
enum class SearchVideoDuration { all, under30Seconds, under2Minutes, under10Minutes, atLeast10Minutes };

// Raw values: the Czech texts, which are also the localisation keys of the titles.
std::string_view rawValue(SearchMedia value);
std::string_view rawValue(SearchSize value);
std::string_view rawValue(SearchOrientation value);
std::string_view rawValue(SearchResolution value);
std::string_view rawValue(SearchFileFormat value);
std::string_view rawValue(SearchVideoDuration value);

// The raw value looked up in the localisation.
template <typename E>
std::string title(E value);

// Every case in declaration order.
template <typename E>
std::span<const E> allCases();

// The case whose raw value is exactly the text; absent for any other text.
template <typename E>
std::optional<E> fromRawValue(std::string_view text);

// The resolution bands offered for a media choice, in picker order.
std::span<const SearchResolution> resolutionChoices(SearchMedia media);

// An unknown size (absent, 0 or less) matches `all` and `unknown` only.
bool matches(SearchSize band, std::optional<std::int64_t> bytes);
// Bands other than `all` need a positive width and height.
bool matches(SearchResolution band, int width, int height);
bool matches(SearchOrientation band, int width, int height);
// Bands other than `all` pass only a video with a finite duration above 0 seconds.
bool matches(SearchVideoDuration band, bool isVideo, double seconds);

}  // namespace quillmere
