/*
 * Checks that integers and byte counts are written with the separators of the locale named in the
 * environment.
 */
#include "platform/core/locale_format.hpp"

#include <gtest/gtest.h>

#include "tests/support/temporary_home.hpp"

namespace {

// Czech groups with no-break spaces and writes a decimal comma.
constexpr const char* nbsp = "\u00A0";

class LocaleFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        // LC_ALL takes precedence over LC_NUMERIC; clearing the latter keeps the machine's own
        // setting out of the tests.
        env_.unset("LC_NUMERIC");
        env_.set("LC_ALL", "cs_CZ.UTF-8");
    }
    quillmere::testing::ScopedEnvironment env_;
};

TEST_F(LocaleFormatTest, IntegersAreGroupedByTheLocale) {
    EXPECT_EQ(platform::formatInteger(0), "0");
    EXPECT_EQ(platform::formatInteger(999), "999");
    EXPECT_EQ(platform::formatInteger(1234), std::string("1") + nbsp + "234");
    EXPECT_EQ(platform::formatInteger(1234567), std::string("1") + nbsp + "234" + nbsp + "567");

    // Changing the variable within one test shows that the locale is looked up again and not kept
    // from the first call.
    env_.set("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(platform::formatInteger(1234567), "1,234,567");
}

TEST_F(LocaleFormatTest, ByteCountsUseDecimalUnits) {
    // Units step by 1000. Kilobytes have no decimals, megabytes up to one and gigabytes up to two:
    // 1,240,000 gives 1,2 MB. Trailing zeros are dropped.
    const struct {
        std::int64_t bytes;
        std::string text;
    } cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1 kB"},
        {12'345, "12 kB"},
        {999'499, "999 kB"},
        {999'999, "1 MB"},  // rounding up moves to the next unit, never "1000 kB"
        {1'000'000, "1 MB"},
        {1'240'000, "1,2 MB"},
        {1'234'567'890, "1,23 GB"},
        {5'000'000'000'000, "5 TB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(platform::formatByteCount(c.bytes), c.text);
    }
}

TEST_F(LocaleFormatTest, TheRootLocaleIsUsedWithoutOne) {
    // "C" yields an empty locale name, yet numbers are still grouped, with commas and a decimal
    // point.
    env_.set("LC_ALL", "C");
    EXPECT_EQ(platform::formattingLocaleName(), "");
    EXPECT_EQ(platform::formatInteger(1234567), "1,234,567");
    EXPECT_EQ(platform::formatByteCount(1'240'000), "1.2 MB");
}

}  // namespace
