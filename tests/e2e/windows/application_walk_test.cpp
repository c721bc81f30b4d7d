// One walk through the application as a person makes it, in a private home with a generated library:
// connect from the main window and list the location, open the search from a quick filter tile, search
// by name, rate a result and reveal it in a stand-in file manager, close a dropdown with Escape, rename
// a result with Enter and restore its name, export an album, copy a photo out of an album and import
// one into it in Twinfold, make a folder in a pane made active by a click on its empty view, and quit
// with "Ukončit Quillmere". Each step checks what the library and the disk hold afterwards.
//
// The application runs in a child process, its windows built as the program builds them (with the
// tray's menu, as on a desktop with a tray) on the offscreen platform, so that quitting really ends a
// process; this process waits for it with a
// deadline (killing it should it hang), then checks what it left behind and takes the location away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/library/asset_user_meta_store.hpp"
#include "app/search/widgets/photo_search_result_list.hpp"
#include "app/search/widgets/photo_search_window.hpp"
#include "app/search/widgets/photo_search_window_host.hpp"
#include "app/shell/menu_bar_content.hpp"
#include "app/shell/quillmere_model.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/application_scenes.hpp"
#include "app/shell/widgets/export_card.hpp"
#include "app/shell/widgets/main_window.hpp"
#include "app/shell/widgets/menu_bar_extra.hpp"
#include "app/shell/widgets/photos_prompts.hpp"
#include "app/shell/widgets/scene_registry.hpp"
#include "app/twinfold/widgets/twinfold_scene.hpp"
#include "platform/core/tasks.hpp"
#include "platform/desktop/executor.hpp"
#include "platform/desktop/settings_store.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "platform/photos/library.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/file_manager_stand_in.hpp"
#include "tests/support/generated_library.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/e2e/windows/walk_support.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
namespace fp = platform::fileprovider;
namespace photos = platform::photos;
using namespace std::chrono_literals;

const fs::path kHost = QUILLMERE_HOST_PROGRAM;

