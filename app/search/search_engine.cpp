/*
 * Searches one folder's assets for a query and gathers the dates its pickers can offer. The search
 * goes block by block: each asset is screened by its own fields, its file facts come from the
 * metadata snapshot or the library's resources, names are tested, and a last pass in list order
 * applies size, format and the result limit. Longer lists are read ahead on a second thread. Facts
 * read anew are handed to the cache in batches, also when the search is cancelled or cut short by
 * the limit.
 */
#include "app/search/search_engine.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "app/catalog_server/catalog_metadata_index.hpp"
#include "app/library/asset_file_name.hpp"
#include "app/library/photo_asset_list.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/system_version.hpp"
#include "platform/core/tasks.hpp"
#include "platform/core/text.hpp"
#include "platform/core/type_registry.hpp"

namespace quillmere {

namespace photos = platform::photos;

namespace {

// Assets are read, and their resources looked up, this many at a time: one query per block instead
// of one per asset.
constexpr std::size_t kBlock = 256;

// Reads a list's assets a block at a time, in order, one or two blocks ahead of the search on a
// thread of its own: reading them from the library is half of a search of cached assets, and so the
// checks of one block overlap the reading of the next. A block ends early once a stop is requested.
// Only this thread touches the list while it runs.
class AssetBlockReader {
public:
    // A list of up to 256 assets is read on the caller's thread in next(). A longer one starts the
    // thread in the constructor's body, when the mutex, condition and queue it uses exist. The
    // list is held by reference and must outlive the reader.
    AssetBlockReader(const PhotoAssetList& assets, std::stop_token stop) : assets_(assets), stop_(std::move(stop)) {
        if (assets_.count() > kBlock) thread_ = std::thread([this] { readAll(); });
    }
    // A search that returns early may leave the thread waiting for room in the queue. Setting
    // finished_ under the mutex and notifying wakes it, and the join keeps it from using the list
    // after the reader is gone. A block being read at that moment is completed first, unless a
    // stop was requested.
    ~AssetBlockReader() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    AssetBlockReader(const AssetBlockReader&) = delete;
    AssetBlockReader& operator=(const AssetBlockReader&) = delete;

    // The assets from `start` on, at most kBlock of them; `start` steps by kBlock from 0.
    std::vector<photos::Asset> next(std::size_t start) {
        // With the thread running, `start` is not looked at: blocks come out in queue order. The
        // caller must ask once per block and in sequence, since a call beyond the last block would
        // wait forever.
        if (!thread_.joinable()) return read(start);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty(); });
        std::vector<photos::Asset> block = std::move(ready_.front());
        ready_.pop_front();
        // Wakes readAll(), which may be waiting for room.
        changed_.notify_all();
        return block;
    }

private:
    // The limit on queued blocks. One more may be held by readAll(), which reads a block before it
    // waits for room.
    static constexpr std::size_t kAhead = 2;

    std::vector<photos::Asset> read(std::size_t start) const {
        // The last block may be shorter: 600 assets give blocks of 256, 256 and 88.
        const std::size_t end = std::min(assets_.count(), start + kBlock);
        std::vector<photos::Asset> block;
        block.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) {
            // A block shorter than its range is how searchPhotos learns that reading was stopped.
            if (stop_.stop_requested()) break;
            block.push_back(assets_.at(i));
        }
        return block;
    }
    void readAll() {
        for (std::size_t start = 0; start < assets_.count(); start += kBlock) {
            // Read without the lock, so the search can take a finished block meanwhile. After a
            // stop the remaining blocks are still queued, though empty, so a waiting next() gets
            // its answer.
            auto block = read(start);
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return ready_.size() < kAhead || finished_; });
            if (finished_) return;
            ready_.push_back(std::move(block));
            changed_.notify_all();
        }
    }

    const PhotoAssetList& assets_;
    const std::stop_token stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<photos::Asset>> ready_;  // guarded by mutex_
    bool finished_ = false;                          // guarded by mutex_: the search ended
    std::thread thread_;
};

