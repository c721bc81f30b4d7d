// The export card's presenter over a real export run into a temporary folder.
#include "app/shell/album_export.hpp"

#include <QSignalSpy>

#include "app/shell/menu_bar_content.hpp"
#include "platform/core/error.hpp"
#include "tests/app/shell/shell_fakes.hpp"
#include "tests/support/generated_library.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// Plays the native folder picker: it keeps the texts it was asked with and gives back a prepared
// answer at once. An empty `answer` stands for a user who cancelled.
class FakeFolderPanel : public FolderPanel {
public:
    std::optional<fs::path> chooseFolder(const std::string& prompt, const std::string& message) override {
        prompts.push_back(prompt);
        messages.push_back(message);
        // Called after the texts are kept and before `answer` is read, so a hook can still change
        // what the panel returns.
        if (beforeReturning) beforeReturning();
        return answer;
    }
    std::optional<fs::path> answer;
    std::function<void()> beforeReturning;
    std::vector<std::string> prompts, messages;
};

// Sets up a real library with a three-photo album and a model whose export service runs
// `runAlbumExport` on its own thread. The model's side of the work waits in `executor` until a
// test drains it.
class AlbumExportTest : public ShellFixture {
protected:
    void SetUp() override {
        std::vector<fs::path> files;
        for (unsigned i = 0; i < 3; ++i)
            files.push_back(writeNoisyJpeg(home.folder("media") / ("photo" + std::to_string(i) + ".jpg"), 64, 48, i + 1));
        assets = importFiles(generated.library(), files);
        albumId = createAlbum(generated.library(), "Dovolená", assets);
        destination = home.folder("chosen");

        // The replacement has to be in place before the model is built from `s`. A test that
        // rebuilds the model from plain `services()` loses it.
        ShellServices s = services();
        s.exportAlbum = [this](const AlbumExportJob& job, ExportProgress progress, std::stop_token stop,
                               std::function<void(platform::Result<ExportReport>)> done) {
            // Recorded before the thread starts; the worker does not touch `jobs`, so the test can
            // read it without a lock.
            jobs.push_back(job);
            ExportEnvironment environment;
            environment.library = &generated.library();
            environment.stateFolder = home.folder("state");
            // Read here and not on the worker, so a test may change `libraryStatus` for its next
            // export without a race.
            const auto access = libraryStatus;
            // Copies the job, the callbacks and the environment, because the arguments and locals
            // are gone once this function returns. The thread is detached and still uses the
            // fixture through `this`, so a test that starts an export must call `finishExport`
            // before it ends.
            std::thread([=, this] {
                if (beforeRun) beforeRun(stop);
                done(runAlbumExport(job, access, progress, stop, environment));
            }).detach();
        };
        model = std::make_unique<QuillmereModel>(s);
        entry = {PhotoFolder::album(albumId), "Dovolená", PhotoFolder::albums(), {}};
        // The picker shows the path; the export folder takes the album's own name.
        model->setAlbums({{entry, "Cesty › Dovolená"}, {{PhotoFolder::favorites(), "Oblíbené", PhotoFolder::library(), {}}, "Oblíbené"}});
        // With an album selected and the panel answering with an existing folder, a test starts
        // out ready to export.
        model->setSelection(entry.folder);
        panel.answer = destination;
    }

    // Runs the main thread's work until the export has ended.
    void finishExport() {
        // The end of the run is announced from another thread, so a single drain could come too
        // early. On a timeout the assertion leaves only this helper; the test body goes on to its
        // own checks.
        ASSERT_TRUE(eventually([&] {
            executor.drain();
            return !model->exportTaskRunning();
        }, std::chrono::seconds(30)));
        executor.drain();
    }

    // Sorted because directory order is unspecified. Hidden entries are listed too, so a work
    // folder left behind would show up.
    std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TemporaryHome home;
    // Built from `home`, so it has to stay declared after it.
    GeneratedLibrary generated{home};
    std::vector<std::string> assets;
    std::string albumId;
    fs::path destination;
    FolderEntry entry;
    FakeFolderPanel panel;
    std::vector<AlbumExportJob> jobs;
    // Runs on the worker thread ahead of the export itself. Set it before the export starts, as
    // the worker reads it without a lock.
    std::function<void(std::stop_token)> beforeRun;
};

