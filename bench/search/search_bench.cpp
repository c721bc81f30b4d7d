// The search engine on a generated library of 100,000 assets, and one search of any library.
//
//   bench_search                      the benchmark: prints each figure beside its goal
//   bench_search --search LIBRARY [--scope library|edited|recent|videos|favorites|screenshots|places]
//                [--album TITLE] [--name TERMS] [--media all|photo|video] [--date YYYY[-MM[-DD]]]
//
// The benchmark times (1) a name search that matches nothing, so the whole library is walked, with a
// warm cache, beside `find -iname '*term*'` over a plain folder tree of the same file names (goal: at
// most 2× find); (2) the same search with a cold cache (goal under 1 s); (3) a filter search that stops
// at 200 hits (goal under 50 ms); and (4) the memory the cache of 100,000 entries takes once loaded
// from the metadata index (goal under 64 MB). With QUILLMERE_BENCH_PHASES=1 it also prints what the
// parts of the whole-library walk cost on their own (reading the assets, their resources, the cache
// lookups and the name tests).
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/catalog_server/catalog_metadata_index.hpp"
#include "app/library/asset_file_name.hpp"
#include "app/library/asset_user_meta_store.hpp"
#include "app/library/photo_asset_list.hpp"
#include "app/search/search_engine.hpp"
#include "app/search/photo_search_query.hpp"
#include "bench/bench_home.hpp"
#include "bench/bench_support.hpp"
#include "catalog_editor.hpp"
#include "platform/core/files.hpp"
#include "platform/photos/library.hpp"

// Times searchPhotos over a generated library or, when given arguments, runs one search of an
// existing library and prints its hits. The benchmark is a fixed sequence: generate the library
// and a plain file tree with its names, search cold while collecting the facts that were read,
// store these in a metadata index, and load them back as the snapshot for the warm and filter
// searches. The cold search has to come first, since the later searches use the facts it saved. A
// missed goal is only printed, while a failed step ends the process through die.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using namespace quillmere;
using Clock = std::chrono::steady_clock;

// The printed labels and the usage text spell out 100,000, so a change here has to be made there
// too.
constexpr std::size_t kAssets = 100'000;
// Must occur in no generated name, which are built from IMG_, digits and an extension. A hit would
// make the whole-library searches stop the run.
constexpr const char* kMissingTerm = "zqxjkv";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_search: %s\n", what.c_str());
    std::exit(1);
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Adds the bytes in use on the heap to those in separately mapped blocks. Glibc maps large
// allocations on their own, and the first figure alone would miss them.
std::size_t allocatedBytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Runs a program without a shell, output to /dev/null; gives its run time in seconds.
double timeProgram(std::vector<std::string> args) {
    // The pointers refer to the strings in args, which is taken by value so that they are writable
    // and live until the program has been started. The list must end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected; error messages of the program still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return secondsSince(start);
}

struct Generated {
    // The home that holds the library, the metadata store, the file tree and later the metadata
    // index.
    fs::path root;
    // Held by pointer so that the object keeps its address when the struct is returned; the search
    // services keep a plain pointer to it.
    std::unique_ptr<photos::Library> library;
    std::unique_ptr<AssetUserMetaStore> meta;
    fs::path tree;
};

