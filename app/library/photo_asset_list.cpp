/*
 * Turns a folder and its filters into one library query, and reads dates, original resources and
 * names off assets and their resources. Both fetchAssets and makeAssetList go through fetchFolder,
 * which adds the filters and the folder's own condition to options built by baseFetchOptions.
 * makeAssetList first sets a leading sort for the edited folder and, from system version 26, for
 * the recent one. The list wraps the fetch in one of two variant alternatives that read alike, so
 * the variant records only whether the order was computed. System version checks choose which
 * date, content type or name field counts.
 */
#include "app/library/photo_asset_list.hpp"

#include <algorithm>

#include "platform/core/localization.hpp"
#include "platform/core/system_version.hpp"
#include "platform/core/type_registry.hpp"

namespace quillmere {

namespace photos = platform::photos;

namespace {

using Subtype = photos::AssetCollectionSubtype;

std::optional<photos::AssetCollection> smartAlbum(photos::Library& library, Subtype subtype) {
    return library.fetchAssetCollections(photos::AssetCollectionType::smartAlbum, subtype).first();
}

// Both conditions on the creation date at once: their overlap (empty when they do not meet).
platform::DateInterval intersect(const platform::DateInterval& a, const platform::DateInterval& b) {
    const platform::Date start = std::max(a.start, b.start);
    // The end is raised to the start when the intervals do not meet: [10, 20) and [30, 40) give
    // start 30 and smaller end 20, so the result is the empty [30, 30) and not a reversed
    // interval.
    const platform::Date end = std::max(start, std::min(a.end, b.end));
    return {start, end};
}

// Narrows a condition that is already set instead of replacing it, so a date filter and a year
// folder both hold. March to June joined with May to August leaves May to June.
void requireCreationDateIn(photos::FetchOptions& options, const platform::DateInterval& interval) {
    options.creationDateIn = options.creationDateIn ? intersect(*options.creationDateIn, interval) : interval;
}

// Without filters.now the clock is read on each call, so two calls can give slightly different
// cutoffs; makeAssetList fills in `now` beforehand for that reason.
platform::Date cutoffFor(const AssetFilters& filters) {
    return filters.now.value_or(platform::now()) - kRecentEditWindow;
}

// The date an asset counts as edited at, if it was.
std::optional<platform::Date> editDate(const photos::Asset& asset) {
    // From version 15 the adjustment timestamp alone decides. Before that, a modification date
    // counts only on an asset that has adjustments, the same distinction makeAssetList draws in
    // its query.
    if (platform::systemMajorVersion() >= 15) return asset.adjustmentTimestamp;
    return asset.hasAdjustments ? asset.modificationDate : std::nullopt;
}

}  // namespace

namespace {

// The reference points into the variant itself, so it is valid only while the list lives and is
// not assigned to.
const PhotoAssetList::Fetched& fetchOf(const std::variant<PhotoAssetList::Fetched, PhotoAssetList::Ordered>& assets) {
    if (const auto* fetched = std::get_if<PhotoAssetList::Fetched>(&assets)) return *fetched;
    return std::get<PhotoAssetList::Ordered>(assets).assets;
}

}  // namespace

std::size_t PhotoAssetList::count() const { return fetchOf(assets_).count(); }

photos::Asset PhotoAssetList::at(std::size_t index) const { return fetchOf(assets_).at(index); }

std::vector<photos::Asset> PhotoAssetList::assetsAt(std::vector<std::size_t> indexes) const {
    return assetsOf(fetchOf(assets_), std::move(indexes));
}

std::vector<photos::Asset> assetsOf(const PhotoAssetList::Fetched& fetched, std::vector<std::size_t> indexes) {
    const PhotoAssetList::Fetched part = fetched.objectsAt(std::move(indexes));
    std::vector<photos::Asset> assets;
    assets.reserve(part.count());
    // Positions here are those of the partial fetch, not of the full one: for indexes {7, 2},
    // part.at(0) is the asset that stood at 7.
    for (std::size_t i = 0; i < part.count(); ++i) assets.push_back(part.at(i));
    return assets;
}

std::string PhotoAssetList::localIdentifierAt(std::size_t index) const {
    return fetchOf(assets_).localIdentifierAt(index);
}

photos::FetchOptions baseFetchOptions(const std::optional<std::string>& localIdentifier) {
    photos::FetchOptions options;
    options.includeHiddenAssets = false;
    options.includeAssetSourceTypes = photos::source_type::userLibrary | photos::source_type::itunesSynced;
    options.mediaTypeIn = std::vector<photos::MediaType>{photos::MediaType::image, photos::MediaType::video};
    options.localIdentifierEquals = localIdentifier;
    options.sortByCreationDateDescending = true;
    return options;
}

namespace {

// The fetch of a folder's assets, starting from `options` (the base options, perhaps with an order or a
// condition of its own).
std::optional<PhotoAssetList::Fetched> fetchFolder(const PhotoFolder& folder, const AssetFilters& filters,
                                                   photos::Library& library, photos::FetchOptions options) {
    // The filters go in before the switch because several cases return their fetch directly, and
    // the year case must intersect with a date interval that is already there.
    if (filters.dateInterval) requireCreationDateIn(options, *filters.dateInterval);
    if (filters.mediaType) options.mediaTypeEquals = *filters.mediaType;
    if (filters.favoritesOnly) options.favoriteEquals = true;

    std::optional<photos::AssetCollection> source;
    switch (folder.kind()) {
        case PhotoFolder::Kind::year: {
            // A year folder without a value is looked up as year 0. No interval means no list at
            // all, which callers can tell apart from an empty fetch.
            const auto interval = yearInterval(folder.yearValue().value_or(0));
            if (!interval) return std::nullopt;
            requireCreationDateIn(options, *interval);
            return library.fetchAssets(options);
        }
        case PhotoFolder::Kind::album: {
            photos::FetchOptions lookup;
            // The lookup admits albums of every source, since a cloud-shared album is handled
            // below as well.
            lookup.includeAssetSourceTypes = photos::source_type::all;
            source = library.fetchAssetCollections({*folder.localIdentifier()}, lookup).first();
            if (!source) return std::nullopt;
            if (source->assetCollectionSubtype == Subtype::albumCloudShared) {
                // Replaces the base source types instead of adding to them; the base set of
                // user-library and synced assets does not include cloud-shared ones.
                options.includeAssetSourceTypes = photos::source_type::cloudShared;
            }
            break;
        }
        case PhotoFolder::Kind::media: {
            const auto subtype = folder.mediaCategory()->smartAlbumSubtype();
            if (!subtype) return std::nullopt;
            source = smartAlbum(library, static_cast<Subtype>(*subtype));
            break;
        }
        case PhotoFolder::Kind::favorites: source = smartAlbum(library, Subtype::smartAlbumFavorites); break;
        case PhotoFolder::Kind::videos: source = smartAlbum(library, Subtype::smartAlbumVideos); break;
        case PhotoFolder::Kind::screenshots: source = smartAlbum(library, Subtype::smartAlbumScreenshots); break;
        case PhotoFolder::Kind::recent: source = smartAlbum(library, Subtype::smartAlbumRecentlyAdded); break;
        case PhotoFolder::Kind::edited:
            // This bounds only the modification date, so fetchAssets may also list assets that
            // were modified without being adjusted. makeAssetList adds the stricter adjustment
            // condition before it calls here.
            options.modificationDateAtOrAfter = cutoffFor(filters);
            return library.fetchAssets(options);
        case PhotoFolder::Kind::library:
        case PhotoFolder::Kind::places:
            return library.fetchAssets(options);
        default:
            return std::nullopt;
    }
    // Reached by the smart-album cases when the library returned no such album.
    if (!source) return std::nullopt;
    return library.fetchAssets(*source, options);
}

}  // namespace

std::optional<PhotoAssetList::Fetched> fetchAssets(const PhotoFolder& folder, const AssetFilters& filters,
                                                   photos::Library& library) {
    return fetchFolder(folder, filters, library, baseFetchOptions(filters.localIdentifier));
}

platform::Result<std::optional<PhotoAssetList>> makeAssetList(const PhotoFolder& folder, const AssetFilters& filters,
                                                              std::stop_token stop, photos::Library& library) {
    const bool isEdited = folder.kind() == PhotoFolder::Kind::edited;
    const bool isRecent = folder.kind() == PhotoFolder::Kind::recent && platform::systemMajorVersion() >= 26;
    // One "now" for both of the edited folder's conditions.
    AssetFilters fixed = filters;
    if (isEdited && !fixed.now) fixed.now = platform::now();
    photos::FetchOptions options = baseFetchOptions(filters.localIdentifier);
    if (isEdited) {
        // Kept: assets edited on or after the cutoff, newest edit first. The library sorts and filters
        // in one query, the creation-date order breaking ties as a stable sort of the fetch would.
        if (platform::systemMajorVersion() >= 15) {
            options.adjustmentDateAtOrAfter = cutoffFor(fixed);
            options.sortFirstByDateDescending = photos::FetchOptions::LeadingDate::adjustment;
        } else {
            // The edit date is the modification date, which the folder's own condition already bounds.
            options.hasAdjustmentsEquals = true;
            options.sortFirstByDateDescending = photos::FetchOptions::LeadingDate::modification;
        }
    } else if (isRecent) {
        // Every asset, by its added date (its creation date when it has none), newest first; those
        // with neither last.
        options.sortFirstByDateDescending = photos::FetchOptions::LeadingDate::addedOrCreation;
    }
    // fetchFolder only adds conditions to the options, so the leading sort chosen above survives.
    // It gets `fixed`, not `filters`, so that its cutoff uses the same moment.
    auto fetched = fetchFolder(folder, fixed, library, std::move(options));
    // Success holding no list: the folder cannot be listed, which is not an error.
    if (!fetched) return std::optional<PhotoAssetList>();
    if (!isEdited && !isRecent) return std::optional<PhotoAssetList>(PhotoAssetList(std::move(*fetched)));
    // A re-sorted list is not given to a task that was cancelled before it began.
    if (fetched->count() > 0 && stop.stop_requested()) return platform::cancellationError();
    // The Ordered wrapper changes no data; it makes isFetched() false for a list whose order is
    // not the library's default.
    return std::optional<PhotoAssetList>(PhotoAssetList(PhotoAssetList::Ordered{std::move(*fetched)}));
}

std::optional<platform::Date> displayDate(const photos::Asset& asset, const PhotoFolder& folder) {
    switch (folder.kind()) {
        case PhotoFolder::Kind::recent:
            // Matches the recent folder's sort by added date, then creation date, so the shown
            // dates follow the order of the list.
            if (platform::systemMajorVersion() >= 26 && asset.addedDate) return asset.addedDate;
            return asset.creationDate;
        case PhotoFolder::Kind::edited:
            return editDate(asset);
        default:
            return asset.creationDate;
    }
}

std::string resourceContentType(const photos::AssetResource& resource) {
    if (platform::systemMajorVersion() >= 26) return resource.uniformTypeIdentifier;
    // The identifier passes only when the registry entry carries exactly the same one; a missing
    // entry or one with a different identifier gives public.data.
    const platform::UTTypeInfo* info = platform::typeInfo(resource.uniformTypeIdentifier);
    return info && info->identifier == resource.uniformTypeIdentifier ? resource.uniformTypeIdentifier
                                                                       : std::string("public.data");
}

namespace {

// The resource type of an asset's original; absent for media types without one.
std::optional<photos::ResourceType> originalResourceType(const photos::Asset& asset) {
    switch (asset.mediaType) {
        case photos::MediaType::image: return photos::ResourceType::photo;
        case photos::MediaType::video: return photos::ResourceType::video;
        default: return std::nullopt;
    }
}

// The match is moved out, leaving its element in the vector moved-from. Callers must not use that
// element afterwards; both callers here let the vector go.
std::optional<photos::AssetResource> firstOfType(std::vector<photos::AssetResource>& resources,
                                                 photos::ResourceType wanted) {
    for (photos::AssetResource& resource : resources) {
        if (resource.type == wanted) return std::move(resource);
    }
    return std::nullopt;
}

}  // namespace

std::optional<PrimaryResource> primaryResource(const photos::Asset& asset, photos::Library& library) {
    const auto wanted = originalResourceType(asset);
    // Checked before the query, so an asset that is neither image nor video costs no resource
    // read.
    if (!wanted) return std::nullopt;
    auto resources = library.resources(asset);
    auto resource = firstOfType(resources, *wanted);
    if (!resource) return std::nullopt;
    return PrimaryResource{asset, std::move(*resource)};
}

// Keeps one slot per asset, so results line up by index: an image, an asset without an original
// and a video give a photo, an absent entry and a video.
std::vector<std::optional<photos::AssetResource>> primaryResources(std::span<const photos::Asset> assets,
                                                                   photos::Library& library) {
    std::vector<std::optional<photos::AssetResource>> out(assets.size());
    // One batched call for the whole span; the loop relies on resources[i] belonging to assets[i].
    auto resources = library.resources(assets);
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (const auto wanted = originalResourceType(assets[i])) out[i] = firstOfType(resources[i], *wanted);
    }
    return out;
}

