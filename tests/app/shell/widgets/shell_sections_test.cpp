// The tray menu, the settings window and the main window's export, index and update sections under
// the offscreen platform.
#include <gtest/gtest.h>

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "app/shell/menu_bar_content.hpp"
#include "app/shell/widgets/application_scenes.hpp"
#include "app/shell/widgets/export_card.hpp"
#include "app/shell/widgets/index_status_card.hpp"
#include "app/shell/widgets/main_window.hpp"
#include "app/shell/widgets/menu_bar_extra.hpp"
#include "app/shell/widgets/settings_window.hpp"
#include "app/shell/widgets/update_section.hpp"
#include "platform/core/app_info.hpp"
#include "tests/app/shell/shell_fakes.hpp"
#include "tests/app/shell/widgets/widget_test_support.hpp"
#include "tests/support/generated_library.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Replaces the folder dialog: chooseFolder() ignores its texts and returns the folder given at
// construction, so a click on the choose button goes on without a person.
class ChosenFolder final : public FolderPanel {
public:
    explicit ChosenFolder(std::optional<fs::path> folder) : folder_(std::move(folder)) {}
    std::optional<fs::path> chooseFolder(const std::string&, const std::string&) override { return folder_; }

private:
    std::optional<fs::path> folder_;
};

class ShellSectionsTest : public ShellFixture {
protected:
    void SetUp() override {
        // Qt needs a QApplication before the first widget is made, so this comes ahead of
        // everything else.
        testApplication();
        ShellFixture::SetUp();
    }
    // A model whose album export runs the real export of `generated` on a thread; `hold` keeps each
    // run waiting until it is asked to stop or released.
    void useRealExport() {
        // Three files, p0.jpg to p2.jpg, written with a different last argument each (1 to 3). The
        // export report later counts exactly these three.
        std::vector<fs::path> files;
        for (unsigned i = 0; i < 3; ++i)
            files.push_back(writeNoisyJpeg(home.folder("media") / ("p" + std::to_string(i) + ".jpg"), 64, 48, i + 1));
        const auto assets = importFiles(generated.library(), files);
        const auto album = createAlbum(generated.library(), "Dovolená", assets);
        ShellServices s = services();
        // Returns at once and calls done from the worker thread. The closure uses the fixture
        // through this, so a test has to wait for its export to end before it returns.
        s.exportAlbum = [this](const AlbumExportJob& job, ExportProgress progress, std::stop_token stop,
                               std::function<void(platform::Result<ExportReport>)> done) {
            ExportEnvironment environment;
            environment.library = &generated.library();
            environment.stateFolder = home.folder("state");
            // The copies keep job, progress, stop, done and environment alive after the service
            // call has returned; hold and released are still read from the fixture. The thread is
            // detached, so nothing joins it.
            std::thread([=, this] {
                // Waits at most 20 s, then the export runs in either case. After a stop request it
                // is runAlbumExport that sees the token and gives up.
                if (hold) eventually([&] { return stop.stop_requested() || released.load(); }, 20s);
                done(runAlbumExport(job, AuthorizationStatus::authorized, progress, stop, environment));
            }).detach();
        };
        model = std::make_unique<QuillmereModel>(s);
        entry = {PhotoFolder::album(album), "Dovolená", PhotoFolder::albums(), {}};
        model->setAlbums({{entry, "Dovolená"}});
        model->setSelection(entry.folder);
    }
    // The main thread's work, including the model's executor, until the condition holds.
    bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
        // Draining inside the condition lets work posted by the export thread run between two
        // looks at the model.
        return processUntil([&] {
            executor.drain();
            return condition();
        }, limit);
    }
    QAction* action(QMenu* menu, const char* role) {
        for (QAction* a : menu->actions())
            if (a->objectName() == role) return a;
        // Reports the missing role by name without ending the test; the caller gets nullptr.
        ADD_FAILURE() << "no action " << role;
        return nullptr;
    }

    TemporaryHome home;
    GeneratedLibrary generated{home};
    FolderEntry entry;
    // Read on the export thread without synchronisation, so set it before the export starts.
    bool hold = false;
    // Atomic because the test changes it while the export thread is polling it.
    std::atomic<bool> released{false};
};

