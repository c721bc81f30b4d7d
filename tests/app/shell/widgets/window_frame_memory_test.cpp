// Windows keep their size and place across restarts: through the scenes, with a stored frame off every
// screen, and the rule that decides what of a stored frame is put back.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "app/shell/widgets/application_scenes.hpp"
#include "app/shell/widgets/main_window.hpp"
#include "app/shell/widgets/scene_registry.hpp"
#include "app/shell/widgets/window_frame_memory.hpp"
#include "tests/app/shell/shell_fakes.hpp"
#include "tests/app/shell/widgets/widget_test_support.hpp"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

// Tests the rule alone, with no window: restorableFrame() takes a stored rectangle and the
// screens, and returns a size and, if the frame can be reached, a place.
TEST(WindowFrameRule, PutsBackOnlyWhatAScreenShows) {
    // The screens cover x from 0 to 1919 and from 1920 to 3199. A frame at x 3400 is right of
    // both, while one at x -880 with a width of 900 still shows 20 pixels of its title, which is
    // too little to count.
    const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    struct Case {
        const char* what;
        QRect stored;
        // Empty when the stored place is given up. The size is kept even then.
        std::optional<QPoint> place;
        // The size is limited to the screen the frame is on: 1600 by 1200 on the second screen
        // becomes 1280 by 1024, while its place at x 1930 stays.
        QSize size;
    };
    const std::vector<Case> cases = {
        {"on the first screen", QRect(100, 80, 900, 700), QPoint(100, 80), QSize(900, 700)},
        {"on the second screen", QRect(2000, 50, 900, 700), QPoint(2000, 50), QSize(900, 700)},
        {"half off the right edge", QRect(1700, 100, 900, 700), QPoint(1700, 100), QSize(900, 700)},
        {"a screen that is gone", QRect(3400, 100, 900, 700), std::nullopt, QSize(900, 700)},
        {"title bar above the screens", QRect(100, -200, 900, 700), std::nullopt, QSize(900, 700)},
        {"only a sliver of the title on screen", QRect(-880, 100, 900, 700), std::nullopt, QSize(900, 700)},
        {"larger than its screen", QRect(1930, 0, 1600, 1200), QPoint(1930, 0), QSize(1280, 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RestoredWindowFrame restored = restorableFrame(c.stored, screens);
        EXPECT_EQ(restored.place, c.place);
        EXPECT_EQ(restored.size, c.size);
    }
}

// Keeps one set of settings and one model for the whole test while restart() replaces the
// registry, so a frame can come back only through what was stored.
class WindowFramesTest : public ShellFixture {
protected:
    void SetUp() override {
        testApplication();
        ShellFixture::SetUp();
        appearance = std::make_unique<AppearanceController>(*settings, false);
        restart();
    }
    void TearDown() override {
        // The registry goes first, while the model, settings and controller its scenes were
        // registered with still exist.
        scenes.reset();
        ShellFixture::TearDown();
        appearance.reset();
    }
    // The scenes as the next run of the application makes them.
    void restart() {
        // The new registry is built before the assignment destroys the old one.
        scenes = std::make_unique<SceneRegistry>();
        registerApplicationScenes(*scenes, *model, *appearance);
    }
    std::unique_ptr<AppearanceController> appearance;
    std::unique_ptr<SceneRegistry> scenes;
};

TEST_F(WindowFramesTest, EachWindowComesBackAtItsSizeAndPlace) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const char* scene : {kMainScene, kSettingsScene, kTwinfoldScene}) {
        SCOPED_TRACE(scene);
        QWidget* w = scenes->open(scene);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // Within the test's screen, which is smaller than some windows' first size; Settings has one size.
        const bool fixed = w->minimumSize() == w->maximumSize();
        // A window with a minimum of 480 by 450 is first raised to 500 by 450 and then set to 521
        // by 463. The odd extra pixels keep the result apart from the minimum, so a size that was
        // not restored shows up.
        const QSize size = fixed ? w->size() : w->minimumSize().expandedTo(QSize(500, 400)) + QSize(21, 13);
        const QPoint place = screen.topLeft() + QPoint(7, 5);
        w->resize(size);
        w->move(place);
        // Lets the move and the resize take effect before close().
        QCoreApplication::processEvents();
        w->close();
        restart();
        // The pointer is taken anew from the new registry; the one from before restart() is not
        // used again.
        w = scenes->open(scene);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        EXPECT_EQ(w->size(), size);
        EXPECT_EQ(w->pos(), place);
        w->close();
    }
    // Closed and made again in the same run.
    QWidget* main = scenes->open(kMainScene);
    // These extra pixels differ from those in the loop, so a frame left over from it would not
    // pass.
    main->resize(kMainWindowMinimumSize + QSize(3, 2));
    main->close();
    // Deleted and not just closed, so the same registry has to notice that its window is gone and
    // build another one.
    delete main;
    main = scenes->open(kMainScene);
    EXPECT_EQ(main->size(), kMainWindowMinimumSize + QSize(3, 2));
}

TEST_F(WindowFramesTest, AFrameNoScreenShowsKeepsOnlyItsSize) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The stored x lies 4000 pixels past the right edge, so no part of the frame is on the screen.
    // The width is 20 over the minimum, which tells a restored width from a window that merely
    // opened at its smallest.
    ASSERT_TRUE(settings
                    ->setValue("window.main.frame", {{"x", screen.right() + 4000},
                                                     {"y", 10},
                                                     {"width", kMainWindowMinimumSize.width() + 20},
                                                     {"height", kMainWindowMinimumSize.height()},
                                                     {"maximized", false}})
                    .ok());
    QWidget* w = scenes->open(kMainScene);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->width(), kMainWindowMinimumSize.width() + 20);
    // Where the window lands is left open; it only has to touch the screen.
    EXPECT_TRUE(screen.intersects(w->frameGeometry()));
    // A value that is no frame is left alone.
    ASSERT_TRUE(settings->setValue("window.twinfold.frame", "1080x680").ok());
    // The text looks like a size but is not an object with x, y, width, height and a maximized
    // flag, so the window opens at its normal first size.
    QWidget* twinfold = scenes->open(kTwinfoldScene);
    EXPECT_EQ(twinfold->size(), kTwinfoldWindowSize);
}

}  // namespace
}  // namespace quillmere::testing