bool hasAccess(const SearchServices& services) {
    const auto status = services.authorization ? services.authorization()
                                               : photos::Library::authorizationStatus(photos::AccessLevel::readWrite);
    return photos::accessGranted(status);
}

photos::Library& libraryOf(const SearchServices& s) { return s.library ? *s.library : photos::Library::shared(); }
AssetUserMetaStore& userMetaOf(const SearchServices& s) { return s.userMeta ? *s.userMeta : AssetUserMetaStore::shared(); }

// A known type identifier, else public.data.
std::string knownType(std::string_view identifier) {
    const platform::UTTypeInfo* info = platform::typeInfo(identifier);
    return info->identifier == identifier ? std::string(identifier) : std::string("public.data");
}

std::optional<std::string> fileFormatText(std::optional<SearchFileFormat> classified, const std::string& fileName,
                                          const std::string& contentType) {
    // A classified format gives its raw value. Otherwise the extension serves, so "clip.mov" gives
    // "MOV", and a name without one falls back to the extension preferred for the content type.
    if (classified) return std::string(rawValue(*classified));
    std::string ext = pathExtension(fileName);
    if (ext.empty()) ext = platform::preferredFilenameExtension(contentType).value_or("");
    if (ext.empty()) return std::nullopt;
    return platform::toUpper(ext);
}

// Checks 2 to 7 of one asset, which need nothing but the asset and the user's metadata.
struct Screen {
    bool passes = false;
    bool isVideo = false;
    std::optional<PhotoSearchResult::Coordinate> point;
};

Screen screen(const photos::Asset& a, const PhotoSearchQuery& q, const AssetUserMetaEntries& meta, bool placesScope) {
    Screen s;
    // An asset without user metadata counts as rated 0, so it passes a minimum of 0 and fails a
    // minimum of 1.
    int rating = 0;
    if (auto it = meta.find(a.localIdentifier); it != meta.end()) rating = it->second.rating;
    if (rating < q.minRating) return s;
    s.isVideo = a.mediaType == photos::MediaType::video;
    const double duration = s.isVideo ? a.duration : 0;
    if (!matches(q.orientation, a.pixelWidth, a.pixelHeight)) return s;
    if (!matches(q.resolution, a.pixelWidth, a.pixelHeight)) return s;
    if (!matches(q.videoDuration, s.isVideo, duration)) return s;
    // Coordinates out of range are treated as no location, so such an asset fails a required
    // location and its result has no point.
    if (a.location && isValidCoordinate(a.location->latitude, a.location->longitude)) {
        s.point = PhotoSearchResult::Coordinate{a.location->latitude, a.location->longitude};
    }
    // In the places folder a location is demanded even when the query does not ask for one.
    if ((q.locationRequired || placesScope) && !s.point) return s;
    s.passes = true;
    return s;
}

// An asset's file facts: the snapshot's entry on a hit, else what was read from its resources.
struct Facts {
    // Points into the snapshot given to the search, which must stay unchanged while the facts are
    // in use.
    const SearchMetadataEntry* cached = nullptr;
    std::string contentType;  // read on a miss
    std::optional<std::int64_t> size;
    std::string fileName;  // the Finder file name, read on a miss
    std::vector<std::string> resourceNames;  // read on a miss
    std::optional<SearchMetadataUpdate> newEntry;

    std::string_view name() const { return cached ? std::string_view(cached->filename) : std::string_view(fileName); }
    // The resource names for the name test; null when they are not known without reading.
    const std::vector<std::string>* names() const {
        // Null is possible just for a cached entry stored without names. After a read the list is
        // known, even if it is empty.
        if (!cached) return &resourceNames;
        return cached->resourceNames ? &*cached->resourceNames : nullptr;
    }
};

// The snapshot's entry for an asset when it is valid: the asset has a modification date and the entry
// was read at that very date.
const SearchMetadataEntry* cachedEntry(const photos::Asset& a, const SearchMetadataSnapshot& cached) {
    // Without a modification date there is no telling whether an entry is stale, so the asset's
    // resources are read.
    if (!a.modificationDate) return nullptr;
    auto it = cached.find(a.localIdentifier);
    // The dates must be exactly equal; an edited asset therefore misses and is read again.
    if (it == cached.end() || it->second.modified != platform::secondsSinceReferenceDate(*a.modificationDate)) {
        return nullptr;
    }
    return &it->second.entry;
}

