/*
 * Pins down the rules that narrow a photo search: the bands for size, resolution, orientation and
 * duration, the way a query keeps its filters compatible, the matching of name terms, and the
 * turning of capture dates into time intervals. The band tests run each table row against every
 * value from allCases, so a row proves which bands reject it as well as which accept it. The tests
 * share no state, only the utc helper that builds instants for the date tests, and each makes its
 * own query or calendar.
 */
#include "app/search/photo_search_query.hpp"
#include "app/search/search_filters.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace quillmere {
namespace {

using namespace std::chrono;

// Builds an instant from UTC calendar fields: sys_days gives midnight UTC and the hours are added
// to it. For example, utc(2024, 2, 28, 23) is 23:00 UTC on 28 February, which is midnight on the
// 29th in Prague's winter time.
platform::Date utc(int y, unsigned m, unsigned d, int h = 0) {
    return platform::Date(sys_days{year{y} / month{m} / day{d}}) + hours(h);
}

// Each lower bound belongs to the higher band: 999,999 bytes is small and 1,000,000 is medium. A
// missing, zero or negative size is unknown, not small, while a single byte is already small.
TEST(SearchFilters, SizeBands) {
    struct Case { std::optional<std::int64_t> bytes; SearchSize band; };
    const Case cases[] = {{999'999, SearchSize::small},       {1'000'000, SearchSize::medium},
                          {9'999'999, SearchSize::medium},    {10'000'000, SearchSize::large},
                          {99'999'999, SearchSize::large},    {100'000'000, SearchSize::extraLarge},
                          {std::nullopt, SearchSize::unknown}, {0, SearchSize::unknown},
                          {-1, SearchSize::unknown},          {1, SearchSize::small}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes ? std::to_string(*c.bytes) : "none");
        for (SearchSize band : allCases<SearchSize>()) {
            // The "all" band must accept every row, even one without a size; beyond it exactly one
            // band may match.
            const bool expected = band == SearchSize::all || band == c.band;
            EXPECT_EQ(matches(band, c.bytes), expected) << rawValue(band);
        }
    }
}

TEST(SearchFilters, ResolutionBands) {
    struct Case { int w, h; std::vector<SearchResolution> bands; };
    // Two families of bands apply at once, one by megapixels and one by the shorter side.
    // 1000x2000 is exactly 2 Mpx, so it has left under2MP for upTo8MP, and its short side of 1000
    // makes it hd. 4000x2000 is exactly 8 Mpx and falls into upTo16MP. A side of zero or less
    // leaves no band except "all".
    const Case cases[] = {
        {1920, 1080, {SearchResolution::upTo8MP, SearchResolution::fullHD}},
        {1280, 720, {SearchResolution::under2MP, SearchResolution::hd}},
        {1000, 2000, {SearchResolution::upTo8MP, SearchResolution::hd}},
        {0, 1080, {}},
        {1080, -5, {}},
        {719, 2000, {SearchResolution::under2MP, SearchResolution::belowHD}},
        {4000, 2000, {SearchResolution::upTo16MP, SearchResolution::fullHD}},
        {4000, 4000, {SearchResolution::upTo32MP, SearchResolution::ultraHD}},
        {8000, 4000, {SearchResolution::atLeast32MP, SearchResolution::ultraHD}},
        {46341, 46341, {SearchResolution::atLeast32MP, SearchResolution::ultraHD}},  // w×h beyond 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        for (SearchResolution band : allCases<SearchResolution>()) {
            const bool expected = band == SearchResolution::all ||
                                  std::find(c.bands.begin(), c.bands.end(), band) != c.bands.end();
            EXPECT_EQ(matches(band, c.w, c.h), expected) << rawValue(band);
        }
    }
}

// Square needs exactly equal sides, without tolerance: 1001x1000 is already landscape. If either
// side is zero there is no orientation.
TEST(SearchFilters, OrientationBands) {
    struct Case { int w, h; std::optional<SearchOrientation> band; };
    const Case cases[] = {{0, 0, std::nullopt},
                          {1000, 1000, SearchOrientation::square},
                          {1001, 1000, SearchOrientation::landscape},
                          {1000, 1001, SearchOrientation::portrait},
                          {0, 100, std::nullopt},
                          {100, 0, std::nullopt},
                          {1, 1, SearchOrientation::square}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        for (SearchOrientation band : allCases<SearchOrientation>()) {
            // An empty c.band compares unequal to every band, so for such rows only "all" is
            // expected to match.
            EXPECT_EQ(matches(band, c.w, c.h), band == SearchOrientation::all || band == c.band) << rawValue(band);
        }
    }
}

