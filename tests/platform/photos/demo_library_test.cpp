/*
 * Fills an empty library with the demo content and checks the result through the library's own
 * queries. The returned summary serves as the reference for asset, video, folder and shared album
 * counts, while smart albums, bursts, live photos and nested albums are counted by fetching them.
 * One long test shares a single library, because its last step, a refused second run, needs the
 * filled library and the asset count taken at the start.
 */
#include "platform/photos/demo_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "platform/photos/library.hpp"
#include "tests/support/temporary_home.hpp"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;

class DemoLibraryTest : public ::testing::Test {
protected:
    // Runs before the test body, so the authorization is in the environment by the time a Library
    // is constructed.
    void SetUp() override { home_.environment().set("PHOTO_LIBRARY_AUTHORIZATION", "authorized"); }

    // Answers 0 when the subtype does not give exactly one album, as well as for an empty album.
    // An expected count above 0 therefore also proves that the album exists once.
    std::size_t smartAlbumCount(Library& library, AssetCollectionSubtype subtype) {
        auto albums = library.fetchAssetCollections(AssetCollectionType::smartAlbum, subtype);
        if (albums.count() != 1) return 0;
        return library.fetchAssets(albums.at(0)).count();
    }

    quillmere::testing::TemporaryHome home_{"demo-library"};
    // Initialised from home_, so it has to stay declared after it.
    const fs::path root_ = home_.path();
};

TEST_F(DemoLibraryTest, FillsEveryKindOfFolder) {
    Library library(root_ / "library");
    auto summary = createDemoLibrary(library, root_ / "work");
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->folders, 1);
    EXPECT_EQ(summary->sharedAlbums, 1);
    EXPECT_GE(summary->albums, 2);

    FetchOptions all;
    // The widest source filter, so that shared assets take part in the comparison with the
    // summary.
    all.includeAssetSourceTypes = source_type::all;
    auto assets = library.fetchAssets(all);
    ASSERT_EQ(assets.count(), std::size_t(summary->photos + summary->videos));
    std::set<int> years;
    std::size_t placed = 0;
    for (const Asset& a : assets) {
        ASSERT_TRUE(a.creationDate.has_value());
        years.insert(utcYear(*a.creationDate));
        if (a.location) ++placed;
        EXPECT_GT(a.pixelWidth, 0);
        EXPECT_GT(a.pixelHeight, 0);
        if (a.mediaType == MediaType::video) {
            EXPECT_GT(a.duration, 1.0);
        }
    }
    EXPECT_GE(years.size(), 5u);
    // Integer division rounds down: with 25 assets, 12 with a location are enough.
    EXPECT_GE(placed, assets.count() / 2);

    EXPECT_GE(smartAlbumCount(library, AssetCollectionSubtype::smartAlbumFavorites), 2u);
    EXPECT_EQ(smartAlbumCount(library, AssetCollectionSubtype::smartAlbumVideos), std::size_t(summary->videos));
    EXPECT_GE(summary->videos, 2);
    EXPECT_EQ(smartAlbumCount(library, AssetCollectionSubtype::smartAlbumScreenshots), 1u);
    EXPECT_EQ(smartAlbumCount(library, AssetCollectionSubtype::smartAlbumBursts), 1u);
    EXPECT_EQ(smartAlbumCount(library, AssetCollectionSubtype::smartAlbumLivePhotos), 1u);

    // The burst: several assets with one identifier, one of them its representative.
    std::map<std::string, int> burstMembers;
    for (const Asset& a : assets)
        if (a.burstIdentifier) ++burstMembers[*a.burstIdentifier];
    ASSERT_EQ(burstMembers.size(), 1u);
    // At least three members share the identifier although the Bursts smart album above counts 1,
    // so that album shows a burst as one asset.
    EXPECT_GE(burstMembers.begin()->second, 3);

    auto live = library.fetchAssets(library.fetchAssetCollections(AssetCollectionType::smartAlbum,
                                                                  AssetCollectionSubtype::smartAlbumLivePhotos)
                                        .at(0));
    auto resources = library.resources(live.at(0));
    // An assertion rather than an expectation, because the next line indexes the second resource.
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(resources[1].type, ResourceType::pairedVideo);
    // Read together, every asset has the resources it has alone, in the same order.
    const std::vector<Asset> every(assets.begin(), assets.end());
    const auto together = library.resources(every);
    // The batch result runs parallel to its input: together[i] belongs to every[i]. The index is
    // printed on a mismatch.
    for (std::size_t i = 0; i < every.size(); ++i) EXPECT_EQ(together[i], library.resources(every[i])) << i;

    // Albums inside a folder, and a shared album of shared assets.
    std::size_t albumsInFolders = 0;
    for (const Collection& c : library.fetchTopLevelUserCollections()) {
        // Top-level entries are albums or folders held in a variant; get_if gives null for an
        // album, which is skipped here.
        const auto* folder = std::get_if<CollectionList>(&c);
        if (folder == nullptr) continue;
        for (const Collection& child : library.fetchCollections(*folder)) {
            // Stops before std::get below, which would throw if a folder held another folder.
            ASSERT_TRUE(std::holds_alternative<AssetCollection>(child));
            EXPECT_GT(library.fetchAssets(std::get<AssetCollection>(child)).count(), 0u);
            ++albumsInFolders;
        }
    }
    EXPECT_GE(albumsInFolders, 2u);
    FetchOptions sharedOnly;
    sharedOnly.includeAssetSourceTypes = source_type::cloudShared;
    auto shared = library.fetchAssetCollections(AssetCollectionType::album, AssetCollectionSubtype::albumCloudShared,
                                                sharedOnly);
    ASSERT_EQ(shared.count(), 1u);
    auto sharedAssets = library.fetchAssets(shared.at(0));
    ASSERT_GE(sharedAssets.count(), 1u);
    for (const Asset& a : sharedAssets) EXPECT_EQ(a.sourceType, source_type::cloudShared);

    // A second run would duplicate everything: it is refused and changes nothing.
    auto again = createDemoLibrary(library, root_ / "work2");
    // The second run got a work directory of its own, so the refusal comes from the filled library
    // and not from files left by the first run.
    EXPECT_FALSE(again);
    EXPECT_EQ(library.fetchAssets(all).count(), assets.count());
}

}  // namespace
}  // namespace platform::photos
