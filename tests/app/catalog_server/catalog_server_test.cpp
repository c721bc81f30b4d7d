// The catalog server driven through real mailboxes in a temporary bridge directory, against a small
// generated photo library.
#include "app/catalog_server/catalog_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/core/files.hpp"
#include "platform/core/uuid.hpp"
#include "shared/catalog_bridge.hpp"
#include "tests/support/generated_library.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;
using platform::photos::Asset;
using platform::photos::Library;
namespace fs = std::filesystem;

// Base of the tests below: each runs on its own temporary home, library and bridge directory.
// SetUp does not start the server, so a test can first plant locks, records or mailboxes in
// bridge_, or build a server with its own environment.
class CatalogServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.unset("XDG_RUNTIME_DIR");
        env_.set("PHOTO_LIBRARY_AUTHORIZATION", "authorized");
        // Some tests compare whole error messages in Czech, so the language is pinned here and not
        // taken from the machine.
        env_.set("LANGUAGE", "cs");
        library_ = std::make_unique<Library>(temp_.path() / "library");
        ASSERT_TRUE(library_->openStatus());
        auto bridge = bridgeDirectory();
        ASSERT_TRUE(bridge);
        bridge_ = *bridge;
    }

    // The server works on a raw pointer to the library, so it has to be gone before the library
    // is.
    void TearDown() override {
        server_.reset();
        library_.reset();
    }

    // Leaves the server in server_; the reference holds only until the next reset. A failed start
    // is reported as a test failure but does not stop the caller, so tests that expect a refusal
    // call start() themselves.
    CatalogServer& startServer() {
        CatalogServer::Environment e;
        e.library = library_.get();
        // The offset is read anew on every call, so a test can move the server's wall clock while
        // it runs.
        e.wallNow = [this] { return platform::now() + wallOffset_.load() * 1s; };
        server_ = std::make_unique<CatalogServer>(std::move(e));
        auto started = server_->start();
        EXPECT_TRUE(started) << (started ? "" : started.error().message);
        server_->refreshAuthorization();
        return *server_;
    }

    // Assets with a photo resource and distinct creation dates, newest first by index.
    std::vector<std::string> addAssets(int count, std::optional<platform::photos::Location> location = {}) {
        std::vector<Asset> assets;
        for (int i = 0; i < count; ++i) {
            Asset a;
            a.mediaType = platform::photos::MediaType::image;
            // The dates lie a minute apart: index 0 is at 700000000, index 1 at 699999940, and
            // index 299 at 699982060.
            a.creationDate = platform::dateFromSecondsSinceReferenceDate(700000000.0 - i * 60.0);
            a.location = location;
            assets.push_back(a);
        }
        auto ids = library_->insertAssetsForTesting(assets, true);
        EXPECT_TRUE(ids);
        return ids ? *ids : std::vector<std::string>{};
    }

    // The order of the given identifiers is passed on unchanged, and tests use prefixes of one
    // asset list to build albums of an exact size.
    std::string makeAlbum(const std::string& title, const std::vector<std::string>& assets) {
        return testing::createAlbum(*library_, title, assets);
    }

    // Blocks until there is a result, so requests sent this way run one after another. Tests that
    // need several at once, or a malformed mailbox, use handMadeMailbox with drainRequestsNow
    // instead.
    platform::Result<CatalogReply> send(const CatalogRequest& request) {
        return exchange(request, bridge_, std::nullopt, 10s);
    }

    // A mailbox made by hand, as a client would leave it, without ringing.
    fs::path handMadeMailbox(const std::string& requestText, fs::perms perms = fs::perms::owner_all) {
        const fs::path mailbox = bridge_ / platform::newUuidString();
        fs::create_directory(mailbox);
        // create_directory is subject to the umask, so the mode is set outright afterwards.
        // Otherwise the group write bit that one test asks for could be missing and the test would
        // prove nothing.
        fs::permissions(mailbox, perms, fs::perm_options::replace);
        // Written atomically, so a server that is already draining cannot come upon half a
        // request.
        EXPECT_TRUE(platform::atomicWriteFile(mailbox / "request", requestText));
        return mailbox;
    }

    // Members are destroyed in reverse order: the home is declared first because env_ refers into
    // it and the library and server work below it.
    quillmere::testing::TemporaryHome temp_;
    quillmere::testing::ScopedEnvironment& env_ = temp_.environment();
    std::unique_ptr<Library> library_;
    fs::path bridge_;
    // Seconds added to the server's wall clock. Atomic, because the test thread changes it while
    // the server may be reading it.
    std::atomic<long> wallOffset_{0};
    std::unique_ptr<CatalogServer> server_;
};

