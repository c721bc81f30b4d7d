// Originals streamed into "payload" and JPEG thumbnails, through real mailboxes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <stop_token>

#include "platform/core/uuid.hpp"
#include "server_test_support.hpp"

namespace quillmere::testing {
namespace {

// Runs original and thumbnail requests end to end: a test imports JPEG files, starts the server,
// delivers a request through a mailbox under bridge_ and checks both the decoded reply and the
// bytes that arrive. Some requests go through send or exchange, which copy the payload to a given
// path; others are written by hand as a mailbox directory with a request file, then taken in by
// drainRequestsNow. Tests that slow down or watch the library install their hook before the server
// starts. State shared with a render hook sits behind a mutex, since renders can run on other
// threads than the test.
class TransfersTest : public CatalogServerFixture {
protected:
    std::string fileIdentifier(const std::string& localIdentifier) {
        return server().itemIdentifier(localIdentifier, PhotoFolder::library());
    }
    // A missing or unreadable file reads as empty text, so comparing two results proves something
    // only when one side is known to exist and to have content.
    static std::string contents(const fs::path& file) { return platform::readFile(file).valueOr({}); }
    // Returns the first regular file in directory order, which is unspecified, so the result names
    // a particular original only while a single one is stored. An empty path means that there is
    // none.
    fs::path storedOriginal() {
        for (const auto& e : fs::directory_iterator(root_ / "library/originals")) {
            if (e.is_regular_file()) return e.path();
        }
        return {};
    }
};

TEST_F(TransfersTest, OriginalIsStreamedIntoThePayloadWithItsSize) {
    const fs::path source = jpeg("IMG_0001.jpg", 640, 480);
    const std::string id = importFiles({source}).front();
    startServer();
    const std::string identifier = fileIdentifier(id);
    const CatalogRecord listed = item(identifier);

    const fs::path out = root_ / "out/original";
    auto reply = send(catalog_request::Original{identifier, listed.contentVersion()}, out);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_TRUE(reply->hasPayload);
    ASSERT_EQ(reply->records.size(), 1u);
    EXPECT_EQ(reply->records[0].identifier, identifier);
    // The size in the reply is compared with the imported file, not with the received one, so a
    // short stream cannot agree with itself.
    EXPECT_EQ(reply->records[0].documentSize, static_cast<std::int64_t>(fs::file_size(source)));
    EXPECT_EQ(contents(out), contents(source));

    // Without a content version the original is served as well.
    auto unversioned = send(catalog_request::Original{identifier, std::nullopt}, root_ / "out/again");
    ASSERT_TRUE(unversioned.ok());
    EXPECT_EQ(contents(root_ / "out/again"), contents(source));
}

TEST_F(TransfersTest, OriginalFailures) {
    const std::string id = importFiles({jpeg("a.jpg")}).front();
    startServer();
    const std::string identifier = fileIdentifier(id);
    platform::Bytes stale = item(identifier).contentVersion();
    // Flipping the lowest bit of the last byte keeps the length and all other bytes, so the
    // version differs from the current one as little as possible and must still be refused.
    stale.back() ^= 1;

    auto staleReply = send(catalog_request::Original{identifier, stale}, root_ / "out/stale");
    ASSERT_FALSE(staleReply.ok());
    EXPECT_TRUE(staleReply.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadUnknown));
    EXPECT_FALSE(fs::exists(root_ / "out/stale"));

    auto missing = send(catalog_request::Original{"file/library/QUJD", std::nullopt});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, platform::fp_error::noSuchItem);

    // An original that streams nothing is no original.
    ASSERT_EQ(::truncate(storedOriginal().c_str(), 0), 0);
    auto empty = send(catalog_request::Original{identifier, std::nullopt}, root_ / "out/empty");
    ASSERT_FALSE(empty.ok());
    EXPECT_TRUE(empty.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadCorruptFile));
    // The failed transfer must not leave a size of 0 in the item's record. An absent size passes
    // as well, since an empty optional differs from one holding 0.
    EXPECT_NE(item(identifier).documentSize, std::optional<std::int64_t>(0));
}

