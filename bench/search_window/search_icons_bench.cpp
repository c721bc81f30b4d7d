// The icon layout of the search window and its quick look over 12-megapixel photos, in one process on
// the offscreen platform:
//
//   quillmere-search-icons-bench [PHOTO COUNT, default 200]
//
// Makes a library of 4000 x 3000 JPEGs and prints, beside their goals:
// - the thumbnails of every icon cell, cold (a fresh catalog server, nothing rendered yet), from the
//   results shown until the last thumbnail is in its cell, against vipsthumbnail --size 512x512 on the
//   library's own originals, run as as many processes at once as the grid has loading threads;
// - every frame while the grid is scrolled from top to bottom and back;
// - the quick look of one photo, from opening until the picture is shown;
// - the private memory the grid adds once every thumbnail is shown, and what is left of it after the
//   window closes.
// The originals are read once before anything is timed, so both sides find them in the page cache.
// Works in a private folder under $XDG_CACHE_HOME (or /tmp) that goes at the end.
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QStyleFactory>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/catalog_server/catalog_server.hpp"
#include "app/search/photo_search_engine_services.hpp"
#include "app/search/photo_search_view.hpp"
#include "app/search/widgets/photo_search_window.hpp"
#include "app/search/widgets/search_icon_grid.hpp"
#include "app/search/widgets/search_preview_dialog.hpp"
#include "bench/bench_qt_support.hpp"
#include "bench/bench_support.hpp"
#include "platform/core/tasks.hpp"
#include "platform/photos/library.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using bench::Clock;
using bench::msSince;
using bench::median;
using bench::waitFor;

// Private memory of this process (Private_Clean + Private_Dirty), in kB.
long privateKB() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    long total = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            total += std::atol(line.c_str() + line.find(':') + 1);
    }
    return total;
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "search-icons-bench: %s\n", what);
    std::exit(1);
}

// A photo-like 12-megapixel picture: soft gradients, shapes and a little grain.
QImage makePhoto(int seed) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter p(&image);
    QRandomGenerator random(quint32(seed) * 7919u + 1);
    QLinearGradient sky(0, 0, 0, 3000);
    sky.setColorAt(0, QColor::fromHsv(random.bounded(360), 120, 230));
    sky.setColorAt(1, QColor::fromHsv(random.bounded(360), 160, 90));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 60; ++i) {
        QColor c = QColor::fromHsv(random.bounded(360), 80 + random.bounded(170), 60 + random.bounded(190));
        c.setAlpha(90 + random.bounded(160));
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(random.bounded(4000), random.bounded(3000)), 80 + random.bounded(700), 60 + random.bounded(500));
    }
    p.end();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(13)) - 6;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255), std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return image;
}