// Gives the text for a mailbox made by hand; send() takes the request itself. The defaults ask for
// a first page, which needs no anchor.
std::string pageRequest(const PhotoFolder& folder, std::int64_t offset = 0,
                        std::optional<std::string> anchor = std::nullopt) {
    return encodeCatalogRequest(catalog_request::Page{folder.itemIdentifier(), offset, std::move(anchor)});
}

TEST_F(CatalogServerTest, StartsOnceAndRefusesASecondRunningCopy) {
    auto& server = startServer();
    EXPECT_TRUE(server.start());  // second start does nothing
    const std::string anchor = server.currentAnchor();
    // The published anchor is also the exact content of the revision file, without a line feed. A
    // file that cannot be read becomes an empty string and fails the comparison.
    EXPECT_EQ(platform::readFile(bridge_ / "revision").valueOr(""), anchor);

    CatalogServer::Environment e;
    e.library = library_.get();
    // The second copy shares both the library and the bridge directory with the first, so the
    // refusal has to work within a single process too.
    CatalogServer other(e);
    auto refused = other.start();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isCatalogStartupError(refused.error(), CatalogStartupError::alreadyRunning));
    EXPECT_EQ(refused.error().message,
              "Finder už obsluhuje jiná spuštěná kopie Quillmereu. Ukonči ji a zkus připojení znovu.");

    server_.reset();  // the first copy quits: the lock is free again
    EXPECT_TRUE(other.start());
}

