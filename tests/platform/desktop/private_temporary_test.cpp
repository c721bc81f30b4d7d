/*
 * Checks the private folders for temporary copies and the paired opening and closing of security
 * scopes. The folder tests point XDG_CACHE_HOME at a temporary folder, lay out leftovers with
 * chosen ages and modes, and then ask for a folder by name. What comes back must be a real folder
 * of this user with mode 0700, and the first request also clears out old leftovers. The scope test
 * needs no files and counts open accesses on a fake.
 */
#include "platform/desktop/private_temporary.hpp"
#include "platform/desktop/security_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;

// Reads the mode with lstat, so a link reports its own mode and not its target's. The mask drops
// the file type bits; a path that cannot be read gives 0, which matches none of the expected
// modes.
mode_t modeOf(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Moves both access and modification time back by the given age. With AT_SYMLINK_NOFOLLOW a link
// is aged itself while its target keeps its times.
void setAge(const fs::path& p, std::chrono::hours age) {
    const auto when = std::chrono::system_clock::now() - age;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    timespec times[2] = {{secs, 0}, {secs, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

class PrivateTemporary : public ::testing::Test {
protected:
    PrivateTemporary() { env_.set("XDG_CACHE_HOME", (folder_.path() / "cache").string()); }
    fs::path tmp() { return folder_.path() / "cache" / "Quillmere" / "tmp"; }
    quillmere::testing::TemporaryFolder folder_;
    quillmere::testing::ScopedEnvironment env_;
};

TEST_F(PrivateTemporary, CreatedPrivateAndOldRunFoldersRemovedOnFirstUse) {
    // Folders left by an earlier run: one old, one fresh, and an old link whose target must survive.
    const fs::path base = tmp() / "Copies-A";
    fs::create_directories(base / "old-run" / "item");
    std::ofstream(base / "old-run" / "item" / "copy.jpg") << "x";
    fs::create_directories(base / "fresh-run");
    fs::create_directories(folder_.path() / "keep");
    fs::create_directory_symlink(folder_.path() / "keep", base / "old-link");
    // Ages are set after the contents exist, because creating an entry in a folder renews that
    // folder's modification time.
    setAge(base / "old-run", std::chrono::hours(25));
    setAge(base / "old-link", std::chrono::hours(48));
    // Widens the mode to 0774, so the 0700 expected below proves that an existing folder is
    // narrowed too.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);

    auto folder = platform::privateTemporaryFolder("Copies-A");
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, base);
    EXPECT_EQ(modeOf(base), 0700u);  // narrowed
    EXPECT_FALSE(fs::exists(base / "old-run"));
    // Asks about the link itself; the next check shows that removing it did not reach through to
    // the target.
    EXPECT_FALSE(fs::is_symlink(base / "old-link"));
    EXPECT_TRUE(fs::exists(folder_.path() / "keep"));
    EXPECT_TRUE(fs::exists(base / "fresh-run"));

    // Only the first use in a process prunes.
    fs::create_directories(base / "later-old");
    // At 30 hours this folder is older than the 25-hour one removed above, so its survival cannot
    // be put down to its age.
    setAge(base / "later-old", std::chrono::hours(30));
    ASSERT_TRUE(platform::privateTemporaryFolder("Copies-A").ok());
    EXPECT_TRUE(fs::exists(base / "later-old"));

    // A name must be a single path component: a slash or ".." would lead to a folder other than a
    // direct child of tmp.
    EXPECT_FALSE(platform::privateTemporaryFolder("a/b").ok());
    EXPECT_FALSE(platform::privateTemporaryFolder("..").ok());
}

TEST_F(PrivateTemporary, AFolderOfAnotherUserOrALinkIsRefused) {
    fs::create_directories(tmp());
    fs::create_directories(folder_.path() / "elsewhere");
    fs::create_directory_symlink(folder_.path() / "elsewhere", tmp() / "Linked");
    EXPECT_FALSE(platform::privateTemporaryFolder("Linked").ok());
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    fs::create_directories(tmp() / "Foreign");
    ASSERT_EQ(::chown((tmp() / "Foreign").c_str(), 12345, 12345), 0);
    auto folder = platform::privateTemporaryFolder("Foreign");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().code, platform::cocoa_error::fileWriteNoPermission);
}

TEST(SecurityScopeTest, PairedAccessAndAFakeThatRefuses) {
    platform::FakeSecurityScope fake;
    fake.refuse("/refused");
    {
        platform::ScopedSecurityAccess a("/granted", fake);
        platform::ScopedSecurityAccess b("/refused", fake);
        EXPECT_TRUE(a.started());
        EXPECT_FALSE(b.started());
        EXPECT_EQ(fake.openCount(), 1);
    }
    // Leaving the block ends the granted access and brings the count from 1 to 0. The refused one
    // was never counted, so its end must not lower the count as well.
    EXPECT_EQ(fake.openCount(), 0);
    EXPECT_TRUE(platform::SecurityScope::current().startAccessing("/anything"));
}

}  // namespace
