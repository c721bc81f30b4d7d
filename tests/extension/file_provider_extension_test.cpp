// The extension's calls through a scripted bridge: item lookups, originals, thumbnails, every rule of
// a modification, creations, deletions and the folder-colour action; and, through the real mailbox
// client on a manual clock, what happens while the application is not running.
#include "extension/file_provider_extension.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>

#include "extension_test_support.hpp"
#include "platform/core/system_version.hpp"
#include "shared/catalog_bridge.hpp"
#include "shared/finder_folder_color.hpp"

namespace quillmere::testing {
namespace {

const std::string kAlbum = PhotoFolder::album("ALBUM-1").itemIdentifier();
const std::string kOtherAlbum = PhotoFolder::album("ALBUM-2").itemIdentifier();
const std::string kAlbumFolder = PhotoFolder::albumFolder("FOLDER-1").itemIdentifier();
// A file's identifier contains that of its album, so this constant must stay below kAlbum:
// constants in one source file are initialised from top to bottom.
const std::string kAsset = "file/" + kAlbum + "/" + encodeLocalIdentifier("ASSET-1");

// An answer that waits until the call is cancelled, then reports the cancellation as the client does.
platform::Result<CatalogReply> waitForCancellation(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate never holds, so only the stop request or the 20 seconds of kWait end the wait.
    // The mutex is local and guards nothing; the condition variable merely needs a lock.
    cv.wait_for(lock, stop, kWait, [] { return false; });
    return platform::cancellationError();
}

bool isError(const std::optional<platform::Error>& error, std::string_view domain, long code) {
    // An absent error gives false, so a test that expects a failure also fails when the call
    // succeeded.
    return error && error->is(domain, code);
}

using FileProviderExtensionTest = ExtensionFixture;

// ---------------------------------------------------------------------------------------------------
// Items

TEST_F(FileProviderExtensionTest, TheRootIsAnsweredBeforeTheCallReturnsAndSendsNothing) {
    // Set before the first extension() call. Together with the zero request count below it shows
    // that the root needs neither the bridge directory nor a reply.
    bridgeError_ = bridgeUnreachableError();
    Delivered<ItemOutcome> got;
    auto progress = extension().item("root", deliverItem(got));
    // Checked with arrived(), not wait(): the completion must already have run when item()
    // returned.
    ASSERT_TRUE(got.arrived());
    // A total of 0 units marks a call that had no work to wait for; a lookup through the bridge
    // has a total of 1.
    EXPECT_EQ(progress->totalUnitCount(), 0);
    ASSERT_TRUE(got.wait()->item);
    EXPECT_EQ(got.wait()->item->filename(), "Quillmere Web");
    EXPECT_EQ(bridge_.count(), 0u);
}

TEST_F(FileProviderExtensionTest, LookupsTakeTheFirstRecordOrReportTheMissingItem) {
    // Two records come back for one identifier; the result must be the first, \"Alba\", and the
    // second is ignored.
    bridge_.reply(replyWith({folderRecord("albums", "root", "Alba", 1), folderRecord("library", "root", "Knihovna")}));
    Delivered<ItemOutcome> got;
    auto progress = extension().item("albums", deliverItem(got));
    auto outcome = got.wait();
    ASSERT_TRUE(outcome && outcome->item);
    EXPECT_EQ(outcome->item->filename(), "Alba");
    EXPECT_EQ(progress->totalUnitCount(), 1);
    EXPECT_EQ(progress->completedUnitCount(), 1);
    EXPECT_EQ(bridge_.sent().back().timeout, 15s);

    // The same extension goes on with a new script. A reply that succeeds but holds no record must
    // become the error for a missing item, naming the identifier that was asked for.
    bridge_.reply(replyWith({}));
    Delivered<ItemOutcome> missing;
    auto missingProgress = extension().item("working-set", deliverItem(missing));
    ASSERT_TRUE(missing.wait());
    EXPECT_EQ(missing.wait()->error, fp::errorForNonExistentItem("working-set"));
    // A failed lookup leaves its unit open, so progress reads as complete only after a success.
    EXPECT_EQ(missingProgress->completedUnitCount(), 0);

    const platform::Error denied = platform::makeError(platform::kFileProviderErrorDomain, -1000, "Bez přístupu");
    // The generic parameter list takes whatever arguments an answer receives. `denied` is captured
    // by reference, which holds because it lives until the test ends.
    bridge_.setAnswer([&](auto&&...) -> platform::Result<CatalogReply> { return denied; });
    Delivered<ItemOutcome> failed;
    extension().item("albums", deliverItem(failed));
    // Compared as a whole: the bridge's error reaches the caller with its domain, code and message
    // unchanged.
    EXPECT_EQ(failed.wait()->error, denied);
}

TEST_F(FileProviderExtensionTest, CancellingTheProgressEndsTheCallAsUserCancelled) {
    Delivered<bool> asked;
    bridge_.setAnswer([&](const CatalogRequest&, const std::optional<fs::path>&, std::stop_token stop) {
        asked.deliver(true);
        return waitForCancellation(stop);
    });
    Delivered<ItemOutcome> got;
    auto progress = extension().item("albums", deliverItem(got));
    // Waiting until the bridge was asked makes sure the cancellation hits a request in flight, not
    // one that has yet to start.
    ASSERT_TRUE(asked.wait());
    progress->cancel();
    auto outcome = got.wait();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(isError(outcome->error, platform::kCocoaErrorDomain, 3072));
    EXPECT_TRUE(outcome->error->userInfo.empty());
    // The cancellation and the answer it releases could each try to finish the call; the
    // completion must run just once.
    EXPECT_EQ(got.count(), 1);
}

// ---------------------------------------------------------------------------------------------------
// Originals

struct OriginalCase {
    const char* name;
    // Independent of hasPayload, so that a case can set what lies on disk and what the reply
    // claims separately.
    std::optional<std::string> payload;  // written to the destination when present
    bool hasPayload;
    bool withRecord;
    std::optional<std::int64_t> documentSize;
    std::optional<long> cocoaCode;  // absent: handed over
};

TEST_F(FileProviderExtensionTest, OriginalsAreHandedOverOnlyAtTheirPromisedSize) {
    // Only a non-empty file whose length equals the record's size is handed over. \"1234\" has 4
    // bytes against a promised 5 and gives 259, as do an absent or negative size. The empty file
    // gives 259 although its length matches the promised 0. A reply that lacks the payload or the
    // record gives 256 instead.
    const OriginalCase cases[] = {
        {"exact size", std::string("12345"), true, true, 5, std::nullopt},
        {"empty file", std::string(), true, true, 0, 259},
        {"size mismatch", std::string("1234"), true, true, 5, 259},
        {"no size in the record", std::string("12345"), true, true, std::nullopt, 259},
        {"negative size", std::string("12345"), true, true, -5, 259},
        {"no payload", std::nullopt, false, true, 5, 256},
        {"no record", std::string("12345"), true, false, 5, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge_.setAnswer([&](const CatalogRequest&, const std::optional<fs::path>& destination, std::stop_token) {
            if (c.payload && destination) {
                // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not
                // compile in a lambda that returns a reply.
                EXPECT_TRUE(platform::atomicWriteFile(*destination, *c.payload));
            }
            CatalogReply reply;
            if (c.withRecord) reply.records = {fileRecord(kAsset, kAlbum, "a.jpg", c.documentSize)};
            reply.hasPayload = c.hasPayload;
            return platform::Result<CatalogReply>(reply);
        });
        // Emptied for each case, so the message looked for below cannot come from an earlier one.
        capture_->clear();
        Delivered<FetchOutcome> got;
        auto progress = extension().fetchContents(kAsset, std::nullopt, deliverFetch(got));
        auto outcome = got.wait();
        ASSERT_TRUE(outcome);
        if (!c.cocoaCode) {
            ASSERT_FALSE(outcome->error) << outcome->error->message;
            ASSERT_TRUE(outcome->url && outcome->item);
            EXPECT_EQ(outcome->url->parent_path(), manager_->temporary());
            EXPECT_EQ(platform::readFile(*outcome->url).valueOr(""), *c.payload);
            EXPECT_EQ(outcome->item->itemIdentifier(), kAsset);
            EXPECT_EQ(progress->completedUnitCount(), 1);
            EXPECT_TRUE(capture_->contains("Handed an original to File Provider (5 bytes)"));
            // A file that was handed over belongs to the receiver, so the test removes it here.
            // Whatever the directory check below still finds was then left by the extension.
            fs::remove(*outcome->url);
        } else {
            EXPECT_TRUE(isError(outcome->error, platform::kCocoaErrorDomain, *c.cocoaCode));
            EXPECT_FALSE(outcome->url);
            EXPECT_FALSE(outcome->item);
            EXPECT_EQ(progress->completedUnitCount(), 0);
        }
        EXPECT_TRUE(temporaryFiles().empty()) << "a file was left behind";
        const auto sent = bridge_.sent();
        ASSERT_TRUE(sent.back().destination);
        // The payload is requested straight into the manager's temporary directory, in the refused
        // cases too, so each refusal has to clean up what the bridge wrote there.
        EXPECT_EQ(sent.back().destination->parent_path(), manager_->temporary());
        EXPECT_EQ(sent.back().timeout, 300s);
    }
}

TEST_F(FileProviderExtensionTest, TheRequestedVersionTravelsAsTheContentVersion) {
    bridge_.reply(replyWith({}));
    Delivered<FetchOutcome> a, b;
    // An item version holds a content part, {1, 2, 3}, and a metadata part, {4}. Only the content
    // part may appear in the request.
    extension().fetchContents(kAsset, fp::ItemVersion{{1, 2, 3}, {4}}, deliverFetch(a));
    // Finishing the first fetch before starting the second fixes the order of the recorded
    // requests, which are compared by index.
    ASSERT_TRUE(a.wait());
    extension().fetchContents(kAsset, std::nullopt, deliverFetch(b));
    ASSERT_TRUE(b.wait());
    const auto sent = bridge_.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::get<catalog_request::Original>(sent[0].request),
              (catalog_request::Original{kAsset, platform::Bytes{1, 2, 3}}));
    // Without a requested version the request carries none, as opposed to an empty one.
    EXPECT_EQ(std::get<catalog_request::Original>(sent[1].request), (catalog_request::Original{kAsset, std::nullopt}));
}

TEST_F(FileProviderExtensionTest, ACancelledOriginalLeavesNoFileBehind) {
    Delivered<bool> written;
    bridge_.setAnswer([&](const CatalogRequest&, const std::optional<fs::path>& destination, std::stop_token stop) {
        EXPECT_TRUE(platform::atomicWriteFile(*destination, "partial"));
        written.deliver(true);
        return waitForCancellation(stop);
    });
    Delivered<FetchOutcome> got;
    auto progress = extension().fetchContents(kAsset, std::nullopt, deliverFetch(got));
    // The partial file must exist before the cancellation, otherwise the test would pass with
    // nothing to clean up.
    ASSERT_TRUE(written.wait());
    EXPECT_EQ(temporaryFiles().size(), 1u);
    progress->cancel();
    ASSERT_TRUE(got.wait());
    EXPECT_TRUE(isError(got.wait()->error, platform::kCocoaErrorDomain, 3072));
    // Looked at right after the completion arrived, so the file has to be removed before the
    // completion is called, not some time later.
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(FileProviderExtensionTest, OriginalsAndThumbnailsNeedTheDomainsManager) {
    // The manager is asked for at call time, so one extension serves the steps both without and
    // with a manager.
    noManager_ = true;
    Delivered<FetchOutcome> fetch;
    extension().fetchContents(kAsset, std::nullopt, deliverFetch(fetch));
    EXPECT_TRUE(isError(fetch.wait()->error, platform::kFileProviderErrorDomain, -2001));
    Delivered<ErrorOutcome> thumbs;
    int handled = 0;
    extension().fetchThumbnails({kAsset}, {128, 128}, [&](auto&&...) { ++handled; }, deliverError(thumbs));
    EXPECT_TRUE(isError(thumbs.wait()->error, platform::kFileProviderErrorDomain, -2001));
    // A failure that concerns the whole batch goes to the final completion alone; the handler for
    // single items is not called.
    EXPECT_EQ(handled, 0);

    noManager_ = false;
    // Now there is a manager, but it cannot give a temporary directory; its own error must come
    // back unchanged.
    manager_->temporaryError = platform::cocoaError(platform::cocoa_error::fileWriteNoPermission);
    Delivered<FetchOutcome> noTemp;
    extension().fetchContents(kAsset, std::nullopt, deliverFetch(noTemp));
    EXPECT_EQ(noTemp.wait()->error, manager_->temporaryError);
    // Covers all three calls: without a place for the payload, no request is sent.
    EXPECT_EQ(bridge_.count(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Thumbnails

TEST(ThumbnailSizeTest, SidesAreClampedBeforeTheyBecomeIntegers) {
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions round up, so 511.5 becomes 512 and 1023.01 becomes 1024; the result then stays
    // within 1 to 1024. Infinities and NaN have no usable size and give 256. Values such as 9.3e18
    // lie beyond the range of a 64-bit integer, and converting them before clamping would be
    // undefined behaviour.
    const std::pair<double, std::int64_t> cases[] = {
        {0.2, 1},      {0, 1},        {-3, 1},         {-1e300, 1},   {1, 1},       {511.5, 512}, {512, 512},
        {1023.01, 1024}, {3000, 1024}, {1e300, 1024}, {std::numeric_limits<double>::max(), 1024},
        {inf, 256},    {-inf, 256},   {std::nan(""), 256}, {9.3e18, 1024}, {-9.3e18, 1},
    };
    for (const auto& [requested, side] : cases) {
        SCOPED_TRACE(requested);
        EXPECT_EQ(FileProviderExtension::thumbnailPixelSide(requested), side);
    }
}

// One call of the handler for single items, in the order received; a reply without a payload
// leaves both optionals empty.
struct ThumbnailCall {
    std::string identifier;
    std::optional<platform::Bytes> image;
    std::optional<platform::Error> error;
};

class ThumbnailBatchTest : public ExtensionFixture {
protected:
    // Runs one batch; `fail` gives the error of an identifier's request, if any.
    std::pair<std::vector<ThumbnailCall>, std::optional<platform::Error>> run(
        const std::vector<std::string>& ids, std::function<std::optional<platform::Error>(const std::string&)> fail,
        fp::ThumbnailSize size = {0.2, 3000}) {
        // Replaces the script of the bridge for good, so a test that needs another answer sets it
        // after run(). `fail` is copied because the script outlives this call.
        bridge_.setAnswer([fail](const CatalogRequest& request, const std::optional<fs::path>& destination,
                                 std::stop_token) -> platform::Result<CatalogReply> {
            const auto& t = std::get<catalog_request::Thumbnail>(request);
            if (auto error = fail(t.identifier)) return *error;
            // The payload names its identifier, which lets a test tell whether an image reached
            // the right item.
            EXPECT_TRUE(platform::atomicWriteFile(*destination, "jpeg:" + t.identifier));
            CatalogReply reply;
            reply.hasPayload = true;
            return reply;
        });
        // The handler refers to these locals, so run() must not return while the batch is still
        // going; waiting for the final completion ensures that when the batch finishes in time.
        std::mutex m;
        std::vector<ThumbnailCall> calls;
        Delivered<ErrorOutcome> done;
        progress_ = extension().fetchThumbnails(
            ids, size,
            [&](const fp::ItemIdentifier& id, std::optional<platform::Bytes> image, std::optional<platform::Error> error) {
                std::lock_guard guard(m);
                calls.push_back({id, std::move(image), std::move(error)});
            },
            deliverError(done));
        auto finished = done.wait();
        EXPECT_TRUE(finished.has_value());
        std::lock_guard guard(m);
        return {calls, finished ? finished->error : std::nullopt};
    }
    fp::ProgressPointer progress_;
};

TEST_F(ThumbnailBatchTest, AFailingItemGetsItsErrorAndTheBatchGoesOn) {
    auto [calls, error] = run({"a", "b", "c"}, [](const std::string& id) -> std::optional<platform::Error> {
        if (id == "b") return fp::errorForNonExistentItem("b");
        return std::nullopt;
    });
    // One failing item is no failure of the batch: its error goes to the handler, and the final
    // completion reports none.
    EXPECT_FALSE(error);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].identifier, "a");
    EXPECT_EQ(calls[0].image, platform::toBytes("jpeg:a"));
    EXPECT_FALSE(calls[0].error);
    EXPECT_EQ(calls[1].identifier, "b");
    EXPECT_FALSE(calls[1].image);
    EXPECT_TRUE(isError(calls[1].error, platform::kFileProviderErrorDomain, -1005));
    EXPECT_EQ(calls[2].image, platform::toBytes("jpeg:c"));
    EXPECT_EQ(progress_->totalUnitCount(), 3);
    // Progress counts the items dealt with, not the images obtained, so the failing \"b\" counts
    // as well.
    EXPECT_EQ(progress_->completedUnitCount(), 3);
    EXPECT_TRUE(temporaryFiles().empty());

    const auto sent = bridge_.sent();
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& s : sent) {
        EXPECT_EQ(std::get<catalog_request::Thumbnail>(s.request).width, 1);
        EXPECT_EQ(std::get<catalog_request::Thumbnail>(s.request).height, 1024);
        // The deadline holds for a single image: the batch sends three requests of 5 seconds each,
        // not one that they share.
        EXPECT_EQ(s.timeout, 5s);
    }
}

// One slow image (the server runs but did not answer in time) leaves the rest of the folder its
// thumbnails; a server known to be gone is asked once and the rest get its error.
TEST_F(ThumbnailBatchTest, AfterATimeoutTheBatchGoesOnUnlessTheServerIsGone) {
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "server gone" : "server running");
        // Read through the environment whenever the extension asks, so both rounds can run on the
        // same extension.
        serverGone_ = gone;
        // The bridge keeps the requests of both rounds, so each round compares the growth of the
        // count.
        const std::size_t sentBefore = bridge_.count();
        auto [calls, error] = run({"a", "b", "c", "d"}, [](const std::string& id) -> std::optional<platform::Error> {
            // Two failures in a row: with the server running, not even the second may end the
            // batch, and \"d\" must still get its image.
            if (id == "b" || id == "c") return bridgeUnreachableError();
            return std::nullopt;
        });
        EXPECT_FALSE(error);
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_TRUE(calls[0].image);
        EXPECT_EQ(calls[1].error, bridgeUnreachableError());
        EXPECT_EQ(calls[2].error, bridgeUnreachableError());
        if (gone) {
            EXPECT_EQ(calls[3].error, bridgeUnreachableError());
            // Only \"a\" and \"b\" were asked. After \"b\" failed with the server gone, \"c\" and
            // \"d\" got the same error without a request of their own. With the server running all
            // four are sent.
            EXPECT_EQ(bridge_.count() - sentBefore, 2u);
        } else {
            EXPECT_EQ(calls[3].image, platform::toBytes("jpeg:d"));
            EXPECT_FALSE(calls[3].error);
            EXPECT_EQ(bridge_.count() - sentBefore, 4u);
        }
        // The items that were skipped count as done too, so progress ends at 4 in both rounds.
        EXPECT_EQ(progress_->completedUnitCount(), 4);
    }
}

TEST_F(ThumbnailBatchTest, AReplyWithoutPayloadIsASuccessWithoutImage) {
    // Set directly, since run() would install its own script, which writes a payload for each item
    // that does not fail.
    bridge_.reply(replyWith({}));
    std::vector<ThumbnailCall> calls;
    Delivered<ErrorOutcome> done;
    extension().fetchThumbnails({"a"}, {128, 128},
                                [&](const fp::ItemIdentifier& id, std::optional<platform::Bytes> image,
                                    std::optional<platform::Error> e) { calls.push_back({id, image, e}); },
                                deliverError(done));
    ASSERT_TRUE(done.wait());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].image);
    EXPECT_FALSE(calls[0].error);
}

