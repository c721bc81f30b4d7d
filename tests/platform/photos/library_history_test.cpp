/*
 * Tests how a photo library records its commits and announces them. A change token pairs the
 * library's identifier with a sequence number, and fetchPersistentChanges answers with the commits
 * made after a given token, or with an error if it cannot. The history tests therefore take a
 * token, make a change and compare what came after it. The observer tests register a callback,
 * commit from this process or another, and wait on a Signal, because callbacks arrive on a
 * different thread from the one that commits.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "photo_library_fixture.hpp"

namespace platform::photos {
namespace {

using testing::at;
using testing::LibraryFixture;
using testing::Signal;
namespace fs = std::filesystem;

class HistoryTest : public LibraryFixture {};

TEST_F(HistoryTest, TokensRoundTripAndDamagedBytesFailCleanly) {
    const ChangeToken token(library().libraryIdentifier(), 1234567890123LL);
    auto decoded = ChangeToken::decode(token.encode());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, token);

    // Each damaged copy starts from these bytes and differs in one respect only, so a failing case
    // points to the check that is missing in decode.
    const Bytes good = token.encode();
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes wrongMagic = good, wrongVersion = good, longer = good, shorter = good;
    wrongMagic[0] ^= 0xFF;
    wrongVersion[4] = 99;
    longer.push_back(0);
    shorter.pop_back();
    Bytes negative = good;
    // 0x80 sets the top bit of this byte, leaving length, magic and version intact, so only the
    // check of the sequence's range can refuse it.
    negative[21] = 0x80;
    const Case cases[] = {{"empty", {}},          {"foreign magic", wrongMagic},  {"newer version", wrongVersion},
                          {"trailing byte", longer}, {"truncated", shorter},     {"sequence out of range", negative},
                          {"text", toBytes("token")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ChangeToken::decode(c.bytes);
        // Fatal, because the next line reads the error, which exists only after a failed decode.
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().message.empty());
    }
}

TEST_F(HistoryTest, CurrentTokenMovesWithEachCommitOnly) {
    const ChangeToken start = library().currentChangeToken();
    EXPECT_EQ(start.libraryIdentifier(), library().libraryIdentifier());
    // An empty change block succeeds but makes no commit, so callers may submit one without moving
    // the token.
    ASSERT_TRUE(library().performChangesAndWait([](LibraryChanges&) {}).ok());
    EXPECT_EQ(library().currentChangeToken(), start);  // nothing changed, nothing committed
    createAlbum("A");
    const ChangeToken after = library().currentChangeToken();
    EXPECT_NE(after, start);
    auto changes = library().fetchPersistentChanges(start);
    ASSERT_TRUE(changes.ok());
    ASSERT_EQ(changes->size(), 1u);
    // The last change carries the current token, so a reader can store it and continue from there
    // with its next fetch.
    EXPECT_EQ(changes->back().changeToken, after);
    // Nothing after the current token; a second library is a stranger.
    EXPECT_TRUE(library().fetchPersistentChanges(after)->empty());
    Library other(root_ / "other");
    EXPECT_FALSE(library().fetchPersistentChanges(other.currentChangeToken()).ok());
    // The identifier matches here, but the sequence is one past the latest commit. That must be an
    // error, not an empty list as for the current token itself.
    EXPECT_FALSE(library().fetchPersistentChanges(ChangeToken(after.libraryIdentifier(), after.sequence() + 1)).ok());
}

TEST_F(HistoryTest, EachKindOfChangeMarksWhatItTouched) {
    // Inserted before the first check takes its token, so this commit shows up in none of the
    // comparisons.
    auto ids = insert({image(at(1))});
    const std::string asset = ids[0];
    std::string outer, inner, albumId;

    using Ids = std::vector<std::string>;
    // Lists left empty are compared too, so a change that marks more objects than a step names
    // fails that step.
    struct Expect {
        Ids assetsInserted, assetsUpdated, assetsDeleted;
        Ids albumsInserted, albumsUpdated, albumsDeleted;
        Ids listsInserted, listsUpdated, listsDeleted;
    };
    // Runs one change and compares the single commit it must produce. The expectation is a
    // callback run after the change, since some steps learn the new identifier only while
    // changing. A fatal failure in here leaves just this lambda, so later steps still run. The
    // steps build on each other's folders, album and asset, so their order matters.
    auto check = [&](const char* name, const std::function<void()>& change, const std::function<void(Expect&)>& expected) {
        SCOPED_TRACE(name);
        const ChangeToken before = library().currentChangeToken();
        change();
        auto history = library().fetchPersistentChanges(before);
        ASSERT_TRUE(history.ok());
        ASSERT_EQ(history->size(), 1u);
        const PersistentChange& c = history->front();
        Expect e;
        expected(e);
        EXPECT_EQ(c.assets.insertedLocalIdentifiers, e.assetsInserted);
        EXPECT_EQ(c.assets.updatedLocalIdentifiers, e.assetsUpdated);
        EXPECT_EQ(c.assets.deletedLocalIdentifiers, e.assetsDeleted);
        EXPECT_EQ(c.changeDetails(ObjectType::assetCollection).insertedLocalIdentifiers, e.albumsInserted);
        EXPECT_EQ(c.assetCollections.updatedLocalIdentifiers, e.albumsUpdated);
        EXPECT_EQ(c.assetCollections.deletedLocalIdentifiers, e.albumsDeleted);
        EXPECT_EQ(c.changeDetails(ObjectType::collectionList).insertedLocalIdentifiers, e.listsInserted);
        EXPECT_EQ(c.collectionLists.updatedLocalIdentifiers, e.listsUpdated);
        EXPECT_EQ(c.collectionLists.deletedLocalIdentifiers, e.listsDeleted);
    };
    // The folder must exist, as the result of first() is dereferenced without a check.
    auto folderRequest = [&](LibraryChanges& c, const std::string& id) {
        return *c.changeRequest(*library().fetchCollectionLists({id}).first());
    };

    check("new top-level folder", [&] { outer = createFolder("Rodina"); }, [&](Expect& e) { e.listsInserted = {outer}; });
    // Creating a folder inside another also counts as an update of the parent, while a top-level
    // folder marks only itself.
    check("new folder in a folder", [&] { inner = createFolder("Děti", outer); },
          [&](Expect& e) { e.listsInserted = {inner}; e.listsUpdated = {outer}; });
    check("folder rename", [&] {
        ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { folderRequest(c, inner).setTitle("Vnoučata"); }).ok());
    }, [&](Expect& e) { e.listsUpdated = {inner}; });
    check("new album", [&] { albumId = createAlbum("Výlety"); }, [&](Expect& e) { e.albumsInserted = {albumId}; });
    // Both ends of the new relation are marked: the album that moved and the folder that received
    // it.
    check("album into a folder", [&] {
        ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { folderRequest(c, inner).addChildCollections({albumId}); }).ok());
    }, [&](Expect& e) { e.albumsUpdated = {albumId}; e.listsUpdated = {inner}; });
    // Membership likewise marks both sides, whereas the rename below marks only the album and not
    // the asset in it.
    check("album membership", [&] {
        ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.changeRequest(album(albumId))->addAssets({asset}); }).ok());
    }, [&](Expect& e) { e.assetsUpdated = {asset}; e.albumsUpdated = {albumId}; });
    check("album rename", [&] {
        ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.changeRequest(album(albumId))->setTitle("Hory"); }).ok());
    }, [&](Expect& e) { e.albumsUpdated = {albumId}; });
    check("favourite", [&] {
        ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) {
            c.changeRequest(*library().fetchAssets({asset}).first())->setFavorite(true);
        }).ok());
    }, [&](Expect& e) { e.assetsUpdated = {asset}; });
    // The album still sits in the inner folder and holds the asset, yet neither is reported as
    // updated; only the deletion is.
    check("album deleted", [&] {
        ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssetCollections({albumId}); }).ok());
    }, [&](Expect& e) { e.albumsDeleted = {albumId}; });
    // Only the outer folder is named in the request; the inner one goes with it and must be listed
    // as well.
    check("folder deleted with its folder", [&] {
        ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteCollectionLists({outer}); }).ok());
    }, [&](Expect& e) {
        e.listsDeleted = {outer, inner};
        // The vectors are compared element by element and the order of the two identifiers is not
        // known beforehand, so the expected list is sorted to match the sorted history.
        std::sort(e.listsDeleted.begin(), e.listsDeleted.end());
    });
    check("asset deleted", [&] {
        ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets({asset}); }).ok());
    }, [&](Expect& e) { e.assetsDeleted = {asset}; });
    // A restored asset comes back under its old identifier but is reported as inserted, not
    // updated.
    check("asset restored", [&] { ASSERT_TRUE(library().restoreTrashedAssets({asset}).ok()); },
          [&](Expect& e) { e.assetsInserted = {asset}; });
}

TEST_F(HistoryTest, KeepsTheLastTenThousandCommits) {
    const ChangeToken start = library().currentChangeToken();
    insert({image(at(0))});
    // Exactly 10,000 commits follow this token: one for each pass of the loop below, from 1 to
    // 10,000.
    const ChangeToken afterFirst = library().currentChangeToken();
    for (int i = 1; i < 10'001; ++i) ASSERT_EQ(insert({image(at(i))}).size(), 1u);
    // 10,001 commits: the first is gone, so only a token from after it can still be answered.
    auto tooOld = library().fetchPersistentChanges(start);
    // A token whose following commit was dropped gives an error instead of a list with a silent
    // gap.
    ASSERT_FALSE(tooOld.ok());
    auto kept = library().fetchPersistentChanges(afterFirst);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->size(), 10'000u);
    EXPECT_EQ(kept->back().changeToken, library().currentChangeToken());
}

// ---- observers ----

class ObserverTest : public LibraryFixture {};

TEST_F(ObserverTest, CalledOnTheLibraryThreadAfterEachCommit) {
    Signal called;
    std::vector<ChangeToken> tokens;
    std::vector<std::thread::id> threads;
    const ObserverId id = library().registerChangeObserver([&](const LibraryChange& change) {
        // The vectors are filled inside notify and read below under the Signal's mutex_, since the
        // two sides run on different threads.
        called.notify([&] {
            tokens.push_back(change.changeToken);
            threads.push_back(std::this_thread::get_id());
        });
    });
    createAlbum("A");
    const ChangeToken first = library().currentChangeToken();
    ASSERT_TRUE(called.waitFor(1));
    {
        std::lock_guard lock(called.mutex_);
        EXPECT_EQ(tokens.back(), first);
        EXPECT_TRUE(threads.back() != std::this_thread::get_id());
    }
    library().unregisterChangeObserver(id);

    // After unregistering it is not called again; a second observer shows that the commit was announced.
    Signal second;
    const ObserverId other = library().registerChangeObserver([&](const LibraryChange&) { second.notify(); });
    createAlbum("B");
    ASSERT_TRUE(second.waitFor(1));
    // The second observer's call proves that the commit of "B" was delivered, so an unchanged
    // count means the first was left out, not merely late.
    EXPECT_EQ(called.count(), 1);
    library().unregisterChangeObserver(other);
}

TEST_F(ObserverTest, AnObserverMayChangeTheLibraryAndUnregisterItself) {
    Signal done;
    ObserverId id = 0;
    std::mutex idMutex;
    // Held until id is assigned. The observer takes the same mutex first, so it cannot unregister
    // with the initial 0.
    std::unique_lock hold(idMutex);
    id = library().registerChangeObserver([&](const LibraryChange&) {
        std::lock_guard lock(idMutex);
        // Synchronous changes from inside an observer do not wait for observers.
        EXPECT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.creationRequestForAssetCollection("z"); }).ok());
        // The observer's own commit above would otherwise be announced to it again, and each call
        // would add another album.
        library().unregisterChangeObserver(id);
        done.notify();
    });
    hold.unlock();
    createAlbum("A");
    ASSERT_TRUE(done.waitFor(1));
    // "A" from the test and "z" from a single run of the observer.
    EXPECT_EQ(library().fetchTopLevelUserCollections().count(), 2u);
}

// Run in a separate process by the next test: commits one album in the library named by the environment.
TEST(ObserverHelper, DISABLED_CommitsInAnotherProcess) {
    const char* folder = std::getenv("QUILLMERE_PHOTOS_TEST_HELPER_LIBRARY");
    // The DISABLED_ prefix keeps this out of normal runs; if disabled tests are run by hand, the
    // variable is unset and it skips.
    if (!folder) GTEST_SKIP() << "helper of ObserverTest.SeesCommitsOfOtherProcesses";
    Library library{fs::path(folder)};
    ASSERT_TRUE(library.openStatus().ok());
    ASSERT_TRUE(library.performChangesAndWait([](LibraryChanges& c) { c.creationRequestForAssetCollection("Z jiného procesu"); }).ok());
}

TEST_F(ObserverTest, SeesCommitsOfOtherProcesses) {
    Signal called;
    // Registered before the fork, so the child's commit cannot come too early to be noticed.
    const ObserverId id = library().registerChangeObserver([&](const LibraryChange&) { called.notify(); });
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child replaces itself with this same test binary, filtered to the helper. execl returns
    // only on failure, and _exit(127) then fails the parent's status check without running the
    // rest of the test twice.
    if (child == 0) {
        ::setenv("QUILLMERE_PHOTOS_TEST_HELPER_LIBRARY", (root_ / "library").c_str(), 1);
        ::execl("/proc/self/exe", "platform_photos_tests", "--gtest_filter=ObserverHelper.DISABLED_CommitsInAnotherProcess",
                "--gtest_also_run_disabled_tests",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(called.waitFor(1));
    auto top = library().fetchTopLevelUserCollections();
    ASSERT_EQ(top.count(), 1u);
    // Exit status 0 would also result from a skipped helper, so the title is what proves that the
    // other process made the commit.
    EXPECT_EQ(localizedTitleOf(top.at(0)), "Z jiného procesu");
    library().unregisterChangeObserver(id);
}

}  // namespace
}  // namespace platform::photos
