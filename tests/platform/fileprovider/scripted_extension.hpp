#pragma once
// An extension that answers from a table, for the host's tests and benchmarks.
//
// Items are kept with their contents; every change made through the table or through the host's
// mutations raises the revision, which is the sync anchor ("r<number>"). Pages are "o<offset>".
// Knobs let a test expire a page once, expire every sync anchor, make the server unreachable, and hold
// content fetches or pages until released or cancelled.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "platform/core/tasks.hpp"
#include "platform/fileprovider/manager/types.hpp"

namespace platform::fileprovider::testing {

struct ModifyCall {
    BasicItem item;
    ItemVersion baseVersion;
    ItemFields changedFields;
};

class ScriptedExtension : public Extension, public std::enable_shared_from_this<ScriptedExtension> {
public:
    // The colour action prefix the scripted extension accepts, and how it stores a colour: as the tag
    // "colour:<word>" in the folder's tag data.
    static constexpr std::string_view kColorActionPrefix = "test.folder-color.";
    static std::optional<std::string> colorOfTagData(const std::optional<Bytes>& tagData);

    ScriptedExtension();
    ~ScriptedExtension() override;

    // ---- the table
    // Adds or replaces an item; its version is set from the table's counters. Raises the revision.
    void put(BasicItem item, std::string contents = {});
    // A folder or a file with the usual values.
    static BasicItem folder(std::string identifier, std::string parent, std::string name,
                            ItemCapabilities capabilities = item_capabilities::allowsReading);
    static BasicItem file(std::string identifier, std::string parent, std::string name, std::int64_t size,
                          ItemCapabilities capabilities = item_capabilities::allowsReading);
    void remove(const ItemIdentifier& identifier);
    std::optional<BasicItem> find(const ItemIdentifier& identifier) const;
    // Changes the contents and the content version.
    void setContents(const ItemIdentifier& identifier, std::string contents);
    // Fetched contents are written from this file instead of the table (large benchmark files).
    void setContentsFile(const ItemIdentifier& identifier, fs::path source);