Facts readFacts(const photos::Asset& a, const photos::AssetResource& r, std::vector<std::string> names) {
    Facts f;
    f.contentType = resourceContentType(r);
    // The resource's size is used from system version 27 on and when positive; otherwise the size
    // stays absent, which means unknown and not zero.
    if (platform::systemMajorVersion() >= 27 && r.dataSize > 0) f.size = r.dataSize;
    f.fileName = assetFileName(resourceOwnName(r), f.contentType, a.localIdentifier);
    f.resourceNames = std::move(names);
    // Without a modification date the entry could not pass cachedEntry() later, so none is made.
    if (a.modificationDate) {
        f.newEntry = SearchMetadataUpdate{a.localIdentifier, *a.modificationDate,
                                          SearchMetadataEntry{f.fileName, f.contentType, f.size, f.resourceNames}};
    }
    return f;
}

}  // namespace

bool isValidCoordinate(double latitude, double longitude) {
    // The bounds are inclusive, and 0, 0 counts as a valid place.
    return std::isfinite(latitude) && std::isfinite(longitude) && latitude >= -90 && latitude <= 90 &&
           longitude >= -180 && longitude <= 180;
}

std::optional<SearchFileFormat> classifyFileFormat(std::string_view contentType, std::string_view fileName) {
    std::string type(contentType);
    // A generic or dynamic type says nothing of the format, so the file extension is tried:
    // "public.image" with "a.jpg" becomes "public.jpeg" and is classified as JPEG. If the
    // extension gives no data type, the original type is kept.
    if (type == "public.data" || type == "public.item" || type == "public.image" || type.rfind("dyn.", 0) == 0) {
        if (auto derived = platform::typeForFilenameExtension(pathExtension(fileName));
            derived && platform::typeConforms(*derived, "public.data")) {
            type = *derived;
        }
    }
    // Raw is tested first, so a type that conforms to several of these is reported as raw.
    if (platform::typeConforms(type, "public.camera-raw-image")) return SearchFileFormat::raw;
    if (platform::typeConforms(type, "public.heic") || platform::typeConforms(type, "public.heif")) {
        return SearchFileFormat::heic;
    }
    if (platform::typeConforms(type, "public.jpeg")) return SearchFileFormat::jpeg;
    // Other formats, PNG for instance, have no class. They match no particular format in the query
    // and show their extension instead.
    return std::nullopt;
}

std::unordered_map<std::string, std::vector<std::string>> albumTitlesByAsset(photos::Library& library) {
    // An asset in two titled albums gets both titles, and an asset in none has no entry. The walk
    // visits the members of every titled album, so searchPhotos asks for it just when there is a
    // name to test.
    std::unordered_map<std::string, std::vector<std::string>> titles;
    const auto albums = library.fetchAssetCollections(photos::AssetCollectionType::album, photos::AssetCollectionSubtype::any);
    for (const photos::AssetCollection& album : albums) {
        if (!album.localizedTitle || album.localizedTitle->empty()) continue;
        const auto members = library.fetchAssets(album);
        for (std::size_t i = 0; i < members.count(); ++i) {
            titles[members.localIdentifierAt(i)].push_back(*album.localizedTitle);
        }
    }
    return titles;
}

