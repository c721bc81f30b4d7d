// Icons of the Twinfold window: menus from the desktop's icon theme or the application's drawings, the
// colour menu's swatches, and icons that follow a change of appearance.
#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "app/shell/widgets/appearance_controller.hpp"
#include "app/twinfold/widgets/twinfold_window.hpp"
#include "platform/desktop/executor.hpp"
#include "tests/app/shell/widgets/widget_test_support.hpp"
#include "tests/app/twinfold/twinfold_test_support.hpp"

namespace quillmere::testing {
namespace {

// The fixture opens a Twinfold window with both panes on one small folder, and the tests read its
// icons back as pixels. An icon is rendered at 16x16 in ARGB32, so two pictures can be compared
// directly or searched for a colour. Row menus are caught while they are open and copied into
// plain entries, which the tests check after the menu has closed. The palette and the icon theme
// belong to the whole process, so the code that changes them also puts them back.
QImage imageOf(const QIcon& icon, QIcon::Mode mode = QIcon::Normal) {
    return icon.pixmap(QSize(16, 16), mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The colour of an icon's fully opaque pixels, or of its centre for a swatch.
QColor inkOf(const QIcon& icon, QIcon::Mode mode = QIcon::Normal) {
    // The scan goes row by row and stops at the first pixel with alpha 255. The blended pixels
    // along a drawn edge have a lower alpha and would give a paler colour than the ink itself.
    const QImage image = imageOf(icon, mode);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).alpha() == 255) return image.pixelColor(x, y);
        }
    }
    // An icon without a fully opaque pixel, a null icon included, gives an invalid QColor. That
    // equals none of the colours the tests expect, so such an icon fails the comparison.
    return {};
}

// A copy of one menu action, held by value so that it can be read once the QMenu has been closed.
// The children are filled for an action with a submenu and stay empty otherwise.
struct MenuEntry {
    QString title;
    QIcon icon;
    std::vector<MenuEntry> children;
};

// Walks the actions in menu order and calls itself for submenus. Separators are left out, so an
// index into the result counts real entries only.
std::vector<MenuEntry> entriesOf(QMenu* menu) {
    std::vector<MenuEntry> out;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        MenuEntry entry{action->text(), action->icon(), {}};
        if (action->menu()) entry.children = entriesOf(action->menu());
        out.push_back(std::move(entry));
    }
    return out;
}

class TwinfoldIconsTest : public TwinfoldFixture {
protected:
    void SetUp() override {
        testApplication();
        // The palette is set before the window is built, so each test starts from the light
        // colours whatever ran before it.
        QApplication::setPalette(lightPalette());
        env->mainExecutor = &platform::MainThreadExecutor::shared();
        folder = root / "a";
        (void)platform::createDirectories(folder);
        writeFile(folder / "one.txt", "1");
        // Both panes get the same folder. The locations are saved before the window is
        // constructed.
        ManagerLocation::save(ManagerLocation::local(folder), ManagerPaneSide::left, *settings);
        ManagerLocation::save(ManagerLocation::local(folder), ManagerPaneSide::right, *settings);
        window = std::make_unique<TwinfoldWindow>(env, nullptr);
        window->resize(1080, 680);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(listed());
    }
    void TearDown() override {
        // The window goes first, so the palette is put back with no window left to repaint.
        window.reset();
        QApplication::setPalette(lightPalette());
    }
    bool listed() {
        return processUntil([&] { return !view().left().loading() && !view().right().loading(); }, 10s);
    }
    TwinfoldView& view() { return window->view(); }
    // The entries of the row menu of `name` in the left pane.
    std::vector<MenuEntry> rowMenu(const QString& name) {
        std::vector<MenuEntry> entries;
        // The timer has to run before the right click: if the menu runs an event loop of its own,
        // the click does not return until something closes the menu. The timer is declared after
        // the entries and destroyed before them, so its callback never writes to a dead vector.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            // Ticks that come before the menu is open find no popup and do nothing.
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                entries = entriesOf(menu);
                menu->close();
            }
        });
        closer.start(30);
        QTreeView* l = window->paneView(ManagerPaneSide::left)->list();
        for (int r = 0; r < l->model()->rowCount(); ++r) {
            const QModelIndex index = l->model()->index(r, 0);
            // A name that matches no row opens no menu, and the result stays empty.
            if (index.data().toString() == name) rightClick(l->viewport(), l->visualRect(index).center());
        }
        QCoreApplication::processEvents();
        return entries;
    }

    fs::path folder;
    std::unique_ptr<TwinfoldWindow> window;
};

