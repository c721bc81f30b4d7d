// Contents: the private cache of fetched files (one file per item and content version), open, read and
// release, and downloads asked by the manager.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/sha256.hpp"
#include "platform/fileprovider/host/host_core.hpp"

namespace platform::fileprovider {

// The key is a SHA-256 over the identifier, a NUL and the Base64 of the version. Base64 text has
// no NUL in it, so the last NUL marks where the identifier ends, and two different pairs cannot
// join into the same text. A new content version therefore gets a new key.
std::string HostCore::cacheKey(std::string_view identifier, std::span<const std::uint8_t> contentVersion) const {
    std::string text(identifier);
    text.push_back('\0');
    text += base64Encode(contentVersion.data(), contentVersion.size());
    return hexLower(sha256(text));
}

Status HostCore::prepareCacheDirectory() {
    const fs::path& dir = config_.cacheDirectory;
    // An empty path is refused first, since everything found in the directory is deleted further
    // down.
    if (dir.empty()) return Status(posixError(EINVAL));
    if (auto made = createDirectories(dir, 0700); !made) return made;
    struct stat st{};
    // lstat does not follow a symbolic link, so a link in place of the directory fails the S_ISDIR
    // test instead of having its target emptied.
    if (::lstat(dir.c_str(), &st) != 0) return Status(errnoError(errno));
    if (!S_ISDIR(st.st_mode) || !isPrivateToUser(st)) return Status(posixError(EACCES));
    ::chmod(dir.c_str(), 0700);
    // Files of an earlier run are not indexed anywhere: they go.
    std::error_code ec;
    // If the directory cannot be opened, the iterator reports through ec and the loop has nothing
    // to visit; the function still returns success.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        (void)removeTree(entry.path());
    }
    return okStatus();
}

// Drops every cached version of one item. The map is keyed by a hash of identifier and version, so
// the identifier alone cannot be looked up there and the whole list is walked. The caller holds
// mutex_.
void HostCore::dropContentLocked(std::string_view identifier) {
    for (auto it = lru_.begin(); it != lru_.end();) {
        if ((*it)->identifier == identifier) {
            ::unlink((*it)->path.c_str());
            // The subtraction is clamped, so the total stops at zero rather than wrapping around.
            cacheBytes_ -= std::min(cacheBytes_, (*it)->size);
            // The map entry goes before the list node: its key is read through the node, and the
            // map's value is an iterator to it.
            cache_.erase((*it)->key);
            it = lru_.erase(it);
        } else {
            ++it;
        }
    }
}

// Removes from the front, the least recently used end, because hits and new files go to the back.
// With a limit of 100 and sizes 60, 50, 70, the total falls from 180 to 120 to 70 and the loop
// stops. The last entry stays even when it alone exceeds the limit.
void HostCore::evictLocked() {
    // An open handle keeps its own descriptor, so an evicted file stays readable until it is closed.
    while (cacheBytes_ > config_.cacheLimitBytes && lru_.size() > 1) {
        // A copy of the shared pointer, so the entry outlives its list node.
        auto entry = lru_.front();
        ::unlink(entry->path.c_str());
        cacheBytes_ -= std::min(cacheBytes_, entry->size);
        cache_.erase(entry->key);
        lru_.pop_front();
    }
}

namespace {
// Moves the fetched file into the cache; a file on another file system is copied.
Status moveIntoCache(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return okStatus();
    // Only EXDEV, a rename across file systems, leads to the copy below; any other failure is
    // final.
    if (errno != EXDEV) return Status(errnoError(errno));
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid()) return Status(errnoError(errno));
    // O_EXCL requires that the target does not exist yet. A copy that fails midway leaves a
    // partial target, which cacheFetchedFile unlinks.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return Status(errnoError(errno));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status(errnoError(errno));
        if (n == 0) break;
        // A write may take fewer bytes than offered: if 400000 of 1048576 are written, the next
        // call starts at offset 400000 with 648576 left.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return Status(errnoError(errno));
            done += w;
        }
    }
    ::unlink(from.c_str());
    return okStatus();
}
}  // namespace

