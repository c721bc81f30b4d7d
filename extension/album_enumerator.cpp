/*
 * Answers a file provider's requests for a folder's items and changes by exchanging messages with
 * the catalog through the bridge directory. Listing and change requests become jobs on the
 * environment's pool, and each job keeps the enumerator alive until it ends. A page's reply yields
 * the cursor for the next one, and with pagesAhead set it also starts requests for the pages
 * likely to follow, which wait in ahead_ until the same request is made for real. lock_ guards
 * ahead_ and invalidated_, while each page ahead has its own mutex for its progress; the two are
 * never held together here.
 */
#include "extension/album_enumerator.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <stop_token>
#include <limits>

#include "extension/provider_item.hpp"
#include "platform/core/files.hpp"
#include "platform/core/json.hpp"
#include "platform/core/text.hpp"
#include "shared/catalog_bridge.hpp"

namespace quillmere {

namespace fp = platform::fileprovider;

namespace {

// "revision" holds a 36-character anchor; anything much larger is not one.
constexpr std::size_t kMaxRevisionFileBytes = 4096;
// Pages of a long listing on their way at once: the next one and those after it.
constexpr std::int64_t kPagesOnTheirWay = 4;

// A whole number from 0 to the largest 64-bit integer, however the JSON wrote it; absent otherwise.
std::optional<std::int64_t> wholeOffset(const platform::Json& value) {
    // Tested before the signed case, so a value above 9223372036854775807 is refused before any
    // signed read.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return v;
    }
    if (value.is_number_float()) {
        // Compared in floating point before any conversion: 2^63 itself is already out of range.
        const double v = value.get<double>();
        // The largest 64-bit integer has no exact double and would round up to 2^63, hence the
        // bound is 2^63 itself with >=. So 3.0 becomes 3, while 3.5, -1.0 and 1e19 are refused.
        if (!std::isfinite(v) || v < 0 || v != std::floor(v) || v >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    // Strings, booleans, null and the like end here, even a string of digits.
    return std::nullopt;
}

}  // namespace

// The cursor travels as JSON bytes that the caller hands back with its next request. Fields are
// found by name in decodeCursor, so their order does not matter.
platform::Result<fp::Page> AlbumEnumerator::encodeCursor(const Cursor& cursor) {
    platform::Json json = platform::Json::object();
    json["offset"] = cursor.offset;
    json["anchor"] = cursor.anchor;
    try {
        return platform::toBytes(platform::jsonDump(json));
    } catch (const std::exception& e) {
        // The anchor text is not valid UTF-8.
        return platform::decodingDataCorrupted(e.what());
    }
}

// Checks everything anew, since the bytes come back from outside this class. The errors differ in
// detail, but enumeratePage turns each of them into an expired page.
platform::Result<AlbumEnumerator::Cursor> AlbumEnumerator::decodeCursor(const fp::Page& page) {
    auto json = platform::jsonParse(platform::toString(page));
    if (!json) return json.error();
    auto reader = platform::JsonObjectReader::make(*json);
    if (!reader) return reader.error();
    const platform::Json* offset = reader->find("offset");
    if (!offset) return platform::decodingKeyNotFound("offset");
    auto whole = wholeOffset(*offset);
    if (!whole) return platform::decodingDataCorrupted("The offset is not a whole number in range.");
    auto anchor = reader->string("anchor");
    if (!anchor) return anchor.error();
    return Cursor{*whole, *anchor};
}

// One request made in advance, shared between ahead_ and its pool job. Its state goes from queued
// to running to done, or from queued to taken when enumeratePage gets there first and the job then
// has nothing to do. The request is set before the object is shared and does not change
// afterwards.
struct AlbumEnumerator::PageAhead {
    enum class State { queued, running, done, taken };