namespace {

// The facts of a block's assets that pass their screens: the cached entries first, then one read of the
// resources of the cache misses.
void gatherFacts(const std::vector<photos::Asset>& block, const std::vector<Screen>& screens,
                 const SearchMetadataSnapshot& cached, bool nameTest, photos::Library& library,
                 std::vector<const SearchMetadataEntry*>& hits, std::vector<std::optional<Facts>>& facts) {
    std::vector<photos::Asset> misses;
    // Maps a miss back to its place in the block: with misses at 3 and 9, missAt[1] is 9. The
    // misses are packed together so that one library call covers them.
    std::vector<std::size_t> missAt;
    // The lookups first, in a loop of their own: the snapshot is large and each lookup waits for
    // memory, and without other work between them the processor has several under way at once.
    hits.assign(block.size(), nullptr);
    for (std::size_t k = 0; k < block.size(); ++k) {
        if (!screens[k].passes) continue;
        hits[k] = cachedEntry(block[k], cached);
        // The name test reads the entry's texts next, each elsewhere in memory.
        if (nameTest && hits[k]) {
            // A hint to the processor; leaving it out would change the speed and not the results.
            __builtin_prefetch(hits[k]->filename.data());
            if (hits[k]->resourceNames && !hits[k]->resourceNames->empty()) {
                __builtin_prefetch(hits[k]->resourceNames->data());
            }
        }
    }
    for (std::size_t k = 0; k < block.size(); ++k) {
        if (!screens[k].passes) continue;
        if (hits[k]) {
            facts[k].emplace();
            facts[k]->cached = hits[k];
            // The size is copied from the entry, so later steps read it from the same field for
            // hits and misses. Name and type stay in the entry.
            facts[k]->size = hits[k]->size;
        } else {
            misses.push_back(block[k]);
            missAt.push_back(k);
        }
    }
    if (!misses.empty()) {
        auto resources = library.resources(std::span<const photos::Asset>(misses));
        for (std::size_t m = 0; m < misses.size(); ++m) {
            const auto primary = primaryResourceAmong(misses[m], resources[m]);
            // An asset without a primary resource keeps empty facts, and the final pass leaves it
            // out of the results.
            if (primary) facts[missAt[m]] = readFacts(misses[m], *primary, resourceSearchNames(resources[m]));
        }
    }
}

// The name test of a block: the asset's file name, its custom name and its albums' titles first, then
// its resource names, read for an entry that lacks them.
struct BlockNameTest {
    const NameTermMatcher& names;
    const AssetUserMetaEntries& meta;
    const std::unordered_map<std::string, std::vector<std::string>>& albumTitles;
    NameTermMatcher::Candidates candidates;

    void addFirstCandidates(const photos::Asset& a, const Facts& f) {
        // The candidates are reused from asset to asset; without clearing, one asset could match
        // by another's name.
        candidates.clear();
        candidates.add(f.name());
        if (meta.empty() && albumTitles.empty()) return;
        if (auto it = meta.find(a.localIdentifier); it != meta.end() && it->second.customName) {
            candidates.add(*it->second.customName);
        }
        if (auto it = albumTitles.find(a.localIdentifier); it != albumTitles.end()) {
            for (const auto& t : it->second) candidates.add(t);
        }
    }

