#pragma once
// Fetch options: a typed conjunction of filters and one fixed sort order, instead of a predicate language.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/date.hpp"
#include "platform/photos/photo_types.hpp"

namespace platform::photos {

struct FetchOptions {
    // Hidden assets are left out unless asked for.
    bool includeHiddenAssets = false;
    // Source types to include. Absent: user library and synced assets for asset fetches; for collection
    // fetches, shared albums are included only when this holds source_type::cloudShared.
    std::optional<SourceTypes> includeAssetSourceTypes;

    // Filters, all joined by AND; an absent filter is left out.
    std::optional<std::vector<MediaType>> mediaTypeIn;   // media type in the set
    std::optional<MediaType> mediaTypeEquals;
    std::optional<std::string> localIdentifierEquals;
    std::optional<DateInterval> creationDateIn;            // [start, end)
    std::optional<Date> modificationDateAtOrAfter;
    std::optional<bool> favoriteEquals;

    // Creation date descending (newest first), ties by local identifier descending, assets without a
    // creation date last. When false the source's own order holds: the order of members for a
    // collection, the order of identifiers asked for, the order of import for the whole library.
    bool sortByCreationDateDescending = false;
};

}  // namespace platform::photos
