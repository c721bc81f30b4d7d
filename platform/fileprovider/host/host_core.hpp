#pragma once
// The host's state and its request paths (internal to the host library).
//
// Threads: FUSE workers run the handlers, which never wait for the extension: they either answer from
// the caches or start an extension call and return; the reply is sent from the call's completion.
// Host threads of their own: the change pass thread, the kernel-notification thread and the
// thumbnail thread, plus a small pool for continuations (next pages, queued requests).
//
// Locks, in the order they may be taken:
//   sessionMutex_ (shared for every reply and notification, exclusive once when the session ends)
//   mutex_        (all state below; never held while calling the extension, replying to the kernel
//                  or sending a notification)
//   Progress's own lock (taken by Progress only)
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <variant>

#include "platform/core/clock.hpp"
#include "platform/core/files.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/tasks.hpp"
#include "platform/fileprovider/host/host.hpp"
#include "platform/fileprovider/host/host_item.hpp"

namespace platform::fileprovider {

class ControlServer;

// How long a listing without a sync anchor (and the kernel's names and attributes while no changes
// are followed) counts as current.
inline constexpr auto kUnanchoredFreshness = std::chrono::seconds(2);

// How many levels below an opened folder its folders are listed ahead.
inline constexpr int kAheadDepth = 2;

// Freed memory goes back to the system at most this often.
inline constexpr auto kMemoryReleaseInterval = std::chrono::seconds(2);


// Lets maps keyed by text be searched with a view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A name the kernel can carry as one directory entry: not empty, not "." or "..", no "/" or NUL.
bool isUsableEntryName(std::string_view name);

// One kernel request that is answered later. `answered` makes sure exactly one reply is sent: the
// completion, an interrupt or the end of the session, whichever comes first.
struct PendingRequest {
    fuse_req_t req = nullptr;
    std::uint64_t id = 0;
    std::atomic<bool> answered{false};
    ProgressPointer progress;  // guarded by HostCore::mutex_
};
using PendingPointer = std::shared_ptr<PendingRequest>;

// What the cached listings hold together, kept by the listings themselves as they change.
struct ListingTotals {
    std::size_t items = 0;
    std::size_t bytes = 0;
};

// A folder's listing as taken from its enumerator, kept current by the change passes. The items sit in
// one array in listing order; two open-addressing tables of positions find them by identifier and by
// name (names are unique within a listing). A whole library walk keeps every listing, so nothing here
// is a node of its own per item. Defined in host_listing_table.cpp.
class Listing {
public:
    Listing() = default;
    ~Listing();
    Listing(const Listing&) = delete;  // the tables read the entries of their own listing
    Listing& operator=(const Listing&) = delete;

    std::optional<SyncAnchor> anchor;
    bool stale = false;
    Clock::Instant takenAt{};
    Clock::Instant usedAt{};  // last answer from it; idle listings are dropped first
    // Requests handed the listing that have not answered from it yet: it is not dropped meanwhile.
    int answering = 0;
    std::uint64_t generation = 0;
    // Listed ahead of the kernel's asking and not opened since; its child folders already queued to be
    // listed ahead.
    bool listedAhead = false;
    bool childrenQueued = false;
    // Built on demand for the directory handles, dropped on every change and when no handle holds it.
    std::weak_ptr<const struct DirSnapshot> snapshot;
    // The listing's place among the cached ones, least recently used first.
    std::list<ItemIdentifier>::iterator recency;

    std::size_t size() const { return count_; }
    ItemRef find(std::string_view identifier) const;
    // The same with the identifier's hash already at hand (TextTable's hashOf).
    ItemRef find(std::string_view identifier, std::size_t hash) const;
    ItemRef findName(std::string_view name) const;
    // Adds the item at the end; false, with nothing changed, when its identifier or name is listed.
    bool add(ItemRef item);
    // Puts the item in place of the entry of its identifier, keeping the position; false, with
    // nothing changed, when the identifier is not listed or another entry holds the item's name.
    bool replace(ItemRef item);
    // Removes the entry of the identifier and hands back its item (null when not listed).
    ItemRef remove(std::string_view identifier);
    // Removes it leaving its place empty, so that the places after it stay where they are.
    void blank(std::string_view identifier);
    // Gives back the room the entries and their tables grew into beyond what they use.
    void fit();
    // The items in the order they were listed.
    std::vector<ItemRef> inOrder() const;
    // The places of the entries, removed ones included (null there): positions stay until compacted.
    std::size_t places() const { return entries_.size(); }
    const ItemRef& at(std::size_t place) const { return entries_[place]; }
    template <class F>
    void forEach(F&& f) const {
        for (const auto& item : entries_) {
            if (item) f(item);
        }
    }
    // About how many bytes the listing and its items take.
    std::size_t footprint() const;
    // From now on the listing keeps its share of `totals` current (null: no longer).
    void countIn(ListingTotals* totals);

private:
    struct PositionKeys {
        const std::vector<ItemRef>* entries = nullptr;
        bool byName = false;
        std::string_view key(std::uint32_t position) const {
            const ItemRef& item = (*entries)[position - 1];
            return byName ? item->name() : item->identifier();
        }
        static std::uint32_t removed() { return 0xffffffffu; }
    };
    // Positions + 1 (0: an empty slot).
    using PositionTable = TextTable<std::uint32_t, PositionKeys>;