    void match(const std::vector<photos::Asset>& block, std::vector<std::optional<Facts>>& facts,
               photos::Library& library, std::vector<char>& nameMatched) {
        std::vector<photos::Asset> retry;
        std::vector<std::size_t> retryAt;
        for (std::size_t k = 0; k < block.size(); ++k) {
            // Assets that failed their screen or have no primary resource have no facts and no
            // name to test.
            if (!facts[k]) continue;
            addFirstCandidates(block[k], *facts[k]);
            if (names.matches(candidates)) {
                nameMatched[k] = 1;
            } else if (const auto* resourceNames = facts[k]->names()) {
                // The resource names join the candidates already added, so the second test sees
                // both groups together.
                for (const auto& n : *resourceNames) candidates.add(n);
                if (names.matches(candidates)) nameMatched[k] = 1;
            } else {
                // names() gave null, so this is a cached entry without resource names. Such assets
                // are collected and read in one library call after the loop.
                retry.push_back(block[k]);
                retryAt.push_back(k);
            }
        }
        if (!retry.empty()) {
            const auto resources = library.resources(std::span<const photos::Asset>(retry));
            for (std::size_t m = 0; m < retry.size(); ++m) {
                Facts& f = *facts[retryAt[m]];
                auto resourceNames = resourceSearchNames(resources[m]);
                // The candidates were overwritten by later assets of the block, so the first group
                // is built again before the resource names are added.
                addFirstCandidates(retry[m], f);
                for (const auto& n : resourceNames) candidates.add(n);
                if (names.matches(candidates)) nameMatched[retryAt[m]] = 1;
                // The entry gains the names it lacked; its other facts stay as they were.
                if (retry[m].modificationDate && !resources[m].empty()) {
                    // f.cached is set for every retried asset, because names() returns null for
                    // cached entries alone. The entry is copied since the snapshot is const. The
                    // new one is saved even if the name did not match, which spares the next
                    // search this read.
                    SearchMetadataEntry entry = *f.cached;
                    entry.resourceNames = std::move(resourceNames);
                    f.newEntry = SearchMetadataUpdate{retry[m].localIdentifier, *retry[m].modificationDate, std::move(entry)};
                }
            }
        }
    }
};

// What a result says of its folder: its item identifier and which date it shows.
struct ResultLabels {
    const PhotoFolder& scope;
    std::string idPrefix;
    bool edited = false;
    bool recentWithAddedDates = false;
};

PhotoSearchResult resultOf(const photos::Asset& a, const Screen& s, const Facts& f, const std::string& fileName,
                           const std::string& contentType, std::optional<SearchFileFormat> classified,
                           const AssetUserMetaEntries& meta, const ResultLabels& labels) {
    PhotoSearchResult r;
    // The folder is part of the identifier, so the same asset found in two folders has two
    // different result identifiers.
    r.id = labels.idPrefix + encodeLocalIdentifier(a.localIdentifier);
    r.assetLocalIdentifier = a.localIdentifier;
    r.originalFilename = fileName;
    r.name = fileName;
    if (auto it = meta.find(a.localIdentifier); it != meta.end()) {
        // The custom name replaces the shown name; originalFilename keeps the file's own.
        if (it->second.customName) r.name = *it->second.customName;
        r.rating = it->second.rating;
    }
    r.isFavorite = a.favorite;
    r.date = displayDate(a, labels.scope);
    // The label says which date is shown. In the recent folder "Přidáno" needs an added date as
    // well; in the remaining cases the label keeps its default.
    if (labels.edited) {
        r.dateLabel = platform::localized("Upraveno");
    } else if (labels.recentWithAddedDates && a.addedDate) {
        r.dateLabel = platform::localized("Přidáno");
    }
    r.media = s.isVideo ? SearchMedia::video : SearchMedia::photo;
    // A size of zero or less is shown as unknown.
    r.size = f.size && *f.size > 0 ? f.size : std::nullopt;
    r.width = a.pixelWidth;
    r.height = a.pixelHeight;
    r.fileFormat = fileFormatText(classified, fileName, contentType);
    if (s.isVideo) r.duration = a.duration;
    r.point = s.point;
    return r;
}

}  // namespace

