// The metadata pass over a generated library: batches, cache hits, deletions from the history, an
// unchanged library, a pass replaced by a newer one, and the reset.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <condition_variable>

#include "platform/core/system_version.hpp"
#include "server_test_support.hpp"

namespace quillmere::testing {
namespace {

using platform::Date;

class MetadataPassTest : public CatalogServerFixture {
protected:
    std::vector<std::string> insertImages(int n) {
        std::vector<photos::Asset> assets;
        for (int i = 0; i < n; ++i) {
            photos::Asset a;
            a.mediaType = photos::MediaType::image;
            a.creationDate = platform::dateFromNanosecondsSinceEpoch((1'600'000'000LL + i) * 1'000'000'000LL);
            a.modificationDate = a.creationDate;
            assets.push_back(a);
        }
        auto ids = library().insertAssetsForTesting(assets, true);
        EXPECT_TRUE(ids.ok());
        return ids.valueOr({});
    }

    // Creates the server with a batch observer and starts it.
    void startObserved(std::function<void(std::size_t)> observer) {
        server_ = std::make_unique<CatalogServer>(environment());
        server_->setMetadataBatchObserverForTesting(std::move(observer));
        ASSERT_TRUE(server_->start().ok());
    }

    std::vector<std::size_t> batches() {
        std::lock_guard lock(batchMutex_);
        return batches_;
    }
    std::function<void(std::size_t)> recordBatches() {
        return [this](std::size_t n) {
            std::lock_guard lock(batchMutex_);
            batches_.push_back(n);
        };
    }
    void clearBatches() {
        std::lock_guard lock(batchMutex_);
        batches_.clear();
    }
    std::int64_t rows() { return server().indexStats().count; }

    std::mutex batchMutex_;
    std::vector<std::size_t> batches_;
};

TEST_F(MetadataPassTest, FillsInBatchesThenHitsThenDropsDeletedAssets) {
    const auto ids = insertImages(300);
    startObserved(recordBatches());
    ASSERT_TRUE(waitUntil([&] { return logged("Metadata pass: 300 assets, 0 cache hits in "); }));
    ASSERT_TRUE(server().waitForMetadataPass(10s));
    EXPECT_EQ(batches(), (std::vector<std::size_t>{128, 128, 44}));
    EXPECT_EQ(rows(), 300);
    EXPECT_TRUE(fs::exists(bridge_ / "index-token"));
    EXPECT_GT(server().indexStats().byteSize, 0);

    // One more asset: only it is read; the others are hits.
    clearBatches();
    insertImages(1);
    server().refreshAuthorization();  // sees the library moved on since the revision
    ASSERT_TRUE(waitUntil([&] { return logged("Metadata pass: 301 assets, 300 cache hits in "); }));
    EXPECT_EQ(batches(), std::vector<std::size_t>{1});

    // A deleted asset loses its row through the history, without a wipe.
    ASSERT_TRUE(library().performChangesAndWait([&](photos::LibraryChanges& c) { c.deleteAssets({ids[0]}); }).ok());
    ASSERT_TRUE(waitUntil([&] { return logged("Metadata pass: 300 assets, 300 cache hits in "); }));
    EXPECT_EQ(rows(), 300);
    {
        CatalogMetadataIndex* index = server().metadataIndex();
        std::lock_guard guard(index->lock);
        EXPECT_FALSE(index->allEntries().count(ids[0]));
    }

    // A pass over an unchanged library ends at once: nothing logged, nothing stored.
    const std::size_t passes = countLogged("Metadata pass:");
    clearBatches();
    server().recordObservedCollectionChange(std::nullopt, {});
    ASSERT_TRUE(server().waitForMetadataPass(10s));
    EXPECT_EQ(countLogged("Metadata pass:"), passes);
    EXPECT_TRUE(batches().empty());
    EXPECT_FALSE(server().indexStats().indexing);
}

TEST_F(MetadataPassTest, RowsHoldTheResourceNamesAndRowsWithoutThemAreReadAgain) {
    const auto ids = insertImages(3);
    startObserved(recordBatches());
    ASSERT_TRUE(waitUntil([&] { return logged("Metadata pass: 3 assets, 0 cache hits in "); }));
    ASSERT_TRUE(server().waitForMetadataPass(10s));
    CatalogMetadataIndex* index = server().metadataIndex();
    std::map<std::string, CatalogMetadataIndex::StoredEntry> all;
    {
        std::lock_guard guard(index->lock);
        all = index->allEntries();
    }
    ASSERT_EQ(all.size(), 3u);
    const auto assets = library().fetchAssets(ids);
    for (std::size_t i = 0; i < assets.count(); ++i) {
        const photos::Asset asset = assets.at(i);
        EXPECT_EQ(all.at(asset.localIdentifier).resourceNames, resourceSearchNames(library().resources(asset)));
    }

    // A current row without names, as an earlier version stored it, is read again; the others hit.
    const photos::Asset first = assets.at(0);
    ASSERT_TRUE(index->store({{first.localIdentifier, *first.modificationDate, all.at(first.localIdentifier).entry}}));
    insertImages(1);
    server().refreshAuthorization();
    ASSERT_TRUE(waitUntil([&] { return logged("Metadata pass: 4 assets, 2 cache hits in "); }));
    {
        std::lock_guard guard(index->lock);
        EXPECT_EQ(index->allEntries().at(first.localIdentifier).resourceNames, all.at(first.localIdentifier).resourceNames);
    }

    // So is a row without the asset's creation date, as an earlier version stored it.
    const photos::Asset second = assets.at(1);
    index->remove({second.localIdentifier});
    ASSERT_TRUE(index->store({{second.localIdentifier, *second.modificationDate, all.at(second.localIdentifier).entry,
                               all.at(second.localIdentifier).resourceNames}}));
    insertImages(1);
    server().refreshAuthorization();
    ASSERT_TRUE(waitUntil([&] { return logged("Metadata pass: 5 assets, 3 cache hits in "); }));
    std::lock_guard guard(index->lock);
    EXPECT_EQ(index->allVersions().at(second.localIdentifier).created,
              platform::secondsSinceReferenceDate(*second.creationDate));
}

TEST_F(MetadataPassTest, AnIndexOfAnEarlierVersionIsStoredAgainThoughTheLibraryDidNotChange) {
    const auto ids = insertImages(3);
    startObserved(recordBatches());
    ASSERT_TRUE(waitUntil([&] { return logged("Metadata pass: 3 assets, 0 cache hits in "); }));
    ASSERT_TRUE(server().waitForMetadataPass(10s));
    ASSERT_TRUE(fs::exists(bridge_ / "index-token"));
    server_.reset();

    // The table as a version that kept neither resource names nor creation dates left it, with the
    // token of the same, unchanged library.
    const fs::path file = bridge_ / CatalogMetadataIndex::fileName(platform::systemMajorVersion());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "DROP INDEX IF EXISTS metadata_by_date;"
                           "CREATE TABLE old AS SELECT identifier, modified, filename, type, size FROM metadata;"
                           "DROP TABLE metadata;"
                           "CREATE TABLE metadata (identifier TEXT PRIMARY KEY, modified REAL NOT NULL, "
                           "filename TEXT NOT NULL, type TEXT NOT NULL, size INTEGER) WITHOUT ROWID;"
                           "INSERT INTO metadata SELECT * FROM old; DROP TABLE old;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // Its rows are read again, so that they stand in date order with their names.
    startObserved(recordBatches());
    ASSERT_TRUE(waitUntil([&] { return countLogged("Metadata pass: 3 assets, ") == 2; }));
    ASSERT_TRUE(server().waitForMetadataPass(10s));
    CatalogMetadataIndex* index = server().metadataIndex();
    std::lock_guard guard(index->lock);
    const auto versions = index->allVersions();
    const auto assets = library().fetchAssets(ids);
    ASSERT_EQ(assets.count(), 3u);
    for (std::size_t i = 0; i < assets.count(); ++i) {
        const photos::Asset asset = assets.at(i);
        SCOPED_TRACE(asset.localIdentifier);
        EXPECT_EQ(versions.at(asset.localIdentifier).created, platform::secondsSinceReferenceDate(*asset.creationDate));
        EXPECT_TRUE(versions.at(asset.localIdentifier).hasResourceNames);
    }
    EXPECT_TRUE(fs::exists(bridge_ / "index-token"));
}

TEST_F(MetadataPassTest, AssetsWithoutARowOfTheirOwnAreSkipped) {
    std::vector<photos::Asset> assets(3);
    assets[0].mediaType = photos::MediaType::audio;  // neither image nor video
    assets[0].modificationDate = platform::dateFromNanosecondsSinceEpoch(1'600'000'000'000'000'000LL);
    assets[1].mediaType = photos::MediaType::image;  // no resource
    assets[1].modificationDate = assets[0].modificationDate;
    ASSERT_TRUE(library().insertAssetsForTesting({assets[0]}, true).ok());
    ASSERT_TRUE(library().insertAssetsForTesting({assets[1]}, false).ok());
    insertImages(2);
    startObserved(recordBatches());
    ASSERT_TRUE(waitUntil([&] { return logged("Metadata pass: "); }));
    EXPECT_EQ(rows(), 2);
}

// Each batch call waits for the test to let it go, so the test decides when each pass moves on.
class Turnstile {
public:
    void operator()(std::size_t) {
        std::unique_lock lock(mutex_);
        const int me = ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ >= me || open_; });
    }
    bool waitEntered(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return entered_ >= n; });
    }
    void release(int n) {
        std::lock_guard lock(mutex_);
        released_ = n;
        changed_.notify_all();
    }
    void openAll() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int released_ = 0;
    bool open_ = false;
};

