#pragma once
// The photo library: a library folder with an SQLite catalog ("catalog.sqlite"), the original files
// ("originals/") and cached derivatives ("derivatives/"). Fetches, change requests, change tokens and
// history, change observers, resource data and image requests.
//
// Thread safety: every function may be called from any thread. Reads run concurrently (one SQLite
// connection per thread); change transactions run one at a time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/core/files.hpp"
#include "platform/core/result.hpp"
#include "platform/photos/asset.hpp"
#include "platform/photos/change_requests.hpp"
#include "platform/photos/change_token.hpp"
#include "platform/photos/collection.hpp"
#include "platform/photos/fetch_options.hpp"
#include "platform/photos/fetch_result.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/photo_types.hpp"

namespace platform::photos {

// Image request options.
enum class ImageDeliveryMode : int { opportunistic = 0, highQualityFormat = 1, fastFormat = 2 };
enum class ImageResizeMode : int { none = 0, fast = 1, exact = 2 };

struct ImageRequestOptions {
    // Synchronous requests call the handler once, on the calling thread, before requestImage returns.
    bool synchronous = false;
    // Opportunistic asynchronous requests first deliver a degraded (smaller) result, then the final one.
    ImageDeliveryMode deliveryMode = ImageDeliveryMode::opportunistic;
    ImageResizeMode resizeMode = ImageResizeMode::fast;
    bool networkAccessAllowed = false;  // accepted for callers' sake; every original is local
};

struct ImageResult {
    std::optional<DecodedImage> image;
    bool degraded = false;   // a further, final result follows
    bool cancelled = false;  // the request was cancelled; no image
    std::optional<Error> error;
};

using ImageRequestId = std::int32_t;
using DataRequestId = std::int32_t;
using ObserverId = std::uint64_t;

// A renderer of an asset's original: (file, media type, target width, target height, content mode).
using ImageRendererFunction =
    std::function<Result<DecodedImage>(const std::filesystem::path&, int, int, int, ContentMode)>;

// Test hook of resource data requests: slower delivery, another chunk size, a failure after N bytes.
struct DataDeliveryHook {
    std::chrono::milliseconds delayPerChunk{0};
    std::size_t chunkSize = 0;                     // 0: the normal 1 MiB
    std::optional<std::uint64_t> failAfterBytes;  // deliver at most this many bytes, then fail
};

// One asset in "recently deleted".
struct TrashedAsset {
    Asset asset;
    Date deletionDate;
    Date expiryDate;  // when it is removed for good (deletion date + 30 days)
};

// Whether opening a folder that holds no catalog makes a new, empty library there.
enum class LibraryCreation { whenMissing, never };

class Library {
public:
    // The per-process library: $QUILLMERE_PHOTO_LIBRARY, else "Photo Library" in the pictures folder.
    // Only the latter is made when missing: a folder named in the environment must hold a library.
    static Library& shared();
    // The folder the shared library uses, made absolute.
    static std::filesystem::path defaultLibraryFolder();

