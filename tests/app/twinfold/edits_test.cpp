/*
 * Drives the create, rename, folder colour and delete actions of a TwinfoldView, then reads the
 * outcome back from its messages, the disk and the photo library. The left pane starts on the
 * local root, and a test points a pane at Photos with show when it needs albums. Work may go on
 * after a call returns, so a test calls settle before it reads pane rows or library contents that
 * the action changes. Side effects outside the view are read from fixture state such as recorded,
 * announced, trashed and app. The delete tests reuse this setup and go through confirm.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/catalog_server/catalog_server.hpp"
#include "app/twinfold/manager_names.hpp"
#include "shared/folder_tag_store.hpp"
#include "twinfold_test_support.hpp"

namespace quillmere::testing {
namespace {

class EditsTest : public TwinfoldFixture {
protected:
    void SetUp() override {
        view = makeView();
        show(view->left(), ManagerLocation::local(root));
    }
    // As a member of the derived class, the view is destroyed before the members of the base
    // fixture that it was built from.
    std::unique_ptr<TwinfoldView> view;
};

TEST_F(EditsTest, LocalNamesAreCheckedAndRenamesNeverReplace) {
    // One name per rule: a parent path, a separator, a leading dot, a colon and a control
    // character. The message alone would not show where a name ended up, so the checks after the
    // loop look in root and also beside it, where "../x" would land.
    for (const char* bad : {"../x", "a/b", ".skryté", "a:b", "tab\there"}) {
        SCOPED_TRACE(bad);
        view->createFolder(bad, view->left());
        EXPECT_EQ(view->errorMessage(), "Zadej platný název.");
    }
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_FALSE(fs::exists(root.parent_path() / "x"));

    view->createFolder("Nová", view->left());
    EXPECT_EQ(view->statusMessage(), "Složka „Nová“ vytvořena.");
    EXPECT_TRUE(fs::is_directory(root / "Nová"));
    // Clears the error left by the bad names, so the next check can only see the one raised by
    // creating "Nová" a second time.
    view->setErrorMessage(std::nullopt);
    view->createFolder("Nová", view->left());
    EXPECT_TRUE(view->errorMessage());

    writeFile(root / "a.txt", "A");
    writeFile(root / "b.txt", "B");
    reload(view->left());
    // One target serves all three renames. The first two are refused and leave a.txt in place, so
    // it still names an existing file when the third succeeds.
    const ManagerRenameTarget target{ManagerPaneSide::left, *row(view->left(), "a.txt")};
    view->renameItem(target, "b.txt", view->left());
    EXPECT_TRUE(view->errorMessage());
    EXPECT_EQ(read(root / "b.txt"), "B");
    EXPECT_EQ(read(root / "a.txt"), "A");
    view->renameItem(target, "../a.txt", view->left());
    EXPECT_EQ(view->errorMessage(), "Zadej platný název.");
    view->renameItem(target, "c.txt", view->left());
    EXPECT_EQ(view->statusMessage(), "Přejmenováno na „c.txt“.");
    EXPECT_EQ(read(root / "c.txt"), "A");
    // The disk already has the new name at this point; the pane's own row is looked up only after
    // settle.
    settle(*view);
    EXPECT_TRUE(row(view->left(), "c.txt"));
}

TEST_F(EditsTest, AlbumsAreCreatedAtTheTopOrInsideTheShownFolder) {
    const std::string shown = library.createAlbum("Ukázané");
    const std::string folder = library.createFolder("Rodina");
    show(view->left(), ManagerLocation::photos(PhotoFolder::album(shown)));
    view->createFolder("Nové album", view->left());
    settle(*view);
    EXPECT_EQ(view->statusMessage(), "Album „Nové album“ vytvořeno ve Fotkách.");
    auto top = library.library().fetchTopLevelUserCollections();
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < top.count(); ++i) titles.push_back(*platform::photos::localizedTitleOf(top.at(i)));
    // The top level also holds "Ukázané", so the new title is searched for instead of comparing
    // the whole list.
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Nové album"), titles.end());
    ASSERT_EQ(recorded.size(), 1u);
    // The recorded change names the shown album, although the new album was made beside it and not
    // in it.
    EXPECT_EQ(recorded[0].second, std::vector<PhotoFolder>{PhotoFolder::album(shown)});
    EXPECT_EQ(app->albumReloads, 1);

    show(view->left(), ManagerLocation::photos(PhotoFolder::albumFolder(folder)));
    view->createFolder("Dítě", view->left());
    settle(*view);
    // Comparing the full list shows that "Dítě" went into the folder and that it is the only row
    // there.
    EXPECT_EQ(names(view->left()), std::vector<std::string>{"Dítě"});
}

TEST_F(EditsTest, RenamingAlbumsFoldersAndAssets) {
    writeJpeg(library.path("IMG.jpg"), 20, 20);
    const auto ids = library.importFiles({library.path("IMG.jpg")});
    const std::string album = library.createAlbum("Staré", std::nullopt, ids);
    const std::string folder = library.createFolder("Složka");
    show(view->left(), ManagerLocation::photos(PhotoFolder::albums()));
    view->renameItem({ManagerPaneSide::left, *row(view->left(), "Staré")}, "Nové", view->left());
    settle(*view);
    EXPECT_EQ(view->statusMessage(), "Album přejmenováno na „Nové“.");
    view->renameItem({ManagerPaneSide::left, *row(view->left(), "Složka")}, "Jiná", view->left());
    settle(*view);
    EXPECT_EQ(view->statusMessage(), "Složka přejmenována na „Jiná“.");
    // The whole list is compared, so a leftover row under an old name would fail here too.
    EXPECT_EQ(names(view->left()), (std::vector<std::string>{"Jiná", "Nové"}));

    {
        // The rating is set first so that the rename below can be shown to keep the rest of the
        // asset's entry. The braces release the lock before the view is used again.
        std::lock_guard lock(userMeta->lock);
        userMeta->setRating(ids[0], 4);
    }
    show(view->left(), ManagerLocation::photos(PhotoFolder::album(album)));
    // The status repeats the name as typed, with two blanks before and one after, while the row
    // later shows the trimmed "Můj název".
    view->renameItem({ManagerPaneSide::left, view->left().items()[0]}, "  Můj název ", view->left());
    EXPECT_EQ(view->statusMessage(), "Vlastní název uložen jako „  Můj název “.");
    settle(*view);
    EXPECT_EQ(view->left().items()[0].name, "Můj název");
    EXPECT_EQ(userMeta->allEntries()[ids[0]].rating, 4);

    // Favorites is a fixed folder, so renaming it does nothing and reports nothing. The old status
    // is cleared first, or the success message of the asset rename would still be there.
    ManagerItem fixed;
    fixed.kind = ManagerItem::PhotoFolderKind{PhotoFolder::favorites()};
    view->setStatusMessage(std::nullopt);
    view->renameItem({ManagerPaneSide::left, fixed}, "X", view->left());
    settle(*view);
    EXPECT_FALSE(view->statusMessage());
    EXPECT_FALSE(view->errorMessage());
    (void)folder;
}

TEST_F(EditsTest, FolderColoursWriteTheTagFileAndTellTheCatalogServer) {
    const std::string album = library.createAlbum("Barevné");
    show(view->left(), ManagerLocation::photos(PhotoFolder::albums()));
    // Both panes list the same albums, so a colour set from the left one must also reach the row
    // on the right.
    show(view->right(), ManagerLocation::photos(PhotoFolder::albums()));
    view->setFolderColor(PhotoFolder::album(album), FinderFolderColor::purple, view->left());
    settle(*view);
    EXPECT_FALSE(view->errorMessage());  // the server's silence shows nothing
    EXPECT_EQ(row(view->left(), "Barevné")->folderColor, FinderFolderColor::purple);
    EXPECT_EQ(row(view->right(), "Barevné")->folderColor, FinderFolderColor::purple);
    ASSERT_EQ(announced.size(), 1u);
    // get_if gives null when another kind of request was announced, and the assertion then ends
    // the test before the pointer is used.
    const auto* request = std::get_if<catalog_request::SetFolderColor>(&announced[0]);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->identifier, PhotoFolder::album(album).itemIdentifier());
    EXPECT_EQ(request->color, FinderFolderColor::purple);

    // The root folder takes no colour. The refusal is there without settle, no tag file appears,
    // and the count of announcements stays at the one from the album.
    view->setFolderColor(PhotoFolder::root(), FinderFolderColor::red, view->left());
    EXPECT_EQ(view->errorMessage(), platform::cocoaError(platform::cocoa_error::fileWriteNoPermission).message);
    EXPECT_FALSE(fs::exists(FolderTagStore(library.path("bridge")).fileURL(PhotoFolder::root())));
    EXPECT_EQ(announced.size(), 1u);

    // A tag file that cannot be read is left alone.
    const fs::path tagFile = FolderTagStore(library.path("bridge")).fileURL(PhotoFolder::album(album));
    ASSERT_EQ(::chmod(tagFile.c_str(), 0), 0);
    // A privileged user can read the file even with mode 0, so the unreadable case runs only when
    // access confirms that it is unreadable.
    if (::access(tagFile.c_str(), R_OK) != 0) {
        view->setErrorMessage(std::nullopt);
        view->setFolderColor(PhotoFolder::album(album), FinderFolderColor::clear, view->left());
        EXPECT_TRUE(view->errorMessage());
    }
}

TEST_F(EditsTest, TheColourReachesARunningCatalogServer) {
    // Points the runtime directory into the test's own tree, which keeps this server apart from
    // the user's session.
    library.home().environment().set("XDG_RUNTIME_DIR", library.path("run").string());
    library.home().environment().set("QUILLMERE_FILE_PROVIDER_HOST", library.path("no-such-host").string());
    (void)platform::createDirectories(library.path("run"));
    const std::string album = library.createAlbum("Server");
    CatalogServer::Environment serverEnv;
    serverEnv.library = &library.library();
    // The same bridge directory in which the view's tag files are found, so the server can see the
    // colour that the view writes.
    serverEnv.bridgeDirectory = [this]() -> platform::Result<fs::path> { return library.path("bridge"); };
    (void)platform::createDirectories(library.path("bridge"));
    CatalogServer server(serverEnv);
    ASSERT_TRUE(server.start().ok());
    // Taken after the start and before the edit, so the difference checked below is not caused by
    // starting up.
    const std::string anchor = server.currentAnchor();

    // Replaces only the announce hook with the standard one, so that the request goes out to the
    // running server; the rest of env stays as the fixture made it.
    env->announce = TwinfoldEnvironment::standard(TwinfoldEnvironment{}).get()->announce;
    show(view->left(), ManagerLocation::photos(PhotoFolder::albums()));
    view->setFolderColor(PhotoFolder::album(album), FinderFolderColor::orange, view->left());
    settle(*view);
    EXPECT_FALSE(view->errorMessage());
    EXPECT_NE(server.currentAnchor(), anchor);  // the server published the colour
    EXPECT_EQ(row(view->left(), "Server")->folderColor, FinderFolderColor::orange);
}

class DeleteTest : public EditsTest {
protected:
    // Sets pendingDelete itself instead of calling requestDelete, so the checks inside
    // confirmDelete are tested even for items that a request would have refused. Also requires
    // that busy has dropped once the work has settled.
    void confirm(std::vector<ManagerItem> items, ManagerPaneSide side = ManagerPaneSide::left) {
        view->pendingDelete = ManagerPendingDelete{side, std::move(items)};
        view->confirmDelete();
        settle(*view);
        EXPECT_FALSE(view->busy());
    }
};

TEST_F(DeleteTest, LocalItemsGoToTheTrashWithoutTheSetting) {
    writeFile(root / "a");
    makeDirectory(root / "d");
    reload(view->left());
    // A request only stores what is to be deleted; the files go when it is confirmed. It is
    // accepted here with allowDelete untouched, because these are local items.
    view->requestDelete(view->left().items(), ManagerPaneSide::left);
    ASSERT_TRUE(view->pendingDelete);
    confirm(view->left().items());
    EXPECT_EQ(view->statusMessage(), "Smazány 2 položky.");
    EXPECT_TRUE(fs::exists(library.path("trash/a")));
    EXPECT_TRUE(view->left().items().empty());
}

TEST_F(DeleteTest, GuardsComeBeforeAnyTrashing) {
    writeJpeg(library.path("IMG.jpg"), 20, 20);
    const auto ids = library.importFiles({library.path("IMG.jpg")});
    writeFile(root / "local.txt");
    reload(view->left());
    std::vector<ManagerItem> items = view->left().items();
    // An asset row built by hand joins a local file in one list. The local file then shows whether
    // a refusal came before the first item was trashed.
    ManagerItem asset;
    asset.kind = ManagerItem::PhotoAssetKind{ids[0], false};
    items.push_back(asset);

    view->requestDelete(items, ManagerPaneSide::left);
    EXPECT_EQ(view->errorMessage(), "Mazání položek z Fotek zapni nejdřív v Nastavení (Ctrl+,).");
    EXPECT_FALSE(view->pendingDelete);

    // The request was refused, but confirm goes around it: confirmDelete checks the setting again
    // and has its own message.
    confirm(items);
    EXPECT_EQ(view->errorMessage(), "Mazání z Fotek není povoleno v Nastavení.");
    EXPECT_TRUE(fs::exists(root / "local.txt"));
    EXPECT_TRUE(trashed.empty());

    // With the setting on, access to the library is the next guard, and it too must stop the run
    // before local.txt is touched.
    app->allowDelete = true;
    library.setAuthorization("denied");
    confirm(items);
    EXPECT_EQ(view->errorMessage(), "Quillmere potřebuje přístup ke knihovně Fotky.");
    EXPECT_TRUE(fs::exists(root / "local.txt"));
    library.setAuthorization("authorized");

    const std::string a1 = library.createAlbum("A1"), a2 = library.createAlbum("A2");
    ManagerItem album1, album2, fixed;
    album1.kind = ManagerItem::PhotoFolderKind{PhotoFolder::album(a1)};
    album2.kind = ManagerItem::PhotoFolderKind{PhotoFolder::album(a2)};
    fixed.kind = ManagerItem::PhotoFolderKind{PhotoFolder::favorites()};
    // Two albums and one asset make 3; the fixed folder is skipped without an error and not
    // counted. The two albums cause one reload, not two.
    confirm({album1, album2, asset, fixed});
    EXPECT_EQ(view->statusMessage(), "Smazány 3 položky.");
    EXPECT_TRUE(library.library().fetchAssets(ids).empty());
    EXPECT_EQ(app->albumReloads, 1);
    // With nothing but a fixed folder the run still ends as a success, with a count of 0.
    confirm({fixed});
    EXPECT_EQ(view->statusMessage(), "Smazáno 0 položek.");
}

TEST_F(DeleteTest, ATrashFailureStopsTheDeletion) {
    writeFile(root / "1");
    writeFile(root / "2");
    writeFile(root / "3");
    reload(view->left());
    // Item 1 is trashed, 2 fails and 3 is never reached. Nothing is rolled back, so 1 stays gone.
    failTrashAt = {"2"};
    confirm(view->left().items());
    EXPECT_EQ(view->errorMessage(), platform::cocoaError(platform::cocoa_error::fileWriteNoPermission).message);
    EXPECT_TRUE(fs::exists(root / "2"));
    EXPECT_TRUE(fs::exists(root / "3"));
    EXPECT_FALSE(fs::exists(root / "1"));
}

}  // namespace
}  // namespace quillmere::testing