// Goes through three states on one menu: connected, without access, and exporting. Each state is
// set on the model first and then brought into the menu by aboutToShow.
TEST_F(ShellSectionsTest, TheTrayMenuIsBuiltFromTheStateEachTimeItOpens) {
    useRealExport();
    int quits = 0;
    std::vector<std::string> opened;
    MenuBarActions actions;
    actions.openWindowAndActivate = [&](const std::string& scene) { opened.push_back(scene); };
    actions.quit = [&] { ++quits; };
    MenuBarExtra extra(*model, actions);
    QMenu* menu = extra.menu();

    // Connected, with access.
    model->setAuthorization(AuthorizationStatus::authorized);
    model->setRegistered(true);
    model->setConnected(true);
    // Emitted by hand, which stands for opening the menu without showing a popup. Actions are
    // looked up again after each emission rather than kept, as a rebuild can replace them.
    Q_EMIT menu->aboutToShow();
    EXPECT_EQ(extra.symbol(), "photo.on.rectangle.angled");
    EXPECT_EQ(action(menu, "status")->text().toStdString(), model->statusText());
    EXPECT_FALSE(action(menu, "status")->isEnabled());
    EXPECT_EQ(action(menu, "connect")->text(), "Otevřít ve Finderu");
    for (const char* role : {"connect", "search", "twinfold", "main", "launchAtLogin", "settings", "about", "quit"})
        EXPECT_TRUE(action(menu, role)->isEnabled()) << role;
    EXPECT_TRUE(action(menu, "launchAtLogin")->isCheckable());
    // QMenu::actions() returns separators too, so the count covers more than the named roles;
    // adding or removing an entry means changing it.
    EXPECT_EQ(menu->actions().size(), 13);  // no update check without a website

    // Without access the search is disabled, the rest is not.
    model->setConnected(false);
    model->setAuthorization(AuthorizationStatus::denied);
    Q_EMIT menu->aboutToShow();
    EXPECT_EQ(extra.symbol(), "photo.badge.exclamationmark");
    EXPECT_FALSE(action(menu, "search")->isEnabled());
    EXPECT_TRUE(action(menu, "twinfold")->isEnabled());
    EXPECT_TRUE(action(menu, "main")->isEnabled());
    action(menu, "main")->trigger();
    // The scene is opened from the event loop and not necessarily inside trigger(), hence the
    // wait.
    EXPECT_TRUE(until([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"main"});

    // While an export runs everything stays enabled; quitting cancels the export and waits for it.
    hold = true;
    model->startAlbumExport(entry, home.folder("chosen"));
    Q_EMIT menu->aboutToShow();
    EXPECT_TRUE(action(menu, "quit")->isEnabled());
    // released stays false, so the export thread is waiting for a stop request. Its 20 s hold
    // would also run out within the 30 s limit below, so it is the empty folder at the end that
    // shows the export was cancelled and not just finished.
    action(menu, "quit")->trigger();
    EXPECT_TRUE(until([&] { return quits == 1; }));
    EXPECT_FALSE(model->exportTaskRunning());
    // A cancelled export is not reported as an error.
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(home.folder("chosen")));
}

