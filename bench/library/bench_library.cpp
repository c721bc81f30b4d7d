// The photo library model on a library of 100,000 assets: building the collection tree and listing the
// "library" folder (its fetch, its count and the first page of 128 assets as a listing reads them);
// and writing a 200 MB original beside `cp` of the same stored file on the same disk.
//
// Goal for the original: at least 80% of cp's throughput. BM_WriteOriginalBesideCp times both in every
// iteration, alternating which goes first, after one untimed round of each, and reports write_MBps,
// cp_MBps and ratio_to_cp (cp time over write time: 0.8 or more meets the goal).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_home.hpp"
#include "bench/bench_support.hpp"
#include "app/library/photo_asset_list.hpp"
#include "app/library/photo_collection_tree.hpp"
#include "app/library/resource_transfer.hpp"
#include "platform/core/files.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/library.hpp"

// Measures the photo library model on one generated library, which the benchmarks here share and
// which is built on the first call of bench(). The tree and listing benchmarks only read it. The
// write benchmark first has makeBigOriginal import one large asset, then times writeResource and a
// spawned cp reading the same stored file. A setup step that fails ends the process through die,
// so no figure comes from a half-built library.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAssetCount = 100'000;
// The product is 209,715,200 bytes, so these are megabytes of 1024 * 1024, the unit the write
// benchmark's rate counters divide by.
constexpr std::size_t kOriginalBytes = 200u * 1024 * 1024;

// Ends the whole run with status 1 instead of skipping one benchmark, because the others depend on
// the same library.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_library: %s\n", what.c_str());
    std::exit(1);
}

// A private home with a generated library, for the whole run.
struct BenchLibrary {
    fs::path root;
    // Held by pointer because the library can only be opened in the constructor body, once root
    // and the environment variables are set.
    std::unique_ptr<photos::Library> library;
    // Empty until makeBigOriginal has run; being set also tells that function that the import is
    // done.
    std::optional<photos::AssetResource> bigOriginal;
    fs::path bigOriginalFile;

    BenchLibrary() {
        root = quillmere::bench::temporaryHome("quillmere-bench-library").path();
        ::setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
        ::setenv("QUILLMERE_PHOTO_LIBRARY", (root / "Photo Library").c_str(), 1);
        // The variables above are set before this opens the library, and the second one names the
        // same folder as the argument here.
        library = std::make_unique<photos::Library>(root / "Photo Library");
        if (!library->openStatus()) die("library: " + library->openStatus().error().message);
        fillAssets();
        fillCollections();
    }
    ~BenchLibrary() { library.reset(); }

    // Inserts the assets in ten batches of 10,000. There is no insert after the loop, so
    // kAssetCount has to stay a multiple of the batch size, or the remainder would be left out.
    void fillAssets() {
        // A fixed seed gives the same dates in every run, so that figures from different runs can
        // be compared.
        std::mt19937_64 random(42);
        const auto start = std::chrono::sys_days{std::chrono::year{2005} / 1 / 1};
        std::vector<photos::Asset> batch;
        for (std::size_t i = 0; i < kAssetCount; ++i) {
            photos::Asset a;
            a.mediaType = i % 10 == 0 ? photos::MediaType::video : photos::MediaType::image;
            // The offset is below 20 * 365 days, or 630,720,000 seconds, so dates run from
            // 2005-01-01 to just before 2024-12-27.
            a.creationDate = platform::Date(start) + std::chrono::seconds(random() % (20ull * 365 * 86400));
            a.favorite = i % 50 == 0;
            batch.push_back(a);
            if (batch.size() == 10'000) {
                if (!library->insertAssetsForTesting(std::move(batch), true)) die("insert assets");
                // A moved-from vector has no specified content; clear makes it empty for the next
                // batch.
                batch.clear();
            }
        }
    }

