// The search window's icon grid, context menus and export over a generated library, under the
// offscreen platform: thumbnails from the catalog server, columns that follow the width, ratings that
// reach the stored ratings, the cells as assistive technology sees them, and an export of the
// selection with its report.
#include "app/search/widgets/search_icon_grid.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>

#include "app/catalog_server/catalog_server.hpp"
#include "app/library/asset_user_meta_store.hpp"
#include "app/search/photo_search_engine_services.hpp"
#include "app/search/result_cells.hpp"
#include "app/search/search_export_host.hpp"
#include "app/search/widgets/photo_search_window.hpp"
#include "app/shell/widgets/export_report_view.hpp"
#include "tests/app/search/widgets/widget_test_support.hpp"
#include "tests/app/shell/widgets/widget_test_support.hpp"
#include "tests/support/generated_library.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// Picks a row of the menu that is open now, by the titles on its path, and closes the menu.
void chooseInOpenMenu(std::vector<QString> path, bool* chosen, int attempts = 200) {
    // Has to be called before the click that opens the menu, since an open menu can hold that
    // click in its own event loop; the timer fires inside it. With no menu yet, it tries again
    // every 20 ms, 200 more times or about four seconds, and then gives up with *chosen untouched.
    // The flag must outlive these timers.
    QTimer::singleShot(20, [path, chosen, attempts] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) {
            if (attempts > 0) chooseInOpenMenu(path, chosen, attempts - 1);
            return;
        }
        // Kept because menu moves down into the submenus, while closing has to start from the menu
        // that was opened.
        QMenu* top = menu;
        for (std::size_t i = 0; i < path.size(); ++i) {
            QAction* found = nullptr;
            for (QAction* a : menu->actions()) {
                if (a->text() == path[i]) found = a;
            }
            // A missing title leaves *chosen as it was, but the menu is still closed below, so the
            // test fails on its check and does not hang in an open menu.
            if (!found) break;
            if (i + 1 == path.size()) {
                *chosen = found->isEnabled();
                // The enabled state was noted first, because triggering a disabled action does
                // nothing and the flag would otherwise report a choice that had no effect.
                found->trigger();
            } else {
                // Null when the entry has no submenu, which ends the walk before the rest of the
                // path is looked up.
                menu = found->menu();
                if (!menu) break;
            }
        }
        top->close();
    });
}

class IconGridLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        widgetApplication();
        generated_ = std::make_unique<GeneratedLibrary>(home_);
        std::vector<fs::path> files;
        for (int i = 0; i < 6; ++i) {
            // The seed i + 1 gives each picture its own noise, and noise has the many colours by
            // which a test tells a thumbnail from a placeholder.
            files.push_back(writeNoisyJpeg(home_.folder("media") / ("IMG_" + std::to_string(100 + i) + ".jpg"), 640, 480,
                                           unsigned(i + 1)));
        }
        assets_ = importFiles(generated_->library(), files);
        ASSERT_EQ(assets_.size(), 6u);

        settings_ = std::make_unique<platform::SettingsStore>(home_.path() / "settings.json", false);
        // Has to be stored before the view is made, which reads the layout from these settings.
        ASSERT_TRUE(settings_->setString(kResultLayoutKey, "icons").ok());
        PhotoSearchView::Inputs inputs;
        inputs.selectedFolder = {[this] { return scope_; }, [this](const PhotoFolder& f) { scope_ = f; }};
        inputs.canReveal = true;
        // Notes the result and reports success at once, so a test can count the reveals without
        // any file manager.
        inputs.actions.reveal = [this](const std::string& id, PhotoSearchActions::Done done) {
            revealed_.push_back(id);
            done({});
        };
        // Reports success without touching the library, so a deletion in these tests removes the
        // result from the view only.
        inputs.actions.deleteItems = [](const std::vector<std::string>&, PhotoSearchActions::Done done) { done({}); };
        // Fetches real thumbnails from the catalog server and hands on the stop token, so that a
        // request can be given up.
        inputs.actions.thumbnail = [](const std::string& id, std::stop_token stop) {
            return CatalogServer::shared().searchThumbnail(id, stop);
        };
        ExportEnvironment environment;
        environment.library = &generated_->library();
        environment.stateFolder = home_.folder("state");
        inputs.actions.exportResults = makeSearchExportAction(environment);
        // No store for the ratings is passed here; they end up under the data home, which is where
        // storedRating() looks.
        view_ = std::make_unique<PhotoSearchView>(std::move(inputs), engine_, platform::MainThreadExecutor::shared(),
                                                  *settings_);
        window_ = std::make_unique<PhotoSearchWindow>(*view_);
        window_->resize(1040, 700);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        view_->startSearch();
        // The search runs in the background, so every test would otherwise start on an empty list.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view_->state().searching; }, 20000));
        ASSERT_EQ(view_->state().results.size(), 6u);
        ASSERT_EQ(window_->content()->currentWidget(), grid());
    }
    void TearDown() override {
        // The window refers to the view, so it is destroyed first.
        window_.reset();
        view_.reset();
    }

    SearchIconGrid* grid() { return window_->iconGrid(); }
    // The rating stored for an asset, read afresh from the store's file.
    int storedRating(const std::string& asset) {
        AssetUserMetaStore fresh(home_.dataHome() / std::string(kAssetUserMetaFolderName));
        auto entries = fresh.allEntries();
        auto it = entries.find(asset);
        // An asset without an entry counts as 0, the same as a cleared rating, so a 0 does not
        // tell whether an entry exists.
        return it == entries.end() ? 0 : it->second.rating;
    }
    // Finds the asset's present place, since a new search may order the results differently; -1
    // when it is not among them.
    int indexOf(const std::string& asset) {
        const auto& results = view_->state().results;
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (results[i].assetLocalIdentifier == asset) return int(i);
        }
        return -1;
    }
    void click(int index, Qt::KeyboardModifiers modifiers = {}) {
        // Twenty pixels above the centre keeps the click on the cell and clear of the stars, which
        // would rate and not select.
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, modifiers, grid()->cellRect(index).center() - QPoint(0, 20));
    }
    void rightClickCell(int index) { rightClick(grid()->viewport(), grid()->cellRect(index).center() - QPoint(0, 20)); }
    void rightClickRow(int row) {
        QListView* list = window_->resultList();
        rightClick(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
    }

    // Declared first and so destroyed last, after the library, settings and view that work in its
    // folders.
    TemporaryHome home_;
    std::unique_ptr<GeneratedLibrary> generated_;
    std::vector<std::string> assets_;
    std::unique_ptr<platform::SettingsStore> settings_;
    PhotoFolder scope_ = PhotoFolder::library();
    std::vector<std::string> revealed_;  // the results the window asked to reveal
    EnginePhotoSearchServices engine_;
    std::unique_ptr<PhotoSearchView> view_;
    std::unique_ptr<PhotoSearchWindow> window_;
};

TEST_F(IconGridLibraryTest, ShowsThumbnailsAndReflowsWithTheWidthAndTheSlider) {
    // Thumbnails arrive one by one while events run, so the grab below waits for all six.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid()->shownThumbnails() == 6; }, 20000));
    // The picture, not the placeholder: a thumbnail of noise has many colours.
    const QImage shot = grid()->viewport()->grab().toImage();
    const QRect cell = grid()->cellRect(0);
    std::set<QRgb> colours;
    // Samples every third pixel along one line, 30 pixels below the cell's top and 12 pixels in
    // from each side, so the cell's edges are left out.
    for (int x = cell.left() + 12; x < cell.right() - 12; x += 3) colours.insert(shot.pixel(x, cell.top() + 30));
    EXPECT_GT(colours.size(), 20u);

    // Compares the grid with the shared column rule for its present width and icon size, and then
    // checks that the cells really lie that way.
    auto expectColumns = [&] {
        EXPECT_EQ(grid()->columns(), iconGridColumns(grid()->viewport()->width(), view_->iconSize()));
        EXPECT_GE(grid()->cellRect(0).width(), int(view_->iconSize()));
        // Cells in one row side by side, the next row below.
        const int n = grid()->columns();
        // With a single column cell 1 is already in the next row.
        if (n > 1) {
            EXPECT_EQ(grid()->cellRect(1).top(), grid()->cellRect(0).top());
        }
        // Cell n is the first of the second row: with four columns, cell 4 lies below cell 0. With
        // six or more columns the six cells fill one row and there is no such cell.
        if (n < 6) {
            EXPECT_GT(grid()->cellRect(n).top(), grid()->cellRect(0).bottom());
        }
    };
    const int wide = grid()->columns();
    expectColumns();
    window_->resize(900, 700);
    // The columns change only once the resize has been handled, so the test waits for them before
    // it compares.
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid()->columns() < wide; }, 5000));
    expectColumns();
    window_->resize(1400, 700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid()->columns() > wide; }, 5000));
    expectColumns();

    // The slider: 96 to 240 in steps of 8; larger cells, fewer columns.
    const int before = grid()->columns();
    window_->iconSizeSlider()->setValue(window_->iconSizeSlider()->maximum());
    EXPECT_EQ(view_->iconSize(), 240);
    EXPECT_LT(grid()->columns(), before);
    expectColumns();
    window_->iconSizeSlider()->setValue(window_->iconSizeSlider()->minimum());
    EXPECT_EQ(view_->iconSize(), 96);
    EXPECT_GT(grid()->columns(), before);
    EXPECT_EQ(grid()->shownThumbnails(), 6);  // no reload for another size

    // A deletion moves the later results forward; their cells go with them, pictures and all.
    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, true).ok());
    // Once result 1 is gone, the former results 2 to 5 stand at 1 to 4.
    view_->requestDeletion({view_->state().results[1]});
    view_->deletePending();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view_->state().results.size() == 5; }, 5000));
    // Checked without waiting: the pictures must have moved along with their results, not been
    // loaded again.
    EXPECT_EQ(grid()->shownThumbnails(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(grid()->thumbnailShown(i)) << i;
}

// Closing the window gives the thumbnails back; another layout keeps them; reopening loads them again.
TEST_F(IconGridLibraryTest, ClosingTheWindowGivesTheThumbnailsBackAndReopeningLoadsThemAgain) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid()->shownThumbnails() == 6; }, 20000));
    window_->close();
    // The thumbnails must be gone as soon as close() returns, without a wait.
    EXPECT_EQ(grid()->shownThumbnails(), 0);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid()->shownThumbnails() == 6; }, 20000));

    // Going to the map hides the grid as well, but the window stays open, so the thumbnails are
    // kept.
    view_->toggleMap();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !grid()->isVisible(); }, 5000));
    EXPECT_EQ(grid()->shownThumbnails(), 6);
}

