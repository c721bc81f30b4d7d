// Enumeration through a scripted bridge: page tokens, next pages, sync anchors, invalidation and the
// current anchor read from "revision".
#include "extension/album_enumerator.hpp"

#include <gtest/gtest.h>

#include <map>

#include "extension_test_support.hpp"
#include "platform/core/files.hpp"
#include "shared/catalog_bridge.hpp"
#include "tests/support/eventually.hpp"

namespace quillmere::testing {
namespace {

// Each helper call asks the extension for an enumerator, runs one enumeration and waits for its
// end. Tests that need the same enumerator across several calls, for pages asked ahead or
// invalidation, take it from enumeratorFor and keep it.
class AlbumEnumeratorTest : public ExtensionFixture {
protected:
    std::shared_ptr<fp::Enumerator> enumeratorFor(const std::string& container) {
        // The check is an EXPECT because googletest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        auto made = extension().enumerator(container);
        EXPECT_TRUE(made.ok()) << container;
        return made ? *made : nullptr;
    }
    PageObserver::Outcome page(const std::string& container, const fp::Page& token) {
        auto observer = std::make_shared<PageObserver>();
        enumeratorFor(container)->enumerateItems(observer, token);
        return observer->wait();
    }
    ChangesObserver::Outcome changes(const std::string& container, const fp::SyncAnchor& anchor) {
        auto observer = std::make_shared<ChangesObserver>();
        enumeratorFor(container)->enumerateChanges(observer, anchor);
        return observer->wait();
    }
    // Reads the newest recorded request, so it must be called after the enumeration has finished.
    // sent() hands out a copy and the pointer leads into that copy, which is why the page is
    // returned by value. When the last request is of another kind, the test fails and gets a
    // default page.
    catalog_request::Page lastPage() {
        auto sent = bridge_.sent();
        EXPECT_FALSE(sent.empty());
        if (sent.empty()) return {};
        auto* p = std::get_if<catalog_request::Page>(&sent.back().request);
        EXPECT_NE(p, nullptr);
        return p ? *p : catalog_request::Page{};
    }
};

TEST_F(AlbumEnumeratorTest, BothFirstPagesSendTheSameRequestWithTheFolderDeadline) {
    // One empty reply serves every request here, so the differences checked below come from the
    // container and not from the answer.
    bridge_.reply(replyWith({}));
    const std::string album = PhotoFolder::album("A1").itemIdentifier();
    for (const auto& first : {fp::initialPageSortedByName, fp::initialPageSortedByDate}) {
        auto outcome = page(album, first);
        EXPECT_FALSE(outcome.error);
        // Either starting token becomes offset 0 with no anchor: the sort order the host names
        // does not reach the server.
        EXPECT_EQ(lastPage(), (catalog_request::Page{album, 0, std::nullopt}));
        EXPECT_EQ(bridge_.sent().back().timeout, 15s);
        EXPECT_FALSE(bridge_.sent().back().destination);
    }
    (void)page("working-set", fp::initialPageSortedByName);
    EXPECT_EQ(lastPage().folder, "working-set");
    // The working set's listing gets 120 seconds where an album gets 15. This holds for pages; the
    // working set's change request, checked in ChangesFinishAtTheServersAnchor, has 15 seconds.
    EXPECT_EQ(bridge_.sent().back().timeout, 120s);
}

TEST_F(AlbumEnumeratorTest, PageTokensThatAreNoWholeOffsetInRangeAreExpired) {
    // The bridge would answer any request with success, so an error below can come only from
    // reading the token.
    bridge_.reply(replyWith({}));
    // The cases are text that is not JSON, a missing anchor, a missing offset, an offset of the
    // wrong type, a fraction, a negative number, three values too large for 64 bits, an anchor
    // that is a number, and an array in place of an object. 9223372036854775808 is one more than
    // INT64_MAX, and 9.3e18 passes the limit in floating-point form.
    const char* expired[] = {
        "not json",
        R"({"offset":128})",
        R"({"anchor":"A"})",
        R"({"offset":"128","anchor":"A"})",
        R"({"offset":1.5,"anchor":"A"})",
        R"({"offset":-1,"anchor":"A"})",
        R"({"offset":1e300,"anchor":"A"})",
        R"({"offset":9223372036854775808,"anchor":"A"})",
        R"({"offset":9.3e18,"anchor":"A"})",
        R"({"offset":128,"anchor":5})",
        R"([128,"A"])",
    };
    for (const char* token : expired) {
        SCOPED_TRACE(token);
        auto outcome = page("albums", platform::toBytes(token));
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->is(platform::kFileProviderErrorDomain, -1002));
        EXPECT_TRUE(outcome.error->userInfo.empty());
        EXPECT_TRUE(outcome.batches.empty());
    }
    // Checked before the accepted tokens are tried, because those do send requests. A count of
    // zero shows that the bad tokens were refused without asking the server.
    EXPECT_EQ(bridge_.count(), 0u);

