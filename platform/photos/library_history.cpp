// Change tokens, the commit history, the "changes" file and change observers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/core/localization.hpp"
#include "platform/photos/library_impl.hpp"

namespace platform::photos {

using detail::CommitMarks;
using detail::Connection;
using detail::Statement;

namespace {

// Turns positions in the library's history into portable tokens, records what each commit changed
// under a rising sequence number, and answers which changes came after a given token. recordCommit
// works inside the caller's transaction and returns the new sequence; didCommit then takes that
// number, rewrites the "changes" file and queues the observers. A watcher on the same file leads
// through checkExternalChanges to the same notifyObservers. Both routes share
// lastNotifiedSequence, guarded by observerMutex, so that one sequence is not announced twice.
constexpr std::uint8_t kTokenMagic[4] = {'Q', 'P', 'L', 'T'};
constexpr std::uint8_t kTokenVersion = 1;
// Bytes 0-3 hold the magic, 4 the version, 5-20 the library's UUID and 21-28 the sequence: 29 in
// total. decode relies on these offsets.
constexpr std::size_t kTokenSize = 4 + 1 + 16 + 8;

Error tokenDecodingError() {
    return makeError(kDecodingErrorDomain, cocoa_error::coderReadCorrupt,
                     localized("Značku změn knihovny fotek nelze přečíst."));
}

Error tokenExpiredError() {
    return makeError(kPhotosErrorDomain, photos_error::persistentChangeTokenExpired,
                     localized("Historie změn knihovny fotek od této značky už není k dispozici."));
}

}  // namespace

// ---- tokens ----

platform::Bytes ChangeToken::encode() const {
    platform::Bytes out(kTokenMagic, kTokenMagic + 4);
    out.push_back(kTokenVersion);
    // An identifier that does not parse is replaced by a value-initialised UUID, so the token
    // keeps its fixed length.
    auto uuid = detail::uuidBytes(libraryIdentifier_).value_or(detail::UuidBytes{});
    out.insert(out.end(), uuid.begin(), uuid.end());
    const auto s = static_cast<std::uint64_t>(sequence_);
    // Most significant byte first, whatever the machine's byte order: sequence 258 becomes six
    // zero bytes, then 1 and 2.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(s >> shift));
    return out;
}

Result<ChangeToken> ChangeToken::decode(const platform::Bytes& bytes) {
    // The size is tested first, because the magic and version tests read bytes that a shorter
    // input would not have.
    if (bytes.size() != kTokenSize || !std::equal(kTokenMagic, kTokenMagic + 4, bytes.begin()) ||
        bytes[4] != kTokenVersion) {
        return tokenDecodingError();
    }
    detail::UuidBytes uuid;
    std::copy(bytes.begin() + 5, bytes.begin() + 21, uuid.begin());
    std::uint64_t s = 0;
    for (std::size_t i = 21; i < kTokenSize; ++i) s = s << 8 | bytes[i];
    // Larger values would turn negative in the cast below, and sequences are signed.
    if (s > static_cast<std::uint64_t>(INT64_MAX)) return tokenDecodingError();
    return ChangeToken(detail::uuidText(uuid), static_cast<std::int64_t>(s));
}

ChangeToken Library::currentChangeToken() const {
    return ChangeToken(libraryIdentifier(), impl_->currentSequence());
}

// ---- recording ----

Result<std::optional<std::int64_t>> Library::Impl::recordCommit(Connection& c, const CommitMarks& marks) {
    // An absent sequence means success with nothing recorded, which the caller can tell apart from
    // an error. No number is used up.
    if (marks.empty()) return std::optional<std::int64_t>();
    std::int64_t sequence = 0;
    {
        Statement q = c.prepare("SELECT value FROM library WHERE key = 'sequence'");
        if (q.step()) sequence = std::atoll(q.text(0).c_str());
    }
    // Reading and then raising the number is sound only under the caller's open transaction. The
    // error returns below do not roll back; ending the transaction stays with the caller.
    ++sequence;
    auto exec = [&](const char* sql, auto... values) {
        Statement q = c.prepare(sql);
        int i = 1;
        (q.bind(i++, values), ...);
        return q.run() == SQLITE_DONE;
    };
    if (!exec("UPDATE library SET value = ?1 WHERE key = 'sequence'", std::to_string(sequence)) ||
        !exec("INSERT INTO commits (sequence, date) VALUES (?1, ?2)", sequence, nanosecondsSinceEpoch(now()))) {
        return detail::catalogError(c.lastErrorMessage());
    }
    Statement ins = c.prepare("INSERT INTO commit_changes (sequence, object_type, kind, identifier) VALUES (?1, ?2, ?3, ?4)");
    // The mark arrays are indexed from 0 while the stored object_type starts at 1, hence t + 1
    // below; CommitMarks::index does the reverse.
    for (int t = 0; t < 3; ++t) {
        // An identifier is reported once per commit: deleted over inserted over updated.
        auto put = [&](const std::set<std::string>& ids, int kind) {
            for (const auto& id : ids) {
                // An identifier in all three sets is skipped as inserted and as updated, and gets
                // one row of kind 3. One that is inserted and updated gets only kind 1.
                if (kind != 3 && marks.deleted[t].count(id)) continue;
                if (kind == 2 && marks.inserted[t].count(id)) continue;
                ins.reset();
                ins.bind(1, sequence);
                ins.bind(2, t + 1);
                ins.bind(3, kind);
                ins.bind(4, id);
                if (ins.run() != SQLITE_DONE) return false;
            }
            return true;
        };
        if (!put(marks.inserted[t], 1) || !put(marks.updated[t], 2) || !put(marks.deleted[t], 3)) {
            return detail::catalogError(c.lastErrorMessage());
        }
    }
    // At sequence 10,003 the floor becomes 3: commits 1 to 3 go and the newest 10,000 stay. A
    // token at 3 still works, since it needs only what follows 3.
    if (sequence > detail::kHistoryLimit) {
        const std::int64_t floor = sequence - detail::kHistoryLimit;
        if (!exec("DELETE FROM commits WHERE sequence <= ?1", floor) ||
            !exec("DELETE FROM commit_changes WHERE sequence <= ?1", floor) ||
            !exec("UPDATE library SET value = ?1 WHERE key = 'history_floor'", std::to_string(floor))) {
            return detail::catalogError(c.lastErrorMessage());
        }
    }
    return std::optional<std::int64_t>(sequence);
}

Result<std::vector<PersistentChange>> Library::fetchPersistentChanges(const ChangeToken& since) const {
    if (Status s = impl_->usable(); !s) return s.error();
    Connection* c = impl_->db();
    if (!c) return detail::damagedCatalogError();
    // Sequences of different libraries are unrelated, so a foreign token cannot be placed in this
    // history and counts as expired.
    if (since.libraryIdentifier() != libraryIdentifier()) return tokenExpiredError();
    // One read transaction, so that the sequence and the rows belong to the same state.
    if (c->exec("BEGIN") != SQLITE_OK) return detail::catalogError(c->lastErrorMessage());
    std::int64_t current = 0, floor = 0;
    {
        Statement q = c->prepare("SELECT key, value FROM library WHERE key IN ('sequence', 'history_floor')");
        while (q.step()) {
            if (q.text(0) == "sequence") current = std::atoll(q.text(1).c_str());
            else floor = std::atoll(q.text(1).c_str());
        }
    }
    // Both bounds are themselves valid: a token at the current sequence gives an empty list, one
    // at the floor gives every commit still kept.
    if (since.sequence() > current || since.sequence() < floor) {
        c->exec("COMMIT");
        return tokenExpiredError();
    }
    std::vector<PersistentChange> out;
    {
        // The left join keeps a commit that has no change rows; its object_type then reads as
        // null.
        Statement q = c->prepare(
            "SELECT k.sequence, x.object_type, x.kind, x.identifier FROM commits k "
            "LEFT JOIN commit_changes x ON x.sequence = k.sequence WHERE k.sequence > ?1 ORDER BY k.sequence, x.rowid");
        q.bind(1, since.sequence());
        while (q.step()) {
            const std::int64_t sequence = q.int64(0);
            // Rows arrive ordered by sequence, so comparing with the last entry is enough to group
            // them by commit.
            if (out.empty() || out.back().changeToken.sequence() != sequence) {
                out.push_back(PersistentChange{ChangeToken(libraryIdentifier(), sequence), {}, {}, {}});
            }
            if (q.isNull(1)) continue;
            ChangeDetails* details = nullptr;
            switch (q.integer(1)) {
                case 1: details = &out.back().assets; break;
                case 2: details = &out.back().assetCollections; break;
                case 3: details = &out.back().collectionLists; break;
                // This continues the while loop, so an unknown object type never reaches the
                // second switch with a null details pointer.
                default: continue;
            }
            switch (q.integer(2)) {
                case 1: details->insertedLocalIdentifiers.push_back(q.text(3)); break;
                case 2: details->updatedLocalIdentifiers.push_back(q.text(3)); break;
                case 3: details->deletedLocalIdentifiers.push_back(q.text(3)); break;
                default: break;
            }
        }
        if (q.failed()) {
            c->exec("COMMIT");
            return detail::catalogError(c->lastErrorMessage());
        }
    }
    c->exec("COMMIT");
    return out;
}

// ---- after a commit ----

void Library::Impl::didCommit(std::int64_t sequence) {
    bool notify = false;
    {
        // The mark advances before the file is written. The watcher event caused by our own write
        // then finds the sequence already covered, and checkExternalChanges returns without a
        // second notification.
        std::lock_guard lock(observerMutex);
        if (sequence > lastNotifiedSequence) {
            lastNotifiedSequence = sequence;
            notify = !observers.empty();
        }
    }
    // Other processes watch this file (its close after writing); it names the library and the sequence of
    // the last commit. It is only a signal, so it is rewritten in place without a sync.
    if (catalog) {
        if (auto fd = openAtNoFollow(catalog->folderFd(), "changes", O_WRONLY | O_CREAT | O_TRUNC, 0600)) {
            const std::string text = catalog->libraryIdentifier() + " " + std::to_string(sequence) + "\n";
            (void)!::write(fd->get(), text.data(), text.size());
        }
    }
    if (notify) {
        Impl* self = this;
        // The raw pointer holds because libraryThread finishes its queued jobs before the other
        // members are destroyed.
        libraryThread->post([self, sequence] { self->notifyObservers(sequence); });
    }
}

void Library::Impl::checkExternalChanges() {
    // Takes the sequence from the catalog, not from the file, so bursts collapse: if commits 7 and
    // 8 are both in when the first job runs, it announces 8 and the second job returns.
    const std::int64_t sequence = currentSequence();
    {
        std::lock_guard lock(observerMutex);
        if (sequence <= lastNotifiedSequence) return;
        lastNotifiedSequence = sequence;
    }
    notifyObservers(sequence);
}

void Library::Impl::notifyObservers(std::int64_t sequence) {
    const LibraryChange change{ChangeToken(catalog ? catalog->libraryIdentifier() : std::string(), sequence)};
    std::vector<ObserverId> ids;
    {
        std::lock_guard lock(observerMutex);
        // Copies the ids so that observers may register or unregister during the round. One added
        // meanwhile waits for the next change.
        for (const auto& [id, fn] : observers) ids.push_back(id);
    }
    for (ObserverId id : ids) {
        std::shared_ptr<std::function<void(const LibraryChange&)>> fn;
        {
            std::lock_guard lock(observerMutex);
            auto it = observers.find(id);
            if (it == observers.end()) continue;  // unregistered meanwhile
            // The shared pointer keeps the function alive even if it unregisters itself while
            // running. Marking it as running under the same lock as the lookup leaves no gap in
            // which unregisterChangeObserver could miss it.
            fn = it->second;
            runningObserver = id;
            notifyingThread = std::this_thread::get_id();
        }
        (*fn)(change);
        {
            std::lock_guard lock(observerMutex);
            runningObserver.reset();
        }
        observerCv.notify_all();
    }
}

ObserverId Library::registerChangeObserver(std::function<void(const LibraryChange&)> observer) {
    std::lock_guard lock(impl_->observerMutex);
    const ObserverId id = impl_->nextObserverId++;
    impl_->observers.emplace(id, std::make_shared<std::function<void(const LibraryChange&)>>(std::move(observer)));
    // The watch starts with the first observer; if it could not be set up, the next registration
    // tries again. Its callback captures a raw Impl pointer, so the watch must not outlive the
    // Impl.
    if (!impl_->watch && impl_->catalog) {
        Impl* self = impl_.get();
        auto watch = FileWatcher::shared().watch(impl_->folder, IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR,
                                                 [self](const FileWatcher::Event& event) {
                                                     if (event.name != "changes") return;
                                                     // Only posts, so the watcher's callback never takes
                                                     // observerMutex or runs observers itself.
                                                     self->libraryThread->post([self] { self->checkExternalChanges(); });
                                                 });
        if (watch) impl_->watch = *watch;
    }
    return id;
}

void Library::unregisterChangeObserver(ObserverId id) {
    std::optional<FileWatcher::WatchId> unwatch;
    {
        std::unique_lock lock(impl_->observerMutex);
        impl_->observers.erase(id);
        // Once erased, the observer cannot start again, and this waits out a call in progress, so
        // its captured state may be freed after the return. An observer that unregisters itself is
        // let through, as it would otherwise wait for its own end.
        impl_->observerCv.wait(lock, [&] {
            return impl_->runningObserver != id || impl_->notifyingThread == std::this_thread::get_id();
        });
        if (impl_->observers.empty() && impl_->watch) {
            // The watch id is taken out under the lock, but unwatch is called after its release,
            // so observerMutex is not held across the call.
            unwatch = impl_->watch;
            impl_->watch.reset();
        }
    }
    if (unwatch) FileWatcher::shared().unwatch(*unwatch);
}

}  // namespace platform::photos
