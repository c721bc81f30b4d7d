// Listings: paging a folder's enumerator, the cached listings and what lookup, getattr, opendir and
// readdir answer from them.
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/fileprovider/host/host_core.hpp"

namespace platform::fileprovider {

bool isUsableEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= 255 &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------------
// Listing

Listing::~Listing() { countIn(nullptr); }

void Listing::countIn(ListingTotals* totals) {
    if (totals_) {
        totals_->items -= count_;
        totals_->bytes -= footprint();
    }
    totals_ = totals;
    if (totals_) {
        totals_->items += count_;
        totals_->bytes += footprint();
    }
}

void Listing::settle(std::size_t countBefore, std::size_t bytesBefore) {
    if (!totals_) return;
    totals_->items = totals_->items - countBefore + count_;
    totals_->bytes = totals_->bytes - bytesBefore + footprint();
}

ItemRef Listing::find(std::string_view identifier) const {
    const std::uint32_t position = byId_.find(identifier);
    return position ? entries_[position - 1] : nullptr;
}

ItemRef Listing::findName(std::string_view name) const {
    const std::uint32_t position = byName_.find(name);
    return position ? entries_[position - 1] : nullptr;
}

bool Listing::add(ItemRef item) {
    const std::size_t countBefore = count_;
    const std::size_t bytesBefore = footprint();
    // The tables find the key of a position in the entries: the item is there while they probe.
    const std::size_t footprint = item->footprint();
    entries_.push_back(std::move(item));
    const auto position = static_cast<std::uint32_t>(entries_.size());
    if (!byId_.insert(position)) {
        entries_.pop_back();
        settle(countBefore, bytesBefore);
        return false;
    }
    if (!byName_.insert(position)) {
        byId_.erase(entries_.back()->identifier());
        entries_.pop_back();
        settle(countBefore, bytesBefore);
        return false;
    }
    ++count_;
    itemBytes_ += footprint;
    settle(countBefore, bytesBefore);
    return true;
}

bool Listing::replace(ItemRef item) {
    const std::uint32_t position = byId_.find(item->identifier());
    if (!position) return false;
    const std::size_t bytesBefore = footprint();
    ItemRef& entry = entries_[position - 1];
    const bool renamed = item->name() != entry->name();
    if (renamed) {
        if (byName_.contains(item->name())) return false;
        byName_.erase(entry->name());
    }
    itemBytes_ -= entry->footprint();
    itemBytes_ += item->footprint();
    entry = std::move(item);
    if (renamed) byName_.put(position);
    settle(count_, bytesBefore);
    return true;
}

ItemRef Listing::remove(std::string_view identifier) {
    const std::uint32_t position = byId_.find(identifier);
    if (!position) return nullptr;
    ItemRef item = entries_[position - 1];
    blank(identifier);
    if (entries_.size() > 2 * count_ + 64) {
        const std::size_t bytesBefore = footprint();
        compact();
        settle(count_, bytesBefore);
    }
    return item;
}

void Listing::blank(std::string_view identifier) {
    const std::uint32_t position = byId_.find(identifier);
    if (!position) return;
    const std::size_t countBefore = count_;
    const std::size_t bytesBefore = footprint();
    // Out of the tables first: their probes read the entries.
    ItemRef item = entries_[position - 1];
    byId_.erase(item->identifier());
    byName_.erase(item->name());
    entries_[position - 1] = nullptr;
    --count_;
    itemBytes_ -= item->footprint();
    settle(countBefore, bytesBefore);
}

void ListingStream::index() {
    if (indexed) return;
    indexed = true;
    take(came);
    came = {};
}

void ListingStream::take(const std::vector<ItemRef>& items) {
    if (!indexed) {
        came.insert(came.end(), items.begin(), items.end());
        return;
    }
    for (const auto& item : items) {
        if (isUsableEntryName(item->name())) (void)listing.add(item);
    }
}

void Listing::reserve(std::size_t count) {
    const std::size_t countBefore = count_;
    const std::size_t bytesBefore = footprint();
    entries_.reserve(count);
    byId_.reserve(count);
    byName_.reserve(count);
    settle(countBefore, bytesBefore);
}

void Listing::compact() {
    std::erase(entries_, nullptr);
    entries_.shrink_to_fit();
    byId_.clear();
    byName_.clear();
    byId_.reserve(entries_.size());
    byName_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        byId_.put(static_cast<std::uint32_t>(i + 1));
        byName_.put(static_cast<std::uint32_t>(i + 1));
    }
}

std::vector<ItemRef> Listing::inOrder() const {
    std::vector<ItemRef> items;
    items.reserve(count_);
    forEach([&](const ItemRef& item) { items.push_back(item); });
    return items;
}

std::size_t Listing::footprint() const {
    return sizeof(Listing) + itemBytes_ + entries_.capacity() * sizeof(ItemRef) + byId_.memoryBytes() +
           byName_.memoryBytes();
}

