// The host's state: requests and their one reply, errors and the offline state, inodes and attributes.
#include "platform/fileprovider/host/host_core.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "platform/core/json.hpp"

namespace platform::fileprovider {

namespace {
std::uint64_t openFileLimit() {
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<std::uint64_t>(limit.rlim_cur) : 0;
}
}  // namespace

int errnoForError(const Error& error) {
    if (error.domain == kFileProviderErrorDomain) {
        switch (error.code) {
        case fp_error::notAuthenticated: return EACCES;
        case fp_error::serverUnreachable: return ENOTCONN;
        case fp_error::noSuchItem: return ENOENT;
        case fp_error::providerNotFound: return EIO;
        case fp_error::versionNoLongerAvailable: return ESTALE;
        default: return EIO;
        }
    }
    if (error.domain == kCocoaErrorDomain) {
        switch (error.code) {
        case cocoa_error::userCancelled: return EINTR;
        case cocoa_error::fileWriteNoPermission: return EPERM;
        case cocoa_error::fileWriteInvalidFileName: return EINVAL;
        case cocoa_error::fileWriteFileExists: return EEXIST;
        default: return EIO;  // 256, 259, 512, the decoding errors and everything else
        }
    }
    if (error.domain == kPosixErrorDomain && error.code > 0 && error.code < 4096) {
        return static_cast<int>(error.code);
    }
    return EIO;
}

Node& NodeStore::make(fuse_ino_t ino) {
    std::size_t block = blocks_.size();
    if (ino != 0) {
        block = (ino - 1) / kBlockNodes;
    } else if (!room_.empty()) {
        block = *room_.begin();
    }
    while (blocks_.size() <= block) {
        room_.insert(blocks_.size());
        blocks_.emplace_back();
    }
    Block& home = blocks_[block];
    if (!home.nodes) {
        home.nodes = std::make_unique<Node[]>(kBlockNodes);
        ++madeBlocks_;
        for (std::size_t i = 0; i < kBlockNodes; ++i) home.nodes[i].generation = home.generation;
        home.untouched = 0;
        home.freed = 0;
    }
    std::size_t place = 0;
    if (ino != 0) {
        place = (ino - 1) % kBlockNodes;
        if (place >= home.untouched) {
            // The places passed over are free ones.
            for (std::size_t i = home.untouched; i < place; ++i) {
                home.nodes[i].nlookup = home.freed;
                home.freed = static_cast<std::uint32_t>(i + 1);
            }
            home.untouched = static_cast<std::uint32_t>(place + 1);
        } else {
            // Taken out of the freed places.
            std::uint32_t before = 0;
            for (std::uint32_t at = home.freed; at != place + 1;) {
                before = at;
                at = static_cast<std::uint32_t>(home.nodes[at - 1].nlookup);
            }
            const auto next = static_cast<std::uint32_t>(home.nodes[place].nlookup);
            if (before) {
                home.nodes[before - 1].nlookup = next;
            } else {
                home.freed = next;
            }
        }
    } else if (home.freed) {
        place = home.freed - 1;
        home.freed = static_cast<std::uint32_t>(home.nodes[place].nlookup);
    } else {
        place = home.untouched++;
    }
    Node& node = home.nodes[place];
    node.ino = static_cast<std::uint32_t>(block * kBlockNodes + place + 1);
    node.nlookup = 0;
    ++node.generation;
    home.generation = std::max(home.generation, node.generation);
    ++count_;
    if (++home.live == kBlockNodes) room_.erase(block);
    return node;
}

static_assert(sizeof(Node) == 40, "a node is kept for every name the kernel holds");

void NodeStore::erase(fuse_ino_t ino) {
    Node* node = find(ino);
    if (!node) return;
    const std::size_t block = (ino - 1) / kBlockNodes;
    Block& home = blocks_[block];
    const std::uint32_t generation = node->generation;
    *node = Node{};
    node->generation = generation;
    --count_;
    room_.insert(block);
    if (--home.live == 0) {
        home.nodes.reset();
        --madeBlocks_;
        return;
    }
    node->nlookup = home.freed;
    home.freed = static_cast<std::uint32_t>((ino - 1) % kBlockNodes + 1);
}

std::size_t NodeStore::memoryBytes() const {
    return madeBlocks_ * kBlockNodes * sizeof(Node) + blocks_.capacity() * sizeof(Block) + room_.size() * 48;
}

HostCore::HostCore(HostConfiguration configuration, std::shared_ptr<Extension> extension)
    : config_(std::move(configuration)),
      extension_(std::move(extension)),
      clock_(Clock::system()),
      logger_("cz.kelvo.quillmere", "provider") {
    Node& rootNode = nodes_.make(FUSE_ROOT_ID);
    rootNode.item = rootItem();
    rootNode.nlookup = 1;
    inodes_.put(&rootNode);
}

HostCore::~HostCore() = default;

// ---------------------------------------------------------------------------------------------------
// Requests and replies

namespace {
void interruptFunc(fuse_req_t req, void* data) {
    auto* core = static_cast<HostCore*>(fuse_req_userdata(req));
    core->interrupted(reinterpret_cast<std::uintptr_t>(data));
}
}  // namespace

PendingPointer HostCore::beginRequest(fuse_req_t req) {
    auto pending = std::make_shared<PendingRequest>();
    pending->req = req;
    {
        std::lock_guard lock(mutex_);
        pending->id = nextRequestId_++;
        pending_.emplace(pending->id, pending);
    }
    // The data is the request's number, not a pointer: libfuse may call the function just after the
    // reply, and the number is then simply not found.
    fuse_req_interrupt_func(req, interruptFunc, reinterpret_cast<void*>(static_cast<std::uintptr_t>(pending->id)));
    return pending;
}

void HostCore::interrupted(std::uint64_t requestId) {
    PendingPointer pending;
    ProgressPointer progress;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(requestId);
        if (it == pending_.end()) return;
        pending = it->second;
        progress = pending->progress;
    }
    // The kernel gets its answer now even if the extension ignores the cancellation; its completion
    // still updates the caches but sends nothing. Answered first, so that a shared call sees that this
    // waiter is gone.
    replyError(pending, EINTR);
    if (progress) progress->cancel();
}