TEST_F(CatalogServerTest, LockHeldByAnotherProcessMeansAlreadyRunning) {
    const int fd = ::open((bridge_ / "server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // An flock belongs to the open file, not to the process. A descriptor opened separately here
    // therefore blocks the server just as another process would.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    CatalogServer::Environment e;
    e.library = library_.get();
    CatalogServer server(e);
    auto refused = server.start();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(isCatalogStartupError(refused.error(), CatalogStartupError::alreadyRunning));
    ::close(fd);
    // Closing the descriptor gave up the lock. The same object is started again, which shows that
    // a refused start leaves nothing behind that hinders the next one.
    EXPECT_TRUE(server.start());
}

TEST_F(CatalogServerTest, DamagedAlbumWriteRecordIsKeptAsideAndTheServerStarts) {
    // The record has to be there before the start, since it is the start that is expected to move
    // it.
    ASSERT_TRUE(platform::atomicWriteFile(bridge_ / "album-writes.json", "{not json"));
    startServer();
    EXPECT_FALSE(fs::exists(bridge_ / "album-writes.json"));
    int kept = 0;
    for (const auto& e : fs::directory_iterator(bridge_)) {
        // rfind with position 0 is a test for the prefix; what follows it in the name is left
        // open.
        if (e.path().filename().string().rfind("album-writes.damaged-", 0) == 0) {
            ++kept;
            // The damaged text must survive unchanged, so the record is renamed or copied and not
            // rewritten.
            EXPECT_EQ(platform::readFile(e.path()).valueOr(""), "{not json");
        }
    }
    EXPECT_EQ(kept, 1);
}

TEST_F(CatalogServerTest, ADamagedCatalogIsLoggedOnceAndEveryRequestAnswersWithItsError) {
    addAssets(300);
    // Closes the library before its file is changed underneath it; it is opened again once the
    // damage is done.
    library_.reset();
    const fs::path catalog = temp_.path() / "library" / "catalog.sqlite";
    {
        // Opened for reading and writing: with out alone the stream would cut the file to nothing,
        // and the test would meet an empty catalog instead of a damaged one.
        std::fstream f(catalog, std::ios::in | std::ios::out | std::ios::binary);
        // The noise covers bytes 12288 to 20479. The start of the file, where SQLite keeps its
        // header, stays as it was, so the file still looks like a database.
        f.seekp(3 * 4096);
        const std::string noise(2 * 4096, '\x33');
        f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    library_ = std::make_unique<Library>(temp_.path() / "library");
    ASSERT_FALSE(library_->openStatus());
    const platform::Error damage = library_->openStatus().error();
    // The capture begins after the library has been opened, so the counts below cover the server's
    // start and the two requests.
    testing::LogCapture log;
    startServer();

    for (const PhotoFolder& folder : {PhotoFolder::root(), PhotoFolder::library()}) {
        SCOPED_TRACE(folder.itemIdentifier());
        auto page = send(catalog_request::Page{folder.itemIdentifier(), 0, std::nullopt});
        ASSERT_FALSE(page) << page->records.size() << " records";
        // The client must get the library's own error, with domain, code and message unchanged,
        // and not a general one such as an expired anchor.
        EXPECT_TRUE(page.error().is(damage.domain, damage.code));
        EXPECT_EQ(page.error().message, damage.message);
    }
    std::size_t errors = 0;
    // Adds 1 for each record at error level. Two requests have failed by now, so a total of 1
    // shows that the requests do not log the damage again.
    for (const auto& record : log.sink()->records()) errors += record.level == platform::LogLevel::error;
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(log.count(catalog.string()), 1u);
    EXPECT_FALSE(log.contains("Metadata pass"));
}

TEST_F(CatalogServerTest, SavedRevisionIsRestoredOnlyWhenNothingChanged) {
    std::string first = startServer().currentAnchor();
    server_.reset();
    // The anchor survives a restart only if the saved revision is accepted; a freshly published
    // one would differ.
    EXPECT_EQ(startServer().currentAnchor(), first) << "unchanged library and revision keep the anchor";
    server_.reset();

    // Each of these makes the next start publish a new revision.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"revision with a line feed", [&] { ASSERT_TRUE(platform::atomicWriteFile(bridge_ / "revision", first + "\n")); }},
        {"library changed", [&] { addAssets(1); }},
        {"other language", [&] { env_.set("LANGUAGE", "en"); }},
    };
    // Each change is made while no server runs and is compared with the revision of the run just
    // before it. Because first moves on at the end of the round, a case cannot pass on the
    // strength of an earlier change. The line feed case also relies on this, as its lambda refers
    // to first.
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        const std::string next = startServer().currentAnchor();
        EXPECT_NE(next, first);
        first = next;
        server_.reset();
    }
}

TEST_F(CatalogServerTest, FirstAndLaterPagesWithTheirAnchors) {
    // One more than a page of 128, so the album needs a second page with a single record.
    const auto ids = addAssets(129);
    const std::string album = makeAlbum("Dovolená", ids);
    // Exactly one page. A server that took a full page for a sign of more would wrongly offer
    // offset 128 here.
    const std::string full = makeAlbum("Plné", std::vector<std::string>(ids.begin(), ids.begin() + 128));
    startServer();

    auto first = send(catalog_request::Page{PhotoFolder::album(album).itemIdentifier(), 0, std::nullopt});
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->records.size(), 128u);
    EXPECT_EQ(first->nextOffset, 128);
    ASSERT_TRUE(first->anchor);
    EXPECT_EQ(first->records.front().parent, PhotoFolder::album(album).itemIdentifier());

    // A later page has to carry the anchor of the first, which ties both to the same revision.
    auto second = send(catalog_request::Page{PhotoFolder::album(album).itemIdentifier(), 128, first->anchor});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->records.size(), 1u);
    EXPECT_FALSE(second->nextOffset);
    EXPECT_EQ(second->anchor, first->anchor);

    // Offset 0 may be asked for with an anchor as well and then repeats the same page.
    auto again = send(catalog_request::Page{PhotoFolder::album(album).itemIdentifier(), 0, first->anchor});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->records, first->records);

    auto exact = send(catalog_request::Page{PhotoFolder::album(full).itemIdentifier(), 0, std::nullopt});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->records.size(), 128u);
    EXPECT_FALSE(exact->nextOffset);

    // The offset equal to the number of records is still valid and gives an empty page; 130, one
    // further, expires in the list below.
    auto atEnd = send(catalog_request::Page{PhotoFolder::album(album).itemIdentifier(), 129, first->anchor});
    ASSERT_TRUE(atEnd);
    EXPECT_TRUE(atEnd->records.empty());

    // Requests that expire the page.
    const std::vector<catalog_request::Page> expired = {
        {PhotoFolder::album(album).itemIdentifier(), 130, first->anchor},
        {PhotoFolder::album(full).itemIdentifier(), 1, first->anchor},
        {PhotoFolder::album(album).itemIdentifier(), 1, std::nullopt},
        {PhotoFolder::album(album).itemIdentifier(), 1, std::string("00000000-0000-0000-0000-000000000000")},
        {PhotoFolder::library().itemIdentifier(), -1, std::nullopt},
    };
    // The cases in turn: an offset past the end of 129 records, an offset inside a page, a later
    // page without an anchor, one with an unknown anchor, and a negative offset. All get the same
    // error, which makes the client start its listing again.
    for (const auto& page : expired) {
        SCOPED_TRACE(page.offset);
        auto reply = send(page);
        ASSERT_FALSE(reply);
        EXPECT_TRUE(reply.error().is(platform::kFileProviderErrorDomain, platform::fp_error::syncAnchorExpired));
    }
}