TEST_F(IconGridLibraryTest, ClicksSelectWithCtrlAndShiftAndARightClickLeavesTheSelection) {
    // A reference to the live state, so the later checks see each change without asking the view
    // again.
    const auto& s = view_->state();
    const auto id = [&](int i) { return s.results[std::size_t(i)].id; };
    click(1);
    EXPECT_EQ(s.selectedResultIDs, (std::set<std::string>{id(1)}));
    // Ctrl adds result 3 and moves the anchor there. Shift alone then replaces the selection with
    // the range from 3 to 4, so result 1 drops out.
    click(3, Qt::ControlModifier);
    click(4, Qt::ShiftModifier);  // from the anchor, result 3
    EXPECT_EQ(s.selectedResultIDs, (std::set<std::string>{id(3), id(4)}));
    // Ctrl and Shift together add the range to what is selected: the anchor is still 3, so 0 to 3
    // join 3 and 4.
    click(0, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(s.selectedResultIDs, (std::set<std::string>{id(0), id(1), id(2), id(3), id(4)}));
    bool chosen = false;
    // A right click on a cell outside the selection: its menu acts on that cell, the selection stays.
    chooseInOpenMenu({QStringLiteral("Označit jako oblíbené")}, &chosen);
    rightClickCell(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.results[5].isFavorite; }, 5000));
    EXPECT_EQ(s.selectedResultIDs, (std::set<std::string>{id(0), id(1), id(2), id(3), id(4)}));
    chosen = false;
    chooseInOpenMenu({QStringLiteral("Rychlý náhled")}, &chosen);
    rightClickCell(5);
    // The menu's quick look acted on cell 5, but the right click itself selected nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.previewResult.has_value(); }, 5000));
    EXPECT_EQ(s.previewResult->id, id(5));
    view_->closePreview();
    // In the list too a right click keeps the selection.
    view_->setResultLayout(PhotoSearchResultLayout::list);
    view_->setSelection({id(0), id(1)});
    chosen = false;
    chooseInOpenMenu({QStringLiteral("Označit jako oblíbené")}, &chosen);
    rightClickRow(3);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(s.selectedResultIDs, (std::set<std::string>{id(0), id(1)}));
}

