// The catalog server's transfers and its metadata pass, timed beside the tools a user would compare
// them with, in one run:
//
//   1. a 200 MB original streamed through the bridge into a file, beside `cp` of the same stored file
//      (goal: the bridge at 0.8 or more of cp's throughput);
//   2. 256-pixel thumbnails of 12-megapixel JPEGs through the bridge, beside `vipsthumbnail` of the
//      same stored files (goal: 0.8 or more of vipsthumbnail's throughput);
//   3. a cold metadata pass over 100,000 assets (goal: under 10 s), on a library imported out of date
//      order, with its cost per asset (goal: at most 20 µs at every size).
//
//   bench_catalog_server [asset count for the pass, default 100000] [thumbnail count, default 24]
//                        [all|original|thumbnails|pass, default all]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <algorithm>
#include <thread>
#include <vector>

#include "app/catalog_server/catalog_server.hpp"
#include "app/library/photo_asset_list.hpp"
#include "bench/bench_home.hpp"
#include "bench/bench_support.hpp"
#include "platform/core/files.hpp"
#include "platform/core/logger.hpp"
#include "platform/photos/image_renderer.hpp"
#include "shared/catalog_bridge.hpp"

// Times transfers and a metadata pass of the catalog server in this process, with cp and
// vipsthumbnail run as child processes for comparison. main prepares a temporary tree and its
// environment, then a Bench whose one library and server serve both the original and the thumbnail
// run. There, files are imported into the library, the server turns their ids into item
// identifiers, and requests for these go through the bridge folder. The metadata run comes last,
// with a library and server of its own. A failed transfer or tool ends the process through die,
// except the original opened among the thumbnails, whose failure is printed.
extern char** environ;

using namespace quillmere;
namespace fs = std::filesystem;
namespace photos = platform::photos;
using Steady = std::chrono::steady_clock;

namespace {

// 209,715,200 bytes. It is the size the padded file is written to, the size checked after each
// streamed copy, and the limit that tells that file from the thumbnail photos.
constexpr std::size_t kOriginalBytes = 200u * 1024 * 1024;

// Since this does not return, callers can use a result directly after the check that calls it. Its
// exit status is 1, while bad arguments give 2.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_catalog_server: %s\n", what.c_str());
    std::exit(1);
}

// This takes the short name, which is why durations in this file are written out as
// std::chrono::seconds.
double seconds(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// Runs a program to its end and returns the wall time, process start included. The arguments are
// taken by value because the pointers in argv lead into these very strings, which must stay
// unchanged until the spawn.
double runTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The argument array has to end with a null pointer.
    argv.push_back(nullptr);
    const auto start = Steady::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) die(std::string("spawn ") + argv[0]);
    int status = 0;
    // A tool that is killed by a signal or exits with another status than 0 ends the run, so that
    // no failed run is counted as a time.
    if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " failed");
    return seconds(start);
}

// The largest regular files under the library's originals, newest import last.
std::vector<fs::path> storedOriginals(const fs::path& library, std::uintmax_t atLeast) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(library / "originals")) {
        // The limit is inclusive: a file of exactly kOriginalBytes is kept when that is the limit.
        if (e.is_regular_file() && e.file_size() >= atLeast) files.push_back(e.path());
    }
    return files;
}

// A 12-megapixel photo-like JPEG: smooth gradients with some grain, about the size a camera writes.
void writePhoto(const fs::path& file, unsigned seed) {
    photos::DecodedImage image;
    image.width = 4000;
    image.height = 3000;
    // Three bytes per pixel, 36,000,000 in all. The cast comes first so that the product is
    // computed as size_t.
    image.pixels.resize(std::size_t(image.width) * image.height * 3);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-12, 12);
    std::size_t i = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // The first two channels rise with x and y: x = 2000 gives 2000 * 255 / 4000 = 127.
            // The third is a diagonal wave between 7 and 247, which each step of the seed shifts
            // by 97 pixels, so that the photos differ.
            const int base[3] = {x * 255 / image.width, y * 255 / image.height,
                                 int(127 + 120 * std::sin((x + y + int(seed) * 97) / 300.0))};
            // Without the clamp, grain of -12 on a value of 0 would wrap round to 244 in the byte
            // and leave bright specks in dark areas.
            for (int b = 0; b < 3; ++b) image.pixels[i++] = std::uint8_t(std::clamp(base[b] + grain(random), 0, 255));
        }
    }
    auto jpeg = photos::encodeJpeg(image, 90);
    if (!jpeg) die("jpeg");
    if (!platform::atomicWriteFile(file, *jpeg, 0644)) die("write photo");
}

// State shared by the original and thumbnail runs. The server holds a plain pointer to the
// library, so it is declared after it and is destroyed first.
struct Bench {
    fs::path root;
    fs::path bridge;
    std::unique_ptr<photos::Library> library;
    std::unique_ptr<CatalogServer> server;

