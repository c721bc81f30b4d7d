#pragma once
// What the benchmark programs share: an answer to --help, and temporary folders that go on every way
// out of the program: a return from main, exit(), or a stop signal (SIGINT, SIGTERM, SIGHUP). A crash
// leaves its folder to the system's cleaning of temporary files.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmere::bench {

namespace detail {

struct Cleanup {
    std::mutex mutex;
    std::vector<std::function<void()>> beforeRemoval;  // newest first when run
    std::vector<std::filesystem::path> folders;
    bool done = false;

    static Cleanup& shared() {
        // Never destroyed: the stop thread may use it while the program ends.
        static Cleanup* instance = new Cleanup;
        return *instance;
    }

    void run() {
        std::vector<std::function<void()>> hooks;
        std::vector<std::filesystem::path> paths;
        {
            std::lock_guard lock(mutex);
            if (done) return;
            done = true;
            hooks.swap(beforeRemoval);
            paths.swap(folders);
        }
        for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
        for (const auto& path : paths) {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    }
};

inline void runCleanupAtExit() { Cleanup::shared().run(); }

}  // namespace detail

// The middle value of `values` (the upper middle of an even count); 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Prints `usage` and returns true when the arguments ask for help (-h or --help anywhere).
inline bool helpAsked(int argc, char** argv, std::string_view usage) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::printf("%.*s", static_cast<int>(usage.size()), usage.data());
            return true;
        }
    }
    return false;
}

// Call first in main, before any thread exists: the stop signals are then taken by one thread of
// this program only, which runs the clean-up and ends the program with the usual status 128 + signal.
inline void cleanUpOnStop() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    std::atexit(detail::runCleanupAtExit);
    std::thread([stops] {
        int sig = 0;
        if (sigwait(&stops, &sig) != 0) return;
        std::fprintf(stderr, "stopped by signal %d: removing the temporary folders\n", sig);
        detail::Cleanup::shared().run();
        ::_exit(128 + sig);
    }).detach();
}

// Runs `hook` before the folders are removed (a mount to stop first, for example).
inline void beforeRemoval(std::function<void()> hook) {
    auto& cleanup = detail::Cleanup::shared();
    std::lock_guard lock(cleanup.mutex);
    cleanup.beforeRemoval.push_back(std::move(hook));
}

// Runs the clean-up now (hooks first, then the folders); the later ways out then find nothing to do.
// A program whose hooks use objects of main calls it before main returns.
inline void cleanUpNow() { detail::Cleanup::shared().run(); }

// Removes `folder` with everything in it at the end of the program, however it ends.
inline void removeAtEnd(const std::filesystem::path& folder) {
    auto& cleanup = detail::Cleanup::shared();
    std::lock_guard lock(cleanup.mutex);
    cleanup.folders.push_back(folder);
}

// A new private folder under the temporary directory, removed at the end of the program.
inline std::filesystem::path temporaryFolder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    removeAtEnd(pattern);
    return pattern;
}

}  // namespace quillmere::bench
