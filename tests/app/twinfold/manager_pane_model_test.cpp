/*
 * Drives a pane model through listings of local folders and photo albums. Setting a location and
 * calling reload starts a listing on a worker, and its rows reach the pane later, when the test's
 * executor runs. The helpers show and reload return with the rows in place, while tests of the
 * time in between call the pane's own methods. The fixture's environment supplies settings,
 * library, access hooks and opened files, so tests change these to steer what a listing finds. A
 * result must be applied only if its pane still exists and still shows the place that was listed.
 */
#include "app/twinfold/manager_pane_model.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/library/asset_user_meta_store.hpp"
#include "app/library/photo_asset_list.hpp"
#include "app/twinfold/manager_names.hpp"
#include "platform/core/text.hpp"
#include "tests/support/temporary_home.hpp"
#include "shared/folder_tag_store.hpp"
#include "twinfold_test_support.hpp"

namespace quillmere::testing {
namespace {

class ManagerPaneModelTest : public TwinfoldFixture {};

TEST_F(ManagerPaneModelTest, LocalListingHidesDotEntriesPutsFoldersFirstAndKeepsLinks) {
    makeDirectory(root / "zeta");
    makeDirectory(root / "Alfa");
    // The hidden file must be missing from the count too: zeta holds two entries and its detail
    // says 1.
    writeFile(root / "zeta/.hidden");
    writeFile(root / "zeta/seen");
    writeFile(root / ".profile");
    writeFile(root / "foto 10.jpg", "1234567");
    writeFile(root / "foto 9.jpg");
    writeFile(root / "Beta.txt");
    // Both targets are relative. One link leads to a folder and the other to nothing, and both
    // must be listed.
    ASSERT_EQ(::symlink("zeta", (root / "odkaz").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root / "mrtvý").c_str()), 0);

