// An original requested while the file system of the bridge directory has less room than the
// original needs: a clear failure comes back in time, no partial file is handed over as the original,
// and the server's own files stay as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server_test_support.hpp"

namespace quillmere::testing {
namespace {

// Generous for slow (sanitizer) builds; a sound server answers these failures at once.
constexpr auto kExchangeLimit = std::chrono::seconds(120);

class DiskFullTest : public CatalogServerFixture {
protected:
    void SetUp() override {
        CatalogServerFixture::SetUp();
        mountPoint_ = root_ / "small";
        ASSERT_TRUE(platform::createDirectories(mountPoint_, 0700).ok());
        if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                         << "); the test needs the right to mount file systems";
        }
        mounted_ = true;
        // The bridge directory of the application group, on the small file system.
        setEnv("XDG_DATA_HOME", (mountPoint_ / "data").string());
        auto bridge = bridgeDirectory();
        ASSERT_TRUE(bridge.ok()) << bridge.error().message;
        bridge_ = *bridge;
    }

    void TearDown() override {
        server_.reset();
        if (mounted_) {
            EXPECT_EQ(::umount2(mountPoint_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
        CatalogServerFixture::TearDown();
    }

    CatalogServer& startServerOnTheBridge() {
        auto env = environment();
        env.bridgeDirectory = {};  // the application group's, now on the small file system
        server_ = std::make_unique<CatalogServer>(std::move(env));
        auto started = server_->start();
        EXPECT_TRUE(started.ok()) << (started ? "" : started.error().message);
        return *server_;
    }

    // Takes all but `leave` bytes of the free room of the small file system.
    void fillLeaving(std::uint64_t leave) {
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(mountPoint_.c_str(), &vfs), 0);
        const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        ASSERT_GT(free, leave);
        const int fd = ::open((mountPoint_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(free - leave)), 0);
        ::close(fd);
    }

    std::string contents(const fs::path& file) { return platform::readFile(file, 1 << 26).valueOr({}); }

    fs::path mountPoint_;
    bool mounted_ = false;
};

TEST_F(DiskFullTest, OriginalLargerThanTheFreeRoomFailsCleanly) {
    const fs::path source = jpeg("large.jpg", 900, 700);
    ASSERT_GT(fs::file_size(source), 1u << 20);
    const std::string id = importFiles({source}).front();
    startServerOnTheBridge();
    // A mutation first, so that the album-write record exists.
    ASSERT_TRUE(send(catalog_request::CreateFolder{"request-1", "albums", "Trips"}).ok());
    const std::string identifier = server().itemIdentifier(id, PhotoFolder::library());

    std::map<std::string, std::string> kept;
    for (const char* name : {"album-writes.json", "revision", "saved-revision"}) {
        ASSERT_TRUE(fs::exists(bridge_ / name)) << name;
        kept[name] = contents(bridge_ / name);
    }

    fillLeaving(256 * 1024);
    const fs::path out = root_ / "out/original";
    // The failure must come as a reply, not as the client's timeout.
    auto reply = exchange(catalog_request::Original{identifier, std::nullopt}, bridge_, out, kExchangeLimit);
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteOutOfSpace))
        << reply.error().domain << " " << reply.error().code << " " << reply.error().message;
    EXPECT_FALSE(fs::exists(out));
    ASSERT_TRUE(server().waitUntilIdle(10s));
    for (const auto& [name, text] : kept) EXPECT_EQ(contents(bridge_ / name), text) << name;

    // With room again the same original comes whole.
    fs::remove(mountPoint_ / "filler");
    auto again = exchange(catalog_request::Original{identifier, std::nullopt}, bridge_, out, kExchangeLimit);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(contents(out), contents(source));
}

TEST_F(DiskFullTest, ThumbnailWithoutRoomFailsAndTheNextOneIsServed) {
    const std::string id = importFiles({jpeg("noise.jpg", 320, 240)}).front();
    startServerOnTheBridge();
    const std::string identifier = server().itemIdentifier(id, PhotoFolder::library());
    // The start's metadata pass writes its row first: its pages would take the room left below.
    ASSERT_TRUE(server().waitForMetadataPass(10s));

    // Room for the request and the reply, not for a 256-pixel preview of noise.
    fillLeaving(16 * 1024);
    const fs::path out = root_ / "out/thumbnail";
    auto reply = exchange(catalog_request::Thumbnail{identifier, 256, 256}, bridge_, out, kExchangeLimit);
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteOutOfSpace))
        << reply.error().domain << " " << reply.error().code << " " << reply.error().message;
    EXPECT_FALSE(fs::exists(out));

    fs::remove(mountPoint_ / "filler");
    auto again = exchange(catalog_request::Thumbnail{identifier, 256, 256}, bridge_, out, kExchangeLimit);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_TRUE(again->hasPayload);
    EXPECT_GT(fs::file_size(out), 16u * 1024);
}

}  // namespace
}  // namespace quillmere::testing
