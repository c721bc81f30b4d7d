// The photo library's dialogs: "Otevřít Nastavení" asks again and stores the answer, and a deletion
// asked for from a worker thread waits for the person's answer on the main thread.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <thread>

#include "app/shell/widgets/finder_connection_card.hpp"
#include "app/shell/widgets/photos_prompts.hpp"
#include "platform/photos/library.hpp"
#include "tests/app/shell/shell_fakes.hpp"
#include "tests/app/shell/widgets/widget_test_support.hpp"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
namespace photos = platform::photos;

// Clicks the button with this text in the first message box that opens.
bool answerMessageBox(const QString& button) {
    // Set inside the polled condition and returned at the end, so the caller can tell a click from
    // a wait that ran out after five seconds.
    bool clicked = false;
    processUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // The top level widgets include hidden ones, so a box that was answered earlier but
            // not yet deleted is passed over.
            if (!box || !box->isVisible()) continue;
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == button) {
                    b->click();
                    clicked = true;
                }
            }
        }
        return clicked;
    }, 5s);
    return clicked;
}

// Wraps ShellFixture in a temporary home: the home is made before the base SetUp() and removed
// after the base TearDown(), so whatever the base does happens inside it.
class PhotosPromptsTest : public ShellFixture {
protected:
    void SetUp() override {
        testApplication();
        home = std::make_unique<TemporaryHome>();
        // Unset so that a value from the environment of the test run plays no part in the status
        // these tests store and read.
        home->environment().unset("PHOTO_LIBRARY_AUTHORIZATION");
        ShellFixture::SetUp();
    }
    void TearDown() override {
        ShellFixture::TearDown();
        home.reset();
    }
    std::unique_ptr<TemporaryHome> home;
};

TEST_F(PhotosPromptsTest, OpenSettingsAsksAgainAndStoresTheAnswer) {
    ASSERT_TRUE(photos::Library::setAuthorizationStatus(AuthorizationStatus::denied).ok());
    // Keeps the fixture's services except for the status, which now comes from the platform
    // library itself. The model is built again because it takes its services when it is made.
    ShellServices s = services();
    s.authorizationStatus = [] { return photos::Library::authorizationStatus(photos::AccessLevel::readWrite); };
    model = std::make_unique<QuillmereModel>(s);
    // Brings the stored denied status into the model before the card is made, which is why its
    // button offers the settings.
    run(model->refresh());
    FinderConnectionCard card(*model);
    card.show();
    ASSERT_EQ(card.actionButton()->text(), "Otevřít Nastavení");
    QTest::mouseClick(card.actionButton(), Qt::LeftButton);
    // This runs only after mouseClick() has returned, so the click must open the prompt without
    // waiting for its answer. A handler that blocked there would keep the test from ever getting
    // here.
    ASSERT_TRUE(answerMessageBox("Povolit"));
    EXPECT_EQ(photos::Library::authorizationStatus(photos::AccessLevel::readWrite), AuthorizationStatus::authorized);
    // The library has the answer first. The model learns of it through work on the executor, so
    // the condition drains that on each round.
    ASSERT_TRUE(processUntil([&] { executor.drain(); return model->authorization() == AuthorizationStatus::authorized; }, 5s));
    EXPECT_EQ(card.actionButton()->text(), "Připojit k Finderu");
}

TEST_F(PhotosPromptsTest, ADeletionFromAWorkerWaitsForTheAnswer) {
    // The prompt says each count in its own Czech form.
    const struct {
        // The counts 1, 3 and 5 cover three word forms: "položku" with "ji", "položky" and
        // "položek", the last two with "je".
        const char* answer;
        std::size_t count;
        const char* text;
    } cases[] = {
        {"Zrušit", 3, "Smazat 3 položky z knihovny Fotky? Najdeš je v albu Nedávno smazané."},
        {"Smazat", 1, "Smazat 1 položku z knihovny Fotky? Najdeš ji v albu Nedávno smazané."},
        {"Smazat", 5, "Smazat 5 položek z knihovny Fotky? Najdeš je v albu Nedávno smazané."},
    };
    for (const auto& c : cases) {
        const char* answer = c.answer;
        // The dialog runs its own event loop on the main thread; the answer comes from a timer inside it.
        QString shown;
        QTimer clicker;
        clicker.setInterval(10);
        QObject::connect(&clicker, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                // Read before the click, since the answer closes the box.
                shown = box->text();
                for (QAbstractButton* b : box->buttons()) {
                    if (b->text() == answer) b->click();
                }
            }
        });
        clicker.start();
        // The worker writes this while the main thread polls it, hence the atomic. -1 stands for
        // no answer yet, and 0 and 1 are the two answers.
        std::atomic<int> result{-1};
        std::thread worker([&] { result = confirmPhotosDeletion(c.count) ? 1 : 0; });
        // The main thread has to keep running events here, because the prompt is shown on it.
        // Calling join() first would block the thread the worker is waiting for.
        EXPECT_TRUE(processUntil([&] { return result != -1; }, 10s));
        worker.join();
        clicker.stop();
        EXPECT_EQ(shown, QString::fromUtf8(c.text));
        // Only "Smazat" may come back as true; "Zrušit" has to give 0.
        EXPECT_EQ(result, std::string(answer) == "Smazat" ? 1 : 0);
    }
}

}  // namespace
}  // namespace quillmere::testing