bool HostCore::claim(const PendingPointer& pending) {
    if (!pending || pending->answered.exchange(true)) return false;
    std::lock_guard lock(mutex_);
    pending_.erase(pending->id);
    return true;
}

void HostCore::setProgress(const PendingPointer& pending, ProgressPointer progress) {
    if (!pending || !progress) return;
    bool cancelNow = false;
    {
        std::lock_guard lock(mutex_);
        pending->progress = progress;
        cancelNow = pending->answered.load();
    }
    // Interrupted (or the session ended) before the call returned its progress.
    if (cancelNow) progress->cancel();
}

void HostCore::replyError(const PendingPointer& pending, int error) {
    if (!claim(pending)) return;
    std::shared_lock session(sessionMutex_);
    if (sessionOpen_) fuse_reply_err(pending->req, error);
}

void HostCore::replyOk(const PendingPointer& pending) { replyError(pending, 0); }

void HostCore::replyEntry(const PendingPointer& pending, const fuse_entry_param& entry) {
    if (!claim(pending)) {
        // The kernel will not count this lookup: undo ours.
        if (entry.ino != 0) forget(entry.ino, 1);
        return;
    }
    std::shared_lock session(sessionMutex_);
    if (!sessionOpen_) return;
    if (fuse_reply_entry(pending->req, &entry) != 0 && entry.ino != 0) {
        session.unlock();
        forget(entry.ino, 1);
    }
}

void HostCore::replyAttr(const PendingPointer& pending, const struct stat& attr, double timeout) {
    if (!claim(pending)) return;
    std::shared_lock session(sessionMutex_);
    if (sessionOpen_) fuse_reply_attr(pending->req, &attr, timeout);
}

bool HostCore::replyBuffer(const PendingPointer& pending, const void* data, size_t size) {
    if (!claim(pending)) return false;
    std::shared_lock session(sessionMutex_);
    return sessionOpen_ && fuse_reply_buf(pending->req, static_cast<const char*>(data), size) == 0;
}