    struct Accepted {
        const char* token;
        std::int64_t offset;
    };
    // The accepted side of the same limits: the keys may come in either order, 256.0 counts as
    // whole although it is written as a fraction, and 9223372036854775807 is the largest offset
    // that still fits, one below a refused token.
    for (const Accepted& ok : {Accepted{R"({"offset":128,"anchor":"A-1"})", 128}, Accepted{R"({"anchor":"A-1","offset":256.0})", 256},
                               Accepted{R"({"offset":9223372036854775807,"anchor":"A-1"})", INT64_MAX}}) {
        SCOPED_TRACE(ok.token);
        auto outcome = page("albums", platform::toBytes(ok.token));
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(lastPage(), (catalog_request::Page{"albums", ok.offset, "A-1"}));
    }
}

TEST_F(AlbumEnumeratorTest, NextPagesCarryTheServersOffsetAndAnchor) {
    // A file and a folder in one reply, to show that both kinds arrive in a single batch and in
    // the server's order.
    CatalogReply more = replyWith({fileRecord("file/albums/a", "albums", "a.jpg", 3), folderRecord("year:2020", "albums", "2020")});
    more.nextOffset = 128;
    more.anchor = "ANCHOR/1";
    bridge_.reply(more);
    auto outcome = page("albums", fp::initialPageSortedByName);
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(outcome.batches.size(), 1u);
    ASSERT_EQ(outcome.batches[0].size(), 2u);
    EXPECT_EQ(outcome.batches[0][0]->itemIdentifier(), "file/albums/a");
    EXPECT_EQ(outcome.batches[0][1]->itemIdentifier(), "year:2020");
    // The outer optional says that the enumeration finished with a page call, the inner one that
    // there is a further page. Both must be set before the token can be read with two stars.
    ASSERT_TRUE(outcome.nextPage && *outcome.nextPage);
    // Decoding the token shows that offset and anchor travel together inside it, so the host can
    // hand it back later without the enumerator remembering anything for it.
    auto cursor = AlbumEnumerator::decodeCursor(**outcome.nextPage);
    ASSERT_TRUE(cursor.ok());
    EXPECT_EQ(*cursor, (AlbumEnumerator::Cursor{128, "ANCHOR/1"}));

    // The token goes back to the server unchanged.
    (void)page("albums", **outcome.nextPage);
    EXPECT_EQ(lastPage(), (catalog_request::Page{"albums", 128, "ANCHOR/1"}));

    // Half a cursor ends the listing; an empty folder still gets its one empty batch.
    for (int which = 0; which < 3; ++which) {
        // Round 0 sets just the offset, round 1 just the anchor, and round 2 neither. A next page
        // needs both, so all three rounds end the listing.
        CatalogReply last = replyWith({});
        if (which == 0) last.nextOffset = 5;
        if (which == 1) last.anchor = "A";
        bridge_.reply(last);
        auto end = page("albums", fp::initialPageSortedByName);
        EXPECT_FALSE(end.error);
        ASSERT_EQ(end.batches.size(), 1u);
        EXPECT_TRUE(end.batches[0].empty());
        // Finished, with no page to follow: the outer optional is set and the inner one is empty.
        // An outer optional left unset would mean that the finishing call for pages never came.
        ASSERT_TRUE(end.nextPage.has_value());
        EXPECT_FALSE(end.nextPage->has_value());
    }
}

TEST_F(AlbumEnumeratorTest, TheNextPageIsAskedForWhileTheCurrentOneIsHandedOver) {
    // Must be set before the first use of the extension, because environment() copies the value
    // when the extension is built. Setting it later would change nothing.
    pagesAhead_ = true;
    // Four pages: 0 -> 128 -> 640 -> 1152 (the last one waits until it is cancelled). The page at 128
    // fails the first time it is asked for.
    Delivered<bool> lastCancelled;
    // Atomic because the bridge runs answers outside its lock, so a request sent ahead and one
    // from the host may be answered at the same time.
    std::atomic<bool> failedOnce{false};
    bridge_.setAnswer([&](const CatalogRequest& request, const std::optional<fs::path>&,
                          std::stop_token stop) -> platform::Result<CatalogReply> {
        const auto& asked = std::get<catalog_request::Page>(request);
        CatalogReply reply = replyWith({fileRecord("file/albums/" + std::to_string(asked.offset), "albums",
                                                   std::to_string(asked.offset) + ".jpg", 1)});
        reply.anchor = "A";
        if (asked.offset == 0) reply.nextOffset = 128;
        // The offset is compared first, so other pages leave the flag alone. The first request for
        // 128 turns it from false to true and fails; the second finds it true and goes on to the
        // reply.
        if (asked.offset == 128 && !failedOnce.exchange(true)) return platform::fileProviderError(platform::fp_error::serverUnreachable);
        if (asked.offset == 128) reply.nextOffset = 640;
        if (asked.offset == 640) reply.nextOffset = 1152;
        // Holds the request open until its stop token fires, so the test can tell a cancelled
        // request from one that simply ended.
        if (asked.offset == 1152) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
            lastCancelled.deliver(true);
            return platform::cancellationError();
        }
        return reply;
    });
    // Counts the recorded requests for one offset, whether the host or the enumerator caused them.
    // Each comparison adds 0 or 1.
    const auto sentAt = [&](std::int64_t offset) {
        int n = 0;
        for (const auto& sent : bridge_.sent()) n += std::get<catalog_request::Page>(sent.request).offset == offset;
        return n;
    };
    auto enumerator = enumeratorFor("albums");
    auto first = std::make_shared<PageObserver>();
    enumerator->enumerateItems(first, fp::initialPageSortedByName);
    auto outcome = first->wait();
    ASSERT_TRUE(outcome.nextPage && *outcome.nextPage);
    // Asked for before the host asks.
    ASSERT_TRUE(eventually([&] { return sentAt(128) == 1; }));

