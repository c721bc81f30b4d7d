/*
 * Copies one photo original out of a library into a file and checks the outcome on success,
 * cancellation, unusable destinations, and failures while reading or writing. The fixture imports
 * a generated JPEG and keeps its bytes beside its primary resource, so a result can be compared
 * with the whole original or with a prefix of it. A delivery hook set on the library before the
 * transfer controls chunk size, delay and failure point, which makes states in mid-transfer
 * repeatable.
 */
#include "app/library/resource_transfer.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "app/library/photo_asset_list.hpp"
#include "platform/core/tasks.hpp"
#include "test_library.hpp"
#include "tests/support/eventually.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using testing::TestLibrary;

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return testing::eventually(condition, limit);
}

// A missing file counts as size 0 and does not throw, so a test can poll before the transfer has
// created it. A size of 0 therefore does not prove that the file exists.
std::uintmax_t sizeOf(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    return ec ? 0 : size;
}

photos::DataDeliveryHook deliveryHook(std::size_t chunkSize, std::chrono::milliseconds delay = {},
                                      std::optional<std::uint64_t> failAfterBytes = std::nullopt) {
    photos::DataDeliveryHook hook;
    hook.chunkSize = chunkSize;
    hook.delayPerChunk = delay;
    hook.failAfterBytes = failAfterBytes;
    return hook;
}

class ResourceTransferTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on resource_
    // being set and out_ existing.
    void SetUp() override {
        // A noisy photo of a few hundred kilobytes, imported as a real original.
        testing::writeJpeg(lib_.path("source.jpg"), 400, 300, 7);
        original_ = platform::readFile(lib_.path("source.jpg")).value();
        const std::string id = lib_.importFiles({lib_.path("source.jpg")}).at(0);
        const auto asset = library().fetchAssets(std::vector<std::string>{id}).first();
        ASSERT_TRUE(asset.has_value());
        auto primary = primaryResource(*asset, library());
        ASSERT_TRUE(primary.has_value());
        resource_ = primary->resource;
        ASSERT_TRUE(platform::createDirectories(out_).ok());
    }

    photos::Library& library() { return lib_.library(); }
    // The default token has no stop source behind it, so such a transfer cannot be cancelled.
    platform::Status write(const fs::path& destination, std::stop_token stop = {}) {
        return writeResource(destination, resource_, stop, library());
    }

    TestLibrary lib_;
    // Initialized from lib_, which must therefore stay declared before it.
    fs::path out_ = lib_.path("out");
    std::string original_;
    photos::AssetResource resource_;
};

TEST_F(ResourceTransferTest, StreamsTheOriginalUnchangedAndReplacesAnExistingFile) {
    const fs::path destination = out_ / "payload";
    // The old file is twice as long as the original, so a write that did not drop the old contents
    // would leave a tail of x's.
    ASSERT_TRUE(platform::atomicWriteFile(destination, std::string(original_.size() * 2, 'x')).ok());
    library().setDataDeliveryHookForTesting(deliveryHook(4096));
    ASSERT_TRUE(write(destination).ok());
    EXPECT_EQ(platform::readFile(destination).value(), original_);
}

TEST_F(ResourceTransferTest, CancelledOnEntryTouchesNothing) {
    std::stop_source stop;
    stop.request_stop();
    const platform::Status s = write(out_ / "payload", stop.get_token());
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(platform::isCancellation(s.error()));
    EXPECT_FALSE(fs::exists(out_ / "payload"));
}

TEST_F(ResourceTransferTest, DestinationThatCannotBeCreatedSafely) {
    ASSERT_TRUE(platform::atomicWriteFile(lib_.path("elsewhere"), "keep").ok());
    // Both links lead to places that exist, so following them would succeed; the expected error
    // shows that they are refused.
    fs::create_symlink(lib_.path("elsewhere"), out_ / "linked");
    fs::create_directory_symlink(out_, lib_.path("linked-folder"));
    fs::create_directory(out_ / "directory");
    const fs::path cases[] = {
        out_ / "missing" / "payload",       // folder does not exist
        out_ / "linked",                    // a link planted at the destination
        lib_.path("linked-folder") / "payload",  // a link planted as the folder
        out_ / "directory",                 // not a regular file
    };
    for (const fs::path& destination : cases) {
        SCOPED_TRACE(destination.string());
        const platform::Status s = write(destination);
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteUnknown));
        EXPECT_TRUE(s.error().userInfo.empty());
    }
    // The link's target keeps its contents. The last check also covers the linked folder, which
    // resolves to out_.
    EXPECT_EQ(platform::readFile(lib_.path("elsewhere")).value(), "keep");
    EXPECT_TRUE(fs::is_symlink(out_ / "linked"));
    EXPECT_FALSE(fs::exists(out_ / "payload"));
}

