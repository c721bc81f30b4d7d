/*
 * Drives the two-pane Twinfold view without any widgets: free functions turn the view's state into
 * buttons, menu rows and texts, and the tests run their actions and then look at the view and at
 * real files. Every test starts with two small directories, one shown in each pane. The selection
 * and the active side decide what a command applies to. Transfers only start when they are called,
 * so a test has to call settle() before it reads the files or panes they change. The last tests
 * take library assets and local files out of the view, to be opened as they are or as private
 * copies.
 */
#include <gtest/gtest.h>

#include "app/twinfold/twinfold_controls.hpp"
#include "app/twinfold/twinfold_open_items.hpp"
#include "tests/support/eventually.hpp"

#include <sys/stat.h>

#include <sstream>
#include "twinfold_test_support.hpp"

namespace quillmere::testing {
namespace {

// The left pane shows a with one.txt, two.txt and the folder sub; the right pane shows b with
// x.txt. The files have different contents, so a test can tell from the text which one was copied.
class ControlsTest : public TwinfoldFixture {
protected:
    void SetUp() override {
        a = makeDirectory(root / "a");
        b = makeDirectory(root / "b");
        writeFile(a / "one.txt", "1");
        writeFile(a / "two.txt", "22");
        makeDirectory(a / "sub");
        writeFile(b / "x.txt", "x");
        view = makeView();
        // The panes are pointed at the directories only after these are filled, so the rows are
        // there for the first select().
        show(view->left(), ManagerLocation::local(a));
        show(view->right(), ManagerLocation::local(b));
    }
    void select(ManagerPaneModel& pane, std::vector<std::string> wanted) {
        // Turns names into row ids. Each name has to be a row of the pane, because the result of
        // row() is dereferenced. The pane gets the complete set, so an empty list clears its
        // selection.
        std::set<std::string> ids;
        for (const auto& name : wanted) ids.insert(row(pane, name)->id);
        pane.setSelection(ids);
    }
    // Keeps rows with an empty title, which is why the expected menus below hold an empty string
    // between their groups.
    static std::vector<std::string> titles(const std::vector<TwinfoldMenuRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.title);
        return out;
    }
    // The flags come in toolbar order: new folder, rename, copy, move, delete.
    static std::vector<bool> enabled(const std::vector<TwinfoldToolbarButton>& bar) {
        std::vector<bool> out;
        for (const auto& b : bar) out.push_back(b.enabled);
        return out;
    }
    fs::path a, b;
    std::unique_ptr<TwinfoldView> view;
};

TEST_F(ControlsTest, TransferButtonsFollowTheirSourcePane) {
    const auto buttons = transferButtons();
    // Fatal, because the buttons are indexed up to 3 below.
    ASSERT_EQ(buttons.size(), 4u);
    EXPECT_EQ(buttons[0].symbol, "arrow.right");
    EXPECT_EQ(buttons[1].symbol, "arrow.right.circle");
    EXPECT_EQ(buttons[1].title, "Přesunout");
    EXPECT_EQ(buttons[2].symbol, "arrow.left");
    EXPECT_EQ(buttons[3].help, "Přesunout vybrané z pravého do levého panelu");
    // With a selection on the right only, the two buttons that start from the left are off and the
    // two that start from the right are on, even though the left pane is the active one.
    select(view->right(), {"x.txt"});
    EXPECT_FALSE(transferButtonEnabled(*view, buttons[0]));
    EXPECT_FALSE(transferButtonEnabled(*view, buttons[1]));
    EXPECT_TRUE(transferButtonEnabled(*view, buttons[2]));
    EXPECT_TRUE(transferButtonEnabled(*view, buttons[3]));
    // The right pane's button copies its selection and leaves the active side alone.
    transferSelection(*view, view->right(), view->left(), false);
    // The copy is only under way until this returns, so the file is read after it.
    settle(*view);
    EXPECT_EQ(view->activeSide(), ManagerPaneSide::left);
    EXPECT_EQ(read(a / "x.txt"), "x");
}

TEST_F(ControlsTest, ToolbarTitlesAndEnabling) {
    struct Case {
        std::vector<std::string> selected;
        std::string renameTitle;
        std::vector<bool> enabled;
    };
    // With nothing selected only the new folder is possible. Adding sub to one.txt turns off
    // rename and nothing else: a batch rename does not take folders, while copy, move and delete
    // do.
    const std::vector<Case> cases = {
        {{}, "Přejmenovat (Ctrl+R)", {true, false, false, false, false}},
        {{"one.txt"}, "Přejmenovat (Ctrl+R)", {true, true, true, true, true}},
        {{"one.txt", "two.txt"}, "Hromadně přejmenovat", {true, true, true, true, true}},
        {{"one.txt", "sub"}, "Hromadně přejmenovat", {true, false, true, true, true}},
    };
    for (const auto& c : cases) {
        select(view->left(), c.selected);
        const auto bar = twinfoldToolbar(*view);
        EXPECT_EQ(bar[1].title, c.renameTitle);
        EXPECT_EQ(enabled(bar), c.enabled) << c.selected.size();
    }
    // The last case is still selected, one.txt together with sub, so the rename button keeps its
    // batch title in the tooltips below.
    const auto bar = twinfoldToolbar(*view);
    EXPECT_EQ(bar[0].title, "Nová složka (Ctrl+Shift+N)");
    EXPECT_EQ(bar[2].title, "Kopírovat → (Ctrl+Shift+C)");
    EXPECT_EQ(bar[4].shortcut, "Ctrl+Backspace");
    EXPECT_TRUE(bar[4].destructive);
    // The tooltips name the function key beside the one in the title.
    const std::vector<std::string> tooltips = {"Nová složka (Ctrl+Shift+N, F7)", "Hromadně přejmenovat (Ctrl+R, F2)",
                                               "Kopírovat → (Ctrl+Shift+C, F5)", "Přesunout → (Ctrl+Shift+M, F6)",
                                               "Smazat (Ctrl+Backspace, Delete)"};
    // A title that ends in a shortcut gets the function key inside the same brackets:
    // "(Ctrl+Shift+N)" becomes "(Ctrl+Shift+N, F7)". The batch title has no brackets, so there the
    // tooltip adds both keys.
    for (std::size_t i = 0; i < bar.size(); ++i) EXPECT_EQ(toolbarTooltip(bar[i]), tooltips[i]);
}

TEST_F(ControlsTest, ToolbarActsOnTheActivePaneAndIsHeldOffWhileBusy) {
    select(view->right(), {"x.txt"});
    // Selecting rows does not make a pane active, and the toolbar works from the active one, so
    // the side is set separately.
    view->setActiveSide(view->right());
    runToolbarCommand(*view, TwinfoldCommand::copy);
    // While the copy runs every button is off, so a second copy does nothing.
    EXPECT_TRUE(view->busy());
    // Nothing is waited for between the command and these checks, so the view must already be busy
    // when runToolbarCommand() returns.
    for (const auto& button : twinfoldToolbar(*view)) EXPECT_FALSE(button.enabled) << button.title;
    for (const auto& button : transferButtons()) EXPECT_FALSE(transferButtonEnabled(*view, button));
    settle(*view);
    EXPECT_EQ(read(a / "x.txt"), "x");

    select(view->left(), {"one.txt"});
    view->setActiveSide(view->left());
    runToolbarCommand(*view, TwinfoldCommand::rename);
    // Rename goes by the number of selected items. One file is renamed in place, with its present
    // name filled in, and two open the batch rename in its numbered mode.
    ASSERT_TRUE(view->renamingItem);
    EXPECT_EQ(view->renameText, "one.txt");
    select(view->left(), {"one.txt", "two.txt"});
    runToolbarCommand(*view, TwinfoldCommand::rename);
    EXPECT_TRUE(view->showingBatch);
    EXPECT_EQ(view->batchMode, ManagerBatchMode::numbered);
    runToolbarCommand(*view, TwinfoldCommand::newFolder);
    // The new folder goes to the active side whatever is selected there, and its name starts out
    // empty.
    EXPECT_EQ(view->creatingFolderIn, ManagerPaneSide::left);
    EXPECT_EQ(view->newFolderName, "");
}

TEST_F(ControlsTest, MessagePrefersTheError) {
    EXPECT_FALSE(toolbarMessage(*view));
    // The second field of the message is the error flag, so a plain status carries false.
    view->setStatusMessage("hotovo");
    EXPECT_EQ(toolbarMessage(*view), (TwinfoldToolbarMessage{"hotovo", false}));
    // The test does not take the status back first, so the error has to win by itself.
    view->setErrorMessage("chyba");
    EXPECT_EQ(toolbarMessage(*view), (TwinfoldToolbarMessage{"chyba", true}));
}

TEST_F(ControlsTest, PaneContentStates) {
    EXPECT_EQ(paneContentState(view->left()).kind, PaneContentState::Kind::list);
    makeDirectory(root / "empty");
    // Until its listing has come, a pane that moved has no rows and does not yet claim to be empty.
    view->right().setLocation(ManagerLocation::local(root / "empty"));
    view->right().reload();
    // Asked before settle(), while the listing is still on its way. The same pane turns to empty
    // only once the result is in.
    EXPECT_EQ(paneContentState(view->right()).kind, PaneContentState::Kind::loading);
    settle(*view);
    const auto empty = paneContentState(view->right());
    EXPECT_EQ(empty.kind, PaneContentState::Kind::empty);
    EXPECT_EQ(empty.title, "Prázdná složka");
    EXPECT_EQ(empty.description, "Přetáhni sem položky z druhého panelu.");
    // This pane already has rows, so the error has to take the place of a list that could be
    // shown.
    view->left().setError("nejde to");
    const auto error = paneContentState(view->left());
    EXPECT_EQ(error.kind, PaneContentState::Kind::error);
    EXPECT_EQ(error.description, "nejde to");
    EXPECT_FALSE(compareEnabled(*view));
    // A missing date is drawn as a dash. For a real date the test asks only for some text and
    // leaves its form open.
    EXPECT_EQ(modifiedDateText(std::nullopt), "\u2014");
    EXPECT_FALSE(modifiedDateText(std::chrono::sys_days{std::chrono::year{2024} / 3 / 7}).empty());
}

TEST_F(ControlsTest, LocationMenuMakesThePaneActive) {
    // The other pane is made active first, so the check after the action shows a real switch.
    view->setActiveSide(view->right());
    auto menu = locationMenu(*view, view->left());
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Fotky › Alba", "Fotky › Kompletní knihovna", "Fotky › Oblíbené",
                                                      "", "Vybrat lokální složku…"}));
    // The first row is "Fotky › Alba". Its action changes the side and the location at once, so
    // both are checked without waiting for the new listing.
    menu[0].action();
    EXPECT_EQ(view->activeSide(), ManagerPaneSide::left);
    EXPECT_EQ(view->left().location(), ManagerLocation::photos(PhotoFolder::albums()));
}