// Answers from the cache, fails at once, or joins the one fetch running for this key. In the first
// two cases done runs on the calling thread before this returns.
void HostCore::startFetch(const ItemRef& item, std::function<void(Result<std::shared_ptr<CachedContent>>)> done,
                          const PendingPointer& waiter) {
    const std::string key = cacheKey(item->identifier(), item->contentVersion());
    std::shared_ptr<FetchJob> job;
    bool start = false;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) {
            // Unlocked before the callback, as the one from fetchAndOpen takes mutex_ itself.
            lock.unlock();
            return done(posixError(ENOTCONN));
        }
        // The cache is asked before the offline state, so a cached file still opens while the
        // server is unreachable.
        if (auto hit = cache_.find(key); hit != cache_.end()) {
            auto entry = *hit->second;
            // splice relinks the node without invalidating iterators, so the one stored in cache_
            // stays good.
            lru_.splice(lru_.end(), lru_, hit->second);
            lock.unlock();
            return done(entry);
        }
        if (offlineLocked()) {
            lock.unlock();
            return done(posixError(ENOTCONN));
        }
        auto it = fetches_.find(key);
        // Three opens of the same version make one job with three waiters; only the first goes on
        // to acquire a slot.
        start = it == fetches_.end();
        if (start) it = fetches_.emplace(key, std::make_shared<FetchJob>()).first;
        job = it->second;
        job->waiters.push_back({waiter, std::move(done)});
    }
    if (!start) return;
    auto self = shared_from_this();
    // The slot is given back in finishFetch, so every path through sendFetch has to end in its
    // completion.
    acquireFetchSlot([self, item, key, job] { self->sendFetch(item, key, job); });
}

void HostCore::sendFetch(const ItemRef& item, const std::string& key, const std::shared_ptr<FetchJob>& job) {
    auto self = shared_from_this();
    auto completion = [self, item, key, job](std::optional<fs::path> url, ItemPointer fetchedItem,
                                             std::optional<Error> error) {
        // A placeholder; each of the three branches below overwrites it.
        Result<std::shared_ptr<CachedContent>> result = Error{};
        std::vector<KernelNotice> notices;
        if (error) {
            result = *error;
        } else if (!url) {
            result = cocoaError(cocoa_error::fileReadUnknown);
        } else {
            result = self->cacheFetchedFile(item, *url, fetchedItem, notices);
        }
        self->finishFetch(key, job, std::move(result), error, std::move(notices));
    };
    {
        std::lock_guard lock(mutex_);
        // The offline state is tested again because the job may have waited for its slot. A value
        // of 0 means never sent; other values give the order of sending.
        if (!offlineLocked()) job->sent = nextFetchSent_++;
    }
    if (job->sent == 0) {
        // Queued while the server turned out to be unreachable: not asked within the window.
        return completion(std::nullopt, nullptr, serverUnreachableError());
    }
    ProgressPointer progress = extension_->fetchContents(std::string(item->identifier()), item->version(), completion);
    bool unwanted = false;
    {
        std::lock_guard lock(mutex_);
        job->progress = progress;
        // An interrupt may have come before job->progress was set, when the handler in open had
        // nothing to cancel, so the test is repeated here. A waiter without a pending request,
        // such as a download, keeps the fetch alive.
        unwanted = !job->waiters.empty();
        for (const auto& w : job->waiters) {
            if (!w.pending || !w.pending->answered) unwanted = false;
        }
    }
    if (unwanted && progress) progress->cancel();
}

