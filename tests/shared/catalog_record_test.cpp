#include "shared/catalog_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/core/number_text.hpp"
#include "platform/core/sha256.hpp"

namespace quillmere {
namespace {

platform::Date at(std::int64_t nanosecondsSince1970) {
    return platform::dateFromNanosecondsSinceEpoch(nanosecondsSince1970);
}

CatalogRecord file() {
    CatalogRecord r;
    r.identifier = "file/album:QUJDRC0xMjM0L0wwLzAwMQ==/RUY1Ni03ODkwL0wwLzAwMQ==";
    r.parent = "album:QUJDRC0xMjM0L0wwLzAwMQ==";
    r.filename = "IMG_0001 · 3f2a9c04b1d7e865.heic";
    r.type = "public.heic";
    r.modified = at(1'700'000'000'250'000'000);
    r.created = at(1'699'990'000'000'000'000);
    r.documentSize = 2483615;
    return r;
}

CatalogRecord folder() {
    CatalogRecord r;
    r.identifier = "folder:YQ==";
    r.parent = "albums";
    r.filename = "Výlety";
    r.type = "public.folder";
    r.modified = at(1'700'000'000'500'000'000);
    r.edits = CollectionEdits{3};
    return r;
}

TEST(CatalogRecordDigestTest, Sha256DataIsTheDigestOfTheUtf8Bytes) {
    const platform::Bytes digest = sha256Data("abc");
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(platform::hexLower(digest.data(), digest.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CatalogRecordDigestTest, DateTexts) {
    EXPECT_EQ(digestDateText(at(0)), "0.0");
    EXPECT_EQ(digestDateText(at(1'700'000'000'000'000'000)), "1700000000.0");
    EXPECT_EQ(digestDateText(at(1'700'000'000'250'000'000)), "1700000000.25");
    EXPECT_EQ(digestDateText(at(-1'500'000'000)), "-1.5");
    // A date that went through the JSON form keeps its text.
    const platform::Date viaJson =
        platform::dateFromSecondsSinceReferenceDate(platform::secondsSinceReferenceDate(at(1'700'000'000'250'000'000)));
    EXPECT_EQ(digestDateText(viaJson), "1700000000.25");
}

// A client that follows the protocol digests the date it was sent, seconds since 2001 as a double, as
// that double plus 978307200 rounded once. Where the exact sum lies halfway between two doubles, any
// second rounding on the way shows in the last digit; such ties are found by search, in both
// directions, among consecutive doubles before and after 2001.
TEST(CatalogRecordDigestTest, DateTextsAreTheCorrectlyRoundedSumOfTheDateSentInJson) {
    for (const double start : {700'000'000.123, -300'000'000.77}) {
        SCOPED_TRACE(start);
        int tiesDown = 0, tiesUp = 0, wrong = 0;
        double sent = start;
        for (int i = 0; i < 4096; ++i, sent = std::nextafter(sent, 1e12)) {
            const double sum = sent + 978307200.0;
            // The rounding error of the sum, exactly (two-sum).
            const double back = sum - sent;
            const double error = (sent - (sum - back)) + (978307200.0 - back);
            const double halfUlp = (std::nextafter(sum, 1e12) - sum) / 2;
            if (error == halfUlp) ++tiesDown;
            if (error == -halfUlp) ++tiesUp;

            const platform::Date decoded = platform::dateFromSecondsSinceReferenceDate(sent);
            ASSERT_EQ(platform::secondsSinceReferenceDate(decoded), sent) << "the date does not survive JSON";
            const std::string text = digestDateText(decoded);
            if (text != platform::formatDouble(sum) || std::strtod(text.c_str(), nullptr) != sum) {
                if (++wrong <= 3) ADD_FAILURE() << "sent " << platform::formatDouble(sent) << ": " << text
                                                << ", not " << platform::formatDouble(sum);
            }
        }
        EXPECT_GT(tiesDown, 0);
        EXPECT_GT(tiesUp, 0);
        EXPECT_EQ(wrong, 0) << "of 4096 dates (" << tiesDown + tiesUp << " ties)";
    }
}

TEST(CatalogRecordDigestTest, ContentVersion) {
    EXPECT_EQ(file().contentVersion(), sha256Data("original-v2|1700000000.25|public.heic"));
    CatalogRecord undated = file();
    undated.modified.reset();
    EXPECT_EQ(undated.contentVersion(), sha256Data("original-v2|0.0|public.heic"));
    // A folder's is empty, never a digest.
    EXPECT_TRUE(folder().contentVersion().empty());
    // Name, size and creation date do not change the content.
    CatalogRecord renamed = file();
    renamed.filename = "Jiné.heic";
    renamed.documentSize = 1;
    renamed.created.reset();
    EXPECT_EQ(renamed.contentVersion(), file().contentVersion());
}

TEST(CatalogRecordDigestTest, FolderMetadataVersion) {
    EXPECT_EQ(folder().metadataVersion(), sha256Data("folder-tags-v5|3|albums|Výlety|unknown|1700000000.5|"));

    CatalogRecord bare;
    bare.identifier = "dates";
    bare.parent = "root";
    bare.filename = "Roky";
    bare.type = "public.folder";
    EXPECT_EQ(bare.metadataVersion(), sha256Data("folder-tags-v5|0|root|Roky|unknown|unknown|"));

    // No tag data and empty tag data are the same.
    CatalogRecord emptyTags = bare;
    emptyTags.tagData = platform::Bytes{};
    EXPECT_EQ(emptyTags.metadataVersion(), bare.metadataVersion());

    CatalogRecord tagged = bare;
    tagged.tagData = platform::Bytes{0xFB, 0xFF};
    EXPECT_EQ(tagged.metadataVersion(), sha256Data("folder-tags-v5|0|root|Roky|unknown|unknown|+/8="));
}

TEST(CatalogRecordDigestTest, FileMetadataVersion) {
    const std::string base = "1700000000.25|1699990000.0|IMG_0001 · 3f2a9c04b1d7e865.heic|2483615";
    EXPECT_EQ(file().metadataVersion(), sha256Data(base));

    CatalogRecord noEdits = file();
    noEdits.edits = CollectionEdits{0};
    EXPECT_EQ(noEdits.metadataVersion(), sha256Data(base));

    CatalogRecord removable = file();
    removable.edits = CollectionEdits::removeAssets;
    EXPECT_EQ(removable.metadataVersion(), sha256Data(base + "|album:QUJDRC0xMjM0L0wwLzAwMQ==|8"));
    // With edit rights the parent counts: a move between albums changes the version.
    CatalogRecord moved = removable;
    moved.parent = "album:Yg==";
    EXPECT_NE(moved.metadataVersion(), removable.metadataVersion());

    CatalogRecord bare;
    bare.filename = "a.jpg";
    bare.type = "public.jpeg";
    bare.parent = "library";
    EXPECT_EQ(bare.metadataVersion(), sha256Data("0.0|0.0|a.jpg|-1"));
    // The type of a file is not part of its metadata.
    CatalogRecord otherType = bare;
    otherType.type = "public.png";
    EXPECT_EQ(otherType.metadataVersion(), bare.metadataVersion());
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

// Dates cross the bridge as doubles; the digests must not depend on which side computed them.
TEST(CatalogRecordVersions, AreTheSameBeforeAndAfterTheJsonForm) {
    CatalogRecord record;
    record.identifier = "file/library/QUJD";
    record.parent = "library";
    record.filename = "IMG_0001 · 0011223344556677.heic";
    record.type = "public.heic";
    record.created = platform::dateFromNanosecondsSinceEpoch(1'734'567'890'123'456'789);
    record.modified = platform::dateFromNanosecondsSinceEpoch(1'734'567'999'987'654'321);
    record.documentSize = 42;
    auto decoded = decodeCatalogRecord(encodeCatalogRecord(record));
    ASSERT_TRUE(decoded);
    EXPECT_NE(decoded->modified, record.modified) << "the wire form is expected to round the nanoseconds";
    EXPECT_EQ(decoded->contentVersion(), record.contentVersion());
    EXPECT_EQ(decoded->metadataVersion(), record.metadataVersion());
}

}  // namespace
}  // namespace quillmere
