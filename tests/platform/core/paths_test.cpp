/*
 * Checks how the standard folders are derived from HOME and the XDG variables, and how folders for
 * private data are created. The fixture points these variables into a temporary home; a test then
 * changes a variable or a file and asks again, so the path functions must not keep an earlier
 * answer. For group containers the tests cover the accepted case with its exact mode and the
 * refusals by name, mode and file type.
 */
#include "platform/core/paths.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/core/files.hpp"
#include "tests/support/temporary_home.hpp"

namespace platform {
namespace {

class Paths : public ::testing::Test {
protected:
    void SetUp() override {
        // Apart from the defaults under HOME, so that each test sees which one was taken.
        env_.set("XDG_DATA_HOME", tmp_.path() / "data");
        env_.set("XDG_CONFIG_HOME", tmp_.path() / "config");
        env_.set("XDG_CACHE_HOME", tmp_.path() / "cache");
    }
    quillmere::testing::TemporaryHome tmp_;
    // Refers into tmp_, so it has to be declared after it: members are initialized in declaration
    // order.
    quillmere::testing::ScopedEnvironment& env_ = tmp_.environment();
};

// lstat looks at a link itself instead of its target. The mask keeps the setuid, setgid and sticky
// bits too, so a match with 0700 also proves that those are clear.
mode_t modeOf(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST_F(Paths, BaseDirectoriesFollowTheEnvironment) {
    EXPECT_EQ(homeDirectory(), tmp_.path() / "home");
    EXPECT_EQ(dataHome(), tmp_.path() / "data");
    EXPECT_EQ(configHome(), tmp_.path() / "config");
    EXPECT_EQ(cacheHome(), tmp_.path() / "cache");
    // Unset or relative values fall back to the defaults under HOME.
    env_.unset("XDG_DATA_HOME");
    env_.set("XDG_CONFIG_HOME", "relative/config");
    env_.set("XDG_CACHE_HOME", "");
    EXPECT_EQ(dataHome(), tmp_.path() / "home" / ".local" / "share");
    EXPECT_EQ(configHome(), tmp_.path() / "home" / ".config");
    EXPECT_EQ(cacheHome(), tmp_.path() / "home" / ".cache");

    // Unlike the folders above, the runtime directory has no default here: a path that does not
    // exist gives nullopt.
    env_.set("XDG_RUNTIME_DIR", (tmp_.path() / "missing").string());
    EXPECT_EQ(runtimeDirectory(), std::nullopt);
    env_.set("XDG_RUNTIME_DIR", tmp_.path().string());
    EXPECT_EQ(runtimeDirectory(), tmp_.path());
}

TEST_F(Paths, PicturesDirectoryFromUserDirs) {
    // No user-dirs.dirs has been written yet, so the default name applies.
    EXPECT_EQ(picturesDirectory(), tmp_.path() / "home" / "Pictures");
    ASSERT_TRUE(createDirectories(tmp_.path() / "config").ok());
    ASSERT_TRUE(atomicWriteFile(tmp_.path() / "config" / "user-dirs.dirs",
                                "# written by xdg-user-dirs-update\n"
                                "XDG_DESKTOP_DIR=\"$HOME/Plocha\"\n"
                                "XDG_PICTURES_DIR=\"$HOME/Obrázky\"\n")
                    .ok());
    // $HOME inside the quoted value is expanded, and the desktop entry before it is passed over.
    // The absolute path further down is taken as it stands.
    EXPECT_EQ(picturesDirectory(), tmp_.path() / "home" / "Obrázky");
    ASSERT_TRUE(atomicWriteFile(tmp_.path() / "config" / "user-dirs.dirs", "XDG_PICTURES_DIR=\"/srv/photos\"\n").ok());
    EXPECT_EQ(picturesDirectory(), fs::path("/srv/photos"));
}

TEST_F(Paths, AppGroupContainerIsCreatedPrivate) {
    auto container = appGroupContainer("group.cz.kelvo.quillmere");
    ASSERT_TRUE(container.ok()) << container.error().message;
    EXPECT_EQ(*container, tmp_.path() / "data" / "group-containers" / "group.cz.kelvo.quillmere");
    EXPECT_EQ(modeOf(*container), 0700u);
    EXPECT_TRUE(appGroupContainer("group.cz.kelvo.quillmere").ok());  // existing is fine
}

TEST_F(Paths, AppGroupContainerRefusals) {
    // The name becomes a single folder under group-containers, so "a/b" or ".." would lead
    // elsewhere. A leading dot or hyphen, a space, an underscore and a non-ASCII letter are
    // refused as well.
    for (const char* bad : {"", ".hidden", "-x", "a/b", "..", "group id", "group_id", "skupina.č"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isValidGroupIdentifier(bad));
        auto r = appGroupContainer(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, 257);
    }
    EXPECT_TRUE(isValidGroupIdentifier("9group.A-b"));

    const fs::path groups = tmp_.path() / "data" / "group-containers";
    // The name is valid and the folder exists, so the mode alone decides: 0770 opens it to the
    // group, and 0703 gives others write and search permission.
    ASSERT_TRUE(createDirectories(groups / "writable").ok());
    ::chmod((groups / "writable").c_str(), 0770);
    EXPECT_FALSE(appGroupContainer("writable").ok());
    ::chmod((groups / "writable").c_str(), 0703);
    EXPECT_FALSE(appGroupContainer("writable").ok());

    // A link is refused, whether it leads to a folder of another user or to a private one of this user.
    fs::create_directory_symlink("/", groups / "elsewhere");
    EXPECT_FALSE(appGroupContainer("elsewhere").ok());
    ASSERT_TRUE(createDirectories(tmp_.path() / "mine").ok());
    fs::create_directory_symlink(tmp_.path() / "mine", groups / "linked");
    EXPECT_FALSE(appGroupContainer("linked").ok());

    // Again a valid name, but a regular file already occupies the path.
    ASSERT_TRUE(atomicWriteFile(groups / "file", "x").ok());
    EXPECT_FALSE(appGroupContainer("file").ok());
}

TEST_F(Paths, SupportAndTemporaryDirectories) {
    auto support = applicationSupportDirectory("Quillmere");
    ASSERT_TRUE(support.ok());
    EXPECT_EQ(*support, tmp_.path() / "data" / "Quillmere");
    EXPECT_EQ(modeOf(*support), 0700u);
    // The folder name is checked here too: this one would climb out of the data folder.
    EXPECT_FALSE(applicationSupportDirectory("../x").ok());

    auto temp = temporaryDirectory();
    ASSERT_TRUE(temp.ok());
    EXPECT_EQ(*temp, tmp_.path() / "cache" / "Quillmere" / "tmp");
    EXPECT_EQ(modeOf(*temp), 0700u);
}

}  // namespace
}  // namespace platform