Result<std::shared_ptr<CachedContent>> HostCore::cacheFetchedFile(const ItemRef& item, const fs::path& url,
                                                                  const ItemPointer& fetchedItem,
                                                                  std::vector<KernelNotice>& notices) {
    // The extension may deliver a newer state than was asked for; without one, the requested item
    // stands in.
    ItemRef fetched = fetchedItem ? ItemRef(HostItem::from(*fetchedItem)) : item;
    auto entry = std::make_shared<CachedContent>();
    entry->identifier = std::string(item->identifier());
    // The key follows the delivered version, so it can differ from the key under which the job is
    // listed in fetches_.
    entry->key = cacheKey(item->identifier(), fetched->contentVersion());
    {
        std::lock_guard lock(mutex_);
        entry->path = config_.cacheDirectory / ("c" + std::to_string(nextCacheFile_++));
    }
    // Moving or copying happens without the lock, so a large file does not hold up other requests.
    Status moved = moveIntoCache(url, entry->path);
    struct stat st{};
    if (moved) {
        ::chmod(entry->path.c_str(), 0600);
        if (::lstat(entry->path.c_str(), &st) != 0) {
            moved = Status(errnoError(errno));
        } else if (!S_ISREG(st.st_mode)) {
            moved = Status(errnoError(EIO));
        }
    }
    // Both paths are unlinked, since the failure may have come before or after the move.
    if (!moved) {
        ::unlink(url.c_str());
        ::unlink(entry->path.c_str());
        return moved.error();
    }
    entry->size = static_cast<std::uint64_t>(st.st_size);
    std::lock_guard lock(mutex_);
    if (stopping_) {
        ::unlink(entry->path.c_str());
    } else {
        // An unchanged item changes nothing: telling the kernel otherwise would drop the entry, and
        // with it the inode and the pages this read is filling. A changed one is applied before the new
        // file is cached, so that dropping the older version's file leaves this one.
        if (fetched != item && fetched->parent() == item->parent() && !(*fetched == *item)) {
            applyItemLocked(fetched, notices, false);
        }
        if (auto old = cache_.find(entry->key); old != cache_.end()) {
            ::unlink((*old->second)->path.c_str());
            cacheBytes_ -= std::min(cacheBytes_, (*old->second)->size);
            lru_.erase(old->second);
            cache_.erase(old);
        }
        lru_.push_back(entry);
        // The iterator of the entry just appended. It is last in the list, so evictLocked cannot
        // remove it.
        cache_[entry->key] = std::prev(lru_.end());
        cacheBytes_ += entry->size;
        evictLocked();
    }
    return entry;
}

// Ends a fetch in a fixed order: detach the waiters, free the slot, send the notices, then answer.
// The callbacks run without mutex_, which they may take.
void HostCore::finishFetch(const std::string& key, const std::shared_ptr<FetchJob>& job,
                           Result<std::shared_ptr<CachedContent>> result, const std::optional<Error>& error,
                           std::vector<KernelNotice> notices) {
    std::vector<FetchWaiter> waiters;
    std::vector<FetchWaiter> released;
    {
        std::lock_guard lock(mutex_);
        waiters = std::move(job->waiters);
        job->waiters.clear();
        auto it = fetches_.find(key);
        // The job is compared too, so that another job listed under the same key is not removed.
        if (it != fetches_.end() && it->second == job) fetches_.erase(it);
        // A job that was never sent proves nothing new about the server and must not prolong the
        // offline window.
        if (error && error->is(kFileProviderErrorDomain, fp_error::serverUnreachable) && job->sent != 0) {
            startOfflineWindowLocked();
            // Fetches still queued, or sent after this one (still within the server's acceptance
            // wait), answer now. One sent earlier that is still running was accepted and goes on.
            for (auto& [otherKey, other] : fetches_) {
                // If jobs 3, 5 and 7 were sent, one is queued with 0, and 5 fails, then 3 goes on
                // while 7 and the queued one answer now.
                if (other->sent != 0 && other->sent < job->sent) continue;
                for (auto& w : other->waiters) released.push_back(std::move(w));
                other->waiters.clear();
            }
        }
    }
    // Only now may a queued fetch take the slot: it sees the offline window this one started.
    releaseFetchSlot();
    sendNotices(std::move(notices));
    if (result.ok()) noteSuccess();
    // Each waiter gets the same shared entry but opens its own descriptor.
    for (auto& w : waiters) w.done(result);
    for (auto& w : released) w.done(Error(serverUnreachableError()));
}

