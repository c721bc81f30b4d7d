/*
 * Pins the wording and row order used when two folder listings are compared by name. The first two
 * tests pass hand-built items straight to the label, row and cell functions, so no files are
 * needed. The last one runs the comparison through a view, with an album too large to be listed in
 * full. A label is chosen from the number of items, their kind, size and date, and the labels for
 * a match say that the content was not checked.
 */
#include "app/twinfold/manager_comparison.hpp"

#include <gtest/gtest.h>

#include "twinfold_test_support.hpp"

namespace quillmere::testing {
namespace {

// An empty size or date leaves the field unset and stands for unknown metadata. Seconds become
// whole milliseconds, so 1.5 is stored as 1500 and the date cases can use fractions.
ManagerItem file(const std::string& name, std::optional<std::int64_t> size, std::optional<double> seconds) {
    ManagerItem item;
    item.id = "local:/" + name;
    item.name = name;
    item.byteSize = size;
    if (seconds) item.modifiedDate = platform::Date(std::chrono::milliseconds(static_cast<long long>(*seconds * 1000)));
    item.kind = ManagerItem::LocalFileKind{"/" + name};
    return item;
}
ManagerItem folder(const std::string& name) {
    ManagerItem item;
    item.id = "local:/" + name;
    item.name = name;
    item.isDirectory = true;
    item.kind = ManagerItem::LocalDirectoryKind{"/" + name};
    return item;
}

TEST(ComparisonTest, Labels) {
    struct Case {
        std::vector<ManagerItem> left, right;
        const char* label;
    };
    // Dates up to 2 seconds apart count as equal: 1.5 and 2.0 still match, 2.5 does not. Size is
    // judged before date, since sizes 1 and 2 with dates 10 seconds apart give the size label. An
    // unknown size or date is not taken as a difference.
    const std::vector<Case> cases = {
        {{file("a", 1, 0), file("A", 1, 0)}, {file("a", 1, 0)}, "Více položek se stejným názvem"},
        {{}, {file("a", 1, 0)}, "Jen vpravo"},
        {{file("a", 1, 0)}, {}, "Jen vlevo"},
        {{folder("a")}, {file("a", 1, 0)}, "Jiný druh položky"},
        {{folder("a")}, {folder("a")}, "Název složky se shoduje; obsah neporovnán"},
        {{file("a", 1, 0)}, {file("a", 2, 10)}, "Jiná velikost"},
        {{file("a", 5, 0)}, {file("a", 5, 1.5)}, "Název a velikost se shodují; obsah neověřen"},
        {{file("a", 5, 0)}, {file("a", 5, 2.0)}, "Název a velikost se shodují; obsah neověřen"},
        {{file("a", 5, 0)}, {file("a", 5, 2.5)}, "Jiné datum změny"},
        {{file("a", std::nullopt, 0)}, {file("a", 5, 1)}, "Název se shoduje; obsah neověřen"},
        {{file("a", std::nullopt, 0)}, {file("a", 5, 3)}, "Jiné datum změny"},
        {{file("a", 5, std::nullopt)}, {file("a", 5, 3)}, "Název a velikost se shodují; obsah neověřen"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(comparisonLabel(cases[i].left, cases[i].right), cases[i].label);
    }
    // A side that lists only part of its folder does not judge what it may not show.
    EXPECT_EQ(comparisonLabel({file("a", 1, 0)}, {}, false, true), "Vpravo nejsou zobrazeny všechny položky; neporovnáno");
    // The last two arguments mark the left and the right listing as partial. They matter when a
    // partner is missing on the partial side; when both sides have the item, as in the next check,
    // the usual label is given.
    EXPECT_EQ(comparisonLabel({}, {file("a", 1, 0)}, true, false), "Vlevo nejsou zobrazeny všechny položky; neporovnáno");
    EXPECT_EQ(comparisonLabel({file("a", 1, 0)}, {file("a", 1, 0)}, true, true), "Název a velikost se shodují; obsah neověřen");
}

TEST(ComparisonTest, RowsPairNamesByKeyInTheFileManagersOrder) {
    // Six names make four rows, because case and the way an accent is encoded do not separate
    // names. "foto 9" comes before "Foto 10", so digits are ordered as numbers; by characters
    // alone "1" would come first.
    auto rows = buildComparisonRows({file("Foto 10", 1, 0), file("caf\u00e9", 1, 0), file("x", 1, 0)},
                                    {file("FOTO 10", 1, 0), file("cafe\u0301", 1, 0), file("foto 9", 1, 0)});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(comparisonCellText(rows[0].left), "caf\u00e9");
    EXPECT_EQ(comparisonCellText(rows[0].right), "cafe\u0301");
    EXPECT_EQ(comparisonCellText(rows[1].left), "\u2014");
    EXPECT_EQ(comparisonCellText(rows[1].right), "foto 9");
    EXPECT_EQ(comparisonCellText(rows[2].left), "Foto 10");
    EXPECT_EQ(comparisonCellText(rows[2].right), "FOTO 10");
    EXPECT_TRUE(buildComparisonRows({}, {}).empty());
    // A cell shows three names and then the number left over, so five items end in "+2".
    EXPECT_EQ(comparisonCellText({file("1", 0, 0), file("2", 0, 0), file("3", 0, 0), file("4", 0, 0), file("5", 0, 0)}),
              "1\n2\n3\n+2");
}

class CompareTest : public TwinfoldFixture {};

TEST_F(CompareTest, AnAlbumOverTheCapIsNotJudgedBeyondIt) {
    std::vector<platform::photos::Asset> assets(600);
    for (auto& a : assets) a.mediaType = platform::photos::MediaType::image;
    auto ids = library.library().insertAssetsForTesting(assets, true);
    ASSERT_TRUE(ids.ok());
    const std::string album = library.createAlbum("Velké", std::nullopt, *ids);
    auto view = makeView();
    writeFile(root / "jen-tady.jpg");
    show(view->left(), ManagerLocation::photos(PhotoFolder::album(album)));
    show(view->right(), ManagerLocation::local(root));
    view->compare();
    EXPECT_TRUE(view->showingComparison);
    const auto& rows = view->comparisonRows;
    int judged = 0;
    for (const auto& r : rows) {
        // Rows with nothing on the right come from the album alone. The one left is the local
        // file, whose absence from a partial album listing proves nothing. Counting it keeps the
        // loop from passing without having checked a row.
        if (r.right.empty()) continue;
        EXPECT_EQ(view->comparisonLabel(r), "Vlevo nejsou zobrazeny všechny položky; neporovnáno");
        ++judged;
    }
    EXPECT_EQ(judged, 1);
}

}  // namespace
}  // namespace quillmere::testing