// Builds the library in steps that depend on each other: insert the assets, give their resources
// names and sizes in the catalog, then fetch them to write the same names as files.
Generated generate() {
    Generated g;
    g.root = quillmere::bench::temporaryHome("quillmere-bench-search").path();
    ::setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
    g.library = std::make_unique<photos::Library>(g.root / "library");
    if (!g.library->openStatus()) die("library: " + g.library->openStatus().error().message);
    g.meta = std::make_unique<AssetUserMetaStore>(g.root / "meta");

    const auto start = Clock::now();
    std::vector<photos::Asset> assets(kAssets);
    // The start lies 400 days back and assets follow every 5 minutes, about 347 days in all, so
    // the newest is some 53 days old and none lies in the future.
    const platform::Date base = platform::now() - std::chrono::hours(24 * 400);
    for (std::size_t i = 0; i < kAssets; ++i) {
        photos::Asset& a = assets[i];
        const bool video = i % 10 == 0;
        a.mediaType = video ? photos::MediaType::video : photos::MediaType::image;
        a.creationDate = base + std::chrono::minutes(static_cast<long>(i) * 5);
        // Each third picture is upright and the others are wide, which gives the orientation
        // filter something to reject.
        a.pixelWidth = i % 3 == 0 ? 3024 : 4032;
        a.pixelHeight = i % 3 == 0 ? 4032 : 3024;
        // Videos fall on multiples of 10, so their lengths run from 5 to 295 seconds; pictures get
        // 0.
        a.duration = video ? 5.0 + static_cast<double>(i % 300) : 0;
        if (i % 4 == 0) a.location = photos::Location{50.0 + (i % 100) * 0.01, 14.0 + (i % 50) * 0.01};
        a.favorite = i % 17 == 0;
    }
    if (!g.library->insertAssetsForTesting(assets, true)) die("insert");
    {
        // Distinct original names and sizes, in one statement.
        testing::CatalogEditor editor(g.library->folder());
        // Names and sizes follow from the asset's number: a picture with number 3000 becomes
        // IMG_003000.HEIC with 500,000 + 3,757,000 = 4,257,000 bytes. Sizes stay between 500,000
        // and 20,499,999.
        const bool ok = editor.exec(
            "UPDATE resources SET original_filename = printf('IMG_%06d.%s', asset_id, CASE type WHEN 2 THEN 'MOV' ELSE 'HEIC' END), "
            "filename = printf('IMG_%06d.%s', asset_id, CASE type WHEN 2 THEN 'MOV' ELSE 'HEIC' END), "
            "uti = CASE type WHEN 2 THEN 'com.apple.quicktime-movie' ELSE 'public.heic' END, "
            "data_size = 500000 + (asset_id * 7919) % 20000000");
        if (!ok) die("resource names");
    }
    std::printf("generated %zu assets in %.1f s\n", kAssets, secondsSince(start));

    // The same file names as a plain folder tree, 100 folders of 1,000 files.
    const auto treeStart = Clock::now();
    g.tree = g.root / "tree";
    auto all = g.library->fetchAssets();
    std::size_t n = 0;
    // Works in blocks of 256 so that the resources are asked for once per block, not once per
    // asset.
    for (std::size_t i = 0; i < all.count(); i += 256) {
        std::vector<photos::Asset> block;
        for (std::size_t k = i; k < std::min(all.count(), i + 256); ++k) block.push_back(all.at(k));
        const auto resources = primaryResources(block, *g.library);
        for (std::size_t k = 0; k < block.size(); ++k) {
            // Results stand at the same index as their asset, and an asset without a primary
            // resource has an empty one. It is skipped before n is raised, so it leaves no gap in
            // the folder numbering.
            if (!resources[k]) continue;
            const fs::path folder = g.tree / std::to_string(n / 1000);
            // Each folder is made when its first file is due: file 1000 creates folder 1, and
            // files 1001 to 1999 find it there.
            if (n % 1000 == 0) fs::create_directories(folder);
            const std::string name = assetFileName(resources[k]->filename, resources[k]->uniformTypeIdentifier,
                                                   block[k].localIdentifier);
            // The files stay empty, because find compares names only and never opens them.
            const int fd = ::open((folder / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
            ++n;
        }
    }
    std::printf("wrote a plain tree of %zu files in %.1f s\n", n, secondsSince(treeStart));
    return g;
}

// The cache of the real metadata index, filled with every asset's facts by one cold search.
struct IndexCache {
    std::unique_ptr<CatalogMetadataIndex> index;
    SearchMetadataCache cache;
};

// The caller decides whether the goal is met. Figures that have none pass an empty goal and true,
// and so also print as met.
void printFigure(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-58s %10.3f %-3s goal %-14s %s\n", what, value, unit, goal, met ? "met" : "NOT met");
}

int runBenchmark() {
    Generated g = generate();
    const SearchCalendar calendar = makeSearchCalendar();
    SearchServices services;
    // The services hold plain pointers into g, so g has to outlive the searches below.
    services.library = g.library.get();
    services.userMeta = g.meta.get();

    PhotoSearchQuery nothing;
    nothing.name = kMissingTerm;

    // Cold: no cache entry at all; every asset's facts are read and handed to the cache.
    std::mutex mutex;
    std::vector<SearchMetadataUpdate> saved;
    SearchMetadataCache recording;
    // An empty snapshot makes each asset a miss, so the search has to read all facts from the
    // library.
    recording.load = [] { return SearchMetadataSnapshot{}; };
    recording.save = [&](std::vector<SearchMetadataUpdate> batch) {
        // The lock allows batches to arrive from more than one thread at a time.
        std::lock_guard lock(mutex);
        for (auto& u : batch) saved.push_back(std::move(u));
    };
    auto start = Clock::now();
    auto cold = searchPhotos(nothing, PhotoFolder::library(), calendar, kSearchResultLimit, {}, &recording, {}, services);
    const double coldSeconds = secondsSince(start);
    // An empty result is required, as it shows that the term matched nothing and no result limit
    // cut the walk short.
    if (!cold || !cold->results.empty()) die("cold search");

    // The facts go into a real metadata index, and the warm snapshot is what the index gives back.
    auto index = CatalogMetadataIndex::open(g.root / "metadata.sqlite");
    if (!index) die("metadata index");
    std::vector<CatalogMetadataIndex::Entry> entries;
    entries.reserve(saved.size());
    for (auto& u : saved) {
        // Copies the facts into the form the index stores; the identifier and the modification
        // value go along with them.
        entries.push_back({u.identifier, u.modified, IndexedPhotoMetadata{u.entry.filename, u.entry.type, u.entry.size},
                           u.entry.resourceNames});
    }
    saved.clear();
    // clear keeps the capacity, so this asks for the buffer itself to be released. Nothing uses
    // the recording cache after this point, so no later search appends to the vector.
    saved.shrink_to_fit();
    if (!index->store(entries)) die("index store");
    entries.clear();
    entries.shrink_to_fit();
    ::malloc_trim(0);
    SearchMetadataCache cache = makeMetadataIndexCache(*index, [] { return true; });
    // Read right before loading, with the index already open, so the difference is what the load
    // leaves allocated.
    const std::size_t before = allocatedBytes();
    start = Clock::now();
    SearchMetadataSnapshot snapshot = cache.load();
    const double loadSeconds = secondsSince(start);
    // Megabytes of 1,000,000 bytes, so the goal of 64 MB means 64,000,000 bytes.
    const double cacheMB = static_cast<double>(allocatedBytes() - before) / 1e6;

    // Only the presence of the variable is tested, so even the value 0 turns the phases on.
    if (std::getenv("QUILLMERE_BENCH_PHASES")) {
        auto list = makeAssetList(PhotoFolder::library(), {}, {}, *g.library);
        auto t = Clock::now();
        std::vector<photos::Asset> all;
        // Copies the assets out once, so that the phases after this one do not include reading
        // them.
        for (std::size_t i = 0; i < (*list)->count(); ++i) all.push_back((*list)->at(i));
        std::printf("phase: load assets %.3f s\n", secondsSince(t));
        t = Clock::now();
        std::size_t n = 0;
        for (std::size_t i = 0; i < all.size(); i += 256) {
            // The last block is shorter: for 100,000 assets it starts at 99,840 and holds 160.
            auto r = g.library->resources(std::span<const photos::Asset>(all.data() + i, std::min<std::size_t>(256, all.size() - i)));
            n += r.size();
        }
        std::printf("phase: all resources %.3f s (%zu)\n", secondsSince(t), n);
        t = Clock::now();
        std::size_t hitsFound = 0;
        // Adds 1 for each asset the snapshot knows, so the printed number also shows whether all
        // were saved and loaded.
        for (const auto& a : all) hitsFound += snapshot.count(a.localIdentifier);
        std::printf("phase: snapshot lookups %.3f s (%zu)\n", secondsSince(t), hitsFound);
        t = Clock::now();
        NameTermMatcher m(kMissingTerm);
        std::size_t matched = 0;
        for (const auto& a : all) {
            const auto& e = snapshot.at(a.localIdentifier).entry;
            // The one-element vector is built anew for each asset, and its allocation is part of
            // this phase's time.
            matched += m.matches(std::vector<std::string_view>{e.filename});
        }
        std::printf("phase: name tests %.3f s (%zu)\n", secondsSince(t), matched);
    }

    // Warm: the whole library walked, facts from the snapshot.
    (void)searchPhotos(nothing, PhotoFolder::library(), calendar, kSearchResultLimit, snapshot, nullptr, {}, services);
    // Starts above any real time, so the first run replaces it. The best of three is kept, after
    // the untimed run above has warmed the caches.
    double warmSeconds = 1e9;
    for (int i = 0; i < 3; ++i) {
        start = Clock::now();
        // The facts come from the snapshot and the cache argument is null, so this search neither
        // loads nor saves any.
        auto warm = searchPhotos(nothing, PhotoFolder::library(), calendar, kSearchResultLimit, snapshot, nullptr, {}, services);
        warmSeconds = std::min(warmSeconds, secondsSince(start));
        if (!warm || !warm->results.empty()) die("warm search");
    }
    // No shell is involved, so the asterisks reach find as they are, without quoting.
    const std::string findPattern = std::string("*") + kMissingTerm + "*";
    (void)timeProgram({"find", g.tree.string(), "-iname", findPattern});
    double findSeconds = 1e9;
    // Measured like the warm search, with one untimed run and then the best of three, so that the
    // ratio compares equal conditions.
    for (int i = 0; i < 3; ++i) findSeconds = std::min(findSeconds, timeProgram({"find", g.tree.string(), "-iname", findPattern}));

    // A filter search that stops at the 201st hit.
    PhotoSearchQuery filter;
    // Six in ten generated assets are wide pictures, since two thirds are wide and nine tenths are
    // pictures. The size test then narrows these further.
    filter.orientation = SearchOrientation::landscape;
    filter.size = SearchSize::large;
    filter.format = SearchFileFormat::heic;
    filter.media = SearchMedia::photo;
    double filterSeconds = 1e9;
    std::size_t hits = 0;
    bool truncated = false;
    for (int i = 0; i < 5; ++i) {
        start = Clock::now();
        auto r = searchPhotos(filter, PhotoFolder::library(), calendar, kSearchResultLimit, snapshot, nullptr, {}, services);
        filterSeconds = std::min(filterSeconds, secondsSince(start));
        if (!r) die("filter search");
        // The values of the last run are printed beside the time, to show whether the search did
        // stop at the limit.
        hits = r->results.size();
        truncated = r->truncated;
    }

    std::printf("\n");
    printFigure("name search, no match, warm cache (whole library)", warmSeconds, "s", "", true);
    printFigure("find -iname over the same 100,000 names", findSeconds, "s", "", true);
    // With find at 0.10 s and the search at 0.15 s the ratio is 1.5 and the goal is met.
    printFigure("  ratio warm search / find", warmSeconds / findSeconds, "x", "<= 2", warmSeconds <= 2 * findSeconds);
    printFigure("name search, no match, cold cache", coldSeconds, "s", "< 1 s", coldSeconds < 1);
    // Shown in milliseconds but compared in seconds, so 0.05 is the 50 ms goal.
    printFigure("filter search stopping at 200 hits (warm cache)", filterSeconds * 1000, "ms", "< 50 ms", filterSeconds < 0.05);
    std::printf("  (%zu hits, truncated %s)\n", hits, truncated ? "yes" : "no");
    printFigure("cache of 100,000 entries, allocated after loading", cacheMB, "MB", "< 64 MB", cacheMB < 64);
    printFigure("  loading it from the metadata index", loadSeconds, "s", "", true);
    std::printf("  (%zu entries)\n", snapshot.size());
    return 0;
}

// The day, month or year of `--date` (YYYY, YYYY-MM or YYYY-MM-DD, each part digits only, of a date
// that exists); absent for anything else, so that a mistyped date never widens the search.
std::optional<CaptureDateSelection> parseDate(const std::string& text) {
    // Starts with one empty part, and each dash opens another: 2024-05 gives 2024 and 05, while
    // 2024- gives 2024 and an empty part, which is refused below.
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '-') parts.emplace_back();
        else if (c >= '0' && c <= '9') parts.back().push_back(c);
        else return std::nullopt;
    }
    // Four digits for the year and at most two for the others also keep std::stoi from failing or
    // overflowing.
    if (parts.size() > 3 || parts[0].size() != 4) return std::nullopt;
    for (std::size_t i = 1; i < parts.size(); ++i)
        if (parts[i].empty() || parts[i].size() > 2) return std::nullopt;
    CaptureDateSelection date;
    date.year = std::stoi(parts[0]);
    if (*date.year < 1) return std::nullopt;
    if (parts.size() >= 2) {
        date.month = std::stoi(parts[1]);
        if (*date.month < 1 || *date.month > 12) return std::nullopt;
    }
    if (parts.size() == 3) {
        date.day = std::stoi(parts[2]);
        // A day is present only together with a month, so both values can be read here. The
        // calendar check refuses 2023-02-29 and accepts 2024-02-29.
        const std::chrono::year_month_day day{std::chrono::year(*date.year),
                                              std::chrono::month(static_cast<unsigned>(*date.month)),
                                              std::chrono::day(static_cast<unsigned>(*date.day))};
        if (!day.ok()) return std::nullopt;
    }
    // Parts that were not given stay unset, so 2024-05 selects the whole month.
    return date;
}

