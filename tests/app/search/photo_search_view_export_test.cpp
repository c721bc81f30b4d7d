/*
 * Drives the export side of the search window: which items go out, the folder panel, stored
 * options, progress, cancelling and the outcome. The tests show finished results, install a folder
 * chooser and call startExport, which records a call in actions_.exports when an export really
 * starts. The test then plays the host by calling the recorded progress or done, and drains the
 * executor before looking at the window's state. No photo is written; the checks read the recorded
 * calls and that state.
 */
#include "app/search/photo_search_view.hpp"

#include <gtest/gtest.h>

#include "photo_search_view_fixture.hpp"

namespace quillmere {
namespace {

using namespace quillmere::testing;

class PhotoSearchViewExportTest : public PhotoSearchViewFixture {
protected:
    // The folder chooser answers with `chosen` and keeps what it was asked.
    void answerPanel(std::optional<fs::path> chosen) {
        // The answer is captured by value because the hook outlives this call and may be asked
        // several times; each request is appended to panels.
        view().chooseExportFolder = [this, chosen](const PhotoSearchExportPanel& panel) {
            panels.push_back(panel);
            return chosen;
        };
    }
    std::vector<PhotoSearchExportPanel> panels;
};

TEST_F(PhotoSearchViewExportTest, TargetIsTheSelectionOrAllResults) {
    showResults(makeResults(10));
    answerPanel(root_ / "out");
    auto results = state().results;
    EXPECT_EQ(view().exportButton().title, "Exportovat…");

    // One selected result is exported alone.
    view().setSelection({results[4].id});
    EXPECT_EQ(view().exportButton().title, "Exportovat vybrané (1)…");
    view().startExport();
    ASSERT_EQ(actions_.exports.size(), 1u);
    EXPECT_EQ(panels.at(0).prompt, "Exportovat");
    EXPECT_EQ(panels.at(0).message, "Vyber cílovou složku pro export 1 položky z výsledků filtru.");
    // The window selects by result id but exports by asset identifier: for results[4] that is
    // "file/library/4" against "ASSET-4", paired with the name "IMG_1004.HEIC".
    EXPECT_EQ(actions_.exports[0].selections,
              (std::vector<ExportSelection>{{results[4].assetLocalIdentifier, results[4].name}}));
    // The total is known from the start, before the host has reported any progress.
    EXPECT_EQ(view().exportProgressText(), std::optional<std::string>("0/1"));
    // While it runs a second start does nothing.
    view().startExport();
    EXPECT_EQ(actions_.exports.size(), 1u);
    // The running export has to be completed and drained here, or the next startExport would be
    // ignored.
    actions_.exports[0].done(ExportReport{});
    executor_.drain();

    // Two selected, picked out of order: in result order.
    view().setSelection({results[7].id, results[2].id});
    EXPECT_EQ(view().exportButton().title, "Exportovat vybrané (2)…");
    view().startExport();
    ASSERT_EQ(actions_.exports.size(), 2u);
    EXPECT_EQ(actions_.exports[1].selections.at(0).assetIdentifier, results[2].assetLocalIdentifier);
    EXPECT_EQ(actions_.exports[1].folder, root_ / "out");
    actions_.exports[1].done(ExportReport{});
    executor_.drain();

    // Nothing selected: all ten.
    view().setSelection({});
    view().startExport();
    ASSERT_EQ(actions_.exports.size(), 3u);
    EXPECT_EQ(actions_.exports[2].selections.size(), 10u);
    // The noun follows the count: "1 položky" above, "10 položek" here.
    EXPECT_EQ(panels.back().message, "Vyber cílovou složku pro export 10 položek z výsledků filtru.");
}

TEST_F(PhotoSearchViewExportTest, PanelClosedWithoutFolderChangesNothing) {
    showResults(makeResults(3));
    answerPanel(std::nullopt);
    // Counted after the window is set up, so the comparison shows that closing the panel does not
    // even raise onChange.
    int before = changes_;
    view().startExport();
    EXPECT_TRUE(actions_.exports.empty());
    EXPECT_FALSE(state().exportProgress);
    EXPECT_EQ(changes_, before);
}

TEST_F(PhotoSearchViewExportTest, ResultsGoneWhileThePanelIsOpenStartNothing) {
    showResults(makeResults(3));
    // The panel runs an event loop: a new search may clear the results before it returns.
    view().chooseExportFolder = [this](const PhotoSearchExportPanel&) {
        // The results vanish inside the chooser, before startExport has its folder. A valid folder
        // still comes back, so what is exported must depend on the results as they are after the
        // panel returns.
        view().resetResults();
        return std::optional<fs::path>(root_ / "out");
    };
    view().startExport();
    EXPECT_TRUE(actions_.exports.empty());
    EXPECT_FALSE(state().exportProgress);
}

TEST_F(PhotoSearchViewExportTest, OptionsFromTheStoredSettings) {
    showResults(makeResults(2));
    answerPanel(root_ / "out");
    (void)settings_->setString(kSocialPresetKey, "removedPreset");
    (void)settings_->setValue(kStripGPSKey, platform::SettingsStore::Value(false));
    // The stored preset name matches no preset, so the menu falls back to the original, its first
    // entry.
    auto menu = view().exportOptionsMenu();
    EXPECT_EQ(menu.title, "Originál");
    EXPECT_EQ(menu.symbol, "photo");
    ASSERT_EQ(menu.presets.size(), 14u);
    EXPECT_TRUE(menu.presets[0].checked);
    EXPECT_EQ(menu.presets[0].title, "Originál (beze změny)");
    EXPECT_FALSE(menu.stripGPSTitle);
    view().startExport();
    ASSERT_EQ(actions_.exports.size(), 1u);
    // The GPS choice comes from the stored false even though the menu offers no GPS entry for the
    // original.
    EXPECT_EQ(actions_.exports[0].options, (SocialExportOptions{SocialExportPreset::original, false, 0.88}));
    actions_.exports[0].done(ExportReport{});
    executor_.drain();

    // Both setters take effect without reopening the window: the preset is stored under its name,
    // and the next export uses both choices.
    view().setExportPreset(SocialExportPreset::webHD);
    view().setOrganizeByYearMonth(true);
    EXPECT_EQ(settings_->string(kSocialPresetKey), std::optional<std::string>("webHD"));
    menu = view().exportOptionsMenu();
    EXPECT_EQ(menu.symbol, "sparkles");
    EXPECT_TRUE(menu.presets.back().checked);
    EXPECT_EQ(menu.stripGPSTitle, std::optional<std::string>("Odstranit GPS polohu"));
    view().startExport();
    ASSERT_EQ(actions_.exports.size(), 2u);
    EXPECT_TRUE(actions_.exports[1].byYearMonth);
    EXPECT_EQ(actions_.exports[1].options.preset, SocialExportPreset::webHD);
}

TEST_F(PhotoSearchViewExportTest, OutcomesProgressAndSilentCancel) {
    showResults(makeResults(3));
    answerPanel(root_ / "out");

    view().startExport();
    // This reference holds only until another export is recorded, since growing the vector may
    // move its elements. Later steps index the vector again.
    auto& run = actions_.exports.at(0);
    run.progress(2, 3);
    executor_.drain();
    EXPECT_EQ(view().exportProgressText(), std::optional<std::string>("2/3"));
    view().cancelExport();
    // Cancelling only signals the stop token; the host still has to call done, here with the
    // cancellation error, which clears the progress and task without leaving a status text.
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
    // The outcome is decided by what done delivers and not by the earlier stop request, so the
    // three written items are reported.
    actions_.exports.at(1).done(ExportReport{root_ / "out" / "x", 3, {}});
    executor_.drain();
    ASSERT_TRUE(state().exportReport);
    EXPECT_EQ(state().exportReport->written, 3);

    // Another error: "Export: " and its text; a new export first clears the report.
    view().startExport();
    EXPECT_FALSE(state().exportReport);
    actions_.exports.at(2).done(platform::makeError("test", 1, "Disk je plný."));
    executor_.drain();
    EXPECT_EQ(state().status, std::optional<std::string>("Export: Disk je plný."));
    EXPECT_FALSE(state().exportReport);
}

}  // namespace
}  // namespace quillmere
