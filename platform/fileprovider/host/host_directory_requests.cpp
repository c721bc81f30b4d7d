// The kernel's directory requests: lookup, getattr, opendir, readdir and releasedir, answered from
// the cached listings, and the reads that wait for a folder still being listed.
#include <cerrno>
#include <cstring>

#include "platform/fileprovider/host/host_core.hpp"

namespace platform::fileprovider {

namespace {
// Seconds for which the kernel may remember that a name does not exist before it asks again.
constexpr double kNegativeEntryTimeout = 1.0;
}  // namespace

// Answers a name from the parent's listing, waiting through withListing when the folder is not
// listed yet. A missing name is answered as an entry with inode 0 rather than as an error.
void HostCore::lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    noteDirectoryRequest();
    ItemIdentifier folder;
    {
        std::lock_guard lock(mutex_);
        Node* node = nodeLocked(parent);
        if (!node) return replyNow(req, ENOENT);
        // Copied out because the node may be erased as soon as the lock is dropped; the callback
        // works with the identifier alone.
        folder = node->identifier();
    }
    auto pending = beginRequest(req);
    auto self = shared_from_this();
    // The callback can run after this call has returned, when libfuse's name buffer is no longer
    // valid.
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
        // Inode 0 tells the kernel that the name does not exist, and the timeout lets it cache
        // that. With ENOENT it would cache nothing and ask again each time.
        if (entry.ino == 0) entry.entry_timeout = kNegativeEntryTimeout;
        self->replyEntry(pending, entry);
    });
}

// Attributes come from the listing of the item's parent, so that is the folder waited for, not the
// item itself. The root has no parent listing to wait for and is answered at once.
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
                // Only an item that now has another parent is taken from the newest state. One
                // that still names this parent but is absent from its listing counts as gone and
                // gets ENOENT.
                if (newest && newest->parent() != parent) item = newest;
            }
        }
        if (!item) return self->replyError(pending, ENOENT);
        self->replyAttr(pending, self->attributesFor(*item, ino), self->attrTimeoutFor(*item));
    });
}