TEST_F(ResourceTransferTest, FailureMidwayEndsWithTheLibrarysErrorAndKeepsWhatWasWritten) {
    // With chunks of 1000 bytes and a failure after 5000, five whole chunks reach the file.
    library().setDataDeliveryHookForTesting(deliveryHook(1000, {}, 5000));
    const platform::Status s = write(out_ / "payload");
    ASSERT_FALSE(s.ok());
    EXPECT_FALSE(platform::isCancellation(s.error()));
    EXPECT_EQ(platform::readFile(out_ / "payload").value(), original_.substr(0, 5000));

    // A resource whose stored data is gone fails the same way, leaving an empty file.
    photos::Asset asset;
    asset.mediaType = photos::MediaType::image;
    const std::string id = lib_.insert(asset, true);
    const auto primary = primaryResource(*library().fetchAssets(std::vector<std::string>{id}).first(), library());
    ASSERT_TRUE(primary.has_value());
    // Clears the failing hook, so that the error can only come from the missing data.
    library().setDataDeliveryHookForTesting(photos::DataDeliveryHook{});
    EXPECT_FALSE(writeResource(out_ / "missing-data", primary->resource, {}, library()).ok());
    EXPECT_EQ(sizeOf(out_ / "missing-data"), 0u);
    EXPECT_TRUE(fs::exists(out_ / "missing-data"));
}

TEST_F(ResourceTransferTest, CancellingDuringTheTransferEndsItPromptly) {
    // 1024 bytes every 20 ms is about 50 KB a second, so a few hundred kilobytes take seconds and
    // leave time to cancel.
    library().setDataDeliveryHookForTesting(deliveryHook(1024, std::chrono::milliseconds(20)));
    const fs::path destination = out_ / "payload";
    platform::OneShot<platform::Status> result;
    platform::Task task = platform::Task::spawn(platform::ThreadPool::shared(), [&](std::stop_token stop) {
        result.resume(write(destination, stop));
    });
    // Waits for two chunks on disk, which makes sure the cancellation arrives during the transfer
    // and not on entry.
    ASSERT_TRUE(waitUntil([&] { return sizeOf(destination) >= 2048; }));
    task.cancel();
    auto status = result.waitFor(std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value());
    ASSERT_FALSE(status->ok());
    EXPECT_TRUE(platform::isCancellation(status->error()));
    // The task's function refers to locals of this test, so it has to finish before they go out of
    // scope.
    task.wait();
    // The bytes written so far stay, and they are the original's first bytes.
    const std::string partial = platform::readFile(destination).value();
    EXPECT_GE(partial.size(), 2048u);
    EXPECT_LT(partial.size(), original_.size());
    EXPECT_EQ(partial, original_.substr(0, partial.size()));
}

// A write that fails (here: the file-size limit of the process, as a full disk would) ends the
// transfer with the write error; no later chunk reaches the file.
TEST_F(ResourceTransferTest, FailedWriteEndsTheTransferWithTheWriteError) {
    library().setDataDeliveryHookForTesting(deliveryHook(1000));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; when it is ignored, a write beyond the limit fails with
    // an error instead.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard one
    // again. Two chunks fit whole and the third has room for 500 bytes, which gives the 2500
    // expected below.
    limited.rlim_cur = 2500;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const platform::Status s = write(out_ / "payload");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previousHandler);

    // The checks wait until the limit and the handler are restored, because both apply to the
    // whole process and a failed ASSERT returns at once.
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().domain, platform::kCocoaErrorDomain);
    EXPECT_FALSE(platform::isCancellation(s.error()));
    EXPECT_EQ(platform::readFile(out_ / "payload").value(), original_.substr(0, 2500));
}

}  // namespace
}  // namespace quillmere