namespace {
constexpr double kNegativeEntryTimeout = 1.0;

Error stoppingError() { return posixError(ENOTCONN); }
}  // namespace

// One listing of one folder: the current sync anchor, then every page from the first to the last. An
// expired page starts the whole listing again, a bounded number of times.
class ListingRun : public std::enable_shared_from_this<ListingRun> {
public:
    ListingRun(std::shared_ptr<HostCore> core, ItemIdentifier folder)
        : core_(std::move(core)), folder_(std::move(folder)), parent_(SharedText::make(folder_)) {}

    void start() {
        auto made = core_->extension_->enumerator(folder_);
        if (!made) return finish(made.error());
        enumerator_ = made.value();
        if (!enumerator_) return finish(errorForNonExistentItem(folder_));
        beginRound();
    }

    void onItems(std::uint64_t round, std::vector<ItemPointer> items) {
        std::vector<ItemRef> made;
        made.reserve(items.size());
        {
            std::lock_guard lock(mutex_);
            if (round != round_) return;
            for (const auto& item : items) {
                if (item) made.push_back(items_.emplace_back(HostItem::from(*item, parent_)));
            }
        }
        // Directories opened meanwhile read them now.
        if (core_->config_.readWhileListed) core_->streamListingItems(folder_, made);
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
            Page page = std::move(*next);
            core_->post([self, round, page = std::move(page)] { self->requestPage(round, page); });
            return;
        }
        auto listing = std::make_shared<Listing>();
        {
            std::lock_guard lock(mutex_);
            listing->anchor = anchor_;
            listing->reserve(items_.size());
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
            if (error.is(kFileProviderErrorDomain, fp_error::syncAnchorExpired) &&
                restarts_ < core_->config_.listingRestarts) {
                ++restarts_;
                restart = true;
            } else {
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
        const std::uint64_t applied = core_->changesApplied();
        {
            std::lock_guard lock(mutex_);
            round = ++round_;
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
            self->core_->post([self, round] { self->requestPage(round, initialPageSortedByName); });
        });
    }

    void requestPage(std::uint64_t round, const Page& page);

    void finish(Result<std::shared_ptr<Listing>> result) {
        if (finished_.exchange(true)) return;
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
        next = std::move(listingQueue_.front());  // the slot passes to the next job
        listingQueue_.pop_front();
    }
    post(std::move(next));
}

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

void HostCore::withListing(const ItemIdentifier& folder, const PendingPointer& waiter,
                           std::function<void(Status)> done,
                           std::function<void(std::shared_ptr<ListingStream>)> onStream) {
    bool start = false;
    std::function<void()> early;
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
            touchListingLocked(*it->second);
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
        listingWaiters_[folder].push_back({waiter, std::move(done)});
        start = registerListingRunLocked(folder);
        if (onStream) {
            if (auto it = streams_.find(folder); it != streams_.end()) {
                std::shared_ptr<ListingStream> stream = it->second;
                stream->index();
                if (stream->listing.size() > 0) {
                    early = [onStream = std::move(onStream), stream] { onStream(stream); };
                } else {
                    stream->openers.push_back(std::move(onStream));
                }
            }
        }
    }
    if (start) startListingRun(folder);
    if (early) early();
}

bool HostCore::registerListingRunLocked(const ItemIdentifier& folder) {
    if (!listingRuns_.emplace(folder, changesApplied_).second) return false;
    if (config_.readWhileListed) streams_[folder] = std::make_shared<ListingStream>();
    return true;
}

void HostCore::streamListingItems(const ItemIdentifier& folder, const std::vector<ItemRef>& items) {
    std::shared_ptr<ListingStream> stream;
    std::vector<std::function<void(std::shared_ptr<ListingStream>)>> openers;
    std::vector<StreamAnswer> answers;
    {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(folder);
        if (it == streams_.end()) return;
        stream = it->second;
        stream->take(items);
        if (!stream->indexed || stream->listing.size() == 0) return;
        openers = std::exchange(stream->openers, {});
        answers = takeAnswerableReadersLocked(*stream);
    }
    for (auto& opener : openers) opener(stream);
    sendStreamAnswers(std::move(answers));
}

std::vector<StreamAnswer> HostCore::takeAnswerableReadersLocked(ListingStream& stream) {
    std::vector<StreamAnswer> answers;
    const std::size_t places = stream.listing.places();
    std::erase_if(stream.readers, [&](const ListingStream::Reader& reader) {
        if (reader.pending->answered) return true;
        const bool past = reader.offset >= 2 && static_cast<std::size_t>(reader.offset - 2) >= places;
        if (past && !stream.ended) return false;
        StreamAnswer answer;
        answer.pending = reader.pending;
        if (past && stream.error) {
            // Past what came of a listing that failed: the read fails as the listing did.
            answer.error = errnoForError(*stream.error);
        } else {
            answer.entries = direntsLocked(
                reader.pending->req, reader.ino, reader.size, reader.offset, reader.plus, places,
                [&](std::size_t i) -> const ItemRef& { return stream.listing.at(i); }, &answer.counted);
        }
        answers.push_back(std::move(answer));
        return true;
    });
    return answers;
}