TEST_F(ThumbnailBatchTest, AnEmptyBatchCompletesAndACancelledOneStops) {
    // No items still means one final completion, without an error; run() would otherwise wait out
    // its deadline and fail.
    auto [none, noError] = run({}, [](const std::string&) { return std::nullopt; });
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(noError);

    Delivered<bool> asked;
    bridge_.setAnswer([&](const CatalogRequest&, const std::optional<fs::path>& destination, std::stop_token stop) {
        // Leaves a partial file for \"a\", which the cancelled batch has to remove.
        EXPECT_TRUE(platform::atomicWriteFile(*destination, "partial"));
        asked.deliver(true);
        return waitForCancellation(stop);
    });
    std::atomic<int> handled{0};
    Delivered<ErrorOutcome> done;
    auto progress = extension().fetchThumbnails({"a", "b"}, {64, 64}, [&](auto&&...) { ++handled; }, deliverError(done));
    ASSERT_TRUE(asked.wait());
    progress->cancel();
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(isError(done.wait()->error, platform::kCocoaErrorDomain, 3072));
    // The item being fetched gets no handler call when the batch is cancelled; the cancellation is
    // reported once, by the final completion.
    EXPECT_EQ(handled.load(), 0);
    // The single request is the one for \"a\": \"b\" was not asked after the cancellation, and the
    // empty batch above sent nothing.
    EXPECT_EQ(bridge_.count(), 1u);
    EXPECT_TRUE(temporaryFiles().empty());
}

