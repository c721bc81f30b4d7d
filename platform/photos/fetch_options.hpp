#pragma once
// Fetch options: a typed conjunction of filters and one fixed sort order, instead of a predicate language.
#include <cstddef>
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
    std::optional<Date> adjustmentDateAtOrAfter;           // assets without an adjustment date never match
    std::optional<bool> hasAdjustmentsEquals;
    bool locatedOnly = false;                              // only assets that have a location

    // Creation date descending (newest first), ties by local identifier descending, assets without a
    // creation date last. When false the source's own order holds: the order of members for a
    // collection, the order of identifiers asked for, the order of import for the whole library.
    bool sortByCreationDateDescending = false;

    // With the creation-date order: a date compared before it, newest first, so that the creation-date
    // order only breaks its ties. Assets without that date come after those with it. Fetches of assets
    // by identifier sort by the creation date alone.
    enum class LeadingDate {
        none,
        addedOrCreation,  // the added date, else the creation date
        adjustment,
        modification,
    };
    LeadingDate sortFirstByDateDescending = LeadingDate::none;

    // At most this many assets, the first ones in the fetch's order.
    std::optional<std::size_t> fetchLimit;
};

}  // namespace platform::photos
