// Finder refresh signals through the File Provider manager, to a stand-in host on its control socket.
#include <gtest/gtest.h>

#include "server_test_support.hpp"

namespace quillmere::testing {
namespace {

class SignalsTest : public CatalogServerFixture {
protected:
    // Advances the manual clock until the condition holds, so that retry delays pass at once.
    bool advanceUntil(const std::function<bool()>& condition) {
        auto manual = std::static_pointer_cast<platform::ManualClock>(clock_);
        return waitUntil([&] {
            if (condition()) return true;
            manual->advance(std::chrono::milliseconds(250));
            return false;
        });
    }
    void useManualClock() { clock_ = std::make_shared<platform::ManualClock>(); }

    // An album inside an album folder: a colour change of the album signals the folder urgently.
    std::string albumInFolder() {
        const std::string folder = createFolder("Cesty");
        folder_ = PhotoFolder::albumFolder(folder).itemIdentifier();
        return PhotoFolder::album(createAlbum("Praha", {}, folder)).itemIdentifier();
    }
    std::string folder_;
};

TEST_F(SignalsTest, PublishSignalsBothLanesAndResolvesErrors) {
    FakeFinderHost host;
    startServer();
    const std::vector<std::string> expected = {"root",   "library",      "albums", "additional", "media-types",
                                               "shared-albums", "dates", "edited", "working-set"};
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& c : expected) {
            if (host.countSignalled(c) == 0) return false;
        }
        return host.resolved().size() == 2;
    }));
    EXPECT_EQ(host.resolved(), (std::vector<long>{platform::fp_error::notAuthenticated,
                                                  platform::fp_error::serverUnreachable}));
    EXPECT_TRUE(logged("Finder refresh signal accepted: albums, attempt 1"));
    // The background lane logs no success.
    EXPECT_FALSE(logged("Finder refresh signal accepted: background"));
    EXPECT_FALSE(logged("Finder refresh signal failed"));
}

TEST_F(SignalsTest, WithoutPhotosAccessNoErrorIsResolved) {
    authorization_ = static_cast<int>(photos::AuthorizationStatus::denied);
    FakeFinderHost host;
    startServer();
    // The folders are signalled all the same; the errors stay, since access is still missing.
    ASSERT_TRUE(waitUntil([&] { return host.countSignalled("albums") == 1 && host.countSignalled("working-set") == 1; }));
    EXPECT_FALSE(waitUntil([&] { return !host.resolved().empty(); }, std::chrono::milliseconds(300)));
}

TEST_F(SignalsTest, FailedSignalIsRetriedInItsLane) {
    FakeFinderHost host;
    const std::string album = albumInFolder();
    startServer();
    // The start signals at least once; how often depends on how its publishes fall together.
    ASSERT_TRUE(waitUntil([&] { return host.countSignalled("albums") >= 1 && host.countSignalled("working-set") >= 1; }));
    const auto workingSetBefore = host.countSignalled("working-set");

    host.failNext(folder_, 2);
    ASSERT_TRUE(send(catalog_request::SetFolderColor{album, FinderFolderColor::red}).ok());
    ASSERT_TRUE(waitUntil([&] { return host.countSignalled(folder_) == 1; }));
    EXPECT_TRUE(logged("Finder refresh signal failed: affected-parent, attempt 1, NSFileProviderErrorDomain -2005"));
    // The host runs, so the failure is an error.
    for (const auto& record : capture_->records()) {
        if (record.message.find("Finder refresh signal failed") == std::string::npos) continue;
        EXPECT_EQ(record.level, platform::LogLevel::error) << record.message;
    }
    EXPECT_TRUE(logged("Finder refresh signal failed: affected-parent, attempt 2"));
    // The server logs the outcome after the host has taken the signal.
    EXPECT_TRUE(waitUntil([&] { return logged("Finder refresh signal accepted: affected-parent, attempt 3"); }));
    EXPECT_TRUE(waitUntil([&] { return host.countSignalled("working-set") > workingSetBefore; }));
}

TEST_F(SignalsTest, FolderQueuedAgainDuringTheRetryDelayIsSignalledOnceAfresh) {
    useManualClock();
    FakeFinderHost host;
    const std::string album = albumInFolder();
    startServer();
    host.failNext(folder_, 1);
    ASSERT_TRUE(send(catalog_request::SetFolderColor{album, FinderFolderColor::red}).ok());
    ASSERT_TRUE(waitUntil([&] { return logged("Finder refresh signal failed: affected-parent, attempt 1"); }));
    // While the failed job waits for its retry, the folder is queued again.
    ASSERT_TRUE(send(catalog_request::SetFolderColor{album, FinderFolderColor::blue}).ok());
    ASSERT_TRUE(advanceUntil([&] { return host.countSignalled(folder_) == 1; }));
    // The waiting retry was dropped for the new job: no second signal follows, however long.
    auto manual = std::static_pointer_cast<platform::ManualClock>(clock_);
    for (int i = 0; i < 8; ++i) manual->advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(waitUntil([&] { return host.countSignalled(folder_) > 1; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(host.countSignalled(folder_), 1u);
}

// Before the host is up (here: no domain yet, as at a first start) a signal that fails is no error:
// the host reads every folder afresh when it comes up. It is tried as usual and noted at debug level.
TEST_F(SignalsTest, BeforeTheHostIsUpEachFolderFailsThreeTimesQuietlyAndIsDropped) {
    useManualClock();
    startServer();
    ASSERT_TRUE(advanceUntil([&] {
        return countLogged("Finder refresh signal failed: albums, attempt 3, NSFileProviderErrorDomain -1004") == 1 &&
               countLogged("Finder refresh signal failed: background, attempt 3, NSFileProviderErrorDomain -1004") == 8;
    }));
    // Further time brings no fourth try.
    auto manual = std::static_pointer_cast<platform::ManualClock>(clock_);
    for (int i = 0; i < 8; ++i) manual->advance(std::chrono::seconds(1));
    EXPECT_EQ(countLogged("attempt 4"), 0u);
    EXPECT_EQ(countLogged("Finder refresh signal failed: background, attempt 1"), 8u);
    for (const auto& record : capture_->records()) {
        if (record.message.find("Finder refresh signal") == std::string::npos) continue;
        EXPECT_EQ(record.level, platform::LogLevel::debug) << record.message;
    }
}

// The domain is added and its host answers, but it does not serve its mount yet (as while it starts):
// its refusals are no errors either.
TEST_F(SignalsTest, BeforeTheHostServesItsMountFailedSignalsAreQuiet) {
    FakeFinderHost host;
    ASSERT_TRUE(platform::fileprovider::Registry()
                    .setHostState(FakeFinderHost::kDomain, platform::fileprovider::HostState::disconnected)
                    .ok());
    for (const char* c : {"root", "library", "albums", "additional", "media-types", "shared-albums", "dates", "edited",
                          "working-set"}) {
        host.failNext(c, 3);
    }
    useManualClock();
    startServer();
    ASSERT_TRUE(advanceUntil([&] { return countLogged("Finder refresh signal failed: albums, attempt 3") == 1; }));
    for (const auto& record : capture_->records()) {
        if (record.message.find("Finder refresh signal") == std::string::npos) continue;
        EXPECT_EQ(record.level, platform::LogLevel::debug) << record.message;
    }
}

}  // namespace
}  // namespace quillmere::testing
