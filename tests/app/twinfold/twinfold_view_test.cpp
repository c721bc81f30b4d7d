/*
 * Tests the view without a window: what a reopened view restores, and what it refuses while an
 * operation runs. These two tests use the fixture and drive main-thread work by hand, so an
 * operation can be held in its busy state for as long as a test needs. The disk stamp test needs
 * no fixture, as it converts a stat structure filled in by hand.
 */
#include "app/twinfold/twinfold_view.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "twinfold_test_support.hpp"

namespace quillmere::testing {
namespace {

class TwinfoldViewTest : public TwinfoldFixture {};

TEST_F(TwinfoldViewTest, ANewWindowStartsAtItsSavedPlaces) {
    makeDirectory(root / "vlevo");
    // The album has to exist before the view is made, since the left pane is expected to open on
    // it by default.
    const std::string album = library.createAlbum("Výlet");
    {
        auto view = makeView();
        EXPECT_EQ(view->activeSide(), ManagerPaneSide::left);
        EXPECT_FALSE(view->busy());
        EXPECT_FALSE(view->statusMessage());
        EXPECT_FALSE(view->errorMessage());
        EXPECT_EQ(view->left().location(), ManagerLocation::photos(PhotoFolder::album(album)));  // the default
        EXPECT_EQ(&view->activePane(), &view->left());
        EXPECT_EQ(&view->inactivePane(), &view->right());
        view->setActiveSide(view->right());
        EXPECT_EQ(&view->activePane(), &view->right());
        EXPECT_EQ(&view->inactivePane(), &view->left());
        EXPECT_EQ(&view->otherPane(view->left()), &view->right());

        view->left().setLocation(ManagerLocation::local(root / "vlevo"));
        view->right().setLocation(ManagerLocation::photos(PhotoFolder::favorites()));
        view->batchBase = "rozepsáno";
        view->setShowModifiedDate(false);
    }
    auto reopened = makeView();
    EXPECT_EQ(reopened->left().location(), ManagerLocation::local(root / "vlevo"));
    EXPECT_EQ(reopened->right().location(), ManagerLocation::photos(PhotoFolder::favorites()));
    // The right side was active and batchBase was filled when the first view closed, yet neither
    // comes back. The two places and the date column setting do.
    EXPECT_EQ(reopened->activeSide(), ManagerPaneSide::left);
    EXPECT_TRUE(reopened->batchBase.empty());
    EXPECT_FALSE(reopened->showModifiedDate());
}

TEST_F(TwinfoldViewTest, OperationsThatWouldCollideWithARunningOneAreRefused) {
    const fs::path a = makeDirectory(root / "a"), b = makeDirectory(root / "b");
    writeFile(a / "1.txt");
    writeFile(a / "2.txt");
    auto view = makeView();
    show(view->left(), ManagerLocation::local(a));
    show(view->right(), ManagerLocation::local(b));
    std::vector<bool> busyChanges;
    // Recording the value at each notification shows that busy rose and fell exactly once; a
    // second operation getting through would add entries.
    view->observe([&](TwinfoldView::Field f) {
        if (f == TwinfoldView::Field::busy) busyChanges.push_back(view->busy());
    });
    view->transfer(view->left().items(), view->left(), view->right(), false);
    // Main-thread jobs run only in settle, so the copy still counts as running here, however fast
    // the workers are.
    ASSERT_TRUE(view->busy());
    // A deletion of the rows being copied, and a batch rename of them, wait for no one: they are refused.
    view->pendingDelete = ManagerPendingDelete{ManagerPaneSide::left, view->left().items()};
    view->confirmDelete();
    view->beginBatchRename(view->left().items(), view->left());
    EXPECT_FALSE(view->showingBatch);
    EXPECT_TRUE(view->busy());
    settle(*view);
    EXPECT_FALSE(view->busy());
    EXPECT_EQ(busyChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(trashed.empty());
    EXPECT_TRUE(fs::exists(a / "1.txt"));
    EXPECT_TRUE(fs::exists(b / "2.txt"));
}

TEST(ManagerDiskStampTest, KeepsTheWholeDeviceNumber) {
    struct stat st {};
    // With glibc's makedev this gives 0x126783459a; cut to 32 bits it would be 0x6783459a and
    // could match another device.
    st.st_dev = makedev(0x12345, 0x6789a);  // more than 32 bits
    st.st_ino = 0xfedcba9876543210ull;
    st.st_size = 5;
    // Only the change time is filled in and the modification time stays zero, so 7 and 8 below can
    // come from nowhere else.
    st.st_ctim = {7, 8};
    const auto stamp = ManagerDiskStamp::of(st);
    EXPECT_EQ(stamp.device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_GT(stamp.device, 0xffffffffull);
    EXPECT_EQ(stamp.inode, 0xfedcba9876543210ull);
    EXPECT_EQ(stamp.seconds, 7);
    EXPECT_EQ(stamp.nanos, 8);
}

}  // namespace
}  // namespace quillmere::testing
