/*
 * Checks which assets a virtual folder lists, in which order and with which dates. A call to
 * makeAssetList ends in one of three ways: an error, an absent list for folders that hold no
 * assets of their own or no longer exist, or a list that may be empty. Membership and order for
 * the edited and recent folders depend on the system version, which tests override for a scope,
 * and on the current time, which some pass in through the filters. One large pseudo-random library
 * compares the folder queries with expectations computed in the test from a plain read of all
 * listed assets.
 */
#include "app/library/photo_asset_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "app/library/collection_modification_date.hpp"
#include "app/library/photo_collection_tree.hpp"
#include "test_library.hpp"

namespace quillmere {
namespace {

namespace photos = platform::photos;
using testing::ScopedSystemVersion;
using testing::TestLibrary;
using testing::utcDate;

// Walks the list by index and reads each entry in two ways, by identifier alone and as a full
// asset. Both must name the same asset, so each test that uses this helper also checks that the
// two accessors agree.
std::vector<std::string> idsOf(const PhotoAssetList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.count(); ++i) {
        out.push_back(list.localIdentifierAt(i));
        EXPECT_EQ(list.at(i).localIdentifier, out.back());
    }
    return out;
}

// Turns the three outcomes into one comparable vector. An absent list becomes the marker
// "<absent>", which keeps it apart from a list that exists but is empty. An error yields the
// marker too, but also records a failure; since EXPECT does not stop the function, the second
// check is what prevents reading a list that is not there.
std::vector<std::string> listed(photos::Library& library, const PhotoFolder& folder, const AssetFilters& filters = {}) {
    auto list = makeAssetList(folder, filters, {}, library);
    EXPECT_TRUE(list.ok());
    if (!list.ok() || !list->has_value()) return {"<absent>"};
    return idsOf(**list);
}

// Builds an asset that is not in the library yet. It gets an identifier to compare with only from
// the insert call, so tests keep that call's return value.
photos::Asset image(platform::Date created) {
    photos::Asset a;
    a.mediaType = photos::MediaType::image;
    a.creationDate = created;
    return a;
}

// Each test gets its own fixture and so its own library object; expected lists can therefore be
// complete lists rather than subsets.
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
        // Both entry points have to agree on absence, so a folder cannot be missing through one
        // and empty through the other.
        EXPECT_FALSE(fetchAssets(f, {}, library()).has_value());
        EXPECT_FALSE(makeAssetList(f, {}, {}, library())->has_value());
    }
    // An album that exists but has no members gives a present list with a count of 0, unlike the
    // unknown album identifier in the loop above.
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
    // Left without a creation date on purpose: such an asset is still listed, after all the dated
    // ones.
    photos::Asset undated;
    undated.mediaType = photos::MediaType::image;
    const std::string undatedId = lib_.insert(undated);
    // The hidden, audio and unknown assets are dated 2023, later than any asset that should
    // appear. If one slipped through it would come first in the list.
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
    // The shared asset is added to a normal album too, so its absence from that album's list below
    // comes from filtering and not from the setup.
    const std::string album = lib_.createAlbum("Album", std::nullopt, {older, sharedAssets[0]});

    // By creation date this is 2022, 2021, 2020, then the undated one.
    const std::vector<std::string> expected{newer, videoId, older, undatedId};
    EXPECT_EQ(listed(library(), PhotoFolder::library()), expected);
    // None of these assets has a location, yet this folder lists the same assets as the whole
    // library.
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
        // Without access the list is present and empty, not absent and not an error. An absent
        // list would come back as the marker and fail the comparison.
        EXPECT_EQ(listed(library(), PhotoFolder::library()), c.lists ? std::vector<std::string>{id} : std::vector<std::string>{});
    }
    const platform::Error e = photosAccessDeniedError();
    EXPECT_TRUE(e.is(platform::kFileProviderErrorDomain, -1000));
    EXPECT_EQ(e.message, "Quillmere potřebuje přístup ke knihovně Fotky.");
}

