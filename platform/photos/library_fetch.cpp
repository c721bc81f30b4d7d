// Fetches: the identifier snapshot is read in one query; asset properties are read later, a page at a time.
#include <algorithm>
#include <limits>
#include <list>
#include <unordered_map>
#include <variant>

#include "platform/core/localization.hpp"
#include "platform/photos/library_impl.hpp"

namespace platform::photos {

using detail::Catalog;
using detail::Connection;
using detail::Statement;
using detail::UuidBytes;

namespace {

// Turns fetch options into SQL with bound parameters and wraps the answers as fetch results. Asset
// fetches gather ids and uuids in two parallel vectors that AssetSource keeps, and it goes back to
// the shared catalog when an asset is loaded. Collection fetches read whole rows at once into a
// VectorSource. Query text and parameters grow together, so conditions must be added before ORDER
// BY and LIMIT, in the order of their placeholders. An unusable library, a missing connection or a
// statement that can't be prepared ends in an empty result, not an error.
constexpr std::size_t kPageSize = 256;
// Pages kept per fetch result. Listings read their assets in order, a page of records at a time; a
// result kept among a server's listings holds what it read last, so this bounds their memory.
constexpr std::size_t kCachedPages = 1;

// The rows of a page whose ids lie close together (assets listed in about the order they were added),
// read as one stretch of the table instead of one look-up per id.
const std::string& stretchQuery() {
    // The id comes first and the asset columns follow, so loadPage passes 1 to assetFromRow as the
    // first column. pageQuery keeps the same layout, which lets one loop read the rows of either
    // query.
    static const std::string sql =
        std::string("SELECT a.id, ") + detail::kAssetColumns + " FROM assets a WHERE a.id BETWEEN ?1 AND ?2";
    return sql;
}

// The page query: fixed text with kPageSize placeholders.
const std::string& pageQuery() {
    // Built on first use and then shared. The text doesn't depend on how many ids a page has,
    // since loadPage fills unused placeholders with NULL.
    static const std::string sql = [] {
        std::string s = "SELECT a.id, ";
        s += detail::kAssetColumns;
        s += " FROM assets a WHERE a.id IN (";
        for (std::size_t i = 0; i < kPageSize; ++i) s += i ? ",?" : "?";
        s += ")";
        return s;
    }();
    return sql;
}

// Position i of ids_ and position i of uuids_ describe the same asset, so any change to one vector
// must be made to the other. Identifiers come straight from uuids_ without a query; only load
// reads the catalog.
class AssetSource final : public detail::FetchSource<Asset> {
public:
    AssetSource(std::shared_ptr<Catalog> catalog, std::vector<std::int64_t> ids, std::vector<UuidBytes> uuids)
        : catalog_(std::move(catalog)), ids_(std::move(ids)), uuids_(std::move(uuids)) {}

