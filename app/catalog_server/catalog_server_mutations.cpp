// Finder's changes of the library: a new folder of albums, a renamed folder, a file moved between two
// user albums, and the repair of a move that an earlier run left unfinished. "album-writes.json" keeps
// what each change did, so that a repeated create finds its folder and a moved file keeps the
// identifier Finder knows it by.
#include "app/catalog_server/catalog_server.hpp"
#include "app/library/asset_file_name.hpp"
#include "app/library/photo_asset_list.hpp"
#include "platform/core/files.hpp"
#include "platform/core/system_version.hpp"
#include "platform/fileprovider/manager/types.hpp"
#include "shared/catalog_bridge.hpp"
#include "shared/folder_tag_store.hpp"

namespace quillmere {

namespace photos = platform::photos;
using photos::CollectionEditOperation;

namespace {

constexpr std::size_t kFolderNameLimit = 200;

// Builds the identifier of an asset from the album that holds it: for album A and asset x it is
// "file/", A's item identifier, a slash and the encoded x. The same asset in another album
// therefore gets another identifier, which is why a move has to record what became of the old one.
std::string plainAssetIdentifier(const PhotoFolder& album, const std::string& localIdentifier) {
    return "file/" + album.itemIdentifier() + "/" + encodeLocalIdentifier(localIdentifier);
}

// The error for a stale metadata version depends on the running system: major version 26 and up
// gets the File Provider error, while 25 and below gets a Cocoa write error.
platform::Error versionMismatchError() {
    if (platform::systemMajorVersion() >= 26) {
        return platform::fileProviderError(platform::fp_error::versionNoLongerAvailable);
    }
    return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);
}

// Asks the library rather than a cached listing, narrowed to the one asset. A failed fetch also
// answers false, so callers can't tell it from an album without the asset.
bool holdsAsset(const PhotoFolder& folder, const std::string& localIdentifier, photos::Library& library) {
    AssetFilters filters;
    filters.localIdentifier = localIdentifier;
    auto fetched = fetchAssets(folder, filters, library);
    return fetched && fetched->count() > 0;
}

}  // namespace

// Returns the cleaned name, and callers must store that one rather than the name they passed in,
// because the clash check was made on it. The unnamed Lock parameter shows that the caller holds
// the lock.
platform::Result<std::string> CatalogServer::validateFolderName(Lock&, const std::string& name,
                                                                const PhotoFolder& parent,
                                                                const std::optional<PhotoFolder>& leaveOut) {
    std::string cleaned = sanitizeFileName(name, "", kFolderNameLimit);
    if (cleaned.empty()) return platform::cocoaError(platform::cocoa_error::fileWriteInvalidFileName);
    // Siblings are compared by key rather than by spelling, so two names that differ as text still
    // clash when siblingNameKey maps them to the same key.
    const std::string key = siblingNameKey(cleaned);
    // A fresh tree: the cached one may lag behind changes made outside Finder.
    const PhotoCollectionTree fresh = PhotoCollectionTree::load(library());
    for (const auto& child : fresh.children(parent)) {
        // A rename passes the folder itself here; otherwise its present name would count as a
        // clash whenever the new name has the same key.
        if (leaveOut && child.folder == *leaveOut) continue;
        if (siblingNameKey(child.name) == key) return platform::cocoaError(platform::cocoa_error::fileWriteFileExists);
    }
    return cleaned;
}

// Gives nothing both for an identifier the library doesn't know and for a collection list that
// isn't a folder, so a caller needs a single check before it edits the list.
std::optional<photos::CollectionList> CatalogServer::fetchFolderList(const std::string& localIdentifier) const {
    auto list = library().fetchCollectionLists({localIdentifier}).first();
    if (!list || list->collectionListType != photos::CollectionListType::folder) return std::nullopt;
    return list;
}

std::optional<photos::AssetCollection> CatalogServer::fetchUserAlbum(const std::string& localIdentifier) const {
    auto album = library().fetchAssetCollections(std::vector<std::string>{localIdentifier}).first();
    // Shared cloud albums are turned away although their type is album, so neither end of a move
    // can be one.
    if (!album || album->assetCollectionType != photos::AssetCollectionType::album ||
        album->assetCollectionSubtype == photos::AssetCollectionSubtype::albumCloudShared) {
        return std::nullopt;
    }
    return album;
}