void HostCore::replyXattrSize(const PendingPointer& pending, size_t size) {
    if (!claim(pending)) return;
    std::shared_lock session(sessionMutex_);
    if (sessionOpen_) fuse_reply_xattr(pending->req, size);
}

void HostCore::replyNow(fuse_req_t req, int error) { fuse_reply_err(req, error); }

// ---------------------------------------------------------------------------------------------------
// Errors and the offline state

int HostCore::failureErrno(const Error& error, std::string_view operation) {
    if (isDescriptorShortage(error)) {
        // Not the item's fault nor the server's: this request fails, the next may find a descriptor.
        // Said once a minute at most, for it comes in bursts.
        bool log = false;
        {
            std::lock_guard lock(mutex_);
            const auto now = clock_->now();
            if (descriptorShortageLoggedAt_ == Clock::Instant{} || now - descriptorShortageLoggedAt_ >= std::chrono::minutes(1)) {
                descriptorShortageLoggedAt_ = now;
                log = true;
            }
        }
        if (log) {
            logger_.error("File Provider host: %{public}s failed: out of open files (%{public}s %{public}ld, "
                          "limit %{public}ld)",
                          std::string(operation), error.domain, error.code,
                          static_cast<unsigned long long>(openFileLimit()));
        }
        return EIO;
    }
    const int err = errnoForError(error);
    const std::string key = error.domain + ":" + std::to_string(error.code);
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (error.is(kFileProviderErrorDomain, fp_error::serverUnreachable)) startOfflineWindowLocked();
        // Cancellations are the caller's doing and ENOTCONN answers of the offline state were logged
        // as the unreachable error already: neither is a state worth a log line.
        if (!isCancellation(error) && !error.is(kPosixErrorDomain, ENOTCONN)) {
            first = loggedErrors_.insert(key).second;
        }
    }
    if (first) {
        logger_.error("File Provider host: %{public}s failed: %{public}s %{public}ld (%{public}s)",
                      std::string(operation), error.domain, error.code, error.message);
    }
    return err;
}

void HostCore::noteUnreachable(const Error& error) {
    if (!error.is(kFileProviderErrorDomain, fp_error::serverUnreachable)) return;
    std::lock_guard lock(mutex_);
    startOfflineWindowLocked();
}

void HostCore::startOfflineWindowLocked() {
    offlineUntil_ = clock_->now() + std::chrono::duration_cast<Clock::Duration>(config_.offlineWindow);
}

void HostCore::noteSuccess() {
    std::lock_guard lock(mutex_);
    offlineUntil_ = Clock::Instant{};
    loggedErrors_.clear();
}

bool HostCore::offline() {
    std::lock_guard lock(mutex_);
    return offlineLocked();
}

bool HostCore::offlineLocked() const {
    return offlineUntil_ != Clock::Instant{} && clock_->now() < offlineUntil_;
}

void HostCore::post(std::function<void()> job) {
    std::shared_ptr<ThreadPool> pool;
    {
        std::lock_guard lock(mutex_);
        if (!pool_ && poolOpen_) pool_ = std::make_shared<ThreadPool>(kPoolThreads, "fp-host");
        pool = pool_;
    }
    if (pool) pool->post(std::move(job));
}

// ---------------------------------------------------------------------------------------------------
// Inodes and items

Node* HostCore::nodeLocked(fuse_ino_t ino) {
    return nodes_.find(ino);
}