platform::Result<PhotoSearchOutcome> searchPhotos(const PhotoSearchQuery& query, const PhotoFolder& scope,
                                                  const SearchCalendar& calendar, std::size_t limit,
                                                  const SearchMetadataSnapshot& cached,
                                                  const SearchMetadataCache* cache, std::stop_token stop,
                                                  const SearchServices& services) {
    if (!hasAccess(services)) return photosAccessDeniedError();
    photos::Library& library = libraryOf(services);

    AssetFilters filters;
    filters.dateInterval = query.date.dateInterval(calendar);
    if (query.media == SearchMedia::photo) filters.mediaType = photos::MediaType::image;
    if (query.media == SearchMedia::video) filters.mediaType = photos::MediaType::video;
    filters.favoritesOnly = query.favoritesOnly;
    auto list = makeAssetList(scope, filters, stop, library);
    // Two separate tests: the first catches a failure to make the list, the next one a folder that
    // yields no list, which is an empty success.
    if (!list) return list.error();
    PhotoSearchOutcome outcome;
    if (!*list) return outcome;
    const PhotoAssetList& assets = **list;

    // Fetched once, so the screens, the name test and the finished results all use the same
    // ratings and custom names.
    const AssetUserMetaEntries meta = userMetaOf(services).allEntries();
    const std::string trimmedName = platform::trimWhitespace(query.name);
    const NameTermMatcher names(trimmedName);
    // A name of spaces alone is empty after trimming and switches the name test off.
    const bool nameTest = !trimmedName.empty();
    const auto albumTitles = nameTest ? albumTitlesByAsset(library)
                                      : std::unordered_map<std::string, std::vector<std::string>>{};
    const bool placesScope = scope.kind() == PhotoFolder::Kind::places;
    const ResultLabels labels{scope, "file/" + scope.itemIdentifier() + "/", scope.kind() == PhotoFolder::Kind::edited,
                              scope.kind() == PhotoFolder::Kind::recent && platform::systemMajorVersion() >= 26};

    std::vector<SearchMetadataUpdate> pending;
    pending.reserve(kMetadataSaveBatch);
    // Hands over the batch and starts a new one, because a moved-from vector has no promised
    // content. Without a cache to save to, the batch is dropped, which keeps pending from growing
    // through a long search.
    auto flush = [&] {
        if (!pending.empty() && cache && cache->save) {
            cache->save(std::move(pending));
            pending = {};
            pending.reserve(kMetadataSaveBatch);
        }
        pending.clear();
    };

    // Per block: the assets, the checks that need only them, then one read of the resources of the
    // cache misses, which gives both their file facts and their resource names. A cached entry holds
    // the resource names too, so the name test of a cached asset reads nothing; only an entry without
    // them (stored by an earlier version) has its resources read when its first name test fails.
    std::vector<photos::Asset> block;
    std::vector<Screen> screens;
    std::vector<std::optional<Facts>> facts;
    std::vector<const SearchMetadataEntry*> hits;
    BlockNameTest blockNames{names, meta, albumTitles, {}};
    // Declared after the list it reads, so on each return below the reader is destroyed first and
    // its thread has ended before the list goes.
    AssetBlockReader reader(assets, stop);
    for (std::size_t start = 0; start < assets.count(); start += kBlock) {
        const std::size_t end = std::min(assets.count(), start + kBlock);
        block = reader.next(start);
        screens.clear();
        // Sized by the expected range, while block and screens may be shorter after a stop. The
        // final pass must compare k with block.size() before it touches either.
        facts.assign(end - start, std::nullopt);
        for (const photos::Asset& a : block) screens.push_back(screen(a, query, meta, placesScope));
        gatherFacts(block, screens, cached, nameTest, library, hits, facts);
        std::vector<char> nameMatched(block.size(), 0);
        if (nameTest) blockNames.match(block, facts, library, nameMatched);

        for (std::size_t k = 0; k < end - start; ++k) {
            const std::size_t index = start + k;
            // Called before the stop is checked, so a stop requested inside the callback takes
            // effect at this very asset.
            if (services.willExamineAsset) services.willExamineAsset(index);
            if (stop.stop_requested() || k >= block.size()) {
                // What was read so far is still saved, since the facts hold whether or not the
                // search finishes.
                flush();
                return platform::cancellationError();
            }
            if (!screens[k].passes || !facts[k]) continue;
            Facts& f = *facts[k];
            if (f.newEntry) {
                // Collected before the name, size and format tests: an asset that fails them was
                // read all the same, and a later search can use its facts.
                pending.push_back(std::move(*f.newEntry));
                f.newEntry.reset();
                if (pending.size() >= kMetadataSaveBatch) flush();
            }
            if (nameTest && !nameMatched[k]) continue;
            if (!matches(query.size, f.size)) continue;
            // A stored type may be unknown to the registry. It then becomes public.data, for which
            // classifyFileFormat goes by the extension.
            const std::string contentType = f.cached ? knownType(f.cached->type) : f.contentType;
            const std::string fileName(f.name());
            const auto classified = classifyFileFormat(contentType, fileName);
            // An unclassified asset has no value here and so differs from any particular format.
            if (query.format != SearchFileFormat::all && classified != query.format) continue;
            // Tested when a further match turns up, not when the last place is filled. With a
            // limit of 100, exactly 100 matches are a complete result; the 101st sets truncated
            // and ends the search.
            if (outcome.results.size() >= limit) {
                outcome.truncated = true;
                flush();
                return outcome;
            }
            outcome.results.push_back(resultOf(block[k], screens[k], f, fileName, contentType, classified, meta, labels));
        }
    }
    flush();
    return outcome;
}

