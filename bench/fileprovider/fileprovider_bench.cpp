// Times whole commands on a real mount of the host with a scripted extension that answers at once:
//   ls -l of a folder of 10,000 files   (goal: warm at most 2x the same listing of real files)
//   cat of a 200 MB file                (goal: warm at least 0.9x the speed of the real file), and the
//                                       same read timed in this process with open and close apart,
//                                       beside a copy on tmpfs and the share of large folios in each
//                                       file's page cache (root only)
//   find over a tree of two folders of N/4 files each and N/1000 folders of 500 (first walk at most
//   5x, second at most 2x the same walk over real files), with the heap the host holds after each
//   walk and per entry
// Both sides live in one work folder, so they share the disk. Needs /dev/fuse.
#include <malloc.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "platform/fileprovider/host/host.hpp"
#include "scripted_extension.hpp"

using namespace platform;
using namespace platform::fileprovider;
using platform::fileprovider::testing::ScriptedExtension;

// Builds the same content twice in a fresh work folder, as plain files and as items that a host in
// this process serves through a mount, then times the same commands on both sides and prints
// ratios beside their goals. The extension is filled before the host starts, and the host runs on
// its own thread until the clean-up hook stops it, so the allocator figures of this process
// include the host's heap. The cold run on the mount has to come before the warm ones. A missed
// goal is only printed and leaves the exit status at 0; a failed setup step or command gives 1,
// bad arguments 2 and a missing FUSE device 77.
extern char** environ;

namespace {

// The count is also spelled out in the help text and in a report label, which have to change with
// it.
constexpr int kFiles = 10000;
// Has to stay a whole number of MiB: the file is written in 1 MiB chunks, and timeRead exits
// unless it reads exactly this many bytes.
constexpr std::size_t kBigBytes = 200u << 20;
constexpr int kWarmRuns = 5;

// Runs a program with its output thrown away; returns the wall time in seconds.
double timeCommand(std::vector<std::string> args) {
    // These pointers borrow the strings in args, which is taken by value so that they are writable
    // and live until the child has ended. The list must end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is redirected, so an error message from the command still reaches the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The clock covers starting the process as well as its work, and both sides of a comparison
    // pay that cost alike.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawnp");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    // A command that was killed or returned an error has no meaningful time, so the whole
    // benchmark ends here instead of reporting it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(end - start).count();
}

double bestOf(int runs, const std::vector<std::string>& args) {
    // The minimum is the run least disturbed by other load. The start value is only a ceiling that
    // the first run replaces.
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, timeCommand(args));
    return best;
}