    // Imports all files in one change and returns their identifiers in the order of the files. The
    // identifiers are collected while the change is being built, but handed out only once it has
    // succeeded.
    std::vector<std::string> import(const std::vector<fs::path>& files) {
        std::vector<std::string> ids;
        const platform::Status s = library->performChangesAndWait([&](photos::LibraryChanges& changes) {
            for (const auto& f : files) {
                auto request = changes.creationRequestForAssetFromFile(f);
                if (!request) die("import: " + request.error().message);
                ids.push_back(request->placeholderForCreatedAsset().localIdentifier);
            }
        });
        if (!s) die("import: " + s.error().message);
        return ids;
    }
    // Needs library and bridge to be set already. The closure holds its own copy of the bridge
    // path.
    void startServer() {
        CatalogServer::Environment env;
        env.library = library.get();
        env.bridgeDirectory = [dir = bridge]() -> platform::Result<fs::path> { return dir; };
        server = std::make_unique<CatalogServer>(env);
        if (auto started = server->start(); !started) die("start: " + started.error().message);
    }
};

void benchOriginal(Bench& b) {
    // A real JPEG followed by padding up to 200 MB, imported as one asset.
    photos::DecodedImage small;
    small.width = small.height = 64;
    small.pixels.assign(64 * 64 * 3, 128);
    const std::string head = *photos::encodeJpeg(small);
    const fs::path big = b.root / "big.jpg";
    {
        platform::UniqueFd fd(::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        std::string block(1 << 20, '\0');
        std::mt19937 random(1);
        // The block is filled with noise once and written again and again, which is much cheaper
        // than 200 MB of fresh random bytes.
        for (auto& c : block) c = static_cast<char>(random());
        if (::write(fd.get(), head.data(), head.size()) != ssize_t(head.size())) die("write");
        for (std::size_t done = head.size(); done < kOriginalBytes; done += block.size()) {
            // Shortens the last write so that the file ends at exactly kOriginalBytes. With a head
            // of 1,000 bytes, 199 full blocks are followed by one of 1,047,576 bytes.
            const std::size_t n = std::min(block.size(), kOriginalBytes - done);
            if (::write(fd.get(), block.data(), n) != ssize_t(n)) die("write");
        }
    }
    const std::string id = b.import({big}).front();
    fs::remove(big);
    const auto stored = storedOriginals(b.library->folder(), kOriginalBytes);
    // Exactly one file may match, because cp is given the first entry and must read the same
    // content that the bridge streams.
    if (stored.size() != 1) die("stored original not found");
    const std::string identifier = b.server->itemIdentifier(id, PhotoFolder::library());

    const fs::path out = b.root / "out";
    fs::create_directories(out);
    auto viaBridge = [&] {
        // The old copy is removed before the clock starts, so each round creates a new file and
        // the removal costs it nothing.
        fs::remove(out / "streamed");
        const auto start = Steady::now();
        auto reply = exchange(catalog_request::Original{identifier, std::nullopt}, b.bridge, out / "streamed",
                              std::chrono::seconds(300));
        if (!reply) die("original: " + reply.error().message);
        // The time is taken before the size check, which is not part of the transfer.
        const double s = seconds(start);
        if (fs::file_size(out / "streamed") != kOriginalBytes) die("streamed size");
        return s;
    };
    auto viaCp = [&] {
        fs::remove(out / "copied");
        return runTool({"cp", stored.front().string(), (out / "copied").string()});
    };
    viaBridge();  // warm: the stored file in the page cache for both
    viaCp();
    double bridgeTotal = 0, cpTotal = 0;
    const int rounds = 5;
    for (int r = 0; r < rounds; ++r) {
        // The two take turns at going first, so that neither always runs in the wake of the other.
        // In five rounds the bridge leads in rounds 0, 2 and 4, and cp in the other two.
        if (r % 2 == 0) {
            bridgeTotal += viaBridge();
            cpTotal += viaCp();
        } else {
            cpTotal += viaCp();
            bridgeTotal += viaBridge();
        }
    }
    // 200 MB times five rounds, set against the summed times. If the bridge needs 2.0 s in total
    // and cp 1.6 s, that is 500 and 625 MB/s, and 1.6 / 2.0 gives the ratio 0.80.
    const double mb = double(kOriginalBytes) / (1024 * 1024) * rounds;
    std::printf("original 200 MB: bridge %.0f MB/s, cp %.0f MB/s, ratio %.2f (goal >= 0.80)\n", mb / bridgeTotal,
                mb / cpTotal, cpTotal / bridgeTotal);
    fs::remove(out / "streamed");
    fs::remove(out / "copied");
}

void benchThumbnails(Bench& b, int count) {
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(b.root / ("photo-" + std::to_string(i) + ".jpg"));
        // Seeds start at 1 and differ for each photo, so no two files are made from the same
        // pattern.
        writePhoto(files.back(), unsigned(i + 1));
    }
    const auto ids = b.import(files);
    for (const auto& f : files) fs::remove(f);
    std::vector<fs::path> stored;
    for (const auto& id : ids) {
        auto asset = b.library->fetchAssets(std::vector<std::string>{id}).first();
        (void)asset;
    }
    stored = storedOriginals(b.library->folder(), 1);
    // The library is shared, so the 200 MB file is still among the originals if that run came
    // first. It is told apart by its size.
    std::erase_if(stored, [](const fs::path& p) { return fs::file_size(p) >= kOriginalBytes; });
    // The rates below divide by count, so vipsthumbnail must get exactly as many files as the
    // bridge is asked for.
    if (stored.size() != std::size_t(count)) die("stored photos");
    std::uintmax_t bytes = 0;
    for (const auto& p : stored) bytes += fs::file_size(p);

    // Both read every file once beforehand, so that neither pays for a cold disk.
    const fs::path out = b.root / "thumbs";
    fs::create_directories(out);
    // vipsthumbnail replaces %s with the input's base name, so each photo gets its own output
    // file.
    std::vector<std::string> vips = {"vipsthumbnail", "-s", "256", "-o", (out / "%s.jpg[Q=80]").string()};
    for (const auto& p : stored) vips.push_back(p.string());
    runTool(vips);

    // The server renders every asset anew: each size is asked for once per round, a new size per round.
    auto viaBridge = [&](int side, int clients) {
        const auto start = Steady::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                // Each thread starts at its own number and steps by the number of clients, so
                // every photo is requested once. With three clients, thread 1 takes photos 1, 4, 7
                // and so on. That is why c is captured by value: the loop variable moves on while
                // the thread runs.
                for (std::size_t i = c; i < ids.size(); i += clients) {
                    const std::string identifier = b.server->itemIdentifier(ids[i], PhotoFolder::library());
                    // The side is part of the name, so the rounds do not write over each other's
                    // files.
                    const fs::path dest = out / ("server-" + std::to_string(side) + "-" + std::to_string(i) + ".jpg");
                    auto reply = exchange(catalog_request::Thumbnail{identifier, side, side}, b.bridge, dest,
                                          std::chrono::seconds(120));
                    if (!reply || !reply->hasPayload) die("thumbnail");
                }
            });
        }
        for (auto& t : threads) t.join();
        return seconds(start);
    };
    // Side 255 is used only here; the timed rounds ask for 256, 257 and 258, sizes not requested
    // before them.
    viaBridge(255, 1);  // warm
    const double vipsSeconds = runTool(vips);
    const double oneClient = viaBridge(256, 1);
    const double threeClients = viaBridge(257, 3);
    // A file manager asks for a whole folder at once; an original opened meanwhile must still arrive.
    const int manyClients = int(std::max(8u, std::thread::hardware_concurrency()));
    // Stays negative if no reply comes, which the report below prints as a failure. The opener
    // thread writes it, and it is read only after the join.
    double originalSeconds = -1;
    // Started just before the thumbnail round, so that its request competes with theirs. It asks
    // for the first photo, which is also the first one that client 0 requests.
    std::thread opener([&] {
        const std::string identifier = b.server->itemIdentifier(ids.front(), PhotoFolder::library());
        const auto start = Steady::now();
        auto reply = exchange(catalog_request::Original{identifier, std::nullopt}, b.bridge, out / "original.jpg",
                              std::chrono::seconds(120));
        if (reply) originalSeconds = seconds(start);
    });
    const double manyAtOnce = viaBridge(258, manyClients);
    opener.join();
    // Photos per second: 24 photos in 6 s are 4.0/s. As the count is the same on both sides, the
    // ratios below simply divide the times, and 6 s against 2.5 s gives 2.40.
    const double vipsRate = count / vipsSeconds;
    std::printf("thumbnails of %d 12 MP JPEGs (%.1f MB each): vipsthumbnail one at a time %.1f/s\n", count,
                double(bytes) / count / (1024 * 1024), vipsRate);
    std::printf("  bridge, one at a time:            %6.1f/s  ratio %.2f\n", count / oneClient, vipsSeconds / oneClient);
    std::printf("  bridge, three at once:            %6.1f/s  ratio %.2f\n", count / threeClients,
                vipsSeconds / threeClients);
    std::printf("  bridge, %2d at once (file manager): %6.1f/s  ratio %.2f  goal >= 2.00: %s\n", manyClients,
                count / manyAtOnce, vipsSeconds / manyAtOnce, vipsSeconds / manyAtOnce >= 2.0 ? "met" : "MISSED");
    if (originalSeconds < 0) {
        std::printf("  an original opened meanwhile: FAILED  goal: within the 8 s acceptance deadline: MISSED\n");
    } else {
        std::printf("  an original opened meanwhile: %.2f s  goal: within the 8 s acceptance deadline: %s\n",
                    originalSeconds, originalSeconds < 8.0 ? "met" : "MISSED");
    }
}