// Checks every direction in turn: a click in the window reaches the stored settings, a stored
// change reaches the windows, and a change of the model reaches the settings window.
TEST_F(ShellSectionsTest, SettingsWriteTheStoredSettingsAndTheMainWindowFollows) {
    AppearanceController appearance(*settings, false);
    SceneRegistry scenes;
    registerApplicationScenes(scenes, *model, appearance);
    auto* main = qobject_cast<MainWindow*>(scenes.open(kMainScene));
    // ASSERT, because the cast gives nullptr for another widget type and the pointer is used
    // below.
    ASSERT_NE(main, nullptr);
    auto* window = qobject_cast<SettingsWindow*>(scenes.open(kSettingsScene));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), kSettingsWindowSize);
    EXPECT_EQ(window->launchAtLoginSwitch()->text(), "Spustit Quillmere po přihlášení");
    EXPECT_FALSE(window->launchAtLoginSwitch()->isChecked());
    EXPECT_FALSE(window->approvalNote()->isVisible());

    QTest::mouseClick(window->connectAtStartupSwitch(), Qt::LeftButton);
    EXPECT_EQ(settings->boolean("quillmere.connectFinderAtStartup"), true);
    QTest::mouseClick(window->allowDeleteSwitch(), Qt::LeftButton);
    EXPECT_EQ(settings->boolean("quillmere.allowDeleteAssets"), true);

    // The dark segment: stored, and the open main window turns dark.
    QTest::mouseClick(window->appearanceGroup()->button(2), Qt::LeftButton);
    EXPECT_EQ(settings->string("quillmere.appearance"), "dark");
    // The main window takes its palette from the controller, so the test waits for the scheme
    // before it compares colours.
    EXPECT_TRUE(until([&] { return appearance.scheme() == ColorScheme::dark; }, 5s));
    EXPECT_EQ(main->palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
    window->themePicker()->setCurrentIndex(0);
    // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex(), so
    // the test sends it itself.
    Q_EMIT window->themePicker()->activated(0);
    EXPECT_EQ(settings->string("quillmere.colorTheme"), "emerald");
    EXPECT_TRUE(until([&] { return appearance.theme() == AppColorTheme::emerald; }, 5s));

    // A stored text of another process shows in the open window.
    ASSERT_TRUE(settings->setBoolean("quillmere.allowDeleteAssets", false).ok());
    // The switch was turned on by the click above and the window is not touched in between, so it
    // can only go off by following the store.
    EXPECT_TRUE(until([&] { return !window->allowDeleteSwitch()->isChecked(); }, 5s));

    model->setLoginStatus(platform::LoginItemStatus::requiresApproval);
    // An item that waits for approval counts as switched on; the note tells the person what is
    // still missing.
    EXPECT_TRUE(window->launchAtLoginSwitch()->isChecked());
    EXPECT_TRUE(window->approvalNote()->isVisible());
    model->setLoginError("Do složky nelze zapisovat.");
    EXPECT_TRUE(window->loginErrorLabel()->isVisible());
    EXPECT_EQ(window->loginErrorLabel()->text(), "Do složky nelze zapisovat.");
}

TEST_F(ShellSectionsTest, TheLaunchSwitchShowsTheStatusReadBack) {
    std::vector<bool> asked;
    ShellServices s = services();
    // Records each request and refuses it, so the switch cannot simply keep the position it was
    // clicked into.
    s.setLoginItemEnabled = [&](bool on) {
        asked.push_back(on);
        return platform::Status(platform::makeError(platform::kCocoaErrorDomain, 513, "Nelze zapisovat."));
    };
    model = std::make_unique<QuillmereModel>(s);
    SettingsWindow window(*model, *settings);
    window.show();
    window.launchAtLoginSwitch()->click();
    // Exactly one request: putting the switch back to off must not be taken for a second click and
    // ask for false.
    EXPECT_EQ(asked, std::vector<bool>{true});
    // Registration failed: the switch is back off and the message is shown.
    EXPECT_FALSE(window.launchAtLoginSwitch()->isChecked());
    EXPECT_EQ(window.loginErrorLabel()->text(), "Nelze zapisovat.");
}

