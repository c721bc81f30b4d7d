// The Twinfold window under the offscreen platform: both panes list, folders are entered and left, the
// arrow buttons, the toolbar and its keys, the alerts and sheets, and a drop from one pane onto the other.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <set>

#include "app/twinfold/twinfold_controls.hpp"
#include "app/twinfold/widgets/twinfold_window.hpp"
#include "platform/desktop/executor.hpp"
#include "tests/app/shell/widgets/widget_test_support.hpp"
#include "tests/app/twinfold/twinfold_test_support.hpp"

namespace quillmere::testing {
namespace {

// The fixture opens a window with folder "a" on the left and folder "b" on the right, and the
// tests drive it through clicks, keys, buttons and drops. Results are checked on three levels: the
// rows in the list, the state of the view, and the files on disk. Listings and transfers finish
// asynchronously, so a test waits with listed() or idle() before it looks at the outcome. Alerts
// and sheets are found by object name while they are open and answered through their own widgets.
class TwinfoldWindowTest : public TwinfoldFixture {
protected:
    void SetUp() override {
        testApplication();
        env->mainExecutor = &platform::MainThreadExecutor::shared();
        a = makeDirectory(root / "a");
        b = makeDirectory(root / "b");
        writeFile(a / "one.txt", "1");
        writeFile(a / "two.txt", "22");
        makeDirectory(a / "sub");
        writeFile(a / "sub" / "inner.txt", "in");
        // Saved before the window is built, as the window is constructed over these settings.
        ManagerLocation::save(ManagerLocation::local(a), ManagerPaneSide::left, *settings);
        ManagerLocation::save(ManagerLocation::local(b), ManagerPaneSide::right, *settings);
        window = std::make_unique<TwinfoldWindow>(env, nullptr);
        window->resize(1080, 680);
        window->show();
        // The tests click at positions taken from the list's layout, so the window has to be on
        // screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The locations are set again and both panes reloaded, so a test starts from listings
        // asked for here, whatever the window did while it was built.
        view().left().setLocation(ManagerLocation::local(a));
        view().right().setLocation(ManagerLocation::local(b));
        view().reloadBothPanes();
        ASSERT_TRUE(listed());
    }
    // Until both panes' listings are in place.
    bool listed() {
        return processUntil([&] { return !view().left().loading() && !view().right().loading(); }, std::chrono::seconds(10));
    }
    // The window is released before the members of the base fixture, whose environment it uses.
    void TearDown() override { window.reset(); }
    TwinfoldView& view() { return window->view(); }
    QTreeView* list(ManagerPaneSide side) { return window->paneView(side)->list(); }
    // Selects through the selection model and not by a click, so no mouse press reaches the pane
    // and no row is made current. The earlier selection is dropped, and a name without a row is
    // passed over silently.
    void selectRows(ManagerPaneSide side, std::vector<std::string> names) {
        QTreeView* l = list(side);
        l->clearSelection();
        for (int r = 0; r < l->model()->rowCount(); ++r) {
            const QModelIndex index = l->model()->index(r, 0);
            if (std::find(names.begin(), names.end(), index.data().toString().toStdString()) != names.end()) {
                l->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
    }
    // Both conditions have to hold: the view is not busy and no work is still counted as pending.
    // The result is false if that takes longer than ten seconds, which the callers assert on.
    bool idle() {
        return processUntil([&] { return !view().busy() && view().pendingWork() == 0; }, std::chrono::seconds(10));
    }
    // Looks for the dialog among the visible top-level widgets first and then among the window's
    // children, and keeps the event loop turning meanwhile. After three seconds it returns what it
    // has, which may be null, so callers check the pointer before using it.
    QDialog* dialog(const char* name) {
        QDialog* found = nullptr;
        processUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == name && w->isVisible()) found = qobject_cast<QDialog*>(w);
            }
            if (!found) found = window->findChild<QDialog*>(name);
            return found && found->isVisible();
        }, std::chrono::seconds(3));
        return found;
    }
    // Fills in the alert and confirms it. The ASSERT leaves this helper only, so a missing alert
    // is recorded as a failure while the calling test runs on.
    void answerTextAlert(const QString& text) {
        QDialog* d = dialog("textAlert");
        ASSERT_NE(d, nullptr);
        auto* edit = d->findChild<QLineEdit*>();
        edit->setText(text);
        auto* box = d->findChild<QDialogButtonBox*>();
        // Emitting the box's signal confirms the dialog without looking for a button by its label.
        Q_EMIT box->accepted();
        QCoreApplication::processEvents();
    }
    // A click on a row as the user makes it, with the keys held.
    void clickRow(ManagerPaneSide side, const QString& name, Qt::KeyboardModifiers keys = Qt::NoModifier) {
        // The row's rectangle is in viewport coordinates, so the click goes to the viewport and
        // not to the tree view around it. The first row with the name is taken.
        QTreeView* l = list(side);
        for (int r = 0; r < l->model()->rowCount(); ++r) {
            const QModelIndex index = l->model()->index(r, 0);
            if (index.data().toString() != name) continue;
            QTest::mouseClick(l->viewport(), Qt::LeftButton, keys, l->visualRect(index).center());
            QCoreApplication::processEvents();
            return;
        }
        // Reached only when no row matched. The failure is not fatal, so the test continues
        // without the click.
        ADD_FAILURE() << "no row " << name.toStdString();
    }
    // Reads the selection from the pane's model and not from the tree view, so a comparison also
    // shows that the click got through to the view. The set makes the order of the items
    // irrelevant.
    std::set<std::string> selectedNames(ManagerPaneSide side) {
        std::set<std::string> out;
        for (const auto& item : view().pane(side).selectedItems()) out.insert(item.name);
        return out;
    }
    // The names in the order shown, so a comparison covers sorting as well as content.
    QStringList rows(ManagerPaneSide side) {
        QStringList out;
        auto* m = list(side)->model();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 0).data().toString();
        return out;
    }

    // "a" is the left pane's folder and "b" the right one's; both lie under the fixture's root.
    fs::path a, b;
    std::unique_ptr<TwinfoldWindow> window;
};

