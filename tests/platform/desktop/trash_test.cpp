/*
 * Checks moving items to the trash and the error for an item that does not exist. The suite
 * creates one private home, points XDG_DATA_HOME into it before the first move, and removes it
 * after the last test. Items are made under "files" and looked up again under "data/Trash", so the
 * user's own trash stays out of it. As the tests share this home, each needs file names of its
 * own.
 */
#include "platform/desktop/trash.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/core/files.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// GLib reads the data folder once per process, so every trash test shares one private home.
class TrashTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the six X in place, so this has to be a writable string, and it holds
        // the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "quillmere-trash-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = new fs::path(pattern);
        ::setenv("XDG_DATA_HOME", (*home_ / "data").c_str(), 1);
        ASSERT_TRUE(createDirectories(*home_ / "data").ok());
        ASSERT_TRUE(createDirectories(*home_ / "files").ok());
    }
    static void TearDownTestSuite() {
        (void)removeTree(*home_);
        delete home_;
    }
    static fs::path file(const std::string& name) { return *home_ / "files" / name; }
    static fs::path trashed(const std::string& name) { return *home_ / "data/Trash/files" / name; }
    // A pointer because the path is known just once the suite has been set up; the teardown
    // deletes it.
    static inline fs::path* home_ = nullptr;
};

TEST_F(TrashTest, FilesFoldersAndLinksGoToTheTrashWithTheirInfo) {
    ASSERT_TRUE(atomicWriteFile(file("dokument.txt"), "obsah").ok());
    ASSERT_TRUE(createDirectories(file("složka/vnitřní")).ok());
    ASSERT_EQ(::symlink(file("dokument.txt").c_str(), file("odkaz").c_str()), 0);
    // The link goes first, while its target is still in place; otherwise the next check could not
    // tell whether the target was moved along with it.
    ASSERT_TRUE(moveToTrash(file("odkaz")).ok());
    EXPECT_TRUE(fs::exists(file("dokument.txt")));  // the link went, not its target
    EXPECT_TRUE(fs::is_symlink(trashed("odkaz")));
    ASSERT_TRUE(moveToTrash(file("dokument.txt")).ok());
    ASSERT_TRUE(moveToTrash(file("složka")).ok());
    EXPECT_FALSE(fs::exists(file("dokument.txt")));
    EXPECT_EQ(readFile(trashed("dokument.txt")).valueOr(""), "obsah");
    // The nested folder must arrive too, which shows that a folder is moved with its contents.
    EXPECT_TRUE(fs::is_directory(trashed("složka/vnitřní")));
    // The trash keeps a .trashinfo file beside each item, with the original path and the deletion
    // date, which file managers need to restore it.
    EXPECT_TRUE(fs::exists(*home_ / "data/Trash/info/dokument.txt.trashinfo"));
}

TEST_F(TrashTest, AnItemThatCannotBeTrashedIsAnError) {
    auto missing = moveToTrash(file("nic"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, cocoa_error::fileNoSuchFile);
    EXPECT_EQ(missing.error().message, "Položku „nic“ nelze přesunout do Koše.");
}

}  // namespace
}  // namespace platform
