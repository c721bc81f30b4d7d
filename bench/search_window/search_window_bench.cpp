// The search window over a generated library, in one process on the offscreen platform:
//
//   quillmere-search-window-bench [ASSET COUNT, default 100000]
//
// Prints the milliseconds from building the window to its first paint, the engine's own time for a
// search that stops at 200 results beside the time from "Vyhledat" to those rows painted, and the
// longest and the median frame of the map with 200 markers while it is panned and zoomed. Works in a
// private folder under $XDG_CACHE_HOME (or /tmp) that it removes at the end.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QStyleFactory>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "app/search/photo_search_engine_services.hpp"
#include "app/search/photo_search_view.hpp"
#include "app/search/search_engine.hpp"
#include "app/search/widgets/photo_search_window.hpp"
#include "app/search/widgets/search_map_view.hpp"
#include "bench/bench_qt_support.hpp"
#include "bench/bench_support.hpp"
#include "platform/photos/library.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillmere;
using bench::Clock;
using bench::msSince;
using bench::median;
using bench::waitFor;

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "search-window-bench: %s\n", what);
    std::exit(1);
}

// Notes the first paint of a widget or any widget inside it after `arm`.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* root) : root_(root) {}
    void arm() { painted = false; }
    bool painted = true;
    Clock::time_point when;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!painted && e->type() == QEvent::Paint) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && (w == root_ || root_->isAncestorOf(w))) {
                painted = true;
                when = Clock::now();
            }
        }
        return false;
    }

private:
    QWidget* root_;
};

}  // namespace

constexpr const char* kUsage =
    "usage: quillmere-search-window-bench [ASSET COUNT, default 100000]\n"
    "The search window over a generated library on the offscreen platform: first paint, a search to 200\n"
    "rows beside the engine's own time, and the map's frames with 200 markers.\n";