    std::size_t count() const override { return ids_.size(); }
    std::string localIdentifier(std::size_t index) const override {
        return detail::uuidText(uuids_.at(index)) + std::string(detail::kAssetSuffix);
    }
    // Builds a new source from the chosen positions, in the order given and with repeats kept,
    // without touching the catalog. The new source starts with no cached pages, and at() throws
    // for a position out of range.
    std::shared_ptr<const detail::FetchSource<Asset>> objectsAt(std::vector<std::size_t> indexes) const override {
        std::vector<std::int64_t> ids;
        std::vector<UuidBytes> uuids;
        ids.reserve(indexes.size());
        uuids.reserve(indexes.size());
        for (std::size_t i : indexes) {
            ids.push_back(ids_.at(i));
            uuids.push_back(uuids_.at(i));
        }
        return std::make_shared<AssetSource>(catalog_, std::move(ids), std::move(uuids));
    }
    // Splits the index into a page and an offset: index 600 is page 2 (600 / 256), offset 600 -
    // 512 = 88. An index past the end gives a blank asset, whereas localIdentifier throws for it.
    Asset load(std::size_t index) const override {
        if (index >= ids_.size()) return Asset{};
        const std::size_t page = index / kPageSize;
        // Held through loadPage too, so threads that want the same page wait for one read instead
        // of each making their own. The asset is copied out before the lock is released, because
        // another load may then drop the page.
        std::lock_guard lock(mutex_);
        for (auto it = pages_.begin(); it != pages_.end(); ++it) {
            if (it->first == page) {
                // Moves the page to the front without copying its assets. The list runs from the
                // most to the least recently used page, which is what lets the last one be dropped
                // below. With a single cached page there is nothing to move.
                if (it != pages_.begin()) pages_.splice(pages_.begin(), pages_, it);
                return pages_.front().second[index - page * kPageSize];
            }
        }
        // The page is read before the list changes, so an exception from loadPage leaves the
        // cached pages as they were. Old and new page are both in memory until pop_back.
        pages_.emplace_front(page, loadPage(page));
        if (pages_.size() > kCachedPages) pages_.pop_back();
        return pages_.front().second[index - page * kPageSize];
    }

private:
    // Fills slots by position in the page, since rows may arrive in another order than the
    // snapshot's. load has checked the index, so the page holds at least one id and where.front()
    // below is valid. Neither query looks at trashed_date, so an asset moved to the trash after
    // the fetch still loads with its properties.
    std::vector<Asset> loadPage(std::size_t page) const {
        const std::size_t begin = page * kPageSize;
        // The last page may be short: with 600 ids, page 2 runs from 512 to 600 and has 88 slots.
        const std::size_t end = std::min(ids_.size(), begin + kPageSize);
        std::vector<Asset> out(end - begin);
        // An asset removed for good after the fetch keeps its identifier and nothing else.
        const auto identifiersOfTheRest = [&] {
            // Touches only the slots that no row has filled. It also serves the early returns,
            // where the whole page gets identifiers without properties.
            for (std::size_t i = begin; i < end; ++i) {
                if (out[i - begin].localIdentifier.empty()) out[i - begin].localIdentifier = localIdentifier(i);
            }
        };
        Connection* c = catalog_->connection();
        if (!c) {
            identifiersOfTheRest();
            return out;
        }
        // Where each row goes, by its id: a sorted list is cheaper than a hash table for one page.
        std::vector<std::pair<std::int64_t, std::size_t>> where;
        where.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) where.emplace_back(ids_[i], i - begin);
        std::sort(where.begin(), where.end());
        const std::int64_t lowest = where.front().first;
        const std::int64_t highest = where.back().first;
        // A stretch at most twice as long as the page costs less than the look-ups; rows between that
        // are not on the page are stepped over.
        const bool stretch = static_cast<std::uint64_t>(highest - lowest) < 2 * static_cast<std::uint64_t>(where.size());
        Statement q = c->prepare(stretch ? stretchQuery() : pageQuery());
        if (!q.valid()) {
            identifiersOfTheRest();
            return out;
        }
        if (stretch) {
            q.bind(1, lowest);
            q.bind(2, highest);
        } else {
            for (std::size_t i = begin; i < end; ++i) q.bind(static_cast<int>(i - begin + 1), ids_[i]);
            // A comparison with NULL is never true in SQL, so the padding matches no row. On a
            // last page of 88 ids, placeholders 1 to 88 carry ids and 89 to 256 are NULL.
            for (std::size_t i = end - begin; i < kPageSize; ++i) q.bindNull(static_cast<int>(i + 1));
        }
        while (q.step()) {
            const std::int64_t id = q.int64(0);
            // Slot 0 is the smallest second value, so the search lands on the first entry with
            // this id. If objectsAt was given the same position twice, the entries are (id, 0) and
            // (id, 1); the search finds the first and the loop below copies the asset to the
            // second.
            auto it = std::lower_bound(where.begin(), where.end(), std::pair<std::int64_t, std::size_t>(id, 0));
            // Only the range query can bring rows that aren't on the page.
            if (it == where.end() || it->first != id) continue;
            out[it->second] = detail::assetFromRow(q, 1);
            // An id asked for twice gets its row in both places.
            for (auto same = it + 1; same != where.end() && same->first == id; ++same) out[same->second] = out[it->second];
        }
        identifiersOfTheRest();
        return out;
    }

