#include "app/library/photo_asset_list.hpp"

#include <gtest/gtest.h>

#include "app/library/collection_modification_date.hpp"
#include "test_library.hpp"

namespace quillmere {
namespace {

namespace photos = platform::photos;
using testing::ScopedSystemVersion;
using testing::TestLibrary;
using testing::utcDate;

std::vector<std::string> idsOf(const PhotoAssetList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.count(); ++i) {
        out.push_back(list.localIdentifierAt(i));
        EXPECT_EQ(list.at(i).localIdentifier, out.back());
    }
    return out;
}

std::vector<std::string> listed(photos::Library& library, const PhotoFolder& folder, const AssetFilters& filters = {}) {
    auto list = makeAssetList(folder, filters, {}, library);
    EXPECT_TRUE(list.ok());
    if (!list.ok() || !list->has_value()) return {"<absent>"};
    return idsOf(**list);
}

photos::Asset image(platform::Date created) {
    photos::Asset a;
    a.mediaType = photos::MediaType::image;
    a.creationDate = created;
    return a;
}

class PhotoAssetListTest : public ::testing::Test {
protected:
    TestLibrary lib_;
    photos::Library& library() { return lib_.library(); }
};

TEST_F(PhotoAssetListTest, FoldersWithoutAssetsAndMissingAlbumsAreAbsent) {
    const std::string folder = lib_.createFolder("Složka");
    for (const PhotoFolder& f : {PhotoFolder::root(), PhotoFolder::workingSet(), PhotoFolder::albums(),
                                 PhotoFolder::additional(), PhotoFolder::mediaTypes(), PhotoFolder::sharedAlbums(),
                                 PhotoFolder::dates(), PhotoFolder::albumFolder(folder),
                                 PhotoFolder::album("00000000-0000-0000-0000-000000000000/L0/040")}) {
        SCOPED_TRACE(f.itemIdentifier());
        EXPECT_FALSE(fetchAssets(f, {}, library()).has_value());
        EXPECT_FALSE(makeAssetList(f, {}, {}, library())->has_value());
    }
    const std::string empty = lib_.createAlbum("Prázdné");
    auto list = makeAssetList(PhotoFolder::album(empty), {}, {}, library());
    ASSERT_TRUE(list->has_value());
    EXPECT_TRUE((*list)->isFetched());
    EXPECT_EQ((*list)->count(), 0u);
}

TEST_F(PhotoAssetListTest, LibraryListsVisibleImagesAndVideosNewestFirst) {
    const std::string older = lib_.insert(image(utcDate(2020, 1, 1)));
    const std::string newer = lib_.insert(image(utcDate(2022, 1, 1)));
    photos::Asset video = image(utcDate(2021, 1, 1));
    video.mediaType = photos::MediaType::video;
    const std::string videoId = lib_.insert(video);
    photos::Asset undated;
    undated.mediaType = photos::MediaType::image;
    const std::string undatedId = lib_.insert(undated);
    photos::Asset hidden = image(utcDate(2023, 1, 1));
    hidden.hidden = true;
    lib_.insert(hidden);
    photos::Asset audio = image(utcDate(2023, 1, 1));
    audio.mediaType = photos::MediaType::audio;
    lib_.insert(audio);
    photos::Asset unknown = image(utcDate(2023, 1, 1));
    unknown.mediaType = photos::MediaType::unknown;
    lib_.insert(unknown);
    std::vector<std::string> sharedAssets;
    const std::string shared = lib_.createSharedAlbum("Sdílené", {utcDate(2024, 1, 1)}, &sharedAssets);
    const std::string album = lib_.createAlbum("Album", std::nullopt, {older, sharedAssets[0]});

    const std::vector<std::string> expected{newer, videoId, older, undatedId};
    EXPECT_EQ(listed(library(), PhotoFolder::library()), expected);
    EXPECT_EQ(listed(library(), PhotoFolder::places()), expected);
    // A shared album lists its shared assets; a normal album never lists them.
    EXPECT_EQ(listed(library(), PhotoFolder::album(shared)), sharedAssets);
    EXPECT_EQ(listed(library(), PhotoFolder::album(album)), std::vector<std::string>{older});
    EXPECT_EQ(listed(library(), PhotoFolder::videos()), std::vector<std::string>{videoId});
}

TEST_F(PhotoAssetListTest, AccessDecidesWhatIsListed) {
    const std::string id = lib_.insert(image(utcDate(2020, 1, 1)));
    struct Case {
        const char* status;
        bool lists;
    } cases[] = {{"authorized", true}, {"limited", true}, {"denied", false}, {"restricted", false},
                 {"notDetermined", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        lib_.setAuthorization(c.status);
        EXPECT_EQ(listed(library(), PhotoFolder::library()), c.lists ? std::vector<std::string>{id} : std::vector<std::string>{});
    }
    const platform::Error e = photosAccessDeniedError();
    EXPECT_TRUE(e.is(platform::kFileProviderErrorDomain, -1000));
    EXPECT_EQ(e.message, "Quillmere potřebuje přístup ke knihovně Fotky.");
}

TEST_F(PhotoAssetListTest, YearFolderIsTheHalfOpenUtcYear) {
    const std::string first = lib_.insert(image(utcDate(2024, 1, 1)));
    const std::string last = lib_.insert(image(utcDate(2024, 12, 31, 23, 59, 59)));
    const std::string next = lib_.insert(image(utcDate(2025, 1, 1)));
    lib_.insert(image(utcDate(2023, 12, 31, 23, 59, 59)));
    EXPECT_EQ(listed(library(), *PhotoFolder::year(2024)), (std::vector<std::string>{last, first}));
    EXPECT_EQ(listed(library(), *PhotoFolder::year(2025)), std::vector<std::string>{next});
    // A date filter narrows the year further; one outside it leaves nothing.
    AssetFilters summer;
    summer.dateInterval = platform::DateInterval{utcDate(2024, 6, 1), utcDate(2026, 1, 1)};
    EXPECT_EQ(listed(library(), *PhotoFolder::year(2024), summer), std::vector<std::string>{last});
    AssetFilters outside;
    outside.dateInterval = platform::DateInterval{utcDate(2010, 1, 1), utcDate(2011, 1, 1)};
    EXPECT_TRUE(listed(library(), *PhotoFolder::year(2024), outside).empty());
}

TEST_F(PhotoAssetListTest, FiltersCombineWithTheFolderByAnd) {
    photos::Asset favourite = image(utcDate(2021, 5, 1));
    favourite.favorite = true;
    const std::string fav = lib_.insert(favourite);
    photos::Asset favouriteVideo = favourite;
    favouriteVideo.mediaType = photos::MediaType::video;
    const std::string favVideo = lib_.insert(favouriteVideo);
    const std::string plain = lib_.insert(image(utcDate(2021, 6, 1)));
    const std::string album = lib_.createAlbum("A", std::nullopt, {fav, favVideo, plain});

    AssetFilters favouriteImages;
    favouriteImages.favoritesOnly = true;
    favouriteImages.mediaType = photos::MediaType::image;
    EXPECT_EQ(listed(library(), PhotoFolder::album(album), favouriteImages), std::vector<std::string>{fav});
    EXPECT_EQ(listed(library(), PhotoFolder::favorites(), favouriteImages), std::vector<std::string>{fav});
    AssetFilters one;
    one.localIdentifier = plain;
    EXPECT_EQ(listed(library(), PhotoFolder::album(album), one), std::vector<std::string>{plain});
    EXPECT_TRUE(listed(library(), PhotoFolder::favorites(), one).empty());
}

TEST_F(PhotoAssetListTest, EditedFolderByEditDateWithinNinetyDays) {
    const platform::Date now = utcDate(2026, 6, 1);
    const platform::Date cutoff = now - kRecentEditWindow;
    auto edited = [&](platform::Date when, bool adjusted, std::optional<platform::Date> adjustment) {
        photos::Asset a = image(utcDate(2000, 1, 1));
        a.modificationDate = when;
        a.hasAdjustments = adjusted;
        a.adjustmentTimestamp = adjustment;
        return lib_.insert(a);
    };
    const std::string atCutoff = edited(cutoff, true, cutoff);
    const std::string recent = edited(now - std::chrono::hours(1), true, now - std::chrono::hours(1));
    edited(cutoff - std::chrono::seconds(1), true, cutoff - std::chrono::seconds(1));
    edited(now - std::chrono::hours(2), false, std::nullopt);
    const std::string adjustedNoStamp = edited(now - std::chrono::hours(3), true, std::nullopt);

    AssetFilters filters;
    filters.now = now;
    {
        ScopedSystemVersion system(27);  // the adjustment timestamp decides
        auto list = makeAssetList(PhotoFolder::edited(), filters, {}, library());
        ASSERT_TRUE(list.ok() && list->has_value());
        EXPECT_FALSE((*list)->isFetched());
        EXPECT_EQ(idsOf(**list), (std::vector<std::string>{recent, atCutoff}));
    }
    {
        ScopedSystemVersion system(14);  // the modification date of adjusted assets decides
        EXPECT_EQ(listed(library(), PhotoFolder::edited(), filters),
                  (std::vector<std::string>{recent, adjustedNoStamp, atCutoff}));
    }
}

TEST_F(PhotoAssetListTest, RecentFolderSortsByAddedDateFromVersion26) {
    const platform::Date now = platform::now();
    photos::Asset oldPhotoAddedLast = image(utcDate(2001, 1, 1));
    oldPhotoAddedLast.addedDate = now - std::chrono::hours(1);
    const std::string a = lib_.insert(oldPhotoAddedLast);
    photos::Asset newPhotoAddedFirst = image(utcDate(2020, 1, 1));
    newPhotoAddedFirst.addedDate = now - std::chrono::hours(48);
    const std::string b = lib_.insert(newPhotoAddedFirst);
    photos::Asset longAgo = image(utcDate(2021, 1, 1));
    longAgo.addedDate = now - std::chrono::hours(24 * 40);  // not recently added any more
    lib_.insert(longAgo);

    {
        ScopedSystemVersion system(26);
        auto list = makeAssetList(PhotoFolder::recent(), {}, {}, library());
        ASSERT_TRUE(list.ok() && list->has_value());
        EXPECT_FALSE((*list)->isFetched());
        EXPECT_EQ(idsOf(**list), (std::vector<std::string>{a, b}));
        EXPECT_EQ(displayDate((*list)->at(0), PhotoFolder::recent()), oldPhotoAddedLast.addedDate);
    }
    {
        ScopedSystemVersion system(25);
        auto list = makeAssetList(PhotoFolder::recent(), {}, {}, library());
        ASSERT_TRUE(list.ok() && list->has_value());
        EXPECT_TRUE((*list)->isFetched());
        EXPECT_EQ(idsOf(**list), (std::vector<std::string>{b, a}));
        EXPECT_EQ(displayDate((*list)->at(1), PhotoFolder::recent()), oldPhotoAddedLast.creationDate);
    }
}

TEST_F(PhotoAssetListTest, CancelledTaskStopsTheResortButNotAFetch) {
    photos::Asset a = image(utcDate(2020, 1, 1));
    a.adjustmentTimestamp = platform::now();
    lib_.insert(a);
    std::stop_source stop;
    stop.request_stop();
    auto edited = makeAssetList(PhotoFolder::edited(), {}, stop.get_token(), library());
    ASSERT_FALSE(edited.ok());
    EXPECT_TRUE(platform::isCancellation(edited.error()));
    auto all = makeAssetList(PhotoFolder::library(), {}, stop.get_token(), library());
    ASSERT_TRUE(all.ok() && all->has_value());
    EXPECT_EQ((*all)->count(), 1u);
}

TEST_F(PhotoAssetListTest, MediaCategoriesUseTheirSmartAlbums) {
    photos::Asset selfie = image(utcDate(2020, 1, 1));
    selfie.mediaSubtypes = photos::media_subtype::photoSelfie;
    const std::string selfieId = lib_.insert(selfie);
    photos::Asset spatial = image(utcDate(2020, 1, 2));
    spatial.mediaSubtypes = photos::media_subtype::spatialMedia;
    const std::string spatialId = lib_.insert(spatial);
    photos::Asset screenshot = image(utcDate(2020, 1, 3));
    screenshot.mediaSubtypes = photos::media_subtype::photoScreenshot;
    const std::string screenshotId = lib_.insert(screenshot);

    EXPECT_EQ(listed(library(), PhotoFolder::media(MediaCategory::selfies)), std::vector<std::string>{selfieId});
    EXPECT_EQ(listed(library(), PhotoFolder::screenshots()), std::vector<std::string>{screenshotId});
    EXPECT_EQ(listed(library(), PhotoFolder::media(MediaCategory::spatial)), std::vector<std::string>{spatialId});
    ScopedSystemVersion system(14);
    EXPECT_EQ(listed(library(), PhotoFolder::media(MediaCategory::spatial)), std::vector<std::string>{"<absent>"});
}

TEST_F(PhotoAssetListTest, PrimaryResourceAndContentType) {
    photos::Asset photo = image(utcDate(2020, 1, 1));
    const std::string withResource = lib_.insert(photo, true);
    const std::string withoutResource = lib_.insert(photo, false);
    photos::Asset audio = photo;
    audio.mediaType = photos::MediaType::audio;
    const std::string audioId = lib_.insert(audio, true);
    auto load = [&](const std::string& id) { return *library().fetchAssets(std::vector<std::string>{id}).first(); };

    auto primary = primaryResource(load(withResource), library());
    ASSERT_TRUE(primary.has_value());
    EXPECT_EQ(primary->resource.type, photos::ResourceType::photo);
    EXPECT_EQ(primary->asset.localIdentifier, withResource);
    EXPECT_EQ(resourceContentType(primary->resource), "public.jpeg");
    EXPECT_FALSE(primaryResource(load(withoutResource), library()).has_value());
    EXPECT_FALSE(primaryResource(load(audioId), library()).has_value());

    photos::AssetResource unknown = primary->resource;
    unknown.uniformTypeIdentifier = "com.example.nothing";
    EXPECT_EQ(resourceContentType(unknown), "com.example.nothing");
    ScopedSystemVersion system(25);
    EXPECT_EQ(resourceContentType(unknown), "public.data");
    EXPECT_EQ(resourceContentType(primary->resource), "public.jpeg");
}

TEST_F(PhotoAssetListTest, DisplayDates) {
    photos::Asset a = image(utcDate(2020, 1, 1));
    a.addedDate = utcDate(2021, 1, 1);
    a.modificationDate = utcDate(2022, 1, 1);
    a.adjustmentTimestamp = utcDate(2023, 1, 1);
    a.hasAdjustments = true;
    struct Case {
        int version;
        PhotoFolder folder;
        std::optional<platform::Date> expected;
    } cases[] = {
        {27, PhotoFolder::recent(), a.addedDate},   {25, PhotoFolder::recent(), a.creationDate},
        {27, PhotoFolder::edited(), a.adjustmentTimestamp}, {14, PhotoFolder::edited(), a.modificationDate},
        {27, PhotoFolder::library(), a.creationDate}, {27, *PhotoFolder::year(2020), a.creationDate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.itemIdentifier() + " " + std::to_string(c.version));
        ScopedSystemVersion system(c.version);
        EXPECT_EQ(displayDate(a, c.folder), c.expected);
    }
    photos::Asset unadjusted = a;
    unadjusted.hasAdjustments = false;
    ScopedSystemVersion system(14);
    EXPECT_EQ(displayDate(unadjusted, PhotoFolder::edited()), std::nullopt);
}

TEST_F(PhotoAssetListTest, CollectionModificationDateOfAlbumsAndFolders) {
    const std::string album = lib_.createAlbum("A");
    const std::string folder = lib_.createFolder("F");
    EXPECT_TRUE(collectionModificationDate(PhotoFolder::album(album), library()).has_value());
    EXPECT_TRUE(collectionModificationDate(PhotoFolder::albumFolder(folder), library()).has_value());
    // The identifier of the other kind finds nothing.
    EXPECT_FALSE(collectionModificationDate(PhotoFolder::album(folder), library()).has_value());
    EXPECT_FALSE(collectionModificationDate(PhotoFolder::library(), library()).has_value());
    ScopedSystemVersion system(25);
    EXPECT_FALSE(collectionModificationDate(PhotoFolder::album(album), library()).has_value());
}

}  // namespace
}  // namespace quillmere
