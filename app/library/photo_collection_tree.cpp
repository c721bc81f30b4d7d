/*
 * Builds the tree of folders shown for the library, gives siblings distinct names, and derives
 * flat listings from it. PhotoCollectionTree::load inserts the fixed entries, walks the user's
 * albums and album folders from the top down, then adds albums the walk missed and the shared
 * ones. Each batch goes through placeCollections, which chooses names and calls insert, the step
 * that keeps `entries` and `childrenByParent` in agreement. The readers children, allEntries and
 * albumChoices build on one another in that order. Listing the years and comparing two entry maps
 * for renames work without a tree.
 */
#include "app/library/photo_collection_tree.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "app/library/asset_file_name.hpp"
#include "app/library/photo_asset_list.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"

namespace quillmere {

namespace photos = platform::photos;

namespace {

using Kind = PhotoFolder::Kind;

// Folder lists met while building, so that their own children can be fetched.
using RememberedLists = std::unordered_map<PhotoFolder, photos::CollectionList>;

// Asks about each operation separately, so an album may allow adding but not removing; one that
// allows neither gets an empty set.
CollectionEdits albumEdits(const photos::AssetCollection& album) {
    CollectionEdits edits;
    if (album.canPerform(photos::CollectionEditOperation::addContent)) edits.insert(CollectionEdits::addAssets);
    if (album.canPerform(photos::CollectionEditOperation::removeContent)) edits.insert(CollectionEdits::removeAssets);
    return edits;
}

// Every subtype except the cloud-shared one counts, so this is wider than albums made by hand. The
// sweep at the end of load applies the same subtype test.
bool isUserAlbum(const photos::AssetCollection& album) {
    return album.assetCollectionType == photos::AssetCollectionType::album &&
           album.assetCollectionSubtype != photos::AssetCollectionSubtype::albumCloudShared;
}

// The title may be absent here; placeCollections supplies the fallback name.
PhotoCollectionTree::Collection collectAlbum(const photos::AssetCollection& album) {
    return {PhotoFolder::album(album.localIdentifier), album.localizedTitle, albumEdits(album)};
}

// An album folder or a user album of the library; anything else (smart folders, smart and shared
// albums) is no collection of the tree.
std::optional<PhotoCollectionTree::Collection> collectUserCollection(const photos::Collection& object,
                                                                      RememberedLists& remembered) {
    if (const auto* list = std::get_if<photos::CollectionList>(&object)) {
        if (list->collectionListType != photos::CollectionListType::folder) return std::nullopt;
        PhotoFolder folder = PhotoFolder::albumFolder(list->localIdentifier);
        // Stored before the folder is returned, because collectionsInParent can fetch a folder's
        // children only through the list object remembered here.
        remembered.insert_or_assign(folder, *list);
        CollectionEdits edits;
        if (list->canPerform(photos::CollectionEditOperation::addContent)) edits.insert(CollectionEdits::addCollections);
        if (list->canPerform(photos::CollectionEditOperation::rename)) edits.insert(CollectionEdits::rename);
        return PhotoCollectionTree::Collection{std::move(folder), list->localizedTitle, edits};
    }
    // Relies on a collection being either a list or an album; std::get throws for anything else.
    const auto& album = std::get<photos::AssetCollection>(object);
    if (!isUserAlbum(album)) return std::nullopt;
    return collectAlbum(album);
}

// Gives the direct children only; load descends by calling it again for each album folder it has
// placed. Folder lists found on the way are added to `remembered`.
std::vector<PhotoCollectionTree::Collection> collectionsInParent(const PhotoFolder& parent, photos::Library& library,
                                                                 RememberedLists& remembered) {
    photos::FetchResult<photos::Collection> fetched;
    if (parent.kind() == Kind::albums) {
        fetched = library.fetchTopLevelUserCollections();
    } else if (parent.kind() == Kind::albumFolder) {
        auto it = remembered.find(parent);
        // A folder that was not collected earlier has no list object and counts as empty, so
        // parents must be handled before their children.
        if (it == remembered.end()) return {};
        fetched = library.fetchCollections(it->second);
    } else {
        return {};
    }
    std::vector<PhotoCollectionTree::Collection> out;
    for (const photos::Collection& object : fetched) {
        if (auto c = collectUserCollection(object, remembered)) out.push_back(std::move(*c));
    }
    return out;
}

}  // namespace

// Two names with equal keys count as the same name among siblings: "Léto" and "LÉTO" collide, and
// so do full-width and normal-width letters. Normalizing last makes composed and decomposed
// accents equal as well. The key serves comparison only; the entry keeps its own spelling.
std::string siblingNameKey(std::string_view name) {
    return platform::toNfc(platform::foldText(name, {.caseInsensitive = true, .widthInsensitive = true}));
}

// Entries whose names compare equal keep the order they came in.
void sortFolderEntries(std::vector<FolderEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return platform::localizedStandardCompare(a.name, b.name) < 0;
    });
}