TEST_F(TwinfoldWindowTest, PanesListAndNavigate) {
    // The folder stands before the files, and the files follow by name.
    EXPECT_EQ(rows(ManagerPaneSide::left), (QStringList{"sub", "one.txt", "two.txt"}));
    EXPECT_TRUE(rows(ManagerPaneSide::right).isEmpty());
    // The empty pane shows its hint.
    auto* hint = window->paneView(ManagerPaneSide::right)->findChild<QLabel*>("stateText");
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text().toStdString(), "Přetáhni sem položky z druhého panelu.");

    QTreeView* l = list(ManagerPaneSide::left);
    // The list's own double-click signal (the offscreen platform does not synthesise double clicks).
    Q_EMIT l->doubleClicked(l->model()->index(0, 0));
    // Waits for the rows themselves, so it makes no difference whether the listing has already
    // started when the wait begins.
    ASSERT_TRUE(processUntil([&] { return rows(ManagerPaneSide::left) == QStringList{"inner.txt"}; }, std::chrono::seconds(3)));
    auto* up = window->paneView(ManagerPaneSide::left)->findChild<QToolButton*>("upButton");
    up->click();
    ASSERT_TRUE(listed());
    EXPECT_EQ(rows(ManagerPaneSide::left), (QStringList{"sub", "one.txt", "two.txt"}));
}