    // Leaves out the holes of removed entries, once they are many.
    void compact();
    // Brings `totals_` up to the listing's size and footprint now.
    void settle(std::size_t countBefore, std::size_t bytesBefore);

    std::vector<ItemRef> entries_;  // null where an item was removed
    std::size_t count_ = 0;
    std::size_t itemBytes_ = 0;
    PositionTable byId_{PositionKeys{&entries_, false}};
    PositionTable byName_{PositionKeys{&entries_, true}};
    ListingTotals* totals_ = nullptr;
};

// What an open directory handle serves: FUSE offsets are positions in it.
struct DirSnapshot {
    std::vector<ItemRef> entries;
    std::uint64_t generation = 0;
};

// What the listing of a folder on its way has brought so far, so that a directory opened meanwhile is
// read while its later pages still come. It only grows (an item whose name or identifier it shows
// already is left out), so its positions are FUSE offsets as a snapshot's are. Guarded by
// HostCore::mutex_.
struct ListingStream {
    // What came, until a directory is opened on it: only then does it take the listing's order and
    // tables (`indexed`).
    std::vector<ItemRef> came;
    bool indexed = false;
    Listing listing;
    bool ended = false;
    std::optional<Error> error;  // the listing failed
    bool opened = false;         // a directory handle reads it
    // Directory opens waiting for the first entries (each also waits for the listing's end, and only
    // the first of the two answers).
    std::vector<std::function<void(std::shared_ptr<ListingStream>)>> openers;
    // From `came` into `listing`, as the whole listing takes them: a name the kernel could not show is
    // left out, and of two items of one name the first listed keeps it.
    void index();
    void take(const std::vector<ItemRef>& items);
    // Reads past what has come, waiting for more or the end.
    struct Reader {
        PendingPointer pending;
        fuse_ino_t ino = 0;
        std::size_t size = 0;
        off_t offset = 0;
        bool plus = false;
    };
    std::vector<Reader> readers;
};

// A read of a stream answered: its entries (the inodes whose lookups they counted), or an error.
struct StreamAnswer {
    PendingPointer pending;
    std::vector<char> entries;
    std::vector<fuse_ino_t> counted;
    int error = 0;
};

struct DirHandle {
    std::shared_ptr<const DirSnapshot> snapshot;
    std::shared_ptr<ListingStream> stream;  // in place of the snapshot: opened while listed
};

// A cached file of one content version: a place on disk, opened by each file handle on its own.
struct CachedContent {
    std::string key;
    ItemIdentifier identifier;
    fs::path path;
    std::uint64_t size = 0;
};

// A file handle the kernel holds. Its descriptor outlives the file's removal from the cache.
struct OpenFile {
    UniqueFd fd;
    fuse_ino_t ino = 0;
};

// What the kernel caches for an inode, once it caches anything: the content version of its pages (set
// once it was opened), the listing generation of its cached directory entries (0: none).
struct KernelCache {
    std::optional<Bytes> contentVersion;
    std::uint64_t dirGeneration = 0;
};

struct Node {
    std::uint32_t ino = 0;  // 0: a free place of the NodeStore (its numbers are the nodes held at once)
    // Raised each time the number stands for a new node, so that the pair stays unique.
    std::uint32_t generation = 0;
    // The newest state of the item the inode stands for. HostCore::inodes_ finds the node by its
    // identifier: change that only through renameNodeLocked.
    ItemRef item;
    std::uint64_t nlookup = 0;
    // Made for the few inodes the kernel caches pages or directory entries of.
    std::unique_ptr<KernelCache> kernelCache;
    // The kernel was told to let go of its name to keep the host within its memory budget; its
    // forget is awaited.
    bool released = false;

