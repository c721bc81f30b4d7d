/*
 * Runs photo searches over a generated library and checks which assets come back, in what order,
 * and what reaches the metadata cache. A test inserts assets, rewrites their resources or user
 * metadata, then calls the fixture's search helper, which passes the shared services and calendar
 * on to searchPhotos. Cached facts travel in as a snapshot argument, while newly read facts travel
 * out through the cache's save callback, which a recorder or a real index receives. Library edits
 * have to be made before the search that should see them. Hooks installed in the shared services
 * stay in place for later searches of the same test.
 */
#include "app/search/search_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "app/catalog_server/catalog_metadata_index.hpp"

#include "app/library/asset_file_name.hpp"
#include "app/library/photo_asset_list.hpp"
#include "catalog_editor.hpp"
#include "platform/core/localization.hpp"
#include "tests/support/eventually.hpp"
#include "test_library.hpp"

namespace quillmere {
namespace {

namespace photos = platform::photos;
using testing::CatalogEditor;
using testing::GeneratedResource;

// GoogleTest builds a new fixture for each test, so library contents, ratings and hooks set by one
// test do not carry over to the next.
class SearchEngine : public ::testing::Test {
protected:
    // The services hold plain pointers to the fixture's own library and metadata store, so both
    // must outlive every search made through them.
    SearchEngine() : calendar_("cs_CZ", "Europe/Prague"), meta_(lib_.path("meta")) {
        services_.library = &lib_.library();
        services_.userMeta = &meta_;
    }

    // `count` images, newest first in the order given (creation dates step back a minute each).
    std::vector<std::string> images(int count, std::function<void(photos::Asset&, int)> edit = {}) {
        // Returned identifiers are in insertion order, which is also newest first: index 0 is
        // dated 12:00 UTC on 3 May 2024, index 5 is dated 11:55. Tests rely on this to use the
        // vector as the expected list order.
        std::vector<photos::Asset> assets;
        for (int i = 0; i < count; ++i) {
            photos::Asset a;
            a.mediaType = photos::MediaType::image;
            a.creationDate = testing::utcDate(2024, 5, 3, 12) - std::chrono::minutes(i);
            a.pixelWidth = 4000;
            a.pixelHeight = 3000;
            // The edit callback runs after the defaults are filled in, so it can override the
            // date, the size or any other field for a given index.
            if (edit) edit(a, i);
            assets.push_back(a);
        }
        // A failed insert is recorded as a test failure and gives an empty list instead of ending
        // the test here.
        auto ids = lib_.library().insertAssetsForTesting(assets, true);
        EXPECT_TRUE(ids.ok());
        return ids.valueOr({});
    }

    // The defaults mean the whole library, 200 hits, nothing cached, nowhere to save and no
    // cancellation, since a default std::stop_token can never report a stop. The empty snapshot
    // bound to the reference default lives until the calling expression ends, which covers the
    // whole call.
    platform::Result<PhotoSearchOutcome> search(const PhotoSearchQuery& q, const PhotoFolder& scope = PhotoFolder::library(),
                                                std::size_t limit = 200, const SearchMetadataSnapshot& cached = {},
                                                const SearchMetadataCache* cache = nullptr, std::stop_token stop = {}) {
        return searchPhotos(q, scope, calendar_, limit, cached, cache, stop, services_);
    }

    // Keeps the order of the results, so comparing against a vector checks order as well as
    // membership.
    std::vector<std::string> ids(const PhotoSearchOutcome& o) {
        std::vector<std::string> out;
        for (const auto& r : o.results) out.push_back(r.assetLocalIdentifier);
        return out;
    }

    // Declaration order matters: members are constructed top to bottom, and meta_ takes its path
    // from lib_. services_ comes last, so it is destroyed before the two objects it points to.
    testing::TestLibrary lib_;
    SearchCalendar calendar_;
    AssetUserMetaStore meta_;
    SearchServices services_;
};

// Collects the batches handed to the cache.
struct RecordingCache {
    // Guards batches while save appends to it. The tests and sizes() read batches without the
    // lock, so they do so after the search has returned.
    std::mutex mutex;
    std::vector<std::vector<SearchMetadataUpdate>> batches;
    SearchMetadataCache cache() {
        SearchMetadataCache c;
        // Loading gives nothing here. Tests that want cached facts pass a snapshot to the search
        // directly.
        c.load = [] { return SearchMetadataSnapshot{}; };
        // The callback captures this, so the recorder must stay alive for as long as the returned
        // cache can be called.
        c.save = [this](std::vector<SearchMetadataUpdate> b) {
            std::lock_guard lock(mutex);
            batches.push_back(std::move(b));
        };
        return c;
    }
    std::vector<std::size_t> sizes() {
        std::vector<std::size_t> out;
        for (auto& b : batches) out.push_back(b.size());
        return out;
    }
};

TEST_F(SearchEngine, LimitAndTruncationInListOrder) {
    // With one of the 202 assets skipped below, 201 can match. That is one more than the limit of
    // 200, the smallest surplus that must set the truncated flag.
    auto all = images(202);
    // One asset without any resource and without a cache entry is skipped.
    CatalogEditor(lib_.library().folder()).setResources(all[5], {});
    auto outcome = search({});
    ASSERT_TRUE(outcome.ok());
    ASSERT_EQ(outcome->results.size(), 200u);
    EXPECT_TRUE(outcome->truncated);
    std::vector<std::string> expected(all.begin(), all.end());
    // Removing index 5 leaves 201 entries, and the cut to 200 drops all[201]. The last expected
    // hit is therefore all[200], which shows that a skipped asset does not use up a place in the
    // limit.
    expected.erase(expected.begin() + 5);
    expected.resize(200);
    EXPECT_EQ(ids(*outcome), expected);

    // Exactly 200 hits: not truncated.
    CatalogEditor(lib_.library().folder()).setResources(all[6], {});
    outcome = search({});
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->results.size(), 200u);
    EXPECT_FALSE(outcome->truncated);