// The ordering must be strict: false for equal values and consistent between calls. With one that
// answers true for equal values, such as `<=`, the behaviour of std::stable_sort is undefined.
void sortWithComparator(std::vector<int>& values, const IntegerOrdering& comesBefore) {
    std::stable_sort(values.begin(), values.end(), comesBefore);
}

void sortIntegers(std::vector<int>& values, const IntegerOrdering& comesBefore) {
    sortWithComparator(values, comesBefore);
}

std::vector<FolderEntry> PhotoCollectionTree::fixedEntries() {
    const CollectionEdits none;
    const PhotoFolder root = PhotoFolder::root();
    // The Czech text is what gets passed to localization, so the name in the entry may be in
    // another language.
    auto entry = [](PhotoFolder folder, std::string_view czech, PhotoFolder parent, CollectionEdits edits) {
        return FolderEntry{std::move(folder), platform::localized(czech), std::move(parent), edits};
    };
    std::vector<FolderEntry> out{
        entry(PhotoFolder::library(), "Kompletní knihovna", root, none),
        entry(PhotoFolder::albums(), "Alba", root, CollectionEdits::addCollections),
        entry(PhotoFolder::additional(), "Další alba", root, none),
        entry(PhotoFolder::mediaTypes(), "Typy médií", root, none),
        entry(PhotoFolder::sharedAlbums(), "Sdílená alba", root, none),
        entry(PhotoFolder::favorites(), "Oblíbené", PhotoFolder::additional(), none),
        entry(PhotoFolder::recent(), "Nedávno přidané", PhotoFolder::additional(), none),
        entry(PhotoFolder::edited(), "Nedávno upravené", PhotoFolder::additional(), none),
        entry(PhotoFolder::places(), "Místa", PhotoFolder::additional(), none),
        entry(PhotoFolder::dates(), "Podle roku", PhotoFolder::additional(), none),
        entry(PhotoFolder::videos(), "Videa", PhotoFolder::mediaTypes(), none),
        entry(PhotoFolder::screenshots(), "Snímky obrazovky", PhotoFolder::mediaTypes(), none),
    };
    for (MediaCategory category : MediaCategory::allCases()) {
        // A category whose smart album this system lacks (spatial media before 15) is not listed.
        if (!category.smartAlbumSubtype()) continue;
        out.push_back(FolderEntry{PhotoFolder::media(category), category.displayName(), PhotoFolder::mediaTypes(), none});
    }
    return out;
}

// Appends to the parent's children but replaces in `entries`, so inserting a folder twice would
// list it twice under its parent. placeCollections avoids this by checking `entries` first.
void PhotoCollectionTree::insert(FolderEntry entry) {
    childrenByParent[entry.parent].push_back(entry);
    // Copied out beforehand, because the next line needs the folder as the key while it moves the
    // whole entry into the value.
    PhotoFolder folder = entry.folder;
    entries.insert_or_assign(std::move(folder), std::move(entry));
}