TEST_F(TwinfoldWindowTest, ArrowButtonCopiesAndToolbarMoves) {
    // Nothing is selected yet, so there is nothing to copy.
    EXPECT_FALSE(window->transferButton(0)->isEnabled());
    selectRows(ManagerPaneSide::left, {"one.txt"});
    QCoreApplication::processEvents();
    // The result of the wait is not checked here. click() does nothing on a disabled button, so a
    // button that stayed disabled shows up in the missing copy below.
    processUntil([&] { return window->transferButton(0)->isEnabled(); }, std::chrono::seconds(2));
    window->transferButton(0)->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(read(b / "one.txt"), "1");
    // The original still being there is what tells the copy from a move.
    EXPECT_EQ(read(a / "one.txt"), "1");

    selectRows(ManagerPaneSide::left, {"two.txt"});
    processUntil([&] { return window->toolbarButton(3)->isEnabled(); }, std::chrono::seconds(2));
    // This button moves the selection to the other pane: the file appears in "b" and is gone from
    // "a".
    window->toolbarButton(3)->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(read(b / "two.txt"), "22");
    EXPECT_FALSE(fs::exists(a / "two.txt"));
    // The message may be shown a little after the work has ended, so it gets a wait of its own.
    processUntil([&] { return !window->messageLabel()->text().isEmpty(); }, std::chrono::seconds(2));
    EXPECT_FALSE(window->messageLabel()->text().isEmpty());
}

TEST_F(TwinfoldWindowTest, NewFolderRenameAndBatchRenameThroughTheirAlerts) {
    window->activateWindow();
    // The key goes to the window, and the folder is made in the left pane, the active one at this
    // point.
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    answerTextAlert("nová");
    ASSERT_TRUE(idle());
    EXPECT_TRUE(fs::is_directory(a / "nová"));

    selectRows(ManagerPaneSide::left, {"one.txt"});
    processUntil([&] { return window->toolbarButton(1)->isEnabled(); }, std::chrono::seconds(2));
    window->toolbarButton(1)->click();
    answerTextAlert("jedna.txt");
    ASSERT_TRUE(idle());
    EXPECT_TRUE(fs::exists(a / "jedna.txt"));

    selectRows(ManagerPaneSide::left, {"jedna.txt", "two.txt"});
    // With two rows selected the same button turns into the batch rename. The wait for its new
    // text matters, because an earlier click could still start the rename of a single item.
    processUntil([&] { return window->toolbarButton(1)->text().startsWith("Hromadně"); }, std::chrono::seconds(2));
    window->toolbarButton(1)->click();
    QDialog* sheet = dialog("batchSheet");
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QLineEdit*>("batchBase")->setText("dovolena");
    sheet->findChild<QPushButton*>("batchRename")->click();
    ASSERT_TRUE(idle());
    // The base "dovolena" is followed by a three-digit number that starts at 001, and each file
    // keeps its extension.
    EXPECT_TRUE(fs::exists(a / "dovolena_001.txt"));
    EXPECT_TRUE(fs::exists(a / "dovolena_002.txt"));
}

TEST_F(TwinfoldWindowTest, DropComparisonAndBookmarks) {
    selectRows(ManagerPaneSide::left, {"one.txt"});
    QCoreApplication::processEvents();
    const ManagerItem* one = row(view().left(), "one.txt");
    ASSERT_NE(one, nullptr);
    // What the list's drag carries, dropped on the other pane's empty view.
    QTreeView* source = list(ManagerPaneSide::left);
    // mimeData() hands its result to the caller, so the unique_ptr takes it over. selectRows()
    // makes no row current, so the first selected row is used when there is no valid current
    // index.
    std::unique_ptr<QMimeData> mime(source->model()->mimeData({source->currentIndex().isValid()
                                                                   ? source->currentIndex()
                                                                   : source->selectionModel()->selectedRows().front()}));
    ASSERT_TRUE(mime);
    PaneView* target = window->paneView(ManagerPaneSide::right);
    // Text that does not come from a pane's drag is refused. The same call with the drag's own
    // text is accepted on the next line.
    EXPECT_FALSE(target->dropTexts({"text from elsewhere"}));
    EXPECT_TRUE(target->dropTexts({mime->text().toStdString()}));
    ASSERT_TRUE(idle());
    EXPECT_EQ(read(b / "one.txt"), "1");

    auto* compare = window->findChild<QPushButton*>("compareButton");
    // The button is waited for because it may become enabled only after the drop's work has ended.
    ASSERT_TRUE(processUntil([&] { return compare->isEnabled(); }, std::chrono::seconds(3)));
    compare->click();
    QDialog* sheet = dialog("comparisonSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(view().showingComparison);
    // Closing the sheet also has to clear the flag in the view, which is checked after the events
    // have run.
    sheet->accept();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view().showingComparison);

    auto menu = view().bookmarksMenu();
    // The first entry of the menu saves the current pair of folders. Its action is called
    // directly, so presentPending() is needed for the window to show the alert that asks for a
    // name.
    menu.front().action();
    window->presentPending();
    answerTextAlert("Dovolená & práce");
    ASSERT_EQ(view().loadBookmarkPairs().size(), 1u);
    // The left pane is moved to "b" first. Without that it would already be at "a", and opening
    // the bookmark would prove nothing.
    view().left().setLocation(ManagerLocation::local(b));
    view().openBookmarkPair(view().loadBookmarkPairs().front());
    ASSERT_TRUE(idle());
    EXPECT_EQ(view().left().location(), ManagerLocation::local(a));
}