TEST_F(IconGridLibraryTest, RatingsFromTheStarsAndFromTheMenusReachTheStore) {
    // Kept by identifier, because a later search may put this asset at another index.
    const std::string asset = view_->state().results[2].assetLocalIdentifier;
    const int index = 2;
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->starRect(index, 3).center());
    EXPECT_EQ(view_->state().results[2].rating, 3);
    EXPECT_EQ(storedRating(asset), 3);
    EXPECT_TRUE(view_->state().selectedResultIDs.empty()) << "a star is no click on the cell";
    // Tapping the current star clears the rating.
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, grid()->starRect(index, 3).center());
    EXPECT_EQ(view_->state().results[2].rating, 0);
    EXPECT_EQ(storedRating(asset), 0);

    // The cell's menu: "Hodnocení" → five stars.
    bool chosen = false;
    chooseInOpenMenu({QStringLiteral("Hodnocení"), QStringLiteral("★★★★★")}, &chosen);
    rightClickCell(index);
    // The store is what has to change, so the wait reads its file and not the view's state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedRating(asset) == 5; }, 5000));
    EXPECT_TRUE(chosen);
    EXPECT_EQ(view_->state().results[2].rating, 5);
    // A new search reads the stored rating.
    view_->startSearch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view_->state().searching; }, 20000));
    // Guards the lines below, which use the index and must not get -1.
    ASSERT_GE(indexOf(asset), 0);
    EXPECT_EQ(view_->state().results[std::size_t(indexOf(asset))].rating, 5);

    // The list row's menu: "Hodnocení" → "Bez hodnocení".
    view_->setResultLayout(PhotoSearchResultLayout::list);
    chosen = false;
    chooseInOpenMenu({QStringLiteral("Hodnocení"), QStringLiteral("Bez hodnocení")}, &chosen);
    rightClickRow(indexOf(asset));
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedRating(asset) == 0; }, 5000));
    EXPECT_TRUE(chosen);
}

TEST_F(IconGridLibraryTest, CellsAreListItemsWithTheirActionsStarsAndHeart) {
    const auto& s = view_->state();
    const auto id = [&](int i) { return s.results[std::size_t(i)].id; };
    // Asks Qt for the grid's accessible interface, the one a screen reader would get, and checks
    // the tree from there down.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Výsledky"));
    ASSERT_EQ(list->childCount(), 6);

    // A cell: the result's name, the hover help as its description, and no thumbnail among its
    // children, only the five stars and the heart.
    QAccessibleInterface* cell = list->child(1);
    ASSERT_NE(cell, nullptr);
    // A copy, because the ratings and the deletion below change the list, and a reference to index
    // 1 would then show something else.
    const PhotoSearchResult first = s.results[1];
    EXPECT_EQ(cell->role(), QAccessible::ListItem);
    EXPECT_EQ(cell->text(QAccessible::Name), QString::fromStdString(first.name));
    EXPECT_EQ(cell->text(QAccessible::Description), QString::fromStdString(iconCellHelp(first)));
    EXPECT_EQ(cell->parent(), list);
    EXPECT_EQ(list->indexOfChild(cell), 1);
    const QRect rect = grid()->cellRect(1);
    // Assistive technology works in screen coordinates while cellRect() is given in those of the
    // viewport, hence the mapping.
    EXPECT_EQ(cell->rect(), QRect(grid()->viewport()->mapToGlobal(rect.topLeft()), rect.size()));
    EXPECT_EQ(list->childAt(cell->rect().center().x(), cell->rect().center().y()), cell);
    QStringList controls;
    for (int i = 0; i < cell->childCount(); ++i) {
        EXPECT_EQ(cell->child(i)->role(), QAccessible::Button) << i;
        EXPECT_EQ(cell->indexOfChild(cell->child(i)), i);
        controls << cell->child(i)->text(QAccessible::Name);
    }
    EXPECT_EQ(controls, (QStringList{"Hodnocení 1 / 5", "Hodnocení 2 / 5", "Hodnocení 3 / 5", "Hodnocení 4 / 5",
                                     "Hodnocení 5 / 5", "Označit jako oblíbené"}));
    // Children count from 0: child 2 is the third star, and the heart comes after the five stars
    // as child 5.
    const QRect star = cell->child(2)->rect();
    EXPECT_EQ(cell->childAt(star.center().x(), star.center().y()), cell->child(2));
    EXPECT_FALSE(cell->state().selected);
    click(1);
    EXPECT_TRUE(cell->state().selected);

    // The cell's actions call the window's quick look and reveal; without reveal the second does nothing.
    QAccessibleActionInterface* actions = cell->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(), (QStringList{"Rychlý náhled", "Ukázat ve Finderu"}));
    actions->doAction(QStringLiteral("Rychlý náhled"));
    ASSERT_TRUE(s.previewResult.has_value());
    EXPECT_EQ(s.previewResult->id, id(1));
    view_->closePreview();
    actions->doAction(QStringLiteral("Ukázat ve Finderu"));
    EXPECT_EQ(revealed_, std::vector<std::string>{id(1)});
    // A reveal still running would block the next one, and the check below would then pass without
    // testing canReveal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.showingInFinder; }, 5000));
    view_->setCanReveal(false);
    actions->doAction(QStringLiteral("Ukázat ve Finderu"));
    // An absence cannot be waited for, so this gives an unwanted reveal 50 ms to show up.
    QTest::qWait(50);
    EXPECT_EQ(revealed_.size(), 1u);
    EXPECT_FALSE(s.showingInFinder);

    // Pressing a star rates as a click does, the current star again clears; the heart toggles.
    const std::string asset = first.assetLocalIdentifier;
    cell->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(s.results[1].rating, 3);
    EXPECT_EQ(storedRating(asset), 3);
    cell->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(s.results[1].rating, 0);
    cell->child(5)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The favourite changes only after a round through the events, so it is waited for, while the
    // rating above is there at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.results[1].isFavorite; }, 5000));
    EXPECT_EQ(cell->child(5)->text(QAccessible::Name), QStringLiteral("Odebrat z oblíbených"));

    // The cells follow their results: after a deletion before it, the same item is now the first.
    ASSERT_NE(list->child(0), nullptr);  // the item of the result that goes
    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, true).ok());
    view_->requestDeletion({s.results[0]});
    view_->deletePending();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.results.size() == 5; }, 5000));
    EXPECT_EQ(list->childCount(), 5);
    // The same interface object must now answer at index 0: an item belongs to its result and not
    // to its position, so a screen reader does not lose its place.
    EXPECT_EQ(list->child(0), cell);
    EXPECT_EQ(list->indexOfChild(cell), 0);
    EXPECT_EQ(cell->text(QAccessible::Name), QString::fromStdString(first.name));
}