    // The same 200 matching assets with a limit of 3: the list is cut and flagged again.
    outcome = search({}, PhotoFolder::library(), 3);
    EXPECT_EQ(outcome->results.size(), 3u);
    EXPECT_TRUE(outcome->truncated);
}

// Assets are read in blocks ahead of the checks: across blocks the results keep the list's order, a
// search that stops at its limit or is cancelled in a later block ends there.
TEST_F(SearchEngine, ResultsKeepListOrderAcrossBlocks) {
    // The limit of 520 ends the search partway through the 600 assets, so the expected result is
    // simply the first 520 identifiers.
    auto all = images(600);
    auto outcome = search({}, PhotoFolder::library(), 520);
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome->truncated);
    EXPECT_EQ(ids(*outcome), std::vector<std::string>(all.begin(), all.begin() + 520));

    std::stop_source source;
    // The hook requests the stop from inside the search, at a known index, which makes the
    // cancellation point repeatable without a second thread.
    services_.willExamineAsset = [&](std::size_t index) {
        if (index == 300) source.request_stop();
    };
    // A limit of 1000 is above the 600 assets, so the limit cannot end this search before index
    // 300 is reached.
    outcome = search({}, PhotoFolder::library(), 1000, {}, nullptr, source.get_token());
    // Cancellation gives an error and not a partial outcome, even though 300 assets had already
    // been passed.
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(platform::isCancellation(outcome.error()));
}

TEST_F(SearchEngine, ResultFields) {
    auto id = images(1, [](photos::Asset& a, int) {
        a.favorite = true;
        a.location = photos::Location{50.08, 14.42};
    })[0];
    CatalogEditor(lib_.library().folder()).setResources(id, {{photos::ResourceType::photo, "Dovolená.HEIC", "public.heic", 2'400'000}});
    {
        // The store's lock is held around both setters, and the inner block releases it before the
        // search is handed the same store.
        std::lock_guard lock(meta_.lock);
        meta_.setRating(id, 4);
        meta_.setCustomName(id, "Krumlov");
    }
    auto outcome = search({});
    ASSERT_TRUE(outcome.ok());
    ASSERT_EQ(outcome->results.size(), 1u);
    const PhotoSearchResult& r = outcome->results[0];
    // A result's id is built from the scope's identifier and the encoded asset identifier, so the
    // same asset has a different id in another folder.
    EXPECT_EQ(r.id, "file/library/" + encodeLocalIdentifier(id));
    // The custom name replaces only the displayed name. The original filename still comes from the
    // resource's name and type together with the asset's identifier.
    EXPECT_EQ(r.originalFilename, assetFileName("Dovolená.HEIC", "public.heic", id));
    EXPECT_EQ(r.name, "Krumlov");
    EXPECT_EQ(r.rating, 4);
    EXPECT_TRUE(r.isFavorite);
    EXPECT_EQ(r.media, SearchMedia::photo);
    EXPECT_EQ(r.size, 2'400'000);
    EXPECT_EQ(r.fileFormat, "HEIC / HEIF");
    EXPECT_EQ(r.width, 4000);
    // The point is optional, so the test stops here if it is absent instead of dereferencing an
    // empty value on the next line.
    ASSERT_TRUE(r.point);
    EXPECT_DOUBLE_EQ(r.point->latitude, 50.08);
    EXPECT_EQ(r.date, testing::utcDate(2024, 5, 3, 12));
    // A photo from the plain library scope has neither a date label nor a duration, and both stay
    // empty instead of holding a zero or blank value.
    EXPECT_FALSE(r.dateLabel);
    EXPECT_FALSE(r.duration);
}

