// What Finder lists: folder and asset records, the sections of each folder's listing, and pages of
// records with the anchor under which a long listing is kept for its later pages.
#include <algorithm>
#include <iterator>

#include "app/catalog_server/catalog_server.hpp"
#include "app/library/asset_file_name.hpp"
#include "app/library/collection_modification_date.hpp"
#include "platform/core/files.hpp"
#include "platform/core/number_text.hpp"
#include "platform/core/system_version.hpp"
#include "platform/core/uuid.hpp"
#include "shared/folder_tag_store.hpp"

namespace quillmere {

using platform::photos::Asset;
using platform::photos::AssetResource;
using platform::photos::AuthorizationStatus;

namespace {

// Page sizes count positions of a listing, not records sent. A folder of 1000 assets goes out as
// positions 0 to 127, then 128 to 639, then 640 to 999; later pages of the working set take up to
// 2048 at once.
constexpr std::size_t kFirstPageLimit = 128;
constexpr std::size_t kLaterPageLimit = 512;
constexpr std::size_t kWorkingSetPageLimit = 2048;
// When folderSections finds this many snapshots it clears the map and keeps just the working set.
// Scans hold their own shared pointer to their sections, so pages already under way are not
// affected.
constexpr std::size_t kMaxSnapshots = 64;
// Warming fills at most half of the snapshots, so that the listings asked for next still find room
// instead of dropping every snapshot, the warmed ones with them.
constexpr std::size_t kMaxWarmed = kMaxSnapshots / 2;
// A scan pins the sections of one long listing for its later pages. Its lifetime counts from its
// creation and is not renewed by reading pages from it.
constexpr std::size_t kMaxScans = 20;
constexpr auto kScanLifetime = std::chrono::seconds(600);

// Picks the folders whose listing is one list of assets. Places is left out on purpose although it
// holds assets too: its sections come from fetchLocatedAssets, and computeSections tests for it
// before asking here. Folders of folders also give false.
bool listsAssets(const PhotoFolder& folder) {
    switch (folder.kind()) {
        case PhotoFolder::Kind::library:
        case PhotoFolder::Kind::favorites:
        case PhotoFolder::Kind::videos:
        case PhotoFolder::Kind::screenshots:
        case PhotoFolder::Kind::recent:
        case PhotoFolder::Kind::edited:
        case PhotoFolder::Kind::year:
        case PhotoFolder::Kind::album:
        case PhotoFolder::Kind::media: return true;
        default: return false;
    }
}

}  // namespace

// Offsets and page ends are sums of these counts, so a section must report one position per entry
// or asset, including assets that later turn out to have no record.
std::size_t Section::count() const {
    return std::visit(
        [](const auto& c) -> std::size_t {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, Folders>) return c.entries.size();
            if constexpr (std::is_same_v<T, Files>) return c.assets.count();
            if constexpr (std::is_same_v<T, LocatedFiles>) return c.assets.count();
        },
        content);
}

// The facts of one asset from its original resource, as the metadata index keeps them.
IndexedPhotoMetadata readResourceMetadata(const Asset& asset, const AssetResource& resource) {
    // System versions from 27 on take the name and size from the resource itself; earlier ones use
    // the original file name and leave the size unset.
    const bool current = platform::systemMajorVersion() >= 27;
    std::string name = current ? (resource.filename.empty() ? std::string("Soubor") : resource.filename)
                               : resource.originalFilename;
    const std::string type = resourceContentType(resource);
    IndexedPhotoMetadata row;
    // The stored name is derived from the resource's name, its type and the asset's identifier, so
    // a row from the index and a row read afresh give the same file name.
    row.filename = assetFileName(name, type, asset.localIdentifier);
    row.type = type;
    // A size of 0 leaves documentSize empty instead of reporting an empty file; a size of 1 is
    // already passed on.
    if (current && resource.dataSize >= 1) row.documentSize = resource.dataSize;
    return row;
}

// Key of knownSizes_. The modification time is part of it, so a size noted for one version of an
// asset is not found after an edit has moved that time. An asset "A" without a modification date
// gets the key "A|0.0".
std::string CatalogServer::assetVersionKey(const Asset& asset) {
    std::string seconds = "0.0";
    if (asset.modificationDate) {
        const auto ns = platform::nanosecondsSinceEpoch(*asset.modificationDate);
        seconds = platform::formatDouble(static_cast<double>(ns) / 1e9);
    }
    return asset.localIdentifier + "|" + seconds;
}

// Takes the mutex itself. Code that already holds the lock calls itemIdentifierLocked instead.
std::string CatalogServer::itemIdentifier(const std::string& assetLocalIdentifier, const PhotoFolder& folder) {
    Lock lock(mutex_);
    return itemIdentifierLocked(assetLocalIdentifier, folder);
}