TEST_F(ControlsTest, ContextMenuTargetsAndEntries) {
    // An unselected row acts alone while others are selected.
    select(view->left(), {"one.txt", "two.txt"});
    const ManagerItem sub = *row(view->left(), "sub");
    // Since sub is outside the selection, the menu speaks of it alone: the single rename, and a
    // delete that names a folder.
    EXPECT_EQ(titles(itemContextMenu(*view, view->left(), sub, view->right())),
              (std::vector<std::string>{"Otevřít složku", "Přejmenovat…", "Kopírovat do druhého panelu",
                                        "Přesunout do druhého panelu", "", "Smazat složku…"}));
    const ManagerItem one = *row(view->left(), "one.txt");
    // The clicked file is part of the selection, so the menu stands for both files and the entry
    // in the rename position becomes the batch one.
    EXPECT_EQ(titles(itemContextMenu(*view, view->left(), one, view->right()))[1], "Hromadně přejmenovat…");
    // A folder among the targets: no rename entry, but a file still says "Smazat…".
    select(view->left(), {"one.txt", "two.txt", "sub"});
    const auto menu = itemContextMenu(*view, view->left(), one, view->right());
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Otevřít", "Kopírovat do druhého panelu",
                                                      "Přesunout do druhého panelu", "", "Smazat…"}));
    // A click on a selected row stands for the whole selection, here two files and a folder.
    EXPECT_EQ(contextTargets(view->left(), one).size(), 3u);
}