TEST_F(CatalogServerTest, PageRecordsTakeIndexRowsWhereThereAreAndReadTheRest) {
    auto ids = addAssets(300);
    Asset bare;  // no resource: a position without a record
    bare.mediaType = platform::photos::MediaType::image;
    // Older than the oldest of the 300 assets, which lies at 699982060, so it has a date of its
    // own at the far end.
    bare.creationDate = platform::dateFromSecondsSinceReferenceDate(690000000.0);
    ids.push_back(library_->insertAssetsForTesting({bare}, false).valueOr({}).at(0));
    const std::string album = makeAlbum("Výlet", ids);
    auto& server = startServer();
    // The pass must be over before rows are planted and removed; a pass still running could
    // overwrite the one and fill in the other.
    ASSERT_TRUE(server.waitForMetadataPass(10s));

    // One row that no resource would give, one row missing; the rest as the pass stored them.
    CatalogMetadataIndex* index = server.metadataIndex();
    ASSERT_TRUE(index);
    const Asset planted = *library_->fetchAssets({ids[5]}).first();
    // The row is stored with the asset's current modification date, the same key that lookup takes
    // below. With another date it would count as stale.
    ASSERT_TRUE(index->store({{ids[5], *planted.modificationDate, {"planted.png", "public.png", 7}}}));
    index->remove({ids[6]});

    for (const PhotoFolder& folder : {PhotoFolder::library(), PhotoFolder::album(album)}) {
        SCOPED_TRACE(folder.itemIdentifier());
        std::vector<CatalogRecord> records;
        auto page = send(catalog_request::Page{folder.itemIdentifier(), 0, std::nullopt});
        // Follows nextOffset to the end with the anchor of the page before. The 301 positions give
        // 300 records, because the asset without a resource yields none.
        while (true) {
            ASSERT_TRUE(page) << page.error().message;
            records.insert(records.end(), page->records.begin(), page->records.end());
            if (!page->nextOffset) break;
            page = send(catalog_request::Page{folder.itemIdentifier(), *page->nextOffset, page->anchor});
        }
        ASSERT_EQ(records.size(), 300u);
        for (const CatalogRecord& record : records) {
            SCOPED_TRACE(record.identifier);
            // The single item serves as the yardstick for the listing. It does not show the
            // planted values, so these are put into the expected record by hand for that one
            // asset.
            auto itemReply = send(catalog_request::Item{record.identifier});
            ASSERT_TRUE(itemReply);
            CatalogRecord expected = itemReply->records.at(0);
            // The identifier of a file depends on the folder it is listed in, so the planted asset
            // has a different one in each round.
            if (record.identifier == server.itemIdentifier(ids[5], folder)) {
                expected.filename = "planted.png";
                expected.type = "public.png";
                expected.documentSize = 7;
            }
            EXPECT_EQ(record, expected);
        }
    }
    // The row the listing had to read is stored again, once its request has ended.
    ASSERT_TRUE(server.waitUntilIdle(10s));
    EXPECT_TRUE(index->lookup(ids[6], *library_->fetchAssets({ids[6]}).first()->modificationDate));
}

