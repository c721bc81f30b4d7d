#include "app/search/widgets/library_deletion_confirmation.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/photos/deletion_confirmation.hpp"
#include "tests/app/search/widgets/widget_test_support.hpp"

namespace quillmere {
namespace {

QMessageBox* openQuestion() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    }
    return nullptr;
}

// Asks from a worker thread, as a library change does, and answers with the button titled `answer`.
// The dialog runs its own event loop, so the answer is given from a timer inside that loop.
std::optional<bool> askAndAnswer(std::size_t count, const QString& answer, QString* shownText) {
    std::atomic<int> result{-1};
    bool answered = false;
    QTimer clicker;
    clicker.setInterval(10);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        QMessageBox* box = openQuestion();
        if (!box || answered) return;
        *shownText = box->text();
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == answer) {
                answered = true;
                b->click();
            }
        }
    });
    clicker.start();
    std::thread worker([&] { result = platform::photos::confirmDeletion(count) ? 1 : 0; });
    bool done = QTest::qWaitFor([&] { return result.load() >= 0; }, 5000);
    if (!done) {
        // Leave no thread behind: close whatever is open so the worker returns.
        if (QMessageBox* box = openQuestion()) box->reject();
        (void)QTest::qWaitFor([&] { return result.load() >= 0; }, 5000);
    }
    worker.join();
    if (!done || !answered) return std::nullopt;
    return result == 1;
}

TEST(LibraryDeletionConfirmation, AsksOnTheMainThreadAndReportsTheAnswer) {
    testing::widgetApplication();
    installPhotoLibraryDeletionConfirmation();
    QString text;
    EXPECT_EQ(askAndAnswer(3, QStringLiteral("Zrušit"), &text), std::optional<bool>(false));
    EXPECT_EQ(text, QStringLiteral("Smazat 3 položek z knihovny Fotky? Najdeš je v albu Nedávno smazané."));
    EXPECT_EQ(askAndAnswer(1, QStringLiteral("Smazat"), &text), std::optional<bool>(true));
    platform::photos::setDeletionConfirmation({});
}

}  // namespace
}  // namespace quillmere