// Names the collections and inserts them under the parent, and returns only those newly placed, so
// that load can descend into them.
std::vector<PhotoFolder> PhotoCollectionTree::placeCollections(std::vector<Collection> collections,
                                                               const PhotoFolder& parent) {
    // Starts from the names already under this parent. load places into "Alba" twice, and the
    // second batch must not repeat a name of the first.
    std::unordered_set<std::string> usedKeys;
    if (auto it = childrenByParent.find(parent); it != childrenByParent.end()) {
        for (const FolderEntry& child : it->second) usedKeys.insert(siblingNameKey(child.name));
    }

    // Identifier order, so that the same library always gives the same names: every album before
    // every album folder, each in the order of its encoded identifiers.
    std::vector<std::pair<std::string, Collection>> sorted;
    sorted.reserve(collections.size());
    for (Collection& c : collections) {
        // Read before the collection is moved into the pair.
        std::string id = c.folder.itemIdentifier();
        sorted.emplace_back(std::move(id), std::move(c));
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<PhotoFolder> placed;
    for (auto& [identifier, collection] : sorted) {
        // A folder already anywhere in the tree stays where it was first placed. This keeps the
        // final sweep from repeating nested albums, and keeps load from visiting an album folder
        // twice.
        if (entries.count(collection.folder)) continue;
        const std::string fallback =
            platform::localized(collection.folder.kind() == Kind::albumFolder ? "Složka" : "Album");
        const std::string base = sanitizeFileName(collection.title.value_or(""), fallback, kCollectionNameLimit);

        std::string candidate = base;
        std::string key = siblingNameKey(candidate);
        // The first collection in identifier order keeps the plain name and later ones get a tag
        // made from their own identifier. With two albums titled "Léto", the first stays "Léto"
        // and the second becomes "Léto", the separator and its hash.
        if (usedKeys.count(key)) {
            const std::string tagged = base + std::string(kNameTagSeparator) + shortHash(identifier);
            candidate = tagged;
            key = siblingNameKey(candidate);
            // Reached only when the tagged name is taken as well: it then tries the endings "-2",
            // "-3" and so on. The loop ends because the set of used keys is finite.
            for (int k = 2; usedKeys.count(key); ++k) {
                candidate = tagged + "-" + std::to_string(k);
                key = siblingNameKey(candidate);
            }
        }
        usedKeys.insert(key);
        // Copies the folder, which the next line still needs in order to return it.
        insert(FolderEntry{collection.folder, std::move(candidate), parent, collection.edits});
        placed.push_back(std::move(collection.folder));
    }
    return placed;
}

PhotoCollectionTree PhotoCollectionTree::load(photos::Library& library) {
    photos::FetchOptions sharedOptions;
    // Shared albums are asked for with their own source type, and below they get an empty edit set
    // whatever the library would allow.
    sharedOptions.includeAssetSourceTypes = photos::source_type::cloudShared;
    std::vector<Collection> sharedCollections;
    for (const photos::AssetCollection& album : library.fetchAssetCollections(
             photos::AssetCollectionType::album, photos::AssetCollectionSubtype::albumCloudShared, sharedOptions)) {
        sharedCollections.push_back({PhotoFolder::album(album.localIdentifier), album.localizedTitle, {}});
    }

    PhotoCollectionTree tree;
    // Comes before any placement, so that the fixed children already occupy their names and
    // folders.
    for (FolderEntry& entry : fixedEntries()) tree.insert(std::move(entry));

    RememberedLists remembered;
    // Folders still to be expanded. A folder is pushed only after the fetch of its parent has
    // remembered its list, which is the order collectionsInParent needs.
    std::vector<PhotoFolder> stack{PhotoFolder::albums()};
    while (!stack.empty()) {
        const PhotoFolder folder = std::move(stack.back());
        stack.pop_back();
        // The fetch runs first, as an argument, and fills `remembered` with the subfolders that
        // the loop below pushes.
        auto placed = tree.placeCollections(collectionsInParent(folder, library, remembered), folder);
        for (PhotoFolder& child : placed) {
            if (child.kind() == Kind::albumFolder) stack.push_back(std::move(child));
        }
    }

    // Albums that neither the top level nor any folder returned still appear, under "Alba".
    std::vector<Collection> allAlbums;
    // Fetches every album again, nested ones included; those the walk has placed are dropped by
    // placeCollections.
    for (const photos::AssetCollection& album :
         library.fetchAssetCollections(photos::AssetCollectionType::album, photos::AssetCollectionSubtype::any)) {
        if (album.assetCollectionSubtype != photos::AssetCollectionSubtype::albumCloudShared) {
            allAlbums.push_back(collectAlbum(album));
        }
    }
    tree.placeCollections(std::move(allAlbums), PhotoFolder::albums());
    tree.placeCollections(std::move(sharedCollections), PhotoFolder::sharedAlbums());
    return tree;
}

// Sorts a copy on each call, since `childrenByParent` keeps insertion order. A folder that is
// unknown or has no children gives an empty list.
std::vector<FolderEntry> PhotoCollectionTree::children(const PhotoFolder& folder) const {
    auto it = childrenByParent.find(folder);
    if (it == childrenByParent.end()) return {};
    std::vector<FolderEntry> out = it->second;
    sortFolderEntries(out);
    return out;
}

// Lists each entry directly before its descendants, siblings in name order; the root itself is
// left out. albumChoices depends on parents coming first.
std::vector<FolderEntry> PhotoCollectionTree::allEntries() const {
    std::vector<FolderEntry> out;
    out.reserve(entries.size());
    std::vector<FolderEntry> stack = children(PhotoFolder::root());
    // The stack is read from its end, so siblings go in reversed. With A and B at the top and A1
    // and A2 inside A, the stack is B, A; taking A pushes A2, A1, and the output is A, A1, A2, B.
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        FolderEntry entry = std::move(stack.back());
        stack.pop_back();
        // Must be read before the entry is moved into the output, as it uses the entry's folder.
        std::vector<FolderEntry> below = children(entry.folder);
        out.push_back(std::move(entry));
        stack.insert(stack.end(), below.rbegin(), below.rend());
    }
    return out;
}

