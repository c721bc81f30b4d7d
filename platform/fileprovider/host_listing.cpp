// Listings: paging a folder's enumerator, the cached listings and what lookup, getattr, opendir and
// readdir answer from them.
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fileprovider/host_core.hpp"

namespace platform::fileprovider {

// Serves directory metadata requests from cached folder listings, with names usable as one path
// component of at most 255 bytes. A request goes through withListing, which answers from the cache
// or joins a ListingRun; the run pages the enumerator and hands its Listing to finishListing,
// which updates the shared state and wakes the waiters. HostCore's mutex_ guards that state, and
// methods ending in Locked expect it held. Waiter callbacks lock it themselves, so they run after
// it is released. Kernel notices are likewise collected under the lock and sent afterwards.
// Directory reads use a fixed snapshot taken at opendir.
bool isUsableEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------------
// Listing

std::size_t Listing::slotOf(const std::vector<std::uint32_t>& table, std::string_view key, bool byName) const {
    // Linear probing from the key's hash. The mask works because rebuild makes the table size a
    // power of two: with 16 slots the mask is 15. The loop ends only at the key or at an empty
    // slot, so the table must keep at least one empty slot, which the half-full limit in add and
    // replace provides.
    const std::size_t mask = table.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(key) & mask;
    // A removed slot does not end the search, since the key may sit behind it. If the key is
    // absent, the first removed slot is returned for reuse: with slot 5 removed, 6 holding another
    // key and 7 empty, a key hashing to 5 gets slot 5.
    std::optional<std::size_t> firstRemoved;
    for (;;) {
        const std::uint32_t value = table[slot];
        if (value == kEmpty) return firstRemoved.value_or(slot);
        if (value == kRemoved) {
            if (!firstRemoved) firstRemoved = slot;
        } else {
            // Removed slots are skipped above, so the null entry that remove leaves behind is not
            // dereferenced here.
            const ItemRef& item = entries_[value - 1];
            if ((byName ? item->name() : item->identifier()) == key) return slot;
        }
        slot = (slot + 1) & mask;
    }
}

std::optional<std::uint32_t> Listing::positionOf(const std::vector<std::uint32_t>& table, std::string_view key,
                                                 bool byName) const {
    // An empty table has no slot to probe, and its size minus one would wrap around to a huge
    // mask.
    if (table.empty()) return std::nullopt;
    const std::uint32_t value = table[slotOf(table, key, byName)];
    if (value == kEmpty || value == kRemoved) return std::nullopt;
    return value - 1;
}

void Listing::insertPosition(std::vector<std::uint32_t>& table, std::string_view key, bool byName,
                             std::uint32_t position) {
    // Slots hold the position plus one, which positionOf undoes: position 4 is stored as 5. The
    // table must already have room, because nothing here grows it.
    table[slotOf(table, key, byName)] = position + 1;
}

void Listing::erasePosition(std::vector<std::uint32_t>& table, std::string_view key, bool byName) {
    const std::size_t slot = slotOf(table, key, byName);
    // The slot becomes kRemoved rather than kEmpty. An empty slot would cut the probe chain and
    // hide keys that were placed further along it.
    if (table[slot] != kEmpty && table[slot] != kRemoved) table[slot] = kRemoved;
}

// Sizes both tables for at least count items and refills them from entries_, which also clears out
// the removed slots. Positions may change, so callers must not keep one across this call.
void Listing::rebuild(std::size_t count) {
    // Holes left by remove are squeezed out once they outweigh the live items: 100 entries with 10
    // live exceed 2 * 10 + 64 = 84 and are compacted. The order of the remaining items is kept.
    if (entries_.size() > 2 * count_ + 64) {
        std::erase(entries_, nullptr);
    }
    // Doubling from 16 leaves spare room beyond the half-full limit: for 9 items the target is 20,
    // which gives 32 slots.
    std::size_t capacity = 16;
    while (capacity < 2 * std::max(count, count_) + 2) capacity *= 2;
    byId_.assign(capacity, kEmpty);
    byName_.assign(capacity, kEmpty);
    usedSlots_ = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i]) continue;
        insertPosition(byId_, entries_[i]->identifier(), false, static_cast<std::uint32_t>(i));
        insertPosition(byName_, entries_[i]->name(), true, static_cast<std::uint32_t>(i));
        ++usedSlots_;
    }
}

ItemRef Listing::find(std::string_view identifier) const {
    auto position = positionOf(byId_, identifier, false);
    return position ? entries_[*position] : nullptr;
}

ItemRef Listing::findName(std::string_view name) const {
    auto position = positionOf(byName_, name, true);
    return position ? entries_[*position] : nullptr;
}

bool Listing::add(ItemRef item) {
    // Both keys must be free, so an identifier or a name already present leaves the listing
    // unchanged and the caller gets false.
    if (find(item->identifier()) || findName(item->name())) return false;
    // At most half of each table in use, removed slots included.
    if (2 * (usedSlots_ + 1) > byId_.size()) rebuild(count_ + 1);
    // Read after the possible rebuild, since compaction can shorten entries_ and shift the next
    // free position.
    const auto position = static_cast<std::uint32_t>(entries_.size());
    insertPosition(byId_, item->identifier(), false, position);
    insertPosition(byName_, item->name(), true, position);
    ++usedSlots_;
    ++count_;
    itemBytes_ += item->footprint();
    // Pushed last, because the lines above still read the item. Until then both tables refer to a
    // position one past the end of entries_, so no lookup may come in between.
    entries_.push_back(std::move(item));
    return true;
}

