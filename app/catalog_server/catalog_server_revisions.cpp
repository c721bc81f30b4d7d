// The revision model: the anchor Finder syncs against, full and delta publishes, the change log with
// its answer to `changes`, the saved revision, and the reaction to changes of the photo library.
#include "app/catalog_server/catalog_server.hpp"
#include <algorithm>

#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/uuid.hpp"
#include "shared/catalog_bridge.hpp"

namespace quillmere {

using platform::photos::AuthorizationStatus;
namespace fs = std::filesystem;

namespace {

// Counts entries over the whole log, not per publish; the 65th entry pushes out the oldest
// generation.
constexpr std::size_t kMaxChangeLogEntries = 64;
// Bounds both the updated folders in the history and the renames found in the tree: 16 still go
// out as a delta, 17 lead to a full publish.
constexpr std::size_t kMaxDeltaFolders = 16;
// Each new notice restarts this wait: notices at 0, 200 and 400 ms lead to one run at about 900
// ms.
constexpr auto kLibraryChangeDebounce = std::chrono::milliseconds(500);

}  // namespace

// Optional values that are absent are left out rather than written as null. The keys must match
// those read by decodeSavedRevision, and the order of the log is kept, since changesReply depends
// on it.
std::string encodeSavedRevision(const CatalogServer::SavedRevision& saved) {
    platform::Json json = platform::Json::object();
    json["anchor"] = saved.anchor;
    json["photoToken"] = platform::base64Encode(saved.photoToken);
    if (saved.language) json["language"] = *saved.language;
    if (saved.folderMetadataVersion) json["folderMetadataVersion"] = *saved.folderMetadataVersion;
    platform::Json changes = platform::Json::array();
    for (const auto& c : saved.folderTagChanges) {
        changes.push_back(platform::Json{{"previousAnchor", c.previousAnchor}, {"identifier", c.identifier}});
    }
    json["folderTagChanges"] = std::move(changes);
    return platform::jsonDump(json);
}

// All or nothing: the first missing or mistyped value ends with an error and no partly filled
// revision comes back. Anchor and token are required; language, metadata version and the change
// log may be absent.
platform::Result<CatalogServer::SavedRevision> decodeSavedRevision(std::string_view text) {
    auto json = platform::jsonParse(text);
    if (!json) return json.error();
    auto reader = platform::JsonObjectReader::make(*json);
    if (!reader) return reader.error();
    CatalogServer::SavedRevision saved;
    auto anchor = reader->string("anchor");
    if (!anchor) return anchor.error();
    saved.anchor = std::move(*anchor);
    auto token = reader->bytes("photoToken");
    if (!token) return token.error();
    saved.photoToken = std::move(*token);
    auto language = reader->optionalString("language");
    if (!language) return language.error();
    saved.language = std::move(*language);
    auto version = reader->optionalInteger("folderMetadataVersion");
    if (!version) return version.error();
    saved.folderMetadataVersion = *version;
    if (const platform::Json* changes = reader->find("folderTagChanges")) {
        if (!changes->is_array()) return platform::decodingTypeMismatch("Expected an array for folderTagChanges.");
        for (const auto& item : *changes) {
            auto entry = platform::JsonObjectReader::make(item);
            if (!entry) return entry.error();
            auto previous = entry->string("previousAnchor");
            if (!previous) return previous.error();
            auto identifier = entry->string("identifier");
            if (!identifier) return identifier.error();
            saved.folderTagChanges.push_back({std::move(*previous), std::move(*identifier)});
        }
    }
    return saved;
}

// Callers check directory_ first, as it is dereferenced here without a test.
platform::Status CatalogServer::writeRevisionFile(const std::string& anchor) {
    return platform::atomicWriteFile(*directory_ / "revision", anchor, 0600);
}

// Drops the tree, listings and scans together and cancels the background listings before
// forgetting them. The generation is raised, as in the other places here that drop snapshots.
void CatalogServer::clearListingCaches(Lock&) {
    collections_.reset();
    collectionTreeToken_.reset();
    snapshots_.clear();
    scans_.clear();
    ++snapshotGeneration_;
    for (auto& [folder, listing] : backgroundSections_) listing.task.cancel();
    backgroundSections_.clear();
}

// Starts a revision that no older anchor can reach by delta. The order matters: collect the cached
// folders, write the anchor file, change the state in memory, then save and signal.
void CatalogServer::publishRevision(Lock& lock, const std::unordered_set<PhotoFolder>& folders) {
    if (!directory_) return;
    // Collected now, because clearListingCaches empties snapshots_ before the signals are put
    // together.
    std::unordered_set<PhotoFolder> cached;
    for (const auto& [folder, sections] : snapshots_) cached.insert(folder);

    const std::string newAnchor = platform::newUuidString();
    std::optional<platform::photos::ChangeToken> newToken;
    // Read before the caches are cleared, so a change arriving later has a different token and is
    // noticed by scheduleLibraryChange. Without authorization the token stays empty, and
    // saveRevision then removes the saved file.
    if (authorization_ == AuthorizationStatus::authorized) newToken = library().currentChangeToken();
    // On failure the method ends with anchor, token, log and caches unchanged.
    if (!writeRevisionFile(newAnchor)) {
        logger_.error("Catalog revision could not be published");
        return;
    }
    anchor_ = newAnchor;
    revisionToken_ = newToken;
    // With an empty log, changesReply answers every anchor but the new one as expired.
    folderTagChanges_.clear();
    clearListingCaches(lock);
    if (authorization_ != AuthorizationStatus::authorized) {
        knownSizes_.clear();
        clearThumbnailCache(lock);
    }
    saveRevision(lock);

    std::unordered_set<PhotoFolder> background{
        PhotoFolder::root(),   PhotoFolder::library(),      PhotoFolder::albums(),
        PhotoFolder::additional(), PhotoFolder::mediaTypes(), PhotoFolder::sharedAlbums(),
        PhotoFolder::dates(),  PhotoFolder::edited(),       PhotoFolder::workingSet()};
    for (const auto& f : cached) {
        if (f.kind() != PhotoFolder::Kind::root && f.kind() != PhotoFolder::Kind::workingSet) background.insert(f);
    }
    // The albums folder is signalled as urgent even when the caller names no folders, as after a
    // change made outside Finder.
    std::unordered_set<PhotoFolder> urgent = folders;
    urgent.insert(PhotoFolder::albums());
    signalFolders(lock, background, urgent);
    scheduleMetadataPass(lock);
}

// Moves to a new anchor but keeps the log, so Finder can ask for just the changed items. The
// caller must have set revisionToken_ and dropped outdated listings before; on an error the anchor
// and the log are unchanged.
platform::Status CatalogServer::publishDeltaRevision(Lock& lock, const std::vector<std::string>& identifiers,
                                                     const std::vector<std::string>& folders) {
    if (!directory_) return bridgeUnreachableError();
    const std::string newAnchor = platform::newUuidString();
    if (auto written = writeRevisionFile(newAnchor); !written) return written.error();
    // Entries carry the anchor they lead away from, so this comes before anchor_ changes. With x
    // logged under A0 and the anchor at A1, publishing y logs it under A1 and moves on to A2: a
    // client at A0 gets x and y, one at A1 only y.
    for (const auto& identifier : identifiers) folderTagChanges_.push_back({anchor_, identifier});
    // Example: 64 entries whose oldest generation has 3, plus 1 new one, make 65; the 3 leave
    // together and 62 remain. A single generation above the limit empties the log.
    while (folderTagChanges_.size() > kMaxChangeLogEntries) {
        // Whole generations leave together, so an anchor is either fully answerable or expired.
        const std::string oldest = folderTagChanges_.front().previousAnchor;
        std::erase_if(folderTagChanges_, [&](const FolderTagChange& c) { return c.previousAnchor == oldest; });
    }
    anchor_ = newAnchor;
    saveRevision(lock);
    std::unordered_set<PhotoFolder> urgent;
    for (const auto& identifier : folders) {
        auto folder = parseFolderIdentifier(identifier);
        if (folder && folder->kind() != PhotoFolder::Kind::workingSet) urgent.insert(*folder);
    }
    signalFolders(lock, {PhotoFolder::workingSet()}, urgent);
    return {};
}

// Stores anchor, token and log as one set. Without a token there is nothing to compare the library
// with later, so an older file is removed instead of being left behind.
void CatalogServer::saveRevision(Lock&) {
    if (!directory_) return;
    const fs::path file = *directory_ / "saved-revision";
    if (revisionToken_) {
        SavedRevision saved;
        saved.anchor = anchor_;
        saved.photoToken = revisionToken_->encode();
        saved.language = platform::preferredLocalization();
        saved.folderMetadataVersion = kFolderMetadataVersion;
        saved.folderTagChanges = folderTagChanges_;
        (void)platform::atomicWriteFile(file, encodeSavedRevision(saved), 0600);
        return;
    }
    std::error_code ec;
    fs::remove(file, ec);
}

// Replaces a waiting task with a new one, so a burst of notices is handled once, after the library
// has been quiet for the delay.
void CatalogServer::scheduleLibraryChange(Lock&) {
    libraryNotification_.cancel();
    const auto deadline = clock_->now() + kLibraryChangeDebounce;
    libraryNotification_ = platform::Task::spawn(*pool_, [this, deadline](std::stop_token stop) {
        if (!clock_->sleepUntil(deadline, stop)) return;
        Lock lock(mutex_);
        // Asked again under the lock, since a cancel or a shutdown may have come while the task
        // was waiting for it.
        if (stop.stop_requested() || stopping_) return;
        const auto token = library().currentChangeToken();
        // The mark for our own edit serves once: it is cleared whether or not it matches, and a
        // different token means that something else has changed too.
        if (handledPhotoEditToken_) {
            const bool own = *handledPhotoEditToken_ == token;
            handledPhotoEditToken_.reset();
            if (own) return;
        }
        if (revisionToken_ && *revisionToken_ == token) return;
        // Tries the small answer first; if the delta is refused or fails, a full publish covers
        // the change.
        if (!applyHistoryDelta(lock, token)) publishRevision(lock, {});
    });
}

// Returns false so that applyHistoryDelta can log its reason and give up in one statement.
bool CatalogServer::logDeltaFallback(std::string_view reason) {
    logger_.notice("Finder rename delta fallback: %{public}s", reason);
    return false;
}

// Publishes a delta only if the library's history since the last revision consists of folder
// renames and nothing else. Whatever it cannot prove returns false, and the caller publishes in
// full.
bool CatalogServer::applyHistoryDelta(Lock& lock, const platform::photos::ChangeToken& token) {
    const auto historyFailure = [&](const platform::Error& error) {
        logger_.notice("Finder rename history or publication failed: %{public}s %{public}ld", error.domain, error.code);
        return logDeltaFallback("history-or-publication-error");
    };
    // The cached tree must belong to exactly the published revision, as it is the "before" side of
    // the comparison.
    if (authorization_ != AuthorizationStatus::authorized || !revisionToken_ || !collectionTreeToken_ ||
        !(*collectionTreeToken_ == *revisionToken_) || !collections_) {
        return logDeltaFallback("no-baseline");
    }
    auto changes = library().fetchPersistentChanges(*revisionToken_);
    if (!changes) return historyFailure(changes.error());
    if (changes->empty()) return logDeltaFallback("incomplete-history");

    std::unordered_set<PhotoFolder> updated;
    std::optional<platform::photos::ChangeToken> last;
    const auto empty = [](const platform::photos::ChangeDetails& d) {
        return d.insertedLocalIdentifiers.empty() && d.updatedLocalIdentifiers.empty() &&
               d.deletedLocalIdentifiers.empty();
    };
    for (const auto& change : *changes) {
        if (!empty(change.assets) || !empty(change.assetCollections)) return logDeltaFallback("mixed-changes");
        if (!change.collectionLists.insertedLocalIdentifiers.empty() ||
            !change.collectionLists.deletedLocalIdentifiers.empty()) {
            return logDeltaFallback("topology-changed");
        }
        for (const auto& id : change.collectionLists.updatedLocalIdentifiers) updated.insert(PhotoFolder::albumFolder(id));
        last = change.changeToken;
        if (updated.size() > kMaxDeltaFolders) return logDeltaFallback("batch-limit");
    }
    // The history has to end at the token being published; otherwise part of the change would go
    // unreported.
    if (!last || !(*last == token)) return logDeltaFallback("incomplete-history");
    if (updated.empty()) return logDeltaFallback("no-folder-updates");

    PhotoCollectionTree fresh = PhotoCollectionTree::load(library());
    // If the library moved on while the tree was loading, the tree may hold more than the checked
    // history covers.
    if (!(library().currentChangeToken() == token)) return logDeltaFallback("tree-diff");
    auto renames = albumFolderRenames(collections_->entries, fresh.entries);
    if (!renames || renames->empty() || renames->size() > kMaxDeltaFolders) return logDeltaFallback("tree-diff");
    std::unordered_set<PhotoFolder> renamed;
    for (const auto& e : *renames) renamed.insert(e.folder);
    // A folder can be updated without being renamed. One such folder is enough to refuse the
    // delta, since the log would not mention it.
    for (const auto& f : updated) {
        if (!renamed.count(f)) return logDeltaFallback("tree-diff");
    }

    // A folder's name appears in its parent's listing, so the parents' snapshots are dropped and
    // the parents signalled.
    std::unordered_set<PhotoFolder> parents;
    for (const auto& e : *renames) parents.insert(e.parent);
    collections_ = std::move(fresh);
    collectionTreeToken_ = token;
    std::erase_if(snapshots_, [&](const auto& item) {
        return parents.count(item.first) || item.first.kind() == PhotoFolder::Kind::workingSet;
    });
    std::erase_if(scans_, [&](const auto& item) {
        return parents.count(item.second.folder) || item.second.folder.kind() == PhotoFolder::Kind::workingSet;
    });
    ++snapshotGeneration_;
    for (auto& [folder, listing] : backgroundSections_) listing.task.cancel();
    backgroundSections_.clear();
    const auto previousToken = revisionToken_;
    revisionToken_ = token;

    std::vector<std::string> identifiers;
    for (const auto& e : *renames) identifiers.push_back(e.folder.itemIdentifier());
    std::vector<std::string> parentIdentifiers;
    for (const auto& p : parents) parentIdentifiers.push_back(p.itemIdentifier());
    if (auto published = publishDeltaRevision(lock, identifiers, parentIdentifiers); !published) {
        // Only the token is put back. The caller's full publish then drops the new tree along with
        // the other caches.
        revisionToken_ = previousToken;
        return historyFailure(published.error());
    }
    scheduleMetadataPass(lock);
    logger_.notice("Published external folder name delta for %{public}ld item(s)", renames->size());
    return true;
}

// Answers from the log with the items' present records, not with the state at the time of each
// change. An unknown anchor is reported as expired, so the client has to list anew.
platform::Result<CatalogReply> CatalogServer::changesReply(Lock& lock, std::stop_token, const PhotoFolder& folder,
                                                           const std::string& anchor) {
    CatalogReply reply;
    if (anchor == anchor_) {
        reply.anchor = anchor_;
        return reply;
    }
    // Finds the first entry of the anchor's generation; all entries after it are newer and belong
    // to the answer too.
    auto first = std::find_if(folderTagChanges_.begin(), folderTagChanges_.end(),
                              [&](const FolderTagChange& c) { return c.previousAnchor == anchor; });
    if (first == folderTagChanges_.end()) return platform::fileProviderError(platform::fp_error::syncAnchorExpired);
    // Copied: building records may rebuild the tree, but never changes the log.
    std::vector<std::string> identifiers;
    std::unordered_set<std::string> seen;
    for (auto it = first; it != folderTagChanges_.end(); ++it) {
        // An item changed twice is reported once, because its record is built from the present
        // state anyway.
        if (seen.insert(it->identifier).second) identifiers.push_back(it->identifier);
    }
    const bool everything = folder.kind() == PhotoFolder::Kind::workingSet;
    for (const auto& identifier : identifiers) {
        if (auto changedFolder = parseFolderIdentifier(identifier)) {
            auto entry = resolveEntry(lock, *changedFolder);
            // An item that can no longer be resolved is left out without an error.
            if (!entry) continue;
            // The working set gets the whole list; another folder gets its direct children only.
            if (!everything && !(entry->parent == folder)) continue;
            auto record = folderRecord(lock, *entry);
            if (!record) return record.error();
            reply.records.push_back(std::move(*record));
            continue;
        }
        auto found = asset(lock, identifier);
        if (!found) continue;
        if (!everything && !(found->folder == folder)) continue;
        reply.records.push_back(assetRecord(lock, found->asset, found->resource, found->folder));
    }
    // The records reflect the present state, so the client continues from the newest anchor and
    // not from that of the last entry.
    reply.anchor = anchor_;
    return reply;
}

}  // namespace quillmere
