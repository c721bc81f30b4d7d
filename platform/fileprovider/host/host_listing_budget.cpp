// Keeping the cached listings within their limits and the host within its memory budget: which
// listings were used least recently, dropping them, and telling the kernel to let go of their names.
#include <malloc.h>

#include <algorithm>
#include <set>

#include "platform/fileprovider/host/host_core.hpp"

// jemalloc's control call, present only in a program linked with it.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

namespace platform::fileprovider {

namespace {
// Notes of a folder that lost most of them give back their room.
void fitNotes(std::vector<NodeMark>& notes) {
    if (notes.capacity() > 2 * notes.size() + 64) notes.shrink_to_fit();
}
}  // namespace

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

void HostCore::queueDroppedFolderLocked(const ItemIdentifier& folder) {
    if (!droppedOrder_.empty() && droppedOrder_.back() == folder) return;
    // Repeats and folders no longer waiting are left out once they are many.
    if (droppedOrder_.size() > 2 * droppedListings_.size() + 64) {
        std::set<ItemIdentifier> seen;
        std::erase_if(droppedOrder_, [&](const ItemIdentifier& id) {
            return !droppedListings_.count(id) || listings_.count(id) || !seen.insert(id).second;
        });
    }
    droppedOrder_.push_back(folder);
}

void HostCore::recordDroppedLocked(const ItemIdentifier& folder, const Node& node) {
    droppedListings_[folder].push_back(NodeStore::markOf(node));
    // Names handed out after the listing went (a directory read from its snapshot) are let go of in
    // their turn as well.
    queueDroppedFolderLocked(folder);
    ++droppedRecorded_;
    if (droppedRecorded_ > 2 * droppedRecordedAfterPrune_ + 1024) pruneDroppedLocked();
}

void HostCore::pruneDroppedLocked() {
    // Only names the kernel may still hold need telling about: what it forgot is left out, and a name
    // recorded twice (its listing dropped again, or the item left unlisted meanwhile) once.
    droppedRecorded_ = 0;
    for (auto it = droppedListings_.begin(); it != droppedListings_.end();) {
        std::erase_if(it->second, [&](NodeMark mark) { return !nodes_.find(mark); });
        std::sort(it->second.begin(), it->second.end());
        it->second.erase(std::unique(it->second.begin(), it->second.end()), it->second.end());
        fitNotes(it->second);
        droppedRecorded_ += it->second.size();
        it = it->second.empty() ? droppedListings_.erase(it) : std::next(it);
    }
    droppedRecordedAfterPrune_ = droppedRecorded_;
    forgottenSincePrune_ = 0;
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
        // A listing a request answers from now stays, as does one being listed again.
        if (folder == keep || listingRuns_.count(folder) || listing->second->answering) {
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
        if (memoryReleasedAt_ != Clock::Instant{} && now - memoryReleasedAt_ < kMemoryReleaseInterval) {
            memoryReleaseWaits_ = true;
            noticeWake_.notify_all();
            return;
        }
        memoryReleasedAt_ = now;
        memoryReleaseWaits_ = false;
    }
    post([] {
        // jemalloc, where the program brings it, gives back its dirty pages of all arenas
        // (MALLCTL_ARENAS_ALL); the C library's allocator its free pages.
        if (mallctl) {
            (void)mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
        } else {
            (void)::malloc_trim(0);
        }
    });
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
        // A name the kernel was told to let go of needs no note: looked up again, it is noted anew.
        if (const Node* node = inodes_.find(item->identifier())) {
            if (!node->released) recordDroppedLocked(folder, *node);
        } else {
            items_.erase(known->identifier());
        }
    });
    // The next open of the folder lists it again and hands the kernel fresh directory contents.
    if (auto folderIno = knownInodeLocked(folder)) {
        if (Node* node = nodeLocked(*folderIno)) node->setKernelDirGeneration(0);
    }
}

std::size_t HostCore::averageItemBytesLocked() const {
    return listingTotals_.items ? listingTotals_.bytes / listingTotals_.items : 256;
}

