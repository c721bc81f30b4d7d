// export_bench compare [--work DIR] [--photos N] [--jpegs N] [--clip-seconds S] [--jobs N] [--repeats N]
//     Builds a library in DIR (a new temporary folder by default) and times, on the same files:
//     the originals of an album of N photos against cp -r of the same files; N 12-megapixel JPEGs to
//     instagramPortrait, one at a time and pipelined, against vipsthumbnail --size 1080x1350
//     --smartcrop centre; a 1080p clip to tiktok against the ffmpeg command line with the same
//     filters and x264 settings. Each run is a process of its own; its peak resident memory is shown,
//     and the best of --repeats runs (3) counts.
//
// export_bench export LIBRARY ALBUM|library PRESET DESTINATION [--year-month] [--strip-gps] [--jobs N]
//     Exports an album (by title) or the whole library of the photo library folder LIBRARY into
//     DESTINATION with the preset (its raw value), showing progress, and prints the report. SIGINT or
//     SIGTERM cancels the run (its work folder is removed) and ends the program with 128 + the signal.
#include <fcntl.h>
#include <pthread.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <vips/vips.h>

#include "app/export/export_run.hpp"
#include "app/library/photo_asset_list.hpp"
#include "platform/core/error.hpp"
#include "platform/core/files.hpp"
#include "platform/photos/demo_library.hpp"
#include "platform/photos/library.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using quillmere::SocialExportPreset;

struct Measured {
    double seconds = 0;         // the whole process
    double runSeconds = 0;      // the export run inside it (its own "time:" line), else the whole process
    long peakKilobytes = 0;
    bool ok = false;
};

// Runs a program and waits for it; its wall time and peak resident memory. The peak comes from the
// program's own "peak: <kB>" line: this program's exports print it, the tools run under time(1). (The
// rusage of a spawned child would count this program's memory, which the child shares until exec.)
Measured runMeasured(std::vector<std::string> arguments, bool ownExport) {
    char output[] = "/tmp/export-bench-output-XXXXXX";
    const int outputFd = mkstemp(output);
    if (!ownExport) arguments.insert(arguments.begin(), {"/usr/bin/time", "-f", "peak: %M", "-a", "-o", output});
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Measured m;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return m;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.runSeconds = m.seconds;
    if (outputFd >= 0) {
        auto text = platform::readFile(output, 1 << 20);
        if (text) {
            if (const auto at = text->find("time: "); at != std::string::npos) m.runSeconds = std::atof(text->c_str() + at + 6);
            if (const auto at = text->find("peak: "); at != std::string::npos) m.peakKilobytes = std::atol(text->c_str() + at + 6);
        }
        close(outputFd);
        unlink(output);
    }
    return m;
}

// The best of a few runs, each after the dirty pages of the one before are written out: the machine
// is shared, and a copy that follows another one would otherwise pay for its writeback.
template <typename Run>
Measured best(int repeats, Run run) {
    Measured best;
    for (int i = 0; i < repeats; ++i) {
        ::sync();
        Measured m = run();
        if (i == 0 || (m.ok && m.runSeconds < best.runSeconds)) best = m;
    }
    return best;
}

std::string selfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// SIGINT and SIGTERM, blocked on every thread made after it, waited for by a thread of its own that
// asks the stop source to stop when one comes. Before it ends, the signals go back as they were.
class InterruptWatch {
public:
    explicit InterruptWatch(std::stop_source& stop) {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        watcher_ = std::thread([this, &stop] {
            const timespec tick{0, 100'000'000};
            while (!done_) {
                const int signal = sigtimedwait(&signals_, nullptr, &tick);
                if (signal > 0) {
                    caught_ = signal;
                    stop.request_stop();
                    return;
                }
            }
        });
    }
    ~InterruptWatch() { finish(); }

    // Ends the watch; the signal that came, or 0.
    int finish() {
        if (watcher_.joinable()) {
            done_ = true;
            watcher_.join();
            pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        }
        return caught_;
    }

private:
    sigset_t signals_{};
    sigset_t previous_{};
    std::atomic<bool> done_{false};
    std::atomic<int> caught_{0};
    std::thread watcher_;
};