void HostCore::sendStreamAnswers(std::vector<StreamAnswer> answers) {
    for (auto& answer : answers) {
        if (answer.error) {
            replyError(answer.pending, answer.error);
        } else if (!replyBuffer(answer.pending, answer.entries.data(), answer.entries.size())) {
            // Interrupted meanwhile, or not delivered: the kernel counts none of the entries' lookups.
            for (fuse_ino_t ino : answer.counted) forget(ino, 1);
        }
    }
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

void HostCore::folderOpenedLocked(const ItemIdentifier& folder) {
    auto it = listings_.find(folder);
    if (it == listings_.end()) return;
    Listing& listing = *it->second;
    if (listing.listedAhead) {
        listing.listedAhead = false;
        queueThumbnailsLocked(folder);
    }
    queueChildrenAheadLocked(listing, 1);
}

void HostCore::queueChildrenAheadLocked(Listing& listing, int depth) {
    if (listing.childrenQueued || config_.listingsAhead <= 0) return;
    listing.childrenQueued = true;
    std::vector<std::pair<ItemIdentifier, int>> children;
    listing.forEach([&](const ItemRef& item) {
        if (item->isFolder()) children.emplace_back(item->identifier(), depth);
    });
    aheadQueue_.insert(aheadQueue_.begin(), std::make_move_iterator(children.begin()),
                       std::make_move_iterator(children.end()));
    // A folder of many folders opened meanwhile: the farthest ones are forgotten.
    constexpr std::size_t kMaxQueuedAhead = 512;
    if (aheadQueue_.size() > kMaxQueuedAhead) aheadQueue_.resize(kMaxQueuedAhead);
}

void HostCore::startListingsAhead() {
    std::vector<ItemIdentifier> starting;
    {
        std::lock_guard lock(mutex_);
        const auto roomy = [&] {
            return listingTotals_.items < config_.listingItemLimit / 2 &&
                   listingTotals_.bytes < config_.listingMemoryLimit / 2 &&
                   (config_.memoryBudget == 0 || heldBytesLocked() < config_.memoryBudget / 2);
        };
        while (!aheadQueue_.empty() && !stopping_ && listingQueue_.empty() &&
               static_cast<int>(aheadRuns_.size()) < config_.listingsAhead &&
               listingSlotsInUse_ < config_.maxListingRequests - 1 && !offlineLocked() && roomy()) {
            auto [folder, depth] = std::move(aheadQueue_.front());
            aheadQueue_.pop_front();
            if (listingRuns_.count(folder)) continue;
            if (auto it = listings_.find(folder); it != listings_.end() && listingUsableLocked(*it->second)) continue;
            registerListingRunLocked(folder);
            aheadRuns_.emplace(folder, depth);
            ++listingSlotsInUse_;
            starting.push_back(std::move(folder));
        }
    }
    auto self = shared_from_this();
    for (auto& folder : starting) {
        post([self, folder = std::move(folder)] { std::make_shared<ListingRun>(self, folder)->start(); });
    }
}

void HostCore::forgetChangesBeforeListingsLocked() {
    if (listingRuns_.empty()) {
        changedDuringListings_.clear();
        return;
    }
    // A run leaves out the changes applied before it began, which was after it was queued.
    std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
    for (const auto& [folder, queuedAt] : listingRuns_) oldest = std::min(oldest, queuedAt);
    std::erase_if(changedDuringListings_, [oldest](const auto& entry) { return entry.second.first <= oldest; });
}

std::uint64_t HostCore::changesApplied() const {
    std::lock_guard lock(mutex_);
    return changesApplied_;
}

void HostCore::finishListing(const ItemIdentifier& folder, Result<std::shared_ptr<Listing>> result,
                             std::uint64_t changesAppliedAtStart) {
    std::vector<ListingWaiter> waiters;
    std::vector<std::pair<ListingWaiter, Status>> released;
    std::vector<KernelNotice> notices;
    std::vector<StreamAnswer> streamAnswers;
    Status status = okStatus();
    bool droppedListings = false;
    {
        std::lock_guard lock(mutex_);
        listingRuns_.erase(folder);
        int aheadDepth = 0;
        if (auto run = aheadRuns_.find(folder); run != aheadRuns_.end()) {
            aheadDepth = run->second;
            aheadRuns_.erase(run);
        }
        const bool ahead = aheadDepth > 0;
        std::shared_ptr<ListingStream> stream;
        if (auto it = streams_.find(folder); it != streams_.end()) {
            stream = std::move(it->second);
            streams_.erase(it);
        }
        auto w = listingWaiters_.find(folder);
        if (w != listingWaiters_.end()) {
            waiters = std::move(w->second);
            listingWaiters_.erase(w);
        }
        if (result.ok()) {
            std::shared_ptr<Listing> listing = result.value();
            listing->takenAt = clock_->now();
            listing->usedAt = listing->takenAt;
            listing->generation = nextGeneration_++;
            if (changesApplied_ != changesAppliedAtStart) {
                listing->stale = true;
                // What the change passes applied meanwhile is newer than what the pages brought.
                for (const auto& [id, change] : changedDuringListings_) {
                    if (change.first <= changesAppliedAtStart) continue;
                    const ItemRef& newer = change.second;
                    if (newer && newer->parent() == folder && isUsableEntryName(newer->name())) {
                        if (!listing->replace(newer) && !listing->add(newer)) {
                            (void)listing->remove(id);
                            (void)listing->add(newer);
                        }
                    } else {
                        (void)listing->remove(id);
                    }
                }
            }
            // Items that left the folder since the last listing: those of the cached listing, or, after
            // it was dropped, those the kernel still holds.
            auto gone = [&](const ItemRef& item) {
                if (listing->find(item->identifier())) return;
                if (auto ino = knownInodeLocked(folder)) {
                    notices.push_back({KernelNotice::Kind::entry, *ino, 0, std::string(item->name()), {}});
                }
                ItemRef known = items_.find(item->identifier());
                if (known && known->parent() == folder) {
                    const ItemIdentifier id(item->identifier());
                    eraseItemLocked(id);
                    dropContentLocked(id);
                }
            };
            auto old = listings_.find(folder);
            if (old != listings_.end()) old->second->forEach(gone);
            // Names recorded as the kernel's while no listing held them (or that a read of a listing
            // which failed handed out beside a cached one).
            if (auto dropped = droppedListings_.find(folder); dropped != droppedListings_.end()) {
                const std::vector<ItemIdentifier> held = std::move(dropped->second);
                droppedListings_.erase(dropped);
                for (const auto& id : held) {
                    ItemRef known = items_.find(id);
                    if (known && known->parent() == folder) gone(known);
                }
            }
            cacheListingLocked(folder, listing);
            listing->forEach([&](const ItemRef& item) { applyItemLocked(item, notices, true); });
            if (stream && stream->opened) {
                // The kernel keeps what they showed when it is the listing exactly, place for place.
                const std::vector<ItemRef> ordered = listing->inOrder();
                bool same = stream->listing.places() == ordered.size();
                for (std::size_t i = 0; same && i < ordered.size(); ++i) same = stream->listing.at(i) == ordered[i];
                // What they showed that the listing does not show so is gone or changed since: the kernel
                // is told, and later reads of them show the listing's state.
                std::vector<ItemRef> shown;
                stream->listing.forEach([&](const ItemRef& item) { shown.push_back(item); });
                for (const ItemRef& item : shown) {
                    const ItemRef now = listing->find(item->identifier());
                    if (now == item) continue;
                    if (!now) {
                        gone(item);
                    } else if (now->name() != item->name()) {
                        if (auto ino = knownInodeLocked(folder)) {
                            notices.push_back({KernelNotice::Kind::entry, *ino, 0, std::string(item->name()), {}});
                        }
                    }
                    if (!now || !stream->listing.replace(now)) stream->listing.blank(item->identifier());
                }
                // The rest (the last page, what the change passes applied) follows what they showed.
                for (const auto& item : ordered) (void)stream->listing.add(item);
                if (auto ino = knownInodeLocked(folder); ino && same) {
                    if (Node* node = nodeLocked(*ino)) node->kernelDirGeneration = listing->generation;
                }
                folderOpenedLocked(folder);
            }
            if (!syncAnchor_ && listing->anchor) {
                syncAnchor_ = listing->anchor;
                followsChanges_ = true;
            }
            // Nobody asked for a listing made ahead yet: its photos' thumbnails wait until the folder
            // is opened, its first videos' are made now.
            listing->listedAhead = ahead && waiters.empty() && !(stream && stream->opened);
            queueThumbnailsLocked(folder, listing->listedAhead);
            // A walk opens the child folders next, and their own children after them: those are
            // listed ahead as well while the walk is busy elsewhere, down to a bounded depth below
            // the folder opened.
            if (listing->listedAhead && aheadDepth < kAheadDepth) queueChildrenAheadLocked(*listing, aheadDepth + 1);
            droppedListings = trimListingsLocked(folder);
            if (keepWithinBudgetLocked(folder, notices)) droppedListings = true;
        } else {
            const Error& error = result.error();
            const bool cached = listings_.count(folder) > 0;
            if (stream) {
                stream->error = error;
                // The names the kernel holds from the directories opened meanwhile: the next listing
                // tells it which are gone.
                if (stream->opened) {
                    stream->listing.forEach([&](const ItemRef& item) {
                        if (knownInodeLocked(item->identifier())) recordDroppedLocked(folder, item->identifier());
                    });
                }
            }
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
                    const Status answer = listings_.count(other) ? okStatus() : Status(error);
                    for (auto& waiter : list) released.emplace_back(std::move(waiter), answer);
                }
                listingWaiters_.clear();
            }
            if (error.is(kFileProviderErrorDomain, fp_error::noSuchItem)) {
                if (auto it = listings_.find(folder); it != listings_.end()) eraseListingLocked(it);
                dropItemLocked(folder, notices);
            }
        }
        forgetChangesBeforeListingsLocked();
        if (stream) {
            // Opens still waiting for the first entries are answered by the end below.
            stream->ended = true;
            stream->openers.clear();
            streamAnswers = takeAnswerableReadersLocked(*stream);
        }
    }
    sendStreamAnswers(std::move(streamAnswers));
    // The slot passes on only now: a queued listing must see the offline window that this one started.
    releaseListingSlot();
    startListingsAhead();
    sendNotices(std::move(notices));
    if (droppedListings) releaseFreedMemory();
    if (result.ok()) noteSuccess();
    for (auto& waiter : waiters) waiter.done(status);
    for (auto& [waiter, answer] : released) waiter.done(answer);
}

