/*
 * Holds the choices of the search filters and the tests that decide whether an asset's facts fall
 * into a chosen band. Constant tables pair each enum case with one text, which serves as
 * localization key, as raw value and as the input that parses back to the case. Sources map to
 * library folders and back in a similar way. A chosen year, month and day become a date interval,
 * while the dates of assets are gathered into a year, month and day tree from which the selectable
 * values are read. The matching tests keep no state, so they can be called in any order.
 */
#include "app/search/search_filters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

// The text is an identifier as well as a label: after a change to it, a string obtained earlier
// from rawValue no longer parses, and the localization lookup uses a new key.
template <typename E, std::size_t N>
using RawTable = std::array<std::pair<E, std::string_view>, N>;

constexpr RawTable<SearchMedia, 3> kMedia{{
    {SearchMedia::all, "Všechny typy"}, {SearchMedia::photo, "Fotografie"}, {SearchMedia::video, "Videa"}}};
// The limits named in these texts are applied separately in matches(SearchSize, ...), so a changed
// limit has to be changed in both places.
constexpr RawTable<SearchSize, 6> kSize{{{SearchSize::all, "Libovolná"},
                                         {SearchSize::small, "Méně než 1 MB"},
                                         {SearchSize::medium, "1 až 10 MB"},
                                         {SearchSize::large, "10 až 100 MB"},
                                         {SearchSize::extraLarge, "100 MB a více"},
                                         {SearchSize::unknown, "Neznámá velikost"}}};
constexpr RawTable<SearchOrientation, 4> kOrientation{{{SearchOrientation::all, "Libovolná"},
                                                       {SearchOrientation::landscape, "Na šířku"},
                                                       {SearchOrientation::portrait, "Na výšku"},
                                                       {SearchOrientation::square, "Čtverec"}}};
// Two families share this enum: the Mpx bands measure the pixel count, the px bands the shorter
// side. kPhotoBands and kVideoBands split them for the choices on offer, while parsing accepts
// both.
constexpr RawTable<SearchResolution, 10> kResolution{{{SearchResolution::all, "Libovolné"},
                                                      {SearchResolution::under2MP, "Pod 2 Mpx"},
                                                      {SearchResolution::upTo8MP, "2 až 8 Mpx"},
                                                      {SearchResolution::upTo16MP, "8 až 16 Mpx"},
                                                      {SearchResolution::upTo32MP, "16 až 32 Mpx"},
                                                      {SearchResolution::atLeast32MP, "32 Mpx a více"},
                                                      {SearchResolution::belowHD, "Pod 720 px"},
                                                      {SearchResolution::hd, "720 až 1079 px (HD)"},
                                                      {SearchResolution::fullHD, "1080 až 2159 px (Full HD a vyšší)"},
                                                      {SearchResolution::ultraHD, "2160 px a více (UHD)"}}};
constexpr RawTable<SearchFileFormat, 4> kFormat{{{SearchFileFormat::all, "Libovolný"},
                                                 {SearchFileFormat::raw, "RAW"},
                                                 {SearchFileFormat::heic, "HEIC / HEIF"},
                                                 {SearchFileFormat::jpeg, "JPEG"}}};
constexpr RawTable<SearchVideoDuration, 5> kDuration{{{SearchVideoDuration::all, "Libovolná"},
                                                      {SearchVideoDuration::under30Seconds, "Pod 30 sekund"},
                                                      {SearchVideoDuration::under2Minutes, "30 sekund až 2 minuty"},
                                                      {SearchVideoDuration::under10Minutes, "2 až 10 minut"},
                                                      {SearchVideoDuration::atLeast10Minutes, "10 minut a více"}}};

// The tables differ in length and so in type, which is why the return type is deduced separately
// for each enum. The last branch takes whatever type is left, so a further enum needs its own
// branch before it.
template <typename E>
constexpr const auto& table() {
    if constexpr (std::is_same_v<E, SearchMedia>) return kMedia;
    else if constexpr (std::is_same_v<E, SearchSize>) return kSize;
    else if constexpr (std::is_same_v<E, SearchOrientation>) return kOrientation;
    else if constexpr (std::is_same_v<E, SearchResolution>) return kResolution;
    else if constexpr (std::is_same_v<E, SearchFileFormat>) return kFormat;
    else return kDuration;
}