// Swaps in a new state of an item already listed, found by identifier. It keeps its position and
// so its place in the order. An unknown identifier, or a new name held by another item, returns
// false with nothing changed.
bool Listing::replace(ItemRef item) {
    auto position = positionOf(byId_, item->identifier(), false);
    if (!position) return false;
    ItemRef& entry = entries_[*position];
    if (item->name() != entry->name()) {
        if (findName(item->name())) return false;
        // The old name has to leave the table while the entry still carries it, because the probe
        // compares against the entry's current name.
        erasePosition(byName_, entry->name(), true);
        // The name's new slot may be a fresh one: the tables stay at most half used.
        if (2 * (usedSlots_ + 1) > byName_.size()) {
            itemBytes_ -= entry->footprint();
            itemBytes_ += item->footprint();
            // The new item goes in before the rebuild, which reads names from entries_. The
            // reference must not be used afterwards, as compaction may move the entries.
            entry = std::move(item);
            rebuild(count_);
            return true;
        }
        // usedSlots_ grows although the item count does not, because the old name's slot stays
        // occupied as removed. One counter serves both tables as an upper bound.
        ++usedSlots_;
        insertPosition(byName_, item->name(), true, *position);
    }
    itemBytes_ -= entry->footprint();
    itemBytes_ += item->footprint();
    entry = std::move(item);
    return true;
}

ItemRef Listing::remove(std::string_view identifier) {
    auto position = positionOf(byId_, identifier, false);
    if (!position) return nullptr;
    // Out of the tables first: their probes read the entries.
    erasePosition(byId_, identifier, false);
    erasePosition(byName_, entries_[*position]->name(), true);
    // Leaves a null hole instead of shifting the later entries, so the positions stored in the
    // tables stay valid. usedSlots_ is not lowered, because the removed slots still lengthen
    // probes until the next rebuild.
    ItemRef item = std::move(entries_[*position]);
    entries_[*position] = nullptr;
    --count_;
    itemBytes_ -= item->footprint();
    return item;
}

std::vector<ItemRef> Listing::inOrder() const {
    std::vector<ItemRef> items;
    items.reserve(count_);
    forEach([&](const ItemRef& item) { items.push_back(item); });
    return items;
}

std::size_t Listing::footprint() const {
    // Counts vector capacity rather than size, because reserved memory is held too.
    // trimListingsLocked adds up this figure to compare it with the memory limit.
    return sizeof(Listing) + itemBytes_ + entries_.capacity() * sizeof(ItemRef) +
           (byId_.capacity() + byName_.capacity()) * sizeof(std::uint32_t);
}

namespace {
// In seconds, the unit of libfuse's timeouts. A name that was not found is remembered by the
// kernel for this long.
constexpr double kNegativeEntryTimeout = 1.0;

Error stoppingError() { return posixError(ENOTCONN); }
}  // namespace

// One listing of one folder: the current sync anchor, then every page from the first to the last. An
// expired page starts the whole listing again, a bounded number of times.
class ListingRun : public std::enable_shared_from_this<ListingRun> {
public:
    // The parent text is allocated once, and each item made by onItems receives the same pointer.
    ListingRun(std::shared_ptr<HostCore> core, ItemIdentifier folder)
        : core_(std::move(core)), folder_(std::move(folder)), parent_(std::make_shared<const std::string>(folder_)) {}

    // Expects the caller to hold a listing slot. Both failures here go through finish, so the
    // waiters are answered and the slot is given back.
    void start() {
        auto made = core_->extension_->enumerator(folder_);
        if (!made) return finish(made.error());
        enumerator_ = made.value();
        if (!enumerator_) return finish(errorForNonExistentItem(folder_));
        beginRound();
    }

    void onItems(std::uint64_t round, std::vector<ItemPointer> items) {
        std::lock_guard lock(mutex_);
        // Each restart raises round_, so answers that belong to an abandoned round are dropped
        // instead of being mixed into the new one.
        if (round != round_) return;
        for (const auto& item : items) {
            // Null items are skipped. The rest are collected across pages and become a Listing
            // when the last page has arrived.
            if (item) items_.push_back(HostItem::from(*item, parent_));
        }
    }

    void onFinished(std::uint64_t round, std::optional<Page> next) {
        {
            std::lock_guard lock(mutex_);
            if (round != round_) return;
        }
        if (next) {
            // A new page is asked from a pool thread, so an extension that answers on the calling
            // thread does not nest one page inside the other.
            auto self = shared_from_this();
            // Moved into the posted job, so the page outlives this call.
            Page page = std::move(*next);
            core_->post([self, round, page = std::move(page)] { self->requestPage(round, page); });
            return;
        }
        auto listing = std::make_shared<Listing>();
        {
            std::lock_guard lock(mutex_);
            // This is the anchor fetched before the first page, so changes made on the server
            // during paging lie after it. It may be absent, and listingUsableLocked then limits
            // the listing to a short life.
            listing->anchor = anchor_;
            for (auto& item : items_) {
                // An item the kernel could not show is left out rather than shown wrongly.
                if (!isUsableEntryName(item->name())) continue;
                // Two items of one name: the first listed keeps it.
                listing->add(std::move(item));
            }
            items_.clear();
        }
        finish(listing);
    }

