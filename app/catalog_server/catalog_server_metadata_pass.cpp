// The metadata pass: in the background, every image and video of the library whose row in the metadata
// index is missing or stale gets one, and "index-token" remembers where a complete pass ended so that
// the next one drops deleted assets first and ends at once when nothing changed. Also the index
// statistics and the reset behind the rebuild of the index.
#include <malloc.h>

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "app/catalog_server/catalog_server.hpp"
#include "app/library/photo_asset_list.hpp"
#include "platform/core/files.hpp"
#include "platform/core/number_text.hpp"

namespace quillmere {

namespace photos = platform::photos;
using platform::photos::AuthorizationStatus;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIndexTokenFile = "index-token";
constexpr std::size_t kBatchSize = 128;
constexpr std::size_t kAccessCheckInterval = 256;
constexpr std::size_t kBulkMisses = 4096;

// What one pass needs; it touches nothing of the server but this.
struct PassContext {
    photos::Library* library;
    CatalogMetadataIndex* index;
    fs::path tokenFile;
    platform::Logger logger;
    std::shared_ptr<platform::Clock> clock;
    std::function<AuthorizationStatus()> authorization;
    std::function<void(std::size_t)> batchObserver;
};

std::optional<photos::ChangeToken> readSavedToken(const fs::path& file) {
    auto data = platform::readFile(file, 64 * 1024);
    if (!data) return std::nullopt;
    auto token = photos::ChangeToken::decode(platform::toBytes(*data));
    if (!token) return std::nullopt;
    return *token;
}

bool storeBatch(const PassContext& context, std::vector<CatalogMetadataIndex::Entry>& batch) {
    if (!context.index->store(batch)) return false;
    if (context.batchObserver && !batch.empty()) context.batchObserver(batch.size());
    batch.clear();
    return true;
}

bool passStopped(const PassContext& context, const std::stop_token& stop) {
    return stop.stop_requested() || context.authorization() != AuthorizationStatus::authorized;
}

// Removes from the index the assets deleted since the saved token, or empties it when the history no
// longer reaches that far; false when the pass has nothing more to do (the index is current, or it stopped).
bool catchUpWithSavedToken(const PassContext& context, const photos::ChangeToken& passToken, std::stop_token stop) {
    auto saved = readSavedToken(context.tokenFile);
    if (!saved) return true;
    if (*saved == passToken) return false;  // the index is current
    bool wiped = false;
    std::set<std::string> deleted;
    if (auto changes = context.library->fetchPersistentChanges(*saved)) {
        for (const auto& change : *changes) {
            if (stop.stop_requested()) break;
            const auto& assets = change.changeDetails(photos::ObjectType::asset);
            deleted.insert(assets.deletedLocalIdentifiers.begin(), assets.deletedLocalIdentifiers.end());
        }
    } else {
        // The history no longer reaches the saved token: start again from an empty index.
        std::lock_guard guard(context.index->lock);
        context.index->wipe();
        wiped = true;
    }
    if (stop.stop_requested()) return false;
    if (!wiped && !deleted.empty()) context.index->remove(deleted);
    return true;
}

// The walk finds the hits; the rest is read in the order of their identifiers, the order of the
// index's key. A batch in walk order puts nearly every row into another page of the index, so a
// transaction of 128 rows rewrote some 120 pages; in key order it rewrites a few. What the reading
// needs of a miss is kept from the walk, so that the catalog is not read a second time in an order
// foreign to it; an asset that changes meanwhile keeps the library's token from being saved, and
// the next pass reads it again.
struct Miss {
    std::string identifier;
    platform::Date modified;
    std::optional<platform::Date> created;
    photos::MediaType mediaType;
};

// Whether a row stands where the asset stands in date order: rows stored before the dates were kept,
// or by the name search, or before the asset's date was changed, are read one by one by listings
// until the pass writes them again.
bool sameCreationDate(const CatalogMetadataIndex::StoredVersion& row, const photos::Asset& asset) {
    if (!asset.creationDate) return !row.created;
    return row.created && *row.created == platform::secondsSinceReferenceDate(*asset.creationDate);
}

// The walk: counts the hits, notes the rows stored without resource names or without the asset's
// creation date, and gathers the misses; false when the pass stopped.
bool walkForMisses(const PassContext& context, const photos::FetchResult<photos::Asset>& assets,
                   const std::unordered_map<std::string, CatalogMetadataIndex::StoredVersion>& stored,
                   std::unordered_set<std::string>& withoutNames, std::int64_t& hits, std::vector<Miss>& misses,
                   std::stop_token stop) {
    const std::size_t total = assets.count();
    for (std::size_t i = 0; i < total; ++i) {
        // The walk writes nothing, so access (a file read) is checked once a page of assets.
        if (stop.stop_requested() || (i % kAccessCheckInterval == 0 && passStopped(context, stop))) return false;
        photos::Asset asset = assets.at(i);
        if (!asset.modificationDate) continue;
        if (auto row = stored.find(asset.localIdentifier);
            row != stored.end() && row->second.modified == platform::secondsSinceReferenceDate(*asset.modificationDate)) {
            if (row->second.hasResourceNames && sameCreationDate(row->second, asset)) {
                ++hits;
                continue;
            }
            withoutNames.insert(asset.localIdentifier);
        }
        misses.push_back({std::move(asset.localIdentifier), *asset.modificationDate, asset.creationDate, asset.mediaType});
    }
    return true;
}

void runMetadataPass(const PassContext& context, std::stop_token stop) {
    const auto started = context.clock->now();
    photos::Library& library = *context.library;
    const photos::ChangeToken passToken = library.currentChangeToken();
    // Every pass ends with the date order of the index made, however it ends, but when it is stopped:
    // then the pass that replaces it, or the next start, makes it.
    struct DateOrder {
        CatalogMetadataIndex* index;
        const std::stop_token& stop;
        ~DateOrder() {
            if (!stop.stop_requested()) (void)index->restoreDateOrder();
        }
    } dateOrder{context.index, stop};

    if (!catchUpWithSavedToken(context, passToken, stop)) return;

    // The walk takes the assets in the order the catalog keeps them rather than newest first: it only
    // sorts out the hits, and in that order it reads the catalog's pages one after another instead of
    // jumping among them, which at a million assets cost more than all the rest of the walk.
    photos::FetchOptions walkOptions = baseFetchOptions();
    walkOptions.sortByCreationDateDescending = false;
    const photos::FetchResult<photos::Asset> assets = library.fetchAssets(walkOptions);
    const std::size_t total = assets.count();
    // The rows as they are now, read in one query rather than one lookup per asset: a row is a hit
    // when lookup would find it (same identifier, same stored modification date) and it holds the
    // resource names; a row an earlier version stored without them is read again.
    std::unordered_map<std::string, CatalogMetadataIndex::StoredVersion> stored;
    {
        std::lock_guard guard(context.index->lock);
        stored = context.index->allVersions();
    }
    std::unordered_set<std::string> withoutNames;
    std::vector<CatalogMetadataIndex::Entry> batch;
    batch.reserve(kBatchSize);
    std::int64_t hits = 0;
    const auto stopped = [&] { return passStopped(context, stop); };
    // Assets without a row at the start, read a batch at a time: their rows are looked up again first
    // (listings may have stored some since), then the resources of the rest come in one query.
    std::vector<photos::Asset> unread;
    unread.reserve(kBatchSize);
    const auto readUnread = [&]() -> bool {
        if (stopped()) return false;
        std::vector<CatalogMetadataIndex::Key> keys;
        keys.reserve(unread.size());
        for (const auto& asset : unread) keys.push_back({asset.localIdentifier, *asset.modificationDate});
        const auto rows = context.index->lookup(keys);
        std::vector<photos::Asset> missing;
        for (std::size_t k = 0; k < unread.size(); ++k) {
            if (rows[k] && !withoutNames.count(unread[k].localIdentifier)) {
                ++hits;
            } else {
                missing.push_back(std::move(unread[k]));
            }
        }
        unread.clear();
        const auto resources = library.resources(std::span<const photos::Asset>(missing));
        for (std::size_t k = 0; k < missing.size(); ++k) {
            const photos::Asset& asset = missing[k];
            const auto primary = primaryResourceAmong(asset, resources[k]);
            if (!primary) continue;
            batch.push_back({asset.localIdentifier, *asset.modificationDate, readResourceMetadata(asset, *primary),
                             resourceSearchNames(resources[k]), asset.creationDate});
            if (batch.size() == kBatchSize) {
                if (stopped() || !storeBatch(context, batch)) return false;
                std::this_thread::yield();
            }
        }
        return true;
    };
    std::vector<Miss> misses;
    if (!walkForMisses(context, assets, stored, withoutNames, hits, misses, stop)) return;
    if (stopped()) return;
    // Most of the library to store (a first pass, a rebuilt index): the date order is made once at the
    // end rather than row by row, which tripled the pass.
    if (misses.size() >= kBulkMisses && misses.size() * 4 >= stored.size()) context.index->suspendDateOrder();
    stored = {};
    std::sort(misses.begin(), misses.end(), [](const Miss& a, const Miss& b) { return a.identifier < b.identifier; });
    // Access is checked again before each batch is read and before each is stored.
    for (Miss& miss : misses) {
        if (stop.stop_requested()) return;
        photos::Asset asset;
        asset.localIdentifier = std::move(miss.identifier);
        asset.modificationDate = miss.modified;
        asset.creationDate = miss.created;
        asset.mediaType = miss.mediaType;
        unread.push_back(std::move(asset));
        if (unread.size() == kBatchSize && !readUnread()) return;
    }
    misses = {};
    if (stop.stop_requested()) return;
    if (!readUnread()) return;
    if (stop.stop_requested()) return;
    if (!storeBatch(context, batch)) return;

    // A library that changed during the pass keeps the old token: the next pass starts from there.
    if (!(library.currentChangeToken() == passToken)) return;
    const platform::Bytes archived = passToken.encode();
    (void)platform::atomicWriteFile(context.tokenFile, platform::toString(archived), 0600);
    const double seconds = std::chrono::duration<double>(context.clock->now() - started).count();
    context.logger.notice("Metadata pass: %{public}ld assets, %{public}ld cache hits in %{public}s", total, hits,
                          platform::formatDouble(seconds) + " seconds");
}

}  // namespace