TEST_F(SearchEngine, RatingOrientationDurationAndLocation) {
    auto pics = images(4, [](photos::Asset& a, int i) {
        // One square, one landscape, one portrait and one with a width of 0. The last has no
        // usable proportions and must match none of the three orientation filters.
        const int sizes[][2] = {{1000, 1000}, {2000, 1000}, {1000, 2000}, {0, 1000}};
        a.pixelWidth = sizes[i][0];
        a.pixelHeight = sizes[i][1];
        if (i == 1) a.location = photos::Location{49.2, 16.6};
        // Latitude runs from -90 to 90, so 120 cannot be a real place. This asset has to count as
        // having no location.
        if (i == 2) a.location = photos::Location{120, 16.6};  // not a valid coordinate
    });
    std::vector<photos::Asset> videos;
    int minute = 0;
    // 30 and 600 sit exactly on band edges, and 29.5 lies just below the first. Zero and infinity
    // are unusable lengths that must stay out of all three duration filters tried below.
    for (double d : {30.0, 600.0, 0.0, std::numeric_limits<double>::infinity(), 29.5}) {
        photos::Asset v;
        v.mediaType = photos::MediaType::video;
        // The videos are dated around the start of 2020, so they follow the 2024 pictures in
        // newest-first order. Each is a minute older than the one before, which fixes their order
        // among themselves.
        v.creationDate = testing::utcDate(2020, 1, 1) - std::chrono::minutes(minute++);
        v.duration = d;
        v.pixelWidth = 1920;
        v.pixelHeight = 1080;
        videos.push_back(v);
    }
    auto vids = lib_.library().insertAssetsForTesting(videos, true).valueOr({});
    {
        std::lock_guard lock(meta_.lock);
        meta_.setRating(pics[1], 2);
    }
    // Runs one query with a single change applied to the defaults. A failed search is recorded as
    // a failure and yields an empty list.
    auto run = [&](auto edit, PhotoFolder scope = PhotoFolder::library()) {
        PhotoSearchQuery q;
        edit(q);
        auto o = search(q, scope);
        EXPECT_TRUE(o.ok());
        return o.ok() ? ids(*o) : std::vector<std::string>{};
    };
    using V = std::vector<std::string>;
    // Only pics[1] has a rating, of 2. Unrated assets fail a minimum of 1, and a minimum of 3
    // leaves nothing.
    EXPECT_EQ(run([](auto& q) { q.minRating = 1; }), V{pics[1]});
    EXPECT_EQ(run([](auto& q) { q.minRating = 3; }), V{});
    EXPECT_EQ(run([](auto& q) { q.orientation = SearchOrientation::square; }), V{pics[0]});
    EXPECT_EQ(run([](auto& q) { q.orientation = SearchOrientation::landscape; }), (V{pics[1], vids[0], vids[1], vids[2], vids[3], vids[4]}));
    EXPECT_EQ(run([](auto& q) { q.orientation = SearchOrientation::portrait; }), V{pics[2]});
    // The band called under2Minutes starts at 30 seconds inclusive: 30.0 belongs to it, while 29.5
    // falls into under30Seconds. Likewise exactly 600 seconds already counts as at least 10
    // minutes.
    EXPECT_EQ(run([](auto& q) { q.videoDuration = SearchVideoDuration::under2Minutes; }), V{vids[0]});
    EXPECT_EQ(run([](auto& q) { q.videoDuration = SearchVideoDuration::atLeast10Minutes; }), V{vids[1]});
    EXPECT_EQ(run([](auto& q) { q.videoDuration = SearchVideoDuration::under30Seconds; }), V{vids[4]});
    EXPECT_EQ(run([](auto& q) { q.locationRequired = true; }), V{pics[1]});
    // The places folder applies the same rule as the location filter, so the asset at latitude 120
    // is missing from it too.
    EXPECT_EQ(run([](auto&) {}, PhotoFolder::places()), V{pics[1]});
    // Resolution depends on pixel size alone, so the videos with zero and infinite duration still
    // match at 1920 by 1080.
    EXPECT_EQ(run([](auto& q) { q.media = SearchMedia::video; q.resolution = SearchResolution::fullHD; }),
              (V{vids[0], vids[1], vids[2], vids[3], vids[4]}));
    auto o = search({}, PhotoFolder::videos());
    ASSERT_TRUE(o.ok());
    ASSERT_EQ(o->results.size(), 5u);
    EXPECT_EQ(o->results[0].media, SearchMedia::video);
    EXPECT_EQ(o->results[0].duration, 30.0);
    EXPECT_EQ(o->results[0].fileFormat, "MOV");
    // rfind with start position 0 can only match at the beginning, so a result of 0 means the id
    // starts with this prefix.
    EXPECT_EQ(o->results[0].id.rfind("file/videos/", 0), 0u);
}

