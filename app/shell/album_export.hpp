#pragma once
// The album export of the main window without its widgets: the run that prepares an album's items
// and calls the export engine, and the items of the export card as functions of the model's state.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/export/export_run.hpp"
#include "app/export/social_export_preset.hpp"
#include "app/library/photo_collection_tree.hpp"
#include "platform/core/result.hpp"
#include "platform/photos/photo_types.hpp"

namespace quillmere {

class QuillmereModel;


// The progress of a running export: items done of all.
struct ExportProgressCount {
    int done = 0;
    int total = 0;
    bool operator==(const ExportProgressCount&) const = default;
};

// One album export, with the options read when it started.
struct AlbumExportJob {
    FolderEntry entry;
    std::filesystem::path destination;
    bool organizeByYearMonth = false;
    SocialExportOptions options;
};

// The run away from the main thread: fails with photosAccessDeniedError without read-write access,
// with fileNoSuchFile for an album that no longer exists; otherwise exports every asset of the
// entry's folder, in list order, into a folder named after the entry. `progress` runs on the calling
// thread.
platform::Result<ExportReport> runAlbumExport(const AlbumExportJob& job,
                                              platform::photos::AuthorizationStatus authorization,
                                              const ExportProgress& progress, std::stop_token stop,
                                              const ExportEnvironment& environment = {});

// "Exportováno 3 z 10".
std::string exportProgressText(const ExportProgressCount& progress);
// The open panel's message: Vyber nadřazenou složku pro album „Dovolená“.
std::string exportPanelMessage(const std::string& albumName);

// The open panel of the export card: a folder, or none when the user cancelled.
class FolderPanel {
public:
    virtual ~FolderPanel() = default;
    virtual std::optional<std::filesystem::path> chooseFolder(const std::string& prompt,
                                                              const std::string& message) = 0;
};

// What the export card shows for the model's state.
struct ExportSectionItems {
    bool hasAlbums = false;  // without albums only the placeholder text is shown
    std::string placeholder;
    struct AlbumRow {
        std::string title;
        PhotoFolder folder;
    };
    std::vector<AlbumRow> albums;
    int selectedAlbum = -1;  // index in `albums`, -1 for none
    std::vector<std::string> presets;  // detail texts of every preset in its order
    int selectedPreset = 0;
    bool optionsEnabled = true;  // format and checkboxes; not while exporting
    bool organizeByYearMonth = false;
    bool showsStripGPS = false;  // only for a preset other than the original
    bool stripGPS = true;
    bool exporting = false;
    int progressDone = 0;
    int progressTotal = 1;  // the bar's total, at least 1
    std::string progressText;
    bool chooseEnabled = false;  // "Vybrat cílovou složku…"
    std::optional<ExportReport> report;
};

ExportSectionItems exportSectionItems(const QuillmereModel& model);

// The card's folder button: asks for the parent folder and starts the export of the selected album.
// Does nothing while an export runs, without a selected album, or when the panel is cancelled.
void chooseExportFolder(QuillmereModel& model, FolderPanel& panel);

}  // namespace quillmere
