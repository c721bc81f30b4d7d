#include "app/shell/index_status.hpp"

#include <gtest/gtest.h>

#include "tests/support/temporary_home.hpp"

namespace {

TEST(IndexStatsText, BothFormsWithGroupedCountsAndDecimalSizes) {
    quillmere::testing::ScopedEnvironment env;
    env.unset("LC_NUMERIC");
    env.set("LC_ALL", "cs_CZ.UTF-8");
    const std::string nbsp = "\u00A0";

    EXPECT_EQ(quillmere::indexStatsText({}), "0 zaindexovaných položek · 0 B");
    EXPECT_EQ(quillmere::indexStatsText({1234567, false, 48'200'000}),
              "1" + nbsp + "234" + nbsp + "567 zaindexovaných položek · 48,2 MB");
    EXPECT_EQ(quillmere::indexStatsText({12500, true, 3'400'000'000}),
              "Indexování na pozadí… (12" + nbsp + "500 položek, 3,4 GB)");
    EXPECT_EQ(quillmere::indexStatsText({1, false, 2000}), "1 zaindexovaná položka · 2 kB");
    EXPECT_EQ(quillmere::indexStatsText({3, true, 2000}), "Indexování na pozadí… (3 položky, 2 kB)");
}

}  // namespace
