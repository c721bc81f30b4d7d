/*
 * Tests the private temporary folders, the runs prepared inside them and the clean-up of what
 * ended processes left behind, then the paired opening and closing of security scopes. A run
 * begins as a folder with a hidden marker beside it; handing it off removes the marker and keeps
 * the files, while dropping it removes both. The clean-up uses the marker, whether a process still
 * holds it, and whether a folder contains files to decide what may go. The fixture points the
 * cache folder into a temporary one, so the real cache is not touched.
 */
#include "platform/desktop/private_temporary.hpp"
#include "platform/desktop/security_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link is measured itself and not its target. The mask keeps the permission,
// setuid, setgid and sticky bits. A path that cannot be read gives 0, which fails a check for
// 0700.
mode_t modeOf(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Moves the access and modification times back by the given age. On a link it changes the link's
// own times and leaves the target alone.
void setAge(const fs::path& p, std::chrono::hours age) {
    const auto when = std::chrono::system_clock::now() - age;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    timespec times[2] = {{secs, 0}, {secs, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The member order matters: env_ is destroyed before folder_, so XDG_CACHE_HOME has its former
// value again before the folder it pointed to is deleted.
class PrivateTemporary : public ::testing::Test {
protected:
    PrivateTemporary() { env_.set("XDG_CACHE_HOME", (folder_.path() / "cache").string()); }
    fs::path tmp() { return folder_.path() / "cache" / "Quillmere" / "tmp"; }
    quillmere::testing::TemporaryFolder folder_;
    quillmere::testing::ScopedEnvironment env_;
};

TEST_F(PrivateTemporary, OnlyTheApplicationsOwnLeftoversAreRemovedOnFirstUse) {
    const fs::path base = tmp() / "Copies-A";
    // A working copy written seconds ago in a run folder made two days ago: a person may be editing it.
    fs::create_directories(base / "old-run" / "item");
    std::ofstream(base / "old-run" / "item" / "copy.jpg") << "edited";
    // Done last, since creating "item" inside the folder would set its modification time to now
    // again.
    setAge(base / "old-run", std::chrono::hours(48));
    // Run folders that hold no file, however new.
    fs::create_directories(base / "empty-run" / "item");
    fs::create_directories(base / "bare-run");
    // A run whose process ended before its hand-off: its marker is there but no one holds it.
    fs::create_directories(base / "abandoned" / "item");
    std::ofstream(base / "abandoned" / "item" / "half.jpg") << "x";
    // A marker sits next to its run and is named after it: a dot, the run's name, then ".handoff".
    std::ofstream(base / ".abandoned.handoff") << "";
    // A run being prepared right now, a link and a file: none of them is a leftover.
    auto preparing = platform::TemporaryRun::begin(base);
    ASSERT_TRUE(preparing.ok()) << preparing.error().message;
    fs::create_directories(folder_.path() / "keep");
    fs::create_directory_symlink(folder_.path() / "keep", base / "old-link");
    setAge(base / "old-link", std::chrono::hours(48));
    std::ofstream(base / "note.txt") << "n";
    // Opens the folder to 0774, so that the check for 0700 below proves that the call narrows an
    // existing folder too.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);

    auto folder = platform::privateTemporaryFolder("Copies-A");
    ASSERT_TRUE(folder.ok());
    EXPECT_EQ(*folder, base);
    EXPECT_EQ(modeOf(base), 0700u);  // narrowed
    // Two days of age do not make a run a leftover: it has a file and no marker, so it counts as
    // handed off.
    EXPECT_TRUE(fs::exists(base / "old-run" / "item" / "copy.jpg"));
    for (const char* gone : {"empty-run", "bare-run", "abandoned", ".abandoned.handoff"}) {
        // symlink_status does not follow links, so a link with a missing target would still be
        // seen as present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(base / gone))) << gone;
    }
    EXPECT_TRUE(fs::is_directory(preparing->path()));
    EXPECT_TRUE(fs::is_symlink(base / "old-link"));
    EXPECT_TRUE(fs::exists(folder_.path() / "keep"));
    EXPECT_TRUE(fs::exists(base / "note.txt"));

    // Only the first use in a process cleans up.
    fs::create_directories(base / "later-empty");
    ASSERT_TRUE(platform::privateTemporaryFolder("Copies-A").ok());
    // It is as empty as "bare-run", which the first call removed, so its survival shows that the
    // second call did no clean-up.
    EXPECT_TRUE(fs::exists(base / "later-empty"));

    // The name has to be a single path component, or the folder could end up somewhere other than
    // directly under the temporary folder.
    EXPECT_FALSE(platform::privateTemporaryFolder("a/b").ok());
    EXPECT_FALSE(platform::privateTemporaryFolder("..").ok());
}

TEST_F(PrivateTemporary, ARunIsPendingUntilHandedOffAndGoesWhenItIsNot) {
    const fs::path base = tmp() / "Runs";
    fs::create_directories(base);
    std::vector<fs::path> markers;
    // Lists the entries whose names start with a dot, which in this folder are the markers.
    auto markersIn = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(base))
            if (e.path().filename().native().starts_with(".")) names.push_back(e.path().filename().string());
        return names;
    };

    fs::path failed;
    {
        // The braces end the run's lifetime without a hand-off, and its destructor then has to
        // remove the folder and the marker.
        auto run = platform::TemporaryRun::begin(base, "Quillmere-AI-1");
        ASSERT_TRUE(run.ok());
        failed = run->path();
        EXPECT_EQ(failed, base / "Quillmere-AI-1");
        EXPECT_EQ(modeOf(failed), 0700u);
        std::ofstream(failed / "copy.jpg") << "x";
        EXPECT_EQ(markersIn(), std::vector<std::string>{".Quillmere-AI-1.handoff"});
        // Held by this process: a clean-up now leaves it alone.
        EXPECT_EQ(platform::removeTemporaryLeftovers(base), 0u);
        EXPECT_TRUE(fs::exists(failed / "copy.jpg"));
    }
    EXPECT_FALSE(fs::exists(failed));  // never handed off
    EXPECT_TRUE(markersIn().empty());

    auto run = platform::TemporaryRun::begin(base);
    ASSERT_TRUE(run.ok());
    std::ofstream(run->path() / "copy.jpg") << "x";
    run->handedOff();
    // After the hand-off the files belong to whoever received them, so discard() must leave them
    // in place.
    run->discard();
    EXPECT_TRUE(fs::exists(run->path() / "copy.jpg"));
    EXPECT_TRUE(markersIn().empty());
    // Names with a leading dot are refused; the markers use such names.
    EXPECT_FALSE(platform::TemporaryRun::begin(base, ".hidden").ok());

    // A process that ends while preparing its copies (killed, crashed) leaves a run that is cleaned up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit runs no destructors, so the folder and marker stay behind as after a crash. It
        // also keeps the child from going on with the test and deleting the parent's temporary
        // folder. The stream is a temporary that closes at the end of its statement, so the file
        // is written before the exit.
        auto begun = platform::TemporaryRun::begin(base, "crashed");
        if (begun.ok()) std::ofstream(begun->path() / "half.jpg") << "x";
        ::_exit(begun.ok() ? 0 : 1);
    }
    int status = 0;
    // The child must have ended before the clean-up, or its run would still be held and be left
    // alone.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(fs::exists(base / "crashed" / "half.jpg"));
    // Just "crashed" is counted: the run handed off earlier has a file and no marker, so it stays.
    EXPECT_EQ(platform::removeTemporaryLeftovers(base), 1u);
    EXPECT_FALSE(fs::exists(base / "crashed"));
    EXPECT_TRUE(markersIn().empty());
    EXPECT_TRUE(fs::exists(run->path() / "copy.jpg"));
}

TEST_F(PrivateTemporary, AFolderOfAnotherUserOrALinkIsRefusedByName) {
    fs::create_directories(tmp());
    fs::create_directories(folder_.path() / "elsewhere");
    fs::create_directory_symlink(folder_.path() / "elsewhere", tmp() / "Linked");
    auto linked = platform::privateTemporaryFolder("Linked");
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().code, platform::cocoa_error::fileWriteNoPermission);
    EXPECT_EQ(linked.error().message,
              "Dočasná složka „" + (tmp() / "Linked").string() + "“ je odkaz na jiné místo; Quillmere ji nepoužije.");
    // The link check above works for any user; giving a folder away with chown needs root, so the
    // rest is skipped without it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    fs::create_directories(tmp() / "Foreign");
    ASSERT_EQ(::chown((tmp() / "Foreign").c_str(), 12345, 12345), 0);
    auto folder = platform::privateTemporaryFolder("Foreign");
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().code, platform::cocoa_error::fileWriteNoPermission);
    EXPECT_EQ(folder.error().message,
              "Dočasnou složku „" + (tmp() / "Foreign").string() + "“ vlastní jiný uživatel; Quillmere ji nepoužije.");
    // The application's temporary folder itself is checked the same way.
    ASSERT_EQ(::chown(tmp().c_str(), 12345, 12345), 0);
    auto base = platform::privateTemporaryFolder("Any");
    ASSERT_FALSE(base.ok());
    // The message names the parent folder and not "Any": the parent is checked and refused first.
    EXPECT_NE(base.error().message.find("„" + tmp().string() + "“"), std::string::npos) << base.error().message;
}

TEST(SecurityScopeTest, PairedAccessAndAFakeThatRefuses) {
    platform::FakeSecurityScope fake;
    fake.refuse("/refused");
    {
        platform::ScopedSecurityAccess a("/granted", fake);
        platform::ScopedSecurityAccess b("/refused", fake);
        EXPECT_TRUE(a.started());
        EXPECT_FALSE(b.started());
        // The refused access adds nothing to the count, so it must not be closed either; otherwise
        // the count after the block would be -1 instead of 0.
        EXPECT_EQ(fake.openCount(), 1);
    }
    EXPECT_EQ(fake.openCount(), 0);
    EXPECT_TRUE(platform::SecurityScope::current().startAccessing("/anything"));
}

}  // namespace