    // The host asks for the page after `previous`; its only item's identifier, or "" with a failure.
    const auto onlyItemOfPageAfter = [&](const auto& previous, auto& page) -> std::string {
        auto observer = std::make_shared<PageObserver>();
        enumerator->enumerateItems(observer, **previous.nextPage);
        page = observer->wait();
        EXPECT_FALSE(page.error);
        EXPECT_EQ(page.batches.size(), 1u);
        if (page.error || page.batches.size() != 1 || page.batches[0].size() != 1) return "";
        return page.batches[0][0]->itemIdentifier();
    };

    // The host's request for it is not answered with the failure asked ahead: it is asked for again.
    auto next = outcome;
    EXPECT_EQ(onlyItemOfPageAfter(outcome, next), "file/albums/128");
    // One request was sent ahead and failed, the other was sent for the host. A count of 1 would
    // mean that the early failure had been passed on or that nothing was asked ahead.
    EXPECT_EQ(sentAt(128), 2);
    ASSERT_TRUE(next.nextPage && *next.nextPage);

    // A page asked for ahead that succeeded answers the host's request, which sends nothing.
    ASSERT_TRUE(eventually([&] { return sentAt(640) == 1; }));
    // The copy only gives the variable its type; the call below overwrites it with the new
    // outcome.
    auto last = next;
    EXPECT_EQ(onlyItemOfPageAfter(next, last), "file/albums/640");
    EXPECT_EQ(sentAt(640), 1);