// Bytes the process's allocator hands out now.
double heapMegabytes() {
    // uordblks counts the bytes in use inside the arenas, and hblkhd the large blocks that malloc
    // maps on their own; without the second, big tables would be missing from the figure.
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

// One whole read of a file as cat does it (128 KiB at a time), with open and close timed apart.
struct ReadTimes {
    // The parts start high so that bestRead can take the minimum from the first run on.
    double open = 1e9;
    double read = 1e9;
    double close = 1e9;
};

ReadTimes timeRead(const fs::path& path) {
    // Static, so the buffer is allocated and its pages touched once instead of on each run, and
    // before the clock starts.
    static std::vector<char> buffer(128 << 10);
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const auto t1 = Clock::now();
    std::uint64_t total = 0;
    for (;;) {
        // A read may return less than the buffer holds; the loop just adds up what came until a
        // read returns 0 at the end of the file. A read interrupted by a signal is repeated.
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::perror("read");
            std::exit(1);
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
    }
    const auto t2 = Clock::now();
    ::close(fd);
    const auto t3 = Clock::now();
    // A short or overlong file would make the speed figure wrong, because readLine divides the
    // fixed size by the time.
    if (total != kBigBytes) {
        std::fprintf(stderr, "%s: read %llu bytes\n", path.c_str(), static_cast<unsigned long long>(total));
        std::exit(1);
    }
    auto seconds = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    // Neighbouring parts share a time stamp, so the three add up to the whole span from t0 to t3.
    return {seconds(t0, t1), seconds(t1, t2), seconds(t2, t3)};
}

// Each part at its best over the runs; the file is already in the page cache.
ReadTimes bestRead(int runs, const fs::path& path) {
    // Each part takes its own minimum, so the result may mix runs, for example the open of run 2
    // with the read of run 4.
    ReadTimes best;
    for (int i = 0; i < runs; ++i) {
        const ReadTimes t = timeRead(path);
        best.open = std::min(best.open, t.open);
        best.read = std::min(best.read, t.read);
        best.close = std::min(best.close, t.close);
    }
    return best;
}

// How much of the file's page cache is held in folios larger than a page, from the page flags (which
// only root may read): a page cache of single pages is copied out at about half the speed.
std::string largeFolioShare(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int flags = ::open("/proc/kpageflags", O_RDONLY | O_CLOEXEC);
    const int map = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    // Holds the reason to print if the steps below stop early; each further stage replaces the
    // text with a more exact one.
    std::string text = flags < 0 ? "unknown (the page flags need root)" : "unknown (the file could not be mapped)";
    void* view = MAP_FAILED;
    // The mapping assumes a file of kBigBytes: touching a mapped page beyond the end of a shorter
    // file would raise SIGBUS.
    if (fd >= 0 && flags >= 0 && map >= 0) view = ::mmap(nullptr, kBigBytes, PROT_READ, MAP_SHARED, fd, 0);
    if (view != MAP_FAILED) {
        text = "unknown (no page of the file is cached)";
        const long page = ::sysconf(_SC_PAGESIZE);
        const std::size_t pages = kBigBytes / static_cast<std::size_t>(page);
        std::vector<unsigned char> resident(pages);
        std::size_t cached = 0;
        std::size_t large = 0;
        // mincore sets bit 0 for each page that is in memory. Skipping the others keeps the loop
        // from reading the file in and so changing what it measures.
        if (::mincore(view, kBigBytes, resident.data()) == 0) {
            for (std::size_t i = 0; i < pages; ++i) {
                if (!(resident[i] & 1)) continue;
                // The volatile read makes the compiler keep the access. It is needed because
                // pagemap reports a frame only once the page is present in this process's page
                // table.
                const auto* at = static_cast<const volatile char*>(view) + i * static_cast<std::size_t>(page);
                (void)*at;  // maps the cached page without reading anything new
                std::uint64_t entry = 0;
                // pagemap holds one 8-byte entry per virtual page: with 4096-byte pages, address
                // 0x10000 is page 16 and its entry starts at byte 128.
                const off_t slot = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(at) / page * 8);
                // Bit 63 says that the page is present; without it the low bits are not a frame
                // number.
                if (::pread(map, &entry, 8, slot) != 8 || !(entry >> 63)) continue;
                std::uint64_t pageFlags = 0;
                // The frame number is in the low 55 bits. The kernel shows it as 0 to a process
                // without the privilege to see it, so 0 is skipped below and not looked up as a
                // real frame.
                const std::uint64_t frame = entry & ((std::uint64_t{1} << 55) - 1);
                if (frame == 0 || ::pread(flags, &pageFlags, 8, static_cast<off_t>(frame * 8)) != 8) continue;
                ++cached;
                // Every page of a large folio carries one of the two flags: a folio of 16 pages
                // has one head and 15 tails, and all 16 count.
                if (pageFlags & ((std::uint64_t{1} << 15) | (std::uint64_t{1} << 16))) ++large;  // head or tail
            }
        }
        if (cached > 0) {
            char line[96];
            // The share is of the pages that could be examined, not of the file: 38,400 large out
            // of 51,200 gives "75% of 51200 cached pages".
            std::snprintf(line, sizeof line, "%.0f%% of %zu cached pages", 100.0 * static_cast<double>(large) / cached, cached);
            text = line;
        }
        ::munmap(view, kBigBytes);
    }
    for (int d : {fd, flags, map}) {
        if (d >= 0) ::close(d);
    }
    return text;
}