// Runs the programs at once and waits for all of them; false when one fails.
bool runAll(const std::vector<std::vector<std::string>>& commands) {
    std::vector<pid_t> running;
    for (const auto& args : commands) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
        running.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : running) {
        int status = 0;
        if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (quillmere::bench::helpAsked(argc, argv, "quillmere-search-icons-bench [PHOTO COUNT, default 200]\n")) return 0;
    quillmere::bench::cleanUpOnStop();
    // The allocator as the program sets it up.
    mallopt(M_ARENA_MAX, 2);
    const int count = argc > 1 ? std::clamp(std::atoi(argv[1]), 10, 200) : 200;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const fs::path work = fs::path(cache && *cache ? cache : "/tmp") / ("quillmere-search-icons-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "media");
    quillmere::bench::removeAtEnd(work);
    setenv("QUILLMERE_PHOTO_LIBRARY", (work / "library").c_str(), 1);
    { platform::photos::Library made(work / "library"); }  // the shared library opens only an existing one
    setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);

    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // The photos: a few distinct pictures, each in several files, imported into the library.
    {
        const auto started = Clock::now();
        const int distinct = std::min(count, 10);
        std::vector<fs::path> made;
        for (int i = 0; i < distinct; ++i) {
            const fs::path file = work / "media" / ("source-" + std::to_string(i) + ".jpg");
            if (!makePhoto(i).save(QString::fromStdString(file.string()), "JPEG", 88)) die("write a photo");
            made.push_back(file);
        }
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i) {
            const fs::path file = work / "media" / ("IMG_" + std::to_string(1000 + i) + ".jpg");
            fs::copy_file(made[std::size_t(i % distinct)], file);
            files.push_back(file);
        }
        auto& library = platform::photos::Library::shared();
        auto status = library.performChangesAndWait([&](platform::photos::LibraryChanges& changes) {
            for (const auto& f : files) (void)changes.creationRequestForAssetFromFile(f);
        });
        if (!status.ok()) die("import the photos");
        std::printf("%d photos of 4000 x 3000 made and imported in %.0f ms\n", count, msSince(started));
    }
    std::vector<std::string> originals;
    // The library keeps each original under a name of its own in "originals".
    for (const auto& entry : fs::recursive_directory_iterator(work / "library" / "originals")) {
        if (entry.is_regular_file()) originals.push_back(entry.path().string());
    }
    if (int(originals.size()) != count) die("originals not found in the library");
    // Both sides read the files from the page cache.
    for (const auto& f : originals) {
        std::ifstream in(f, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
        }
    }
    const std::size_t threads = SearchIconGrid::loaderPool().threadCount();

    // vipsthumbnail on the same files, as many processes at once as the grid has threads.
    double vipsMs = 0;
    {
        fs::create_directories(work / "vips");
        std::vector<std::vector<std::string>> commands(threads);
        for (auto& c : commands) c = {"vipsthumbnail", "--size", "512x512", "-o", (work / "vips").string() + "/%s.jpg[Q=80]"};
        for (std::size_t i = 0; i < originals.size(); ++i) commands[i % threads].push_back(originals[i]);
        const auto t = Clock::now();
        if (!runAll(commands)) die("vipsthumbnail failed");
        vipsMs = msSince(t);
    }

    platform::SettingsStore settings(work / "settings.json", false);
    (void)settings.setString(kResultLayoutKey, "icons");
    AssetUserMetaStore userMeta(work / "meta");
    EnginePhotoSearchServices engine;
    PhotoFolder scope = PhotoFolder::library();
    PhotoSearchView::Inputs inputs;
    inputs.selectedFolder = {[&] { return scope; }, [&](const PhotoFolder& f) { scope = f; }};
    inputs.canReveal = true;
    inputs.actions.thumbnail = [](const std::string& id, std::stop_token stop) {
        return CatalogServer::shared().searchThumbnail(id, stop);
    };
    PhotoSearchView view(std::move(inputs), engine, platform::MainThreadExecutor::shared(), settings, userMeta);
    PhotoSearchWindow window(view);
    window.resize(1040, 760);
    window.show();
    waitFor([&] { return !view.state().loadingDates; }, 60000);

    // Hidden while the search runs, so that the clock starts when the cells are first shown.
    SearchIconGrid* grid = window.iconGrid();
    const long privateBefore = privateKB();
    view.startSearch();
    if (!waitFor([&] { return !view.state().searching; }, 60000)) die("search did not end");
    if (int(view.state().results.size()) != count) die("results missing");
    const auto shown = Clock::now();
    if (!waitFor([&] { return grid->isVisible(); }, 5000)) die("grid not shown");
    if (!waitFor([&] { return grid->shownThumbnails() == count; }, 600000)) die("thumbnails missing");
    const double gridMs = msSince(shown);
    waitFor([] { return false; }, 300);
    const long privateShown = privateKB();

    // Scrolling: each frame painted at once, top to bottom and back in steps of a wheel notch.
    std::vector<double> frames;
    QScrollBar* bar = grid->verticalScrollBar();
    const int step = bar->singleStep() * 3;
    auto frameAt = [&](int value) {
        bar->setValue(value);
        const auto t = Clock::now();
        grid->viewport()->repaint();
        frames.push_back(msSince(t));
    };
    for (int v = 0; v <= bar->maximum(); v += step) frameAt(v);
    for (int v = bar->maximum(); v >= 0; v -= step) frameAt(v);
    const double longest = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());

    // The quick look of a 12-megapixel photo, opening to the picture drawn.
    std::vector<double> previews;
    for (int i = 0; i < 5; ++i) {
        SearchPreviewDialog::Options options;
        options.result = view.state().results[std::size_t(i)];
        const auto t = Clock::now();
        SearchPreviewDialog dialog(options, &window);
        dialog.show();
        if (!waitFor([&] { return dialog.model().content() == SearchPreviewModel::Content::picture; }, 10000))
            die("preview not shown");
        dialog.repaint();
        previews.push_back(msSince(t));
        dialog.close();
    }

    window.close();
    waitFor([] { return false; }, 500);
    const long privateClosed = privateKB();

    const double ours = count / (gridMs / 1000.0);
    const double theirs = count / (vipsMs / 1000.0);
    std::printf("%d icon cells, cold thumbnails until all shown: %.0f ms (%.1f per second) on %zu threads\n", count,
                gridMs, ours, threads);
    std::printf("vipsthumbnail --size 512x512 on the same files, %zu processes: %.0f ms (%.1f per second)\n", threads,
                vipsMs, theirs);
    std::printf("icon grid throughput against vipsthumbnail: %.2fx (goal >= 0.8x)\n", ours / theirs);
    std::printf("icon grid scrolled, %zu frames: median %.2f ms, longest %.2f ms (goal every frame < 16)\n", frames.size(),
                median(frames), longest);
    std::printf("quick look of a 12 MP photo shown: median %.0f ms, longest %.0f ms (goal < 300)\n", median(previews),
                *std::max_element(previews.begin(), previews.end()));
    std::printf("icon grid of %d: private memory +%.0f MB with every thumbnail shown (goal <= 80 MB), +%.0f MB after "
                "the window closed\n",
                count, (privateShown - privateBefore) / 1024.0, (privateClosed - privateBefore) / 1024.0);
    return 0;
}