    catalog_request::Page request;
    // Used without the mutex; a stop_source may be signalled from several threads.
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable done;
    State state = State::queued;                      // guarded by mutex
    // Empty until the state is done; afterwards it holds the reply or the error.
    std::optional<platform::Result<CatalogReply>> reply;  // guarded by mutex
    // Built by the pool job from the reply's records, so whoever takes the page need not convert
    // them. Stays empty if the request failed.
    std::vector<fp::ItemPointer> items;                   // guarded by mutex
};

namespace {
// The records of a reply as items, taken out of the reply.
std::vector<fp::ItemPointer> itemsOf(CatalogReply& reply) {
    std::vector<fp::ItemPointer> items;
    items.reserve(reply.records.size());
    for (auto& record : reply.records) items.push_back(std::make_shared<const ProviderItem>(std::move(record)));
    // The records have been moved from; the reply's offset and anchor remain usable.
    reply.records.clear();
    return items;
}
}  // namespace

AlbumEnumerator::AlbumEnumerator(PhotoFolder folder, std::shared_ptr<const ExtensionEnvironment> environment)
    : folder_(std::move(folder)), env_(std::move(environment)) {}

// Asks the remaining requests to stop but does not wait, because their jobs own all they use. No
// lock is needed: jobs that use the enumerator hold a reference to it, so none is left by now.
AlbumEnumerator::~AlbumEnumerator() {
    for (const auto& ahead : ahead_) ahead->stop.request_stop();
}

// Does not interrupt a page already being fetched for an observer: that request has no stop token,
// and a page taken from ahead_ is no longer in the list. Such a job finds the flag once its reply
// is in.
void AlbumEnumerator::invalidate() {
    std::lock_guard guard(lock_);
    invalidated_ = true;
    for (const auto& ahead : ahead_) ahead->stop.request_stop();
    ahead_.clear();
}

// Makes ahead_ match the wanted requests. If 300, 400, 500 and 600 were asked for, 300 has been
// taken and 400 to 700 are wanted under the same anchor, three go on and only 700 is started.
void AlbumEnumerator::startPagesAhead(const std::vector<catalog_request::Page>& requests,
                                      const std::filesystem::path& bridge, platform::Clock::Duration timeout) {
    std::vector<std::shared_ptr<PageAhead>> starting;
    {
        std::lock_guard guard(lock_);
        // Tested under the same lock that invalidate() holds while clearing, so no page can enter
        // the list after it was emptied.
        if (invalidated_) return;
        // A page asked for ahead that is still wanted goes on; the others are given up.
        std::vector<std::shared_ptr<PageAhead>> kept;
        for (auto& ahead : ahead_) {
            if (std::find(requests.begin(), requests.end(), ahead->request) != requests.end()) {
                // Leaves a null pointer in ahead_, which no other thread sees because the list is
                // replaced before the lock is released.
                kept.push_back(std::move(ahead));
            } else {
                ahead->stop.request_stop();
            }
        }
        for (const auto& request : requests) {
            // The search covers the requests just added as well, so one that is listed twice
            // starts once.
            const bool asked = std::any_of(kept.begin(), kept.end(), [&](const auto& a) { return a->request == request; });
            if (asked) continue;
            auto ahead = std::make_shared<PageAhead>();
            ahead->request = request;
            kept.push_back(ahead);
            starting.push_back(std::move(ahead));
        }
        ahead_ = std::move(kept);
    }
    // Posted after lock_ is released, so the pool is not called with it held.
    for (auto& ahead : starting) runPageAhead(std::move(ahead), bridge, timeout);
}

void AlbumEnumerator::runPageAhead(std::shared_ptr<PageAhead> ahead, const std::filesystem::path& bridge,
                                   platform::Clock::Duration timeout) {
    // Holds the environment, not the enumerator: a listing that ends never waits for its page ahead.
    startTask([ahead, env = env_, bridge, timeout] {
        {
            std::lock_guard guard(ahead->mutex);
            if (ahead->state == PageAhead::State::taken) return;  // asked for before it started
            ahead->state = PageAhead::State::running;
        }
        // The exchange runs without the mutex, so takePageAhead can meanwhile see the running
        // state and wait for the result.
        auto reply = env->exchange(ahead->request, bridge, std::nullopt, timeout, ahead->stop.get_token());
        std::vector<fp::ItemPointer> items;
        if (reply) items = itemsOf(*reply);
        {
            std::lock_guard guard(ahead->mutex);
            ahead->reply = std::move(reply);
            ahead->items = std::move(items);
            ahead->state = PageAhead::State::done;
        }
        ahead->done.notify_all();
    });
}

// Gives the page asked for ahead, waiting if its request is running, or nothing if there is none
// or it is still queued. This runs on a pool thread: were all of them waiting for queued jobs, no
// thread would be left to run those.
std::optional<AlbumEnumerator::TakenPage> AlbumEnumerator::takePageAhead(const catalog_request::Page& request) {
    std::shared_ptr<PageAhead> ahead;
    {
        std::lock_guard guard(lock_);
        auto found = std::find_if(ahead_.begin(), ahead_.end(), [&](const auto& a) { return a->request == request; });
        if (found == ahead_.end()) return std::nullopt;
        // Taken out under the lock, so a second request for the same page finds nothing and asks
        // for itself.
        ahead = std::move(*found);
        ahead_.erase(found);
    }
    std::unique_lock guard(ahead->mutex);
    if (ahead->state == PageAhead::State::queued) {
        // Still waiting for a thread: asking now is sooner than waiting for one.
        ahead->state = PageAhead::State::taken;
        return std::nullopt;
    }
    // The condition also covers a reply that arrived before the wait began, when the notification
    // is already past.
    ahead->done.wait(guard, [&] { return ahead->state == PageAhead::State::done; });
    return TakenPage{std::move(*ahead->reply), std::move(ahead->items)};
}

bool AlbumEnumerator::isInvalidated() const {
    std::lock_guard guard(lock_);
    return invalidated_;
}

void AlbumEnumerator::startTask(std::function<void()> job) {
    env_->pool->post(std::move(job));
}

void AlbumEnumerator::enumerateItems(std::shared_ptr<fp::EnumerationObserver> observer, fp::Page page) {
    // shared_from_this requires that a shared_ptr owns the enumerator. The captured copy keeps it,
    // and the observer, alive until the job has run.
    startTask([self = shared_from_this(), observer = std::move(observer), page = std::move(page)] {
        self->enumeratePage(*observer, page);
    });
}

void AlbumEnumerator::enumerateChanges(std::shared_ptr<fp::ChangeObserver> observer, fp::SyncAnchor anchor) {
    startTask([self = shared_from_this(), observer = std::move(observer), anchor = std::move(anchor)] {
        self->enumerateChangesNow(*observer, anchor);
    });
}

void AlbumEnumerator::currentSyncAnchor(std::function<void(std::optional<fp::SyncAnchor>)> completion) {
    // Answered on the caller's thread before returning, without the pool or an exchange.
    completion(currentRevisionAnchor());
}

// Reads the anchor from the revision file in the bridge directory. Every failure, from a missing
// directory to text that is not UTF-8, gives no anchor instead of an error. The text is not
// trimmed, so each byte of it counts.
std::optional<fp::SyncAnchor> AlbumEnumerator::currentRevisionAnchor() const {
    auto bridge = env_->bridgeDirectory();
    if (!bridge) return std::nullopt;
    auto dir = platform::openDirectoryNoFollow(*bridge);
    if (!dir) return std::nullopt;
    auto text = platform::readFileAt(dir->get(), "revision", kMaxRevisionFileBytes);
    if (!text || !platform::isValidUtf8(*text)) return std::nullopt;
    return platform::toBytes(*text);
}

// Each path ends in exactly one finish call, and items are delivered only when nothing can fail
// any more.
void AlbumEnumerator::enumeratePage(fp::EnumerationObserver& observer, const fp::Page& page) {
    if (isInvalidated()) return observer.finishEnumeratingWithError(platform::cocoaError(platform::cocoa_error::userCancelled));
    catalog_request::Page request;
    request.folder = folder_.itemIdentifier();
    if (!fp::isInitialPage(page)) {
        // The sort order of the two first pages is the server's either way.
        auto cursor = decodeCursor(page);
        if (!cursor) return observer.finishEnumeratingWithError(fp::pageExpiredError());
        request.offset = cursor->offset;
        request.anchor = cursor->anchor;
    }
    auto bridge = env_->bridgeDirectory();
    if (!bridge) return observer.finishEnumeratingWithError(bridge.error());
    const auto timeout = folder_.kind() == PhotoFolder::Kind::workingSet ? extension_deadline::workingSetPage
                                                                          : extension_deadline::page;
    // A page asked for ahead that failed is asked for again: asking now may well succeed.
    std::optional<TakenPage> taken = takePageAhead(request);
    // Remembered separately, because taken->reply is moved from in the next statement and the
    // items are chosen by it at the end.
    const bool cameAhead = taken && taken->reply;
    platform::Result<CatalogReply> reply =
        cameAhead ? std::move(taken->reply) : env_->exchange(request, *bridge, std::nullopt, timeout, {});
    if (!reply) return observer.finishEnumeratingWithError(reply.error());
    // Asked again because the exchange may have taken long; a listing invalidated meanwhile must
    // not deliver items.
    if (isInvalidated()) return observer.finishEnumeratingWithError(platform::cocoaError(platform::cocoa_error::userCancelled));

    std::optional<fp::Page> next;
    // Without both values there is no next page, and the empty next below ends the listing.
    if (reply->nextOffset && reply->anchor) {
        auto encoded = encodeCursor(Cursor{*reply->nextOffset, *reply->anchor});
        if (!encoded) return observer.finishEnumeratingWithError(encoded.error());
        next = std::move(*encoded);
    }
    if (env_->pagesAhead) {
        std::vector<catalog_request::Page> wanted;
        if (reply->nextOffset && reply->anchor) {
            wanted.push_back(catalog_request::Page{request.folder, *reply->nextOffset, *reply->anchor});
            // Later pages are of one length: the few pages after the next are asked for too, so that
            // the server reads a long listing's pages side by side. Should the guess be wrong, their
            // replies are never taken.
            const std::int64_t length = *reply->nextOffset - request.offset;
            if (request.offset > 0 && length > 0) {
                for (std::int64_t k = 1; k < kPagesOnTheirWay; ++k) {
                    wanted.push_back(catalog_request::Page{request.folder, *reply->nextOffset + k * length, *reply->anchor});
                }
            }
        }
        // Called even with an empty list, which stops any guesses left over at the end of a
        // listing. It comes before the delivery, so the next pages are under way while the
        // observer takes this one.
        startPagesAhead(wanted, *bridge, timeout);
    }
    std::vector<fp::ItemPointer> items = cameAhead ? std::move(taken->items) : itemsOf(*reply);
    observer.didEnumerateItems(std::move(items));
    observer.finishEnumeratingUpToPage(std::move(next));
}

void AlbumEnumerator::enumerateChangesNow(fp::ChangeObserver& observer, const fp::SyncAnchor& anchor) {
    if (isInvalidated()) return observer.finishEnumeratingWithError(platform::cocoaError(platform::cocoa_error::userCancelled));
    const std::string anchorText = platform::toString(anchor);
    // The anchor goes into the request as text, so bytes that are not UTF-8 are reported as an
    // expired anchor before anything is sent.
    if (!platform::isValidUtf8(anchorText)) return observer.finishEnumeratingWithError(fp::syncAnchorExpiredError());
    auto bridge = env_->bridgeDirectory();
    if (!bridge) return observer.finishEnumeratingWithError(bridge.error());
    catalog_request::Changes request{folder_.itemIdentifier(), anchorText};
    auto reply = env_->exchange(request, *bridge, std::nullopt, extension_deadline::changes, {});
    if (!reply) return observer.finishEnumeratingWithError(reply.error());
    // Without a new anchor there is no point to continue from, so the old one is reported as
    // expired.
    if (!reply->anchor) return observer.finishEnumeratingWithError(fp::syncAnchorExpiredError());
    if (isInvalidated()) return observer.finishEnumeratingWithError(platform::cocoaError(platform::cocoa_error::userCancelled));
    // With no changed records only the new anchor is reported.
    if (!reply->records.empty()) {
        std::vector<fp::ItemPointer> items;
        items.reserve(reply->records.size());
        for (const auto& record : reply->records) items.push_back(std::make_shared<const ProviderItem>(record));
        observer.didUpdateItems(std::move(items));
    }
    // The false says that no more changes are coming: one reply holds them all.
    observer.finishEnumeratingChangesUpToSyncAnchor(platform::toBytes(*reply->anchor), false);
}

}  // namespace quillmere