fuse_ino_t HostCore::inodeForLocked(const ItemRef& item, bool addLookup) {
    fuse_ino_t ino;
    // One hash of the identifier serves every table it is looked for in.
    const std::string_view identifier = item->identifier();
    const std::size_t hash = NodeTable::hashOf(identifier);
    if (Node* held = inodes_.find(identifier, hash)) {
        ino = held->ino;
    } else {
        Node& node = nodes_.make();
        ino = node.ino;
        // The newest state known: a directory snapshot may hand out an older one, or one whose
        // listing was dropped since; what the kernel holds is known until it forgets it. An item
        // missing while its folder's listing is held was deleted since the snapshot: the node
        // answers for it, but it does not come back among the known items.
        // An item a directory read while its listing runs is that listing's to tell about.
        const auto stream = streams_.find(item->parent());
        const bool streamed = stream != streams_.end() && stream->second->listing.find(identifier, hash);
        const bool unlisted = !streamed && !listings_.count(item->parent());
        ItemRef known = items_.find(identifier, hash);
        if (!known) {
            known = item;
            if (unlisted || streamed) items_.put(item, hash);
        }
        node.item = known;
        inodes_.put(&node, hash);
        // The next listing of the folder tells the kernel whether the name is still there.
        if (unlisted) recordDroppedLocked(item->parent(), node);
    }
    if (addLookup) {
        Node* node = nodes_.find(ino);
        node->nlookup += 1;
        // Looked up again before the kernel forgot it: it is the kernel's once more.
        if (node->released) {
            node->released = false;
            --releasedNodes_;
            if (!listings_.count(node->item->parent())) recordDroppedLocked(node->item->parent(), *node);
        }
    }
    return ino;
}

void HostCore::setNodeItemLocked(Node& node, const ItemRef& item) {
    // The identifier stays, and with it the node's place in inodes_.
    node.item = item;
}

std::optional<fuse_ino_t> HostCore::knownInodeLocked(std::string_view identifier) const {
    Node* node = inodes_.find(identifier);
    if (!node) return std::nullopt;
    return node->ino;
}

void HostCore::forget(fuse_ino_t ino, std::uint64_t nlookup) {
    std::lock_guard lock(mutex_);
    forgetLocked(ino, nlookup);
}

void HostCore::forget(std::span<const fuse_forget_data> forgets) {
    std::lock_guard lock(mutex_);
    for (const fuse_forget_data& one : forgets) forgetLocked(one.ino, one.nlookup);
}

void HostCore::forgetLocked(fuse_ino_t ino, std::uint64_t nlookup) {
    if (ino == FUSE_ROOT_ID) return;
    Node* found = nodes_.find(ino);
    if (!found) return;
    Node& node = *found;
    node.nlookup = nlookup >= node.nlookup ? 0 : node.nlookup - nlookup;
    if (node.nlookup == 0) {
        Node* byId = inodes_.find(node.identifier());
        // A newer inode of the same item (the kernel let go of the old one late) still holds it.
        const bool heldElsewhere = byId && byId != &node;
        if (byId && !heldElsewhere) inodes_.erase(node.identifier());
        // An item the kernel no longer holds and no cached listing shows is not kept either.
        ItemRef item = items_.find(node.identifier());
        if (!heldElsewhere && item && !listedLocked(*item) && node.identifier() != root) {
            items_.erase(item->identifier());
        }
        if (node.released) --releasedNodes_;
        nodes_.erase(ino);
        ++forgottenSinceRelease_;
        ++forgottenSincePrune_;
    }
}

void HostCore::forgetsTaken() {
    // The allocator keeps what a walk's forgotten inodes and items held (hundreds of megabytes in a
    // large library) unless it is handed back.
    constexpr std::size_t kForgottenBeforeRelease = 65536;
    {
        std::lock_guard lock(mutex_);
        if (forgottenSinceRelease_ < kForgottenBeforeRelease) return;
        forgottenSinceRelease_ = 0;
        // The notes of the names the kernel forgot go as well, once they may be many.
        if (2 * forgottenSincePrune_ > droppedRecorded_) pruneDroppedLocked();
    }
    releaseFreedMemory();
}

void HostCore::renameNodeLocked(std::string_view from, const ItemRef& to) {
    Node* node = inodes_.find(from);
    if (!node || inodes_.contains(to->identifier())) return;
    inodes_.erase(from);
    node->item = to;
    inodes_.put(node);
}

void HostCore::storeItemLocked(const ItemRef& item) {
    items_.put(item);
    // The inode keeps the newest state too, so the old one is not held on its behalf.
    if (Node* node = inodes_.find(item->identifier())) setNodeItemLocked(*node, item);
}

void HostCore::eraseItemLocked(std::string_view identifier) { items_.erase(identifier); }

