/*
 * Drives the export of search results from the button to the finished report. Most tests go
 * through a photo search view whose folder chooser is replaced and whose export action only
 * records its arguments, so a test plays the engine itself by calling the recorded `progress` and
 * `done`. Those answers take effect once `executor_` is drained, and a run has to be finished that
 * way before the next can start. The report card is checked as a plain function of the report, and
 * a final test runs the real action over a generated library and waits for its callbacks.
 */
#include "app/search/search_export.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "photo_search_view_fixture.hpp"
#include "test_library.hpp"

namespace quillmere {
namespace {

using namespace quillmere::testing;
using Reason = ExportReport::Skipped::Reason;

class SearchExportTest : public PhotoSearchViewFixture {
protected:
    // The folder chooser answers with `chosen` and keeps what it was asked.
    void answerPanel(std::optional<fs::path> chosen) {
        // The answer is captured by value, so the chooser can be asked repeatedly and one call of
        // answerPanel serves a whole test.
        view().chooseExportFolder = [this, chosen](const PhotoSearchExportPanel& panel) {
            panels.push_back(panel);
            return chosen;
        };
    }
    std::vector<PhotoSearchExportPanel> panels;
};

TEST_F(SearchExportTest, TargetIsTheSelectionOrAllResults) {
    showResults(makeResults(10));
    answerPanel(root_ / "out");
    // A copy, so the expected ids and names stay fixed whatever the view does to its state later.
    auto results = state().results;
    EXPECT_EQ(view().exportButton().title, "Exportovat…");

    // One selected result is exported alone.
    view().setSelection({results[4].id});
    EXPECT_EQ(view().exportButton().title, "Exportovat vybrané (1)…");
    view().startExport();
    ASSERT_EQ(actions_.exports.size(), 1u);
    EXPECT_EQ(panels.at(0).prompt, "Exportovat");
    EXPECT_EQ(panels.at(0).message, "Vyber cílovou složku pro export 1 položky z výsledků filtru.");
    EXPECT_EQ(actions_.exports[0].selections,
              (std::vector<ExportSelection>{{results[4].assetLocalIdentifier, results[4].name}}));
    // No progress has been reported yet: the total comes from the selection, the 0 from the start
    // itself.
    EXPECT_EQ(view().exportProgressText(), std::optional<std::string>("0/1"));
    // While it runs a second start does nothing.
    view().startExport();
    EXPECT_EQ(actions_.exports.size(), 1u);
    actions_.exports[0].done(ExportReport{});
    // Runs what the outcome queued. Without it the export would still count as running and the
    // next startExport would do nothing, as checked just above.
    executor_.drain();

    // Two selected, picked out of order: in result order.
    view().setSelection({results[7].id, results[2].id});
    EXPECT_EQ(view().exportButton().title, "Exportovat vybrané (2)…");
    view().startExport();
    ASSERT_EQ(actions_.exports.size(), 2u);
    // The selection names index 7 before index 2, but 2 comes first in the results and so is
    // exported first.
    EXPECT_EQ(actions_.exports[1].selections.at(0).assetIdentifier, results[2].assetLocalIdentifier);
    EXPECT_EQ(actions_.exports[1].folder, root_ / "out");
    actions_.exports[1].done(ExportReport{});
    executor_.drain();

    // Nothing selected: all ten.
    view().setSelection({});
    view().startExport();
    ASSERT_EQ(actions_.exports.size(), 3u);
    EXPECT_EQ(actions_.exports[2].selections.size(), 10u);
    // The noun follows Czech plural rules: "1 položky" above, "10 položek" here.
    EXPECT_EQ(panels.back().message, "Vyber cílovou složku pro export 10 položek z výsledků filtru.");
}

TEST_F(SearchExportTest, PanelClosedWithoutFolderChangesNothing) {
    showResults(makeResults(3));
    answerPanel(std::nullopt);
    // Taken after showResults, so only change notices caused by the refused export would make a
    // difference.
    int before = changes_;
    view().startExport();
    EXPECT_TRUE(actions_.exports.empty());
    EXPECT_FALSE(state().exportProgress);
    EXPECT_EQ(changes_, before);
}

TEST_F(SearchExportTest, ResultsGoneWhileThePanelIsOpenStartNothing) {
    showResults(makeResults(3));
    // The panel runs an event loop: a new search may clear the results before it returns.
    view().chooseExportFolder = [this](const PhotoSearchExportPanel&) {
        // Results exist when startExport is called and are gone when the chooser returns. As a
        // folder is still returned, only a check of the results made after the panel can stop the
        // export.
        view().resetResults();
        return std::optional<fs::path>(root_ / "out");
    };
    view().startExport();
    EXPECT_TRUE(actions_.exports.empty());
    EXPECT_FALSE(state().exportProgress);
}

TEST_F(SearchExportTest, OptionsFromTheStoredSettings) {
    showResults(makeResults(2));
    answerPanel(root_ / "out");
    (void)settings_->setString(kSocialPresetKey, "removedPreset");
    (void)settings_->setValue(kStripGPSKey, platform::SettingsStore::Value(false));
    // The stored preset name matches no preset, so the menu falls back to the original, which is
    // the first entry.
    auto menu = view().exportOptionsMenu();
    EXPECT_EQ(menu.title, "Originál");
    EXPECT_EQ(menu.symbol, "photo");
    ASSERT_EQ(menu.presets.size(), 14u);
    EXPECT_TRUE(menu.presets[0].checked);
    EXPECT_EQ(menu.presets[0].title, "Originál (beze změny)");
    // The original gets no GPS entry, whatever is stored; webHD below does get one.
    EXPECT_FALSE(menu.stripGPSTitle);
    view().startExport();
    ASSERT_EQ(actions_.exports.size(), 1u);
    // The export uses the same fallback as the menu, and the stored false for GPS removal arrives
    // with it.
    EXPECT_EQ(actions_.exports[0].options, (SocialExportOptions{SocialExportPreset::original, false, 0.88}));
    actions_.exports[0].done(ExportReport{});
    executor_.drain();

    view().setExportPreset(SocialExportPreset::webHD);
    view().setOrganizeByYearMonth(true);
    // Choosing a preset writes it to the settings at once, without waiting for an export.
    EXPECT_EQ(settings_->string(kSocialPresetKey), std::optional<std::string>("webHD"));
    // The menu is a value built on request, so it has to be fetched again to show the new preset.
    menu = view().exportOptionsMenu();
    EXPECT_EQ(menu.symbol, "sparkles");
    EXPECT_TRUE(menu.presets.back().checked);
    EXPECT_EQ(menu.stripGPSTitle, std::optional<std::string>("Odstranit GPS polohu"));
    view().startExport();
    ASSERT_EQ(actions_.exports.size(), 2u);
    EXPECT_TRUE(actions_.exports[1].byYearMonth);
    EXPECT_EQ(actions_.exports[1].options.preset, SocialExportPreset::webHD);
}

TEST_F(SearchExportTest, OutcomesProgressAndSilentCancel) {
    showResults(makeResults(3));
    answerPanel(root_ / "out");

    view().startExport();
    // Used only until the next startExport, which records another entry and may move the stored
    // ones; later runs are looked up by index.
    auto& run = actions_.exports.at(0);
    run.progress(2, 3);
    executor_.drain();
    EXPECT_EQ(view().exportProgressText(), std::optional<std::string>("2/3"));
    view().cancelExport();
    // Cancelling only asks the run to stop. The run ends when its outcome arrives, here as a
    // cancellation error, which leaves neither a status nor a report.
    EXPECT_TRUE(run.stop.stop_requested());
    run.done(platform::cancellationError());
    executor_.drain();
    EXPECT_FALSE(state().exportProgress);
    EXPECT_FALSE(state().exportTask);
    EXPECT_FALSE(state().status);
    EXPECT_FALSE(state().exportReport);

    // A report despite a late cancellation is still shown.
    view().startExport();
    view().cancelExport();
    actions_.exports.at(1).done(ExportReport{root_ / "out" / "x", 3, {}});
    executor_.drain();
    ASSERT_TRUE(state().exportReport);
    // The outcome decides, not the stop request: files already written are reported even though
    // cancelExport came first.
    EXPECT_EQ(state().exportReport->written, 3);

    // Another error: "Export: " and its text; a new export first clears the report.
    view().startExport();
    // Checked before the third run answers, so it is the start that clears the old report, not the
    // outcome.
    EXPECT_FALSE(state().exportReport);
    actions_.exports.at(2).done(platform::makeError("test", 1, "Disk je plný."));
    executor_.drain();
    EXPECT_EQ(state().status, std::optional<std::string>("Export: Disk je plný."));
    EXPECT_FALSE(state().exportReport);
}

TEST(ExportReportCard, TextsAndSkippedItems) {
    auto full = exportReportCard(ExportReport{"/tmp/Export", 3, {}});
    EXPECT_EQ(full.summary, "Uloženo: 3 · Přeskočeno: 0");
    EXPECT_EQ(full.symbol, "checkmark.circle.fill");
    // The folder actions depend on the report having a folder; the next report has none and loses
    // them.
    EXPECT_TRUE(full.folderActions);
    EXPECT_FALSE(full.showSkippedTitle);
    EXPECT_FALSE(full.emptyNote);
    EXPECT_EQ(full.openInAppTitle, "Otevřít export v aplikaci");

    // Nothing written, no folder, and the same item skipped twice. Equal entries are not merged:
    // the sheet below has two rows.
    ExportReport skipped{std::nullopt, 0, {{"A.jpg", Reason::unavailable}, {"A.jpg", Reason::unavailable}}};
    auto card = exportReportCard(skipped);
    EXPECT_TRUE(card.warning);
    EXPECT_EQ(card.symbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(card.showSkippedTitle, std::optional<std::string>("Zobrazit přeskočené položky"));
    EXPECT_FALSE(card.folderActions);
    // The note needs both lists empty. Here 0 were written but 2 skipped, so the skipped items
    // explain the result instead.
    EXPECT_FALSE(card.emptyNote);
    auto sheet = exportSkippedSheet(skipped);
    EXPECT_EQ(sheet.title, "Přeskočené položky");
    ASSERT_EQ(sheet.rows.size(), 2u);
    EXPECT_EQ(sheet.rows[1].reason, "Položka už není dostupná ve Fotkách.");

    auto empty = exportReportCard(ExportReport{});
    EXPECT_EQ(empty.summary, "Uloženo: 0 · Přeskočeno: 0");
    // An empty export is no warning: only skipped items bring the triangle.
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
    // Ends the test here if an import failed, since ids[0] and ids[2] are read below.
    ASSERT_EQ(ids.size(), 3u);
    fs::path chosen = lib.path("chosen");
    fs::create_directories(chosen);
    AssetUserMetaStore userMeta(lib.path("meta"));
    ExportEnvironment environment;
    // The environment holds plain pointers, so the library and the meta store are declared before
    // the action and outlive it.
    environment.library = &lib.library();
    environment.userMeta = &userMeta;
    environment.stateFolder = lib.path("state");
    auto action = makeSearchExportAction(environment);

    // The callbacks may come from another thread; this mutex guards both `outcome` and `progress`.
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<platform::Result<ExportReport>> outcome;
    std::vector<std::pair<int, int>> progress;
    // Three entries, one of them not in the library. ids[1] was imported but is not selected, so
    // two files in the folder show that the export follows the selection and not the library.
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
    // Waiting releases the lock so the callbacks can get in. The predicate also covers an outcome
    // that arrived before the wait began. Afterwards the lock is held to the end of the test,
    // which guards the reads of `progress` below.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->ok()) << outcome->error().message;
    const auto& report = outcome->value();
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(report.skipped, (std::vector<ExportReport::Skipped>{{"Zmizelá", Reason::unavailable}}));
    ASSERT_TRUE(report.folder);
    EXPECT_EQ(report.folder->filename(), "Quillmere – Výsledky filtru");
    int count = 0;
    // Does not descend into subfolders, so both files must lie directly in the titled folder.
    for (const auto& entry : fs::directory_iterator(*report.folder)) count += entry.is_regular_file();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(progress.front(), (std::pair{0, 3}));
    // A skipped item counts as progress too: 3 of 3 are done although only 2 were written.
    EXPECT_EQ(progress.back(), (std::pair{3, 3}));
}

}  // namespace
}  // namespace quillmere
