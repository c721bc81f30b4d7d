#pragma once
// The folder tree of the library as the location shows it: fixed folders with Czech names, the media
// types, the user's album folders and albums and the shared albums, every name unique among its
// siblings. Built anew from the library on each load and never stored.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/photos/library.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

// Names of albums and album folders are cut to this many UTF-8 bytes before a tag is added.
inline constexpr std::size_t kCollectionNameLimit = 200;
// Between the names of an album picker's path.
inline constexpr std::string_view kAlbumPathSeparator = " \u203A ";

// One row of an album picker: the entry and the names along its path joined by " › ".
struct AlbumChoice {
    FolderEntry entry;
    std::string title;

    const PhotoFolder& id() const { return entry.folder; }
    bool operator==(const AlbumChoice&) const = default;
};

using FolderEntryMap = std::unordered_map<PhotoFolder, FolderEntry>;

class PhotoCollectionTree {
public:
    // An album or album folder read from the library, before it is named.
    struct Collection {
        PhotoFolder folder;  // album or albumFolder
        std::optional<std::string> title;
        CollectionEdits edits;
    };

    // Every folder of the tree except the root.
    FolderEntryMap entries;
    // The children of each folder that has any, in insertion order (not display order).
    std::unordered_map<PhotoFolder, std::vector<FolderEntry>> childrenByParent;

    // The whole tree from the library as it is now. Never fails: without access it holds the fixed and
    // media-type entries only.
    static PhotoCollectionTree load(platform::photos::Library& library = platform::photos::Library::shared());

    // The fixed folders and the media types, in their order.
    static std::vector<FolderEntry> fixedEntries();

    // The children of a folder in display order; empty for a folder without children or not in the tree.
    std::vector<FolderEntry> children(const PhotoFolder& folder) const;
    // Depth first, each entry before its children, siblings in display order.
    std::vector<FolderEntry> allEntries() const;
    // The folders that can be picked as an album, in allEntries order.
    std::vector<AlbumChoice> albumChoices() const;

    bool operator==(const PhotoCollectionTree&) const = default;

private:
    // Names and inserts the collections under a parent; returns the folders placed.
    std::vector<PhotoFolder> placeCollections(std::vector<Collection> collections, const PhotoFolder& parent);
    void insert(FolderEntry entry);
};

// One entry per creation year in the library (1 to 9999), newest first, under `dates`.
std::vector<FolderEntry> yearFolderEntries(platform::photos::Library& library = platform::photos::Library::shared());

// The album folders whose names changed between two trees, by identifier; absent when the trees differ
// in anything else.
std::optional<std::vector<FolderEntry>> albumFolderRenames(const FolderEntryMap& previous, const FolderEntryMap& current);

// The key under which two sibling names clash: case- and width-folded, canonically composed; accents count.
std::string siblingNameKey(std::string_view name);

// Display order: stable, ascending by the localized standard comparison of the names.
void sortFolderEntries(std::vector<FolderEntry>& entries);

// Stable in-place sorts of integers under a caller's ordering (true when the first comes before the second).
using IntegerOrdering = std::function<bool(int, int)>;
void sortWithComparator(std::vector<int>& values, const IntegerOrdering& comesBefore);
void sortIntegers(std::vector<int>& values, const IntegerOrdering& comesBefore);

}  // namespace quillmere
