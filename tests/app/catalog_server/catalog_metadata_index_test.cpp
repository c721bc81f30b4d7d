#include "app/catalog_server/catalog_metadata_index.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quillmere {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class MetadataIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests running at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("quillmere-index-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        index_ = CatalogMetadataIndex::open(dir_ / CatalogMetadataIndex::fileName(27));
        ASSERT_TRUE(index_);
    }
    void TearDown() override {
        // The index goes before its directory, so its file is not deleted while still in use.
        index_.reset();
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::unique_ptr<CatalogMetadataIndex> index_;
    const platform::Date t0 = platform::dateFromSecondsSinceReferenceDate(756012345.25);
};

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The index holds the library's file names: its file and SQLite's files beside it are the owner's alone,
// even in a folder that others can read.
TEST_F(MetadataIndexTest, ItsFilesArePrivateToTheirOwner) {
    ASSERT_TRUE(index_->store({{"A/L0/001", t0, {"Dovolená.jpg", "public.jpeg", 1}}}));
    const fs::path file = dir_ / CatalogMetadataIndex::fileName(27);
    for (const std::string suffix : {"", "-wal", "-shm"}) {
        ASSERT_TRUE(fs::exists(file.string() + suffix)) << suffix;
        EXPECT_EQ(modeOf(file.string() + suffix), 0600u) << suffix;
    }

    // One restored from a backup, open to everyone's reading, is narrowed as it opens.
    index_.reset();
    const fs::path restored = dir_ / CatalogMetadataIndex::fileName(28);
    {
        auto made = CatalogMetadataIndex::open(restored);
        ASSERT_TRUE(made);
    }
    std::ofstream(restored.string() + "-shm");
    for (const std::string suffix : {"", "-shm"}) ASSERT_EQ(::chmod((restored.string() + suffix).c_str(), 0644), 0);
    index_ = CatalogMetadataIndex::open(restored);
    ASSERT_TRUE(index_);
    for (const std::string suffix : {"", "-shm"}) EXPECT_EQ(modeOf(restored.string() + suffix), 0600u) << suffix;

    // Another local user cannot read them, though the folder lets them in.
    ::chmod(dir_.c_str(), 0755);
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
            const bool refused = ::open(file.c_str(), O_RDONLY) < 0 && errno == EACCES &&
                                 ::open(restored.c_str(), O_RDONLY) < 0 && errno == EACCES;
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MetadataIndexTest, RowIsValidOnlyForItsModificationDate) {
    ASSERT_TRUE(index_->store({{"A/L0/001", t0, {"IMG · 0011223344556677.jpg", "public.jpeg", 1234}}}));
    EXPECT_EQ(index_->lookup("A/L0/001", t0), (IndexedPhotoMetadata{"IMG · 0011223344556677.jpg", "public.jpeg", 1234}));
    // One millisecond is enough to make the row stale, so the comparison must not round to
    // seconds.
    const auto later = t0 + 1ms;
    EXPECT_FALSE(index_->lookup("A/L0/001", later));
    ASSERT_TRUE(index_->store({{"A/L0/001", later, {"new.jpg", "public.jpeg", std::nullopt}}}));
    // The second store replaced the row: the older date finds nothing, and the count below is 1,
    // not 2.
    EXPECT_FALSE(index_->lookup("A/L0/001", t0));
    auto row = index_->lookup("A/L0/001", later);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->filename, "new.jpg");
    EXPECT_FALSE(row->documentSize);
    std::lock_guard guard(index_->lock);
    EXPECT_EQ(index_->count(), 1);
    auto all = index_->allEntries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_DOUBLE_EQ(all.begin()->second.modified, platform::secondsSinceReferenceDate(later));
    EXPECT_FALSE(all.begin()->second.entry.documentSize);
}