// The same asset has a different identifier in each folder that lists it, because the folder is
// part of the text. Albums go through the write record, since an asset moved between albums may
// have to keep the identifier it had before. pageAssetRecord builds the same text from a folder
// identifier it has cached, so both must change together.
std::string CatalogServer::itemIdentifierLocked(const std::string& assetLocalIdentifier, const PhotoFolder& folder) {
    if (folder.kind() == PhotoFolder::Kind::album) {
        return albumWrites_.fileIdentifier(assetLocalIdentifier, folder, movedIdentifiers_);
    }
    return "file/" + folder.itemIdentifier() + "/" + encodeLocalIdentifier(assetLocalIdentifier);
}

// Builds the record of one folder. The Lock parameter is there to show that the caller holds the
// mutex, which albumWrites_ and directory_ need.
platform::Result<CatalogRecord> CatalogServer::folderRecord(Lock&, const FolderEntry& entry) {
    CatalogRecord record;
    record.identifier = entry.folder.itemIdentifier();
    record.parent = entry.parent.itemIdentifier();
    record.filename = entry.name;
    record.type = "public.folder";
    record.edits = entry.edits;
    const auto dates = albumWrites_.datesForFolder(entry.folder);
    if (dates) record.created = dates->created;
    // The date worked out from the library wins; the one in the write record fills in when there
    // is none. The creation date comes from the write record alone and stays empty without it.
    if (auto modified = collectionModificationDate(entry.folder, library())) {
        record.modified = modified;
    } else if (dates) {
        record.modified = dates->modified;
    }
    const auto kind = entry.folder.kind();
    // The root and the working set carry no tags, and without a bridge directory there is no store
    // to read. A folder without a tag file is normal and gets no tag data; another read error
    // fails the record, and with it the page, so that tags are not shown as removed when they
    // could not be read.
    if (directory_ && kind != PhotoFolder::Kind::root && kind != PhotoFolder::Kind::workingSet) {
        const FolderTagStore store(*directory_);
        auto data = platform::readFile(store.fileURL(entry.folder), kMaxFolderTagDataBytes + 1);
        if (data) {
            record.tagData = platform::toBytes(*data);
        } else if (!data.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadNoSuchFile)) {
            return data.error();
        }
    }
    return record;
}

// Tells whether an asset can be taken out of the folder that lists it. That takes an album, an
// asset of the user's own library, and a tree entry for the album that permits removal. The result
// names removal alone, whatever else the album permits.
std::optional<CollectionEdits> CatalogServer::assetEdits(Lock& lock, const Asset& asset, const PhotoFolder& folder) {
    if (folder.kind() != PhotoFolder::Kind::album) return std::nullopt;
    if ((asset.sourceType & platform::photos::source_type::userLibrary) == 0) return std::nullopt;
    const auto& tree = collectionTree(lock);
    auto it = tree.entries.find(folder);
    if (it == tree.entries.end() || !it->second.edits.contains(CollectionEdits::removeAssets)) return std::nullopt;
    return CollectionEdits::removeAssets;
}

// Record of a single asset whose resource has already been read. Pages use pageAssetRecord, which
// works from index rows and shares the work per folder.
CatalogRecord CatalogServer::assetRecord(Lock& lock, const Asset& asset, const AssetResource& resource,
                                         const PhotoFolder& folder) {
    std::optional<std::int64_t> knownSize;
    if (auto it = knownSizes_.find(assetVersionKey(asset)); it != knownSizes_.end()) knownSize = it->second;
    const IndexedPhotoMetadata row = readResourceMetadata(asset, resource);
    CatalogRecord record;
    record.identifier = itemIdentifierLocked(asset.localIdentifier, folder);
    record.parent = folder.itemIdentifier();
    record.filename = row.filename;
    record.type = row.type;
    // The size of an original that was actually sent is preferred to the size the resource states.
    record.documentSize = knownSize ? knownSize : row.documentSize;
    record.created = asset.creationDate;
    record.modified = asset.modificationDate;
    record.edits = assetEdits(lock, asset, folder);
    return record;
}

// Page version of assetRecord. `listed` carries the folder's identifier and its removal answer
// from one asset to the next, so neither is worked out again for each of the hundreds of assets on
// a page.
CatalogRecord CatalogServer::pageAssetRecord(Lock& lock, const Asset& asset, ListedFolder& listed,
                                             const IndexedPhotoMetadata& row) {
    const PhotoFolder& folder = *listed.folder;
    CatalogRecord record;
    if (folder.kind() == PhotoFolder::Kind::album) {
        record.identifier = albumWrites_.fileIdentifier(asset.localIdentifier, listed.identifier, movedIdentifiers_);
    } else {
        record.identifier = "file/" + listed.identifier + "/" + encodeLocalIdentifier(asset.localIdentifier);
    }
    record.parent = listed.identifier;
    record.filename = row.filename;
    record.type = row.type;
    record.documentSize = row.documentSize;
    // Sizes are known only of originals sent in this run: most listings have none to look for.
    if (!knownSizes_.empty()) {
        if (auto it = knownSizes_.find(assetVersionKey(asset)); it != knownSizes_.end()) record.documentSize = it->second;
    }
    record.created = asset.creationDate;
    record.modified = asset.modificationDate;
    // The source type is tested before the cached answer is filled. assetEdits also gives nothing
    // for an asset from outside the user's library; if such an asset came first, that answer would
    // be kept and would hide removal for the rest of the album.
    if (folder.kind() == PhotoFolder::Kind::album && (asset.sourceType & platform::photos::source_type::userLibrary)) {
        if (!listed.losesAssets) listed.losesAssets = assetEdits(lock, asset, folder).has_value();
        if (*listed.losesAssets) record.edits = CollectionEdits::removeAssets;
    }
    return record;
}