    // ---- behaviour
    void setPageSize(std::size_t size);
    // The next page request of the folder at this offset fails with -1002, once.
    void expirePageOnce(const ItemIdentifier& folder, std::size_t offset);
    // Every sync anchor given out so far is expired (changes from it fail with -1002).
    void expireAnchors();
    // While unreachable every call that would reach the server fails with -1004, after `delay` (the
    // acceptance deadline of a server that is not running; a cancelled call ends its wait early).
    void setUnreachable(bool unreachable, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Answers on the calling thread instead of a pool thread.
    void setAnswerInline(bool inline_);
    // Modifications fail with these errors, in order, before being applied.
    void failModifications(std::vector<Error> errors);
    void holdFetches(bool hold);
    void holdPages(bool hold);
    // Only the page of the folder at this offset waits, until released.
    void holdPageAt(const ItemIdentifier& folder, std::size_t offset);
    // Without anchors the enumerators answer no sync anchor (on by default).
    void setAnchors(bool anchors);
    void releaseHeld();

    // ---- observation
    int calls(const std::string& kind) const;  // "page", "page:<folder>", "changes", "anchor", "item",
                                               // "fetch", "create", "modify", "delete", "action", "thumbnails",
                                               // "thumbnail:<item>"
    int cancellations() const;
    int maxConcurrentPages() const;
    int maxConcurrentFetches() const;
    // Waits (with a deadline) until at least n held calls wait.
    bool waitForHeld(int n, std::chrono::milliseconds limit) const;
    std::vector<ModifyCall> modifications() const;
    std::vector<BasicItem> creations() const;
    std::vector<std::string> actions() const;
    std::string currentRevision() const;

    // ---- Extension
    ProgressPointer item(const ItemIdentifier& identifier, ItemCompletion completion) override;
    ProgressPointer fetchContents(const ItemIdentifier& identifier, std::optional<ItemVersion> requestedVersion,
                                  FetchContentsCompletion completion) override;
    ProgressPointer createItem(const Item& itemTemplate, ItemFields fields, std::optional<fs::path> contents,
                               CreateItemOptions options, MutationCompletion completion) override;
    ProgressPointer modifyItem(const Item& item, const ItemVersion& baseVersion, ItemFields changedFields,
                               std::optional<fs::path> contents, ModifyItemOptions options,
                               MutationCompletion completion) override;
    ProgressPointer deleteItem(const ItemIdentifier& identifier, const ItemVersion& baseVersion,
                               DeleteItemOptions options, ErrorCompletion completion) override;
    Result<std::shared_ptr<Enumerator>> enumerator(const ItemIdentifier& containerIdentifier) override;
    ProgressPointer fetchThumbnails(std::vector<ItemIdentifier> identifiers, ThumbnailSize requestedSize,
                                    PerThumbnailHandler perThumbnail, ErrorCompletion completion) override;
    ProgressPointer performAction(const std::string& actionIdentifier, std::vector<ItemIdentifier> identifiers,
                                  ErrorCompletion completion) override;

    // Used by the enumerator.
    void enumeratePage(const ItemIdentifier& folder, std::shared_ptr<EnumerationObserver> observer, Page page);
    void enumerateChangesFrom(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor);
    std::optional<SyncAnchor> anchorNow();

    // A JPEG image for thumbnails (set by a test), handed out for every item.
    void setThumbnailImage(Bytes jpeg);
    void setTemporaryDirectory(fs::path directory);

private:
    struct Entry {
        BasicItem item;
        std::string contents;
        std::optional<fs::path> contentsFile;
        std::uint64_t changedAt = 0;
    };
    void answer(std::function<void()> job);
    void count(const std::string& kind);
    void bumpLocked(Entry& entry, bool contentChanged);
    ItemPointer pointerLocked(const ItemIdentifier& identifier) const;
    // Waits while calls of this kind are held; false when cancelled.
    bool waitWhileHeld(bool fetch, const ProgressPointer& progress);
    // True when the call is to fail as unreachable, after the delay.
    bool unreachableAfterDelay(const ProgressPointer& progress);

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::map<ItemIdentifier, Entry> table_;
    std::uint64_t revision_ = 1;
    // Every folder's children, each folder's sorted by name when first paged, as of a revision: long
    // listings page through them without walking the whole table for every page or folder. Every
    // change of the table moves revision_.
    struct SortedChildren {
        bool sorted = false;
        std::vector<const BasicItem*> items;
    };
    std::uint64_t childrenRevision_ = 0;
    std::size_t childrenTableSize_ = 0;
    std::map<ItemIdentifier, SortedChildren> childrenByParent_;
    // The children of the folder (of every folder for the working set), sorted by name.
    const std::vector<const BasicItem*>& sortedChildrenLocked(const ItemIdentifier& folder);
    std::uint64_t oldestAnchor_ = 0;
    std::uint64_t versionCounter_ = 1;
    std::size_t pageSize_ = 100;
    std::map<ItemIdentifier, std::set<std::size_t>> expiredPages_;
    bool unreachable_ = false;
    std::chrono::milliseconds unreachableDelay_{0};
    bool ending_ = false;
    bool inline_ = false;
    std::deque<Error> modifyFailures_;
    bool holdFetches_ = false;
    bool holdPages_ = false;
    std::optional<std::pair<ItemIdentifier, std::size_t>> heldPage_;
    bool anchors_ = true;
    int held_ = 0;
    std::uint64_t releaseGeneration_ = 0;
    std::map<std::string, int> calls_;
    int cancellations_ = 0;
    int concurrentPages_ = 0;
    int maxConcurrentPages_ = 0;
    int concurrentFetches_ = 0;
    int maxConcurrentFetches_ = 0;
    std::vector<ModifyCall> modifications_;
    std::vector<BasicItem> creations_;
    std::vector<std::string> actions_;
    std::map<ItemIdentifier, std::uint64_t> deletions_;  // identifier -> revision of its removal
    Bytes thumbnail_;
    fs::path temporaryDirectory_;
    std::unique_ptr<ThreadPool> pool_;
};

}  // namespace platform::fileprovider::testing
