/*
 * Drives the application chooser with made-up entries and checks what a user sees: grouped rows,
 * icon, filter, keyboard and button. One helper builds the entries and another reads back the
 * visible rows. The longer test is a single running session, so its steps depend on the state left
 * by the earlier ones.
 */
#include "app/shell/widgets/application_chooser.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/app/shell/widgets/widget_test_support.hpp"

namespace quillmere::testing {
namespace {

// The flag decides the group: true puts the entry under the first heading, false under the second.
// The path is built from the name, so "GIMP" is expected back from chosen() as /apps/GIMP.desktop.
platform::ApplicationChoice choice(const std::string& name, bool handles, const std::string& icon = {}) {
    platform::DesktopApplication app;
    app.path = "/apps/" + name + ".desktop";
    app.desktopId = name + ".desktop";
    app.name = name;
    app.iconName = icon;
    return {app, handles};
}

// The rows as shown, headings included.
QStringList shownRows(QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        // count() includes hidden items, so rows filtered out have to be skipped here.
        if (!list->item(i)->isHidden()) rows << list->item(i)->text();
    }
    return rows;
}

class ApplicationChooserTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first widget is constructed.
    void SetUp() override { testApplication(); }
};

TEST_F(ApplicationChooserTest, ListsTheFilesApplicationsFirstAndTheFilterNarrowsThem) {
    QTemporaryDir icons;
    const QString icon = icons.filePath("viewer.png");
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(icon));
    ApplicationChooser chooser(
        {choice("Prohlížeč", true, icon.toStdString()), choice("GIMP", false), choice("mpv", false)});
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    EXPECT_EQ(chooser.windowTitle(), QString::fromUtf8("Vybrat jinou aplikaci"));
    EXPECT_EQ(shownRows(chooser.list()),
              (QStringList{QString::fromUtf8("Doporučené aplikace"), QString::fromUtf8("Prohlížeč"),
                           QString::fromUtf8("Další aplikace"), "GIMP", "mpv"}));
    // An application with the icon of its entry, the headings not to be chosen.
    EXPECT_EQ(chooser.list()->item(1)->icon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::red));
    EXPECT_EQ(chooser.list()->item(0)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(chooser.chosen(), std::filesystem::path("/apps/Prohlížeč.desktop")) << "the first is chosen";

    // Typing narrows the list (case and accents as the locale compares them) and chooses the first match;
    // a heading without rows goes.
    QTest::keyClicks(chooser.filterField(), "gi");
    EXPECT_EQ(shownRows(chooser.list()), (QStringList{QString::fromUtf8("Další aplikace"), "GIMP"}));
    EXPECT_EQ(chooser.chosen(), std::filesystem::path("/apps/GIMP.desktop"));
    QPushButton* open = chooser.openButton();
    EXPECT_EQ(open->text(), QString::fromUtf8("Otevřít v aplikaci"));
    EXPECT_TRUE(open->isEnabled());

    // setText replaces the "gi" typed before, where key clicks would have appended to it.
    chooser.filterField()->setText("xyz");
    EXPECT_TRUE(shownRows(chooser.list()).isEmpty());
    EXPECT_FALSE(chooser.chosen());
    EXPECT_FALSE(open->isEnabled());

    // Down from the filter field moves through the list; Enter opens the chosen one.
    chooser.filterField()->clear();
    // Unfiltered, the rows are heading 0, Prohlížeč 1, heading 2, GIMP 3, mpv 4. With the choice
    // back on row 1, Down has to pass over the heading at row 2 to reach GIMP.
    QTest::keyClick(chooser.filterField(), Qt::Key_Down);
    EXPECT_EQ(chooser.chosen(), std::filesystem::path("/apps/GIMP.desktop"));
    QTest::keyClick(chooser.filterField(), Qt::Key_Return);
    EXPECT_EQ(chooser.result(), QDialog::Accepted);
    EXPECT_EQ(chooser.chosen(), std::filesystem::path("/apps/GIMP.desktop"));
}

TEST_F(ApplicationChooserTest, OneGroupHasNoHeadings) {
    // Neither entry has the flag set, so only the second group has rows.
    ApplicationChooser chooser({choice("GIMP", false), choice("mpv", false)});
    EXPECT_EQ(shownRows(chooser.list()), (QStringList{"GIMP", "mpv"}));
}

}  // namespace
}  // namespace quillmere::testing
