#pragma once
// Opening an asset row of a pane: the file that the location shows for the asset opens with its default
// application, so the user gets the very file the file manager shows; when the location cannot give
// it, the original is copied into a run folder of its own under the private temporary folder
// "QuillmerePreview" and that copy opens. A local file always opens with its MIME default, never by
// running it.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/twinfold/manager_item.hpp"
#include "app/twinfold/twinfold_environment.hpp"
#include "platform/core/result.hpp"

namespace quillmere {

inline constexpr const char* kPreviewFolderName = "QuillmerePreview";
// The private folder that open-with runs go into, each as "Quillmere-AI-" and a new UUID.
inline constexpr const char* kOpenWithFolderName = "Quillmere-AI";

struct PaneItemOpener {
    // The path under which the location shows the asset in the folder; absent when the location is
    // not connected or does not know the asset. The File Provider domain's when empty.
    std::function<std::optional<std::filesystem::path>(const std::string& localID, const PhotoFolder& folder)>
        locationPath;
    // The folder that run folders of preview copies go into; the private "QuillmerePreview" when empty.
    std::function<platform::Result<std::filesystem::path>()> previewBase;
};

// The opening, as the pane model's `openAsset` calls it: the lookup and the copy run on the workers,
// the result (an opened file, or an error in the pane) comes back on the main executor. Results for
// a pane that is gone are dropped through `alive`.
std::function<void(ManagerPaneModel&, const std::string&, const ManagerLocation&)> makeOpenAsset(
    std::weak_ptr<const TwinfoldEnvironment> env, PaneItemOpener opener, std::weak_ptr<void> alive);

// The blocking part: the path to open (the location's file or a fresh preview copy), absent when the
// asset or its original is gone (nothing to show), or the error of making the copy.
platform::Result<std::optional<std::filesystem::path>> assetFileToOpen(const std::string& localID,
                                                                       const ManagerLocation& location,
                                                                       const PaneItemOpener& opener,
                                                                       platform::photos::Library& library);

// The files that an open-with run hands over, in row order: asset originals written into the run
// folder (created 0700 on the first asset) under free names, local files as they are. Folders,
// albums and assets without an original are skipped. Fails at the first copy that cannot be written.
platform::Result<std::vector<std::filesystem::path>> openWithFiles(const std::vector<ManagerItem>& rows,
                                                                   const std::filesystem::path& runFolder,
                                                                   platform::photos::Library& library);

}  // namespace quillmere