    void onError(std::uint64_t round, Error error) {
        bool restart = false;
        {
            std::lock_guard lock(mutex_);
            if (round != round_) return;
            // An expired anchor restarts the listing while restarts_ is below the limit: with
            // listingRestarts at 2, the run makes at most three rounds. Other errors, and an
            // expiry past the limit, end the run.
            if (error.is(kFileProviderErrorDomain, fp_error::syncAnchorExpired) &&
                restarts_ < core_->config_.listingRestarts) {
                ++restarts_;
                restart = true;
            } else {
                // Rounds count up from 1, so 0 matches none of them and late answers to this run
                // are ignored.
                round_ = 0;
            }
        }
        if (!restart) return finish(std::move(error));
        auto self = shared_from_this();
        core_->post([self] { self->beginRound(); });
    }

private:
    void beginRound() {
        std::uint64_t round;
        // Read before taking the run's own mutex, so HostCore's lock is not acquired inside it.
        // finishListing compares this count with the one at the end to detect changes applied in
        // between.
        const std::uint64_t applied = core_->changesApplied();
        {
            std::lock_guard lock(mutex_);
            round = ++round_;
            // A restart begins from nothing: items and anchor of the abandoned round must not
            // reach the new listing.
            items_.clear();
            anchor_.reset();
            changesAtStart_ = applied;
        }
        auto self = shared_from_this();
        enumerator_->currentSyncAnchor([self, round](std::optional<SyncAnchor> anchor) {
            {
                std::lock_guard lock(self->mutex_);
                if (round != self->round_) return;
                self->anchor_ = std::move(anchor);
            }
            // The first page is requested only after the anchor has been stored, and from a pool
            // thread, so an enumerator that answers synchronously does not nest calls.
            self->core_->post([self, round] { self->requestPage(round, initialPageSortedByName); });
        });
    }

    void requestPage(std::uint64_t round, const Page& page);

    void finish(Result<std::shared_ptr<Listing>> result) {
        // The first result wins. finishListing releases a listing slot, so a second call for the
        // same run would give back one slot too many.
        if (finished_.exchange(true)) return;
        // Null when start failed before it obtained an enumerator.
        if (enumerator_) enumerator_->invalidate();
        std::uint64_t applied;
        {
            std::lock_guard lock(mutex_);
            applied = changesAtStart_;
        }
        core_->finishListing(folder_, std::move(result), applied);
    }

    std::shared_ptr<HostCore> core_;
    ItemIdentifier folder_;
    SharedText parent_;  // shared by the items of the listing
    std::shared_ptr<Enumerator> enumerator_;
    std::mutex mutex_;
    std::uint64_t round_ = 0;
    int restarts_ = 0;
    std::optional<SyncAnchor> anchor_;
    std::vector<ItemRef> items_;
    std::uint64_t changesAtStart_ = 0;
    std::atomic<bool> finished_{false};
};

namespace {
// Receives the answers for one page of one round. Its shared pointer keeps the run alive while the
// extension holds the observer, and the first finishing call closes it: later items, finishes or
// errors are ignored.
class PageObserver : public EnumerationObserver {
public:
    PageObserver(std::shared_ptr<ListingRun> run, std::uint64_t round) : run_(std::move(run)), round_(round) {}
    void didEnumerateItems(std::vector<ItemPointer> items) override {
        if (!done_) run_->onItems(round_, std::move(items));
    }
    void finishEnumeratingUpToPage(std::optional<Page> nextPage) override {
        if (!done_.exchange(true)) run_->onFinished(round_, std::move(nextPage));
    }
    void finishEnumeratingWithError(Error error) override {
        if (!done_.exchange(true)) run_->onError(round_, std::move(error));
    }

private:
    std::shared_ptr<ListingRun> run_;
    std::uint64_t round_;
    std::atomic<bool> done_{false};
};
}  // namespace

void ListingRun::requestPage(std::uint64_t round, const Page& page) {
    enumerator_->enumerateItems(std::make_shared<PageObserver>(shared_from_this(), round), page);
}

// ---------------------------------------------------------------------------------------------------
// Load limits

void HostCore::acquireListingSlot(std::function<void()> job) {
    // Runs the job at once on the calling thread if a slot is free, otherwise queues it. With a
    // limit of 2, the third job waits until one of the others calls releaseListingSlot. The lock
    // is dropped first because the job takes mutex_ itself.
    std::unique_lock lock(mutex_);
    if (listingSlotsInUse_ < config_.maxListingRequests) {
        ++listingSlotsInUse_;
        lock.unlock();
        job();
        return;
    }
    listingQueue_.push_back(std::move(job));
}