TEST_F(MetadataIndexTest, ManyKeysGetTheAnswersOfOneLookupEach) {
    ASSERT_TRUE(index_->store({{"A/L0/001", t0, {"a.jpg", "public.jpeg", 1}},
                               {"B/L0/001", t0, {"b.mov", "com.apple.quicktime-movie", std::nullopt}}}));
    // In order: a hit, a wrong date, an unknown identifier, a hit, and a repeat of the first key.
    // Answers come back by position, so rows[3] is a.jpg.
    const std::vector<CatalogMetadataIndex::Key> keys{
        {"B/L0/001", t0}, {"A/L0/001", t0 + 1ms}, {"C/L0/001", t0}, {"A/L0/001", t0}, {"B/L0/001", t0}};
    const auto rows = index_->lookup(keys);
    ASSERT_EQ(rows.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(rows[i], index_->lookup(std::string(keys[i].identifier), keys[i].modified)) << i;
    }
    EXPECT_EQ(rows[3], (IndexedPhotoMetadata{"a.jpg", "public.jpeg", 1}));
    EXPECT_FALSE(rows[2]);
    // The read ends its transaction: a batch can be stored right after it.
    ASSERT_TRUE(index_->store({{"C/L0/001", t0, {"c.jpg", "public.jpeg", 3}}}));
    EXPECT_TRUE(index_->lookup(keys)[2]);
    EXPECT_TRUE(index_->lookup(std::vector<CatalogMetadataIndex::Key>{}).empty());
    {
        std::lock_guard guard(index_->lock);
        index_->enabled = false;
    }
    for (const auto& row : index_->lookup(keys)) EXPECT_FALSE(row);
}

// A listing page gives its keys newest first with creation dates, and they are read as one stretch of
// the date order: every answer is still the answer of the lookup of that one key, whatever the stretch
// holds besides (rows not asked for, a row of another modification date, a row whose stored date is not
// the key's, a row without a date) and whether or not the date order is there.
TEST_F(MetadataIndexTest, KeysInDateOrderGetTheAnswersOfOneLookupEach) {
    const auto created = [](int i) { return platform::dateFromSecondsSinceReferenceDate(700000000.0 - i * 10.0); };
    const auto id = [](int i) { return "I" + std::to_string(1000 + i) + "/L0/001"; };
    std::vector<CatalogMetadataIndex::Entry> batch;
    for (int i = 0; i < 60; ++i) {
        batch.push_back({id(i), t0, {"f" + std::to_string(i) + ".jpg", "public.jpeg", i}, std::nullopt, created(i)});
    }
    batch[7].created = std::nullopt;                                          // stored without a date
    batch[9].created = created(50);                                           // stored under another date
    batch[11].modified = t0 + 1ms;                                            // another version
    batch[13].created = platform::dateFromSecondsSinceReferenceDate(700000000.0 - 120.0);  // same date as 12
    ASSERT_TRUE(index_->store(batch));
    // The name search stores without a date: the row keeps the one it had.
    ASSERT_TRUE(index_->store({{id(20), t0, {"s.jpg", "public.jpeg", 20}}}));

    std::vector<CatalogMetadataIndex::Key> keys;
    for (int i = 0; i < 60; i += i < 30 ? 1 : 3) keys.push_back({"", t0, created(i)});  // every third beyond 30
    std::vector<std::string> names;
    for (const auto& key : keys) {
        const int i = static_cast<int>(std::lround((700000000.0 - platform::secondsSinceReferenceDate(*key.created)) / 10));
        names.push_back(id(i));
    }
    names.push_back("I0999/L0/001");  // no row: newer than every row
    keys.push_back({"", t0, created(-1)});
    names.push_back(id(5));  // asked for twice
    keys.push_back({"", t0, created(5)});
    names.push_back(id(25));  // without a date
    keys.push_back({"", t0, std::nullopt});
    for (std::size_t k = 0; k < keys.size(); ++k) keys[k].identifier = names[k];

    const auto expectSingleAnswers = [&] {
        const auto rows = index_->lookup(keys);
        ASSERT_EQ(rows.size(), keys.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            EXPECT_EQ(rows[k], index_->lookup(names[k], keys[k].modified)) << names[k];
        }
        EXPECT_EQ(rows[7], (IndexedPhotoMetadata{"f7.jpg", "public.jpeg", 7}));
        EXPECT_EQ(rows[9], (IndexedPhotoMetadata{"f9.jpg", "public.jpeg", 9}));
        EXPECT_FALSE(rows[11]);
        EXPECT_EQ(rows[20], (IndexedPhotoMetadata{"s.jpg", "public.jpeg", 20}));
        EXPECT_EQ(rows[keys.size() - 2], (IndexedPhotoMetadata{"f5.jpg", "public.jpeg", 5}));
        EXPECT_FALSE(rows[keys.size() - 3]);
    };
    expectSingleAnswers();
    index_->suspendDateOrder();
    expectSingleAnswers();
    ASSERT_TRUE(index_->restoreDateOrder());
    expectSingleAnswers();

    std::lock_guard guard(index_->lock);
    const auto versions = index_->allVersions();
    EXPECT_EQ(versions.at(id(20)).created, platform::secondsSinceReferenceDate(created(20)));
    EXPECT_FALSE(versions.at(id(7)).created);
}