// The ratio is of times, so above 1 the mount is slower. The caller decides whether the goal is
// met, as some goals are stated as speed.
void report(const char* what, double mount, double real, const char* goal, bool met) {
    std::printf("%-28s mount %8.4f s   real %8.4f s   ratio %5.2f   goal %s: %s\n", what, mount, real,
                mount / real, goal, met ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    if (quillmere::bench::helpAsked(argc, argv,
                                    "usage: fileprovider_bench [--walk N] [--budget MB] [work folder, default the temporary directory]\n"
                                    "Mounts the host with a scripted extension in a new folder inside the work folder and\n"
                                    "times ls -l of 10,000 files and cat of a 200 MB file through the mount and directly\n"
                                    "(and the read alone, open and close apart, also of a copy on tmpfs),\n"
                                    "then three find walks over a tree of about N entries (default 200000, 0: none)\n"
                                    "with the host's heap and what it counts as kept after each; --budget sets the\n"
                                    "host's memory budget (default the host's own).\n")) {
        return 0;
    }
    int walkEntries = 200000;
    // A negative value means that no budget was given, and the host's own default stays; 0 is
    // passed on as a budget.
    long budgetMegabytes = -1;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--walk" && i + 1 < argc) {
            walkEntries = std::atoi(argv[++i]);
        } else if (arg == "--budget" && i + 1 < argc) {
            budgetMegabytes = std::atol(argv[++i]);
        } else if (!arg.empty() && arg[0] == '-') {
            // An unknown option, or a known one without its value, becomes a bare "-". The check
            // after the loop rejects that entry when it stands alone and rejects two or more
            // entries in any case.
            rest.push_back("-");
        } else {
            rest.push_back(arg);
        }
    }
    if (rest.size() > 1 || (rest.size() == 1 && rest[0] == "-") || walkEntries < 0) {
        std::fprintf(stderr, "unknown arguments; see --help\n");
        return 2;
    }
    quillmere::bench::cleanUpOnStop();
    // Opened only to learn whether a mount is possible, before anything is created on disk.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "FUSE is not available: /dev/fuse cannot be opened (%s)\n", std::strerror(errno));
        return 77;
    }
    ::close(fd);
    const fs::path base = !rest.empty() ? fs::path(rest[0]) : fs::temp_directory_path();
    // mkdtemp replaces the X's in this string with the name it made, so the path is taken from it
    // only after the call.
    std::string pattern = (base / "fileprovider-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    quillmere::bench::removeAtEnd(root);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // The environment is changed above while no host thread is running yet, and the commands
    // started later inherit it.
    const fs::path real = root / "real";
    const fs::path mount = root / "mount";
    fs::create_directories(real / "many");
    fs::create_directories(mount);
    fs::create_directories(root / "tmp");

    // Shared with the host, which answers from it; all items are put before the host is made.
    auto extension = std::make_shared<ScriptedExtension>();
    extension->setAnswerInline(true);
    extension->setPageSize(2048);
    extension->setTemporaryDirectory(root / "tmp");
    extension->put(ScriptedExtension::folder("many", "root", "many"));
    extension->put(ScriptedExtension::folder("large", "root", "large"));
    std::printf("preparing %d files and %zu MB in %s\n", kFiles, kBigBytes >> 20, root.c_str());
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        // One byte on both sides, so that ls -l shows the same names and sizes through the mount
        // and directly.
        std::ofstream(real / "many" / name) << 'x';
        auto item = ScriptedExtension::file("file/" + std::to_string(i), "many", name, 1);
        item.modified = Date(std::chrono::seconds(1700000000 + i));
        extension->put(item, "x");
    }
    {
        std::vector<char> chunk(1 << 20);
        // The fixed seed gives the same bytes on each run. One random MiB is repeated 200 times,
        // which is cheaper than generating the whole file.
        std::mt19937 random(7);
        for (auto& c : chunk) c = static_cast<char>(random());
        std::ofstream out(real / "big.bin", std::ios::binary);
        for (std::size_t written = 0; written < kBigBytes; written += chunk.size()) out.write(chunk.data(), chunk.size());
    }
    extension->put(ScriptedExtension::file("file/big", "large", "big.bin", static_cast<std::int64_t>(kBigBytes)));
    // The mount's file takes its bytes from the real one, so both sides read equal content.
    extension->setContentsFile("file/big", real / "big.bin");

    // The walk: two large folders (as a library's "all photos" and a year) and many small albums.
    const int bigFiles = walkEntries / 2 / 2;
    const int albums = walkEntries / 1000;
    const int albumFiles = 500;
    int walkTotal = 0;
    if (walkEntries > 0) {
        std::printf("preparing a tree of about %d entries\n", walkEntries);
        extension->put(ScriptedExtension::folder("walk", "root", "walk"));
        auto addFolder = [&](const std::string& id, const std::string& parent, const std::string& name, int files) {
            extension->put(ScriptedExtension::folder(id, parent, name));
            // parent is an item id, not a path: children of "walk" lie directly under it, and
            // those of any other parent go under "albums" on the real side.
            const fs::path dir = real / "walk" / (parent == "walk" ? fs::path(name) : fs::path("albums") / name);
            fs::create_directories(dir);
            ++walkTotal;
            for (int i = 0; i < files; ++i) {
                char file[48];
                // The unsigned product wraps at 32 bits and gives each name a scattered suffix: i
                // = 1 yields "IMG_000001 · 9e3779b1.jpg".
                std::snprintf(file, sizeof file, "IMG_%06d · %08x.jpg", i, static_cast<unsigned>(i * 2654435761u));
                auto item = ScriptedExtension::file("file/" + id + "/" + std::to_string(i), id, file, 1000 + i);
                item.modified = Date(std::chrono::seconds(1700000000 + i));
                extension->put(item);
                // The real file gets its length from ftruncate without any data being written;
                // find asks only for type, size and path, so content is not needed on either side.
                const int made = ::open((dir / file).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (made >= 0) {
                    (void)::ftruncate(made, 1000 + i);
                    ::close(made);
                }
                ++walkTotal;
            }
        };
        addFolder("walk:all", "walk", "all", bigFiles);
        addFolder("walk:year", "walk", "year", bigFiles);
        extension->put(ScriptedExtension::folder("walk:albums", "walk", "albums"));
        for (int a = 0; a < albums; ++a) {
            addFolder("walk:album" + std::to_string(a), "walk:albums", "Album " + std::to_string(a), albumFiles);
        }
    }

    HostConfiguration config;
    config.domainIdentifier = "bench";
    config.mountPoint = mount;
    config.cacheDirectory = root / "data" / "cache";
    config.thumbnails = false;
    // Megabytes become bytes here: 64 gives 67,108,864.
    if (budgetMegabytes >= 0) config.memoryBudget = std::size_t(budgetMegabytes) << 20;
    Host host(config, extension);
    // run occupies this thread while the mount is served, and the thread refers to host, so it has
    // to be joined before host goes out of scope.
    std::thread runner([&host] { (void)host.run(); });
    // The mount ends before its folder is removed, on every way out (the hook uses the objects of main,
    // so main runs the clean-up itself before it returns).
    quillmere::bench::beforeRemoval([&host, &runner] {
        // The stop comes first, because the join waits for run to return. The joinable test keeps
        // a second call from joining twice.
        host.stop();
        if (runner.joinable()) runner.join();
    });
    if (!host.waitUntilServing(std::chrono::seconds(10))) {
        std::fprintf(stderr, "the mount did not start\n");
        quillmere::bench::cleanUpNow();
        return 1;
    }

    // Has to be the first listing of this folder, as later ones can profit from what it left in
    // the caches. The real side gets one untimed run instead.
    const double lsCold = timeCommand({"ls", "-l", (mount / "many").string()});
    const double lsMount = bestOf(kWarmRuns, {"ls", "-l", (mount / "many").string()});
    (void)timeCommand({"ls", "-l", (real / "many").string()});
    const double lsReal = bestOf(kWarmRuns, {"ls", "-l", (real / "many").string()});

    const double catCold = timeCommand({"cat", (mount / "large" / "big.bin").string()});
    // Taken after the cold cat, so that the difference covers the warm runs alone and shows how
    // much of their work still reached the host and was not answered by the kernel.
    const HostRequestCounts beforeWarm = host.requestCounts();
    const double catMount = bestOf(kWarmRuns, {"cat", (mount / "large" / "big.bin").string()});
    const HostRequestCounts afterWarm = host.requestCounts();
    (void)timeCommand({"cat", (real / "big.bin").string()});
    const double catReal = bestOf(kWarmRuns, {"cat", (real / "big.bin").string()});

    // The same read in this process, open and close apart, beside the same bytes on tmpfs (a plain file
    // system whose page cache holds single pages, as the kernel's FUSE page cache does).
    const ReadTimes readMount = bestRead(kWarmRuns, mount / "large" / "big.bin");
    const ReadTimes readReal = bestRead(kWarmRuns, real / "big.bin");
    // Stays empty if there is no /dev/shm or the copy fails; the tmpfs line is then left out and
    // the benchmark goes on.
    std::optional<ReadTimes> readTmpfs;
    fs::path tmpfsCopy;
    std::error_code shmError;
    if (fs::is_directory("/dev/shm", shmError)) {
        std::string shmPattern = "/dev/shm/fileprovider-bench-XXXXXX";
        if (::mkdtemp(shmPattern.data())) {
            quillmere::bench::removeAtEnd(shmPattern);
            // Set before the copy is tried, so that the folder is also removed early when the copy
            // fails.
            tmpfsCopy = fs::path(shmPattern) / "big.bin";
            if (fs::copy_file(real / "big.bin", tmpfsCopy, shmError)) {
                (void)timeRead(tmpfsCopy);
                readTmpfs = bestRead(kWarmRuns, tmpfsCopy);
            }
        }
    }

    std::printf("ls -l cold through the mount: %.4f s; cat cold through the mount: %.4f s (includes the fetch)\n",
                lsCold, catCold);
    report("ls -l 10,000 files (warm)", lsMount, lsReal, "<= 2x", lsMount <= 2 * lsReal);
    // Speed is the inverse of time: 0.055 s on the mount against 0.050 s gives 0.91 and meets the
    // goal, while the printed ratio is 1.10.
    report("cat 200 MB (warm)", catMount, catReal, ">= 0.9x speed", catReal / catMount >= 0.9);
    auto readLine = [](const char* what, const ReadTimes& t, const std::string& folios) {
        // The speed is 200 MiB over the read part alone: 0.040 s gives 5000 MiB/s.
        std::printf("  read 200 MB in 128 KiB reads, %-9s open %7.3f ms  read %7.2f ms (%5.0f MiB/s)  close %6.3f ms;"
                    " large folios: %s\n",
                    what, t.open * 1e3, t.read * 1e3, static_cast<double>(kBigBytes >> 20) / t.read, t.close * 1e3,
                    folios.c_str());
    };
    // The counts are sums over all the warm runs, so divide by kWarmRuns for a single cat.
    std::printf("  requests to the host during the %d warm cats: lookup %llu, getattr %llu, open %llu, read %llu,"
                " flush %llu, release %llu\n",
                kWarmRuns, static_cast<unsigned long long>(afterWarm.lookup - beforeWarm.lookup),
                static_cast<unsigned long long>(afterWarm.getattr - beforeWarm.getattr),
                static_cast<unsigned long long>(afterWarm.open - beforeWarm.open),
                static_cast<unsigned long long>(afterWarm.read - beforeWarm.read),
                static_cast<unsigned long long>(afterWarm.flush - beforeWarm.flush),
                static_cast<unsigned long long>(afterWarm.release - beforeWarm.release));
    // The folios are examined only after all reads are timed, so the mapping cannot disturb them.
    readLine("mount", readMount, largeFolioShare(mount / "large" / "big.bin"));
    readLine("real", readReal, largeFolioShare(real / "big.bin"));
    if (readTmpfs) readLine("tmpfs", *readTmpfs, largeFolioShare(tmpfsCopy));
    // The copy is memory: it goes before the walks are measured.
    if (!tmpfsCopy.empty()) fs::remove_all(tmpfsCopy.parent_path(), shmError);

    if (walkEntries > 0) {
        // Printing the size makes find ask for the attributes of each entry instead of only
        // listing names. %P is relative to the starting folder, so both sides print equally long
        // lines.
        const std::vector<std::string> findMount = {"find", (mount / "walk").string(), "-printf", "%y %s %P\n"};
        const std::vector<std::string> findReal = {"find", (real / "walk").string(), "-printf", "%y %s %P\n"};
        (void)::malloc_trim(0);
        // The listings and reads above have already grown the heap; this baseline leaves only the
        // growth from the walks.
        const double heapBefore = heapMegabytes();
        double walks[3];
        double heapAfter[3];
        // The first walk fills the host's caches, the second shows what they save, and the third
        // shows whether the heap keeps growing when nothing new is seen.
        for (int w = 0; w < 3; ++w) {
            walks[w] = timeCommand(findMount);
            (void)::malloc_trim(0);
            heapAfter[w] = heapMegabytes();
            // This is the host's own count, printed beside the allocator's figure so that the two
            // can be compared.
            const HostMemoryUse kept = host.memoryUse();
            std::printf("walk %d over %d entries: %.3f s, host heap %.1f MB (+%.1f MB since before the walks); "
                        "kept %.1f MB of a budget of %.0f MB: %zu inodes, %zu items, %zu listed\n",
                        w + 1, walkTotal, walks[w], heapAfter[w], heapAfter[w] - heapBefore,
                        double(kept.bytes) / (1 << 20), double(config.memoryBudget) / (1 << 20), kept.inodes,
                        kept.items, kept.listedItems);
        }
        (void)timeCommand(findReal);
        // The same warm time serves for both walk goals, so even the mount's first walk is
        // measured against a real tree that is already cached.
        const double walkReal = bestOf(3, findReal);
        // The difference is in MiB and is turned back into bytes: growth of 100 MB over 200,202
        // entries is about 524 bytes each.
        std::printf("host heap per entry after the first walk: %.0f bytes\n",
                    (heapAfter[0] - heapBefore) * (1 << 20) / std::max(1, walkTotal));
        report("find, first walk", walks[0], walkReal, "<= 5x", walks[0] <= 5 * walkReal);
        report("find, second walk", walks[1], walkReal, "<= 2x", walks[1] <= 2 * walkReal);
        std::printf("heap after walk 3 / after walk 2: %.2f x (goal: flat, <= 1.05 x)\n",
                    heapAfter[2] / std::max(0.001, heapAfter[1]));
    }

    // Runs while host, runner and extension still exist. Returning first would destroy a thread
    // that is still joinable, which terminates the process.
    quillmere::bench::cleanUpNow();
    return 0;
}