CatalogServer::IndexStats CatalogServer::indexStats() {
    Lock lock(mutex_);
    IndexStats stats;
    if (resourceIndex_) {
        std::lock_guard guard(resourceIndex_->lock);
        stats.count = resourceIndex_->count();
    }
    stats.indexing = indexingActive_;
    if (resourceIndexURL_) {
        std::error_code ec;
        const auto size = fs::file_size(*resourceIndexURL_, ec);
        if (!ec) stats.byteSize = static_cast<std::int64_t>(size);
    }
    return stats;
}

void CatalogServer::resetMetadataIndex() {
    Lock lock(mutex_);
    indexing_.task.cancel();
    ++indexingPass_;
    indexingActive_ = false;
    if (resourceIndex_) {
        std::lock_guard guard(resourceIndex_->lock);
        resourceIndex_->wipe();
    }
    if (directory_) {
        std::error_code ec;
        fs::remove(*directory_ / kIndexTokenFile, ec);
    }
    scheduleMetadataPass(lock);
}

void CatalogServer::scheduleMetadataPass(Lock&) {
    indexing_.task.cancel();
    // A pass that a newer one replaces must not clear the flag of the newer one when it ends.
    const std::uint64_t pass = ++indexingPass_;
    indexingActive_ = false;
    indexingChanged_.notify_all();
    if (stopping_ || authorization_ != AuthorizationStatus::authorized || !directory_ || !resourceIndex_ ||
        !library().openStatus())
        return;

    indexingActive_ = true;
    PassContext context{library_,
                        resourceIndex_.get(),
                        *directory_ / kIndexTokenFile,
                        logger_,
                        clock_,
                        [this] { return currentAuthorization(); },
                        metadataBatchObserver_};
    // The replaced pass (cancelled above) still ends on `this`, but only the newest is waited for on
    // destruction: so each pass, once done, also waits for the one it replaced.
    platform::Task replaced = std::move(indexing_.task);
    indexing_ = platform::Task::spawn(
        platform::ThreadPool::utility(),
        [this, context = std::move(context), pass, replaced = std::move(replaced)](std::stop_token stop) {
            runMetadataPass(context, stop);
            // A pass over a full index holds every row for its walk, some 40 MB at 100,000 assets, and
            // the malloc arenas keep that freed memory resident: handed back, a restarted program
            // holds about half as much once its pass has ended.
            (void)::malloc_trim(0);
            finishMetadataPass(pass);
            replaced.wait();
        });
}

void CatalogServer::finishMetadataPass(std::uint64_t pass) {
    Lock lock(mutex_);
    if (pass != indexingPass_) return;
    indexingActive_ = false;
    indexingChanged_.notify_all();
}

bool CatalogServer::waitForMetadataPass(std::chrono::milliseconds limit) {
    Lock lock(mutex_);
    return indexingChanged_.wait_for(lock, limit, [&] { return !indexingActive_; });
}

void CatalogServer::setMetadataBatchObserverForTesting(std::function<void(std::size_t)> observer) {
    Lock lock(mutex_);
    metadataBatchObserver_ = std::move(observer);
}

}  // namespace quillmere