// Two callbacks compete to answer: onStream opens the folder on a listing still in progress, the
// other opens it on the finished snapshot. The shared flag lets just one of them through.
void HostCore::opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    noteDirectoryRequest();
    ItemIdentifier identifier;
    {
        std::lock_guard lock(mutex_);
        Node* node = nodeLocked(ino);
        if (!node) return replyNow(req, ENOENT);
        identifier = node->identifier();
        ItemRef item = itemLocked(identifier);
        // Only an item known not to be a folder is refused here; an unknown one goes on to
        // withListing, whose status decides.
        if (item && !item->isFolder()) return replyNow(req, ENOTDIR);
    }
    auto pending = beginRequest(req);
    auto self = shared_from_this();
    // The reply may be sent after this call returns, when fi no longer exists, so its contents are
    // copied.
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
            if (Node* node = self->nodeLocked(ino)) node->setKernelDirGeneration(0);
        }
        // The handle is created only after the claim succeeds, so a request already answered
        // leaves no handle behind. The shared session lock is held across both the check and the
        // reply, so the session cannot be closed between them by a holder of the exclusive lock.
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
            // The remembered generation must be compared before it is overwritten. With 7
            // remembered and a snapshot of generation 7 the kernel keeps its cached entries; with
            // a snapshot of generation 8 it drops them, and 8 is remembered for the next open.
            if (Node* node = self->nodeLocked(ino)) {
                // Generation 0 is an empty snapshot of a folder whose listing went meanwhile.
                keep = snapshot->generation != 0 && node->kernelDirGeneration() == snapshot->generation;
                node->setKernelDirGeneration(snapshot->generation);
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

// Makes the handle that later reads find in fi->fh. It carries either a snapshot or a stream, and
// readdir chooses its path by whether the stream is set. It takes mutex_ itself, so callers must
// have released it.
void HostCore::replyOpenDir(fuse_req_t req, fuse_file_info info, std::shared_ptr<const DirSnapshot> snapshot,
                            bool keepCache, std::shared_ptr<ListingStream> stream) {
    auto* handle = new DirHandle{std::move(snapshot), std::move(stream)};
    {
        std::lock_guard lock(mutex_);
        // Registered before the reply, because a releasedir for this handle can arrive on another
        // thread as soon as the kernel has the answer.
        openDirs_.insert(handle);
    }
    info.fh = reinterpret_cast<std::uint64_t>(handle);
    info.cache_readdir = 1;
    info.keep_cache = keepCache ? 1 : 0;
    // When the open was not delivered no releasedir will follow, so the handle is freed here.
    if (fuse_reply_open(req, &info) != 0) {
        std::lock_guard lock(mutex_);
        openDirs_.erase(handle);
        delete handle;
    }
}

// Fills a buffer of at most size bytes with entries starting at off. Offsets 0 and 1 are "." and
// "..", and child i sits at offset i + 2. With 3 children total is 5: offset 4 yields child 2 and
// hands out 5 as the next offset, and a read at 5 returns an empty buffer, which means the end of
// the directory. The caller holds mutex_.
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
            // The lookup is not counted yet, since the entry may still turn out not to fit;
            // nlookup is raised further down once it does.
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
        // libfuse returns the size an entry needs even when it does not fit, and then writes
        // nothing. With 20 bytes left and 32 needed, used stays unchanged and the kernel's next
        // read resumes at this same index.
        if (needed > size - used) {
            if (item) {
                // Not handed out: a node nobody looked up is not kept.
                Node* node = nodeLocked(entry.attr.st_ino);
                // A node with lookups is still known to the kernel and must stay. Otherwise the
                // item goes only if no listing holds it, and the inode mapping only if it still
                // points at this node. nodes_ is erased last because the lines before it read
                // through node.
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
        // The kernel counts each child returned by readdirplus as one lookup and later forgets it,
        // so nlookup must match. "." and ".." are not counted. The counted inodes let the caller
        // undo this if the reply fails.
        if (plus && item) {
            nodes_.find(entry.ino)->nlookup += 1;
            if (counted) counted->push_back(entry.ino);
        }
    }
    buffer.resize(used);
    return buffer;
}

// Removes from the stream the readers that can be answered now and builds their answers under
// mutex_, leaving the sending to sendStreamAnswers. Readers whose request was answered in the
// meantime are dropped without an answer.
std::vector<StreamAnswer> HostCore::takeAnswerableReadersLocked(ListingStream& stream) {
    std::vector<StreamAnswer> answers;
    const std::size_t places = stream.listing.places();
    std::erase_if(stream.readers, [&](const ListingStream::Reader& reader) {
        if (reader.pending->answered) return true;
        // With 10 places, offset 11 reads place 9 and can be answered, while offset 12 is past
        // them and waits for more places or the end. Offsets 0 and 1 never wait, even when nothing
        // has been listed yet. Past a listing that ended without error, direntsLocked returns the
        // empty buffer that marks the end.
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

// Sends what takeAnswerableReadersLocked prepared; readdir calls it after releasing mutex_.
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

// A handle with a stream queues the read and answers whatever is ready, possibly this read at
// once. A handle with a snapshot is answered directly: the snapshot is const and held by the
// handle, so offsets keep their meaning between reads even if the folder's listing changes.
void HostCore::readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi, bool plus) {
    noteDirectoryRequest();
    auto* handle = reinterpret_cast<DirHandle*>(fi->fh);
    if (!handle) return replyNow(req, EBADF);
    if (const std::shared_ptr<ListingStream>& stream = handle->stream) {
        // Read as the listing's pages come: a read past them waits for the next one or the end.
        auto pending = beginRequest(req);
        std::vector<StreamAnswer> answers;
        {
            std::lock_guard lock(mutex_);
            // Queued and checked under one lock, so no page or end can slip in between and leave
            // this read waiting unnoticed.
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
        // Taken out of openDirs_ before the delete, so that code going through the set under
        // mutex_ never meets a freed handle.
        openDirs_.erase(handle);
    }
    delete handle;
    fuse_reply_err(req, 0);
}

}  // namespace platform::fileprovider