TEST_F(PhotoAssetListTest, YearFolderIsTheHalfOpenUtcYear) {
    const std::string first = lib_.insert(image(utcDate(2024, 1, 1)));
    // The last whole second of 2024 belongs to that year, while midnight one second later belongs
    // only to 2025: a year includes its start and excludes its end.
    const std::string last = lib_.insert(image(utcDate(2024, 12, 31, 23, 59, 59)));
    const std::string next = lib_.insert(image(utcDate(2025, 1, 1)));
    lib_.insert(image(utcDate(2023, 12, 31, 23, 59, 59)));
    EXPECT_EQ(listed(library(), *PhotoFolder::year(2024)), (std::vector<std::string>{last, first}));
    EXPECT_EQ(listed(library(), *PhotoFolder::year(2025)), std::vector<std::string>{next});
    // A date filter narrows the year further; one outside it leaves nothing.
    AssetFilters summer;
    // The overlap with 2024 runs from 1 June to the end of the year. That drops the asset of 1
    // January 2024, and the one of 1 January 2025 stays out although the filter alone would accept
    // it.
    summer.dateInterval = platform::DateInterval{utcDate(2024, 6, 1), utcDate(2026, 1, 1)};
    EXPECT_EQ(listed(library(), *PhotoFolder::year(2024), summer), std::vector<std::string>{last});
    AssetFilters outside;
    // The filter and the year do not overlap, and the result is an empty list rather than an
    // absent one.
    outside.dateInterval = platform::DateInterval{utcDate(2010, 1, 1), utcDate(2011, 1, 1)};
    EXPECT_TRUE(listed(library(), *PhotoFolder::year(2024), outside).empty());
}

TEST_F(PhotoAssetListTest, FiltersCombineWithTheFolderByAnd) {
    photos::Asset favourite = image(utcDate(2021, 5, 1));
    favourite.favorite = true;
    const std::string fav = lib_.insert(favourite);
    // This copy shares its creation date with the photo. The order of such a tie is not tested
    // here, because every expected list holds one asset at most.
    photos::Asset favouriteVideo = favourite;
    favouriteVideo.mediaType = photos::MediaType::video;
    const std::string favVideo = lib_.insert(favouriteVideo);
    const std::string plain = lib_.insert(image(utcDate(2021, 6, 1)));
    const std::string album = lib_.createAlbum("A", std::nullopt, {fav, favVideo, plain});

    AssetFilters favouriteImages;
    favouriteImages.favoritesOnly = true;
    favouriteImages.mediaType = photos::MediaType::image;
    // Of the three members, the favourites condition removes the plain photo and the media type
    // removes the video, which leaves one.
    EXPECT_EQ(listed(library(), PhotoFolder::album(album), favouriteImages), std::vector<std::string>{fav});
    EXPECT_EQ(listed(library(), PhotoFolder::favorites(), favouriteImages), std::vector<std::string>{fav});
    AssetFilters one;
    one.localIdentifier = plain;
    EXPECT_EQ(listed(library(), PhotoFolder::album(album), one), std::vector<std::string>{plain});
    // Asking for one identifier does not get round the folder's own condition: the plain photo is
    // no favourite, so nothing is listed.
    EXPECT_TRUE(listed(library(), PhotoFolder::favorites(), one).empty());
}

