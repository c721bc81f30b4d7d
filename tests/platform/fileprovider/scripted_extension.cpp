#include "scripted_extension.hpp"

#include <cerrno>
#include <algorithm>
#include <fstream>

#include "platform/core/files.hpp"
#include "platform/core/property_list.hpp"
#include "platform/core/uuid.hpp"

namespace platform::fileprovider::testing {

namespace {
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Holds the extension weakly, so an enumerator that a caller keeps does not keep the extension
// alive. Only paging uses folder_; changes are reported for the whole table, whichever container
// was opened.
class ScriptedEnumerator : public Enumerator {
public:
    ScriptedEnumerator(std::weak_ptr<ScriptedExtension> extension, ItemIdentifier folder)
        : extension_(std::move(extension)), folder_(std::move(folder)) {}
    void enumerateItems(std::shared_ptr<EnumerationObserver> observer, Page page) override {
        if (auto ext = extension_.lock()) {
            ext->enumeratePage(folder_, std::move(observer), std::move(page));
        } else {
            // The observer is still finished, so that its owner does not wait for an answer that
            // cannot come.
            observer->finishEnumeratingWithError(cancellationError());
        }
    }
    void enumerateChanges(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) override {
        if (auto ext = extension_.lock()) {
            ext->enumerateChangesFrom(std::move(observer), std::move(anchor));
        } else {
            observer->finishEnumeratingWithError(cancellationError());
        }
    }
    void currentSyncAnchor(std::function<void(std::optional<SyncAnchor>)> completion) override {
        auto ext = extension_.lock();
        // No anchor means either that the extension is gone or that anchorNow() withholds one.
        completion(ext ? ext->anchorNow() : std::nullopt);
    }

private:
    std::weak_ptr<ScriptedExtension> extension_;
    ItemIdentifier folder_;
};
}  // namespace

// The first tag with the prefix wins, and 7 is the length of "colour:": from "work" and
// "colour:red" the result is "red". Tag data that cannot be read counts as having no colour.
std::optional<std::string> ScriptedExtension::colorOfTagData(const std::optional<Bytes>& tagData) {
    if (!tagData || tagData->empty()) return std::nullopt;
    auto tags = readStringArrayPropertyList(*tagData);
    if (!tags) return std::nullopt;
    for (const auto& tag : tags.value()) {
        if (tag.starts_with("colour:")) return tag.substr(7);
    }
    return std::nullopt;
}

// A held request blocks its pool thread until it is released, so the pool's size limits how many
// can be held at the same time.
ScriptedExtension::ScriptedExtension() : pool_(std::make_unique<ThreadPool>(16, "scripted-ext")) {
    temporaryDirectory_ = fs::temp_directory_path();
}

ScriptedExtension::~ScriptedExtension() {
    {
        // Opens every hold before the pool is reset, since a job still waiting would occupy its
        // thread. The new generation frees a wait for a single page, and ending_ cuts short the
        // unreachable delay. The block ends first because a woken waiter needs mutex_ to go on.
        std::lock_guard lock(mutex_);
        holdFetches_ = false;
        holdPages_ = false;
        ending_ = true;
        ++releaseGeneration_;
        changed_.notify_all();
    }
    pool_.reset();
}

// Builds the item only. It has no usable versions until put() or createItem() stores it and
// bumpLocked() stamps it.
BasicItem ScriptedExtension::folder(std::string identifier, std::string parent, std::string name,
                                    ItemCapabilities capabilities) {
    BasicItem item;
    item.identifier = std::move(identifier);
    item.parent = std::move(parent);
    item.name = std::move(name);
    item.type = std::string(folderContentType);
    item.itemCapabilities = capabilities;
    item.flags = file_system_flags::userReadable | file_system_flags::userWritable | file_system_flags::userExecutable;
    return item;
}

BasicItem ScriptedExtension::file(std::string identifier, std::string parent, std::string name, std::int64_t size,
                                  ItemCapabilities capabilities) {
    BasicItem item;
    item.identifier = std::move(identifier);
    item.parent = std::move(parent);
    item.name = std::move(name);
    item.type = "public.jpeg";
    item.itemCapabilities = capabilities;
    item.flags = file_system_flags::userReadable;
    // A negative size leaves the size unset, while 0 is a real size. Nothing compares it with the
    // contents given to put(), but setContents() later replaces it with the true length.
    if (size >= 0) item.size = size;
    return item;
}

// Call with mutex_ held after every change to an entry. The metadata version is new each time; the
// content version of a file changes only with its content or when it had no real one yet. With the
// counter at 5 a content change gives "c5" and "m5", and a rename after it keeps "c5" and gives
// "m6". Folders have an empty content version.
void ScriptedExtension::bumpLocked(Entry& entry, bool contentChanged) {
    const std::uint64_t n = versionCounter_++;
    if (entry.item.isFolder()) {
        entry.item.version.contentVersion = {};
    } else if (contentChanged || entry.item.version.contentVersion.empty() ||
               entry.item.version.contentVersion == beforeFirstSyncComponent) {
        entry.item.version.contentVersion = toBytes("c" + std::to_string(n));
    }
    entry.item.version.metadataVersion = toBytes("m" + std::to_string(n));
    // Change enumeration compares this stamp with the anchor, so an entry altered without it would
    // go unreported.
    entry.changedAt = ++revision_;
}

void ScriptedExtension::put(BasicItem item, std::string contents) {
    std::lock_guard lock(mutex_);
    Entry& entry = table_[item.identifier];
    const bool existed = !entry.item.identifier.empty();
    const bool contentChanged = !existed || entry.contents != contents;
    entry.item = std::move(item);
    entry.item.version = {};
    entry.contents = std::move(contents);
    // An identifier that is put back must leave deletions_, or enumerateChangesFrom() would report
    // it as both updated and deleted.
    deletions_.erase(entry.item.identifier);
    bumpLocked(entry, contentChanged);
}

void ScriptedExtension::remove(const ItemIdentifier& identifier) {
    std::lock_guard lock(mutex_);
    // Only an identifier that was present leaves a deletion behind. Children of a removed folder
    // stay in the table.
    if (table_.erase(identifier)) deletions_[identifier] = ++revision_;
}

std::optional<BasicItem> ScriptedExtension::find(const ItemIdentifier& identifier) const {
    std::lock_guard lock(mutex_);
    auto it = table_.find(identifier);
    if (it == table_.end()) return std::nullopt;
    return it->second.item;
}

void ScriptedExtension::setContents(const ItemIdentifier& identifier, std::string contents) {
    std::lock_guard lock(mutex_);
    auto it = table_.find(identifier);
    if (it == table_.end()) return;
    it->second.contents = std::move(contents);
    it->second.item.size = static_cast<std::int64_t>(it->second.contents.size());
    bumpLocked(it->second, true);
}

// From now on fetchContents() copies this file instead of the stored string, even after a later
// put() or setContents(). Neither versions nor the revision change.
void ScriptedExtension::setContentsFile(const ItemIdentifier& identifier, fs::path source) {
    std::lock_guard lock(mutex_);
    auto it = table_.find(identifier);
    if (it != table_.end()) it->second.contentsFile = std::move(source);
}

void ScriptedExtension::setPageSize(std::size_t size) {
    std::lock_guard lock(mutex_);
    // With a size of 0 a page would end where it began and hand out its own token again, so paging
    // would never finish.
    pageSize_ = std::max<std::size_t>(1, size);
}

void ScriptedExtension::expirePageOnce(const ItemIdentifier& folder, std::size_t offset) {
    std::lock_guard lock(mutex_);
    // The offset must be exactly where a requested page starts: with pages of 50, an offset of 50
    // hits the second page and 60 hits none. The mark is used up by the failure, so a retry
    // succeeds.
    expiredPages_[folder].insert(offset);
}

void ScriptedExtension::expireAnchors() {
    std::lock_guard lock(mutex_);
    // Raising both together outdates every anchor handed out so far. At revision 7 both become 8:
    // "r7" is then refused and a new "r8" is accepted.
    oldestAnchor_ = ++revision_;
}

// The delay applies to item, fetch, page and change requests. Creating, modifying and actions fail
// at once, and deletions and thumbnails ignore the switch.
void ScriptedExtension::setUnreachable(bool unreachable, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    unreachable_ = unreachable;
    unreachableDelay_ = delay;
}

void ScriptedExtension::setAnswerInline(bool answerInline) {
    std::lock_guard lock(mutex_);
    inline_ = answerInline;
}

void ScriptedExtension::failModifications(std::vector<Error> errors) {
    std::lock_guard lock(mutex_);
    // Replaces errors still queued. Each modifyItem() call that finds the extension reachable
    // takes one from the front, and once the queue is empty changes are applied again.
    modifyFailures_.assign(errors.begin(), errors.end());
}

void ScriptedExtension::holdFetches(bool hold) {
    std::lock_guard lock(mutex_);
    holdFetches_ = hold;
    // The new generation lets present waiters go even if the hold is set again before they wake.
    // It is shared by all holds, so ending the hold on fetches also frees waiting pages, and the
    // reverse.
    if (!hold) ++releaseGeneration_;
    changed_.notify_all();
}

void ScriptedExtension::holdPages(bool hold) {
    std::lock_guard lock(mutex_);
    holdPages_ = hold;
    if (!hold) ++releaseGeneration_;
    changed_.notify_all();
}

void ScriptedExtension::holdPageAt(const ItemIdentifier& folder, std::size_t offset) {
    std::lock_guard lock(mutex_);
    // One page at a time: a second call replaces the first. The mark stays until releaseHeld(), so
    // a repeated request for that page is held as well.
    heldPage_ = std::pair{folder, offset};
}

void ScriptedExtension::setAnchors(bool anchors) {
    std::lock_guard lock(mutex_);
    // Affects only the anchor that anchorNow() gives; enumerateChangesFrom() still accepts tokens.
    anchors_ = anchors;
}

void ScriptedExtension::releaseHeld() {
    std::lock_guard lock(mutex_);
    holdFetches_ = false;
    holdPages_ = false;
    heldPage_.reset();
    ++releaseGeneration_;
    changed_.notify_all();
}

// Pages and thumbnails are counted twice, under the plain kind and under one with the identifier,
// as in "page:" plus the folder. A kind never seen gives 0.
int ScriptedExtension::calls(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(kind);
    return it == calls_.end() ? 0 : it->second;
}

int ScriptedExtension::cancellations() const {
    std::lock_guard lock(mutex_);
    // Only fetches install a handler that raises this number.
    return cancellations_;
}

int ScriptedExtension::maxConcurrentFetches() const {
    std::lock_guard lock(mutex_);
    return maxConcurrentFetches_;
}

int ScriptedExtension::maxConcurrentPages() const {
    std::lock_guard lock(mutex_);
    return maxConcurrentPages_;
}

// Counts held fetches and pages together and returns false on timeout. Wait before releasing, as
// held_ falls again when the waiters leave.
bool ScriptedExtension::waitForHeld(int n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ >= n; });
}

