/*
 * Checks the record kept about writes to albums: folder dates, the places files were moved to,
 * created folders and a move still under way. Calls feed in dates and moves, and the resulting
 * maps are mostly compared whole, so that a stray entry fails too. The last tests turn the record
 * into JSON and back and settle which parts a reader requires.
 */
#include "shared/album_writes.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quillmere {
namespace {

using namespace std::chrono_literals;

const platform::Date t0 = platform::dateFromSecondsSinceReferenceDate(700000000.0);
const PhotoFolder albumA = PhotoFolder::album("A-1/L0/001");
const PhotoFolder albumB = PhotoFolder::album("B-2/L0/001");

// The first-choice identifier of a file: its folder, then the asset in encoded form, as
// identifiers like X/L0/001 hold slashes of their own. Tests also use it as the key for a place.
std::string plain(const PhotoFolder& folder, std::string_view asset) {
    return "file/" + folder.itemIdentifier() + "/" + encodeLocalIdentifier(asset);
}

TEST(AlbumWritesTest, OnlyAlbumsAndAlbumFoldersGetDates) {
    AlbumWrites writes;
    for (const PhotoFolder& folder : {*PhotoFolder::year(2024), PhotoFolder::media(MediaCategory::raw),
                                      PhotoFolder::albums(), PhotoFolder::root(), PhotoFolder::library()}) {
        writes.recordFolderDates(folder, true, t0);
        EXPECT_FALSE(writes.datesForFolder(folder));
    }
    // The map was never created, not merely left empty, so the JSON of such a record has no
    // folderDates at all.
    EXPECT_FALSE(writes.folderDates.has_value());

    writes.recordFolderDates(PhotoFolder::albumFolder("F-1"), false, t0);
    ASSERT_TRUE(writes.folderDates);
    EXPECT_TRUE(writes.folderDates->contains("folder:" + encodeLocalIdentifier("F-1")));
}

TEST(AlbumWritesTest, CreationDateStaysAndModificationDateOnlyMovesForward) {
    AlbumWrites writes;
    writes.recordFolderDates(albumA, false, t0);
    EXPECT_EQ(writes.datesForFolder(albumA), (AlbumWrites::FolderDates{std::nullopt, t0}));

    // The flag true marks a creation. It fills a creation date that is still missing, even after
    // an earlier modification, and later calls leave it alone: t0 + 10 s stays while the
    // modification date goes on to t0 + 20 s.
    writes.recordFolderDates(albumA, true, t0 + 10s);
    writes.recordFolderDates(albumA, true, t0 + 20s);
    EXPECT_EQ(writes.datesForFolder(albumA), (AlbumWrites::FolderDates{t0 + 10s, t0 + 20s}));

    writes.recordFolderDates(albumA, false, t0 + 5s);   // earlier
    writes.recordFolderDates(albumA, false, t0 + 20s);  // equal
    EXPECT_EQ(writes.datesForFolder(albumA), (AlbumWrites::FolderDates{t0 + 10s, t0 + 20s}));
    EXPECT_FALSE(writes.datesForFolder(albumB));
}

TEST(AlbumWritesTest, FileIdentifiers) {
    AlbumWrites writes;
    const std::map<std::string, std::string> noMoves;
    EXPECT_EQ(writes.fileIdentifier("X/L0/001", albumA, noMoves), plain(albumA, "X/L0/001"));

    // The file that lived here was moved away twice over: the next free alternate is file-3.
    const std::string here = plain(albumA, "X/L0/001");
    writes.destinations[here] = plain(albumB, "X/L0/001");
    // With the plain form and file-2 both taken as keys, the search goes on to file-3. Reusing a
    // taken one would confuse the new file with the one that moved away.
    writes.destinations["file-2/" + albumA.itemIdentifier() + "/" + encodeLocalIdentifier("X/L0/001")] = "elsewhere";
    const std::string third = writes.fileIdentifier("X/L0/001", albumA, noMoves);
    EXPECT_EQ(third, "file-3/" + albumA.itemIdentifier() + "/" + encodeLocalIdentifier("X/L0/001"));
    auto parsed = parseAssetIdentifier(third);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->folder, albumA);
    EXPECT_EQ(parsed->localIdentifier, "X/L0/001");

    // A file moved here keeps the identifier Finder knows, even when the plain form is also a key.
    const std::map<std::string, std::string> moved{{here, "file/library/known"}};
    EXPECT_EQ(writes.fileIdentifier("X/L0/001", albumA, moved), "file/library/known");
}

TEST(AlbumWritesTest, CompleteMove) {
    AlbumWrites writes;
    const std::string inA = plain(albumA, "X");
    const std::string inB = plain(albumB, "X");
    writes.pendingMove = AlbumWrites::Move{inA, inA, inB};
    // The argument is the object inside pendingMove, which this call also clears, so completeMove
    // must be done with it before the reset.
    writes.completeMove(*writes.pendingMove);
    EXPECT_EQ(writes.destinations, (std::map<std::string, std::string>{{inA, inB}}));
    EXPECT_FALSE(writes.pendingMove);

    // Moving on from B to C under the same Finder identifier replaces the entry.
    const std::string inC = plain(PhotoFolder::album("C"), "X");
    // The key inA stays, since Finder still knows the file by it; only the place it leads to
    // changes.
    writes.completeMove({inA, inB, inC});
    EXPECT_EQ(writes.destinations, (std::map<std::string, std::string>{{inA, inC}}));

    // Back home under its own plain identifier: no entry, and nothing else points there.
    writes.destinations["other"] = inA;
    writes.completeMove({inA, inC, inA});
    EXPECT_TRUE(writes.destinations.empty());

    // A record that names one place twice (a damaged file) ends with one entry for it.
    writes.destinations = {{"first", inB}, {"second", inB}};
    writes.completeMove({inA, inC, inB});
    EXPECT_EQ(writes.destinations, (std::map<std::string, std::string>{{inA, inB}}));
}

TEST(AlbumWritesTest, JsonRoundTripAndForm) {
    AlbumWrites writes;
    // A date at the reference instant is written as 0.0 and must come back as a date, not as a
    // missing one.
    writes.recordFolderDates(albumA, true, platform::dateFromSecondsSinceReferenceDate(0.0));
    writes.folderDates->emplace("folder:YQ==", AlbumWrites::FolderDates{});
    writes.destinations["file-2/a/b"] = "file/c/d";
    writes.createdFolders["REQ-1"] = "F-1/L0/040";
    writes.pendingMove = AlbumWrites::Move{"i", "s", "d"};

    const std::string text = encodeAlbumWrites(writes);
    EXPECT_NE(text.find(R"("created":0.0,"modified":0.0)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("folder:YQ==":{})"), std::string::npos) << text;
    auto decoded = decodeAlbumWrites(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, writes);
    EXPECT_EQ(decoded->datesForFolder(albumA)->created, platform::Date(platform::kReferenceDate));

    // destinations and createdFolders are written even when empty, because decoding refuses a text
    // without them. The optional parts, folderDates and pendingMove, are left out.
    EXPECT_EQ(encodeAlbumWrites(AlbumWrites{}), R"({"destinations":{},"createdFolders":{}})");
}

TEST(AlbumWritesTest, Reading) {
    // The order of keys does not matter, and an unknown key such as "other" is ignored.
    auto minimal = decodeAlbumWrites(R"({"createdFolders":{},"destinations":{"a":"b"},"other":1})");
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->folderDates);
    EXPECT_FALSE(minimal->pendingMove);
    EXPECT_EQ(minimal->destinations.at("a"), "b");

    // Refused are a missing required map, a value of the wrong type, a move without its
    // destination, and text that is no object or breaks off. Each must come back as a decoding
    // error in the result.
    for (const char* bad : {
             R"({"destinations":{}})",
             R"({"createdFolders":{}})",
             R"({"destinations":[],"createdFolders":{}})",
             R"({"destinations":{"a":1},"createdFolders":{}})",
             R"({"destinations":{},"createdFolders":{},"pendingMove":{"identifier":"i","source":"s"}})",
             R"({"destinations":{},"createdFolders":{},"folderDates":{"album:YQ==":{"created":"x"}}})",
             R"({"destinations":{},"createdFolders":{},"folderDates":[]})",
             "[]",
             "{",
         }) {
        SCOPED_TRACE(bad);
        auto decoded = decodeAlbumWrites(bad);
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(platform::isDecodingError(decoded.error()));
    }
}

}  // namespace
}  // namespace quillmere
