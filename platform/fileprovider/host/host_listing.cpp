// Listings: paging a folder's enumerator, the limits on listings and fetches running at once, and the
// cached listings that the change passes keep current.
#include <algorithm>
#include <cerrno>

#include "platform/fileprovider/host/host_core.hpp"

namespace platform::fileprovider {

namespace {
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
                if (!item) continue;
                made.push_back(HostItem::from(*item, parent_));
                // The listing is built as its pages come, while the next one is on its way: an item the
                // kernel could not show is left out rather than shown wrongly, and of two items of one
                // name the first listed keeps it.
                if (isUsableEntryName(made.back()->name())) (void)listing_->add(made.back());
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
            std::size_t listed = 0;
            {
                std::lock_guard lock(mutex_);
                listed = listing_->size();
            }
            core_->askNextPage(folder_, listed,
                               [self, round, page = std::move(page)] { self->requestPage(round, page); });
            return;
        }
        std::shared_ptr<Listing> listing;
        {
            std::lock_guard lock(mutex_);
            listing = std::exchange(listing_, std::make_shared<Listing>());
            listing->fit();
            listing->anchor = anchor_;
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
            listing_ = std::make_shared<Listing>();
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
    std::shared_ptr<Listing> listing_ = std::make_shared<Listing>();  // what the round's pages brought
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

void HostCore::holdListingLocked(const std::shared_ptr<Listing>& listing,
                                 std::vector<std::shared_ptr<Listing>>& held) {
    ++listing->answering;
    held.push_back(listing);
}

void HostCore::releaseListings(const std::vector<std::shared_ptr<Listing>>& held) {
    if (held.empty()) return;
    bool dropped = false;
    {
        std::lock_guard lock(mutex_);
        bool freed = false;
        for (const auto& listing : held) freed |= --listing->answering == 0;
        // A listing that was in use when the limits were crossed goes now, not with the next listing.
        if (freed) dropped = trimListingsLocked({});
    }
    if (dropped) releaseFreedMemory();
}

void HostCore::withListing(const ItemIdentifier& folder, const PendingPointer& waiter,
                           std::function<void(Status)> done,
                           std::function<void(std::shared_ptr<ListingStream>)> onStream) {
    bool start = false;
    std::function<void()> early;
    std::vector<std::function<void()>> resumed;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            lock.unlock();
            done(stoppingError());
            return;
        }
        auto it = listings_.find(folder);
        const bool cached = it != listings_.end();
        // `done` looks for the listing once more: it stays until then, whatever the limits drop
        // meanwhile.
        std::vector<std::shared_ptr<Listing>> held;
        if (cached && listingUsableLocked(*it->second)) {
            touchListingLocked(*it->second);
            holdListingLocked(it->second, held);
            lock.unlock();
            done(okStatus());
            releaseListings(held);
            return;
        }
        if (offlineLocked()) {
            if (cached) holdListingLocked(it->second, held);
            lock.unlock();
            // While the server is unreachable: what is cached stays readable, the rest fails at once.
            done(cached ? okStatus() : Status(posixError(ENOTCONN)));
            releaseListings(held);
            return;
        }
        listingWaiters_[folder].push_back({waiter, std::move(done)});
        resumed = takeHeldAheadPagesLocked(&folder);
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
    for (auto& ask : resumed) post(std::move(ask));
    if (start) startListingRun(folder);
    if (early) early();
}

bool HostCore::kernelWaitsForLocked(const ItemIdentifier& folder) const {
    auto w = listingWaiters_.find(folder);
    return w != listingWaiters_.end() && !w->second.empty();
}

void HostCore::askNextPage(const ItemIdentifier& folder, std::size_t listed, std::function<void()> ask) {
    {
        std::lock_guard lock(mutex_);
        if (aheadRuns_.count(folder) && !kernelWaitsForLocked(folder)) {
            const bool another = std::any_of(listingRuns_.begin(), listingRuns_.end(), [&](const auto& run) {
                return run.first != folder && kernelWaitsForLocked(run.first);
            });
            // Nor does a folder that alone would take half the memory budget go on past the budget
            // before the kernel asks for it (two such folders listed ahead side by side would double
            // what a walk holds at once).
            const std::size_t perItem = averageItemBytesLocked();
            const std::size_t budget = config_.memoryBudget;
            const bool full = budget && 2 * listed * perItem > budget && heldBytesLocked() + listed * perItem > budget;
            if (another || full) {
                heldAheadPages_.emplace_back(folder, std::move(ask));
                return;
            }
        }
    }
    post(std::move(ask));
}

std::vector<std::function<void()>> HostCore::takeHeldAheadPagesLocked(const ItemIdentifier* folder) {
    std::vector<std::function<void()>> taken;
    std::erase_if(heldAheadPages_, [&](auto& held) {
        if (folder && held.first != *folder) return false;
        taken.push_back(std::move(held.second));
        return true;
    });
    return taken;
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
    // The listings the waiters answer from, kept until they did.
    std::vector<std::shared_ptr<Listing>> held;
    std::vector<std::function<void()>> resumed;
    Status status = okStatus();
    {
        std::lock_guard lock(mutex_);
        listingRuns_.erase(folder);
        int aheadDepth = 0;
        if (auto run = aheadRuns_.find(folder); run != aheadRuns_.end()) {
            aheadDepth = run->second;
            aheadRuns_.erase(run);
        }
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
            adoptListingLocked(folder, result.value(), changesAppliedAtStart, aheadDepth, !waiters.empty(),
                               stream.get(), notices);
        } else {
            status = listingFailedLocked(folder, result.error(), stream.get(), released, held, notices);
        }
        if (auto it = listings_.find(folder); it != listings_.end() && !waiters.empty() && status) {
            holdListingLocked(it->second, held);
        }
        forgetChangesBeforeListingsLocked();
        // Listings made ahead that waited for this one go on.
        resumed = takeHeldAheadPagesLocked();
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
    for (auto& ask : resumed) post(std::move(ask));
    sendNotices(std::move(notices));
    // The pages the listing came in, and any listing it made go, are freed: that memory goes back to
    // the system (at most every few seconds, and once more after the last listing of a walk).
    releaseFreedMemory();
    if (result.ok()) noteSuccess();
    for (auto& waiter : waiters) waiter.done(status);
    for (auto& [waiter, answer] : released) waiter.done(answer);
    releaseListings(held);
}

void HostCore::adoptListingLocked(const ItemIdentifier& folder, const std::shared_ptr<Listing>& listing,
                                  std::uint64_t changesAppliedAtStart, int aheadDepth, bool waited,
                                  ListingStream* stream, std::vector<KernelNotice>& notices) {
    listing->takenAt = clock_->now();
    listing->usedAt = listing->takenAt;
    listing->generation = nextGeneration_++;
    if (changesApplied_ != changesAppliedAtStart) {
        listing->stale = true;
        applyChangesDuringListingLocked(folder, *listing, changesAppliedAtStart);
    }
    // Items that left the folder since the last listing: those of the cached listing, or, after it was
    // dropped, those the kernel still holds.
    auto old = listings_.find(folder);
    if (old != listings_.end()) {
        old->second->forEach([&](const ItemRef& item) { listedItemGoneLocked(folder, *listing, item, notices); });
    }
    // Names recorded as the kernel's while no listing held them (or that a read of a listing which
    // failed handed out beside a cached one).
    if (auto dropped = droppedListings_.find(folder); dropped != droppedListings_.end()) {
        const std::vector<NodeMark> held = std::move(dropped->second);
        droppedListings_.erase(dropped);
        for (const NodeMark mark : held) {
            const Node* node = nodes_.find(mark);
            ItemRef known = node ? items_.find(node->identifier()) : nullptr;
            if (known && known->parent() == folder) listedItemGoneLocked(folder, *listing, known, notices);
        }
    }
    cacheListingLocked(folder, listing);
    listing->forEach([&](const ItemRef& item) { applyItemLocked(item, notices, true); });
    const bool opened = stream && stream->opened;
    if (opened) settleStreamLocked(folder, *listing, *stream, notices);
    if (!syncAnchor_ && listing->anchor) {
        syncAnchor_ = listing->anchor;
        followsChanges_ = true;
    }
    // Nobody asked for a listing made ahead yet: its photos' thumbnails wait until the folder is
    // opened, its first videos' are made now.
    listing->listedAhead = aheadDepth > 0 && !waited && !opened;
    queueThumbnailsLocked(folder, listing->listedAhead);
    // A walk opens the child folders next, and their own children after them: those are listed ahead
    // as well while the walk is busy elsewhere, down to a bounded depth below the folder opened.
    if (listing->listedAhead && aheadDepth < kAheadDepth) queueChildrenAheadLocked(*listing, aheadDepth + 1);
    (void)trimListingsLocked(folder);
    (void)keepWithinBudgetLocked(folder);
}

void HostCore::applyChangesDuringListingLocked(const ItemIdentifier& folder, Listing& listing,
                                               std::uint64_t changesAppliedAtStart) {
    // What the change passes applied meanwhile is newer than what the pages brought.
    for (const auto& [id, change] : changedDuringListings_) {
        if (change.first <= changesAppliedAtStart) continue;
        const ItemRef& newer = change.second;
        if (newer && newer->parent() == folder && isUsableEntryName(newer->name())) {
            if (!listing.replace(newer) && !listing.add(newer)) {
                (void)listing.remove(id);
                (void)listing.add(newer);
            }
        } else {
            (void)listing.remove(id);
        }
    }
}

void HostCore::listedItemGoneLocked(const ItemIdentifier& folder, const Listing& listing, const ItemRef& item,
                                    std::vector<KernelNotice>& notices) {
    if (listing.find(item->identifier())) return;
    if (auto ino = knownInodeLocked(folder)) {
        notices.push_back({KernelNotice::Kind::entry, *ino, 0, std::string(item->name()), {}});
    }
    ItemRef known = items_.find(item->identifier());
    if (known && known->parent() == folder) {
        const ItemIdentifier id(item->identifier());
        eraseItemLocked(id);
        dropContentLocked(id);
    }
}

void HostCore::settleStreamLocked(const ItemIdentifier& folder, const Listing& listing, ListingStream& stream,
                                  std::vector<KernelNotice>& notices) {
    // The kernel keeps what they showed when it is the listing exactly, place for place.
    const std::vector<ItemRef> ordered = listing.inOrder();
    bool same = stream.listing.places() == ordered.size();
    for (std::size_t i = 0; same && i < ordered.size(); ++i) same = stream.listing.at(i) == ordered[i];
    // What they showed that the listing does not show so is gone or changed since: the kernel is told,
    // and later reads of them show the listing's state.
    std::vector<ItemRef> shown;
    stream.listing.forEach([&](const ItemRef& item) { shown.push_back(item); });
    for (const ItemRef& item : shown) {
        const ItemRef now = listing.find(item->identifier());
        if (now == item) continue;
        if (!now) {
            listedItemGoneLocked(folder, listing, item, notices);
        } else if (now->name() != item->name()) {
            if (auto ino = knownInodeLocked(folder)) {
                notices.push_back({KernelNotice::Kind::entry, *ino, 0, std::string(item->name()), {}});
            }
        }
        if (!now || !stream.listing.replace(now)) stream.listing.blank(item->identifier());
    }
    // The rest (the last page, what the change passes applied) follows what they showed.
    for (const auto& item : ordered) (void)stream.listing.add(item);
    if (auto ino = knownInodeLocked(folder); ino && same) {
        if (Node* node = nodeLocked(*ino)) node->setKernelDirGeneration(listing.generation);
    }
    folderOpenedLocked(folder);
}

Status HostCore::listingFailedLocked(const ItemIdentifier& folder, const Error& error, ListingStream* stream,
                                     std::vector<std::pair<ListingWaiter, Status>>& released,
                                     std::vector<std::shared_ptr<Listing>>& held,
                                     std::vector<KernelNotice>& notices) {
    const bool cached = listings_.count(folder) > 0;
    if (stream) {
        stream->error = error;
        // The names the kernel holds from the directories opened meanwhile: the next listing tells it
        // which are gone.
        if (stream->opened) {
            stream->listing.forEach([&](const ItemRef& item) {
                if (const Node* node = inodes_.find(item->identifier())) recordDroppedLocked(folder, *node);
            });
        }
    }
    const bool unreachable = error.is(kFileProviderErrorDomain, fp_error::serverUnreachable);
    // The stale listing stays readable.
    Status status = unreachable && cached ? okStatus() : Status(error);
    if (unreachable) {
        // The window starts now, even when the stale listing answers this folder's waiters.
        startOfflineWindowLocked();
        // Waiters of the other folders' listings (queued, or sent to the same server) are answered now
        // as well, instead of each waiting out the server's deadline. Their runs go on and later
        // waiters join them.
        for (auto& [other, list] : listingWaiters_) {
            auto cachedOther = listings_.find(other);
            const Status answer = cachedOther != listings_.end() ? okStatus() : Status(error);
            if (cachedOther != listings_.end() && !list.empty()) holdListingLocked(cachedOther->second, held);
            for (auto& waiter : list) released.emplace_back(std::move(waiter), answer);
        }
        listingWaiters_.clear();
    }
    if (error.is(kFileProviderErrorDomain, fp_error::noSuchItem)) {
        if (auto it = listings_.find(folder); it != listings_.end()) eraseListingLocked(it);
        dropItemLocked(folder, notices);
    }
    return status;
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
        for (const NodeMark mark : held) {
            const Node* node = nodes_.find(mark);
            ItemRef known = node ? items_.find(node->identifier()) : nullptr;
            if (known && known->parent() == folder) {
                notices.push_back({KernelNotice::Kind::entry, *ino, 0, std::string(known->name()), {}});
            }
        }
    }
}

}  // namespace platform::fileprovider
