// The extension against a real catalog server through real mailboxes, on a small generated photo
// library in a private home: listings in pages, sync anchors and changes, originals, thumbnails and
// the changes that come from the file manager.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "app/catalog_server/catalog_server.hpp"
#include "extension/album_enumerator.hpp"
#include "extension/file_provider_extension.hpp"
#include "extension_test_support.hpp"
#include "platform/core/property_list.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/library.hpp"
#include "shared/catalog_bridge.hpp"
#include "shared/finder_folder_color.hpp"
#include "tests/support/generated_library.hpp"

namespace quillmere::testing {
namespace {

namespace photos = platform::photos;

// A photo library, a catalog server on top of it and an extension share one private bridge
// directory, and requests travel between the last two through mailboxes instead of a scripted
// bridge. Each test first fills the library, then calls startServer(), and only then uses the
// extension. The helpers turn the extension's callbacks into blocking calls that return an
// outcome. Results are checked at both ends: in the items the extension delivers, and in the state
// of the library or server.
class CatalogServerExtensionTest : public ExtensionFixture {
protected:
    void SetUp() override {
        ExtensionFixture::SetUp();
        // Set before the library and the server are made, so both begin with photo access granted
        // and Czech as the language.
        env_.set("PHOTO_LIBRARY_AUTHORIZATION", "authorized");
        env_.set("LANGUAGE", "cs");
        temp_.folder("media");
        library_ = std::make_unique<photos::Library>(temp_.path() / "library");
        // A fatal failure in SetUp() skips the test body but still runs TearDown(), which
        // therefore has to cope with a server that was not started.
        ASSERT_TRUE(library_->openStatus().ok());
    }
    // The order is that of use: the extension talks to the server, and the server holds a plain
    // pointer to the library. Resetting an empty pointer does nothing, so this also works after a
    // failed start.
    void TearDown() override {
        extension_.reset();
        server_.reset();
        library_.reset();
        ExtensionFixture::TearDown();
    }

    // Called by the tests and not by SetUp(), so that the library can be filled before the server
    // first looks at it.
    void startServer() {
        CatalogServer::Environment e;
        // Borrowed, not owned: library_ must outlive server_.
        e.library = library_.get();
        // The directory is captured by value, so the callback does not refer back to the fixture.
        e.bridgeDirectory = [dir = bridgeDir_]() -> platform::Result<fs::path> { return dir; };
        e.drainInterval = 200ms;
        server_ = std::make_unique<CatalogServer>(std::move(e));
        auto started = server_->start();
        // A fatal check in a helper leaves only the helper. The test would go on, with extension_
        // not yet replaced by the one made below.
        ASSERT_TRUE(started.ok()) << (started ? "" : started.error().message);
        server_->refreshAuthorization();
        auto env = environment();
        env.exchange = nullptr;  // the real mailbox client
        extension_ = FileProviderExtension::make(testDomain(), env);
    }

    // Tests that import several pictures at once give each its own seed; a test that does not care
    // about the picture can leave size and seed out.
    fs::path jpeg(const std::string& name, int width = 48, int height = 32, unsigned seed = 1) {
        return writeNoisyJpeg(temp_.path() / "media" / name, width, height, seed);
    }
    std::vector<std::string> importFiles(const std::vector<fs::path>& files) {
        // The qualification is needed: inside the class the member of the same name hides the free
        // function.
        return testing::importFiles(*library_, files);
    }
    std::string createAlbum(const std::string& title, const std::vector<std::string>& assets,
                            const std::optional<std::string>& folder = std::nullopt) {
        return testing::createAlbum(*library_, title, assets, folder);
    }
    std::string createFolder(const std::string& title) { return testing::createFolder(*library_, title); }
    std::vector<std::string> albumMembers(const std::string& albumId) {
        return testing::albumMembers(*library_, albumId);
    }

