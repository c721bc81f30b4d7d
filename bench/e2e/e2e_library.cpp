// Helper of run_e2e_bench.sh.
//
//   quillmere-e2e-library generate LIBRARY ASSETS ALBUMS ALBUM_SIZE VIDEO_MB WORKDIR
//     A library of ASSETS small photos (real JPEG files in originals/, dates over 20 years), ALBUMS
//     albums "Album 01", ... of ALBUM_SIZE photos each, an album "Video" with one real MPEG-4 video of
//     VIDEO_MB MiB (a generated clip whose file ends in a "free" box of random bytes), and a folder
//     "Výlety" holding an album "Hory". Printed: the path of the video file given to the library.
//   quillmere-e2e-library rename-folder LIBRARY OLD NEW WAIT_PATH
//     Renames the folder titled OLD to NEW through the library (as another application would) and
//     waits, up to 30 s, until WAIT_PATH exists; prints the milliseconds from the commit.
//   quillmere-e2e-library drop FILE
//     Asks the kernel to drop the file's pages from its page cache (POSIX_FADV_DONTNEED, after
//     writing back what is dirty) and prints the share of its pages still cached, in percent.
//   quillmere-e2e-library cached FILE
//     Prints the share of the file's pages in the page cache, in percent (mincore).
//
// Importing 100,000 files one by one takes minutes, so the photos are inserted in bulk through the
// library's test hook and then given stored files and sizes directly in the catalog, in one
// transaction; the video goes through the ordinary import.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/files.hpp"
#include "platform/core/uuid.hpp"
#include "platform/photos/demo_library.hpp"
#include "platform/photos/library.hpp"

namespace {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "quillmere-e2e-library: %s\n", what.c_str());
    std::exit(1);
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A generated clip padded to `megabytes` with a trailing "free" box: a valid MPEG-4 file of that size.
fs::path makeVideo(const fs::path& work, int megabytes) {
    const fs::path clip = work / "clip.mp4";
    photos::GeneratedVideo video;
    video.width = 320;
    video.height = 240;
    video.duration = 2.0;
    if (!photos::writeGeneratedVideo(clip, video)) die("cannot generate a video");
    std::string bytes = readAll(clip);
    const std::uint64_t target = std::uint64_t(megabytes) << 20;
    if (target > bytes.size() + 16) {
        const std::uint64_t box = target - bytes.size();
        std::string header(16, '\0');
        // A 64-bit box size: size 1, type "free", then the large size.
        header[3] = 1;
        header.replace(4, 4, "free");
        for (int i = 0; i < 8; ++i) header[8 + i] = char((box >> (56 - 8 * i)) & 0xff);
        bytes += header;
        std::mt19937_64 random(7);
        bytes.reserve(target);
        while (bytes.size() + 8 <= target) {
            const std::uint64_t v = random();
            bytes.append(reinterpret_cast<const char*>(&v), 8);
        }
        while (bytes.size() < target) bytes.push_back(char(random()));
    }
    const fs::path file = work / "Video.mp4";
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return file;
}

void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        die(std::string("catalog: ") + (message ? message : "?"));
    }
}

