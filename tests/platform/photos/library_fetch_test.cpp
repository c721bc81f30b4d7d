/*
 * Checks what fetches from a photo library return: their order, filters, paging, resources, albums
 * and folders, and their behaviour without access or while changes commit. The tests insert assets
 * through the fixture, which gives their identifiers in the order of insertion, and compare
 * fetched identifiers, dates or counts with lists worked out by hand. Those lists mostly rest on
 * sorted(), whose order leaves no ties open. A result keeps the state of the moment it was
 * fetched, so a test has to fetch again to see the effect of a change.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "photo_library_fixture.hpp"

namespace platform::photos {
namespace {

using testing::at;
using testing::LibraryFixture;
namespace fs = std::filesystem;

class FetchTest : public LibraryFixture {};

// The identifiers differ in one letter, so their order as strings is simply A to E and ties can be
// predicted.
const std::string kA = "00000000-0000-4000-8000-00000000000A/L0/001";
const std::string kB = "00000000-0000-4000-8000-00000000000B/L0/001";
const std::string kC = "00000000-0000-4000-8000-00000000000C/L0/001";
const std::string kD = "00000000-0000-4000-8000-00000000000D/L0/001";
const std::string kE = "00000000-0000-4000-8000-00000000000E/L0/001";

// Newest first; equal dates go by identifier descending, and assets without a date come last under
// the same tie rule.
FetchOptions sorted() {
    FetchOptions o;
    o.sortByCreationDateDescending = true;
    return o;
}

TEST_F(FetchTest, SortsNewestFirstTiesByIdentifierDescendingUndatedLast) {
    auto a = image(at(100)), b = image(at(200)), c = image(at(200)), d = image(), e = image();
    a.localIdentifier = kA;
    b.localIdentifier = kB;
    c.localIdentifier = kC;
    d.localIdentifier = kD;
    e.localIdentifier = kE;
    // Inserted in mixed order, so that the sorted result cannot come from the order of import by
    // chance.
    insert({d, a, b, e, c});
    // C and B share date 200 and C has the higher identifier; A follows with 100; E and D have no
    // date and again go by identifier.
    EXPECT_EQ(library().fetchAssets(sorted()).localIdentifiers(), (std::vector<std::string>{kC, kB, kA, kE, kD}));
    // Without the sort, the order of import.
    EXPECT_EQ(library().fetchAssets().localIdentifiers(), (std::vector<std::string>{kD, kA, kB, kE, kC}));
    // The same order holds for a fetch by identifiers and one in an album.
    EXPECT_EQ(library().fetchAssets({kA, kD, kC, kB}, sorted()).localIdentifiers(),
              (std::vector<std::string>{kC, kB, kA, kD}));
    const auto albumId = createAlbum("Výlet", {kD, kA, kC});
    EXPECT_EQ(library().fetchAssets(album(albumId)).localIdentifiers(), (std::vector<std::string>{kD, kA, kC}));
    // The sort overrides the album's own order D, A, C: C has 200, A has 100 and D has no date.
    EXPECT_EQ(library().fetchAssets(album(albumId), sorted()).localIdentifiers(), (std::vector<std::string>{kC, kA, kD}));
}

TEST_F(FetchTest, DatesKeepNanosecondsExactly) {
    // The value lies above 2^53, so a trip through a double would round it to a multiple of 256.
    // It is odd, so such a rounding would show.
    const Date exact = dateFromNanosecondsSinceEpoch(1'626'280'205'123'456'789LL);
    auto ids = insert({image(exact)});
    auto asset = library().fetchAssets({ids[0]}).first();
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->creationDate, exact);
}

TEST_F(FetchTest, FiltersCombineByAnd) {
    // The creation dates fix the sorted order of the seven assets as F 4000, A 3000, V 2000, Y
    // 1700, S 1600, H 1500, P 1000. The expected lists below are this order with the filtered ones
    // left out.
    auto photo = image(at(1000));
    auto video = image(at(2000));
    video.mediaType = MediaType::video;
    video.modificationDate = at(5000);
    auto audio = image(at(3000));
    audio.mediaType = MediaType::audio;
    auto favourite = image(at(4000));
    favourite.favorite = true;
    auto hidden = image(at(1500));
    hidden.hidden = true;
    auto shared = image(at(1600));
    shared.sourceType = source_type::cloudShared;
    auto synced = image(at(1700));
    synced.sourceType = source_type::itunesSynced;
    // Everything but the video gets an early modification date, so the bound of 5000 has one
    // match. The video lies exactly on it, which shows that the bound is inclusive.
    photo.modificationDate = audio.modificationDate = favourite.modificationDate = hidden.modificationDate =
        shared.modificationDate = synced.modificationDate = at(10);
    auto ids = insert({photo, video, audio, favourite, hidden, shared, synced});
    const auto &P = ids[0], &V = ids[1], &A = ids[2], &F = ids[3], &H = ids[4], &S = ids[5], &Y = ids[6];

    struct Case {
        const char* name;
        FetchOptions options;
        std::vector<std::string> expected;
    };
    // Starts from sorted() and applies one change, so each case names just its filter and the
    // order stays fixed.
    auto opts = [](auto change) {
        FetchOptions o = sorted();
        change(o);
        return o;
    };
    // By default hidden H and shared S are left out while synced Y stays. Asking for the shared
    // source type replaces that default, so S comes alone. The interval takes P at its start,
    // 1000, but not A at its end, 3000.
    const Case cases[] = {
        {"defaults: no hidden, no shared", sorted(), {F, A, V, Y, P}},
        {"hidden included", opts([](FetchOptions& o) { o.includeHiddenAssets = true; }), {F, A, V, Y, H, P}},
        {"shared only", opts([](FetchOptions& o) { o.includeAssetSourceTypes = source_type::cloudShared; }), {S}},
        {"images and videos", opts([](FetchOptions& o) { o.mediaTypeIn = {{MediaType::image, MediaType::video}}; }),
         {F, V, Y, P}},
        {"videos", opts([](FetchOptions& o) { o.mediaTypeEquals = MediaType::video; }), {V}},
        {"one identifier", opts([&](FetchOptions& o) { o.localIdentifierEquals = P; }), {P}},
        {"not an identifier", opts([](FetchOptions& o) { o.localIdentifierEquals = "x"; }), {}},
        {"creation date half-open", opts([](FetchOptions& o) { o.creationDateIn = DateInterval{at(1000), at(3000)}; }),
         {V, Y, P}},
        {"modified at or after", opts([](FetchOptions& o) { o.modificationDateAtOrAfter = at(5000); }), {V}},
        {"favourites", opts([](FetchOptions& o) { o.favoriteEquals = true; }), {F}},
        {"images that are favourites", opts([](FetchOptions& o) {
             o.mediaTypeIn = {{MediaType::image}};
             o.favoriteEquals = true;
         }),
         {F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(library().fetchAssets(c.options).localIdentifiers(), c.expected);
    }
    // By identifier and without options every asset counts, hidden and shared ones too.
    EXPECT_EQ(library().fetchAssets({H, S, "unknown"}).count(), 2u);
}

TEST_F(FetchTest, ResultIsASnapshotAndKeepsDeletedAssets) {
    auto ids = insert({image(at(10)), image(at(20))}, true);
    // Taken before both changes, it holds ids[1] with date 20 at index 0 and ids[0] with date 10
    // at index 1.
    auto result = library().fetchAssets(sorted());
    ASSERT_EQ(result.count(), 2u);
    insert({image(at(30))});
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets({ids[1]}); }).ok());

    EXPECT_EQ(result.count(), 2u);  // neither the new one nor the loss of the deleted one
    // The properties are first read after the deletion, so the result has to give more than the
    // identifier it held.
    const Asset deleted = result.at(0);
    EXPECT_EQ(deleted.localIdentifier, ids[1]);
    EXPECT_EQ(deleted.creationDate, at(20));
    // Resources are looked up at the time of the call and are no part of the snapshot: the deleted
    // asset has none left, the other keeps its one.
    EXPECT_TRUE(library().resources(deleted).empty());
    EXPECT_EQ(library().resources(result.at(1)).size(), 1u);
    std::vector<std::string> walked;
    for (const Asset& a : result) walked.push_back(a.localIdentifier);
    EXPECT_EQ(walked, (std::vector<std::string>{ids[1], ids[0]}));

    auto now = library().fetchAssets(sorted());
    // One asset came and one went, so the count is 2 as before; the date on the next line tells
    // the new result from the old.
    EXPECT_EQ(now.count(), 2u);
    EXPECT_EQ(now.first()->creationDate, at(30));
}

TEST_F(FetchTest, LargeResultsLoadAcrossPages) {
    std::vector<Asset> many;
    for (int i = 0; i < 1000; ++i) many.push_back(image(at(i)));
    insert(many);
    auto result = library().fetchAssets(sorted());
    ASSERT_EQ(result.count(), 1000u);
    // Random access in both directions reads the right page each time.
    for (std::size_t i : {999u, 0u, 500u, 255u, 256u, 768u, 1u}) {
        // Newest first, index i holds the asset dated 999 - i: 255 must give 744 and 256 must give
        // 743. A page read from a wrong offset shows as a shifted date.
        EXPECT_EQ(result.at(i).creationDate, at(999 - static_cast<int>(i))) << i;
    }
}

// A page whose catalog rows lie close together is read as one stretch of them, other rows stepped over;
// one whose rows lie apart, row by row. Either way each asset gets its own row.
TEST_F(FetchTest, PagesOfNearbyOrDistantRowsHoldEachAssetsOwnRow) {
    std::vector<Asset> many;
    for (int i = 0; i < 700; ++i) {
        Asset a = image(at(i));
        // Every second asset is a video, so a fetch of videos has a foreign row between any two of
        // its own. The width repeats the index, so properties taken from a neighbour's row are
        // noticed.
        if (i % 2) a.mediaType = MediaType::video;
        a.pixelWidth = i;
        many.push_back(a);
    }
    const auto ids = insert(many);
    // The value 2 selects the 350 videos by a filter. The value 5 selects 140 assets by index,
    // with four rows between each two, which makes the gaps wider.
    for (const int every : {2, 5}) {
        SCOPED_TRACE(every);
        FetchOptions o = sorted();
        if (every == 2) o.mediaTypeEquals = MediaType::video;
        std::vector<std::size_t> picked;
        for (std::size_t i = 0; i < 700; ++i) {
            if (every == 2 ? i % 2 == 1 : i % 5 == 0) picked.push_back(i);
        }
        auto result = every == 2 ? library().fetchAssets(o) : library().fetchAssets(sorted()).objectsAt([&] {
            std::vector<std::size_t> indexes;
            for (std::size_t i : picked) indexes.push_back(699 - i);  // newest first: index 0 is asset 699
            return indexes;
        }());
        ASSERT_EQ(result.count(), picked.size());
        for (std::size_t k = 0; k < result.count(); ++k) {
            // The two results run in opposite directions. The filtered one is newest first, so k =
            // 0 is the last pick, 699; objectsAt keeps the order it was asked in, so there k = 0
            // is asset 0.
            const std::size_t i = every == 2 ? picked[picked.size() - 1 - k] : picked[k];
            const Asset a = result.at(k);
            ASSERT_EQ(a.localIdentifier, ids[i]) << k;
            EXPECT_EQ(a.pixelWidth, static_cast<int>(i)) << k;
            EXPECT_EQ(a.creationDate, at(static_cast<int>(i))) << k;
        }
    }
}

TEST_F(FetchTest, ObjectsAtIndexesKeepTheirOrderAcrossPages) {
    std::vector<Asset> many;
    for (int i = 0; i < 600; ++i) many.push_back(image(at(i)));
    insert(many);
    auto result = library().fetchAssets(sorted());
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < 600; i += 3) order.push_back(599 - i);  // backwards, over every page
    // The loop gives the 200 indexes 599, 596 and so on down to 2. This one breaks the even step
    // and becomes the last position, 200.
    order.push_back(1);
    auto picked = result.objectsAt(order);
    ASSERT_EQ(picked.count(), order.size());
    // The positions are read out of order, so a page loaded for one of them must not be mistaken
    // for that of another. Position 100, for example, stands for index 599 - 300 = 299.
    for (std::size_t k : {std::size_t{0}, std::size_t{100}, order.size() - 1, std::size_t{50}}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(picked.at(k), result.at(order[k]));
        EXPECT_EQ(picked.localIdentifierAt(k), result.localIdentifierAt(order[k]));
    }
    // An empty list of indexes selects nothing; it does not mean the whole result.
    EXPECT_TRUE(result.objectsAt({}).empty());

    auto albums = library().fetchAssetCollections(AssetCollectionType::smartAlbum, AssetCollectionSubtype::any);
    ASSERT_GE(albums.count(), 3u);
    // Collections follow the same rule as assets: the order asked for, here 2 before 0, is the
    // order given.
    auto two = albums.objectsAt({2, 0});
    ASSERT_EQ(two.count(), 2u);
    EXPECT_EQ(two.at(0).localIdentifier, albums.at(2).localIdentifier);
    EXPECT_EQ(two.at(1).localIdentifier, albums.at(0).localIdentifier);
}

TEST_F(FetchTest, ResourcesOfManyAssetsAreThoseOfEachAsset) {
    // More assets than one query takes, one of them twice, one in the trash, one without a resource
    // and one identifier that names no asset.
    std::vector<Asset> many;
    for (int i = 0; i < 300; ++i) many.push_back(image(at(i)));
    auto ids = insert(many, true);
    const auto bare = insert({image(at(1000))});
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets({ids[7]}); }).ok());
    std::vector<Asset> asked;
    for (const Asset& a : library().fetchAssets(ids)) asked.push_back(a);
    // A fetch by identifiers leaves out the deleted asset, so 300 identifiers give 299 assets.
    ASSERT_EQ(asked.size(), 299u);
    // A fetch no longer gives the trashed asset, so a copy of another one takes on its identifier.
    // The empty answer expected below shows that resources go by identifier.
    Asset trashed = asked[0];
    trashed.localIdentifier = ids[7];
    Asset unknown = asked[0];
    unknown.localIdentifier = "not an asset";
    // The four land at positions 3 to 6, which the checks below rely on. The list copies
    // asked[270] before the insertion shifts it, so that asset then stands at 6 and at 274.
    asked.insert(asked.begin() + 3, {trashed, unknown, *library().fetchAssets(bare).first(), asked[270]});

    const auto together = library().resources(asked);
    ASSERT_EQ(together.size(), asked.size());
    // The answer has one slot for each asset asked about, in the same order, duplicates included.
    // The call for a single asset serves as the reference.
    for (std::size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(together[i], library().resources(asked[i]));
    }
    EXPECT_TRUE(together[3].empty());
    EXPECT_TRUE(together[4].empty());
    EXPECT_TRUE(together[5].empty());
    EXPECT_EQ(together[6].size(), 1u);
    EXPECT_TRUE(library().resources(std::span<const Asset>()).empty());
}

TEST_F(FetchTest, AlbumCountsLeaveOutTrashedMembers) {
    auto ids = insert({image(at(3)), image(at(4)), image(at(5))});
    const auto counted = createAlbum("Počítané", ids);
    // A second album holds the same asset, so a count that mixed up the members of different
    // albums would be wrong.
    createAlbum("Jiné", {ids[1]});
    EXPECT_EQ(album(counted).estimatedAssetCount, 3u);
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets({ids[1]}); }).ok());
    // The album is fetched anew for each check. The count falls from 3 to 2 and returns to 3 after
    // the restore, although nobody adds the asset again: its membership outlasts the time in the
    // trash.
    EXPECT_EQ(album(counted).estimatedAssetCount, 2u);
    ASSERT_TRUE(library().restoreTrashedAssets({ids[1]}).ok());
    EXPECT_EQ(album(counted).estimatedAssetCount, 3u);
}

TEST_F(FetchTest, CollectionsTopLevelInFoldersAndShared) {
    auto ids = insert({image(at(1)), image(at(2))});
    const auto folder = createFolder("Cesty");
    const auto inner = createAlbum("Praha", {ids[0]});
    const auto top = createAlbum("Doma");
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) {
        // The album already exists, so adding it to the folder moves it there and takes it from
        // the top level.
        c.changeRequest(*library().fetchCollectionLists({folder}).first())->addChildCollections({inner});
    }).ok());
    std::string sharedId;
    ASSERT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) {
        auto r = c.creationRequestForSharedAlbum("Rodina");
        // The placeholder gives the identifier while the change is still being put together; it is
        // kept for the fetches after the commit.
        sharedId = r.placeholderForCreatedAssetCollection()->localIdentifier;
        r.addAssets({ids[1]});
    }).ok());

    auto topLevel = library().fetchTopLevelUserCollections();
    // Of the three collections made first, \"Praha\" now lies in the folder, which leaves the
    // folder and \"Doma\" in the order they were made. The shared album does not appear here
    // either.
    ASSERT_EQ(topLevel.count(), 2u);
    EXPECT_EQ(localIdentifierOf(topLevel.at(0)), folder);
    EXPECT_EQ(localIdentifierOf(topLevel.at(1)), top);
    // An element is either a folder or an album, and std::get throws if it holds the other kind.
    auto list = std::get<CollectionList>(topLevel.at(0));
    auto children = library().fetchCollections(list);
    ASSERT_EQ(children.count(), 1u);
    auto child = std::get<AssetCollection>(children.at(0));
    EXPECT_EQ(child.localIdentifier, inner);
    EXPECT_EQ(child.parentLocalIdentifier, folder);
    EXPECT_EQ(child.estimatedAssetCount, 1u);

    // Shared albums only when source type 2 is asked for.
    const auto any = AssetCollectionSubtype::any;
    // A fetch by type looks into folders as well, so it counts \"Praha\" and \"Doma\".
    EXPECT_EQ(library().fetchAssetCollections(AssetCollectionType::album, any).count(), 2u);
    FetchOptions shared;
    shared.includeAssetSourceTypes = source_type::cloudShared;
    auto sharedAlbums = library().fetchAssetCollections(AssetCollectionType::album, AssetCollectionSubtype::albumCloudShared, shared);
    ASSERT_EQ(sharedAlbums.count(), 1u);
    EXPECT_EQ(sharedAlbums.at(0).localIdentifier, sharedId);
    EXPECT_EQ(sharedAlbums.at(0).allowedEdits, 0u);
    // Without the source type in the options, even the exact identifier does not find the shared
    // album. Its assets can still be fetched through the collection already in hand.
    EXPECT_TRUE(library().fetchAssetCollections({sharedId}).empty());
    EXPECT_EQ(library().fetchAssets(sharedAlbums.at(0)).localIdentifiers(), (std::vector<std::string>{ids[1]}));
    // An album identifier is no folder identifier and the other way round.
    EXPECT_TRUE(library().fetchCollectionLists({inner}).empty());
    EXPECT_TRUE(library().fetchAssetCollections({folder}).empty());
}

TEST_F(FetchTest, SmartAlbumsComputeFromAssetProperties) {
    const Date now = at(1'700'000'000);
    // The clock is fixed, so that what counts as recently added does not depend on when the test
    // runs.
    library().setNowForTesting([now] { return now; });
    auto favourite = image(at(1));
    favourite.favorite = true;
    auto video = image(at(2));
    video.mediaType = MediaType::video;
    auto screenshot = image(at(3));
    screenshot.mediaSubtypes = media_subtype::photoScreenshot;
    auto burst = image(at(4));
    burst.burstIdentifier = "B1";
    burst.representsBurst = true;
    // It shares the burst identifier but does not represent the burst, so the bursts album leaves
    // it out while the recently added one lists it.
    auto burstMember = image(at(5));
    burstMember.burstIdentifier = "B1";
    auto old = image(at(6));
    // With 31 days this asset and the raw one fall out of the recently added album. No date is set
    // here for the other five, and they are expected in it.
    old.addedDate = now - std::chrono::hours(24 * 31);
    auto raw = image(at(7));
    raw.mediaSubtypes = media_subtype::photoRAW;
    raw.addedDate = now - std::chrono::hours(24 * 31);
    auto ids = insert({favourite, video, screenshot, burst, burstMember, old, raw});

    struct Case {
        AssetCollectionSubtype subtype;
        std::vector<std::string> expected;
    };
    using S = AssetCollectionSubtype;
    const Case cases[] = {
        {S::smartAlbumFavorites, {ids[0]}},
        {S::smartAlbumVideos, {ids[1]}},
        {S::smartAlbumScreenshots, {ids[2]}},
        {S::smartAlbumBursts, {ids[3]}},
        {S::smartAlbumRAW, {ids[6]}},
        {S::smartAlbumRecentlyAdded, {ids[4], ids[3], ids[2], ids[1], ids[0]}},
        {S::smartAlbumPanoramas, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.subtype));
        auto albums = library().fetchAssetCollections(AssetCollectionType::smartAlbum, c.subtype);
        // A smart album exists even when nothing matches: the one for panoramas is found and has
        // no assets.
        ASSERT_EQ(albums.count(), 1u);
        const AssetCollection smart = albums.at(0);
        EXPECT_EQ(smart.assetCollectionType, AssetCollectionType::smartAlbum);
        EXPECT_FALSE(smart.canPerform(CollectionEditOperation::addContent));
        // The order is by creation date and not by the date added, so the recently added album
        // starts with ids[4], created at 5, and ends with ids[0], created at 1.
        EXPECT_EQ(library().fetchAssets(smart, sorted()).localIdentifiers(), c.expected);
        // Found again by its identifier.
        EXPECT_EQ(library().fetchAssetCollections({smart.localIdentifier}).count(), 1u);
    }
    // This number has to change whenever a smart album is added or removed.
    EXPECT_EQ(library().fetchAssetCollections(AssetCollectionType::smartAlbum, S::any).count(), 17u);
}

TEST_F(FetchTest, EveryFetchIsEmptyWithoutAccess) {
    auto ids = insert({image(at(1))});
    const auto albumId = createAlbum("A", ids);
    // The album is fetched while access is still granted, so that a real collection can be passed
    // to the fetch below.
    const auto a = album(albumId);
    for (const char* status : {"notDetermined", "restricted", "denied"}) {
        SCOPED_TRACE(status);
        ::setenv("PHOTO_LIBRARY_AUTHORIZATION", status, 1);
        EXPECT_TRUE(library().fetchAssets().empty());
        EXPECT_TRUE(library().fetchAssets(ids).empty());
        EXPECT_TRUE(library().fetchAssets(a).empty());
        EXPECT_TRUE(library().fetchTopLevelUserCollections().empty());
        EXPECT_TRUE(library().fetchAssetCollections({albumId}).empty());
        EXPECT_TRUE(library().fetchAssetCollections(AssetCollectionType::smartAlbum, AssetCollectionSubtype::any).empty());
        // Fetches give an empty result without access, just as for an empty library. Calls that
        // return a result object report an error instead, and so does a change that does nothing.
        EXPECT_FALSE(library().fetchPersistentChanges(ChangeToken(library().libraryIdentifier(), 0)).ok());
        EXPECT_FALSE(library().performChangesAndWait([](LibraryChanges&) {}).ok());
    }
    ::setenv("PHOTO_LIBRARY_AUTHORIZATION", "limited", 1);
    // Limited access reads again, which also shows that the empty results above were due to the
    // status and not to lost data.
    EXPECT_EQ(library().fetchAssets().count(), 1u);
}

}  // namespace
}  // namespace platform::photos

namespace platform::photos {
namespace {

TEST_F(FetchTest, ReadersOnManyThreadsWhileChangesCommit) {
    std::vector<Asset> many;
    for (int i = 0; i < 600; ++i) many.push_back(image(at(i)));
    insert(many);
    // Readers only raise this flag, which is atomic because four threads may write it; the test
    // thread checks it once after the joins.
    std::atomic<bool> wrong{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // Nothing between here and the joins may leave the test early: the threads refer to its
        // locals, and destroying a joinable std::thread ends the program.
        readers.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                auto result = library().fetchAssets(sorted());
                std::size_t n = 0;
                std::optional<Date> previous;
                for (const Asset& a : result) {
                    // Equal dates would pass; only a date later than the one before it breaks the
                    // order.
                    if (previous && a.creationDate > previous) wrong = true;
                    previous = a.creationDate;
                    ++n;
                }
                // The changes create albums and leave the assets alone, so each walk must find all
                // 600 and agree with count(). Fewer would mean that a commit disturbed the read.
                if (n != result.count() || n < 600) wrong = true;
                library().fetchTopLevelUserCollections();
            }
        });
    }
    // Each round is a commit of its own, so 20 writes run against up to 80 reader rounds, and the
    // test thread fetches in between as well.
    for (int i = 0; i < 20; ++i) createAlbum("Album " + std::to_string(i), {library().fetchAssets().at(i).localIdentifier});
    for (auto& r : readers) r.join();
    EXPECT_FALSE(wrong);
    EXPECT_EQ(library().fetchTopLevelUserCollections().count(), 20u);
}

}  // namespace
}  // namespace platform::photos