bool HostCore::listedLocked(const HostItem& item) const {
    auto lit = listings_.find(item.parent());
    return lit != listings_.end() && lit->second->find(item.identifier()) != nullptr;
}

ItemRef HostCore::itemLocked(std::string_view identifier) const {
    if (identifier == root) return rootItem();
    return items_.find(identifier);
}

ItemRef HostCore::itemOfInodeLocked(fuse_ino_t ino) {
    Node* node = nodeLocked(ino);
    return node ? itemLocked(node->identifier()) : nullptr;
}

ItemRef HostCore::rootItem() const {
    // The root is answered here, so the mount point works while the application does not run. A root
    // the extension described in a listing or lookup wins (its name, capabilities and dates).
    if (ItemRef described = items_.find(root)) return described;
    static const ItemRef fallback = [] {
        BasicItem item;
        item.identifier = std::string(root);
        item.parent = std::string(root);
        item.name = "";
        item.type = std::string(folderContentType);
        item.itemCapabilities = item_capabilities::allowsReading;
        item.flags = file_system_flags::userReadable | file_system_flags::userWritable |
                     file_system_flags::userExecutable;
        item.version = {Bytes{}, Bytes{}};
        return HostItem::from(item);
    }();
    return fallback;
}

namespace {
timespec toTimespec(Date date) {
    const std::int64_t ns = nanosecondsSinceEpoch(date);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000));
    ts.tv_nsec = static_cast<long>(ns - static_cast<std::int64_t>(ts.tv_sec) * 1000000000);
    return ts;
}
}  // namespace

struct stat HostCore::attributesFor(const HostItem& item, fuse_ino_t ino) const {
    struct stat st{};
    st.st_ino = ino;
    st.st_uid = uid_;
    st.st_gid = gid_;
    if (item.isFolder()) {
        mode_t mode = 0500;
        if (item.capabilities().contains(item_capabilities::allowsAddingSubItems)) mode |= 0200;
        st.st_mode = S_IFDIR | mode;
        st.st_nlink = 2;
        st.st_size = 4096;
    } else {
        st.st_mode = S_IFREG | 0400;
        st.st_nlink = 1;
        const auto size = item.size();
        st.st_size = size && *size > 0 ? static_cast<off_t>(*size) : 0;
    }
    st.st_blksize = 4096;
    st.st_blocks = (st.st_size + 511) / 512;
    std::optional<Date> when = item.modified() ? item.modified() : item.created();
    // A folder the library gives no date of its own (the root, the fixed and smart folders) shows the
    // library's last change, not the start of 1970.
    if (!when && item.isFolder()) when = dateFromNanosecondsSinceEpoch(folderDateNs_.load());
    if (when) {
        const timespec ts = toTimespec(*when);
        st.st_mtim = ts;
        st.st_ctim = ts;
        st.st_atim = ts;
    }
    return st;
}

double HostCore::attrTimeoutFor(const HostItem& item) const {
    // A file whose size is not known yet is asked again every time.
    if (!item.isFolder() && !item.size()) return 0.0;
    return kernelCacheTimeout();
}

double HostCore::kernelCacheTimeout() const {
    auto timeout = config_.entryTimeout;
    if (!followsChanges_) timeout = std::min<std::chrono::milliseconds>(timeout, kUnanchoredFreshness);
    return std::chrono::duration<double>(timeout).count();
}

fuse_entry_param HostCore::entryFor(const HostItem& item, fuse_ino_t ino) const {
    fuse_entry_param e{};
    e.ino = ino;
    const Node* node = nodes_.find(ino);
    e.generation = node ? node->generation : 1;
    e.attr = attributesFor(item, ino);
    e.attr_timeout = attrTimeoutFor(item);
    e.entry_timeout = kernelCacheTimeout();
    return e;
}

void HostCore::dropItemLocked(std::string_view identifier, std::vector<KernelNotice>& notices) {
    ItemRef item = items_.find(identifier);
    if (!item) return;
    removeFromListingLocked(item->parent(), identifier, notices);
    items_.erase(item->identifier());
    dropContentLocked(identifier);
}

}  // namespace platform::fileprovider