    // Shared ownership keeps the catalog alive for as long as a fetch result can still load assets
    // from it.
    std::shared_ptr<Catalog> catalog_;
    std::vector<std::int64_t> ids_;
    std::vector<UuidBytes> uuids_;
    // Guards pages_ alone. The ids and uuids don't change after construction and are read without
    // it. Both members are mutable because load is const but updates the cache.
    mutable std::mutex mutex_;
    mutable std::list<std::pair<std::size_t, std::vector<Asset>>> pages_;
};

// Holds complete objects in memory, so loading one needs neither a query nor a lock. Unlike
// AssetSource, its load throws for an index out of range.
template <typename T>
class VectorSource final : public detail::FetchSource<T> {
public:
    explicit VectorSource(std::vector<T> items) : items_(std::move(items)) {}
    std::size_t count() const override { return items_.size(); }
    T load(std::size_t index) const override { return items_.at(index); }
    std::shared_ptr<const detail::FetchSource<T>> objectsAt(std::vector<std::size_t> indexes) const override {
        std::vector<T> items;
        items.reserve(indexes.size());
        for (std::size_t i : indexes) items.push_back(items_.at(i));
        return std::make_shared<VectorSource<T>>(std::move(items));
    }
    std::string localIdentifier(std::size_t index) const override {
        // Collection is a variant and has no localIdentifier member of its own, so the choice must
        // be made at compile time: with a plain if, the other branch wouldn't compile for it.
        if constexpr (std::is_same_v<T, Collection>) return localIdentifierOf(items_.at(index));
        else return items_.at(index).localIdentifier;
    }

private:
    std::vector<T> items_;
};

template <typename T>
FetchResult<T> vectorResult(std::vector<T> items) {
    if (items.empty()) return {};
    return FetchResult<T>(std::make_shared<VectorSource<T>>(std::move(items)));
}

using Param = std::variant<std::int64_t, std::string>;

// SQL text with its parameters in placeholder order. bindAll matches them by position only, so a
// fragment passed with a parameter must contain exactly one "?", and one passed alone must contain
// none.
struct Query {
    std::string sql;
    std::vector<Param> params;
    void add(const char* fragment) { sql += fragment; }
    void add(const char* fragment, Param p) {
        sql += fragment;
        params.push_back(std::move(p));
    }
};

std::int64_t ns(Date d) { return nanosecondsSinceEpoch(d); }

// The condition of a smart album, appended to a query over `assets a`.
void addSmartCondition(Query& q, AssetCollectionSubtype subtype, Date now) {
    using S = AssetCollectionSubtype;
    // "subtypes != 0" lets the query read the index of assets with any subtype rather than every asset.
    auto bit = [&](std::uint64_t b) {
        q.add(" AND a.subtypes != 0 AND (a.subtypes & ?) != 0", static_cast<std::int64_t>(b));
    };
    // Every fragment begins with AND, so the query must already have a WHERE condition when this
    // is called.
    switch (subtype) {
        case S::smartAlbumFavorites: q.add(" AND a.favorite = 1"); break;
        case S::smartAlbumVideos: q.add(" AND a.media_type = 2"); break;
        case S::smartAlbumRecentlyAdded:
            // The window moves with the given time: the constant is 30 days in nanoseconds. An
            // asset with no added date is left out, because a comparison with NULL is not true.
            q.add(" AND a.added_date >= ?", ns(now) - detail::kRecentlyAddedNanoseconds);
            break;
        case S::smartAlbumBursts: q.add(" AND a.burst_representative = 1"); break;
        case S::smartAlbumScreenshots: bit(media_subtype::photoScreenshot); break;
        case S::smartAlbumSelfPortraits: bit(media_subtype::photoSelfie); break;
        case S::smartAlbumLivePhotos: bit(media_subtype::photoLive); break;
        case S::smartAlbumDepthEffect: bit(media_subtype::photoDepthEffect); break;
        case S::smartAlbumPanoramas: bit(media_subtype::photoPanorama); break;
        case S::smartAlbumTimelapses: bit(media_subtype::videoTimelapse); break;
        case S::smartAlbumSlomoVideos: bit(media_subtype::videoHighFrameRate); break;
        case S::smartAlbumScreenRecordings: bit(media_subtype::videoScreenRecording); break;
        case S::smartAlbumAnimated: bit(media_subtype::photoAnimated); break;
        case S::smartAlbumRAW: bit(media_subtype::photoRAW); break;
        case S::smartAlbumCinematic: bit(media_subtype::videoCinematic); break;
        case S::smartAlbumSpatial: bit(media_subtype::spatialMedia); break;
        case S::smartAlbumLongExposures: bit(media_subtype::photoLongExposure); break;
        // A subtype without a rule gives an empty album; adding no condition would give the whole
        // library.
        default: q.add(" AND 0"); break;
    }
}

// Filters of the options; `allSourcesByDefault` for fetches in a collection or by identifier.
// Returns false when the options can match nothing (a local identifier that is no asset identifier).
bool addFilters(Query& q, const FetchOptions& o, bool allSourcesByDefault) {
    if (!o.includeHiddenAssets) q.add(" AND a.hidden = 0");
    // A source mask in the options wins over both defaults. Without one, a fetch over the whole
    // library takes only the user library and iTunes-synced assets, while the other fetches take
    // every source.
    const SourceTypes sources = o.includeAssetSourceTypes.value_or(
        allSourcesByDefault ? source_type::all : (source_type::userLibrary | source_type::itunesSynced));
    q.add(" AND (a.source_type & ?) != 0", static_cast<std::int64_t>(sources));
    if (o.mediaTypeIn) {
        // One bit per media type lets a list of any length use a single parameter. Types 1 and 2
        // give mask 6: for media type 2, (6 >> 2) & 1 is 1, and for type 0 it is 0. An empty list
        // gives mask 0 and matches nothing. The range check keeps the shift valid for a signed
        // 64-bit value.
        std::int64_t mask = 0;
        for (MediaType t : *o.mediaTypeIn) {
            const int v = static_cast<int>(t);
            if (v >= 0 && v < 62) mask |= std::int64_t{1} << v;
        }
        q.add(" AND ((? >> a.media_type) & 1) = 1", mask);
    }
    if (o.mediaTypeEquals) q.add(" AND a.media_type = ?", static_cast<std::int64_t>(*o.mediaTypeEquals));
    if (o.localIdentifierEquals) {
        auto uuid = detail::uuidWithSuffix(*o.localIdentifierEquals, detail::kAssetSuffix);
        if (!uuid) return false;
        q.add(" AND a.uuid = ?", *uuid);
    }
    if (o.creationDateIn) {
        // The start is included and the end is not, so an asset on the boundary of two adjoining
        // intervals falls in just one. Assets without a creation date match neither condition.
        q.add(" AND a.creation_date >= ?", ns(o.creationDateIn->start));
        q.add(" AND a.creation_date < ?", ns(o.creationDateIn->end));
    }
    if (o.modificationDateAtOrAfter) q.add(" AND a.modification_date >= ?", ns(*o.modificationDateAtOrAfter));
    if (o.favoriteEquals) q.add(" AND a.favorite = ?", static_cast<std::int64_t>(*o.favoriteEquals ? 1 : 0));
    if (o.adjustmentDateAtOrAfter) q.add(" AND a.adjustment_date >= ?", ns(*o.adjustmentDateAtOrAfter));
    if (o.hasAdjustmentsEquals) {
        q.add(" AND a.has_adjustments = ?", static_cast<std::int64_t>(*o.hasAdjustmentsEquals ? 1 : 0));
    }
    if (o.locatedOnly) q.add(" AND a.latitude IS NOT NULL AND a.longitude IS NOT NULL");
    return true;
}

// The creation-date order, after the leading date when one is asked for. SQLite sorts NULL last in
// descending order, as the order wants assets without a date.
void addDateOrder(Query& q, const FetchOptions& o) {
    using Leading = FetchOptions::LeadingDate;
    switch (o.sortFirstByDateDescending) {
        case Leading::none: q.add(" ORDER BY "); break;
        case Leading::addedOrCreation: q.add(" ORDER BY coalesce(a.added_date, a.creation_date) DESC, "); break;
        case Leading::adjustment: q.add(" ORDER BY a.adjustment_date DESC, "); break;
        case Leading::modification: q.add(" ORDER BY a.modification_date DESC, "); break;
    }
    // The uuid settles ties, so assets with equal dates, or with none, keep the same order from
    // one fetch to the next. The sort in the fetch by identifiers repeats this order in memory and
    // must be changed along with it.
    q.add("a.creation_date DESC, a.uuid DESC");
}

void addLimit(Query& q, const FetchOptions& o) {
    if (!o.fetchLimit) return;
    // SQLite takes a negative LIMIT as no limit, so the value is capped before it becomes signed.
    // A limit of 0 is passed on and returns no rows.
    const std::size_t cap = std::min<std::size_t>(*o.fetchLimit, std::numeric_limits<std::int64_t>::max());
    q.add(" LIMIT ?", static_cast<std::int64_t>(cap));
}

void bindAll(Statement& s, const std::vector<Param>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        if (auto v = std::get_if<std::int64_t>(&params[i])) s.bind(index, *v);
        else s.bind(index, std::get<std::string>(params[i]));
    }
}

