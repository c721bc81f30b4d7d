// The main window under the offscreen platform: its size and sections, the error line, the menu, the
// scenes, and the appearance and theme following a change of the stored settings in an open window.
#include <gtest/gtest.h>

#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "app/shell/widgets/about_dialog.hpp"
#include "app/shell/widgets/application_scenes.hpp"
#include "app/shell/widgets/main_window.hpp"
#include "tests/app/shell/shell_fakes.hpp"
#include "tests/app/shell/widgets/widget_test_support.hpp"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// The colour of an icon's fully opaque pixels (its ink), as drawn now.
QColor inkOf(const QIcon& icon, QIcon::Mode mode) {
    // ARGB32 holds colours that are not multiplied by their alpha, so the alpha test and the
    // colour read below work the same whatever format the pixmap came in.
    const QImage image = icon.pixmap(QSize(24, 24), mode).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Softened edge pixels have an alpha below 255 and are passed over. The first opaque
            // pixel in row order answers for the whole icon, so this suits icons drawn in one
            // colour.
            if (c.alpha() == 255) return c;
        }
    }
    // An icon with no opaque pixel in this mode gives an invalid QColor.
    return {};
}

// Matches the beginning of the text, so a button whose label goes on after the given words is
// still found. The first match in the order of findChildren() wins. Null means no match, and the
// caller has to check for it before using the result.
QPushButton* buttonStartingWith(QWidget* window, const QString& text) {
    for (auto* b : window->findChildren<QPushButton*>()) {
        if (b->text().startsWith(text)) return b;
    }
    return nullptr;
}

// Gives each test its own appearance controller and scene registry, tied to the model and settings
// of ShellFixture. Tests open windows through the registry, because the tests also check that a
// scene opened twice is the same window.
class MainWindowTest : public ShellFixture {
protected:
    void SetUp() override {
        // A QApplication has to exist before the first widget is made. The first call in the
        // process makes it and later calls return the same one.
        testApplication();
        ShellFixture::SetUp();
        // The settings and the model belong to ShellFixture, whose SetUp() therefore runs before
        // they are dereferenced here and below.
        appearance = std::make_unique<AppearanceController>(*settings, false);
        scenes = std::make_unique<SceneRegistry>();
        registerApplicationScenes(*scenes, *model, *appearance);
    }
    void TearDown() override {
        ShellFixture::TearDown();
        // The registry goes before the controller, because its scenes were registered with that
        // controller.
        scenes.reset();
        appearance.reset();
    }
    MainWindow* openMain() {
        // A scene that opens some other widget turns into null here. The check is an EXPECT
        // because a fatal gtest assertion may only stand in a function that returns void.
        auto* w = qobject_cast<MainWindow*>(scenes->open(kMainScene));
        EXPECT_NE(w, nullptr);
        return w;
    }
    std::unique_ptr<AppearanceController> appearance;
    std::unique_ptr<SceneRegistry> scenes;
};