TEST_F(AlbumExportTest, TheCardFollowsTheModel) {
    auto items = exportSectionItems(*model);
    EXPECT_TRUE(items.hasAlbums);
    ASSERT_EQ(items.albums.size(), 2u);
    EXPECT_EQ(items.albums[0].title, "Cesty › Dovolená");
    // An index into `albums`, not an identifier: the selected folder is the first of the two.
    EXPECT_EQ(items.selectedAlbum, 0);
    EXPECT_TRUE(items.chooseEnabled);
    ASSERT_EQ(items.presets.size(), 14u);
    EXPECT_EQ(items.presets.front(), SocialExportPreset(SocialExportPreset::original).detailText());
    EXPECT_EQ(items.presets.back(), SocialExportPreset(SocialExportPreset::webHD).detailText());
    EXPECT_FALSE(items.showsStripGPS);  // the original leaves GPS alone
    EXPECT_FALSE(items.exporting);

    // A preset other than the original brings up the GPS switch, which then shows the stored
    // choice.
    model->setSocialPreset(SocialExportPreset::tiktok);
    model->setStripExportGPS(false);
    items = exportSectionItems(*model);
    EXPECT_TRUE(items.showsStripGPS);
    EXPECT_FALSE(items.stripGPS);
    // The selected row is the enum value itself, so the preset rows have to keep the enum's order.
    EXPECT_EQ(items.selectedPreset, static_cast<int>(SocialExportPreset::tiktok));

    // The albums are still listed here; the missing selection alone disables the button.
    model->setSelection(std::nullopt);
    EXPECT_FALSE(exportSectionItems(*model).chooseEnabled);
    model->setAlbums({});
    items = exportSectionItems(*model);
    EXPECT_FALSE(items.hasAlbums);
    EXPECT_EQ(items.placeholder, "Po povolení přístupu se tu zobrazí alba.");
}

TEST_F(AlbumExportTest, OptionsAreReadFromAndWrittenToTheSettings) {
    EXPECT_FALSE(model->organizeExportByYearMonth());
    EXPECT_EQ(model->socialPreset(), SocialExportPreset::original);
    EXPECT_TRUE(model->stripExportGPS());

    QSignalSpy presets(model.get(), &QuillmereModel::socialPresetChanged);
    model->setSocialPreset(SocialExportPreset::original);
    // Setting the value it already has emits no signal, though the next check shows that the store
    // is still written.
    EXPECT_EQ(presets.count(), 0);
    EXPECT_EQ(settings->string("export.socialPreset"), "original");  // written even when equal
    model->setSocialPreset(SocialExportPreset::tiktok);
    model->setOrganizeExportByYearMonth(true);
    model->setStripExportGPS(false);
    EXPECT_EQ(presets.count(), 1);

    // A new model on the same settings store has to find all three choices again.
    model = std::make_unique<QuillmereModel>(services());
    EXPECT_EQ(model->socialPreset(), SocialExportPreset::tiktok);
    EXPECT_TRUE(model->organizeExportByYearMonth());
    EXPECT_FALSE(model->stripExportGPS());

    // Raw stored values and what the model makes of them. \"TikTok\" does not match a preset name
    // and falls back to the original; a strip value that is not a boolean falls back to true, so
    // the text \"no\" does not switch stripping off.
    const struct {
        platform::SettingsStore::Value preset, strip;
        SocialExportPreset::Value expectedPreset;
        bool expectedStrip;
    } cases[] = {{"TikTok", "no", SocialExportPreset::original, true},
                 {"", nullptr, SocialExportPreset::original, true},
                 {"webHD", false, SocialExportPreset::webHD, false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(settings->setValue("export.socialPreset", c.preset).ok());
        ASSERT_TRUE(settings->setValue("export.stripGPS", c.strip).ok());
        model = std::make_unique<QuillmereModel>(services());
        EXPECT_EQ(model->socialPreset(), c.expectedPreset);
        EXPECT_EQ(model->stripExportGPS(), c.expectedStrip);
    }
}

// The old error and report are set first, so the test fails if they are cleared before the panel
// has answered.
TEST_F(AlbumExportTest, ACancelledPanelChangesNothing) {
    model->setError("Dřívější chyba");
    model->setExportReport(ExportReport{destination / "x", 1, {}});
    panel.answer.reset();
    chooseExportFolder(*model, panel);
    EXPECT_EQ(panel.prompts, std::vector<std::string>{"Exportovat"});
    // The message names the album by its own name, not by the path \"Cesty › Dovolená\" shown in
    // the picker.
    EXPECT_EQ(panel.messages, std::vector<std::string>{"Vyber nadřazenou složku pro album „Dovolená“."});
    EXPECT_EQ(model->error(), "Dřívější chyba");
    EXPECT_TRUE(model->exportReport());
    EXPECT_FALSE(model->exportProgress());
    EXPECT_TRUE(jobs.empty());
}

TEST_F(AlbumExportTest, AnExportRunsWithProgressAndEndsWithItsReport) {
    model->setError("Dřívější chyba");
    model->setExportReport(ExportReport{});
    std::vector<std::string> progressTexts;
    QObject::connect(model.get(), &QuillmereModel::exportProgressChanged, [&] {
        // The signal can also arrive when there is no progress, and then there is no text to make.
        if (model->exportProgress()) progressTexts.push_back(exportProgressText(*model->exportProgress()));
    });

    chooseExportFolder(*model, panel);
    // At once: no error, no report, 0 of 0 on an empty bar.
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->exportReport(), std::nullopt);
    auto items = exportSectionItems(*model);
    EXPECT_TRUE(items.exporting);
    EXPECT_FALSE(items.optionsEnabled);
    EXPECT_EQ(items.progressText, "Exportováno 0 z 0");
    // The text says 0 of 0, but the bar gets a total of 1 so that it still has a range.
    EXPECT_EQ(items.progressTotal, 1);
    // A second press while it runs does nothing; changing the picker does not change the run.
    chooseExportFolder(*model, panel);
    model->setSelection(PhotoFolder::favorites());

    finishExport();
    // One job for two presses. Its entry is still \"Dovolená\" although the favorites are selected
    // by now, so the album was fixed when the run started.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].entry.name, "Dovolená");
    EXPECT_EQ(jobs[0].options.jpegQuality, 0.88);
    EXPECT_EQ(progressTexts.back(), "Exportováno 3 z 3");
    ASSERT_TRUE(model->exportReport());
    EXPECT_EQ(model->exportReport()->written, 3);
    EXPECT_TRUE(model->exportReport()->skipped.empty());
    EXPECT_EQ(model->exportReport()->folder, destination / "Dovolená");
    // The album's folder is the only entry, so the work folder is gone after a successful run as
    // well.
    EXPECT_EQ(namesIn(destination), std::vector<std::string>{"Dovolená"});
    EXPECT_EQ(namesIn(destination / "Dovolená").size(), 3u);
    EXPECT_FALSE(model->exportProgress());
    EXPECT_EQ(model->error(), std::nullopt);
}