// Finds the asset behind an identifier and checks that it is still in the folder the identifier
// names. An asset that exists but has left the folder is reported as not found.
platform::Result<CatalogServer::AssetLookup> CatalogServer::asset(Lock&, const std::string& identifier) {
    const auto notFound = [&] { return platform::noSuchItemError(identifier); };
    std::optional<AssetIdentifier> parsed;
    // A moved asset keeps its old identifier as the key, and the record maps it to the place where
    // the asset is now. That destination is what gets parsed.
    if (auto it = albumWrites_.destinations.find(identifier); it != albumWrites_.destinations.end()) {
        parsed = parseAssetIdentifier(it->second);
    } else {
        parsed = parseAssetIdentifier(identifier);
    }
    if (!parsed) return notFound();
    // Going back from asset and folder must give the very text that was asked for. This refuses
    // other spellings, and the plain identifier of a destination that is already known under its
    // earlier one, so one item does not answer to two identifiers.
    if (itemIdentifierLocked(parsed->localIdentifier, parsed->folder) != identifier) return notFound();
    AssetFilters filters;
    filters.localIdentifier = parsed->localIdentifier;
    // The filter narrows the folder's own list to this asset, so the result is empty unless the
    // folder contains it.
    auto list = makeAssetList(parsed->folder, filters, {}, library());
    if (!list) return list.error();
    if (!*list || (*list)->count() == 0) return notFound();
    Asset found = (*list)->at(0);
    // A list for places can return an asset without a location; such an asset does not belong
    // there.
    if (parsed->folder.kind() == PhotoFolder::Kind::places && !found.location) return notFound();
    auto primary = primaryResource(found, library());
    if (!primary) return notFound();
    return AssetLookup{parsed->folder, std::move(found), std::move(primary->resource)};
}

// Loads the tree at first use and keeps it in collections_. The reference points into that member,
// so it must not be used after the lock has been released.
const PhotoCollectionTree& CatalogServer::collectionTree(Lock&) {
    if (collections_) return *collections_;
    if (authorization_ == AuthorizationStatus::authorized) {
        // The change token is read before and after the load. If both are equal, no change fell in
        // between and the tree can be tied to that token. Otherwise the tree is still used, but
        // without a token, since it may mix two states of the library.
        const auto before = library().currentChangeToken();
        collections_ = PhotoCollectionTree::load(library());
        if (library().currentChangeToken() == before) {
            collectionTreeToken_ = before;
        } else {
            collectionTreeToken_.reset();
        }
    } else {
        // Without full authorization the tree is not tied to a token.
        collections_ = PhotoCollectionTree::load(library());
        collectionTreeToken_.reset();
    }
    return *collections_;
}