    // The end of the listing cancels the page still asked for ahead.
    ASSERT_TRUE(eventually([&] { return sentAt(1152) == 1; }));
    // arrived() does not wait, so this shows that the request is still open just before
    // invalidate() and that the cancellation comes from that call.
    EXPECT_FALSE(lastCancelled.arrived());
    enumerator->invalidate();
    EXPECT_TRUE(lastCancelled.wait());
}

TEST_F(AlbumEnumeratorTest, AfterALaterPageThePagesAfterTheNextAreAskedForAndAWrongGuessIsGivenUp) {
    pagesAhead_ = true;
    // 0 -> 128 -> 640 -> 1000 (shorter than the pages before) -> end. After 640 the next page and the
    // three after it are on their way; the guess 1152 waits until it is given up.
    Delivered<bool> guessGivenUp;
    bridge_.setAnswer([&](const CatalogRequest& request, const std::optional<fs::path>&,
                          std::stop_token stop) -> platform::Result<CatalogReply> {
        const auto& asked = std::get<catalog_request::Page>(request);
        if (asked.offset == 1152) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
            guessGivenUp.deliver(true);
            return platform::cancellationError();
        }
        CatalogReply reply = replyWith({fileRecord("file/albums/" + std::to_string(asked.offset), "albums",
                                                   std::to_string(asked.offset) + ".jpg", 1)});
        reply.anchor = "A";
        // Offsets missing from the map get no next offset and so end the listing. That covers the
        // true last page at 1000 and also the guesses 1664 and 2176, which are answered at once.
        const std::map<std::int64_t, std::int64_t> next{{0, 128}, {128, 640}, {640, 1000}};
        if (auto it = next.find(asked.offset); it != next.end()) reply.nextOffset = it->second;
        return reply;
    });
    const auto sentAt = [&](std::int64_t offset) {
        int n = 0;
        for (const auto& sent : bridge_.sent()) n += std::get<catalog_request::Page>(sent.request).offset == offset;
        return n;
    };
    auto enumerator = enumeratorFor("albums");
    auto take = [&](const fp::Page& page) {
        auto observer = std::make_shared<PageObserver>();
        enumerator->enumerateItems(observer, page);
        return observer->wait();
    };
    auto first = take(fp::initialPageSortedByName);
    ASSERT_TRUE(first.nextPage && *first.nextPage);
    auto second = take(**first.nextPage);
    ASSERT_TRUE(second.nextPage && *second.nextPage);
    // The second page ran from 128 to 640, a length of 512, and the guesses repeat that step: 640
    // + 512 = 1152, then 1664 and 2176. The requests go out in the background, hence the wait.
    ASSERT_TRUE(eventually([&] { return sentAt(640) == 1 && sentAt(1152) == 1 && sentAt(1664) == 1 && sentAt(2176) == 1; }));
    // 2176 + 512 = 2688 would be a fourth guess, one more than is asked for ahead.
    EXPECT_EQ(sentAt(2688), 0);
    // This page ends at 1000 and not at the guessed 1152, a step of 360 in place of 512. The guess
    // no longer matches the listing, so its request has to be cancelled.
    auto third = take(**second.nextPage);
    ASSERT_TRUE(third.nextPage && *third.nextPage);
    EXPECT_EQ(sentAt(640), 1);
    EXPECT_TRUE(guessGivenUp.wait());
    auto fourth = take(**third.nextPage);
    ASSERT_EQ(fourth.batches.size(), 1u);
    ASSERT_EQ(fourth.batches[0].size(), 1u);
    EXPECT_EQ(fourth.batches[0][0]->itemIdentifier(), "file/albums/1000");
    // Asked for once in total, whether ahead or at the host's request.
    EXPECT_EQ(sentAt(1000), 1);
    ASSERT_TRUE(fourth.nextPage.has_value());
    // The first page ran from 0 to 128; repeating that step would have asked for 128 + 128 = 256.
    EXPECT_FALSE(fourth.nextPage->has_value());
    // The first page is shorter than the later ones: nothing was guessed from it.
    EXPECT_EQ(sentAt(256), 0);
}

