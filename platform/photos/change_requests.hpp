#pragma once
// Change requests. A change block receives a LibraryChanges and makes requests through it; the library
// applies all of them afterwards in one transaction, all or nothing. Request objects are valid only
// inside the block that made them.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/date.hpp"
#include "platform/core/result.hpp"
#include "platform/photos/asset.hpp"
#include "platform/photos/collection.hpp"
#include "platform/photos/fetch_result.hpp"

namespace platform::photos {

class LibraryChanges;

// The identifier of an object that the block creates, readable inside the block.
struct ObjectPlaceholder {
    std::string localIdentifier;
    bool operator==(const ObjectPlaceholder&) const = default;
};

// A new asset made from a file; the file is copied into the library when the transaction commits.
class AssetCreationRequest {
public:
    ObjectPlaceholder placeholderForCreatedAsset() const;
    void setCreationDate(std::optional<Date> date);
    void setLocation(std::optional<Location> location);
    void setFavorite(bool favorite);
    void setHidden(bool hidden);
    // Replaces the subtypes read from the file.
    void setMediaSubtypes(MediaSubtypes subtypes);
    // source_type::userLibrary (the default) or source_type::cloudShared (an asset of a shared album).
    void setSourceType(SourceTypes sourceType);
    void setBurst(std::string burstIdentifier, bool representative);
    // Adds a further resource from a file (for example the paired video of a live photo); fails when the
    // file cannot be read.
    Status addResource(ResourceType type, const std::filesystem::path& file);

private:
    friend class LibraryChanges;
    AssetCreationRequest(LibraryChanges* owner, std::size_t index) : owner_(owner), index_(index) {}
    LibraryChanges* owner_;
    std::size_t index_;
};

// Changes of an existing asset. Every change moves the asset's modification date forward.
class AssetChangeRequest {
public:
    void setFavorite(bool favorite);
    void setMediaSubtypes(MediaSubtypes subtypes);

private:
    friend class LibraryChanges;
    AssetChangeRequest(LibraryChanges* owner, std::string uuid) : owner_(owner), uuid_(std::move(uuid)) {}
    LibraryChanges* owner_;
    std::string uuid_;
};

// Changes of an album (new or existing).
class AssetCollectionChangeRequest {
public:
    // Adds assets (existing ones or placeholders of this block) at the end; assets already members stay.
    void addAssets(const std::vector<std::string>& assetLocalIdentifiers);
    void addAssets(const FetchResult<Asset>& assets);
    void addAssets(const std::vector<ObjectPlaceholder>& placeholders);
    void removeAssets(const std::vector<std::string>& assetLocalIdentifiers);
    void removeAssets(const FetchResult<Asset>& assets);
    void setTitle(std::string title);
    // Present only on a creation request.
    std::optional<ObjectPlaceholder> placeholderForCreatedAssetCollection() const;

private:
    friend class LibraryChanges;
    AssetCollectionChangeRequest(LibraryChanges* owner, std::string uuid, CollectionEdits edits, bool created)
        : owner_(owner), uuid_(std::move(uuid)), edits_(edits), created_(created) {}
    LibraryChanges* owner_;
    std::string uuid_;
    CollectionEdits edits_;
    bool created_;
};

// Changes of a folder of albums (new or existing).
class CollectionListChangeRequest {
public:
    // Moves albums or folders (existing ones or placeholders of this block) into this folder, at the end.
    void addChildCollections(const std::vector<std::string>& collectionLocalIdentifiers);
    void addChildCollections(const std::vector<ObjectPlaceholder>& placeholders);
    void setTitle(std::string title);
    // Present only on a creation request.
    std::optional<ObjectPlaceholder> placeholderForCreatedCollectionList() const;

private:
    friend class LibraryChanges;
    CollectionListChangeRequest(LibraryChanges* owner, std::string uuid, CollectionEdits edits, bool created)
        : owner_(owner), uuid_(std::move(uuid)), edits_(edits), created_(created) {}
    LibraryChanges* owner_;
    std::string uuid_;
    CollectionEdits edits_;
    bool created_;
};

class LibraryChanges {
public:
    // A new asset from an image or video file; fails, with the reason, for a file that cannot become an
    // asset (no request is then made and the other requests are unaffected).
    Result<AssetCreationRequest> creationRequestForAssetFromFile(const std::filesystem::path& file);
    // Absent when the asset does not allow property edits.
    std::optional<AssetChangeRequest> changeRequest(const Asset& asset);
    // Moves the assets to "recently deleted" (kept there for 30 days).
    void deleteAssets(const std::vector<std::string>& assetLocalIdentifiers);
    void deleteAssets(const FetchResult<Asset>& assets);
    void deleteAssets(const std::vector<Asset>& assets);

    // A new user album at the top level.
    AssetCollectionChangeRequest creationRequestForAssetCollection(std::string title);
    // A new shared album; its assets are added here and only here (shared albums allow no edits).
    AssetCollectionChangeRequest creationRequestForSharedAlbum(std::string title);
    // Absent when the album allows none of add content, remove content and rename.
    std::optional<AssetCollectionChangeRequest> changeRequest(const AssetCollection& album);
    // Deletes albums (never their assets).
    void deleteAssetCollections(const std::vector<std::string>& localIdentifiers);
    void deleteAssetCollections(const std::vector<AssetCollection>& albums);
    void deleteAssetCollections(const FetchResult<AssetCollection>& albums);

    // A new folder at the top level.
    CollectionListChangeRequest creationRequestForCollectionList(std::string title);
    // Absent when the folder allows neither add content nor rename.
    std::optional<CollectionListChangeRequest> changeRequest(const CollectionList& folder);
    // Deletes folders with the albums and folders inside them (never their assets).
    void deleteCollectionLists(const std::vector<std::string>& localIdentifiers);
    void deleteCollectionLists(const std::vector<CollectionList>& folders);
    void deleteCollectionLists(const FetchResult<CollectionList>& folders);

    LibraryChanges(const LibraryChanges&) = delete;
    LibraryChanges& operator=(const LibraryChanges&) = delete;
    ~LibraryChanges();

    struct State;  // the recorded requests, read by the library
    State& state() { return *state_; }

private:
    friend class Library;
    friend class AssetCreationRequest;
    friend class AssetChangeRequest;
    friend class AssetCollectionChangeRequest;
    friend class CollectionListChangeRequest;
    explicit LibraryChanges(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform::photos