platform::Result<CaptureDateOptions> buildCaptureDateOptions(const SearchCalendar& calendar, const PhotoFolder& scope,
                                                             std::stop_token stop, const SearchServices& services) {
    if (!hasAccess(services)) return photosAccessDeniedError();
    // Empty filters: the pickers offer the dates of the whole folder, whatever else the query asks
    // for.
    auto list = makeAssetList(scope, {}, stop, libraryOf(services));
    if (!list) return list.error();
    CaptureDateOptions options;
    if (!*list) return options;
    const bool placesScope = scope.kind() == PhotoFolder::Kind::places;
    const PhotoAssetList& assets = **list;
    for (std::size_t i = 0; i < assets.count(); ++i) {
        // Asking for a stop every 256 assets keeps the check cheap.
        if (i % 256 == 0 && stop.stop_requested()) return platform::cancellationError();
        const photos::Asset a = assets.at(i);
        // The same location rule as in screen(), so the places folder offers no date that comes
        // solely from assets its search would reject.
        if (placesScope && !(a.location && isValidCoordinate(a.location->latitude, a.location->longitude))) continue;
        if (!a.creationDate) continue;
        options.insert(*a.creationDate, calendar);
    }
    // Catches a stop that came after the last check in the loop, so a stopped scan reports
    // cancellation.
    if (stop.stop_requested()) return platform::cancellationError();
    return options;
}

// Both functions keep a reference to the index, which must outlive the cache and the save tasks
// still queued. An empty `authorized` counts as permission.
SearchMetadataCache makeMetadataIndexCache(CatalogMetadataIndex& index, std::function<bool()> authorized) {
    SearchMetadataCache cache;
    cache.load = [&index, authorized] {
        SearchMetadataSnapshot snapshot;
        // Without permission, or with the index disabled, the snapshot is empty and a search
        // simply reads its facts from the library.
        if (authorized && !authorized()) return snapshot;
        // Held until the snapshot is complete, so `enabled` and the rows are read under one lock.
        std::lock_guard lock(index.lock);
        if (!index.enabled) return snapshot;
        auto rows = index.allEntries();
        snapshot.reserve(rows.size());
        for (auto& [id, row] : rows) {
            snapshot.emplace(id, CachedSearchMetadata{row.modified, SearchMetadataEntry{std::move(row.entry.filename),
                                                                                        std::move(row.entry.type),
                                                                                        row.entry.documentSize,
                                                                                        std::move(row.resourceNames)}});
        }
        return snapshot;
    };
    cache.save = [&index, authorized](std::vector<SearchMetadataUpdate> batch) {
        if (batch.empty()) return;
        // A shared pointer lets the posted function be copied without copying the batch.
        auto shared = std::make_shared<std::vector<SearchMetadataUpdate>>(std::move(batch));
        // Storing happens on the utility pool, so the search does not wait for it. Permission is
        // asked when the task runs, and a batch queued before it was withdrawn is dropped.
        platform::ThreadPool::utility().post([&index, authorized, shared] {
            if (authorized && !authorized()) return;
            std::vector<CatalogMetadataIndex::Entry> entries;
            entries.reserve(shared->size());
            for (auto& u : *shared) {
                entries.push_back({std::move(u.identifier), u.modified,
                                   IndexedPhotoMetadata{std::move(u.entry.filename), std::move(u.entry.type), u.entry.size},
                                   std::move(u.entry.resourceNames)});
            }
            (void)index.store(entries);
        });
    };
    return cache;
}

}  // namespace quillmere
