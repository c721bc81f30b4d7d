/*
 * Changes a test photo library through the perform functions, then reads it back with fresh
 * fetches to see what really happened. Success has two levels: the returned status says whether
 * the transaction went through, while identifiers that match nothing are skipped and still count
 * as success. Where several edits must land together, the change token's sequence is read before
 * and after, and a difference of exactly one shows a single transaction. The last test repeats
 * calls on a library that refused to open, where even calls with nothing to do must fail.
 */
#include "app/library/library_changes.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_library.hpp"

namespace quillmere {
namespace {

namespace photos = platform::photos;
using testing::TestLibrary;
using testing::utcDate;

// Has the form of a local identifier but must match no object, so it can stand for a missing
// asset, album or folder alike.
const std::string kMissing = "00000000-0000-0000-0000-000000000000/L0/001";

// GoogleTest builds a new fixture for each test, so tests share no library object. The lookup
// helpers fetch again on each call, because a result kept from before a change could hide that
// change.
class LibraryChangesTest : public ::testing::Test {
protected:
    photos::Library& library() { return lib_.library(); }
    std::optional<photos::Asset> asset(const std::string& id) {
        return library().fetchAssets(std::vector<std::string>{id}).first();
    }
    std::optional<photos::AssetCollection> album(const std::string& id) {
        return library().fetchAssetCollections(std::vector<std::string>{id}).first();
    }
    std::optional<photos::CollectionList> folder(const std::string& id) {
        return library().fetchCollectionLists(std::vector<std::string>{id}).first();
    }
    // Compare only differences of this number: the inserts and album creations of a test's setup
    // may advance it as well.
    std::int64_t sequence() { return library().currentChangeToken().sequence(); }