// The steps share one window and one albumLoads count, so their order matters: first the window as
// opened, then an error set and cleared, then the launch task, a second open and the menu.
TEST_F(MainWindowTest, OpensAtItsSizeWithItsSectionsAndTheFinderCard) {
    MainWindow* w = openMain();
    EXPECT_EQ(w->size(), kMainWindowSize);
    EXPECT_EQ(w->minimumSize(), kMainWindowMinimumSize);
    EXPECT_EQ(w->windowTitle(), "Quillmere v1.0 (build 1)");
    EXPECT_TRUE(w->hero()->isVisible());
    EXPECT_TRUE(w->bottomBar()->isVisible());
    EXPECT_TRUE(w->finderCard()->isVisible());
    EXPECT_GE(w->bottomBar()->height(), 100);
    EXPECT_EQ(w->settingsButton()->text(), "Nastavení");
    EXPECT_FALSE(w->errorSection()->isVisible());

    // No events are processed between setError() and the checks, so the window has to show and
    // hide the error section within the call itself.
    model->setError("Export: disk je plný a tenhle velmi dlouhý text se musí zalomit uvnitř červeného řádku chyby.");
    EXPECT_TRUE(w->errorSection()->isVisible());
    EXPECT_TRUE(w->findChild<QWidget*>("exportCard")->isAncestorOf(w->errorSection())) << "shown in the export's card";
    EXPECT_TRUE(w->errorLabel()->wordWrap());
    EXPECT_TRUE(w->errorLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    model->setError(std::nullopt);
    EXPECT_FALSE(w->errorSection()->isVisible());

    // The launch task refreshed the model once it was shown.
    executor.drain();
    // The launch work waits in the executor until drain() runs it, so access and the album count
    // are checked only from here on.
    EXPECT_EQ(model->authorization(), AuthorizationStatus::authorized);
    EXPECT_EQ(albumLoads, 1);
    EXPECT_EQ(w->finderCard()->actionButton()->text(), "Připojit k Finderu");
    EXPECT_TRUE(w->searchButton()->isEnabled());

    // One main window: opening it again raises the same one.
    EXPECT_EQ(openMain(), w);
    EXPECT_EQ(albumLoads, 1) << "a second open is not a second launch";

    // The menu bar's "Quillmere" menu holds the two commands, then the desktop's quit item.
    QMenu* menu = w->menuBar()->findChildren<QMenu*>().value(0);
    // QList::value(0) gives null for an empty list instead of reading past its end, so a missing
    // menu ends the test here.
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Quillmere");
    // Fatal, because the lines below index the actions 0 to 3.
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[0]->text(), "O aplikaci Quillmere");
    EXPECT_EQ(menu->actions()[1]->text(), "Zkontrolovat aktualizace…");
    EXPECT_TRUE(menu->actions()[2]->isSeparator());
    EXPECT_EQ(menu->actions()[3]->text(), "Ukončit Quillmere");
    EXPECT_EQ(menu->actions()[3]->shortcut(), QKeySequence(QKeySequence::Quit));
    // This build has no website, so there is nothing to check.
    EXPECT_FALSE(menu->actions()[1]->isVisible());
    // trigger() runs the command without the menu being opened. The test gets no pointer to the
    // dialog from it, so it looks for one among the application's top level widgets.
    menu->actions()[0]->trigger();
    AboutDialog* about = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<AboutDialog*>(t)) about = d;
    }
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->findChild<QLabel*>("aboutVersion")->text(), "Verze 1.0 (1)");
    EXPECT_EQ(about->findChild<QLabel*>("aboutCredits")->text(), "Vývoj a grafická identita: Brimlow Studio");
    // All the tests in the process share one QApplication, so a dialog left open would still be
    // there when the next test runs.
    about->close();
}

TEST_F(MainWindowTest, TheHeroButtonsOpenTheirScenesAndFollowAccess) {
    // Set before the window opens, so the refresh made by the launch task already reads the denied
    // status.
    libraryStatus = AuthorizationStatus::denied;
    MainWindow* w = openMain();
    executor.drain();
    EXPECT_FALSE(w->searchButton()->isEnabled());
    EXPECT_EQ(w->finderCard()->actionButton()->text(), "Otevřít Nastavení");
    EXPECT_FALSE(w->finderCard()->allowButton()->isVisible());

    libraryStatus = AuthorizationStatus::limited;
    // Changing libraryStatus alone does not reach the window. The model has to ask again, and
    // limited access is then enough to enable the search.
    run(model->refresh());
    ASSERT_TRUE(w->searchButton()->isEnabled());
    // The model is moved to another folder first, so finding library() after the click shows that
    // opening the search from the main window resets the folder.
    model->setSearchFolder(PhotoFolder::videos());
    QTest::mouseClick(w->searchButton(), Qt::LeftButton);
    QWidget* search = scenes->window(kPhotoSearchScene);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->windowTitle(), "Filtry fotek a videí");
    EXPECT_EQ(search->size(), kPhotoSearchWindowSize);
    EXPECT_EQ(model->searchFolder(), PhotoFolder::library());

    QTest::mouseClick(w->twinfoldButton(), Qt::LeftButton);
    QWidget* twinfold = scenes->window(kTwinfoldScene);
    ASSERT_NE(twinfold, nullptr);
    EXPECT_EQ(twinfold->windowTitle(), "Twinfold");
    EXPECT_EQ(twinfold->size(), kTwinfoldWindowSize);
    // The second click has to lead to the window that is already there, so the pointer is compared
    // and not just the title.
    QTest::mouseClick(w->twinfoldButton(), Qt::LeftButton);
    EXPECT_EQ(scenes->window(kTwinfoldScene), twinfold);
    // An identifier that was not registered gives null.
    EXPECT_EQ(scenes->open("no-such-scene"), nullptr);
}