TEST_F(SearchEngine, NameTermsSearchAlbumTitlesAndResourceNames) {
    auto pics = images(4);
    CatalogEditor editor(lib_.library().folder());
    editor.setResources(pics[0], {{photos::ResourceType::photo, "IMG_1084.HEIC", "public.heic", 10}});
    // A live photo: the paired video's name is found only by the second test.
    editor.setResources(pics[1], {{photos::ResourceType::photo, "IMG_2000.HEIC", "public.heic", 10},
                                  {photos::ResourceType::pairedVideo, "Český_Krumlov.MOV", "com.apple.quicktime-movie", 10}});
    editor.setResources(pics[2], {{photos::ResourceType::photo, "IMG_3000.JPG", "public.jpeg", 10}});
    editor.setResources(pics[3], {{photos::ResourceType::photo, "IMG_1085.HEIC", "public.heic", 10}});
    // None of the resource names of pics[2] contain the title, so a hit for "dovolena" can only
    // come from its album.
    lib_.createAlbum("Dovolená 2024", std::nullopt, {pics[2]});
    {
        std::lock_guard lock(meta_.lock);
        meta_.setCustomName(pics[3], "Léto u moře");
    }
    auto run = [&](std::string name) {
        PhotoSearchQuery q;
        q.name = std::move(name);
        auto o = search(q);
        EXPECT_TRUE(o.ok());
        return o.ok() ? ids(*o) : std::vector<std::string>{};
    };
    using V = std::vector<std::string>;
    // Every term must match. "img_10" fits pics[0] and pics[3], and "_1084" then leaves pics[0]
    // alone.
    EXPECT_EQ(run("img_10 _1084"), V{pics[0]});  // "_" keeps the terms off the hexadecimal tag
    // Case and diacritics are ignored on both sides: "cesky" finds "Český", and below "LETO more"
    // finds the custom name "Léto u moře".
    EXPECT_EQ(run("cesky krumlov"), V{pics[1]});
    EXPECT_EQ(run("dovolena"), V{pics[2]});
    EXPECT_EQ(run("LETO more"), V{pics[3]});
    // The terms need not be adjacent. pics[2] matches "img" but is a JPG, so "heic" rules it out.
    EXPECT_EQ(run("img heic"), (V{pics[0], pics[1], pics[3]}));
    // Whitespace alone yields no terms, and a query without terms places no restriction on names.
    EXPECT_EQ(run(" \t "), (V{pics[0], pics[1], pics[2], pics[3]}));
    EXPECT_EQ(run("nikde"), V{});
}

