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

namespace platform::photos::testing {

namespace fs = std::filesystem;

inline Date at(std::int64_t seconds) { return dateFromNanosecondsSinceEpoch(seconds * 1'000'000'000LL); }

class LibraryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "photos-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const char* old = ::getenv(var);
            saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
        }
        const char* auth = ::getenv("PHOTO_LIBRARY_AUTHORIZATION");
        saved_.emplace_back("PHOTO_LIBRARY_AUTHORIZATION", auth ? std::optional<std::string>(auth) : std::nullopt);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "home/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "home/.local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / "home/.cache").c_str(), 1);
        ::setenv("PHOTO_LIBRARY_AUTHORIZATION", "authorized", 1);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "media");
        library_ = std::make_unique<Library>(root_ / "library");
        ASSERT_TRUE(library_->openStatus().ok());
    }
    void TearDown() override {
        library_.reset();
        for (const auto& [var, value] : saved_) {
            if (value) ::setenv(var.c_str(), value->c_str(), 1);
            else ::unsetenv(var.c_str());
        }
        fs::remove_all(root_);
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
        std::vector<std::string> ids;
        Status s = library_->performChangesAndWait([&](LibraryChanges& changes) {
            for (const auto& f : files) {
                auto request = changes.creationRequestForAssetFromFile(f);
                EXPECT_TRUE(request.ok()) << f;
                if (request) ids.push_back(request->placeholderForCreatedAsset().localIdentifier);
            }
        });
        EXPECT_TRUE(s.ok());
        return ids;
    }

    std::string createAlbum(const std::string& title, const std::vector<std::string>& assets = {}) {
        std::string id;
        Status s = library_->performChangesAndWait([&](LibraryChanges& changes) {
            auto request = changes.creationRequestForAssetCollection(title);
            id = request.placeholderForCreatedAssetCollection()->localIdentifier;
            if (!assets.empty()) request.addAssets(assets);
        });
        EXPECT_TRUE(s.ok());
        return id;
    }

    std::string createFolder(const std::string& title, const std::optional<std::string>& parent = std::nullopt) {
        std::string id;
        Status s = library_->performChangesAndWait([&](LibraryChanges& changes) {
            auto request = changes.creationRequestForCollectionList(title);
            id = request.placeholderForCreatedCollectionList()->localIdentifier;
            if (parent) {
                auto folder = library_->fetchCollectionLists({*parent}).first();
                ASSERT_TRUE(folder.has_value());
                changes.changeRequest(*folder)->addChildCollections({id});
            }
        });
        EXPECT_TRUE(s.ok());
        return id;
    }

    AssetCollection album(const std::string& id) {
        FetchOptions all;
        all.includeAssetSourceTypes = source_type::all;
        auto a = library_->fetchAssetCollections({id}, all).first();
        EXPECT_TRUE(a.has_value()) << id;
        return a.value_or(AssetCollection{});
    }

    fs::path root_;
    std::unique_ptr<Library> library_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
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
