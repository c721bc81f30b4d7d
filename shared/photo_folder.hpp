#pragma once
// Folder identities: the folders of the photo library as Finder and the application's windows show
// them, their text identifiers (the File Provider item identifiers) and the identifiers of the assets
// listed in them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/date.hpp"
#include "shared/media_category.hpp"

namespace quillmere {

// The File Provider host's identifiers of the root container and of the working set.
inline constexpr std::string_view kRootContainerItemIdentifier = "root";
inline constexpr std::string_view kWorkingSetContainerItemIdentifier = "working-set";

class PhotoFolder {
public:
    // The cases in their fixed order; the ordinal feeds the hash.
    enum class Kind : std::uint8_t {
        root,
        workingSet,
        library,
        albums,
        additional,
        mediaTypes,
        sharedAlbums,
        favorites,
        videos,
        screenshots,
        recent,
        edited,
        places,
        dates,
        year,
        album,
        albumFolder,
        media,
    };

    // The root container.
    PhotoFolder() = default;

    static PhotoFolder root() { return PhotoFolder(Kind::root); }
    static PhotoFolder workingSet() { return PhotoFolder(Kind::workingSet); }
    static PhotoFolder library() { return PhotoFolder(Kind::library); }
    static PhotoFolder albums() { return PhotoFolder(Kind::albums); }
    static PhotoFolder additional() { return PhotoFolder(Kind::additional); }
    static PhotoFolder mediaTypes() { return PhotoFolder(Kind::mediaTypes); }
    static PhotoFolder sharedAlbums() { return PhotoFolder(Kind::sharedAlbums); }
    static PhotoFolder favorites() { return PhotoFolder(Kind::favorites); }
    static PhotoFolder videos() { return PhotoFolder(Kind::videos); }
    static PhotoFolder screenshots() { return PhotoFolder(Kind::screenshots); }
    static PhotoFolder recent() { return PhotoFolder(Kind::recent); }
    static PhotoFolder edited() { return PhotoFolder(Kind::edited); }
    static PhotoFolder places() { return PhotoFolder(Kind::places); }
    static PhotoFolder dates() { return PhotoFolder(Kind::dates); }
    // Absent outside 1 to 9999: such a folder's identifier would never parse back.
    static std::optional<PhotoFolder> year(long long year);
    // `localIdentifier` is the library local identifier of an asset collection.
    static PhotoFolder album(std::string localIdentifier);
    // `localIdentifier` is the library local identifier of a collection list.
    static PhotoFolder albumFolder(std::string localIdentifier);
    static PhotoFolder media(MediaCategory category);

    Kind kind() const { return kind_; }
    // The payloads; absent for the other cases.
    std::optional<int> yearValue() const;
    std::optional<std::string> localIdentifier() const;  // album and albumFolder
    std::optional<MediaCategory> mediaCategory() const;

    // The folder identifier: the File Provider item identifier of this folder.
    std::string itemIdentifier() const;

    bool operator==(const PhotoFolder& other) const = default;

private:
    explicit PhotoFolder(Kind kind) : kind_(kind) {}

    // Only the payload of the case is ever set; the others keep their defaults, so that the defaulted
    // equality compares exactly the case and its payload.
    Kind kind_ = Kind::root;
    int year_ = 0;
    std::string localIdentifier_;
    MediaCategory category_ = MediaCategory::selfies;
};

// Free form of PhotoFolder::itemIdentifier.
inline std::string itemIdentifier(const PhotoFolder& folder) { return folder.itemIdentifier(); }

// What Finder may do with a listed folder; coded as the integer of its bits.
struct CollectionEdits {
    std::int64_t rawValue = 0;

    static const CollectionEdits addCollections;  // 1: albums and album folders may be created inside
    static const CollectionEdits rename;          // 2: the folder may be renamed
    static const CollectionEdits addAssets;       // 4: assets may be added to this album
    static const CollectionEdits removeAssets;    // 8: assets may be removed from this album

    constexpr bool contains(CollectionEdits o) const { return (rawValue & o.rawValue) == o.rawValue; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr void insert(CollectionEdits o) { rawValue |= o.rawValue; }
    constexpr void remove(CollectionEdits o) { rawValue &= ~o.rawValue; }
    constexpr CollectionEdits operator|(CollectionEdits o) const { return {rawValue | o.rawValue}; }
    constexpr CollectionEdits operator&(CollectionEdits o) const { return {rawValue & o.rawValue}; }
    constexpr bool operator==(const CollectionEdits&) const = default;
};
inline constexpr CollectionEdits CollectionEdits::addCollections{1};
inline constexpr CollectionEdits CollectionEdits::rename{2};
inline constexpr CollectionEdits CollectionEdits::addAssets{4};
inline constexpr CollectionEdits CollectionEdits::removeAssets{8};

// One listed folder; `folder` is also its identity.
struct FolderEntry {
    PhotoFolder folder;
    std::string name;
    PhotoFolder parent;
    CollectionEdits edits;

    const PhotoFolder& id() const { return folder; }
    bool operator==(const FolderEntry&) const = default;
};

// Standard Base64 of the UTF-8 bytes with the padding kept, then "/" as "_" and "+" as "-".
std::string encodeLocalIdentifier(std::string_view localIdentifier);

// The folder named by an item identifier, or absent.
std::optional<PhotoFolder> parseFolderIdentifier(std::string_view identifier);

// An asset as shown in one folder: "file/<folder identifier>/<encoded local identifier>", or the
// alternate form "file-<n>/..." with n of 2 or more.
struct AssetIdentifier {
    PhotoFolder folder;
    std::string localIdentifier;
    bool operator==(const AssetIdentifier&) const = default;
};
std::optional<AssetIdentifier> parseAssetIdentifier(std::string_view identifier);

// [1 January of the year, 1 January of the next year) at GMT; absent outside 1 to 9999.
std::optional<platform::DateInterval> yearInterval(long long year);

}  // namespace quillmere

template <>
struct std::hash<quillmere::PhotoFolder> {
    std::size_t operator()(const quillmere::PhotoFolder& folder) const noexcept;
};