TEST_F(MetadataIndexTest, LookupsOnSeveralThreadsSeeEachStoredBatchWhole) {
    // Four threads look up while batches are stored: a key is either not there yet or has its row, and
    // a batch shows whole once its store returned (a page never sees half of what a pass wrote).
    constexpr int kBatches = 40;
    constexpr int kPerBatch = 50;
    const auto key = [](int batch, int i) { return "A" + std::to_string(batch) + "-" + std::to_string(i) + "/L0/001"; };
    std::atomic<int> stored{0};
    std::atomic<int> reads{0};
    std::atomic<bool> wrong{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (stored.load() < kBatches && !wrong) {
                // Read before the lookup: batches counted here were stored before the query began
                // and must be visible, while later ones may be missing.
                const int done = stored.load();
                // The first and the last key of each batch stored so far and of the next one.
                std::vector<std::string> names;
                for (int b = 0; b < std::min(done + 1, kBatches); ++b) {
                    names.push_back(key(b, 0));
                    names.push_back(key(b, kPerBatch - 1));
                }
                std::vector<CatalogMetadataIndex::Key> keys;
                for (const auto& name : names) keys.push_back({name, t0});
                const auto rows = index_->lookup(keys);
                for (std::size_t k = 0; k < rows.size(); ++k) {
                    // Each batch has two rows, so k / 2 is its number. With done at 3, k = 5
                    // belongs to batch 2 and must be there; k = 6 belongs to batch 3 and may be
                    // missing.
                    const bool mustHave = static_cast<int>(k / 2) < done;
                    // The threads report through a flag that is checked after the join; it also
                    // ends the other readers' loops.
                    if ((mustHave && !rows[k]) || (rows[k] && rows[k]->filename != names[k] + ".jpg")) wrong = true;
                    // Half a batch: one end there, the other not.
                    if (k % 2 == 1 && rows[k].has_value() != rows[k - 1].has_value()) wrong = true;
                }
                ++reads;
            }
        });
    }
    // The readers are looking before the first batch goes in.
    while (reads.load() == 0) std::this_thread::yield();
    for (int b = 0; b < kBatches; ++b) {
        std::vector<CatalogMetadataIndex::Entry> batch;
        for (int i = 0; i < kPerBatch; ++i) batch.push_back({key(b, i), t0, {key(b, i) + ".jpg", "public.jpeg", i}});
        ASSERT_TRUE(index_->store(batch));
        // Raised after store has returned, since readers demand every batch below this number.
        stored = b + 1;
    }
    for (auto& reader : readers) reader.join();
    EXPECT_FALSE(wrong);
    EXPECT_GT(reads.load(), 0);
}

TEST_F(MetadataIndexTest, DisabledIndexAnswersNothingAndStoresNothing) {
    ASSERT_TRUE(index_->store({{"A/L0/001", t0, {"a.jpg", "public.jpeg", 1}}}));
    {
        std::lock_guard guard(index_->lock);
        index_->enabled = false;
    }
    // An empty batch succeeds even when disabled; one with a row is reported as failed.
    EXPECT_TRUE(index_->store({}));
    EXPECT_FALSE(index_->store({{"B/L0/001", t0, {"b.jpg", "public.jpeg", 2}}}));
    EXPECT_FALSE(index_->lookup("A/L0/001", t0));
    std::lock_guard guard(index_->lock);
    EXPECT_EQ(index_->count(), 0);
    EXPECT_TRUE(index_->allEntries().empty());
    index_->enabled = true;
    // Disabling hid the row without deleting it, and B/L0/001 was not written.
    EXPECT_EQ(index_->count(), 1);
}

