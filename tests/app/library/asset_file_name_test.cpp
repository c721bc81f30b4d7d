#include "app/library/asset_file_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmere {
namespace {

const std::string kTagOfAbc = "ba7816bf8f01cfea";  // first 8 bytes of SHA-256("abc")

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(AssetFileName, WorkedExamples) {
    EXPECT_EQ(assetFileName("IMG_0001.HEIC", "public.heic", "abc"), "IMG_0001 \u00B7 " + kTagOfAbc + ".HEIC");
    EXPECT_EQ(assetFileName("L\u00E9to/2024: den 1..jpg", "public.jpeg", "abc"),
              "L\u00E9to_2024_ den 1 \u00B7 " + kTagOfAbc + ".jpg");
}

struct BaseLimitCase {
    const char* what;
    std::string base;
    std::string expectedBase;
};

class AssetFileNameBaseLimit : public ::testing::TestWithParam<BaseLimitCase> {};

TEST_P(AssetFileNameBaseLimit, KeepsWholeCharactersWithin165Bytes) {
    const BaseLimitCase& c = GetParam();
    const std::string name = assetFileName(c.base + ".jpg", "public.jpeg", "abc");
    EXPECT_EQ(name, c.expectedBase + " \u00B7 " + kTagOfAbc + ".jpg");
    EXPECT_LE(c.expectedBase.size(), kAssetBaseNameLimit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssetFileNameBaseLimit,
    ::testing::Values(
        BaseLimitCase{"exactly165", repeat('a', 165), repeat('a', 165)},
        BaseLimitCase{"166LosesLast", repeat('a', 166), repeat('a', 165)},
        BaseLimitCase{"twoByteCrossing", repeat('a', 164) + "\u00E9", repeat('a', 164)},
        BaseLimitCase{"twoByteFits", repeat('a', 163) + "\u00E9", repeat('a', 163) + "\u00E9"},
        BaseLimitCase{"threeByteCrossing", repeat('a', 163) + "\u20AC", repeat('a', 163)},
        BaseLimitCase{"fourByteCrossing", repeat('a', 162) + "\U0001F600", repeat('a', 162)},
        // "e" + combining acute is one character of 3 bytes: the letter never stays without its mark.
        BaseLimitCase{"combiningCrossing", repeat('a', 163) + "e\u0301", repeat('a', 163)},
        BaseLimitCase{"combiningFits", repeat('a', 162) + "e\u0301", repeat('a', 162) + "e\u0301"},
        // A family emoji joined by zero-width joiners: the joiners are format characters and become "_".
        BaseLimitCase{"joinersReplaced", "\U0001F468\u200D\U0001F469", "\U0001F468_\U0001F469"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(AssetFileName, ExtensionIsCutToWholeCharactersWithin35Bytes) {
    const std::string longExtension = repeat('x', 34) + "\u017E" + "yy";  // "ž" would end at byte 36
    EXPECT_EQ(assetFileName("clip." + longExtension, "public.data", "abc"),
              "clip \u00B7 " + kTagOfAbc + "." + repeat('x', 34));
    EXPECT_EQ(assetFileName("clip." + repeat('z', 36), "public.data", "abc"),
              "clip \u00B7 " + kTagOfAbc + "." + repeat('z', 35));
}

TEST(AssetFileName, FallbacksAndMissingExtensions) {
    const std::string tag = " \u00B7 " + kTagOfAbc;
    struct Case {
        const char* name;
        const char* contentType;
        std::string expected;
    } cases[] = {
        {"", "public.jpeg", "Soubor" + tag + ".jpeg"},
        {". . ..", "public.data", "Soubor" + tag},
        {" ..  .jpg", "public.jpeg", "Soubor" + tag + ".jpg"},
        {"scan", "public.png", "scan" + tag + ".png"},
        {"scan", "public.data", "scan" + tag},        // no extension anywhere: no dot
        {"scan", "com.example.unknown", "scan" + tag},  // unknown types behave as data
        {"scan.   ", "public.jpeg", "scan" + tag + ".dat"},  // "   " is an extension that cleans to nothing
        {".hidden", "public.jpeg", "hidden" + tag + ".jpeg"},  // a leading dot starts no extension
        {"name.", "public.png", "name" + tag + ".png"},
        {"a//b.HEIC", "public.heic", "a_b" + tag + ".HEIC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assetFileName(c.name, c.contentType, "abc"), c.expected);
    }
}

TEST(SanitizeFileName, ReplacesSeparatorsAndControlAndFormatCharacters) {
    EXPECT_EQ(sanitizeFileName("a\tb\nc\u200Dd\\e/f:g\u00ADh", "x", 200), "a_b_c_d_e_f_g_h");
    EXPECT_EQ(sanitizeFileName("a//b", "x", 200), "a__b");
    // Trimmed at both ends, then cut; the cut text is not trimmed again. Line breaks and tabs are
    // control characters and became "_" before the trim.
    EXPECT_EQ(sanitizeFileName(" . ab. c.  ", "x", 200), "ab. c");
    EXPECT_EQ(sanitizeFileName(" \n.ab.\t ", "x", 200), "_.ab._");
    EXPECT_EQ(sanitizeFileName("ab cd", "x", 3), "ab ");
    // Nothing fits: the fallback, unchanged even when it is longer than the limit.
    EXPECT_EQ(sanitizeFileName("\U0001F600", "Album", 3), "Album");
    // A decomposed name keeps its form; it is not normalised.
    EXPECT_EQ(sanitizeFileName("Le\u0301to", "x", 200), "Le\u0301to");
}

TEST(AssetFileName, TagDependsOnlyOnTheLocalIdentifier) {
    const std::string a = assetFileName("IMG_1.JPG", "public.jpeg", "AAAA-1111/L0/001");
    const std::string b = assetFileName("IMG_1.JPG", "public.jpeg", "BBBB-2222/L0/001");
    EXPECT_NE(a, b);
    EXPECT_EQ(a, assetFileName("IMG_1.JPG", "public.jpeg", "AAAA-1111/L0/001"));
    EXPECT_EQ(shortHash("AAAA-1111/L0/001").size(), 16u);
    EXPECT_EQ(a.find('/'), std::string::npos);
}

}  // namespace
}  // namespace quillmere