std::shared_ptr<const DirSnapshot> HostCore::snapshotLocked(const ItemIdentifier& folder) {
    auto it = listings_.find(folder);
    if (it == listings_.end()) return std::make_shared<DirSnapshot>();
    Listing& listing = *it->second;
    std::shared_ptr<const DirSnapshot> snapshot = listing.snapshot.lock();
    if (!snapshot) {
        auto made = std::make_shared<DirSnapshot>();
        made->generation = listing.generation;
        made->entries = listing.inOrder();
        listing.snapshot = made;
        snapshot = std::move(made);
    }
    return snapshot;
}

void HostCore::applyItemLocked(const ItemRef& item, std::vector<KernelNotice>& notices, bool fromListing) {
    const std::string_view id = item->identifier();
    // One probe of each table: the item takes its place, and the inode (when the kernel holds one)
    // keeps the newest state too.
    const ItemRef prev = items_.exchange(item);
    if (prev == item) return;
    Node* node = inodes_.find(id);
    if (node) setNodeItemLocked(*node, item);
    const fuse_ino_t ino = node ? node->ino : 0;
    if (prev && (prev->parent() != item->parent() || prev->name() != item->name())) {
        if (fromListing && prev->parent() == item->parent()) {
            // Renamed within the folder whose new listing brings it: the kernel loses the old name
            // only; the item stays in that listing under its new one.
            if (auto folderIno = knownInodeLocked(item->parent())) {
                notices.push_back({KernelNotice::Kind::entry, *folderIno, 0, std::string(prev->name()), {}});
            }
        } else {
            removeFromListingLocked(prev->parent(), id, notices, prev.get());
        }
    }
    if (prev && ino) {
        if (!item->isFolder() && !prev->sameContentVersion(*item)) {
            dropContentLocked(id);
            notices.push_back({KernelNotice::Kind::inode, ino, 0, {}, {}});  // pages and attributes
        } else if (!(*prev == *item)) {
            notices.push_back({KernelNotice::Kind::inode, ino, -1, {}, {}});  // attributes only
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
    listing.generation = nextGeneration_++;
    listing.snapshot.reset();
    if (auto parentIno = knownInodeLocked(item->parent())) {
        notices.push_back({KernelNotice::Kind::entry, *parentIno, 0, std::string(item->name()), {}});
        notices.push_back({KernelNotice::Kind::inode, *parentIno, 0, {}, {}});
    }
}

void HostCore::removeFromListingLocked(const std::string& folder, std::string_view identifier,
                                       std::vector<KernelNotice>& notices, const HostItem* before) {
    auto lit = listings_.find(folder);
    ItemRef removed = lit != listings_.end() ? lit->second->remove(identifier) : nullptr;
    if (!removed) {
        // No cached listing shows it (dropped since), but the kernel may still hold its name there.
        ItemRef stored = before ? nullptr : itemLocked(identifier);
        const HostItem* known = before ? before : stored.get();
        auto ino = knownInodeLocked(folder);
        if (known && ino && known->parent() == folder) {
            notices.push_back({KernelNotice::Kind::entry, *ino, 0, std::string(known->name()), {}});
        }
        return;
    }
    Listing& listing = *lit->second;
    const std::string name(removed->name());
    listing.generation = nextGeneration_++;
    listing.snapshot.reset();
    if (auto ino = knownInodeLocked(folder)) {
        notices.push_back({KernelNotice::Kind::entry, *ino, 0, name, {}});
        notices.push_back({KernelNotice::Kind::inode, *ino, 0, {}, {}});
    }
}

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
    for (const auto& [folder, held] : droppedListings_) {
        if (listings_.count(folder)) continue;
        auto ino = knownInodeLocked(folder);
        if (!ino) continue;
        for (const auto& id : held) {
            ItemRef known = items_.find(id);
            if (known && known->parent() == folder) {
                notices.push_back({KernelNotice::Kind::entry, *ino, 0, std::string(known->name()), {}});
            }
        }
    }
}

void HostCore::cacheListingLocked(const ItemIdentifier& folder, const std::shared_ptr<Listing>& listing) {
    auto [it, added] = listings_.try_emplace(folder, listing);
    if (!added) {
        listing->recency = it->second->recency;
        it->second->countIn(nullptr);
        it->second = listing;
    } else {
        listing->recency = listingRecency_.insert(listingRecency_.end(), folder);
    }
    listing->countIn(&listingTotals_);
    touchListingLocked(*listing);
}

void HostCore::touchListingLocked(Listing& listing) {
    listing.usedAt = clock_->now();
    listingRecency_.splice(listingRecency_.end(), listingRecency_, listing.recency);
}

void HostCore::eraseListingLocked(decltype(listings_)::iterator it) {
    it->second->countIn(nullptr);
    listingRecency_.erase(it->second->recency);
    listings_.erase(it);
}

void HostCore::recordDroppedLocked(const ItemIdentifier& folder, std::string_view identifier) {
    droppedListings_[folder].emplace_back(identifier);
    ++droppedRecorded_;
    if (droppedRecorded_ <= 2 * droppedRecordedAfterPrune_ + 1024) return;
    // Only names the kernel may still hold need telling about: what it forgot is left out, and a name
    // recorded twice (its listing dropped again, or the item left unlisted meanwhile) once.
    droppedRecorded_ = 0;
    for (auto it = droppedListings_.begin(); it != droppedListings_.end();) {
        std::erase_if(it->second, [&](const ItemIdentifier& id) { return !knownInodeLocked(id); });
        std::sort(it->second.begin(), it->second.end());
        it->second.erase(std::unique(it->second.begin(), it->second.end()), it->second.end());
        droppedRecorded_ += it->second.size();
        it = it->second.empty() ? droppedListings_.erase(it) : std::next(it);
    }
    droppedRecordedAfterPrune_ = droppedRecorded_;
}

bool HostCore::trimListingsLocked(const ItemIdentifier& keep) {
    auto over = [&] {
        return listingTotals_.items > config_.listingItemLimit || listingTotals_.bytes > config_.listingMemoryLimit;
    };
    if (!over()) return false;
    const auto now = clock_->now();
    bool dropped = false;
    // Least recently used first; the first one used too recently ends the search, as all after it were
    // used later still.
    for (auto it = listingRecency_.begin(); it != listingRecency_.end() && over();) {
        const ItemIdentifier& folder = *it;
        auto listing = listings_.find(folder);
        if (folder == keep || listingRuns_.count(folder)) {
            ++it;
            continue;
        }
        // A listing just handed to a waiting request stays until that request has used it.
        if (now - listing->second->usedAt < config_.listingIdleBeforeDrop) break;
        ++it;
        const ItemIdentifier dropping = listing->first;
        dropListingLocked(dropping);
        dropped = true;
    }
    return dropped;
}

void HostCore::releaseFreedMemory() {
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_->now();
        if (memoryReleasedAt_ != Clock::Instant{} && now - memoryReleasedAt_ < std::chrono::seconds(2)) return;
        memoryReleasedAt_ = now;
    }
    post([] { (void)::malloc_trim(0); });
}

