// Times whole commands on a real mount of the host with a scripted extension that answers at once:
//   ls -l of a folder of 10,000 files   (goal: warm at most 2x the same listing of real files)
//   cat of a 200 MB file                (goal: warm at least 0.9x the speed of the real file)
// Both sides live in one work folder, so they share the disk. Needs /dev/fuse.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "platform/fileprovider/host.hpp"
#include "scripted_extension.hpp"

using namespace platform;
using namespace platform::fileprovider;
using platform::fileprovider::testing::ScriptedExtension;

extern char** environ;

namespace {

constexpr int kFiles = 10000;
constexpr std::size_t kBigBytes = 200u << 20;
constexpr int kWarmRuns = 5;

// Runs a program with its output thrown away; returns the wall time in seconds.
double timeCommand(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(end - start).count();
}

double bestOf(int runs, const std::vector<std::string>& args) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) best = std::min(best, timeCommand(args));
    return best;
}

void report(const char* what, double mount, double real, const char* goal, bool met) {
    std::printf("%-28s mount %8.4f s   real %8.4f s   ratio %5.2f   goal %s: %s\n", what, mount, real,
                mount / real, goal, met ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    if (quillmere::bench::helpAsked(argc, argv,
                                    "usage: fileprovider_bench [work folder, default the temporary directory]\n"
                                    "Mounts the host with a scripted extension in a new folder inside the work folder and\n"
                                    "times ls -l of 10,000 files and cat of a 200 MB file through the mount and directly.\n")) {
        return 0;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "unknown arguments; see --help\n");
        return 2;
    }
    quillmere::bench::cleanUpOnStop();
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "FUSE is not available: /dev/fuse cannot be opened (%s)\n", std::strerror(errno));
        return 77;
    }
    ::close(fd);
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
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
    const fs::path real = root / "real";
    const fs::path mount = root / "mount";
    fs::create_directories(real / "many");
    fs::create_directories(mount);
    fs::create_directories(root / "tmp");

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
        std::ofstream(real / "many" / name) << 'x';
        auto item = ScriptedExtension::file("file/" + std::to_string(i), "many", name, 1);
        item.modified = Date(std::chrono::seconds(1700000000 + i));
        extension->put(item, "x");
    }
    {
        std::vector<char> chunk(1 << 20);
        std::mt19937 random(7);
        for (auto& c : chunk) c = static_cast<char>(random());
        std::ofstream out(real / "big.bin", std::ios::binary);
        for (std::size_t written = 0; written < kBigBytes; written += chunk.size()) out.write(chunk.data(), chunk.size());
    }
    extension->put(ScriptedExtension::file("file/big", "large", "big.bin", static_cast<std::int64_t>(kBigBytes)));
    extension->setContentsFile("file/big", real / "big.bin");

    HostConfiguration config;
    config.domainIdentifier = "bench";
    config.mountPoint = mount;
    config.cacheDirectory = root / "data" / "cache";
    config.thumbnails = false;
    Host host(config, extension);
    std::thread runner([&host] { (void)host.run(); });
    // The mount ends before its folder is removed, on every way out (the hook uses the objects of main,
    // so main runs the clean-up itself before it returns).
    quillmere::bench::beforeRemoval([&host, &runner] {
        host.stop();
        if (runner.joinable()) runner.join();
    });
    if (!host.waitUntilServing(std::chrono::seconds(10))) {
        std::fprintf(stderr, "the mount did not start\n");
        quillmere::bench::cleanUpNow();
        return 1;
    }

    const double lsCold = timeCommand({"ls", "-l", (mount / "many").string()});
    const double lsMount = bestOf(kWarmRuns, {"ls", "-l", (mount / "many").string()});
    (void)timeCommand({"ls", "-l", (real / "many").string()});
    const double lsReal = bestOf(kWarmRuns, {"ls", "-l", (real / "many").string()});

    const double catCold = timeCommand({"cat", (mount / "large" / "big.bin").string()});
    const double catMount = bestOf(kWarmRuns, {"cat", (mount / "large" / "big.bin").string()});
    (void)timeCommand({"cat", (real / "big.bin").string()});
    const double catReal = bestOf(kWarmRuns, {"cat", (real / "big.bin").string()});

    std::printf("ls -l cold through the mount: %.4f s; cat cold through the mount: %.4f s (includes the fetch)\n",
                lsCold, catCold);
    report("ls -l 10,000 files (warm)", lsMount, lsReal, "<= 2x", lsMount <= 2 * lsReal);
    report("cat 200 MB (warm)", catMount, catReal, ">= 0.9x speed", catReal / catMount >= 0.9);

    quillmere::bench::cleanUpNow();
    return 0;
}
