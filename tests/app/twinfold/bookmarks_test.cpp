/*
 * Checks how the places shown in both panes are saved as a titled pair, opened again, listed and
 * removed. The fixture puts a local folder on the left and an album on the right, so one saved
 * pair covers both kinds of place. A save takes its title from the view and its places from the
 * panes, and the tests read the result back with loadBookmarkPairs. The last test writes the
 * settings string itself to pin how stored text is parsed.
 */
#include <gtest/gtest.h>

#include "app/twinfold/manager_bookmarks.hpp"
#include "twinfold_test_support.hpp"

namespace quillmere::testing {
namespace {

class BookmarksTest : public TwinfoldFixture {
protected:
    void SetUp() override {
        view = makeView();
        left = makeDirectory(root / "vlevo");
        right = makeDirectory(root / "vpravo");
        album = library.createAlbum("Album");
        view->left().setLocation(ManagerLocation::local(left));
        view->right().setLocation(ManagerLocation::photos(PhotoFolder::album(album)));
    }
    void save(const std::string& title) {
        // The old message is cleared first, so an error seen after a save belongs to that save and
        // not to an earlier one in the same test.
        view->setErrorMessage(std::nullopt);
        view->bookmarkTitle = title;
        view->saveBookmarkPair();
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& p : view->loadBookmarkPairs()) out.push_back(p.title);
        return out;
    }
    std::unique_ptr<TwinfoldView> view;
    fs::path left, right;
    std::string album;
};

TEST_F(BookmarksTest, TitlesAreTrimmedAndMustDifferByMoreThanCaseOrForm) {
    save("   ");
    EXPECT_TRUE(titles().empty());
    EXPECT_FALSE(view->errorMessage());
    save("  Práce \n");
    EXPECT_EQ(titles(), std::vector<std::string>{"Práce"});
    // Against the stored "Práce" these differ by case, by a plain letter plus combining accent
    // instead of the single accented letter, and by a leading space with a small first letter.
    // Each counts as the same title.
    for (const char* dup : {"PRÁCE", "Pra\u0301ce", " práce"}) {
        save(dup);
        EXPECT_EQ(view->errorMessage(), "Záložka s tímto názvem už existuje.") << dup;
    }
    save("Prace");  // differs by an accent
    EXPECT_FALSE(view->errorMessage());
    EXPECT_EQ(titles(), (std::vector<std::string>{"Práce", "Prace"}));
    const auto pairs = view->loadBookmarkPairs();
    // A local place is stored as a folder bookmark and a Photos place as an identifier, so the
    // left place has the first and not the second.
    EXPECT_TRUE(pairs[0].left.bookmark);
    EXPECT_FALSE(pairs[0].left.photoIdentifier);
    EXPECT_EQ(pairs[0].right.photoIdentifier, PhotoFolder::album(album).itemIdentifier());
    // Two saved pairs give three entries, and an empty list still gives one in the last test, so
    // one entry is not a pair.
    EXPECT_EQ(view->bookmarksMenu().size(), 3u);
}

TEST_F(BookmarksTest, APaneFolderThatIsGoneCannotBeSaved) {
    ASSERT_TRUE(platform::removeTree(left).ok());
    // The pane still points at the folder set in SetUp, so the save meets a location that no
    // longer exists and stores nothing.
    save("Pryč");
    EXPECT_EQ(view->errorMessage(), "Záložku nelze uložit. Zkus nejdřív znovu vybrat složku v panelu.");
    EXPECT_TRUE(titles().empty());
}

TEST_F(BookmarksTest, OpeningIsAllOrNothing) {
    save("Pár");
    const auto pair = view->loadBookmarkPairs().at(0);
    // Both panes leave the saved places first; otherwise the location checks below would pass even
    // if opening did nothing.
    show(view->left(), ManagerLocation::photos(PhotoFolder::favorites()));
    show(view->right(), ManagerLocation::local(right));
    view->setStatusMessage("před");
    view->openBookmarkPair(pair);
    EXPECT_FALSE(view->errorMessage());
    EXPECT_FALSE(view->statusMessage());
    EXPECT_EQ(view->left().location(), ManagerLocation::local(left));
    EXPECT_EQ(view->right().location(), ManagerLocation::photos(PhotoFolder::album(album)));
    EXPECT_EQ(ManagerLocation::saved(ManagerPaneSide::left, *settings), ManagerLocation::local(left));

    // A deleted album on the right: neither pane changes.
    ManagerBookmarkPair broken = pair;
    // The left half is valid and differs from what the left pane shows, so a pane that moved
    // before the right half was found missing would be noticed.
    broken.left.bookmark = makeFolderBookmark(right).value();
    broken.right.photoIdentifier = PhotoFolder::album("gone/L0/040").itemIdentifier();
    view->openBookmarkPair(broken);
    EXPECT_EQ(view->errorMessage(), "Umístění záložky není dostupné. Zkontroluj disk, složku nebo přístup k Fotkám.");
    EXPECT_EQ(view->left().location(), ManagerLocation::local(left));

    // A folder replaced by another of the same path reads as stale and is not renewed.
    fs::rename(left, root / "vlevo-původní");
    // The renamed folder lives on elsewhere, so this is a different directory at the old path, and
    // a matching path alone must not open the pair.
    makeDirectory(left);
    view->setErrorMessage(std::nullopt);
    show(view->left(), ManagerLocation::photos(PhotoFolder::favorites()));
    view->openBookmarkPair(pair);
    EXPECT_TRUE(view->errorMessage());
    EXPECT_EQ(view->left().location(), ManagerLocation::photos(PhotoFolder::favorites()));
    EXPECT_EQ(view->loadBookmarkPairs().at(0).left.bookmark, pair.left.bookmark);

    // A fixed Photos folder opens without a lookup; a place with nothing set does not open.
    ManagerSavedPlace fixed{PhotoFolder::albums().itemIdentifier(), std::nullopt};
    EXPECT_EQ(fixed.location(*env).value(), ManagerLocation::photos(PhotoFolder::albums()));
    EXPECT_FALSE(ManagerSavedPlace{}.location(*env).ok());
}

TEST_F(BookmarksTest, StoredFormAndRemoval) {
    save("Jedna");
    save("Dva");
    save("Tři");
    const auto pairs = view->loadBookmarkPairs();
    view->removeBookmarkPair(pairs[1].id);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Jedna", "Tři"}));

    const std::string id = "6F1E6C3A-9B4B-4E0E-8E4A-1B2C3D4E5F60";
    // The unknown key "x" and the empty right place do not stop this entry from loading, and its
    // id is kept as written.
    ASSERT_TRUE(settings->setString(kBookmarkPairsKey, R"([{"id":")" + id +
                                                          R"(","title":"T","left":{"photoIdentifier":"albums"},"right":{},"x":1}])")
                    .ok());
    ASSERT_EQ(view->loadBookmarkPairs().size(), 1u);
    EXPECT_EQ(view->loadBookmarkPairs()[0].id, id);
    // An empty place was accepted just above, so it is the missing title that drops this entry.
    ASSERT_TRUE(settings->setString(kBookmarkPairsKey, R"([{"id":")" + id + R"(","left":{},"right":{}}])").ok());
    EXPECT_TRUE(view->loadBookmarkPairs().empty());
    EXPECT_EQ(view->bookmarksMenu().size(), 1u);
    ASSERT_TRUE(settings->setString(kBookmarkPairsKey, "not json").ok());
    EXPECT_TRUE(view->loadBookmarkPairs().empty());
    EXPECT_EQ(view->bookmarkData(), "not json");  // kept until the next save
}

}  // namespace
}  // namespace quillmere::testing
