#pragma once
// The record of the hidden work folders that export runs are filling, so that a folder left behind
// by a program that was killed mid-run (holding private originals, with their locations, in the
// user's folder) is removed at the next start.
//
// One small file per running export in the application's state folder, written before the run writes
// into its work folder and locked by the run while it lasts; the clean-up skips locked records, so a
// second copy of the program never removes the folder of a run that is still going.
#include <filesystem>
#include <optional>

#include "platform/core/files.hpp"
#include "platform/core/result.hpp"

namespace quillmere {

// $XDG_STATE_HOME/Quillmere/export-work-folders (XDG default ~/.local/state), created 0700.
platform::Result<std::filesystem::path> exportWorkFolderRecordsFolder(
    const std::optional<std::filesystem::path>& stateFolder = std::nullopt);

class ExportWorkFolderRecord {
public:
    ExportWorkFolderRecord() = default;
    ExportWorkFolderRecord(ExportWorkFolderRecord&&) = default;
    ExportWorkFolderRecord& operator=(ExportWorkFolderRecord&&) = default;
    ~ExportWorkFolderRecord() { clear(); }

    // Records an existing work folder (its path and identity) and holds the record's lock.
    static platform::Result<ExportWorkFolderRecord> create(const std::filesystem::path& workFolder,
                                                           const std::optional<std::filesystem::path>& stateFolder);
    // Removes the record (the run has ended and its work folder is gone or has become the export).
    void clear();
    // Leaves the record behind and releases its lock, as a program killed mid-run does (tests).
    void abandon();

private:
    std::filesystem::path file_;
    platform::UniqueFd lock_;
};

// Removes every recorded work folder that still exists and belongs to no running export, and the
// records themselves. A recorded path is removed only when it is still the very folder recorded (same
// device and inode, a directory, not a link) and its name is a work folder's name. Returns how many
// folders were removed.
int removeLeftoverExportWorkFolders(const std::optional<std::filesystem::path>& stateFolder = std::nullopt);

// True for ".Quillmere-" followed by a UUID text.
bool isExportWorkFolderName(std::string_view name);

}  // namespace quillmere