void HostCore::releaseListingSlot() {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (listingQueue_.empty()) {
            --listingSlotsInUse_;
            stateChanged_.notify_all();
            return;
        }
        // listingSlotsInUse_ stays as it is: the finished job's slot is reused, so no newcomer can
        // take it ahead of the queue.
        next = std::move(listingQueue_.front());  // the slot passes to the next job
        listingQueue_.pop_front();
    }
    // Posted rather than called, so a chain of queued listings does not grow the stack of the one
    // that just ended.
    post(std::move(next));
}

// Same scheme as the listing slots, with its own count and queue, so content fetches and listings
// do not use up each other's slots. Each job that gets to run must be matched by one
// releaseFetchSlot.
void HostCore::acquireFetchSlot(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (fetchSlotsInUse_ < config_.maxContentFetches) {
        ++fetchSlotsInUse_;
        lock.unlock();
        job();
        return;
    }
    fetchQueue_.push_back(std::move(job));
}

void HostCore::releaseFetchSlot() {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (fetchQueue_.empty()) {
            --fetchSlotsInUse_;
            stateChanged_.notify_all();
            return;
        }
        next = std::move(fetchQueue_.front());
        fetchQueue_.pop_front();
    }
    post(std::move(next));
}

// ---------------------------------------------------------------------------------------------------
// Cached listings

bool HostCore::listingUsableLocked(const Listing& listing) const {
    if (listing.stale) return false;
    // Without an anchor the change passes cannot keep the listing current; it serves briefly only.
    return listing.anchor.has_value() || clock_->now() - listing.takenAt < kUnanchoredFreshness;
}

// Calls done once the folder has an answer, either on this thread before returning or later from
// finishListing. Success does not promise that the listing is still cached when the callback locks
// again, so callbacks look it up afresh.
void HostCore::withListing(const ItemIdentifier& folder, const PendingPointer& waiter,
                           std::function<void(Status)> done) {
    bool start = false;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            lock.unlock();
            done(stoppingError());
            return;
        }
        auto it = listings_.find(folder);
        const bool cached = it != listings_.end();
        if (cached && listingUsableLocked(*it->second)) {
            // Marks the listing as just used, which keeps trimListingsLocked from dropping it
            // before the callback reads it.
            it->second->usedAt = clock_->now();
            lock.unlock();
            done(okStatus());
            return;
        }
        if (offlineLocked()) {
            lock.unlock();
            // While the server is unreachable: what is cached stays readable, the rest fails at once.
            done(cached ? okStatus() : Status(posixError(ENOTCONN)));
            return;
        }
        // The waiter is registered before the run starts, because a run may finish on this very
        // thread. Only the request that inserts the folder into listingRuns_ starts a run;
        // concurrent ones share its result.
        listingWaiters_[folder].push_back({waiter, std::move(done)});
        start = listingRuns_.insert(folder).second;
    }
    if (start) startListingRun(folder);
}

void HostCore::startListingRun(const ItemIdentifier& folder) {
    auto self = shared_from_this();
    acquireListingSlot([self, folder] {
        if (self->offline()) {
            // Queued while the server turned out to be unreachable: not asked again within the window.
            return self->finishListing(folder, Error(serverUnreachableError()), self->changesApplied());
        }
        auto run = std::make_shared<ListingRun>(self, folder);
        run->start();
    });
}

std::uint64_t HostCore::changesApplied() const {
    std::lock_guard lock(mutex_);
    return changesApplied_;
}