int runExport(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "export_bench export LIBRARY ALBUM|library PRESET DESTINATION [--year-month] "
                             "[--strip-gps] [--jobs N]\n");
        return 2;
    }
    const fs::path libraryFolder = argv[2];
    const std::string album = argv[3];
    auto preset = SocialExportPreset::fromRawValue(argv[4]);
    const fs::path destination = argv[5];
    bool yearMonth = false;
    bool stripGPS = false;
    int jobs = 0;
    for (int i = 6; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--year-month") yearMonth = true;
        else if (a == "--strip-gps") stripGPS = true;
        else if (a == "--jobs" && i + 1 < argc) jobs = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (!preset) {
        std::fprintf(stderr, "unknown preset %s; one of:", argv[4]);
        for (auto p : SocialExportPreset::allCases()) std::fprintf(stderr, " %s", std::string(p.rawValue()).c_str());
        std::fprintf(stderr, "\n");
        return 2;
    }
    // Ctrl-C or a SIGTERM cancels the run as the application cancels its export task: the run stops and
    // removes its work folder, and the program says so. Watched before the library starts any thread.
    std::stop_source stop;
    InterruptWatch interrupts(stop);
    photos::Library library(libraryFolder);
    if (!library.openStatus()) {
        std::fprintf(stderr, "%s\n", library.openStatus().error().message.c_str());
        return 1;
    }
    const auto status = photos::Library::authorizationStatus(photos::AccessLevel::readWrite);
    if (!photos::accessGranted(status)) {
        std::fprintf(stderr, "%s\n", quillmere::photosAccessDeniedError().message.c_str());
        return 1;
    }
    std::optional<quillmere::PhotoAssetList::Fetched> assets;
    std::string title = album;
    if (album == "library") {
        assets = library.fetchAssets(quillmere::baseFetchOptions());
        title = "Knihovna";
    } else {
        auto albums = library.fetchAssetCollections(photos::AssetCollectionType::album, photos::AssetCollectionSubtype::any);
        for (std::size_t i = 0; i < albums.count(); ++i) {
            const auto a = albums.at(i);
            if (a.localizedTitle && *a.localizedTitle == album) {
                assets = library.fetchAssets(a);
                break;
            }
        }
    }
    if (!assets) {
        std::fprintf(stderr, "no album titled \"%s\"\n", album.c_str());
        return 1;
    }
    quillmere::ExportEnvironment environment;
    environment.library = &library;
    environment.imageConcurrency = jobs;
    const bool terminal = isatty(2);
    const auto start = std::chrono::steady_clock::now();
    auto report = quillmere::exportAssets(
        quillmere::PhotoAssetList(std::move(*assets)), title, destination, yearMonth,
        quillmere::SocialExportOptions{*preset, stripGPS, quillmere::kDefaultJpegQuality},
        [terminal](int done, int total) {
            if (terminal) std::fprintf(stderr, "\r%d / %d", done, total);
            if (terminal && done == total) std::fprintf(stderr, "\n");
        },
        stop.get_token(), environment);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (const int signal = interrupts.finish(); signal != 0) {
        if (terminal) std::fprintf(stderr, "\n");
        if (report || platform::isCancellation(report.error())) {
            std::fprintf(stderr, "export cancelled (%s)\n", strsignal(signal));
            return 128 + signal;
        }
    }
    if (!report) {
        std::fprintf(stderr, "export failed: %s (%s %ld)\n", report.error().message.c_str(), report.error().domain.c_str(),
                     report.error().code);
        return 1;
    }
    std::printf("folder: %s\nwritten: %d\nskipped: %zu\n", report->folder ? report->folder->c_str() : "(none)",
                report->written, report->skipped.size());
    for (const auto& s : report->skipped)
        std::printf("  %s: %s\n", s.name.c_str(), quillmere::reasonText(s.reason).c_str());
    std::printf("time: %.3f s\n", seconds);
    // The high-water mark of this program's own memory since it started.
    if (auto status = platform::readFile("/proc/self/status", 1 << 16)) {
        if (const auto at = status->find("VmHWM:"); at != std::string::npos)
            std::printf("peak: %ld kB\n", std::atol(status->c_str() + at + 6));
    }
    return 0;
}