TEST_F(MetadataPassTest, ReplacedPassNeitherStoresOnNorClearsTheNewerOnesFlag) {
    insertImages(300);
    auto turnstile = std::make_shared<Turnstile>();
    // Whatever fails below, no pass stays held when the server goes.
    struct OpenOnExit {
        std::shared_ptr<Turnstile> turnstile;
        ~OpenOnExit() { turnstile->openAll(); }
    } openOnExit{turnstile};
    startObserved([turnstile](std::size_t n) { (*turnstile)(n); });
    ASSERT_TRUE(turnstile->waitEntered(1));  // the first pass holds after its first batch

    server().resetMetadataIndex();
    EXPECT_FALSE(fs::exists(bridge_ / "index-token"));
    EXPECT_TRUE(server().indexStats().indexing);
    ASSERT_TRUE(turnstile->waitEntered(2));  // the new pass holds after its first batch
    EXPECT_EQ(rows(), 128);                  // the old pass's rows went with the wipe

    // The old pass ends now, cancelled: the new one still runs and keeps the flag.
    turnstile->release(1);
    EXPECT_FALSE(server().waitForMetadataPass(300ms));
    EXPECT_TRUE(server().indexStats().indexing);
    EXPECT_EQ(rows(), 128);

    turnstile->openAll();
    ASSERT_TRUE(server().waitForMetadataPass(10s));
    EXPECT_EQ(rows(), 300);
    EXPECT_TRUE(fs::exists(bridge_ / "index-token"));
    EXPECT_EQ(countLogged("Metadata pass: 300 assets, 0 cache hits"), 1u);
}