TEST_F(TwinfoldWindowTest, DeleteAsksFirstAndTheErrorViewTakesDrops) {
    selectRows(ManagerPaneSide::left, {"one.txt"});
    processUntil([&] { return window->toolbarButton(4)->isEnabled(); }, std::chrono::seconds(2));
    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_Backspace, Qt::ControlModifier);
    QMessageBox* box = nullptr;
    // The predicate stores the pointer as it searches, so the box is set as soon as the wait
    // succeeds.
    ASSERT_TRUE(processUntil([&] { return (box = window->findChild<QMessageBox*>("deleteDialog")) != nullptr; },
                             std::chrono::seconds(3)));
    EXPECT_EQ(box->text().toStdString(), "Smazat vybranou položku?");
    // The file is still there while the question is open; only the answer removes it.
    EXPECT_TRUE(fs::exists(a / "one.txt"));
    for (QAbstractButton* button : box->buttons()) {
        // The button is picked by its label, so the others in the box are left alone.
        if (button->text() == "Smazat") button->click();
    }
    ASSERT_TRUE(idle());
    EXPECT_FALSE(fs::exists(a / "one.txt"));
    // The deletion went through the fixture's trash, which recorded exactly one item.
    ASSERT_EQ(trashed.size(), 1u);

    // A pane that cannot list its folder still takes a drop from the other pane.
    view().right().setLocation(ManagerLocation::local(root / "missing"));
    // The folder "missing" is never created, so this reload ends in an error and not in an empty
    // listing.
    view().right().reload();
    ASSERT_TRUE(listed());
    ASSERT_TRUE(view().right().error());
    selectRows(ManagerPaneSide::left, {"two.txt"});
    QCoreApplication::processEvents();
    const ManagerItem* two = row(view().left(), "two.txt");
    ASSERT_NE(two, nullptr);
    // The drop is accepted; the copy into the missing folder then reports its own failure.
    EXPECT_TRUE(window->paneView(ManagerPaneSide::right)
                    ->dropTexts({dragPayload(ManagerPaneSide::left, two->id, view().left().selection())}));
    // The transfer is left to finish, whatever its outcome, before the window is taken down.
    ASSERT_TRUE(idle());
}