// ---------------------------------------------------------------------------------------------------
// open, read, release

void HostCore::replyOpenFile(fuse_req_t req, fuse_ino_t ino, fuse_file_info info, UniqueFd fd, bool keepCache) {
    // The address of this object becomes the handle that read and release cast back.
    auto* file = new OpenFile{std::move(fd), ino};
    {
        std::lock_guard lock(mutex_);
        openFiles_.insert(file);
    }
    info.fh = reinterpret_cast<std::uint64_t>(file);
    // With keep_cache set the kernel keeps the pages it has from earlier opens; otherwise it
    // discards them.
    info.keep_cache = keepCache ? 1 : 0;
    info.noflush = 1;
    if (fuse_reply_open(req, &info) != 0) {
        // The open was interrupted: no release will come for this handle.
        std::lock_guard lock(mutex_);
        openFiles_.erase(file);
        delete file;
    }
}

// Deletes the handles that got no release. A read or release arriving afterwards would use freed
// memory, so requests must have ended by then.
void HostCore::freeHandles() {
    std::lock_guard lock(mutex_);
    for (auto* file : openFiles_) delete file;
    for (auto* dir : openDirs_) delete dir;
    openFiles_.clear();
    openDirs_.clear();
}

void HostCore::open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return replyNow(req, EACCES);
    if (fi->flags & O_TRUNC) return replyNow(req, EPERM);
    ItemRef item;
    {
        std::lock_guard lock(mutex_);
        item = itemOfInodeLocked(ino);
        // Nothing is registered as pending yet, so these early errors reply directly instead of
        // through claim.
        if (!item) return replyNow(req, ENOENT);
        if (item->isFolder()) return replyNow(req, EISDIR);
    }
    auto pending = beginRequest(req);
    auto self = shared_from_this();
    // Each waiter gets its own progress: an interrupt cancels the shared fetch only when nobody else
    // still waits for it.
    auto waiterProgress = Progress::make(1);
    const std::string key = cacheKey(item->identifier(), item->contentVersion());
    waiterProgress->setCancellationHandler([self, key] {
        ProgressPointer progress;
        {
            std::lock_guard lock(self->mutex_);
            auto it = self->fetches_.find(key);
            if (it == self->fetches_.end()) return;
            for (const auto& w : it->second->waiters) {
                // interrupted() answers its own request before it cancels, so that waiter already
                // counts as gone here.
                if (!w.pending || !w.pending->answered) return;
            }
            progress = it->second->progress;
        }
        // Cancelled outside the lock, because the fetch's completion takes mutex_.
        if (progress) progress->cancel();
    });
    setProgress(pending, waiterProgress);
    fetchAndOpen(pending, ino, *fi, item, true);
}