    // 40 folders of 10 albums with 3 subfolders each, 300 albums at the top and a few shared albums.
    void fillCollections() {
        // One change block creates 865 collections: 40 folders, 400 albums and 120 subfolders
        // inside them, 300 albums at the top and 5 shared albums.
        const platform::Status s = library->performChangesAndWait([](photos::LibraryChanges& changes) {
            for (int f = 0; f < 40; ++f) {
                auto folder = changes.creationRequestForCollectionList("Složka " + std::to_string(f));
                std::vector<photos::ObjectPlaceholder> children;
                for (int a = 0; a < 10; ++a) {
                    auto album = changes.creationRequestForAssetCollection("Album " + std::to_string(a));
                    // The album does not exist until the block is committed, so the placeholder
                    // stands for it when the folder takes its children below.
                    children.push_back(*album.placeholderForCreatedAssetCollection());
                }
                for (int g = 0; g < 3; ++g) {
                    auto sub = changes.creationRequestForCollectionList("Podsložka " + std::to_string(g));
                    children.push_back(*sub.placeholderForCreatedCollectionList());
                }
                folder.addChildCollections(children);
            }
            // The remainder makes titles repeat: numbers 0 to 49 occur twice among the 300, so the
            // tree also holds albums that differ only in identity.
            for (int a = 0; a < 300; ++a) changes.creationRequestForAssetCollection("Výlet " + std::to_string(a % 250));
            for (int a = 0; a < 5; ++a) changes.creationRequestForSharedAlbum("Sdílené " + std::to_string(a));
        });
        if (!s) die("collections: " + s.error().message);
    }

    // A real JPEG followed by padding up to 200 MB, imported as one asset.
    void makeBigOriginal() {
        // The benchmark function may be entered more than once in a run, for instance with
        // repetitions; the import must happen only the first time.
        if (bigOriginal) return;
        photos::DecodedImage image;
        image.width = 64;
        image.height = 64;
        image.pixels.assign(64 * 64 * 3, 128);
        auto jpeg = photos::encodeJpeg(image);
        if (!jpeg) die("jpeg");
        const fs::path file = root / "big.jpg";
        {
            // The inner scope closes the descriptor before the import below opens the file by its
            // path.
            platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!fd.valid()) die("big.jpg");
            std::string block(1 << 20, '\0');
            std::mt19937 random(1);
            // Noise rather than zeros, so that a file system that compresses data cannot shrink
            // the file. The one block is written again and again.
            for (auto& c : block) c = static_cast<char>(random());
            if (::write(fd.get(), jpeg->data(), jpeg->size()) != static_cast<ssize_t>(jpeg->size())) die("write");
            // The JPEG counts towards the total and the last write is cut to fit. With a JPEG of
            // 700 bytes there are 200 writes, the last of 1,047,876 bytes, and the file ends at
            // exactly kOriginalBytes.
            for (std::size_t written = jpeg->size(); written < kOriginalBytes; written += block.size()) {
                const std::size_t n = std::min(block.size(), kOriginalBytes - written);
                if (::write(fd.get(), block.data(), n) != static_cast<ssize_t>(n)) die("write");
            }
        }
        std::string id;
        const platform::Status s = library->performChangesAndWait([&](photos::LibraryChanges& changes) {
            auto request = changes.creationRequestForAssetFromFile(file);
            if (!request) die("import: " + request.error().message);
            // Kept outside the block because the asset can be fetched by this identifier only
            // after the change has been committed.
            id = request->placeholderForCreatedAsset().localIdentifier;
        });
        if (!s) die("import: " + s.error().message);
        fs::remove(file);
        const auto asset = library->fetchAssets(std::vector<std::string>{id}).first();
        if (!asset) die("imported asset");
        auto primary = quillmere::primaryResource(*asset, *library);
        if (!primary) die("primary resource");
        bigOriginal = primary->resource;
        // The stored file that both copies read.
        for (const auto& e : fs::recursive_directory_iterator(root / "Photo Library" / "originals")) {
            // The stored name is not known here, so the file is found by size. This holds only
            // while nothing else this large is in the library.
            if (e.is_regular_file() && e.file_size() >= kOriginalBytes) bigOriginalFile = e.path();
        }
        if (bigOriginalFile.empty()) die("stored original not found");
    }
};

// Built on first use and not deleted, so no destructor runs for it while the process exits. Each
// benchmark calls this before its timed loop, which keeps the generation out of the figures.
BenchLibrary& bench() {
    static BenchLibrary* instance = new BenchLibrary();
    return *instance;
}