TEST_F(TwinfoldWindowTest, AClickAnywhereOnAPaneMakesItsSideTheOneTheToolbarActsOn) {
    // Finds the widget that a pane shows in place of its list when it is empty or has an error.
    auto stateView = [&](ManagerPaneSide side) { return window->paneView(side)->findChild<QWidget*>("paneState"); };
    // Below the last row of the list.
    view().setActiveSide(view().right());
    QTreeView* l = list(ManagerPaneSide::left);
    // Ten pixels above the lower edge lies well below the three rows, so the press hits no item.
    // The pane becomes active and its selection stays empty.
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, QPoint(40, l->viewport()->height() - 10));
    EXPECT_EQ(view().activeSide(), ManagerPaneSide::left);
    EXPECT_TRUE(view().left().selection().empty());

    // On the empty view: the new folder goes where the click was.
    ASSERT_TRUE(stateView(ManagerPaneSide::right)->isVisible());
    // Without a position the click lands in the middle of the widget.
    QTest::mouseClick(stateView(ManagerPaneSide::right), Qt::LeftButton);
    EXPECT_EQ(view().activeSide(), ManagerPaneSide::right);
    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    answerTextAlert("nová");
    ASSERT_TRUE(idle());
    EXPECT_TRUE(fs::is_directory(b / "nová"));
    // Checked on both sides, since a new folder in the left pane would mean that the click had not
    // changed the active side.
    EXPECT_FALSE(fs::exists(a / "nová"));

    // On the error view, over its title.
    view().left().setLocation(ManagerLocation::local(root / "missing"));
    view().left().reload();
    ASSERT_TRUE(listed());
    ASSERT_TRUE(view().left().error());
    auto* title = stateView(ManagerPaneSide::left)->findChild<QLabel*>("stateTitle");
    ASSERT_TRUE(title->isVisible());
    // The press goes to the label inside the state view and not to the view itself, so clicks on
    // its children have to count as well.
    QTest::mouseClick(title, Qt::LeftButton);
    EXPECT_EQ(view().activeSide(), ManagerPaneSide::left);
}

TEST_F(TwinfoldWindowTest, FunctionKeysTabEnterAndBackspaceActOnTheActivePane) {
    window->activateWindow();
    // Sends one key to the window and lets its events run. The ASSERT inside leaves the lambda
    // only.
    auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The window has the keys again once an alert has gone.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
    };
    EXPECT_TRUE(window->toolbarButton(0)->toolTip().contains("F7"));

    clickRow(ManagerPaneSide::left, "one.txt");
    // F5 copies to the other pane, so the file is expected on both sides. F6 below moves, and the
    // file has to leave "a".
    press(Qt::Key_F5);
    ASSERT_TRUE(idle());
    EXPECT_EQ(read(b / "one.txt"), "1");
    EXPECT_TRUE(fs::exists(a / "one.txt"));
    clickRow(ManagerPaneSide::left, "two.txt");
    press(Qt::Key_F6);
    ASSERT_TRUE(idle());
    EXPECT_EQ(read(b / "two.txt"), "22");
    EXPECT_FALSE(fs::exists(a / "two.txt"));

    // Tab moves to the other pane and back.
    press(Qt::Key_Tab);
    EXPECT_EQ(view().activeSide(), ManagerPaneSide::right);
    press(Qt::Key_Tab);
    EXPECT_EQ(view().activeSide(), ManagerPaneSide::left);

    press(Qt::Key_F7);
    answerTextAlert("sedm");
    ASSERT_TRUE(idle());
    EXPECT_TRUE(fs::is_directory(a / "sedm"));

    // F2 selects the name without its extension.
    ASSERT_TRUE(listed());
    // The click needs the row of the finished listing, which is why the test waits for the
    // listings again after the new folder.
    clickRow(ManagerPaneSide::left, "one.txt");
    press(Qt::Key_F2);
    QDialog* alert = dialog("textAlert");
    ASSERT_NE(alert, nullptr);
    // For "one.txt" the alert opens with "one" selected, so typing replaces the name and keeps
    // ".txt".
    EXPECT_EQ(alert->findChild<QLineEdit*>()->selectedText(), "one");
    // The helper finds the same open alert again by name. It replaces the whole text, so the
    // extension has to be given too.
    answerTextAlert("jedna.txt");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(fs::exists(a / "jedna.txt"));

    // Delete asks as "Smazat" does.
    ASSERT_TRUE(listed());
    clickRow(ManagerPaneSide::left, "jedna.txt");
    press(Qt::Key_Delete);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(processUntil([&] { return (box = window->findChild<QMessageBox*>("deleteDialog")) != nullptr; },
                             std::chrono::seconds(3)));
    EXPECT_EQ(box->text().toStdString(), "Smazat vybranou položku?");
    EXPECT_TRUE(fs::exists(a / "jedna.txt"));
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == "Smazat") button->click();
    }
    ASSERT_TRUE(idle());
    EXPECT_FALSE(fs::exists(a / "jedna.txt"));
    EXPECT_EQ(trashed.size(), 1u);

    // Enter opens the folder; Backspace and Alt+Up come back out.
    ASSERT_TRUE(listed());
    // The casts give both pairs the same type, which the braced list needs for its element type to
    // be deduced.
    for (auto up : {std::pair{int(Qt::Key_Backspace), Qt::KeyboardModifiers()},
                    std::pair{int(Qt::Key_Up), Qt::KeyboardModifiers(Qt::AltModifier)}}) {
        // Each round ends in the parent folder again, so "sub" is there to be clicked in the next
        // one.
        clickRow(ManagerPaneSide::left, "sub");
        press(Qt::Key_Return);
        ASSERT_TRUE(processUntil([&] { return rows(ManagerPaneSide::left) == QStringList{"inner.txt"}; },
                                 std::chrono::seconds(3)));
        press(up.first, up.second);
        // Waits for "sub" to be listed again, which shows that the key left the folder.
        ASSERT_TRUE(processUntil([&] { return rows(ManagerPaneSide::left).contains("sub"); }, std::chrono::seconds(3)));
    }
}

