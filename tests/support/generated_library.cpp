/*
 * Builds test data through the photo library's own change API: noisy JPEG files, assets imported
 * from files, albums, folders, and a library opened in a temporary home. The creating functions
 * run one change block each and pick up the new identifiers from placeholders inside it. Problems
 * are raised as test failures, mostly without ending the caller. The library object sets the
 * environment first and then opens the folder.
 */
#include "tests/support/generated_library.hpp"

#include <gtest/gtest.h>

#include <random>

#include "platform/core/files.hpp"
#include "platform/photos/image_renderer.hpp"

namespace quillmere::testing {

namespace fs = std::filesystem;
namespace photos = platform::photos;

platform::Date utcDate(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    using namespace std::chrono;
    // The parameters hide the chrono names, so the types are spelled in full. A day past the
    // month's end rolls over: 30 February 2023 becomes 2 March.
    const sys_days d = year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    return platform::Date(d) + hours(hour) + minutes(minute) + seconds(second);
}

std::string noisyJpeg(int width, int height, unsigned seed, int quality) {
    photos::DecodedImage image;
    image.width = width;
    image.height = height;
    image.bands = 3;
    // One byte per band and pixel, so 64 by 48 takes 9216 bytes. The cast makes the product a
    // size_t rather than an int.
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    // The standard fixes this generator's sequence for a given seed, so the pixels repeat from run
    // to run.
    std::mt19937 random(seed);
    for (auto& p : image.pixels) p = static_cast<std::uint8_t>(random());
    auto bytes = photos::encodeJpeg(image, quality);
    EXPECT_TRUE(bytes.ok()) << (bytes ? "" : bytes.error().message);
    return bytes ? *bytes : std::string();
}

fs::path writeNoisyJpeg(const fs::path& file, int width, int height, unsigned seed, int quality) {
    EXPECT_TRUE(platform::atomicWriteFile(file, noisyJpeg(width, height, seed, quality), 0644).ok()) << file;
    return file;
}

std::vector<std::string> importFiles(photos::Library& library, const std::vector<fs::path>& files) {
    std::vector<std::string> ids;
    platform::Status s = library.performChangesAndWait([&](photos::LibraryChanges& changes) {
        for (const auto& f : files) {
            auto request = changes.creationRequestForAssetFromFile(f);
            EXPECT_TRUE(request.ok()) << f << ": " << (request ? "" : request.error().message);
            // A file whose request fails is left out, so the result can be shorter than `files`
            // and its positions then no longer match.
            if (request) ids.push_back(request->placeholderForCreatedAsset().localIdentifier);
        }
    });
    EXPECT_TRUE(s.ok()) << (s ? "" : s.error().message);
    return ids;
}

namespace {

// Returns void because the ASSERT macros leave the function with a plain return; the calling
// change block carries on after such a failure.
void addToFolder(photos::Library& library, photos::LibraryChanges& changes, const std::string& folderId,
                 const std::string& child) {
    auto folder = library.fetchCollectionLists(std::vector<std::string>{folderId}).first();
    ASSERT_TRUE(folder.has_value()) << folderId;
    auto request = changes.changeRequest(*folder);
    ASSERT_TRUE(request.has_value()) << folderId;
    // The child is created in the same change block, so it is named by a placeholder built from
    // its identifier.
    request->addChildCollections(std::vector<photos::ObjectPlaceholder>{photos::ObjectPlaceholder{child}});
}

}  // namespace

std::string createAlbum(photos::Library& library, const std::string& title, const std::vector<std::string>& assets,
                        const std::optional<std::string>& folder) {
    std::string id;
    platform::Status s = library.performChangesAndWait([&](photos::LibraryChanges& changes) {
        auto request = changes.creationRequestForAssetCollection(title);
        id = request.placeholderForCreatedAssetCollection()->localIdentifier;
        if (!assets.empty()) request.addAssets(assets);
        if (folder) addToFolder(library, changes, *folder, id);
    });
    EXPECT_TRUE(s.ok()) << (s ? "" : s.error().message);
    return id;
}

std::string createFolder(photos::Library& library, const std::string& title, const std::optional<std::string>& parent) {
    std::string id;
    platform::Status s = library.performChangesAndWait([&](photos::LibraryChanges& changes) {
        auto request = changes.creationRequestForCollectionList(title);
        id = request.placeholderForCreatedCollectionList()->localIdentifier;
        if (parent) addToFolder(library, changes, *parent, id);
    });
    EXPECT_TRUE(s.ok()) << (s ? "" : s.error().message);
    return id;
}

std::vector<std::string> albumMembers(photos::Library& library, const std::string& albumId) {
    auto album = library.fetchAssetCollections(std::vector<std::string>{albumId}).first();
    // An unknown album gives an empty list, just as an album without assets does.
    if (!album) return {};
    return library.fetchAssets(*album).localIdentifiers();
}

GeneratedLibrary::GeneratedLibrary(TemporaryHome& home) : GeneratedLibrary(home, home.path() / "library") {}

GeneratedLibrary::GeneratedLibrary(TemporaryHome& home, const fs::path& folder) : folder_(folder) {
    home.environment().set("PHOTO_LIBRARY_AUTHORIZATION", "authorized");
    home.environment().set("QUILLMERE_PHOTO_LIBRARY", folder_);
    reopen();
}

photos::Library& GeneratedLibrary::reopen() {
    // The old library is destroyed before the new one opens the same folder; assigning alone would
    // have both alive for a moment. References taken earlier from library() end here.
    library_.reset();
    library_ = std::make_unique<photos::Library>(folder_);
    EXPECT_TRUE(library_->openStatus().ok()) << folder_;
    return *library_;
}

}  // namespace quillmere::testing
