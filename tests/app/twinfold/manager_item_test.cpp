/*
 * Checks the small value types behind the two-pane manager: row items, the JSON payload that names
 * rows and their source side, and the locations that panes show and store. The plain tests build
 * items by hand, while the location tests use the fixture's settings, photo library and access
 * counters. A location is written to settings by save as a type and a value, and saved reads it
 * back and tests a local path against the disk again. Expected texts are spelled out literally, so
 * a change to an identifier or stored form shows up here.
 */
#include "app/twinfold/manager_item.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "twinfold_test_support.hpp"

namespace quillmere::testing {
namespace {

// Fills in identifier, name and kind from the path and leaves the other fields at their defaults,
// so two calls with one path give equal rows.
ManagerItem fileRow(const std::string& path) {
    ManagerItem item;
    item.id = ManagerItem::localRowID(path);
    item.name = fs::path(path).filename().string();
    item.kind = ManagerItem::LocalFileKind{path};
    return item;
}

TEST(ManagerItemTest, RowIdentifiersFollowTheKind) {
    EXPECT_EQ(ManagerItem::folderRowID(PhotoFolder::albums()), "qm-folder:albums");
    // The album identifier is encoded inside the row identifier, whereas asset identifiers and
    // local paths are appended unchanged, slashes and spaces included.
    EXPECT_EQ(ManagerItem::folderRowID(PhotoFolder::album("A/L0/040")), "qm-folder:album:" + encodeLocalIdentifier("A/L0/040"));
    EXPECT_EQ(ManagerItem::assetRowID("X/L0/001"), "qm-asset:X/L0/001");
    EXPECT_EQ(ManagerItem::localRowID("/home/u/a b"), "local:/home/u/a b");
}

TEST(ManagerItemTest, EveryFieldCountsForEqualityAndHash) {
    ManagerItem base = fileRow("/tmp/a.jpg");
    // Gives the change to nullopt below something to differ from.
    base.byteSize = 10;
    // Each change is applied to a fresh copy of the base, so a failing index in the trace points
    // at one field. The directory change keeps the path and differs in the kind alone.
    std::vector<std::function<void(ManagerItem&)>> changes = {
        [](ManagerItem& i) { i.modifiedDate = platform::Date(std::chrono::seconds(5)); },
        [](ManagerItem& i) { i.folderColor = FinderFolderColor::red; },
        [](ManagerItem& i) { i.byteSize = std::nullopt; },
        [](ManagerItem& i) { i.detail = "x"; },
        [](ManagerItem& i) { i.kind = ManagerItem::LocalDirectoryKind{"/tmp/a.jpg"}; },
        [](ManagerItem& i) { i.kind = ManagerItem::PhotoAssetKind{"a", true}; },
    };
    std::unordered_set<ManagerItem> seen{base};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        ManagerItem other = base;
        changes[i](other);
        EXPECT_NE(other, base);
        EXPECT_FALSE(managerItemsEqual({base}, {other}));
        seen.insert(other);
    }
    // Six changes plus the base make seven entries. Fewer would mean that two variants compare
    // equal.
    EXPECT_EQ(seen.size(), changes.size() + 1);
    ManagerItem same = fileRow("/tmp/a.jpg");
    same.byteSize = 10;
    EXPECT_EQ(same, base);
    // Equal rows must hash alike, otherwise an unordered set could hold both.
    EXPECT_EQ(std::hash<ManagerItem>{}(same), std::hash<ManagerItem>{}(base));
    EXPECT_FALSE(managerItemsEqual({base}, {base, base}));
}

TEST(ManagerItemTest, PayloadJsonBothWays) {
    ManagerTransferPayload payload{ManagerPaneSide::right, {"local:/a", "qm-asset:X/L0/001"}};
    auto decoded = ManagerTransferPayload::decode(payload.encode());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, payload);
    // Key order and unknown keys do not matter to decode.
    EXPECT_TRUE(ManagerTransferPayload::decode(R"({"ids":["a"],"source":"left","extra":1})").ok());
    // Broken in turn: an unknown side, missing ids, ids that are no array, text that is not JSON,
    // and a number among the ids. Each gives a failed result.
    for (const char* bad : {R"({"source":"middle","ids":[]})", R"({"source":"left"})", R"({"source":"left","ids":"a"})",
                            "plain text", R"({"ids":[1],"source":"left"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ManagerTransferPayload::decode(bad).ok());
    }
}

TEST(ManagerItemTest, DisplayColoursLeaveClearUnmarked) {
    for (auto color : FinderFolderColor::allCases()) {
        EXPECT_EQ(displayColor(color).has_value(), color != FinderFolderColor::clear) << color.rawValue();
    }
}

class ManagerLocationTest : public TwinfoldFixture {};

TEST_F(ManagerLocationTest, StoredLocationsRestoreOnlyWhatStillHolds) {
    const fs::path folder = makeDirectory(root / "kept");
    ManagerLocation::save(ManagerLocation::local(folder), ManagerPaneSide::left, *settings);
    EXPECT_EQ(ManagerLocation::saved(ManagerPaneSide::left, *settings), ManagerLocation::local(folder));
    // Pins the stored text, with type before value. The path is pasted in unescaped, so the test
    // root must not contain characters that JSON escapes.
    EXPECT_EQ(settings->value("twinfold.location.left")->dump(), R"({"type":"local","value":")" + folder.string() + R"("})");

    // A folder deleted or replaced by a file is not restored.
    ASSERT_TRUE(platform::removeTree(folder).ok());
    EXPECT_FALSE(ManagerLocation::saved(ManagerPaneSide::left, *settings));
    writeFile(folder);
    EXPECT_FALSE(ManagerLocation::saved(ManagerPaneSide::left, *settings));

    // A deleted album still restores; an unparsable identifier does not.
    ManagerLocation::save(ManagerLocation::photos(PhotoFolder::album("gone/L0/040")), ManagerPaneSide::right, *settings);
    EXPECT_EQ(ManagerLocation::saved(ManagerPaneSide::right, *settings), ManagerLocation::photos(PhotoFolder::album("gone/L0/040")));
    // Written straight to settings, because save takes a location that has already been built.
    ASSERT_TRUE(settings->setValue("twinfold.location.right", {{"type", "photos"}, {"value", "album:%%%"}}).ok());
    EXPECT_FALSE(ManagerLocation::saved(ManagerPaneSide::right, *settings));
    ASSERT_TRUE(settings->setValue("twinfold.location.right", {{"type", "other"}, {"value", "/"}}).ok());
    EXPECT_FALSE(ManagerLocation::saved(ManagerPaneSide::right, *settings));
}

TEST_F(ManagerLocationTest, DefaultLocationIsTheFirstAlbumWhenAccessAllows) {
    EXPECT_EQ(ManagerLocation::defaultLocation(*env), ManagerLocation::photos(PhotoFolder::albums()));
    const std::string b = library.createAlbum("Beta");
    library.createAlbum("alfa 10");
    const std::string a = library.createAlbum("alfa 9");
    // Names compare without regard to case and with digits as numbers: "alfa 9" comes before "alfa
    // 10" although it was created later, and both come before "Beta".
    EXPECT_EQ(ManagerLocation::defaultLocation(*env), ManagerLocation::photos(PhotoFolder::album(a)));
    // The albums still exist, but without access the default falls back to the albums root.
    library.setAuthorization("denied");
    EXPECT_EQ(ManagerLocation::defaultLocation(*env), ManagerLocation::photos(PhotoFolder::albums()));
    (void)b;
}

TEST_F(ManagerLocationTest, Titles) {
    const std::string album = library.createAlbum("Dovolená");
    const std::string folder = library.createFolder("Rodina");
    auto& lib = library.library();
    EXPECT_EQ(ManagerLocation::local("/").title(lib), "/");
    // A trailing slash is dropped from the title, except for the root, which would be left empty.
    EXPECT_EQ(ManagerLocation::local("/home/x/").title(lib), "/home/x");
    EXPECT_EQ(ManagerLocation::photos(PhotoFolder::album(album)).title(lib), "Album › Dovolená");
    EXPECT_EQ(ManagerLocation::photos(PhotoFolder::albumFolder(folder)).title(lib), "Složka › Rodina");
    // An album that the library does not know is titled by its identifier.
    EXPECT_EQ(ManagerLocation::photos(PhotoFolder::album("gone")).title(lib), "Album › gone");
    EXPECT_EQ(ManagerLocation::photos(PhotoFolder::albums()).title(lib), "Fotky › Alba");
    EXPECT_EQ(ManagerLocation::photos(PhotoFolder::library()).title(lib), "Fotky › Kompletní knihovna");
    EXPECT_EQ(ManagerLocation::photos(PhotoFolder::favorites()).title(lib), "Fotky › Oblíbené");
    EXPECT_EQ(ManagerLocation::photos(PhotoFolder::recent()).title(lib), "Fotky › Nedávno přidané");
    EXPECT_EQ(ManagerLocation::photos(*PhotoFolder::year(2020)).title(lib), "Knihovna Fotek");
}

TEST_F(ManagerLocationTest, FolderAccessIsStoppedOnceWhenReleased) {
    const fs::path folder = makeDirectory(root / "scoped");
    {
        // The inner scope ends the object's life, so the counters below are read after its
        // release.
        ManagerFolderAccess access(ManagerLocation::local(folder), *env);
        EXPECT_EQ(access.scopedURL(), folder);
    }
    EXPECT_EQ(accessStarted[folder.string()], 1);
    EXPECT_EQ(accessStopped[folder.string()], 1);
    grantAccess = false;
    {
        ManagerFolderAccess refused(ManagerLocation::local(folder), *env);
        EXPECT_FALSE(refused.scopedURL());
    }
    // A refused start has nothing to stop, so the count stays at 1 from the first block.
    EXPECT_EQ(accessStopped[folder.string()], 1);
    ManagerFolderAccess photos(ManagerLocation::photos(PhotoFolder::albums()), *env);
    EXPECT_FALSE(photos.scopedURL());
}

}  // namespace
}  // namespace quillmere::testing