    // A library in the given folder (a relative path is taken against the working folder, once). A
    // missing folder or catalog is made (the folder 0700, the catalog 0600) when `creation` allows it. A
    // folder that cannot be used (no library in it, owned by another user, open to others, read-only, or
    // with a damaged catalog or one of another version) gives a library whose openStatus() tells why;
    // every fetch of it is empty and every change fails with that error. Group and others lose read
    // access to a library folder of this user and to its catalog files.
    explicit Library(std::filesystem::path folder, LibraryCreation creation = LibraryCreation::whenMissing);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Whether the folder and its catalog could be opened, and the error when not (which names the folder
    // or the catalog).
    Status openStatus() const;
    // The folder as given, made absolute.
    const std::filesystem::path& folder() const;
    // The library's own identity (an upper-case UUID), kept in the catalog.
    std::string libraryIdentifier() const;

    // Authorization (per user). The state lives in $XDG_CONFIG_HOME/photo-library/authorization (0..4);
    // $PHOTO_LIBRARY_AUTHORIZATION (a number or notDetermined, restricted, denied, authorized, limited)
    // overrides it. Cheap and thread-safe; read anew on every call.
    static AuthorizationStatus authorizationStatus(AccessLevel level);
    // Asks for access: "not determined" becomes "authorized" (kept in the file), or, while a prompter is
    // installed, what the person answers it; the handler gets the resulting state on another thread.
    static void requestAuthorization(AccessLevel level, std::function<void(AuthorizationStatus)> handler);

    // A question to the person at the screen, installed by a program with windows: it calls `answer` once,
    // on any thread, with whether access is allowed. Empty removes it.
    using AuthorizationPrompter = std::function<void(std::function<void(bool allowed)> answer)>;
    static void setAuthorizationPrompter(AuthorizationPrompter prompter);
    // Stores a decision for every process of this user; notDetermined forgets it, so the next request
    // asks again.
    static Status setAuthorizationStatus(AuthorizationStatus status);

    // Asked before a change that deletes assets moves them to "recently deleted", with how many; on false
    // the change fails with the user-cancelled error and nothing is changed. Runs on the thread that
    // applies the change. Empty removes it.
    using DeletionConfirmer = std::function<bool(std::size_t count)>;
    static void setDeletionConfirmer(DeletionConfirmer confirmer);

    // Fetches. Without read-write or limited access each returns an empty result.
    // Assets of the library; absent options: hidden assets and shared-album assets left out.
    FetchResult<Asset> fetchAssets(const std::optional<FetchOptions>& options = std::nullopt) const;
    // Assets of an album, shared album or smart album; absent options: every member in album order.
    FetchResult<Asset> fetchAssets(const AssetCollection& collection,
                                   const std::optional<FetchOptions>& options = std::nullopt) const;
    // Assets with the given identifiers, in the order asked for (unknown and deleted ones left out).
    FetchResult<Asset> fetchAssets(const std::vector<std::string>& localIdentifiers,
                                   const std::optional<FetchOptions>& options = std::nullopt) const;
    // Albums or smart albums of a type and subtype (AssetCollectionSubtype::any for all).
    FetchResult<AssetCollection> fetchAssetCollections(AssetCollectionType type, AssetCollectionSubtype subtype,
                                                       const std::optional<FetchOptions>& options = std::nullopt) const;
    // Albums, shared albums and smart albums by identifier, in the order asked for.
    FetchResult<AssetCollection> fetchAssetCollections(const std::vector<std::string>& localIdentifiers,
                                                       const std::optional<FetchOptions>& options = std::nullopt) const;
    // Folders by identifier, in the order asked for.
    FetchResult<CollectionList> fetchCollectionLists(const std::vector<std::string>& localIdentifiers,
                                                     const std::optional<FetchOptions>& options = std::nullopt) const;
    // Albums and folders at the top level, in their order (shared albums left out).
    FetchResult<Collection> fetchTopLevelUserCollections(const std::optional<FetchOptions>& options = std::nullopt) const;
    // The albums and folders inside a folder, in their order.
    FetchResult<Collection> fetchCollections(const CollectionList& folder,
                                             const std::optional<FetchOptions>& options = std::nullopt) const;

    // The resources of an asset, in order; empty for an asset that has been deleted.
    std::vector<AssetResource> resources(const Asset& asset) const;
    // The resources of each asset, as resources(asset) gives them, in the order of `assets`; read with
    // one query per few hundred assets instead of one per asset.
    std::vector<std::vector<AssetResource>> resources(std::span<const Asset> assets) const;

    // Change requests. The block only records requests; they are applied afterwards in one SQLite
    // transaction, all or nothing. performChanges runs the block and the completion on the library
    // thread; performChangesAndWait runs the block on the calling thread and returns when the
    // transaction has committed or failed. Observers are never called inside performChangesAndWait.
    void performChanges(std::function<void(LibraryChanges&)> block, std::function<void(Status)> completion);
    Status performChangesAndWait(const std::function<void(LibraryChanges&)>& block);

    // The token of the last commit; a change made by performChangesAndWait is reflected when it returns.
    ChangeToken currentChangeToken() const;
    // The commits after a token, oldest first. Fails for a token of another library, a token newer than
    // the library, or one older than the kept history (the last 10,000 commits).
    Result<std::vector<PersistentChange>> fetchPersistentChanges(const ChangeToken& since) const;

    // Change observers, called on the library thread after each commit of this process and after commits
    // of other processes (seen through the "changes" file). After unregister returns, the observer is
    // not running (unless it unregisters itself) and is not called again.
    ObserverId registerChangeObserver(std::function<void(const LibraryChange&)> observer);
    void unregisterChangeObserver(ObserverId id);

    // A read-only descriptor of the resource's stored data, for copies that the kernel makes itself
    // (copy_file_range). Fails as requestData does: without access, or when the resource has no data.
    Result<UniqueFd> openResourceData(const AssetResource& resource) const;

    // Streams a resource's stored data in order, in chunks of at most 1 MiB, on an I/O thread. onDone is
    // called once at the end: success, the read error, or the cancellation error after cancelDataRequest.
    DataRequestId requestData(const AssetResource& resource, std::function<void(std::string_view)> onChunk,
                              std::function<void(Status)> onDone);
    // Stops a running data request; no chunk is delivered after it returns.
    void cancelDataRequest(DataRequestId id);

    // An oriented image of the asset scaled to the target size (no upscaling); a video gives its first
    // frame. The handler may be called twice for opportunistic asynchronous requests (degraded first).
    ImageRequestId requestImage(const Asset& asset, int targetWidth, int targetHeight, ContentMode contentMode,
                                const ImageRequestOptions& options, std::function<void(const ImageResult&)> handler);
    // Cancels an asynchronous request; its handler then gets one result with `cancelled` set, unless the
    // final result was delivered already.
    void cancelImageRequest(ImageRequestId id);

    // "Recently deleted": the assets in it, newest deletion first; restore puts assets back; empty
    // removes them and their files for good. Assets older than 30 days are removed at each commit.
    std::vector<TrashedAsset> trashedAssets() const;
    Status restoreTrashedAssets(const std::vector<std::string>& localIdentifiers);
    Status emptyTrash();

    // Test hooks.
    // Inserts assets straight into the catalog, in one commit, without files (a resource row of type
    // photo or video pointing at no stored file is added when withResource is set); gives their
    // identifiers. Identifiers and added dates are assigned when empty.
    Result<std::vector<std::string>> insertAssetsForTesting(std::vector<Asset> assets, bool withResource = false);
    void setDataDeliveryHookForTesting(DataDeliveryHook hook);
    // Whether such a hook shapes data requests now: copiers that would read openResourceData stream
    // through requestData instead, so that the hook is seen.
    bool shapesDataDeliveryForTesting() const;
    // Replaces the image renderer (for example by one that counts calls or fails).
    void setImageRendererForTesting(ImageRendererFunction renderer);
    // Makes every asynchronous image request deliver a degraded result before the final one, whatever
    // its delivery mode.
    void setAlwaysDeliverDegradedFirstForTesting(bool on);
    // Replaces the clock of modification, added and deletion dates.
    void setNowForTesting(std::function<Date()> now);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform::photos