std::vector<ModifyCall> ScriptedExtension::modifications() const {
    std::lock_guard lock(mutex_);
    return modifications_;
}

std::vector<BasicItem> ScriptedExtension::creations() const {
    std::lock_guard lock(mutex_);
    return creations_;
}

std::vector<std::string> ScriptedExtension::actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
}

// Has the same form as an anchor, but counts no call and disregards the unreachable and anchor
// switches.
std::string ScriptedExtension::currentRevision() const {
    std::lock_guard lock(mutex_);
    return "r" + std::to_string(revision_);
}

void ScriptedExtension::setThumbnailImage(Bytes jpeg) {
    std::lock_guard lock(mutex_);
    thumbnail_ = std::move(jpeg);
}

// The folder must exist already: fetchContents() creates files in it but not the folder itself,
// and reports a read error if that fails.
void ScriptedExtension::setTemporaryDirectory(fs::path directory) {
    std::lock_guard lock(mutex_);
    temporaryDirectory_ = std::move(directory);
}

// The switch is read under the lock but the job runs after it is released, because jobs lock
// mutex_ themselves. Inline, the completion runs before the request has returned its progress, and
// a hold blocks the caller.
void ScriptedExtension::answer(std::function<void()> job) {
    bool now;
    {
        std::lock_guard lock(mutex_);
        now = inline_;
    }
    if (now) {
        job();
    } else {
        pool_->post(std::move(job));
    }
}