// Ends a run: publishes the listing or settles the error, passes on the slot and answers the
// waiters. It must be called once per run, with the run's slot held. Notices, memory release and
// callbacks wait until the lock is gone.
void HostCore::finishListing(const ItemIdentifier& folder, Result<std::shared_ptr<Listing>> result,
                             std::uint64_t changesAppliedAtStart) {
    std::vector<ListingWaiter> waiters;
    std::vector<std::pair<ListingWaiter, Status>> released;
    std::vector<KernelNotice> notices;
    Status status = okStatus();
    bool droppedListings = false;
    {
        std::lock_guard lock(mutex_);
        listingRuns_.erase(folder);
        auto w = listingWaiters_.find(folder);
        if (w != listingWaiters_.end()) {
            // This folder's waiters are taken out first, so the loop for an unreachable server
            // below meets only those of other folders.
            waiters = std::move(w->second);
            listingWaiters_.erase(w);
        }
        if (result.ok()) {
            std::shared_ptr<Listing> listing = result.value();
            listing->takenAt = clock_->now();
            listing->usedAt = listing->takenAt;
            listing->generation = nextGeneration_++;
            // A change applied while paging may be missing from some pages. If the count was 5 at
            // the start and is 6 now, the listing still answers the present waiters, but a later
            // online request lists the folder again.
            if (changesApplied_ != changesAppliedAtStart) listing->stale = true;
            // Items that left the folder since the last listing: those of the cached listing, or, after
            // it was dropped, those the kernel still holds.
            auto gone = [&](const ItemRef& item) {
                if (listing->find(item->identifier())) return;
                if (auto ino = knownInodeLocked(folder)) {
                    notices.push_back({KernelNotice::Kind::entry, *ino, 0, std::string(item->name()), {}});
                }
                ItemRef known = items_.find(item->identifier());
                // An item that meanwhile belongs to another folder has moved rather than vanished.
                // Its old name here is invalidated above, but its record and content stay.
                if (known && known->parent() == folder) {
                    const ItemIdentifier id(item->identifier());
                    eraseItemLocked(id);
                    dropContentLocked(id);
                }
            };
            auto old = listings_.find(folder);
            if (old != listings_.end()) {
                old->second->forEach(gone);
            } else if (auto dropped = droppedListings_.find(folder); dropped != droppedListings_.end()) {
                droppedListings_.erase(dropped);
                // Collected first, because gone erases from items_ and must not do so while that
                // container is being walked.
                std::vector<ItemRef> held;
                items_.forEach([&](const ItemRef& item) {
                    if (item->parent() == folder) held.push_back(item);
                });
                for (const auto& item : held) gone(item);
            }
            listings_[folder] = listing;
            listing->forEach([&](const ItemRef& item) { applyItemLocked(item, notices, true); });
            // Only the first anchor is adopted here. Later listings leave syncAnchor_ alone, so
            // their newer anchors do not skip changes that older cached listings may still need.
            if (!syncAnchor_ && listing->anchor) {
                syncAnchor_ = listing->anchor;
                followsChanges_ = true;
            }
            queueThumbnailsLocked(folder);
            droppedListings = trimListingsLocked(folder, notices);
        } else {
            const Error& error = result.error();
            const bool cached = listings_.count(folder) > 0;
            const bool unreachable = error.is(kFileProviderErrorDomain, fp_error::serverUnreachable);
            if (unreachable && cached) {
                status = okStatus();  // the stale listing stays readable
            } else {
                status = Status(error);
            }
            if (unreachable) {
                // The window starts now, even when the stale listing answers this folder's waiters.
                startOfflineWindowLocked();
                // Waiters of the other folders' listings (queued, or sent to the same server) are answered
                // now as well, instead of each waiting out the server's deadline. Their runs go on and
                // later waiters join them.
                for (auto& [other, list] : listingWaiters_) {
                    // Each folder is judged by its own cache: a folder with a listing, even a
                    // stale one, answers from it, and the others get the error.
                    const Status answer = listings_.count(other) ? okStatus() : Status(error);
                    for (auto& waiter : list) released.emplace_back(std::move(waiter), answer);
                }
                listingWaiters_.clear();
            }
            // The folder itself no longer exists, so its listing goes and the folder's item is
            // dropped with it.
            if (error.is(kFileProviderErrorDomain, fp_error::noSuchItem)) {
                listings_.erase(folder);
                dropItemLocked(folder, notices);
            }
        }
    }
    // The slot passes on only now: a queued listing must see the offline window that this one started.
    releaseListingSlot();
    sendNotices(std::move(notices));
    if (droppedListings) releaseFreedMemory();
    if (result.ok()) noteSuccess();
    // The callbacks lock mutex_ again to read the listing, so calling them under the lock would
    // deadlock.
    for (auto& waiter : waiters) waiter.done(status);
    for (auto& [waiter, answer] : released) waiter.done(answer);
}

// Returns the folder's contents as a fixed list, built on first use and shared by later opens
// until the listing changes. Without a cached listing it is a default, empty snapshot.
std::shared_ptr<const DirSnapshot> HostCore::snapshotLocked(const ItemIdentifier& folder) {
    auto it = listings_.find(folder);
    if (it == listings_.end()) return std::make_shared<DirSnapshot>();
    Listing& listing = *it->second;
    if (!listing.snapshot) {
        auto snapshot = std::make_shared<DirSnapshot>();
        snapshot->generation = listing.generation;
        snapshot->entries = listing.inOrder();
        listing.snapshot = snapshot;
    }
    return listing.snapshot;
}

void HostCore::applyItemLocked(const ItemRef& item, std::vector<KernelNotice>& notices, bool fromListing) {
    const std::string_view id = item->identifier();
    ItemRef prev;
    prev = items_.find(id);
    // The very same object is already stored, so there is nothing to compare or announce.
    if (prev && prev.get() == item.get()) return;
    const auto ino = knownInodeLocked(id);
    if (prev && (prev->parent() != item->parent() || prev->name() != item->name())) {
        // Must come before storeItemLocked: when no listing shows the item,
        // removeFromListingLocked reads the stored record to find the old name and parent.
        removeFromListingLocked(prev->parent(), id, notices);
    }
    storeItemLocked(item);
    if (prev && ino) {
        if (!item->isFolder() && !prev->sameContentVersion(*item)) {
            dropContentLocked(id);
            notices.push_back({KernelNotice::Kind::inode, *ino, 0, {}, {}});  // pages and attributes
        } else if (!(*prev == *item)) {
            notices.push_back({KernelNotice::Kind::inode, *ino, -1, {}, {}});  // attributes only
        }
    } else if (prev && !item->isFolder() && !prev->sameContentVersion(*item)) {
        dropContentLocked(id);
    }
    if (fromListing) return;
    auto lit = listings_.find(item->parent());
    if (lit == listings_.end()) return;
    Listing& listing = *lit->second;
    const bool listed = listing.find(id) != nullptr;
    if (!isUsableEntryName(item->name())) {
        if (listed) removeFromListingLocked(item->parent(), id, notices);
        return;
    }
    // Another item holding the name in the cached listing: a fresh listing sorts it out.
    if (!(listed ? listing.replace(item) : listing.add(item))) listing.stale = true;
    // A new generation and a cleared snapshot go together, so the next opendir builds a fresh
    // snapshot and sees that the kernel's directory cache is out of date. Handles already open
    // keep the old snapshot.
    listing.generation = nextGeneration_++;
    listing.snapshot.reset();
    if (auto parentIno = knownInodeLocked(item->parent())) {
        notices.push_back({KernelNotice::Kind::entry, *parentIno, 0, std::string(item->name()), {}});
        notices.push_back({KernelNotice::Kind::inode, *parentIno, 0, {}, {}});
    }
}

