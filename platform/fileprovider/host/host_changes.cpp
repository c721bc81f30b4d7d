// Changes: signals coalesced into change passes over the working set, the one global sync anchor, and
// the kernel invalidations, sent from a thread of their own.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/core/file_watcher.hpp"
#include "platform/fileprovider/host/host_core.hpp"

namespace platform::fileprovider {

namespace {
constexpr auto kChangeAnswerLimit = std::chrono::seconds(330);
constexpr auto kAnchorAnswerLimit = std::chrono::seconds(30);
constexpr int kMaxRoundsPerPass = 64;

struct ChangeOutcome {
    std::vector<ItemRef> updated;
    std::vector<ItemIdentifier> deleted;
    std::optional<SyncAnchor> anchor;
    bool moreComing = false;
    std::optional<Error> error;
};

class ChangeCollector : public ChangeObserver {
public:
    explicit ChangeCollector(OneShot<ChangeOutcome> done) : done_(std::move(done)) {}
    void didUpdateItems(std::vector<ItemPointer> items) override {
        std::lock_guard lock(mutex_);
        for (const auto& item : items) {
            if (item) outcome_.updated.push_back(HostItem::from(*item));
        }
    }
    void didDeleteItemsWithIdentifiers(std::vector<ItemIdentifier> identifiers) override {
        std::lock_guard lock(mutex_);
        outcome_.deleted.insert(outcome_.deleted.end(), identifiers.begin(), identifiers.end());
    }
    void finishEnumeratingChangesUpToSyncAnchor(SyncAnchor anchor, bool moreComing) override {
        std::lock_guard lock(mutex_);
        outcome_.anchor = std::move(anchor);
        outcome_.moreComing = moreComing;
        done_.resume(outcome_);
    }
    void finishEnumeratingWithError(Error error) override {
        std::lock_guard lock(mutex_);
        outcome_.error = std::move(error);
        done_.resume(outcome_);
    }

private:
    std::mutex mutex_;
    ChangeOutcome outcome_;
    OneShot<ChangeOutcome> done_;
};

std::optional<std::optional<SyncAnchor>> currentAnchorOf(Enumerator& enumerator, std::stop_token stop) {
    OneShot<std::optional<SyncAnchor>> anchor;
    enumerator.currentSyncAnchor([anchor](std::optional<SyncAnchor> value) { anchor.resume(std::move(value)); });
    return anchor.waitFor(kAnchorAnswerLimit, stop);
}
}  // namespace

void HostCore::signalEnumerator(const ItemIdentifier&, std::function<void(Status)> completion) {
    // Every container's changes come through the working set, which the host follows with its one
    // sync anchor; a signal for any container starts (or joins) the next pass.
    std::unique_lock lock(mutex_);
    if (stopping_ || runEnded_) {
        lock.unlock();
        if (completion) completion(Status(posixError(ENOTCONN)));
        return;
    }
    if (completion) signalWaiters_.push_back(std::move(completion));
    signalPending_ = true;
    changeWake_.notify_all();
}

void HostCore::signalErrorResolved(const Error& error) {
    {
        std::lock_guard lock(mutex_);
        offlineUntil_ = Clock::Instant{};
        loggedErrors_.erase(error.domain + ":" + std::to_string(error.code));
    }
    signalEnumerator(std::string(workingSet), nullptr);
}

void HostCore::changeThreadMain(std::stop_token stop) {
    for (;;) {
        std::vector<std::function<void(Status)>> waiters;
        {
            std::unique_lock lock(mutex_);
            changeWake_.wait(lock, stop, [&] { return signalPending_; });
            if (stop.stop_requested()) break;
            // Signals that arrive within the coalescing time share one pass.
            changeWake_.wait_for(lock, stop, config_.signalCoalescing, [] { return false; });
            if (stop.stop_requested()) break;
            signalPending_ = false;
            waiters = std::move(signalWaiters_);
            signalWaiters_.clear();
        }
        runChangePass(stop);
        for (auto& waiter : waiters) waiter(okStatus());
    }
    std::vector<std::function<void(Status)>> waiters;
    {
        std::lock_guard lock(mutex_);
        waiters = std::move(signalWaiters_);
        signalWaiters_.clear();
    }
    for (auto& waiter : waiters) waiter(Status(posixError(ENOTCONN)));
}

void HostCore::changePassFailed(const Error& error) {
    // Quillmere has ended (or not started): the location is offline until it runs again, and the pass
    // after its return catches up. That is a state of the location, not a failure of the host.
    if (error.is(kFileProviderErrorDomain, fp_error::serverUnreachable)) {
        noteUnreachable(error);
        return;
    }
    (void)failureErrno(error, "changes");
}

void HostCore::refreshFolderDateLocked(std::vector<KernelNotice>& notices) {
    if (!config_.revisionFile) return;
    // The server writes the revision file whenever it publishes a change of the library; its time is
    // the library's last change as the server knows it, and it stays while nothing changes.
    struct stat st{};
    if (::stat(config_.revisionFile->c_str(), &st) != 0) return;
    const std::int64_t changed = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (changed <= 0 || changed == folderDateNs_) return;
    folderDateNs_ = changed;
    nodes_.forEach([&](const Node& node) {
        if (node.item && node.item->isFolder() && !node.item->modified() && !node.item->created()) {
            notices.push_back({KernelNotice::Kind::inode, node.ino, -1, {}, nullptr});
        }
    });
}

void HostCore::runChangePass(std::stop_token stop) {
    {
        std::vector<KernelNotice> notices;
        {
            std::lock_guard lock(mutex_);
            refreshFolderDateLocked(notices);
        }
        sendNotices(std::move(notices));
    }
    auto made = extension_->enumerator(std::string(workingSet));
    if (!made || !made.value()) {
        if (!made) changePassFailed(made.error());
        return;
    }
    std::shared_ptr<Enumerator> enumerator = made.value();
    std::optional<SyncAnchor> anchor;
    {
        std::lock_guard lock(mutex_);
        anchor = syncAnchor_;
    }
    auto renewAnchor = [&] {
        // Without an anchor to ask from, nothing says what the cached listings missed.
        auto current = currentAnchorOf(*enumerator, stop);
        std::vector<KernelNotice> notices;
        {
            std::lock_guard lock(mutex_);
            markAllStaleLocked(notices);
            ++changesApplied_;
            if (current) {
                syncAnchor_ = *current;
                // Without an anchor nothing keeps the kernel's caches current any more.
                followsChanges_ = syncAnchor_.has_value();
            }
        }
        sendNotices(std::move(notices));
    };
    if (!anchor) {
        renewAnchor();
    } else {
        for (int round = 0; round < kMaxRoundsPerPass && !stop.stop_requested(); ++round) {
            OneShot<ChangeOutcome> done;
            enumerator->enumerateChanges(std::make_shared<ChangeCollector>(done), *anchor);
            auto outcome = done.waitFor(kChangeAnswerLimit, stop);
            if (!outcome) break;
            if (outcome->error) {
                if (outcome->error->is(kFileProviderErrorDomain, fp_error::syncAnchorExpired)) {
                    renewAnchor();
                } else {
                    changePassFailed(*outcome->error);
                }
                break;
            }
            std::vector<KernelNotice> notices;
            {
                std::lock_guard lock(mutex_);
                // A listing on its way must not bring back older states than these.
                if (!listingRuns_.empty()) {
                    const std::uint64_t applied = changesApplied_ + 1;
                    for (const auto& item : outcome->updated) {
                        changedDuringListings_.insert_or_assign(ItemIdentifier(item->identifier()),
                                                                std::pair{applied, item});
                    }
                    for (const auto& id : outcome->deleted) {
                        changedDuringListings_.insert_or_assign(id, std::pair{applied, ItemRef()});
                    }
                }
                for (const auto& item : outcome->updated) {
                    // An item that no cached listing shows, nor would show, and the kernel does not hold
                    // is left to the listing that will show it.
                    if (!items_.contains(item->identifier()) && !listings_.count(item->parent()) &&
                        !knownInodeLocked(item->identifier())) {
                        continue;
                    }
                    applyItemLocked(item, notices, false);
                }
                for (const auto& id : outcome->deleted) dropItemLocked(id, notices);
                if (!outcome->updated.empty() || !outcome->deleted.empty()) ++changesApplied_;
                if (outcome->anchor) {
                    syncAnchor_ = outcome->anchor;
                    followsChanges_ = true;
                }
            }
            sendNotices(std::move(notices));
            noteSuccess();
            if (!outcome->moreComing || !outcome->anchor) break;
            anchor = outcome->anchor;
        }
    }
    enumerator->invalidate();
    // The pass is over when the kernel has heard of everything it changed.
    OneShot<bool> flushed;
    sendNotices({KernelNotice{KernelNotice::Kind::barrier, 0, 0, {}, [flushed] { flushed.resume(true); }}});
    (void)flushed.waitFor(std::chrono::seconds(30), stop);
}

void HostCore::sendNotices(std::vector<KernelNotice> notices) {
    if (notices.empty()) return;
    std::lock_guard lock(mutex_);
    for (auto& notice : notices) notices_.push_back(std::move(notice));
    noticeWake_.notify_all();
}

void HostCore::notifierMain(std::stop_token stop) {
    for (;;) {
        KernelNotice notice;
        {
            std::unique_lock lock(mutex_);
            const auto noticed = [&] { return !notices_.empty(); };
            const auto waiting = [&] { return memoryReleaseWaits_ || budgetCheckWaits_; };
            if (!waiting()) noticeWake_.wait(lock, stop, [&] { return noticed() || waiting(); });
            // Memory freed after the last release (a walk's last forgets) goes back once the interval
            // is over, and the budget is seen to again once the listings used last went idle, unless
            // there are notices to send first.
            if (waiting() && !noticed() && !stop.stop_requested() &&
                !noticeWake_.wait_for(lock, stop, kMemoryReleaseInterval, noticed) && !stop.stop_requested()) {
                const bool budget = std::exchange(budgetCheckWaits_, false);
                const bool release = memoryReleaseWaits_;
                lock.unlock();
                if (budget) keepWithinBudget();
                if (release) releaseFreedMemory();
                continue;
            }
            if (notices_.empty()) break;
            notice = std::move(notices_.front());
            notices_.pop_front();
            // After a stop only the barriers matter: the kernel's caches end with the mount.
            if (stop.stop_requested() && notice.kind != KernelNotice::Kind::barrier) continue;
        }
        if (notice.kind == KernelNotice::Kind::barrier) {
            if (notice.done) notice.done();
            continue;
        }
        std::shared_lock session(sessionMutex_);
        if (!sessionOpen_ || !session_) continue;
        if (notice.kind == KernelNotice::Kind::inode) {
            fuse_lowlevel_notify_inval_inode(session_, notice.ino, notice.offset, 0);
        } else {
            fuse_lowlevel_notify_inval_entry(session_, notice.ino, notice.name.c_str(), notice.name.size());
        }
    }
}

void HostCore::releaserMain(std::stop_token stop) {
    struct Told {
        fuse_ino_t child;
        std::string name;
    };
    std::vector<Told> batch;
    const auto waiting = [&] {
        return std::find_if(releases_.begin(), releases_.end(), [](const FolderReleases& f) { return !f.busy; });
    };
    for (;;) {
        batch.clear();
        std::list<FolderReleases>::iterator mine;
        {
            std::unique_lock lock(mutex_);
            releaseWake_.wait(lock, stop, [&] { return waiting() != releases_.end(); });
            if (stop.stop_requested()) break;
            mine = waiting();
            mine->busy = true;
            // A folder listed again hands the kernel its names anew, and tells it of those gone:
            // letting go of them meanwhile would only hold up its reading.
            const Node* folder = nodes_.find(mine->folder);
            const bool folderListed = folder && listingRuns_.count(folder->identifier());
            while (!mine->nodes.empty() && batch.size() < 64) {
                const NodeMark mark = mine->nodes.front();
                mine->nodes.pop_front();
                Node* node = nodes_.find(mark);
                if (!node || !node->released) continue;
                if (folderListed) {
                    node->released = false;
                    --releasedNodes_;
                    continue;
                }
                batch.push_back({node->ino, std::string(node->item->name())});
            }
        }
        {
            std::shared_lock session(sessionMutex_);
            if (sessionOpen_ && session_) {
                for (const Told& told : batch) {
                    // Fails harmlessly when the kernel no longer holds the name or holds another inode
                    // under it.
                    fuse_lowlevel_notify_delete(session_, mine->folder, told.child, told.name.c_str(),
                                                told.name.size());
                }
            }
        }
        std::lock_guard lock(mutex_);
        mine->busy = false;
        if (mine->nodes.empty()) {
            releases_.erase(mine);
        } else {
            releaseWake_.notify_all();
        }
    }
}

void HostCore::startRevisionWatch() {
    if (!config_.revisionFile) return;
    const fs::path file = *config_.revisionFile;
    const std::string name = file.filename().string();
    std::weak_ptr<HostCore> weak = weak_from_this();
    auto watched = FileWatcher::shared().watch(
        file.parent_path(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR,
        [weak, name](const FileWatcher::Event& event) {
            if (event.name != name) return;
            if (auto self = weak.lock()) self->signalEnumerator(std::string(workingSet), nullptr);
        });
    if (watched) {
        std::lock_guard lock(mutex_);
        revisionWatch_ = watched.value();
    } else {
        logger_.error("File Provider host: cannot watch %{public}s: %{public}s", file.string(),
                      watched.error().message);
    }
}

}  // namespace platform::fileprovider