TEST_F(ShellSectionsTest, TheExportCardRunsAnAlbumExportAndShowsTheReport) {
    useRealExport();
    ExportCard card(*model);
    const fs::path chosen = home.folder("chosen");
    // Has to be in place before the first click on the choose button, which would otherwise ask
    // the real panel.
    card.setFolderPanel(std::make_unique<ChosenFolder>(chosen));
    card.resize(420, 320);
    card.show();
    EXPECT_FALSE(card.placeholder()->isVisible());
    EXPECT_EQ(card.albumPicker()->currentText(), "Dovolená");
    EXPECT_EQ(card.formatPicker()->count(), 14);
    EXPECT_FALSE(card.stripGPSBox()->isVisible());  // the original keeps its GPS
    EXPECT_TRUE(card.chooseButton()->isEnabled());

    // Keeps the export at its start, so the running state of the card can be checked without a
    // race.
    hold = true;
    QTest::mouseClick(card.chooseButton(), Qt::LeftButton);
    EXPECT_TRUE(card.cancelButton()->isVisible());
    EXPECT_FALSE(card.chooseButton()->isVisible());
    EXPECT_FALSE(card.formatPicker()->isEnabled());
    // No progress has been reported while the thread is held, so both numbers are still 0.
    EXPECT_EQ(card.progressLabel()->text(), "Exportováno 0 z 0");
    released = true;
    EXPECT_TRUE(until([&] { return !model->exportTaskRunning(); }));
    // ASSERT, because the view exists only when there is a report and is used right after.
    ASSERT_NE(card.reportView(), nullptr);
    EXPECT_TRUE(card.reportView()->isVisible());
    // The three files that useRealExport() put into the album.
    EXPECT_EQ(card.reportView()->summaryLabel()->text(), "Uloženo: 3 · Přeskočeno: 0");
    ASSERT_NE(card.reportView()->revealButton(), nullptr);
    EXPECT_EQ(card.reportView()->revealButton()->text(), "Ukázat ve Finderu");
    ASSERT_NE(card.reportView()->openInAppButton(), nullptr);
    EXPECT_EQ(card.reportView()->openInAppButton()->text(), "Otevřít export v aplikaci");
    EXPECT_NE(card.reportView()->openInAppButton()->menu(), nullptr);
    EXPECT_EQ(card.reportView()->skippedButton(), nullptr);
    // A default constructed directory_iterator is the end, so being unequal means at least one
    // entry. The files go into a subfolder named after the album, not straight into the chosen
    // folder.
    EXPECT_EQ(fs::directory_iterator(chosen / "Dovolená") != fs::directory_iterator(), true);
    EXPECT_TRUE(card.chooseButton()->isVisible());

    // A preset for social networks offers "Bez GPS"; cancelling a second run shows no report.
    card.formatPicker()->setCurrentIndex(1);
    // Sent by hand for the same reason as with the theme picker: setCurrentIndex() alone does not
    // emit it.
    Q_EMIT card.formatPicker()->activated(1);
    EXPECT_TRUE(card.stripGPSBox()->isVisible());
    // Still true from the first run; without the reset the second export would not wait and could
    // finish before the cancel click.
    released = false;
    QTest::mouseClick(card.chooseButton(), Qt::LeftButton);
    QTest::mouseClick(card.cancelButton(), Qt::LeftButton);
    EXPECT_TRUE(until([&] { return !model->exportTaskRunning(); }));
    // The report of the first run has to go as well, not just stay out for the second.
    EXPECT_EQ(card.reportView(), nullptr);
    EXPECT_FALSE(card.progressBar()->isVisible());
}