TEST_F(PhotoAssetListTest, EditedFolderByEditDateWithinNinetyDays) {
    // A fixed time is handed over in the filters, so the cutoff is the same instant in the test
    // and in the code under test. With the real clock the asset exactly at the cutoff could fall
    // out between two readings.
    const platform::Date now = utcDate(2026, 6, 1);
    const platform::Date cutoff = now - kRecentEditWindow;
    // All these assets share one creation date, so the order expected below can come only from the
    // edit dates.
    auto edited = [&](platform::Date when, bool adjusted, std::optional<platform::Date> adjustment) {
        photos::Asset a = image(utcDate(2000, 1, 1));
        a.modificationDate = when;
        a.hasAdjustments = adjusted;
        a.adjustmentTimestamp = adjustment;
        return lib_.insert(a);
    };
    // Exactly at the cutoff still counts as recent; the asset one second earlier, two lines down,
    // does not.
    const std::string atCutoff = edited(cutoff, true, cutoff);
    const std::string recent = edited(now - std::chrono::hours(1), true, now - std::chrono::hours(1));
    edited(cutoff - std::chrono::seconds(1), true, cutoff - std::chrono::seconds(1));
    // Recent by modification date but never adjusted, so neither version lists it.
    edited(now - std::chrono::hours(2), false, std::nullopt);
    // Adjusted but without a timestamp: left out where the timestamp decides, listed where the
    // modification date does.
    const std::string adjustedNoStamp = edited(now - std::chrono::hours(3), true, std::nullopt);

    AssetFilters filters;
    filters.now = now;
    {
        // The override is bound to this block, so it has to stay alive until the list has been
        // built and read.
        ScopedSystemVersion system(27);  // the adjustment timestamp decides
        auto list = makeAssetList(PhotoFolder::edited(), filters, {}, library());
        ASSERT_TRUE(list.ok() && list->has_value());
        // Not a plain fetch result: the order by adjustment timestamp is made by a sort after the
        // fetch.
        EXPECT_FALSE((*list)->isFetched());
        EXPECT_EQ(idsOf(**list), (std::vector<std::string>{recent, atCutoff}));
    }
    {
        // The order is 1 hour ago, 3 hours ago, then the cutoff. The asset without a timestamp now
        // takes its place by modification date.
        ScopedSystemVersion system(14);  // the modification date of adjusted assets decides
        EXPECT_EQ(listed(library(), PhotoFolder::edited(), filters),
                  (std::vector<std::string>{recent, adjustedNoStamp, atCutoff}));
    }
}

TEST_F(PhotoAssetListTest, RecentFolderSortsByAddedDateFromVersion26) {
    // These calls pass default filters with no time of their own, so the added dates are set
    // relative to the real clock.
    const platform::Date now = platform::now();
    // The older photo was added last, which makes the order by added date the exact reverse of the
    // order by creation date. Neither sort can pass for the other.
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
        // The displayed date follows the date the folder is sorted by, so what a user sees agrees
        // with the order of the list.
        EXPECT_EQ(displayDate((*list)->at(0), PhotoFolder::recent()), oldPhotoAddedLast.addedDate);
    }
    {
        ScopedSystemVersion system(25);
        auto list = makeAssetList(PhotoFolder::recent(), {}, {}, library());
        ASSERT_TRUE(list.ok() && list->has_value());
        // Below version 26 the fetch order by creation date is used as it is: the photo from 2020
        // comes before the one from 2001, and the displayed date is the creation date.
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
    // Stopped before either call starts, so the outcome does not depend on timing.
    stop.request_stop();
    auto edited = makeAssetList(PhotoFolder::edited(), {}, stop.get_token(), library());
    // Cancellation comes back as an error, which a caller can tell apart from an empty or an
    // absent list.
    ASSERT_FALSE(edited.ok());
    EXPECT_TRUE(platform::isCancellation(edited.error()));
    // This folder needs no sort after its fetch, so the same stopped token does not prevent a
    // complete list.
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
    // The override comes last because it lasts to the end of the test. On version 14 the spatial
    // folder is absent rather than empty, although a matching asset is in the library.
    ScopedSystemVersion system(14);
    EXPECT_EQ(listed(library(), PhotoFolder::media(MediaCategory::spatial)), std::vector<std::string>{"<absent>"});
}