// Runs an identifier query ("SELECT a.id, a.uuid ...") and appends the rows.
void collectIds(Connection& c, const Query& q, std::vector<std::int64_t>& ids, std::vector<UuidBytes>& uuids) {
    Statement s = c.prepare(q.sql);
    if (!s.valid()) return;
    bindAll(s, q.params);
    while (s.step()) {
        auto bytes = detail::uuidBytes(s.text(1));
        // A row whose uuid can't be parsed is skipped before either vector grows, which keeps the
        // two in step.
        if (!bytes) continue;
        ids.push_back(s.int64(0));
        uuids.push_back(*bytes);
    }
}

FetchResult<Asset> assetResult(const std::shared_ptr<Catalog>& catalog, std::vector<std::int64_t> ids,
                               std::vector<UuidBytes> uuids) {
    if (ids.empty()) return {};
    // The vectors grew row by row and may have spare capacity, which would otherwise be held for
    // the life of the result.
    ids.shrink_to_fit();
    uuids.shrink_to_fit();
    return FetchResult<Asset>(std::make_shared<AssetSource>(catalog, std::move(ids), std::move(uuids)));
}

// True only when the options name their source types and cloudShared is among them. The collection
// queries bind it to "? OR c.subtype != 101", so without it rows of subtype 101 are left out, even
// when that subtype is asked for.
bool includesShared(const std::optional<FetchOptions>& options) {
    return options && options->includeAssetSourceTypes &&
           (*options->includeAssetSourceTypes & source_type::cloudShared) != 0;
}

