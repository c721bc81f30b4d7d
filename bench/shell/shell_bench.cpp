// The main window over a library, in one process on the offscreen platform:
//
//   quillmere-shell-bench LIBRARY [REFRESHES]
//
// Prints the milliseconds from the start of the program to the main window's first paint, the time
// until the launch refresh has ended (the album list read), the longest gap between two ticks of a
// 1 ms main-thread timer during REFRESHES refreshes (default 5), and for comparison how long building
// the album tree takes when done on the calling thread. Runs in a private home under
// $XDG_CACHE_HOME (or /tmp) that it removes at the end.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/library/photo_collection_tree.hpp"
#include "app/shell/widgets/application_scenes.hpp"
#include "app/shell/widgets/main_window.hpp"
#include "bench/bench_qt_support.hpp"
#include "bench/bench_support.hpp"
#include "platform/core/files.hpp"
#include "platform/photos/library.hpp"

namespace {

namespace fs = std::filesystem;
using quillmere::bench::Clock;
using quillmere::bench::msSince;
using quillmere::bench::waitFor;
// Set during static initialisation, before the body of main, so the times measured from it include
// setting up the home, Qt and the model.
const Clock::time_point programStart = Clock::now();

// Notes when the first paint event reaches the watched window; -1 means none has come yet. A
// filter runs before the window handles the event, so the time is the start of that paint.
// Returning false lets the window go on to paint.
class PaintWatch : public QObject {
public:
    double firstPaint = -1;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && firstPaint < 0) firstPaint = msSince(programStart);
        return false;
    }
};

// The longest gap between ticks of a 1 ms timer while it runs.
class StallWatch : public QObject {
public:
    StallWatch() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = msSince(programStart);
            // The first tick after start() has no predecessor, so it only sets last_. Ticks at 10,
            // 11 and 41 ms leave longest at 30.
            if (last_ >= 0) longest = std::max(longest, now - last_);
            last_ = now;
        });
    }
    // Clears the maximum as well as the last tick, so each start() opens a separate measuring
    // period. Read longest before calling it again.
    void start() {
        longest = 0;
        last_ = -1;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double longest = 0;

private:
    QTimer timer_;
    double last_ = -1;
};

}  // namespace

constexpr const char* kUsage =
    "usage: quillmere-shell-bench LIBRARY [REFRESHES, default 5]\n"
    "The main window over LIBRARY on the offscreen platform: first paint, the launch refresh and the\n"
    "longest main-thread stall during REFRESHES refreshes.\n";

int main(int argc, char** argv) {
    if (quillmere::bench::helpAsked(argc, argv, kUsage)) return 0;
    quillmere::bench::cleanUpOnStop();
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillmere-shell-bench LIBRARY [REFRESHES]\n");
        return 2;
    }
    // Text that is not a number gives 0, which skips the refresh loop.
    const int refreshes = argc > 2 ? std::atoi(argv[2]) : 5;
    // Read before the loop below points XDG_CACHE_HOME into the private home. An empty value
    // counts as unset.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // The process id keeps benches running at the same time out of each other's homes.
    fs::path home = fs::path(cache && *cache ? cache : "/tmp") / ("quillmere-shell-bench-" + std::to_string(getpid()));
    fs::create_directories(home / "run");
    quillmere::bench::removeAtEnd(home);
    // The XDG base directory rules want the runtime directory open to its owner alone.
    fs::permissions(home / "run", fs::perms::owner_all);
    // These have to be in place before Qt, the services and the shared photo library are created
    // below, since a value read earlier would lead to the user's own folders.
    for (auto [name, value] : {std::pair{"HOME", home}, {"XDG_CONFIG_HOME", home / ".config"},
                               {"XDG_DATA_HOME", home / ".local/share"}, {"XDG_CACHE_HOME", home / ".cache"},
                               {"XDG_RUNTIME_DIR", home / "run"}, {"QUILLMERE_PHOTO_LIBRARY", fs::path(argv[1])}}) {
        ::setenv(name, value.c_str(), 1);
    }
    ::setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // Qt is shown the program name alone, so it does not take LIBRARY or REFRESHES for options of
    // its own.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    platform::SettingsStore settings(home / "settings.json", false);
    quillmere::ShellServices services = quillmere::ShellServices::system(platform::MainThreadExecutor::shared());
    services.settings = &settings;
    // Reports success without opening anything, so no file manager can start during the run.
    services.openLocation = [](const fs::path&) { return true; };
    quillmere::QuillmereModel model(services);
    quillmere::AppearanceController appearance(settings, false);
    quillmere::SceneRegistry scenes;
    quillmere::registerApplicationScenes(scenes, model, appearance);
    PaintWatch paints;
    StallWatch stalls;
    stalls.start();
    QWidget* window = scenes.open(quillmere::kMainScene);
    window->installEventFilter(&paints);
    if (!waitFor([&] { return paints.firstPaint >= 0; }, 30000)) return 1;
    // A ready catalog is not enough; the album list must have rows too. A timeout here prints a
    // message and the run goes on, whereas a missing first paint ends it.
    if (!waitFor([&] { return model.catalogReady() && !model.albums().empty(); }, 120000)) {
        std::fprintf(stderr, "the launch refresh did not end\n");
    }
    const double launched = msSince(programStart);
    // Copied now because the first stalls.start() of the refresh loop sets longest back to 0.
    const double launchStall = stalls.longest;

    double worst = 0, total = 0;
    for (int i = 0; i < refreshes; ++i) {
        stalls.start();
        const auto t = Clock::now();
        quillmere::MainTask task = model.refresh();
        // task.done() is polled while the main thread keeps ticking, which is what lets the stall
        // watch see gaps during the refresh.
        waitFor([&] { return task.done(); }, 120000);
        total += msSince(t);
        worst = std::max(worst, stalls.longest);
    }
    stalls.stop();

    const auto t = Clock::now();
    // Loads the tree and derives the rows in one blocking call, with no event loop in between, as
    // the yardstick for the refreshes above.
    const auto rows = quillmere::PhotoCollectionTree::load(platform::photos::Library::shared()).albumChoices();
    const double treeMs = msSince(t);

    std::printf("library                          %s\n", argv[1]);
    std::printf("assets                           %zu\n", platform::photos::Library::shared().fetchAssets().count());
    std::printf("album rows                       %zu\n", rows.size());
    std::printf("first paint after start          %.1f ms\n", paints.firstPaint);
    std::printf("launch refresh ended after       %.1f ms\n", launched);
    std::printf("longest stall until then         %.1f ms\n", launchStall);
    // With no refreshes the divisor becomes 1 and the mean prints as 0.0.
    std::printf("refresh, mean of %d               %.1f ms\n", refreshes, total / std::max(refreshes, 1));
    std::printf("longest stall during refreshes   %.1f ms\n", worst);
    std::printf("album tree on the calling thread %.1f ms\n", treeMs);
    // _Exit neither flushes stdio nor runs destructors or atexit handlers. Without this flush,
    // output sent to a pipe or file could be lost, and the home has to be removed by hand before
    // leaving.
    std::fflush(stdout);
    (void)platform::removeTree(home);
    std::_Exit(0);
}
