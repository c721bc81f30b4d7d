/*
 * Checks how FolderTagStore keeps the tag bytes of each photo folder in a file of its own. The
 * store derives the file name from the folder's identifier and writes into a subdirectory of the
 * bridge directory, which save creates on demand. The tests look at the results through the file
 * system, not through the store, so they also cover permissions, leftovers and error codes.
 */
#include "shared/folder_tag_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "platform/core/files.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

class FolderTagStoreTest : public ::testing::Test {
protected:
    // Makes only the bridge directory; the store's own subdirectory is left for save to create. If
    // this assertion fails, GoogleTest skips the test body.
    void SetUp() override { ASSERT_TRUE(platform::createDirectories(bridge_)); }

    // A failed read is recorded as a test failure before the empty string is returned, so a
    // comparison with "" cannot hide it.
    std::string contentsOf(const fs::path& path) {
        auto read = platform::readFile(path);
        EXPECT_TRUE(read);
        return read ? *read : std::string();
    }

    quillmere::testing::TemporaryFolder folder_{"folder-tags-test"};
    const fs::path root_ = folder_.path();
    const fs::path bridge_ = root_ / "CatalogBridge-v1";
};

TEST_F(FolderTagStoreTest, FileNamesAreTheDigestOfTheFolderIdentifier) {
    const FolderTagStore store(bridge_);
    EXPECT_EQ(store.directory, bridge_ / "folder-tags");
    EXPECT_EQ(store.fileURL(PhotoFolder::library()),
              bridge_ / "folder-tags" / "b718f1354f7247312eca086d9a024afe5fa717ddea5adeddd6f12bcf945b2e8c.tags");
    EXPECT_EQ(FolderTagStore::fileName(PhotoFolder::album("ABCD-1234/L0/001")),
              "593d6797144abd835e8577a51490c72c17e7cc21bff369984bc3050776779a23.tags");

    std::set<std::string> names;
    // album("x") and albumFolder("x") carry the same payload, so their names differ only if the
    // kind of folder goes into the digest too.
    const std::vector<PhotoFolder> folders{PhotoFolder::root(),           PhotoFolder::workingSet(),
                                           PhotoFolder::album("x"),       PhotoFolder::albumFolder("x"),
                                           *PhotoFolder::year(2024),      PhotoFolder::media(MediaCategory::raw)};
    for (const PhotoFolder& folder : folders) {
        const std::string name = FolderTagStore::fileName(folder);
        // 64 hexadecimal digits plus the five characters of ".tags" make 69, however long the
        // identifier is.
        EXPECT_EQ(name.size(), 69u);
        EXPECT_EQ(FolderTagStore(bridge_).fileURL(folder).filename(), name);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), folders.size());
}

TEST_F(FolderTagStoreTest, SaveCreatesAPrivateDirectoryAndReplacesTheFile) {
    const FolderTagStore store(bridge_);
    const PhotoFolder folder = PhotoFolder::album("A");
    const mode_t previous = ::umask(0);  // the directory must be 0700 whatever the umask
    // The result is kept and asserted later, because a failed ASSERT here would return before the
    // umask is restored and leave it at 0 for later tests.
    const platform::Status saved = store.save(platform::toBytes("first"), folder);
    ::umask(previous);
    ASSERT_TRUE(saved);
    struct stat st {};
    ASSERT_EQ(::stat(store.directory.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so none of those
    // may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(contentsOf(store.fileURL(folder)), "first");

    ASSERT_TRUE(store.save(platform::toBytes("second"), folder));
    EXPECT_EQ(contentsOf(store.fileURL(folder)), "second");
    // Saving empty data truncates the file to zero bytes; it does not delete it.
    ASSERT_TRUE(store.save({}, folder));
    EXPECT_EQ(contentsOf(store.fileURL(folder)), "");
    // Only the tag file is left; no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(store.directory), fs::directory_iterator()), 1);
}

TEST_F(FolderTagStoreTest, SizeLimit) {
    const FolderTagStore store(bridge_);
    const PhotoFolder folder = *PhotoFolder::year(2024);
    ASSERT_TRUE(store.save(platform::Bytes(8192, 0x41), folder));
    EXPECT_EQ(contentsOf(store.fileURL(folder)).size(), 8192u);

    // One byte over the limit. The different fill byte lets the last check tell whether the
    // refused save touched the earlier file.
    const platform::Status tooLarge = store.save(platform::Bytes(8193, 0x42), folder);
    ASSERT_FALSE(tooLarge);
    EXPECT_TRUE(tooLarge.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteUnknown));
    EXPECT_TRUE(tooLarge.error().userInfo.empty());
    EXPECT_EQ(contentsOf(store.fileURL(folder)), std::string(8192, 'A'));
}

TEST_F(FolderTagStoreTest, RootAndWorkingSetAreRefused) {
    const FolderTagStore store(bridge_);
    for (const PhotoFolder& folder : {PhotoFolder::root(), PhotoFolder::workingSet()}) {
        // Empty data is within the size limit, so only the folder itself can cause the refusal.
        const platform::Status saved = store.save({}, folder);
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteNoPermission));
        EXPECT_TRUE(saved.error().userInfo.empty());
    }
    EXPECT_FALSE(fs::exists(store.directory));
}

TEST_F(FolderTagStoreTest, AnUntaggedFolderHasNoFile) {
    const FolderTagStore store(bridge_);
    ASSERT_TRUE(store.save(platform::toBytes("x"), PhotoFolder::album("tagged")));
    auto read = platform::readFile(store.fileURL(PhotoFolder::album("never")));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadNoSuchFile));
}

TEST_F(FolderTagStoreTest, ALinkInPlaceOfTheDirectoryIsNotFollowed) {
    const fs::path elsewhere = root_ / "elsewhere";
    ASSERT_TRUE(platform::createDirectories(elsewhere));
    fs::create_directory_symlink(elsewhere, bridge_ / "folder-tags");
    const FolderTagStore store(bridge_);
    // The link leads to an existing directory, so save has to notice the link itself and fail
    // without writing to its target.
    EXPECT_FALSE(store.save(platform::toBytes("x"), PhotoFolder::album("A")));
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace quillmere
