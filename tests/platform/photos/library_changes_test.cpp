/*
 * Exercises change blocks: requests recorded on a LibraryChanges object inside a block are
 * committed together, and the tests then read the outcome back through fetches, the trash list and
 * the files below root_/library. Values a test needs later, such as placeholder identifiers, are
 * copied out of the block into locals. The clock is replaced where dates matter, so that expiry
 * and modification dates can be checked exactly. The last test leaves the fixture's library aside
 * and opens its own on folders prepared to be refused, plus one that does not exist yet.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "photo_library_fixture.hpp"

namespace platform::photos {
namespace {

using testing::at;
using testing::LibraryFixture;
namespace fs = std::filesystem;

class ChangesTest : public LibraryFixture {};

// Counts the direct entries only; subfolders count as one and are not entered. The iterator throws
// when the folder is missing, so a library must have created it first.
std::size_t filesIn(const fs::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST_F(ChangesTest, CreatesAssetsFromFilesByCopyingThemIn) {
    const fs::path photo = photoFile("IMG_0001.JPG", 1, 64, 48);
    const fs::path notMedia = root_ / "media" / "notes.txt";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the library looks at the file.
    std::ofstream(notMedia) << "just text";
    std::string placeholder;
    std::optional<Error> refusal;
    // An ASSERT inside the lambda returns from the lambda only. The block would then still be
    // committed and the test would go on, which is why the outer status and the results are
    // checked again below.
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& changes) {
        // A refused file is reported at once through the returned value and records nothing, so
        // the block can go on and still commit. The error is kept outside because the check comes
        // after the commit.
        auto bad = changes.creationRequestForAssetFromFile(notMedia);
        if (!bad) refusal = bad.error();
        auto good = changes.creationRequestForAssetFromFile(photo);
        ASSERT_TRUE(good.ok());
        good->setFavorite(true);
        // The identifier is handed out before the commit. Comparing it later with the fetched
        // asset proves that a caller may store it right away.
        placeholder = good->placeholderForCreatedAsset().localIdentifier;
        // The placeholder can go into an album of the same block.
        changes.creationRequestForAssetCollection("Nové").addAssets({good->placeholderForCreatedAsset()});
    }).ok());
    ASSERT_TRUE(refusal.has_value());
    EXPECT_FALSE(refusal->message.empty());

    auto assets = library().fetchAssets();
    ASSERT_EQ(assets.count(), 1u);
    const Asset asset = assets.at(0);
    EXPECT_EQ(asset.localIdentifier, placeholder);
    EXPECT_EQ(asset.mediaType, MediaType::image);
    EXPECT_EQ(asset.pixelWidth, 64);
    EXPECT_EQ(asset.pixelHeight, 48);
    EXPECT_TRUE(asset.favorite);
    EXPECT_TRUE(asset.creationDate.has_value());  // from the file's time when it has no EXIF date
    EXPECT_TRUE(asset.addedDate.has_value());
    auto resources = library().resources(asset);
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0].type, ResourceType::photo);
    EXPECT_EQ(resources[0].originalFilename, "IMG_0001.JPG");
    EXPECT_EQ(resources[0].uniformTypeIdentifier, "public.jpeg");
    EXPECT_EQ(resources[0].dataSize, static_cast<std::int64_t>(fs::file_size(photo)));
    // Copied, never moved, and stored under an internal name.
    EXPECT_TRUE(fs::exists(photo));
    ASSERT_EQ(filesIn(root_ / "library" / "originals"), 1u);
    // Reading the first entry without comparing against the end is valid only because the ASSERT
    // above established that there is exactly one.
    EXPECT_NE(fs::directory_iterator(root_ / "library" / "originals")->path().filename(), "IMG_0001.JPG");
    auto albums = library().fetchTopLevelUserCollections();
    ASSERT_EQ(albums.count(), 1u);
    EXPECT_EQ(library().fetchAssets(std::get<AssetCollection>(albums.at(0))).count(), 1u);
}

TEST_F(ChangesTest, AFailingRequestUndoesTheWholeBlock) {
    // This asset brings no file into the originals folder, so the count of 0 at the end can only
    // be disturbed by the file copied inside the failing block.
    auto ids = insert({image(at(1))});
    const fs::path photo = photoFile("a.jpg");
    const auto folder = createFolder("Rodiče");
    // Taken after the setup commits and before the failing one, so an unchanged token at the end
    // means the failed block left no entry in the change history.
    const auto before = library().currentChangeToken();
    Status s = library().performChangesAndWait([&](LibraryChanges& changes) {
        ASSERT_TRUE(changes.creationRequestForAssetFromFile(photo).ok());
        changes.creationRequestForAssetCollection("Zahozené").addAssets(ids);
        // Fetching inside the block is allowed. This request and the two before it are valid by
        // themselves, so anything they left behind would show up in the checks after the block.
        changes.changeRequest(*library().fetchAssets(ids).first())->setFavorite(true);
        // A folder cannot go into itself: the whole block fails.
        auto list = *library().fetchCollectionLists({folder}).first();
        changes.changeRequest(list)->addChildCollections({folder});
    });
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(library().fetchAssets().count(), 1u);
    EXPECT_FALSE(library().fetchAssets(ids).at(0).favorite);
    // The one collection is the folder from the setup; the album requested in the block would make
    // it 2.
    EXPECT_EQ(library().fetchTopLevelUserCollections().count(), 1u);
    EXPECT_EQ(library().currentChangeToken(), before);
    EXPECT_EQ(filesIn(root_ / "library" / "originals"), 0u);  // the copied file went with it
}

TEST_F(ChangesTest, PropertyChangesMoveTheModificationDateForward) {
    const Date frozen = at(1'700'000'000);
    // With a fixed clock the current time cannot account for a later modification date; the
    // library has to step past the stored one itself.
    library().setNowForTesting([frozen] { return frozen; });
    auto ids = insert({image(at(1))});
    const Asset before = *library().fetchAssets(ids).first();
    ASSERT_EQ(before.modificationDate, frozen);
    // Two rounds are needed: the first starts from a date equal to the clock, the second from one
    // already ahead of it. Simply writing the current time would fail in both, and adding a fixed
    // step to the clock would fail in the second.
    for (bool favourite : {true, false}) {
        const Asset current = *library().fetchAssets(ids).first();
        ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.changeRequest(current)->setFavorite(favourite); }).ok());
        const Asset after = *library().fetchAssets(ids).first();
        EXPECT_EQ(after.favorite, favourite);
        // Even with the clock standing still the date moves.
        EXPECT_GT(*after.modificationDate, *current.modificationDate);
    }
}

TEST_F(ChangesTest, AlbumsAndFoldersAreCreatedRenamedFilledAndDeleted) {
    auto ids = insert({image(at(1)), image(at(2)), image(at(3))});
    const auto albumId = createAlbum("Léto", {ids[0], ids[1]});
    const auto folderId = createFolder("Roky");
    // Album and folder are edited in one block, so the folder takes in an album that has pending
    // changes of its own. Both sets of changes have to survive the commit.
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) {
        auto request = c.changeRequest(album(albumId));
        ASSERT_TRUE(request);
        request->removeAssets({ids[0]});
        request->addAssets({ids[2], ids[1]});  // a member stays where it is
        request->setTitle("Léto 2024");
        auto folder = c.changeRequest(*library().fetchCollectionLists({folderId}).first());
        folder->addChildCollections({albumId});
        folder->setTitle("Roky a léta");
    }).ok());
    const AssetCollection renamed = album(albumId);
    EXPECT_EQ(renamed.localizedTitle, "Léto 2024");
    EXPECT_EQ(renamed.parentLocalIdentifier, folderId);
    // Traced through: the album starts as 0, 1; removing 0 leaves 1; adding 2 and 1 appends only
    // 2, since 1 is a member already. The result is 1, 2 and not 2, 1.
    EXPECT_EQ(library().fetchAssets(renamed).localIdentifiers(), (std::vector<std::string>{ids[1], ids[2]}));
    EXPECT_EQ(library().fetchCollectionLists({folderId}).first()->localizedTitle, "Roky a léta");

    // Deleting the folder deletes the album inside it, never the assets.
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteCollectionLists({folderId}); }).ok());
    EXPECT_TRUE(library().fetchTopLevelUserCollections().empty());
    EXPECT_TRUE(library().fetchAssetCollections({albumId}).empty());
    EXPECT_EQ(library().fetchAssets().count(), 3u);

    // Requests for objects that are gone change nothing and fail nothing.
    EXPECT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) {
        // The album went together with its folder above, so this identifier was valid once, while
        // the asset identifier below has the usual form but was not given to any asset here.
        c.deleteAssetCollections({albumId});
        c.deleteAssets({"00000000-0000-4000-8000-000000000001/L0/001"});
    }).ok());
}

TEST_F(ChangesTest, ObjectsThatAllowNoEditGetNoRequest) {
    auto shared = image(at(1));
    shared.sourceType = source_type::cloudShared;
    // The second asset is an ordinary one. It is there to show later that a deletion mixing
    // permitted and forbidden assets takes neither.
    auto ids = insert({shared, image(at(2))});
    const Asset sharedAsset = *library().fetchAssets({ids[0]}).first();
    const AssetCollection favourites =
        *library().fetchAssetCollections(AssetCollectionType::smartAlbum, AssetCollectionSubtype::smartAlbumFavorites).first();
    std::string sharedAlbumId;
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) {
        auto r = c.creationRequestForSharedAlbum("Sdílené");
        r.addAssets({ids[0]});
        sharedAlbumId = r.placeholderForCreatedAssetCollection()->localIdentifier;
    }).ok());
    const AssetCollection sharedAlbum = album(sharedAlbumId);
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) {
        // The refusal is an empty optional and not an error, so callers must test it before use. A
        // block in which no request was granted still commits successfully.
        EXPECT_FALSE(c.changeRequest(sharedAsset).has_value());
        EXPECT_FALSE(c.changeRequest(favourites).has_value());
        EXPECT_FALSE(c.changeRequest(sharedAlbum).has_value());
    }).ok());
    // Deleting what may not be deleted fails the block.
    EXPECT_FALSE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets({ids[0], ids[1]}); }).ok());
    EXPECT_FALSE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssetCollections({sharedAlbumId}); }).ok());
    // The ordinary asset could have been deleted alone. It is still here because the shared one
    // next to it made the whole block fail.
    EXPECT_EQ(library().fetchAssets({ids[1]}).count(), 1u);
}

TEST_F(ChangesTest, AsynchronousChangesCompleteOnTheLibraryThread) {
    auto ids = insert({image(at(1))});
    testing::Signal done;
    // Starts as an error, so a success seen below can only have been written by the completion
    // handler.
    Status result = cancellationError();
    std::thread::id blockThread, completionThread;
    library().performChanges(
        [&](LibraryChanges& c) {
            blockThread = std::this_thread::get_id();
            c.changeRequest(*library().fetchAssets(ids).first())->setFavorite(true);
        },
        [&](Status s) {
            // The handler's results are written inside notify and read under the signal's mutex
            // further down, which keeps the two threads from touching them at the same time.
            done.notify([&] {
                result = s;
                completionThread = std::this_thread::get_id();
            });
        });
    ASSERT_TRUE(done.waitFor(1));
    std::lock_guard lock(done.mutex_);
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(blockThread != std::this_thread::get_id());
    // Block and completion run on one and the same thread, which is not the caller's. Code in
    // either must therefore not touch the caller's data without synchronisation.
    EXPECT_TRUE(completionThread == blockThread);
    EXPECT_TRUE(library().fetchAssets(ids).at(0).favorite);
}

TEST_F(ChangesTest, DeletedAssetsStayThirtyDaysInTheTrash) {
    Date now = at(1'700'000'000);
    // Captured by reference, so changing the local variable later moves the library's clock
    // without installing a new function.
    library().setNowForTesting([&now] { return now; });
    auto photo = importFiles({photoFile("x.jpg")});
    auto ids = insert({image(at(1))});
    // Two kinds of asset go to the trash: ids[0] without a stored file and ids[1] with one. The
    // first is restored, the second is left to expire, which makes the removal of its file
    // observable.
    ids.push_back(photo[0]);
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets(ids); }).ok());
    EXPECT_TRUE(library().fetchAssets().empty());
    auto trash = library().trashedAssets();
    ASSERT_EQ(trash.size(), 2u);
    EXPECT_EQ(trash[0].deletionDate, now);
    EXPECT_EQ(trash[0].expiryDate, now + std::chrono::hours(24 * 30));

    ASSERT_TRUE(library().restoreTrashedAssets({ids[0]}).ok());
    EXPECT_EQ(library().fetchAssets().localIdentifiers(), (std::vector<std::string>{ids[0]}));

    // After 30 days the rest is gone: it cannot be restored, and the next commit removes it for good,
    // files included.
    now += std::chrono::hours(24 * 30) + std::chrono::seconds(1);
    EXPECT_TRUE(library().trashedAssets().empty());
    // Restoring an expired asset reports success but brings nothing back: the count below stays at
    // 1, the asset restored earlier.
    ASSERT_TRUE(library().restoreTrashedAssets({ids[1]}).ok());
    EXPECT_EQ(library().fetchAssets().count(), 1u);
    // Expiry only hides the asset. Its file stays on disk until a commit cleans up, so this count
    // has to be taken before the album is created.
    ASSERT_EQ(filesIn(root_ / "library" / "originals"), 1u);
    // Any commit would do; the album itself is not looked at.
    createAlbum("spouštěč");
    EXPECT_TRUE(library().trashedAssets().empty());
    EXPECT_EQ(filesIn(root_ / "library" / "originals"), 0u);

    // Emptying the trash does not wait for the 30 days: the clock is not moved between the
    // deletion and the check.
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets({ids[0]}); }).ok());
    ASSERT_TRUE(library().emptyTrash().ok());
    EXPECT_TRUE(library().trashedAssets().empty());
    EXPECT_TRUE(library().fetchAssets({ids[0]}).empty());
}

TEST_F(ChangesTest, UnusableFoldersGiveAClearError) {
    // A damaged catalog.
    const fs::path damaged = root_ / "damaged";
    fs::create_directories(damaged);
    // The folder is made private first, because one that others can write to is refused as well.
    // Only the damaged catalog is then left as the reason for the failure.
    fs::permissions(damaged, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(damaged / "catalog.sqlite") << std::string(4096, 'x');
    Library broken(damaged);
    // Opening does not throw. The failure is kept in openStatus, and the object stays usable in a
    // limited way: fetches come back empty and changes fail.
    ASSERT_FALSE(broken.openStatus().ok());
    EXPECT_FALSE(broken.openStatus().error().message.empty());
    EXPECT_TRUE(broken.fetchAssets().empty());
    EXPECT_FALSE(broken.performChangesAndWait([](LibraryChanges&) {}).ok());

    // A folder others may write to.
    const fs::path open = root_ / "open";
    // Created first and then given its mode by chmod, because the process umask would otherwise
    // take away the write bits that this case depends on.
    fs::create_directories(open);
    ::chmod(open.c_str(), 0777);
    Library exposed(open);
    EXPECT_FALSE(exposed.openStatus().ok());

    // A folder of another user (only a privileged test run can hand one over).
    const fs::path foreign = root_ / "foreign";
    fs::create_directories(foreign);
    ::chmod(foreign.c_str(), 0700);
    // Without the privilege chown fails and the case is skipped quietly. The mode was already set
    // to 0700, so the owner alone is the reason for refusal, and no catalog may be written there.
    if (::chown(foreign.c_str(), 65534, 65534) == 0) {
        Library theirs(foreign);
        EXPECT_FALSE(theirs.openStatus().ok());
        EXPECT_FALSE(fs::exists(foreign / "catalog.sqlite"));
    }

    // A fresh folder is made private.
    Library fresh(root_ / "fresh");
    ASSERT_TRUE(fresh.openStatus().ok());
    // The struct keyword is required, since the function of the same name hides the type.
    struct stat st;
    ASSERT_EQ(::stat((root_ / "fresh").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving only the permissions to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(root_ / "fresh" / "originals"));
    EXPECT_TRUE(fs::exists(root_ / "fresh" / "derivatives"));
}

}  // namespace
}  // namespace platform::photos