// The bounds 30, 120 and 600 seconds belong to the longer band. Zero, negative, infinite and NaN
// durations fit no band, and neither does a photo, even with a duration of 10.
TEST(SearchFilters, DurationBands) {
    struct Case { bool video; double d; std::optional<SearchVideoDuration> band; };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{true, 29.9, SearchVideoDuration::under30Seconds},
                          {true, 30, SearchVideoDuration::under2Minutes},
                          {true, 119.99, SearchVideoDuration::under2Minutes},
                          {true, 120, SearchVideoDuration::under10Minutes},
                          {true, 600, SearchVideoDuration::atLeast10Minutes},
                          {true, 0.01, SearchVideoDuration::under30Seconds},
                          {true, 0, std::nullopt},
                          {true, -3, std::nullopt},
                          {true, inf, std::nullopt},
                          {true, std::nan(""), std::nullopt},
                          {false, 0, std::nullopt},
                          {false, 10, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.d) + (c.video ? " video" : " photo"));
        for (SearchVideoDuration band : allCases<SearchVideoDuration>()) {
            EXPECT_EQ(matches(band, c.video, c.d), band == SearchVideoDuration::all || band == c.band) << rawValue(band);
        }
    }
}

TEST(SearchFilters, RawValuesRoundTripAndNothingElseParses) {
    // The argument only carries the enum type; its value is never read.
    auto check = [](auto tag) {
        using E = decltype(tag);
        for (E value : allCases<E>()) {
            EXPECT_EQ(fromRawValue<E>(rawValue(value)), value);
            // The shown title is also the raw value, so rewording a title changes which text
            // fromRawValue accepts.
            EXPECT_EQ(title(value), std::string(rawValue(value)));
        }
        EXPECT_FALSE(fromRawValue<E>("").has_value());
        EXPECT_FALSE(fromRawValue<E>("all").has_value());
        // Parsing is exact: one trailing space makes a known value unknown, and an enumerator's
        // name such as "all" is not accepted either.
        EXPECT_FALSE(fromRawValue<E>(std::string(rawValue(allCases<E>().front())) + " ").has_value());
    };
    check(SearchMedia{});
    check(SearchSize{});
    check(SearchOrientation{});
    check(SearchResolution{});
    check(SearchFileFormat{});
    check(SearchVideoDuration{});
    EXPECT_EQ(fromRawValue<SearchResolution>("1080 až 2159 px (Full HD a vyšší)"), SearchResolution::fullHD);
    EXPECT_FALSE(fromRawValue<SearchFileFormat>("raw").has_value());
}

TEST(SearchFilters, SourcesAndTheirFolders) {
    ASSERT_EQ(allPhotoSearchSources().size(), 7u);
    EXPECT_EQ(title(PhotoSearchSource::library), "Kompletní knihovna");
    EXPECT_EQ(title(PhotoSearchSource::places), "Místa s GPS");
    EXPECT_EQ(folder(PhotoSearchSource::screenshots), PhotoFolder::screenshots());
    // As many distinct folders as sources, so no two sources can share one, and the lookup from
    // folder back to source is unambiguous.
    EXPECT_EQ(searchSourceFolders().size(), 7u);
    EXPECT_TRUE(searchSourceFolders().count(PhotoFolder::edited()));
    EXPECT_FALSE(searchSourceFolders().count(PhotoFolder::album("X/L0/040")));
    EXPECT_EQ(searchSourceForFolder(PhotoFolder::recent()), PhotoSearchSource::recent);
    EXPECT_FALSE(searchSourceForFolder(PhotoFolder::dates()).has_value());
}

