// The shared File Provider types: progress cancellation and the first pages.
#include <gtest/gtest.h>

#include <thread>

#include "platform/fileprovider/manager/types.hpp"

using namespace platform;
using namespace platform::fileprovider;

TEST(ProgressTest, CancellationHandlerRunsOnceAndAtOnceWhenAlreadyCancelled) {
    auto progress = Progress::make(3);
    int runs = 0;
    progress->setCancellationHandler([&] { ++runs; });
    EXPECT_FALSE(progress->isCancelled());
    progress->cancel();
    // The second cancel must not run the handler again, so the count below stays at one.
    progress->cancel();
    EXPECT_TRUE(progress->isCancelled());
    EXPECT_EQ(runs, 1);

    int late = 0;
    progress->setCancellationHandler([&] { ++late; });
    EXPECT_EQ(late, 1);  // set on a cancelled progress: runs before the call returns

    progress->setCompletedUnitCount(2);
    EXPECT_EQ(progress->completedUnitCount(), 2);
    EXPECT_EQ(progress->totalUnitCount(), 3);
}

TEST(ProgressTest, AHandlerMayUseItsProgress) {
    // The handler runs outside the progress's lock.
    auto progress = Progress::make(1);
    // If cancel() held a non-recursive lock while running this handler, these two calls would
    // block and join() would hang, so a regression shows as a test that never ends.
    progress->setCancellationHandler([progress] { progress->setCompletedUnitCount(progress->completedUnitCount()); });
    std::thread canceller([&] { progress->cancel(); });
    canceller.join();
    EXPECT_TRUE(progress->isCancelled());
}

TEST(PageTest, OnlyTheTwoInitialPagesAreFirstPages) {
    EXPECT_TRUE(isInitialPage(initialPageSortedByDate));
    EXPECT_TRUE(isInitialPage(initialPageSortedByName));
    EXPECT_NE(initialPageSortedByDate, initialPageSortedByName);
    // Offset zero alone does not make a page initial: a continuation page that points at the start
    // is still told apart from the two constants, and so is an empty page.
    EXPECT_FALSE(isInitialPage(toBytes(R"({"offset":0,"anchor":""})")));
    EXPECT_FALSE(isInitialPage(Page{}));
    EXPECT_EQ(beforeFirstSyncComponent, Bytes{0});
}

TEST(BasicItemTest, CopyTakesEveryValue) {
    BasicItem item;
    item.identifier = "a";
    item.parent = std::string(root);
    item.name = "A";
    item.type = std::string(folderContentType);
    item.itemCapabilities = item_capabilities::allowsReading | item_capabilities::allowsRenaming;
    item.size = 7;
    item.tags = Bytes{1, 2};
    // The two halves of the version differ, one empty and one not, so a copy that swapped or
    // dropped one would compare unequal.
    item.version = {Bytes{}, Bytes{9}};
    item.info = Json{{"quillmereColorable", true}};
    // The cast hands over the general Item interface, so the copy is taken through that type and
    // not as a BasicItem.
    const auto copy = BasicItem::copyOf(static_cast<const Item&>(item));
    EXPECT_EQ(*copy, item);
    EXPECT_TRUE(copy->isFolder());
    // Adding children and writing share one capability value, so granting either grants both.
    EXPECT_EQ(item_capabilities::allowsAddingSubItems, item_capabilities::allowsWriting);
    EXPECT_EQ(item_fields::tagData.rawValue, 16u);
}
