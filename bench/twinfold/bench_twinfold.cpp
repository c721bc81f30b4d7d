// The two-pane window's file work, timed as whole runs in a private home on the same disk:
//   - copying a folder of 2,000 files (1 GB) between two local panes, beside `cp -r` (goal: at least 0.9
//     of cp's speed);
//   - exporting 500 originals from an album into a local folder, beside `cp` of the same stored originals
//     (goal: at least 0.8);
//   - listing a local folder of 10,000 files, beside `ls -l` (goal: at most twice its time);
//   - listing an album of 500 assets (goal: under 100 ms).
// Each pair runs five rounds, alternating which goes first after an untimed warm-up, and the medians
// are compared. Usage: bench_twinfold [--small] [--cached] (--small: a tenth of the data, for a quick
// look; --cached: no sync after each copy).
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/twinfold/twinfold_view.hpp"
#include "bench/bench_home.hpp"
#include "bench/bench_support.hpp"
#include "platform/core/files.hpp"
#include "platform/photos/image_renderer.hpp"

// Main lays out random test data under one temporary root, connects a single TwinfoldView to a
// hand-pumped main executor and a small worker pool, and takes the measurements one after another
// on that same view. Jobs meant for the main thread run only while settle() pumps them, so a timed
// section calls settle() before it reads the clock or looks at a pane's rows. A transfer that
// reports an error or a command that fails ends the process through die(), so no failed run
// reaches a median. The vectors ours and cps serve the copy, export and local listing sections in
// turn and are cleared between them.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using Clock = std::chrono::steady_clock;

// std::exit runs exit handlers and static destructors but does not unwind the stack, so main's
// locals, the worker pool among them, are not destroyed on this path.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_twinfold: %s\n", what.c_str());
    std::exit(1);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sorts its own copy, so the caller's rounds stay in the order they ran and can still be printed
// that way. Needs at least one value. Five values give index 2, the middle one; an even count
// gives the upper of the two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Returns the wall time from just before the spawn until the child has been reaped, so process
// start-up counts. The argv pointers point into the strings of args, which therefore must not
// change or go away before the spawn.
double runCommand(std::vector<std::string> args, bool quiet = false) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawnp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Replaces the child's standard output only; its error messages still reach the terminal.
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot start " + args[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    // A child ended by a signal fails the first test, and one that returned a non-zero code fails
    // the second.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(args[0] + " failed");
    return seconds(Clock::now() - start);
}

// Plays the main thread's event loop: any thread may post, and the jobs run in posting order on
// the thread that calls runUntil.
class BenchExecutor final : public platform::Executor {
public:
    void post(std::function<void()> job) override {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        // Notified after the lock is released, so the woken thread can take the mutex at once.
        cv_.notify_all();
    }
    // The condition is tested only between jobs, on the calling thread. Whatever makes it true has
    // to arrive with a posted job, because an empty queue is waited on without a time limit.
    void runUntil(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Run without the lock, so that a job may itself post another one without deadlock.
            job();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
};

// Fixed answers in place of a running application: photo access is granted, deleting assets is
// refused, and a request to reload albums does nothing.
class NoApplication final : public quillmere::TwinfoldApplication {
public:
    photos::AuthorizationStatus photosAuthorization() override { return photos::AuthorizationStatus::authorized; }
    bool allowDeleteAssets() override { return false; }
    void reloadAlbums() override {}
};

// Random content neither compresses nor repeats from file to file, so a file system that does
// either gains nothing. Whole 8-byte steps are filled and a remainder would stay zero; 500,000
// bytes are exactly 62,500 steps. The generator is passed by reference, so each file continues the
// sequence.
void writeRandomFile(const fs::path& path, std::size_t bytes, std::mt19937_64& random) {
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(&data[i], &v, 8);
    }
    if (!platform::atomicWriteFile(path, data, 0644)) die("cannot write " + path.string());
}

}  // namespace

constexpr const char* kUsage =
    "usage: bench_twinfold [--small] [--cached]\n"
    "Twinfold's file work in a private home: a 1 GB copy beside cp -r, an export of 500 originals beside\n"
    "cp, listings of 10,000 files and of an album of 500 (--small: a tenth of the data; --cached: no\n"
    "sync after each copy).\n";