template <typename E>
std::string_view rawOf(E value) {
    for (const auto& [c, raw] : table<E>()) {
        if (c == value) return raw;
    }
    // A value without a table row gives an empty view. Views from the rows point to string
    // literals and stay valid for the whole run.
    return {};
}

// Keeps the order of the table rows, so reordering a table also reorders what allCases returns.
template <typename E, std::size_t N>
std::array<E, N> casesOf(const RawTable<E, N>& t) {
    std::array<E, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = t[i].first;
    return out;
}

// Both folder lookups below walk this list, so a source missing here is never found from its
// folder, even if titleKey and folder handle it.
constexpr std::array<PhotoSearchSource, 7> kSources{PhotoSearchSource::library,   PhotoSearchSource::edited,
                                                    PhotoSearchSource::recent,    PhotoSearchSource::videos,
                                                    PhotoSearchSource::favorites, PhotoSearchSource::screenshots,
                                                    PhotoSearchSource::places};

constexpr std::array<SearchResolution, 6> kPhotoBands{SearchResolution::all,      SearchResolution::under2MP,
                                                      SearchResolution::upTo8MP,  SearchResolution::upTo16MP,
                                                      SearchResolution::upTo32MP, SearchResolution::atLeast32MP};
constexpr std::array<SearchResolution, 5> kVideoBands{SearchResolution::all, SearchResolution::belowHD,
                                                      SearchResolution::hd, SearchResolution::fullHD,
                                                      SearchResolution::ultraHD};

}  // namespace

std::span<const PhotoSearchSource> allPhotoSearchSources() { return kSources; }

std::string_view titleKey(PhotoSearchSource source) {
    switch (source) {
        case PhotoSearchSource::library: return "Kompletní knihovna";
        case PhotoSearchSource::edited: return "Nedávno upravené";
        case PhotoSearchSource::recent: return "Nedávno přidané";
        case PhotoSearchSource::videos: return "Videa";
        case PhotoSearchSource::favorites: return "Oblíbené";
        case PhotoSearchSource::screenshots: return "Screenshoty";
        case PhotoSearchSource::places: return "Místa s GPS";
    }
    // Reached only by a value outside the named cases. The switch has no default, so compilers can
    // warn when a new source is left out.
    return {};
}

std::string title(PhotoSearchSource source) { return platform::localized(titleKey(source)); }

PhotoFolder folder(PhotoSearchSource source) {
    switch (source) {
        case PhotoSearchSource::library: return PhotoFolder::library();
        case PhotoSearchSource::edited: return PhotoFolder::edited();
        case PhotoSearchSource::recent: return PhotoFolder::recent();
        case PhotoSearchSource::videos: return PhotoFolder::videos();
        case PhotoSearchSource::favorites: return PhotoFolder::favorites();
        case PhotoSearchSource::screenshots: return PhotoFolder::screenshots();
        case PhotoSearchSource::places: return PhotoFolder::places();
    }
    return PhotoFolder::library();
}

// The inverse of folder(): builds the folder of each source in turn and compares. A folder equal
// to none of them gives no source.
std::optional<PhotoSearchSource> searchSourceForFolder(const PhotoFolder& f) {
    for (PhotoSearchSource s : kSources) {
        if (folder(s) == f) return s;
    }
    return std::nullopt;
}

const std::unordered_set<PhotoFolder>& searchSourceFolders() {
    // Built on the first call and then shared; the language makes this initialization thread-safe,
    // and the returned reference stays valid afterwards.
    static const std::unordered_set<PhotoFolder> folders = [] {
        std::unordered_set<PhotoFolder> out;
        for (PhotoSearchSource s : kSources) out.insert(folder(s));
        return out;
    }();
    return folders;
}

