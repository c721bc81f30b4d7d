// What rendering large pictures costs in memory: thumbnails of pictures whose pixels are far more than
// their file (16-bit PNGs of 14000 x 14000 that compress to a megabyte or two), rendered two at a time
// as the catalog server's I/O threads would, then the memory the process keeps afterwards.
// Goal: one render holds a bounded amount of memory (far below the decoded picture's 1.1 GB), and what
// it took is given back once it is done.
//
//     bench_render_memory [--side N] [--count N]
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "platform/photos/image_renderer.hpp"

namespace {

namespace fs = std::filesystem;

// Kilobytes of a "VmRSS:" or "VmHWM:" line of /proc/self/status.
long statusKilobytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// Resets the peak so that the figures below are of the renders alone.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
    if (quillmere::bench::helpAsked(argc, argv, "bench_render_memory [--side N] [--count N]\n")) return 0;
    quillmere::bench::cleanUpOnStop();
    int side = 14000;
    int count = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--side") side = std::atoi(argv[i + 1]);
        else if (option == "--count") count = std::atoi(argv[i + 1]);
    }
    if (!platform::photos::initializeImageRendering()) return 1;
    const fs::path folder = quillmere::bench::temporaryFolder("bench-render-memory");
    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        // One colour with the faintest stripes: 16 bits a sample, yet a file of a megabyte or two.
        VipsImage* x = nullptr;
        VipsImage* pattern = nullptr;
        VipsImage* wide = nullptr;
        VipsImage* rgb = nullptr;
        VipsImage* tagged = nullptr;
        if (vips_xyz(&x, side, side, nullptr) != 0 ||
            vips_remainder_const1(x, &pattern, 2.0 + i, nullptr) != 0 ||
            vips_cast_ushort(pattern, &wide, nullptr) != 0 ||
            vips_bandjoin_const1(wide, &rgb, 30000.0, nullptr) != 0 ||
            vips_copy(rgb, &tagged, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr) != 0) {
            std::fprintf(stderr, "cannot make a picture: %s\n", vips_error_buffer());
            return 1;
        }
        const fs::path file = folder / ("large-" + std::to_string(i) + ".png");
        if (vips_pngsave(tagged, file.c_str(), "compression", 6, "filter", VIPS_FOREIGN_PNG_FILTER_NONE, nullptr) != 0) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), vips_error_buffer());
            return 1;
        }
        for (VipsImage* image : {x, pattern, wide, rgb, tagged}) g_object_unref(image);
        files.push_back(file);
    }
    vips_thread_shutdown();
    const long before = statusKilobytes("VmRSS:");
    resetPeak();
    std::vector<std::thread> threads;
    std::vector<int> rendered(files.size(), 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        threads.emplace_back([&, i] {
            auto image = platform::photos::renderImage(files[i], 1, 512, 512, platform::photos::ContentMode::fit);
            rendered[i] = image ? 1 : 0;
            if (!image) std::fprintf(stderr, "%s: %s\n", files[i].c_str(), image.error().message.c_str());
        });
    }
    for (auto& t : threads) t.join();
    const long peak = statusKilobytes("VmHWM:");
    const long after = statusKilobytes("VmRSS:");
    int ok = 0;
    for (int r : rendered) ok += r;
    std::printf("pictures: %d of %d x %d, 16-bit PNG, %lld KB on disk each; rendered: %d\n", count, side, side,
                static_cast<long long>(fs::file_size(files[0]) / 1024), ok);
    std::printf("resident before: %ld MB, peak while rendering: %ld MB, resident after: %ld MB\n", before / 1024,
                peak / 1024, after / 1024);
    return ok == count ? 0 : 1;
}
