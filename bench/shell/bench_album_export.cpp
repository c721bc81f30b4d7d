// An album export of 200 photos through the main window's export card beside the export engine
// called directly on the same album, alternating which goes first, after one untimed round of each.
//
// Goal: the card adds less than 5 % to the run, and the main thread never stalls longer than 50 ms
// while it runs. Reported: median seconds of each, the overhead in percent and the longest gap
// between two ticks of a 5 ms timer on the main thread during the card's runs.
//
//   build/bench/shell/bench_album_export [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/shell/album_export.hpp"
#include "app/shell/quillmere_model.hpp"
#include "app/shell/widgets/export_card.hpp"
#include "bench/bench_support.hpp"
#include "platform/core/files.hpp"
#include "platform/core/tasks.hpp"
#include "platform/desktop/executor.hpp"
#include "platform/desktop/settings_store.hpp"
#include "tests/support/generated_library.hpp"
#include "tests/support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using quillmere::testing::TemporaryHome;
using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 200;

// Answers the card's folder question at once with whatever folder holds at that moment, so a click
// leads to an export without a dialog. throughCard sets folder before each click.
class ChosenFolder final : public quillmere::FolderPanel {
public:
    std::optional<fs::path> chooseFolder(const std::string&, const std::string&) override { return folder; }
    fs::path folder;
};

}  // namespace

constexpr const char* kUsage =
    "usage: bench_album_export [ROUNDS, default 5]\n"
    "An album export of 200 photos through the main window's export card beside the export engine called\n"
    "directly: the card's overhead and the longest main-thread stall.\n";

