/*
 * Tests a store that keeps a custom name and a rating per asset, held in memory and saved as one
 * JSON file. The tests change the store, then compare its entries with the file decoded
 * separately, so a difference between cache and disk shows up. Several tests also rewrite or block
 * the file behind the store's back to see which side wins. Log output is captured, because the
 * single-entry setters report trouble there.
 */
#include "app/library/asset_user_meta_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/core/files.hpp"
#include "platform/core/logger.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary home and a log sink of its own. The sink is global, so TearDown puts
// the previous one back for whatever runs next.
class AssetUserMetaStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture_ = std::make_shared<platform::CaptureLogSink>();
        previousSink_ = platform::setLogSink(capture_);
    }
    void TearDown() override { platform::setLogSink(previousSink_); }

    fs::path folder() const { return home_.path() / "support" / "Quillmere"; }
    fs::path file() const { return folder() / "asset-user-meta.json"; }
    std::string fileBytes() const { return platform::readFile(file()).value(); }
    AssetUserMetaEntries fileEntries() const { return decodeAssetUserMeta(fileBytes()).value(); }
    // Replaces the file without the store knowing, to play damage or another writer. A failed
    // ASSERT in here leaves just this helper, not the calling test.
    void writeFile(std::string_view bytes) {
        ASSERT_TRUE(platform::createDirectories(folder()).ok());
        ASSERT_TRUE(platform::atomicWriteFile(file(), bytes).ok());
    }

    // The setters are called with the store's lock held by the caller, which these helpers take
    // care of. mergeCustomNames and allEntries are called in the tests without it.
    static void setRating(AssetUserMetaStore& store, const std::string& id, int rating) {
        std::lock_guard guard(store.lock);
        store.setRating(id, rating);
    }
    static void setName(AssetUserMetaStore& store, const std::string& id, std::optional<std::string> name) {
        std::lock_guard guard(store.lock);
        store.setCustomName(id, std::move(name));
    }

    testing::TemporaryHome home_;
    std::shared_ptr<platform::CaptureLogSink> capture_;
    std::shared_ptr<platform::LogSink> previousSink_;
};

TEST_F(AssetUserMetaStoreTest, FirstChangeCreatesTheFolderAndTheFileInApplicationSupport) {
    // Constructing the store and reading from it create nothing on disk; the first change does.
    AssetUserMetaStore store;  // the application-support folder of the (temporary) user
    const fs::path expected = home_.path() / "home/.local/share/Quillmere/asset-user-meta.json";
    EXPECT_TRUE(store.allEntries().empty());
    EXPECT_FALSE(fs::exists(expected));

    setRating(store, "A/L0/001", 4);
    const auto entries = decodeAssetUserMeta(platform::readFile(expected).value()).value();
    EXPECT_EQ(entries, (AssetUserMetaEntries{{"A/L0/001", {std::nullopt, 4}}}));
}

TEST_F(AssetUserMetaStoreTest, EntryRules) {
    // An entry goes away when a change leaves it with rating 0 and no useful name. The exception
    // is an empty name set on a new asset, which stays until the next rating of 0.
    AssetUserMetaStore store(folder());
    setName(store, "empty", std::string());  // an empty name on a new asset: kept, rating 0
    setName(store, "rated", "Dovolená");
    setRating(store, "rated", 3);
    setName(store, "rated", std::nullopt);  // the rating keeps the entry
    setName(store, "gone", "x");
    setName(store, "gone", std::nullopt);  // no name and rating 0: removed
    setRating(store, "unnamed", 2);
    setRating(store, "unnamed", 0);  // rating 0 without a name: removed

    const AssetUserMetaEntries expected{{"empty", {std::string(), 0}}, {"rated", {std::nullopt, 3}}};
    EXPECT_EQ(store.allEntries(), expected);
    EXPECT_EQ(fileEntries(), expected);

    setRating(store, "empty", 0);  // rating 0 with the empty name: removed as well
    EXPECT_EQ(fileEntries(), (AssetUserMetaEntries{{"rated", {std::nullopt, 3}}}));
}

