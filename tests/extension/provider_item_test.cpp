// Items built from the catalog server's records: capabilities, flags, user info and absent values.
#include "extension/provider_item.hpp"

#include <gtest/gtest.h>

#include "extension_test_support.hpp"

namespace quillmere::testing {
namespace {

// One row of the table: a content type, the edit rights as a set of bits, and the raw capability
// bits the item must report for them.
struct CapabilityCase {
    const char* type;
    // An empty value means the record states no edit rights; the rows expect the same result for
    // it as for rights that grant nothing.
    std::optional<std::int64_t> edits;
    std::uint64_t capabilities;
};

TEST(ProviderItemTest, CapabilitiesFollowTheTypeAndTheEditRights) {
    // Capability bit 1 is set in every row. On a folder, edit bit 1 or 4 adds 2 and edit bit 2
    // adds 8, while edit bit 8 changes nothing: edits 6 is 2 + 4, which gives 1 + 8 + 2 = 11. On a
    // file only edit bit 8 counts and adds 4, so 15 gives 5 and 7 gives 1. The unknown type
    // follows the file rule.
    const CapabilityCase cases[] = {
        {"public.folder", 0, 1},  {"public.folder", 1, 3},  {"public.folder", 4, 3},
        {"public.folder", 2, 9},  {"public.folder", 6, 11}, {"public.folder", 15, 11},
        {"public.folder", 8, 1},  {"public.folder", std::nullopt, 1},
        {"public.jpeg", 8, 5},    {"public.jpeg", 7, 1},    {"public.jpeg", std::nullopt, 1},
        {"public.mpeg-4", 15, 5}, {"no.such.type", 8, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " edits " + (c.edits ? std::to_string(*c.edits) : "none"));
        CatalogRecord record = fileRecord("x", "albums", "x", 1, c.edits, c.type);
        ProviderItem item(record);
        EXPECT_EQ(item.capabilities().rawValue, c.capabilities);
        // Trashing, deleting, evicting and excluding from sync are never offered.
        EXPECT_EQ(item.capabilities().rawValue & 0xf0u, 0u);
    }
}

// A type the item does not know falls back to public.data and is treated as a file, whatever the
// name suggests. Its flags are 2, where folders get 7.
TEST(ProviderItemTest, UnknownTypesAreDataFilesWithReadOnlyFlags) {
    ProviderItem item(fileRecord("file/x/y", "albums", "folder-looking.name", 10, 0, "com.example.unknown"));
    EXPECT_EQ(item.contentType(), "public.data");
    EXPECT_FALSE(item.isFolder());
    EXPECT_EQ(item.fileSystemFlags().rawValue, 2u);
    EXPECT_FALSE(item.userInfo().has_value());
}

TEST(ProviderItemTest, EveryFolderButTheRootIsColorable) {
    // The ids cover fixed folders, a year, an album, an album folder and a media group, so the
    // colorable mark cannot depend on one form of identifier.
    for (const std::string& id : std::vector<std::string>{"working-set", "albums", "library", "year:2023", PhotoFolder::album("A").itemIdentifier(),
                                 PhotoFolder::albumFolder("F").itemIdentifier(), std::string("media:selfies")}) {
        SCOPED_TRACE(id);
        ProviderItem item(folderRecord(id, "root", "x"));
        ASSERT_TRUE(item.userInfo().has_value());
        EXPECT_EQ(*item.userInfo(), (platform::Json{{"quillmereColorable", true}}));
        EXPECT_EQ(item.fileSystemFlags().rawValue, 7u);
    }
    EXPECT_FALSE(ProviderItem(folderRecord("root", "root", "Quillmere Web")).userInfo().has_value());
    EXPECT_FALSE(ProviderItem(fileRecord("file/albums/x", "albums", "a.jpg", 1)).userInfo().has_value());
}

// An empty optional must stay distinguishable from a real value, so the bare record sets only its
// identifier, parent, name and type.
TEST(ProviderItemTest, AbsentValuesStayAbsentAndNegativeSizesCountAsNone) {
    CatalogRecord bare;
    bare.identifier = "file/albums/eA==";
    bare.parent = "albums";
    bare.filename = "a.jpg";
    bare.type = "public.jpeg";
    ProviderItem item(bare);
    EXPECT_FALSE(item.documentSize());
    EXPECT_FALSE(item.tagData());
    EXPECT_FALSE(item.creationDate());
    EXPECT_FALSE(item.contentModificationDate());

    bare.documentSize = -5;
    EXPECT_FALSE(ProviderItem(bare).documentSize());
    bare.documentSize = 0;
    // Zero is a real size. The comparison fails on an empty optional, so this also proves that a
    // value is present.
    EXPECT_EQ(ProviderItem(bare).documentSize(), 0);

    CatalogRecord full = fileRecord("file/albums/eA==", "albums", "a.jpg", 1234);
    full.tagData = platform::Bytes{1, 2, 3};
    ProviderItem fullItem(full);
    EXPECT_EQ(fullItem.documentSize(), 1234);
    EXPECT_EQ(fullItem.tagData(), full.tagData);
    EXPECT_EQ(fullItem.creationDate(), full.created);
    EXPECT_EQ(fullItem.contentModificationDate(), full.modified);
    EXPECT_EQ(fullItem.itemVersion().contentVersion, full.contentVersion());
    EXPECT_EQ(fullItem.itemVersion().metadataVersion, full.metadataVersion());
}

// Both records are equal except for the tag. A folder's content version is empty, so a new tag
// must show up in the metadata version or the change would go unnoticed.
TEST(ProviderItemTest, FolderTagsChangeOnlyTheMetadataVersion) {
    CatalogRecord a = folderRecord("albums", "root", "Alba", 1);
    CatalogRecord b = a;
    b.tagData = platform::Bytes{'t'};
    ProviderItem ia(a), ib(b);
    EXPECT_TRUE(ia.itemVersion().contentVersion.empty());
    EXPECT_EQ(ia.itemVersion().contentVersion, ib.itemVersion().contentVersion);
    EXPECT_NE(ia.itemVersion().metadataVersion, ib.itemVersion().metadataVersion);
}

TEST(ProviderItemTest, TheRootItemIsAnsweredLocally) {
    // The root entry is its own parent and needs no catalog record, so there is no size or date to
    // report.
    auto root = ProviderItem::folderItem(FolderEntry{PhotoFolder::root(), "Quillmere Web", PhotoFolder::root(), {}});
    EXPECT_EQ(root->itemIdentifier(), "root");
    EXPECT_EQ(root->parentItemIdentifier(), "root");
    EXPECT_EQ(root->filename(), "Quillmere Web");
    EXPECT_TRUE(root->isFolder());
    EXPECT_EQ(root->capabilities().rawValue, 1u);
    EXPECT_EQ(root->fileSystemFlags().rawValue, 7u);
    EXPECT_FALSE(root->userInfo());
    EXPECT_FALSE(root->documentSize());
    EXPECT_FALSE(root->creationDate());
}

}  // namespace
}  // namespace quillmere::testing