TEST_F(TransfersTest, PlantedPayloadLinkNeverReceivesTheOriginal) {
    const fs::path source = jpeg("a.jpg", 200, 100);
    const std::string id = importFiles({source}).front();
    startServer();
    const fs::path victim = root_ / "out/victim";
    ASSERT_TRUE(platform::atomicWriteFile(victim, "keep", 0600).ok());

    // A mailbox made by hand, with "payload" already a link to another file.
    const fs::path mailbox = bridge_ / platform::newUuidString();
    ASSERT_TRUE(platform::createDirectories(mailbox, 0700).ok());
    fs::create_symlink(victim, mailbox / "payload");
    const CatalogRequest request = catalog_request::Original{fileIdentifier(id), std::nullopt};
    // The request is written last, so no intake pass can take up the mailbox before the link is in
    // place.
    ASSERT_TRUE(platform::atomicWriteFile(mailbox / "request", encodeCatalogRequest(request), 0600).ok());
    server().drainRequestsNow();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(mailbox / "reply"); }));

    // ok() here says only that the reply text could be decoded. A refusal by the server would sit
    // in the failure field of a decoded reply, so both are checked.
    auto reply = decodeCatalogReply(contents(mailbox / "reply"));
    ASSERT_TRUE(reply.ok());
    EXPECT_FALSE(reply->failure) << reply->failure->message;
    EXPECT_TRUE(reply->hasPayload);
    EXPECT_EQ(contents(victim), "keep");
    // The server must have put a regular file in place of the link. Checking only the contents
    // through the path would also pass if the original had been written into the link's target.
    EXPECT_FALSE(fs::is_symlink(mailbox / "payload"));
    EXPECT_EQ(contents(mailbox / "payload"), contents(source));
}

TEST_F(TransfersTest, RemovingTheMailboxCancelsTheStream) {
    const fs::path source = jpeg("big.jpg", 1200, 900);
    const std::string id = importFiles({source}).front();
    // Far slower than the test may take: only a cancelled stream ends in time.
    library().setDataDeliveryHookForTesting({std::chrono::milliseconds(50), 4096, std::nullopt});
    startServer();

    // exchange blocks until it has a reply, so it runs on its own thread while the test watches
    // the mailbox. The stop token ends it long before its limit of 120 seconds, and the jthread
    // destructor stops and joins it if an assertion leaves the test early.
    std::jthread client([&](std::stop_token stop) {
        auto reply = exchange(catalog_request::Original{fileIdentifier(id), std::nullopt}, bridge_,
                              root_ / "out/never", std::chrono::seconds(120), stop);
        EXPECT_FALSE(reply.ok());
    });
    auto payloadStarted = [&] {
        for (const auto& e : fs::directory_iterator(bridge_)) {
            std::error_code ec;
            // On failure file_size returns the largest value of its type, which is above 0, so the
            // error code has to be checked too. Entries without a payload just set the code and
            // are passed over.
            if (fs::file_size(e.path() / "payload", ec) > 0 && !ec) return true;
        }
        return false;
    };
    // Waiting for the first payload bytes makes sure that the stop interrupts a running stream and
    // not a request that has yet to be taken in.
    ASSERT_TRUE(waitUntil(payloadStarted));
    client.request_stop();
    client.join();

    EXPECT_TRUE(server().waitUntilIdle(std::chrono::seconds(10)));
    // A client that goes away is an ordinary end of a request and must not be logged as a failed
    // one.
    EXPECT_FALSE(logged("request failed"));
    EXPECT_FALSE(fs::exists(root_ / "out/never"));
}

// Counts renders and records the box each was asked for, rendering for real.
struct RenderLog {
    std::mutex mutex;
    std::vector<std::pair<int, int>> boxes;
    // Takes the lock itself, so it must not be called with mutex already held: std::mutex cannot
    // be locked twice by one thread.
    std::size_t count() {
        std::lock_guard lock(mutex);
        return boxes.size();
    }
};