// Collections: one row form for albums and folders. The member count reads only the members' index
// and the few trashed assets (every member row names an asset row: deleting an asset deletes its
// memberships), rather than every member's asset row; an album of 10,000 took milliseconds.
constexpr const char* kCollectionSelect =
    "SELECT c.uuid, c.kind, c.title, c.subtype, c.modification_date, p.uuid, c.allowed_edits, "
    "(SELECT count(*) FROM members m WHERE m.collection_id = c.id "
    " AND m.asset_id NOT IN (SELECT id FROM assets WHERE trashed_date IS NOT NULL)) "
    "FROM collections c LEFT JOIN collections p ON p.id = c.parent_id ";

std::optional<std::string> parentIdentifier(const Statement& s, int column) {
    // The parent comes from a LEFT JOIN, so its uuid is NULL for a collection at the top level,
    // which then has no parent identifier.
    auto uuid = s.optionalText(column);
    if (!uuid) return std::nullopt;
    return *uuid + std::string(detail::kFolderSuffix);
}

// Column numbers follow kCollectionSelect and must change with it. The kind decides which
// alternative the variant holds, so callers that unpack it with std::get must restrict c.kind in
// their SQL, or std::get throws.
Collection collectionFromRow(const Statement& s) {
    if (s.integer(1) == detail::kKindFolder) {
        CollectionList l;
        l.localIdentifier = s.text(0) + std::string(detail::kFolderSuffix);
        l.localizedTitle = s.optionalText(2);
        l.modificationDate = s.optionalDate(4);
        l.parentLocalIdentifier = parentIdentifier(s, 5);
        l.allowedEdits = static_cast<CollectionEdits>(s.int64(6));
        return l;
    }
    AssetCollection a;
    a.localIdentifier = s.text(0) + std::string(detail::kAlbumSuffix);
    a.localizedTitle = s.optionalText(2);
    a.assetCollectionType = AssetCollectionType::album;
    a.assetCollectionSubtype = static_cast<AssetCollectionSubtype>(s.int64(3));
    a.modificationDate = s.optionalDate(4);
    a.parentLocalIdentifier = parentIdentifier(s, 5);
    a.allowedEdits = static_cast<CollectionEdits>(s.int64(6));
    // Counts every member not in the trash, hidden ones included, so a fetch in the album with
    // filters can return fewer.
    a.estimatedAssetCount = static_cast<std::size_t>(s.int64(7));
    return a;
}