TEST_F(CatalogServerTest, ItemsOfFoldersAndAssets) {
    const auto ids = addAssets(2);
    startServer();

    auto root = send(catalog_request::Item{"root"});
    ASSERT_TRUE(root);
    ASSERT_EQ(root->records.size(), 1u);
    EXPECT_EQ(root->records[0].filename, "Quillmere Web");
    EXPECT_EQ(root->records[0].type, "public.folder");

    // The working set can be listed but is no item itself. The others are a year without photos,
    // an unknown word, and a well-formed file identifier whose asset does not exist.
    for (const std::string& id : {std::string("working-set"), std::string("year:1999"), std::string("nonsense"),
                                 "file/library/" + encodeLocalIdentifier("00000000-0000-0000-0000-000000000000/L0/001")}) {
        SCOPED_TRACE(id);
        auto missing = send(catalog_request::Item{id});
        ASSERT_FALSE(missing);
        EXPECT_TRUE(missing.error().is(platform::kFileProviderErrorDomain, platform::fp_error::noSuchItem));
    }

    const std::string fileId = "file/library/" + encodeLocalIdentifier(ids[0]);
    auto file = send(catalog_request::Item{fileId});
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_EQ(file->records.size(), 1u);
    EXPECT_EQ(file->records[0].identifier, fileId);
    EXPECT_EQ(file->records[0].parent, "library");

    // The year comes from the date of the first asset, which falls in March 2023, so the item
    // asked for is year:2023.
    const int year = platform::utcYear(platform::dateFromSecondsSinceReferenceDate(700000000.0));
    auto yearItem = send(catalog_request::Item{"year:" + std::to_string(year)});
    ASSERT_TRUE(yearItem);
    EXPECT_EQ(yearItem->records[0].filename, std::to_string(year));
    EXPECT_EQ(yearItem->records[0].parent, "dates");

    // A folder has no thumbnail, yet this is a success with an empty reply and not an error.
    auto thumbOfFolder = send(catalog_request::Thumbnail{"albums", 64, 64});
    ASSERT_TRUE(thumbOfFolder);
    EXPECT_TRUE(thumbOfFolder->records.empty());
    EXPECT_FALSE(thumbOfFolder->hasPayload);
}

TEST_F(CatalogServerTest, WorkingSetListsEveryFolderAndItsFiles) {
    const auto ids = addAssets(3);
    makeAlbum("Výlet", ids);
    startServer();
    auto page = send(catalog_request::Page{"working-set", 0, std::nullopt});
    // Only one page is read, so the counts below rely on a library small enough for everything to
    // fit in it.
    ASSERT_TRUE(page) << page.error().message;
    int folders = 0, inAlbum = 0;
    for (const auto& r : page->records) {
        if (r.type == "public.folder") ++folders;
        if (r.parent.rfind("album:", 0) == 0) ++inAlbum;
    }
    EXPECT_GT(folders, 5);
    EXPECT_EQ(inAlbum, 3);
}

