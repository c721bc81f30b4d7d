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
    EXPECT_FALSE(cell.deliver("a", *first, "jpeg-a"));
    EXPECT_FALSE(cell.imageData());

    EXPECT_TRUE(cell.deliver("b", *second, "jpeg-b"));
    EXPECT_EQ(cell.imageData(), std::optional<std::string>("jpeg-b"));
    EXPECT_FALSE(cell.show("b"));  // there already

    // No data keeps the placeholder for good while the cell shows that result.
    auto third = cell.show("c");
    EXPECT_FALSE(cell.imageData());
    EXPECT_FALSE(cell.deliver("c", *third, std::nullopt));
    EXPECT_FALSE(cell.imageData());
    EXPECT_FALSE(cell.show("c"));
    auto again = cell.show("d");
    ASSERT_TRUE(again);

    // Gone: the running load is cancelled, a late answer changes nothing.
    cell.clear();
    EXPECT_TRUE(again->stop_requested());
    EXPECT_FALSE(cell.deliver("d", *again, "late"));
    EXPECT_FALSE(cell.imageData());
}

}  // namespace
}  // namespace quillmere