TEST_F(AssetUserMetaStoreTest, DecodingRules) {
    // Unknown members are ignored and a null name is absent.
    EXPECT_EQ(decodeAssetUserMeta(R"({"a":{"customName":null,"rating":2,"extra":1},"b":{"customName":"B","rating":0}})").value(),
              (AssetUserMetaEntries{{"a", {std::nullopt, 2}}, {"b", {std::string("B"), 0}}}));
    // rating is required and must be a number, while customName may be missing. An empty text is
    // an error too, not an empty set of entries.
    for (const char* bad : {"", "not json", "[]", R"({"a":{"customName":"x"}})", R"({"a":{"rating":"3"}})",
                            R"({"a":3})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decodeAssetUserMeta(bad).ok());
    }
    // The slash and the quotes need care in JSON, so this round trip covers escaping in both keys
    // and names.
    const AssetUserMetaEntries entries{{"X/L0/001", {std::string("na/me \"q\""), 5}}, {"Y", {std::nullopt, 1}}};
    EXPECT_EQ(decodeAssetUserMeta(encodeAssetUserMeta(entries)).value(), entries);
}

TEST_F(AssetUserMetaStoreTest, UnreadableFileIsNeverOverwrittenAndChangesJoinItOnceReadable) {
    const std::string corrupt = R"({"keep":{"customName":"Moje"}})";  // lacks "rating"
    writeFile(corrupt);
    AssetUserMetaStore store(folder());
    EXPECT_TRUE(store.allEntries().empty());
    EXPECT_TRUE(capture_->contains("cannot be read"));

    // Both setters carry on although the file can't be decoded. Writing now would replace "keep"
    // with just the new entries and lose data that may still be repaired.
    setRating(store, "new", 5);
    setName(store, "named", "Jméno");
    EXPECT_EQ(fileBytes(), corrupt);  // untouched
    EXPECT_EQ(store.allEntries().at("new").rating, 5);  // the change is held in memory

    // mergeCustomNames reports the damage and writes nothing either.
    EXPECT_FALSE(store.mergeCustomNames({{"other", "Jiné"}}).ok());
    EXPECT_EQ(fileBytes(), corrupt);

    // Once the file can be read again, its entries and the changes of this run are both kept.
    writeFile(R"({"keep":{"customName":"Moje","rating":1}})");
    // This change makes the store read the file again. The result joins three sources: "keep" from
    // the repaired file, "new" and "named" held in memory since the failure, and "later" from this
    // call.
    setRating(store, "later", 2);
    const AssetUserMetaEntries expected{{"keep", {std::string("Moje"), 1}},
                                        {"new", {std::nullopt, 5}},
                                        {"named", {std::string("Jméno"), 0}},
                                        {"later", {std::nullopt, 2}}};
    EXPECT_EQ(fileEntries(), expected);
    EXPECT_EQ(store.allEntries(), expected);
}

TEST_F(AssetUserMetaStoreTest, FailedSaveIsLoggedAndTheChangeStaysInMemory) {
    AssetUserMetaStore store(folder());
    // This save succeeds and creates the folder, which is then removed and replaced.
    setRating(store, "a", 1);
    // The folder turns into a plain file: nothing can be written there any more.
    ASSERT_TRUE(platform::removeTree(folder()).ok());
    ASSERT_TRUE(platform::atomicWriteFile(folder(), "x").ok());
    // Cleared so that the message found below must come from the change that follows.
    capture_->clear();

    setRating(store, "b", 2);
    // setRating returns no status to these callers, so the log is where a failed save becomes
    // visible.
    EXPECT_TRUE(capture_->contains("not saved"));
    EXPECT_EQ(store.allEntries(), (AssetUserMetaEntries{{"a", {std::nullopt, 1}}, {"b", {std::nullopt, 2}}}));
}

TEST_F(AssetUserMetaStoreTest, MergeStartsFromTheFileKeepsRatingsAndRemovesNothing) {
    AssetUserMetaStore store(folder());
    setRating(store, "rated", 4);
    setName(store, "named", "Staré");
    ASSERT_EQ(store.allEntries().size(), 2u);
    // Another writer changed the file after the cache was loaded.
    writeFile(R"({"rated":{"rating":4},"named":{"customName":"Staré","rating":0},"outside":{"rating":3}})");

    // "outside" is in the file but not in the cache, so its rating of 3 survives only if the merge
    // reads the file first. "rated" gains a name and keeps its 4, "fresh" starts with rating 0,
    // and "named" stays although the merge doesn't mention it.
    ASSERT_TRUE(store.mergeCustomNames({{"rated", "Nové"}, {"fresh", "Čerstvé"}, {"outside", "Venku"}}).ok());
    const AssetUserMetaEntries expected{{"rated", {std::string("Nové"), 4}},
                                        {"named", {std::string("Staré"), 0}},
                                        {"outside", {std::string("Venku"), 3}},
                                        {"fresh", {std::string("Čerstvé"), 0}}};
    EXPECT_EQ(fileEntries(), expected);
    EXPECT_EQ(store.allEntries(), expected);  // the cache holds exactly what was written
}

TEST_F(AssetUserMetaStoreTest, MergeIntoMissingFileStartsEmpty) {
    AssetUserMetaStore store(folder());
    // A missing file counts as empty and the merge succeeds, unlike a damaged one, where it fails
    // and writes nothing.
    ASSERT_TRUE(store.mergeCustomNames({{"a", "A"}}).ok());
    EXPECT_EQ(fileEntries(), (AssetUserMetaEntries{{"a", {std::string("A"), 0}}}));
}

}  // namespace
}  // namespace quillmere