TEST_F(ControlsTest, ColourMenuHasEightEntriesForPhotosFoldersOnly) {
    const auto menu = folderColorMenu(*view, PhotoFolder::albums(), view->left());
    // Seven colours, then the entry that takes the colour away.
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Šedá", "Zelená", "Fialová", "Modrá", "Žlutá", "Červená",
                                                      "Oranžová", "Odstranit barvu"}));
    // Only the kind is filled in, and that is enough for offersFolderColor(). An album can have a
    // colour; the root, the working set and a folder on disk cannot.
    ManagerItem folder;
    folder.kind = ManagerItem::PhotoFolderKind{PhotoFolder::album("x")};
    EXPECT_TRUE(offersFolderColor(folder));
    folder.kind = ManagerItem::PhotoFolderKind{PhotoFolder::root()};
    EXPECT_FALSE(offersFolderColor(folder));
    folder.kind = ManagerItem::PhotoFolderKind{PhotoFolder::workingSet()};
    EXPECT_FALSE(offersFolderColor(folder));
    EXPECT_FALSE(offersFolderColor(*row(view->left(), "sub")));
}

TEST_F(ControlsTest, DeleteRequestIsGuardedAndTheDialogSaysWhatHappens) {
    // The asset and the album are put together by hand, so the library needs no content: the
    // request and the dialog texts go by the items they are given.
    ManagerItem asset;
    asset.id = "qm-asset:1";
    asset.kind = ManagerItem::PhotoAssetKind{"1"};
    ManagerItem album;
    album.id = "qm-folder:album";
    album.kind = ManagerItem::PhotoFolderKind{PhotoFolder::album("a")};
    const ManagerItem local = *row(view->left(), "one.txt");

    // allowDelete has not been turned on yet, and a file on disk does not need it.
    view->requestDelete({local}, ManagerPaneSide::left);
    ASSERT_TRUE(view->pendingDelete);
    // Cleared by hand, so that the next check cannot mistake this request for a new one.
    view->pendingDelete.reset();
    // One asset is enough to refuse the whole request, including the local file beside it.
    view->requestDelete({local, asset}, ManagerPaneSide::left);
    EXPECT_FALSE(view->pendingDelete);
    EXPECT_EQ(view->errorMessage(), "Mazání položek z Fotek zapni nejdřív v Nastavení (Ctrl+,).");
    app->allowDelete = true;
    view->requestDelete({asset, local}, ManagerPaneSide::right);
    ASSERT_TRUE(view->pendingDelete);
    // The items are kept in the order they were given, with the asset first.
    EXPECT_EQ(view->pendingDelete->items.front(), asset);

    EXPECT_EQ(deleteDialogTitle(1), "Smazat vybranou položku?");
    EXPECT_EQ(deleteDialogTitle(3), "Smazat 3 vybrané položky?");
    // The text follows what is deleted. Assets are said to go to the recently deleted ones, with
    // no word of a permanent loss; an album alone is said to go for good, with no mention of that
    // place.
    const std::string plain = deleteDialogMessage({local, asset});
    EXPECT_NE(plain.find("Nedávno smazaných"), std::string::npos);
    EXPECT_EQ(plain.find("trvale"), std::string::npos);
    const std::string albums = deleteDialogMessage({album});
    EXPECT_NE(albums.find("Alba a složky alb se smažou trvale."), std::string::npos);
    EXPECT_EQ(albums.find("Nedávno smazaných"), std::string::npos);
}