void HostCore::removeFromListingLocked(const std::string& folder, std::string_view identifier,
                                       std::vector<KernelNotice>& notices) {
    auto lit = listings_.find(folder);
    ItemRef removed = lit != listings_.end() ? lit->second->remove(identifier) : nullptr;
    if (!removed) {
        // No cached listing shows it (dropped since), but the kernel may still hold its name there.
        ItemRef known = itemLocked(identifier);
        auto ino = knownInodeLocked(folder);
        if (known && ino && known->parent() == folder) {
            notices.push_back({KernelNotice::Kind::entry, *ino, 0, std::string(known->name()), {}});
        }
        return;
    }
    Listing& listing = *lit->second;
    // Copied from the removed item, since the listing no longer holds it.
    const std::string name(removed->name());
    listing.generation = nextGeneration_++;
    listing.snapshot.reset();
    if (auto ino = knownInodeLocked(folder)) {
        notices.push_back({KernelNotice::Kind::entry, *ino, 0, name, {}});
        notices.push_back({KernelNotice::Kind::inode, *ino, 0, {}, {}});
    }
}

// Makes online requests list each cached folder again. The listings stay in place for offline
// reading, while the kernel is told to forget the folders' contents and names so that it asks
// again.
void HostCore::markAllStaleLocked(std::vector<KernelNotice>& notices) {
    for (auto& [folder, listing] : listings_) {
        listing->stale = true;
        auto ino = knownInodeLocked(folder);
        if (!ino) continue;
        notices.push_back({KernelNotice::Kind::inode, *ino, 0, {}, {}});
        listing->forEach([&](const ItemRef& item) {
            notices.push_back({KernelNotice::Kind::entry, *ino, 0, std::string(item->name()), {}});
        });
    }
    // Names the kernel holds of folders whose listing was dropped.
    if (droppedListings_.empty()) return;
    items_.forEach([&](const ItemRef& item) {
        // Folders that have a listing again were covered by the loop above.
        if (!droppedListings_.count(item->parent()) || listings_.count(item->parent())) return;
        if (auto ino = knownInodeLocked(item->parent())) {
            notices.push_back({KernelNotice::Kind::entry, *ino, 0, std::string(item->name()), {}});
        }
    });
}

// Drops the least recently used listings until both limits are met, and reports whether any went.
// The total may stay over a limit, since the kept folder, folders being listed and recently used
// listings are exempt.
bool HostCore::trimListingsLocked(const ItemIdentifier& keep, std::vector<KernelNotice>& notices) {
    std::size_t items = 0;
    std::size_t bytes = 0;
    for (const auto& [folder, listing] : listings_) {
        items += listing->size();
        bytes += listing->footprint();
    }
    auto over = [&] { return items > config_.listingItemLimit || bytes > config_.listingMemoryLimit; };
    if (!over()) return false;
    const auto now = clock_->now();
    std::vector<std::pair<Clock::Instant, ItemIdentifier>> idle;
    for (const auto& [folder, listing] : listings_) {
        if (folder == keep || listingRuns_.count(folder)) continue;
        // A listing just handed to a waiting request stays until that request has used it.
        if (now - listing->usedAt < config_.listingIdleBeforeDrop) continue;
        // The identifier is copied because dropListingLocked erases the map entry it came from.
        idle.emplace_back(listing->usedAt, folder);
    }
    std::sort(idle.begin(), idle.end());
    bool dropped = false;
    for (const auto& [usedAt, folder] : idle) {
        // Checked before each drop, so no more goes than needed: with a limit of 1000 items, 1400
        // held and idle listings of 300, 200 and 100, the first two go (1100, then 900) and the
        // third stays.
        if (!over()) break;
        const Listing& listing = *listings_[folder];
        items -= listing.size();
        bytes -= listing.footprint();
        dropListingLocked(folder, notices);
        dropped = true;
    }
    return dropped;
}

void HostCore::releaseFreedMemory() {
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_->now();
        // At most one trim every two seconds. A default Instant means that none has run yet.
        if (memoryReleasedAt_ != Clock::Instant{} && now - memoryReleasedAt_ < std::chrono::seconds(2)) return;
        memoryReleasedAt_ = now;
    }
    // malloc_trim hands free heap pages back to the system. It can take a while on a large heap,
    // so it runs on a pool thread and outside the lock.
    post([] { (void)::malloc_trim(0); });
}