int main(int argc, char** argv) {
    if (quillmere::bench::helpAsked(argc, argv, kUsage)) return 0;
    quillmere::bench::cleanUpOnStop();
    const int count = argc > 1 ? std::max(200, std::atoi(argv[1])) : 100000;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const fs::path work = fs::path(cache && *cache ? cache : "/tmp") / ("quillmere-search-window-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    quillmere::bench::removeAtEnd(work);
    setenv("QUILLMERE_PHOTO_LIBRARY", (work / "library").c_str(), 1);
    { platform::photos::Library made(work / "library"); }  // the shared library opens only an existing one
    setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);

    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // The library: every asset a located photo, newest first as the library lists them.
    auto& library = platform::photos::Library::shared();
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> lat(36, 60), lon(-9, 30);
        const auto started = Clock::now();
        for (int done = 0; done < count;) {
            std::vector<platform::photos::Asset> batch;
            for (int i = 0; i < 10000 && done < count; ++i, ++done) {
                platform::photos::Asset a;
                a.mediaType = platform::photos::MediaType::image;
                a.pixelWidth = 4032;
                a.pixelHeight = 3024;
                a.creationDate = platform::dateFromSecondsSinceReferenceDate(4e8 + done * 3000.0);
                a.location = platform::photos::Location{lat(random), lon(random)};
                batch.push_back(a);
            }
            if (!library.insertAssetsForTesting(std::move(batch), true)) die("insert assets");
        }
        std::printf("library of %d assets made in %.0f ms\n", count, msSince(started));
    }

    platform::SettingsStore settings(work / "settings.json", false);
    AssetUserMetaStore userMeta(work / "meta");
    const SearchCalendar calendar = makeSearchCalendar();

    // The engine alone, a search that stops at 200 results.
    std::vector<double> engineTimes;
    for (int i = 0; i < 5; ++i) {
        const auto t = Clock::now();
        auto outcome = searchPhotos(PhotoSearchQuery{}, PhotoFolder::library(), calendar, kSearchResultLimit, {}, nullptr);
        engineTimes.push_back(msSince(t));
        if (!outcome.ok() || outcome->results.size() != 200 || !outcome->truncated) die("engine search");
    }

    // Building the window to its first paint.
    EnginePhotoSearchServices engine;
    PhotoFolder scope = PhotoFolder::library();
    const auto built = Clock::now();
    PhotoSearchView::Inputs inputs;
    inputs.selectedFolder = {[&] { return scope; }, [&](const PhotoFolder& f) { scope = f; }};
    PhotoSearchView view(std::move(inputs), engine, platform::MainThreadExecutor::shared(), settings, userMeta);
    PhotoSearchWindow window(view);
    PaintWatch watch(&window);
    app.installEventFilter(&watch);
    watch.arm();
    window.resize(1040, 700);
    window.show();
    if (!waitFor([&] { return watch.painted; }, 10000)) die("no first paint");
    const double firstPaint = std::chrono::duration<double, std::milli>(watch.when - built).count();
    waitFor([&] { return !view.state().loadingDates; }, 60000);

    // "Vyhledat" to the rows painted.
    // Each search through the window follows one by the engine alone, so that both meet the same load.
    std::vector<double> windowTimes, pairedEngine, ratios;
    for (int i = 0; i < 7; ++i) {
        {
            const auto t = Clock::now();
            auto outcome = searchPhotos(PhotoSearchQuery{}, PhotoFolder::library(), calendar, kSearchResultLimit, {}, nullptr);
            pairedEngine.push_back(msSince(t));
            if (!outcome.ok()) die("engine search");
        }
        view.resetResults();
        waitFor([] { return false; }, 20);
        const auto t = Clock::now();
        view.startSearch();
        if (!waitFor([&] { return !view.state().searching; }, 60000)) die("search did not end");
        if (std::getenv("BENCH_VERBOSE"))
            std::fprintf(stderr, "engine %.1f ms; results applied after %.1f ms\n", pairedEngine.back(), msSince(t));
        watch.arm();
        window.resultList()->viewport()->update();
        if (!waitFor([&] { return watch.painted; }, 5000)) die("rows not painted");
        if (window.resultList()->model()->rowCount() != 200) die("rows missing");
        windowTimes.push_back(std::chrono::duration<double, std::milli>(watch.when - t).count());
        ratios.push_back(windowTimes.back() / std::max(0.001, pairedEngine.back()));
    }

    // The map with the 200 results, panned and zoomed.
    SearchMapView map;
    map.resize(1000, 700);
    std::vector<SearchMapMarker> markers;
    for (const auto& r : view.state().results) {
        if (r.point) markers.push_back({r.id, r.name, {r.point->latitude, r.point->longitude}});
    }
    map.setMarkers(markers);
    map.show();
    waitFor([&] { return map.isVisible(); }, 2000);
    // The Mercator base is made once per process, on the map's first draw; it is timed apart.
    const auto baseStarted = Clock::now();
    (void)SearchMapView::baseImage();
    const double baseMade = msSince(baseStarted);
    QImage frame(map.size(), QImage::Format_ARGB32_Premultiplied);
    // The first draw of the map, as it is first shown: its labels and pin are drawn once and kept.
    double firstDraw = 0;
    {
        const auto t = Clock::now();
        QPainter painter(&frame);
        map.render(&painter);
        painter.end();
        firstDraw = msSince(t);
    }
    std::vector<double> frames;
    for (int i = 0; i < 120; ++i) {
        // As the mouse moves it: a drag step, or a notch of the wheel.
        if (i % 3 == 2) {
            map.zoomAt(QPointF(300 + i, 250), i % 2 ? 1.25 : 0.8);
        } else {
            map.panBy((i % 7) * 6 - 18, (i % 5) * 5 - 10);
        }
        const auto t = Clock::now();
        QPainter painter(&frame);
        map.render(&painter);
        painter.end();
        frames.push_back(msSince(t));
        if (std::getenv("BENCH_VERBOSE") && frames.back() > 16)
            std::fprintf(stderr, "frame %d: %.1f ms at world %.0f\n", i, frames.back(), map.camera().worldSize);
    }

    std::printf("window built to first paint: %.1f ms (goal < 300)\n", firstPaint);
    std::printf("engine search of 200 results: median %.1f ms\n", median(engineTimes));
    std::printf("Vyhledat to 200 rows painted: median %.1f ms, median ratio to the engine run just before %.2fx "
                "(goal < 1.5x)\n",
                median(windowTimes), median(ratios));
    std::printf("map base made from the world image once: %.1f ms\n", baseMade);
    std::printf("map's first draw with its labels: %.1f ms\n", firstDraw);
    std::printf("map with %zu markers, %zu frames panned and zoomed: median %.2f ms, longest %.2f ms (goal < 16)\n",
                markers.size(), frames.size(), median(frames), *std::max_element(frames.begin(), frames.end()));

    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