// Locks mutex_ itself, so it must be called before the lock is taken.
void ScriptedExtension::count(const std::string& kind) {
    std::lock_guard lock(mutex_);
    calls_[kind] += 1;
}

ItemPointer ScriptedExtension::pointerLocked(const ItemIdentifier& identifier) const {
    auto it = table_.find(identifier);
    if (it == table_.end()) return nullptr;
    // A copy, so that an answer already given does not change with the table. The caller holds
    // mutex_.
    return std::make_shared<BasicItem>(it->second.item);
}

// Returns false only when a wait ended with the progress cancelled; with no hold set it returns
// true without looking at the progress. Page requests pass no progress, so only a release frees
// them.
bool ScriptedExtension::waitWhileHeld(bool fetch, const ProgressPointer& progress) {
    std::unique_lock lock(mutex_);
    const std::uint64_t generation = releaseGeneration_;
    // A reference, so that the wait below sees the flag's current value, not the one at entry.
    bool& hold = fetch ? holdFetches_ : holdPages_;
    if (!hold) return true;
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] {
        return releaseGeneration_ != generation || !hold || (progress && progress->isCancelled());
    });
    --held_;
    return !(progress && progress->isCancelled());
}

// Tells the caller whether to fail the request. The decision is made at the start: becoming
// reachable again during the delay does not save the request, and a cancellation just ends the
// delay early.
bool ScriptedExtension::unreachableAfterDelay(const ProgressPointer& progress) {
    std::unique_lock lock(mutex_);
    if (!unreachable_) return false;
    const auto delay = unreachableDelay_;
    lock.unlock();
    if (delay.count() > 0) {
        // Woken by a cancellation (the progress has no link to this lock) through a short poll.
        const auto end = std::chrono::steady_clock::now() + delay;
        lock.lock();
        while (!ending_ && !(progress && progress->isCancelled()) && std::chrono::steady_clock::now() < end) {
            // Each step is cut to the time left: a delay of 25 ms is waited out in steps of about
            // 10, 10 and 5 ms. Other notifications may wake it sooner, hence the loop.
            changed_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------

ProgressPointer ScriptedExtension::item(const ItemIdentifier& identifier, ItemCompletion completion) {
    auto progress = Progress::make(1);
    // The job owns a strong reference, so the extension lives at least until the request is
    // answered.
    auto self = shared_from_this();
    answer([self, identifier, completion, progress] {
        self->count("item");
        if (self->unreachableAfterDelay(progress)) return completion(nullptr, serverUnreachableError());
        ItemPointer item;
        {
            std::lock_guard lock(self->mutex_);
            item = self->pointerLocked(identifier);
        }
        if (!item) return completion(nullptr, errorForNonExistentItem(identifier));
        completion(item, std::nullopt);
    });
    return progress;
}

ProgressPointer ScriptedExtension::fetchContents(const ItemIdentifier& identifier, std::optional<ItemVersion>,
                                                 FetchContentsCompletion completion) {
    auto progress = Progress::make(1);
    std::weak_ptr<ScriptedExtension> weak = weak_from_this();
    progress->setCancellationHandler([weak] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            ++self->cancellations_;
            self->changed_.notify_all();
        }
    });
    auto self = shared_from_this();
    answer([self, identifier, completion, progress] {
        self->count("fetch");
        if (self->unreachableAfterDelay(progress)) {
            return completion(std::nullopt, nullptr, progress->isCancelled() ? cancellationError()
                                                                              : serverUnreachableError());
        }
        {
            std::lock_guard lock(self->mutex_);
            self->maxConcurrentFetches_ = std::max(self->maxConcurrentFetches_, ++self->concurrentFetches_);
        }
        const bool released = self->waitWhileHeld(true, progress);
        {
            std::lock_guard lock(self->mutex_);
            --self->concurrentFetches_;
        }
        if (!released) return completion(std::nullopt, nullptr, cancellationError());
        ItemPointer item;
        std::string contents;
        std::optional<fs::path> source;
        fs::path destination;
        {
            std::lock_guard lock(self->mutex_);
            auto it = self->table_.find(identifier);
            if (it == self->table_.end()) goto missing;
            item = std::make_shared<BasicItem>(it->second.item);
            contents = it->second.contents;
            source = it->second.contentsFile;
            destination = self->temporaryDirectory_ / newUuidString();
        }
        if (false) {
        missing:
            return completion(std::nullopt, nullptr, errorForNonExistentItem(identifier));
        }
        std::error_code ec;
        if (source) {
            fs::copy_file(*source, destination, ec);
        } else {
            // As a real extension does, a file that cannot be written fails with its errno underneath.
            errno = 0;
            std::ofstream out(destination, std::ios::binary);
            out << contents;
            if (!out) return completion(std::nullopt, nullptr, fileWriteError(errno != 0 ? errno : EIO));
        }
        if (ec) return completion(std::nullopt, nullptr, cocoaError(cocoa_error::fileReadUnknown));
        progress->setCompletedUnitCount(1);
        completion(destination, item, std::nullopt);
    });
    return progress;
}

ProgressPointer ScriptedExtension::createItem(const Item& itemTemplate, ItemFields, std::optional<fs::path>,
                                              CreateItemOptions, MutationCompletion completion) {
    auto progress = Progress::make(1);
    auto templ = BasicItem::copyOf(itemTemplate);
    auto self = shared_from_this();
    answer([self, templ, completion] {
        self->count("create");
        ItemPointer created;
        std::optional<Error> error;
        {
            std::lock_guard lock(self->mutex_);
            // Recorded before the reachability check, so creations() also lists attempts that
            // failed.
            self->creations_.push_back(*templ);
            if (self->unreachable_) {
                error = serverUnreachableError();
            } else {
                Entry& entry = self->table_[templ->identifier];
                // Only identifier, parent and name come from the template; the result is a folder
                // whatever was asked for, and an entry with the same identifier is replaced.
                entry.item = folder(templ->identifier, templ->parent, templ->name,
                                    item_capabilities::allowsReading | item_capabilities::allowsAddingSubItems |
                                        item_capabilities::allowsRenaming);
                self->bumpLocked(entry, false);
                created = std::make_shared<BasicItem>(entry.item);
            }
        }
        completion(created, {}, false, error);
    });
    return progress;
}

ProgressPointer ScriptedExtension::modifyItem(const Item& item, const ItemVersion& baseVersion, ItemFields changedFields,
                                              std::optional<fs::path>, ModifyItemOptions, MutationCompletion completion) {
    auto progress = Progress::make(1);
    auto changed = BasicItem::copyOf(item);
    auto self = shared_from_this();
    answer([self, changed, baseVersion, changedFields, completion] {
        self->count("modify");
        ItemPointer result;
        std::optional<Error> error;
        // Run on the spot, so each early return sets the error, drops the lock and still reaches
        // the single completion below. The order matters: the call is recorded first, and an
        // unreachable extension does not use up a queued failure.
        [&] {
            std::lock_guard lock(self->mutex_);
            self->modifications_.push_back({*changed, baseVersion, changedFields});
            if (self->unreachable_) return void(error = serverUnreachableError());
            if (!self->modifyFailures_.empty()) {
                error = self->modifyFailures_.front();
                self->modifyFailures_.pop_front();
                return;
            }
            auto it = self->table_.find(changed->identifier);
            if (it == self->table_.end()) return void(error = errorForNonExistentItem(changed->identifier));
            // Only moves and tag changes are checked: with "m4" as the base and "m6" stored they
            // are refused, while a plain rename goes through.
            Entry& entry = it->second;
            // A modification made from an older state than the stored one is refused.
            if (changedFields.intersects(item_fields::parentItemIdentifier | item_fields::tagData) &&
                baseVersion.metadataVersion != entry.item.version.metadataVersion) {
                return void(error = versionNoLongerAvailableError());
            }
            // Only fields named in changedFields are taken over; other differences in the passed
            // item are ignored.
            if (changedFields.contains(item_fields::filename)) entry.item.name = changed->name;
            if (changedFields.contains(item_fields::parentItemIdentifier)) entry.item.parent = changed->parent;
            if (changedFields.contains(item_fields::tagData)) entry.item.tags = changed->tags;
            self->bumpLocked(entry, false);
            result = std::make_shared<BasicItem>(entry.item);
        }();
        completion(result, {}, false, error);
    });
    return progress;
}

// Always refused, and answered on the caller's thread before the progress is returned, whatever
// setAnswerInline() says.
ProgressPointer ScriptedExtension::deleteItem(const ItemIdentifier&, const ItemVersion&, DeleteItemOptions,
                                              ErrorCompletion completion) {
    count("delete");
    completion(cocoaError(cocoa_error::fileWriteNoPermission));
    return Progress::make();
}

Result<std::shared_ptr<Enumerator>> ScriptedExtension::enumerator(const ItemIdentifier& container) {
    // The root and the working set need no entry in the table. Anything else must be a stored
    // folder, and a file is reported as non-existent.
    if (container != root && container != workingSet) {
        auto item = find(container);
        if (!item || !item->isFolder()) return errorForNonExistentItem(container);
    }
    return std::shared_ptr<Enumerator>(std::make_shared<ScriptedEnumerator>(weak_from_this(), container));
}

const std::vector<const BasicItem*>& ScriptedExtension::sortedChildrenLocked(const ItemIdentifier& folder) {
    if (childrenRevision_ != revision_ || childrenTableSize_ != table_.size()) {
        childrenByParent_.clear();
        for (const auto& [id, entry] : table_) {
            if (id == root) continue;
            childrenByParent_[entry.item.parent].items.push_back(&entry.item);
            childrenByParent_[ItemIdentifier(workingSet)].items.push_back(&entry.item);
        }
        childrenRevision_ = revision_;
        childrenTableSize_ = table_.size();
    }
    SortedChildren& children = childrenByParent_[folder];
    if (!children.sorted) {
        std::sort(children.items.begin(), children.items.end(),
                  [](const BasicItem* a, const BasicItem* b) { return a->name < b->name; });
        children.sorted = true;
    }
    return children.items;
}

void ScriptedExtension::enumeratePage(const ItemIdentifier& folder, std::shared_ptr<EnumerationObserver> observer,
                                      Page page) {
    auto self = shared_from_this();
    answer([self, folder, observer, page] {
        self->count("page");
        self->count("page:" + folder);
        if (self->unreachableAfterDelay(nullptr)) return observer->finishEnumeratingWithError(serverUnreachableError());
        {
            std::lock_guard lock(self->mutex_);
            self->maxConcurrentPages_ = std::max(self->maxConcurrentPages_, ++self->concurrentPages_);
        }
        {
            std::unique_lock lock(self->mutex_);
            const std::string token = isInitialPage(page) ? "o0" : text(page);
            if (self->heldPage_ && self->heldPage_->first == folder &&
                token == "o" + std::to_string(self->heldPage_->second)) {
                const std::uint64_t generation = self->releaseGeneration_;
                ++self->held_;
                self->changed_.notify_all();
                self->changed_.wait(lock, [&] { return self->releaseGeneration_ != generation; });
                --self->held_;
            }
        }
        (void)self->waitWhileHeld(false, nullptr);
        std::vector<ItemPointer> items;
        std::optional<Page> next;
        std::optional<Error> error;
        {
            std::lock_guard lock(self->mutex_);
            --self->concurrentPages_;
            std::size_t offset = 0;
            if (!isInitialPage(page)) {
                const std::string token = text(page);
                if (token.size() < 2 || token[0] != 'o') {
                    error = pageExpiredError();
                } else {
                    offset = std::stoul(token.substr(1));
                }
            }
            if (self->unreachable_) error = serverUnreachableError();
            auto expired = self->expiredPages_.find(folder);
            if (!error && expired != self->expiredPages_.end() && expired->second.erase(offset)) {
                error = pageExpiredError();
            }
            if (!error) {
                const std::vector<const BasicItem*>& children = self->sortedChildrenLocked(folder);
                const std::size_t end = std::min(children.size(), offset + self->pageSize_);
                for (std::size_t i = offset; i < end; ++i) items.push_back(std::make_shared<BasicItem>(*children[i]));
                if (end < children.size()) next = toBytes("o" + std::to_string(end));
            }
        }
        if (error) return observer->finishEnumeratingWithError(*error);
        observer->didEnumerateItems(std::move(items));
        observer->finishEnumeratingUpToPage(next);
    });
}

void ScriptedExtension::enumerateChangesFrom(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) {
    auto self = shared_from_this();
    answer([self, observer, anchor] {
        self->count("changes");
        if (self->unreachableAfterDelay(nullptr)) return observer->finishEnumeratingWithError(serverUnreachableError());
        std::vector<ItemPointer> updated;
        std::vector<ItemIdentifier> deleted;
        std::string now;
        std::optional<Error> error;
        [&] {
            std::lock_guard lock(self->mutex_);
            if (self->unreachable_) return void(error = serverUnreachableError());
            const std::string token = text(anchor);
            if (token.size() < 2 || token[0] != 'r') return void(error = syncAnchorExpiredError());
            const std::uint64_t from = std::stoull(token.substr(1));
            // An anchor equal to oldestAnchor_ is still good; only older ones are refused, after
            // which a client has to enumerate afresh.
            if (from < self->oldestAnchor_) return void(error = syncAnchorExpiredError());
            for (const auto& [id, entry] : self->table_) {
                // Strictly newer: from "r5", an entry stamped 5 is skipped and one stamped 7 is
                // reported.
                if (entry.changedAt > from) updated.push_back(std::make_shared<BasicItem>(entry.item));
            }
            for (const auto& [id, at] : self->deletions_) {
                if (at > from) deleted.push_back(id);
            }
            // Taken under the same lock as the lists, so a change made right afterwards has a
            // higher stamp and falls into the next round.
            now = "r" + std::to_string(self->revision_);
        }();
        if (error) return observer->finishEnumeratingWithError(*error);
        if (!updated.empty()) observer->didUpdateItems(std::move(updated));
        if (!deleted.empty()) observer->didDeleteItemsWithIdentifiers(std::move(deleted));
        observer->finishEnumeratingChangesUpToSyncAnchor(toBytes(now), false);
    });
}

std::optional<SyncAnchor> ScriptedExtension::anchorNow() {
    // Asked for even when no anchor is given, the call still counts. It stands before the lock
    // because count() takes mutex_ itself.
    count("anchor");
    std::lock_guard lock(mutex_);
    if (unreachable_ || !anchors_) return std::nullopt;
    return toBytes("r" + std::to_string(revision_));
}

ProgressPointer ScriptedExtension::fetchThumbnails(std::vector<ItemIdentifier> identifiers, ThumbnailSize,
                                                   PerThumbnailHandler perThumbnail, ErrorCompletion completion) {
    auto progress = Progress::make(static_cast<std::int64_t>(identifiers.size()));
    auto self = shared_from_this();
    answer([self, identifiers, perThumbnail, completion] {
        self->count("thumbnails");
        Bytes image;
        {
            std::lock_guard lock(self->mutex_);
            image = self->thumbnail_;
        }
        // Every identifier gets the same picture, whether or not it is in the table. With no
        // picture set the handler receives neither image nor error, and the completion follows
        // after the last one.
        for (const auto& id : identifiers) {
            self->count("thumbnail:" + id);
            if (image.empty()) {
                perThumbnail(id, std::nullopt, std::nullopt);
            } else {
                perThumbnail(id, image, std::nullopt);
            }
        }
        completion(std::nullopt);
    });
    return progress;
}

ProgressPointer ScriptedExtension::performAction(const std::string& actionIdentifier,
                                                 std::vector<ItemIdentifier> identifiers, ErrorCompletion completion) {
    auto progress = Progress::make(1);
    auto self = shared_from_this();
    answer([self, actionIdentifier, identifiers, completion] {
        self->count("action");
        std::optional<Error> error;
        [&] {
            std::lock_guard lock(self->mutex_);
            // Noted before any check, so refused actions are listed too.
            self->actions_.push_back(actionIdentifier);
            if (self->unreachable_) return void(error = serverUnreachableError());
            // Only colour actions on exactly one item are accepted, and below only if that item is
            // a stored folder.
            if (!actionIdentifier.starts_with(kColorActionPrefix) || identifiers.size() != 1) {
                return void(error = cocoaError(cocoa_error::fileWriteNoPermission));
            }
            auto it = self->table_.find(identifiers.front());
            if (it == self->table_.end() || !it->second.item.isFolder()) {
                return void(error = cocoaError(cocoa_error::fileWriteNoPermission));
            }
            const std::string word = actionIdentifier.substr(kColorActionPrefix.size());
            std::vector<std::string> tags;
            if (it->second.item.tags) {
                auto old = readStringArrayPropertyList(*it->second.item.tags);
                if (old) tags = old.value();
            }
            // Drops the old colour and keeps the other tags: "work" and "colour:red" with the word
            // "blue" become "work" and "colour:blue", and with "clear" just "work". Old tag data
            // that cannot be read counts as no tags and is replaced.
            std::erase_if(tags, [](const std::string& t) { return t.starts_with("colour:"); });
            if (word != "clear") tags.push_back("colour:" + word);
            it->second.item.tags = writeStringArrayPropertyList(tags);
            self->bumpLocked(it->second, false);
        }();
        completion(error);
    });
    return progress;
}

}  // namespace platform::fileprovider::testing
