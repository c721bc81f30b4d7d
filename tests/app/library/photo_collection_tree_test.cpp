/*
 * Generates small photo libraries and checks what the collection tree makes of them: unique
 * sibling names, nesting, display order, album choices, year folders and the detection of folder
 * renames. A test fills the fixture's library first and loads a tree afterwards, because a loaded
 * tree is a snapshot that later library changes do not reach. Entries are then looked up by
 * PhotoFolder, as a shown name may carry a tag derived from the identifier. Where identifier order
 * decides a result, the test compares the identifiers itself instead of relying on creation order.
 */
#include "app/library/photo_collection_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/library/asset_file_name.hpp"
#include "platform/core/text.hpp"
#include "test_library.hpp"

namespace quillmere {
namespace {

using testing::ScopedSystemVersion;
using testing::TestLibrary;
using testing::utcDate;

// Stands between a title and its tag, so a clashing "rodina" is expected as "rodina", this
// separator and then the tag.
const std::string kDot = " \u00B7 ";

std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// A missing folder records a non-fatal failure and yields an empty static entry, so the calling
// test goes on without dereferencing end(). Otherwise the reference points into the tree's map,
// and the tree must outlive it.
const FolderEntry& entryOf(const PhotoCollectionTree& tree, const PhotoFolder& folder) {
    static const FolderEntry missing{};
    auto it = tree.entries.find(folder);
    EXPECT_NE(it, tree.entries.end()) << folder.itemIdentifier();
    return it == tree.entries.end() ? missing : it->second;
}

// Identifiers are made while the test runs, so the expected tag has to be computed from them and
// cannot be a literal.
std::string tagOf(const PhotoFolder& folder) { return shortHash(folder.itemIdentifier()); }

class PhotoCollectionTreeTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so albums and authorization set in one
    // test do not reach the next.
    TestLibrary lib_;
};

TEST_F(PhotoCollectionTreeTest, WithoutAccessOnlyFixedAndMediaEntries) {
    // Made while access is still granted, so the empty album lists below come from the denial and
    // not from an empty library.
    lib_.createAlbum("Dovolená");
    lib_.setAuthorization("denied");
    // The two versions lie on either side of 15, where the spatial media entry appears: 24 entries
    // at 14 and 25 at 27.
    for (int version : {14, 27}) {
        SCOPED_TRACE(version);
        ScopedSystemVersion system(version);
        const PhotoCollectionTree tree = PhotoCollectionTree::load(lib_.library());
        EXPECT_EQ(tree.entries.size(), version >= 15 ? 25u : 24u);
        EXPECT_EQ(tree.entries.count(PhotoFolder::media(MediaCategory::spatial)), version >= 15 ? 1u : 0u);
        EXPECT_TRUE(tree.children(PhotoFolder::albums()).empty());
        EXPECT_TRUE(tree.children(PhotoFolder::sharedAlbums()).empty());
        EXPECT_EQ(names(tree.children(PhotoFolder::root())),
                  (std::vector<std::string>{"Alba", "Další alba", "Kompletní knihovna", "Sdílená alba", "Typy médií"}));

        std::vector<std::string> titles;
        for (const AlbumChoice& c : tree.albumChoices()) titles.push_back(c.title);
        // A choice's title is the path of names from the top level down, joined by U+203A.
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Další alba \u203A Oblíbené"), titles.end());
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Další alba \u203A Nedávno přidané"), titles.end());
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Typy médií \u203A Videa"), titles.end());
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Typy médií \u203A Snímky obrazovky"), titles.end());
        EXPECT_NE(std::find(titles.begin(), titles.end(), "Typy médií \u203A Selfie"), titles.end());
        // 13 or 12 media types, videos, screenshots, favourites, recently added; nothing else.
        EXPECT_EQ(titles.size(), (version >= 15 ? 13u : 12u) + 4u);
    }
}

// The text in `what` becomes part of the test's name, and `clash` tells whether the two titles
// count as the same name among siblings.
struct ClashCase {
    const char* what;
    std::string first;
    std::string second;
    bool clash;
};

class SiblingNames : public PhotoCollectionTreeTest, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(SiblingNames, LaterIdentifierGetsTheTagOnAClash) {
    const ClashCase& c = GetParam();
    const std::string a = lib_.createAlbum(c.first);
    const std::string b = lib_.createAlbum(c.second);
    const PhotoCollectionTree tree = PhotoCollectionTree::load(lib_.library());
    PhotoFolder fa = PhotoFolder::album(a), fb = PhotoFolder::album(b);
    std::string titleA = c.first, titleB = c.second;
    // The smaller identifier keeps the plain title, and creation order does not tell which album
    // has it. The titles are swapped together with the folders so that each stays with its own
    // album.
    if (fb.itemIdentifier() < fa.itemIdentifier()) {
        std::swap(fa, fb);
        std::swap(titleA, titleB);
    }
    EXPECT_EQ(entryOf(tree, fa).name, titleA);
    EXPECT_EQ(entryOf(tree, fb).name, c.clash ? titleB + kDot + tagOf(fb) : titleB);
    EXPECT_EQ(entryOf(tree, fa).parent, PhotoFolder::albums());
}

// Case, character width and Unicode composition are ignored when names are compared, while an
// accent keeps them apart: "Léto" clashes with "LÉTO" but not with "Leto". GoogleTest requires the
// generated suffixes to be unique and free of spaces and punctuation, hence the single words.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiblingNames,
    ::testing::Values(ClashCase{"case", "Léto", "LÉTO", true},
                      ClashCase{"width", "Trip 2024", "Ｔｒｉｐ ２０２４", true},
                      ClashCase{"decomposed", "L\u00E9to", "Le\u0301to", true},
                      ClashCase{"accent", "Leto", "Léto", false},
                      ClashCase{"different", "Hory", "Moře", false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(PhotoCollectionTreeTest, AlbumKeepsThePlainNameBeforeAFolderOfTheSameTitle) {
    const std::string album = lib_.createAlbum("Rodina");
    const std::string folder = lib_.createFolder("rodina");
    const PhotoCollectionTree tree = PhotoCollectionTree::load(lib_.library());
    // The expectation is fixed by kind, album before folder, and is not picked by comparing
    // identifiers as in SiblingNames.
    EXPECT_EQ(entryOf(tree, PhotoFolder::album(album)).name, "Rodina");
    const FolderEntry& f = entryOf(tree, PhotoFolder::albumFolder(folder));
    EXPECT_EQ(f.name, "rodina" + kDot + tagOf(PhotoFolder::albumFolder(folder)));
    // The permitted edits differ by kind: a folder takes new collections and can be renamed, while
    // an album takes and gives up assets.
    EXPECT_EQ(f.edits, CollectionEdits::addCollections | CollectionEdits::rename);
    EXPECT_EQ(entryOf(tree, PhotoFolder::album(album)).edits, CollectionEdits::addAssets | CollectionEdits::removeAssets);
}

TEST_F(PhotoCollectionTreeTest, UntitledAlbumsGetTagsAndACounterWhenTheTaggedNameIsTaken) {
    const std::string folder = lib_.createFolder("Výlety");
    std::vector<PhotoFolder> albums;
    for (int i = 0; i < 3; ++i) albums.push_back(PhotoFolder::album(lib_.createAlbum("", folder)));
    // Names are handed out in identifier order, so after sorting, the index tells which album gets
    // its name first.
    std::sort(albums.begin(), albums.end(),
              [](const PhotoFolder& x, const PhotoFolder& y) { return x.itemIdentifier() < y.itemIdentifier(); });
    // The first in identifier order cleans to nothing, the second takes the tagged name of the third.
    ASSERT_TRUE(lib_.library().performChangesAndWait([&](platform::photos::LibraryChanges& changes) {
        auto first = lib_.library().fetchAssetCollections({*albums[0].localIdentifier()}).first();
        auto second = lib_.library().fetchAssetCollections({*albums[1].localIdentifier()}).first();
        changes.changeRequest(*first)->setTitle(" .. ");
        changes.changeRequest(*second)->setTitle("Album" + kDot + tagOf(albums[2]));
    }).ok());

    const PhotoCollectionTree tree = PhotoCollectionTree::load(lib_.library());
    // The title " .. " has nothing left after cleaning and falls back to "Album". The second
    // album's literal title is still free and stays as it is. The untitled third finds "Album"
    // taken, then its tagged form taken too, and so ends with "-2".
    EXPECT_EQ(entryOf(tree, albums[0]).name, "Album");
    EXPECT_EQ(entryOf(tree, albums[1]).name, "Album" + kDot + tagOf(albums[2]));
    EXPECT_EQ(entryOf(tree, albums[2]).name, "Album" + kDot + tagOf(albums[2]) + "-2");
    EXPECT_EQ(entryOf(tree, albums[2]).parent, PhotoFolder::albumFolder(folder));
}

TEST_F(PhotoCollectionTreeTest, NestedFoldersSharedAlbumsChoicesAndDisplayOrder) {
    const std::string trips = lib_.createFolder("Cesty");
    const std::string alps = lib_.createFolder("Alpy", trips);
    const std::string inTrips = lib_.createAlbum("Výlet 10", trips);
    lib_.createAlbum("výlet 2", trips);
    lib_.createAlbum("Výlet 1", trips);
    lib_.createAlbum("Le\u0301to", alps);  // decomposed
    lib_.createAlbum("Lesy", alps);
    const std::string top = lib_.createAlbum("Doma");
    const std::string shared = lib_.createSharedAlbum("Rodina", {utcDate(2020, 1, 1)});
    const std::string longTitle(250, 'x');
    // The title has 251 characters and is cut to 200. The kept part is plain ASCII, so the
    // expected result is the same whether the limit counts bytes or characters.
    const std::string longAlbum = lib_.createAlbum(longTitle + "\u00E9");

    const PhotoCollectionTree tree = PhotoCollectionTree::load(lib_.library());
    // Digits compare as numbers and case is ignored, giving 1, 2, 10. Plain byte order would put
    // "Výlet 10" before "výlet 2".
    EXPECT_EQ(names(tree.children(PhotoFolder::albumFolder(trips))),
              (std::vector<std::string>{"Alpy", "Výlet 1", "výlet 2", "Výlet 10"}));
    // The name keeps the decomposed form in which it was stored; composition matters for comparing
    // names, not for showing them.
    EXPECT_EQ(names(tree.children(PhotoFolder::albumFolder(alps))), (std::vector<std::string>{"Lesy", "Le\u0301to"}));
    EXPECT_EQ(entryOf(tree, PhotoFolder::album(inTrips)).parent, PhotoFolder::albumFolder(trips));
    // An album in a folder is listed only there.
    for (const FolderEntry& e : tree.children(PhotoFolder::albums())) EXPECT_NE(e.folder, PhotoFolder::album(inTrips));
    EXPECT_EQ(entryOf(tree, PhotoFolder::album(longAlbum)).name, std::string(200, 'x'));
    EXPECT_TRUE(tree.children(PhotoFolder::album(top)).empty());

    const FolderEntry& sharedEntry = entryOf(tree, PhotoFolder::album(shared));
    EXPECT_EQ(sharedEntry.parent, PhotoFolder::sharedAlbums());
    EXPECT_TRUE(sharedEntry.edits.isEmpty());

    // Depth first with siblings in display order.
    std::vector<std::string> walk = names(tree.allEntries());
    // The walk has as many items as the map, and it starts at the root's first child rather than
    // at the root.
    ASSERT_EQ(walk.size(), tree.entries.size());
    // Gives the first position of a name, or the size of the walk if it is absent, so the names
    // looked up here should occur once.
    const auto at = [&](const std::string& n) { return std::find(walk.begin(), walk.end(), n) - walk.begin(); };
    EXPECT_EQ(walk.front(), "Alba");
    EXPECT_LT(at("Alba"), at("Cesty"));
    EXPECT_EQ(at("Alpy"), at("Cesty") + 1);
    EXPECT_EQ(at("Lesy"), at("Alpy") + 1);
    // The whole subtree of "Alpy" comes before its next sibling: Cesty, Alpy, Lesy, Léto, Výlet 1.
    EXPECT_EQ(at("Výlet 1"), at("Le\u0301to") + 1);

    std::vector<std::string> titles;
    for (const AlbumChoice& c : tree.albumChoices()) titles.push_back(c.title);
    const auto has = [&](const std::string& t) { return std::find(titles.begin(), titles.end(), t) != titles.end(); };
    EXPECT_TRUE(has("Alba \u203A Doma"));
    EXPECT_TRUE(has("Alba \u203A Cesty \u203A Alpy \u203A Le\u0301to"));
    EXPECT_TRUE(has("Sdílená alba \u203A Rodina"));
    EXPECT_TRUE(has("Další alba \u203A Oblíbené"));
    // These entries group or filter and are not albums to choose. "Cesty" may stand inside the
    // path of a choice, as above, but is not a choice itself, so each name is tried bare and under
    // both parents.
    for (const char* never : {"Kompletní knihovna", "Nedávno upravené", "Místa", "Podle roku", "Cesty", "Alba"}) {
        EXPECT_FALSE(has(never));
        EXPECT_FALSE(has(std::string("Další alba \u203A ") + never));
        EXPECT_FALSE(has(std::string("Alba \u203A ") + never));
    }
}

TEST_F(PhotoCollectionTreeTest, SameLibraryGivesEqualTreesAndFolderRenamesAreFound) {
    const std::string a = lib_.createFolder("A");
    const std::string b = lib_.createFolder("B");
    const std::string album = lib_.createAlbum("Album", a);
    const PhotoCollectionTree before = PhotoCollectionTree::load(lib_.library());
    const PhotoCollectionTree again = PhotoCollectionTree::load(lib_.library());
    EXPECT_EQ(before, again);
    // Equal maps give an optional holding an empty list, which differs from no value: the latter
    // means that something other than folder names changed.
    EXPECT_EQ(albumFolderRenames(before.entries, again.entries), std::vector<FolderEntry>{});

    ASSERT_TRUE(lib_.library().performChangesAndWait([&](platform::photos::LibraryChanges& changes) {
        for (const auto& [id, title] : {std::pair{a, "A2"}, std::pair{b, "B2"}}) {
            auto f = lib_.library().fetchCollectionLists({id}).first();
            changes.changeRequest(*f)->setTitle(title);
        }
    }).ok());
    const PhotoCollectionTree renamed = PhotoCollectionTree::load(lib_.library());
    // The album inside "A" does not count as changed, since its parent is held as a folder
    // identity and not as a name. Only the two folders are reported, in identifier order.
    auto renames = albumFolderRenames(before.entries, renamed.entries);
    ASSERT_TRUE(renames.has_value());
    ASSERT_EQ(renames->size(), 2u);
    EXPECT_LT((*renames)[0].folder.itemIdentifier(), (*renames)[1].folder.itemIdentifier());

    // An album's name, a new collection or a move to another parent is more than a folder rename.
    FolderEntryMap albumRenamed = renamed.entries;
    albumRenamed[PhotoFolder::album(album)].name = "Jiné";
    EXPECT_FALSE(albumFolderRenames(renamed.entries, albumRenamed).has_value());
    FolderEntryMap moved = renamed.entries;
    moved[PhotoFolder::album(album)].parent = PhotoFolder::albums();
    EXPECT_FALSE(albumFolderRenames(renamed.entries, moved).has_value());
    FolderEntryMap editsChanged = renamed.entries;
    editsChanged[PhotoFolder::albumFolder(a)].edits = CollectionEdits{};
    EXPECT_FALSE(albumFolderRenames(renamed.entries, editsChanged).has_value());
    // This changes the library itself and therefore comes last; the new album adds a key that the
    // earlier snapshot lacks.
    lib_.createAlbum("Nové");
    EXPECT_FALSE(albumFolderRenames(renamed.entries, PhotoCollectionTree::load(lib_.library()).entries).has_value());
}

TEST_F(PhotoCollectionTreeTest, YearFoldersNewestFirstFromUtcCreationYears) {
    lib_.insertImage(utcDate(2024, 6, 1));
    // Counted in UTC this image belongs to 2023, and it is the only one that brings that year into
    // the list.
    lib_.insertImage(utcDate(2023, 12, 31, 23, 30));  // 00:30 on 1 January 2024 one hour east of GMT
    lib_.insertImage(utcDate(1999, 3, 3));
    lib_.insertImage(utcDate(2024, 1, 1));
    platform::photos::Asset hidden;
    hidden.mediaType = platform::photos::MediaType::image;
    hidden.creationDate = utcDate(2010, 1, 1);
    hidden.hidden = true;
    lib_.insert(hidden);
    platform::photos::Asset undated;
    undated.mediaType = platform::photos::MediaType::image;
    lib_.insert(undated);
    lib_.createSharedAlbum("Sdílené", {utcDate(2005, 5, 5)});

    const auto years = yearFolderEntries(lib_.library());
    // Two images from 2024 give one folder. The hidden image of 2010, the undated one and the
    // shared one of 2005 give none.
    EXPECT_EQ(names(years), (std::vector<std::string>{"2024", "2023", "1999"}));
    for (const FolderEntry& e : years) {
        EXPECT_EQ(e.parent, PhotoFolder::dates());
        EXPECT_EQ(e.folder, *PhotoFolder::year(std::stoi(e.name)));
    }
    lib_.setAuthorization("denied");
    // Without access the result is an empty list, although the images are still in the library.
    EXPECT_TRUE(yearFolderEntries(lib_.library()).empty());
}

TEST(SiblingNameKey, FoldsCaseAndWidthAndCompositionButNotAccents) {
    // Case and composition differ at once here: precomposed capitals on one side, small letters
    // with a combining accent on the other.
    EXPECT_EQ(siblingNameKey("ÉTÉ"), siblingNameKey("e\u0301te\u0301"));
    EXPECT_EQ(siblingNameKey("Ａｌｂｕｍ"), siblingNameKey("album"));
    EXPECT_NE(siblingNameKey("Léto"), siblingNameKey("Leto"));
}

TEST(SortIntegers, StableUnderTheCallersOrdering) {
    std::vector<int> years{2001, 2024, 1999, 2024, 2010};
    // The comparator alone sets the direction, and equal values are kept, so 2024 stays twice.
    sortIntegers(years, [](int a, int b) { return a > b; });
    EXPECT_EQ(years, (std::vector<int>{2024, 2024, 2010, 2001, 1999}));
    // Ordering by tens only keeps the original order within each ten.
    std::vector<int> values{15, 11, 23, 12, 21};
    // 15, 11 and 12 share the key 1, while 23 and 21 share the key 2. An unstable sort could
    // return 11 before 15.
    sortWithComparator(values, [](int a, int b) { return a / 10 < b / 10; });
    EXPECT_EQ(values, (std::vector<int>{15, 11, 12, 23, 21}));
}

}  // namespace
}  // namespace quillmere