// Changing the media drops filters the new kind can't use. Format survives only under photo,
// duration only under video, and a resolution band only if it belongs to the family offered for
// the new media.
TEST(SearchFilters, SetMediaKeepsTheFiltersCompatible) {
    PhotoSearchQuery q;
    q.format = SearchFileFormat::raw;
    q.videoDuration = SearchVideoDuration::under2Minutes;
    q.resolution = SearchResolution::upTo8MP;
    q.setMedia(SearchMedia::video);
    EXPECT_EQ(q.format, SearchFileFormat::all);
    EXPECT_EQ(q.videoDuration, SearchVideoDuration::under2Minutes);
    EXPECT_EQ(q.resolution, SearchResolution::all);

    // hd is a short-side band, which fits videos; going back to "all" switches to the megapixel
    // bands and resets it.
    q.resolution = SearchResolution::hd;
    q.setMedia(SearchMedia::all);
    EXPECT_EQ(q.videoDuration, SearchVideoDuration::all);
    EXPECT_EQ(q.resolution, SearchResolution::all);

    q.resolution = SearchResolution::upTo16MP;
    q.format = SearchFileFormat::heic;
    q.setMedia(SearchMedia::photo);
    EXPECT_EQ(q.resolution, SearchResolution::upTo16MP);  // a megapixel band survives all → photo
    EXPECT_EQ(q.format, SearchFileFormat::heic);
    q.setMedia(SearchMedia::all);
    EXPECT_EQ(q.resolution, SearchResolution::upTo16MP);
    EXPECT_EQ(q.format, SearchFileFormat::all);
}

// The pickers work the other way round from setMedia: choosing a concrete format or duration moves
// the media to the kind that has it, and incompatible filters are reset on the way.
TEST(SearchFilters, PickersCoupleFormatToPhotosAndDurationToVideos) {
    PhotoSearchQuery q;
    q.chooseFormat(SearchFileFormat::raw);
    EXPECT_EQ(q.media, SearchMedia::photo);
    EXPECT_EQ(q.format, SearchFileFormat::raw);

    PhotoSearchQuery v;
    v.resolution = SearchResolution::upTo8MP;
    v.chooseVideoDuration(SearchVideoDuration::under30Seconds);
    EXPECT_EQ(v.media, SearchMedia::video);
    // The megapixel band was set while the media was still the default; the move to video clears
    // it.
    EXPECT_EQ(v.resolution, SearchResolution::all);
    EXPECT_EQ(v.videoDuration, SearchVideoDuration::under30Seconds);

    // Choosing "all" changes only its own field.
    v.chooseFormat(SearchFileFormat::all);
    EXPECT_EQ(v.media, SearchMedia::video);
    v.chooseVideoDuration(SearchVideoDuration::all);
    EXPECT_EQ(v.media, SearchMedia::video);
    EXPECT_EQ(v.videoDuration, SearchVideoDuration::all);

    // Videos → the short-side bands; photos with 8–16 Mpx → videos resets it.
    EXPECT_EQ(resolutionChoices(SearchMedia::video).size(), 5u);
    EXPECT_EQ(resolutionChoices(SearchMedia::all).size(), 6u);
    PhotoSearchQuery p;
    p.setMedia(SearchMedia::photo);
    p.resolution = SearchResolution::upTo16MP;
    p.setMedia(SearchMedia::video);
    EXPECT_EQ(p.resolution, SearchResolution::all);
}

TEST(SearchFilters, QueryEqualityComparesEveryField) {
    PhotoSearchQuery a, b;
    EXPECT_EQ(a, b);
    b.name = "x";
    EXPECT_NE(a, b);
    // Starting again from a copy of a means that one differing field alone has to break the
    // equality.
    b = a;
    b.date.day = 3;
    EXPECT_NE(a, b);
    b = a;
    b.minRating = 1;
    EXPECT_NE(a, b);
    CaptureDateSelection s1{2024, std::nullopt, std::nullopt}, s2{2024, 1, std::nullopt};
    // An unset month is not the same as January, although a day without a month is resolved within
    // January.
    EXPECT_NE(s1, s2);
}

