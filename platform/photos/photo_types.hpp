#pragma once
// The enumerations and constants of the photo library: media types and subtypes, source types,
// resource types, collection types and subtypes, edit operations and authorization states. The raw
// values are fixed: they are stored in the catalog and compared by callers.
#include <cstdint>

#include "platform/photos/media_metadata.hpp"

namespace platform::photos {

enum class MediaType : int { unknown = 0, image = 1, video = 2, audio = 3 };

// Bit set of an asset's media subtypes: the media_subtype bits of media_metadata.hpp.
using MediaSubtypes = std::uint64_t;

// Bit set of asset source types.
using SourceTypes = std::uint32_t;
namespace source_type {
inline constexpr SourceTypes none = 0;
inline constexpr SourceTypes userLibrary = 1;
inline constexpr SourceTypes cloudShared = 2;
inline constexpr SourceTypes itunesSynced = 4;
inline constexpr SourceTypes all = 7;
}  // namespace source_type

enum class ResourceType : int {
    photo = 1,
    video = 2,
    audio = 3,
    alternatePhoto = 4,
    fullSizePhoto = 5,
    fullSizeVideo = 6,
    adjustmentData = 7,
    pairedVideo = 8,  // the video of a live photo
    adjustmentBasePhoto = 9,
    fullSizePairedVideo = 10,
    adjustmentBasePairedVideo = 11,
    adjustmentBaseVideo = 12,
};

enum class AssetCollectionType : int { album = 1, smartAlbum = 2 };

// Subtypes of asset collections. `any` matches every subtype in fetches.
enum class AssetCollectionSubtype : std::int64_t {
    albumRegular = 2,
    albumCloudShared = 101,
    smartAlbumGeneric = 200,
    smartAlbumPanoramas = 201,
    smartAlbumVideos = 202,
    smartAlbumFavorites = 203,
    smartAlbumTimelapses = 204,
    smartAlbumRecentlyAdded = 206,
    smartAlbumBursts = 207,
    smartAlbumSlomoVideos = 208,
    smartAlbumSelfPortraits = 210,
    smartAlbumScreenshots = 211,
    smartAlbumDepthEffect = 212,
    smartAlbumLivePhotos = 213,
    smartAlbumAnimated = 214,
    smartAlbumLongExposures = 215,
    smartAlbumRAW = 217,
    smartAlbumCinematic = 218,
    smartAlbumSpatial = 219,
    smartAlbumScreenRecordings = 220,
    any = 9223372036854775807,
};

enum class CollectionListType : int { folder = 2 };

// Edit operations of asset collections and collection lists (`canPerform`).
enum class CollectionEditOperation : int {
    deleteContent = 1,
    removeContent = 2,
    addContent = 3,
    createContent = 4,
    rearrangeContent = 5,
    deleteCollection = 6,
    rename = 7,
};

// Edit operations of assets.
enum class AssetEditOperation : int { deleteAsset = 1, content = 2, properties = 3 };

enum class AccessLevel : int { addOnly = 1, readWrite = 2 };

enum class AuthorizationStatus : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };

// Whether the library may be read: access authorized, or limited to the assets the user chose.
constexpr bool accessGranted(AuthorizationStatus status) {
    return status == AuthorizationStatus::authorized || status == AuthorizationStatus::limited;
}

// The kinds of objects in the change history.
enum class ObjectType : int { asset = 1, assetCollection = 2, collectionList = 3 };

// Errors of the photo library itself (domain and codes).
inline constexpr const char* kPhotosErrorDomain = "PHPhotosErrorDomain";
namespace photos_error {
inline constexpr long internalError = -1;
inline constexpr long changeNotSupported = 3300;
inline constexpr long invalidResource = 3302;
inline constexpr long accessUserDenied = 3311;
inline constexpr long libraryUnavailable = 3114;
inline constexpr long persistentChangeTokenExpired = 3105;
}  // namespace photos_error

}  // namespace platform::photos
