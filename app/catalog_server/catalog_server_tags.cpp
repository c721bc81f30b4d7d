// Finder tags and folder colours of the location's folders, kept in the tag files of "folder-tags",
// each change published as a delta revision; and the dates of collections that the application's own
// windows created in the library.
#include "app/catalog_server/catalog_server.hpp"
#include "platform/core/files.hpp"
#include "platform/core/system_version.hpp"
#include "shared/catalog_bridge.hpp"
#include "shared/folder_tag_store.hpp"

namespace quillmere {

// Looks the folder up in the cached tree first. On a miss it drops the cache and looks once more,
// so a second miss means the folder was not found even without the old tree.
std::optional<FolderEntry> CatalogServer::resolveEntryWithRetry(Lock& lock, const PhotoFolder& folder) {
    if (auto entry = resolveEntry(lock, folder)) return entry;
    // A miss for the working set is final and leaves the cached tree in place.
    if (folder.kind() == PhotoFolder::Kind::workingSet) return std::nullopt;
    // The folder may be newer than the cached tree.
    collections_.reset();
    // The token goes together with the tree it belongs to.
    collectionTreeToken_.reset();
    return resolveEntry(lock, folder);
}

// Publishes the folder itself as changed and names its parent as urgent; without a parent the
// urgent list stays empty.
platform::Status CatalogServer::publishFolderChange(Lock& lock, const PhotoFolder& folder,
                                                    const std::optional<PhotoFolder>& parent) {
    std::vector<std::string> urgent;
    if (parent) urgent.push_back(parent->itemIdentifier());
    return publishDeltaRevision(lock, {folder.itemIdentifier()}, urgent);
}

// Merges the colour into the folder's stored tag data, saves, publishes, and only then builds the
// record. A failed save publishes nothing, but after a failed publish the new colour is already on
// disk.
platform::Result<CatalogRecord> CatalogServer::setFolderColor(Lock& lock, const PhotoFolder& folder,
                                                              const std::string& identifier, FinderFolderColor color) {
    if (!directory_) return platform::noSuchItemError(identifier);
    auto entry = resolveEntryWithRetry(lock, folder);
    if (!entry) return platform::noSuchItemError(identifier);

    const FolderTagStore store(*directory_);
    std::optional<platform::Bytes> current;
    if (folder.kind() != PhotoFolder::Kind::root) {
        // The read limit is one byte above the maximum, so a file of exactly the maximum size
        // stays below it.
        auto data = platform::readFile(store.fileURL(folder), kMaxFolderTagDataBytes + 1);
        if (data) {
            current = platform::toBytes(*data);
        } else if (!data.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadNoSuchFile)) {
            // Only a missing file counts as "no tags yet". Going on after another read error would
            // save the colour alone over tags that could not be read.
            return data.error();
        }
    }
    auto updated = settingColor(current, color);
    if (!updated) return updated.error();
    if (auto saved = store.save(*updated, folder); !saved) return saved.error();
    if (auto published = publishFolderChange(lock, folder, entry->parent); !published) return published.error();
    return folderRecord(lock, *entry);
}

// Replaces the whole tag data, unlike setFolderColor, which changes the colour within it.
platform::Result<CatalogRecord> CatalogServer::setFolderTags(Lock& lock, const PhotoFolder& folder,
                                                             const std::string& identifier,
                                                             const std::optional<platform::Bytes>& data,
                                                             const std::optional<platform::Bytes>& metadataVersion) {
    if (!directory_) return platform::noSuchItemError(identifier);
    auto entry = resolveEntryWithRetry(lock, folder);
    if (!entry) return platform::noSuchItemError(identifier);
    auto record = folderRecord(lock, *entry);
    if (!record) return record.error();
    // Compared before anything is written, so a stale version changes nothing. A request without a
    // version, or on a system before 26, skips the check.
    if (platform::systemMajorVersion() >= 26 && metadataVersion &&
        !(*metadataVersion == record->metadataVersion())) {
        return platform::fileProviderError(platform::fp_error::versionNoLongerAvailable);
    }
    platform::Bytes updated;
    if (data) {
        updated = *data;  // stored as sent: Finder's colour tags among them stay
    } else {
        // Absent data is stored as a cleared colour applied to nothing; the tag file is not
        // deleted.
        auto empty = settingColor(std::nullopt, FinderFolderColor::clear);
        if (!empty) return empty.error();
        updated = std::move(*empty);
    }
    // Identical bytes cause neither a write nor a new revision.
    if (record->tagData && *record->tagData == updated) return record;

    if (auto saved = FolderTagStore(*directory_).save(updated, folder); !saved) return saved.error();
    // The record was built before the save, so the new data is put in by hand for the reply.
    record->tagData = updated;
    if (auto published = publishFolderChange(lock, folder, entry->parent); !published) return published.error();
    return record;
}

// Takes the lock itself, whereas the setters above run under their caller's.
void CatalogServer::recordObservedCollectionChange(const std::optional<PhotoFolder>& created,
                                                   const std::vector<PhotoFolder>& parents) {
    Lock lock(mutex_);
    if (!directory_) return;
    const platform::Date now = wallNow();
    // Edits a copy, so a failed save returns without this method having touched albumWrites_.
    AlbumWrites writes = albumWrites_;
    if (created) writes.recordFolderDates(*created, true, now);
    for (const auto& parent : parents) {
        const auto kind = parent.kind();
        if (kind != PhotoFolder::Kind::album && kind != PhotoFolder::Kind::albumFolder) continue;
        if (!writes.folderDates) writes.folderDates.emplace();
        AlbumWrites::FolderDates& dates = (*writes.folderDates)[parent.itemIdentifier()];
        // The date never moves back: with 12:00:05 stored and a clock reading 12:00:03, 12:00:05
        // stays.
        if (!dates.modified || *dates.modified < now) dates.modified = now;
    }
    if (!saveAlbumWrites(lock, writes)) {
        logger_.error("Could not save an observed collection change date");
        return;
    }
    publishRevision(lock, {});
}

}  // namespace quillmere
