/*
 * Runs photo exports against a generated library in a temporary home and compares the resulting
 * folders, skipped items, progress steps and errors with the expected ones. The fixture ties an
 * ExportEnvironment to the library, the custom names, a state folder and two access counters;
 * run() then exports into the chosen folder and records the progress. listing() turns a folder
 * into a set of names, which expectNoTrace() also uses to show that no work folder stays behind.
 * Some tests change process-wide state, such as the time zone, umask, working directory or
 * file-size limit, so the order of setting and restoring matters.
 */
#include "app/export/export_run.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <ctime>
#include <set>

#include "app/export/export_work_folders.hpp"
#include "app/library/asset_file_name.hpp"
#include "export_test_support.hpp"
#include "platform/core/error.hpp"
#include "platform/core/files.hpp"
#include "platform/core/uuid.hpp"
#include "tests/app/library/test_library.hpp"

namespace quillmere {
namespace {

namespace photos = platform::photos;
using namespace quillmere::testing;
using P = SocialExportPreset;
using Reason = ExportReport::Skipped::Reason;

// The names in a folder and below it, relative, sorted; folders end in "/".
std::set<std::string> listing(const fs::path& folder) {
    std::set<std::string> names;
    // Names starting with a dot are visited too, so a forgotten work folder shows up in the set
    // and breaks an exact comparison. A missing folder makes the iterator throw.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_directory()) name += "/";
        names.insert(name);
    }
    return names;
}

// GoogleTest builds a new fixture object for each test, so the library, the folders and the
// counters start fresh.
class ExportRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Month folders follow the local time zone; with a fixed zone the expected "2023/07" does
        // not depend on the machine.
        lib.home().environment().set("TZ", "UTC");
        ::tzset();
        chosen = lib.path("chosen");
        fs::create_directories(chosen);
        state = lib.path("state");
        // The environment keeps plain pointers to members of this fixture, so it must not be used
        // after the fixture is gone.
        environment.library = &lib.library();
        environment.userMeta = &userMeta;
        environment.stateFolder = state;
        // Access is always granted here; the two counters exist so that a start without its
        // matching stop can be noticed.
        environment.startAccess = [this](const fs::path&) {
            ++accessStarts;
            return true;
        };
        environment.stopAccess = [this](const fs::path&) { ++accessStops; };
    }
    void TearDown() override { ::tzset(); }

    // A JPEG imported into the library; without EXIF its creation date is the file's date.
    photos::Asset importJpeg(const std::string& name, std::optional<platform::Date> fileDate = std::nullopt,
                             int width = 96, int height = 64) {
        const fs::path file = lib.path(name);
        writeHalvesImage(file, width, height);
        // The date has to be set after the image is written, which would renew it, and before the
        // import, which reads it.
        if (fileDate) setFileDate(file, *fileDate);
        return assetOf(lib.importFiles({file}).at(0));
    }
    photos::Asset importFile(const fs::path& file) { return assetOf(lib.importFiles({file}).at(0)); }
    // Fetches the asset anew, so a catalog change made since an earlier fetch is seen. Exactly one
    // match is expected.
    photos::Asset assetOf(const std::string& id) {
        auto fetched = lib.library().fetchAssets(std::vector<std::string>{id});
        EXPECT_EQ(fetched.count(), 1u);
        return fetched.at(0);
    }
    static void setFileDate(const fs::path& file, platform::Date date) {
        struct timespec times[2];
        // Access and modification time both get the date cut to whole seconds, which is why later
        // comparisons are made in seconds as well.
        times[0].tv_sec = times[1].tv_sec = time_t(platform::nanosecondsSinceEpoch(date) / 1'000'000'000);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    // Takes both dates away from an asset, straight in the catalog.
    void clearDates(const photos::Asset& asset) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((lib.path("Photo Library") / "catalog.sqlite").c_str(), &db), SQLITE_OK);
        // The catalog stores only the part of the identifier before the first slash: an identifier
        // ending in "/L0/001" loses that ending.
        const std::string uuid = asset.localIdentifier.substr(0, asset.localIdentifier.find('/'));
        const std::string sql =
            "UPDATE assets SET creation_date = NULL, modification_date = NULL WHERE uuid = '" + uuid + "'";
        // SQLite also reports success when no row matched, so the caller has to fetch the asset
        // again and check that its date is really gone.
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // The expected name comes from the application's own naming function, so the tests compare
    // where files land and how they are numbered, not how a base name is built.
    std::string fileNameOf(const photos::Asset& asset) {
        auto primary = primaryResource(asset, lib.library());
        EXPECT_TRUE(primary.has_value());
        return assetFileName(primary->resource.filename, resourceContentType(primary->resource), asset.localIdentifier);
    }

    platform::Result<ExportReport> run(const std::vector<ExportItem>& items, const std::string& title, bool organize,
                                       SocialExportOptions options, std::stop_token stop = {}) {
        // Steps of an earlier run in the same test must not mix with this one's, or the comparison
        // with steps(n) would fail.
        progress.clear();
        return exportAssets(items, title, chosen, organize, options,
                            [this](int done, int total) { progress.emplace_back(done, total); }, stop, environment);
    }
    // The full progress of n items is n + 1 calls: steps(3) is (0,3), (1,3), (2,3), (3,3), and
    // steps(0) is the single pair (0,0).
    static std::vector<std::pair<int, int>> steps(int n) {
        std::vector<std::pair<int, int>> s;
        for (int i = 0; i <= n; ++i) s.emplace_back(i, n);
        return s;
    }
    // Nothing of a run is left: no work folder in the chosen folder, no record in the state folder.
    void expectNoTrace(const std::set<std::string>& before = {}) {
        // `before` is the complete expected content of the chosen folder, finished exports
        // included; by default the folder must be empty.
        EXPECT_EQ(listing(chosen), before);
        // The record folder need not exist when a run ended early, and is_empty() would throw on a
        // missing path.
        if (fs::exists(state / "export-work-folders")) {
            EXPECT_TRUE(fs::is_empty(state / "export-work-folders"));
        }
        EXPECT_EQ(accessStarts, accessStops);
    }

    TestLibrary lib;
    fs::path chosen;
    fs::path state;
    // Its initializer calls lib.path(), so lib must stay declared above it: members are
    // initialized in the order of declaration.
    AssetUserMetaStore userMeta{lib.path("meta")};
    ExportEnvironment environment;
    std::vector<std::pair<int, int>> progress;
    int accessStarts = 0;
    int accessStops = 0;
};

