// Fetches on a generated library of 100,000 assets, inserted straight into the catalog.
// Goals: fetch and walk all assets in creation-date order under 0.3 s; a 100,000-asset fetch result
// under 16 MB.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_home.hpp"
#include "bench/bench_support.hpp"
#include "platform/photos/library.hpp"

namespace {

namespace fs = std::filesystem;
using namespace platform::photos;

constexpr int kAssets = 100'000;
// Must not exceed kAssets: the album takes this many identifiers from the front of the inserted
// ones.
constexpr int kAlbumSize = 10'000;

struct Generated {
    fs::path root;
    std::unique_ptr<Library> library;
    // Fetched back after the album was committed, ready to be passed to a fetch.
    AssetCollection album;
};

// Builds the library on the first call and shares it afterwards. The benchmarks call it before
// their loops, so the generation is not timed.
Generated& generated() {
    static std::unique_ptr<Generated> g = [] {
        auto out = std::make_unique<Generated>();
        out->root = quillmere::bench::temporaryHome("bench-photos").path();
        ::setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
        out->library = std::make_unique<Library>(out->root / "library");
        std::vector<Asset> assets(kAssets);
        // Values depend on i alone, so each run gets the same catalog. Asset 1 is dated
        // 1,400,003,163 seconds after the epoch, and the 200 assets 7, 507, 1007 and so on get no
        // date.
        for (int i = 0; i < kAssets; ++i) {
            Asset& a = assets[static_cast<std::size_t>(i)];
            a.mediaType = i % 10 == 0 ? MediaType::video : MediaType::image;
            // Dates over about ten years, some shared by several assets, a few missing.
            if (i % 500 != 7) a.creationDate = platform::dateFromNanosecondsSinceEpoch((1'400'000'000LL + (i * 3163LL) % 315'000'000LL) * 1'000'000'000LL);
            a.favorite = i % 17 == 0;
            a.pixelWidth = 4032;
            a.pixelHeight = 3024;
        }
        auto ids = out->library->insertAssetsForTesting(std::move(assets), true);
        if (!ids) std::abort();
        std::vector<std::string> members(ids->begin(), ids->begin() + kAlbumSize);
        std::string albumId;
        // The album and its members go in as one change. The identifier is copied out because the
        // album is fetched by it once the change is committed.
        auto s = out->library->performChangesAndWait([&](LibraryChanges& c) {
            auto r = c.creationRequestForAssetCollection("Deset tisíc");
            albumId = r.placeholderForCreatedAssetCollection()->localIdentifier;
            r.addAssets(members);
        });
        if (!s) std::abort();
        out->album = *out->library->fetchAssetCollections({albumId}).first();
        return out;
    }();
    return *g;
}

// The benchmarks below share these options, so their times differ by what is fetched and what is
// done with the result, not by filter or order.
FetchOptions byDate() {
    FetchOptions o;
    o.mediaTypeIn = {{MediaType::image, MediaType::video}};
    o.includeAssetSourceTypes = source_type::userLibrary | source_type::itunesSynced;
    o.sortByCreationDateDescending = true;
    return o;
}

void BM_FetchAndWalkAllAssets(benchmark::State& state) {
    Library& library = *generated().library;
    for (auto _ : state) {
        auto result = library.fetchAssets(byDate());
        std::int64_t sum = 0;
        // Looking at the date of each asset forces the walk to read it. Assets without a date add
        // 0 but still have to be in the result, as the count check below requires.
        for (const Asset& a : result) sum += a.creationDate ? 1 : 0;
        benchmark::DoNotOptimize(sum);
        if (result.count() != static_cast<std::size_t>(kAssets)) state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_FetchAndWalkAllAssets)->Unit(benchmark::kMillisecond);

// The same fetch without the walk; the gap to the benchmark above is the cost of reading the
// assets.
void BM_FetchOnlyAllAssets(benchmark::State& state) {
    Library& library = *generated().library;
    for (auto _ : state) benchmark::DoNotOptimize(library.fetchAssets(byDate()).count());
}
BENCHMARK(BM_FetchOnlyAllAssets)->Unit(benchmark::kMillisecond);

void BM_FetchAlbumOfTenThousand(benchmark::State& state) {
    Library& library = *generated().library;
    const AssetCollection album = generated().album;
    for (auto _ : state) {
        auto result = library.fetchAssets(album, byDate());
        // Reads one asset, so the time covers a first access as well as the fetch itself.
        benchmark::DoNotOptimize(result.first());
        if (result.count() != static_cast<std::size_t>(kAlbumSize)) state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_FetchAlbumOfTenThousand)->Unit(benchmark::kMillisecond);

// Heap held by one 100,000-asset result, after it was fetched and walked once.
void BM_FetchResultMemory(benchmark::State& state) {
    Library& library = *generated().library;
    double bytes = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const auto before = mallinfo2().uordblks;
        auto result = library.fetchAssets(byDate());
        for (const Asset& a : result) benchmark::DoNotOptimize(a.pixelWidth);
        // Taken while the result is still alive, so the difference covers what it holds, including
        // what the walk made it load. Temporaries already freed are not in use and do not count.
        const auto after = mallinfo2().uordblks;
        // Converted before subtracting because the counters are unsigned: a smaller second reading
        // would wrap round to a huge number. The counter below reports the last iteration.
        bytes = static_cast<double>(after) - static_cast<double>(before);
        benchmark::DoNotOptimize(result.count());
    }
    state.counters["result_MB"] = bytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_FetchResultMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