    TestLibrary lib_;
};

TEST_F(LibraryChangesTest, FavouriteOfAnExistingAndAMissingAsset) {
    const std::string id = lib_.insertImage(utcDate(2020, 1, 1));
    ASSERT_TRUE(performSetFavorite(id, true, library()).ok());
    EXPECT_TRUE(asset(id)->favorite);
    ASSERT_TRUE(performSetFavorite(id, false, library()).ok());
    EXPECT_FALSE(asset(id)->favorite);
    // An identifier that finds nothing is a success with no effect, so a caller cannot learn from
    // the status whether the asset existed.
    EXPECT_TRUE(performSetFavorite(kMissing, true, library()).ok());
}

TEST_F(LibraryChangesTest, DeleteRemovesWhatExistsInOneTransaction) {
    const std::string kept = lib_.insertImage(utcDate(2020, 1, 1));
    const std::string gone = lib_.insertImage(utcDate(2020, 1, 2));
    const std::string box = lib_.createFolder("Krabice");
    const std::string albumId = lib_.createAlbum("Album", box, {kept});
    const std::string otherFolder = lib_.createFolder("Jiná");

    EXPECT_TRUE(performDelete({}, {}, {}, library()).ok());
    // Read after the empty delete above, so that call cannot disturb the count of one expected
    // below.
    const auto before = sequence();
    // Three real deletions of three kinds are mixed with missing identifiers. One transaction per
    // kind would move the sequence by 3 instead of 1.
    ASSERT_TRUE(performDelete({gone, kMissing}, {albumId}, {otherFolder, kMissing}, library()).ok());
    EXPECT_EQ(sequence(), before + 1);
    EXPECT_FALSE(asset(gone).has_value());
    EXPECT_TRUE(asset(kept).has_value());  // deleting an album never deletes its assets
    EXPECT_FALSE(album(albumId).has_value());
    EXPECT_FALSE(folder(otherFolder).has_value());
    // The folder that held the deleted album stays, even though it has lost its only album.
    EXPECT_TRUE(folder(box).has_value());
}

TEST_F(LibraryChangesTest, CreateAlbumInAFolderOrAtTheTop) {
    const std::string box = lib_.createFolder("Krabice");
    auto inside = performCreateAlbum("Uvnitř", box, library());
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(album(*inside)->localizedTitle, "Uvnitř");
    EXPECT_EQ(album(*inside)->parentLocalIdentifier, box);

    // A parent that cannot be found does not fail the call: the album is created at the top level,
    // with no parent identifier.
    auto top = performCreateAlbum("Nahoře", kMissing, library());
    ASSERT_TRUE(top.ok());
    EXPECT_EQ(album(*top)->parentLocalIdentifier, std::nullopt);
    auto plain = performCreateAlbum("Bez složky", std::nullopt, library());
    ASSERT_TRUE(plain.ok());
    EXPECT_TRUE(album(*plain).has_value());
}

TEST_F(LibraryChangesTest, RenamesApplyOnlyToTheirKind) {
    const std::string a = lib_.createAlbum("Staré album");
    const std::string f = lib_.createFolder("Stará složka");
    ASSERT_TRUE(performRenameAlbum(a, "  Nové album ", library()).ok());
    ASSERT_TRUE(performRenameFolder(f, "Nová složka", library()).ok());
    EXPECT_EQ(album(a)->localizedTitle, "  Nové album ");  // used unchanged
    EXPECT_EQ(folder(f)->localizedTitle, "Nová složka");

    // The identifiers are swapped between the kinds. Both calls succeed, yet neither title may
    // change, so the status alone does not prove a rename.
    EXPECT_TRUE(performRenameAlbum(f, "X", library()).ok());
    EXPECT_TRUE(performRenameFolder(a, "Y", library()).ok());
    EXPECT_EQ(album(a)->localizedTitle, "  Nové album ");
    EXPECT_EQ(folder(f)->localizedTitle, "Nová složka");
}

TEST_F(LibraryChangesTest, MoveAddsToTheDestinationAndRemovesFromTheSourceTogether) {
    const std::string x = lib_.insertImage(utcDate(2020, 1, 1));
    const std::string y = lib_.insertImage(utcDate(2020, 1, 2));
    const std::string source = lib_.createAlbum("Zdroj", std::nullopt, {x, y});
    const std::string destination = lib_.createAlbum("Cíl");

    const auto before = sequence();
    // The result has two layers: ok() tells that the transaction went through, the bool inside
    // whether assets were moved. The missing identifier is dropped and x still moves.
    auto moved = performMoveAssets({x, kMissing}, destination, source, library());
    ASSERT_TRUE(moved.ok());
    EXPECT_TRUE(*moved);
    // Adding and removing in separate transactions would give before + 2, and a reader in between
    // could find x in both albums or in neither.
    EXPECT_EQ(sequence(), before + 1);
    EXPECT_EQ(lib_.albumMembers(destination), std::vector<std::string>{x});
    EXPECT_EQ(lib_.albumMembers(source), std::vector<std::string>{y});

    // Without a source the assets stay in their old albums; the source being the destination keeps them.
    ASSERT_TRUE(performMoveAssets({y}, destination, std::nullopt, library()).value());
    EXPECT_EQ(lib_.albumMembers(source), std::vector<std::string>{y});
    // With source and destination the same, an add followed by a remove would drop y from the
    // album. It must stay, once, after x.
    ASSERT_TRUE(performMoveAssets({y}, destination, destination, library()).value());
    EXPECT_EQ(lib_.albumMembers(destination), (std::vector<std::string>{x, y}));
}

TEST_F(LibraryChangesTest, MoveToADestinationThatCannotTakeThemLeavesThemWhereTheyWere) {
    const std::string x = lib_.insertImage(utcDate(2020, 1, 1));
    const std::string source = lib_.createAlbum("Zdroj", std::nullopt, {x});
    const std::string sharedAlbum = lib_.createSharedAlbum("Sdílené", {utcDate(2021, 1, 1)});
    const std::string smartFavourites =
        library().fetchAssetCollections(photos::AssetCollectionType::smartAlbum,
                                        photos::AssetCollectionSubtype::smartAlbumFavorites)
            .first()
            ->localIdentifier;
    const std::string folderId = lib_.createFolder("Složka");

    // None of the four can take the asset, and each reports false rather than an error. The source
    // is checked every time, since removing x without having added it elsewhere would lose its
    // place.
    for (const std::string& destination : {kMissing, sharedAlbum, smartFavourites, folderId}) {
        SCOPED_TRACE(destination);
        auto moved = performMoveAssets({x}, destination, source, library());
        ASSERT_TRUE(moved.ok());
        EXPECT_FALSE(*moved);
        EXPECT_EQ(lib_.albumMembers(source), std::vector<std::string>{x});
    }
    // Here the destination is fine but no asset is found, which gives the same false result.
    auto nothing = performMoveAssets({kMissing}, lib_.createAlbum("Cíl"), source, library());
    ASSERT_TRUE(nothing.ok());
    EXPECT_FALSE(*nothing);
    EXPECT_EQ(lib_.albumMembers(source), std::vector<std::string>{x});
}

TEST_F(LibraryChangesTest, ImportKeepsTheGoodFilesOfAMixInOrder) {
    testing::writeJpeg(lib_.path("first.jpg"), 16, 16, 1);
    testing::writeJpeg(lib_.path("second.jpg"), 16, 16, 2);
    ASSERT_TRUE(platform::atomicWriteFile(lib_.path("notes.txt"), "not a photo").ok());
    // The content opens with the usual JPEG marker bytes and the name ends in .jpg, so only a
    // check that reads past the header can reject it.
    ASSERT_TRUE(platform::atomicWriteFile(lib_.path("broken.jpg"), "\xFF\xD8\xFF\xE0 truncated").ok());
    const std::string target = lib_.createAlbum("Import");

    const auto before = sequence();
    ASSERT_TRUE(performImportFiles({{lib_.path("first.jpg"), false},
                                    {lib_.path("notes.txt"), false},
                                    {lib_.path("broken.jpg"), false},
                                    {lib_.path("missing.jpg"), false},
                                    {lib_.path("second.jpg"), false}},
                                   target, library())
                    .ok());
    // Both good files arrive in one transaction, and the three bad ones neither abort it nor add
    // to the count.
    EXPECT_EQ(sequence(), before + 1);
    const auto members = lib_.albumMembers(target);
    ASSERT_EQ(members.size(), 2u);
    std::vector<std::string> originals;
    // Names are collected in member order, so the comparison below proves the order of import as
    // well as the set of files.
    for (const auto& id : members) originals.push_back(library().resources(*asset(id)).at(0).originalFilename);
    EXPECT_EQ(originals, (std::vector<std::string>{"first.jpg", "second.jpg"}));
    // The file is copied, never moved.
    EXPECT_TRUE(std::filesystem::exists(lib_.path("first.jpg")));

    EXPECT_TRUE(performImportFiles({}, target, library()).ok());
    EXPECT_EQ(lib_.albumMembers(target).size(), 2u);
}

TEST_F(LibraryChangesTest, ImportIntoAnAlbumThatIsMissingOrClosedCreatesNothing) {
    testing::writeJpeg(lib_.path("photo.jpg"), 16, 16);
    const std::string sharedAlbum = lib_.createSharedAlbum("Sdílené", {});
    // Counts the whole library rather than the album, because an asset created without joining the
    // album would show up only here.
    const std::size_t before = library().fetchAssets().count();
    for (const std::string& albumId : {kMissing, sharedAlbum}) {
        SCOPED_TRACE(albumId);
        EXPECT_TRUE(performImportFiles({{lib_.path("photo.jpg"), false}}, albumId, library()).ok());
        EXPECT_EQ(library().fetchAssets().count(), before);
    }
}

TEST_F(LibraryChangesTest, RejectedTransactionReportsTheLibrarysError) {
    // A library folder open to others is refused; every change then fails with that error.
    const auto folderPath = lib_.path("Open Library");
    ASSERT_TRUE(platform::createDirectories(folderPath, 0700).ok());
    // The mode is set with chmod because a mode given at creation is normally reduced by the
    // process umask, which could strip the very bits this test needs.
    ASSERT_EQ(::chmod(folderPath.c_str(), 0777), 0);
    photos::Library refused(folderPath);
    ASSERT_FALSE(refused.openStatus().ok());
    // The expected error is taken from the library itself, so the checks below hold whichever code
    // it uses for the refusal.
    const platform::Error expected = refused.openStatus().error();

    // On a working library a missing asset gives success, so this failure can come only from the
    // refused library.
    const platform::Status favourite = performSetFavorite(kMissing, true, refused);
    ASSERT_FALSE(favourite.ok());
    EXPECT_EQ(favourite.error().domain, expected.domain);
    EXPECT_EQ(favourite.error().code, expected.code);
    auto created = performCreateAlbum("X", std::nullopt, refused);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().code, expected.code);
    EXPECT_FALSE(performMoveAssets({kMissing}, kMissing, std::nullopt, refused).ok());
    // An empty import succeeds elsewhere, so the refusal has to be reported even when there is no
    // file to bring in.
    EXPECT_FALSE(performImportFiles({}, kMissing, refused).ok());
}

}  // namespace
}  // namespace quillmere