TEST_F(ControlsTest, DragAndDrop) {
    const ManagerItem one = *row(view->left(), "one.txt");
    const ManagerItem two = *row(view->left(), "two.txt");
    select(view->left(), {"one.txt", "two.txt"});
    // A selected row carries the selection; an unselected one itself alone.
    auto all = ManagerTransferPayload::decode(dragPayload(ManagerPaneSide::left, one.id, view->left().selection()));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->ids.size(), 2u);
    // dragPayload() works on ids alone and does not look for their rows, so an invented id will do
    // here.
    const std::string alone = dragPayload(ManagerPaneSide::left, "local:/else", view->left().selection());
    EXPECT_EQ(ManagerTransferPayload::decode(alone)->ids, std::vector<std::string>{"local:/else"});

    // A drop is refused when it holds nothing, when its text is not a payload, when it lands on
    // the pane it came from, and when its ids match no row there.
    EXPECT_FALSE(handleDrop(*view, {}, view->right()));
    EXPECT_FALSE(handleDrop(*view, {"some text from elsewhere"}, view->right()));
    const std::string payload = dragPayload(ManagerPaneSide::left, one.id, view->left().selection());
    EXPECT_FALSE(handleDrop(*view, {payload}, view->left()));  // its own pane
    EXPECT_FALSE(handleDrop(*view, {dragPayload(ManagerPaneSide::left, "local:/gone", {})}, view->right()));
    // True means that the drop was accepted, not that the copy is done, hence the settle() before
    // the files are read.
    EXPECT_TRUE(handleDrop(*view, {payload}, view->right()));
    settle(*view);
    // Always a copy.
    EXPECT_EQ(read(b / "one.txt"), "1");
    EXPECT_EQ(read(b / "two.txt"), "22");
    EXPECT_EQ(read(a / "one.txt"), "1");
    // Dropping on the right pane does not make it the active one.
    EXPECT_EQ(view->activeSide(), ManagerPaneSide::left);
    (void)two;
}