TEST_F(ExportRunTest, OriginalsGoIntoMonthFoldersUnderFreeNamesWithTheirDates) {
    const photos::Asset july = importJpeg("july.jpg", utcDate(2023, 7, 14, 12));
    const photos::Asset undated = importJpeg("undated.jpg");
    clearDates(undated);
    const photos::Asset undatedNow = assetOf(undated.localIdentifier);
    ASSERT_FALSE(undatedNow.creationDate.has_value());

    // The folders are made for the person: what the umask allows, never open to all.
    const mode_t umask = ::umask(022);
    // The same photo is passed twice to force a name clash inside one month folder. The umask
    // belongs to the whole process, so it is put back right after the run, before an ASSERT can
    // leave the test.
    const auto report = run({{july, std::nullopt}, {july, std::nullopt}, {undatedNow, std::nullopt}}, "Léto", true,
                            SocialExportOptions{P::original, true, 0.88});
    ::umask(umask);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(report->written, 3);
    EXPECT_TRUE(report->skipped.empty());
    EXPECT_EQ(report->folder, chosen / "Léto");
    EXPECT_EQ(progress, steps(3));

    const std::string name = fileNameOf(july);
    // The number goes between stem and extension: "a.jpg" becomes "a (2).jpg".
    const std::string second = deletingPathExtension(name) + " (2)." + pathExtension(name);
    const std::string undatedName = fileNameOf(undatedNow);
    EXPECT_EQ(listing(chosen), (std::set<std::string>{"Léto/", "Léto/2023/", "Léto/2023/07/", "Léto/2023/07/" + name,
                                                      "Léto/2023/07/" + second, "Léto/Bez data/",
                                                      "Léto/Bez data/" + undatedName}));
    // Unchanged bytes, dated like the asset.
    EXPECT_EQ(platform::readFile(chosen / "Léto/2023/07" / second).valueOr(""),
              platform::readFile(lib.path("july.jpg")).valueOr("-"));
    struct stat st {};
    for (const char* folder : {"Léto", "Léto/2023", "Léto/2023/07", "Léto/Bez data"}) {
        ASSERT_EQ(::stat((chosen / folder).c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits; 0777 without the umask's 022 gives 0755.
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    }
    ASSERT_EQ(::stat((chosen / "Léto/2023/07" / name).c_str(), &st), 0);
    // The modification date wins over the creation date, which is used only when the asset has no
    // modification date.
    const platform::Date expected = july.modificationDate ? *july.modificationDate : *july.creationDate;
    EXPECT_EQ(std::int64_t(st.st_mtim.tv_sec), platform::nanosecondsSinceEpoch(expected) / 1'000'000'000);
    // Without either date the file keeps the date the file system gave it.
    ASSERT_EQ(::stat((chosen / "Léto/Bez data" / undatedName).c_str(), &st), 0);
    // Ten minutes of tolerance cover a slow run while still telling a fresh date from the epoch or
    // some other fixed old one.
    EXPECT_GT(st.st_mtim.tv_sec, std::time(nullptr) - 600);
    expectNoTrace({"Léto/", "Léto/2023/", "Léto/2023/07/", "Léto/2023/07/" + name, "Léto/2023/07/" + second,
                   "Léto/Bez data/", "Léto/Bez data/" + undatedName});
    // Access to the folder is taken once for the whole run, not once per item.
    EXPECT_EQ(accessStarts, 1);
}

TEST_F(ExportRunTest, SkippedItemsAreReportedByNameAndNothingIsCreated) {
    photos::Asset audio;
    audio.mediaType = photos::MediaType::audio;
    audio = assetOf(lib.insert(audio, true));
    const auto audioResources = lib.library().resources(audio);
    ASSERT_FALSE(audioResources.empty());
    photos::Asset bare;
    bare.mediaType = photos::MediaType::image;
    bare = assetOf(lib.insert(bare, false));

    // Each item fails for its own cause: no asset at all, an asset of type audio, and an image
    // without any resource.
    const auto report = run({{std::nullopt, std::nullopt}, {audio, std::nullopt}, {bare, std::nullopt}}, "Album", false,
                            SocialExportOptions{P::instagramPortrait, false, 0.88});
    ASSERT_TRUE(report.ok()) << report.error().message;
    // With nothing written there is no result folder to point to, and the run still counts as a
    // success.
    EXPECT_FALSE(report->folder.has_value());
    EXPECT_EQ(report->written, 0);
    // An item without a file name is called by its place in the list, counted from 1, so the third
    // item is "č. 3" although it is only the second one without a name. The audio item goes by its
    // resource's file name.
    EXPECT_EQ(report->skipped, (std::vector<ExportReport::Skipped>{{"Položka č. 1", Reason::unavailable},
                                                                    {audioResources.front().filename, Reason::noOriginal},
                                                                    {"Položka č. 3", Reason::noOriginal}}));
    // Skipped items move the progress on as well, so it reaches (3,3).
    EXPECT_EQ(progress, steps(3));
    expectNoTrace();

    // No items: only (0, 0), and an empty report.
    const auto empty = run({}, "Album", false, SocialExportOptions{P::original, false, 0.88});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, ExportReport{});
    EXPECT_EQ(progress, steps(0));
    expectNoTrace();
}

TEST_F(ExportRunTest, SelectionsAreFetchedInTheirOrderAndReportedUnderTheirNames) {
    const photos::Asset photo = importJpeg("photo.jpg", utcDate(2021, 3, 1));
    // exportSelections() is called directly here, not through run(), which would otherwise clear
    // the steps.
    progress.clear();
    // The lost identifier stands first to show that it does not stop the two after it; the same
    // photo listed twice is written twice.
    const auto report = exportSelections(
        {{"00000000-0000-0000-0000-000000000000/L0/001", "Ztracená"}, {photo.localIdentifier, "Fotka"},
         {photo.localIdentifier, "Fotka znovu"}},
        "Výsledky", chosen, false, SocialExportOptions{P::original, false, 0.88},
        [this](int done, int total) { progress.emplace_back(done, total); }, {}, environment);
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(report->written, 2);
    EXPECT_EQ(report->skipped, (std::vector<ExportReport::Skipped>{{"Ztracená", Reason::unavailable}}));
    EXPECT_EQ(progress, steps(3));

    // Without Photos access nothing starts: no access to the folder, no folder.
    lib.setAuthorization("denied");
    // Set back to zero so that the check below counts only the refused call.
    accessStarts = 0;
    const auto denied = exportSelections({{photo.localIdentifier, "Fotka"}}, "Výsledky", chosen, false,
                                         SocialExportOptions{P::original, false, 0.88}, {}, {}, environment);
    ASSERT_FALSE(denied.ok());
    EXPECT_TRUE(denied.error().is(platform::kFileProviderErrorDomain, -1000));
    EXPECT_EQ(accessStarts, 0);
    // "Výsledky" exists from the first export, so a second one that had started would have
    // appeared under "Výsledky (2)".
    EXPECT_EQ(listing(chosen).count("Výsledky (2)/"), 0u);
}

TEST_F(ExportRunTest, ReencodedCopiesKeepTheStemAndTitlesAreCleaned) {
    const photos::Asset photo = importJpeg("photo.jpg", utcDate(2022, 5, 2), 300, 200);
    const fs::path clipFile = lib.path("clip.mov");
    writeClip(clipFile, true, 0, "160x90", 30, 0.5);
    const photos::Asset clip = importFile(clipFile);
    ASSERT_EQ(clip.mediaType, photos::MediaType::video);
    const std::string photoStem = deletingPathExtension(fileNameOf(photo));
    const std::string clipStem = deletingPathExtension(fileNameOf(clip));
    ASSERT_EQ(pathExtension(fileNameOf(clip)), "mov");

    // The title's "/" stays inside one folder name; a folder of that name is there already.
    fs::create_directories(chosen / "2023_24");
    std::vector<ExportItem> items;
    // The clip sits between copies of the photo, so a video is handled while several images are in
    // progress.
    for (int i = 0; i < 5; ++i) items.push_back({photo, std::nullopt});
    items.push_back({clip, std::nullopt});
    items.push_back({photo, std::nullopt});
    environment.imageConcurrency = 3;
    const auto report = run(items, "2023/24", false, SocialExportOptions{P::webHD, false, 0.88});
    ASSERT_TRUE(report.ok()) << report.error().message;
    // "2023/24" is cleaned to "2023_24"; that name is taken, so the export gets " (2)" and the
    // existing folder stays untouched.
    EXPECT_EQ(report->folder, chosen / "2023_24 (2)");
    EXPECT_EQ(report->written, 7);
    // Up to three images may be worked on at once, yet the progress has to rise one by one,
    // without gaps or repeats.
    EXPECT_EQ(progress, steps(7));
    // Re-encoding changes the extension, "mov" to "mp4", but keeps the stem. The six photos number
    // up to (6); the clip has a stem of its own and takes no number.
    EXPECT_EQ(listing(chosen / "2023_24 (2)"),
              (std::set<std::string>{photoStem + ".jpg", photoStem + " (2).jpg", photoStem + " (3).jpg",
                                     photoStem + " (4).jpg", photoStem + " (5).jpg", photoStem + " (6).jpg",
                                     clipStem + ".mp4"}));
    auto back = readImage(chosen / "2023_24 (2)" / (photoStem + " (6).jpg"));
    ASSERT_TRUE(back.has_value());
    // The 300-pixel source keeps its width: the preset does not enlarge a smaller image.
    EXPECT_EQ(back->width, 300);
    auto movie = probe(chosen / "2023_24 (2)" / (clipStem + ".mp4"));
    ASSERT_TRUE(movie.has_value());
    EXPECT_EQ(movie->video.size(), 1u);

    // ".." and "." both clean to "Export", so the second of them becomes "Export (2)".
    for (const char* title : {"..", ".", "a/../../x"}) {
        SCOPED_TRACE(title);
        const auto cleaned = run({{photo, std::nullopt}}, title, false, SocialExportOptions{P::original, false, 0.88});
        ASSERT_TRUE(cleaned.ok());
        ASSERT_TRUE(cleaned->folder.has_value());
        EXPECT_EQ(cleaned->folder->parent_path(), chosen);
    }
    EXPECT_TRUE(fs::is_directory(chosen / "Export"));
    EXPECT_TRUE(fs::is_directory(chosen / "Export (2)"));
    EXPECT_TRUE(fs::is_directory(chosen / "a_.._.._x"));
    // This is where "a/../../x" below the chosen folder would have led had its slashes been kept.
    EXPECT_FALSE(fs::exists(lib.path("x")));
}

TEST_F(ExportRunTest, LongFileNamesStillHaveRoomForTheTemporarySource) {
    // 165 bytes of base and 34 of extension: the asset's file name alone is 220 bytes.
    const fs::path plain = lib.path("plain.jpg");
    writeHalvesImage(plain, 64, 48);
    // 180 + 1 + 34 = 215 bytes, still within the 255 a Linux file name may have. The image is
    // written as .jpg first and then renamed, because this extension names no image format.
    const fs::path file = lib.path(std::string(180, 'a') + "." + std::string(34, 'x'));
    fs::rename(plain, file);
    const photos::Asset photo = importFile(file);
    const std::string name = fileNameOf(photo);
    // More than 215 bytes leave at most 39 for anything a temporary name adds, which is the tight
    // case this test needs.
    ASSERT_GT(name.size(), 215u);
    const auto report = run({{photo, std::nullopt}}, "Dlouhé", false, SocialExportOptions{P::instagramSquare, false, 0.88});
    ASSERT_TRUE(report.ok()) << report.error().message;
    EXPECT_EQ(listing(chosen / "Dlouhé"), (std::set<std::string>{deletingPathExtension(name) + ".jpg"}));
}

TEST_F(ExportRunTest, CustomNamesNameTheFiles) {
    const photos::Asset photo = importJpeg("IMG_0001.jpg", utcDate(2022, 5, 2));
    const photos::Asset other = importJpeg("IMG_0002.jpg", utcDate(2022, 5, 3));
    {
        // The store's lock must be held while a name is set; the block of its own releases it
        // before the next step.
        std::lock_guard guard(userMeta.lock);
        userMeta.setCustomName(photo.localIdentifier, std::string("Dovolená/u moře"));
    }
    {
        std::lock_guard guard(userMeta.lock);
        userMeta.setCustomName(other.localIdentifier, std::string("Dovolená/u moře"));
    }
    const auto originals = run({{photo, std::nullopt}, {other, std::nullopt}}, "Jména", false,
                               SocialExportOptions{P::original, false, 0.88});
    ASSERT_TRUE(originals.ok());
    // The slash in the custom name becomes "_", the extension is added, and two photos with the
    // same custom name are numbered like any other clash.
    EXPECT_EQ(listing(chosen / "Jména"), (std::set<std::string>{"Dovolená_u moře.jpg", "Dovolená_u moře (2).jpg"}));

    const auto copies = run({{photo, std::nullopt}}, "Kopie", false, SocialExportOptions{P::xSquare, false, 0.88});
    ASSERT_TRUE(copies.ok());
    EXPECT_EQ(listing(chosen / "Kopie"), (std::set<std::string>{"Dovolená_u moře.jpg"}));
}

TEST_F(ExportRunTest, FailureAndCancellationRemoveEverything) {
    const photos::Asset photo = importJpeg("photo.jpg", utcDate(2022, 5, 2));
    photos::Asset missing;
    missing.mediaType = photos::MediaType::image;
    missing = assetOf(lib.insert(missing, true));  // a resource whose file is not there

    // One preset copies the original and the other re-encodes it, so cleanup is checked on both
    // paths.
    for (P preset : {P::original, P::instagramSquare}) {
        SCOPED_TRACE(std::string(preset.rawValue()));
        const auto failed = run({{photo, std::nullopt}, {photo, std::nullopt}, {missing, std::nullopt}}, "Chyba", true,
                                SocialExportOptions{preset, false, 0.88});
        ASSERT_FALSE(failed.ok());
        // The broken item is last, so two items are finished when the run fails. Their files must
        // go too, and (3,3) is never reported.
        EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}}));
        expectNoTrace();
    }

    std::stop_source stop;
    const auto cancelled = exportAssets(
        {{photo, std::nullopt}, {photo, std::nullopt}, {photo, std::nullopt}}, "Zrušeno", chosen, false,
        SocialExportOptions{P::webHD, false, 0.88},
        [&](int done, int) {
            // The stop is requested from inside the progress callback after the first finished
            // item, so the run is cancelled with work both done and still to do.
            if (done == 1) stop.request_stop();
        },
        stop.get_token(), environment);
    ASSERT_FALSE(cancelled.ok());
    // Cancellation comes back as an error of its own kind, which a caller can tell from a failed
    // export.
    EXPECT_TRUE(platform::isCancellation(cancelled.error()));
    expectNoTrace();
}