// Listing a folder of folders computes its children's listings in the background. What a child
// lists must not depend on whether that work was done, still runs, or was overtaken by a change.
TEST_F(CatalogServerTest, ChildListingsComputedAheadMatchTheLibrary) {
    const auto ids = addAssets(140);
    std::vector<std::string> albums;
    for (int a = 0; a < 5; ++a) {
        // Album a gets the first 130 + a assets. All five exceed a page of 128, so their later
        // pages are tested as well.
        albums.push_back(makeAlbum("Album " + std::to_string(a), {ids.begin(), ids.begin() + 130 + a}));
    }
    auto& server = startServer();
    // Counts an album's records over all its pages, for instance 128 + 6 for the last album. A
    // failure gives -1, which matches no expected count, so the caller's comparison fails too.
    auto albumCount = [&](const std::string& album) -> std::int64_t {
        const std::string folder = PhotoFolder::album(album).itemIdentifier();
        auto page = send(catalog_request::Page{folder, 0, std::nullopt});
        EXPECT_TRUE(page) << page.error().message;
        if (!page) return -1;
        std::int64_t count = static_cast<std::int64_t>(page->records.size());
        // Each later page is asked for with the first page's anchor, so the total belongs to one
        // revision and is not mixed from two.
        for (auto next = page->nextOffset; next;) {
            auto later = send(catalog_request::Page{folder, *next, page->anchor});
            EXPECT_TRUE(later) << later.error().message;
            if (!later) return -1;
            count += static_cast<std::int64_t>(later->records.size());
            next = later->nextOffset;
        }
        return count;
    };

    // At once after the folder of folders (some children still being computed), and again later.
    ASSERT_TRUE(send(catalog_request::Page{"albums", 0, std::nullopt}));
    // Asked for in reverse, so that the requests do not simply follow the order in which the
    // albums were made.
    for (int a = 4; a >= 0; --a) EXPECT_EQ(albumCount(albums[a]), 130 + a) << a;
    for (int a = 0; a < 5; ++a) EXPECT_EQ(albumCount(albums[a]), 130 + a) << a;
    // A child of the root, computed ahead as well.
    auto library = send(catalog_request::Page{"library", 0, std::nullopt});
    ASSERT_TRUE(library);
    EXPECT_EQ(library->nextOffset, 128);

    // A change published after the children were computed ahead: the new member is listed.
    const std::string before = server.currentAnchor();
    // Lists the parents once more, so that the children's listings have been asked for in the old
    // revision before the album changes.
    ASSERT_TRUE(send(catalog_request::Page{PhotoFolder::root().itemIdentifier(), 0, std::nullopt}));
    ASSERT_TRUE(send(catalog_request::Page{"albums", 0, std::nullopt}));
    auto collections = library_->fetchAssetCollections({albums[0]});
    ASSERT_EQ(collections.count(), 1u);
    ASSERT_TRUE(library_->performChangesAndWait([&](platform::photos::LibraryChanges& changes) {
        // The album holds ids 0 to 129, so 135 is a new member and the count must go from 130 to
        // 131.
        changes.changeRequest(collections.at(0))->addAssets(std::vector<std::string>{ids[135]});
    }));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The server notices the change by itself, at a time the test does not control. The loop ends
    // at the deadline too, so the check after it decides whether a revision was really published.
    while (server.currentAnchor() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(server.currentAnchor(), before);
    EXPECT_EQ(albumCount(albums[0]), 131);
}

TEST_F(CatalogServerTest, ChangesFromTheLogAfterAnExternalFolderRename) {
    std::string folderId;
    ASSERT_TRUE(library_->performChangesAndWait([&](platform::photos::LibraryChanges& changes) {
        folderId = changes.creationRequestForCollectionList("Cesty").placeholderForCreatedCollectionList()->localIdentifier;
    }));
    auto& server = startServer();
    // The tree must belong to the published revision before a rename can be a delta.
    ASSERT_TRUE(send(catalog_request::Page{"albums", 0, std::nullopt}));
    const std::string before = server.currentAnchor();

    // Asking with the current anchor is valid and means no changes, unlike an unknown anchor,
    // which expires.
    auto same = send(catalog_request::Changes{"working-set", before});
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->records.empty());
    EXPECT_EQ(same->anchor, before);

    auto folders = library_->fetchCollectionLists({folderId});
    ASSERT_EQ(folders.count(), 1u);
    ASSERT_TRUE(library_->performChangesAndWait([&](platform::photos::LibraryChanges& changes) {
        changes.changeRequest(folders.at(0))->setTitle("Cesty 2026");
    }));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.currentAnchor() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(server.currentAnchor(), before);

    auto delta = send(catalog_request::Changes{"working-set", before});
    ASSERT_TRUE(delta) << delta.error().message;
    // Exactly one record: the rename must come as a delta and not as a new listing of the whole
    // working set.
    ASSERT_EQ(delta->records.size(), 1u);
    EXPECT_EQ(delta->records[0].identifier, PhotoFolder::albumFolder(folderId).itemIdentifier());
    EXPECT_EQ(delta->records[0].filename, "Cesty 2026");
    EXPECT_EQ(delta->anchor, server.currentAnchor());

    auto other = send(catalog_request::Changes{"library", before});
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->records.empty()) << "a regular folder sees only its own children";

    // A fresh identifier is well formed but was not published by this server, so there is no
    // starting point for a delta.
    auto unknown = send(catalog_request::Changes{"working-set", platform::newUuidString()});
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is(platform::kFileProviderErrorDomain, platform::fp_error::syncAnchorExpired));
}