    // Every item of a container, page by page, and the number of pages.
    std::pair<std::vector<fp::ItemPointer>, int> listAll(const std::string& container) {
        auto enumerator = extension().enumerator(container);
        EXPECT_TRUE(enumerator.ok()) << container;
        if (!enumerator) return {};
        std::vector<fp::ItemPointer> items;
        fp::Page page = fp::initialPageSortedByName;
        // `pages` counts the page being fetched, so a listing without a next page returns 1. The
        // limit turns tokens that go round in circles into a failure after 99 pages instead of an
        // endless loop.
        for (int pages = 1; pages < 100; ++pages) {
            auto observer = std::make_shared<PageObserver>();
            (*enumerator)->enumerateItems(observer, page);
            auto outcome = observer->wait();
            EXPECT_FALSE(outcome.error) << container << ": " << (outcome.error ? outcome.error->message : "");
            // The items gathered so far are returned with the failure already recorded, so callers
            // should check the size they expect.
            if (outcome.error) return {items, pages};
            for (auto& batch : outcome.batches) items.insert(items.end(), batch.begin(), batch.end());
            // Either level of the optional being empty ends the listing.
            if (!outcome.nextPage || !*outcome.nextPage) return {items, pages};
            page = **outcome.nextPage;
        }
        ADD_FAILURE() << "no end of the listing";
        return {items, 100};
    }
    // Returns null after recording a failure, so a caller that reads the item should check it
    // first.
    fp::ItemPointer lookup(const std::string& identifier) {
        Delivered<ItemOutcome> got;
        extension().item(identifier, deliverItem(got));
        auto outcome = got.wait();
        EXPECT_TRUE(outcome && outcome->item) << identifier << ": "
                                              << (outcome && outcome->error ? outcome->error->message : "no answer");
        return outcome ? outcome->item : nullptr;
    }
    // Takes the first match; a missing name is recorded as a failure and gives null.
    fp::ItemPointer named(const std::vector<fp::ItemPointer>& items, const std::string& name) {
        for (const auto& item : items) {
            if (item->filename() == name) return item;
        }
        ADD_FAILURE() << "no item named " << name;
        return nullptr;
    }
    std::optional<fp::SyncAnchor> currentAnchor(const std::string& container) {
        auto enumerator = extension().enumerator(container);
        std::optional<fp::SyncAnchor> anchor;
        (*enumerator)->currentSyncAnchor([&](std::optional<fp::SyncAnchor> a) { anchor = std::move(a); });
        // No wait is needed, because the callback runs on the calling thread before
        // currentSyncAnchor() returns. That is also why it may write to a local variable.
        return anchor;
    }
    ChangesObserver::Outcome changesSince(const fp::SyncAnchor& anchor) {
        auto enumerator = extension().enumerator("working-set");
        auto observer = std::make_shared<ChangesObserver>();
        (*enumerator)->enumerateChanges(observer, anchor);
        return observer->wait();
    }
    // `item` carries the new values, `fields` says which of them count, and `base` is the version
    // the change starts from. No new contents are sent. A missing answer becomes an ETIMEDOUT
    // error, so callers can still print a message.
    ItemOutcome modify(const fp::Item& item, fp::ItemFields fields, const fp::ItemVersion& base) {
        Delivered<ItemOutcome> got;
        extension().modifyItem(item, base, fields, std::nullopt, {}, deliverMutation(got));
        return got.wait().value_or(ItemOutcome{nullptr, platform::posixError(ETIMEDOUT)});
    }