TEST_F(MetadataIndexTest, FailedBatchLeavesNoRowsAndWipeEmpties) {
    // A trigger that refuses one identifier makes the middle write of the batch fail.
    sqlite3* db = nullptr;
    // A second connection to the file the index has open. The trigger is stored in the database,
    // so it also fires for the index's own inserts.
    ASSERT_EQ(sqlite3_open((dir_ / CatalogMetadataIndex::fileName(27)).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON metadata WHEN NEW.identifier='bad' "
                           "BEGIN SELECT RAISE(ABORT,'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_FALSE(index_->store({{"one", t0, {"1.jpg", "public.jpeg", 1}},
                                {"bad", t0, {"2.jpg", "public.jpeg", 2}},
                                {"three", t0, {"3.jpg", "public.jpeg", 3}}}));
    // This row came before the refused one, so its write has to be undone with the batch.
    EXPECT_FALSE(index_->lookup("one", t0));
    // The failed batch must not block the next one. The trigger is still there, but no identifier
    // here is 'bad'.
    ASSERT_TRUE(index_->store({{"one", t0, {"1.jpg", "public.jpeg", 1}}, {"two", t0, {"2.jpg", "public.jpeg", 2}}}));
    index_->remove({"two"});
    EXPECT_FALSE(index_->lookup("two", t0));
    std::lock_guard guard(index_->lock);
    EXPECT_EQ(index_->count(), 1);
    index_->wipe();
    EXPECT_EQ(index_->count(), 0);
}

TEST_F(MetadataIndexTest, ResourceNamesComeBackAsStored) {
    using Names = CatalogMetadataIndex::ResourceNames;
    const Names cases[] = {
        std::nullopt,
        std::vector<std::string>{},
        std::vector<std::string>{"IMG_0001.HEIC", "IMG_0001.MOV"},
        // Empty names, separators and digits of the encoding, a NUL, and more than nine bytes.
        std::vector<std::string>{"", "3:ab", std::string("a\0b", 3), "Český Krumlov 12:30.mov", ""},
    };
    std::vector<CatalogMetadataIndex::Entry> batch;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        batch.push_back({"A" + std::to_string(i) + "/L0/001", t0, {"a.jpg", "public.jpeg", 1}, cases[i]});
    }
    ASSERT_TRUE(index_->store(batch));
    std::lock_guard guard(index_->lock);
    const auto all = index_->allEntries();
    const auto versions = index_->allVersions();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::string id = "A" + std::to_string(i) + "/L0/001";
        EXPECT_EQ(all.at(id).resourceNames, cases[i]);
        EXPECT_EQ(versions.at(id).hasResourceNames, cases[i].has_value());
        EXPECT_DOUBLE_EQ(versions.at(id).modified, platform::secondsSinceReferenceDate(t0));
    }
}

TEST(MetadataIndexOpen, AnIndexWithoutResourceNamesGainsTheColumn) {
    const fs::path file = fs::temp_directory_path() / ("quillmere-index-old-" + std::to_string(::getpid()) + ".sqlite");
    fs::remove(file);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE metadata (identifier TEXT PRIMARY KEY, modified REAL NOT NULL, "
                           "filename TEXT NOT NULL, type TEXT NOT NULL, size INTEGER) WITHOUT ROWID;"
                           "INSERT INTO metadata VALUES ('A/L0/001', 5.5, 'a.jpg', 'public.jpeg', 7);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    {
        auto index = CatalogMetadataIndex::open(file);
        ASSERT_TRUE(index);
        EXPECT_TRUE(index->gainedColumns);
        const auto t = platform::dateFromSecondsSinceReferenceDate(5.5);
        EXPECT_EQ(index->lookup("A/L0/001", t), (IndexedPhotoMetadata{"a.jpg", "public.jpeg", 7}));
        ASSERT_TRUE(index->store({{"B/L0/001", t, {"b.jpg", "public.jpeg", 8}, std::vector<std::string>{"b.jpg"}}}));
        std::lock_guard guard(index->lock);
        const auto all = index->allEntries();
        EXPECT_FALSE(all.at("A/L0/001").resourceNames);
        EXPECT_EQ(all.at("B/L0/001").resourceNames, std::vector<std::string>{"b.jpg"});
        // Nor did it keep creation dates: its rows have none until they are stored again.
        EXPECT_FALSE(index->allVersions().at("A/L0/001").created);
    }
    // Opened again, the column is there and nothing is added twice.
    auto again = CatalogMetadataIndex::open(file);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->gainedColumns);
    again.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

TEST(MetadataIndexOpen, UnopenablePathGivesNoIndex) {
    // The parent directory is missing; open reports that with an empty result.
    EXPECT_FALSE(CatalogMetadataIndex::open("/nonexistent-dir/metadata.sqlite"));
    EXPECT_EQ(CatalogMetadataIndex::fileName(15), "metadata-v1-15.sqlite");
}

}  // namespace
}  // namespace quillmere
