#pragma once
// A private temporary home with a fresh library folder, and helpers that make assets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/photos/demo_library.hpp"
#include "platform/photos/library.hpp"
#include "tests/support/generated_library.hpp"
#include "tests/support/temporary_home.hpp"

namespace platform::photos::testing {

namespace fs = std::filesystem;

inline Date at(std::int64_t seconds) { return dateFromNanosecondsSinceEpoch(seconds * 1'000'000'000LL); }

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        home_.emplace("photos");
        root_ = home_->path();
        home_->folder("media");
        generated_.emplace(*home_);
        library_ = &generated_->library();
    }
    void TearDown() override {
        library_ = nullptr;
        generated_.reset();
        home_.reset();
    }

    Library& library() { return *library_; }

    // Assets straight into the catalog; gives their identifiers.
    std::vector<std::string> insert(std::vector<Asset> assets, bool withResource = false) {
        auto ids = library_->insertAssetsForTesting(std::move(assets), withResource);
        EXPECT_TRUE(ids.ok());
        return ids.ok() ? *ids : std::vector<std::string>{};
    }
    static Asset image(std::optional<Date> created = std::nullopt) {
        Asset a;
        a.mediaType = MediaType::image;
        a.creationDate = created;
        a.pixelWidth = 4;
        a.pixelHeight = 3;
        return a;
    }

    // A generated JPEG in the media folder.
    fs::path photoFile(const std::string& name, std::uint32_t seed = 1, int width = 64, int height = 48) {
        GeneratedPhoto p;
        p.width = width;
        p.height = height;
        p.seed = seed;
        const fs::path file = root_ / "media" / name;
        EXPECT_TRUE(writeGeneratedPhoto(file, p).ok());
        return file;
    }

    // Creates assets from files in one transaction; gives the placeholders' identifiers.
    std::vector<std::string> importFiles(const std::vector<fs::path>& files) {
        return quillmere::testing::importFiles(*library_, files);
    }
    std::string createAlbum(const std::string& title, const std::vector<std::string>& assets = {}) {
        return quillmere::testing::createAlbum(*library_, title, assets);
    }
    std::string createFolder(const std::string& title, const std::optional<std::string>& parent = std::nullopt) {
        return quillmere::testing::createFolder(*library_, title, parent);
    }

    AssetCollection album(const std::string& id) {
        FetchOptions all;
        all.includeAssetSourceTypes = source_type::all;
        auto a = library_->fetchAssetCollections({id}, all).first();
        EXPECT_TRUE(a.has_value()) << id;
        return a.value_or(AssetCollection{});
    }

    std::optional<quillmere::testing::TemporaryHome> home_;
    std::optional<quillmere::testing::GeneratedLibrary> generated_;
    fs::path root_;
    Library* library_ = nullptr;
};

// Waits for a condition that another thread makes true, with a deadline.
class Signal {
public:
    // Notifies under the lock, so that the waiter may destroy the signal as soon as it wakes.
    void notify(std::function<void()> change = {}) {
        std::lock_guard lock(mutex_);
        if (change) change();
        ++count_;
        cv_.notify_all();
    }
    bool waitFor(int count, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::mutex mutex_;

private:
    std::condition_variable cv_;
    int count_ = 0;
};

}  // namespace platform::photos::testing