std::vector<Collection> queryCollections(Connection& c, const std::string& sql, const std::vector<Param>& params) {
    std::vector<Collection> out;
    Statement s = c.prepare(sql);
    if (!s.valid()) return out;
    bindAll(s, params);
    while (s.step()) out.push_back(collectionFromRow(s));
    return out;
}

// Made from the fixed table without a query. The asset count is left at its default, as counting
// would mean running the album's condition.
AssetCollection smartAlbum(const detail::SmartAlbumInfo& info) {
    AssetCollection a;
    a.localIdentifier = detail::smartAlbumIdentifier(info.subtype);
    a.localizedTitle = localized(info.title);
    a.assetCollectionType = AssetCollectionType::smartAlbum;
    a.assetCollectionSubtype = info.subtype;
    a.allowedEdits = 0;
    return a;
}

}  // namespace

// ---- asset fetches ----

FetchResult<Asset> Library::fetchAssets(const std::optional<FetchOptions>& options) const {
    if (!impl_->usable()) return {};
    Connection* c = impl_->db();
    if (!c) return {};
    const FetchOptions o = options.value_or(FetchOptions{});
    Query q;
    q.add("SELECT a.id, a.uuid FROM assets a WHERE a.trashed_date IS NULL");
    if (!addFilters(q, o, false)) return {};
    // The fallback order by id also suits loading: neighbouring ids on a page make it likely that
    // loadPage can read them as one range.
    if (o.sortByCreationDateDescending) addDateOrder(q, o);
    else q.add(" ORDER BY a.id");
    addLimit(q, o);
    std::vector<std::int64_t> ids;
    std::vector<UuidBytes> uuids;
    collectIds(*c, q, ids, uuids);
    return assetResult(impl_->catalog, std::move(ids), std::move(uuids));
}

FetchResult<Asset> Library::fetchAssets(const AssetCollection& collection, const std::optional<FetchOptions>& options) const {
    if (!impl_->usable()) return {};
    Connection* c = impl_->db();
    if (!c) return {};
    FetchOptions o;
    // Hidden assets are included only when no options are passed at all. Once options are given,
    // their own includeHiddenAssets decides.
    if (options) o = *options;
    else o.includeHiddenAssets = true;
    Query q;
    const bool smart = collection.assetCollectionType == AssetCollectionType::smartAlbum;
    if (smart) {
        // The rule is chosen by the identifier; the subtype stored in the collection object isn't
        // consulted.
        auto subtype = detail::smartAlbumSubtypeOf(collection.localIdentifier);
        if (!subtype) return {};
        q.add("SELECT a.id, a.uuid FROM assets a WHERE a.trashed_date IS NULL");
        addSmartCondition(q, *subtype, impl_->now());
    } else {
        auto uuid = detail::uuidWithSuffix(collection.localIdentifier, detail::kAlbumSuffix);
        if (!uuid) return {};
        q.add("SELECT a.id, a.uuid FROM collections c JOIN members m ON m.collection_id = c.id "
              "JOIN assets a ON a.id = m.asset_id WHERE c.uuid = ? AND c.kind = 1 AND a.trashed_date IS NULL",
              *uuid);
    }
    if (!addFilters(q, o, true)) return {};
    // The alias m exists only in the album query, so ordering by member position is possible only
    // there; a smart album has no stored positions.
    if (o.sortByCreationDateDescending) addDateOrder(q, o);
    else q.add(smart ? " ORDER BY a.id" : " ORDER BY m.position");
    addLimit(q, o);
    std::vector<std::int64_t> ids;
    std::vector<UuidBytes> uuids;
    collectIds(*c, q, ids, uuids);
    return assetResult(impl_->catalog, std::move(ids), std::move(uuids));
}