// Gives the sections of a folder, from the snapshot if there is one. The working set and places go
// to loadSections, which computes without the lock; other folders are computed right here with the
// lock held, so no publish can come between computing and storing. The lock is released while
// waiting for a warming task, so callers must not carry references to server state across this
// call.
platform::Result<CatalogServer::SectionList> CatalogServer::folderSections(Lock& lock, std::stop_token stop,
                                                                          const PhotoFolder& folder) {
    if (auto it = snapshots_.find(folder); it != snapshots_.end()) return it->second;
    const auto kind = folder.kind();
    if (kind == PhotoFolder::Kind::workingSet || kind == PhotoFolder::Kind::places) {
        return loadSections(lock, stop, folder);
    }
    if (auto it = backgroundSections_.find(folder); it != backgroundSections_.end() && !it->second.started) {
        // Waiting for warming tasks to reach it would take longer than computing it here.
        it->second.result->resume(SectionList{});
        backgroundSections_.erase(it);
    } else if (it != backgroundSections_.end()) {
        // Being warmed: its result is stored before the wait ends. A failed or dropped one is
        // computed here as if nothing had been warmed.
        const auto result = it->second.result;
        // The wait wakes every 200 ms to look at the stop request, so a cancelled request gives up
        // shortly after. The result is held by its own shared pointer because the entry may be
        // erased meanwhile.
        bool done = false;
        lock.unlock();
        while (!done) {
            done = result->waitFor(std::chrono::milliseconds(200)).has_value();
            if (!done && stop.stop_requested()) break;
        }
        lock.lock();
        if (!done) return platform::cancellationError();
        // The iterator from before the wait is not used again, as the map may have changed. The
        // snapshot is looked up afresh, and if there is none the code below computes it.
        if (auto again = snapshots_.find(folder); again != snapshots_.end()) return again->second;
    }
    std::vector<Section> sections;
    switch (kind) {
        case PhotoFolder::Kind::albumFolder:
            // An album folder must still be in the tree, otherwise a deleted one would be listed
            // as empty. The fixed folders below exist regardless and skip this test.
            if (!collectionTree(lock).entries.count(folder)) return platform::noSuchItemError(folder.itemIdentifier());
            [[fallthrough]];
        case PhotoFolder::Kind::root:
        case PhotoFolder::Kind::albums:
        case PhotoFolder::Kind::additional:
        case PhotoFolder::Kind::mediaTypes:
        case PhotoFolder::Kind::sharedAlbums:
            sections.push_back(Section{Section::Folders{collectionTree(lock).children(folder)}});
            break;
        case PhotoFolder::Kind::dates:
            sections.push_back(Section{Section::Folders{yearFolderEntries(library())}});
            break;
        default: {
            auto made = assetSections(stop, folder);
            if (!made) return made.error();
            // An empty optional stands for an album that is gone, while an empty vector stands for
            // a folder with nothing in it.
            if (!*made) return platform::noSuchItemError(folder.itemIdentifier());
            sections = std::move(**made);
        }
    }
    // The working set survives the clearing because its sections span the whole tree and cost the
    // most to compute again. loadSections stores its results without this test, so the size can
    // already be above the limit here.
    if (snapshots_.size() >= kMaxSnapshots) {
        SectionList keep;
        if (auto it = snapshots_.find(PhotoFolder::workingSet()); it != snapshots_.end()) keep = std::move(it->second);
        snapshots_.clear();
        if (keep) snapshots_.emplace(PhotoFolder::workingSet(), std::move(keep));
    }
    auto list = std::make_shared<const std::vector<Section>>(std::move(sections));
    snapshots_[folder] = list;
    return list;
}

// Computes the sections of the working set or of places in a task. Requests for the same folder
// that arrive meanwhile join the running task through backgroundSections_ instead of starting
// another.
platform::Result<CatalogServer::SectionList> CatalogServer::loadSections(Lock& lock, std::stop_token stop,
                                                                        const PhotoFolder& folder) {
    // Remembered before the lock is released, to recognize afterwards whether a publish has made
    // the computed sections outdated.
    const std::int64_t generation = snapshotGeneration_;
    using Outcome = platform::Result<SectionList>;
    std::shared_ptr<platform::OneShot<Outcome>> result;
    if (auto it = backgroundSections_.find(folder); it != backgroundSections_.end()) {
        result = it->second.result;
    } else {
        std::vector<FolderEntry> entries;
        // The tree can be read only with the lock, so its entries are copied now and handed to the
        // task. Places needs none of them.
        if (folder.kind() == PhotoFolder::Kind::workingSet) entries = collectionTree(lock).allEntries();
        result = std::make_shared<platform::OneShot<Outcome>>();
        // The task holds the result by shared pointer, so it can still deliver after the entry has
        // been dropped or the waiting request has left.
        auto task = platform::Task::spawn(platform::ThreadPool::utility(),
                                          [this, folder, entries = std::move(entries), result](std::stop_token st) {
                                              auto sections = computeSections(st, folder, entries);
                                              if (!sections) {
                                                  result->resume(sections.error());
                                              } else {
                                                  result->resume(std::make_shared<const std::vector<Section>>(
                                                      std::move(*sections)));
                                              }
                                          });
        backgroundSections_[folder] = BackgroundListing{result, std::move(task)};
    }

    // Wait without the lock: other requests run meanwhile and may publish a new generation.
    std::optional<Outcome> outcome;
    lock.unlock();
    while (!outcome) {
        outcome = result->waitFor(std::chrono::milliseconds(200));
        if (!outcome && stop.stop_requested()) break;
    }
    lock.lock();
    // A cancelled request leaves the entry and its task in place, since another request may be
    // waiting for the same result.
    if (!outcome) return platform::cancellationError();

    const bool sameGeneration = generation == snapshotGeneration_;
    auto it = backgroundSections_.find(folder);
    // The folder may have an entry again that belongs to a newer task. Comparing the result
    // pointers keeps this request from erasing that one. With two waiting requests, the first
    // erases the entry and the second finds nothing left to erase.
    const bool ours = it != backgroundSections_.end() && it->second.result == result;
    if (!*outcome) {
        // A failed entry is removed so that the next request starts a new task instead of
        // receiving the old error again.
        if (sameGeneration && ours) backgroundSections_.erase(it);
        // Sections dropped by a newer publish mean the listing has expired, not that it was cancelled.
        if (!sameGeneration) return platform::fileProviderError(platform::fp_error::syncAnchorExpired);
        return outcome->error();
    }
    if (!sameGeneration) return platform::fileProviderError(platform::fp_error::syncAnchorExpired);
    snapshots_[folder] = **outcome;
    if (ours) backgroundSections_.erase(it);
    return std::move(*outcome);
}