TEST_F(MainWindowTest, ConnectButtonRunsOneAttemptAndTheCardFollowsIt) {
    MainWindow* w = openMain();
    executor.drain();
    // The registry keeps its listing unanswered while this is set. The attempt therefore stays
    // unfinished even after drain(), and the state in between can be checked.
    registry->holdListings = true;
    QTest::mouseClick(w->finderCard()->actionButton(), Qt::LeftButton);
    executor.drain();
    EXPECT_TRUE(model->connecting());
    EXPECT_FALSE(w->finderCard()->actionButton()->isEnabled());
    EXPECT_EQ(w->finderCard()->statusLabel()->text(), "Připojuji Fotky…");
    // The hold is lifted before the waiting listing is released, so a listing asked for later in
    // the same attempt is not held as well.
    registry->holdListings = false;
    registry->releaseListing();
    // processUntil() only runs Qt events. The condition drains the executor on each round,
    // otherwise work queued there would not run and the wait would end at its limit.
    ASSERT_TRUE(processUntil([&] { executor.drain(); return !model->connecting(); }, 5s));
    EXPECT_EQ(w->finderCard()->statusLabel()->text(), "Fotky jsou připojené");
    EXPECT_EQ(w->finderCard()->actionButton()->text(), "Otevřít ve Finderu");
    EXPECT_FALSE(w->finderCard()->stepsWidget()->isVisible());
    // One click leads to exactly one opening once the connection is made.
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(MainWindowTest, AtItsMinimumSizeNoTextIsCut) {
    MainWindow* w = openMain();
    // Both long messages are set before the window shrinks, so the check covers the fullest
    // layout: an error in the export card and one for the connection.
    model->setError("Export: složku se nepodařilo vytvořit, protože na disku už není místo pro další soubory.");
    model->setConnectionError("Finder se nepodařilo připojit: Hostitel umístění neodpověděl v časovém limitu.");
    w->resize(kMainWindowMinimumSize);
    // The new size and the layout that follows from it may need events to settle, so the labels
    // are measured only after this wait and one more round of events.
    ASSERT_TRUE(processUntil([&] { return w->size() == kMainWindowMinimumSize; }, 5s));
    QApplication::processEvents();
    for (QLabel* label : w->findChildren<QLabel*>()) {
        // A hidden label need not have been laid out and an empty one has nothing to cut, so
        // neither is measured.
        if (!label->isVisible() || label->text().isEmpty()) continue;
        SCOPED_TRACE(label->text().toStdString());
        // A wrapping label makes up for a narrow window in height: if its text needs three lines
        // at the present width, a height of two lines fails. A label on one line cannot do that,
        // so it needs the full width of its size hint.
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        } else {
            EXPECT_GE(label->width(), label->sizeHint().width());
        }
    }
}