void HostCore::dropListingLocked(const ItemIdentifier& folder) {
    auto it = listings_.find(folder);
    if (it == listings_.end()) return;
    std::shared_ptr<Listing> listing = it->second;
    eraseListingLocked(it);
    // The kernel is told nothing: its names and attributes of the folder's items are still right (the
    // change passes keep what it holds current), and invalidating them would evict the inodes under
    // readdirplus answers in flight, which the kernel then asks for one by one. What the kernel holds
    // stays until it forgets the inode; the rest goes with the listing.
    listing->forEach([&](const ItemRef& item) {
        ItemRef known = items_.find(item->identifier());
        if (!known || known->parent() != folder) return;
        if (knownInodeLocked(item->identifier())) {
            recordDroppedLocked(folder, item->identifier());
        } else {
            items_.erase(known->identifier());
        }
    });
    // The next open of the folder lists it again and hands the kernel fresh directory contents.
    if (auto folderIno = knownInodeLocked(folder)) {
        if (Node* node = nodeLocked(*folderIno)) node->kernelDirGeneration = 0;
    }
    if (droppedListings_.count(folder)) {
        // Repeats and folders no longer waiting are left out once they are many.
        if (droppedOrder_.size() > 2 * droppedListings_.size() + 64) {
            std::set<ItemIdentifier> seen;
            std::erase_if(droppedOrder_, [&](const ItemIdentifier& id) {
                return !droppedListings_.count(id) || listings_.count(id) || !seen.insert(id).second;
            });
        }
        droppedOrder_.push_back(folder);
    }
}

