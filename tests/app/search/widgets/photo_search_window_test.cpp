// The search window under the offscreen platform: opened from the main window and from the quick
// filter tiles with their scopes, searches over a generated library, the keys and the map.
#include "app/search/widgets/photo_search_window.hpp"
#include "app/search/widgets/photo_search_result_list.hpp"
#include "app/search/widgets/search_icon_grid.hpp"
#include "app/search/widgets/search_preview_dialog.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QSignalSpy>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/search/photo_search_engine_services.hpp"
#include "app/search/widgets/photo_search_window_host.hpp"
#include "app/search/widgets/quick_filter_tiles.hpp"
#include "app/search/widgets/search_map_view.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/application_scenes.hpp"
#include "app/shell/widgets/main_window.hpp"
#include "app/shell/widgets/scene_registry.hpp"
#include "platform/photos/library.hpp"
#include "tests/app/search/catalog_editor.hpp"
#include "tests/app/search/photo_search_view_fixture.hpp"
#include "tests/app/search/widgets/widget_test_support.hpp"
#include "tests/app/shell/shell_fakes.hpp"

namespace quillmere::testing {
namespace {

// Runs Qt's events and the manual executor until the condition holds.
bool settle(platform::ManualExecutor* executor, const std::function<bool()>& condition, int limitMs = 5000) {
    // The drain sits inside the polled condition, so each round also runs work that Qt's events
    // have just queued. With a null executor only Qt's events move things on. The result is false
    // when the condition still fails after limitMs.
    return QTest::qWaitFor(
        [&] {
            if (executor) executor->drain();
            return condition();
        },
        limitMs);
}

// Registers the main scenes and the search scenes in one registry over a fake engine that records
// what it is asked, so a test can follow a click in the main window through to the search window
// and the search it starts.
class SearchScenesTest : public ShellFixture {
protected:
    void SetUp() override {
        // Qt needs a QApplication before the first widget is made, so this leads the set-up.
        widgetApplication();
        ShellFixture::SetUp();
        model->setAuthorization(AuthorizationStatus::authorized);
        appearance = std::make_unique<AppearanceController>(*settings, false);
        scenes = std::make_unique<SceneRegistry>();
        registerApplicationScenes(*scenes, *model, *appearance);
        // The services are put together when this callback runs, from raw pointers into the
        // fixture. Settings and engine must therefore outlive every window that the registry
        // opens.
        registerPhotoSearchScenes(*scenes, *model, *appearance, [this] {
            PhotoSearchHostServices s;
            s.settings = settings.get();
            s.search = &engine;
            s.authorization = [] { return AuthorizationStatus::authorized; };
            // Goes back through the same registry, so the home button shows the main window the
            // test already holds.
            s.openHome = [this] { scenes->open(kMainScene); };
            return s;
        });
    }
    void TearDown() override {
        // The scenes were registered with references to the appearance controller, so they go
        // before it. The drain comes last and runs whatever their closing has left in the queue.
        scenes.reset();
        appearance.reset();
        executor.drain();
    }
    // Null when no search window is open, since qobject_cast passes a null pointer through; the
    // tests use that to see that the window has gone.
    PhotoSearchWindowHost* searchWindow() {
        return qobject_cast<PhotoSearchWindowHost*>(scenes->window(kPhotoSearchScene));
    }

    // Declared ahead of the scenes, so it is destroyed after the windows that hold a pointer to
    // it.
    FakeSearchServices engine;
    std::unique_ptr<AppearanceController> appearance;
    std::unique_ptr<SceneRegistry> scenes;
};

TEST_F(SearchScenesTest, OpensFromTheMainWindowOnTheWholeLibraryWithoutSearching) {
    auto* main = qobject_cast<MainWindow*>(scenes->open(kMainScene));
    ASSERT_NE(main, nullptr);
    // Set to videos on purpose: the check for the whole library below would prove little if the
    // model already stood there.
    model->setSearchFolder(PhotoFolder::videos());
    auto* button = main->findChild<QPushButton*>(QStringLiteral("searchButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Filtrovat fotky a videa"));
    button->click();
    PhotoSearchWindowHost* host = searchWindow();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->isVisible());
    EXPECT_EQ(host->windowTitle(), QStringLiteral("Filtry fotek a videí"));
    EXPECT_EQ(host->view().selectedFolder(), PhotoFolder::library());
    EXPECT_TRUE(engine.searches.empty());
    // Opening on the whole library asks the engine for one date scan and for no search.
    ASSERT_EQ(engine.dateScans.size(), 1u);
    EXPECT_EQ(host->window().emptyTitle()->text(), QStringLiteral("Vyhledat fotky a videa"));