TEST_F(TwinfoldWindowTest, LongTextsAndTheBusyBarsNeverWidenTheWindow) {
    const int width = window->width();
    // The two runs of 40 and 120 letters have no place to break a line, so a label that asked for
    // its full text width would push the window wider.
    view().setErrorMessage(std::string(40, 'x') + " Soubor „" + std::string(120, 'n') + ".txt“ nelze zkopírovat.");
    // What shows while a transfer runs: the busy bar in the header and the progress in the toolbar.
    for (const char* name : {"busyIndicator", "transferProgress"}) {
        auto* bar = window->findChild<QProgressBar*>(name);
        ASSERT_NE(bar, nullptr) << name;
        // No transfer runs here. The bars are shown by hand, with 200 characters of text, to put
        // their largest demand on the layout.
        bar->setFormat(QString(200, 'p'));
        bar->show();
    }
    selectRows(ManagerPaneSide::left, {"one.txt", "two.txt"});
    QCoreApplication::processEvents();
    // The batch rename's label is another text the toolbar has to find room for, so it has to be
    // in place before the widths are measured.
    processUntil([&] { return window->toolbarButton(1)->text().startsWith("Hromadně"); }, std::chrono::seconds(2));
    // The minimum size is checked as well as the width, because a layout that needs more room than
    // the window has would force it wider.
    EXPECT_LE(window->minimumSizeHint().width(), width);
    EXPECT_EQ(window->width(), width);
    // The toolbar's message says it in full in its tooltip.
    EXPECT_TRUE(window->messageLabel()->toolTip().contains("nelze zkopírovat"));
}

TEST_F(TwinfoldWindowTest, ARightClickKeepsTheSelectionAndMakesItsPaneActive) {
    ASSERT_TRUE(listed());
    clickRow(ManagerPaneSide::left, "one.txt");
    clickRow(ManagerPaneSide::left, "sub", Qt::ControlModifier);
    // The other side is made active on purpose, so that only the right click can bring the left
    // one back.
    view().setActiveSide(view().right());
    // The row menu opens and is closed again; what matters is what the press left behind.
    bool sawMenu = false;
    QStringList titles;
    QTimer closer;
    // The timer is started before the right click and closes whatever popup it finds, so a menu
    // that holds the click cannot hold the test. The titles are read before the close.
    QObject::connect(&closer, &QTimer::timeout, [&sawMenu, &titles] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            sawMenu = true;
            if (auto* menu = qobject_cast<QMenu*>(popup)) {
                for (QAction* action : menu->actions()) titles << action->text();
            }
            popup->close();
        }
    });
    closer.start(50);
    QTreeView* l = list(ManagerPaneSide::left);
    for (int r = 0; r < l->model()->rowCount(); ++r) {
        const QModelIndex index = l->model()->index(r, 0);
        // This row is not part of the selection, which is the case the test is about.
        if (index.data().toString() != "two.txt") continue;
        const QPoint at = l->visualRect(index).center();
        rightClick(l->viewport(), at);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(sawMenu);
    // The menu of the file clicked, outside the selection: it acts on that file alone.
    EXPECT_TRUE(titles.contains("Otevřít")) << titles.join(" | ").toStdString();
    EXPECT_TRUE(titles.contains("Přejmenovat…")) << titles.join(" | ").toStdString();
    // Both rows chosen earlier are still selected, and the row that was right-clicked has not been
    // added.
    EXPECT_EQ(selectedNames(ManagerPaneSide::left), (std::set<std::string>{"one.txt", "sub"}));
    EXPECT_EQ(view().activeSide(), ManagerPaneSide::left);
}