// Ends the child process as the program ends: nothing is torn down (the shared catalog server and
// library keep threads that would run into destroyed objects), and a failed check fails the exit code.
[[noreturn]] void endProcess(int status) {
    if (::testing::Test::HasFailure() && status == 0) status = 1;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// The application as the program builds it with windows, and the walk through them. Runs only in the
// child process, which it ends.
class Walk {
public:
    explicit Walk(const WalkPlaces& places) : places_(places) {}

    // Ends with the exit status of the application's event loop, or 1 when the walk failed before
    // quitting.
    [[noreturn]] void run() {
        generateLibrary();
        if (::testing::Test::HasFailure()) endProcess(1);

        static int argc = 1;
        static char name[] = "quillmere";
        static char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QApplication::setApplicationName("Quillmere");
        QApplication::setOrganizationDomain("kelvo.cz");
        QApplication::setDesktopFileName("cz.kelvo.quillmere");
        installPhotosPrompts();

        FileManagerStandIn fileManager(qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString());
        EXPECT_TRUE(fileManager.registered());
        fileManager_ = &fileManager;

        platform::SettingsStore& settings = platform::SettingsStore::shared();
        AppearanceController appearance(settings);
        SceneRegistry scenes;
        ShellServices services = ShellServices::system(platform::MainThreadExecutor::shared());
        // The location would open in the desktop's file manager; the walk lists it itself.
        services.openLocation = [this](const fs::path& location) {
            openedLocations_.push_back(location);
            return true;
        };
        services.activateFileViewer = [] {};
        QuillmereModel model(services);
        registerApplicationScenes(scenes, model, appearance);
        registerPhotoSearchScenes(scenes, model, appearance);
        registerTwinfoldScene(scenes, appearance);
        // The tray's menu, as on a desktop with a tray; quitting waits for a running export to end.
        MenuBarActions actions;
        actions.openWindowAndActivate = [&scenes](const std::string& scene) { scenes.open(scene); };
        actions.openSettings = [&scenes] { scenes.open(kSettingsScene); };
        actions.quit = [] { QCoreApplication::quit(); };
        MenuBarExtra menuBarExtra(model, std::move(actions));
        QApplication::setQuitOnLastWindowClosed(false);
        model_ = &model;
        scenes_ = &scenes;
        menuBarExtra_ = &menuBarExtra;

        scenes.open(kMainScene);
        QTimer::singleShot(0, &app, [this] {
            steps();
            // A failed step leaves the quit undone; the loop ends all the same.
            if (::testing::Test::HasFailure()) QCoreApplication::exit(1);
        });
        const int status = QApplication::exec();

        fileManager.withdraw();
        endProcess(status);
    }

private:
    void steps() {
        ASSERT_NO_FATAL_FAILURE(connectAndListTheLocation());
        ASSERT_NO_FATAL_FAILURE(searchRateAndReveal());
        ASSERT_NO_FATAL_FAILURE(exportTheAlbum());
        ASSERT_NO_FATAL_FAILURE(copyAndImportInTwinfold());
        ASSERT_NO_FATAL_FAILURE(quit());
    }

    void generateLibrary() {
        // A library named in the environment is never made by the application itself.
        { photos::Library made(places_.library); }
        photos::Library& library = photos::Library::shared();
        ASSERT_TRUE(library.openStatus().ok());
        const std::vector<fs::path> files{writeNoisyJpeg(places_.media / kBeach, 96, 64, 1),
                                          writeNoisyJpeg(places_.media / kHills, 64, 96, 2),
                                          writeNoisyJpeg(places_.media / kSunset, 80, 80, 3)};
        const auto ids = importFiles(library, files);
        ASSERT_EQ(ids.size(), 3u);
        beachId_ = ids[0];
        albumId_ = createAlbum(library, kAlbum, {ids[0], ids[1]});
        writeNoisyJpeg(places_.local / kLighthouse, 72, 48, 4);
    }

    MainWindow* mainWindow() { return qobject_cast<MainWindow*>(scenes_->window(kMainScene)); }

    // 1. The connect button brings up the location, and it lists the albums.
    void connectAndListTheLocation() {
        MainWindow* main = mainWindow();
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(settles([&] { return model_->catalogReady(); }, 30s)) << "the launch refresh";
        QPushButton* connect = main->finderCard()->actionButton();
        ASSERT_EQ(connect->text().toStdString(), "Připojit k Finderu");
        QTest::mouseClick(connect, Qt::LeftButton);
        ASSERT_TRUE(settles([&] { return !model_->connecting() && model_->finderAttempt() == 1; }, 60s));
        ASSERT_TRUE(model_->connected()) << model_->connectionError().value_or("");
        EXPECT_EQ(main->finderCard()->statusLabel()->text().toStdString(), "Fotky jsou připojené");
        EXPECT_EQ(openedLocations_, std::vector<fs::path>{places_.location});

        ASSERT_TRUE(settles([&] { return namesIn(places_.location).contains("Alba"); }, 30s))
            << "the location lists " << ::testing::PrintToString(namesIn(places_.location));
        ASSERT_TRUE(settles([&] { return namesIn(places_.location / "Alba").contains(kAlbum); }, 30s))
            << "Alba lists " << ::testing::PrintToString(namesIn(places_.location / "Alba"));
        // The album's files are its photos under their location names.
        EXPECT_EQ(stemsIn(places_.location / "Alba" / kAlbum),
                  (std::set<std::string>{stemOfOriginal(kBeach), stemOfOriginal(kHills)}));
    }

    // 2. A quick filter tile opens the search on its scope; a search by name, a star, the file manager.
    void searchRateAndReveal() {
        MainWindow* main = mainWindow();
        auto* tile = main->findChild<QAbstractButton*>("quickFilter-recent");
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->text().toStdString(), "Nedávno přidané");
        ASSERT_TRUE(settles([&] { return tile->isEnabled(); }));
        QTest::mouseClick(tile, Qt::LeftButton);
        PhotoSearchWindowHost* host = nullptr;
        ASSERT_TRUE(settles([&] {
            host = qobject_cast<PhotoSearchWindowHost*>(scenes_->window(kPhotoSearchScene));
            return host && host->isVisible();
        }));
        EXPECT_EQ(model_->searchFolder(), PhotoFolder::recent());
        PhotoSearchWindow& window = host->window();

        typeText(window.nameField(), "pláž");
        // The button is disabled while the search that the window started on opening runs.
        ASSERT_TRUE(settles([&] { return window.searchButton()->isEnabled(); }));
        QTest::mouseClick(window.searchButton(), Qt::LeftButton);
        QListView* list = window.resultList();
        // The results of this search, not of one the window may have started when it opened.
        const PhotoSearchViewState& state = host->view().state();
        ASSERT_TRUE(settles([&] {
            return !state.searching && state.appliedQuery && state.appliedQuery->name == "pláž" &&
                   window.content()->currentWidget() == list;
        })) << window.statusText()->text().toStdString();
        ASSERT_EQ(rowsOf(list).size(), 1) << rowsOf(list).join(", ").toStdString();
        EXPECT_TRUE(rowsOf(list)[0].startsWith("Pláž u moře")) << rowsOf(list)[0].toStdString();

        // Four stars on the row; the rating is stored for the asset.
        const QModelIndex row = list->model()->index(0, 0);
        const QPoint fourthStar = PhotoSearchResultDelegate::starRect(list->visualRect(row), list->font(), 4).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, fourthStar);
        ASSERT_TRUE(settles([&] { return row.data(PhotoSearchResultListModel::ratingRole).toInt() == 4; }));
        {
            AssetUserMetaStore stored(places_.userMeta);
            const auto entries = stored.allEntries();
            ASSERT_TRUE(entries.contains(beachId_));
            EXPECT_EQ(entries.at(beachId_).rating, 4);
        }

        // A double click reveals the result: the file manager is asked to show the file in the location.
        const QRect rowRect = list->visualRect(row);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(rowRect.left() + 12, rowRect.center().y()));
        ASSERT_TRUE(settles([&] { return !fileManager_->calls().empty(); }, 30s))
            << host->view().state().finderFailure.value_or("no ShowItems call");
        ASSERT_TRUE(settles([&] { return !host->view().state().showingInFinder; }));
        EXPECT_FALSE(host->view().state().finderFailure) << *host->view().state().finderFailure;
        const auto calls = fileManager_->calls();
        ASSERT_EQ(calls.size(), 1u);
        ASSERT_EQ(calls[0].size(), 1);
        const fs::path shown = QUrl(calls[0][0]).toLocalFile().toStdString();
        EXPECT_TRUE(shown.string().starts_with(places_.location.string() + "/")) << shown;
        EXPECT_TRUE(shown.filename().string().starts_with("Pláž u moře \xC2\xB7 ")) << shown;
        EXPECT_TRUE(sameBytes(shown, places_.media / kBeach)) << shown;

        // Escape on an open dropdown closes the dropdown; the window stays with its results.
        window.sourcePicker()->showPopup();
        ASSERT_TRUE(settles([&] { return QApplication::activePopupWidget() != nullptr; }));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        ASSERT_TRUE(settles([&] { return QApplication::activePopupWidget() == nullptr; }));
        EXPECT_TRUE(host->isVisible());
        EXPECT_EQ(rowsOf(list).size(), 1);

        // A name typed in the rename dialog is kept on Enter, then the original comes back.
        auto renameDialog = [&]() -> QDialog* {
            QDialog* found = nullptr;
            settles([&] {
                for (auto* d : window.findChildren<QDialog*>(QStringLiteral("renameDialog")))
                    if (d->isVisible()) found = d;
                return found != nullptr;
            });
            return found;
        };
        host->view().beginRename(state.results[0]);
        QDialog* rename = renameDialog();
        ASSERT_NE(rename, nullptr);
        ASSERT_NE(rename->focusWidget(), nullptr);
        QTest::keyClick(rename->focusWidget(), Qt::Key_A, Qt::ControlModifier);
        typeText(rename->focusWidget(), "Dovolená");
        QTest::keyClick(rename->focusWidget(), Qt::Key_Return);
        ASSERT_TRUE(settles([&] { return !state.renamingResult && rowsOf(list)[0].startsWith("Dovolená"); }))
            << rowsOf(list)[0].toStdString();
        EXPECT_EQ(AssetUserMetaStore(places_.userMeta).allEntries()[beachId_].customName, "Dovolená");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host->view().beginRename(state.results[0]);
        rename = renameDialog();
        ASSERT_NE(rename, nullptr);
        for (auto* button : rename->findChildren<QPushButton*>()) {
            if (button->text() == "Obnovit původní název") QTest::mouseClick(button, Qt::LeftButton);
        }
        ASSERT_TRUE(settles([&] { return !state.renamingResult && rowsOf(list)[0].startsWith("Pláž u moře"); }));
        EXPECT_FALSE(AssetUserMetaStore(places_.userMeta).allEntries()[beachId_].customName);
    }

    // 3. The album goes out as originals into a folder chosen in the dialog; the report tells.
    void exportTheAlbum() {
        MainWindow* main = qobject_cast<MainWindow*>(scenes_->open(kMainScene));
        ASSERT_NE(main, nullptr);
        auto* card = main->findChild<ExportCard*>();
        ASSERT_NE(card, nullptr);
        QComboBox* albums = card->albumPicker();
        ASSERT_TRUE(settles([&] { return albums->findText(QString::fromStdString(kAlbum), Qt::MatchEndsWith) >= 0; }))
            << albums->count() << " albums in the picker, " << model_->albums().size() << " in the model, placeholder "
            << card->placeholder()->isVisible();
        const int album = albums->findText(QString::fromStdString(kAlbum), Qt::MatchEndsWith);
        albums->setCurrentIndex(album);
        Q_EMIT albums->activated(album);
        ASSERT_TRUE(model_->selection());
        EXPECT_EQ(*model_->selection(), PhotoFolder::album(albumId_));
        EXPECT_EQ(model_->socialPreset(), SocialExportPreset::original);

        answerNextFolderDialog(places_.exports);
        QTest::mouseClick(card->chooseButton(), Qt::LeftButton);
        ASSERT_TRUE(settles([&] { return model_->exportReport() && !model_->exportProgress(); }, 30s))
            << model_->error().value_or("");
        const ExportReport report = *model_->exportReport();
        EXPECT_EQ(report.written, 2);
        EXPECT_TRUE(report.skipped.empty());
        ASSERT_TRUE(report.folder);
        EXPECT_EQ(report.folder->parent_path(), places_.exports);
        EXPECT_EQ(namesIn(places_.exports), std::set<std::string>{report.folder->filename().string()});
        // The originals unchanged, under their names in the location.
        EXPECT_EQ(namesIn(*report.folder).size(), 2u);
        EXPECT_EQ(stemsIn(*report.folder), (std::set<std::string>{stemOfOriginal(kBeach), stemOfOriginal(kHills)}));
        EXPECT_TRUE(sameBytes(fileFor(*report.folder, kBeach), places_.media / kBeach));
        EXPECT_TRUE(sameBytes(fileFor(*report.folder, kHills), places_.media / kHills));

        ASSERT_TRUE(settles([&] { return card->reportView() && card->reportView()->isVisible(); }));
        ExportReportView* shown = card->reportView();
        EXPECT_EQ(shown->summaryLabel()->text().toStdString(), "Uloženo: 2 · Přeskočeno: 0");
        EXPECT_FALSE(shown->skippedButton() && shown->skippedButton()->isVisible());
        ASSERT_NE(shown->revealButton(), nullptr);
        EXPECT_EQ(shown->revealButton()->text().toStdString(), "Ukázat ve Finderu");
    }

    // 4. Twinfold, opened from the main window.
    void copyAndImportInTwinfold() {
        QTest::mouseClick(mainWindow()->twinfoldButton(), Qt::LeftButton);
        QWidget* twinfold = nullptr;
        ASSERT_TRUE(settles([&] {
            twinfold = scenes_->window(kTwinfoldScene);
            return twinfold && twinfold->isVisible();
        }));
        ASSERT_NO_FATAL_FAILURE(testing::copyAndImportInTwinfold(twinfold, places_, albumId_));
    }

    // 5. "Ukončit Quillmere" from the tray's menu.
    void quit() {
        QMenu* menu = menuBarExtra_->menu();
        Q_EMIT menu->aboutToShow();
        QAction* quit = menu->findChild<QAction*>("quit");
        ASSERT_NE(quit, nullptr);
        EXPECT_EQ(quit->text().toStdString(), "Ukončit Quillmere");
        quit->trigger();
    }

    const WalkPlaces& places_;
    std::string beachId_;
    std::string albumId_;
    QuillmereModel* model_ = nullptr;
    SceneRegistry* scenes_ = nullptr;
    MenuBarExtra* menuBarExtra_ = nullptr;
    FileManagerStandIn* fileManager_ = nullptr;
    std::vector<fs::path> openedLocations_;
};