TEST_F(CatalogServerTest, AuthorizationChangesPublishAndGateRequests) {
    auto& server = startServer();
    const std::string before = server.currentAnchor();
    env_.set("PHOTO_LIBRARY_AUTHORIZATION", "denied");
    // Nothing tells the server about the change; the request itself must notice the lost access,
    // refuse, and publish a new revision.
    auto refused = send(catalog_request::Item{"root"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(platform::kFileProviderErrorDomain, platform::fp_error::notAuthenticated));
    EXPECT_EQ(refused.error().message, "Quillmere potřebuje přístup ke knihovně Fotky.");
    EXPECT_NE(server.currentAnchor(), before);
    EXPECT_FALSE(fs::exists(bridge_ / "saved-revision"));
    ASSERT_TRUE(server.metadataIndex());
    {
        // enabled belongs to the index and is guarded by its lock, which has to be held even for
        // this one read.
        std::lock_guard guard(server.metadataIndex()->lock);
        EXPECT_FALSE(server.metadataIndex()->enabled);
    }
    // Limited access is enough to be served, and the running server takes it up without a restart.
    env_.set("PHOTO_LIBRARY_AUTHORIZATION", "limited");
    EXPECT_TRUE(send(catalog_request::Item{"root"}));
}

// Mailboxes that are not served, and the size limit of a request.
TEST_F(CatalogServerTest, HostileAndOversizedMailboxesAreNeverAccepted) {
    startServer();
    const std::string base = pageRequest(PhotoFolder::library());
    // Pads with trailing spaces, so the request stays the same and only its size varies. The size
    // must not be below that of base, or the unsigned subtraction wraps around.
    auto padded = [&](std::size_t size) { return base + std::string(size - base.size(), ' '); };

    // Exactly at the limit of 16384 bytes and therefore served; the next mailbox is one byte over
    // it.
    const fs::path exact = handMadeMailbox(padded(16384));
    const fs::path tooLarge = handMadeMailbox(padded(16385));
    const fs::path fifo = bridge_ / platform::newUuidString();
    fs::create_directory(fifo);
    fs::permissions(fifo, fs::perms::owner_all, fs::perm_options::replace);
    // Opening a FIFO for reading normally waits for a writer. No one writes here, so a server that
    // simply opened it would hang in the drain.
    ASSERT_EQ(::mkfifo((fifo / "request").c_str(), 0600), 0);
    const fs::path linked = handMadeMailbox("");
    fs::remove(linked / "request");
    // The link points to a request that is valid in its own mailbox, so only the link itself can
    // be the reason to refuse it.
    fs::create_symlink(exact / "request", linked / "request");
    const fs::path shared = handMadeMailbox(base, fs::perms::owner_all | fs::perms::group_write);
    const fs::path outside = temp_.path() / "outside";
    fs::create_directory(outside);
    ASSERT_TRUE(platform::atomicWriteFile(outside / "request", base));
    // The mailbox name and the request are both in order, but the directory is a link out of the
    // bridge. If it were served, the accepted file would turn up in outside, which is why that
    // path is checked.
    fs::create_directory_symlink(outside, bridge_ / platform::newUuidString());

    server_->drainRequestsNow();
    ASSERT_TRUE(server_->waitUntilIdle(10s));
    // The one good mailbox shows that the drain did take place; without it the checks below would
    // also pass if nothing had been looked at.
    EXPECT_TRUE(fs::exists(exact / "reply"));
    for (const auto& path : {tooLarge, fifo, linked, shared, outside}) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(fs::exists(path / "accepted"));
    }
}