TEST_F(ExportRunTest, AFifoInPlaceOfAnOriginalEndsTheExportAtOnceAndLeavesNothing) {
    const photos::Asset photo = importJpeg("photo.jpg", utcDate(2022, 5, 2));
    fs::path stored;
    // Only one photo was imported, so the last entry seen is its original; with more files the
    // choice would be arbitrary.
    for (const auto& e : fs::directory_iterator(lib.path("Photo Library") / "originals")) stored = e.path();
    ASSERT_FALSE(stored.empty());
    fs::remove(stored);
    ASSERT_EQ(::mkfifo(stored.c_str(), 0600), 0);

    // Opening a FIFO for reading normally waits for a writer. The run gets its own thread so that
    // the test can measure whether it hangs.
    auto running = std::async(std::launch::async, [&] {
        return run({{photo, std::nullopt}}, "Roura", false, SocialExportOptions{P::original, false, 0.88});
    });
    // The result is noted before the loop below frees a blocked reader; otherwise a hang would
    // pass for a normal end.
    const bool ended = running.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Lets each open that waits for a writer go on, so that a failing test still ends.
    for (int tries = 0; tries < 100 && running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
         ++tries) {
        // A non-blocking open for writing fails while nobody reads the FIFO. When it succeeds, a
        // waiting reader wakes, and the close then gives it end of file.
        const int fd = ::open(stored.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    const auto report = running.get();
    EXPECT_TRUE(ended);
    ASSERT_FALSE(report.ok());
    // An original that is no regular file is reported like one that does not exist.
    EXPECT_EQ(report.error().code, platform::cocoa_error::fileReadNoSuchFile) << report.error().message;
    expectNoTrace();
}

TEST_F(ExportRunTest, FullDiskFailsClearlyAndLeavesNothing) {
    // A large original (noise does not compress) onto a 256 KB file system, or else under a file-size limit.
    const fs::path big = lib.path("big.jpg");
    writeJpeg(big, 700, 700, 7);
    // The file must exceed both limits used below: 256 KB is 262,144 bytes, and the fallback limit
    // is 200,000.
    ASSERT_GT(fs::file_size(big), 300'000u);
    const photos::Asset photo = importFile(big);

    const bool mounted = ::mount("tmpfs", chosen.c_str(), "tmpfs", 0, "size=256k") == 0;
    struct rlimit saved {};
    // Without the right to mount, a file-size limit makes the write fail instead. SIGXFSZ has to
    // be ignored first, since its default action ends the process; the write then returns an
    // error.
    if (!mounted) {
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit limit = saved;
        // Only the soft limit is lowered, so an unprivileged process can raise it again
        // afterwards.
        limit.rlim_cur = 200'000;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    const auto report = run({{photo, std::nullopt}}, "Plno", false, SocialExportOptions{P::original, false, 0.88});
    if (!mounted) ::setrlimit(RLIMIT_FSIZE, &saved);
    // The listing must be taken before the unmount, which would uncover the empty folder beneath
    // and hide any leftovers.
    const std::set<std::string> left = listing(chosen);
    if (mounted) ::umount(chosen.c_str());

    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().domain, platform::kCocoaErrorDomain);
    // The file-size limit yields a different system error than a full disk, so the exact code is
    // checked only on the small file system.
    if (mounted) {
        EXPECT_EQ(report.error().code, platform::cocoa_error::fileWriteOutOfSpace) << report.error().message;
    }
    EXPECT_FALSE(report.error().message.empty());
    EXPECT_TRUE(left.empty());
}

TEST_F(ExportRunTest, AFolderThatTakesNoExportIsNamedWithItsCause) {
    const photos::Asset photo = importJpeg("photo.jpg", utcDate(2022, 5, 2));
    const fs::path readOnly = lib.path("read-only");
    fs::create_directories(readOnly);
    const bool mounted = ::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    struct Case {
        fs::path folder;
        std::string message;
        long code;
    };
    // "/proc" and the missing folder share one error code, so only the message tells the person
    // which of the two happened.
    std::vector<Case> cases = {
        {"/proc", "Složka „/proc“ nepřijímá nové soubory, export do ní nelze uložit.", platform::cocoa_error::fileNoSuchFile},
        {lib.path("missing"), "Složka „" + lib.path("missing").string() + "“ neexistuje.",
         platform::cocoa_error::fileNoSuchFile},
    };
    if (mounted) {
        cases.push_back({readOnly, "Složka „" + readOnly.string() + "“ je na svazku jen pro čtení, export do ní nelze uložit.",
                         platform::cocoa_error::fileWriteNoPermission});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const auto report = exportAssets({{photo, std::nullopt}}, "Výlet", c.folder, false,
                                         SocialExportOptions{P::original, false, 0.88}, {}, {}, environment);
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(report.error().message, c.message);
        EXPECT_EQ(report.error().code, c.code);
    }
    if (mounted) ::umount(readOnly.c_str());  // (without root there is no read-only volume to try)
}

TEST_F(ExportRunTest, WorkFolderOfAKilledRunIsRemovedAtTheNextStart) {
    const auto makeWorkFolder = [&] {
        // The cleanup is meant for hidden folders with a unique name; the file inside shows that a
        // folder with content is removed as well.
        const fs::path work = chosen / (".Quillmere-" + platform::newUuidString());
        fs::create_directories(work);
        EXPECT_TRUE(platform::atomicWriteFile(work / "IMG_0001.jpg", "private", 0644).ok());
        return work;
    };
    const fs::path killed = makeWorkFolder();
    auto killedRecord = ExportWorkFolderRecord::create(killed, state);
    ASSERT_TRUE(killedRecord.ok());
    // Stands for the kill: the record stays in the state folder without an owner, for the next
    // start to find.
    killedRecord->abandon();

    // A run still going (its record locked) keeps its folder.
    const fs::path running = makeWorkFolder();
    // This record has to stay alive in the test until after the cleanup, since it is what marks
    // the run as still going.
    auto runningRecord = ExportWorkFolderRecord::create(running, state);
    ASSERT_TRUE(runningRecord.ok());

    // A recorded folder that was replaced by another one of the same name is not the recorded folder.
    const fs::path replaced = makeWorkFolder();
    auto replacedRecord = ExportWorkFolderRecord::create(replaced, state);
    ASSERT_TRUE(replacedRecord.ok());
    replacedRecord->abandon();
    const fs::path old = chosen / "old";
    fs::rename(replaced, old);  // kept until the new folder exists, so that it cannot get the same inode
    // Same path but another inode: the cleanup must not go by the name alone, or it would delete a
    // folder that no export made.
    fs::create_directories(replaced);
    fs::remove_all(old);

    // A run into a destination given relative to its working folder, killed, cleaned up from elsewhere.
    const fs::path startedIn = fs::current_path();
    fs::current_path(chosen);
    const fs::path relative = fs::path(".Quillmere-" + platform::newUuidString());
    fs::create_directories(relative);
    auto relativeRecord = ExportWorkFolderRecord::create(relative, state);
    // The working directory is restored before the ASSERT, so a failure cannot leave later tests
    // in the wrong place. The cleanup then runs from here, so the record must not depend on the
    // relative path.
    fs::current_path(startedIn);
    ASSERT_TRUE(relativeRecord.ok());
    relativeRecord->abandon();

    // Two folders go, the killed run's and the relative one. The locked one and the replaced one
    // are neither removed nor counted.
    EXPECT_EQ(removeLeftoverExportWorkFolders(state), 2);
    EXPECT_FALSE(fs::exists(chosen / relative));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running / "IMG_0001.jpg"));
    EXPECT_TRUE(fs::exists(replaced));
    runningRecord->clear();
    // The replaced folder was kept, but its record is gone too, so it will not be looked at again
    // at later starts.
    EXPECT_TRUE(fs::is_empty(state / "export-work-folders"));
    EXPECT_EQ(removeLeftoverExportWorkFolders(state), 0);
}

TEST(ExportNamesTest, YearMonthFolderNamesAndTitles) {
    TemporaryHome home;
    home.environment().set("TZ", "UTC");
    ::tzset();
    EXPECT_EQ(yearMonthFolderName(utcDate(2023, 7, 31, 23, 59)), "2023/07");
    EXPECT_EQ(yearMonthFolderName(std::nullopt), "Bez data");
    home.environment().set("TZ", "Europe/Prague");
    ::tzset();
    // The last evening of July in UTC is already August in Prague.
    EXPECT_EQ(yearMonthFolderName(utcDate(2023, 7, 31, 23, 30)), "2023/08");
    home.environment().set("TZ", "UTC");
    ::tzset();

    EXPECT_EQ(exportFolderTitle("2023/24"), "2023_24");
    EXPECT_EQ(exportFolderTitle(".."), "Export");
    EXPECT_EQ(exportFolderTitle(""), "Export");
    EXPECT_LE(exportFolderTitle(std::string(400, 'a')).size(), 255u);

    // A title at the byte limit leaves room for the number when it is taken.
    TemporaryFolder folder{"quillmere-export"};
    // 300 bytes are cut to the 255-byte limit, so appending a number directly would make the name
    // too long.
    const std::string longTitle = exportFolderTitle(std::string(300, 'b'));
    fs::create_directories(folder.path() / longTitle);
    fs::create_directories(folder.path() / ".work");
    auto moved = moveToUniqueName(folder.path() / ".work", folder.path(), longTitle);
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    // " (2)" takes 4 bytes, so the title is shortened to 251 and the whole name is exactly 255
    // bytes again.
    EXPECT_EQ(moved->filename().string(), std::string(251, 'b') + " (2)");
}

}  // namespace
}  // namespace quillmere