// Offers the entries that stand for a single album or smart album, each titled with its full path.
// An album "Praha" in the folder "Cesty" gets "Alba", "Cesty" and "Praha" joined by the separator.
std::vector<AlbumChoice> PhotoCollectionTree::albumChoices() const {
    std::unordered_map<PhotoFolder, std::vector<std::string>> paths;
    std::vector<AlbumChoice> out;
    for (const FolderEntry& entry : allEntries()) {
        std::vector<std::string> path;
        // Top-level entries find nothing, as the root has no path, and begin with their own name.
        if (auto it = paths.find(entry.parent); it != paths.end()) path = it->second;
        path.push_back(entry.name);
        switch (entry.folder.kind()) {
            case Kind::album:
            case Kind::media:
            case Kind::favorites:
            case Kind::videos:
            case Kind::screenshots:
            case Kind::recent: {
                std::string title;
                for (std::size_t i = 0; i < path.size(); ++i) {
                    if (i) title += kAlbumPathSeparator;
                    title += path[i];
                }
                out.push_back(AlbumChoice{entry, std::move(title)});
                break;
            }
            // These only hold other entries: they are not offered themselves but pass their path
            // on to their children.
            case Kind::albumFolder:
            case Kind::albums:
            case Kind::additional:
            case Kind::mediaTypes:
            case Kind::sharedAlbums:
                paths.insert_or_assign(entry.folder, std::move(path));
                break;
            // The library, edited, places and dates entries are neither offered nor needed as a
            // path.
            default:
                break;
        }
    }
    return out;
}

std::vector<FolderEntry> yearFolderEntries(photos::Library& library) {
    // From the newest asset down, one asset per year: the newest one created before the start of the
    // year found last. A library spanning twenty years costs twenty indexed look-ups, not a read of
    // every asset.
    std::vector<int> years;
    // The base options matter twice: their newest-first order makes a limit of one asset give the
    // newest, and their conditions keep hidden assets from creating a year.
    photos::FetchOptions options = baseFetchOptions();
    options.fetchLimit = 1;
    for (;;) {
        const auto newest = library.fetchAssets(options).first();
        // Assets without a creation date come last: the first of them means no dated asset is left.
        if (!newest || !newest->creationDate) break;
        const int year = platform::utcYear(*newest->creationDate);
        years.push_back(year);
        // Dates go no further back than the earliest one a date can hold.
        const auto interval = platform::gregorianYearInterval(year);
        // Stops when nothing earlier can be asked for; otherwise the next interval would be
        // missing or empty.
        if (!interval || interval->start <= platform::Date::min()) break;
        // The end is exclusive, so the year just found is left out and each pass moves strictly
        // back. After an asset from 2024 the bound is the start of 2024; if the next newest is
        // from 2021, the years between cost no look-up.
        options.creationDateIn = platform::DateInterval{platform::Date::min(), interval->start};
    }

    std::vector<FolderEntry> out;
    out.reserve(years.size());
    for (int year : years) {
        // The years come out newest first and without repeats, in the order the loop found them.
        out.push_back(FolderEntry{*PhotoFolder::year(year), std::to_string(year), PhotoFolder::dates(), {}});
    }
    return out;
}

// Tells whether the two maps differ only by renamed album folders. Absent means that something
// else changed, an empty list that nothing did, and otherwise the list holds the renamed entries
// with their new names.
std::optional<std::vector<FolderEntry>> albumFolderRenames(const FolderEntryMap& previous, const FolderEntryMap& current) {
    // Equal sizes, together with every current folder being found in `previous`, prove that both
    // maps hold the same folders, so additions and removals need no second pass.
    if (previous.size() != current.size()) return std::nullopt;
    std::vector<FolderEntry> renamed;
    for (const auto& [folder, entry] : current) {
        auto it = previous.find(folder);
        if (it == previous.end()) return std::nullopt;
        const FolderEntry& before = it->second;
        if (before.parent != entry.parent || before.edits != entry.edits) return std::nullopt;
        // Names that differ only in how an accent is encoded, one character or a letter plus a
        // combining mark, count as unchanged.
        if (platform::canonicallyEqual(before.name, entry.name)) continue;
        // A new name on any other kind, a plain album included, makes the whole answer absent,
        // even if folder renames were already collected.
        if (folder.kind() != Kind::albumFolder) return std::nullopt;
        renamed.push_back(entry);
    }
    // Orders the result by encoded identifier, so that it does not depend on the map's iteration
    // order.
    std::vector<std::pair<std::string, FolderEntry>> keyed;
    keyed.reserve(renamed.size());
    for (FolderEntry& e : renamed) keyed.emplace_back(e.folder.itemIdentifier(), std::move(e));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FolderEntry> out;
    out.reserve(keyed.size());
    for (auto& [id, e] : keyed) out.push_back(std::move(e));
    return out;
}

}  // namespace quillmere