TEST_F(SearchEngine, FormatsAndClassification) {
    auto pics = images(4);
    CatalogEditor editor(lib_.library().folder());
    // The declared type is too general to name a format, so the .heic extension has to decide.
    editor.setResources(pics[0], {{photos::ResourceType::photo, "a.heic", "public.data", 10}});
    editor.setResources(pics[1], {{photos::ResourceType::photo, "b.png", "public.png", 10}});
    editor.setResources(pics[2], {{photos::ResourceType::photo, "c.CR2", "com.canon.cr2-raw-image", 10}});
    editor.setResources(pics[3], {{photos::ResourceType::photo, "d.jpg", "public.jpeg", 10}});
    auto format = [&](SearchFileFormat f) {
        PhotoSearchQuery q;
        q.chooseFormat(f);
        auto o = search(q);
        // A failed search returns a list holding "error", which cannot equal any expected list, so
        // the failure shows up in the comparison.
        return o.ok() ? ids(*o) : std::vector<std::string>{"error"};
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(format(SearchFileFormat::heic), V{pics[0]});
    EXPECT_EQ(format(SearchFileFormat::raw), V{pics[2]});
    EXPECT_EQ(format(SearchFileFormat::jpeg), V{pics[3]});
    auto all = search({});
    ASSERT_TRUE(all.ok());
    // PNG has no searchable format value, as the nullopt below shows, yet the result still carries
    // a readable format name.
    EXPECT_EQ(all->results[1].fileFormat, "PNG");

    // A general type defers to the extension, and so does one beginning with "dyn." on the next
    // line, where the extension is read regardless of case.
    EXPECT_EQ(classifyFileFormat("public.data", "x.heic"), SearchFileFormat::heic);
    EXPECT_EQ(classifyFileFormat("dyn.ah62d4rv4ge80", "x.JPG"), SearchFileFormat::jpeg);
    EXPECT_EQ(classifyFileFormat("public.heif", "x"), SearchFileFormat::heic);
    // A specific type wins over the extension: public.png stays unclassified even though the name
    // ends in .jpg.
    EXPECT_EQ(classifyFileFormat("public.png", "x.jpg"), std::nullopt);
    EXPECT_EQ(classifyFileFormat("public.image", "x.unknownext"), std::nullopt);
}

TEST_F(SearchEngine, SizeBandsUseTheOriginalsSize) {
    auto pics = images(3);
    CatalogEditor editor(lib_.library().folder());
    // 999'999 bytes still counts as small, 0 means the size is unknown and not that it is small,
    // and 100'000'000 already counts as extra large.
    editor.setResources(pics[0], {{photos::ResourceType::photo, "a.jpg", "public.jpeg", 999'999}});
    editor.setResources(pics[1], {{photos::ResourceType::photo, "b.jpg", "public.jpeg", 0}});
    editor.setResources(pics[2], {{photos::ResourceType::photo, "c.jpg", "public.jpeg", 100'000'000}});
    auto size = [&](SearchSize s) {
        PhotoSearchQuery q;
        q.size = s;
        auto o = search(q);
        return o.ok() ? ids(*o) : std::vector<std::string>{"error"};
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(size(SearchSize::small), V{pics[0]});
    EXPECT_EQ(size(SearchSize::unknown), V{pics[1]});
    EXPECT_EQ(size(SearchSize::extraLarge), V{pics[2]});
}

TEST_F(SearchEngine, CacheHitsOnlyOnAnEqualModificationDate) {
    auto pics = images(3);
    CatalogEditor editor(lib_.library().folder());
    editor.setResources(pics[0], {{photos::ResourceType::photo, "fresh.jpg", "public.jpeg", 10}});
    editor.setResources(pics[1], {{photos::ResourceType::photo, "fresh.jpg", "public.jpeg", 10}});
    editor.setResources(pics[2], {{photos::ResourceType::photo, "fresh.jpg", "public.jpeg", 10}});
    // Without a modification date there is nothing to compare a cached entry with, so even the
    // entry given to this asset below must be ignored.
    editor.clearModificationDate(pics[2]);
    // The asset is fetched after the edits above, so the date matches what the search will see. It
    // is converted to seconds because entries store it in that form.
    const auto a0 = *lib_.library().fetchAssets(std::vector<std::string>{pics[0]}).first();
    const double modified = platform::secondsSinceReferenceDate(*a0.modificationDate);
    SearchMetadataSnapshot cached;
    // These entries leave out the resource names. With no name term in the query, that does not
    // stop pics[0] from being a hit.
    cached[pics[0]] = {modified, {"Cached · 0123456789abcdef.heic", "public.heic", 5'000'000}};
    // One second off is enough to reject an entry: dates are compared for equality, not for which
    // is newer.
    cached[pics[1]] = {modified - 1, {"Stale · 0123456789abcdef.heic", "public.heic", 5'000'000}};
    cached[pics[2]] = {modified, {"NoDate · 0123456789abcdef.heic", "public.heic", 5'000'000}};
    RecordingCache recording;
    const auto cache = recording.cache();
    auto o = search({}, PhotoFolder::library(), 200, cached, &cache);
    ASSERT_TRUE(o.ok());
    ASSERT_EQ(o->results.size(), 3u);
    EXPECT_EQ(o->results[0].originalFilename, "Cached · 0123456789abcdef.heic");
    EXPECT_EQ(o->results[0].fileFormat, "HEIC / HEIF");
    EXPECT_EQ(o->results[0].size, 5'000'000);
    // A stale entry is read again; an asset without a modification date is read every time and never
    // cached. Both show the Finder file name, as a hit does.
    EXPECT_EQ(o->results[1].originalFilename, assetFileName("fresh.jpg", "public.jpeg", pics[1]));
    EXPECT_EQ(o->results[2].originalFilename, assetFileName("fresh.jpg", "public.jpeg", pics[2]));
    // Only pics[1] was read and can be saved. pics[0] came from the cache, and pics[2] has no date
    // to store an entry under.
    ASSERT_EQ(recording.batches.size(), 1u);
    ASSERT_EQ(recording.batches[0].size(), 1u);
    const SearchMetadataUpdate& u = recording.batches[0][0];
    EXPECT_EQ(u.identifier, pics[1]);
    // The saved entry holds the derived file name as well as the plain resource name, which later
    // name searches need.
    EXPECT_EQ(u.entry, (SearchMetadataEntry{assetFileName("fresh.jpg", "public.jpeg", pics[1]), "public.jpeg", 10,
                                            std::vector<std::string>{"fresh.jpg"}}));
    // The snapshot itself is never changed.
    EXPECT_EQ(cached.at(pics[1]).entry.filename, "Stale · 0123456789abcdef.heic");
}

TEST_F(SearchEngine, NewEntriesAreSavedInBatchesOf128) {
    images(300);
    RecordingCache recording;
    const auto cache = recording.cache();
    PhotoSearchQuery q;
    // No asset matches this, so the limit of 200 is never reached and all 300 are read: 128 + 128
    // = 256, leaving a last batch of 44.
    q.name = "nothing-matches-this";
    auto o = search(q, PhotoFolder::library(), 200, {}, &cache);
    ASSERT_TRUE(o.ok());
    EXPECT_TRUE(o->results.empty());
    EXPECT_EQ(recording.sizes(), (std::vector<std::size_t>{128, 128, 44}));

    // At the truncation stop the pending batch goes too: 11 assets examined, 10 results.
    RecordingCache truncated;
    const auto cache2 = truncated.cache();
    // An eleventh matching asset has to be examined before the search can know that 10 results are
    // not all of them, so its facts are read and saved as well.
    o = search({}, PhotoFolder::library(), 10, {}, &cache2);
    ASSERT_TRUE(o.ok());
    EXPECT_TRUE(o->truncated);
    EXPECT_EQ(truncated.sizes(), (std::vector<std::size_t>{11}));
}

TEST_F(SearchEngine, CancellationHandsOverThePendingBatch) {
    images(300);
    RecordingCache recording;
    const auto cache = recording.cache();
    std::stop_source source;
    services_.willExamineAsset = [&](std::size_t index) {
        // The stop comes as index 50 is about to be examined, so indexes 0 to 49 are complete and
        // make up the 50 saved entries.
        if (index == 50) source.request_stop();
    };
    auto o = search({}, PhotoFolder::library(), 200, {}, &cache, source.get_token());
    // The caller gets an error, but the facts already read are not lost: they reach the cache
    // before the search returns.
    ASSERT_FALSE(o.ok());
    EXPECT_TRUE(platform::isCancellation(o.error()));
    EXPECT_EQ(recording.sizes(), (std::vector<std::size_t>{50}));
}

TEST_F(SearchEngine, ScopesAndDateLabels) {
    // Puts a system version of 26 or later in effect, which the "Přidáno" label of the recent
    // folder depends on. The override lasts as long as this object.
    testing::ScopedSystemVersion version(27);
    auto pics = images(3, [](photos::Asset& a, int i) {
        if (i == 0) {
            a.hasAdjustments = true;
            a.adjustmentTimestamp = platform::now() - std::chrono::hours(1);
        }
        if (i == 1) a.mediaSubtypes = photos::media_subtype::photoScreenshot;
        if (i == 2) a.favorite = true;
    });
    const std::string album = lib_.createAlbum("Výlet", std::nullopt, {pics[2], pics[0]});
    struct Case { PhotoFolder scope; std::vector<std::string> expected; std::optional<std::string> label; };
    // Each row pairs a scope with the assets it should hold and the label all its results should
    // carry. An album folder with an identifier this test never created gives an empty success,
    // not an error.
    const Case cases[] = {
        {PhotoFolder::library(), pics, std::nullopt},
        {PhotoFolder::edited(), {pics[0]}, "Upraveno"},
        {PhotoFolder::recent(), pics, "Přidáno"},
        {PhotoFolder::videos(), {}, std::nullopt},
        {PhotoFolder::favorites(), {pics[2]}, std::nullopt},
        {PhotoFolder::screenshots(), {pics[1]}, std::nullopt},
        {PhotoFolder::places(), {}, std::nullopt},
        {PhotoFolder::album(album), {pics[2], pics[0]}, std::nullopt},
        {PhotoFolder::albumFolder("X/L0/020"), {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope.itemIdentifier());
        auto o = search({}, c.scope);
        ASSERT_TRUE(o.ok());
        auto got = ids(*o);
        // Both sides are sorted because folders may list their assets in different orders. This
        // test checks membership, labels and ids, not order.
        std::sort(got.begin(), got.end());
        auto expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
        for (const auto& r : o->results) {
            EXPECT_EQ(r.dateLabel, c.label);
            EXPECT_EQ(r.id, "file/" + c.scope.itemIdentifier() + "/" + encodeLocalIdentifier(r.assetLocalIdentifier));
        }
    }
    // Before version 26 the recent folder has no added dates to show.
    testing::ScopedSystemVersion older(25);
    auto o = search({}, PhotoFolder::recent());
    ASSERT_TRUE(o.ok());
    ASSERT_FALSE(o->results.empty());
    EXPECT_FALSE(o->results[0].dateLabel);
}

TEST_F(SearchEngine, DateFilterAndCaptureDateOptions) {
    // 23:30 UTC on 2 May is already 3 May in Prague.
    auto pics = images(3, [](photos::Asset& a, int i) {
        const platform::Date dates[] = {testing::utcDate(2024, 5, 2, 23, 30), testing::utcDate(2024, 5, 2, 12),
                                        testing::utcDate(2021, 1, 1, 10)};
        a.creationDate = dates[i];
        if (i == 2) a.location = photos::Location{1, 2};
    });
    PhotoSearchQuery q;
    // 23:30 UTC is 01:30 in Prague during summer time, so pics[0] falls on 3 May. pics[1], at
    // 14:00 local time, stays on 2 May and is filtered out.
    q.date = {2024, 5, 3};
    auto o = search(q);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(ids(*o), std::vector<std::string>{pics[0]});
    q.date = {2023, 2, 29};  // no such day: no date filter at all
    o = search(q);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->results.size(), 3u);

    auto options = buildCaptureDateOptions(calendar_, PhotoFolder::library(), {}, services_);
    ASSERT_TRUE(options.ok());
    // Years come newest first while days ascend. Day 3 is listed only because the dates are
    // converted to Prague time.
    EXPECT_EQ(options->years(), (std::vector<int>{2024, 2021}));
    EXPECT_EQ(options->days(2024, 5), (std::vector<int>{2, 3}));
    // Options are built from the scope's own assets. Only pics[2] has a location, so 2021 is the
    // only year left.
    auto places = buildCaptureDateOptions(calendar_, PhotoFolder::places(), {}, services_);
    ASSERT_TRUE(places.ok());
    EXPECT_EQ(places->years(), (std::vector<int>{2021}));
    std::stop_source stopped;
    // The stop is requested before the call, so this covers a build that is cancelled from the
    // outset.
    stopped.request_stop();
    auto cancelled = buildCaptureDateOptions(calendar_, PhotoFolder::library(), stopped.get_token(), services_);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(platform::isCancellation(cancelled.error()));
}

TEST_F(SearchEngine, TheMetadataIndexBacksTheCache) {
    auto index = CatalogMetadataIndex::open(lib_.path("metadata.sqlite"));
    ASSERT_TRUE(index);
    bool authorized = true;
    // The access check captures the flag by reference, so flipping it later affects this same
    // cache without building another.
    const SearchMetadataCache cache = makeMetadataIndexCache(*index, [&] { return authorized; });
    auto pics = images(3);
    auto o = search({}, PhotoFolder::library(), 200, cache.load(), &cache);
    ASSERT_TRUE(o.ok());
    // The index's own lock is taken for every count, since the index may be written while this
    // thread polls.
    auto count = [&] {
        std::lock_guard lock(index->lock);
        return index->count();
    };
    // Entries can reach the index after the search has returned, so the test polls for up to ten
    // seconds. The assertion after the loop tells success from a timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(count(), 3);
    const SearchMetadataSnapshot snapshot = cache.load();
    ASSERT_EQ(snapshot.size(), 3u);
    EXPECT_EQ(snapshot.at(pics[0]).entry.filename, o->results[0].originalFilename);
    // A second search takes every fact from the cache and saves nothing.
    RecordingCache recording;
    const auto again = recording.cache();
    ASSERT_TRUE(search({}, PhotoFolder::library(), 200, snapshot, &again).ok());
    EXPECT_TRUE(recording.batches.empty());
    // Without full access the index is neither read nor written.
    authorized = false;
    EXPECT_TRUE(cache.load().empty());
}

// The resource names kept with each cached entry give exactly what a fresh read of the resources
// gives, for live photos and for resources renamed since (a rename moves the asset's modification
// date on, so its entry is read again); a cached search reads no resources at all; and an entry kept
// without names, as an earlier version stored it, has them read and handed back to the cache.
TEST_F(SearchEngine, CachedResourceNamesMatchAFreshRead) {
    testing::ScopedSystemVersion version(27);
    auto pics = images(6);
    CatalogEditor editor(lib_.library().folder());
    const std::string mov = "com.apple.quicktime-movie";
    editor.setResources(pics[0], {{photos::ResourceType::photo, "IMG_2000.HEIC", "public.heic", 10},
                                  {photos::ResourceType::pairedVideo, "Český_Krumlov.MOV", mov, 10}});
    editor.setResources(pics[1], {{photos::ResourceType::photo, "IMG_2001.HEIC", "public.heic", 10},
                                  {photos::ResourceType::pairedVideo, "Vltava.MOV", mov, 10}});
    // Edited photo: the adjustment data has an empty name, and the rendered version adds a further
    // searchable name.
    editor.setResources(pics[2], {{photos::ResourceType::photo, "IMG_2002.JPG", "public.jpeg", 10},
                                  {photos::ResourceType::adjustmentData, "", "public.data", 10},
                                  {photos::ResourceType::fullSizePhoto, "FullSizeRender.jpg", "public.jpeg", 10}});
    editor.setResources(pics[3], {{photos::ResourceType::photo, "Léto.heic", "public.heic", 10}});
    editor.setResources(pics[4], {{photos::ResourceType::photo, "IMG_2004.HEIC", "public.heic", 10},
                                  {photos::ResourceType::pairedVideo, "Snězka.MOV", mov, 10}});
    lib_.createAlbum("Výlet", std::nullopt, {pics[5]});

    auto index = CatalogMetadataIndex::open(lib_.path("metadata.sqlite"));
    ASSERT_TRUE(index);
    const SearchMetadataCache cache = makeMetadataIndexCache(*index, [] { return true; });
    auto stored = [&] {
        std::lock_guard lock(index->lock);
        return index->count();
    };
    // Fills the index completely: a term that matches nothing keeps the limit from ending the
    // search, and having a term at all makes the search read the resource names for each entry.
    const auto fill = [&] {
        PhotoSearchQuery everything;
        everything.name = "nic-takového";
        ASSERT_TRUE(search(everything, PhotoFolder::library(), 200, cache.load(), &cache).ok());
    };
    fill();
    ASSERT_TRUE(testing::eventually([&] { return stored() == 6; }));

    // Renamed: the paired video of pics[1] and the original of pics[4], each with a later date.
    editor.setResources(pics[1], {{photos::ResourceType::photo, "IMG_2001.HEIC", "public.heic", 10},
                                  {photos::ResourceType::pairedVideo, "Labe.MOV", mov, 10}});
    editor.setResources(pics[4], {{photos::ResourceType::photo, "Sněžka.HEIC", "public.heic", 10},
                                  {photos::ResourceType::pairedVideo, "Snězka.MOV", mov, 10}});
    // Every asset's date moves on, not only those of the two renamed ones, so all six entries
    // become outdated.
    ASSERT_TRUE(editor.exec("UPDATE assets SET modification_date = modification_date + 1000000000"));
    // Loaded before the second fill, so it still holds the old dates and serves as the baseline
    // for spotting refreshed entries.
    const SearchMetadataSnapshot stale = cache.load();
    fill();
    SearchMetadataSnapshot snapshot;
    // The count stays at six throughout and cannot show that the refill is done. Instead, the wait
    // ends when each entry's date differs from the old one, and snapshot keeps that last load.
    ASSERT_TRUE(testing::eventually([&] {
        snapshot = cache.load();
        return std::all_of(pics.begin(), pics.end(), [&](const std::string& id) {
            return snapshot.count(id) && snapshot.at(id).modified != stale.at(id).modified;
        });
    }));

    // Joins the visible fields of each result into one line, so a mismatch between cached and
    // fresh shows up as readable text.
    const auto texts = [](const PhotoSearchOutcome& o) {
        std::vector<std::string> out;
        for (const auto& r : o.results) {
            out.push_back(r.id + " | " + r.originalFilename + " | " + r.name + " | " + detailText(r));
        }
        return out;
    };
    struct Case { const char* name; std::size_t hits; };
    // The counts reflect the names after renaming: "vltava" is gone and "labe" has replaced it,
    // and "img_200" finds three because pics[4] lost its IMG_2004 name. "výlet" comes from the
    // album of pics[5].
    const Case cases[] = {
        {"krumlov", 1}, {"cesky mov", 1}, {"vltava", 0}, {"labe", 1}, {"snezka", 1}, {"sněžka heic", 1},
        {"fullsizerender", 1}, {"img_200", 3}, {"výlet", 1}, {"leto", 1}, {"mov", 3}, {"nic", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhotoSearchQuery q;
        q.name = c.name;
        RecordingCache recording;
        const auto quiet = recording.cache();
        auto cachedOutcome = search(q, PhotoFolder::library(), 200, snapshot, &quiet);
        // Given neither a snapshot nor a cache, this search has to read every resource and serves
        // as the reference.
        auto freshOutcome = search(q);
        ASSERT_TRUE(cachedOutcome.ok());
        ASSERT_TRUE(freshOutcome.ok());
        EXPECT_EQ(texts(*cachedOutcome), texts(*freshOutcome));
        EXPECT_EQ(cachedOutcome->results.size(), c.hits);
        EXPECT_TRUE(recording.batches.empty());  // every entry was current and complete
    }

    // Entries without names: the names are read, the hits are the same, and the entries come back
    // with their names and otherwise as they were.
    SearchMetadataSnapshot nameless = snapshot;
    for (auto& [id, cachedEntry] : nameless) cachedEntry.entry.resourceNames.reset();
    PhotoSearchQuery q;
    // A name term is what makes the missing names matter, so the search has to read them to
    // decide.
    q.name = "krumlov";
    RecordingCache recording;
    const auto saving = recording.cache();
    auto outcome = search(q, PhotoFolder::library(), 200, nameless, &saving);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(ids(*outcome), std::vector<std::string>{pics[0]});
    ASSERT_EQ(recording.batches.size(), 1u);
    // All six entries come back although only one asset matches: saving follows what was read, not
    // what was found.
    ASSERT_EQ(recording.batches[0].size(), 6u);
    for (const auto& u : recording.batches[0]) EXPECT_EQ(u.entry, snapshot.at(u.identifier).entry) << u.identifier;

    // With every resource gone from the library, the cached names still answer: nothing was read.
    for (const auto& id : pics) editor.setResources(id, {});
    auto cachedOnly = search(q, PhotoFolder::library(), 200, snapshot, nullptr);
    ASSERT_TRUE(cachedOnly.ok());
    EXPECT_EQ(ids(*cachedOnly), std::vector<std::string>{pics[0]});
    // The same query without the snapshot finds nothing, which confirms that the hit above came
    // from the cached names.
    EXPECT_TRUE(search(q)->results.empty());
}

TEST_F(SearchEngine, WithoutAccessNothingIsRead) {
    images(2);
    for (const char* status : {"denied", "notDetermined", "restricted"}) {
        lib_.setAuthorization(status);
        auto o = search({});
        ASSERT_FALSE(o.ok());
        // Every status without access leads to the same error, so callers can recognise it by
        // comparison.
        EXPECT_EQ(o.error(), photosAccessDeniedError());
        EXPECT_EQ(o.error().message, "Quillmere potřebuje přístup ke knihovně Fotky.");
        EXPECT_FALSE(buildCaptureDateOptions(calendar_, PhotoFolder::library(), {}, services_).ok());
    }
    // Limited access is enough for a search to run.
    lib_.setAuthorization("limited");
    EXPECT_TRUE(search({}).ok());
}

}  // namespace
}  // namespace quillmere