std::optional<platform::DateInterval> CaptureDateSelection::dateInterval(const SearchCalendar& calendar) const {
    if (!year) return std::nullopt;
    // Missing parts become 1, so the date is the first day of the chosen period: 2024 with month 5
    // gives 1 May 2024.
    const int m = month.value_or(1);
    const int d = day.value_or(1);
    const auto date = calendar.date(*year, m, d);
    if (!date) return std::nullopt;
    // Converting back catches dates that a calendar rolls over instead of refusing. If 31 February
    // came back as a day in March, the month would differ and the selection would give no
    // interval.
    const auto back = calendar.components(*date);
    if (!back || back->year != *year || back->month != m || back->day != d) return std::nullopt;
    // The most precise part that was chosen sets the length: a day if one is set, otherwise the
    // month, otherwise the whole year.
    const auto unit = day ? SearchCalendar::Unit::day : month ? SearchCalendar::Unit::month : SearchCalendar::Unit::year;
    return calendar.interval(unit, *date);
}

void CaptureDateOptions::insert(platform::Date creationDate, const SearchCalendar& calendar) {
    const auto c = calendar.components(creationDate);
    if (!c) return;
    // The index operators create the year and month entries on first use, so a year appears only
    // together with at least one month and day.
    yearsToMonths[c->year][c->month].insert(c->day);
}

std::vector<int> CaptureDateOptions::years() const {
    std::vector<int> out;
    // Walks the ordered map from its end, so the newest year comes first.
    for (auto it = yearsToMonths.rbegin(); it != yearsToMonths.rend(); ++it) out.push_back(it->first);
    return out;
}

std::vector<int> CaptureDateOptions::months(std::optional<int> year) const {
    std::vector<int> out;
    if (!year) return out;
    // Uses find because the index operator would insert an empty year, which a const method cannot
    // do. No year, or one without assets, gives an empty list.
    auto it = yearsToMonths.find(*year);
    if (it == yearsToMonths.end()) return out;
    for (const auto& [m, days] : it->second) out.push_back(m);
    return out;
}

std::vector<int> CaptureDateOptions::days(std::optional<int> year, std::optional<int> month) const {
    std::vector<int> out;
    if (!year || !month) return out;
    auto y = yearsToMonths.find(*year);
    if (y == yearsToMonths.end()) return out;
    auto m = y->second.find(*month);
    if (m == y->second.end()) return out;
    out.assign(m->second.begin(), m->second.end());
    return out;
}

// The comparison must be strict: sorting requires that equal values do not count as ordered before
// each other.
bool descendingIntOrder(int a, int b) { return b < a; }

// Adds a value to a list of choices that may lack it: {2024, 2022} with 2023, descending, becomes
// {2024, 2023, 2022}. With no value, or one already present, the list comes back as it was,
// without sorting, so the caller should pass it in the wanted order.
std::vector<int> insertSortedUnique(std::vector<int> values, std::optional<int> value, bool descending) {
    if (!value || std::find(values.begin(), values.end(), *value) != values.end()) return values;
    values.push_back(*value);
    if (descending) {
        std::stable_sort(values.begin(), values.end(), descendingIntOrder);
    } else {
        std::stable_sort(values.begin(), values.end());
    }
    return values;
}

std::string_view rawValue(SearchMedia v) { return rawOf(v); }
std::string_view rawValue(SearchSize v) { return rawOf(v); }
std::string_view rawValue(SearchOrientation v) { return rawOf(v); }
std::string_view rawValue(SearchResolution v) { return rawOf(v); }
std::string_view rawValue(SearchFileFormat v) { return rawOf(v); }
std::string_view rawValue(SearchVideoDuration v) { return rawOf(v); }

template <typename E>
std::string title(E value) {
    return platform::localized(rawValue(value));
}

template <typename E>
std::span<const E> allCases() {
    // One static array per enum type backs the returned span, which therefore stays valid after
    // the call.
    static const auto cases = casesOf(table<E>());
    return cases;
}

// The match is exact, including case and accents. "Libovolná" stands in several tables, so the
// text alone does not tell the enum; the caller's E picks the table.
template <typename E>
std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& [c, raw] : table<E>()) {
        if (raw == text) return c;
    }
    return std::nullopt;
}

// The template bodies live in this source file, so other files can link only against the
// instantiations made here. A new filter enum needs a line below as well as its table.
#define QUILLMERE_SEARCH_ENUM(E)                               \
    template std::string title<E>(E);                          \
    template std::span<const E> allCases<E>();                 \
    template std::optional<E> fromRawValue<E>(std::string_view);