// The folders the library answers with one query of their own, beside the same folders worked out from
// a read of every listed asset: a mixed library with ties on every date the folders sort by.
TEST_F(PhotoAssetListTest, QueriedFoldersMatchAReadOfEveryAsset) {
    const platform::Date now = platform::now();
    const platform::Date cutoff = now - kRecentEditWindow;
    // A fixed seed gives the same sequence of draws on each run, as the standard defines this
    // generator's output exactly. A failure can therefore be repeated, apart from the dates that
    // depend on the current time.
    std::mt19937 random(20240601);
    // Gives 0 to n - 1; n must be positive. A library distribution could draw different values on
    // another platform, a plain remainder does not.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Seven dates for 600 assets force many ties. The pair around 1 January 2013 lies one
    // nanosecond apart but in two different years, and 1 January 1970 is the start of Unix time,
    // which must not be mistaken for a missing date.
    const std::vector<platform::Date> created = {utcDate(1999, 12, 31, 23, 59), utcDate(2000, 1, 1), utcDate(2000, 6, 1),
                                                 utcDate(2013, 1, 1),           utcDate(2013, 1, 1) - std::chrono::nanoseconds(1),
                                                 utcDate(2024, 2, 29),          utcDate(1970, 1, 1)};
    // Values on the cutoff and one nanosecond to either side show up an error in the comparison or
    // a loss of precision in stored dates. Keep the 120 day entry last: the modification dates
    // below draw only from the first four.
    const std::vector<platform::Date> edits = {cutoff, cutoff - std::chrono::nanoseconds(1), cutoff + std::chrono::nanoseconds(1),
                                               now - std::chrono::hours(5), now - std::chrono::hours(24 * 120)};
    const std::vector<photos::MediaSubtypes> bits = {
        photos::media_subtype::photoSelfie,       photos::media_subtype::photoLive,
        photos::media_subtype::photoDepthEffect,  photos::media_subtype::photoPanorama,
        photos::media_subtype::videoTimelapse,    photos::media_subtype::videoHighFrameRate,
        photos::media_subtype::photoScreenshot,   photos::media_subtype::videoScreenRecording,
        photos::media_subtype::photoAnimated,     photos::media_subtype::photoRAW,
        photos::media_subtype::videoCinematic,    photos::media_subtype::spatialMedia,
        photos::media_subtype::photoLongExposure, photos::media_subtype::photoHDR};
    std::vector<photos::Asset> assets;
    for (int i = 0; i < 600; ++i) {
        photos::Asset a;
        // The audio test goes first, so index 85, divisible by both 17 and 5, is audio and not
        // video. Audio assets should never be listed, and are there to be left out.
        a.mediaType = i % 17 == 0 ? photos::MediaType::audio : i % 5 == 0 ? photos::MediaType::video : photos::MediaType::image;
        // About one asset in twelve keeps no creation date, which tests the undated end of the
        // base order.
        if (pick(12) != 0) a.creationDate = created[static_cast<std::size_t>(pick(static_cast<int>(created.size())))];
        a.modificationDate = pick(3) == 0 ? now - std::chrono::hours(24 * 200) : edits[static_cast<std::size_t>(pick(4))];
        // Ages run from 12 hours to 44.5 days in whole-day steps. The closest to the 30 day limit
        // are 29.5 and 30.5 days, so the short time between this clock reading and the library's
        // own cannot move an asset across it.
        a.addedDate = now - std::chrono::hours(24 * pick(45) + 12);  // never exactly 30 days ago
        a.hasAdjustments = pick(2) == 0;
        // Drawn separately from the adjusted flag, so all four combinations of flag and timestamp
        // can occur.
        if (pick(3) != 0) a.adjustmentTimestamp = edits[static_cast<std::size_t>(pick(static_cast<int>(edits.size())))];
        if (pick(3) == 0) a.location = photos::Location{50.0 + pick(3), 14.0};
        // Zero to two draws, combined with a bitwise or; an asset may belong to two categories,
        // and drawing the same bit twice changes nothing.
        for (int b = pick(3); b > 0; --b) a.mediaSubtypes |= bits[static_cast<std::size_t>(pick(static_cast<int>(bits.size())))];
        a.hidden = pick(20) == 0;
        a.sourceType = pick(15) == 0 ? photos::source_type::cloudShared : pick(10) == 0 ? photos::source_type::itunesSynced
                                                                                       : photos::source_type::userLibrary;
        assets.push_back(a);
    }
    ASSERT_TRUE(library().insertAssetsForTesting(assets).ok());

    // Every listed asset in the base order, as read one by one.
    std::vector<photos::Asset> all;
    for (const photos::Asset& a : library().fetchAssets(baseFetchOptions())) all.push_back(a);
    // If the base read returned little or nothing, the expected lists would be empty too and the
    // comparisons would pass without proving anything.
    ASSERT_GT(all.size(), 400u);
    // Keeps the base order, which is also the order expected of folders that only filter.
    auto idsWhere = [&](auto keep) {
        std::vector<std::string> out;
        for (const photos::Asset& a : all)
            if (keep(a)) out.push_back(a.localIdentifier);
        return out;
    };
    // A stable sort of the kept assets by a date, newest first.
    auto sortedBy = [&](auto dateOf) {
        // The callback returns no date to leave an asset out. Equal dates stay in base order
        // thanks to the stable sort, so the folder queries have to break ties in the same way.
        std::vector<std::pair<platform::Date, std::string>> kept;
        for (const photos::Asset& a : all)
            if (auto d = dateOf(a)) kept.emplace_back(*d, a.localIdentifier);
        std::stable_sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
        std::vector<std::string> out;
        for (auto& k : kept) out.push_back(k.second);
        return out;
    };
    AssetFilters at;
    // Must be the same instant the cutoff was computed from, or the assets one nanosecond from the
    // cutoff could change sides.
    at.now = now;
    {
        ScopedSystemVersion system(27);
        // Both dates must lie in the window, and the timestamp alone gives the order. An asset
        // adjusted 5 hours ago whose modification date is 200 days old is left out. Reading the
        // modification date unchecked is valid because the loop above sets one on each asset.
        const auto expected = sortedBy([&](const photos::Asset& a) -> std::optional<platform::Date> {
            if (*a.modificationDate < cutoff || !a.adjustmentTimestamp || *a.adjustmentTimestamp < cutoff) return {};
            return a.adjustmentTimestamp;
        });
        // Two empty lists would compare equal, so this makes sure there is something to compare.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(listed(library(), PhotoFolder::edited(), at), expected);
        // Passes no time, so the 30 day limit is measured from a later clock reading; the 12 hour
        // offset in the added dates allows for that.
        EXPECT_EQ(listed(library(), PhotoFolder::recent()),
                  sortedBy([&](const photos::Asset& a) -> std::optional<platform::Date> {
                      if (*a.addedDate < now - std::chrono::hours(24 * 30)) return {};  // not recently added
                      return a.addedDate;
                  }));
    }
    {
        ScopedSystemVersion system(14);
        // Here the timestamp plays no part: the adjusted flag and the modification date select,
        // and the modification date sorts.
        EXPECT_EQ(listed(library(), PhotoFolder::edited(), at),
                  sortedBy([&](const photos::Asset& a) -> std::optional<platform::Date> {
                      if (!a.hasAdjustments || *a.modificationDate < cutoff) return {};
                      return a.modificationDate;
                  }));
    }
    // Media categories, and one bit no category uses (photoHDR) that must not make an asset listed.
    const std::vector<std::pair<MediaCategory, photos::MediaSubtypes>> categories = {
        {MediaCategory::selfies, photos::media_subtype::photoSelfie},
        {MediaCategory::live, photos::media_subtype::photoLive},
        {MediaCategory::portraits, photos::media_subtype::photoDepthEffect},
        {MediaCategory::panoramas, photos::media_subtype::photoPanorama},
        {MediaCategory::timelapses, photos::media_subtype::videoTimelapse},
        {MediaCategory::slowMotion, photos::media_subtype::videoHighFrameRate},
        {MediaCategory::screenRecordings, photos::media_subtype::videoScreenRecording},
        {MediaCategory::animated, photos::media_subtype::photoAnimated},
        {MediaCategory::raw, photos::media_subtype::photoRAW},
        {MediaCategory::cinematic, photos::media_subtype::videoCinematic},
        {MediaCategory::spatial, photos::media_subtype::spatialMedia},
        {MediaCategory::longExposures, photos::media_subtype::photoLongExposure}};
    // The mask test accepts assets that carry other bits as well, so one with two category bits is
    // expected in both folders.
    for (const auto& [category, bit] : categories) {
        SCOPED_TRACE(std::string(category.rawValue()));
        EXPECT_EQ(listed(library(), PhotoFolder::media(category)),
                  idsWhere([bit = bit](const photos::Asset& a) { return (a.mediaSubtypes & bit) != 0; }));
    }
    // Tested apart from the table because screenshots have a folder of their own rather than a
    // media category.
    EXPECT_EQ(listed(library(), PhotoFolder::screenshots()), idsWhere([](const photos::Asset& a) {
                  return (a.mediaSubtypes & photos::media_subtype::photoScreenshot) != 0;
              }));
    // The located assets, and the years (newest first) of the dated ones.
    photos::FetchOptions located = baseFetchOptions();
    located.locatedOnly = true;
    EXPECT_EQ(library().fetchAssets(located).localIdentifiers(),
              idsWhere([](const photos::Asset& a) { return a.location.has_value(); }));
    // The set removes repeated years and holds them newest first, the order expected of the folder
    // entries. Undated assets add no year, and a year found only on unlisted assets must not
    // appear.
    std::set<int, std::greater<int>> years;
    for (const photos::Asset& a : all)
        if (a.creationDate) years.insert(platform::utcYear(*a.creationDate));
    std::vector<std::string> yearNames;
    for (int y : years) yearNames.push_back(std::to_string(y));
    std::vector<std::string> listedYears;
    for (const FolderEntry& e : yearFolderEntries(library())) listedYears.push_back(e.name);
    EXPECT_EQ(listedYears, yearNames);
}