    // Escape closes the search window, and its state goes with it.
    host->activateWindow();
    // Shortcuts are matched against the active window, so the key must wait until this window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host));
    // The spy tells when the window is gone. After that, host dangles and must not be used until
    // it is assigned again.
    QSignalSpy destroyed(host, &QObject::destroyed);
    QTest::keyClick(host->window().nameField(), Qt::Key_Escape);
    EXPECT_TRUE(settle(&executor, [&] { return destroyed.count() == 1; }));
    EXPECT_EQ(searchWindow(), nullptr);
    // "Úvod" brings the main window forward.
    host = qobject_cast<PhotoSearchWindowHost*>(scenes->open(kPhotoSearchScene));
    ASSERT_NE(host, nullptr);
    // Hidden first, so that its being visible afterwards can only come from the home button.
    main->hide();
    host->window().homeButton()->click();
    EXPECT_TRUE(main->isVisible());
}

TEST_F(SearchScenesTest, EachQuickFilterTileOpensTheWindowOnItsScope) {
    auto* main = qobject_cast<MainWindow*>(scenes->open(kMainScene));
    ASSERT_NE(main, nullptr);
    auto tiles = main->findChildren<QuickFilterTile*>();
    ASSERT_EQ(tiles.size(), 6);
    const auto specs = quickFilterTiles();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        SCOPED_TRACE(specs[i].title);
        // Tile and spec are paired by the folder's identifier in the object name, not by their
        // position, so the order of the tiles in the window does not matter here.
        auto* tile = main->findChild<QuickFilterTile*>(
            QString::fromStdString("quickFilter-" + specs[i].folder.itemIdentifier()));
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->text(), QString::fromStdString(specs[i].title));
        EXPECT_TRUE(tile->isEnabled());
        QTest::mouseClick(tile, Qt::LeftButton);
        EXPECT_EQ(model->searchFolder(), specs[i].folder);
        // Looked up again on each pass, so the test holds whether the scene reuses its window or
        // makes another one.
        PhotoSearchWindowHost* host = searchWindow();
        ASSERT_NE(host, nullptr);
        EXPECT_TRUE(host->isVisible());
        EXPECT_EQ(host->view().selectedFolder(), specs[i].folder);
        // A smart scope searches at once.
        ASSERT_FALSE(engine.searches.empty());
        // The list of searches grows from tile to tile, so only its last entry belongs to this
        // click.
        EXPECT_EQ(engine.searches.back().scope, specs[i].folder);
        EXPECT_EQ(host->window().content()->currentIndex(), 0);  // "Hledám…"
    }
    // Without Photos access every tile is faded and ignores clicks.
    model->setAuthorization(AuthorizationStatus::denied);
    for (auto* tile : tiles) EXPECT_FALSE(tile->isEnabled());
    // The searches of the loop above are still recorded, so the check compares with this count and
    // not with zero.
    const std::size_t before = engine.searches.size();
    QTest::mouseClick(tiles[0], Qt::LeftButton);
    EXPECT_EQ(engine.searches.size(), before);
}

// Puts a real window around the fixture's view. A test calls show() first and then drives the
// window with keys and clicks, while it reads the outcome from the view's state and the recorded
// services and actions.
class SearchWindowKeysTest : public PhotoSearchViewFixture {
protected:
    void SetUp() override {
        widgetApplication();
        PhotoSearchViewFixture::SetUp();
    }
    void TearDown() override {
        // The window was built on view(), so it goes before the base tear-down.
        window_.reset();
        PhotoSearchViewFixture::TearDown();
    }
    // Opens the view before the window, which takes it in its constructor, and returns only after
    // the wait for activation, because focus and shortcuts depend on it. The wait uses EXPECT, as
    // ASSERT needs a function that returns void.
    PhotoSearchWindow& show() {
        open();
        window_ = std::make_unique<PhotoSearchWindow>(view());
        window_->resize(1040, 700);
        window_->show();
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        return *window_;
    }
    std::unique_ptr<PhotoSearchWindow> window_;
};