std::size_t HostCore::heldBytesLocked() const {
    // Listed items are counted with their listings; an item only the kernel holds is taken to be as
    // large as a listed one on average; the details items share are counted once. Inodes whose
    // forget is awaited are as good as gone.
    const std::size_t perItem = averageItemBytesLocked();
    const std::size_t unlisted = items_.size() > listingTotals_.items ? items_.size() - listingTotals_.items : 0;
    const std::size_t nodes = nodes_.size() > releasedNodes_ ? nodes_.size() - releasedNodes_ : 0;
    const std::size_t kept = unlisted > releasedNodes_ ? unlisted - releasedNodes_ : 0;
    return listingTotals_.bytes + items_.memoryBytes() + inodes_.memoryBytes() + nodes * sizeof(Node) +
           kept * perItem + ItemDetails::sharedBytes();
}

bool HostCore::keepWithinBudgetLocked(const ItemIdentifier& keep) {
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
        releaseKernelNamesLocked(folder, open);
    }
    const auto now = clock_->now();
    bool dropped = false;
    bool inUse = false;  // a listing that would have gone stayed for now
    for (auto it = listingRecency_.begin(); it != listingRecency_.end() && heldBytesLocked() > target;) {
        const ItemIdentifier folder = *it;
        ++it;
        const Listing& listing = *listings_.find(folder)->second;
        if (folder == keep || listingRuns_.count(folder) || listing.answering) {
            inUse = true;
            continue;
        }
        // A listing just handed to a waiting request stays until that request has used it; all after
        // it were used later still.
        if (now - listing.usedAt < config_.listingIdleBeforeDrop) {
            inUse = true;
            break;
        }
        releaseKernelNamesLocked(folder, open);
        dropListingLocked(folder);
        dropped = true;
    }
    // What had to stay goes when it is no longer in use, though no listing comes in then. (What the
    // kernel alone holds, folders and open files, waits for the next listing.)
    if (inUse && heldBytesLocked() > budget && !budgetCheckWaits_) {
        budgetCheckWaits_ = true;
        noticeWake_.notify_all();
    }
    return dropped;
}

void HostCore::keepWithinBudget() {
    bool dropped = false;
    {
        std::lock_guard lock(mutex_);
        dropped = keepWithinBudgetLocked({});
    }
    if (dropped) releaseFreedMemory();
}

void HostCore::releaseKernelNamesLocked(const ItemIdentifier& folder, const std::set<fuse_ino_t>& open) {
    const auto folderIno = knownInodeLocked(folder);
    if (!folderIno) return;
    // Folders stay: they are few, and one the kernel let go of as deleted would refuse every name in
    // it to a process that has it as its working directory.
    // The folder's names join those of it still waiting, so that one thread tells the kernel of them.
    std::deque<NodeMark>* waiting = nullptr;
    auto release = [&](Node* node) {
        if (!node || node->released || node->item->isFolder() || node->item->parent() != folder ||
            open.count(node->ino)) {
            return;
        }
        node->released = true;
        ++releasedNodes_;
        if (!waiting) {
            auto it = std::find_if(releases_.begin(), releases_.end(),
                                   [&](const FolderReleases& f) { return f.folder == *folderIno; });
            if (it == releases_.end()) it = releases_.insert(releases_.end(), {*folderIno, {}, false});
            waiting = &it->nodes;
        }
        waiting->push_back(NodeStore::markOf(*node));
    };
    if (auto lit = listings_.find(folder); lit != listings_.end()) {
        lit->second->forEach([&](const ItemRef& item) { release(inodes_.find(item->identifier())); });
    }
    if (auto dropped = droppedListings_.find(folder); dropped != droppedListings_.end()) {
        // Once told, a name needs no note: looked up again, it is noted anew.
        std::erase_if(dropped->second, [&](NodeMark mark) {
            Node* node = nodes_.find(mark);
            release(node);
            return !node || node->released;
        });
        fitNotes(dropped->second);
        if (dropped->second.empty()) droppedListings_.erase(dropped);
    }
    releaseWake_.notify_all();
}

}  // namespace platform::fileprovider