    // Declared before server_ because members are destroyed in reverse order, which keeps the
    // library alive longer than the server.
    std::unique_ptr<photos::Library> library_;
    std::unique_ptr<CatalogServer> server_;
};

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and a success during the last sleep still counts. The steady clock keeps the limit independent
// of changes to the system time.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWait) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST_F(CatalogServerExtensionTest, ListsTheLocationInPagesWithCapabilitiesFromTheServer) {
    std::vector<photos::Asset> many(300);
    for (int i = 0; i < 300; ++i) {
        many[i].mediaType = photos::MediaType::image;
        // The dates run backwards a minute apart, from 700000000 for the first asset to 699982060
        // for the last, so no two assets share a date.
        many[i].creationDate = platform::dateFromSecondsSinceReferenceDate(700000000.0 - i * 60.0);
    }
    auto ids = library_->insertAssetsForTesting(many, true);
    ASSERT_TRUE(ids.ok());
    const std::string folder = createFolder("Cesty");
    const std::string album = createAlbum("Léto", *ids, folder);
    startServer();

    auto [rootItems, rootPages] = listAll("root");
    EXPECT_EQ(rootPages, 1);
    ASSERT_FALSE(rootItems.empty());
    for (const auto& item : rootItems) {
        EXPECT_TRUE(item->isFolder()) << item->filename();
        EXPECT_EQ(item->parentItemIdentifier(), "root");
    }
    // Found by identifier and not through named(), so the check does not depend on the name shown
    // for the folder.
    auto albums = rootItems.empty() ? nullptr : [&] {
        for (const auto& i : rootItems) if (i->itemIdentifier() == "albums") return i;
        return fp::ItemPointer();
    }();
    ASSERT_TRUE(albums);
    // New albums and album folders may be made under "albums", so the file manager may add to it.
    EXPECT_TRUE(albums->capabilities().contains(fp::item_capabilities::allowsAddingSubItems));
    // The fixed "albums" folder keeps its name, while the user's own folder "Cesty" may be
    // renamed, as checked below.
    EXPECT_FALSE(albums->capabilities().contains(fp::item_capabilities::allowsRenaming));
    EXPECT_EQ(albums->userInfo(), (platform::Json{{"quillmereColorable", true}}));

    auto [underAlbums, _] = listAll("albums");
    auto cesty = named(underAlbums, "Cesty");
    ASSERT_TRUE(cesty);
    EXPECT_EQ(cesty->itemIdentifier(), PhotoFolder::albumFolder(folder).itemIdentifier());
    EXPECT_TRUE(cesty->capabilities().contains(fp::item_capabilities::allowsRenaming));

    auto [inAlbum, pages] = listAll(PhotoFolder::album(album).itemIdentifier());
    // Only a lower bound, so the server is free to choose its page size as long as 300 items do
    // not fit in one page.
    EXPECT_GE(pages, 2);
    EXPECT_EQ(inAlbum.size(), 300u);
    // 300 items with 300 different identifiers show that nothing was repeated or lost where one
    // page ends and the next begins.
    std::set<std::string> unique;
    for (const auto& item : inAlbum) {
        unique.insert(item->itemIdentifier());
        EXPECT_FALSE(item->isFolder());
        EXPECT_EQ(item->parentItemIdentifier(), PhotoFolder::album(album).itemIdentifier());
        // Files of a user album may be moved to another album.
        EXPECT_TRUE(item->capabilities().contains(fp::item_capabilities::allowsReparenting));
        EXPECT_EQ(item->itemVersion().contentVersion.size(), 32u);
    }
    EXPECT_EQ(unique.size(), 300u);

