// Titles and original file names from the library that no file system would accept as they are:
// every record the server lists must carry a name that a Linux file system can hold, unique among the
// records of its parent byte for byte (folders also under the sibling key, case and width folded), and
// the same names after the server is started again.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <set>

#include "app/library/photo_collection_tree.hpp"
#include "platform/core/text.hpp"
#include "server_test_support.hpp"

namespace quillmere::testing {
namespace {

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string kNul(1, '\0');
const std::string kLetoComposed = "L\xC3\xA9to";       // "Léto" with a precomposed é
const std::string kLetoDecomposed = "Le\xCC\x81to";    // the same with e and a combining acute accent
const std::string kLetoUpper = "L\xC3\x89TO";          // "LÉTO"
const std::string kLetoWide = "\xEF\xBC\xAC\xC3\xA9to";  // full-width L, then "éto"

class HostileNamesTest : public CatalogServerFixture {
protected:
    // Sets the name of an asset's original as a damaged or foreign catalog could hold it; the library
    // itself only stores names of files it imported.
    void setOriginalName(const std::string& localIdentifier, const std::string& name) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2((root_ / "library/catalog.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "UPDATE resources SET original_filename = ?1, filename = ?1 "
                                     "WHERE asset_id = (SELECT id FROM assets WHERE uuid = ?2)",
                                     -1, &stmt, nullptr),
                  SQLITE_OK);
        const std::string uuid = localIdentifier.substr(0, localIdentifier.find('/'));
        sqlite3_bind_text(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, uuid.data(), static_cast<int>(uuid.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        EXPECT_EQ(sqlite3_changes(db), 1);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }

    std::vector<std::string> addAssets(std::size_t count) {
        std::vector<photos::Asset> assets(count);
        for (std::size_t i = 0; i < count; ++i) {
            assets[i].mediaType = photos::MediaType::image;
            assets[i].creationDate = platform::dateFromSecondsSinceReferenceDate(700000000.0 - 60.0 * i);
        }
        auto ids = library().insertAssetsForTesting(assets, true);
        EXPECT_TRUE(ids.ok());
        return ids ? *ids : std::vector<std::string>{};
    }

    void addToAlbum(const std::string& albumId, const std::vector<std::string>& assets) {
        platform::Status s = library().performChangesAndWait([&](photos::LibraryChanges& changes) {
            auto album = library().fetchAssetCollections(std::vector<std::string>{albumId}).first();
            ASSERT_TRUE(album.has_value());
            auto request = changes.changeRequest(*album);
            ASSERT_TRUE(request.has_value());
            request->addAssets(assets);
        });
        EXPECT_TRUE(s.ok());
    }

    // Every record of a folder's listing, page after page.
    std::vector<CatalogRecord> listing(const std::string& folder) {
        std::vector<CatalogRecord> records;
        auto page = send(catalog_request::Page{folder, 0, std::nullopt});
        while (true) {
            if (!page.ok()) {
                ADD_FAILURE() << folder << ": " << page.error().domain << " " << page.error().code;
                return records;
            }
            records.insert(records.end(), page->records.begin(), page->records.end());
            if (!page->nextOffset) return records;
            page = send(catalog_request::Page{folder, *page->nextOffset, page->anchor});
        }
    }

    // Checks the names of one listing and returns them by identifier.
    std::map<std::string, std::string> checkedNames(const std::string& folder) {
        SCOPED_TRACE("listing of " + folder);
        std::map<std::string, std::string> names;
        std::map<std::string, std::set<std::string>> byParent;
        std::map<std::string, std::set<std::string>> keysByParent;
        for (const CatalogRecord& r : listing(folder)) {
            SCOPED_TRACE(r.identifier + " named " + r.filename);
            const std::string& n = r.filename;
            EXPECT_FALSE(n.empty());
            EXPECT_LE(n.size(), 255u);
            EXPECT_EQ(n.find('/'), std::string::npos);
            EXPECT_EQ(n.find('\0'), std::string::npos);
            EXPECT_NE(n, ".");
            EXPECT_NE(n, "..");
            EXPECT_TRUE(platform::isValidUtf8(n));
            EXPECT_TRUE(names.emplace(r.identifier, n).second) << "listed twice";
            EXPECT_TRUE(byParent[r.parent].insert(n).second) << "name taken twice in " << r.parent;
            if (r.type == "public.folder") {
                EXPECT_TRUE(keysByParent[r.parent].insert(siblingNameKey(n)).second)
                    << "folder name clashes in " << r.parent << " when case and width are folded";
            }
        }
        return names;
    }
};

TEST_F(HostileNamesTest, EveryListedNameIsAValidUniqueFileNameAndStaysAfterARestart) {
    const std::vector<std::string> originals{
        "IMG/0001.JPG",
        "a:b\\c.jpg",
        "ctrl\n\t\x01\x7f.jpg",
        "\xE2\x80\xAEgpj.exe",  // right-to-left override
        repeat("x", 300) + ".jpg",
        repeat("\xC5\xBE", 150) + ".jpg",  // 300 bytes of "ž"
        "long extension." + repeat("e", 100),
        "e" + repeat("\xCC\x81", 300) + ".jpg",  // one character of 601 bytes
        kLetoComposed + ".jpg",
        kLetoDecomposed + ".jpg",
        kLetoUpper + ".jpg",
        kLetoWide + ".jpg",
        "",
        ".",
        "..",
        "/",
        "//..",
        "x" + kNul + "y.jpg",
        "\xFF\xFE.jpg",  // not UTF-8
        "same.JPG",
        "same.JPG",
        "SAME.jpg",
        "name.",
    };
    const std::vector<std::string> assets = addAssets(originals.size());
    ASSERT_EQ(assets.size(), originals.size());
    for (std::size_t i = 0; i < assets.size(); ++i) setOriginalName(assets[i], originals[i]);

    const std::vector<std::string> titles{
        kLetoComposed, kLetoDecomposed, kLetoUpper, "l\xC3\xA9to", kLetoWide,
        "a/b", "a_b", "a:b", "ctrl\n\x01", "", "", "Album", ".", "..", " ",
        repeat("\xC5\xBE", 150), repeat("\xC5\xBE", 150) + "x", repeat("\xC5\xBE", 150) + "y",
        "x" + kNul + "y", "x_y", "\xE2\x80\x8D",  // a lone zero-width joiner
    };
    std::vector<std::string> albums;
    for (const auto& title : titles) albums.push_back(createAlbum(title));
    addToAlbum(albums.front(), assets);
    const std::string outer = createFolder(kLetoComposed);
    createFolder("l\xC3\xA9to");
    createFolder("a/b");
    createFolder("");
    createFolder("Slo\xC5\xBEka");  // the default folder name, "Složka"
    const std::string inner = createAlbum("Inner", assets, outer);
    createAlbum("INNER", {}, outer);
    createAlbum("\xEF\xBD\x89\xEF\xBD\x8E\xEF\xBD\x8E\xEF\xBD\x85\xEF\xBD\x92", {}, outer);  // full-width "inner"
    createFolder("Inner", outer);

    startServer();
    std::vector<std::string> folders{"albums", PhotoFolder::albumFolder(outer).itemIdentifier(), "library",
                                     PhotoFolder::workingSet().itemIdentifier()};
    for (const auto& album : albums) folders.push_back(PhotoFolder::album(album).itemIdentifier());
    folders.push_back(PhotoFolder::album(inner).itemIdentifier());

    std::map<std::string, std::map<std::string, std::string>> before;
    for (const auto& folder : folders) before[folder] = checkedNames(folder);
    // Sanity: the listings hold what was made.
    EXPECT_EQ(before["albums"].size(), titles.size() + 5);
    EXPECT_EQ(before[PhotoFolder::album(albums.front()).itemIdentifier()].size(), assets.size());
    EXPECT_EQ(before[PhotoFolder::albumFolder(outer).itemIdentifier()].size(), 4u);

    server_.reset();
    startServer();
    for (const auto& folder : folders) {
        SCOPED_TRACE("after a restart: " + folder);
        EXPECT_EQ(checkedNames(folder), before[folder]);
    }
}

}  // namespace
}  // namespace quillmere::testing
