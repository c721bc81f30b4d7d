// Importing 1,000 small JPEGs (generated once, 160 x 120 with EXIF dates and GPS) into a fresh library
// through the photo-library tool's import: collection, metadata, copying and the catalog transactions.
// Goal: more than 200 files a second; the `files_per_second` counter reports the rate.
// BM_ReadMetadata reads the metadata of the same files alone, for comparison.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_home.hpp"
#include "bench/bench_support.hpp"
#include "platform/photos/demo_library.hpp"
#include "platform/photos/media_metadata.hpp"
#include "platform/photos/photo_library_tool.hpp"

namespace {

namespace fs = std::filesystem;
namespace photos = platform::photos;

// File names carry a four-digit number, so up to 10,000 files keep names of equal length.
constexpr int kFiles = 1000;

// std::exit destroys finished static objects, so a failure inside a benchmark still removes the
// fixture's folder.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_photos_import: %s\n", what.c_str());
    std::exit(1);
}

// A private home and the generated JPEGs, for the whole run.
struct Fixture {
    fs::path root;
    fs::path input;
    // Used by the metadata benchmark only; the import is given the input folder and finds the
    // files itself.
    std::vector<fs::path> files;

    Fixture() {
        root = quillmere::bench::temporaryHome("quillmere-bench-import").path();
        ::setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
        input = root / "input";
        fs::create_directories(input);
        for (int i = 0; i < kFiles; ++i) {
            photos::GeneratedPhoto photo;
            photo.width = 160;
            photo.height = 120;
            photo.seed = std::uint32_t(i + 1);
            // Dates lie one hour apart, so the 1,000 files span 999 hours, a little under 42 days.
            photo.dateTaken = platform::dateFromNanosecondsSinceEpoch((1'500'000'000LL + i * 3600LL) * 1'000'000'000LL);
            photo.utcOffsetMinutes = 60;
            photo.latitude = 50.0 + i * 0.001;
            photo.longitude = 14.0 + i * 0.001;
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
            fs::path file = input / name;
            if (!photos::writeGeneratedPhoto(file, photo)) die("cannot write " + file.string());
            files.push_back(file);
        }
    }
    ~Fixture() {
        // The error code overload is used because an exception leaving a destructor would end the
        // process.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ImportThousandJpegs(benchmark::State& state) {
    Fixture& f = fixture();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder in each round, so that no import meets files a former round already brought
        // in. The tool's arguments do not name the library; the environment variable set next
        // does.
        fs::path library = f.root / ("library-" + std::to_string(round++));
        ::setenv("QUILLMERE_PHOTO_LIBRARY", library.c_str(), 1);
        // The tool's output is collected here, which keeps terminal writes out of the time and
        // lets a failure show what was printed.
        std::ostringstream out, err;
        photos::ToolContext context{out, err, false, nullptr};
        state.ResumeTiming();
        int rc = photos::runPhotoLibraryTool({"import", f.input.string()}, context);
        state.PauseTiming();
        if (rc != photos::kToolSuccess) die("import failed: " + out.str() + err.str());
        std::error_code ec;
        fs::remove_all(library, ec);
        // The timer has to run again at the end of the body, because the next round starts by
        // pausing it.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    // This kind of counter is multiplied by the iterations and divided by the time: three rounds
    // in 12 s give 1000 * 3 / 12 = 250 files a second.
    state.counters["files_per_second"] =
        benchmark::Counter(double(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}
// Real time, because the CPU time of the calling thread would leave out waiting for the disk.
BENCHMARK(BM_ImportThousandJpegs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReadMetadata(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        for (const auto& file : f.files) {
            auto m = photos::readMediaMetadata(file, file.filename().string());
            if (!m) die("metadata: " + m.error().message);
            benchmark::DoNotOptimize(m->pixelWidth);
        }
    }
    state.counters["files_per_second"] =
        benchmark::Counter(double(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadMetadata)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
