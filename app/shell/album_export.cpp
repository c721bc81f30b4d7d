/*
 * Exports one album to a folder and supplies the export section with its texts and state.
 * runAlbumExport works only from the job and environment it is given, while exportSectionItems and
 * chooseExportFolder read the model. Choosing a folder leads from the model's selection through
 * the panel to startAlbumExport, and progress and report are later read back from the model.
 */
#include "app/shell/album_export.hpp"

#include "app/library/photo_asset_list.hpp"
#include "app/shell/quillmere_model.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

// Fills only the first "%lld", so nested calls fill placeholders from left to right; text without
// one is returned unchanged.
std::string replaceCount(std::string text, long long value) {
    const auto at = text.find("%lld");
    if (at != std::string::npos) text.replace(at, 4, std::to_string(value));
    return text;
}

// Gives null both when nothing is selected and when the selected folder is not in the album list.
// The pointer leads into the model's list and must not be kept once that list may change.
const AlbumChoice* selectedChoice(const QuillmereModel& model) {
    if (!model.selection()) return nullptr;
    for (const auto& choice : model.albums())
        if (choice.entry.folder == *model.selection()) return &choice;
    return nullptr;
}

}  // namespace

platform::Result<ExportReport> runAlbumExport(const AlbumExportJob& job,
                                              platform::photos::AuthorizationStatus authorization,
                                              const ExportProgress& progress, std::stop_token stop,
                                              const ExportEnvironment& environment) {
    if (!platform::photos::accessGranted(authorization))
        return photosAccessDeniedError();
    auto& library = environment.library ? *environment.library : platform::photos::Library::shared();
    auto list = makeAssetList(job.entry.folder, {}, stop, library);
    if (!list) return list.error();
    // Two levels are tested: the result itself can hold an error, and a successful result can
    // still hold no list. A missing list is an error for an album, but for other kinds of folder
    // it counts as empty and still goes through exportAssets, so the caller gets a regular report.
    if (!*list) {
        if (job.entry.folder.kind() == PhotoFolder::Kind::album)
            return platform::cocoaError(platform::cocoa_error::fileNoSuchFile);
        return exportAssets(std::vector<ExportItem>{}, job.entry.name, job.destination, job.organizeByYearMonth,
                            job.options, progress, stop, environment);
    }
    return exportAssets(**list, job.entry.name, job.destination, job.organizeByYearMonth, job.options, progress,
                        stop, environment);
}

std::string exportProgressText(const ExportProgressCount& progress) {
    // The inner call runs first and takes the first placeholder, so 3 of 10 gives "Exportováno 3 z
    // 10". A translation has to keep the done count before the total.
    return replaceCount(replaceCount(platform::localized("Exportováno %lld z %lld"), progress.done), progress.total);
}

std::string exportPanelMessage(const std::string& albumName) {
    std::string text = platform::localized("Vyber nadřazenou složku pro album „%@“.");
    const auto at = text.find("%@");
    if (at != std::string::npos) text.replace(at, 2, albumName);
    return text;
}

ExportSectionItems exportSectionItems(const QuillmereModel& model) {
    ExportSectionItems items;
    items.hasAlbums = !model.albums().empty();
    items.placeholder = platform::localized("Po povolení přístupu se tu zobrazí alba.");
    for (const auto& choice : model.albums()) {
        // The index is taken before the row is appended, so it is the position that row is about
        // to get: a match on the third album gives 2. The test for a negative index keeps the
        // first match if a folder is listed twice.
        if (model.selection() && choice.entry.folder == *model.selection() && items.selectedAlbum < 0)
            items.selectedAlbum = static_cast<int>(items.albums.size());
        items.albums.push_back({choice.title, choice.entry.folder});
    }
    for (const auto& preset : SocialExportPreset::allCases()) {
        if (preset == model.socialPreset()) items.selectedPreset = static_cast<int>(items.presets.size());
        items.presets.push_back(preset.detailText());
    }
    items.exporting = model.exportProgress().has_value();
    items.optionsEnabled = !items.exporting;
    items.organizeByYearMonth = model.organizeExportByYearMonth();
    items.showsStripGPS = model.socialPreset() != SocialExportPreset::original;
    items.stripGPS = model.stripExportGPS();
    if (auto progress = model.exportProgress()) {
        items.progressDone = progress->done;
        // A total of 0 becomes 1 so that the progress range is never empty; the text below still
        // uses the real total.
        items.progressTotal = std::max(progress->total, 1);
        items.progressText = exportProgressText(*progress);
    }
    items.chooseEnabled = model.selection().has_value();
    items.report = model.exportReport();
    return items;
}

void chooseExportFolder(QuillmereModel& model, FolderPanel& panel) {
    if (model.exportProgress()) return;
    const AlbumChoice* choice = selectedChoice(model);
    if (!choice) return;
    // The entry is copied before the panel opens, because work that runs meanwhile may change the
    // album list and leave the pointer dangling. The export therefore uses the album named in the
    // panel, even if the selection has moved on.
    const FolderEntry entry = choice->entry;
    auto folder = panel.chooseFolder(platform::localized("Exportovat"), exportPanelMessage(entry.name));
    if (!folder) return;
    // Work queued while the panel was open may have started an export meanwhile.
    if (model.exportProgress()) return;
    model.startAlbumExport(entry, *folder);
}

}  // namespace quillmere