// Starts computing the listings of child folders before they are asked for. It runs with the lock
// held throughout and returns without waiting for the tasks; requests meet the results in
// folderSections.
void CatalogServer::warmChildSections(Lock& lock, const std::vector<FolderEntry>& entries) {
    if (stopping_) return;
    // The children first, then the children of those that are folders of folders of the tree, as a
    // walk meets them; never more than kMaxWarmed: warming must not evict, now or at the next listing.
    const std::size_t held = snapshots_.size() + backgroundSections_.size();
    // Listings still being computed count as well, because they will become snapshots. With 30
    // held, 2 more may be warmed; with 32 or more, none, and the comparison keeps the unsigned
    // subtraction from wrapping round.
    std::size_t room = held < kMaxWarmed ? kMaxWarmed - held : 0;
    std::vector<PhotoFolder> folders;
    // Folders with a snapshot or a running listing are skipped, as are repeats: an album can be
    // met both as a child and below another entry, and a second round would replace the first
    // entry in the map.
    auto take = [&](const PhotoFolder& folder) {
        if (room == 0 || !listsAssets(folder) || snapshots_.count(folder) || backgroundSections_.count(folder)) return;
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) return;
        folders.push_back(folder);
        --room;
    };
    for (const auto& entry : entries) take(entry.folder);
    for (const auto& entry : entries) {
        switch (entry.folder.kind()) {
            case PhotoFolder::Kind::albums:
            case PhotoFolder::Kind::additional:
            case PhotoFolder::Kind::mediaTypes:
            case PhotoFolder::Kind::sharedAlbums:
            case PhotoFolder::Kind::albumFolder:
                for (const auto& child : collectionTree(lock).children(entry.folder)) take(child.folder);
                break;
            default: break;
        }
    }
    if (folders.empty()) return;
    // Finished tasks are dropped here so that the vector does not grow with each listing; the
    // destructor waits for those that remain.
    std::erase_if(warmTasks_, [](const platform::Task& task) { return task.finished(); });

    // Two tasks, one per warming thread, each taking every other folder.
    using Outcome = platform::Result<SectionList>;
    // With five folders the first task takes 0, 2 and 4 and the second takes 1 and 3, so the
    // folders a walk meets first are started first. A single folder gets one task.
    const std::size_t lanes = std::min<std::size_t>(2, folders.size());
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        std::vector<PhotoFolder> mine;
        std::vector<std::shared_ptr<platform::OneShot<Outcome>>> results;
        for (std::size_t i = lane; i < folders.size(); i += lanes) {
            mine.push_back(folders[i]);
            results.push_back(std::make_shared<platform::OneShot<Outcome>>());
        }
        // The task may begin at once, but its first step takes the mutex, which the caller still
        // holds. It therefore cannot look for its entries before the loop below has put them in
        // the map.
        auto task = platform::Task::spawn(warmPool_, [this, mine, results](std::stop_token stop) {
            for (std::size_t i = 0; i < mine.size(); ++i) {
                const PhotoFolder& folder = mine[i];
                if (stop.stop_requested()) {
                    // Results not yet reached are completed too, so that nobody waits for a folder
                    // this task will not compute.
                    for (std::size_t rest = i; rest < mine.size(); ++rest) {
                        results[rest]->resume(platform::cancellationError());
                    }
                    return;
                }
                {
                    Lock taskLock(mutex_);
                    auto it = backgroundSections_.find(folder);
                    // Taken over by a request, or dropped by a publish.
                    if (it == backgroundSections_.end() || it->second.result != results[i]) {
                        results[i]->resume(SectionList{});
                        continue;
                    }
                    // From here on a request waits for this result instead of taking the folder
                    // over. It must be set under the same lock as the test above, or both could
                    // compute the folder.
                    it->second.started = true;
                }
                // As folderSections computes it, off the actor; an album gone missing is left to it.
                auto made = assetSections(stop, folder);
                std::optional<std::vector<Section>> sections;
                if (made && *made) sections = std::move(**made);
                // Storing, erasing the entry and completing the result happen under one lock. A
                // request that comes in between would otherwise find neither entry nor snapshot
                // and compute the folder again.
                Lock taskLock(mutex_);
                auto it = backgroundSections_.find(folder);
                // Every publish drops the background listings, so one still here saw no change.
                if (it != backgroundSections_.end() && it->second.result == results[i]) {
                    backgroundSections_.erase(it);
                    // Requests may have added snapshots since the room was counted, so the limit
                    // is tested again. Over the limit the computed sections are discarded.
                    if (sections && snapshots_.size() < kMaxWarmed) {
                        snapshots_.emplace(folder, std::make_shared<const std::vector<Section>>(std::move(*sections)));
                    }
                }
                // Resumed once stored, so that a request waiting for it finds the snapshot.
                if (!made) {
                    results[i]->resume(made.error());
                } else {
                    results[i]->resume(SectionList{});
                }
            }
        });
        for (std::size_t i = 0; i < mine.size(); ++i) {
            backgroundSections_[mine[i]] = BackgroundListing{results[i], task, false};
        }
        warmTasks_.push_back(std::move(task));
    }
}