int main(int argc, char** argv) {
    if (quillmere::bench::helpAsked(argc, argv, kUsage)) return 0;
    quillmere::bench::cleanUpOnStop();
    bool small = false, cached = false;
    for (int i = 1; i < argc; ++i) {
        // Both flags are accepted in any position, and other arguments are ignored.
        small = small || std::string(argv[i]) == "--small";
        cached = cached || std::string(argv[i]) == "--cached";
    }
    // --cached leaves out the sync after each copy: the work of the copy itself, without the disk's
    // writeback, which on a shared machine varies more than the copies do.
    auto flush = [cached] {
        if (!cached) ::sync();
    };
    const int fileCount = small ? 200 : 2000;
    const std::size_t fileBytes = 500'000;  // 2,000 files of 500 kB: 1 GB
    const int listCount = small ? 1000 : 10'000;

    const fs::path root = quillmere::bench::temporaryHome("bench-twinfold").path();
    ::setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
    for (const char* d : {"home", "source", "copies", "list", "exports", "cp-exports", "media"}) {
        (void)platform::createDirectories(root / d, 0755);
    }

    // The environment receives plain pointers to these objects. They are declared before env and
    // view, and locals are destroyed in reverse order, so they outlive both.
    photos::Library library(root / "library");
    platform::SettingsStore settings(root / "home/settings.json", false);
    quillmere::AssetUserMetaStore userMeta(root / "home/support");
    BenchExecutor executor;
    platform::ThreadPool workers(2, "bench-twinfold");
    quillmere::TwinfoldEnvironment base;
    base.application = std::make_shared<NoApplication>();
    base.library = &library;
    base.settings = &settings;
    base.userMeta = &userMeta;
    base.mainExecutor = &executor;
    base.workers = &workers;
    base.bridgeDirectory = [&]() -> platform::Result<fs::path> { return root / "bridge"; };
    auto env = quillmere::TwinfoldEnvironment::standard(std::move(base));
    quillmere::TwinfoldView view(env);
    // Returns at once when nothing is pending; otherwise runs the posted jobs on this thread until
    // the view's count is back to zero.
    auto settle = [&] { executor.runUntil([&] { return view.pendingWork() == 0; }); };
    // A listing runs on the workers; the rows are in place once the main executor has applied them.
    auto show = [&](quillmere::ManagerPaneModel& pane, quillmere::ManagerLocation location) {
        pane.setLocation(std::move(location));
        pane.reload();
        settle();
    };

    // ---- Copy a folder between two panes beside cp -r ----
    std::mt19937_64 random(7);
    const fs::path folder = root / "source/Fotky";
    (void)platform::createDirectories(folder, 0755);
    for (int i = 0; i < fileCount; ++i) writeRandomFile(folder / ("IMG_" + std::to_string(i) + ".bin"), fileBytes, random);
    // The source folder has Fotky as its only entry, so the left pane's items are that one folder.
    // It is listed once and serves all the rounds.
    show(view.left(), quillmere::ManagerLocation::local(root / "source"));
    std::vector<double> ours, cps;
    // Round 0 is the warm-up, which leaves rounds 1 to 5 for the medians.
    for (int round = 0; round < 6; ++round) {
        auto oursRun = [&] {
            (void)platform::removeTree(root / "copies/Fotky");
            // Lists the target again after the previous copy was removed, before the clock starts;
            // otherwise the pane would keep the rows of the last round.
            show(view.right(), quillmere::ManagerLocation::local(root / "copies"));
            // Writes out what the set-up and the other contender left unwritten, so that it is not
            // charged to this run. The flush inside the timed span charges the run for its own
            // data.
            flush();
            const auto start = Clock::now();
            view.transfer(view.left().items(), view.left(), view.right(), false);
            settle();
            flush();
            const double t = seconds(Clock::now() - start);
            // A failed transfer shows only as a message on the view; without this test it would
            // count as a very fast copy.
            if (view.errorMessage()) die(*view.errorMessage());
            return t;
        };
        auto cpRun = [&] {
            (void)platform::removeTree(root / "copies/Fotky");
            flush();
            const auto start = Clock::now();
            // The copies folder already exists, so cp creates Fotky inside it, the same tree that
            // the other run makes and that both remove.
            runCommand({"cp", "-r", folder.string(), (root / "copies").string()});
            flush();
            return seconds(Clock::now() - start);
        };
        const bool oursFirst = round % 2 == 0;
        // Here a is the first run's time and b the second's, whoever ran. In round 1 cp goes
        // first, so a is cp's time and the pushes below put b into ours.
        const double a = oursFirst ? oursRun() : cpRun();
        const double b = oursFirst ? cpRun() : oursRun();
        if (round == 0) continue;  // warm-up
        ours.push_back(oursFirst ? a : b);
        cps.push_back(oursFirst ? b : a);
    }
    // A ratio of speeds, so the times are divided the other way round: 2.0 s for cp and 2.5 s for
    // Twinfold give 0.80.
    const double copyRatio = median(cps) / median(ours);
    std::printf("copy %d files (%.0f MB): twinfold %.3f s, cp -r %.3f s, ratio to cp %.2f (goal >= 0.9)\n", fileCount,
                fileCount * fileBytes / 1e6, median(ours), median(cps), copyRatio);
    std::printf("  rounds (twinfold / cp -r):");
    for (std::size_t i = 0; i < ours.size(); ++i) std::printf(" %.2f/%.2f", ours[i], cps[i]);
    std::printf("\n");
    (void)platform::removeTree(root / "copies/Fotky");
    (void)platform::removeTree(folder);

    // ---- Export 500 originals beside cp of the stored originals ----
    const int exportCount = small ? 50 : 500;
    std::vector<fs::path> media;
    for (int i = 0; i < exportCount; ++i) {
        photos::DecodedImage image;
        image.width = 640;
        image.height = 480;
        image.bands = 3;
        image.pixels.resize(640 * 480 * 3);
        // Noise gives every picture its own content: 640 x 480 x 3 is 921,600 random bytes before
        // encoding.
        for (auto& p : image.pixels) p = static_cast<std::uint8_t>(random());
        auto jpeg = photos::encodeJpeg(image, 92);
        if (!jpeg) die("jpeg");
        media.push_back(root / "media" / ("DSC_" + std::to_string(i) + ".jpg"));
        if (!platform::atomicWriteFile(media.back(), *jpeg, 0644)) die("media");
    }
    std::vector<std::string> ids;
    std::string album;
    // The album and its assets are made in one change block. Placeholders supply the identifiers
    // inside the block, so the new assets can be added to the new album there, and album and ids
    // are used after the call returns.
    platform::Status made = library.performChangesAndWait([&](photos::LibraryChanges& changes) {
        auto request = changes.creationRequestForAssetCollection("Export");
        album = request.placeholderForCreatedAssetCollection()->localIdentifier;
        for (const auto& f : media) {
            auto created = changes.creationRequestForAssetFromFile(f);
            // A file whose request fails is passed over here; the count of the album's rows below
            // then stops the run.
            if (created) ids.push_back(created->placeholderForCreatedAsset().localIdentifier);
        }
        request.addAssets(ids);
    });
    if (!made) die("import: " + made.error().message);
    // The paths come from the library's own folder rather than from media, so cp reads the files
    // the library keeps.
    std::vector<std::string> stored;
    for (const auto& entry : fs::recursive_directory_iterator(root / "library/originals")) {
        if (entry.is_regular_file()) stored.push_back(entry.path().string());
    }
    show(view.left(), quillmere::ManagerLocation::photos(quillmere::PhotoFolder::album(album)));
    if (view.left().items().size() != static_cast<std::size_t>(exportCount)) die("album listing");
    ours.clear();
    cps.clear();
    for (int round = 0; round < 6; ++round) {
        auto oursRun = [&] {
            (void)platform::removeTree(root / "exports");
            (void)platform::createDirectories(root / "exports", 0755);
            show(view.right(), quillmere::ManagerLocation::local(root / "exports"));
            flush();
            const auto start = Clock::now();
            view.transfer(view.left().items(), view.left(), view.right(), false);
            settle();
            flush();
            if (view.errorMessage()) die(*view.errorMessage());
            return seconds(Clock::now() - start);
        };
        auto cpRun = [&] {
            (void)platform::removeTree(root / "cp-exports");
            (void)platform::createDirectories(root / "cp-exports", 0755);
            // One cp process gets all the paths with the target folder last, so its start-up is
            // paid once. The list is built before the clock starts.
            std::vector<std::string> args = {"cp"};
            args.insert(args.end(), stored.begin(), stored.end());
            args.push_back((root / "cp-exports").string());
            flush();
            const auto start = Clock::now();
            runCommand(args);
            flush();
            return seconds(Clock::now() - start);
        };
        const bool oursFirst = round % 2 == 0;
        const double a = oursFirst ? oursRun() : cpRun();
        const double b = oursFirst ? cpRun() : oursRun();
        if (round == 0) continue;
        ours.push_back(oursFirst ? a : b);
        cps.push_back(oursFirst ? b : a);
    }
    std::printf("export %d originals: twinfold %.3f s, cp %.3f s, ratio to cp %.2f (goal >= 0.8)\n", exportCount,
                median(ours), median(cps), median(cps) / median(ours));

    // ---- Album listing ----
    std::vector<double> albumTimes;
    // No warm-up round is needed, since the left pane has already listed this album for the
    // export.
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        view.left().reload();
        settle();
        albumTimes.push_back(seconds(Clock::now() - start));
    }
    std::printf("list an album of %d assets: %.1f ms (goal < 100 ms)\n", exportCount, median(albumTimes) * 1000);

    // ---- Local listing beside ls -l ----
    for (int i = 0; i < listCount; ++i) {
        const std::string name = "soubor " + std::to_string(i) + ".txt";
        if (!platform::atomicWriteFile(root / "list" / name, "x", 0644)) die("list");
    }
    ours.clear();
    cps.clear();
    // This listing and the ls after it are untimed, so the first measured round does not pay alone
    // for reading the folder from disk.
    show(view.right(), quillmere::ManagerLocation::local(root / "list"));
    runCommand({"ls", "-l", (root / "list").string()}, true);
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        view.right().reload();
        settle();
        ours.push_back(seconds(Clock::now() - start));
        cps.push_back(runCommand({"ls", "-l", (root / "list").string()}, true));
    }
    // Makes sure that the times above belong to a complete listing.
    if (view.right().items().size() != static_cast<std::size_t>(listCount)) die("listing count");
    // This ratio divides times, not speeds, so lower is better: 30 ms beside 20 ms for ls gives
    // 1.50.
    std::printf("list %d files: twinfold %.1f ms, ls -l %.1f ms, ratio %.2f (goal <= 2)\n", listCount,
                median(ours) * 1000, median(cps) * 1000, median(ours) / median(cps));

    (void)platform::removeTree(root);
    return 0;
}
