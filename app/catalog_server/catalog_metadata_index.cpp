#include "app/catalog_server/catalog_metadata_index.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/core/files.hpp"

namespace quillmere {

namespace {

constexpr const char* kSchema =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA secure_delete = ON;\n"
    "CREATE TABLE IF NOT EXISTS metadata (\n"
    "    identifier TEXT PRIMARY KEY, modified REAL NOT NULL, filename TEXT NOT NULL,\n"
    "    type TEXT NOT NULL, size INTEGER, names BLOB, created REAL\n"
    ") WITHOUT ROWID;";
// Tables made before the resource names or the creation dates were kept get the column; their rows have
// none (NULL) until the metadata pass writes them again.
constexpr const char* kColumns = "PRAGMA table_info(metadata)";
constexpr const char* kAddNames = "ALTER TABLE metadata ADD COLUMN names BLOB";
constexpr const char* kAddCreated = "ALTER TABLE metadata ADD COLUMN created REAL";
// The rows in the listings' order, holding all a lookup answers: a page of a listing in date order is
// a few neighbouring pages of this index, where by identifiers it is a page of the table per row.
constexpr const char* kDateIndex =
    "CREATE INDEX IF NOT EXISTS metadata_by_date ON metadata (created, identifier, modified, filename, type, size)";

constexpr const char* kSelect = "SELECT filename,type,size FROM metadata WHERE identifier=? AND modified=?";
constexpr const char* kStretch =
    "SELECT identifier,modified,filename,type,size,created FROM metadata INDEXED BY metadata_by_date "
    "WHERE (created,identifier) >= (?1,?2) AND (created,identifier) <= (?3,?4) "
    "ORDER BY created DESC, identifier DESC LIMIT ?5";
// A store without a creation date (the name search knows none) keeps the one the row has.
constexpr const char* kReplace =
    "INSERT INTO metadata (identifier,modified,filename,type,size,names,created) VALUES (?,?,?,?,?,?,?) "
    "ON CONFLICT(identifier) DO UPDATE SET modified=excluded.modified, filename=excluded.filename, "
    "type=excluded.type, size=excluded.size, names=excluded.names, "
    "created=coalesce(excluded.created, metadata.created)";
constexpr const char* kCount = "SELECT count(*) FROM metadata";
constexpr const char* kAll = "SELECT identifier,modified,filename,type,size,names FROM metadata";
constexpr const char* kVersions = "SELECT identifier,modified,names IS NOT NULL,created FROM metadata";
constexpr const char* kDelete = "DELETE FROM metadata WHERE identifier=?";
constexpr const char* kWipe = "DELETE FROM metadata; PRAGMA wal_checkpoint(TRUNCATE);";

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::optional<std::string> columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (!text) return std::nullopt;
    // The byte count is asked for after the text, so it measures the UTF-8 form; using it keeps
    // any embedded NUL.
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

std::optional<std::int64_t> columnSize(sqlite3_stmt* stmt, int column) {
    // NULL has to be tested first, because sqlite3_column_int64 turns it into 0 and an unknown
    // size would look like an empty file.
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt, column);
}

// Identifiers are bound with their length so that an embedded NUL can never shorten the key.
void bindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call.
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Resource names as one blob: each name's byte length in decimal, ":", then its bytes. Any byte may
// occur in a name, an empty list is an empty blob, and a damaged blob reads as names not known.
std::string encodeNames(const std::vector<std::string>& names) {
    std::string blob;
    for (const auto& name : names) {
        blob += std::to_string(name.size());
        blob += ':';
        blob += name;
    }
    return blob;
}

CatalogMetadataIndex::ResourceNames decodeNames(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return std::nullopt;
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
    const std::string_view blob(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < blob.size()) {
        std::size_t length = 0;
        std::size_t digits = 0;
        while (at < blob.size() && blob[at] >= '0' && blob[at] <= '9' && digits < 10) {
            length = length * 10 + static_cast<std::size_t>(blob[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || at >= blob.size() || blob[at] != ':' || blob.size() - at - 1 < length) return std::nullopt;
        names.emplace_back(blob.substr(at + 1, length));
        at += 1 + length;
    }
    return names;
}

bool hasColumn(sqlite3* db, std::string_view column) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kColumns, -1, &stmt, nullptr) != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return false;
    }
    bool found = false;
    while (!found && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(stmt, 1);
        found = name && std::string_view(reinterpret_cast<const char*>(name)) == column;
    }
    sqlite3_finalize(stmt);
    return found;
}

}  // namespace

std::string CatalogMetadataIndex::fileName(int systemMajorVersion) {
    return "metadata-v1-" + std::to_string(systemMajorVersion) + ".sqlite";
}

// The index holds file names and sizes of the library: made 0600 before SQLite opens it (its journal and
// write-ahead files take its mode), and an existing one with its journals made private.
static bool prepareIndexFile(const std::filesystem::path& url) {
    auto folder = platform::openDirectoryNoFollow(url.parent_path());
    if (!folder) return false;
    const std::string name = url.filename().string();
    platform::UniqueFd made(::openat(folder->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.valid() && errno != EEXIST) return false;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (!platform::keepFilePrivateAt(folder->get(), name + suffix)) return false;
    }
    return true;
}

std::unique_ptr<CatalogMetadataIndex> CatalogMetadataIndex::open(const std::filesystem::path& url) {
    if (!prepareIndexFile(url)) return nullptr;
    const auto connect = [&](int flags) -> sqlite3* {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(url.c_str(), &db, flags, nullptr) != SQLITE_OK || !db) {
            if (db) sqlite3_close(db);
            return nullptr;
        }
        sqlite3_busy_timeout(db, 5000);
        return db;
    };
    sqlite3* db = connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
    if (!db) return nullptr;
    std::unique_ptr<CatalogMetadataIndex> index(new CatalogMetadataIndex());
    index->db_ = db;  // from here on the destructor closes what was opened
    if (!exec(db, kSchema)) return nullptr;
    // The index is a cache that the pass refills: a commit lost with the power costs a row read again,
    // while waiting for the disk at every commit of 128 rows was a third of a cold pass.
    exec(db, "PRAGMA synchronous = NORMAL");
    const bool withoutNames = !hasColumn(db, "names");
    if (withoutNames && !exec(db, kAddNames)) return nullptr;
    const bool withoutCreated = !hasColumn(db, "created");
    if (withoutCreated && !exec(db, kAddCreated)) return nullptr;
    index->gainedColumns = withoutNames || withoutCreated;
    // Without the date order (a full disk) lookups go row by row until a pass makes it.
    exec(db, kDateIndex);
    if (sqlite3_prepare_v2(db, kReplace, -1, &index->replace_, nullptr) != SQLITE_OK) return nullptr;
    // The readers open the table the writer made (write access only for the shared WAL index).
    for (Reader& reader : index->readers_) {
        reader.db = connect(SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        if (!reader.db) return nullptr;
        exec(reader.db, "PRAGMA cache_size=-512");
        if (sqlite3_prepare_v2(reader.db, kSelect, -1, &reader.select, nullptr) != SQLITE_OK) return nullptr;
    }
    index->enabled = true;
    return index;
}

CatalogMetadataIndex::~CatalogMetadataIndex() {
    for (Reader& reader : readers_) {
        if (reader.select) sqlite3_finalize(reader.select);
        if (reader.stretch) sqlite3_finalize(reader.stretch);
        if (reader.db) sqlite3_close(reader.db);
    }
    if (replace_) sqlite3_finalize(replace_);
    if (db_) sqlite3_close(db_);
}

// Tries each reader once from a rotating start, then blocks on the first one tried. With the
// counter at 4 and three readers, the order is 1, 2, 0, and if all are busy it waits for 1.
std::unique_lock<std::mutex> CatalogMetadataIndex::holdReader(Reader*& reader) {
    // Relaxed order is enough: the counter only spreads the load, while the mutex guards the
    // reader itself.
    const std::size_t first = nextReader_.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < kReaders; ++i) {
        Reader& candidate = readers_[(first + i) % kReaders];
        std::unique_lock held(candidate.mutex, std::try_to_lock);
        if (held.owns_lock()) {
            reader = &candidate;
            return held;
        }
    }
    reader = &readers_[first % kReaders];
    return std::unique_lock(reader->mutex);
}

std::optional<IndexedPhotoMetadata> CatalogMetadataIndex::lookup(const std::string& identifier,
                                                                  platform::Date modified) {
    if (!enabled) return std::nullopt;
    Reader* reader = nullptr;
    const auto held = holdReader(reader);
    // `held` lives until the result is built, so the statement is already reset when another
    // thread gets this reader.
    return selectRow(reader->select, identifier, modified);
}

std::vector<std::optional<IndexedPhotoMetadata>> CatalogMetadataIndex::lookup(const std::vector<Key>& keys) {
    std::vector<std::optional<IndexedPhotoMetadata>> rows(keys.size());
    if (keys.empty()) return rows;
    if (!enabled) return rows;
    Reader* reader = nullptr;
    const auto held = holdReader(reader);
    // Without the transaction every step would take and drop the database's read lock on its own; when
    // it cannot begin, the steps still give the same answers, only slower.
    const bool reading = exec(reader->db, "BEGIN");
    if (!reader->stretch && sqlite3_prepare_v2(reader->db, kStretch, -1, &reader->stretch, nullptr) != SQLITE_OK) {
        sqlite3_finalize(reader->stretch);  // the date order is not there yet
        reader->stretch = nullptr;
    }
    if (reader->stretch) readStretch(reader->stretch, keys, rows);
    // The rest in the order of the table's key, so that neighbouring rows come from pages just read.
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!rows[i]) rest.push_back(i);
    }
    std::sort(rest.begin(), rest.end(), [&](std::size_t a, std::size_t b) { return keys[a].identifier < keys[b].identifier; });
    for (const std::size_t i : rest) rows[i] = selectRow(reader->select, keys[i].identifier, keys[i].modified);
    if (reading && !sqlite3_get_autocommit(reader->db) && !exec(reader->db, "COMMIT")) exec(reader->db, "ROLLBACK");
    return rows;
}

std::optional<IndexedPhotoMetadata> CatalogMetadataIndex::selectRow(sqlite3_stmt* select, std::string_view identifier,
                                                                     platform::Date modified) {
    bindText(select, 1, identifier);
    sqlite3_bind_double(select, 2, platform::secondsSinceReferenceDate(modified));
    std::optional<IndexedPhotoMetadata> result;
    if (sqlite3_step(select) == SQLITE_ROW) {
        auto filename = columnText(select, 0);
        auto type = columnText(select, 1);
        if (filename && type) result = IndexedPhotoMetadata{*filename, *type, columnSize(select, 2)};
    }
    // The reset ends the statement's read and must come before the next bind, which SQLite rejects
    // on a statement still in progress.
    sqlite3_reset(select);
    sqlite3_clear_bindings(select);
    return result;
}

void CatalogMetadataIndex::readStretch(sqlite3_stmt* stretch, const std::vector<Key>& keys,
                                       std::vector<std::optional<IndexedPhotoMetadata>>& rows) {
    // Where a key stands in date order, as the index sorts: creation date, then identifier bytewise.
    struct Place {
        double created;
        std::string_view identifier;
        std::size_t key;
    };
    const auto after = [](double created, std::string_view identifier, const Place& p) {
        return created != p.created ? created > p.created : identifier.compare(p.identifier) > 0;
    };
    const auto newer = [&](const Place& a, const Place& b) { return after(a.created, a.identifier, b); };
    std::vector<Place> places;
    places.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].created) places.push_back({platform::secondsSinceReferenceDate(*keys[i].created), keys[i].identifier, i});
    }
    // A few keys cost little one by one; keys out of date order (an album in its own order) may span
    // the whole library, and reading that stretch would cost more than it saves.
    constexpr std::size_t kFewKeys = 8;
    if (places.size() < kFewKeys) return;
    std::size_t ordered = 0;
    for (std::size_t i = 1; i < places.size(); ++i) {
        if (!newer(places[i], places[i - 1])) ++ordered;
    }
    if (ordered * 4 < (places.size() - 1) * 3) return;
    // The rows come newest first: the keys are met in that order, each row compared with the next key.
    if (ordered != places.size() - 1) std::stable_sort(places.begin(), places.end(), newer);
    const Place& newest = places.front();
    const Place& oldest = places.back();
    // The stretch may hold rows of assets that are not listed here (a folder of videos among photos):
    // it is read up to several times the keys' count, and what it did not find is looked up one by one.
    const auto limit = static_cast<std::int64_t>(places.size() * 8 + 64);
    sqlite3_bind_double(stretch, 1, oldest.created);
    bindText(stretch, 2, oldest.identifier);
    sqlite3_bind_double(stretch, 3, newest.created);
    bindText(stretch, 4, newest.identifier);
    sqlite3_bind_int64(stretch, 5, limit);
    std::size_t next = 0;
    while (next < places.size() && sqlite3_step(stretch) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stretch, 0));
        if (!text) continue;
        const std::string_view identifier(text, static_cast<std::size_t>(sqlite3_column_bytes(stretch, 0)));
        const double created = sqlite3_column_double(stretch, 5);
        // Keys newer than this row have no row in the stretch; those of an older one come later.
        while (next < places.size() && after(places[next].created, places[next].identifier, Place{created, identifier, 0})) ++next;
        if (next == places.size() || places[next].created != created || places[next].identifier != identifier) continue;
        const double modified = sqlite3_column_double(stretch, 1);
        // As the lookup of one key: the row of that identifier, when it is for that modification date.
        std::optional<IndexedPhotoMetadata> row;
        for (; next < places.size() && places[next].created == created && places[next].identifier == identifier; ++next) {
            const std::size_t k = places[next].key;
            if (rows[k] || platform::secondsSinceReferenceDate(keys[k].modified) != modified) continue;
            if (!row) {
                auto filename = columnText(stretch, 2);
                auto type = columnText(stretch, 3);
                if (!filename || !type) continue;
                row = IndexedPhotoMetadata{std::move(*filename), std::move(*type), columnSize(stretch, 4)};
            }
            rows[k] = row;
        }
    }
    sqlite3_reset(stretch);
    sqlite3_clear_bindings(stretch);
}

bool CatalogMetadataIndex::store(const std::vector<Entry>& entries) {
    if (entries.empty()) return true;
    std::lock_guard guard(lock);
    if (!enabled) return false;
    if (!exec(db_, "BEGIN IMMEDIATE")) return false;
    for (const auto& e : entries) {
        bindText(replace_, 1, e.identifier);
        sqlite3_bind_double(replace_, 2, platform::secondsSinceReferenceDate(e.modified));
        bindText(replace_, 3, e.metadata.filename);
        bindText(replace_, 4, e.metadata.type);
        if (e.metadata.documentSize) {
            sqlite3_bind_int64(replace_, 5, *e.metadata.documentSize);
        } else {
            sqlite3_bind_null(replace_, 5);
        }
        if (e.resourceNames) {
            const std::string blob = encodeNames(*e.resourceNames);
            sqlite3_bind_blob(replace_, 6, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        } else {
            sqlite3_bind_null(replace_, 6);
        }
        if (e.created) {
            sqlite3_bind_double(replace_, 7, platform::secondsSinceReferenceDate(*e.created));
        } else {
            sqlite3_bind_null(replace_, 7);
        }
        const int rc = sqlite3_step(replace_);
        sqlite3_reset(replace_);
        sqlite3_clear_bindings(replace_);
        if (rc != SQLITE_DONE) {
            exec(db_, "ROLLBACK");
            return false;
        }
    }
    if (!exec(db_, "COMMIT")) {
        exec(db_, "ROLLBACK");
        return false;
    }
    return true;
}

// Deletes all the identifiers in one transaction; any failure rolls back and leaves every row in
// place, without telling the caller.
void CatalogMetadataIndex::remove(const std::set<std::string>& identifiers) {
    if (identifiers.empty()) return;
    std::lock_guard guard(lock);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, kDelete, -1, &stmt, nullptr) != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return;
    }
    if (!exec(db_, "BEGIN IMMEDIATE")) {
        sqlite3_finalize(stmt);
        return;
    }
    bool ok = true;
    for (const auto& id : identifiers) {
        bindText(stmt, 1, id);
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        // An identifier with no row still ends in SQLITE_DONE, so unknown identifiers don't abort
        // the batch.
        if (rc != SQLITE_DONE) {
            ok = false;
            break;
        }
    }
    if (!ok) {
        exec(db_, "ROLLBACK");
    } else if (!exec(db_, "COMMIT")) {
        exec(db_, "ROLLBACK");
    }
    sqlite3_finalize(stmt);
}

// Uses the writer connection but doesn't take `lock` itself: the caller already holds it, and a
// std::mutex can't be locked twice by one thread. A result of 0 can also mean disabled or failed.
std::int64_t CatalogMetadataIndex::count() {
    if (!enabled) return 0;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, kCount, -1, &stmt, nullptr) != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return 0;
    }
    std::int64_t n = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
}

std::map<std::string, CatalogMetadataIndex::StoredEntry> CatalogMetadataIndex::allEntries() {
    std::map<std::string, StoredEntry> result;
    if (!enabled) return result;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, kAll, -1, &stmt, nullptr) != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return result;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto identifier = columnText(stmt, 0);
        auto filename = columnText(stmt, 2);
        auto type = columnText(stmt, 3);
        if (!identifier || !filename || !type) continue;
        result[*identifier] = StoredEntry{sqlite3_column_double(stmt, 1),
                                          IndexedPhotoMetadata{*filename, *type, columnSize(stmt, 4)},
                                          decodeNames(stmt, 5)};
    }
    sqlite3_finalize(stmt);
    return result;
}

std::unordered_map<std::string, CatalogMetadataIndex::StoredVersion> CatalogMetadataIndex::allVersions() {
    std::unordered_map<std::string, StoredVersion> result;
    if (!enabled) return result;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, kVersions, -1, &stmt, nullptr) != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return result;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto identifier = columnText(stmt, 0);
        if (!identifier) continue;
        std::optional<double> created;
        if (sqlite3_column_type(stmt, 3) != SQLITE_NULL) created = sqlite3_column_double(stmt, 3);
        result.emplace(std::move(*identifier),
                       StoredVersion{sqlite3_column_double(stmt, 1), sqlite3_column_int(stmt, 2) != 0, created});
    }
    sqlite3_finalize(stmt);
    return result;
}

void CatalogMetadataIndex::suspendDateOrder() {
    std::lock_guard guard(lock);
    exec(db_, "DROP INDEX IF EXISTS metadata_by_date");
}

bool CatalogMetadataIndex::restoreDateOrder() {
    std::lock_guard guard(lock);
    return exec(db_, kDateIndex);
}

// Doesn't consult `enabled`, so a disabled index can still be emptied. If the DELETE fails,
// sqlite3_exec stops there and the checkpoint is not run.
void CatalogMetadataIndex::wipe() { exec(db_, kWipe); }

}  // namespace quillmere