bool makePhotos(const fs::path& folder, int count, int width, int height) {
    fs::create_directories(folder);
    // A few distinct pictures, copied under distinct names: the tools and the export read the same bytes.
    const int distinct = std::min(count, 8);
    for (int i = 0; i < distinct; ++i) {
        photos::GeneratedPhoto p;
        p.width = width;
        p.height = height;
        p.seed = std::uint32_t(i + 1);
        p.quality = 90;
        p.latitude = 50.08;
        p.longitude = 14.42;
        const fs::path file = folder / ("IMG_" + std::to_string(1000 + i) + ".jpg");
        if (!photos::writeGeneratedPhoto(file, p)) return false;
        // Sensor noise, so that the files have the size of camera photos (some 4 MB at 12 megapixels).
        VipsImage* image = vips_image_new_from_file(file.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
        VipsImage* noise = nullptr;
        VipsImage* noisy = nullptr;
        VipsImage* cast = nullptr;
        bool ok = image != nullptr && vips_gaussnoise(&noise, width, height, "sigma", 6.0, "mean", 0.0, nullptr) == 0 &&
                  vips_add(image, noise, &noisy, nullptr) == 0 && vips_cast_uchar(noisy, &cast, nullptr) == 0;
        const fs::path noisyFile = folder / "noisy.jpg";
        ok = ok && vips_jpegsave(cast, noisyFile.c_str(), "Q", 90, nullptr) == 0;
        for (VipsImage* v : {image, noise, noisy, cast})
            if (v != nullptr) g_object_unref(v);
        if (!ok) return false;
        fs::rename(noisyFile, file);
    }
    for (int i = distinct; i < count; ++i) {
        fs::copy_file(folder / ("IMG_" + std::to_string(1000 + i % distinct) + ".jpg"),
                      folder / ("IMG_" + std::to_string(1000 + i) + ".jpg"));
    }
    return true;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

bool importAlbum(photos::Library& library, const std::string& title, const std::vector<fs::path>& files) {
    std::vector<std::string> ids;
    platform::Status s = library.performChangesAndWait([&](photos::LibraryChanges& changes) {
        for (const auto& f : files) {
            auto request = changes.creationRequestForAssetFromFile(f);
            if (request) ids.push_back(request->placeholderForCreatedAsset().localIdentifier);
        }
        auto album = changes.creationRequestForAssetCollection(title);
        album.addAssets(ids);
    });
    return s.ok() && ids.size() == files.size();
}

// The export's own run time against the tool's whole process (the program's start-up, about a tenth
// of a second for its libraries, is paid once by the application, not per export); both in brackets.
void line(const char* what, const Measured& ours, const Measured& theirs, const char* goal) {
    std::printf("%-46s export %7.2f s (process %6.2f s, %5.0f MB)  tool %7.2f s (%5.0f MB)  speed %.2fx  (goal %s)%s\n",
                what, ours.runSeconds, ours.seconds, ours.peakKilobytes / 1024.0, theirs.seconds,
                theirs.peakKilobytes / 1024.0, theirs.seconds / ours.runSeconds, goal,
                ours.ok && theirs.ok ? "" : "  FAILED");
    std::fflush(stdout);
}

int runCompare(int argc, char** argv) {
    fs::path work;
    int photoCount = 200;
    int jpegCount = 100;
    double clipSeconds = 10;
    int jobs = 0;  // the export's own default
    int repeats = 3;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--work") work = argv[i + 1];
        else if (a == "--photos") photoCount = std::atoi(argv[i + 1]);
        else if (a == "--jpegs") jpegCount = std::atoi(argv[i + 1]);
        else if (a == "--clip-seconds") clipSeconds = std::atof(argv[i + 1]);
        else if (a == "--jobs") jobs = std::atoi(argv[i + 1]);
        else if (a == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
    }
    bool ownWork = false;
    if (work.empty()) {
        std::string pattern = (fs::temp_directory_path() / "quillmere-export-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return 1;
        work = pattern;
        ownWork = true;
    }
    setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
    setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
    const fs::path libraryFolder = work / "library";
    std::printf("fixtures in %s\n", work.c_str());
    {
        photos::Library library(libraryFolder);
        if (library.fetchAssetCollections(photos::AssetCollectionType::album, photos::AssetCollectionSubtype::any).count() == 0) {
            std::printf("making %d photos (4032 x 3024), %d 12-megapixel JPEGs and a %.0f s 1080p clip...\n", photoCount,
                        jpegCount, clipSeconds);
            if (!makePhotos(work / "album", photoCount, 4032, 3024) || !makePhotos(work / "jpegs", jpegCount, 4000, 3000))
                return 1;
            photos::GeneratedVideo v;
            v.width = 1920;
            v.height = 1080;
            v.duration = clipSeconds;
            v.framesPerSecond = 30;
            if (!photos::writeGeneratedVideo(work / "clip.mov", v)) return 1;
            if (!importAlbum(library, "Album", filesIn(work / "album")) ||
                !importAlbum(library, "JPEGs", filesIn(work / "jpegs")) ||
                !importAlbum(library, "Clip", {work / "clip.mov"}))
                return 1;
        }
    }
    const std::string self = selfPath();
    const auto fresh = [&](const std::string& name) {
        const fs::path p = work / "out" / name;
        fs::remove_all(p);
        fs::create_directories(p);
        return p.string();
    };
    std::printf("\n");

    // Warm the page cache once so that neither side pays for the first read.
    runMeasured({"cp", "-r", (work / "album").string(), fresh("warm")}, false);
    Measured cp = best(repeats, [&] { return runMeasured({"cp", "-r", (work / "album").string(), fresh("cp")}, false); });
    Measured originals = best(repeats, [&] {
        return runMeasured({self, "export", libraryFolder.string(), "Album", "original", fresh("originals")}, true);
    });
    line(("originals of " + std::to_string(photoCount) + " photos vs cp -r").c_str(), originals, cp, ">= 0.8x");

    std::vector<std::string> vipsArgs = {"vipsthumbnail", "--size", "1080x1350", "--smartcrop", "centre", "-o",
                                         fresh("vips") + "/%s.jpg[Q=88,strip]"};
    for (const auto& f : filesIn(work / "jpegs")) vipsArgs.push_back(f.string());
    Measured vips = best(repeats, [&] { return runMeasured(vipsArgs, false); });
    Measured single = best(repeats, [&] {
        return runMeasured(
            {self, "export", libraryFolder.string(), "JPEGs", "instagramPortrait", fresh("portrait1"), "--jobs", "1"}, true);
    });
    line((std::to_string(jpegCount) + " JPEGs to instagramPortrait, 1 thread").c_str(), single, vips, ">= 0.8x");
    Measured piped = best(repeats, [&] {
        return runMeasured({self, "export", libraryFolder.string(), "JPEGs", "instagramPortrait", fresh("portrait8"),
                            "--jobs", std::to_string(jobs)},
                           true);
    });
    line((std::to_string(jpegCount) + " JPEGs to instagramPortrait, " +
          (jobs > 0 ? std::to_string(jobs) : std::string("default")) + " workers").c_str(),
         piped, vips, ">= 3x; < 300 MB");

    // The same filters and encoder settings as the export's graph for a 1920 x 1080 source on 1080 x 1920.
    Measured ffmpeg = best(repeats, [&] { return runMeasured(
        {"ffmpeg", "-nostdin", "-y", "-v", "error", "-i", (work / "clip.mov").string(), "-vf",
         "setpts=PTS-STARTPTS,scale=w=3413:h=1920:flags=bicubic,crop=w=1080:h=1920:x=1166:y=0,setsar=1,"
         "fps=fps=60000/2000,format=yuv420p",
         "-c:v", "libx264", "-preset", "medium", "-crf", "20", "-profile:v", "high", "-c:a", "aac", "-ar", "48000",
         "-b:a", "192k", "-movflags", "+faststart", fresh("ffmpeg") + "/clip.mp4"}, false); });
    Measured tiktok = best(repeats, [&] {
        return runMeasured({self, "export", libraryFolder.string(), "Clip", "tiktok", fresh("tiktok")}, true);
    });
    line(("a " + std::to_string(int(clipSeconds)) + " s 1080p clip to tiktok vs ffmpeg").c_str(), tiktok, ffmpeg,
         ">= 0.9x");
    if (ownWork) fs::remove_all(work);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // As the application does: two malloc arenas for all its threads.
    mallopt(M_ARENA_MAX, 2);
    if (argc >= 2 && std::strcmp(argv[1], "export") == 0) return runExport(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "compare") == 0) return runCompare(argc, argv);
    std::fprintf(stderr,
                 "usage: export_bench compare [--work DIR] [--photos N] [--jpegs N] [--clip-seconds S] [--jobs N]\n"
                 "       export_bench export LIBRARY ALBUM|library PRESET DESTINATION [--year-month] [--strip-gps] "
                 "[--jobs N]\n");
    return 2;
}
