#pragma once
// The search engine: one filter set over one scope of the photo library, at most `limit` hits and
// whether there were more. Per-asset file facts (file name, type, size) come from a snapshot of the
// metadata cache while the asset's modification date is unchanged; facts read anew go back to the
// cache in batches of 128.
//
// Usage, from a background task:
//     auto snapshot = cache ? cache->load() : SearchMetadataSnapshot{};
//     auto outcome = searchPhotos(query, PhotoFolder::library(), makeSearchCalendar(), 200, snapshot,
//                                 cache ? &*cache : nullptr, stopToken);
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/library/asset_user_meta_store.hpp"
#include "app/search/photo_search_query.hpp"
#include "app/search/photo_search_result.hpp"
#include "app/search/search_calendar.hpp"
#include "platform/core/result.hpp"
#include "platform/photos/library.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

class CatalogMetadataIndex;

// Cached file facts of one asset: its Finder file name (assetFileName), the uniform type identifier
// of its original, the original's byte size, and the names of all its resources (resourceSearchNames)
// for the name test, so that a search of cached assets reads no resources at all. Without the names
// (an entry an earlier version stored) the name test reads them from the library.
struct SearchMetadataEntry {
    std::string filename;
    std::string type;
    std::optional<std::int64_t> size;
    std::optional<std::vector<std::string>> resourceNames = std::nullopt;
    bool operator==(const SearchMetadataEntry&) const = default;
};

struct CachedSearchMetadata {
    // The asset's modification date the entry was read at, as seconds since 2001-01-01 UTC exactly as
    // the index stores it; the entry is valid only while the asset's date gives the same number.
    double modified = 0;
    SearchMetadataEntry entry;
};
using SearchMetadataSnapshot = std::unordered_map<std::string, CachedSearchMetadata>;

struct SearchMetadataUpdate {
    std::string identifier;
    platform::Date modified;
    SearchMetadataEntry entry;
};

// The cache behind the search: `load` gives the whole cache (thread-safe; may block, it runs on the
// search task before the engine), `save` takes a batch and must return at once.
struct SearchMetadataCache {
    std::function<SearchMetadataSnapshot()> load;
    std::function<void(std::vector<SearchMetadataUpdate>)> save;
};

// A cache over the catalog server's metadata index. `authorized` tells whether read-write access is
// fully authorized: only then is the index read or written. Saves run on the utility pool under the
// index's own lock. The index must outlive the cache.
SearchMetadataCache makeMetadataIndexCache(CatalogMetadataIndex& index, std::function<bool()> authorized);

inline constexpr std::size_t kSearchResultLimit = 200;
inline constexpr std::size_t kMetadataSaveBatch = 128;

struct PhotoSearchOutcome {
    std::vector<PhotoSearchResult> results;
    bool truncated = false;
};

// What the engine reaches outside itself; the defaults are the application's shared objects.
struct SearchServices {
    platform::photos::Library* library = nullptr;        // Library::shared() when null
    AssetUserMetaStore* userMeta = nullptr;              // AssetUserMetaStore::shared() when null
    std::function<platform::photos::AuthorizationStatus()> authorization;  // the library's when empty
    // Called with each asset's index before its cancellation check (tests stop a search part-way).
    std::function<void(std::size_t)> willExamineAsset;
};

// Throws nothing: fails with photosAccessDeniedError without read-write or limited access, with the
// cancellation error when `stop` is requested (after handing the pending batch to the cache).
platform::Result<PhotoSearchOutcome> searchPhotos(const PhotoSearchQuery& query, const PhotoFolder& scope,
                                                  const SearchCalendar& calendar, std::size_t limit,
                                                  const SearchMetadataSnapshot& cached,
                                                  const SearchMetadataCache* cache, std::stop_token stop = {},
                                                  const SearchServices& services = {});

// Album titles per asset local identifier, in album order; albums without a title are left out.
std::unordered_map<std::string, std::vector<std::string>> albumTitlesByAsset(
    platform::photos::Library& library = platform::photos::Library::shared());

// The capture dates of a scope's assets (the places scope counts only assets with a valid location).
platform::Result<CaptureDateOptions> buildCaptureDateOptions(const SearchCalendar& calendar, const PhotoFolder& scope,
                                                             std::stop_token stop = {},
                                                             const SearchServices& services = {});

// RAW, HEIC or JPEG from a content type, with the file name's extension standing in for a generic
// or dynamic type; never `all`.
std::optional<SearchFileFormat> classifyFileFormat(std::string_view contentType, std::string_view fileName);

// The platform's test of a coordinate: finite, latitude within ±90 and longitude within ±180.
bool isValidCoordinate(double latitude, double longitude);

}  // namespace quillmere