// The file is written first and the memory follows only on success. After a failure albumWrites_
// still holds the old record, so callers edit a copy, pass it in and decide themselves what a
// failed save means.
platform::Status CatalogServer::saveAlbumWrites(Lock&, const AlbumWrites& writes) {
    if (!directory_) return bridgeUnreachableError();
    if (auto written = platform::atomicWriteFile(*directory_ / kAlbumWritesFileName, encodeAlbumWrites(writes), 0600);
        !written) {
        return written.error();
    }
    albumWrites_ = writes;
    // The moved identifiers are derived from albumWrites_, so they have to be rebuilt after every
    // replacement of it; createFolder does the same where it assigns the record by hand.
    rebuildMovedIdentifiers();
    return {};
}

// Called once the library change is done, with the token read before it. A change to one folder
// can go out as a small delta, while one that touches two or more gets a full revision. With
// treeChanged set, references into the old collection tree must not be used afterwards.
void CatalogServer::publishAfterMutation(Lock& lock, const std::string& identifier,
                                         const std::unordered_set<PhotoFolder>& folders,
                                         const std::optional<photos::ChangeToken>& tokenBefore, bool treeChanged) {
    if (treeChanged) {
        collections_.reset();
        collectionTreeToken_.reset();
    }
    // A move passes its source and target, which always differ at that point, and so takes this
    // way; creating or renaming a folder passes only the parent and goes on below.
    if (folders.size() >= 2) {
        publishRevision(lock, folders);
        handledPhotoEditToken_ = revisionToken_;
        return;
    }
    // The working set is dropped along with the changed folder, so neither can be answered from a
    // snapshot or scan made before the edit.
    std::unordered_set<PhotoFolder> dropped = folders;
    dropped.insert(PhotoFolder::workingSet());
    std::erase_if(snapshots_, [&](const auto& item) { return dropped.count(item.first) > 0; });
    std::erase_if(scans_, [&](const auto& item) { return dropped.count(item.second.folder) > 0; });
    ++snapshotGeneration_;
    for (auto& [folder, listing] : backgroundSections_) listing.task.cancel();
    backgroundSections_.clear();

    if (revisionToken_ && tokenBefore && *revisionToken_ == *tokenBefore) {
        // No other library change was published since the token was read: this edit alone is new.
        const auto current = library().currentChangeToken();
        // Both tokens move past this edit before the delta is published, so that the edit isn't
        // taken later for a new change from outside.
        revisionToken_ = current;
        handledPhotoEditToken_ = current;
        std::vector<std::string> affected;
        // For a new folder N in parent P, the delta names N as the changed item and P as the
        // affected folder.
        for (const auto& folder : folders) affected.push_back(folder.itemIdentifier());
        if (publishDeltaRevision(lock, {identifier}, affected)) {
            scheduleMetadataPass(lock);
        } else {
            publishRevision(lock, folders);
        }
        return;
    }
    // The published revision was already behind the library when the edit began, so a delta for
    // this edit alone would leave out the other changes. handledPhotoEditToken_ stays as it was
    // here, since more than this edit is new.
    publishRevision(lock, folders);
}