    // A token of an offset the listing never had is still the server's to answer.
    auto far = AlbumEnumerator::encodeCursor({100000, "00000000-0000-4000-8000-000000000000"});
    ASSERT_TRUE(far.ok());
    auto observer = std::make_shared<PageObserver>();
    (*extension().enumerator(PhotoFolder::album(album).itemIdentifier()))->enumerateItems(observer, *far);
    auto outcome = observer->wait();
    // Either an error or the end of the listing will do. What must not happen is a success that
    // promises yet another page.
    EXPECT_TRUE(outcome.error || (outcome.nextPage && !*outcome.nextPage));
}

TEST_F(CatalogServerExtensionTest, ChangesArriveSinceTheCurrentAnchor) {
    auto ids = importFiles({jpeg("a.jpg")});
    const std::string folder = createFolder("Rodina");
    startServer();
    auto anchor = currentAnchor("working-set");
    ASSERT_TRUE(anchor);
    // The extension reads the anchor from the bridge directory, so this shows that the server has
    // already written its present one there.
    EXPECT_EQ(platform::toString(*anchor), server_->currentAnchor());

    auto quiet = changesSince(*anchor);
    ASSERT_FALSE(quiet.error) << quiet.error->message;
    // Asking from the newest anchor succeeds and stays at that anchor.
    EXPECT_EQ(quiet.anchor, anchor);

    // A colour set from the file manager is a new revision with the folder among its changes.
    Delivered<ErrorOutcome> coloured;
    extension().performAction("cz.kelvo.quillmere.folder-color.green",
                              {PhotoFolder::albumFolder(folder).itemIdentifier()}, deliverError(coloured));
    ASSERT_TRUE(coloured.wait());
    ASSERT_FALSE(coloured.wait()->error);
    // The action's answer may arrive before the new revision can be read, so the anchor is polled
    // until it moves.
    ASSERT_TRUE(waitFor([&] { return currentAnchor("working-set") != anchor; }));
    auto changed = changesSince(*anchor);
    ASSERT_FALSE(changed.error) << changed.error->message;
    ASSERT_TRUE(changed.anchor);
    // The changes must lead up to the newest revision, or the host would have to ask again.
    EXPECT_EQ(changed.anchor, currentAnchor("working-set"));
    bool found = false;
    for (const auto& batch : changed.updates) {
        for (const auto& item : batch) {
            // Identifier and colour have to match on the same item. Other items may be among the
            // changes, since one revision can touch more than this folder.
            found |= item->itemIdentifier() == PhotoFolder::albumFolder(folder).itemIdentifier() &&
                     colorFromTagData(item->tagData()) == FinderFolderColor::green;
        }
    }
    EXPECT_TRUE(found);

    // An anchor the server never gave out is expired.
    auto stale = changesSince(platform::toBytes("00000000-0000-4000-8000-000000000000"));
    ASSERT_TRUE(stale.error);
    EXPECT_TRUE(stale.error->is(platform::kFileProviderErrorDomain, -1002));
}

TEST_F(CatalogServerExtensionTest, OriginalsArriveWithTheirBytesAndACancelledOneLeavesNothing) {
    const fs::path file = jpeg("original.jpg", 320, 240, 7);
    auto ids = importFiles({file});
    const std::string album = createAlbum("Výlet", ids);
    startServer();
    auto [items, _] = listAll(PhotoFolder::album(album).itemIdentifier());
    ASSERT_EQ(items.size(), 1u);

    Delivered<FetchOutcome> got;
    extension().fetchContents(items[0]->itemIdentifier(), items[0]->itemVersion(), deliverFetch(got));
    auto outcome = got.wait(60s);
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->error) << outcome->error->message;
    ASSERT_TRUE(outcome->url);
    // The two fallbacks differ on purpose: if both files could not be read, equal fallbacks would
    // pass as equal contents.
    EXPECT_EQ(platform::readFile(*outcome->url).valueOr("x"), platform::readFile(file).valueOr("y"));
    EXPECT_EQ(outcome->item->documentSize(), static_cast<std::int64_t>(fs::file_size(file)));
    // The fetched file is removed so that the check at the end sees only what the cancelled fetch
    // may leave.
    fs::remove(*outcome->url);