TEST_F(TransfersTest, ThumbnailsAreClampedCachedPerVersionAndJpeg) {
    // The renderer keeps its own shared pointer to the log, so the log stays valid for as long as
    // the library holds the renderer, even after this test body has returned.
    auto renders = std::make_shared<RenderLog>();
    library().setImageRendererForTesting(
        [renders](const fs::path& file, int type, int w, int h, photos::ContentMode mode) {
            {
                std::lock_guard lock(renders->mutex);
                renders->boxes.emplace_back(w, h);
            }
            return photos::renderImage(file, type, w, h, mode);
        });
    const std::string id = importFiles({jpeg("wide.jpg", 400, 200)}).front();
    startServer();
    const std::string identifier = fileIdentifier(id);

    struct Case {
        std::int64_t width, height;
        std::pair<int, int> box;
    };
    // Each side is clamped on its own to 1 through 1024: 0 x 5000 becomes 1 x 1024, 3000 x -7
    // becomes 1024 x 1, and 256 x 256 passes unchanged.
    for (const Case& c : {Case{0, 5000, {1, 1024}}, Case{256, 256, {256, 256}}, Case{3000, -7, {1024, 1}}}) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        const fs::path out = root_ / "out" / size;
        auto reply = send(catalog_request::Thumbnail{identifier, c.width, c.height}, out);
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        EXPECT_TRUE(reply->hasPayload);
        EXPECT_TRUE(reply->records.empty());
        {
            std::lock_guard lock(renders->mutex);
            ASSERT_FALSE(renders->boxes.empty());
            EXPECT_EQ(renders->boxes.back(), c.box);
        }
        const std::string data = contents(out);
        ASSERT_GE(data.size(), 2u);
        // The cast matters where char is signed: there the byte 0xFF would compare as -1 and not
        // as 255. The two bytes are the marker that starts a JPEG stream.
        EXPECT_EQ(static_cast<unsigned char>(data[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(data[1]), 0xD8);
        auto decoded = photos::renderImage(out, 1, 0, 0, photos::ContentMode::fit);
        ASSERT_TRUE(decoded.ok());
        // The box is an upper bound, not the expected size. The source is 400 x 200, so a picture
        // that keeps its shape can fill at most 256 x 128 of a 256 x 256 box.
        EXPECT_LE(decoded->width, c.box.first);
        EXPECT_LE(decoded->height, c.box.second);
    }

    // The same size again comes from the cache; a new modification date renders anew.
    const std::size_t before = renders->count();
    ASSERT_TRUE(send(catalog_request::Thumbnail{identifier, 256, 256}, root_ / "out/t2").ok());
    EXPECT_EQ(renders->count(), before);
    ASSERT_TRUE(library()
                    .performChangesAndWait([&](photos::LibraryChanges& changes) {
                        auto asset = library().fetchAssets(std::vector<std::string>{id}).first();
                        // Setting the favourite flag leaves the pixels alone but changes the
                        // asset, so the thumbnail cached for 256 x 256 no longer counts and
                        // exactly one more render follows.
                        changes.changeRequest(*asset)->setFavorite(true);
                    })
                    .ok());
    ASSERT_TRUE(send(catalog_request::Thumbnail{identifier, 256, 256}, root_ / "out/t3").ok());
    EXPECT_EQ(renders->count(), before + 1);

    auto missing = send(catalog_request::Thumbnail{"file/library/QUJD", 64, 64});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, platform::fp_error::noSuchItem);
}

// Renders that wait until the test opens the gate: originals far slower to decode than the test.
struct RenderGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Counts the renders that have reached the gate. It is not lowered when they pass, so it tells
    // that a render has started, not how many are blocked now.
    std::size_t waiting = 0;
    // The flag is set under the lock so that a render cannot check it, find it closed and then
    // miss the notification before it sleeps.
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