    std::string_view identifier() const { return item->identifier(); }
    std::uint64_t kernelDirGeneration() const { return kernelCache ? kernelCache->dirGeneration : 0; }
    void setKernelDirGeneration(std::uint64_t generation) {
        if (generation || kernelCache) madeKernelCache().dirGeneration = generation;
    }
    KernelCache& madeKernelCache() {
        if (!kernelCache) kernelCache = std::make_unique<KernelCache>();
        return *kernelCache;
    }
};

struct NodeKeys {
    static std::string_view key(const Node* node) { return node->identifier(); }
    static Node* removed() {
        static Node marker;
        return &marker;
    }
};
using NodeTable = TextTable<Node*, NodeKeys>;

// A node by its number and generation: a note of it finds nothing once the kernel forgot the node,
// even when its number stands for another node meanwhile.
struct NodeMark {
    std::uint32_t ino = 0;
    std::uint32_t generation = 0;
    friend auto operator<=>(const NodeMark&, const NodeMark&) = default;
};

// The nodes the kernel holds. A node's number is its place here, so finding it is one index; the
// numbers of nodes the kernel forgot are handed out again, the lowest first, with a new generation.
// Nodes keep their address while they live. The places come in blocks, and a block whose nodes the
// kernel all forgot gives its memory back, so that a walk's millions of inodes leave nothing behind.
class NodeStore {
public:
    Node* find(fuse_ino_t ino) { return const_cast<Node*>(std::as_const(*this).find(ino)); }
    const Node* find(fuse_ino_t ino) const {
        if (ino == 0) return nullptr;
        const std::size_t block = (ino - 1) / kBlockNodes;
        if (block >= blocks_.size() || !blocks_[block].nodes) return nullptr;
        const Node& node = blocks_[block].nodes[(ino - 1) % kBlockNodes];
        return node.ino ? &node : nullptr;
    }
    Node* find(NodeMark mark) {
        Node* node = find(mark.ino);
        return node && node->generation == mark.generation ? node : nullptr;
    }
    static NodeMark markOf(const Node& node) { return {node.ino, node.generation}; }
    // A new node: a number the kernel does not hold, or `ino` itself (the root).
    Node& make(fuse_ino_t ino = 0);
    void erase(fuse_ino_t ino);
    std::size_t size() const { return count_; }
    std::size_t memoryBytes() const;
    template <class F>
    void forEach(F&& f) const {
        for (const Block& block : blocks_) {
            if (!block.nodes) continue;
            for (std::size_t i = 0; i < block.untouched; ++i) {
                if (block.nodes[i].ino) f(block.nodes[i]);
            }
        }
    }

private:
    static constexpr std::size_t kBlockNodes = 1024;
    struct Block {
        std::unique_ptr<Node[]> nodes;  // null: every place free
        std::uint32_t live = 0;
        // Places from here on were not used since the block was made; of the places freed before it,
        // the first (plus one, 0: none) is here and each one's nlookup holds the next.
        std::uint32_t untouched = 0;
        std::uint32_t freed = 0;
        // The highest generation a place of the block reached, where a block made again starts.
        std::uint32_t generation = 0;
    };
    std::vector<Block> blocks_;
    std::set<std::size_t> room_;  // the blocks with a free place
    std::size_t count_ = 0;
    std::size_t madeBlocks_ = 0;
};

struct KernelNotice {
    enum class Kind { inode, entry, barrier } kind = Kind::inode;
    fuse_ino_t ino = 0;
    off_t offset = 0;  // inode: < 0 attributes only
    std::string name;  // entry
    std::function<void()> done;  // barrier
};

// The operations table of host_fuse.cpp.
fuse_lowlevel_ops hostOperations();

// One line of /proc/self/mountinfo (host_run.cpp).
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    fs::path mountPoint;  // unescaped
    std::string type;     // "fuse", "fuse.<subtype>", "tmpfs", ...
    std::optional<uid_t> userId;  // a FUSE mount's "user_id" option
};
// The mounts of a mountinfo text in its order: of several at one path, the last is on top.
std::vector<MountEntry> parseMountInfo(std::string_view text);
// The mount on top at exactly `path`, when it is a FUSE mount of `uid`.
std::optional<MountEntry> fuseMountOfUserAt(const std::vector<MountEntry>& mounts, const fs::path& path, uid_t uid);

class HostCore : public std::enable_shared_from_this<HostCore> {
public:
    HostCore(HostConfiguration configuration, std::shared_ptr<Extension> extension);
    ~HostCore();

    // run() and stop(): host_run.cpp
    Status run();
    void stop();
    bool waitUntilServing(std::chrono::milliseconds limit) const;
    void waitForEnd() const;

    // Control.
    void signalEnumerator(const ItemIdentifier& container, std::function<void(Status)> completion);
    void signalErrorResolved(const Error& error);
    void userVisibleURL(const ItemIdentifier& identifier, std::function<void(Result<fs::path>)> completion);
    void requestDownload(const ItemIdentifier& identifier, std::function<void(Status)> completion);

    // FUSE handlers (host_fuse.cpp registers them; the bodies live by concern).
    void init(fuse_conn_info* conn);
    void lookup(fuse_req_t req, fuse_ino_t parent, const char* name);
    void forget(fuse_ino_t ino, std::uint64_t nlookup);
    // A batch of forgets in one hold of the host's lock (a walk's names let go of come in thousands).
    void forget(std::span<const fuse_forget_data> forgets);
    // After a batch of forgets: once many inodes went, what they held goes back to the system.
    void forgetsTaken();
    void getattr(fuse_req_t req, fuse_ino_t ino);
    void setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info* fi);
    void access(fuse_req_t req, fuse_ino_t ino, int mask);
    void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi, bool plus);
    void releasedir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi);
    void release(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void statfs(fuse_req_t req, fuse_ino_t ino);
    void mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode);
    void rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent,
                const char* newname, unsigned int flags);
    void setxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size, int flags);
    void getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size);
    void listxattr(fuse_req_t req, fuse_ino_t ino, size_t size);
    void removexattr(fuse_req_t req, fuse_ino_t ino, const char* name);
    void interrupted(std::uint64_t requestId);

    // The kinds of request that are counted as they arrive (host_fuse.cpp).
    enum class Counted : std::size_t { lookup, getattr, open, read, flush, release, kinds };
    void count(Counted kind) { counted_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed); }
    HostRequestCounts requestCounts() const;
    HostMemoryUse memoryUse() const;

    const HostConfiguration& configuration() const { return config_; }

