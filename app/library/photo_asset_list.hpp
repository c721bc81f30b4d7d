#pragma once
// Which assets a folder lists and in which order, the date a folder shows for an asset, an asset's
// original resource and its content type, and the error for missing access to the library.
#include <cstddef>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/date.hpp"
#include "platform/core/error.hpp"
#include "platform/core/result.hpp"
#include "platform/photos/library.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

// The edited folder and the re-sort of the recent folder look back this far.
inline constexpr std::chrono::seconds kRecentEditWindow{7'776'000};  // 90 days

// Conditions that a listing adds to its folder's own, all joined by AND; absent ones are left out.
struct AssetFilters {
    std::optional<std::string> localIdentifier;
    std::optional<platform::DateInterval> dateInterval;  // creation date, start inclusive, end exclusive
    std::optional<platform::photos::MediaType> mediaType;
    bool favoritesOnly = false;
    // The moment the 90-day window of the edited folder ends; the current time when absent.
    std::optional<platform::Date> now;
};

// The assets of one folder: a lazy fetch result in the library's order, or in a computed order.
class PhotoAssetList {
public:
    using Fetched = platform::photos::FetchResult<platform::photos::Asset>;
    // Assets in a computed order. Like a fetch in the library's order it holds only their identifiers
    // and reads them a page at a time, so a long re-sorted folder costs no more than any other.
    struct Ordered {
        Fetched assets;
    };

    explicit PhotoAssetList(Fetched fetched) : assets_(std::move(fetched)) {}
    explicit PhotoAssetList(Ordered ordered) : assets_(std::move(ordered)) {}

    bool isFetched() const { return std::holds_alternative<Fetched>(assets_); }
    std::size_t count() const;
    // The asset at a 0-based index below count().
    platform::photos::Asset at(std::size_t index) const;
    // The assets at these indexes (distinct, each below count()), in this order, read apart from the
    // list's own pages: readers of several parts of one list at once neither wait for each other nor
    // push each other's pages out.
    std::vector<platform::photos::Asset> assetsAt(std::vector<std::size_t> indexes) const;
    // The local identifier at an index, without loading a fetched asset.
    std::string localIdentifierAt(std::size_t index) const;

private:
    std::variant<Fetched, Ordered> assets_;
};

// The assets of a fetch at these indexes, read as `PhotoAssetList::assetsAt` reads them.
std::vector<platform::photos::Asset> assetsOf(const PhotoAssetList::Fetched& fetched, std::vector<std::size_t> indexes);

// The options every asset fetch starts from: no hidden assets, user-library and synced assets only,
// images and videos only, optionally one local identifier, newest creation date first.
platform::photos::FetchOptions baseFetchOptions(const std::optional<std::string>& localIdentifier = std::nullopt);

// The fetch of a folder's assets; absent for a folder that lists no assets, an album that no longer
// exists, a smart album the library lacks and a year without interval.
std::optional<PhotoAssetList::Fetched> fetchAssets(
    const PhotoFolder& folder, const AssetFilters& filters = {},
    platform::photos::Library& library = platform::photos::Library::shared());

// The folder's asset list: `edited` (and `recent` from system version 26) re-sorted by their own date,
// newest first (the library sorts them in its query); every other folder as its fetch. Fails only with
// the cancellation error, when `stop` is requested before a non-empty re-sorted list is handed out.
platform::Result<std::optional<PhotoAssetList>> makeAssetList(
    const PhotoFolder& folder, const AssetFilters& filters = {}, std::stop_token stop = {},
    platform::photos::Library& library = platform::photos::Library::shared());

// The date a folder shows for an asset.
std::optional<platform::Date> displayDate(const platform::photos::Asset& asset, const PhotoFolder& folder);

// The uniform type identifier of a resource; public.data when the identifier is not a known type
// (before system version 26).
std::string resourceContentType(const platform::photos::AssetResource& resource);

struct PrimaryResource {
    platform::photos::Asset asset;
    platform::photos::AssetResource resource;
};
// The original of an image (the first photo resource) or a video (the first video resource); absent
// for other media types or when there is none.
std::optional<PrimaryResource> primaryResource(
    const platform::photos::Asset& asset, platform::photos::Library& library = platform::photos::Library::shared());

// The primary resource of each asset (the resource primaryResource gives), in the order of `assets`,
// read with one query per few hundred assets.
std::vector<std::optional<platform::photos::AssetResource>> primaryResources(
    std::span<const platform::photos::Asset> assets,
    platform::photos::Library& library = platform::photos::Library::shared());

// The primary resource among an asset's resources (the one primaryResource gives).
std::optional<platform::photos::AssetResource> primaryResourceAmong(
    const platform::photos::Asset& asset, const std::vector<platform::photos::AssetResource>& resources);

// The name under which the library presents a resource: from system version 27 its file name ("Soubor"
// when it has none), before it its original name.
std::string resourceOwnName(const platform::photos::AssetResource& resource);

// The names by which the name search knows an asset's resources, in their order: from system version
// 27 each resource's file name (an empty text when it has none), before it each one's original name.
std::vector<std::string> resourceSearchNames(const std::vector<platform::photos::AssetResource>& resources);

// File Provider error -1000 "Quillmere potřebuje přístup ke knihovně Fotky.".
platform::Error photosAccessDeniedError();

}  // namespace quillmere
