/*
 * Checks the folder dialog in two ways: how a prepared dialog presents sizes and colours, and what
 * choosing a folder returns. The first test reads the text through the dialog's own model. The
 * second has to answer a dialog that blocks its caller, so it arms a polling timer before each
 * call and lets that timer act as the user.
 */
#include "app/shell/widgets/file_dialogs.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

#include "tests/app/shell/widgets/widget_test_support.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// The folder dialog writes sizes as the application does (decimal units, rounded as the file manager
// rounds them), whatever the session's locale, and takes the application's palette.
TEST(FileDialogsTest, SizesAsTheApplicationWritesThemAndTheApplicationsPalette) {
    testApplication();
    ScopedEnvironment env;
    env.unset("LC_NUMERIC");
    env.set("LC_ALL", "cs_CZ.UTF-8");
    QTemporaryDir folder;
    QDir().mkdir(folder.filePath("Fotky"));
    {
        // The inner scope closes the file, so all its bytes are on disk before the dialog reads
        // the size.
        QFile file(folder.filePath("zprava.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1500, 'x'));
    }
    QPalette palette = QApplication::palette();
    QFileDialog dialog(nullptr, "Vyber", folder.path());
    prepareFileDialog(dialog);
    EXPECT_EQ(dialog.palette().color(QPalette::Base), palette.color(QPalette::Base));
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    QAbstractItemModel* model = dialog.proxyModel();
    ASSERT_NE(model, nullptr);
    // Gives -1 while the name is not listed yet. The row is looked up afresh on each call because
    // the file model fills in and sorts while events are processed, so an earlier row number may
    // no longer fit.
    auto rowOf = [&](const QString& name) -> int {
        const QModelIndex root = dialog.findChild<QAbstractItemView*>("treeView")->rootIndex();
        for (int r = 0; r < model->rowCount(root); ++r) {
            if (model->index(r, 0, root).data().toString() == name) return r;
        }
        return -1;
    };
    ASSERT_TRUE(processUntil([&] { return rowOf("zprava.txt") >= 0 && rowOf("Fotky") >= 0; }, 5s));
    const QModelIndex root = dialog.findChild<QAbstractItemView*>("treeView")->rootIndex();
    // Column 1 holds the size. 1500 bytes are 1.5 kB in decimal units, which rounds to 2 kB; a
    // folder shows no size.
    EXPECT_EQ(model->index(rowOf("zprava.txt"), 1, root).data().toString(), QString::fromUtf8("2 kB"));
    EXPECT_EQ(model->index(rowOf("Fotky"), 1, root).data().toString(), QString());
}

// Answers the folder dialog that opens next: `answer` runs on it once it is shown.
void whenFolderDialogShows(std::function<void(QFileDialog&)> answer) {
    // Must be called before the dialog opens, since the caller is then held in the dialog's event
    // loop, where this timer keeps firing every 10 ms.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            // Stopped before answering, so one call answers one dialog. deleteLater keeps the
            // timer, and the lambda that holds the answer, alive until this handler has returned.
            timer->stop();
            timer->deleteLater();
            answer(*dialog);
            return;
        }
    });
    timer->start();
}

// The folder dialog asks for folders only, with the caller's title, button and first folder; it
// gives the chosen folder, or nothing when it is cancelled.
TEST(FileDialogsTest, ChooseFolderAsksForAFolderAndGivesTheChosenOneOrNothing) {
    testApplication();
    QTemporaryDir folder;
    ASSERT_TRUE(QDir().mkdir(folder.filePath("Cíl")));
    const QString target = folder.filePath("Cíl");
    whenFolderDialogShows([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.objectName(), "someFolderPanel");
        EXPECT_EQ(dialog.windowTitle(), "Kam exportovat");
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), "Exportovat");
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link.
        EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(folder.path()).canonicalPath());
        dialog.setDirectory(target);
        // Queued, so the dialog closes only after this answer has returned to its event loop. The
        // slot is invoked by name because QFileDialog makes accept() protected.
        QMetaObject::invokeMethod(&dialog, "accept", Qt::QueuedConnection);
    });
    const FolderRequest request{
        .title = "Kam exportovat", .start = folder.path(), .accept = "Exportovat", .name = "someFolderPanel"};
    const auto chosen = chooseFolder(nullptr, request);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(std::filesystem::canonical(*chosen), std::filesystem::canonical(target.toStdString()));

    // The first timer is spent, so the second dialog needs its own answer.
    whenFolderDialogShows(
        [](QFileDialog& dialog) { QMetaObject::invokeMethod(&dialog, "reject", Qt::QueuedConnection); });
    EXPECT_EQ(chooseFolder(nullptr, request), std::nullopt);
}

}  // namespace
}  // namespace quillmere::testing