// `how` names the access state the library reads: "as-stored" is the user's stored grant.
void benchMetadataPass(const fs::path& root, int count, const char* how) {
    const fs::path folder = root / ("pass-" + std::string(how));
    photos::Library library(folder / "library");
    // Imported out of date order, as a library that grew over years is: the newest first order of a
    // folder then reads the catalog out of the order it was written in.
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<photos::Asset> assets;
    assets.reserve(count);
    for (int i : order) {
        photos::Asset a;
        a.mediaType = i % 10 == 0 ? photos::MediaType::video : photos::MediaType::image;
        a.creationDate = platform::dateFromSecondsSinceReferenceDate(700000000.0 - i * 37.0);
        a.modificationDate = a.creationDate;
        assets.push_back(a);
    }
    if (!library.insertAssetsForTesting(assets, true)) die("insert");
    const fs::path bridge = folder / "bridge";
    if (!platform::createDirectories(bridge, 0700)) die("bridge");

    auto capture = std::make_shared<platform::CaptureLogSink>();
    auto previous = platform::setLogSink(capture);
    CatalogServer::Environment env;
    env.library = &library;
    env.bridgeDirectory = [bridge]() -> platform::Result<fs::path> { return bridge; };
    CatalogServer server(env);
    const auto start = Steady::now();
    if (!server.start()) die("start");
    if (!server.waitForMetadataPass(std::chrono::minutes(10))) die("pass did not end");
    const double elapsed = seconds(start);
    platform::setLogSink(previous);
    std::string line = "(no log line)";
    for (const auto& r : capture->records()) {
        if (r.message.rfind("Metadata pass:", 0) == 0) line = r.message;
    }
    const double perAsset = elapsed / count * 1e6;
    std::printf("cold metadata pass over %d assets, access %s: %.2f s, %lld rows (goal < 10 s at 100,000)\n"
                "  %.1f µs per asset (goal <= 20 at every size: %s)\n  %s\n",
                count, how, elapsed, static_cast<long long>(server.indexStats().count), perAsset,
                perAsset <= 20 ? "met" : "MISSED", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (quillmere::bench::helpAsked(argc, argv,
                                    "usage: bench_catalog_server [asset count for the pass, default 100000]\n"
                                    "                            [thumbnail count, default 24]\n"
                                    "                            [all|original|thumbnails|pass, default all]\n"
                                    "Times an original and thumbnails through the bridge beside cp and vipsthumbnail,\n"
                                    "and a cold metadata pass; prints each figure beside its goal.\n")) {
        return 0;
    }
    quillmere::bench::cleanUpOnStop();
    const int passCount = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int thumbCount = argc > 2 ? std::atoi(argv[2]) : 24;
    const std::string only = argc > 3 ? argv[3] : "all";
    if (passCount <= 0 || thumbCount <= 0 ||
        (only != "all" && only != "original" && only != "thumbnails" && only != "pass")) {
        std::fprintf(stderr, "bad arguments; see --help\n");
        return 2;
    }
    const auto runs = [&](const char* part) { return only == "all" || only == part; };
    Bench b;
    const auto& home = quillmere::bench::temporaryHome("quillmere-server-bench");
    b.root = home.path();
    // Access granted as a user grants it (the stored state, not the override), so that every check
    // of the authorization costs what it costs in the application.
    ::unsetenv("PHOTO_LIBRARY_AUTHORIZATION");
    if (!platform::createDirectories(home.configHome() / "photo-library", 0700) ||
        !platform::atomicWriteFile(home.configHome() / "photo-library/authorization", "3\n", 0600)) {
        die("authorization");
    }
    b.bridge = b.root / "bridge";
    if (!platform::createDirectories(b.bridge, 0700)) die("bridge");
    // Signal failures (no domain here) are expected and not part of the figures.
    auto quiet = std::make_shared<platform::CaptureLogSink>();
    auto previous = platform::setLogSink(quiet);
    b.library = std::make_unique<photos::Library>(b.root / "library");
    b.startServer();

    if (runs("original")) benchOriginal(b);
    if (runs("thumbnails")) benchThumbnails(b, thumbCount);
    b.server.reset();
    b.library.reset();
    platform::setLogSink(previous);
    if (runs("pass")) benchMetadataPass(b.root, passCount, "as-stored");

    std::error_code ec;
    fs::remove_all(b.root, ec);
    return 0;
}