void BM_CollectionTreeLoad(benchmark::State& state) {
    photos::Library& library = *bench().library;
    std::size_t entries = 0;
    for (auto _ : state) {
        const auto tree = quillmere::PhotoCollectionTree::load(library);
        entries = tree.entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_CollectionTreeLoad)->Unit(benchmark::kMillisecond);

void BM_LibraryFolderFetch(benchmark::State& state) {
    photos::Library& library = *bench().library;
    std::size_t count = 0;
    for (auto _ : state) {
        auto list = quillmere::makeAssetList(quillmere::PhotoFolder::library(), {}, {}, library);
        // Two layers are checked: the call may fail, or succeed without a list. Only then is the
        // double dereference below valid.
        if (!list.ok() || !list->has_value()) die("library fetch");
        const quillmere::PhotoAssetList& assets = **list;
        count = assets.count();
        // Reading each asset makes the first page part of the measured time; the minimum keeps the
        // index in range when there are fewer than 128.
        for (std::size_t i = 0; i < std::min<std::size_t>(128, count); ++i) {
            benchmark::DoNotOptimize(assets.at(i));
        }
    }
    state.counters["assets"] = static_cast<double>(count);
}
BENCHMARK(BM_LibraryFolderFetch)->Unit(benchmark::kMillisecond);

// Gives the wall time of one cp, including starting the process and waiting for its end.
double runCp(const fs::path& from, const fs::path& to) {
    const std::string a = from.string(), b = to.string();
    char* argv[] = {const_cast<char*>("cp"), const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()), nullptr};
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0) die("cp");
    int status = 0;
    // Anything but a normal exit with status 0 stops the run, since a cp that broke off early
    // would look fast.
    if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("cp failed");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double runWrite(const photos::AssetResource& resource, const fs::path& to) {
    const auto start = Clock::now();
    const platform::Status s = quillmere::writeResource(to, resource, {}, *bench().library);
    if (!s) die("writeResource: " + s.error().message);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_WriteOriginalBesideCp(benchmark::State& state) {
    BenchLibrary& b = bench();
    b.makeBigOriginal();
    const fs::path out = b.root / "out";
    fs::create_directories(out);
    // One untimed round of each first, so that neither starts with the stored file still cold or with
    // the import still being written back.
    runWrite(*b.bigOriginal, out / "written");
    runCp(b.bigOriginalFile, out / "copied");
    double writeSeconds = 0, cpSeconds = 0;
    int round = 0;
    for (auto _ : state) {
        // Both targets are removed outside the timed calls, so each copy creates a new file
        // instead of overwriting one.
        fs::remove(out / "written");
        fs::remove(out / "copied");
        double w, c;
        // Even rounds write first and odd rounds copy first, so neither side gains from the state
        // the other leaves behind.
        if (round++ % 2 == 0) {
            w = runWrite(*b.bigOriginal, out / "written");
            c = runCp(b.bigOriginalFile, out / "copied");
        } else {
            c = runCp(b.bigOriginalFile, out / "copied");
            w = runWrite(*b.bigOriginal, out / "written");
        }
        writeSeconds += w;
        cpSeconds += c;
        // Only the write counts as the benchmark's own time; the time of cp appears in the
        // counters alone.
        state.SetIterationTime(w);
    }
    if (fs::file_size(out / "written") != fs::file_size(b.bigOriginalFile)) die("size differs");
    // Megabytes over all rounds, matching the summed seconds: six rounds of 200 MB make 1200, and
    // 1.5 s of writing would give 800 MB/s.
    const double mb = static_cast<double>(fs::file_size(b.bigOriginalFile)) / (1024.0 * 1024.0) * round;
    state.counters["write_MBps"] = mb / writeSeconds;
    state.counters["cp_MBps"] = mb / cpSeconds;
    state.counters["ratio_to_cp"] = cpSeconds / writeSeconds;
    state.SetBytesProcessed(static_cast<std::int64_t>(fs::file_size(b.bigOriginalFile)) * round);
}
// Manual time is what makes SetIterationTime count. Six iterations are an even number, so each
// order is run three times.
BENCHMARK(BM_WriteOriginalBesideCp)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace
