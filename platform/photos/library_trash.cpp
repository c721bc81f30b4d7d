// The trash: what it holds, putting assets back, and emptying it for good.
#include "platform/photos/library_impl.hpp"

namespace platform::photos {

using detail::CommitMarks;
using detail::Connection;
using detail::Statement;

// An unusable library or a missing catalog connection gives an empty list, not an error, so a
// caller can't tell either from an empty trash.
std::vector<TrashedAsset> Library::trashedAssets() const {
    std::vector<TrashedAsset> out;
    if (!impl_->usable()) return out;
    Connection* c = impl_->db();
    if (!c) return out;
    Statement q = c->prepare(std::string("SELECT ") + detail::kAssetColumns +
                             ", a.trashed_date FROM assets a WHERE a.trashed_date IS NOT NULL "
                             "AND a.trashed_date >= ?1 ORDER BY a.trashed_date DESC, a.uuid DESC");
    // Assets past their 30 days count as gone even before the next commit removes them.
    q.bind(1, nanosecondsSinceEpoch(impl_->now()) - detail::kTrashRetentionNanoseconds);
    // The uuid in the sort order keeps assets trashed at the same instant in a stable sequence.
    while (q.step()) {
        TrashedAsset t;
        t.asset = detail::assetFromRow(q, 0);
        // The date is the extra column selected after the asset's own, so its index equals their
        // count.
        t.deletionDate = dateFromNanosecondsSinceEpoch(q.int64(detail::kAssetColumnCount));
        t.expiryDate = t.deletionDate + std::chrono::nanoseconds(detail::kTrashRetentionNanoseconds);
        out.push_back(std::move(t));
    }
    return out;
}

// Identifiers that are malformed, unknown, expired or not in the trash are skipped silently; a
// database failure rolls back the whole batch.
Status Library::restoreTrashedAssets(const std::vector<std::string>& localIdentifiers) {
    if (Status s = impl_->usable(); !s) return s;
    Connection* c = impl_->db();
    if (!c) return detail::damagedCatalogError();
    std::optional<std::int64_t> sequence;
    {
        std::lock_guard writer(impl_->writeMutex);
        // IMMEDIATE takes SQLite's write lock at once, so another connection can't write between
        // the first update and the commit.
        if (c->exec("BEGIN IMMEDIATE") != SQLITE_OK) return detail::catalogError(c->lastErrorMessage());
        CommitMarks marks;
        for (const auto& identifier : localIdentifiers) {
            auto uuid = detail::uuidWithSuffix(identifier, detail::kAssetSuffix);
            if (!uuid) continue;
            // Same cutoff as in trashedAssets: an asset is restorable exactly as long as it is
            // listed.
            Statement q = c->prepare(
                "UPDATE assets SET trashed_date = NULL WHERE uuid = ?1 AND trashed_date IS NOT NULL AND trashed_date >= ?2");
            q.bind(1, *uuid);
            q.bind(2, nanosecondsSinceEpoch(impl_->now()) - detail::kTrashRetentionNanoseconds);
            if (q.run() != SQLITE_DONE) {
                c->exec("ROLLBACK");
                return detail::catalogError(c->lastErrorMessage());
            }
            // A repeated identifier matches no row the second time, because its trashed_date is
            // already NULL.
            if (sqlite3_changes(c->handle()) > 0) marks.insert(ObjectType::asset, identifier);
        }
        // The change is recorded inside the transaction, so the restored rows and their record are
        // kept or lost together.
        auto recorded = impl_->recordCommit(*c, marks);
        if (!recorded || c->exec("COMMIT") != SQLITE_OK) {
            c->exec("ROLLBACK");
            return recorded ? detail::catalogError(c->lastErrorMessage()) : recorded.error();
        }
        sequence = *recorded;
    }
    // Runs after the block has released writeMutex.
    if (sequence) impl_->didCommit(*sequence);
    return okStatus();
}

Status Library::emptyTrash() {
    if (Status s = impl_->usable(); !s) return s;
    Connection* c = impl_->db();
    if (!c) return detail::damagedCatalogError();
    // Filled inside the transaction but used only after COMMIT: a rollback brings the rows back,
    // and they still need their files.
    std::vector<std::string> files;
    {
        std::lock_guard writer(impl_->writeMutex);
        if (c->exec("BEGIN IMMEDIATE") != SQLITE_OK) return detail::catalogError(c->lastErrorMessage());
        std::vector<std::int64_t> ids;
        {
            // No retention cutoff here, so expired assets that are still in the table go too.
            Statement q = c->prepare("SELECT id FROM assets WHERE trashed_date IS NOT NULL");
            while (q.step()) ids.push_back(q.int64(0));
        }
        Status s = impl_->deleteAssetRows(*c, ids, files);
        if (!s || c->exec("COMMIT") != SQLITE_OK) {
            c->exec("ROLLBACK");
            return s ? detail::catalogError(c->lastErrorMessage()) : s;
        }
    }
    // The assets were reported deleted when they went to the trash; removing them for good is no new change.
    impl_->removeStoredFiles(files);
    return okStatus();
}
}  // namespace platform::photos