TEST_F(SearchWindowKeysTest, ReturnSearchesCtrlFFocusesTheNameAndSpaceTogglesThePreview) {
    PhotoSearchWindow& w = show();
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(settle(nullptr, [&] { return w.nameField()->hasFocus(); }));
    QTest::keyClicks(w.nameField(), "IMG");
    EXPECT_EQ(state().query.name, "IMG");
    EXPECT_TRUE(services_.searches.empty());  // typing starts nothing
    QTest::keyClick(w.nameField(), Qt::Key_Return);
    ASSERT_EQ(services_.searches.size(), 1u);
    EXPECT_EQ(services_.searches[0].query.name, "IMG");
    EXPECT_FALSE(w.searchButton()->isEnabled());
    // Until this call the search is still running, which is why the button above is disabled.
    // Delivering three results ends it.
    finishLastSearch(makeResults(3));
    EXPECT_EQ(w.resultList()->model()->rowCount(), 3);
    EXPECT_TRUE(w.searchButton()->isEnabled());

    w.resultList()->setFocus();
    // Making row 1 current also selects it, and the Space and Ctrl+Return below act on that row.
    w.resultList()->setCurrentIndex(w.resultList()->model()->index(1, 0));
    EXPECT_EQ(state().selectedResultIDs, (std::set<std::string>{makeResult(1).id}));
    // A closed dialog can still be a child of the window, so only a visible one counts as open.
    const auto openPreview = [&w]() -> SearchPreviewDialog* {
        for (auto* dialog : w.findChildren<SearchPreviewDialog*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    };
    QTest::keyClick(w.resultList(), Qt::Key_Space);
    // An ASSERT, because the next line reads through the optional.
    ASSERT_TRUE(state().previewResult);
    EXPECT_EQ(state().previewResult->id, makeResult(1).id);
    ASSERT_NE(openPreview(), nullptr) << "Space shows the quick look";
    QTest::keyClick(w.resultList(), Qt::Key_Space);
    EXPECT_FALSE(state().previewResult);
    EXPECT_EQ(openPreview(), nullptr);

    // Escape in the quick look closes it and ends the preview.
    QTest::keyClick(w.resultList(), Qt::Key_Space);
    ASSERT_NE(openPreview(), nullptr);
    QTest::keyClick(openPreview(), Qt::Key_Escape);
    EXPECT_FALSE(state().previewResult);
    EXPECT_EQ(openPreview(), nullptr);

    // Ctrl+Return reveals the focused result.
    QTest::keyClick(w.resultList(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(actions_.reveals.size(), 1u);
    EXPECT_EQ(actions_.reveals[0].ids[0], makeResult(1).id);
}

TEST_F(SearchWindowKeysTest, EscapeClosesTheWindowAfterAnOpenDialog) {
    PhotoSearchWindow& w = show();
    showResults(makeResults(2));
    view().beginRename(state().results[0]);
    auto* dialog = w.findChild<QDialog*>(QStringLiteral("renameDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("renameField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QString::fromStdString(makeResult(0).originalFilename));
    // The first Escape goes to the dialog and ends only the rename. The second, sent to the window
    // once no dialog is open, asks for the window to be dismissed.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(settle(nullptr, [&] { return !state().renamingResult; }));
    EXPECT_TRUE(w.isVisible());
    int dismissed = 0;
    // Counting takes the place of closing, so the window stays alive and each request can be told
    // apart.
    view().dismiss = [&] { ++dismissed; };
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1);
}

TEST_F(SearchWindowKeysTest, EnterInTheRenameDialogSavesTheTypedName) {
    PhotoSearchWindow& w = show();
    showResults(makeResults(2));
    view().beginRename(state().results[0]);
    auto* dialog = w.findChild<QDialog*>(QStringLiteral("renameDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("renameField"));
    ASSERT_NE(field, nullptr);
    // The field has the key, its name selected, so typing replaces it and Enter saves.
    EXPECT_EQ(dialog->focusWidget(), field);
    EXPECT_TRUE(field->hasSelectedText());
    // The keys go to whichever widget has the focus and not straight to the field, so they take
    // the path of a user's typing.
    QTest::keyClicks(dialog->focusWidget(), "Dovolena");
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(settle(nullptr, [&] { return !state().renamingResult; }));
    EXPECT_EQ(state().results[0].name, "Dovolena");
    // The new name must be in the shown result and also in the store, filed under the asset's
    // identifier.
    EXPECT_EQ(userMeta_->allEntries().at(state().results[0].assetLocalIdentifier).customName, "Dovolena");
    EXPECT_TRUE(w.isVisible());

    // Escape cancels: nothing is stored and the window stays.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The deferred deletes sent just before clear away the finished dialog. Otherwise the lookup
    // by name below could return that one in place of the new one.
    view().beginRename(state().results[1]);
    dialog = w.findChild<QDialog*>(QStringLiteral("renameDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    QTest::keyClicks(dialog->focusWidget(), "x");
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(settle(nullptr, [&] { return !state().renamingResult; }));
    // The store must have no entry at all for the asset, not merely one with an empty name.
    EXPECT_FALSE(userMeta_->allEntries().contains(state().results[1].assetLocalIdentifier));
    EXPECT_TRUE(w.isVisible());
}

TEST_F(SearchWindowKeysTest, EscapeOnAnOpenDropdownClosesOnlyThePopup) {
    PhotoSearchWindow& w = show();
    int dismissed = 0;
    view().dismiss = [&] { ++dismissed; };
    // The counter is not reset between the two pickers, so a dismissal caused by either of them
    // fails the test.
    for (QComboBox* picker : {w.sourcePicker(), w.mediaPicker()}) {
        SCOPED_TRACE(picker->objectName().toStdString());
        picker->showPopup();
        QWidget* popup = picker->view();
        // Waits for the active popup as well as the visible list, because the key below is sent
        // through the window of that popup.
        ASSERT_TRUE(settle(nullptr, [&] { return popup->isVisible() && QApplication::activePopupWidget(); }));
        // Through the popup's own window, as the desktop delivers the key (the shortcuts are tried first).
        QTest::keyClick(QApplication::activePopupWidget()->windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(settle(nullptr, [&] { return !popup->isVisible(); }));
        EXPECT_EQ(dismissed, 0);
    }
    EXPECT_TRUE(w.isVisible());
}

TEST_F(SearchWindowKeysTest, AtItsLeastHeightTheSidebarScrollsWithoutCuttingItsControls) {
    PhotoSearchWindow& w = show();
    // At the least height the form no longer fits, which brings up the vertical scrollbar that the
    // checks below need.
    w.resize(w.minimumSize());
    auto* sidebar = w.findChild<QWidget*>(QStringLiteral("searchSidebar"));
    ASSERT_NE(sidebar, nullptr);
    auto* scroll = sidebar->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(settle(nullptr, [&] { return scroll->verticalScrollBar()->isVisible(); }));
    // Every control of the form ends left of the scrollbar.
    QWidget* form = scroll->widget();
    // The form must fit the width that is left beside the scrollbar, otherwise its right edge
    // would be cut off.
    EXPECT_LE(form->width(), scroll->viewport()->width());
    for (auto* control : form->findChildren<QWidget*>()) {
        // Only visible drop-downs and buttons are measured; labels, containers and other inner
        // widgets are passed over.
        if (!control->isVisible() || (!qobject_cast<QComboBox*>(control) && !qobject_cast<QAbstractButton*>(control))) continue;
        // Controls may be nested, so each is mapped into the viewport before the comparison.
        // QRect::right() is left + width - 1: a control that ends flush in a viewport 200 wide has
        // 199 there.
        const QRect inViewport(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
        EXPECT_LE(inViewport.right(), scroll->viewport()->width()) << control->objectName().toStdString();
    }
}

TEST_F(SearchWindowKeysTest, StatusAndMapFollowTheState) {
    PhotoSearchWindow& w = show();
    // With true the results count as a list cut off at its limit. The status then speaks of the
    // first 200 although six were given, so it does not count the rows.
    showResults(makeResults(6, 2), true);
    EXPECT_EQ(w.statusText()->text(), QStringLiteral("Zobrazeno prvních 200 položek. Pro přesnější výpis zuž filtry."));
    ASSERT_TRUE(w.mapToggle()->isVisible());
    w.mapToggle()->click();
    ASSERT_EQ(w.content()->currentWidget(), w.map());
    EXPECT_EQ(w.map()->markers().size(), 3u);  // results 0, 2 and 4 have a location
    // Markers keep the order of the results and skip those without a place, so marker 1 is result
    // 2.
    EXPECT_EQ(w.map()->markers()[1].title, makeResult(2).name);
    w.mapToggle()->click();
    EXPECT_EQ(w.content()->currentWidget(), w.resultList());
}

TEST_F(SearchWindowKeysTest, AResultPickedOnTheMapIsTheOneSelectedAndShownInTheList) {
    PhotoSearchWindow& w = show();
    // Forty results, two of them far down the list at one place.
    auto results = makeResults(40);
    for (int n : {31, 37}) results[std::size_t(n)].point = PhotoSearchResult::Coordinate{50.0875, 14.4213};
    // A lone result elsewhere makes a second group: three results with a place, but two groups.
    results[5].point = PhotoSearchResult::Coordinate{52.52, 13.405};
    showResults(results);
    w.mapToggle()->click();
    ASSERT_EQ(w.content()->currentWidget(), w.map());
    const auto groups = w.map()->groups();
    ASSERT_EQ(groups.size(), 2u);
    // Takes the group with two members wherever it stands, so the test does not depend on the
    // order of the groups.
    const auto& shared = groups[0].members.size() == 2 ? groups[0] : groups[1];
    ASSERT_EQ(shared.members.size(), 2u);

    // The tip is the point on the map, and a click 15 pixels above it must still hit the marker.
    // Since two results share it, the click opens a menu to choose from.
    QTest::mouseClick(w.map(), Qt::LeftButton, {}, (shared.tip + QPointF(0, -15)).toPoint());
    // The click has to return while the menu is still open, as the test itself picks the action.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    // The menu lists the members in the order of the results, 31 and then 37.
    EXPECT_EQ(menu->actions()[1]->text().toStdString(), results[37].name);
    // Triggering an action from code does not close its menu, so close() follows.
    menu->actions()[1]->trigger();
    menu->close();
    EXPECT_EQ(state().selectedResultIDs, (std::set<std::string>{results[37].id}));
    // Asked for again, because the groups fetched before the pick hold the earlier selection. Only
    // the group with the picked result may be marked, even though one of its two members is not
    // selected.
    for (const auto& group : w.map()->groups()) EXPECT_EQ(group.selected, group.members.size() == 2);

    // Back in the list, that row is selected and in view.
    w.mapToggle()->click();
    QListView* list = w.resultList();
    ASSERT_EQ(w.content()->currentWidget(), list);
    const QModelIndex row = list->model()->index(37, 0);
    EXPECT_TRUE(list->selectionModel()->isSelected(row));
    EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), 1);
    // Row 37 lies far below the first rows, so its centre is inside the viewport only if the list
    // has scrolled to it.
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(row).center()));
}

TEST_F(SearchWindowKeysTest, ARowsEyeShowsThePreviewAndItsRevealLeavesTheSelection) {
    PhotoSearchWindow& w = show();
    showResults(makeResults(4));
    QListView* list = w.resultList();
    const QFont font = list->font();
    // Computed at each use, so it follows the list if it scrolls or is laid out again.
    auto rowRect = [&](int row) { return list->visualRect(list->model()->index(row, 0)); };
    // Rows 1 and 2 stay outside the selection, so a click on either shows at once whether it
    // changes the selection.
    view().setSelection({makeResult(0).id, makeResult(3).id});

    // The row's buttons are areas worked out by the delegate from the row's rectangle and font,
    // not widgets, so the click goes to the viewport at the centre of such an area.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, PhotoSearchResultDelegate::revealRect(rowRect(1), font).center());
    ASSERT_EQ(actions_.reveals.size(), 1u);
    EXPECT_EQ(actions_.reveals[0].ids, std::vector<std::string>{makeResult(1).id});
    EXPECT_EQ(state().selectedResultIDs, (std::set<std::string>{makeResult(0).id, makeResult(3).id}));
    // While that reveal runs, the buttons do nothing.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, PhotoSearchResultDelegate::revealRect(rowRect(2), font).center());
    EXPECT_EQ(actions_.reveals.size(), 1u);
    // Finishing the recorded reveal and draining the executor ends the busy state before the eye
    // is tried.
    actions_.reveals[0].done({});
    executor_.drain();

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, PhotoSearchResultDelegate::eyeRect(rowRect(2), font).center());
    // Unlike the reveal button, the eye selects its own row, and {0, 3} gives way to {2}.
    EXPECT_EQ(state().selectedResultIDs, (std::set<std::string>{makeResult(2).id}));
    ASSERT_TRUE(state().previewResult);
    EXPECT_EQ(state().previewResult->id, makeResult(2).id);
}

TEST_F(SearchWindowKeysTest, TheIconGridKeepsItsPlaceForARatingAndStartsAtTheTopForANewSearch) {
    // Stored before show(), so the view finds the icon layout when it opens.
    ASSERT_TRUE(settings_->setString(kResultLayoutKey, "icons").ok());
    PhotoSearchWindow& w = show();
    showResults(makeResults(60));
    QScrollBar* bar = w.iconGrid()->verticalScrollBar();
    // The range must reach past 300, or the scrollbar would clamp the value set next and the
    // comparisons with 300 would fail.
    ASSERT_GT(bar->maximum(), 300);
    bar->setValue(300);
    // A rating changes one result in place and must not count as a new list, or the grid would
    // jump to the top.
    view().setRating(4, state().results[0]);
    EXPECT_EQ(bar->value(), 300);
    showResults(makeResults(70));
    EXPECT_EQ(bar->value(), 0);
    // A narrower search whose results were all shown before, in the same order, is a new search too.
    bar->setValue(300);
    showResults(makeResults(50));
    EXPECT_EQ(bar->value(), 0);
}

// A real search over a generated library.
class SearchWindowLibraryTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, because the shared library belongs to the process and takes
    // its folder and access from the environment. Tests added here share these four assets.
    static void SetUpTestSuite() {
        widgetApplication();
        root_ = new quillmere::testing::TemporaryFolder;
        ::setenv("QUILLMERE_PHOTO_LIBRARY", (root_->path() / "library").c_str(), 1);
        ::setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
        ::setenv("XDG_DATA_HOME", (root_->path() / "data").c_str(), 1);
        // A library named in the environment is never made by the application itself.
        { platform::photos::Library made(root_->path() / "library"); }
        // The first use of the shared library has to come after the variables are set and the
        // folder has been made.
        auto& library = platform::photos::Library::shared();
        // The mix lets each step of the search be told apart by its count: three names contain
        // IMG, one asset is a video, three have a place, and there are four in all.
        struct Made {
            const char* name;
            platform::photos::MediaType type;
            bool located;
        } made[] = {{"IMG_1084.HEIC", platform::photos::MediaType::image, true},
                    {"IMG_1085.HEIC", platform::photos::MediaType::image, false},
                    {"Dovolená.jpg", platform::photos::MediaType::image, true},
                    {"IMG_2000.MOV", platform::photos::MediaType::video, true}};
        std::vector<platform::photos::Asset> assets;
        for (const auto& m : made) {
            platform::photos::Asset a;
            a.mediaType = m.type;
            a.pixelWidth = 4032;
            a.pixelHeight = 3024;
            a.duration = m.type == platform::photos::MediaType::video ? 42 : 0;
            // The size of the list is the index of the asset being made, so each one is dated a
            // day (86400 seconds) after the one before.
            a.creationDate = platform::dateFromSecondsSinceReferenceDate(7.2e8 + assets.size() * 86400.0);
            // The index also shifts the longitude, to 14.42, 14.62 and 14.72 for assets 0, 2 and
            // 3, so no two share a marker position.
            if (m.located) a.location = platform::photos::Location{50.08, 14.42 + assets.size() * 0.1};
            assets.push_back(a);
        }
        auto ids = library.insertAssetsForTesting(assets, true);
        ASSERT_TRUE(ids.ok());
        // The assets were inserted without file names. The editor adds them as resources, pairing
        // ids and made by index, so the ids must come back in the order of insertion.
        CatalogEditor editor(root_->path() / "library");
        for (std::size_t i = 0; i < ids->size(); ++i) {
            const bool video = made[i].type == platform::photos::MediaType::video;
            editor.setResources((*ids)[i], {{video ? platform::photos::ResourceType::video : platform::photos::ResourceType::photo,
                                             made[i].name, video ? "com.apple.quicktime-movie" : "public.heic", 1'000'000}});
        }
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    // Made in SetUpTestSuite and deleted in TearDownTestSuite, so the folder of the shared library
    // stays on disk through the tests in between.
    static quillmere::testing::TemporaryFolder* root_;
};
quillmere::testing::TemporaryFolder* SearchWindowLibraryTest::root_ = nullptr;

TEST_F(SearchWindowLibraryTest, SearchesByNameAndByFilterShowTheirRowsStatusAndMarkers) {
    quillmere::testing::TemporaryFolder folder;
    platform::SettingsStore settings(folder.path() / "settings.json", false);
    AssetUserMetaStore userMeta(folder.path() / "meta");
    EnginePhotoSearchServices engine;
    PhotoFolder scope = PhotoFolder::library();
    PhotoSearchView::Inputs inputs;
    // The view reads and writes its folder through this pair, so scope holds the only copy here
    // and must outlive the view.
    inputs.selectedFolder = {[&] { return scope; }, [&](const PhotoFolder& f) { scope = f; }};
    // Settings, store, engine and scope are declared above the view, and the view above the
    // window, so that they are destroyed in the opposite order.
    PhotoSearchView view(std::move(inputs), engine, platform::MainThreadExecutor::shared(), settings, userMeta);
    PhotoSearchWindow w(view);
    w.resize(1040, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto rows = [&] { return w.resultList()->model()->rowCount(); };
    auto names = [&] {
        std::set<std::string> out;
        // Cuts IMG_1084.HEIC to IMG_1084. The cut counts bytes, so it suits ASCII names: in an
        // accented name it could fall inside a letter.
        for (const auto& r : view.state().results) out.insert(r.originalFilename.substr(0, 8));
        return out;
    };

    QTest::keyClicks(w.nameField(), "img");
    // Typed in lower case while the names are in upper case, so the match has to ignore case.
    w.searchButton()->click();
    ASSERT_TRUE(settle(nullptr, [&] { return !view.state().searching; }));
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(names(), (std::set<std::string>{"IMG_1084", "IMG_1085", "IMG_2000"}));
    EXPECT_EQ(w.content()->currentWidget(), w.resultList());
    EXPECT_FALSE(w.statusText()->isVisible());

    // A filter changed but not applied yet: the rows stay and the strip says so.
    w.mediaPicker()->setCurrentIndex(w.mediaPicker()->findText(QStringLiteral("Videa")));
    // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user, so
    // the test sends it itself.
    Q_EMIT w.mediaPicker()->activated(w.mediaPicker()->currentIndex());
    EXPECT_EQ(rows(), 3);
    EXPECT_TRUE(w.statusText()->isVisible());
    EXPECT_EQ(w.statusText()->text(), QStringLiteral("Filtry se změnily. Pro nový výsledek klikni na Vyhledat."));
    w.searchButton()->click();
    ASSERT_TRUE(settle(nullptr, [&] { return !view.state().searching; }));
    // The name typed earlier still applies beside the new filter, and of the three IMG names only
    // the video is left.
    EXPECT_EQ(names(), (std::set<std::string>{"IMG_2000"}));
    EXPECT_FALSE(w.statusText()->isVisible());

    // Every asset, on the map: one marker per result with a location.
    w.resetButton()->click();
    ASSERT_TRUE(settle(nullptr, [&] { return !view.state().searching; }));
    // The reset clears name and filter and searches again by itself, so all four assets are back
    // without a click on the search button.
    EXPECT_EQ(rows(), 4);
    w.mapToggle()->click();
    ASSERT_EQ(w.content()->currentWidget(), w.map());
    EXPECT_EQ(w.map()->markers().size(), 3u);

    // Nothing found.
    QTest::keyClicks(w.nameField(), " nic takoveho");
    w.searchButton()->click();
    ASSERT_TRUE(settle(nullptr, [&] { return !view.state().searching; }));
    EXPECT_EQ(w.emptyTitle()->text(), QStringLiteral("Žádné výsledky"));
}

}  // namespace
}  // namespace quillmere::testing