TEST_F(PhotoAssetListTest, PrimaryResourceAndContentType) {
    photos::Asset photo = image(utcDate(2020, 1, 1));
    const std::string withResource = lib_.insert(photo, true);
    // The same asset without a resource, to separate a missing resource from an unsuitable media
    // type.
    const std::string withoutResource = lib_.insert(photo, false);
    photos::Asset audio = photo;
    audio.mediaType = photos::MediaType::audio;
    const std::string audioId = lib_.insert(audio, true);
    // Reads the first match without a check, so it may be called only with identifiers that were
    // just inserted.
    auto load = [&](const std::string& id) { return *library().fetchAssets(std::vector<std::string>{id}).first(); };

    auto primary = primaryResource(load(withResource), library());
    ASSERT_TRUE(primary.has_value());
    EXPECT_EQ(primary->resource.type, photos::ResourceType::photo);
    EXPECT_EQ(primary->asset.localIdentifier, withResource);
    EXPECT_EQ(resourceContentType(primary->resource), "public.jpeg");
    EXPECT_FALSE(primaryResource(load(withoutResource), library()).has_value());
    // This asset was inserted in the same way as the first one, so its media type is what rules
    // out a primary resource.
    EXPECT_FALSE(primaryResource(load(audioId), library()).has_value());

    // A copy with a made-up type identifier. It is returned unchanged at first, but on version 25
    // it falls back to the general "public.data", while the known JPEG type stays the same on
    // both.
    photos::AssetResource unknown = primary->resource;
    unknown.uniformTypeIdentifier = "com.example.nothing";
    EXPECT_EQ(resourceContentType(unknown), "com.example.nothing");
    ScopedSystemVersion system(25);
    EXPECT_EQ(resourceContentType(unknown), "public.data");
    EXPECT_EQ(resourceContentType(primary->resource), "public.jpeg");
}

