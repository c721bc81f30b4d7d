#pragma once
// The export run: Photos items into one new folder inside a folder that the user chose, as unchanged
// originals or as JPEG / MPEG-4 copies re-encoded to a preset's size, optionally sorted into year and
// month folders, each file dated like its item. Items that cannot be exported are listed, with a
// reason, in the report. All writing happens in a hidden work folder ".Quillmere-<UUID>" in the chosen
// folder, which becomes the export folder (named after the title) only at the end; on failure or
// cancellation it is removed with everything in it, so the chosen folder never shows a half export.
//
// Usage (from a worker thread; neither entry may run on the main thread):
//
//     platform::Task task = platform::Task::spawn(platform::ThreadPool::shared(), [=](std::stop_token stop) {
//         auto report = quillmere::exportSelections(
//             selections, "Quillmere – Výsledky filtru", folder, organizeByYearMonth,
//             quillmere::SocialExportOptions{preset, stripGPS, quillmere::kDefaultJpegQuality},
//             [](int done, int total) { /* post (done, total) to the main thread */ }, stop);
//         // post the report, or report.error() (silent when platform::isCancellation), to the main thread
//     });
//     ...
//     task.cancel();  // cancels the run; it ends with platform::cancellationError()
//
// The album export calls exportAssets with the album's asset list (makeAssetList of its folder) in
// the same way. The progress callback runs on the run's thread, in order: (0, n) once the work folder
// exists, then (i + 1, n) after each item, written or skipped; it must return quickly (hand the values
// over to the main thread and return).
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/export/social_export_preset.hpp"
#include "app/library/asset_user_meta_store.hpp"
#include "app/library/photo_asset_list.hpp"
#include "platform/core/date.hpp"
#include "platform/core/result.hpp"
#include "platform/photos/library.hpp"

namespace quillmere {

// One item to export: its asset (absent when it no longer resolves in the library) and, from the
// search window, the name it is reported under if it is skipped.
struct ExportItem {
    std::optional<platform::photos::Asset> asset;
    std::optional<std::string> name;
};

// (done, total); see the usage above.
using ExportProgress = std::function<void(int done, int total)>;

// What a run uses of its surroundings; the defaults are the application's own.
struct ExportEnvironment {
    platform::photos::Library* library = nullptr;  // nullptr: Library::shared()
    AssetUserMetaStore* userMeta = nullptr;        // custom names; nullptr: AssetUserMetaStore::shared()
    // The application's state folder, where running work folders are recorded; absent: the default
    // ($XDG_STATE_HOME/Quillmere).
    std::optional<std::filesystem::path> stateFolder;
    // Access to the chosen folder for the run: start answers whether access was started; stop is
    // called once on every way out when it was. Absent: access is granted without asking anyone.
    std::function<bool(const std::filesystem::path&)> startAccess;
    std::function<void(const std::filesystem::path&)> stopAccess;
    // How many images are re-encoded at once (names, files and progress still go in item order);
    // 0: one per processor, at most 8.
    int imageConcurrency = 0;
};

// The folder title that an export folder may have: cleaned with sanitizeFileName ("Export" when
// nothing is left, at most 255 bytes), so that "2023/24" stays one folder and ".." reaches nowhere.
std::string exportFolderTitle(std::string_view title);

// Exports the items, in this order, into a new folder named after `title` (cleaned; " (n)" added when
// taken) in `folder`. With `organizeByYearMonth` each file goes into "YYYY/MM" by the item's creation
// date in the local time zone, or "Bez data".
//
// Errors (nothing is then left in `folder`): the error of creating the work folder or a year/month
// folder, of writing an original, of re-encoding (processImage, processVideo), of the final move; the
// cancellation error when `stop` is requested (checked before each item and after the last one, and
// inside long transfers and video encodes).
platform::Result<ExportReport> exportAssets(const std::vector<ExportItem>& items, std::string_view title,
                                            const std::filesystem::path& folder, bool organizeByYearMonth,
                                            const SocialExportOptions& options, const ExportProgress& progress,
                                            std::stop_token stop = {}, const ExportEnvironment& environment = {});

// The same for an album's asset list, its items without names.
platform::Result<ExportReport> exportAssets(const PhotoAssetList& assets, std::string_view title,
                                            const std::filesystem::path& folder, bool organizeByYearMonth,
                                            const SocialExportOptions& options, const ExportProgress& progress,
                                            std::stop_token stop = {}, const ExportEnvironment& environment = {});

// Exports the search window's selections: checks Photos access (photosAccessDeniedError, before
// anything is touched, unless access is authorized or limited), fetches their assets in one fetch and
// runs exportAssets on them in the selections' order, each under its selection's name.
platform::Result<ExportReport> exportSelections(const std::vector<ExportSelection>& selections, std::string_view title,
                                                const std::filesystem::path& folder, bool organizeByYearMonth,
                                                const SocialExportOptions& options, const ExportProgress& progress,
                                                std::stop_token stop = {},
                                                const ExportEnvironment& environment = {});

// Pairs of (asset or none, name) as export items, in order.
std::vector<ExportItem> makeExportItems(std::vector<std::pair<std::optional<platform::photos::Asset>, std::string>> pairs);

// "YYYY/MM" of the date in the local time zone (a year folder holding a month folder); "Bez data"
// (looked up) for no date.
std::string yearMonthFolderName(const std::optional<platform::Date>& date);

// Moves the work folder to `title`, else "title (2)", "title (3)" ... in `folder`, never replacing
// anything; gives the export folder. Errors of the move other than a taken name are returned as they are.
platform::Result<std::filesystem::path> moveToUniqueName(const std::filesystem::path& workFolder,
                                                         const std::filesystem::path& folder, std::string_view title);

}  // namespace quillmere
