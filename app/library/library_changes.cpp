/*
 * Runs each library edit as one transaction and blocks the caller until the library answers. The
 * public functions hand a block to performAndWait; inside it, identifiers are resolved to current
 * library objects and change requests are made on them. A target that is not found, or an album
 * that does not permit the edit, is skipped without an error, so a success status alone does not
 * prove that anything changed. What a caller needs from inside the block, such as a new album's
 * identifier, comes back through SharedCell.
 */
#include "app/library/library_changes.hpp"

#include <mutex>

#include "platform/core/error.hpp"
#include "platform/core/tasks.hpp"

namespace quillmere {

namespace photos = platform::photos;

namespace {

using photos::CollectionEditOperation;

// Runs one transaction and waits for the library's answer.
platform::Status performAndWait(photos::Library& library, std::function<void(photos::LibraryChanges&)> block) {
    // The callback holds its own copy of done and resumes it with the status; wait blocks the
    // calling thread until then. Most blocks below capture their arguments by reference and depend
    // on this wait to keep them alive.
    platform::OneShot<platform::Status> done;
    library.performChanges(std::move(block), [done](platform::Status status) { done.resume(std::move(status)); });
    return done.wait();
}

// A value handed from the change block to the waiting task.
template <typename T>
class SharedCell {
public:
    // Locked because the block may run on another thread than the one that later calls get.
    void set(T value) {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }
    // Absent when the block ended without calling set, which callers read as "nothing was done".
    std::optional<T> get() const {
        std::lock_guard guard(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

std::optional<photos::AssetCollection> fetchAlbum(photos::Library& library, const std::string& localIdentifier) {
    return library.fetchAssetCollections(std::vector<std::string>{localIdentifier}).first();
}

std::optional<photos::CollectionList> fetchFolder(photos::Library& library, const std::string& localIdentifier) {
    return library.fetchCollectionLists(std::vector<std::string>{localIdentifier}).first();
}

}  // namespace

// An asset that is no longer found leaves the transaction empty, and the caller gets whatever
// status the library reports for that.
platform::Status performSetFavorite(const std::string& assetLocalIdentifier, bool favorite, photos::Library& library) {
    return performAndWait(library, [&library, assetLocalIdentifier, favorite](photos::LibraryChanges& changes) {
        const auto asset = library.fetchAssets(std::vector<std::string>{assetLocalIdentifier}).first();
        if (!asset) return;
        if (auto request = changes.changeRequest(*asset)) request->setFavorite(favorite);
    });
}

// Assets, albums and folders go in a single transaction, so one status covers all three. An empty
// list skips its fetch, and a fetch that finds nothing adds no deletion.
platform::Status performDelete(const std::vector<std::string>& assetLocalIdentifiers,
                               const std::vector<std::string>& albumLocalIdentifiers,
                               const std::vector<std::string>& folderLocalIdentifiers, photos::Library& library) {
    return performAndWait(library, [&](photos::LibraryChanges& changes) {
        if (!assetLocalIdentifiers.empty()) {
            const auto assets = library.fetchAssets(assetLocalIdentifiers);
            if (!assets.empty()) changes.deleteAssets(assets);
        }
        if (!albumLocalIdentifiers.empty()) {
            const auto albums = library.fetchAssetCollections(albumLocalIdentifiers);
            if (!albums.empty()) changes.deleteAssetCollections(albums);
        }
        if (!folderLocalIdentifiers.empty()) {
            const auto folders = library.fetchCollectionLists(folderLocalIdentifiers);
            if (!folders.empty()) changes.deleteCollectionLists(folders);
        }
    });
}

// The album does not exist until the transaction completes, so its placeholder stands in for it,
// both as the folder's new child and as the source of the returned identifier. If the parent
// folder is not found, the album is still created, just not added to a folder.
platform::Result<std::string> performCreateAlbum(const std::string& title,
                                                 const std::optional<std::string>& parentFolderLocalIdentifier,
                                                 photos::Library& library) {
    SharedCell<std::string> created;
    platform::Status status = performAndWait(library, [&](photos::LibraryChanges& changes) {
        auto request = changes.creationRequestForAssetCollection(title);
        const auto placeholder = request.placeholderForCreatedAssetCollection();
        if (parentFolderLocalIdentifier && placeholder) {
            if (const auto folder = fetchFolder(library, *parentFolderLocalIdentifier)) {
                if (auto folderRequest = changes.changeRequest(*folder)) {
                    folderRequest->addChildCollections(std::vector<photos::ObjectPlaceholder>{*placeholder});
                }
            }
        }
        if (placeholder) created.set(placeholder->localIdentifier);
    });
    // The status comes first: the cell may already hold an identifier although the transaction
    // failed, and that identifier would name no album.
    if (!status) return status.error();
    auto identifier = created.get();
    // Success without a placeholder leaves no identifier to return, so it is reported as an error.
    if (!identifier) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
    return std::move(*identifier);
}

platform::Status performRenameAlbum(const std::string& albumLocalIdentifier, const std::string& title,
                                    photos::Library& library) {
    return performAndWait(library, [&](photos::LibraryChanges& changes) {
        const auto album = fetchAlbum(library, albumLocalIdentifier);
        if (!album) return;
        if (auto request = changes.changeRequest(*album)) request->setTitle(title);
    });
}

platform::Status performRenameFolder(const std::string& folderLocalIdentifier, const std::string& title,
                                     photos::Library& library) {
    // Same steps as for an album, but folders are collection lists and need their own fetch.
    return performAndWait(library, [&](photos::LibraryChanges& changes) {
        const auto folder = fetchFolder(library, folderLocalIdentifier);
        if (!folder) return;
        if (auto request = changes.changeRequest(*folder)) request->setTitle(title);
    });
}

// True means the assets were added to the destination, not that they left the source: a source
// that is not found or refuses removal keeps them, and they are then in both albums. False means
// that nothing was requested, because the destination was missing or refused content, or no asset
// was found.
platform::Result<bool> performMoveAssets(const std::vector<std::string>& assetLocalIdentifiers,
                                         const std::string& destinationAlbumLocalIdentifier,
                                         const std::optional<std::string>& sourceAlbumLocalIdentifier,
                                         photos::Library& library) {
    SharedCell<bool> moved;
    platform::Status status = performAndWait(library, [&](photos::LibraryChanges& changes) {
        const auto destination = fetchAlbum(library, destinationAlbumLocalIdentifier);
        if (!destination || !destination->canPerform(CollectionEditOperation::addContent)) return;
        const auto assets = library.fetchAssets(assetLocalIdentifiers);
        if (assets.empty()) return;
        auto destinationRequest = changes.changeRequest(*destination);
        if (!destinationRequest) return;
        destinationRequest->addAssets(assets);
        // Set while the transaction is still open, so it counts only once the status below is a
        // success.
        moved.set(true);
        // Removed from the source only now that they are in the destination: a move never loses them.
        // A source that is the destination itself keeps them.
        if (sourceAlbumLocalIdentifier && *sourceAlbumLocalIdentifier != destination->localIdentifier) {
            const auto source = fetchAlbum(library, *sourceAlbumLocalIdentifier);
            // Adding to the destination and removing from the source are separate permissions, so
            // the source is asked on its own.
            if (source && source->canPerform(CollectionEditOperation::removeContent)) {
                if (auto sourceRequest = changes.changeRequest(*source)) sourceRequest->removeAssets(assets);
            }
        }
    });
    if (!status) return status.error();
    return moved.get().value_or(false);
}

platform::Status performImportFiles(const std::vector<ImportFile>& files, const std::string& albumLocalIdentifier,
                                    photos::Library& library) {
    return performAndWait(library, [&](photos::LibraryChanges& changes) {
        const auto album = fetchAlbum(library, albumLocalIdentifier);
        // Assets made for an album that cannot hold them would land outside any album unasked.
        if (!album || !album->canPerform(CollectionEditOperation::addContent)) return;
        // The new assets do not exist yet within this transaction; their placeholders let the same
        // transaction put them in the album.
        std::vector<photos::ObjectPlaceholder> placeholders;
        for (const ImportFile& file : files) {
            // The library tells images and videos apart from the file's content itself.
            auto request = changes.creationRequestForAssetFromFile(file.file);
            // A file the library makes no request for is left out, and the remaining files are
            // still imported.
            if (!request) continue;
            placeholders.push_back(request->placeholderForCreatedAsset());
        }
        // With no files, or none accepted, the album is left unchanged.
        if (placeholders.empty()) return;
        if (auto albumRequest = changes.changeRequest(*album)) albumRequest->addAssets(placeholders);
    });
}

}  // namespace quillmere