// Checks the parent, makes the folder in the library, records the request and publishes, in that
// order. requestID makes the call repeatable: a second call with the same one answers with the
// folder of the first as long as the tree still has it.
platform::Result<CatalogRecord> CatalogServer::createFolder(Lock& lock, const std::string& requestID,
                                                            const std::string& parentIdentifier,
                                                            const std::string& name) {
    const auto noPermission = [] { return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission); };
    auto parent = parseFolderIdentifier(parentIdentifier);
    if (!parent || (parent->kind() != PhotoFolder::Kind::albums && parent->kind() != PhotoFolder::Kind::albumFolder)) {
        return noPermission();
    }
    {
        const auto& tree = collectionTree(lock);
        auto it = tree.entries.find(*parent);
        if (it == tree.entries.end() || !it->second.edits.contains(CollectionEdits::addCollections)) {
            return noPermission();
        }
    }

    // The same request again (the reply was lost): answer with the folder it made.
    if (auto made = albumWrites_.createdFolders.find(requestID); made != albumWrites_.createdFolders.end()) {
        const auto& tree = collectionTree(lock);
        if (auto it = tree.entries.find(PhotoFolder::albumFolder(made->second)); it != tree.entries.end()) {
            return folderRecord(lock, it->second);
        }
    }

    auto cleaned = validateFolderName(lock, name, *parent, std::nullopt);
    if (!cleaned) return cleaned.error();

    // Stays empty when the parent is the albums root; the new folder is then created without being
    // added to any parent list.
    std::optional<photos::CollectionList> parentList;
    if (parent->kind() == PhotoFolder::Kind::albumFolder) {
        parentList = fetchFolderList(*parent->localIdentifier());
        if (!parentList || !parentList->canPerform(CollectionEditOperation::addContent)) {
            return platform::noSuchItemError(parentIdentifier);
        }
    }
    if (!directory_) return bridgeUnreachableError();

    // Read before the edit, because publishAfterMutation compares it with the published revision
    // to find out whether this edit is the only news.
    const photos::ChangeToken before = library().currentChangeToken();
    std::optional<std::string> created;
    const std::filesystem::path writesFile = *directory_ / kAlbumWritesFileName;
    platform::Status changed = library().performChangesAndWait([&](photos::LibraryChanges& changes) {
        std::optional<photos::CollectionListChangeRequest> parentRequest;
        if (parentList) {
            // The parent's request comes first, so that a parent that can't be changed ends the
            // block before a folder is created outside it.
            parentRequest = changes.changeRequest(*parentList);
            if (!parentRequest) return;
        }
        auto request = changes.creationRequestForCollectionList(*cleaned);
        auto placeholder = request.placeholderForCreatedCollectionList();
        if (!placeholder) return;
        if (parentRequest) parentRequest->addChildCollections(std::vector<photos::ObjectPlaceholder>{*placeholder});
        // Written before the change commits, so that a crash right after it still knows the request.
        AlbumWrites early = albumWrites_;
        early.createdFolders[requestID] = placeholder->localIdentifier;
        (void)platform::atomicWriteFile(writesFile, encodeAlbumWrites(early), 0600);
        created = placeholder->localIdentifier;
    });
    if (!changed) return changed.error();
    // The change can succeed without making anything, when the block returned early for want of a
    // parent request or a placeholder; created is then still empty.
    if (!created) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);

    const PhotoFolder folder = PhotoFolder::albumFolder(*created);
    AlbumWrites writes = albumWrites_;
    writes.createdFolders[requestID] = *created;
    const platform::Date now = wallNow();
    // The flag is true only for the folder just created; the parent existed before, as does a
    // renamed folder or an album in a move, and these pass false.
    writes.recordFolderDates(folder, true, now);
    writes.recordFolderDates(*parent, false, now);
    if (auto saved = saveAlbumWrites(lock, writes); !saved) {
        // The folder exists in the library whatever happened to the record: keep the record in memory,
        // so that a retry of this request finds the folder, and report the creation as done.
        logger_.error("Album write record could not be saved after a folder was created: %{public}s %{public}ld",
                      saved.error().domain, saved.error().code);
        albumWrites_ = std::move(writes);
        rebuildMovedIdentifiers();
    }

    const std::string identifier = folder.itemIdentifier();
    publishAfterMutation(lock, identifier, {*parent}, before, true);
    // Publishing has reset the cached tree, so it is fetched again here; the new folder can't be
    // in the one read at the start.
    const auto& tree = collectionTree(lock);
    auto it = tree.entries.find(folder);
    if (it == tree.entries.end()) return platform::noSuchItemError(identifier);
    return folderRecord(lock, it->second);
}