TEST_F(TwinfoldWindowTest, CtrlAndShiftClicksSelectSeveralRowsThatTheTransfersTakeTogether) {
    // Two more files make five rows, enough for a gap in the Ctrl selection and a range for Shift.
    writeFile(a / "three.txt", "333");
    writeFile(a / "four.txt", "4444");
    view().left().reload();
    ASSERT_TRUE(listed());
    // The order matters below, because a Shift click takes the rows between its two ends as they
    // are listed.
    ASSERT_EQ(rows(ManagerPaneSide::left), (QStringList{"sub", "four.txt", "one.txt", "three.txt", "two.txt"}));

    // Ctrl adds single rows: the copy takes both and leaves the row between them.
    clickRow(ManagerPaneSide::left, "four.txt");
    clickRow(ManagerPaneSide::left, "three.txt", Qt::ControlModifier);
    EXPECT_EQ(selectedNames(ManagerPaneSide::left), (std::set<std::string>{"four.txt", "three.txt"}));
    ASSERT_TRUE(processUntil([&] { return window->transferButton(0)->isEnabled(); }, std::chrono::seconds(2)));
    window->transferButton(0)->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(read(b / "four.txt"), "4444");
    EXPECT_EQ(read(b / "three.txt"), "333");
    // "one.txt" lies between the two selected rows. Had the Ctrl click selected a range, it would
    // have been copied too.
    EXPECT_FALSE(fs::exists(b / "one.txt"));
    EXPECT_TRUE(fs::exists(a / "four.txt"));

    // Shift extends a range; Ctrl takes one row out of it again; the move's key moves what is left.
    clickRow(ManagerPaneSide::left, "sub");
    // The range runs from "sub", the row clicked before, to "three.txt" and takes in "four.txt"
    // and "one.txt" between them. "two.txt" comes after it and stays out.
    clickRow(ManagerPaneSide::left, "three.txt", Qt::ShiftModifier);
    EXPECT_EQ(selectedNames(ManagerPaneSide::left), (std::set<std::string>{"sub", "four.txt", "one.txt", "three.txt"}));
    clickRow(ManagerPaneSide::left, "four.txt", Qt::ControlModifier);
    EXPECT_EQ(selectedNames(ManagerPaneSide::left), (std::set<std::string>{"sub", "one.txt", "three.txt"}));
    // The copy above has already put a "three.txt" into "b". It is removed so that the move does
    // not meet a file of the same name.
    fs::remove(b / "three.txt");
    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(idle());
    // The message is dereferenced only when the check fails, which is when there is one.
    EXPECT_FALSE(view().errorMessage()) << *view().errorMessage();
    // The folder is moved with what it contains, not only as a name.
    EXPECT_EQ(read(b / "sub" / "inner.txt"), "in");
    EXPECT_EQ(read(b / "one.txt"), "1");
    EXPECT_EQ(read(b / "three.txt"), "333");
    for (const char* gone : {"sub", "one.txt", "three.txt"}) EXPECT_FALSE(fs::exists(a / gone)) << gone;
    EXPECT_TRUE(fs::exists(a / "four.txt"));
    EXPECT_TRUE(fs::exists(a / "two.txt"));
    ASSERT_TRUE(listed());
    // What is left is the row taken out with Ctrl and the one the range never reached.
    EXPECT_EQ(rows(ManagerPaneSide::left), (QStringList{"four.txt", "two.txt"}));
}