std::size_t HostCore::heldBytesLocked() const {
    // Listed items are counted with their listings; an item only the kernel holds is taken to be as
    // large as a listed one on average. Inodes whose forget is awaited are as good as gone.
    const std::size_t perItem = listingTotals_.items ? listingTotals_.bytes / listingTotals_.items : 256;
    const std::size_t unlisted = items_.size() > listingTotals_.items ? items_.size() - listingTotals_.items : 0;
    const std::size_t nodes = nodes_.size() > releasedNodes_ ? nodes_.size() - releasedNodes_ : 0;
    const std::size_t kept = unlisted > releasedNodes_ ? unlisted - releasedNodes_ : 0;
    return listingTotals_.bytes + items_.memoryBytes() + inodes_.memoryBytes() + nodes * sizeof(Node) +
           kept * perItem;
}

bool HostCore::keepWithinBudgetLocked(const ItemIdentifier& keep, std::vector<KernelNotice>& notices) {
    const std::size_t budget = config_.memoryBudget;
    if (budget == 0 || heldBytesLocked() <= budget) return false;
    // Down to a little below the budget, so that the next listings do not cross it again at once.
    const std::size_t target = budget - budget / 8;
    std::set<fuse_ino_t> open;
    for (const OpenFile* file : openFiles_) open.insert(file->ino);
    // The folders whose listings went already were used before any cached listing.
    while (heldBytesLocked() > target && !droppedOrder_.empty()) {
        const ItemIdentifier folder = std::move(droppedOrder_.front());
        droppedOrder_.pop_front();
        if (folder == keep || listings_.count(folder)) continue;
        releaseKernelNamesLocked(folder, open, notices);
    }
    const auto now = clock_->now();
    bool dropped = false;
    for (auto it = listingRecency_.begin(); it != listingRecency_.end() && heldBytesLocked() > target;) {
        const ItemIdentifier folder = *it;
        ++it;
        if (folder == keep || listingRuns_.count(folder)) continue;
        // A listing just handed to a waiting request stays until that request has used it; all after
        // it were used later still.
        if (now - listings_.find(folder)->second->usedAt < config_.listingIdleBeforeDrop) break;
        releaseKernelNamesLocked(folder, open, notices);
        dropListingLocked(folder);
        dropped = true;
    }
    return dropped;
}