// Has three kinds of success: one Files section when there is a list, an empty vector when a
// folder other than an album has none, and an empty optional when an album no longer exists. It
// touches no state guarded by the mutex, which lets warming and background tasks call it without
// the lock.
platform::Result<std::optional<std::vector<Section>>> CatalogServer::assetSections(std::stop_token stop,
                                                                                   const PhotoFolder& folder) const {
    auto list = makeAssetList(folder, {}, stop, library());
    if (!list) return list.error();
    std::vector<Section> sections;
    if (!*list) {
        if (folder.kind() == PhotoFolder::Kind::album) return std::optional<std::vector<Section>>{};
        return std::optional<std::vector<Section>>(std::move(sections));
    }
    sections.push_back(Section{Section::Files{folder, std::move(**list)}});
    return std::optional<std::vector<Section>>(std::move(sections));
}

// Runs in the task of loadSections, without the lock. Places gives one section. Otherwise the
// first section holds the folders, years last, and the assets of each folder follow in the same
// order, so an asset appears once for each folder that lists it.
platform::Result<std::vector<Section>> CatalogServer::computeSections(std::stop_token stop, const PhotoFolder& folder,
                                                                      std::vector<FolderEntry> entries) const {
    std::vector<Section> sections;
    if (folder.kind() == PhotoFolder::Kind::places) {
        auto located = fetchLocatedAssets(stop);
        if (!located) return located.error();
        sections.push_back(Section{Section::LocatedFiles{std::move(*located)}});
        return sections;
    }
    auto years = yearFolderEntries(library());
    entries.insert(entries.end(), years.begin(), years.end());
    // Copied rather than moved, because the loop below still goes through the entries.
    sections.push_back(Section{Section::Folders{entries}});
    for (const auto& entry : entries) {
        if (stop.stop_requested()) return platform::cancellationError();
        if (entry.folder.kind() == PhotoFolder::Kind::places) {
            auto located = fetchLocatedAssets(stop);
            if (!located) return located.error();
            sections.push_back(Section{Section::LocatedFiles{std::move(*located)}});
            continue;
        }
        if (!listsAssets(entry.folder)) continue;
        auto made = assetSections(stop, entry.folder);
        if (!made) return made.error();
        // An album that vanished since the entries were copied is skipped; it does not fail the
        // whole working set.
        if (*made) std::move((*made)->begin(), (*made)->end(), std::back_inserter(sections));
    }
    return sections;
}

platform::Result<platform::photos::FetchResult<Asset>> CatalogServer::fetchLocatedAssets(std::stop_token stop) const {
    // The library keeps only located assets, in the base order: a snapshot of their identifiers.
    platform::photos::FetchOptions options = baseFetchOptions();
    options.locatedOnly = true;
    auto located = library().fetchAssets(options);
    if (located.count() > 0 && stop.stop_requested()) return platform::cancellationError();
    return located;
}