TEST_F(MainWindowTest, AppearanceAndThemeFollowTheStoredSettingInAnOpenWindow) {
    MainWindow* w = openMain();
    ASSERT_TRUE(settings->setString(kAppearanceSettingKey, "light"));
    // A stored change is not expected to have arrived when setString() returns. Each one is
    // followed by a wait on the controller before a palette is read.
    ASSERT_TRUE(processUntil([&] { return appearance->scheme() == ColorScheme::light; }, 5s));
    // Lightness runs from 0 to 255, so 128 parts light from dark without tying the test to exact
    // colours.
    EXPECT_GE(QApplication::palette().color(QPalette::Window).lightness(), 128);

    ASSERT_TRUE(settings->setString(kAppearanceSettingKey, "dark"));
    ASSERT_TRUE(processUntil([&] { return appearance->scheme() == ColorScheme::dark; }, 5s));
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    EXPECT_LT(w->palette().color(QPalette::Window).lightness(), 128) << "the open window follows";

    ASSERT_TRUE(settings->setString(kColorThemeSettingKey, "amber"));
    ASSERT_TRUE(processUntil([&] { return appearance->theme() == AppColorTheme::amber; }, 5s));
    EXPECT_EQ(w->palette().color(QPalette::Highlight), toQColor(tint(AppColorTheme::amber)));

    ASSERT_TRUE(settings->setString(kColorThemeSettingKey, "purple"));
    // "purple" is not taken as a theme and leads to blue. Amber was in force just before, so
    // reaching blue is a real change and not a starting value that was never touched.
    ASSERT_TRUE(processUntil([&] { return appearance->theme() == AppColorTheme::blue; }, 5s));
    EXPECT_EQ(w->palette().color(QPalette::Highlight), toQColor(tint(AppColorTheme::blue)));

    // The search window takes no tint.
    QWidget* search = scenes->open(kPhotoSearchScene);
    ASSERT_TRUE(settings->setString(kColorThemeSettingKey, "emerald"));
    ASSERT_TRUE(processUntil([&] { return appearance->theme() == AppColorTheme::emerald; }, 5s));
    // The wait above has shown that the theme reached the controller. A different highlight here
    // therefore means that the window is left out, not that the change is still on its way.
    EXPECT_NE(search->palette().color(QPalette::Highlight), toQColor(tint(AppColorTheme::emerald)));
    // This window is opened after the change and has to carry the tint from the start.
    EXPECT_EQ(scenes->open(kTwinfoldScene)->palette().color(QPalette::Highlight), toQColor(tint(AppColorTheme::emerald)));
}

// Icons drawn in the palette's colours are drawn again in the new ones when the appearance changes.
TEST_F(MainWindowTest, ButtonIconsTakeTheColoursOfANewAppearance) {
    // Starting from light makes the first round of the loop, to dark, a real change in an open
    // window. The second round goes back to light.
    ASSERT_TRUE(settings->setString(kAppearanceSettingKey, "light"));
    ASSERT_TRUE(processUntil([&] { return appearance->scheme() == ColorScheme::light; }, 5s));
    MainWindow* main = openMain();
    const QString buttons[] = {QString::fromUtf8("Obnovit index"), QString::fromUtf8("Vybrat cílovou složku")};
    for (const char* scheme : {"dark", "light"}) {
        ASSERT_TRUE(settings->setString(kAppearanceSettingKey, scheme));
        // The conversion to std::string makes this compare the characters; == between two char
        // pointers would compare addresses.
        const ColorScheme wanted = std::string(scheme) == "dark" ? ColorScheme::dark : ColorScheme::light;
        ASSERT_TRUE(processUntil([&] { return appearance->scheme() == wanted; }, 5s));
        for (const auto& text : buttons) {
            SCOPED_TRACE(scheme + (" " + text.toStdString()));
            QPushButton* button = buttonStartingWith(main, text);
            ASSERT_NE(button, nullptr);
            // The icon's mode and the palette's group have to follow the same state: a disabled
            // button is drawn with its Disabled pixmap, so that ink is held against the Disabled
            // text colour. Comparing name() compares red, green and blue and leaves aside how each
            // QColor stores them.
            const bool enabled = button->isEnabled();
            EXPECT_EQ(inkOf(button->icon(), enabled ? QIcon::Normal : QIcon::Disabled).name(),
                      button->palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText).name());
        }
    }
}

}  // namespace
}  // namespace quillmere::testing