    ManagerPaneModel pane(ManagerPaneSide::left, env);
    show(pane, ManagerLocation::local(root));
    EXPECT_FALSE(pane.error());
    // Folders come first, then everything else by name without regard to case and with digits as
    // numbers, so 9 precedes 10. Links sort among the files, even the one that points at a folder.
    EXPECT_EQ(names(pane), (std::vector<std::string>{"Alfa", "zeta", "Beta.txt", "foto 9.jpg", "foto 10.jpg", "mrtvý", "odkaz"}));
    const ManagerItem* zeta = row(pane, "zeta");
    EXPECT_EQ(zeta->detail, "1 pol.");
    EXPECT_TRUE(zeta->isDirectory);
    EXPECT_EQ(zeta->icon, "folder.fill");
    EXPECT_EQ(zeta->id, "local:" + (root / "zeta").string());
    // A link to a folder is a file row of its own: the link is not followed.
    const ManagerItem* link = row(pane, "odkaz");
    EXPECT_FALSE(link->isDirectory);
    EXPECT_TRUE(link->isLocalFile());
    const ManagerItem* big = row(pane, "foto 10.jpg");
    EXPECT_EQ(big->byteSize, 7);
    EXPECT_EQ(big->detail, "7 B");
    EXPECT_TRUE(big->modifiedDate);
    // The same order asked of the comparison directly: being a folder outweighs the name, since
    // "zeta" would otherwise follow "Beta.txt".
    EXPECT_TRUE(localEntryPrecedes(root / "zeta", root / "Beta.txt"));
    EXPECT_TRUE(localEntryPrecedes(root / "foto 9.jpg", root / "foto 10.jpg"));
}

TEST_F(ManagerPaneModelTest, ALateListingOfAPlaceLeftBehindIsDropped) {
    const fs::path slow = makeDirectory(root / "slow");
    writeFile(slow / "old.txt");
    const fs::path fast = makeDirectory(root / "fast");
    writeFile(fast / "new.txt");
    // The listing of `slow` waits on the worker until the test lets it go.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    // Atomics, because the access hook runs on the worker while the test thread sets and reads
    // them.
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    // The hook is called during a listing, which makes it the place to stall one. It blocks for
    // the slow folder alone, and only once hold is set.
    env->startAccess = [&, open](const fs::path& p) {
        if (p == slow && hold) {
            held = true;
            open.wait();
        }
        return true;
    };
    ManagerPaneModel pane(ManagerPaneSide::left, env);
    show(pane, ManagerLocation::local(slow));
    // Set after the first show has finished. Earlier, that show would wait for a listing which
    // waits for the gate, and neither would end.
    hold = true;
    // The wait for held proves that this listing has begun before the location changes. Without it
    // the change could come first and there would be no late result to drop.
    pane.reload();
    while (!held) std::this_thread::yield();
    pane.setLocation(ManagerLocation::local(fast));
    pane.reload();
    // The rows of the place left go at once; nothing may act on them under the new location.
    EXPECT_TRUE(pane.items().empty());
    EXPECT_TRUE(pane.loading());
    // The new listing has to finish while the old one is still blocked, so a listing must not
    // queue behind an earlier one.
    ASSERT_TRUE(executor.runUntil([&] { return !pane.loading(); }));
    EXPECT_EQ(names(pane), std::vector<std::string>{"new.txt"});
    gate.set_value();
    // The condition is never true, so the executor runs for the full 200 ms and gives the late
    // result time to arrive before the rows are checked again.
    executor.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(names(pane), std::vector<std::string>{"new.txt"});
    EXPECT_FALSE(pane.loading());
}

TEST_F(ManagerPaneModelTest, APaneGoneBeforeItsListingCameDropsIt) {
    // Fifty files give the listing some work, so it may still be running when the pane is
    // destroyed at the end of the block.
    for (int i = 0; i < 50; ++i) writeFile(root / ("f" + std::to_string(i)));
    {
        ManagerPaneModel pane(ManagerPaneSide::left, env);
        pane.setLocation(ManagerLocation::local(root));
        pane.reload();
    }
    // The listing's result, if it was posted, finds no pane to apply to.
    executor.runUntil([] { return false; }, 100ms);
}

// A failed listing leaves the pane where it is, with no rows and a message in their place, instead
// of falling back to another folder.
TEST_F(ManagerPaneModelTest, UnreadableFolderShowsTheErrorAndKeepsTheLocation) {
    ManagerPaneModel pane(ManagerPaneSide::left, env);
    show(pane, ManagerLocation::local(root / "missing"));
    EXPECT_TRUE(pane.items().empty());
    ASSERT_TRUE(pane.error());
    EXPECT_FALSE(pane.error()->empty());
    EXPECT_EQ(pane.location(), ManagerLocation::local(root / "missing"));
}

TEST_F(ManagerPaneModelTest, ReloadEmptiesTheSelectionAndIdenticalRowsDoNotNotify) {
    writeFile(root / "a");
    ManagerPaneModel pane(ManagerPaneSide::left, env);
    show(pane, ManagerLocation::local(root));
    std::vector<ManagerPaneModel::Field> heard;
    // Loading changes are filtered out, because they come with each reload and would hide what
    // this test counts.
    pane.observe([&](ManagerPaneModel::Field f) {
        if (f != ManagerPaneModel::Field::loading) heard.push_back(f);
    });
    // The first of the two selection notices expected below. The second comes when reload empties
    // the selection.
    pane.setSelection({pane.items().front().id});
    pane.reload();
    EXPECT_TRUE(pane.selection().empty());  // at once, before the rows come
    EXPECT_TRUE(pane.loading());
    EXPECT_EQ(pane.items().size(), 1u);     // the same place keeps its rows meanwhile
    reload(pane);
    // The helper reloads again with nothing selected and the same file on disk, so it adds neither
    // a selection notice nor an items notice.
    EXPECT_EQ(heard, (std::vector{ManagerPaneModel::Field::selection, ManagerPaneModel::Field::selection}));
    writeFile(root / "b");
    reload(pane);
    EXPECT_EQ(heard.back(), ManagerPaneModel::Field::items);
}

TEST_F(ManagerPaneModelTest, PhotosListingShowsFoldersThenTheFirstFiveHundredAssetsAndSaysSo) {
    std::vector<platform::photos::Asset> assets;
    for (int i = 0; i < 2000; ++i) {
        platform::photos::Asset a;
        // Each seventh asset is a video, so the album mixes both kinds.
        a.mediaType = i % 7 == 0 ? platform::photos::MediaType::video : platform::photos::MediaType::image;
        // Dates one minute apart give the assets distinct times, so sorting by date has no ties.
        a.creationDate = utcDate(2020, 1, 1) + std::chrono::minutes(i);
        assets.push_back(a);
    }
    auto ids = library.library().insertAssetsForTesting(assets, true);
    ASSERT_TRUE(ids.ok());
    const std::string album = library.createAlbum("Velké", std::nullopt, *ids);
    const std::string folder = library.createFolder("Složka A");
    // An album inside a folder must not appear in the root listing. It shows up as the count of 1
    // on the folder's row.
    library.createAlbum("Uvnitř", folder);

    ManagerPaneModel pane(ManagerPaneSide::left, env);
    show(pane, ManagerLocation::photos(PhotoFolder::albums()));
    EXPECT_EQ(names(pane), (std::vector<std::string>{"Složka A", "Velké"}));
    EXPECT_EQ(row(pane, "Velké")->detail, "2000 pol.");
    EXPECT_EQ(row(pane, "Složka A")->detail, "1 pol.");
    EXPECT_EQ(row(pane, "Složka A")->icon, "folder.fill");
    // The cap is set only when rows were left out, and this listing has two rows.
    EXPECT_FALSE(pane.listingCap());

    show(pane, ManagerLocation::photos(PhotoFolder::album(album)));
    ASSERT_EQ(pane.items().size(), 500u);
    ASSERT_TRUE(pane.listingCap());
    // The first number is the rows shown and the second is the size of the album.
    EXPECT_EQ(*pane.listingCap(), (ManagerListingCap{500, 2000}));
    EXPECT_EQ(listingCapText(*pane.listingCap()), "Zobrazeno prvních 500 z 2000 položek.");
    // A list made directly from the library serves as the reference for the order, so the pane
    // must cut off the end and not reorder.
    auto list = makeAssetList(PhotoFolder::album(album), {}, {}, library.library());
    ASSERT_TRUE(list.ok() && list->has_value());
    // Samples indexes 0, 97, 194, 291, 388 and 485. The last row, 499, falls between steps and is
    // checked on its own.
    for (std::size_t i = 0; i < 500; i += 97) {
        EXPECT_EQ(pane.items()[i].id, "qm-asset:" + (*list)->localIdentifierAt(i));
    }
    EXPECT_EQ(pane.items()[499].id, "qm-asset:" + (*list)->localIdentifierAt(499));
    const auto& first = pane.items().front();
    // Compares the icon with the row's own flag, so the check holds whichever asset comes first.
    EXPECT_EQ(first.icon, first.photoAsset()->isVideo ? "film" : "photo");
}

TEST_F(ManagerPaneModelTest, AssetNamesFollowCustomNamesAndFolderColoursTheTagFiles) {
    const fs::path jpeg = library.path("IMG_1.jpg");
    writeJpeg(jpeg, 32, 24);
    const auto ids = library.importFiles({jpeg});
    const std::string album = library.createAlbum("Alba 1", std::nullopt, ids);
    ManagerPaneModel pane(ManagerPaneSide::left, env);
    show(pane, ManagerLocation::photos(PhotoFolder::album(album)));
    ASSERT_EQ(pane.items().size(), 1u);
    EXPECT_EQ(pane.items()[0].name, "IMG_1.jpg");
    EXPECT_TRUE(pane.items()[0].byteSize);
    {
        // The metadata is shared with the listing worker and guarded by its own lock. The block
        // releases it before the reload, which could otherwise wait on this thread.
        std::lock_guard lock(userMeta->lock);
        userMeta->setCustomName(ids[0], "Západ slunce");
    }
    reload(pane);
    EXPECT_EQ(pane.items()[0].name, "Západ slunce");

    const FolderTagStore store(library.path("bridge"));
    // The colour is set on an absent tag and stored for the album under the bridge folder, where
    // the next listing picks it up.
    ASSERT_TRUE(store.save(*settingColor(std::nullopt, FinderFolderColor::green), PhotoFolder::album(album)).ok());
    show(pane, ManagerLocation::photos(PhotoFolder::albums()));
    EXPECT_EQ(row(pane, "Alba 1")->folderColor, FinderFolderColor::green);
    bridgeAvailable = false;
    reload(pane);
    // Without the bridge the album is still listed and just loses its colour.
    EXPECT_FALSE(row(pane, "Alba 1")->folderColor);
}

TEST_F(ManagerPaneModelTest, WithoutPhotosAccessThePaneSaysSo) {
    library.setAuthorization("denied");
    ManagerPaneModel pane(ManagerPaneSide::left, env);
    // No location is set here: the pane starts at its default, which is the albums root when
    // access is denied.
    reload(pane);
    EXPECT_TRUE(pane.items().empty());
    EXPECT_EQ(pane.error(), "Chybí oprávnění ke knihovně Fotek.");
}

TEST_F(ManagerPaneModelTest, GoingUp) {
    const std::string folder = library.createFolder("Rodina");
    const std::string nested = library.createAlbum("Léto", folder);
    const std::string top = library.createAlbum("Top");
    ManagerPaneModel pane(ManagerPaneSide::left, env);
    struct Case {
        ManagerLocation from;
        ManagerLocation to;
    };
    // A nested album goes up to its folder, a top-level one to the albums root. At the root goUp
    // leaves the location as it is, so calling it there does no harm.
    const std::vector<Case> cases = {
        {ManagerLocation::photos(PhotoFolder::album(nested)), ManagerLocation::photos(PhotoFolder::albumFolder(folder))},
        {ManagerLocation::photos(PhotoFolder::album(top)), ManagerLocation::photos(PhotoFolder::albums())},
        {ManagerLocation::photos(PhotoFolder::mediaTypes()), ManagerLocation::photos(PhotoFolder::albums())},
        {ManagerLocation::photos(PhotoFolder::albums()), ManagerLocation::photos(PhotoFolder::albums())},
        {ManagerLocation::local(root / "a"), ManagerLocation::local(root)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.title(library.library()));
        pane.setLocation(c.from);
        pane.goUp();
        EXPECT_EQ(pane.location(), c.to);
    }
    for (auto f : {PhotoFolder::library(), PhotoFolder::albums(), PhotoFolder::favorites(), PhotoFolder::recent()}) {
        pane.setLocation(ManagerLocation::photos(f));
        EXPECT_FALSE(pane.canGoUp());
    }
    pane.setLocation(ManagerLocation::local("/"));
    EXPECT_FALSE(pane.canGoUp());
    // A year is not among the roots, so going up is possible from it.
    pane.setLocation(ManagerLocation::photos(*PhotoFolder::year(2020)));
    EXPECT_TRUE(pane.canGoUp());
}

TEST_F(ManagerPaneModelTest, OpeningRowsAndRestoringWithoutRewriting) {
    makeDirectory(root / "sub");
    writeFile(root / "doc.txt");
    // Must come before the pane is built, since the constructor reads the stored location.
    ManagerLocation::save(ManagerLocation::local(root), ManagerPaneSide::right, *settings);
    ManagerPaneModel pane(ManagerPaneSide::right, env);
    EXPECT_EQ(pane.location(), ManagerLocation::local(root));
    EXPECT_FALSE(pane.suppressSave());
    reload(pane);
    // With the key removed, a later write by the pane becomes visible as a value that is back.
    ASSERT_TRUE(settings->remove("twinfold.location.right").ok());
    pane.openItem(*row(pane, "doc.txt"));
    EXPECT_EQ(opened, std::vector<fs::path>{root / "doc.txt"});
    EXPECT_EQ(pane.location(), ManagerLocation::local(root));
    EXPECT_FALSE(settings->value("twinfold.location.right"));  // restoring and opening a file stored nothing
    // Unlike a file, which goes to the opener and leaves the pane in place, a folder becomes the
    // new location and is stored.
    pane.openItem(*row(pane, "sub"));
    EXPECT_EQ(pane.location(), ManagerLocation::local(root / "sub"));
    ASSERT_TRUE(executor.runUntil([&] { return !pane.loading(); }));
    EXPECT_EQ(ManagerLocation::saved(ManagerPaneSide::right, *settings), ManagerLocation::local(root / "sub"));
    EXPECT_EQ(accessStarted[(root / "sub").string()], 2);  // the pane's own access and the listing's
}

}  // namespace
}  // namespace quillmere::testing