TEST_F(TwinfoldWindowTest, SeveralAssetsSelectedWithCtrlAreExportedAndFilesSelectedWithShiftImported) {
    std::vector<fs::path> files;
    // The last argument differs for each picture, as do the names IMG_1.jpg to IMG_3.jpg.
    for (int i = 1; i <= 3; ++i) files.push_back(writeNoisyJpeg(root / ("IMG_" + std::to_string(i) + ".jpg"), 24, 16, i));
    const auto ids = library.importFiles(files);
    const std::string album = library.createAlbum("Výlet", std::nullopt, ids);
    view().left().setLocation(ManagerLocation::photos(PhotoFolder::album(album)));
    view().left().reload();
    ASSERT_TRUE(listed());
    ASSERT_EQ(rows(ManagerPaneSide::left).size(), 3);
    // The names are kept as listed, so the test does not rely on the order in which the album
    // shows its assets.
    const QStringList assets = rows(ManagerPaneSide::left);

    // Two of the three assets, by Ctrl: their originals go into the local folder.
    clickRow(ManagerPaneSide::left, assets[0]);
    // The rows 0 and 2 leave out the one between them, so exactly two files are expected in "b".
    clickRow(ManagerPaneSide::left, assets[2], Qt::ControlModifier);
    ASSERT_EQ(view().left().selectedItems().size(), 2u);
    ASSERT_TRUE(processUntil([&] { return window->transferButton(0)->isEnabled(); }, std::chrono::seconds(2)));
    window->transferButton(0)->click();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(view().errorMessage()) << *view().errorMessage();
    // Under the names the location gives them: "IMG_2 · <digest>.jpg".
    std::set<std::string> exported;
    for (const auto& entry : fs::directory_iterator(b)) {
        const std::string name = entry.path().filename().string();
        // Cuts the name before the separator: "IMG_2 · <digest>.jpg" becomes "IMG_2". A name
        // without the separator is kept whole.
        exported.insert(name.substr(0, name.find(" \u00B7 ")));
    }
    // The asset names are reduced to their stems, as the exported names were cut before their
    // extension.
    EXPECT_EQ(exported, (std::set<std::string>{fs::path(assets[0].toStdString()).stem().string(),
                                               fs::path(assets[2].toStdString()).stem().string()}));

    // Both exported files, by Shift in the right pane, copied back into the album: it holds five now.
    ASSERT_TRUE(listed());
    // The right pane has to list both new files before they can be clicked.
    ASSERT_EQ(rows(ManagerPaneSide::right).size(), 2);
    clickRow(ManagerPaneSide::right, rows(ManagerPaneSide::right)[0]);
    clickRow(ManagerPaneSide::right, rows(ManagerPaneSide::right)[1], Qt::ShiftModifier);
    ASSERT_EQ(view().right().selectedItems().size(), 2u);
    EXPECT_EQ(view().activeSide(), ManagerPaneSide::right);
    // This button copies from the right pane to the left one, the opposite way to button 0.
    ASSERT_TRUE(processUntil([&] { return window->transferButton(2)->isEnabled(); }, std::chrono::seconds(2)));
    window->transferButton(2)->click();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(view().errorMessage()) << *view().errorMessage();
    auto& photos = library.library();
    const auto collection = photos.fetchAssetCollections(std::vector<std::string>{album}).first();
    // Checked before it is dereferenced, since the fetch by id may find no album.
    ASSERT_TRUE(collection);
    // Three assets were there and two files came in, which makes five: the exported copies are
    // added beside their originals and not matched with them.
    EXPECT_EQ(photos.fetchAssets(*collection).count(), 5u);
    ASSERT_TRUE(listed());
    EXPECT_EQ(rows(ManagerPaneSide::left).size(), 5);
}

}  // namespace
}  // namespace quillmere::testing