TEST_F(TransfersTest, AnOriginalIsServedWhileTwoHundredThumbnailsWaitForSlowRenders) {
    auto gate = std::make_shared<RenderGate>();
    library().setImageRendererForTesting([gate](const fs::path& file, int type, int w, int h, photos::ContentMode mode) {
        {
            std::unique_lock lock(gate->mutex);
            ++gate->waiting;
            gate->changed.notify_all();
            // Waiting gives up the lock, so other renders can arrive and the test can read the
            // count. The limit of 60 seconds lets renders finish even if the test fails before it
            // opens the gate.
            gate->changed.wait_for(lock, 60s, [&] { return gate->open; });
        }
        return photos::renderImage(file, type, w, h, mode);
    });
    const auto ids = importFiles({jpeg("a.jpg", 64, 48, 1), jpeg("b.jpg", 64, 48, 2), jpeg("wanted.jpg", 300, 200, 3)});
    startServer();

    // Two hundred thumbnails of distinct sizes, all waiting in their mailboxes at once.
    std::vector<fs::path> mailboxes;
    for (int i = 0; i < 200; ++i) {
        const fs::path mailbox = bridge_ / platform::newUuidString();
        ASSERT_TRUE(platform::createDirectories(mailbox, 0700).ok());
        // The sizes run from 32 x 32 for i = 0 to 231 x 231 for i = 199, all below the clamp at
        // 1024, so no two requests can share a cached thumbnail.
        const CatalogRequest request = catalog_request::Thumbnail{fileIdentifier(ids[i % 2]), 32 + i, 32 + i};
        ASSERT_TRUE(platform::atomicWriteFile(mailbox / "request", encodeCatalogRequest(request), 0600).ok());
        mailboxes.push_back(mailbox);
    }
    server().drainRequestsNow();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(gate->mutex);
        return gate->waiting > 0;
    }));

    // The original is accepted within the bridge's deadline and arrives whole.
    const fs::path out = root_ / "out/wanted";
    // The gate is still closed during this call, so a reply can come only if originals do not
    // queue behind the blocked renders.
    auto reply = send(catalog_request::Original{fileIdentifier(ids[2]), std::nullopt}, out);
    // Opened before the assertion below, which would otherwise leave the test with renders still
    // blocked.
    gate->release();
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(contents(out), contents(root_ / "media/wanted.jpg"));

    // Clients that give up end their thumbnails, rendered or still waiting.
    for (const auto& mailbox : mailboxes) removeItemQuietly(mailbox);
    EXPECT_TRUE(server().waitUntilIdle(std::chrono::seconds(20)));
}

TEST_F(TransfersTest, HostileOriginalGivesNoThumbnailAndLeavesTheServerServing) {
    const std::string hostile = importFiles({jpeg("hostile.jpg", 32, 32, 1)}).front();
    // Taken between the two imports, while the hostile picture is the only stored original; after
    // the second import the directory order would decide which file is found.
    const fs::path stored = storedOriginal();
    const std::string good = importFiles({jpeg("good.jpg", 64, 64, 2)}).front();
    startServer();
    // A JPEG header that claims 65000 x 65000 pixels, then random bytes.
    std::string bytes = {'\xFF', '\xD8', '\xFF', '\xC0', 0, 17, 8, '\xFD', '\xE8', '\xFD', '\xE8', 3,
                         1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0};
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(random()));
    ASSERT_TRUE(platform::atomicWriteFile(stored, bytes, 0600).ok());

    auto reply = send(catalog_request::Thumbnail{fileIdentifier(hostile), 256, 256}, root_ / "out/hostile");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    // An original that cannot be decoded is answered with success and no payload, unlike a missing
    // asset, which is answered with an error.
    EXPECT_FALSE(reply->hasPayload);
    EXPECT_FALSE(fs::exists(root_ / "out/hostile"));
    auto fine = send(catalog_request::Thumbnail{fileIdentifier(good), 256, 256}, root_ / "out/good");
    ASSERT_TRUE(fine.ok()) << fine.error().message;
    EXPECT_TRUE(fine->hasPayload);
}

TEST_F(TransfersTest, SearchThumbnailIgnoresTheFolderPartAndNeedsAccess) {
    const std::string id = importFiles({jpeg("a.jpg", 300, 300)}).front();
    startServer();
    // A folder that does not hold the asset: only the local identifier counts.
    const std::string identifier = "file/favorites/" + encodeLocalIdentifier(id);
    auto data = server().searchThumbnail(identifier);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(static_cast<unsigned char>((*data)[0]), 0xFF);
    EXPECT_FALSE(server().searchThumbnail("albums"));

    // The status changes while the server runs and after the same identifier has been answered, so
    // access has to be checked on each call and a cached thumbnail must not get past it.
    authorization_ = static_cast<int>(photos::AuthorizationStatus::denied);
    EXPECT_FALSE(server().searchThumbnail(identifier));
}

}  // namespace
}  // namespace quillmere::testing