// Gives every photo without a stored file a copy of `jpeg` under a fresh name, and its size.
void storeFiles(const fs::path& library, const std::string& jpeg) {
    sqlite3* db = nullptr;
    if (sqlite3_open((library / "catalog.sqlite").c_str(), &db) != SQLITE_OK) die("cannot open the catalog");
    sqlite3_busy_timeout(db, 10000);
    exec(db, "BEGIN IMMEDIATE");
    std::vector<std::int64_t> rows;
    {
        sqlite3_stmt* q = nullptr;
        sqlite3_prepare_v2(db, "SELECT rowid FROM resources WHERE stored_name IS NULL", -1, &q, nullptr);
        while (sqlite3_step(q) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(q, 0));
        sqlite3_finalize(q);
    }
    sqlite3_stmt* update = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE resources SET stored_name = ?1, data_size = ?2 WHERE rowid = ?3", -1, &update,
                           nullptr) != SQLITE_OK) {
        die(std::string("catalog: ") + sqlite3_errmsg(db));
    }
    for (const std::int64_t row : rows) {
        const std::string name = platform::newUuidString();
        std::ofstream out(library / "originals" / name, std::ios::binary);
        out.write(jpeg.data(), std::streamsize(jpeg.size()));
        out.close();
        if (!out) die("cannot write an original");
        ::chmod((library / "originals" / name).c_str(), 0600);
        sqlite3_bind_text(update, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(update, 2, std::int64_t(jpeg.size()));
        sqlite3_bind_int64(update, 3, row);
        if (sqlite3_step(update) != SQLITE_DONE) die(std::string("catalog: ") + sqlite3_errmsg(db));
        sqlite3_reset(update);
    }
    sqlite3_finalize(update);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

int generate(const fs::path& folder, int assets, int albums, int albumSize, int videoMegabytes, const fs::path& work) {
    fs::create_directories(work);
    const fs::path jpegFile = work / "photo.jpg";
    photos::GeneratedPhoto photo;
    photo.width = 64;
    photo.height = 48;
    if (!photos::writeGeneratedPhoto(jpegFile, photo)) die("cannot generate a photo");
    const fs::path video = makeVideo(work, videoMegabytes);

    std::vector<std::string> ids;
    {
        photos::Library library(folder);
        if (!library.openStatus()) die("library: " + library.openStatus().error().message);
        if (library.fetchAssets().count() != 0) die("the library is not empty: " + folder.string());
        std::mt19937_64 random(42);
        const auto start = std::chrono::sys_days{std::chrono::year{2006} / 1 / 1};
        std::vector<photos::Asset> batch;
        for (int i = 0; i < assets; ++i) {
            photos::Asset a;
            a.mediaType = photos::MediaType::image;
            a.creationDate = platform::Date(start) + std::chrono::seconds(random() % (20ull * 365 * 86400));
            a.pixelWidth = photo.width;
            a.pixelHeight = photo.height;
            batch.push_back(a);
            if (batch.size() == 10'000 || i + 1 == assets) {
                auto inserted = library.insertAssetsForTesting(std::move(batch), true);
                if (!inserted) die("insert: " + inserted.error().message);
                ids.insert(ids.end(), inserted->begin(), inserted->end());
                batch.clear();
            }
        }
    }
    storeFiles(folder, readAll(jpegFile));

    photos::Library library(folder);
    const platform::Status made = library.performChangesAndWait([&](photos::LibraryChanges& changes) {
        for (int a = 0; a < albums; ++a) {
            char title[32];
            std::snprintf(title, sizeof title, "Album %02d", a + 1);
            auto album = changes.creationRequestForAssetCollection(title);
            const std::size_t first = std::size_t(a) * std::size_t(albumSize) % std::max<std::size_t>(ids.size(), 1);
            std::vector<std::string> members;
            for (int k = 0; k < albumSize && !ids.empty(); ++k) members.push_back(ids[(first + std::size_t(k)) % ids.size()]);
            album.addAssets(members);
        }
        auto withVideo = changes.creationRequestForAssetCollection("Video");
        auto request = changes.creationRequestForAssetFromFile(video);
        if (!request) die("the video was refused: " + request.error().message);
        withVideo.addAssets(std::vector<photos::ObjectPlaceholder>{request->placeholderForCreatedAsset()});
        auto trips = changes.creationRequestForCollectionList("Výlety");
        auto hills = changes.creationRequestForAssetCollection("Hory");
        if (!ids.empty()) hills.addAssets(std::vector<std::string>{ids.front()});
        trips.addChildCollections(std::vector<photos::ObjectPlaceholder>{*hills.placeholderForCreatedAssetCollection()});
    });
    if (!made) die("albums: " + made.error().message);
    std::printf("%s\n", video.c_str());
    return 0;
}

int renameFolder(const fs::path& folder, const std::string& from, const std::string& to, const fs::path& waitPath) {
    photos::Library library(folder);
    if (!library.openStatus()) die("library: " + library.openStatus().error().message);
    std::optional<photos::CollectionList> found;
    auto top = library.fetchTopLevelUserCollections();
    for (std::size_t i = 0; i < top.count(); ++i) {
        const photos::Collection item = top.at(i);
        if (auto* list = std::get_if<photos::CollectionList>(&item); list && list->localizedTitle == from) found = *list;
    }
    if (!found) die("no folder titled " + from);
    const platform::Status renamed = library.performChangesAndWait([&](photos::LibraryChanges& changes) {
        if (auto request = changes.changeRequest(*found)) request->setTitle(to);
    });
    if (!renamed) die("rename: " + renamed.error().message);
    const auto committed = Clock::now();
    const auto deadline = committed + std::chrono::seconds(30);
    struct stat st {};
    while (::stat(waitPath.c_str(), &st) != 0) {
        if (Clock::now() > deadline) die("the new name did not appear within 30 s: " + waitPath.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("%lld\n", static_cast<long long>(
                              std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - committed).count()));
    return 0;
}

// The share of the file's pages in the page cache, in percent; -1 when it cannot be told.
double cachedShare(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (st.st_size == 0) return 0;
    const auto size = static_cast<std::size_t>(st.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::vector<unsigned char> resident((size + page - 1) / page);
    const bool told = ::mincore(view, size, resident.data()) == 0;
    ::munmap(view, size);
    if (!told) return -1;
    std::size_t cached = 0;
    for (unsigned char r : resident) cached += r & 1;
    return 100.0 * double(cached) / double(resident.size());
}

int pageCache(const fs::path& file, bool drop) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open " + file.string());
    if (drop) {
        (void)::fdatasync(fd);
        if (::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) die("cannot drop " + file.string());
    }
    const double share = cachedShare(fd);
    ::close(fd);
    if (share < 0) die("cannot tell the cached share of " + file.string());
    std::printf("%.0f\n", share);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 7 && args[0] == "generate") {
        return generate(args[1], std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]), std::stoi(args[5]), args[6]);
    }
    if (args.size() == 5 && args[0] == "rename-folder") return renameFolder(args[1], args[2], args[3], args[4]);
    if (args.size() == 2 && (args[0] == "drop" || args[0] == "cached")) return pageCache(args[1], args[0] == "drop");
    std::fprintf(stderr,
                 "usage: quillmere-e2e-library generate LIBRARY ASSETS ALBUMS ALBUM_SIZE VIDEO_MB WORKDIR\n"
                 "       quillmere-e2e-library rename-folder LIBRARY OLD NEW WAIT_PATH\n"
                 "       quillmere-e2e-library drop FILE\n"
                 "       quillmere-e2e-library cached FILE\n");
    return 2;
}