TEST_F(MetadataPassTest, RowsGoInKeyOrderAndRowsStoredMeanwhileAreHits) {
    const auto ids = insertImages(300);
    auto turnstile = std::make_shared<Turnstile>();
    struct OpenOnExit {
        std::shared_ptr<Turnstile> turnstile;
        ~OpenOnExit() { turnstile->openAll(); }
    } openOnExit{turnstile};
    startObserved([turnstile, record = recordBatches()](std::size_t n) {
        record(n);
        (*turnstile)(n);
    });
    ASSERT_TRUE(turnstile->waitEntered(1));
    // The first batch holds the smallest identifiers: rows are written in the index's key order.
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    {
        CatalogMetadataIndex* index = server().metadataIndex();
        std::lock_guard guard(index->lock);
        std::vector<std::string> first;
        for (const auto& [identifier, row] : index->allEntries()) first.push_back(identifier);
        EXPECT_EQ(first, std::vector<std::string>(sorted.begin(), sorted.begin() + 128));
    }

    // A listing stores the rows of the 50 assets that the pass reaches last.
    const std::vector<std::string> last(sorted.end() - 50, sorted.end());
    std::vector<CatalogMetadataIndex::Entry> listed;
    for (const std::string& id : last) {
        const auto asset = library().fetchAssets({id}).first();
        ASSERT_TRUE(asset);
        listed.push_back({id, *asset->modificationDate, {"listed.jpg", "public.jpeg", 1}});
    }
    ASSERT_TRUE(server().metadataIndex()->store(listed));

    turnstile->openAll();
    ASSERT_TRUE(waitUntil([&] { return logged("Metadata pass: 300 assets, 50 cache hits in "); }));
    EXPECT_EQ(batches(), (std::vector<std::size_t>{128, 122}));
    EXPECT_EQ(server().metadataIndex()->lookup(last[0], *library().fetchAssets({last[0]}).first()->modificationDate),
              (IndexedPhotoMetadata{"listed.jpg", "public.jpeg", 1}));
}

TEST_F(MetadataPassTest, NoPassWithoutFullAccess) {
    insertImages(5);
    authorization_ = static_cast<int>(photos::AuthorizationStatus::limited);
    startObserved(recordBatches());
    EXPECT_FALSE(server().indexStats().indexing);
    EXPECT_EQ(rows(), 0);
    EXPECT_TRUE(batches().empty());
}

}  // namespace
}  // namespace quillmere::testing