FetchResult<Asset> Library::fetchAssets(const std::vector<std::string>& localIdentifiers,
                                        const std::optional<FetchOptions>& options) const {
    if (!impl_->usable() || localIdentifiers.empty()) return {};
    Connection* c = impl_->db();
    if (!c) return {};
    FetchOptions o;
    if (options) o = *options;
    else o.includeHiddenAssets = true;
    std::vector<std::int64_t> ids;
    std::vector<UuidBytes> uuids;
    // Results follow the order of the request, and a repeated identifier counts only at its first
    // place. Malformed or unknown identifiers are skipped without an error.
    std::set<std::string> seen;
    for (const auto& identifier : localIdentifiers) {
        auto uuid = detail::uuidWithSuffix(identifier, detail::kAssetSuffix);
        if (!uuid || !seen.insert(*uuid).second) continue;
        Query q;
        q.add("SELECT a.id, a.uuid FROM assets a WHERE a.uuid = ? AND a.trashed_date IS NULL", *uuid);
        if (!addFilters(q, o, true)) return {};
        collectIds(*c, q, ids, uuids);
    }
    if (o.sortByCreationDateDescending && !ids.empty()) {
        // Few identifiers: sort the snapshot by loading the dates once.
        auto unsorted = assetResult(impl_->catalog, ids, uuids);
        std::vector<std::size_t> order(ids.size());
        std::vector<std::optional<Date>> dates(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            order[i] = i;
            dates[i] = unsorted.at(i).creationDate;
        }
        // Sorts positions rather than the vectors, so ids, uuids and dates stay matched. Newest
        // comes first and undated assets last: dates 10, none and 20 give the order 2, 0, 1.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            if (dates[x].has_value() != dates[y].has_value()) return dates[x].has_value();
            if (dates[x] && *dates[x] != *dates[y]) return *dates[x] > *dates[y];
            return detail::uuidText(uuids[x]) > detail::uuidText(uuids[y]);
        });
        std::vector<std::int64_t> sortedIds;
        std::vector<UuidBytes> sortedUuids;
        for (std::size_t i : order) {
            sortedIds.push_back(ids[i]);
            sortedUuids.push_back(uuids[i]);
        }
        ids = std::move(sortedIds);
        uuids = std::move(sortedUuids);
    }
    // The limit has to wait until after the sort, so that it keeps the newest assets. A LIMIT in
    // the SQL wouldn't help, as each query above asks for one uuid.
    if (o.fetchLimit && ids.size() > *o.fetchLimit) {
        ids.resize(*o.fetchLimit);
        uuids.resize(*o.fetchLimit);
    }
    return assetResult(impl_->catalog, std::move(ids), std::move(uuids));
}

// ---- collection fetches ----

FetchResult<AssetCollection> Library::fetchAssetCollections(AssetCollectionType type, AssetCollectionSubtype subtype,
                                                            const std::optional<FetchOptions>& options) const {
    if (!impl_->usable()) return {};
    std::vector<AssetCollection> out;
    // Handled before a connection is asked for, since smart albums are not stored in the catalog.
    if (type == AssetCollectionType::smartAlbum) {
        for (const auto& info : detail::smartAlbums()) {
            if (subtype == AssetCollectionSubtype::any || subtype == info.subtype) out.push_back(smartAlbum(info));
        }
        return vectorResult(std::move(out));
    }
    Connection* c = impl_->db();
    if (!c) return {};
    // Bound as 1, it makes "? OR c.subtype = ?" true for every row; bound as 0, it leaves the
    // comparison to decide. This way the statement text is the same for both cases.
    const bool any = subtype == AssetCollectionSubtype::any;
    std::string sql = std::string(kCollectionSelect) + "WHERE c.kind = 1 AND (? OR c.subtype = ?) AND (? OR c.subtype != 101) ORDER BY c.id";
    for (auto& item : queryCollections(*c, sql, {std::int64_t{any}, static_cast<std::int64_t>(subtype),
                                                 std::int64_t{includesShared(options)}})) {
        out.push_back(std::get<AssetCollection>(std::move(item)));
    }
    return vectorResult(std::move(out));
}

