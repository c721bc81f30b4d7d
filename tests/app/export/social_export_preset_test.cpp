/*
 * Checks the export presets as plain values, without touching an image: their texts, order and
 * sizes, lookup by raw value, hashing, and the target size computed from a source size. Tables
 * drive the larger tests, with a trace naming the failing row. The last test covers the small
 * option and report types that travel with a preset.
 */
#include "app/export/social_export_preset.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

namespace quillmere {
namespace {

using P = SocialExportPreset;

TEST(SocialExportPresetTest, TableOfTitlesDetailLinesAndSizes) {
    struct Row {
        P preset;
        const char* rawValue;
        const char* title;
        const char* detail;
        double width;
        double height;
    };
    // The rows stand in the order of allCases(), because the loop compares both lists index by
    // index. A new preset therefore needs a row at the same position.
    const Row rows[] = {
        {P::original, "original", "Originál", "Originál (beze změny)", 0, 0},
        {P::instagramPortrait, "instagramPortrait", "Instagram 4:5", "Instagram 4:5 · 1080 × 1350", 1080, 1350},
        {P::instagramSquare, "instagramSquare", "Instagram 1:1", "Instagram 1:1 · 1080 × 1080", 1080, 1080},
        {P::verticalStory, "verticalStory", "Stories 9:16", "Stories 9:16 · 1080 × 1920", 1080, 1920},
        {P::instagramReels, "instagramReels", "Instagram Reels", "Instagram Reels · 1080 × 1920", 1080, 1920},
        {P::tiktok, "tiktok", "TikTok", "TikTok · 1080 × 1920", 1080, 1920},
        {P::youtubeShorts, "youtubeShorts", "YouTube Shorts", "YouTube Shorts · 1080 × 1920", 1080, 1920},
        {P::youtubeLandscape, "youtubeLandscape", "YouTube 16:9", "YouTube 16:9 · 1920 × 1080", 1920, 1080},
        {P::xLandscape, "xLandscape", "X / Twitter 16:9", "X / Twitter 16:9 · 1920 × 1080", 1920, 1080},
        {P::xSquare, "xSquare", "X / Twitter 1:1", "X / Twitter 1:1 · 1200 × 1200", 1200, 1200},
        {P::facebookReels, "facebookReels", "Facebook Reels", "Facebook Reels · 1080 × 1920", 1080, 1920},
        {P::linkedinSquare, "linkedinSquare", "LinkedIn 1:1", "LinkedIn 1:1 · 1080 × 1080", 1080, 1080},
        {P::pinterestPin, "pinterestPin", "Pinterest 2:3", "Pinterest 2:3 · 1000 × 1500", 1000, 1500},
        {P::webHD, "webHD", "Web / Bluesky", "Web / Bluesky · max. 2048 px", 0, 0},
    };
    // Has to stop the test on a mismatch, since the loop indexes allCases() by the number of rows.
    ASSERT_EQ(P::allCases().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(P::allCases()[i], row.preset);  // the pickers' order
        EXPECT_EQ(row.preset.rawValue(), row.rawValue);
        EXPECT_EQ(P::fromRawValue(row.rawValue), row.preset);
        EXPECT_EQ(row.preset.title(), row.title);
        EXPECT_EQ(row.preset.detailText(), row.detail);
        // Width 0 marks the presets without a fixed size, original and webHD, whose result depends
        // on the source.
        if (row.width > 0) {
            EXPECT_EQ(row.preset.fixedSize(), (PixelSize{row.width, row.height}));
            // A fixed size ignores the source.
            EXPECT_EQ(row.preset.targetPixelSize({10, 10}), (PixelSize{row.width, row.height}));
        } else {
            EXPECT_FALSE(row.preset.fixedSize().has_value());
        }
    }
}

TEST(SocialExportPresetTest, RawValuesAreExactAndHashLikeTheirText) {
    // Lookup forgives neither case nor surrounding spaces, and an empty text finds nothing rather
    // than a default.
    for (const char* text : {"WebHD", "webhd", "web", "", "webHD ", " webHD", "Original"}) {
        EXPECT_FALSE(P::fromRawValue(text).has_value()) << '"' << text << '"';
    }
    // A set of 14 shows that no two presets compare equal. The hash must equal that of the raw
    // text as a string_view.
    std::unordered_set<P> all(P::allCases().begin(), P::allCases().end());
    EXPECT_EQ(all.size(), 14u);
    EXPECT_EQ(std::hash<P>{}(P::tiktok), std::hash<std::string_view>{}("tiktok"));
}

TEST(SocialExportPresetTest, TargetPixelSizeRoundsToEvenSidesOfAtLeastTwo) {
    struct Case {
        P preset;
        PixelSize source;
        PixelSize expected;
    };
    // webHD limits the longer side to 2048 and never enlarges: 1000 × 3000 is scaled by 2048 /
    // 3000, giving a width of about 682.67 that ends as the even 682. For 2049 × 1 the height
    // would fall below 1 and is raised to 2. original keeps its scale but still drops odd pixels,
    // 1001 to 1000. Zero and NaN sides also come out as 2, so the result remains a usable size.
    const Case cases[] = {
        {P::webHD, {4032, 3024}, {2048, 1536}},
        {P::webHD, {1000, 3000}, {682, 2048}},
        {P::webHD, {1920, 1080}, {1920, 1080}},
        {P::webHD, {2049, 1}, {2048, 2}},
        {P::webHD, {3840, 2160}, {2048, 1152}},
        {P::webHD, {1001, 1001}, {1000, 1000}},
        {P::webHD, {0, 0}, {2, 2}},
        {P::original, {1001, 751}, {1000, 750}},
        {P::original, {1, 1}, {2, 2}},
        {P::original, {std::nan(""), 8}, {2, 8}},
        {P::pinterestPin, {10, 10}, {1000, 1500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset.rawValue()) + " " + std::to_string(c.source.width) + "x" +
                     std::to_string(c.source.height));
        EXPECT_EQ(c.preset.targetPixelSize(c.source), c.expected);
    }
}

TEST(SocialExportPresetTest, OptionsCompareAllFieldsAndReportsStartEmpty) {
    // The two options differ in quality alone, so a comparison that left out that field would fail
    // here.
    SocialExportOptions a{P::tiktok, true, 0.88};
    SocialExportOptions b{P::tiktok, true, 0.9};
    EXPECT_NE(a, b);
    b.jpegQuality = 0.88;
    EXPECT_EQ(a, b);

    ExportReport report;
    // Recording a skipped item leaves the folder and the written count as they were.
    report.skipped.push_back({"IMG_1.JPG", ExportReport::Skipped::Reason::noOriginal});
    EXPECT_FALSE(report.folder.has_value());
    EXPECT_EQ(report.written, 0);
    EXPECT_EQ(reasonText(ExportReport::Skipped::Reason::unavailable), "Položka už není dostupná ve Fotkách.");
    EXPECT_EQ(reasonText(ExportReport::Skipped::Reason::noOriginal), "Položka nemá podporovaný originál.");
    // The reasons are ordered, with unavailable before noOriginal; reordering the enumerators
    // would break this.
    EXPECT_LT(ExportReport::Skipped::Reason::unavailable, ExportReport::Skipped::Reason::noOriginal);
}

}  // namespace
}  // namespace quillmere
