/*
 * Checks the desktop entry that starts the program after login, from writing it to reading its
 * state back and removing it. The tests work on real files in a temporary folder: a small script
 * stands in for the program, and XDG_CONFIG_HOME points below that folder. Registering writes the
 * entry into the autostart folder, the status is then derived from that file, and unregistering
 * deletes it. The failure tests compare the Czech messages word for word, so a changed wording has
 * to be changed here too.
 */
#include "platform/desktop/login_item.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/core/files.hpp"
#include "tests/support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;
using platform::LoginItem;
using platform::LoginItemStatus;

class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The space in "bin dir" makes the Exec check depend on quoting, since an unquoted path
        // would split into two arguments.
        executable_ = folder_.path() / "bin dir" / "quillmere";
        fs::create_directories(executable_.parent_path());
        std::ofstream(executable_) << "#!/bin/sh\n";
        fs::permissions(executable_, fs::perms::owner_all);
        env_.set("XDG_CONFIG_HOME", (folder_.path() / "config").string());
    }
    fs::path autostart() const { return folder_.path() / "config" / "autostart"; }
    // Builds a new LoginItem for each call, so whatever one call leaves for the next must have
    // gone through the file and not through the object.
    LoginItem item() const { return LoginItem(autostart(), executable_); }

    quillmere::testing::TemporaryFolder folder_;
    quillmere::testing::ScopedEnvironment env_;
    fs::path executable_;
};

TEST_F(LoginItemTest, RegisteringWritesAnEntryThatStartsTheProgramByItsPath) {
    EXPECT_EQ(item().status(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(item().registerItem().ok());
    EXPECT_EQ(item().status(), LoginItemStatus::enabled);
    EXPECT_EQ(item().entryPath(), autostart() / "cz.kelvo.quillmere.desktop");

    auto text = platform::readFile(item().entryPath());
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("[Desktop Entry]\nType=Application\nName=Quillmere\n"), std::string::npos);
    // The whole path must stand between double quotes. It holds no character that needs escaping
    // unless the temporary folder's own path brings one in.
    EXPECT_NE(text->find("Exec=\"" + executable_.string() + "\"\n"), std::string::npos) << *text;

    // Registering again is harmless; unregistering twice too.
    ASSERT_TRUE(item().registerItem().ok());
    ASSERT_TRUE(item().unregisterItem().ok());
    EXPECT_EQ(item().status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(item().unregisterItem().ok());
}

TEST_F(LoginItemTest, TheStatusIsReadFromTheFileEveryTime) {
    ASSERT_TRUE(item().registerItem().ok());
    // The desktop's session settings switch an entry off with Hidden=true.
    std::ofstream(item().entryPath()) << "[Desktop Entry]\nType=Application\nExec=quillmere\nHidden = true\n";
    // The line reads "Hidden = true", so this also requires that spaces around the equals sign are
    // accepted.
    EXPECT_EQ(item().status(), LoginItemStatus::notRegistered);
    // Hidden counts just in the [Desktop Entry] group: the true under [Other] must not override
    // the false above it.
    std::ofstream(item().entryPath()) << "[Desktop Entry]\nHidden=false\n[Other]\nHidden=true\n";
    EXPECT_EQ(item().status(), LoginItemStatus::enabled);
    fs::remove(item().entryPath());
    EXPECT_EQ(item().status(), LoginItemStatus::notRegistered);

    // Without a known program there is nothing to start.
    EXPECT_EQ(LoginItem(autostart(), std::nullopt).status(), LoginItemStatus::notFound);
    // The item of the running program reads $XDG_CONFIG_HOME at each call; a test program is not it.
    EXPECT_EQ(platform::loginItemFile(), autostart() / "cz.kelvo.quillmere.desktop");
    EXPECT_EQ(platform::loginItemStatus(), LoginItemStatus::notFound);
}

TEST_F(LoginItemTest, PathsAreQuotedForTheExecKey) {
    // Two layers of escaping add up. Quoting for Exec puts a backslash before a quote, a dollar or
    // a backslash, and the string rules of desktop files then double each backslash. In the file,
    // a quote thus becomes two backslashes and a quote, a single backslash becomes four, and 100%
    // becomes 100%% because a lone percent sign starts a field code.
    const std::string text = LoginItem::entryText("/opt/a \"b\" $c\\d 100%/quillmere");
    EXPECT_NE(text.find("Exec=\"/opt/a \\\\\"b\\\\\" \\\\$c\\\\\\\\d 100%%/quillmere\"\n"), std::string::npos) << text;
}

TEST_F(LoginItemTest, AMissingProgramIsNamed) {
    // Three ways to have no program: no path at all, a path where nothing exists, and a path that
    // is a folder.
    for (const auto& program : {std::optional<fs::path>(), std::optional<fs::path>(folder_.path() / "gone"),
                                std::optional<fs::path>(folder_.path())}) {
        auto result = LoginItem(autostart(), program).registerItem();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message,
                  "Program Quillmere se nepodařilo najít, spuštění po přihlášení proto nelze nastavit.");
    }
    // The program is checked before anything is written, so a refused registration leaves no entry
    // behind.
    EXPECT_FALSE(fs::exists(autostart() / "cz.kelvo.quillmere.desktop"));
}

TEST_F(LoginItemTest, AFolderThatCannotBeWrittenIsNamed) {
    // Registering and unregistering share this one message, which is why it speaks of changing the
    // setting.
    const std::string expected =
        "Do složky „" + autostart().string() + "“ nelze zapisovat, spuštění po přihlášení proto nelze změnit.";
    // A file where the folder should be.
    fs::create_directories(autostart().parent_path());
    std::ofstream(autostart()) << "not a folder";
    auto blocked = item().registerItem();
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().message, expected);
    fs::remove(autostart());

    // A folder without write permission, checked as an ordinary user (root writes anywhere).
    ASSERT_TRUE(item().registerItem().ok());
    // The statement runs in a child process, so giving up root there leaves the test program's own
    // rights alone. Leaving through _Exit skips destructors, which keeps the child from cleaning
    // up the fixture that the parent still uses. The changed folder mode is on disk and outlives
    // the child, hence the chmod back to 0755 afterwards.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0) {
                const uid_t nobody = 65534;
                for (const auto& p : {folder_.path(), folder_.path() / "config", autostart(),
                                      autostart() / "cz.kelvo.quillmere.desktop", executable_.parent_path(),
                                      executable_})
                    if (::chown(p.c_str(), nobody, nobody) != 0) std::_Exit(3);
                // The group goes first: once setuid has dropped root, setgid would no longer be
                // permitted. Exit codes 3 and 4 tell a failed preparation from a failed check,
                // which gives 1.
                if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) std::_Exit(4);
            }
            ::chmod(autostart().c_str(), 0555);
            auto removing = item().unregisterItem();
            auto writing = item().registerItem();
            const bool named = !removing.ok() && removing.error().message == expected && !writing.ok() &&
                               writing.error().message == expected;
            // The entry is still there, and the status says so.
            std::_Exit(named && item().status() == LoginItemStatus::enabled ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::chmod(autostart().c_str(), 0755);
}

}  // namespace