TEST_F(ControlsTest, MnemonicsAreDoubled) {
    // Qt reads a single & in a button or menu text as the mark of a mnemonic letter and draws &&
    // as one ampersand, so a name from outside has to be doubled.
    EXPECT_EQ(escapeMnemonic("Tom & Jerry"), "Tom && Jerry");
    EXPECT_EQ(escapeMnemonic("plain"), "plain");
}

TEST_F(ControlsTest, AnAssetOpensThroughTheLocationElseAsAPreviewCopy) {
    const std::string id = library.importFiles({writeNoisyJpeg(root / "src.jpg", 32, 24)}).front();
    const fs::path base = makeDirectory(root / "previews");
    const fs::path shown = writeFile(root / "shown.jpg");
    PaneItemOpener opener;
    bool known = true;
    // Captures known by reference, so changing the variable later switches this answer without
    // building a new opener.
    opener.locationPath = [&](const std::string&, const PhotoFolder&) -> std::optional<fs::path> {
        if (known) return shown;
        return std::nullopt;
    };
    opener.previewBase = [&]() -> platform::Result<fs::path> { return base; };
    auto viaLocation = assetFileToOpen(id, ManagerLocation::photos(PhotoFolder::library()), opener, library.library());
    // The result has two layers: the outer one says whether the call failed, the inner one whether
    // there is a file to open.
    ASSERT_TRUE(viaLocation && *viaLocation);
    EXPECT_EQ(**viaLocation, shown);
    // The file was found through the location, so no preview copy may have been made.
    EXPECT_TRUE(fs::is_empty(base));

    known = false;
    auto first = assetFileToOpen(id, ManagerLocation::photos(PhotoFolder::library()), opener, library.library());
    auto second = assetFileToOpen(id, ManagerLocation::local(a), opener, library.library());
    ASSERT_TRUE(first && *first && second && *second) << (first ? "" : first.error().message);
    // Each opening gets a folder of its own below the base, so two copies of the same asset cannot
    // overwrite each other. The layout is base, folder, file, which is why two steps up from the
    // file lead back to the base.
    EXPECT_NE((*first)->parent_path(), (*second)->parent_path());
    EXPECT_EQ((*first)->parent_path().parent_path(), base);
    // The mask leaves the read, write and execute bits; they must come to 0700, which shuts out
    // everyone but the owner.
    EXPECT_EQ(fs::status((*first)->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    // An asset that is gone opens nothing and says nothing.
    auto gone = assetFileToOpen("missing/L0/001", ManagerLocation::local(a), opener, library.library());
    // A missing asset is a success with an empty inner value, so a caller has to check both layers
    // before using the path.
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

}  // namespace
}  // namespace quillmere::testing

namespace quillmere::testing {
namespace {

TEST_F(ControlsTest, OpenWithCopiesAssetsAndPassesLocalFilesInRowOrder) {
    const std::string id = library.importFiles({writeNoisyJpeg(root / "src.jpg", 32, 24)}).front();
    ManagerItem asset;
    asset.id = ManagerItem::assetRowID(id);
    asset.kind = ManagerItem::PhotoAssetKind{id};
    const ManagerItem local = *row(view->left(), "one.txt");
    const ManagerItem folder = *row(view->left(), "sub");
    const fs::path run = root / "run";
    // The asset is given twice, with the folder and the file between. Four items give three files:
    // a copy, the path of one.txt and a second copy, as the folder is skipped without leaving a
    // gap.
    auto files = openWithFiles({asset, folder, local, asset}, run, library.library());
    ASSERT_TRUE(files) << files.error().message;
    ASSERT_EQ(files->size(), 3u);
    EXPECT_EQ((*files)[0].parent_path(), run);
    // A local file is passed by its own path and not copied into the run folder.
    EXPECT_EQ((*files)[1], a / "one.txt");
    EXPECT_NE((*files)[0], (*files)[2]);  // the second copy gets a free name
    EXPECT_EQ(fs::status(run).permissions() & fs::perms::all, fs::perms::owner_all);
    // Folders alone open nothing and make no run folder.
    auto none = openWithFiles({folder}, root / "run2", library.library());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(fs::exists(root / "run2"));
}

}  // namespace
}  // namespace quillmere::testing

namespace quillmere::testing {
namespace {

TEST_F(ControlsTest, OpenInApplicationHandsWorkingCopiesAndFilesToTheChosenProgram) {
    // A program that writes its arguments into a file stands for the application.
    const fs::path out = root / "arguments.txt";
    // The script prints one argument to a line. None of the paths used here contains a line break,
    // so the number of lines is the number of arguments.
    const fs::path program = writeFile(root / "editor", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + out.string() + "\"\n");
    // Without the execute bit the script could not be started as a program.
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    const std::string id = library.importFiles({writeNoisyJpeg(root / "src.jpg", 32, 24)}).front();
    ManagerItem asset;
    asset.id = ManagerItem::assetRowID(id);
    asset.kind = ManagerItem::PhotoAssetKind{id};
    const std::vector<ManagerItem> targets = {asset, *row(view->left(), "sub"), *row(view->left(), "one.txt")};
    // Reads the file afresh on each call, so it can be polled while the program may still be
    // writing.
    auto arguments = [&] {
        std::vector<std::string> lines;
        std::istringstream in(read(out));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };

    int chosen = 0;
    // The callback stands in the place of the file chooser. It counts its calls, so the test can
    // see which entry asked for it.
    const auto menu = openInAppSubmenu(*view, targets, {ExternalAppTarget{program, "Editor & spol.", ""}}, [&] {
        ++chosen;
        return std::optional<fs::path>(program);
    });
    EXPECT_EQ(menu.title, "Otevřít v aplikaci");
    EXPECT_EQ(titles(menu.children), (std::vector<std::string>{"Editor & spol.", "", "Vybrat jinou aplikaci…"}));
    menu.children[0].action();
    settle(*view);
    EXPECT_FALSE(view->errorMessage()) << *view->errorMessage();
    // Two of the three targets were handed over, since the folder is left out. The message takes
    // the name from the program's file, "editor", and not from the title in the menu.
    EXPECT_EQ(view->statusMessage(), "Otevřeno v editor (2).");
    // The program runs as a process of its own, and settle() only waits for the view. Its output
    // is therefore polled until both lines are there.
    ASSERT_TRUE(eventually([&] { return arguments().size() == 2; }));
    // The asset as a copy of its original in a private run folder, the local file as it is; no folder.
    const auto handed = arguments();
    // The arguments keep the order of the targets, so the asset's copy comes first and one.txt
    // second.
    EXPECT_NE(handed[0].find("Quillmere-AI-"), std::string::npos);
    EXPECT_EQ(fs::status(fs::path(handed[0]).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(handed[1], (a / "one.txt").string());

    // "Vybrat jinou aplikaci…" opens with what the open panel chose.
    fs::remove(out);
    menu.children[2].action();
    settle(*view);
    // One call in all, so the entry with a fixed application did not ask the chooser.
    EXPECT_EQ(chosen, 1);
    ASSERT_TRUE(eventually([&] { return arguments().size() == 2; }));

    // Offered for files only, and not while busy; no AI application installed, no AI submenu.
    EXPECT_FALSE(shareToAISubmenu(*view, targets, {}));
    const ManagerItem one = *row(view->left(), "one.txt");
    // The caller builds the submenu and passes it in each time; itemContextMenu() decides whether
    // the clicked row gets it. The same submenu shows up for a file and is left out for a folder.
    auto fileMenu = titles(itemContextMenu(*view, view->left(), one, view->right(), menu));
    EXPECT_NE(std::find(fileMenu.begin(), fileMenu.end(), "Otevřít v aplikaci"), fileMenu.end());
    auto folderMenu = titles(itemContextMenu(*view, view->left(), *row(view->left(), "sub"), view->right(), menu));
    EXPECT_EQ(std::find(folderMenu.begin(), folderMenu.end(), "Otevřít v aplikaci"), folderMenu.end());
}

}  // namespace
}  // namespace quillmere::testing