    // A slow transfer cancelled half-way: the call ends as cancelled and no file stays behind.
    photos::DataDeliveryHook slow;
    // At 1024 bytes every 200 ms, 10 KB takes about two seconds, which leaves time to cancel while
    // data is still flowing.
    slow.chunkSize = 1024;
    slow.delayPerChunk = 200ms;
    library_->setDataDeliveryHookForTesting(slow);
    Delivered<FetchOutcome> cancelled;
    auto progress = extension().fetchContents(items[0]->itemIdentifier(), std::nullopt, deliverFetch(cancelled));
    // Waits until the server is working on the request; a cancel sent earlier might only stop a
    // request that had not begun.
    ASSERT_TRUE(waitFor([&] { return server_->runningRequestCount() > 0; }));
    progress->cancel();
    auto end = cancelled.wait();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->error && end->error->is(platform::kCocoaErrorDomain, 3072));
    EXPECT_TRUE(temporaryFiles().empty());
    library_->setDataDeliveryHookForTesting({});
}

TEST_F(CatalogServerExtensionTest, AThumbnailBatchWithAFailingItem) {
    auto ids = importFiles({jpeg("one.jpg", 300, 200, 1), jpeg("two.jpg", 200, 300, 2)});
    const std::string album = createAlbum("Náhledy", ids);
    startServer();
    auto [items, _] = listAll(PhotoFolder::album(album).itemIdentifier());
    ASSERT_EQ(items.size(), 2u);
    // Built in the same form as a real file identifier, so the failure comes from the asset that
    // does not exist and not from reading the identifier.
    const std::string missing = "file/" + PhotoFolder::album(album).itemIdentifier() + "/" + encodeLocalIdentifier("NO-SUCH-ASSET");
    std::vector<std::tuple<std::string, std::optional<platform::Bytes>, std::optional<platform::Error>>> calls;
    // The callbacks may come from another thread, so the list is locked both when they add to it
    // and when the test reads it.
    std::mutex m;
    Delivered<ErrorOutcome> done;
    auto progress = extension().fetchThumbnails(
        {items[0]->itemIdentifier(), missing, items[1]->itemIdentifier()}, {128, 128},
        [&](const fp::ItemIdentifier& id, std::optional<platform::Bytes> image, std::optional<platform::Error> error) {
            std::lock_guard guard(m);
            calls.emplace_back(id, std::move(image), std::move(error));
        },
        deliverError(done));
    auto finished = done.wait(60s);
    ASSERT_TRUE(finished);
    // A single failing item does not fail the batch: its error goes to the callback for that item,
    // and the final answer has none.
    EXPECT_FALSE(finished->error);
    std::lock_guard guard(m);
    ASSERT_EQ(calls.size(), 3u);
    // The callbacks are expected in the order of the request.
    EXPECT_EQ(std::get<0>(calls[0]), items[0]->itemIdentifier());
    ASSERT_TRUE(std::get<1>(calls[0]));
    EXPECT_GT(std::get<1>(calls[0])->size(), 100u);
    EXPECT_EQ(std::get<0>(calls[1]), missing);
    EXPECT_FALSE(std::get<1>(calls[1]));
    EXPECT_TRUE(std::get<2>(calls[1]).has_value());
    EXPECT_TRUE(std::get<1>(calls[2]));
    // The failed item counts as completed too; otherwise progress would stop at 2 of 3.
    EXPECT_EQ(progress->completedUnitCount(), 3);
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(CatalogServerExtensionTest, FoldersRenamesMovesTagsAndColoursReachTheLibrary) {
    auto ids = importFiles({jpeg("move.jpg", 40, 30, 3)});
    const std::string from = createAlbum("Odkud", ids);
    const std::string to = createAlbum("Kam", {});
    startServer();

    // A new folder under the albums, made once however often the same template is sent.
    fp::BasicItem folderTemplate;
    // Both attempts send this same identifier, which is how the second can be recognised as a
    // repeat and answered with the folder already made.
    folderTemplate.identifier = "6E7D9A10-0000-4000-8000-000000000001";
    folderTemplate.parent = "albums";
    folderTemplate.name = "Nová složka";
    folderTemplate.type = "public.folder";
    fp::ItemPointer created;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Delivered<ItemOutcome> got;
        extension().createItem(folderTemplate, {}, std::nullopt, {}, deliverMutation(got));
        auto outcome = got.wait(60s);
        ASSERT_TRUE(outcome && outcome->item) << (outcome && outcome->error ? outcome->error->message : "none");
        // Skipped in the first round, when there is nothing to compare with yet.
        if (created) {
            EXPECT_EQ(outcome->item->itemIdentifier(), created->itemIdentifier());
        }
        created = outcome->item;
    }
    EXPECT_EQ(created->filename(), "Nová složka");

    // Renamed.
    auto renamed = fp::BasicItem::copyOf(*created);
    // The change is made on a copy, so `created` keeps the version that the edit is based on.
    renamed->name = "Přejmenovaná";
    auto afterRename = modify(*renamed, fp::item_fields::filename, created->itemVersion());
    ASSERT_TRUE(afterRename.item) << afterRename.error->message;
    EXPECT_EQ(afterRename.item->filename(), "Přejmenovaná");

    // Coloured through the action, then its tags set: the item carries them afterwards.
    Delivered<ErrorOutcome> coloured;
    extension().performAction("cz.kelvo.quillmere.folder-color.red", {created->itemIdentifier()}, deliverError(coloured));
    ASSERT_TRUE(coloured.wait(60s));
    EXPECT_FALSE(coloured.wait()->error) << coloured.wait()->error->message;
    // Looked up again because the rename and the colour came after `created`; the next change
    // needs the item's present version.
    auto colouredItem = lookup(created->itemIdentifier());
    ASSERT_TRUE(colouredItem);
    EXPECT_EQ(colorFromTagData(colouredItem->tagData()), FinderFolderColor::red);
    // Colouring also signals the host, with the working set first, so that it comes to ask for the
    // changes.
    EXPECT_EQ(manager_->signalled().front(), "working-set");

    auto tagged = fp::BasicItem::copyOf(*colouredItem);
    // The new tag data holds both the tag "Dovolená" and the colour blue, which has to replace the
    // red set through the action.
    tagged->tags = *settingColor(platform::writeStringArrayPropertyList({"Dovolená"}), FinderFolderColor::blue);
    auto afterTags = modify(*tagged, fp::item_fields::tagData, colouredItem->itemVersion());
    ASSERT_TRUE(afterTags.item) << afterTags.error->message;
    EXPECT_EQ(colorFromTagData(afterTags.item->tagData()), FinderFolderColor::blue);

    // A file moved from one album to the other.
    auto [inFrom, _] = listAll(PhotoFolder::album(from).itemIdentifier());
    ASSERT_EQ(inFrom.size(), 1u);
    auto moving = fp::BasicItem::copyOf(*inFrom[0]);
    moving->parent = PhotoFolder::album(to).itemIdentifier();
    // Only the parent is named as changed, so this is a move and not a rename.
    auto afterMove = modify(*moving, fp::item_fields::parentItemIdentifier, inFrom[0]->itemVersion());
    ASSERT_TRUE(afterMove.item) << afterMove.error->message;
    EXPECT_EQ(afterMove.item->parentItemIdentifier(), PhotoFolder::album(to).itemIdentifier());
    // The library itself is asked: the photo is now in the target album and gone from the source,
    // so it was moved and not just added.
    EXPECT_EQ(albumMembers(to), ids);
    EXPECT_TRUE(albumMembers(from).empty());

    // Refused without reaching the server: renaming an album.
    auto album = fp::BasicItem::copyOf(*lookup(PhotoFolder::album(to).itemIdentifier()));
    album->name = "Jinam";
    auto refused = modify(*album, fp::item_fields::filename, album->version);
    // Code 513 in the Cocoa domain means that writing is not permitted. The album folder above
    // accepted the same kind of change, so the refusal concerns albums.
    EXPECT_TRUE(refused.error && refused.error->is(platform::kCocoaErrorDomain, 513));
}

}  // namespace
}  // namespace quillmere::testing