TEST_F(ShellSectionsTest, TheSkippedItemsSheetListsEveryItem) {
    // Built by hand with nothing saved and no folder, which is why there is nothing to reveal or
    // open. The two skipped entries are identical on purpose: the list must show both and not
    // merge them by name.
    ExportReportView view(ExportReport{std::nullopt, 0,
                                       {{"a.jpg", ExportReport::Skipped::Reason::unavailable},
                                        {"a.jpg", ExportReport::Skipped::Reason::unavailable}}});
    view.show();
    EXPECT_EQ(view.revealButton(), nullptr);
    EXPECT_EQ(view.openInAppButton(), nullptr);
    EXPECT_EQ(view.emptyLabel(), nullptr);
    ASSERT_NE(view.skippedButton(), nullptr);
    QTest::mouseClick(view.skippedButton(), Qt::LeftButton);
    ASSERT_TRUE(view.showsSkipped());
    auto* list = view.skippedSheet()->findChild<QListWidget*>("skippedList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 2);
    // Return closes the sheet from the keyboard; the wait allows for closing through the event
    // loop.
    QTest::keyClick(view.skippedSheet(), Qt::Key_Return);
    EXPECT_TRUE(processUntil([&] { return !view.showsSkipped(); }, 5s));

    // Nothing saved and nothing skipped: only then does the view have the empty label.
    ExportReportView empty(ExportReport{});
    ASSERT_NE(empty.emptyLabel(), nullptr);
    EXPECT_EQ(empty.emptyLabel()->text(), "Nebyla vybrána žádná položka k exportu.");
}

TEST_F(ShellSectionsTest, TheIndexCardAndTheUpdateSectionFollowTheModel) {
    quillmere::testing::ScopedEnvironment env;
    // Set before the card is made, since the expected texts use Czech number formats: 1234 becomes
    // 1 234 with a no-break space, and 5,600,000 bytes become 5,6 MB, counted in millions.
    env.set("LC_ALL", "cs_CZ.UTF-8");
    IndexStatusCard index(*model);
    index.show();
    model->setIndexStats({1234, false, 5'600'000});
    EXPECT_EQ(index.statsLabel()->text(), QString::fromUtf8("1\u00A0234 zaindexovaných položek · 5,6 MB"));
    EXPECT_FALSE(index.busyIndicator()->isVisible());
    EXPECT_TRUE(index.rebuildButton()->isEnabled());
    model->setIndexStats({1234, true, 5'600'000});
    EXPECT_TRUE(index.busyIndicator()->isVisible());
    EXPECT_FALSE(index.rebuildButton()->isEnabled());
    // The pass ends by itself: a card that shows it reads the statistics again until it has.
    EXPECT_TRUE(index.followTimer()->isActive());
    // Changes only the source of the statistics and calls no setter on the model, so the new label
    // shows that the card's timer asked again.
    stats = {1300, false, 5'700'000};
    EXPECT_TRUE(until([&] { return !index.busyIndicator()->isVisible(); }, 10s));
    EXPECT_EQ(index.statsLabel()->text(), QString::fromUtf8("1\u00A0300 zaindexovaných položek · 5,7 MB"));
    EXPECT_TRUE(index.rebuildButton()->isEnabled());
    // Once the pass has ended the timer must stop, or the card would go on polling for nothing.
    EXPECT_FALSE(index.followTimer()->isActive());

    // The section sits in a slot of its own in the main window; it hides the slot while it is empty.
    QWidget slot;
    auto* slotLayout = new QVBoxLayout(&slot);
    auto* update = new UpdateSection(*model);
    // The layout makes the slot the parent of the section, so the section is deleted with the slot
    // at the end of the test.
    slotLayout->addWidget(update);
    std::vector<QUrl> links;
    // Collects the links, so no browser is started.
    update->setLinkOpener([&](const QUrl& url) { links.push_back(url); });
    slot.show();
    update->update();
    // isHidden() is true for a widget that was itself hidden; as the slot was shown just before,
    // the section must have hidden it.
    EXPECT_TRUE(slot.isHidden());
    model->setUpdateNote("Používáš aktuální verzi Quillmere 1.0.");
    // A widget is visible only if its parents are, so this also shows that the slot came back.
    EXPECT_TRUE(update->isVisible());
    EXPECT_TRUE(update->note()->isVisible());
    EXPECT_FALSE(update->banner()->isVisible());
    // With both set only the banner shows.
    model->setAvailableUpdate(WebsiteUpdateInfo{"1.2", 5, "https://q.example/d.tar", std::nullopt});
    // The note set above is still in the model; the banner takes precedence over it.
    EXPECT_TRUE(update->banner()->isVisible());
    EXPECT_FALSE(update->note()->isVisible());
    EXPECT_EQ(update->bannerText()->text(), "Je dostupná nová verze Quillmere 1.2.");
    update->downloadButton()->click();
    EXPECT_EQ(links, std::vector<QUrl>{QUrl("https://q.example/d.tar")});
    // No https download and no website in this build: the banner has no link.
    model->setAvailableUpdate(WebsiteUpdateInfo{"1.2", 5, "http://q.example/d.tar", std::nullopt});
    // Same version as before with only the scheme changed to http, so the scheme alone takes the
    // button away.
    EXPECT_FALSE(update->downloadButton()->isVisible());
    model->setAvailableUpdate(std::nullopt);
    model->setUpdateNote(std::nullopt);
    EXPECT_TRUE(slot.isHidden());
}

}  // namespace
}  // namespace quillmere::testing