TEST_F(TwinfoldIconsTest, RowMenusShowTheThemesIconOrAnOwnDrawingNeverTheBlankPage) {
    const QImage blankPage = imageOf(QApplication::style()->standardIcon(QStyle::SP_FileIcon));
    // An ASSERT in this lambda leaves the lambda only, and the test goes on after it.
    auto check = [&](const std::vector<MenuEntry>& entries) {
        ASSERT_FALSE(entries.empty());
        for (const auto& entry : entries) {
            SCOPED_TRACE(entry.title.toStdString());
            EXPECT_FALSE(entry.icon.isNull());
            EXPECT_NE(imageOf(entry.icon), blankPage);
        }
    };
    check(rowMenu("one.txt"));

    // A theme with one of the names: that entry takes the theme's icon, the others keep their drawings.
    QTemporaryDir themes;
    const QString theme = themes.path() + "/fixture";
    QDir().mkpath(theme + "/16x16/actions");
    {
        // The inner scope closes the file, which writes it out before the theme is looked up.
        QFile index(theme + "/index.theme");
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=fixture\nDirectories=16x16/actions\n\n[16x16/actions]\nSize=16\nType=Fixed\n");
    }
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(theme + "/16x16/actions/edit-copy.png"));
    const QStringList paths = QIcon::themeSearchPaths();
    const QString name = QIcon::themeName();
    // The search paths are replaced, not extended, so an icon theme installed on the machine
    // cannot supply further icons.
    QIcon::setThemeSearchPaths({themes.path()});
    QIcon::setThemeName("fixture");
    // A theme icon is looked up as it is drawn: the theme stays until the checks are done.
    const auto themed = rowMenu("one.txt");
    check(themed);
    for (const auto& entry : themed) {
        SCOPED_TRACE(entry.title.toStdString());
        const bool copy = entry.title == QString::fromUtf8("Kopírovat do druhého panelu");
        // Comparing the two booleans checks both directions: the copy entry has to be red, and an
        // entry with another title must not be.
        EXPECT_EQ(inkOf(entry.icon) == QColor(255, 0, 0), copy);
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(name);
}

TEST_F(TwinfoldIconsTest, TheFolderColourMenuShowsEachColoursSwatch) {
    library.createAlbum("Výlet", std::nullopt, {});
    // The left pane is moved to the album list, where the new album is a row with a menu of its
    // own.
    view().left().setLocation(ManagerLocation::photos(PhotoFolder::albums()));
    view().left().reload();
    ASSERT_TRUE(listed());
    const auto entries = rowMenu("Výlet");
    const auto colours = std::find_if(entries.begin(), entries.end(),
                                      [](const MenuEntry& e) { return e.title == QString::fromUtf8("Barva složky"); });
    ASSERT_NE(colours, entries.end());
    const std::pair<const char*, QColor> expected[] = {
        {"Šedá", QColor(142, 142, 147)}, {"Zelená", QColor(52, 199, 89)},  {"Fialová", QColor(175, 82, 222)},
        {"Modrá", QColor(0, 122, 255)},  {"Žlutá", QColor(255, 204, 0)},   {"Červená", QColor(255, 59, 48)},
        {"Oranžová", QColor(255, 149, 0)},
    };
    // Seven colours and one further entry make eight children. The loop compares the first seven
    // by position, so the further entry has to come last.
    ASSERT_EQ(colours->children.size(), std::size(expected) + 1);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(colours->children[i].title, QString::fromUtf8(expected[i].first));
        const QImage swatch = imageOf(colours->children[i].icon);
        // The point (8, 8) lies in the middle of the 16x16 picture, away from the blended rim of
        // the swatch.
        EXPECT_EQ(swatch.pixelColor(8, 8), expected[i].second);
    }
}

TEST_F(TwinfoldIconsTest, ButtonIconsAreDrawnAgainInTheColoursOfANewAppearance) {
    QPushButton* reload = nullptr;
    QPushButton* newFolder = nullptr;
    for (auto* b : window->findChildren<QPushButton*>()) {
        if (b->text() == QString::fromUtf8("Obnovit")) reload = b;
        // Only the start of the text is compared, so the button may carry more after these words.
        if (b->text().startsWith(QString::fromUtf8("Nová složka"))) newFolder = b;
    }
    ASSERT_NE(reload, nullptr);
    ASSERT_NE(newFolder, nullptr);
    // Dark comes first and light second, so the icons have to follow a change in both directions,
    // not just once.
    for (const QPalette& palette : {darkPalette(), lightPalette()}) {
        QApplication::setPalette(palette);
        QCoreApplication::processEvents();
        for (QPushButton* button : {reload, newFolder}) {
            SCOPED_TRACE(button->text().toStdString());
            // A disabled button is compared with the palette's disabled colour, so the test does
            // not depend on which buttons happen to be enabled. name() gives "#rrggbb" and leaves
            // alpha out.
            const bool enabled = button->isEnabled();
            EXPECT_EQ(inkOf(button->icon(), enabled ? QIcon::Normal : QIcon::Disabled).name(),
                      palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText).name());
        }
    }
}

}  // namespace
}  // namespace quillmere::testing
