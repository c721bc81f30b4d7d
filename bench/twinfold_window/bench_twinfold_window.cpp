// The Twinfold window under the offscreen platform, in a private home:
//   - switching the left pane between an album of 500 assets and a local folder of 10,000 files, timed
//     until the new rows are in place and the window has painted (goal: under 200 ms each), while a
//     5 ms timer measures the longest stretch the main thread was blocked (goal: never over 50 ms);
//   - copying 1 GB (100 files of 10 MB) between the panes while a 5 ms timer measures the longest stretch
//     the main thread was blocked (goal: never over 50 ms) and the window repaints.
// Usage: bench_twinfold_window [--small] (a tenth of the copy, for a quick look).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/twinfold/twinfold_controls.hpp"
#include "app/twinfold/widgets/twinfold_window.hpp"
#include "bench/bench_qt_support.hpp"
#include "bench/bench_support.hpp"
#include "platform/core/files.hpp"
#include "platform/desktop/executor.hpp"
#include "tests/support/generated_library.hpp"

using namespace quillmere;
using namespace quillmere::testing;
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: bench_twinfold_window [--small]\n"
    "The Twinfold window on the offscreen platform: switching a pane between an album of 500 assets and a\n"
    "folder of 10,000 files, and a 1 GB copy, with the longest main-thread block (--small: a tenth of\n"
    "the copy).\n";

int main(int argc, char** argv) {
    if (quillmere::bench::helpAsked(argc, argv, kUsage)) return 0;
    quillmere::bench::cleanUpOnStop();
    const bool small = argc > 1 && std::strcmp(argv[1], "--small") == 0;
    TemporaryHome home("twinfold-window-bench");
    quillmere::bench::removeAtEnd(home.path());
    // After the private home, which clears the display settings it inherits.
    home.environment().set("QT_QPA_PLATFORM", "offscreen");
    GeneratedLibrary generated(home, home.path() / "Photo Library");
    QApplication app(argc, argv);
    auto& library = generated.library();

    std::vector<platform::photos::Asset> assets(500);
    for (std::size_t i = 0; i < assets.size(); ++i) {
        assets[i].mediaType = platform::photos::MediaType::image;
        assets[i].creationDate = utcDate(2024, 1, 1) + std::chrono::minutes(i);
    }
    auto ids = library.insertAssetsForTesting(assets).valueOr({});
    const std::string album = createAlbum(library, "Velké album", ids);
    const fs::path many = home.home() / "many";
    (void)platform::createDirectories(many);
    for (int i = 0; i < 10000; ++i) (void)platform::atomicWriteFile(many / ("soubor-" + std::to_string(i) + ".txt"), "x", 0644);
    const fs::path source = home.home() / "source";
    const fs::path target = home.home() / "target";
    (void)platform::createDirectories(source);
    (void)platform::createDirectories(target);
    const int files = small ? 10 : 100;
    const std::string block(10 << 20, 'q');
    for (int i = 0; i < files; ++i) (void)platform::atomicWriteFile(source / ("velky-" + std::to_string(i) + ".bin"), block, 0644);

    platform::SettingsStore settings(home.path() / "settings.json", false);
    TwinfoldEnvironment base;
    base.library = &library;
    base.settings = &settings;
    base.mainExecutor = &platform::MainThreadExecutor::shared();
    auto env = TwinfoldEnvironment::standard(std::move(base));
    TwinfoldWindow window(env, nullptr);
    window.resize(1080, 680);
    window.show();
    QCoreApplication::processEvents();
    auto& view = window.view();

    // The longest gap between two ticks of a 5 ms timer: how long the main thread was held up.
    QElapsedTimer since;
    qint64 worst = 0;
    int paints = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        worst = std::max(worst, since.restart());
        window.update();
        ++paints;
    });
    auto startTicking = [&] {
        worst = 0;
        paints = 0;
        since.start();
        ticker.start();
    };
    auto waitForListings = [&] {
        if (!quillmere::bench::waitFor([&] { return !view.left().loading() && !view.right().loading(); }, 60000)) {
            std::fprintf(stderr, "a listing did not finish within a minute\n");
            std::exit(1);
        }
    };

    auto switchTo = [&](ManagerLocation location) {
        QElapsedTimer t;
        t.start();
        view.left().setLocation(std::move(location));
        view.left().reload();
        waitForListings();
        QCoreApplication::processEvents();
        (void)window.grab();  // paints the whole window
        return t.elapsed();
    };
    std::vector<qint64> albumTimes, folderTimes;
    startTicking();
    for (int round = 0; round < 5; ++round) {
        albumTimes.push_back(switchTo(ManagerLocation::photos(PhotoFolder::album(album))));
        folderTimes.push_back(switchTo(ManagerLocation::local(many)));
    }
    ticker.stop();
    const qint64 switchWorst = worst;
    std::sort(albumTimes.begin(), albumTimes.end());
    std::sort(folderTimes.begin(), folderTimes.end());
    std::printf("album of 500 assets painted: median %lld ms, worst %lld ms (goal < 200)\n",
                (long long)albumTimes[2], (long long)albumTimes.back());
    std::printf("folder of 10,000 files painted: median %lld ms, worst %lld ms (goal < 200)\n",
                (long long)folderTimes[2], (long long)folderTimes.back());
    std::printf("while switching, main thread blocked at most %lld ms (goal <= 50), grabs included\n",
                (long long)switchWorst);

    view.left().setLocation(ManagerLocation::local(source));
    view.left().reload();
    view.right().setLocation(ManagerLocation::local(target));
    view.right().reload();
    waitForListings();
    std::set<std::string> all;
    for (const auto& item : view.left().items()) all.insert(item.id);
    view.left().setSelection(all);
    QElapsedTimer total;
    total.start();
    startTicking();
    transferSelection(view, view.left(), view.right(), false);
    while (view.busy() || view.pendingWork() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    std::printf("copy of %d MB: %lld ms, main thread blocked at most %lld ms (goal <= 50), %d repaint ticks\n",
                files * 10, (long long)total.elapsed(), (long long)worst, paints);
    return 0;
}
