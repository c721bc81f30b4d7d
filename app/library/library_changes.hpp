#pragma once
// Changes of the library made for the application's windows. Each operation is one change
// transaction of the library, all or nothing, and returns when the library has reported its outcome;
// it blocks the calling task meanwhile. Objects are named by their library local identifiers; one that
// no longer exists is skipped without error.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/photos/library.hpp"

namespace quillmere {

// Sets or clears the favourite flag of an asset.
platform::Status performSetFavorite(const std::string& assetLocalIdentifier, bool favorite,
                                    platform::photos::Library& library = platform::photos::Library::shared());

// Deletes the assets, albums and album folders that exist among the identifiers.
platform::Status performDelete(const std::vector<std::string>& assetLocalIdentifiers,
                               const std::vector<std::string>& albumLocalIdentifiers,
                               const std::vector<std::string>& folderLocalIdentifiers,
                               platform::photos::Library& library = platform::photos::Library::shared());

// Creates a user album with the title, inside the folder when it exists (else at the top level), and
// gives its local identifier.
platform::Result<std::string> performCreateAlbum(
    const std::string& title, const std::optional<std::string>& parentFolderLocalIdentifier,
    platform::photos::Library& library = platform::photos::Library::shared());

// Sets the title of an album, or of an album folder, unchanged (no trimming, no checks).
platform::Status performRenameAlbum(const std::string& albumLocalIdentifier, const std::string& title,
                                    platform::photos::Library& library = platform::photos::Library::shared());
platform::Status performRenameFolder(const std::string& folderLocalIdentifier, const std::string& title,
                                     platform::photos::Library& library = platform::photos::Library::shared());

// Adds the assets to the destination album and, only when they were added, removes them from the
// source album. Gives false when nothing was moved: the destination does not exist or cannot take
// assets, or none of the assets exists; the assets then stay where they were.
platform::Result<bool> performMoveAssets(const std::vector<std::string>& assetLocalIdentifiers,
                                         const std::string& destinationAlbumLocalIdentifier,
                                         const std::optional<std::string>& sourceAlbumLocalIdentifier,
                                         platform::photos::Library& library = platform::photos::Library::shared());

// One file to import and whether the caller takes it for a video.
struct ImportFile {
    std::filesystem::path file;
    bool isVideo = false;
};

// Creates one asset per file that can become one, in order, and adds them to the album. Nothing is
// created when the album does not exist or cannot take assets; a file that cannot become an asset is
// skipped without failing the others.
platform::Status performImportFiles(const std::vector<ImportFile>& files, const std::string& albumLocalIdentifier,
                                    platform::photos::Library& library = platform::photos::Library::shared());

}  // namespace quillmere
