/*
 * Checks the Czech texts shown for one search result, from single parts such as duration, date and
 * byte count up to the joined detail line, and the messages for failed reveals in Finder. The
 * result tests share a fixture that sets the locale and time zone before the body runs. The joined
 * line is compared with a string built from dateText and byteCountText, so it proves order and
 * separators, while the parts have checks of their own.
 */
#include "app/search/photo_search_result.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "tests/support/temporary_home.hpp"

namespace quillmere {
namespace {

using namespace std::chrono;

class ResultTexts : public ::testing::Test {
protected:
    ResultTexts() {
        env_.set("LC_ALL", "cs_CZ.UTF-8");
        env_.set("TZ", "Europe/Prague");
    }
    // Puts the earlier LC_ALL and TZ back when the fixture object goes, so other tests in the
    // process do not inherit them.
    testing::ScopedEnvironment env_;
};

PhotoSearchResult photo() {
    PhotoSearchResult r;
    r.media = SearchMedia::photo;
    return r;
}

TEST_F(ResultTexts, DurationText) {
    PhotoSearchResult r = photo();
    r.media = SearchMedia::video;
    // NaN compares false with every number, so a plain "not above zero" check would let it
    // through; it needs a case of its own.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        r.duration = bad;
        EXPECT_FALSE(durationText(r).has_value()) << bad;
    }
    r.duration.reset();
    EXPECT_FALSE(durationText(r).has_value());
    // 75 s is 1 min 15 s. Only fragments are looked up, which leaves spacing and the seconds unit
    // open.
    r.duration = 75;
    const std::string t75 = *durationText(r);
    EXPECT_NE(t75.find("1"), std::string::npos);
    EXPECT_NE(t75.find("15"), std::string::npos);
    EXPECT_NE(t75.find("min"), std::string::npos);
    r.duration = 3600;
    const std::string hour = *durationText(r);
    EXPECT_NE(hour.find("1"), std::string::npos);
    EXPECT_EQ(hour.find("min"), std::string::npos);  // zero units left out
    EXPECT_EQ(hour.find("0"), std::string::npos);
    r.duration = 3725.4;  // 1 h 2 min 5 s, no fraction
    const std::string three = *durationText(r);
    EXPECT_NE(three.find("h"), std::string::npos);
    EXPECT_NE(three.find("5"), std::string::npos);
    // Both decimal signs are ruled out, because Czech writes a comma where other locales write a
    // point.
    EXPECT_EQ(three.find(".4"), std::string::npos);
    EXPECT_EQ(three.find(",4"), std::string::npos);
}

TEST_F(ResultTexts, DateTextWithAndWithoutLabel) {
    PhotoSearchResult r = photo();
    // Noon UTC is far enough from midnight that conversion to Prague time cannot move the day.
    const platform::Date d = platform::Date(sys_days{2024y / 3 / 9}) + hours(12);
    const std::string plain = dateText(r, d);
    EXPECT_NE(plain.find("2024"), std::string::npos);
    EXPECT_NE(plain.find("9"), std::string::npos);
    EXPECT_EQ(plain.find("12:"), std::string::npos);  // no time
    r.dateLabel = "Upraveno";
    EXPECT_EQ(dateText(r, d), "Upraveno " + plain);
}

TEST_F(ResultTexts, DetailTextPartsInOrder) {
    PhotoSearchResult r = photo();
    r.fileFormat = "HEIC / HEIF";
    r.width = 4032;
    r.height = 3024;
    r.date = platform::Date(sys_days{2024y / 3 / 9}) + hours(12);
    r.size = 2'500'000;
    r.point = PhotoSearchResult::Coordinate{50.08, 14.42};
    const std::string text = detailText(r);
    const std::string sep = " \u00B7 ";
    const std::string expected = "Fotografie" + sep + "HEIC / HEIF" + sep + "4032 \u00D7 3024 px" + sep +
                                 dateText(r, *r.date) + sep + byteCountText(2'500'000) + sep + "S polohou";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(byteCountText(2'500'000), "2,5 MB");

    // A video without pixel size, format, date, size or location; the kind stays.
    PhotoSearchResult v;
    v.media = SearchMedia::video;
    // One zero side is enough to drop the pixel size, even with a height of 1080.
    v.width = 0;
    v.height = 1080;
    v.duration = 0;
    v.dateLabel = "Přidáno";  // a label without a date shows nothing
    EXPECT_EQ(detailText(v), "Video");
    v.duration = 75;
    EXPECT_EQ(detailText(v), "Video" + sep + *durationText(v));

    // Pixel sizes never take a grouping separator.
    PhotoSearchResult big = photo();
    big.width = 12000;
    big.height = 10000;
    EXPECT_EQ(detailText(big), "Fotografie" + sep + "12000 \u00D7 10000 px");
}

TEST_F(ResultTexts, ByteCounts) {
    EXPECT_NE(byteCountText(512).find("512"), std::string::npos);
    // Units step by 1000: 1,500 bytes are 1.5 kB, shown rounded as a whole number, while gigabytes
    // keep two decimals.
    EXPECT_EQ(byteCountText(1'500), "2 kB");
    EXPECT_EQ(byteCountText(3'250'000'000), "3,25 GB");
}

TEST(SearchFinderRevealErrors, Texts) {
    EXPECT_EQ(errorDescription(SearchFinderRevealError::notConnected),
              "Nejdřív v hlavním okně připoj Quillmere k Finderu. Pokud Finder nabídne Povolit, potvrď ho.");
    EXPECT_EQ(makeError(SearchFinderRevealError::selectionFailed).message,
              "Finder zatím nedokázal vybrat tuto položku. Otevři umístění Quillmere v části Umístění a zkus to znovu.");
    // The error converts back to the enum value it was made from; an unrelated error gives
    // nothing.
    EXPECT_EQ(searchFinderRevealError(makeError(SearchFinderRevealError::selectionFailed)),
              SearchFinderRevealError::selectionFailed);
    EXPECT_FALSE(searchFinderRevealError(platform::cancellationError()).has_value());
}

}  // namespace
}  // namespace quillmere