// Reads all options before opening the library, so their order does not matter between --album and
// --scope: a given album replaces the scope either way.
int runSearch(int argc, char** argv) {
    fs::path folder;
    PhotoSearchQuery query;
    PhotoFolder scope = PhotoFolder::library();
    // Only the title is kept here, as finding the album needs the open library.
    std::optional<std::string> album;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value as an
        // option. The next argument is taken whatever it looks like, even with leading dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + arg);
            return argv[++i];
        };
        if (arg == "--search") {
            folder = value();
        } else if (arg == "--scope") {
            const std::string s = value();
            auto parsed = parseFolderIdentifier(s);
            // A scope has to be a known folder identifier and also one of the folders that can be
            // searched.
            if (!parsed || !searchSourceFolders().count(*parsed)) die("unknown scope " + s);
            scope = *parsed;
        } else if (arg == "--album") {
            album = value();
        } else if (arg == "--name") {
            query.name = value();
        } else if (arg == "--media") {
            const std::string m = value();
            if (m == "photo") query.setMedia(SearchMedia::photo);
            else if (m == "video") query.setMedia(SearchMedia::video);
            else if (m != "all") die("media is all, photo or video");
        } else if (arg == "--date") {
            const std::string text = value();
            auto date = parseDate(text);
            if (!date) die("date is YYYY[-MM[-DD]] of a day that exists, not " + text);
            query.date = *date;
        } else {
            die("unknown argument " + arg);
        }
    }
    if (folder.empty()) die("which library? --search LIBRARY is missing");
    // A search never makes a library: a mistyped path is an error, not an empty library.
    photos::Library library(folder, photos::LibraryCreation::never);
    if (!library.openStatus()) die(library.openStatus().error().message);
    if (album) {
        bool found = false;
        for (const auto& c : library.fetchAssetCollections(photos::AssetCollectionType::album, photos::AssetCollectionSubtype::any)) {
            // The title has to match exactly, including case. If several albums share it, the
            // first one fetched is used.
            if (c.localizedTitle == *album) {
                scope = PhotoFolder::album(c.localIdentifier);
                found = true;
                break;
            }
        }
        if (!found) die("no album titled " + *album);
    }
    SearchServices services;
    services.library = &library;
    // An empty snapshot and no cache: the search gets no stored facts and hands none back.
    auto outcome = searchPhotos(query, scope, makeSearchCalendar(), kSearchResultLimit, {}, nullptr, {}, services);
    if (!outcome) die(outcome.error().message);
    // Name and detail are separated by a tab, so that other programs can split the line.
    for (const auto& r : outcome->results) std::printf("%s\t%s\n", r.originalFilename.c_str(), detailText(r).c_str());
    std::printf("%zu results%s\n", outcome->results.size(), outcome->truncated ? ", truncated" : "");
    return 0;
}

}  // namespace

constexpr const char* kUsage =
    "usage: bench_search                  the benchmark over a generated library of 100,000 assets\n"
    "       bench_search --search LIBRARY [--scope library|edited|recent|videos|favorites|screenshots|places]\n"
    "                    [--album TITLE] [--name TERMS] [--media all|photo|video] [--date YYYY[-MM[-DD]]]\n"
    "                                    one search of LIBRARY: each result's name and detail, the total\n";

int main(int argc, char** argv) {
    if (quillmere::bench::helpAsked(argc, argv, kUsage)) return 0;
    // Comes before either mode starts, and so before the benchmark creates its temporary home.
    quillmere::bench::cleanUpOnStop();
    // Any argument selects the single search, so --name without --search ends with the message
    // about the missing library instead of starting the long benchmark.
    if (argc > 1) return runSearch(argc, argv);
    return runBenchmark();
}