FetchResult<AssetCollection> Library::fetchAssetCollections(const std::vector<std::string>& localIdentifiers,
                                                            const std::optional<FetchOptions>& options) const {
    if (!impl_->usable()) return {};
    Connection* c = impl_->db();
    if (!c) return {};
    std::vector<AssetCollection> out;
    std::set<std::string> seen;
    const std::string sql = std::string(kCollectionSelect) + "WHERE c.uuid = ? AND c.kind = 1 AND (? OR c.subtype != 101)";
    for (const auto& identifier : localIdentifiers) {
        if (!seen.insert(identifier).second) continue;
        if (auto subtype = detail::smartAlbumSubtypeOf(identifier)) {
            // The identifier yields only a subtype, so the table is searched for the entry that
            // also has the title.
            for (const auto& info : detail::smartAlbums())
                if (info.subtype == *subtype) out.push_back(smartAlbum(info));
            continue;
        }
        auto uuid = detail::uuidWithSuffix(identifier, detail::kAlbumSuffix);
        if (!uuid) continue;
        for (auto& item : queryCollections(*c, sql, {*uuid, std::int64_t{includesShared(options)}})) {
            out.push_back(std::get<AssetCollection>(std::move(item)));
        }
    }
    return vectorResult(std::move(out));
}

FetchResult<CollectionList> Library::fetchCollectionLists(const std::vector<std::string>& localIdentifiers,
                                                          const std::optional<FetchOptions>&) const {
    if (!impl_->usable()) return {};
    Connection* c = impl_->db();
    if (!c) return {};
    std::vector<CollectionList> out;
    std::set<std::string> seen;
    // Restricting kind to 2 is what makes std::get<CollectionList> valid below, as
    // collectionFromRow builds a CollectionList only for kKindFolder.
    const std::string sql = std::string(kCollectionSelect) + "WHERE c.uuid = ? AND c.kind = 2";
    for (const auto& identifier : localIdentifiers) {
        if (!seen.insert(identifier).second) continue;
        auto uuid = detail::uuidWithSuffix(identifier, detail::kFolderSuffix);
        if (!uuid) continue;
        for (auto& item : queryCollections(*c, sql, {*uuid})) out.push_back(std::get<CollectionList>(std::move(item)));
    }
    return vectorResult(std::move(out));
}

FetchResult<Collection> Library::fetchTopLevelUserCollections(const std::optional<FetchOptions>& options) const {
    if (!impl_->usable()) return {};
    Connection* c = impl_->db();
    if (!c) return {};
    // Folders pass whatever their subtype is; the shared setting affects albums only. The id
    // settles the order of collections with equal positions.
    const std::string sql = std::string(kCollectionSelect) +
                            "WHERE c.parent_id IS NULL AND (c.kind = 2 OR ? OR c.subtype != 101) ORDER BY c.position, c.id";
    return vectorResult(queryCollections(*c, sql, {std::int64_t{includesShared(options)}}));
}

FetchResult<Collection> Library::fetchCollections(const CollectionList& folder, const std::optional<FetchOptions>&) const {
    if (!impl_->usable()) return {};
    Connection* c = impl_->db();
    if (!c) return {};
    auto uuid = detail::uuidWithSuffix(folder.localIdentifier, detail::kFolderSuffix);
    if (!uuid) return {};
    // If no folder has this uuid, the subquery is NULL and the comparison matches nothing. The
    // result is then empty and doesn't fall back to the top-level collections, whose parent_id is
    // NULL.
    const std::string sql = std::string(kCollectionSelect) +
                            "WHERE c.parent_id = (SELECT id FROM collections WHERE uuid = ? AND kind = 2) "
                            "ORDER BY c.position, c.id";
    return vectorResult(queryCollections(*c, sql, {*uuid}));
}

}  // namespace platform::photos