TEST_F(AlbumExportTest, CancellingEndsQuietlyAndLeavesNoWorkFolder) {
    // The run waits, inside its work, until the stop has been asked for.
    beforeRun = [](std::stop_token stop) {
        eventually([&] { return stop.stop_requested(); }, std::chrono::seconds(10));
    };
    chooseExportFolder(*model, panel);
    // Must come before `finishExport`: without the stop the worker would wait out its ten seconds
    // and then export as usual.
    model->cancelExport();
    finishExport();
    EXPECT_EQ(model->exportReport(), std::nullopt);
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_FALSE(model->exportProgress());
    EXPECT_TRUE(namesIn(destination).empty());
}

TEST_F(AlbumExportTest, QuittingDuringAnExportCancelsItFirst) {
    beforeRun = [](std::stop_token stop) {
        eventually([&] { return stop.stop_requested(); }, std::chrono::seconds(10));
    };
    chooseExportFolder(*model, panel);
    int quits = 0, closes = 0;
    quitAfterExport(
        *model,
        [&] {
            ++quits;
            // By then the run has ended and removed its hidden work folder.
            EXPECT_TRUE(namesIn(destination).empty());
        },
        [&] { ++closes; });
    // The windows go at once; the process waits for the run.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(quits, 0);
    finishExport();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(closes, 1);
}

TEST_F(AlbumExportTest, FailuresReachTheErrorLine) {
    // No access to the library.
    libraryStatus = AuthorizationStatus::denied;
    chooseExportFolder(*model, panel);
    finishExport();
    EXPECT_EQ(model->error(), "Export: Quillmere potřebuje přístup ke knihovně Fotky.");
    EXPECT_EQ(model->exportReport(), std::nullopt);
    EXPECT_TRUE(namesIn(destination).empty());

    // A destination that is not a folder.
    libraryStatus = AuthorizationStatus::authorized;
    // Two missing levels, so the parent of the chosen folder does not exist either.
    panel.answer = destination / "missing" / "deeper";
    chooseExportFolder(*model, panel);
    finishExport();
    ASSERT_TRUE(model->error());
    // `rfind` with position 0 tests for a prefix; the rest of the text depends on the failure
    // underneath.
    EXPECT_EQ(model->error()->rfind("Export: ", 0), 0u);

    // An album deleted since the list was read.
    ASSERT_TRUE(generated.library()
                    .performChangesAndWait([&](platform::photos::LibraryChanges& c) { c.deleteAssetCollections({albumId}); })
                    .ok());
    panel.answer = destination;
    chooseExportFolder(*model, panel);
    finishExport();
    EXPECT_EQ(model->error(), "Export: " + platform::cocoaError(platform::cocoa_error::fileNoSuchFile).message);
    EXPECT_TRUE(namesIn(destination).empty());
}

}  // namespace
}  // namespace quillmere::testing