// Renames an album folder and, when tags are given, stores them too. Once the title has changed in
// the library, a failed save of dates or tags is only logged, since an error would tell the caller
// that the rename didn't happen.
platform::Result<CatalogRecord> CatalogServer::renameFolder(Lock& lock, const std::string& identifier,
                                                            const std::string& name,
                                                            const std::optional<platform::Bytes>& tags) {
    const auto noPermission = [] { return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission); };
    auto folder = parseFolderIdentifier(identifier);
    if (!folder || folder->kind() != PhotoFolder::Kind::albumFolder) return noPermission();
    std::optional<FolderEntry> entry;
    {
        const auto& tree = collectionTree(lock);
        auto it = tree.entries.find(*folder);
        if (it == tree.entries.end()) return noPermission();
        // Copied out because the reference into the tree ends with this block, while the parent is
        // needed later for the name check and for publishing.
        entry = it->second;
    }
    auto list = fetchFolderList(*folder->localIdentifier());
    if (!list || !list->canPerform(CollectionEditOperation::rename)) return noPermission();

    auto cleaned = validateFolderName(lock, name, entry->parent, *folder);
    if (!cleaned) return cleaned.error();

    const photos::ChangeToken before = library().currentChangeToken();
    // With an unchanged title the library isn't touched and no date is recorded, yet the tags
    // below are still saved and the folder is still published, so a change of tags alone works. A
    // folder without a title differs from any name.
    if (list->localizedTitle != std::optional<std::string>(*cleaned)) {
        platform::Status changed = library().performChangesAndWait([&](photos::LibraryChanges& changes) {
            if (auto request = changes.changeRequest(*list)) request->setTitle(*cleaned);
        });
        if (!changed) return changed.error();
        AlbumWrites writes = albumWrites_;
        writes.recordFolderDates(*folder, false, wallNow());
        if (auto saved = saveAlbumWrites(lock, writes); !saved) {
            logger_.error("Album write record could not be saved after a rename: %{public}s %{public}ld",
                          saved.error().domain, saved.error().code);
        }
    }

    if (tags && directory_) {
        if (auto saved = FolderTagStore(*directory_).save(*tags, *folder); !saved) {
            // The rename is in the library already: it is published and answered; the record that
            // goes back carries the tags that are really stored.
            logger_.error("Folder tags could not be saved after a rename: %{public}s %{public}ld",
                          saved.error().domain, saved.error().code);
        }
    }

    publishAfterMutation(lock, identifier, {entry->parent}, before, true);
    const auto& tree = collectionTree(lock);
    auto it = tree.entries.find(*folder);
    if (it == tree.entries.end()) return platform::noSuchItemError(identifier);
    return folderRecord(lock, it->second);
}