// A name is split at white space into terms, and each term must occur somewhere inside a candidate
// once case and accents are folded away.
TEST(SearchFilters, NameTerms) {
    auto q = [](std::string name) {
        PhotoSearchQuery query;
        query.name = std::move(name);
        return query;
    };
    // Blanks yield no terms, so nothing is required and the query matches, even with no candidates
    // at all.
    EXPECT_TRUE(q("   ").matchesNameTerms({"anything"}));
    EXPECT_TRUE(q("").matchesNameTerms({}));
    // "img" and "84" are both found inside IMG_1084.HEIC, at separate places; IMG_1085.HEIC has no
    // "84".
    EXPECT_TRUE(q("IMG 84").matchesNameTerms({"IMG_1084.HEIC"}));
    EXPECT_FALSE(q("IMG 84").matchesNameTerms({"IMG_1085.HEIC"}));
    EXPECT_TRUE(q("dovolena").matchesNameTerms({"", "Dovolená 2024"}));
    EXPECT_FALSE(q("x").matchesNameTerms({}));
    EXPECT_FALSE(q("x").matchesNameTerms({"", ""}));
    // Case, accents and a decomposed text.
    EXPECT_TRUE(q("cesky").matchesNameTerms({"Český Krumlov"}));
    EXPECT_TRUE(q("ČESKÝ").matchesNameTerms({"cesky krumlov"}));
    EXPECT_TRUE(q("kr\u030Ci").matchesNameTerms({"Křižanov"}));   // decomposed term
    EXPECT_TRUE(q("Krizanov").matchesNameTerms({"Kr\u030Ci\u0301z\u030Canov"}));  // decomposed candidate
    // Folding can lengthen a text: ß becomes ss, so positions in folded text don't map directly
    // onto the original.
    EXPECT_TRUE(q("angstrom STRASSE").matchesNameTerms({"Ångström an der Straße"}));
    EXPECT_TRUE(q("cafe").matchesNameTerms({"Cafe\u0301 · 01.jpg"}));   // a mark after an ASCII letter
    EXPECT_TRUE(q("\u00B7").matchesNameTerms({"a \u00B7 b"}));
    EXPECT_FALSE(q("zqx").matchesNameTerms({"Zámek · 0123456789abcdef.HEIC"}));
    EXPECT_EQ(foldForSearch("ŽLUŤOUČKÝ Kůň"), "zlutoucky kun");
    // Several terms may come from different candidates, each from inside one.
    EXPECT_TRUE(q("praha\tleto").matchesNameTerms({"Praha.jpg", "Léto 2023"}));
    // "praha" and "leto" are found, but "zima" is in neither candidate, and one missing term fails
    // the whole query.
    EXPECT_FALSE(q("praha leto zima").matchesNameTerms({"Praha.jpg", "Léto 2023"}));
    // A term never spans two candidates, although the joined text has a space between them.
    EXPECT_FALSE(q("a.jpg léto").matchesNameTerms({"a", "jpg léto"}));
    // Unicode white space splits terms.
    EXPECT_EQ(splitSearchTerms("a\u00A0b\u2003c\n\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(splitSearchTerms(" \t ").empty());
}

TEST(CaptureDates, IntervalsInPrague) {
    const SearchCalendar cal("cs_CZ", "Europe/Prague");
    // 29 February 2024, a whole day at UTC+1.
    auto leap = CaptureDateSelection{2024, 2, 29}.dateInterval(cal);
    ASSERT_TRUE(leap);
    // Local midnight at UTC+1 is 23:00 UTC the day before. The end is the midnight that starts the
    // next day, so the interval spans the full 24 hours.
    EXPECT_EQ(leap->start, utc(2024, 2, 28, 23));
    EXPECT_EQ(leap->end, utc(2024, 2, 29, 23));
    // Impossible dates give no interval instead of rolling over: 29 February 2023 does not become
    // 1 March.
    EXPECT_FALSE(CaptureDateSelection({2023, 2, 29}).dateInterval(cal));
    EXPECT_FALSE(CaptureDateSelection({2024, 4, 31}).dateInterval(cal));
    EXPECT_FALSE(CaptureDateSelection({2024, 13, std::nullopt}).dateInterval(cal));
    EXPECT_FALSE(CaptureDateSelection({2024, 0, 1}).dateInterval(cal));
    // Without a year there is no interval, even when month and day are set.
    EXPECT_FALSE(CaptureDateSelection({std::nullopt, 5, 3}).dateInterval(cal));
    EXPECT_FALSE(CaptureDateSelection{}.dateInterval(cal));

    auto year = CaptureDateSelection{2024, std::nullopt, std::nullopt}.dateInterval(cal);
    ASSERT_TRUE(year);
    EXPECT_EQ(year->start, utc(2023, 12, 31, 23));
    EXPECT_EQ(year->end, utc(2024, 12, 31, 23));

    auto may = CaptureDateSelection{2024, 5, std::nullopt}.dateInterval(cal);
    ASSERT_TRUE(may);
    EXPECT_EQ(may->start, utc(2024, 4, 30, 22));  // summer time
    EXPECT_EQ(may->end, utc(2024, 5, 31, 22));

    auto dayOfJanuary = CaptureDateSelection{2024, std::nullopt, 5}.dateInterval(cal);
    ASSERT_TRUE(dayOfJanuary);
    // A day without a month counts from January: 5 January in Prague starts at 23:00 UTC on the
    // 4th.
    EXPECT_EQ(dayOfJanuary->start, utc(2024, 1, 4, 23));

    // The day summer time starts has 23 hours, the day it ends 25.
    auto spring = CaptureDateSelection{2024, 3, 31}.dateInterval(cal);
    ASSERT_TRUE(spring);
    EXPECT_EQ(spring->start, utc(2024, 3, 30, 23));
    // The day runs from 23:00 UTC on the 30th to 22:00 UTC on the 31st, so adding a fixed 24 hours
    // to the start would overshoot.
    EXPECT_EQ(spring->end - spring->start, hours(23));
    auto autumn = CaptureDateSelection{2024, 10, 27}.dateInterval(cal);
    ASSERT_TRUE(autumn);
    EXPECT_EQ(autumn->end - autumn->start, hours(25));
    // March 2024 is 31 days less one hour long.
    auto march = CaptureDateSelection{2024, 3, std::nullopt}.dateInterval(cal);
    ASSERT_TRUE(march);
    EXPECT_EQ(march->end - march->start, hours(31 * 24 - 1));
}

TEST(CaptureDates, OptionsBreakDatesDownInTheCalendar) {
    const SearchCalendar cal("cs_CZ", "Europe/Prague");
    CaptureDateOptions options;
    options.insert(utc(2023, 12, 31, 23) + minutes(30), cal);  // already 1 January 2024 in Prague
    options.insert(utc(2024, 5, 3, 10), cal);
    options.insert(utc(2024, 5, 3, 11), cal);
    options.insert(utc(2024, 5, 1, 10), cal);
    options.insert(utc(2021, 7, 9, 10), cal);
    // Years come newest first, while months and days ascend. 2023 is absent because the only
    // December instant already falls in 2024 in Prague.
    EXPECT_EQ(options.years(), (std::vector<int>{2024, 2021}));
    EXPECT_EQ(options.months(2024), (std::vector<int>{1, 5}));
    // Two instants on 3 May give one entry, and 1 May, inserted later, still comes first.
    EXPECT_EQ(options.days(2024, 5), (std::vector<int>{1, 3}));
    EXPECT_EQ(options.days(2024, 1), (std::vector<int>{1}));
    // A missing year or month, or one without photos, gives an empty list, not an error.
    EXPECT_TRUE(options.months(std::nullopt).empty());
    EXPECT_TRUE(options.months(1999).empty());
    EXPECT_TRUE(options.days(2024, std::nullopt).empty());
    EXPECT_TRUE(options.days(2024, 2).empty());
}

// The last argument says whether the list is descending; the new value goes where that order puts
// it.
TEST(CaptureDates, InsertSortedUnique) {
    EXPECT_EQ(insertSortedUnique({3, 5, 9}, 7, false), (std::vector<int>{3, 5, 7, 9}));
    EXPECT_EQ(insertSortedUnique({2024, 2021, 2019}, 2022, true), (std::vector<int>{2024, 2022, 2021, 2019}));
    EXPECT_EQ(insertSortedUnique({2024, 2021}, 2021, true), (std::vector<int>{2024, 2021}));
    // With no value the list comes back untouched: 9, 3 is not sorted, although ascending order
    // was asked for.
    EXPECT_EQ(insertSortedUnique({9, 3}, std::nullopt, false), (std::vector<int>{9, 3}));
    EXPECT_EQ(insertSortedUnique({}, 4, true), (std::vector<int>{4}));
    EXPECT_TRUE(descendingIntOrder(5, 3));
    EXPECT_FALSE(descendingIntOrder(3, 5));
}

}  // namespace
}  // namespace quillmere