QUILLMERE_SEARCH_ENUM(SearchMedia)
QUILLMERE_SEARCH_ENUM(SearchSize)
QUILLMERE_SEARCH_ENUM(SearchOrientation)
QUILLMERE_SEARCH_ENUM(SearchResolution)
QUILLMERE_SEARCH_ENUM(SearchFileFormat)
QUILLMERE_SEARCH_ENUM(SearchVideoDuration)
#undef QUILLMERE_SEARCH_ENUM

std::span<const SearchResolution> resolutionChoices(SearchMedia media) {
    // Video gets the bands by shorter side; photo and the unrestricted media choice both get the
    // bands by pixel count.
    if (media == SearchMedia::video) return kVideoBands;
    return kPhotoBands;
}

bool matches(SearchSize band, std::optional<std::int64_t> bytes) {
    if (band == SearchSize::all) return true;
    // A missing, zero or negative size counts as unknown: it matches that band and no other except
    // `all`, which has already returned.
    if (!bytes || *bytes <= 0) return band == SearchSize::unknown;
    const std::int64_t s = *bytes;
    switch (band) {
        // Units are decimal and each lower limit belongs to its band: 999,999 bytes is small,
        // 1,000,000 is medium. A known size asked against the unknown band ends in the default and
        // fails.
        case SearchSize::small: return s < 1'000'000;
        case SearchSize::medium: return s >= 1'000'000 && s < 10'000'000;
        case SearchSize::large: return s >= 10'000'000 && s < 100'000'000;
        case SearchSize::extraLarge: return s >= 100'000'000;
        default: return false;
    }
}

bool matches(SearchResolution band, int width, int height) {
    if (band == SearchResolution::all) return true;
    if (width <= 0 || height <= 0) return false;
    // Multiplied as doubles because an int product can overflow: 50,000 × 50,000 is 2.5 billion,
    // above the 32-bit limit.
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    // The shorter side makes rotation irrelevant: 1920 × 1080 and 1080 × 1920 both give 1080 and
    // match fullHD. By pixel count the same frame has 2,073,600 and matches upTo8MP.
    const int shortSide = std::min(width, height);
    switch (band) {
        case SearchResolution::under2MP: return pixels < 2'000'000.0;
        case SearchResolution::upTo8MP: return pixels >= 2'000'000.0 && pixels < 8'000'000.0;
        case SearchResolution::upTo16MP: return pixels >= 8'000'000.0 && pixels < 16'000'000.0;
        case SearchResolution::upTo32MP: return pixels >= 16'000'000.0 && pixels < 32'000'000.0;
        case SearchResolution::atLeast32MP: return pixels >= 32'000'000.0;
        case SearchResolution::belowHD: return shortSide < 720;
        case SearchResolution::hd: return shortSide >= 720 && shortSide < 1080;
        case SearchResolution::fullHD: return shortSide >= 1080 && shortSide < 2160;
        case SearchResolution::ultraHD: return shortSide >= 2160;
        default: return false;
    }
}

bool matches(SearchOrientation band, int w, int h) {
    if (band == SearchOrientation::all) return true;
    // Without two positive dimensions there is no orientation, so 0 × 0 does not pass as a square.
    if (w < 1 || h < 1) return false;
    switch (band) {
        case SearchOrientation::landscape: return h < w;
        case SearchOrientation::portrait: return w < h;
        case SearchOrientation::square: return w == h;
        default: return false;
    }
}

bool matches(SearchVideoDuration band, bool isVideo, double d) {
    if (band == SearchVideoDuration::all) return true;
    // A photo, or a video without a usable length, passes only `all`. The finite check matters for
    // infinity, which would otherwise satisfy the open-ended last band.
    if (!isVideo || !std::isfinite(d) || d <= 0) return false;
    switch (band) {
        case SearchVideoDuration::under30Seconds: return d < 30;
        // Bands include their lower limit and exclude the upper one, so exactly 30 seconds falls
        // here and exactly 120 in the next band.
        case SearchVideoDuration::under2Minutes: return d >= 30 && d < 120;
        case SearchVideoDuration::under10Minutes: return d >= 120 && d < 600;
        case SearchVideoDuration::atLeast10Minutes: return d >= 600;
        default: return false;
    }
}

}  // namespace quillmere
