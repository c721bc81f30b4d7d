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
#include "tests/support/generated_library.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {

namespace photos = platform::photos;

// A real JPEG of noisy pixels (so that it does not compress to nothing).
inline void writeJpeg(const std::filesystem::path& file, int width, int height, unsigned seed = 1) {
    writeNoisyJpeg(file, width, height, seed);
}

// Restores the emulated system version when it goes.
class ScopedSystemVersion {
public:
    explicit ScopedSystemVersion(int version) { platform::setSystemMajorVersionForTesting(version); }
    ~ScopedSystemVersion() { platform::setSystemMajorVersionForTesting(std::nullopt); }
};

class TestLibrary {
public:
    TestLibrary() : generated_(home_, home_.path() / "Photo Library") {}

    photos::Library& library() { return generated_.library(); }
    TemporaryHome& home() { return home_; }
    std::filesystem::path path(const std::string& name) const { return home_.path() / name; }
    void setAuthorization(const char* status) { home_.environment().set("PHOTO_LIBRARY_AUTHORIZATION", status); }

    // An image created at the date, with the other properties of `a`.
    std::string insert(photos::Asset a, bool withResource = false) {
        auto ids = library().insertAssetsForTesting({std::move(a)}, withResource);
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
        return testing::createAlbum(library(), title, assets, folder);
    }
    std::string createFolder(const std::string& title, const std::optional<std::string>& parent = std::nullopt) {
        return testing::createFolder(library(), title, parent);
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
        std::vector<std::string> ids = library().insertAssetsForTesting(assets).valueOr({});
        if (assetIds) *assetIds = ids;
        std::string id;
        platform::Status s = library().performChangesAndWait([&](photos::LibraryChanges& changes) {
            auto request = changes.creationRequestForSharedAlbum(title);
            id = request.placeholderForCreatedAssetCollection()->localIdentifier;
            if (!ids.empty()) request.addAssets(ids);
        });
        EXPECT_TRUE(s.ok());
        return id;
    }

    // Imports real files; gives the new assets' identifiers.
    std::vector<std::string> importFiles(const std::vector<std::filesystem::path>& files) {
        return testing::importFiles(library(), files);
    }
    std::vector<std::string> albumMembers(const std::string& albumId) { return testing::albumMembers(library(), albumId); }

private:
    TemporaryHome home_;
    GeneratedLibrary generated_;
};

}  // namespace quillmere::testing