TEST_F(PhotoAssetListTest, DisplayDates) {
    // The four dates lie in four different years, so a wrong choice cannot match by accident. The
    // asset is never inserted: the displayed date follows from the asset, the folder and the
    // system version alone.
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
        // Set anew in each round, before the call, because the version is part of the case.
        ScopedSystemVersion system(c.version);
        EXPECT_EQ(displayDate(a, c.folder), c.expected);
    }
    photos::Asset unadjusted = a;
    unadjusted.hasAdjustments = false;
    ScopedSystemVersion system(14);
    // An unadjusted asset has no edit date to show on version 14, and the result is empty instead
    // of falling back to the creation or modification date.
    EXPECT_EQ(displayDate(unadjusted, PhotoFolder::edited()), std::nullopt);
}

TEST_F(PhotoAssetListTest, CollectionModificationDateOfAlbumsAndFolders) {
    const std::string album = lib_.createAlbum("A");
    const std::string folder = lib_.createFolder("F");
    EXPECT_TRUE(collectionModificationDate(PhotoFolder::album(album), library()).has_value());
    EXPECT_TRUE(collectionModificationDate(PhotoFolder::albumFolder(folder), library()).has_value());
    // The identifier of the other kind finds nothing.
    EXPECT_FALSE(collectionModificationDate(PhotoFolder::album(folder), library()).has_value());
    // The whole library is not an album or folder with an identifier, so it has no such date.
    EXPECT_FALSE(collectionModificationDate(PhotoFolder::library(), library()).has_value());
    // On version 25 even the existing album from above gives no date, so callers must cope with a
    // missing value for real albums too.
    ScopedSystemVersion system(25);
    EXPECT_FALSE(collectionModificationDate(PhotoFolder::album(album), library()).has_value());
}

}  // namespace
}  // namespace quillmere
