/*
 * Checks how an export report is turned into card and sheet texts, then runs a real export of
 * generated JPEG files. The first test builds reports by hand and needs no library. The second
 * imports files, hands a selection to the export action and waits for its completion callback
 * before looking at the folder and the report. Both rest on the same report type, which carries
 * the target folder, the written count and the skipped items.
 */
#include "app/search/search_export_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_library.hpp"

namespace quillmere {
namespace {

using namespace quillmere::testing;
using Reason = ExportReport::Skipped::Reason;
namespace fs = std::filesystem;

TEST(ExportReportCard, TextsAndSkippedItems) {
    auto full = exportReportCard(ExportReport{"/tmp/Export", 3, {}});
    EXPECT_EQ(full.summary, "Uloženo: 3 · Přeskočeno: 0");
    EXPECT_EQ(full.symbol, "checkmark.circle.fill");
    EXPECT_TRUE(full.folderActions);
    EXPECT_FALSE(full.showSkippedTitle);
    EXPECT_FALSE(full.emptyNote);
    EXPECT_EQ(full.openInAppTitle, "Otevřít export v aplikaci");

    // Nothing was written and there is no folder, so the folder actions disappear. The two
    // identical items must stay separate rows, since skipped entries are not merged by name.
    ExportReport skipped{std::nullopt, 0, {{"A.jpg", Reason::unavailable}, {"A.jpg", Reason::unavailable}}};
    auto card = exportReportCard(skipped);
    EXPECT_TRUE(card.warning);
    EXPECT_EQ(card.symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(card.showSkippedTitle, std::optional<std::string>("Zobrazit přeskočené položky"));
    EXPECT_FALSE(card.folderActions);
    EXPECT_FALSE(card.emptyNote);
    auto sheet = exportSkippedSheet(skipped);
    EXPECT_EQ(sheet.title, "Přeskočené položky");
    ASSERT_EQ(sheet.rows.size(), 2u);
    EXPECT_EQ(sheet.rows[1].reason, "Položka už není dostupná ve Fotkách.");

    // With nothing written and nothing skipped, the note about an empty selection appears. The
    // skipped-only report above does not get it.
    auto empty = exportReportCard(ExportReport{});
    EXPECT_EQ(empty.summary, "Uloženo: 0 · Přeskočeno: 0");
    EXPECT_EQ(empty.symbol, "checkmark.circle.fill");
    EXPECT_EQ(empty.emptyNote, std::optional<std::string>("Nebyla vybrána žádná položka k exportu."));
}

// The real export over a generated library: the selection's files land in a new folder titled
// "Quillmere – Výsledky filtru", a missing asset is reported as skipped.
TEST(SearchExportEngine, WritesTheSelectionIntoATitledFolder) {
    TestLibrary lib;
    lib.setAuthorization("authorized");
    std::vector<fs::path> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(lib.path("IMG_" + std::to_string(i) + ".jpg"));
        writeJpeg(files.back(), 64, 48, i + 1);
    }
    auto ids = lib.importFiles(files);
    ASSERT_EQ(ids.size(), 3u);
    fs::path chosen = lib.path("chosen");
    fs::create_directories(chosen);
    AssetUserMetaStore userMeta(lib.path("meta"));
    ExportEnvironment environment;
    environment.library = &lib.library();
    environment.userMeta = &userMeta;
    environment.stateFolder = lib.path("state");
    auto action = makeSearchExportAction(environment);

    // The callbacks may run on another thread, so this mutex guards both outcome and progress.
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<platform::Result<ExportReport>> outcome;
    std::vector<std::pair<int, int>> progress;
    // The missing asset sits between two real ones, so the export must carry on past it. Its given
    // name is what the skipped list reports.
    action({{ids[0], "IMG_0.jpg"}, {"00000000-0000-0000-0000-000000000000/L0/001", "Zmizelá"}, {ids[2], "IMG_2.jpg"}},
           chosen, false, SocialExportOptions{}, {},
           [&](int d, int t) {
               std::lock_guard lock(mutex);
               progress.emplace_back(d, t);
           },
           [&](platform::Result<ExportReport> r) {
               std::lock_guard lock(mutex);
               outcome = std::move(r);
               cv.notify_all();
           });
    std::unique_lock lock(mutex);
    // The predicate also covers a callback that finished before the wait began. The lock is held
    // again afterwards, so the checks below can read progress.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->ok()) << outcome->error().message;
    const auto& report = outcome->value();
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(report.skipped, (std::vector<ExportReport::Skipped>{{"Zmizelá", Reason::unavailable}}));
    ASSERT_TRUE(report.folder);
    EXPECT_EQ(report.folder->filename(), "Quillmere – Výsledky filtru");
    int count = 0;
    // Each regular file adds one, and subfolders add nothing.
    for (const auto& entry : fs::directory_iterator(*report.folder)) count += entry.is_regular_file();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(progress.front(), (std::pair{0, 3}));
    // The skipped item counts towards progress too, so it ends at 3 of 3 although only 2 files
    // were written.
    EXPECT_EQ(progress.back(), (std::pair{3, 3}));
}

}  // namespace
}  // namespace quillmere
