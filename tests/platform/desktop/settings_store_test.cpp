/*
 * Checks the settings file: typed values, its recovery from damage, change notices, and two stores
 * sharing one file. Separate store objects on the same path play the part of later runs or of
 * other processes, so what they see of each other has to pass through the file. The shared-file
 * test lets one store follow outside writes while a second one makes them, and a third reads the
 * final content.
 */
#include "platform/desktop/settings_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/core/files.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temporary_home.hpp"

namespace {

namespace fs = std::filesystem;

class SettingsStoreTest : public ::testing::Test {
protected:
    // Must stay first: members are initialised in order of declaration, and dir_ and file_ are
    // derived from this folder.
    quillmere::testing::TemporaryFolder folder_{"settings-store"};
    const fs::path dir_ = folder_.path();
    // The "quillmere" folder does not exist at the start, so the first write has to create it.
    const fs::path file_ = dir_ / "quillmere" / "settings.json";
};

bool waitFor(const std::function<bool()>& done) { return quillmere::testing::eventually(done, std::chrono::seconds(3)); }

TEST_F(SettingsStoreTest, ValuesKeepTheirJsonTypeAcrossRuns) {
    {
        platform::SettingsStore store(file_, false);
        ASSERT_TRUE(store.setBoolean("export.stripGPS", false).ok());
        ASSERT_TRUE(store.setString("quillmere.appearance", "dark").ok());
        ASSERT_TRUE(store.setInteger("photoSearch.iconSize", 144).ok());
    }
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // Settings are readable and writable by their owner alone, whatever the umask would have
    // allowed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    platform::SettingsStore again(file_, false);
    EXPECT_EQ(again.boolean("export.stripGPS"), false);
    EXPECT_EQ(again.string("quillmere.appearance"), "dark");
    EXPECT_EQ(again.integer("photoSearch.iconSize"), 144);
    // A value of another type reads as absent, so callers fall back to their defaults.
    EXPECT_EQ(again.boolean("quillmere.appearance"), std::nullopt);
    EXPECT_EQ(again.string("export.stripGPS"), std::nullopt);
    // The second argument is the fallback for an absent key, so this form returns a plain value
    // and not an optional.
    EXPECT_TRUE(again.boolean("missing", true));
}

TEST_F(SettingsStoreTest, DamagedFileReadsAsEmptyAndIsReplacedOnWrite) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_) << "{not json";
    platform::SettingsStore store(file_, false);
    EXPECT_EQ(store.value("anything"), std::nullopt);
    // A write must succeed although the old content cannot be parsed; the new store below then
    // shows that the file is valid again.
    ASSERT_TRUE(store.setBoolean("quillmere.allowDeleteAssets", true).ok());
    platform::SettingsStore again(file_, false);
    EXPECT_EQ(again.boolean("quillmere.allowDeleteAssets"), true);
}

TEST_F(SettingsStoreTest, ObserversHearOnlyRealChanges) {
    platform::SettingsStore store(file_, false);
    int themeChanges = 0, allChanges = 0;
    auto a = store.observe("quillmere.colorTheme", [&](const std::string&) { ++themeChanges; });
    // An empty key subscribes to changes of all keys.
    auto b = store.observe("", [&](const std::string&) { ++allChanges; });
    ASSERT_TRUE(store.setString("quillmere.colorTheme", "amber").ok());
    ASSERT_TRUE(store.setString("quillmere.colorTheme", "amber").ok());
    ASSERT_TRUE(store.setString("quillmere.appearance", "light").ok());
    ASSERT_TRUE(store.remove("quillmere.colorTheme").ok());
    ASSERT_TRUE(store.remove("quillmere.colorTheme").ok());
    // Five calls make three real changes: the first "amber", "light" and the first removal. The
    // repeated "amber" and the second removal change nothing. Two of the three concern the theme,
    // so the counts are 2 and 3.
    EXPECT_EQ(themeChanges, 2);
    EXPECT_EQ(allChanges, 3);
    store.unobserve(a);
    ASSERT_TRUE(store.setString("quillmere.colorTheme", "blue").ok());
    EXPECT_EQ(themeChanges, 2);
    store.unobserve(b);
}

TEST_F(SettingsStoreTest, WritesOfAnotherProcessReachObserversAndAreNotLost) {
    platform::SettingsStore mine(file_, true);
    platform::SettingsStore theirs(file_, false);
    // Atomic, because the notice may arrive on another thread while the test polls the count.
    std::atomic<int> heard{0};
    mine.observe("quillmere.appearance", [&](const std::string&) { ++heard; });
    ASSERT_TRUE(theirs.setString("quillmere.appearance", "dark").ok());
    EXPECT_TRUE(waitFor([&] { return heard.load() == 1; }));
    EXPECT_EQ(mine.string("quillmere.appearance"), "dark");
    // Our own later write starts from the file, so the other value survives it.
    ASSERT_TRUE(theirs.setString("quillmere.colorTheme", "indigo").ok());
    // Follows the other store's write at once, without waiting for a notice. If this store wrote
    // out what it held in memory, "indigo" could be lost.
    ASSERT_TRUE(mine.setBoolean("export.stripGPS", true).ok());
    platform::SettingsStore check(file_, false);
    EXPECT_EQ(check.string("quillmere.colorTheme"), "indigo");
    EXPECT_EQ(check.string("quillmere.appearance"), "dark");
}

}  // namespace
