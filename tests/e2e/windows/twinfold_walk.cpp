// The Twinfold step of the application walk (application_walk_test.cpp).
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include "app/twinfold/widgets/twinfold_window.hpp"
#include "platform/photos/library.hpp"
#include "tests/e2e/windows/walk_support.hpp"
#include "tests/support/programs.hpp"

namespace quillmere::testing {

namespace photos = platform::photos;

// Drives both panes through their widgets and confirms each transfer on disk or in the shared
// library as well as in the lists. It relies on the album starting with two photos and the local
// folder holding just the lighthouse picture. An ASSERT that fails returns from this function
// alone, so the caller has to check for fatal failures. The third photo it puts in the album is
// looked for again after the application has ended.
void copyAndImportInTwinfold(QWidget* window, const WalkPlaces& places, const std::string& albumId) {
    auto* twinfold = qobject_cast<TwinfoldWindow*>(window);
    ASSERT_NE(twinfold, nullptr);
    PaneView* left = twinfold->paneView(ManagerPaneSide::left);
    PaneView* right = twinfold->paneView(ManagerPaneSide::right);
    // A transfer may start after the click returns: the wait is for its outcome and the window at rest.
    auto idle = [&] { return !twinfold->view().busy() && twinfold->view().pendingWork() == 0; };
    photos::Library& library = photos::Library::shared();
    // Fetches the album afresh on each call, so a wait that polls it sees an import as soon as the
    // library holds it. A missing album gives an empty set, and equal file names count once.
    auto albumOriginals = [&] {
        std::set<std::string> originals;
        auto album = library.fetchAssetCollections(std::vector<std::string>{albumId}).first();
        if (!album) return originals;
        for (const auto& asset : library.fetchAssets(*album)) {
            for (const auto& resource : library.resources(asset)) originals.insert(resource.originalFilename);
        }
        return originals;
    };

    // The left pane into the album through the albums folder.
    auto* leftLocation = left->findChild<QToolButton*>("locationMenu");
    ASSERT_NE(leftLocation, nullptr);
    ASSERT_TRUE(chooseFromMenu(leftLocation->menu(), "Fotky › Alba"));
    ASSERT_TRUE(settles([&] { return rowStartingWith(left->list(), kAlbum).has_value(); }))
        << rowsOf(left->list()).join(", ").toStdString();
    Q_EMIT left->list()->doubleClicked(left->list()->model()->index(*rowStartingWith(left->list(), kAlbum), 0));
    // Two rows alone could also describe the albums listing still on show, so the wait asks for a
    // photo's name too.
    ASSERT_TRUE(settles([&] { return rowsOf(left->list()).size() == 2 && rowStartingWith(left->list(), "Pláž u moře"); }))
        << rowsOf(left->list()).join(", ").toStdString();

    // The right pane on the local folder, chosen in the folder dialog.
    auto* rightLocation = right->findChild<QToolButton*>("locationMenu");
    ASSERT_NE(rightLocation, nullptr);
    // The answer has to be arranged before the menu choice that brings the dialog up.
    answerNextFolderDialog(places.local);
    ASSERT_TRUE(chooseFromMenu(rightLocation->menu(), "Vybrat lokální složku…"));
    ASSERT_TRUE(settles([&] { return rowsOf(right->list()) == QStringList{QString::fromStdString(kLighthouse)}; }))
        << rowsOf(right->list()).join(", ").toStdString();

    // Album → local folder: the original's bytes.
    clickRow(left->list(), *rowStartingWith(left->list(), "Pláž u moře"));
    QPushButton* copyRight = twinfold->transferButton(0);
    ASSERT_TRUE(settles([&] { return copyRight->isEnabled(); }));
    QTest::mouseClick(copyRight, Qt::LeftButton);
    // Right after the click the window may still be idle with no file written, so neither
    // condition is enough alone.
    ASSERT_TRUE(settles([&] { return idle() && !fileFor(places.local, kBeach).empty(); }, 30s))
        << twinfold->view().errorMessage().value_or("");
    // The message is dereferenced only when the check fails, which is when it holds a value.
    EXPECT_FALSE(twinfold->view().errorMessage()) << *twinfold->view().errorMessage();
    const fs::path copied = fileFor(places.local, kBeach);
    EXPECT_EQ(namesIn(places.local), (std::set<std::string>{kLighthouse, copied.filename().string()}));
    EXPECT_TRUE(sameBytes(copied, places.media / kBeach));
    // The row is looked up after the copied file is listed, as an index found earlier could point
    // at another row.
    ASSERT_TRUE(settles([&] { return rowsOf(right->list()).size() == 2; }));

    // Local folder → album: the library holds the photo in the album.
    ASSERT_TRUE(settles([&] { return rowStartingWith(right->list(), "Maják").has_value(); }));
    clickRow(right->list(), *rowStartingWith(right->list(), "Maják"));
    QPushButton* copyLeft = twinfold->transferButton(2);
    ASSERT_TRUE(settles([&] { return copyLeft->isEnabled(); }));
    QTest::mouseClick(copyLeft, Qt::LeftButton);
    // The album starts with two names, so a third distinct one ends the wait; the exact names are
    // compared below.
    ASSERT_TRUE(settles([&] { return idle() && albumOriginals().size() > 2; }, 30s))
        << twinfold->view().errorMessage().value_or("");
    EXPECT_FALSE(twinfold->view().errorMessage()) << *twinfold->view().errorMessage();
    EXPECT_EQ(albumOriginals(), (std::set<std::string>{kBeach, kHills, kLighthouse}));
    ASSERT_TRUE(settles([&] { return rowsOf(left->list()).size() == 3; }))
        << rowsOf(left->list()).join(", ").toStdString();
    // The local photo is still there.
    EXPECT_TRUE(fs::exists(places.local / kLighthouse));

    // A click on the empty right pane makes it the one "Nová složka" acts on, though the left pane
    // was worked in last.
    const fs::path empty = places.local / "Prázdná";
    fs::create_directory(empty);
    answerNextFolderDialog(empty);
    ASSERT_TRUE(chooseFromMenu(rightLocation->menu(), "Vybrat lokální složku…"));
    auto* emptyView = right->findChild<QWidget*>("paneState");
    ASSERT_NE(emptyView, nullptr);
    ASSERT_TRUE(settles([&] { return !twinfold->view().right().loading() && emptyView->isVisible(); }));
    // Makes the left pane active first; otherwise the right one might already be active and the
    // click on the empty view would prove nothing.
    clickRow(left->list(), 0);
    ASSERT_EQ(twinfold->view().activeSide(), ManagerPaneSide::left);
    QTest::mouseClick(emptyView, Qt::LeftButton);
    EXPECT_EQ(twinfold->view().activeSide(), ManagerPaneSide::right);
    QTest::mouseClick(twinfold->toolbarButton(0), Qt::LeftButton);
    QDialog* alert = nullptr;
    ASSERT_TRUE(settles([&] {
        for (auto* d : twinfold->findChildren<QDialog*>("textAlert"))
            if (d->isVisible()) alert = d;
        return alert != nullptr;
    }));
    auto* name = alert->findChild<QLineEdit*>();
    ASSERT_NE(name, nullptr);
    typeText(name, "Nová");
    QTest::keyClick(name, Qt::Key_Return);
    // The new folder must appear inside the right pane's directory, which shows that the button
    // followed the active side.
    ASSERT_TRUE(settles([&] { return idle() && fs::is_directory(empty / "Nová"); }))
        << twinfold->view().errorMessage().value_or("");
    EXPECT_EQ(albumOriginals(), (std::set<std::string>{kBeach, kHills, kLighthouse}));
    // The inner folder goes first, since fs::remove does not delete a directory that still has
    // contents.
    fs::remove(empty / "Nová");
    fs::remove(empty);
}

}  // namespace quillmere::testing