TEST_F(CatalogServerTest, AbandonedMailboxesExpireAfterFifteenMinutes) {
    // A reply marks the mailboxes as answered, so only the age check can touch them; both are there
    // before the server starts, so that no drain of its own can take the request up first.
    const fs::path younger = handMadeMailbox(pageRequest(PhotoFolder::library()));
    ASSERT_TRUE(platform::atomicWriteFile(younger / "reply", "{}"));
    startServer();
    // The limit is 900 seconds. The clock is set one second below and then one above it, so the
    // same mailbox is seen first kept and then removed.
    wallOffset_ = 899;
    server_->drainRequestsNow();
    EXPECT_TRUE(fs::exists(younger));
    wallOffset_ = 901;
    server_->drainRequestsNow();
    EXPECT_FALSE(fs::exists(younger));
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

// Requests held running by the test until it lets them go.
class Gate {
public:
    // Counts the arrival before it waits, so waitForHeld can tell that a request has really
    // started. Once the gate is open, later requests pass straight through.
    void hold(const CatalogRequest&) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    // waiting_ is not lowered again, so n is the number of requests that have arrived since the
    // start, not of those held at the moment. Returns false after ten seconds.
    bool waitForHeld(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST_F(CatalogServerTest, AdmissionFollowsTheWorkClasses) {
    Gate gate;
    CatalogServer::Environment e;
    e.library = library_.get();
    // Called as a request starts, and blocks it there, which keeps its place taken for as long as
    // the test needs.
    e.requestStarted = [&](const CatalogRequest& r) { gate.hold(r); };
    // With an hour between the server's own drains, mailboxes are in practice taken up only when
    // the test calls drainRequestsNow.
    e.drainInterval = std::chrono::hours(1);
    server_ = std::make_unique<CatalogServer>(std::move(e));
    ASSERT_TRUE(server_->start());

    std::vector<fs::path> running;
    for (int i = 0; i < 5; ++i) running.push_back(handMadeMailbox(pageRequest(PhotoFolder::library())));
    server_->drainRequestsNow();
    // All five must be held before the next mailboxes are made; otherwise a place could still be
    // free and the page request below might get in.
    ASSERT_TRUE(gate.waitForHeld(5));

    // Five run: only a mutation may start, and only one. A thumbnail runs on the render threads and
    // needs no place among them.
    const fs::path metadata = handMadeMailbox(pageRequest(PhotoFolder::library()));
    const fs::path transfer = handMadeMailbox(encodeCatalogRequest(catalog_request::Original{"x", std::nullopt}));
    const fs::path thumbnail = handMadeMailbox(encodeCatalogRequest(catalog_request::Thumbnail{"x", 1, 1}));
    const fs::path mutation = handMadeMailbox(encodeCatalogRequest(catalog_request::CreateFolder{"r1", "albums", "A"}));
    const fs::path secondMutation =
        handMadeMailbox(encodeCatalogRequest(catalog_request::CreateFolder{"r2", "albums", "B"}));
    server_->drainRequestsNow();
    // The seven are the five pages, the thumbnail and one of the two mutations.
    ASSERT_TRUE(gate.waitForHeld(7));
    EXPECT_FALSE(fs::exists(metadata / "accepted"));
    EXPECT_FALSE(fs::exists(transfer / "accepted"));
    EXPECT_TRUE(fs::exists(thumbnail / "accepted"));
    // Exactly one of the two was accepted. Which one is left open, since the order of the
    // mailboxes is not fixed.
    EXPECT_NE(fs::exists(mutation / "accepted"), fs::exists(secondMutation / "accepted"));
    EXPECT_EQ(server_->runningRequestCount(), 7u);

    // Six run: nothing more starts.
    server_->drainRequestsNow();
    // The count stays at seven because it includes the thumbnail, which does not use one of the
    // six places.
    EXPECT_EQ(server_->runningRequestCount(), 7u);

    gate.open();
    ASSERT_TRUE(server_->waitUntilIdle(10s));
    // What was held back is taken up only by a new drain, and a drain may again admit only part of
    // it, such as one mutation at a time. Several rounds, each run until idle, give all of them
    // their turn.
    for (int pass = 0; pass < 3; ++pass) {
        server_->drainRequestsNow();
        ASSERT_TRUE(server_->waitUntilIdle(10s));
    }
    for (const auto& path : {metadata, transfer, thumbnail, mutation, secondMutation}) {
        // A reply may also carry an error, as for the made-up identifier x; what counts is that no
        // request is left without an answer.
        EXPECT_TRUE(fs::exists(path / "reply"));
    }
}

}  // namespace
}  // namespace quillmere