int main(int argc, char** argv) {
    if (quillmere::bench::helpAsked(argc, argv, kUsage)) return 0;
    quillmere::bench::cleanUpOnStop();
    // atoi gives 0 for text that is not a number, and max lifts 0 and negative counts to 1, so the
    // medians have at least one sample.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TemporaryHome home("quillmere-bench-album-export");
    quillmere::bench::removeAtEnd(home.path());
    quillmere::testing::GeneratedLibrary generated(home);
    // Qt picks its platform plugin while this object is built, so QT_QPA_PLATFORM has to be set
    // before it. The overwrite flag 0 leaves a value from the caller's environment in force.
    QApplication app(argc, argv);

    std::vector<fs::path> files;
    for (int i = 0; i < kPhotos; ++i)
        files.push_back(quillmere::testing::writeNoisyJpeg(home.folder("media") / ("p" + std::to_string(i) + ".jpg"),
                                                           1024, 768, static_cast<unsigned>(i + 1)));
    const auto assets = quillmere::testing::importFiles(generated.library(), files);
    const std::string album = quillmere::testing::createAlbum(generated.library(), "Dovolená", assets);
    const quillmere::FolderEntry entry{quillmere::PhotoFolder::album(album), "Dovolená",
                                       quillmere::PhotoFolder::albums(), {}};

    // Both ways of exporting pass this same object to runAlbumExport, so they differ only in what
    // surrounds the engine.
    quillmere::ExportEnvironment environment;
    environment.library = &generated.library();
    environment.stateFolder = home.folder("state");

    platform::SettingsStore settings(home.path() / "settings.json", false);
    quillmere::ShellServices services;
    services.executor = &platform::MainThreadExecutor::shared();
    services.settings = &settings;
    services.exportAlbum = [&](const quillmere::AlbumExportJob& job, quillmere::ExportProgress progress,
                               std::stop_token stop, std::function<void(platform::Result<quillmere::ExportReport>)> done) {
        // The pool job runs after this function has returned, so job, progress, stop and done are
        // captured by copy. The environment is captured by reference and has to outlive the job.
        // done is called on the pool thread, not the main one.
        platform::ThreadPool::shared().post([&, job, progress, stop, done] {
            done(quillmere::runAlbumExport(job, platform::photos::AuthorizationStatus::authorized, progress, stop,
                                           environment));
        });
    };
    quillmere::QuillmereModel model(services);
    model.setAlbums({{entry, "Dovolená"}});
    model.setSelection(entry.folder);
    quillmere::ExportCard card(model);
    // The card takes ownership below; this raw pointer stays only to set the folder for each run
    // and is valid as long as the card lives.
    auto* panel = new ChosenFolder;
    card.setFolderPanel(std::unique_ptr<quillmere::FolderPanel>(panel));
    card.resize(420, 300);
    card.show();

    int run = 0;
    // The counter gives each run a folder name of its own, out-0, out-1 and so on, so no export
    // meets the files of an earlier one.
    auto freshFolder = [&] {
        const fs::path folder = home.folder("out-" + std::to_string(run++));
        return folder;
    };
    // Runs the engine on the main thread and blocks until it is finished. The progress callback
    // does nothing and the empty stop token never asks for a stop. Removing the output comes after
    // the clock is read.
    auto direct = [&] {
        const fs::path folder = freshFolder();
        quillmere::AlbumExportJob job{entry, folder, false, {}};
        const auto start = Clock::now();
        auto report = quillmere::runAlbumExport(job, platform::photos::AuthorizationStatus::authorized,
                                                [](int, int) {}, {}, environment);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!report || report->written != kPhotos) {
            std::fprintf(stderr, "bench_album_export: the direct export failed\n");
            std::exit(1);
        }
        (void)platform::removeTree(folder);
        return seconds;
    };
    double longestStall = 0;
    // Clicks the card's button and runs an event loop until the model's progress is empty again,
    // then returns the seconds between.
    auto throughCard = [&] {
        panel->folder = freshFolder();
        QEventLoop loop;
        // The loop is the connection's context object, so the connection ends with it. Without
        // that, the next run's signals would call a lambda that refers to a destroyed loop.
        QObject::connect(&model, &quillmere::QuillmereModel::exportProgressChanged, &loop, [&] {
            if (!model.exportProgress()) loop.quit();
        });
        QElapsedTimer sinceTick;
        QTimer ticks;
        ticks.setInterval(5);
        double stall = 0;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            // Nanoseconds become milliseconds. The gap includes the timer's own interval, so an
            // idle main thread reads about 5 ms rather than 0.
            stall = std::max(stall, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        const auto start = Clock::now();
        // Started before the click, so the first gap also contains the work that click() does
        // synchronously before the loop begins.
        sinceTick.start();
        ticks.start();
        card.chooseButton()->click();
        loop.exec();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ticks.stop();
        if (!model.exportReport() || model.exportReport()->written != kPhotos) {
            std::fprintf(stderr, "bench_album_export: the export through the card failed: %s\n",
                         model.error().value_or("").c_str());
            std::exit(1);
        }
        longestStall = std::max(longestStall, stall);
        (void)platform::removeTree(panel->folder);
        return seconds;
    };

    (void)direct();
    (void)throughCard();
    // Drops the stall of the untimed round, so the maximum covers the counted rounds only.
    longestStall = 0;
    std::vector<double> directTimes, cardTimes;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            directTimes.push_back(direct());
            cardTimes.push_back(throughCard());
        } else {
            cardTimes.push_back(throughCard());
            directTimes.push_back(direct());
        }
    }
    const double d = quillmere::bench::median(directTimes), c = quillmere::bench::median(cardTimes);
    std::printf("album export of %d photos, %d rounds\n", kPhotos, rounds);
    std::printf("  engine directly: %.3f s (median)\n", d);
    std::printf("  through the card: %.3f s (median)\n", c);
    // A positive figure means the card is slower: 2.00 s directly and 2.05 s through the card give
    // +2.5 %.
    std::printf("  overhead: %+.1f %% (goal < 5 %%)\n", (c - d) / d * 100.0);
    std::printf("  longest main-thread stall: %.1f ms (goal < 50 ms)\n", longestStall);
    return 0;
}