// Waits for the child with a deadline; kills it when it is still running then. Its exit code, or
// -1 when it did not exit by itself.
int waitForChild(pid_t child, std::chrono::seconds limit) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, limit, 20ms)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the application did not end within " << limit.count() << " s";
        return -1;
    }
    if (WIFSIGNALED(status)) ADD_FAILURE() << "the application ended on signal " << WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ApplicationWalk, FromConnectingThroughEveryWindowToQuitting) {
    if (auto why = fuseUnavailable()) GTEST_SKIP() << *why;
    TemporaryHome home("quillmere-walk");
    SessionBus bus(home);
    if (!bus.running()) GTEST_SKIP() << bus.problem();
    const WalkPlaces places(home);
    ScopedEnvironment& env = home.environment();
    env.set("QUILLMERE_PHOTO_LIBRARY", places.library);
    env.set("PHOTO_LIBRARY_AUTHORIZATION", "authorized");
    env.set("QUILLMERE_FILE_PROVIDER_HOST", kHost);
    env.set("QT_QPA_PLATFORM", "offscreen");

    // Nothing in this process has started a thread yet, so the child starts from a clean state.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            Walk(places).run();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the walk threw: " << e.what();
        }
        endProcess(1);
    }

    EXPECT_EQ(waitForChild(child, 90s), 0) << "the walk's failures are above";

    // Nothing of the run is left behind: no hidden work folder of the export, no temporary copy.
    EXPECT_TRUE(leftovers(places.exports, ".Quillmere-").empty());
    EXPECT_TRUE(leftovers(places.local, ".").empty()) << ::testing::PrintToString(namesIn(places.local));
    for (const char* prefix : {"QuillmerePreview", "Quillmere-AI-", "Quillmere-Editor-Copies"}) {
        EXPECT_TRUE(leftovers(places.cache, prefix).empty()) << prefix;
    }
    EXPECT_TRUE(namesIn(places.cache / "Quillmere" / "tmp").empty())
        << ::testing::PrintToString(namesIn(places.cache / "Quillmere" / "tmp"));
    // What the library and the application's own store hold once the application is gone.
    {
        photos::Library library(places.library);
        ASSERT_TRUE(library.openStatus().ok());
        std::set<std::string> inAlbum;
        auto albums = library.fetchAssetCollections(photos::AssetCollectionType::album, photos::AssetCollectionSubtype::any);
        for (const auto& album : albums) {
            if (album.localizedTitle != kAlbum) continue;
            for (const auto& asset : library.fetchAssets(album)) {
                for (const auto& resource : library.resources(asset)) inAlbum.insert(resource.originalFilename);
            }
        }
        EXPECT_EQ(inAlbum, (std::set<std::string>{kBeach, kHills, kLighthouse}));
    }
    {
        AssetUserMetaStore stored(places.userMeta);
        std::vector<int> ratings;
        for (const auto& [id, meta] : stored.allEntries()) ratings.push_back(meta.rating);
        EXPECT_EQ(ratings, std::vector<int>{4});
    }

    // The location stays as a registered one does until it is taken away with its domain.
    EXPECT_TRUE(isMounted(places.location));
    platform::OneShot<platform::Status> removed;
    fp::Manager::removeDomain(fp::Domain{kFinderDomainIdentifier, kFinderDomainDisplayName},
                              [removed](platform::Status s) { removed.resume(std::move(s)); });
    auto status = removed.waitFor(30s);
    EXPECT_TRUE(status && status->ok());
    if (!eventually([&] { return !isMounted(places.location); }, 10s)) {
        ADD_FAILURE() << "the location is still mounted";
        abortFuseConnection(places.location);
        unmountLazily(places.location);
    }
    if (auto host = findProcess(kHost, home.home())) stopProcess(*host);
}

}  // namespace
}  // namespace quillmere::testing
