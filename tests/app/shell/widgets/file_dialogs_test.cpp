#include "app/shell/widgets/file_dialogs.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
    auto rowOf = [&](const QString& name) -> int {
        const QModelIndex root = dialog.findChild<QAbstractItemView*>("treeView")->rootIndex();
        for (int r = 0; r < model->rowCount(root); ++r) {
            if (model->index(r, 0, root).data().toString() == name) return r;
        }
        return -1;
    };
    ASSERT_TRUE(processUntil([&] { return rowOf("zprava.txt") >= 0 && rowOf("Fotky") >= 0; }, 5s));
    const QModelIndex root = dialog.findChild<QAbstractItemView*>("treeView")->rootIndex();
    EXPECT_EQ(model->index(rowOf("zprava.txt"), 1, root).data().toString(), QString::fromUtf8("2 kB"));
    EXPECT_EQ(model->index(rowOf("Fotky"), 1, root).data().toString(), QString());
}

}  // namespace
}  // namespace quillmere::testing