TEST_F(IconGridLibraryTest, AnExportOfTheSelectionWritesItsFilesAndShowsTheReport) {
    const fs::path destination = home_.folder("export");
    std::vector<PhotoSearchExportPanel> panels;
    // Stands in for the folder dialog. It always picks the same folder and keeps each request, so
    // the test can check how often it was asked and with what message.
    view_->chooseExportFolder = [&](const PhotoSearchExportPanel& panel) {
        panels.push_back(panel);
        return std::optional<fs::path>(destination);
    };
    click(0);
    click(3, Qt::ControlModifier);
    click(4, Qt::ControlModifier);
    ASSERT_TRUE(window_->exportButton()->isVisible());
    EXPECT_EQ(window_->exportButton()->text(), QStringLiteral("Exportovat vybrané (3)…"));
    EXPECT_EQ(window_->exportPresetButton()->text(), QStringLiteral("Originál"));
    // One of them leaves the library before the export: it is skipped.
    const std::string gone = view_->state().results[4].assetLocalIdentifier;
    // Deleted straight in the library while the selection keeps its three results, so the export
    // is asked for an asset that is no longer there.
    ASSERT_TRUE(generated_->library().performChangesAndWait([&](auto& changes) { changes.deleteAssets(std::vector<std::string>{gone}); }).ok());

    window_->exportButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->exportReport() != nullptr; }, 30000));
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].message, "Vyber cílovou složku pro export 3 položek z výsledků filtru.");
    EXPECT_FALSE(window_->exportProgressRow()->isVisible());
    EXPECT_TRUE(window_->exportButton()->isVisible());

    // The export makes its own folder inside the chosen one, and the files are looked for there.
    const fs::path folder = destination / std::string(kSearchExportTitle);
    ASSERT_TRUE(fs::is_directory(folder));
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(folder)) written.insert(entry.path().filename().string());
    // Three were selected and one was gone, so two files are written, matching the two saved and
    // one skipped of the report.
    EXPECT_EQ(written.size(), 2u);
    ExportReportView* report = window_->exportReport();
    EXPECT_TRUE(report->isVisible());
    EXPECT_EQ(report->summaryLabel()->text(), QStringLiteral("Uloženo: 2 · Přeskočeno: 1"));
    ASSERT_NE(report->skippedButton(), nullptr);
    report->skippedButton()->click();
    ASSERT_NE(report->skippedSheet(), nullptr);
    EXPECT_TRUE(report->skippedSheet()->isVisible());
    // Closes the list of skipped items before the report itself is taken away.
    report->setShowsSkipped(false);
    // A new search takes the report away.
    view_->startSearch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->exportReport() == nullptr; }, 5000));
}

}  // namespace
}  // namespace quillmere::testing