// ---------------------------------------------------------------------------------------------------
// Modifications

struct ModifyCase {
    const char* name;
    std::string identifier;
    // A bit set of the changed fields. In the table 2 is the name, 4 the parent, 8 the last-used
    // date and 16 the tags, so 4 | 2 is a move with a new name and 24 is tags with the last-used
    // date.
    std::uint64_t fields;
    std::optional<platform::Bytes> tagData = std::nullopt;
    std::uint64_t options = 0;
    int systemVersion = 27;
    bool contents = false;
    // Absent: refused.
    std::optional<CatalogRequest> expected = std::nullopt;
};

TEST_F(FileProviderExtensionTest, EveryRuleOfAModification) {
    const platform::Bytes tags{'b', 'p', 'l', 'i', 's', 't'};
    const platform::Bytes baseMetadata{9, 9, 9};
    // The encoded form of a list without tags. A rename uses it to say that the tags are to go,
    // because an absent value there means that they were not touched.
    const platform::Bytes emptyTagList = *settingColor(std::nullopt, FinderFolderColor::clear);
    // One byte above the accepted 8192, so this and `largest` mark both sides of the limit.
    const platform::Bytes tooLarge(8193, 'x');
    const platform::Bytes largest(8192, 'x');
    using namespace catalog_request;
    // Any contents refuse the change. The last-used date is tolerated beside a move, a rename or
    // tags, and alone just asks for the current item. Only files move, and a move takes a new name
    // but no tags. Only album folders are renamed. Tags go to folders other than the root and the
    // working set. Option 2 adds the base metadata for a conflict check, on system versions 26 and
    // 27 but not on 15.
    const ModifyCase cases[] = {
        {"last-used date only: current item", kAsset, 8, {}, 0, 27, false, Item{kAsset}},
        {"last-used date of a folder", "albums", 8, {}, 0, 27, false, Item{"albums"}},
        {"move of a file", kAsset, 4, {}, 0, 27, false, MoveAsset{kAsset, kOtherAlbum, "new.jpg", baseMetadata}},
        {"move with a new name", kAsset, 4 | 2, {}, 0, 27, false, MoveAsset{kAsset, kOtherAlbum, "new.jpg", baseMetadata}},
        {"move with the last-used date", kAsset, 4 | 8, {}, 0, 27, false, MoveAsset{kAsset, kOtherAlbum, "new.jpg", baseMetadata}},
        {"move with tags", kAsset, 4 | 16, {}, 0, 27, false, std::nullopt},
        {"move of a folder", kAlbumFolder, 4, {}, 0, 27, false, std::nullopt},
        {"move with contents", kAsset, 4, {}, 0, 27, true, std::nullopt},
        {"rename of an album folder", kAlbumFolder, 2, {}, 0, 27, false, RenameFolder{kAlbumFolder, "new.jpg", std::nullopt}},
        {"rename with tags", kAlbumFolder, 2 | 16, tags, 0, 27, false, RenameFolder{kAlbumFolder, "new.jpg", tags}},
        {"rename with tags marked but none", kAlbumFolder, 2 | 16 | 8, {}, 0, 27, false,
         RenameFolder{kAlbumFolder, "new.jpg", emptyTagList}},
        {"rename with too much tag data", kAlbumFolder, 2 | 16, tooLarge, 0, 27, false, std::nullopt},
        {"rename of an album", kAlbum, 2, {}, 0, 27, false, std::nullopt},
        {"rename of a file", kAsset, 2, {}, 0, 27, false, std::nullopt},
        {"rename of a fixed folder", "albums", 2, {}, 0, 27, false, std::nullopt},
        {"rename with contents", kAlbumFolder, 2, {}, 0, 27, true, std::nullopt},
        {"tags of an album", kAlbum, 16, tags, 0, 27, false, SetFolderTags{kAlbum, tags, std::nullopt}},
        {"tags of a year with the last-used date", "year:2021", 24, tags, 0, 27, false,
         SetFolderTags{"year:2021", tags, std::nullopt}},
        {"tags removed", "albums", 16, {}, 0, 27, false, SetFolderTags{"albums", std::nullopt, std::nullopt}},
        {"empty tag data counts as none", "albums", 16, platform::Bytes{}, 0, 27, false,
         SetFolderTags{"albums", std::nullopt, std::nullopt}},
        {"tags at the limit", kAlbum, 16, largest, 0, 27, false, SetFolderTags{kAlbum, largest, std::nullopt}},
        {"tags above the limit", kAlbum, 16, tooLarge, 0, 27, false, std::nullopt},
        {"tags with a conflict check", kAlbum, 16, tags, 2, 27, false, SetFolderTags{kAlbum, tags, baseMetadata}},
        {"tags with a conflict check on 26", kAlbum, 16, tags, 2, 26, false, SetFolderTags{kAlbum, tags, baseMetadata}},
        {"tags with a conflict check before 26", kAlbum, 16, tags, 2, 15, false, SetFolderTags{kAlbum, tags, std::nullopt}},
        {"tags with another option", kAlbum, 16, tags, 1, 27, false, SetFolderTags{kAlbum, tags, std::nullopt}},
        {"tags of the root", "root", 16, tags, 0, 27, false, std::nullopt},
        {"tags of the working set", "working-set", 16, tags, 0, 27, false, std::nullopt},
        {"tags of a file", kAsset, 16, tags, 0, 27, false, std::nullopt},
        {"tags with contents", kAlbum, 16, tags, 0, 27, true, std::nullopt},
        {"tags and a date", kAlbum, 16 | 64, tags, 0, 27, false, std::nullopt},
        {"contents", kAsset, 1, {}, 0, 27, true, std::nullopt},
        {"last-used date with contents", kAsset, 8, {}, 0, 27, true, std::nullopt},
        {"modification date", kAsset, 128, {}, 0, 27, false, std::nullopt},
        {"favourite rank", kAlbum, 32, {}, 0, 27, false, std::nullopt},
        {"extended attributes", kAlbum, 512, {}, 0, 27, false, std::nullopt},
        {"nothing changed", kAlbum, 0, {}, 0, 27, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The override holds for the whole process, so it is set anew for each case and taken back
        // after the loop; otherwise later tests would run as version 15 or 26.
        platform::setSystemMajorVersionForTesting(c.systemVersion);
        fp::BasicItem item;
        item.identifier = c.identifier;
        // The parent and the name are the same in all cases, so they differ from the item's old
        // ones even when `fields` does not say so. A request may contain them only where the bits
        // call for it.
        item.parent = kOtherAlbum;
        item.name = "new.jpg";
        item.type = parseFolderIdentifier(c.identifier) ? "public.folder" : "public.jpeg";
        item.tags = c.tagData;
        // The content and metadata parts differ, so the expected requests show that the metadata
        // part is the one carried.
        const fp::ItemVersion base{{1}, baseMetadata};
        // Asks only for the translation into a request; nothing is sent, and an empty result means
        // the change is refused.
        auto request = extension().modificationRequest(item, base, fp::ItemFields{c.fields}, c.contents,
                                                       fp::ModifyItemOptions{c.options});
        EXPECT_EQ(request, c.expected);
    }
    platform::setSystemMajorVersionForTesting(std::nullopt);
}

TEST_F(FileProviderExtensionTest, AModificationSendsItsRequestOrIsRefusedAtOnce) {
    bridge_.reply(replyWith({fileRecord(kAsset, kOtherAlbum, "a.jpg", 3, 8)}));
    fp::BasicItem item;
    item.identifier = kAsset;
    item.parent = kOtherAlbum;
    item.name = "a.jpg";
    item.type = "public.jpeg";
    Delivered<ItemOutcome> moved;
    // The parent bit alone: the item's name travels with the move, but it is not a rename.
    auto progress = extension().modifyItem(item, {{1}, {2}}, fp::item_fields::parentItemIdentifier, std::nullopt, {},
                                           deliverMutation(moved));
    auto outcome = moved.wait();
    ASSERT_TRUE(outcome && outcome->item);
    EXPECT_EQ(outcome->item->parentItemIdentifier(), kOtherAlbum);
    EXPECT_EQ(progress->completedUnitCount(), 1);
    EXPECT_EQ(bridge_.sent().back().timeout, 45s);

    // The move itself succeeds but returns no record, so there is no item to hand back; the caller
    // gets the error for a missing item with the old identifier.
    bridge_.reply(replyWith({}));
    Delivered<ItemOutcome> vanished;
    extension().modifyItem(item, {{1}, {2}}, fp::item_fields::parentItemIdentifier, std::nullopt, {},
                           deliverMutation(vanished));
    EXPECT_EQ(vanished.wait()->error, fp::errorForNonExistentItem(kAsset));

    const std::size_t before = bridge_.count();
    Delivered<ItemOutcome> refused;
    // A rename of a file, which the rules above turn into no request. The count taken before shows
    // that the bridge is not asked.
    auto plain = extension().modifyItem(item, {{1}, {2}}, fp::item_fields::filename, std::nullopt, {},
                                        deliverMutation(refused));
    // Checked before any wait, as wait() would also accept a completion that came late from
    // another thread.
    ASSERT_TRUE(refused.arrived()) << "a refusal completes before the call returns";
    EXPECT_TRUE(isError(refused.wait()->error, platform::kCocoaErrorDomain, 513));
    EXPECT_EQ(plain->totalUnitCount(), 0);
    EXPECT_EQ(bridge_.count(), before);
}

// ---------------------------------------------------------------------------------------------------
// Creations and deletions

struct CreateCase {
    const char* name;
    std::string parent;
    std::string type = "public.folder";
    std::uint64_t options = 0;
    bool contents = false;
    bool accepted = false;
};

TEST_F(FileProviderExtensionTest, FoldersAreCreatedOnlyUnderAlbumsAndAlbumFolders) {
    // The parent must be \"albums\" or an album folder, the type a folder, and no contents may be
    // given. Option 1, for an item that may already exist, is accepted; option 2, for a conflicted
    // deletion, is refused. An empty or unknown parent type gets no benefit of the doubt.
    const CreateCase cases[] = {
        {"under the albums", "albums", "public.folder", 0, false, true},
        {"in an album folder", kAlbumFolder, "public.folder", 0, false, true},
        {"may already exist", "albums", "public.folder", 1, false, true},
        {"a file", "albums", "public.jpeg", 0, false, false},
        {"no type", "albums", "", 0, false, false},
        {"with contents", "albums", "public.folder", 0, true, false},
        {"deletion conflicted", "albums", "public.folder", 2, false, false},
        {"in an album", kAlbum, "public.folder", 0, false, false},
        {"in a year", "year:2020", "public.folder", 0, false, false},
        {"in the root", "root", "public.folder", 0, false, false},
        {"in an asset", kAsset, "public.folder", 0, false, false},
        {"in nothing known", "no-such-parent", "public.folder", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is ready in the refused cases too, so a request sent by mistake would succeed
        // and show up in the checks.
        bridge_.reply(replyWith({folderRecord(PhotoFolder::albumFolder("NEW").itemIdentifier(), c.parent, "Výlety", 3)}));
        const std::size_t before = bridge_.count();
        fp::BasicItem folder;
        // The caller's own identifier for the new folder. It travels in the request, while the
        // reply's record carries a different one.
        folder.identifier = "8C1F2D9E-0000-4000-8000-00000000000A";
        folder.parent = c.parent;
        folder.name = "Výlety";
        folder.type = c.type;
        Delivered<ItemOutcome> got;
        // The test creates no file at /x; giving contents at all is enough for the refusal.
        extension().createItem(folder, fp::ItemFields{}, c.contents ? std::optional<fs::path>("/x") : std::nullopt,
                               fp::CreateItemOptions{c.options}, deliverMutation(got));
        auto outcome = got.wait();
        ASSERT_TRUE(outcome);
        if (c.accepted) {
            ASSERT_TRUE(outcome->item);
            EXPECT_EQ(outcome->item->filename(), "Výlety");
            // Exactly one request per accepted folder; the refused ones below must leave the count
            // as it was.
            ASSERT_EQ(bridge_.count(), before + 1);
            EXPECT_EQ(std::get<catalog_request::CreateFolder>(bridge_.sent().back().request),
                      (catalog_request::CreateFolder{folder.identifier, c.parent, "Výlety"}));
        } else {
            EXPECT_TRUE(isError(outcome->error, platform::kCocoaErrorDomain, 513));
            EXPECT_EQ(bridge_.count(), before);
        }
    }
}

TEST_F(FileProviderExtensionTest, NothingIsEverDeleted) {
    for (const std::string& id : {kAsset, kAlbum, std::string("albums")}) {
        Delivered<ErrorOutcome> got;
        // The recursive option must not open a way round the refusal, for a file, an album or a
        // fixed folder.
        auto progress = extension().deleteItem(id, {}, fp::delete_item_options::recursive, deliverError(got));
        ASSERT_TRUE(got.arrived());
        EXPECT_TRUE(isError(got.wait()->error, platform::kCocoaErrorDomain, 513));
    }
    EXPECT_EQ(bridge_.count(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// The folder-colour action

TEST_F(FileProviderExtensionTest, MalformedColourActionsAreRefused) {
    // An action needs exactly one identifier, and it must be a folder other than the root and the
    // working set. The colour after the prefix must be a known name in lower case, so \"Red\",
    // \"pink\" and an empty name are refused, as is another prefix.
    const std::pair<std::string, std::vector<std::string>> refused[] = {
        {"cz.kelvo.quillmere.folder-color.red", {kAlbum, kOtherAlbum}},
        {"cz.kelvo.quillmere.folder-color.red", {}},
        {"cz.kelvo.quillmere.folder-color.red", {"root"}},
        {"cz.kelvo.quillmere.folder-color.red", {"working-set"}},
        {"cz.kelvo.quillmere.folder-color.red", {kAsset}},
        {"cz.kelvo.quillmere.folder-color.pink", {kAlbum}},
        {"cz.kelvo.quillmere.folder-color.", {kAlbum}},
        {"cz.kelvo.quillmere.folder-color.Red", {kAlbum}},
        {"other.action.red", {kAlbum}},
    };
    for (const auto& [action, ids] : refused) {
        SCOPED_TRACE(action + " on " + std::to_string(ids.size()));
        Delivered<ErrorOutcome> got;
        extension().performAction(action, ids, deliverError(got));
        // Refused before the call returns, and with no request to the bridge, as the count after
        // the loop confirms.
        ASSERT_TRUE(got.arrived());
        EXPECT_TRUE(isError(got.wait()->error, platform::kCocoaErrorDomain, 513));
    }
    EXPECT_EQ(bridge_.count(), 0u);
}

TEST_F(FileProviderExtensionTest, TheColourActionSetsTheColourAndSignalsTheWorkingSetAndTheParent) {
    struct Case {
        std::string action;
        // The parent to signal is taken from the record in the reply, so the cases vary it there.
        std::string parentInReply;
        std::vector<std::string> signalled;
        FinderFolderColor color;
    };
    // The working set is signalled first, then the parent. In the second case the parent is the
    // working set itself, which must be signalled once and not twice.
    const Case cases[] = {
        {"cz.kelvo.quillmere.folder-color.clear", "albums", {"working-set", "albums"}, FinderFolderColor::clear},
        {"cz.kelvo.quillmere.folder-color.green", "working-set", {"working-set"}, FinderFolderColor::green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // A new manager starts with an empty list of signals. The extension stays the same and
        // finds the new one because the environment reads manager_ on demand.
        manager_ = std::make_shared<FakeDomainManager>(manager_->temporary());
        bridge_.reply(replyWith({folderRecord(kAlbum, c.parentInReply, "Léto", 12)}));
        Delivered<ErrorOutcome> got;
        auto progress = extension().performAction(c.action, {kAlbum}, deliverError(got));
        ASSERT_TRUE(got.wait());
        EXPECT_FALSE(got.wait()->error);
        EXPECT_EQ(progress->completedUnitCount(), 1);
        // Compared right after the completion, so the signals have to go out before the action
        // reports its success.
        EXPECT_EQ(manager_->signalled(), c.signalled);
        const auto sent = bridge_.sent();
        EXPECT_EQ(std::get<catalog_request::SetFolderColor>(sent.back().request),
                  (catalog_request::SetFolderColor{kAlbum, c.color}));
        EXPECT_EQ(sent.back().timeout, 15s);
    }

    // Signals that fail, or no manager at all, leave the action a success.
    manager_->failSignals = true;
    Delivered<ErrorOutcome> failing;
    extension().performAction("cz.kelvo.quillmere.folder-color.red", {"year:2020"}, deliverError(failing));
    EXPECT_FALSE(failing.wait()->error);
    noManager_ = true;
    Delivered<ErrorOutcome> unmanaged;
    extension().performAction("cz.kelvo.quillmere.folder-color.red", {"year:2020"}, deliverError(unmanaged));
    EXPECT_FALSE(unmanaged.wait()->error);

    // The server's refusal is the action's error.
    const platform::Error denied = platform::cocoaError(platform::cocoa_error::fileWriteNoPermission);
    // From here the request fails, while noManager_ is still set; the server's error must come
    // through all the same.
    bridge_.setAnswer([&](auto&&...) -> platform::Result<CatalogReply> { return denied; });
    Delivered<ErrorOutcome> refused;
    extension().performAction("cz.kelvo.quillmere.folder-color.red", {"year:2020"}, deliverError(refused));
    EXPECT_EQ(refused.wait()->error, denied);
}

// ---------------------------------------------------------------------------------------------------
// The application not answering: the real mailbox client on a manual clock, and nothing serving the
// bridge directory, although the server's lock is held as by a server that runs but hangs.

class ApplicationNotRunningTest : public ExtensionFixture {
protected:
    void SetUp() override {
        // The base class sets bridgeDir_, which the lock needs, so it has to run first.
        ExtensionFixture::SetUp();
        auto lock = takeServerLock(bridgeDir_);
        ASSERT_TRUE(lock.ok());
        // The lock is held for as long as this descriptor is open: a test that wants the server
        // gone resets it.
        serverLock_ = std::move(*lock);
    }

    std::shared_ptr<FileProviderExtension> makeOffline() {
        auto env = environment();
        env.exchange = nullptr;  // the real client
        env.serverMayBeRunning = nullptr;
        // Deadlines are measured on the manual clock, so they pass only when a test advances it.
        env.clock = clock_;
        return FileProviderExtension::make(testDomain(), env);
    }
    // Moves the clock to just before `total`, where nothing may have ended yet, then onto it, and
    // waits (in real time, with a deadline) for `done`. The clock never runs past `total`, so the
    // moment a wait ended is exact.
    template <typename Done>
    bool advanceTo(platform::Clock::Duration total, Done done) {
        // `total` counts from the present moment of the clock, not from start_. Something must
        // already be waiting on the clock, or its deadline would be counted from a time already
        // moved on.
        if (!clock_->waitForWaiters(1, kWait)) return false;
        // For a total of 8 seconds the clock goes to 7.75, where `done` must still be false, and
        // then by 0.25 onto 8.
        clock_->advance(total - 250ms);
        (void)clock_->waitForWaiters(1, kWait);
        EXPECT_FALSE(done()) << "ended before its deadline";
        clock_->advance(250ms);
        const auto realDeadline = std::chrono::steady_clock::now() + kWait;
        // The clock has passed the deadline, but the extension's thread still needs real time to
        // notice it and to call the completion.
        while (!done()) {
            if (std::chrono::steady_clock::now() > realDeadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    double elapsedSeconds(platform::Clock::Instant at) const {
        return std::chrono::duration<double>(at - start_).count();
    }

    std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
    // Taken from clock_, so it must be declared after it.
    platform::Clock::Instant start_ = clock_->now();
    platform::UniqueFd serverLock_;
};

// With the application stopped its lock is free, and nothing waits for a deadline.
TEST_F(ApplicationNotRunningTest, WithTheServerLockFreeARequestFailsAtOnce) {
    serverLock_.reset();
    auto offline = makeOffline();
    Delivered<std::pair<ItemOutcome, platform::Clock::Instant>> got;
    offline->item("albums", [&](fp::ItemPointer item, std::optional<platform::Error> error) {
        // The time is read inside the completion, so it is the moment the call ended and not the
        // moment the test looked.
        got.deliver({{item, error}, clock_->now()});
    });
    // Nobody advances the clock here, so a request that waited for a deadline would not finish,
    // and this wait would come back empty. The arrival itself is the proof.
    auto arrived = got.wait();
    ASSERT_TRUE(arrived.has_value());
    auto [outcome, at] = *arrived;
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->is(platform::kFileProviderErrorDomain, -1004));
    EXPECT_EQ(elapsedSeconds(at), 0.0);
}

TEST_F(ApplicationNotRunningTest, ASingleRequestFailsAsUnreachableAfterTheAcceptanceDeadline) {
    auto offline = makeOffline();
    Delivered<std::pair<ItemOutcome, platform::Clock::Instant>> got;
    offline->item("albums", [&](fp::ItemPointer item, std::optional<platform::Error> error) {
        got.deliver({{item, error}, clock_->now()});
    });
    // The call gives up after 8 seconds, well before the 15 that a lookup allows for its reply: a
    // request that nobody accepts has a shorter deadline.
    ASSERT_TRUE(advanceTo(8s, [&] { return got.arrived(); }));
    auto [outcome, at] = *got.wait();
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->is(platform::kFileProviderErrorDomain, -1004));
    EXPECT_EQ(outcome.error->message, "Spusť Quillmere, aby Finder mohl načíst knihovnu Fotky.");
    EXPECT_GE(elapsedSeconds(at), 8.0);
    EXPECT_LT(elapsedSeconds(at), 9.0);
    // Every mailbox is gone again.
    for (const auto& entry : fs::directory_iterator(bridgeDir_)) EXPECT_FALSE(entry.is_directory()) << entry.path();
}

// A server that holds its lock but does not answer may only be slow with one image: every item is
// asked in turn, each within its own deadline.
TEST_F(ApplicationNotRunningTest, AThumbnailBatchAsksEveryItemOfAServerThatRunsButDoesNotAnswer) {
    auto offline = makeOffline();
    std::mutex m;
    std::vector<std::pair<std::string, std::optional<platform::Error>>> calls;
    // Takes the lock for each look, because the handler adds to `calls` while advanceTo() polls
    // this from the test's thread.
    const auto answered = [&] {
        std::lock_guard guard(m);
        return calls.size();
    };
    Delivered<std::pair<ErrorOutcome, platform::Clock::Instant>> done;
    offline->fetchThumbnails(
        {"a", "b", "c", "d"}, {128, 128},
        [&](const fp::ItemIdentifier& id, std::optional<platform::Bytes>, std::optional<platform::Error> error) {
            std::lock_guard guard(m);
            calls.emplace_back(id, error);
        },
        [&](std::optional<platform::Error> error) { done.deliver({{error}, clock_->now()}); });
    // Each item uses up its own 5 seconds before the next is asked: one answer at 5 seconds, two
    // at 10, three at 15. Just before each step, at 4.75 for the first, the count must still be
    // one lower.
    for (std::size_t item = 1; item < 4; ++item) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(advanceTo(5s, [&] { return answered() == item; }));
    }
    // The fourth item ends the batch, so the last step waits for the final completion instead of a
    // count.
    ASSERT_TRUE(advanceTo(5s, [&] { return done.arrived(); }));
    auto [outcome, at] = *done.wait();
    EXPECT_FALSE(outcome.error);
    // Four items of 5 seconds make 20. A batch that stopped at its first failure would end at 5.
    EXPECT_GE(elapsedSeconds(at), 20.0);
    EXPECT_LT(elapsedSeconds(at), 21.0);
    std::lock_guard guard(m);
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& [id, error] : calls) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(isError(error, platform::kFileProviderErrorDomain, -1004));
    }
}

// With the server's lock free the whole batch fails at once.
TEST_F(ApplicationNotRunningTest, AThumbnailBatchOfAServerThatIsGoneFailsAtOnce) {
    // Releases the lock taken in SetUp before the extension is made, so the very first request
    // finds the server gone.
    serverLock_.reset();
    auto offline = makeOffline();
    std::atomic<int> failed{0};
    Delivered<platform::Clock::Instant> done;
    offline->fetchThumbnails(
        {"a", "b", "c"}, {128, 128},
        [&](const fp::ItemIdentifier&, std::optional<platform::Bytes>, std::optional<platform::Error> error) {
            // Counts only the error for an unreachable server, so an item that failed in another
            // way would leave the total below 3.
            if (isError(error, platform::kFileProviderErrorDomain, -1004)) ++failed;
        },
        [&](std::optional<platform::Error>) { done.deliver(clock_->now()); });
    auto at = done.wait();
    ASSERT_TRUE(at.has_value());
    // The clock was not advanced, so none of the items can have waited for its 5 seconds.
    EXPECT_EQ(elapsedSeconds(*at), 0.0);
    EXPECT_EQ(failed.load(), 3);
}

}  // namespace
}  // namespace quillmere::testing