TEST_F(AlbumEnumeratorTest, AnInvalidatedEnumeratorDropsTheReplyInFlight) {
    // The two signals fix the order: `asked` shows that the request has reached the bridge, then
    // the enumerator is invalidated, and only then does `release` let the reply return.
    Delivered<bool> release;
    Delivered<bool> asked;
    bridge_.setAnswer([&](const CatalogRequest&, const std::optional<fs::path>&, std::stop_token) -> platform::Result<CatalogReply> {
        asked.deliver(true);
        release.wait();
        return replyWith({folderRecord("year:2020", "albums", "2020")});
    });
    auto enumerator = enumeratorFor("albums");
    auto observer = std::make_shared<PageObserver>();
    enumerator->enumerateItems(observer, fp::initialPageSortedByName);
    ASSERT_TRUE(asked.wait());
    enumerator->invalidate();
    release.deliver(true);
    auto outcome = observer->wait();
    ASSERT_TRUE(outcome.error);
    // The observer still gets its finishing call, with Cocoa's code for a cancelled operation, and
    // the folder in the late reply is not handed over.
    EXPECT_TRUE(outcome.error->is(platform::kCocoaErrorDomain, 3072));
    EXPECT_TRUE(outcome.batches.empty());

    // Later calls are refused before anything is sent.
    const std::size_t before = bridge_.count();
    auto later = std::make_shared<ChangesObserver>();
    enumerator->enumerateChanges(later, platform::toBytes("A"));
    ASSERT_TRUE(later->wait().error);
    EXPECT_TRUE(later->outcome.error->is(platform::kCocoaErrorDomain, 3072));
    EXPECT_EQ(bridge_.count(), before);
}

TEST_F(AlbumEnumeratorTest, ChangesFinishAtTheServersAnchor) {
    CatalogReply updated = replyWith({folderRecord("albums", "root", "Alba", 1)});
    updated.anchor = "NEXT";
    bridge_.reply(updated);
    auto outcome = changes("working-set", platform::toBytes("FROM"));
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(outcome.updates.size(), 1u);
    EXPECT_EQ(outcome.updates[0][0]->filename(), "Alba");
    EXPECT_EQ(outcome.anchor, platform::toBytes("NEXT"));
    // The field is an optional, so this also fails when no finishing call with an anchor has set
    // it.
    EXPECT_EQ(outcome.moreComing, false);
    EXPECT_EQ(outcome.deletions, 0);
    // Kept in a named variable because the pointer taken below leads into this copy; a temporary
    // would be gone by the time it is read.
    const auto all = bridge_.sent();
    auto* sent = std::get_if<catalog_request::Changes>(&all.back().request);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(*sent, (catalog_request::Changes{"working-set", "FROM"}));
    EXPECT_EQ(bridge_.sent().back().timeout, 15s);

    // A reply with no records still finishes with its anchor, so a quiet folder is a success and
    // not an error.
    CatalogReply none = replyWith({});
    none.anchor = "SAME";
    bridge_.reply(none);
    auto quiet = changes("albums", platform::toBytes("SAME"));
    EXPECT_TRUE(quiet.updates.empty());
    EXPECT_EQ(quiet.anchor, platform::toBytes("SAME"));

    // No anchor in the reply: expired.
    bridge_.reply(replyWith({folderRecord("albums", "root", "Alba", 1)}));
    auto noAnchor = changes("albums", platform::toBytes("X"));
    ASSERT_TRUE(noAnchor.error);
    EXPECT_TRUE(noAnchor.error->is(platform::kFileProviderErrorDomain, -1002));
    // The reply did hold a record, so the anchor has to be checked before any update is handed to
    // the observer.
    EXPECT_TRUE(noAnchor.updates.empty());

    // An anchor that is no UTF-8 text is expired without a request.
    const std::size_t before = bridge_.count();
    // The bytes 0xff and 0xfe never occur in UTF-8, and the request carries the anchor as text.
    auto bad = changes("albums", platform::Bytes{0xff, 0xfe});
    ASSERT_TRUE(bad.error);
    EXPECT_TRUE(bad.error->is(platform::kFileProviderErrorDomain, -1002));
    EXPECT_EQ(bridge_.count(), before);
}