// Copies the match instead of moving it, because the caller keeps its resources. It needs no
// library, which suits callers that have already read them.
std::optional<photos::AssetResource> primaryResourceAmong(const photos::Asset& asset,
                                                         const std::vector<photos::AssetResource>& resources) {
    const auto wanted = originalResourceType(asset);
    if (!wanted) return std::nullopt;
    for (const photos::AssetResource& resource : resources) {
        if (resource.type == *wanted) return resource;
    }
    return std::nullopt;
}

std::string resourceOwnName(const photos::AssetResource& resource) {
    if (platform::systemMajorVersion() >= 27) return resource.filename.empty() ? std::string("Soubor") : resource.filename;
    return resource.originalFilename;
}

// Unlike resourceOwnName, an empty file name stays empty here, so the "Soubor" placeholder does
// not become a searchable name and positions still match the resources.
std::vector<std::string> resourceSearchNames(const std::vector<photos::AssetResource>& resources) {
    const bool current = platform::systemMajorVersion() >= 27;
    std::vector<std::string> names;
    names.reserve(resources.size());
    for (const photos::AssetResource& resource : resources) names.push_back(current ? resource.filename : resource.originalFilename);
    return names;
}

platform::Error photosAccessDeniedError() {
    return platform::makeError(platform::kFileProviderErrorDomain, platform::fp_error::notAuthenticated,
                               platform::localized("Quillmere potřebuje přístup ke knihovně Fotky."));
}

}  // namespace quillmere
