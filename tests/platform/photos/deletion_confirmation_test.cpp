/*
 * Checks how an installed confirmation callback decides whether asset deletions inside a library
 * change go through. Each test inserts assets, installs a callback that records being asked and
 * gives a fixed answer, then runs a change and looks at both the ordinary fetch and the trash. The
 * callback is set by a free function rather than on the library object, so teardown has to remove
 * it.
 */
#include "platform/photos/deletion_confirmation.hpp"

#include "tests/platform/photos/photo_library_fixture.hpp"

namespace platform::photos::testing {
namespace {

class DeletionConfirmationTest : public LibraryFixture {
protected:
    void TearDown() override {
        // The callbacks capture locals of the test body by reference, and those are gone by now.
        // Clearing comes first so that nothing in the base teardown can call one.
        setDeletionConfirmation({});
        LibraryFixture::TearDown();
    }
};

TEST_F(DeletionConfirmationTest, ARefusalDeletesNothingAndIsTheUserCancelledError) {
    auto ids = insert({image(), image(), image()});
    std::vector<std::size_t> asked;
    setDeletionConfirmation([&](std::size_t n) {
        asked.push_back(n);
        return false;
    });
    // One unknown identifier among the existing ones: only existing assets are counted.
    Status refused = library().performChangesAndWait([&](LibraryChanges& c) {
        c.deleteAssets({ids[0], ids[1], "00000000-0000-4000-8000-00000000ABCD/L0/001"});
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().domain, kCocoaErrorDomain);
    EXPECT_EQ(refused.error().code, cocoa_error::userCancelled);
    // One entry of 2 means a single question for the whole batch: three identifiers were passed
    // and one matches no asset.
    EXPECT_EQ(asked, (std::vector<std::size_t>{2}));
    EXPECT_EQ(library().fetchAssets(ids).count(), 3u);
    EXPECT_TRUE(library().trashedAssets().empty());
}

TEST_F(DeletionConfirmationTest, AnAnswerOfYesMovesTheAssetsToRecentlyDeleted) {
    auto ids = insert({image(), image()});
    int asked = 0;
    setDeletionConfirmation([&](std::size_t) {
        ++asked;
        return true;
    });
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets({ids[0]}); }).ok());
    EXPECT_EQ(asked, 1);
    // A trashed asset drops out of the ordinary fetch, so two identifiers now find one asset; the
    // trash holds the other.
    EXPECT_EQ(library().fetchAssets(ids).count(), 1u);
    ASSERT_EQ(library().trashedAssets().size(), 1u);
    EXPECT_EQ(library().trashedAssets()[0].asset.localIdentifier, ids[0]);
}

TEST_F(DeletionConfirmationTest, ChangesWithoutExistingAssetsToDeleteAreNotAskedAbout) {
    auto ids = insert({image()});
    int asked = 0;
    setDeletionConfirmation([&](std::size_t) {
        // Refusing makes the test stricter: a question asked by mistake would also turn the
        // changes below into failures.
        ++asked;
        return false;
    });
    EXPECT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) {
        c.changeRequest(*library().fetchAssets(ids).first())->setFavorite(true);
    }).ok());
    EXPECT_TRUE(library()
                    .performChangesAndWait([&](LibraryChanges& c) {
                        c.deleteAssets({"00000000-0000-4000-8000-00000000ABCD/L0/001"});
                    })
                    .ok());
    EXPECT_EQ(asked, 0);
    // Without a confirmation installed nothing is asked and the deletion goes ahead.
    setDeletionConfirmation({});
    EXPECT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets({ids[0]}); }).ok());
    EXPECT_EQ(library().fetchAssets(ids).count(), 0u);
}

}  // namespace
}  // namespace platform::photos::testing