void HostCore::dropListingLocked(const ItemIdentifier& folder, std::vector<KernelNotice>&) {
    auto it = listings_.find(folder);
    if (it == listings_.end()) return;
    // Keeps the listing alive for the walk below after its map entry is gone.
    std::shared_ptr<Listing> listing = std::move(it->second);
    listings_.erase(it);
    // The kernel is told nothing: its names and attributes of the folder's items are still right (the
    // change passes keep what it holds current), and invalidating them would evict the inodes under
    // readdirplus answers in flight, which the kernel then asks for one by one. What the kernel holds
    // stays until it forgets the inode; the rest goes with the listing.
    bool held = false;
    listing->forEach([&](const ItemRef& item) {
        ItemRef known = items_.find(item->identifier());
        if (!known || known->parent() != folder) return;
        if (knownInodeLocked(item->identifier())) {
            held = true;
        } else {
            // known still owns the item, so the identifier passed to erase stays valid during the
            // call.
            items_.erase(known->identifier());
        }
    });
    // Remembered so that the next finishListing can compare the new listing with the items still
    // held, and tell the kernel about names that have gone.
    if (held) droppedListings_.insert(folder);
    // The next open of the folder lists it again and hands the kernel fresh directory contents.
    if (auto folderIno = knownInodeLocked(folder)) {
        if (Node* node = nodeLocked(*folderIno)) node->kernelDirGeneration = 0;
    }
}

// ---------------------------------------------------------------------------------------------------
// lookup, getattr, opendir, readdir

void HostCore::lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    ItemIdentifier folder;
    {
        std::lock_guard lock(mutex_);
        Node* node = nodeLocked(parent);
        if (!node) return replyNow(req, ENOENT);
        folder = node->identifier();
    }
    auto pending = beginRequest(req);
    auto self = shared_from_this();
    // Copied, because the callback may run after the kernel's request buffer, which name points
    // into, has been reused.
    std::string wanted(name);
    withListing(folder, pending, [self, pending, folder, wanted](Status status) {
        if (!status) return self->replyError(pending, self->failureErrno(status.error(), "lookup"));
        fuse_entry_param entry{};
        {
            std::lock_guard lock(self->mutex_);
            auto lit = self->listings_.find(folder);
            if (lit != self->listings_.end()) {
                // A missing name leaves entry.ino at 0. To libfuse that is a negative entry, which
                // the kernel may cache, unlike an ENOENT reply.
                if (ItemRef item = lit->second->findName(wanted)) {
                    entry = self->entryFor(*item, self->inodeForLocked(item, true));
                }
            }
        }
        if (entry.ino == 0) entry.entry_timeout = kNegativeEntryTimeout;
        self->replyEntry(pending, entry);
    });
}

void HostCore::getattr(fuse_req_t req, fuse_ino_t ino) {
    ItemIdentifier identifier;
    ItemIdentifier parent;
    {
        std::lock_guard lock(mutex_);
        Node* node = nodeLocked(ino);
        if (!node) return replyNow(req, ENOENT);
        identifier = node->identifier();
        // The root has no parent folder whose listing could describe it, so it is answered
        // directly without waiting.
        if (identifier == root) {
            ItemRef item = rootItem();
            struct stat st = attributesFor(*item, FUSE_ROOT_ID);
            fuse_reply_attr(req, &st, attrTimeoutFor(*item));
            return;
        }
        ItemRef item = itemLocked(identifier);
        if (!item) return replyNow(req, ENOENT);
        parent = item->parent();
    }
    auto pending = beginRequest(req);
    auto self = shared_from_this();
    // An item's attributes come from its parent's listing, so a stale or missing parent listing is
    // refreshed before the reply.
    withListing(parent, pending, [self, pending, ino, identifier, parent](Status status) {
        if (!status) return self->replyError(pending, self->failureErrno(status.error(), "getattr"));
        ItemRef item;
        {
            std::lock_guard lock(self->mutex_);
            auto lit = self->listings_.find(parent);
            if (lit != self->listings_.end()) item = lit->second->find(identifier);
            // Moved by a change pass while this folder was listed: the newest state answers.
            if (!item) {
                ItemRef newest = self->itemLocked(identifier);
                if (newest && newest->parent() != parent) item = newest;
            }
        }
        if (!item) return self->replyError(pending, ENOENT);
        self->replyAttr(pending, self->attributesFor(*item, ino), self->attrTimeoutFor(*item));
    });
}

