#include "app/search/search_thumbnail_state.hpp"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(SearchThumbnailState, LoadsOncePerResultAndDropsLateAnswers) {
    SearchThumbnailState cell;
    auto first = cell.show("a");
    ASSERT_TRUE(first);
    EXPECT_FALSE(cell.show("a"));  // on its way already

    // The cell moved on to "b": the load of "a" is cancelled and its answer dropped.
    auto second = cell.show("b");
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->stop_requested());
    EXPECT_FALSE(cell.deliver("a", *first, true));
    EXPECT_FALSE(cell.hasPicture());

    EXPECT_TRUE(cell.deliver("b", *second, true));
    EXPECT_TRUE(cell.hasPicture());
    EXPECT_FALSE(cell.show("b"));  // there already

    // No picture keeps the placeholder for good while the cell shows that result.
    auto third = cell.show("c");
    EXPECT_FALSE(cell.hasPicture());
    EXPECT_FALSE(cell.deliver("c", *third, false));
    EXPECT_FALSE(cell.hasPicture());
    EXPECT_FALSE(cell.show("c"));
    auto again = cell.show("d");
    ASSERT_TRUE(again);

    // Gone: the running load is cancelled, a late answer changes nothing.
    cell.clear();
    EXPECT_TRUE(again->stop_requested());
    EXPECT_FALSE(cell.deliver("d", *again, true));
    EXPECT_FALSE(cell.hasPicture());
}

}  // namespace
}  // namespace quillmere