TEST_F(AlbumEnumeratorTest, ServerFailuresReachTheObserverUnchanged) {
    const platform::Error stale = platform::makeError(platform::kFileProviderErrorDomain, -1002, "stale");
    bridge_.setAnswer([&](const CatalogRequest&, const std::optional<fs::path>&, std::stop_token) -> platform::Result<CatalogReply> {
        return stale;
    });
    EXPECT_EQ(changes("albums", platform::toBytes("OLD")).error, stale);
    EXPECT_EQ(page("albums", fp::initialPageSortedByName).error, stale);

    // Works although the extension already exists, because the environment reads this member each
    // time it is asked for the bridge directory.
    bridgeError_ = bridgeUnreachableError();
    EXPECT_EQ(page("albums", fp::initialPageSortedByName).error, bridgeUnreachableError());
}

TEST_F(AlbumEnumeratorTest, TheCurrentAnchorIsTheRevisionFileAsWritten) {
    auto enumerator = enumeratorFor("albums");
    auto current = [&] {
        Delivered<std::optional<fp::SyncAnchor>> got;
        enumerator->currentSyncAnchor([&](std::optional<fp::SyncAnchor> a) { got.deliver(a); });
        // Checked without waiting: the callback must have run before currentSyncAnchor returned.
        EXPECT_TRUE(got.arrived()) << "answered on the calling thread";
        // Two optionals are folded into one: no delivery and a delivered empty anchor both come
        // back as no anchor.
        return got.wait().value_or(std::nullopt);
    };
    EXPECT_FALSE(current());
    ASSERT_TRUE(platform::atomicWriteFile(bridgeDir_ / "revision", "0F2C3E8A-0000-4000-8000-000000000001\n"));
    // The final newline is part of the anchor, so the file's bytes are passed on untrimmed. The
    // same enumerator sees each change to the file, which means that it reads the file anew on
    // each call.
    EXPECT_EQ(current(), platform::toBytes("0F2C3E8A-0000-4000-8000-000000000001\n"));
    ASSERT_TRUE(platform::atomicWriteFile(bridgeDir_ / "revision", std::string("\xff\xfe", 2)));
    EXPECT_FALSE(current());
    fs::remove(bridgeDir_ / "revision");
    EXPECT_FALSE(current());
    EXPECT_EQ(bridge_.count(), 0u);
}

TEST_F(AlbumEnumeratorTest, OnlyFolderIdentifiersGetAnEnumerator) {
    // A file's identifier is refused like an unknown one, since it names nothing that can be
    // listed, and a year folder needs a usable year, which 0 is not.
    for (const char* id : {"file/albums/eA==", "no-such-folder", "", "year:0"}) {
        SCOPED_TRACE(id);
        auto made = extension().enumerator(id);
        ASSERT_FALSE(made.ok());
        EXPECT_TRUE(made.error().is(platform::kFileProviderErrorDomain, -1005));
        EXPECT_TRUE(made.error().userInfo.empty());
    }
    EXPECT_TRUE(extension().enumerator("root").ok());
    EXPECT_TRUE(extension().enumerator("working-set").ok());
}

}  // namespace
}  // namespace quillmere::testing
