// The hooks a program with windows installs: the access prompt (asked only while access was never
// decided, its answer stored) and the confirmation before assets are deleted.
#include <gtest/gtest.h>

#include <future>

#include "tests/platform/photos/photo_library_fixture.hpp"

namespace platform::photos {
namespace {

using LibraryPrompts = testing::LibraryFixture;
using testing::at;

// Turns the callback into a return value. The callback refers to the local promise, so it has to
// run before this function returns; get() ensures that by blocking until a value is set, even
// after the 10-second check has failed.
AuthorizationStatus requestAndWait() {
    std::promise<AuthorizationStatus> answer;
    auto future = answer.get_future();
    Library::requestAuthorization(AccessLevel::readWrite, [&](AuthorizationStatus s) { answer.set_value(s); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
}

TEST_F(LibraryPrompts, ThePrompterIsAskedOnlyWhileUndecidedAndItsAnswerIsKept) {
    ::unsetenv("PHOTO_LIBRARY_AUTHORIZATION");
    int asked = 0;
    bool allow = false;
    // Both variables are captured by reference, so changing allow later changes the answer without
    // installing a new prompter.
    Library::setAuthorizationPrompter([&](std::function<void(bool)> answer) {
        ++asked;
        answer(allow);
    });
    EXPECT_EQ(requestAndWait(), AuthorizationStatus::denied);
    EXPECT_EQ(Library::authorizationStatus(AccessLevel::readWrite), AuthorizationStatus::denied);
    EXPECT_EQ(requestAndWait(), AuthorizationStatus::denied) << "a decided state is not asked again";
    EXPECT_EQ(asked, 1);

    // Going back to notDetermined drops the stored refusal, so the next request asks again and
    // asked rises from 1 to 2.
    ASSERT_TRUE(Library::setAuthorizationStatus(AuthorizationStatus::notDetermined).ok());
    allow = true;
    EXPECT_EQ(requestAndWait(), AuthorizationStatus::authorized);
    EXPECT_EQ(asked, 2);

    // Without a prompter, an undecided state is granted as before.
    Library::setAuthorizationPrompter({});
    ASSERT_TRUE(Library::setAuthorizationStatus(AuthorizationStatus::notDetermined).ok());
    EXPECT_EQ(requestAndWait(), AuthorizationStatus::authorized);
    EXPECT_EQ(asked, 2);
}

TEST_F(LibraryPrompts, ARefusedDeletionIsUserCancelledAndChangesNothing) {
    auto ids = insert({image(at(1)), image(at(2)), image(at(3))});
    std::vector<std::size_t> counts;
    bool allow = false;
    Library::setDeletionConfirmer([&](std::size_t n) {
        counts.push_back(n);
        return allow;
    });
    // ids[1] is named in both calls but counts once: the confirmer is asked a single time for the
    // whole change, with 2 and not 3.
    Status refused = library().performChangesAndWait([&](LibraryChanges& c) {
        c.deleteAssets({ids[0], ids[1]});
        c.deleteAssets({ids[1]});
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is(kCocoaErrorDomain, cocoa_error::userCancelled));
    EXPECT_EQ(library().fetchAssets().count(), 3u);
    EXPECT_TRUE(library().trashedAssets().empty());

    allow = true;
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets({ids[2]}); }).ok());
    EXPECT_EQ(library().trashedAssets().size(), 1u);
    // One entry for the refused change with two assets and one for the accepted change with one.
    EXPECT_EQ(counts, (std::vector<std::size_t>{2, 1}));

    // Changes that delete nothing are not asked about.
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets(std::vector<std::string>{}); }).ok());
    EXPECT_EQ(counts.size(), 2u);
    // The confirmer is set on the class, not on one library, and refers to locals of this test, so
    // it must be removed before they go out of scope.
    Library::setDeletionConfirmer({});
}

}  // namespace
}  // namespace platform::photos