private:
    friend class ListingRun;
    friend class ChangePass;

    // A FUSE mount of this user left at the mount point by a host that died answers ENOTCONN and keeps
    // a new mount from being made there: it is detached first. Anything else at the path stays.
    void clearDeadMount();
    // Mounts the domain at the mount point: the session, or null when it cannot be made or mounted.
    fuse_session* mountSession();
    // The socket through which the manager signals this host and stops it; null when it cannot listen.
    std::unique_ptr<ControlServer> startControlServer();
    // After the session loop: stops the threads and the control socket, answers what is in flight,
    // unmounts and closes the session, and lets the pool finish.
    void endSession(fuse_session* se, ControlServer* control);

    // ---- requests and replies (host_core.cpp)
    PendingPointer beginRequest(fuse_req_t req);
    bool claim(const PendingPointer& pending);
    void setProgress(const PendingPointer& pending, ProgressPointer progress);
    void replyError(const PendingPointer& pending, int error);
    void replyEntry(const PendingPointer& pending, const fuse_entry_param& entry);
    void replyAttr(const PendingPointer& pending, const struct stat& attr, double timeout);
    void replyOk(const PendingPointer& pending);
    // False when the request was answered otherwise or the reply did not reach the kernel.
    bool replyBuffer(const PendingPointer& pending, const void* data, size_t size);
    void replyXattrSize(const PendingPointer& pending, size_t size);
    // Directly from a handler (the session is alive while a handler runs).
    static void replyNow(fuse_req_t req, int error);
    // Cancels every extension call in flight and answers its request with `error`.
    void failAllPending(int error);
    // Replies to an open with a new handle, registered before the kernel can release it.
    void replyOpenFile(fuse_req_t req, fuse_ino_t ino, fuse_file_info info, UniqueFd fd, bool keepCache);
    void replyOpenDir(fuse_req_t req, fuse_file_info info, std::shared_ptr<const DirSnapshot> snapshot,
                      bool keepCache, std::shared_ptr<ListingStream> stream = nullptr);
    void freeHandles();

    // ---- errors, offline state
    int failureErrno(const Error& error, std::string_view operation);  // logs once per state, notes offline
    void changePassFailed(const Error& error);  // logs what is more than the server being gone
    // Every extension call's error passes here: a server-unreachable error starts the offline window,
    // whether or not it reaches a reply (a stale listing may still answer).
    void noteUnreachable(const Error& error);
    void noteSuccess();
    bool offline();
    bool offlineLocked() const;  // mutex_ held
    void startOfflineWindowLocked();  // mutex_ held
    void post(std::function<void()> job);

    // ---- inodes and items (host_core.cpp); mutex_ held
    Node* nodeLocked(fuse_ino_t ino);
    fuse_ino_t inodeForLocked(const ItemRef& item, bool addLookup);
    std::optional<fuse_ino_t> knownInodeLocked(std::string_view identifier) const;
    ItemRef itemLocked(std::string_view identifier) const;
    // The item behind an inode, or null when the inode or its item is unknown.
    ItemRef itemOfInodeLocked(fuse_ino_t ino);
    ItemRef rootItem() const;
    struct stat attributesFor(const HostItem& item, fuse_ino_t ino) const;
    double attrTimeoutFor(const HostItem& item) const;
    // How long the kernel may keep names and attributes.
    double kernelCacheTimeout() const;
    // mutex_ held: the node store gives the inode's generation.
    fuse_entry_param entryFor(const HostItem& item, fuse_ino_t ino) const;
    void dropItemLocked(std::string_view identifier, std::vector<KernelNotice>& notices);
    // items_ keys view the stored item: every store and removal goes through these.
    void storeItemLocked(const ItemRef& item);
    void eraseItemLocked(std::string_view identifier);
    // The node of `from` now stands for `to` (an item whose identifier changed).
    void renameNodeLocked(std::string_view from, const ItemRef& to);
    // The node now holds `item`, the newest state of its identifier.
    void setNodeItemLocked(Node& node, const ItemRef& item);
    // Whether the item is in the cached listing of its parent.
    bool listedLocked(const HostItem& item) const;

    // ---- listings (host_listing.cpp; the reads waiting for a folder being listed and the directory
    // entries they get in host_directory_requests.cpp, the limits and the budget in
    // host_listing_budget.cpp)
    // Calls `done` once the folder has a usable listing (or with the error), possibly at once.
    // `onStream`, when given and the folder is listed now, is called instead once the listing's first
    // entries came; `done` is still called at its end.
    void withListing(const ItemIdentifier& folder, const PendingPointer& waiter, std::function<void(Status)> done,
                     std::function<void(std::shared_ptr<ListingStream>)> onStream = nullptr);
    // Registers a listing run of the folder (false: one runs already) and what it brings so far.
    bool registerListingRunLocked(const ItemIdentifier& folder);
    // Asks for the next page of a listing now, or holds it (see heldAheadPages_).
    // `listed`: how many items the listing holds so far.
    void askNextPage(const ItemIdentifier& folder, std::size_t listed, std::function<void()> ask);
    bool kernelWaitsForLocked(const ItemIdentifier& folder) const;
    // The held pages of `folder`, or of every folder.
    std::vector<std::function<void()>> takeHeldAheadPagesLocked(const ItemIdentifier* folder = nullptr);
    // A page of a running listing: what its directory handles may read now.
    void streamListingItems(const ItemIdentifier& folder, const std::vector<ItemRef>& items);
    // mutex_ held: the stream's readers that can be answered now, with their answers.
    std::vector<StreamAnswer> takeAnswerableReadersLocked(ListingStream& stream);
    void sendStreamAnswers(std::vector<StreamAnswer> answers);
    // mutex_ held: the directory entries from `off` of `count` places (`at(i)`, null where an entry
    // went) that fit in `size` bytes; `counted` gets the inodes whose lookups they count.
    template <class At>
    std::vector<char> direntsLocked(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t off, bool plus,
                                    std::size_t count, At&& at, std::vector<fuse_ino_t>* counted);
    bool listingUsableLocked(const Listing& listing) const;
    // A request is about to answer from the listing: it stays cached until releaseListings. mutex_
    // held.
    void holdListingLocked(const std::shared_ptr<Listing>& listing, std::vector<std::shared_ptr<Listing>>& held);
    // The requests answered from the listings held for them (mutex_ not held).
    void releaseListings(const std::vector<std::shared_ptr<Listing>>& held);
    void startListingRun(const ItemIdentifier& folder);
    // Drops the changes kept for listing runs that no running one needs any more.
    void forgetChangesBeforeListingsLocked();
    struct ListingWaiter {
        PendingPointer pending;  // may be null (host-internal waits)
        std::function<void(Status)> done;
    };
    void finishListing(const ItemIdentifier& folder, Result<std::shared_ptr<Listing>> result,
                       std::uint64_t changesAppliedAtStart);
    // The folder's listing run brought `listing`: it takes the cached one's place, the kernel is told of
    // the items gone since, and directories opened while it was listed follow it; the listings are
    // kept within their limits after it. mutex_ held.
    void adoptListingLocked(const ItemIdentifier& folder, const std::shared_ptr<Listing>& listing,
                            std::uint64_t changesAppliedAtStart, int aheadDepth, bool waited, ListingStream* stream,
                            std::vector<KernelNotice>& notices);
    // Applies to `listing` what the change passes applied since its run began. mutex_ held.
    void applyChangesDuringListingLocked(const ItemIdentifier& folder, Listing& listing,
                                         std::uint64_t changesAppliedAtStart);
    // An item the folder held before (listed, or known to the kernel) that `listing` lacks: the kernel is
    // told and the host forgets it. mutex_ held.
    void listedItemGoneLocked(const ItemIdentifier& folder, const Listing& listing, const ItemRef& item,
                              std::vector<KernelNotice>& notices);
    // Brings what the directories opened while the folder was listed showed in line with `listing`.
    // mutex_ held.
    void settleStreamLocked(const ItemIdentifier& folder, const Listing& listing, ListingStream& stream,
                            std::vector<KernelNotice>& notices);
    // The folder's listing run failed: returns what its waiters are told, and collects in `released`
    // the other folders' waiters answered now (in `held` the cached listings they answer from).
    // mutex_ held.
    Status listingFailedLocked(const ItemIdentifier& folder, const Error& error, ListingStream* stream,
                               std::vector<std::pair<ListingWaiter, Status>>& released,
                               std::vector<std::shared_ptr<Listing>>& held, std::vector<KernelNotice>& notices);
    std::uint64_t changesApplied() const;
    // The kernel opened the folder: a listing made ahead now queues its thumbnails, and the folder's
    // child folders go to the front of the queue of listings ahead. mutex_ held.
    void folderOpenedLocked(const ItemIdentifier& folder);
    // Queues the listing's child folders to be listed ahead, `depth` levels below the opened folder.
    void queueChildrenAheadLocked(Listing& listing, int depth);
    // Starts queued listings ahead while their conditions hold.
    void startListingsAhead();
    std::shared_ptr<const DirSnapshot> snapshotLocked(const ItemIdentifier& folder);
    // mutex_ held: slots of the load limits; a job that finds no slot waits in the queue.
    void acquireListingSlot(std::function<void()> job);
    void releaseListingSlot();
    void acquireFetchSlot(std::function<void()> job);
    void releaseFetchSlot();
    // Stores the item as the newest known state and places it in the cached listings; collects the
    // kernel invalidations it needs. mutex_ held.
    void applyItemLocked(const ItemRef& item, std::vector<KernelNotice>& notices, bool fromListing);
    // `before`: the item's state before the change that moves it, when the known items hold the new one.
    void removeFromListingLocked(const std::string& folder, std::string_view identifier,
                                 std::vector<KernelNotice>& notices, const HostItem* before = nullptr);
    void markAllStaleLocked(std::vector<KernelNotice>& notices);
    // Keeps the cached listings within the configured number of items: idle listings other than
    // `keep` go, least recently used first (dropListingLocked). True when one went.
    bool trimListingsLocked(const ItemIdentifier& keep);
    // Hands memory freed by dropped listings and forgotten inodes back to the system, at most every
    // few seconds: asked for sooner, it is done when that time is up.
    void releaseFreedMemory();
    // The kernel let go of `nlookup` of the inode's lookups; at none, the node goes, and the item with
    // it unless a cached listing shows it.
    void forgetLocked(fuse_ino_t ino, std::uint64_t nlookup);
    // The memory budget seen to with no listing coming in (after one went idle that had to stay).
    void keepWithinBudget();
    // Leaves out of droppedListings_ the nodes the kernel forgot.
    void pruneDroppedLocked();
    // The listing becomes the folder's cached one, most recently used.
    void cacheListingLocked(const ItemIdentifier& folder, const std::shared_ptr<Listing>& listing);
    void touchListingLocked(Listing& listing);
    void eraseListingLocked(std::unordered_map<ItemIdentifier, std::shared_ptr<Listing>, TextHash,
                                               std::equal_to<>>::iterator it);
    // Notes an item the kernel may hold under the name of a folder that has no cached listing.
    void recordDroppedLocked(const ItemIdentifier& folder, const Node& node);
    // The folder's names the kernel holds are the most recent in line to be let go of.
    void queueDroppedFolderLocked(const ItemIdentifier& folder);
    // Forgets a folder's listing and the items only it held. The kernel is told nothing: the items it
    // holds stay known (noted in droppedListings_) until it forgets them, and the folder's next open
    // lists it again.
    void dropListingLocked(const ItemIdentifier& folder);
    // About how many bytes the listings, items and inodes take, leaving out the inodes whose forget
    // is awaited.
    std::size_t heldBytesLocked() const;
    // The bytes of a listed item on average (its share of its listing included).
    std::size_t averageItemBytesLocked() const;
    // Beyond the memory budget: the kernel lets go of the files of the least recently used folders
    // (those whose listing went first, then those of idle listings, which go too) until the host is
    // back below it. True when a listing was dropped.
    bool keepWithinBudgetLocked(const ItemIdentifier& keep);
    // Tells the kernel to let go of the folder's files it holds (not its folders, nor files open).
    void releaseKernelNamesLocked(const ItemIdentifier& folder, const std::set<fuse_ino_t>& open);

    // ---- content (host_content.cpp)
    void startFetch(const ItemRef& item, std::function<void(Result<std::shared_ptr<CachedContent>>)> done,
                    const PendingPointer& waiter);
    struct FetchJob;
    // Asks the extension for the item's contents, in the fetch slot taken for `job`.
    void sendFetch(const ItemRef& item, const std::string& key, const std::shared_ptr<FetchJob>& job);
    // Moves the file the extension fetched into the cache and applies the item it came with.
    Result<std::shared_ptr<CachedContent>> cacheFetchedFile(const ItemRef& item, const fs::path& url,
                                                            const ItemPointer& fetchedItem,
                                                            std::vector<KernelNotice>& notices);
    // The fetch ended: its waiters are answered, and when the server was unreachable those of the
    // fetches that cannot have been accepted as well; the slot passes on.
    void finishFetch(const std::string& key, const std::shared_ptr<FetchJob>& job,
                     Result<std::shared_ptr<CachedContent>> result, const std::optional<Error>& error,
                     std::vector<KernelNotice> notices);
    // open once the item's contents are cached; a file evicted before it was opened is fetched again
    // when `mayRetry`.
    void fetchAndOpen(const PendingPointer& pending, fuse_ino_t ino, fuse_file_info info, const ItemRef& item,
                      bool mayRetry);
    std::string cacheKey(std::string_view identifier, std::span<const std::uint8_t> contentVersion) const;
    void dropContentLocked(std::string_view identifier);
    void evictLocked();
    Status prepareCacheDirectory();

    // ---- changes (host_changes.cpp)
    void changeThreadMain(std::stop_token stop);
    void runChangePass(std::stop_token stop);
    void notifierMain(std::stop_token stop);
    void sendNotices(std::vector<KernelNotice> notices);
    // Tells the kernel to let go of the names of releases_, a few at a time.
    void releaserMain(std::stop_token stop);
    void startRevisionWatch();
    // Takes the time of the revision file as the date of folders without one of their own; the
    // kernel's attributes of such folders are dropped when it moved. mutex_ held.
    void refreshFolderDateLocked(std::vector<KernelNotice>& notices);

    // ---- mutations (host_mutations.cpp)
    // Sends a modification of `base` (the cached item) made by `change`; after a version mismatch the
    // item is looked up again and the modification sent once more.
    void sendModification(const PendingPointer& pending, ItemRef base,
                          std::function<std::shared_ptr<BasicItem>(const BasicItem&)> change, ItemFields changed,
                          std::function<void(Result<ItemRef>)> done, bool retried);
    // Stores the result of a mutation: the inode follows the item even when its identifier changed;
    // the kernel already knows the names it just changed, so those are not invalidated.
    fuse_ino_t applyMutationResult(const ItemRef& before, const ItemRef& after, bool addLookup);
    // rename once the source folder's listing is at hand.
    void renameListed(const PendingPointer& pending, fuse_ino_t parent, const std::string& from, fuse_ino_t newparent,
                      const std::string& to);
    void sendTagData(const PendingPointer& pending, ItemRef item, std::optional<Bytes> tags);
    void runColorAction(const PendingPointer& pending, ItemRef item, const std::string& word);

    // ---- thumbnails (host_thumbnails.cpp)
    // `videosOnly`: the folder was listed ahead and is not open yet.
    void queueThumbnailsLocked(const ItemIdentifier& folder, bool videosOnly = false);
    void thumbnailThreadMain(std::stop_token stop);
    std::optional<fs::path> pathOfLocked(const ItemIdentifier& identifier) const;
    void resolvePath(const ItemIdentifier& identifier, int depth, std::function<void(Result<fs::path>)> completion);