void HostCore::releaseKernelNamesLocked(const ItemIdentifier& folder, const std::set<fuse_ino_t>& open,
                                        std::vector<KernelNotice>& notices) {
    const auto folderIno = knownInodeLocked(folder);
    if (!folderIno) return;
    // Folders stay: they are few, and one the kernel let go of as deleted would refuse every name in
    // it to a process that has it as its working directory.
    auto release = [&](std::string_view identifier) {
        Node* node = inodes_.find(identifier);
        if (!node || node->released || node->item->isFolder() || node->item->parent() != folder ||
            open.count(node->ino)) {
            return;
        }
        node->released = true;
        ++releasedNodes_;
        KernelNotice notice{KernelNotice::Kind::remove, *folderIno, 0, std::string(node->item->name()), {}};
        notice.child = node->ino;
        notices.push_back(std::move(notice));
    };
    if (auto lit = listings_.find(folder); lit != listings_.end()) {
        lit->second->forEach([&](const ItemRef& item) { release(item->identifier()); });
    }
    if (auto dropped = droppedListings_.find(folder); dropped != droppedListings_.end()) {
        for (const auto& id : dropped->second) release(id);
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
    std::string wanted(name);
    withListing(folder, pending, [self, pending, folder, wanted](Status status) {
        if (!status) return self->replyError(pending, self->failureErrno(status.error(), "lookup"));
        fuse_entry_param entry{};
        {
            std::lock_guard lock(self->mutex_);
            auto lit = self->listings_.find(folder);
            if (lit != self->listings_.end()) {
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
    fuse_file_info info = *fi;
    // Answered by whichever comes first: the listing's first entries or its end.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto onStream = [self, pending, ino, info, answered](std::shared_ptr<ListingStream> stream) {
        {
            std::lock_guard lock(self->mutex_);
            // Once the listing ended its end answers: what it tells the kernel covers only opened reads.
            if (stream->ended || answered->exchange(true)) return;
            stream->opened = true;
            // What the kernel caches from it is known to be the listing only once the listing ended.
            if (Node* node = self->nodeLocked(ino)) node->kernelDirGeneration = 0;
        }
        if (self->claim(pending)) {
            std::shared_lock session(self->sessionMutex_);
            if (self->sessionOpen_) self->replyOpenDir(pending->req, info, nullptr, false, std::move(stream));
        }
    };
    withListing(identifier, pending, [self, pending, ino, identifier, info, answered](Status status) mutable {
        if (answered->exchange(true)) return;
        if (!status) return self->replyError(pending, self->failureErrno(status.error(), "opendir"));
        std::shared_ptr<const DirSnapshot> snapshot;
        bool keep = false;
        {
            std::lock_guard lock(self->mutex_);
            snapshot = self->snapshotLocked(identifier);
            if (Node* node = self->nodeLocked(ino)) {
                // Generation 0 is an empty snapshot of a folder whose listing went meanwhile.
                keep = snapshot->generation != 0 && node->kernelDirGeneration == snapshot->generation;
                node->kernelDirGeneration = snapshot->generation;
            }
            self->folderOpenedLocked(identifier);
        }
        if (self->claim(pending)) {
            std::shared_lock session(self->sessionMutex_);
            if (self->sessionOpen_) self->replyOpenDir(pending->req, info, std::move(snapshot), keep);
        }
        self->startListingsAhead();
    }, std::move(onStream));
}

void HostCore::replyOpenDir(fuse_req_t req, fuse_file_info info, std::shared_ptr<const DirSnapshot> snapshot,
                            bool keepCache, std::shared_ptr<ListingStream> stream) {
    auto* handle = new DirHandle{std::move(snapshot), std::move(stream)};
    {
        std::lock_guard lock(mutex_);
        openDirs_.insert(handle);
    }
    info.fh = reinterpret_cast<std::uint64_t>(handle);
    info.cache_readdir = 1;
    info.keep_cache = keepCache ? 1 : 0;
    if (fuse_reply_open(req, &info) != 0) {
        std::lock_guard lock(mutex_);
        openDirs_.erase(handle);
        delete handle;
    }
}

template <class At>
std::vector<char> HostCore::direntsLocked(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, bool plus,
                                          std::size_t count, At&& at, std::vector<fuse_ino_t>* counted) {
    std::vector<char> buffer(size);
    size_t used = 0;
    const off_t total = static_cast<off_t>(count) + 2;
    for (off_t index = off; index < total; ++index) {
        const char* name;
        fuse_entry_param entry{};
        ItemRef item;
        if (index < 2) {
            name = index == 0 ? "." : "..";
            entry.attr.st_ino = index == 0 ? ino : FUSE_ROOT_ID;
            entry.attr.st_mode = S_IFDIR;
        } else {
            item = at(static_cast<size_t>(index - 2));
            if (!item) continue;  // a place left empty keeps the offsets after it
            name = item->nameData();
            const fuse_ino_t childIno = inodeForLocked(item, false);
            if (plus) {
                // The node holds the newest state: a change since the snapshot must not hand the
                // kernel older attributes to keep.
                entry = entryFor(*nodes_.find(childIno)->item, childIno);
            } else {
                entry.attr.st_ino = childIno;
                entry.attr.st_mode = item->isFolder() ? S_IFDIR : S_IFREG;
            }
        }
        size_t needed;
        if (plus) {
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
        if (plus && item) {
            nodes_.find(entry.ino)->nlookup += 1;
            if (counted) counted->push_back(entry.ino);
        }
    }
    buffer.resize(used);
    return buffer;
}

void HostCore::readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi, bool plus) {
    auto* handle = reinterpret_cast<DirHandle*>(fi->fh);
    if (!handle) return replyNow(req, EBADF);
    if (const std::shared_ptr<ListingStream>& stream = handle->stream) {
        // Read as the listing's pages come: a read past them waits for the next one or the end.
        auto pending = beginRequest(req);
        std::vector<StreamAnswer> answers;
        {
            std::lock_guard lock(mutex_);
            stream->readers.push_back({pending, ino, size, off, plus});
            answers = takeAnswerableReadersLocked(*stream);
        }
        sendStreamAnswers(std::move(answers));
        return;
    }
    const auto& entries = handle->snapshot->entries;
    std::vector<char> buffer;
    {
        std::lock_guard lock(mutex_);
        buffer = direntsLocked(req, ino, size, off, plus, entries.size(),
                               [&](std::size_t i) -> const ItemRef& { return entries[i]; }, nullptr);
    }
    fuse_reply_buf(req, buffer.data(), buffer.size());
}

void HostCore::releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    auto* handle = reinterpret_cast<DirHandle*>(fi->fh);
    {
        std::lock_guard lock(mutex_);
        openDirs_.erase(handle);
    }
    delete handle;
    fuse_reply_err(req, 0);
}

}  // namespace platform::fileprovider
