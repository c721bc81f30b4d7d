/*
 * Pins the text forms of photo folders, assets and media categories, along with the small value
 * types beside them. Folders are turned into identifiers and parsed back; an asset identifier
 * carries a folder identifier between slashes, so the asset tests build on the folder ones.
 * Parsers return optionals, where nullopt means the text was refused. Tests that override the
 * system version change state outside themselves and must clear it before they end.
 */
#include "shared/photo_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <unordered_set>
#include <vector>

#include "platform/core/system_version.hpp"

namespace quillmere {
namespace {

using namespace std::chrono;

// Serves both the round-trip test and the hashing test. Entries must be distinct, since the latter
// compares the size of a set with the size of this list, and their payloads must be ones the
// parser accepts, so an empty local identifier does not belong here.
std::vector<PhotoFolder> everyKindOfFolder() {
    std::vector<PhotoFolder> folders{
        PhotoFolder::root(),       PhotoFolder::workingSet(), PhotoFolder::library(),   PhotoFolder::albums(),
        PhotoFolder::additional(), PhotoFolder::mediaTypes(), PhotoFolder::sharedAlbums(),
        PhotoFolder::favorites(),  PhotoFolder::videos(),     PhotoFolder::screenshots(), PhotoFolder::recent(),
        PhotoFolder::edited(),     PhotoFolder::places(),     PhotoFolder::dates(),
        *PhotoFolder::year(1),     *PhotoFolder::year(2024),  *PhotoFolder::year(9999),
    };
    // Texts that strain the encoding: slashes, a plus sign, characters outside ASCII, and "==",
    // which looks like Base64 padding.
    for (const char* local : {"ABCD-1234/L0/001", "a+b/c", "Výlety 🏔", "x", "=="}) {
        folders.push_back(PhotoFolder::album(local));
        folders.push_back(PhotoFolder::albumFolder(local));
    }
    for (MediaCategory category : MediaCategory::allCases()) folders.push_back(PhotoFolder::media(category));
    return folders;
}

TEST(PhotoFolderTest, EveryFolderParsesBackFromItsIdentifier) {
    for (const PhotoFolder& folder : everyKindOfFolder()) {
        const std::string identifier = folder.itemIdentifier();
        SCOPED_TRACE(identifier);
        // A slash separates the parts of an asset identifier such as "file/library/...", so a
        // folder identifier containing one would be split in the wrong place.
        EXPECT_EQ(identifier.find('/'), std::string::npos);
        EXPECT_EQ(parseFolderIdentifier(identifier), folder);
    }
}

TEST(PhotoFolderTest, FixedIdentifierTexts) {
    // For "ab?" the bytes 0x61 0x62 0x3F split into the six-bit values 24, 22, 8 and 63; 63 is "/"
    // in standard Base64 and "_" here.
    const std::vector<std::pair<PhotoFolder, std::string>> cases{
        {PhotoFolder::root(), "root"},
        {PhotoFolder::workingSet(), "working-set"},
        {PhotoFolder::library(), "library"},
        {PhotoFolder::mediaTypes(), "media-types"},
        {PhotoFolder::sharedAlbums(), "shared-albums"},
        {*PhotoFolder::year(2024), "year:2024"},
        {PhotoFolder::album("ABCD-1234/L0/001"), "album:QUJDRC0xMjM0L0wwLzAwMQ=="},
        {PhotoFolder::albumFolder("ab?"), "folder:YWI_"},  // Base64 "YWI/"
        {PhotoFolder::media(MediaCategory::slowMotion), "media:slowMotion"},
    };
    for (const auto& [folder, identifier] : cases) {
        EXPECT_EQ(folder.itemIdentifier(), identifier);
        EXPECT_EQ(itemIdentifier(folder), identifier);
    }
}

TEST(PhotoFolderTest, EncodingUsesTheUrlAlphabetWithPadding) {
    // The three bytes split into 62, 63, 62 and 63, the two values where the URL alphabet differs
    // from the standard one. They are not valid UTF-8: encoding takes them as they are, while
    // parsing refuses such payloads.
    EXPECT_EQ(encodeLocalIdentifier("\xfb\xff\xbf"), "-_-_");
    EXPECT_EQ(encodeLocalIdentifier("a"), "YQ==");
    EXPECT_EQ(encodeLocalIdentifier(""), "");
}

TEST(PhotoFolderTest, YearFactoryRefusesYearsThatCannotParseBack) {
    // The accepted range is 1 to 9999, both ends included. 1LL << 40 also needs more than 32 bits.
    for (long long year : {0LL, -1LL, 10000LL, -2024LL, 1LL << 40}) {
        SCOPED_TRACE(year);
        EXPECT_FALSE(PhotoFolder::year(year).has_value());
    }
    EXPECT_EQ(PhotoFolder::year(1)->yearValue(), 1);
    EXPECT_EQ(PhotoFolder::year(9999)->yearValue(), 9999);
}

TEST(PhotoFolderTest, ParsingFolderIdentifiers) {
    struct Case {
        std::string text;
        std::optional<PhotoFolder> expected;
    };
    // Names match exactly: case counts and spaces are not trimmed. Years are read more loosely,
    // with a leading plus sign or zero allowed, so "year:+2024" and "year:02024" both give the
    // folder whose own identifier is "year:2024". The twenty-digit year does not fit in 64 bits
    // and must be refused, not wrapped.
    const std::vector<Case> cases{
        {"library", PhotoFolder::library()},
        {"Library", std::nullopt},
        {" library", std::nullopt},
        {"library/", std::nullopt},
        {"", std::nullopt},
        {"Root", std::nullopt},
        {"album:", std::nullopt},
        {"album:QUJDRC0xMjM0L0wwLzAwMQ", std::nullopt},  // length not a multiple of four
        {"album:QUJD RC0xMjM0L0wwLzAwMQ==", std::nullopt},
        {"album:-w==", std::nullopt},                   // decodes to 0xFB, not UTF-8
        {"album:YS9i", PhotoFolder::album("a/b")},
        {"album:YT+/", std::nullopt},                   // "a?" and 0xBF, not UTF-8
        {"folder:", std::nullopt},
        {"folder:YWJj", PhotoFolder::albumFolder("abc")},
        {"folder:YWJ", std::nullopt},
        {"folder:-w==", std::nullopt},
        {"year:0", std::nullopt},
        {"year:10000", std::nullopt},
        {"year:", std::nullopt},
        {"year:-1", std::nullopt},
        {"year: 2024", std::nullopt},
        {"year:20x4", std::nullopt},
        {"year:+-2024", std::nullopt},
        {"year:+", std::nullopt},
        {"year:99999999999999999999", std::nullopt},
        {"year:1", PhotoFolder::year(1)},
        {"year:9999", PhotoFolder::year(9999)},
        {"year:+2024", PhotoFolder::year(2024)},
        {"year:02024", PhotoFolder::year(2024)},
        {"media:Selfies", std::nullopt},
        {"media:", std::nullopt},
        {"media:selfies", PhotoFolder::media(MediaCategory::selfies)},
        {"media:spatial", PhotoFolder::media(MediaCategory::spatial)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseFolderIdentifier(c.text), c.expected);
    }
}

TEST(PhotoFolderTest, StandardBase64PayloadsDecodeToo) {
    // "a>?" encodes as "YT4/"; the standard "/" is accepted as well as "_".
    EXPECT_EQ(parseFolderIdentifier("album:YT4/"), PhotoFolder::album("a>?"));
    EXPECT_EQ(parseFolderIdentifier("album:YT4_"), PhotoFolder::album("a>?"));
}

TEST(PhotoFolderTest, SpatialParsesOnOlderSystems) {
    // Below version 15 this category has no smart album subtype, yet its identifier must still
    // parse.
    platform::setSystemMajorVersionForTesting(14);
    EXPECT_EQ(parseFolderIdentifier("media:spatial"), PhotoFolder::media(MediaCategory::spatial));
    // Drops the override; otherwise later tests in the same process would run as version 14. The
    // check above is an EXPECT, so this line is reached even when it fails.
    platform::setSystemMajorVersionForTesting(std::nullopt);
}

TEST(PhotoFolderTest, EqualityAndHashingAgree) {
    const std::vector<PhotoFolder> folders = everyKindOfFolder();
    std::unordered_set<PhotoFolder> set(folders.begin(), folders.end());
    EXPECT_EQ(set.size(), folders.size());  // all distinct
    for (const PhotoFolder& folder : folders) {
        // The copy is built from text alone, so it can match only by value. Finding it in the set
        // takes both an equal hash and equality.
        PhotoFolder copy = *parseFolderIdentifier(folder.itemIdentifier());
        EXPECT_EQ(std::hash<PhotoFolder>{}(copy), std::hash<PhotoFolder>{}(folder));
        EXPECT_TRUE(set.contains(copy));
    }
    // Same payload text under different cases is a different folder.
    EXPECT_NE(PhotoFolder::album("x"), PhotoFolder::albumFolder("x"));
}

TEST(AssetIdentifierTest, Parsing) {
    const std::string asset = encodeLocalIdentifier("EF56-7890/L0/001");
    const std::string album = PhotoFolder::album("ABCD-1234/L0/001").itemIdentifier();
    const std::optional<AssetIdentifier> inLibrary = AssetIdentifier{PhotoFolder::library(), "EF56-7890/L0/001"};
    const std::optional<AssetIdentifier> inAlbum =
        AssetIdentifier{PhotoFolder::album("ABCD-1234/L0/001"), "EF56-7890/L0/001"};
    struct Case {
        std::string text;
        std::optional<AssetIdentifier> expected;
    };
    // The first part is "file" or "file-N" with N from 2 up. N is checked but left out of the
    // result, so "file-2" and "file-37" give the same value as "file". Folders such as "albums",
    // "dates" and "root" parse on their own but are refused as the middle part. A trailing slash
    // or an empty asset part fails too.
    const std::vector<Case> cases{
        {"file/library/" + asset, inLibrary},
        {"file-2/library/" + asset, inLibrary},
        {"file-37/library/" + asset, inLibrary},
        {"file/" + album + "/" + asset, inAlbum},
        {"file/year:2024/" + asset, AssetIdentifier{*PhotoFolder::year(2024), "EF56-7890/L0/001"}},
        {"file/media:raw/" + asset, AssetIdentifier{PhotoFolder::media(MediaCategory::raw), "EF56-7890/L0/001"}},
        {"file-1/library/" + asset, std::nullopt},
        {"file-0/library/" + asset, std::nullopt},
        {"file-/library/" + asset, std::nullopt},
        {"file-x/library/" + asset, std::nullopt},
        {"File/library/" + asset, std::nullopt},
        {"files/library/" + asset, std::nullopt},
        {"file/albums/" + asset, std::nullopt},
        {"file/folder:YWJj/" + asset, std::nullopt},
        {"file/dates/" + asset, std::nullopt},
        {"file/root/" + asset, std::nullopt},
        {"file/working-set/" + asset, std::nullopt},
        {"file/media-types/" + asset, std::nullopt},
        {"file/shared-albums/" + asset, std::nullopt},
        {"file/additional/" + asset, std::nullopt},
        {"file//" + asset, std::nullopt},
        {"file/library/" + asset + "/", std::nullopt},
        {"file/library/", std::nullopt},
        {"file/library/-w==", std::nullopt},
        {"file/library", std::nullopt},
        {"library", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseAssetIdentifier(c.text), c.expected);
    }
}

TEST(MediaCategoryTest, RawValuesRoundTripInListingOrder) {
    const std::vector<std::string> expected{"selfies", "live",     "portraits", "panoramas", "timelapses",
                                            "slowMotion", "bursts", "screenRecordings", "animated", "raw",
                                            "cinematic", "spatial", "longExposures"};
    // Asserted first because the loop indexes both lists with the same i. Entries are compared by
    // position, so reordering allCases() fails here even when the raw values stay the same.
    ASSERT_EQ(MediaCategory::allCases().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MediaCategory category = MediaCategory::allCases()[i];
        EXPECT_EQ(category.rawValue(), expected[i]);
        EXPECT_EQ(MediaCategory::fromRawValue(expected[i]), category);
    }
    EXPECT_FALSE(MediaCategory::fromRawValue("Selfies"));
    EXPECT_FALSE(MediaCategory::fromRawValue("slowmotion"));
    EXPECT_FALSE(MediaCategory::fromRawValue(""));
}

TEST(MediaCategoryTest, DisplayNamesAreTheCzechNames) {
    EXPECT_EQ(MediaCategory(MediaCategory::portraits).displayName(), "Portréty");
    EXPECT_EQ(MediaCategory(MediaCategory::slowMotion).displayName(), "Zpomalené záběry");
    EXPECT_EQ(MediaCategory(MediaCategory::longExposures).displayName(), "Dlouhé expozice");
}

TEST(MediaCategoryTest, SpatialSubtypeOnlyFromSystemVersion15) {
    // 14 and 15 lie on either side of the change; 27 shows that later versions keep the subtype.
    for (int version : {14, 15, 27}) {
        SCOPED_TRACE(version);
        platform::setSystemMajorVersionForTesting(version);
        EXPECT_EQ(MediaCategory(MediaCategory::spatial).smartAlbumSubtype(),
                  version >= 15 ? std::optional<int>(219) : std::nullopt);
        EXPECT_EQ(MediaCategory(MediaCategory::selfies).smartAlbumSubtype(), 210);
        EXPECT_EQ(MediaCategory(MediaCategory::longExposures).smartAlbumSubtype(), 215);
        // On each of these versions, spatial is the only category that may lack a subtype.
        for (MediaCategory category : MediaCategory::allCases()) {
            if (category != MediaCategory::spatial) {
                EXPECT_TRUE(category.smartAlbumSubtype().has_value());
            }
        }
    }
    platform::setSystemMajorVersionForTesting(std::nullopt);
}

TEST(YearIntervalTest, CalendarYearAtGmt) {
    const auto interval = yearInterval(2024);
    ASSERT_TRUE(interval);
    // sys_days counts in UTC, so the local time zone plays no part. The end is the first instant
    // of the next year, not the last one of this year.
    EXPECT_EQ(interval->start, platform::Date(sys_days(year{2024} / January / 1)));
    EXPECT_EQ(interval->end, platform::Date(sys_days(year{2025} / January / 1)));
    EXPECT_TRUE(yearInterval(1));
    EXPECT_TRUE(yearInterval(9999));
    EXPECT_FALSE(yearInterval(0));
    EXPECT_FALSE(yearInterval(10000));
}

TEST(CollectionEditsTest, OptionBits) {
    // addCollections is 1 and rename is 2, which gives 3. Removing addCollections leaves 2, and
    // removeAssets then adds 8 to make 10.
    CollectionEdits edits = CollectionEdits::addCollections | CollectionEdits::rename;
    EXPECT_EQ(edits.rawValue, 3);
    EXPECT_TRUE(edits.contains(CollectionEdits::rename));
    EXPECT_FALSE(edits.contains(CollectionEdits::addAssets));
    edits.remove(CollectionEdits::addCollections);
    edits.insert(CollectionEdits::removeAssets);
    EXPECT_EQ(edits.rawValue, 10);
}

}  // namespace
}  // namespace quillmere