public:
    // Fields read by the FUSE glue.
    fuse_session* session_ = nullptr;

private:
    HostConfiguration config_;
    std::shared_ptr<Extension> extension_;
    std::shared_ptr<Clock> clock_;
    Logger logger_;
    // The owner of every entry: the user the host runs as (asked once, not for every entry listed).
    const uid_t uid_ = ::getuid();
    const gid_t gid_ = ::getgid();

    mutable std::shared_mutex sessionMutex_;
    bool sessionOpen_ = false;  // guarded by sessionMutex_

    mutable std::mutex mutex_;
    mutable std::condition_variable_any stateChanged_;
    // When the kernel last asked for a name or a directory's entries (steady clock): thumbnails wait
    // while a walk goes on.
    std::atomic<std::int64_t> lastDirectoryRequest_{0};
    void noteDirectoryRequest() {
        lastDirectoryRequest_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    bool directoriesBeingRead() const;
    bool runStarted_ = false;
    bool serving_ = false;
    bool runEnded_ = false;
    bool stopping_ = false;

    NodeStore nodes_;
    // The node of each identifier the kernel holds; nodes_ keeps every node at its address.
    NodeTable inodes_;
    ItemTable items_;
    std::unordered_map<ItemIdentifier, std::shared_ptr<Listing>, TextHash, std::equal_to<>> listings_;
    ListingTotals listingTotals_;
    // The folders of listings_, least recently used first.
    std::list<ItemIdentifier> listingRecency_;
    // Folders without a cached listing whose items the kernel may still hold, with those items: the
    // next listing of such a folder tells the kernel about the ones that are gone meanwhile. Items
    // the kernel forgot are left out now and then, and those it was told to let go of once told.
    std::unordered_map<ItemIdentifier, std::vector<NodeMark>, TextHash, std::equal_to<>> droppedListings_;
    std::size_t droppedRecorded_ = 0;
    // The folders of droppedListings_, least recently used first (with repeats and folders listed
    // again since): the memory budget lets go of their names in this order.
    std::deque<ItemIdentifier> droppedOrder_;
    // Nodes told to be let go of whose forget has not come yet.
    std::size_t releasedNodes_ = 0;
    std::size_t forgottenSinceRelease_ = 0;  // inodes the kernel forgot since freed memory last went back
    std::size_t droppedRecordedAfterPrune_ = 0;
    std::size_t forgottenSincePrune_ = 0;
    // While listings are on their way: the items the change passes applied (null: deleted), with the
    // count of changes applied then, so that a listing taken before does not bring back older states.
    std::unordered_map<ItemIdentifier, std::pair<std::uint64_t, ItemRef>> changedDuringListings_;
    std::uint64_t nextGeneration_ = 1;
    Clock::Instant memoryReleasedAt_{};
    bool memoryReleaseWaits_ = false;  // asked for within the few seconds after the last time
    bool budgetCheckWaits_ = false;    // beyond the budget while the listings to drop were in use

    std::unordered_map<ItemIdentifier, std::vector<ListingWaiter>> listingWaiters_;
    // Folders whose listing run is queued or in flight. Its waiters may have been answered already
    // (released when another listing found the server unreachable); later waiters join the run. With
    // the count of changes applied when it was queued: the run keeps only newer ones.
    std::map<ItemIdentifier, std::uint64_t, std::less<>> listingRuns_;
    // What each running listing brought so far (readWhileListed).
    std::unordered_map<ItemIdentifier, std::shared_ptr<ListingStream>, TextHash, std::equal_to<>> streams_;

    int listingSlotsInUse_ = 0;
    std::deque<std::function<void()>> listingQueue_;
    // Child folders of opened folders, to be listed while the kernel is busy elsewhere: the next one to
    // be opened in a depth-first walk first. At most `listingsAhead` of them run at once, only in slots
    // the kernel's own listings leave free, and only while the cache has room.
    // With how many levels below the opened folder each lies.
    std::deque<std::pair<ItemIdentifier, int>> aheadQueue_;
    std::map<ItemIdentifier, int> aheadRuns_;
    // The next pages of listings made ahead, held while the kernel waits for another listing, so that
    // the one waited for has the server to itself; asked for when a listing ends or the kernel asks
    // for theirs.
    std::vector<std::pair<ItemIdentifier, std::function<void()>>> heldAheadPages_;
    int fetchSlotsInUse_ = 0;
    std::deque<std::function<void()>> fetchQueue_;

    std::uint64_t nextRequestId_ = 1;
    std::unordered_map<std::uint64_t, PendingPointer> pending_;

    Clock::Instant offlineUntil_{};
    std::set<std::string> loggedErrors_;
    Clock::Instant descriptorShortageLoggedAt_{};
    // The date of folders without one of their own, in nanoseconds since 1970: the library's last
    // change as the revision file tells it, else the time of mounting. Written with mutex_ held.
    std::atomic<std::int64_t> folderDateNs_{0};

    // Content cache: key -> entry, least recently used first.
    std::list<std::shared_ptr<CachedContent>> lru_;
    std::unordered_map<std::string, std::list<std::shared_ptr<CachedContent>>::iterator> cache_;
    std::uint64_t cacheBytes_ = 0;
    struct FetchWaiter {
        PendingPointer pending;
        std::function<void(Result<std::shared_ptr<CachedContent>>)> done;
    };
    struct FetchJob {
        std::vector<FetchWaiter> waiters;
        ProgressPointer progress;
        std::uint64_t sent = 0;  // order in which fetches went to the extension; 0 while queued
    };
    std::unordered_map<std::string, std::shared_ptr<FetchJob>> fetches_;
    std::uint64_t nextCacheFile_ = 1;
    std::uint64_t nextFetchSent_ = 1;

    // Changes.
    std::optional<SyncAnchor> syncAnchor_;
    // Whether syncAnchor_ holds an anchor: the change passes then keep the kernel's caches current.
    std::atomic<bool> followsChanges_{false};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Counted::kinds)> counted_{};
    // Raised whenever a change pass applied something: a listing that was taken while this moved may
    // miss what the pass applied, so it is kept as stale.
    std::uint64_t changesApplied_ = 0;
    bool signalPending_ = false;
    std::vector<std::function<void(Status)>> signalWaiters_;
    std::condition_variable_any changeWake_;

    // Kernel notifications.
    std::deque<KernelNotice> notices_;
    std::condition_variable_any noticeWake_;
    // Names the memory budget lets go of, by folder in the order the folders came (a walk of a large
    // library hands the kernel names faster than one thread can take them back). Sent by threads of
    // their own beside the other notifications, each on a folder no other one is telling about (the
    // kernel takes the names of one folder back one at a time): a name looked up again meanwhile, or
    // forgotten, is left alone.
    struct FolderReleases {
        fuse_ino_t folder = 0;
        std::deque<NodeMark> nodes;
        bool busy = false;  // a thread is telling the kernel about some of them
    };
    static constexpr int kReleaseThreads = 2;
    std::list<FolderReleases> releases_;
    std::condition_variable_any releaseWake_;
    std::vector<std::jthread> releaseThreads_;

    // Thumbnails: folders whose files wait, oldest first: those opened, and those listed ahead (whose
    // videos only wait, after every opened folder); with whether only videos are wanted.
    std::deque<ItemIdentifier> thumbnailQueue_;
    std::deque<ItemIdentifier> aheadThumbnailQueue_;
    std::map<ItemIdentifier, bool> thumbnailQueued_;
    std::condition_variable_any thumbnailWake_;

    // Handles the kernel holds; those it never released by the end of the session are freed then.
    std::set<OpenFile*> openFiles_;
    std::set<DirHandle*> openDirs_;

    // The continuations' threads, made on first use while the session runs (poolOpen_).
    static constexpr std::size_t kPoolThreads = 4;
    std::shared_ptr<ThreadPool> pool_;
    bool poolOpen_ = false;
    std::jthread changeThread_;
    std::jthread notifierThread_;
    std::jthread thumbnailThread_;
    std::optional<std::uint64_t> revisionWatch_;
    std::thread wakeThread_;
};

}  // namespace platform::fileprovider
