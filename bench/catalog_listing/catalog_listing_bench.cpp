// Listing a large library through real mailboxes: the first page of each folder that the library
// computes (cold, before anything else was listed), the first page of "library" (cold, and again with a
// warm metadata index), every page of it, the working set's first page, and the server's memory.
//
//   bench_catalog_listing [asset count, default 100000]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/catalog_server/catalog_server.hpp"
#include "bench/bench_home.hpp"
#include "bench/bench_support.hpp"
#include "platform/core/files.hpp"
#include "platform/photos/media_metadata.hpp"
#include "shared/catalog_bridge.hpp"

using namespace quillmere;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// Reads the kernel's status file for this process word by word until the key "VmRSS:" and returns
// the number after it, which Linux gives in kilobytes. If the file cannot be opened or the key is
// absent, the loop ends and the result is 0.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        // Drops the rest of the line, so that the next word read is a key again and not part of a
        // value.
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

// Calls f once and returns the elapsed time in milliseconds, with fractions. The result of f is
// discarded, so callers that need one assign it to a captured variable. The steady clock keeps a
// change of the system time out of the figure.
template <typename F>
double millis(F&& f) {
    const auto start = steady_clock::now();
    f();
    return duration<double, std::milli>(steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::helpAsked(argc, argv,
                         "usage: bench_catalog_listing [asset count, default 100000]\n"
                         "Lists the \"library\" folder of a generated library through real mailboxes, page by page,\n"
                         "and prints each time beside its goal.\n")) {
        return 0;
    }
    bench::cleanUpOnStop();
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (count <= 0) {
        std::fprintf(stderr, "the asset count must be a positive number\n");
        return 2;
    }
    const fs::path root = bench::temporaryHome().path();
    ::setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);

    platform::photos::Library library(root / "library");
    std::vector<platform::photos::Asset> assets;
    for (int i = 0; i < count; ++i) {
        platform::photos::Asset a;
        a.mediaType = i % 10 == 0 ? platform::photos::MediaType::video : platform::photos::MediaType::image;
        a.creationDate = platform::dateFromSecondsSinceReferenceDate(700000000.0 - i * 37.0);
        a.modificationDate = a.creationDate;
        // A few of each kind that a computed folder lists: recent edits, places, selfies.
        if (i % 50 == 0) {
            a.modificationDate = platform::now() - std::chrono::hours(1 + i % 500);
            a.hasAdjustments = true;
            a.adjustmentTimestamp = a.modificationDate;
        }
        if (i % 7 == 0) a.location = platform::photos::Location{50.08, 14.43};
        if (i % 40 == 0) a.mediaSubtypes = platform::photos::media_subtype::photoSelfie;
        assets.push_back(a);
    }
    std::printf("generating %d assets: %.0f ms\n", count,
                millis([&] { (void)library.insertAssetsForTesting(assets, true); }));

    CatalogServer::Environment env;
    env.library = &library;
    CatalogServer server(env);
    if (auto started = server.start(); !started) {
        std::fprintf(stderr, "start failed: %s\n", started.error().message.c_str());
        return 1;
    }
    server.refreshAuthorization();
    const fs::path bridge = *bridgeDirectory();
    auto page = [&](const std::string& folder, std::int64_t offset, std::optional<std::string> anchor) {
        auto reply = exchange(catalog_request::Page{folder, offset, anchor}, bridge, std::nullopt, seconds(300));
        if (!reply) {
            std::fprintf(stderr, "page failed: %s\n", reply.error().message.c_str());
            std::exit(1);
        }
        return *reply;
    };

    // Computed folders, each listed once while the server has listed nothing before it (but the albums,
    // which builds the collection tree), after the start's metadata pass as in the application.
    if (!server.waitForMetadataPass(seconds(120))) {
        std::fprintf(stderr, "the metadata pass did not end within two minutes\n");
        return 1;
    }
    page("albums", 0, std::nullopt);
    struct Computed {
        const char* folder;
        double ms;
        std::size_t records;
    };
    // A year first: listing "dates" starts computing its years ahead, and that would time the warming.
    std::vector<Computed> computed = {{"year:2023", 0, 0},     {"dates", 0, 0},         {"recent", 0, 0},
                                      {"edited", 0, 0},        {"places", 0, 0},        {"favorites", 0, 0},
                                      {"videos", 0, 0},        {"media:selfies", 0, 0}, {"media:spatial", 0, 0}};
    double computedTotal = 0;
    for (auto& c : computed) {
        c.ms = millis([&] { c.records = page(c.folder, 0, std::nullopt).records.size(); });
        computedTotal += c.ms;
    }

    CatalogReply first;
    const double cold = millis([&] { first = page("library", 0, std::nullopt); });
    std::size_t records = first.records.size();
    const double all = millis([&] {
        auto next = first.nextOffset;
        while (next) {
            auto reply = page("library", *next, first.anchor);
            records += reply.records.size();
            next = reply.nextOffset;
        }
    });
    // A new first page lists again, with the rows the walk above left in the metadata index.
    CatalogReply again;
    const double warm = millis([&] { again = page("library", 0, std::nullopt); });
    const double allWarm = millis([&] {
        auto next = again.nextOffset;
        while (next) next = page("library", *next, again.anchor).nextOffset;
    });
    const double workingSet = millis([&] { page("working-set", 0, std::nullopt); });

    const auto verdict = [](double value, double goal) { return value <= goal ? "met" : "MISSED"; };
    const double resident = residentKilobytes() / 1024.0;
    std::printf("%-44s %12s %18s %s\n", "measure", "value", "goal (ratio)", "result");
    for (const auto& c : computed) {
        const std::string what = std::string("first page of \"") + c.folder + "\" (" + std::to_string(c.records) +
                                 " records), cold";
        std::printf("%-44s %9.1f ms %18s %s\n", what.c_str(), c.ms, "-", "-");
    }
    std::printf("%-44s %9.1f ms %18s %s\n", "computed folders above together", computedTotal, "-", "-");
    std::printf("%-44s %9.1f ms %18s %s\n", "first page of library (after the pass)", cold, "-", "-");
    std::printf("%-44s %9.1f ms %11s (%.2f) %s\n", "first page of library (warm index)", warm, "< 100 ms",
                warm / 100, verdict(warm, 100));
    std::printf("%-44s %9.1f ms %18s %s\n", "all pages of library (index from the pass)", all + cold, "-", "-");
    std::printf("%-44s %9.1f ms %11s (%.2f) %s\n", "all pages of library (warm index)", allWarm + warm,
                "< 2000 ms", (allWarm + warm) / 2000, verdict(allWarm + warm, 2000));
    std::printf("%-44s %12zu %18s %s\n", "records listed", records, "-", "-");
    std::printf("%-44s %9.1f ms %18s %s\n", "first page of the working set", workingSet, "-", "-");
    std::printf("%-44s %9.1f MB %11s (%.2f) %s\n", "resident memory (library and server)", resident, "< 300 MB",
                resident / 300, verdict(resident, 300));
    return 0;
}