// Turns positions `offset` up to, but not including, `end` into records. Called with the lock and
// returns with it, but releases it in between, so the caller must keep `sections` alive and treat
// other server state it has looked at as possibly changed.
platform::Result<std::vector<CatalogRecord>> CatalogServer::recordsOfPositions(Lock& lock,
                                                                               const std::vector<Section>& sections,
                                                                               std::int64_t offset, std::int64_t end) {
    CatalogMetadataIndex* index = authorization_ == AuthorizationStatus::authorized ? resourceIndex_.get() : nullptr;

    // The positions of the page in order. Folder records are built at once; the assets wait until
    // their index rows, and the resources of those without a row, have been read for the whole page.
    struct Position {
        std::optional<CatalogRecord> folderRecord;
        std::size_t asset = 0;  // into `assets`
    };
    std::vector<Position> positions;
    // Where each asset of the page is read from: its section's list and its place there.
    struct Source {
        const Section* section = nullptr;
        std::size_t index = 0;
    };
    std::vector<Source> sources;
    std::vector<std::size_t> listedOf;  // per asset, into `listed`
    std::vector<ListedFolder> listed;
    const PhotoFolder places = PhotoFolder::places();
    auto listedFolder = [&](const PhotoFolder& folder) {
        // Folders are compared by address, which works because they stay in the caller's sections
        // or in `places` for the whole call. An index is returned rather than a reference, since a
        // later push_back may move the elements.
        if (listed.empty() || listed.back().folder != &folder) {
            listed.push_back(ListedFolder{&folder, folder.itemIdentifier(), std::nullopt});
        }
        return listed.size() - 1;
    };
    std::int64_t start = 0;
    for (const auto& section : sections) {
        const auto count = static_cast<std::int64_t>(section.count());
        // Cuts the page's range to this section. For positions 128 to 640 and sections of 10, 300
        // and 500, the first gives nothing, the second its places 118 to 299, and the third its
        // places 0 to 329: 182 and 330, together 512.
        const std::int64_t from = std::max(offset, start);
        const std::int64_t to = std::min(end, start + count);
        for (std::int64_t pos = from; pos < to; ++pos) {
            const auto i = static_cast<std::size_t>(pos - start);
            if (const auto* folders = std::get_if<Section::Folders>(&section.content)) {
                auto record = folderRecord(lock, folders->entries[i]);
                if (!record) return record.error();
                positions.push_back(Position{std::move(*record)});
                continue;
            }
            const auto* files = std::get_if<Section::Files>(&section.content);
            listedOf.push_back(listedFolder(files ? files->folder : places));
            sources.push_back(Source{&section, i});
            positions.push_back(Position{std::nullopt, sources.size() - 1});
        }
        start += count;
        if (start >= end) break;
    }

    // The assets, their index rows and the resources of those without one are read without the
    // server's lock, so that pages of several folders are read at once: the sections are the caller's
    // and never change, the fetches and the index guard themselves, and the index lives as long as the
    // server. What changed meanwhile reaches the client through the change passes, as for any page.
    lock.unlock();
    std::vector<Asset> assets;
    assets.reserve(sources.size());
    // Each section's part of the page in one read of its own: the pages of one long listing asked for
    // ahead are read side by side.
    for (std::size_t first = 0; first < sources.size();) {
        const Section* section = sources[first].section;
        std::vector<std::size_t> indexes;
        std::size_t next = first;
        for (; next < sources.size() && sources[next].section == section; ++next) indexes.push_back(sources[next].index);
        std::vector<Asset> part;
        if (const auto* files = std::get_if<Section::Files>(&section->content)) {
            // `assets` must stay parallel to `sources`, because positions refer to both by the
            // same number. Each read therefore has to return one asset per index, in the order
            // asked.
            part = files->assets.assetsAt(std::move(indexes));
        } else {
            part = assetsOf(std::get<Section::LocatedFiles>(section->content).assets, std::move(indexes));
        }
        assets.insert(assets.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        first = next;
    }

    // Index rows first: one read of the index for the page.
    std::vector<std::optional<IndexedPhotoMetadata>> rows(assets.size());
    if (index) {
        std::vector<CatalogMetadataIndex::Key> keys;
        std::vector<std::size_t> keyed;
        for (std::size_t a = 0; a < assets.size(); ++a) {
            // The modification date is part of the index key. An asset without one is read from
            // its resources each time and is not queued for the index either.
            if (!assets[a].modificationDate) continue;
            keys.push_back({assets[a].localIdentifier, *assets[a].modificationDate, assets[a].creationDate});
            keyed.push_back(a);
        }
        auto found = index->lookup(keys);
        // `keyed` leads from a key back to its asset. If the second of three assets has no date,
        // `keyed` is 0 and 2, and found[1] belongs to rows[2].
        for (std::size_t k = 0; k < keyed.size(); ++k) rows[keyed[k]] = std::move(found[k]);
    }
    // The rest from their original resources, read together; an asset without one has no record.
    std::vector<CatalogMetadataIndex::Entry> queue;
    std::vector<std::size_t> missing;
    std::vector<Asset> unread;
    for (std::size_t a = 0; a < assets.size(); ++a) {
        if (rows[a]) continue;
        missing.push_back(a);
        unread.push_back(assets[a]);
    }
    if (!unread.empty()) {
        // All of each asset's resources come in the one query anyway; their names go into the row too.
        const auto resources = library().resources(std::span<const Asset>(unread));
        for (std::size_t m = 0; m < missing.size(); ++m) {
            const Asset& asset = assets[missing[m]];
            const auto primary = primaryResourceAmong(asset, resources[m]);
            // The row stays empty, and the loop that builds the records leaves this asset out.
            if (!primary) continue;
            const IndexedPhotoMetadata& row = *(rows[missing[m]] = readResourceMetadata(asset, *primary));
            if (index && asset.modificationDate) {
                queue.push_back({asset.localIdentifier, *asset.modificationDate, row, resourceSearchNames(resources[m]),
                                 asset.creationDate});
            }
        }
    }
    lock.lock();

    // Records are put together with the lock held again, as identifiers, known sizes and edits
    // come from guarded state. The result can be shorter than the range asked for, which is why
    // pageReply counts on by positions and not by records.
    std::vector<CatalogRecord> records;
    records.reserve(positions.size());
    for (auto& position : positions) {
        if (position.folderRecord) {
            records.push_back(std::move(*position.folderRecord));
        } else if (const auto& row = rows[position.asset]) {
            records.push_back(pageAssetRecord(lock, assets[position.asset], listed[listedOf[position.asset]], *row));
        }
    }
    if (index) queuedIndexRows_.insert(queuedIndexRows_.end(), std::make_move_iterator(queue.begin()),
                                       std::make_move_iterator(queue.end()));
    return records;
}

// Writes the rows gathered by recordsOfPositions to the index. It releases the lock while writing
// and holds it again on return.
void CatalogServer::storeQueuedIndexRows(Lock& lock) {
    if (queuedIndexRows_.empty() || !resourceIndex_) return;
    // A page of new rows is tens of milliseconds of index writes: neither the client, which has its
    // reply by now, nor other requests wait for them.
    std::vector<CatalogMetadataIndex::Entry> rows = std::move(queuedIndexRows_);
    queuedIndexRows_.clear();
    CatalogMetadataIndex* index = resourceIndex_.get();
    lock.unlock();
    (void)index->store(rows);
    lock.lock();
}

// Answers one page. A request at offset 0 without an anchor starts a new listing; others continue
// the scan kept under their anchor, so that their offsets refer to the sections the first page was
// cut from, even if the folder has changed since.
platform::Result<CatalogReply> CatalogServer::pageReply(Lock& lock, std::stop_token stop, const PhotoFolder& folder,
                                                        std::int64_t offset, const std::optional<std::string>& anchor) {
    const auto expired = [] { return platform::fileProviderError(platform::fp_error::syncAnchorExpired); };
    const auto total = [](const std::vector<Section>& sections) {
        std::int64_t n = 0;
        for (const auto& s : sections) n += static_cast<std::int64_t>(s.count());
        return n;
    };

    if (offset == 0 && !anchor) {
        auto sections = folderSections(lock, stop, folder);
        if (!sections) return sections.error();
        const std::string uuid = platform::newUuidString();
        const std::int64_t count = total(**sections);
        // A listing of up to 128 positions is complete with this reply and keeps no scan. Its
        // anchor is still sent, but asking for a further page with it gives the expired error.
        if (count > static_cast<std::int64_t>(kFirstPageLimit)) {
            const auto now = wallNow();
            for (auto it = scans_.begin(); it != scans_.end();) {
                it = now - it->second.created >= kScanLifetime ? scans_.erase(it) : std::next(it);
            }
            // Outdated scans go first; if 20 are still left, the oldest makes room. Its client
            // gets the expired error at its next page.
            if (scans_.size() >= kMaxScans) {
                auto oldest = std::min_element(scans_.begin(), scans_.end(), [](const auto& a, const auto& b) {
                    return a.second.created < b.second.created;
                });
                scans_.erase(oldest);
            }
            scans_[uuid] = Scan{folder, *sections, now};
        }
        // Warms only a folder made up of a single section of subfolders. The working set is
        // excluded because its own sections already cover the assets of those folders.
        if (folder.kind() != PhotoFolder::Kind::workingSet && (*sections)->size() == 1) {
            if (const auto* folders = std::get_if<Section::Folders>(&(*sections)->front().content)) {
                warmChildSections(lock, folders->entries);
            }
        }
        const std::int64_t end = std::min<std::int64_t>(count, kFirstPageLimit);
        auto records = recordsOfPositions(lock, **sections, 0, end);
        if (!records) return records.error();
        CatalogReply reply;
        reply.records = std::move(*records);
        if (end < count) reply.nextOffset = end;
        reply.anchor = uuid;
        return reply;
    }

    // An offset beyond 0 means nothing without the listing it was counted in.
    if (!anchor) return expired();
    const std::size_t limit = offset == 0 ? kFirstPageLimit
                              : folder.kind() == PhotoFolder::Kind::workingSet ? kWorkingSetPageLimit
                                                                               : kLaterPageLimit;
    auto it = scans_.find(*anchor);
    // An anchor is valid just for the folder it was given out for; with another folder the offset
    // would point into the wrong list.
    if (it == scans_.end() || !(it->second.folder == folder)) return expired();
    // Held here: a publish may drop the scan while records are built.
    const SectionList sections = it->second.sections;
    const std::int64_t count = total(*sections);
    // An offset equal to the count is accepted and gives an empty last page without a next offset.
    if (count < offset) return expired();
    // The remainder is compared with the limit before adding, so `end` cannot pass `count`. With
    // 1000 positions and offset 640 it is 640 plus the smaller of 360 and 512, so 1000, and no
    // next offset is sent.
    const std::int64_t end = offset + std::min<std::int64_t>(count - offset, static_cast<std::int64_t>(limit));
    auto records = recordsOfPositions(lock, *sections, offset, end);
    if (!records) return records.error();
    CatalogReply reply;
    reply.records = std::move(*records);
    if (end < count) reply.nextOffset = end;
    reply.anchor = anchor;
    return reply;
}

}  // namespace quillmere