void HostCore::opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    ItemIdentifier identifier;
    {
        std::lock_guard lock(mutex_);
        Node* node = nodeLocked(ino);
        if (!node) return replyNow(req, ENOENT);
        identifier = node->identifier();
        ItemRef item = itemLocked(identifier);
        if (item && !item->isFolder()) return replyNow(req, ENOTDIR);
    }
    auto pending = beginRequest(req);
    auto self = shared_from_this();
    // Copied, since the kernel's structure is gone once this method returns and the callback may
    // run later.
    fuse_file_info info = *fi;
    withListing(identifier, pending, [self, pending, ino, identifier, info](Status status) mutable {
        if (!status) return self->replyError(pending, self->failureErrno(status.error(), "opendir"));
        std::shared_ptr<const DirSnapshot> snapshot;
        bool keep = false;
        {
            std::lock_guard lock(self->mutex_);
            snapshot = self->snapshotLocked(identifier);
            if (Node* node = self->nodeLocked(ino)) {
                // The kernel may keep its cached directory contents only if they belong to the
                // same generation: recorded 7 and snapshot 7 keeps them, while a change that made
                // the snapshot 8 forces a new read.
                keep = node->kernelDirGeneration == snapshot->generation;
                node->kernelDirGeneration = snapshot->generation;
            }
        }
        // Only the caller that claims the request may reply to it. After that, sessionOpen_ is
        // checked and the reply sent under one hold of sessionMutex_.
        if (!self->claim(pending)) return;
        std::shared_lock session(self->sessionMutex_);
        if (self->sessionOpen_) self->replyOpenDir(pending->req, info, std::move(snapshot), keep);
    });
}

void HostCore::replyOpenDir(fuse_req_t req, fuse_file_info info, std::shared_ptr<const DirSnapshot> snapshot,
                            bool keepCache) {
    // The kernel gets the raw pointer as fh and passes it back to readdir and releasedir.
    // releasedir deletes it, so it must stay allocated until then.
    auto* handle = new DirHandle{std::move(snapshot)};
    {
        std::lock_guard lock(mutex_);
        // Registered before the reply, because the kernel may send a releasedir for it on another
        // thread as soon as the reply is out.
        openDirs_.insert(handle);
    }
    info.fh = reinterpret_cast<std::uint64_t>(handle);
    info.cache_readdir = 1;
    info.keep_cache = keepCache ? 1 : 0;
    // If the reply fails, the open did not reach the kernel and no releasedir will follow, so the
    // handle is freed here.
    if (fuse_reply_open(req, &info) != 0) {
        std::lock_guard lock(mutex_);
        openDirs_.erase(handle);
        delete handle;
    }
}

void HostCore::readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi, bool plus) {
    auto* handle = reinterpret_cast<DirHandle*>(fi->fh);
    if (!handle) return replyNow(req, EBADF);
    // The handle's snapshot does not change while the directory is open, so offsets from earlier
    // calls still point at the same entries.
    const auto& entries = handle->snapshot->entries;
    std::vector<char> buffer(size);
    size_t used = 0;
    // Offsets 0 and 1 stand for the dot entries and items follow from 2. With 3 items the total is
    // 5, and a call resuming at offset 3 starts with entries[1].
    const off_t total = static_cast<off_t>(entries.size()) + 2;
    std::unique_lock lock(mutex_);
    for (off_t index = off; index < total; ++index) {
        const char* name;
        fuse_entry_param entry{};
        ItemRef item;
        if (index < 2) {
            name = index == 0 ? "." : "..";
            entry.attr.st_ino = index == 0 ? ino : FUSE_ROOT_ID;
            entry.attr.st_mode = S_IFDIR;
        } else {
            item = entries[static_cast<size_t>(index - 2)];
            name = item->nameData();
            const fuse_ino_t childIno = inodeForLocked(item, false);
            if (plus) {
                entry = entryFor(*item, childIno);
            } else {
                entry.attr.st_ino = childIno;
                entry.attr.st_mode = item->isFolder() ? S_IFDIR : S_IFREG;
            }
        }
        size_t needed;
        if (plus) {
            // The offset stored with an entry is that of the next one, index + 1, which is where
            // the kernel resumes. If the space is too small, libfuse writes nothing and returns
            // the size it needs.
            needed = fuse_add_direntry_plus(req, buffer.data() + used, size - used, name, &entry, index + 1);
        } else {
            needed = fuse_add_direntry(req, buffer.data() + used, size - used, name, &entry.attr, index + 1);
        }
        if (needed > size - used) {
            if (item) {
                // Not handed out: a node nobody looked up is not kept.
                Node* node = nodeLocked(entry.attr.st_ino);
                if (node && node->nlookup == 0) {
                    ItemRef known = items_.find(node->identifier());
                    if (known && !listedLocked(*known)) items_.erase(known->identifier());
                    if (inodes_.find(node->identifier()) == node) inodes_.erase(node->identifier());
                    nodes_.erase(entry.attr.st_ino);
                }
            }
            break;
        }
        used += needed;
        // In a readdirplus reply the kernel counts each entry except the dot entries as a lookup,
        // to be matched by a later forget. nlookup has to follow, or the node could be discarded
        // while the kernel still uses it.
        if (plus && item) nodes_[entry.ino].nlookup += 1;
    }
    lock.unlock();
    // When off is at or past the end, used is 0, and the empty reply tells the kernel that the
    // directory is finished.
    fuse_reply_buf(req, buffer.data(), used);
}

void HostCore::releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    auto* handle = reinterpret_cast<DirHandle*>(fi->fh);
    {
        std::lock_guard lock(mutex_);
        // Removed from openDirs_ before the delete, so the set does not hold a dangling pointer.
        openDirs_.erase(handle);
    }
    delete handle;
    fuse_reply_err(req, 0);
}

}  // namespace platform::fileprovider