// Moves an asset between two user albums in three steps: the intent is saved as pendingMove, the
// library is changed, and reconcilePendingMove settles the record by what the library then holds.
// A crash between the steps leaves the pending entry on disk for a later repair.
platform::Result<CatalogRecord> CatalogServer::moveAsset(Lock& lock, const std::string& identifier,
                                                         const std::string& parentIdentifier,
                                                         const std::string& filename,
                                                         const platform::Bytes& metadataVersion) {
    const auto noPermission = [] { return platform::cocoaError(platform::cocoa_error::fileWriteNoPermission); };
    auto found = asset(lock, identifier);
    if (!found) return found.error();
    const PhotoFolder source = found->folder;
    auto target = parseFolderIdentifier(parentIdentifier);
    if (!target || source.kind() != PhotoFolder::Kind::album || target->kind() != PhotoFolder::Kind::album) {
        return noPermission();
    }
    auto sourceAlbum = fetchUserAlbum(*source.localIdentifier());
    auto targetAlbum = fetchUserAlbum(*target->localIdentifier());
    if (!sourceAlbum || !targetAlbum || !sourceAlbum->canPerform(CollectionEditOperation::removeContent) ||
        !targetAlbum->canPerform(CollectionEditOperation::addContent) ||
        (found->asset.sourceType & photos::source_type::userLibrary) == 0) {
        return noPermission();
    }

    const CatalogRecord current = assetRecord(lock, found->asset, found->resource, source);
    // A move to the album the asset is already in succeeds without doing anything. It has to be
    // answered before the checks below, where holdsAsset would find the asset in the target and
    // refuse.
    if (*target == source) return current;
    // A move can't rename at the same time: a file name other than the present one is refused
    // before anything is written.
    if (filename != current.filename) return platform::cocoaError(platform::cocoa_error::fileWriteFileExists);
    // The caller must have seen the present metadata, or pass the marker for an item that was
    // never synced; any other version is refused as stale.
    if (!(metadataVersion == current.metadataVersion()) &&
        metadataVersion != platform::fileprovider::beforeFirstSyncComponent) {
        return versionMismatchError();
    }
    const std::string localIdentifier = found->asset.localIdentifier;
    if (holdsAsset(*target, localIdentifier, library())) {
        return platform::cocoaError(platform::cocoa_error::fileWriteFileExists);
    }

    const std::string destination = plainAssetIdentifier(*target, localIdentifier);
    AlbumWrites pending = albumWrites_;
    // The first value is the identifier the caller knows, which after an earlier move differs from
    // the plain one of the source. If x went from A to B and now goes to C, the entry holds
    // file/A/x, file/B/x and file/C/x.
    pending.pendingMove = AlbumWrites::Move{identifier, plainAssetIdentifier(source, localIdentifier), destination};
    // Without this record on disk an interrupted move couldn't be recognised later, so a failed
    // save ends the call while the library is still untouched.
    if (auto saved = saveAlbumWrites(lock, pending); !saved) return saved.error();

    const photos::ChangeToken before = library().currentChangeToken();
    platform::Status changed = library().performChangesAndWait([&](photos::LibraryChanges& changes) {
        auto into = changes.changeRequest(*targetAlbum);
        auto from = changes.changeRequest(*sourceAlbum);
        // Both requests are obtained before either album is edited, so a missing one leaves both
        // as they were. The asset is then still in the source, the repair drops the pending move,
        // and the comparison with destination below reports the failure.
        if (!into || !from) return;
        into->addAssets(std::vector<std::string>{localIdentifier});
        from->removeAssets(std::vector<std::string>{localIdentifier});
    });
    // Even a failed change goes through the repair, so that the pending entry is settled by the
    // library's real state; if the repair fails too, its error is the one returned.
    if (!changed) {
        if (auto repaired = reconcilePendingMove(lock); !repaired) return repaired.error();
        return changed.error();
    }
    if (auto repaired = reconcilePendingMove(lock); !repaired) return repaired.error();
    auto kept = albumWrites_.destinations.find(identifier);
    // An identifier without an entry stands for itself. That covers a move back home: when
    // file/A/x returns from B to A, its destination is file/A/x again, and the comparison holds
    // without an entry.
    const std::string& now = kept != albumWrites_.destinations.end() ? kept->second : identifier;
    if (now != destination) return platform::cocoaError(platform::cocoa_error::fileWriteUnknown);

    // Copied only now, because the repair has replaced albumWrites_; a copy taken earlier would
    // bring the pending move back when saved.
    AlbumWrites dated = albumWrites_;
    const platform::Date date = wallNow();
    dated.recordFolderDates(source, false, date);
    dated.recordFolderDates(*target, false, date);
    if (auto saved = saveAlbumWrites(lock, dated); !saved) {
        logger_.error("Album write record could not be saved after a move: %{public}s %{public}ld",
                      saved.error().domain, saved.error().code);
    }

    publishAfterMutation(lock, identifier, {source, *target}, before, false);

    // The asset as it is now in the target album (its properties may have moved on with the change).
    photos::Asset moved = found->asset;
    // The values from before the move stay as the fallback when the asset can't be fetched from
    // the target or has no primary resource.
    photos::AssetResource resource = found->resource;
    AssetFilters filters;
    filters.localIdentifier = localIdentifier;
    if (auto fetched = fetchAssets(*target, filters, library()); fetched && fetched->count() > 0) {
        moved = fetched->at(0);
        if (auto primary = primaryResource(moved, library())) resource = primary->resource;
    }
    return assetRecord(lock, moved, resource, *target);
}

// Decides by the albums' contents rather than by any reported result, so it serves both right
// after a move and after an interrupted one. With no pending move it returns at once without
// writing.
platform::Status CatalogServer::reconcilePendingMove(Lock& lock) {
    if (!albumWrites_.pendingMove) return {};
    AlbumWrites writes = albumWrites_;
    const AlbumWrites::Move move = *writes.pendingMove;
    auto source = parseAssetIdentifier(move.source);
    auto destination = parseAssetIdentifier(move.destination);
    // A record whose identifiers can't be parsed can't be checked against the library, so it is
    // dropped rather than tried again each time.
    if (!source || !destination) {
        writes.pendingMove.reset();
    } else if (holdsAsset(source->folder, source->localIdentifier, library())) {
        writes.pendingMove.reset();  // the move did not happen
    } else if (holdsAsset(destination->folder, source->localIdentifier, library())) {
        writes.completeMove(move);
    } else {
        // Neither album holds the asset, for instance because it was deleted meanwhile, so there
        // is no move left to complete.
        writes.pendingMove.reset();
    }
    // If this save fails, albumWrites_ keeps its pending move, and a later call can settle it
    // again from the library.
    return saveAlbumWrites(lock, writes);
}

}  // namespace quillmere
