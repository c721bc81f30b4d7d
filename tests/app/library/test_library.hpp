#pragma once
// A small generated photo library in a temporary home, with helpers that make albums, folders, shared
// albums and assets through the library's own API.
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/date.hpp"
#include "platform/core/files.hpp"
#include "platform/core/system_version.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/library.hpp"
#include "test_support.hpp"

namespace quillmere::testing {

namespace photos = platform::photos;

// A UTC date.
inline platform::Date utcDate(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0) {
    using namespace std::chrono;
    const sys_days d = year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    return platform::Date(d) + hours(hour) + minutes(minute) + seconds(second);
}

// Writes a real JPEG of noisy pixels (so that it does not compress to nothing).
inline void writeJpeg(const std::filesystem::path& file, int width, int height, unsigned seed = 1) {
    photos::DecodedImage image;
    image.width = width;
    image.height = height;
    image.bands = 3;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    std::mt19937 random(seed);
    for (auto& p : image.pixels) p = static_cast<std::uint8_t>(random());
    auto bytes = photos::encodeJpeg(image, 90);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(platform::atomicWriteFile(file, *bytes, 0644).ok());
}

// Restores the emulated system version when it goes.
class ScopedSystemVersion {
public:
    explicit ScopedSystemVersion(int version) { platform::setSystemMajorVersionForTesting(version); }
    ~ScopedSystemVersion() { platform::setSystemMajorVersionForTesting(std::nullopt); }
};

class TestLibrary {
public:
    TestLibrary() {
        home_.environment().set("PHOTO_LIBRARY_AUTHORIZATION", "authorized");
        home_.environment().set("QUILLMERE_PHOTO_LIBRARY", (home_.path() / "Photo Library").string());
        library_ = std::make_unique<photos::Library>(home_.path() / "Photo Library");
        EXPECT_TRUE(library_->openStatus().ok());
    }

    photos::Library& library() { return *library_; }
    TemporaryHome& home() { return home_; }
    std::filesystem::path path(const std::string& name) const { return home_.path() / name; }
    void setAuthorization(const char* status) { home_.environment().set("PHOTO_LIBRARY_AUTHORIZATION", status); }

    // An image created at the date, with the other properties of `a`.
    std::string insert(photos::Asset a, bool withResource = false) {
        auto ids = library_->insertAssetsForTesting({std::move(a)}, withResource);
        EXPECT_TRUE(ids.ok());
        return ids.ok() ? ids->front() : std::string();
    }
    std::string insertImage(platform::Date created) {
        photos::Asset a;
        a.mediaType = photos::MediaType::image;
        a.creationDate = created;
        return insert(a);
    }

    std::string createAlbum(const std::string& title, const std::optional<std::string>& folder = std::nullopt,
                            const std::vector<std::string>& assets = {}) {
        std::string id;
        platform::Status s = library_->performChangesAndWait([&](photos::LibraryChanges& changes) {
            auto request = changes.creationRequestForAssetCollection(title);
            id = request.placeholderForCreatedAssetCollection()->localIdentifier;
            if (!assets.empty()) request.addAssets(assets);
            if (folder) addToFolder(changes, *folder, photos::ObjectPlaceholder{id});
        });
        EXPECT_TRUE(s.ok());
        return id;
    }

    std::string createFolder(const std::string& title, const std::optional<std::string>& parent = std::nullopt) {
        std::string id;
        platform::Status s = library_->performChangesAndWait([&](photos::LibraryChanges& changes) {
            auto request = changes.creationRequestForCollectionList(title);
            id = request.placeholderForCreatedCollectionList()->localIdentifier;
            if (parent) addToFolder(changes, *parent, photos::ObjectPlaceholder{id});
        });
        EXPECT_TRUE(s.ok());
        return id;
    }

    // A shared album holding new shared-album assets created at the dates.
    std::string createSharedAlbum(const std::string& title, const std::vector<platform::Date>& created,
                                  std::vector<std::string>* assetIds = nullptr) {
        std::vector<photos::Asset> assets;
        for (platform::Date d : created) {
            photos::Asset a;
            a.mediaType = photos::MediaType::image;
            a.creationDate = d;
            a.sourceType = photos::source_type::cloudShared;
            assets.push_back(a);
        }
        std::vector<std::string> ids = library_->insertAssetsForTesting(assets).valueOr({});
        if (assetIds) *assetIds = ids;
        std::string id;
        platform::Status s = library_->performChangesAndWait([&](photos::LibraryChanges& changes) {
            auto request = changes.creationRequestForSharedAlbum(title);
            id = request.placeholderForCreatedAssetCollection()->localIdentifier;
            if (!ids.empty()) request.addAssets(ids);
        });
        EXPECT_TRUE(s.ok());
        return id;
    }

    // Imports real files; gives the new assets' identifiers.
    std::vector<std::string> importFiles(const std::vector<std::filesystem::path>& files) {
        std::vector<std::string> ids;
        platform::Status s = library_->performChangesAndWait([&](photos::LibraryChanges& changes) {
            for (const auto& f : files) {
                auto request = changes.creationRequestForAssetFromFile(f);
                EXPECT_TRUE(request.ok()) << f;
                if (request) ids.push_back(request->placeholderForCreatedAsset().localIdentifier);
            }
        });
        EXPECT_TRUE(s.ok());
        return ids;
    }

    std::vector<std::string> albumMembers(const std::string& albumId) {
        auto album = library_->fetchAssetCollections(std::vector<std::string>{albumId}).first();
        if (!album) return {};
        return library_->fetchAssets(*album).localIdentifiers();
    }

private:
    void addToFolder(photos::LibraryChanges& changes, const std::string& folderId, photos::ObjectPlaceholder child) {
        auto folder = library_->fetchCollectionLists(std::vector<std::string>{folderId}).first();
        ASSERT_TRUE(folder.has_value());
        auto request = changes.changeRequest(*folder);
        ASSERT_TRUE(request.has_value());
        request->addChildCollections(std::vector<photos::ObjectPlaceholder>{std::move(child)});
    }

    TemporaryHome home_;
    std::unique_ptr<photos::Library> library_;
};

}  // namespace quillmere::testing