void HostCore::fetchAndOpen(const PendingPointer& pending, fuse_ino_t ino, fuse_file_info info, const ItemRef& item,
                            bool mayRetry) {
    auto self = shared_from_this();
    startFetch(item, [self, pending, ino, info, item, mayRetry](Result<std::shared_ptr<CachedContent>> result) {
        if (!result) {
            if (result.error().is(kFileProviderErrorDomain, fp_error::noSuchItem)) {
                std::vector<KernelNotice> notices;
                {
                    std::lock_guard lock(self->mutex_);
                    // The server no longer has the item, so its listing entry, its known state and
                    // its cached files go together.
                    self->dropItemLocked(item->identifier(), notices);
                }
                self->sendNotices(std::move(notices));
            }
            return self->replyError(pending, self->failureErrno(result.error(), "open"));
        }
        const auto& entry = result.value();
        bool keep = false;
        bool evicted = false;
        UniqueFd fd;
        int openError = 0;
        {
            // Opened under the lock, which every removal from the cache takes too: a file still cached
            // is there to open. Each handle has a descriptor of its own, closed at its release, so
            // the descriptors held follow the files the kernel holds open, not the files cached.
            std::lock_guard lock(self->mutex_);
            auto hit = self->cache_.find(entry->key);
            // The key may be cached again under another entry with another path; that counts as
            // evicted too.
            evicted = hit == self->cache_.end() || *hit->second != entry;
            if (!evicted) {
                fd = UniqueFd(::open(entry->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!fd.valid()) openError = errno;
            }
            if (fd.valid()) {
                ItemRef current = self->itemLocked(entry->identifier);
                const auto span = current ? current->contentVersion() : std::span<const std::uint8_t>{};
                Bytes version(span.begin(), span.end());
                if (Node* node = self->nodeLocked(ino)) {
                    // The first open of version A finds no record and gives false, the next one
                    // gives true, and an open after a change to B gives false again. The
                    // comparison has to precede the move on the next line.
                    keep = node->kernelCache && node->kernelCache->contentVersion == version;
                    node->madeKernelCache().contentVersion = std::move(version);
                }
            }
        }
        // Other fetches pushed the file out of the cache before this open took it: fetched once more.
        if (evicted && mayRetry) return self->fetchAndOpen(pending, ino, info, item, false);
        // Pushed out a second time: the request fails rather than looping.
        if (evicted) return self->replyError(pending, EIO);
        if (openError != 0) return self->replyError(pending, self->failureErrno(errnoError(openError), "open"));
        // An interrupted request was answered already; the descriptor is closed with fd.
        if (!self->claim(pending)) return;
        std::shared_lock session(self->sessionMutex_);
        if (self->sessionOpen_) self->replyOpenFile(pending->req, ino, info, std::move(fd), keep);
    }, pending);
}

void HostCore::read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
    auto* file = reinterpret_cast<OpenFile*>(fi->fh);
    if (!file || !file->fd.valid()) return replyNow(req, EBADF);
    fuse_bufvec buffer = FUSE_BUFVEC_INIT(size);
    // The reply names the descriptor instead of a filled buffer. FD_SEEK makes libfuse read at
    // pos, so concurrent reads do not share a file offset.
    buffer.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buffer.buf[0].fd = file->fd.get();
    buffer.buf[0].pos = off;
    fuse_reply_data(req, &buffer, FUSE_BUF_SPLICE_MOVE);
}

void HostCore::release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    auto* file = reinterpret_cast<OpenFile*>(fi->fh);
    {
        std::lock_guard lock(mutex_);
        // Taken out of the set before deletion, so freeHandles cannot delete it again.
        openFiles_.erase(file);
    }
    delete file;
    fuse_reply_err(req, 0);
}

void HostCore::requestDownload(const ItemIdentifier& identifier, std::function<void(Status)> completion) {
    ItemRef item;
    {
        std::lock_guard lock(mutex_);
        item = itemLocked(identifier);
    }
    auto self = shared_from_this();
    auto fetch = [self, completion](ItemRef it) {
        if (it->isFolder()) return completion(Status(posixError(EISDIR)));
        // The null waiter marks a request the kernel did not make: interrupted opens of the same
        // file never cancel this download.
        self->startFetch(it, [completion](Result<std::shared_ptr<CachedContent>> r) {
            completion(r ? okStatus() : Status(r.error()));
        }, nullptr);
    };
    // A known item goes on even when offline, since startFetch may find it cached. An unknown one
    // needs the extension and fails at once.
    if (item) return fetch(item);
    if (offline()) return completion(Status(serverUnreachableError()));
    (void)extension_->item(identifier, [self, fetch, completion](ItemPointer found, std::optional<Error> error) {
        if (error) {
            self->noteUnreachable(*error);
            return completion(Status(*error));
        }
        if (!found) return completion(Status(posixError(ENOENT)));
        fetch(HostItem::from(*found));
    });
}

}  // namespace platform::fileprovider
