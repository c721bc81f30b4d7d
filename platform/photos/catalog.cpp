/*
 * Opens the SQLite catalog that a photo library keeps in its folder, and lends out connections and
 * prepared statements to read and write it. Catalog::open checks the folder, inspects a catalog
 * that already lies there, and only then sets up the journal mode, the tables and the library's
 * own rows, the latter two in one transaction. Afterwards a thread asks Catalog::connection for
 * the Connection kept under its thread id, and Connection::prepare hands it a Statement from a
 * cache keyed by the SQL text. A Statement gives its place in the cache back when destroyed, so it
 * must not outlive its Connection, nor the Connection its Catalog. Failures come back as errors
 * with localised messages, and the functions at the end turn UUID text into bytes and back.
 */
#include "platform/photos/catalog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <mutex>

#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"
#include "platform/core/uuid.hpp"
#include "platform/photos/photo_types.hpp"

namespace platform::photos::detail {

namespace {

// Kept as text in the library table under 'schema' and compared for equality, before the setup and
// again during it. Raising the number therefore makes catalogs that carry the former one be
// refused; nothing here converts them.
constexpr int kSchemaVersion = 1;
// In bytes: 8 << 20 is 8,388,608, or 8 MiB, for all of SQLite in the process and not for one
// connection.
constexpr sqlite3_int64 kSqliteSoftHeapLimit = 8 << 20;

// The whole schema; every statement is idempotent.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS library (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS assets (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  media_type INTEGER NOT NULL,
  subtypes INTEGER NOT NULL DEFAULT 0,
  creation_date INTEGER,
  modification_date INTEGER,
  added_date INTEGER,
  adjustment_date INTEGER,
  has_adjustments INTEGER NOT NULL DEFAULT 0,
  favorite INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  source_type INTEGER NOT NULL DEFAULT 1,
  pixel_width INTEGER NOT NULL DEFAULT 0,
  pixel_height INTEGER NOT NULL DEFAULT 0,
  duration REAL NOT NULL DEFAULT 0,
  latitude REAL,
  longitude REAL,
  burst_id TEXT,
  burst_representative INTEGER NOT NULL DEFAULT 0,
  trashed_date INTEGER);
CREATE INDEX IF NOT EXISTS assets_by_date ON assets
  (creation_date DESC, uuid DESC, trashed_date, hidden, source_type, media_type, favorite);
CREATE INDEX IF NOT EXISTS assets_trashed ON assets (trashed_date) WHERE trashed_date IS NOT NULL;
-- The smart albums and computed folders, each read in its own order from an index of its own that holds
-- every column its query tests (so that the planner prefers it to a scan of assets_by_date), and a small
-- folder costs a small read in a large library.
CREATE INDEX IF NOT EXISTS assets_by_added ON assets
  (coalesce(added_date, creation_date) DESC, creation_date DESC, uuid DESC,
   added_date, trashed_date, hidden, source_type, media_type);
CREATE INDEX IF NOT EXISTS assets_adjusted ON assets
  (adjustment_date DESC, creation_date DESC, uuid DESC, modification_date, trashed_date, hidden, source_type, media_type)
  WHERE adjustment_date IS NOT NULL;
CREATE INDEX IF NOT EXISTS assets_located ON assets
  (creation_date DESC, uuid DESC, trashed_date, hidden, source_type, media_type, latitude, longitude)
  WHERE latitude IS NOT NULL AND longitude IS NOT NULL;
CREATE INDEX IF NOT EXISTS assets_with_subtypes ON assets
  (creation_date DESC, uuid DESC, trashed_date, hidden, source_type, media_type, subtypes) WHERE subtypes != 0;
CREATE INDEX IF NOT EXISTS assets_favorite ON assets
  (creation_date DESC, uuid DESC, trashed_date, hidden, source_type, media_type, favorite) WHERE favorite = 1;
CREATE INDEX IF NOT EXISTS assets_videos ON assets
  (creation_date DESC, uuid DESC, trashed_date, hidden, source_type, media_type, favorite) WHERE media_type = 2;
CREATE INDEX IF NOT EXISTS assets_bursts ON assets
  (creation_date DESC, uuid DESC, trashed_date, hidden, source_type, media_type, burst_representative)
  WHERE burst_representative = 1;
CREATE TABLE IF NOT EXISTS resources (
  id INTEGER PRIMARY KEY,
  asset_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  type INTEGER NOT NULL,
  original_filename TEXT NOT NULL,
  filename TEXT NOT NULL,
  uti TEXT NOT NULL,
  data_size INTEGER NOT NULL,
  stored_name TEXT,
  UNIQUE (asset_id, position));
CREATE TABLE IF NOT EXISTS collections (
  id INTEGER PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE,
  kind INTEGER NOT NULL,
  title TEXT,
  subtype INTEGER NOT NULL,
  modification_date INTEGER,
  parent_id INTEGER,
  position INTEGER NOT NULL,
  allowed_edits INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS collections_by_parent ON collections (parent_id, position);
CREATE TABLE IF NOT EXISTS members (
  collection_id INTEGER NOT NULL,
  asset_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (collection_id, asset_id)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS members_in_order ON members (collection_id, position);
CREATE INDEX IF NOT EXISTS members_by_asset ON members (asset_id);
CREATE TABLE IF NOT EXISTS commits (sequence INTEGER PRIMARY KEY, date INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS commit_changes (
  sequence INTEGER NOT NULL,
  object_type INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  identifier TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS commit_changes_by_sequence ON commit_changes (sequence);
)sql";

// A localised text with the path shown in place of its "%s".
std::string withPath(std::string_view czechText, const std::filesystem::path& path) {
    // Just the first "%s" is replaced, and a text without one comes back unchanged. A path may
    // hold bytes that are not valid UTF-8, so it is repaired before it goes into a message.
    std::string text = localized(czechText);
    if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, repairUtf8(path.native()));
    return text;
}

Error folderNotPrivateError(const std::filesystem::path& folder) {
    return makeError(kCocoaErrorDomain, cocoa_error::fileReadNoPermission,
                     withPath("Složku knihovny fotek „%s“ vlastní jiný uživatel nebo do ní mohou zapisovat ostatní.",
                              folder));
}

Error noLibraryError(const std::filesystem::path& folder) {
    return makeError(kCocoaErrorDomain, cocoa_error::fileReadNoSuchFile,
                     withPath("Na cestě „%s“ není žádná knihovna fotek.", folder));
}

Error notAFolderError(const std::filesystem::path& folder) {
    return makeError(kPhotosErrorDomain, photos_error::libraryUnavailable,
                     withPath("Cesta ke knihovně fotek „%s“ nevede ke složce.", folder));
}

Error readOnlyError(const std::filesystem::path& path) {
    return makeError(kCocoaErrorDomain, cocoa_error::fileWriteNoPermission,
                     withPath("Do knihovny fotek „%s“ nelze zapisovat.", path));
}

Error damagedCatalogError(const std::filesystem::path& file) {
    return makeError(kCocoaErrorDomain, cocoa_error::fileReadCorruptFile,
                     withPath("Katalog knihovny fotek „%s“ je poškozený a nelze ho otevřít.", file));
}

Error newerCatalogError(const std::filesystem::path& file) {
    return makeError(kPhotosErrorDomain, photos_error::libraryUnavailable,
                     withPath("Katalog knihovny fotek „%s“ pochází z jiné verze a nelze ho otevřít.", file));
}

// A file system error met while opening the library, with the folder named.
Error openingError(Error error, const std::filesystem::path& folder) {
    // The domain and code of the original error stay as they are, so callers can still tell the
    // cause; the folder's name is put in front of the system's message.
    error.message = withPath("Knihovnu fotek „%s“ nelze otevřít: ", folder) + error.message;
    return error;
}

constexpr const char* kCatalogName = "catalog.sqlite";

// The catalog and the files SQLite keeps beside it (which SQLite creates with the catalog's mode):
// regular files of this user, private to them. Missing ones are fine.
bool keepCatalogFilesPrivate(int folderFd) {
    // The empty suffix stands for the catalog itself. The loop ends at the first file that cannot
    // be kept private, and the ones after it are then left untouched.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (!keepFilePrivateAt(folderFd, std::string(kCatalogName) + suffix)) return false;
    }
    return true;
}

// A file URI of a path, every byte outside the unreserved ones escaped.
std::string fileUri(const std::filesystem::path& file) {
    // "/a b?c" becomes "file:/a%20b%3Fc": the space is 0x20, giving digits 2 and 0, and '?' is
    // 0x3F. Left as it was, a '?' in a folder's name would start the URI's parameters and a '%'
    // would be read as an escape. The bytes are taken as unsigned so that c >> 4 stays within 0 to
    // 15 and std::isalnum gets a value it accepts.
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : file.native()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

// Looks at an existing catalog before anything writes to it: its pages (a quick integrity check) and
// the version of its schema. A catalog without a journal beside it is whole in its one file and is read
// as it lies, so that not even the files of a write-ahead log appear beside one that is refused. The
// connection never checkpoints a log into a catalog that may be damaged.
Status inspectCatalog(int folderFd, const std::filesystem::path& file, const std::filesystem::path& shown) {
    // The file is reached by two routes: folderFd serves to look for journals, while SQLite opens
    // the path in file. The path in shown appears in messages only.
    struct stat st;
    bool journaled = false;
    for (const char* suffix : {"-wal", "-journal"}) {
        // A link of that name counts as present too, since it is not followed.
        if (::fstatat(folderFd, (std::string(kCatalogName) + suffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            journaled = true;
    }
    // With immutable=1 SQLite takes no locks and looks for no journal. Commits still waiting in a
    // log would be missed that way, so a catalog with a journal beside it is opened by the plain
    // URI.
    const std::string name = journaled ? fileUri(file) : fileUri(file) + "?immutable=1";
    sqlite3* db = nullptr;
    // SQLITE_OPEN_CREATE is left out, so a catalog that vanished in the meantime is not made anew
    // here.
    if (sqlite3_open_v2(name.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_URI,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and that handle has to be
        // closed as well.
        if (db) sqlite3_close(db);
        return damagedCatalogError(shown);
    }
    // Closes the connection on each return below. Closing works only once no statement is left
    // open, which firstText sees to by finalizing its own before it returns.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owned(db, &sqlite3_close);
    // Otherwise the last connection to close would copy the log into the catalog and remove it.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db, 5000);
    // Gives the first column of the first row. There are three outcomes: a text; no text with
    // failed false, when the query has no rows; and no text with failed true, when it could not be
    // compiled or run. A NULL in the column counts as an empty text, not as a missing row.
    const auto firstText = [db](const char* sql, bool& failed) -> std::optional<std::string> {
        sqlite3_stmt* stmt = nullptr;
        failed = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK;
        std::optional<std::string> text;
        if (!failed) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                // The characters belong to the statement, so they are copied into text before
                // sqlite3_finalize frees them.
                const unsigned char* t = sqlite3_column_text(stmt, 0);
                text = t ? reinterpret_cast<const char*>(t) : "";
            } else if (rc != SQLITE_DONE) {
                failed = true;
            }
        }
        sqlite3_finalize(stmt);
        return text;
    };
    bool failed = false;
    // A sound catalog answers with the single row "ok"; the argument 1 stops the check at the
    // first problem. An absent verdict also compares unequal to "ok" and so counts as damage.
    if (auto verdict = firstText("PRAGMA quick_check(1)", failed); failed || verdict != "ok") {
        return damagedCatalogError(shown);
    }
    // A catalog without the table is an empty one that was never set up.
    auto table = firstText("SELECT name FROM sqlite_schema WHERE type = 'table' AND name = 'library'", failed);
    if (failed) return damagedCatalogError(shown);
    // This is how an empty file passes: it has no tables yet, and Catalog::open creates them.
    if (!table) return okStatus();
    auto schema = firstText("SELECT value FROM library WHERE key = 'schema'", failed);
    if (failed) return damagedCatalogError(shown);
    // A library table without a 'schema' row is let through; only a row with another number is
    // refused.
    if (schema && *schema != std::to_string(kSchemaVersion)) return newerCatalogError(shown);
    return okStatus();
}

}  // namespace

Error catalogError(std::string_view what) {
    return makeError(kPhotosErrorDomain, photos_error::internalError,
                     localized("Katalog knihovny fotek nelze použít: ") + std::string(what));
}

Error damagedCatalogError() {
    return makeError(kCocoaErrorDomain, cocoa_error::fileReadCorruptFile,
                     localized("Katalog knihovny fotek je poškozený a nelze ho otevřít."));
}

// ---- Statement ----

Statement::~Statement() {
    // A set busy_ means the statement belongs to the connection's cache: it is reset, which ends
    // any read it still holds open, loses its bindings, and is marked free for the next prepare.
    // Without busy_ this object is the sole owner and finalizes it. A statement that could not be
    // compiled has nothing to release.
    if (!stmt_) return;
    if (busy_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        *busy_ = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

// Parameters count from 1, so ?1 is index 1, whereas the columns read further down count from 0.
// The result codes of the bind calls are not kept.
void Statement::bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
void Statement::bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
void Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away
    // before the statement is stepped. The length is passed along, so the view needs no
    // terminating zero.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void Statement::bindNull(int index) { sqlite3_bind_null(stmt_, index); }
void Statement::bind(int index, const std::optional<std::int64_t>& value) {
    // In this and the other optional overloads an absent value is stored as SQL NULL, which the
    // optional readers below turn back into an absent one.
    if (value) bind(index, *value); else bindNull(index);
}
void Statement::bind(int index, const std::optional<double>& value) {
    if (value) bind(index, *value); else bindNull(index);
}
void Statement::bind(int index, const std::optional<std::string>& value) {
    if (value) bind(index, std::string_view(*value)); else bindNull(index);
}
void Statement::bind(int index, const std::optional<Date>& value) {
    if (value) bind(index, *value); else bindNull(index);
}
// Dates are stored as whole nanoseconds since the epoch, so they sort and compare as integers in
// the indexes. optionalDate is the reverse and must keep the same unit.
void Statement::bind(int index, Date value) { bind(index, nanosecondsSinceEpoch(value)); }

void Statement::reset() {
    // Needed before a statement is bound and run again, as SQLite refuses new values on one that
    // has been stepped and not reset. The bindings are cleared too, so a parameter left unbound
    // next time is NULL and not the former value. failed_ is not cleared: an earlier failure stays
    // on record.
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

bool Statement::step() {
    // False means either the end of the rows or a failure, so a loop over step() has to look at
    // the failure flag afterwards. A statement that was never compiled takes the failure path too,
    // which lets callers skip a check after prepare.
    if (!stmt_) {
        failed_ = true;
        return false;
    }
    rc_ = sqlite3_step(stmt_);
    if (rc_ == SQLITE_ROW) return true;
    if (rc_ != SQLITE_DONE) failed_ = true;
    return false;
}

int Statement::run() {
    while (step()) {
    }
    return rc_;
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
std::string Statement::text(int column) const { return std::string(textView(column)); }
// The view points into memory owned by SQLite and ends with the next step, reset or release of the
// statement; text() copies it for longer use. NULL gives an empty view, the same as an empty text,
// so optionalText is the one to use where the two differ.
std::string_view Statement::textView(int column) const {
    const unsigned char* t = sqlite3_column_text(stmt_, column);
    if (!t) return {};
    // The byte count is asked for after sqlite3_column_text, as that call may convert the value
    // and so change its length. Taking the count from SQLite also keeps zero bytes inside the
    // text.
    return {reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}
std::optional<std::string> Statement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}
std::optional<std::int64_t> Statement::optionalInt64(int column) const {
    if (isNull(column)) return std::nullopt;
    return int64(column);
}
std::optional<double> Statement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}
std::optional<Date> Statement::optionalDate(int column) const {
    // SQLite reads NULL as the integer 0, which would turn a missing date into the epoch itself,
    // hence the test first.
    if (isNull(column)) return std::nullopt;
    return dateFromNanosecondsSinceEpoch(int64(column));
}

// ---- Connection ----

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking of the connection, so two threads must
    // not use one at the same time. SQLITE_OPEN_NOFOLLOW refuses a path with a link in it.
    const int rc = sqlite3_open_v2(file.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                                       SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle and must be copied before the handle is closed. There
        // is no handle at all when SQLite could not allocate one.
        std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        if (db) sqlite3_close(db);
        return catalogError(message);
    }
    // In milliseconds: a statement that meets another connection's lock retries for up to five
    // seconds before it fails as busy.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_extended_result_codes(db, 1);
    // In WAL mode NORMAL keeps the catalog consistent after a crash and spares an fsync per commit.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // Every thread that reads the library has a connection of its own, and each would keep up to 2 MB of
    // pages: a program with dozens of worker threads would hold tens of megabytes of copies of what
    // the system's file cache holds anyway. Each keeps less, and all of SQLite together stays near a
    // bound beyond which it reuses the pages of caches rather than growing.
    static std::once_flag bounded;
    // The limit holds for the whole process, so one call is enough however many connections are
    // opened.
    std::call_once(bounded, [] { (void)sqlite3_soft_heap_limit64(kSqliteSoftHeapLimit); });
    // A negative size counts in KiB and not in pages: -1024 is 1 MiB for this connection, whatever
    // the page size.
    sqlite3_exec(db, "PRAGMA cache_size=-1024", nullptr, nullptr, nullptr);
    return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
    // Statements go first: sqlite3_close refuses to close a connection that still has any and
    // would leave it open.
    for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.stmt);
    if (db_) sqlite3_close(db_);
}

Statement Connection::prepare(const std::string& sql) {
    // The exact text is the key, so values should be bound and not written into the SQL, or each
    // value adds an entry that stays until the connection closes.
    auto it = statements_.find(sql);
    if (it != statements_.end() && !it->second.busy) {
        it->second.busy = true;
        return Statement(this, it->second.stmt, &it->second.busy);
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        // SQL that does not compile yields an empty Statement and not an error: valid() tells, and
        // step() reports the failure.
        return Statement(this, nullptr, nullptr);
    }
    if (it != statements_.end()) return Statement(this, stmt, nullptr);  // nested use: owned, finalized after
    // The Statement keeps a pointer to the busy flag inside this entry, so statements_ must be a
    // container whose entries stay in place while others are added.
    auto& cached = statements_[sql];
    cached.stmt = stmt;
    cached.busy = true;
    return Statement(this, stmt, &cached.busy);
}

// Runs all statements of the text in turn, as kSchema needs, and stops at the first that fails.
int Connection::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

std::string Connection::lastErrorMessage() const { return sqlite3_errmsg(db_); }

// ---- Catalog ----

Result<std::shared_ptr<Catalog>> Catalog::open(const std::filesystem::path& folder, bool createWhenMissing) {
    std::shared_ptr<Catalog> catalog(new Catalog());
    const std::filesystem::path catalogFile = folder / kCatalogName;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        // Only ENOENT counts as a missing folder; a folder that cannot be reached for another
        // reason is never taken for one to be created.
        if (errno != ENOENT) return openingError(fileReadError(errno), folder);
        if (!createWhenMissing) return noLibraryError(folder);
        if (Status s = createDirectories(folder, 0700); !s) return openingError(s.error(), folder);
    } else if (!S_ISDIR(st.st_mode)) {
        return notAFolderError(folder);
    }
    // The folder may be reached through links (a pictures folder moved to another disk): SQLite refuses
    // a path with a link in it, so the catalog is opened by the folder's own path.
    std::error_code ec;
    catalog->folder_ = std::filesystem::canonical(folder, ec);
    if (ec) return openingError(fileReadError(ec.value()), folder);
    // From here on the checks go through this descriptor and not the path, so they all concern one
    // and the same folder even if the path is renamed meanwhile.
    auto fd = openDirectoryNoFollow(catalog->folder_);
    if (!fd) return folderNotPrivateError(folder);
    if (::fstat(fd->get(), &st) != 0 || !S_ISDIR(st.st_mode) || !isPrivateToUser(st))
        return folderNotPrivateError(folder);
    catalog->folderFd_ = std::move(*fd);
    const int folderFd = catalog->folderFd_.get();

    // A folder without a catalog is left as it was unless a library is to be made in it.
    struct stat catalogStat;
    const bool catalogExists = ::fstatat(folderFd, kCatalogName, &catalogStat, AT_SYMLINK_NOFOLLOW) == 0;
    if (!catalogExists && !createWhenMissing) return noLibraryError(folder);
    // Tested with the effective user's rights, as making files in a folder takes both write and
    // search permission. It comes before keepPrivate, so a folder that cannot be written is
    // reported as read-only.
    if (::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0) return readOnlyError(folder);
    if (!keepPrivate(folderFd)) return folderNotPrivateError(folder);

    if (catalogExists) {
        // The entry was examined without following links, so a link in the catalog's place fails
        // as not being a regular file.
        if (!S_ISREG(catalogStat.st_mode) || catalogStat.st_uid != ::geteuid()) return folderNotPrivateError(folder);
        if (!keepCatalogFilesPrivate(folderFd)) return folderNotPrivateError(folder);
        if (::faccessat(folderFd, kCatalogName, R_OK | W_OK, AT_EACCESS) != 0) return readOnlyError(catalogFile);
        // Must stay ahead of the journal mode and the schema below, which are the first steps that
        // write to an existing catalog.
        if (Status s = inspectCatalog(folderFd, catalog->folder_ / kCatalogName, catalogFile); !s) return s.error();
    } else {
        // Made here, private, before SQLite opens it: its journal and write-ahead files take its mode.
        UniqueFd made(::openat(folderFd, kCatalogName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made.valid()) return openingError(fileWriteError(errno), folder);
        if (!keepCatalogFilesPrivate(folderFd)) return folderNotPrivateError(folder);
    }
    for (const char* sub : {"originals", "derivatives"}) {
        // Folders left by an earlier opening are fine; they go through the same checks as new
        // ones.
        if (::mkdirat(folderFd, sub, 0700) != 0 && errno != EEXIST) return openingError(fileWriteError(errno), folder);
        auto subFd = openDirectoryAtNoFollow(folderFd, sub);
        if (!subFd) return folderNotPrivateError(folder / sub);
        if (::fstat(subFd->get(), &st) != 0 || !S_ISDIR(st.st_mode) || !keepPrivate(subFd->get()))
            return folderNotPrivateError(folder / sub);
        // Only this descriptor is kept for the life of the catalog; the one for "derivatives"
        // closes at the end of its turn.
        if (std::string_view(sub) == "originals") catalog->originals_ = std::move(*subFd);
    }

    Connection* db = catalog->connection();
    if (!db) return damagedCatalogError(catalogFile);
    // WAL lets readers of other threads and processes go on while one writer commits.
    {
        Statement wal = db->prepare("PRAGMA journal_mode=WAL");
        if (!wal.valid()) return damagedCatalogError(catalogFile);
        wal.run();
        if (wal.failed()) return damagedCatalogError(catalogFile);
    }
    // IMMEDIATE takes the write lock now and not at the first write. Of two processes setting up
    // the same new library, the second waits, then finds the identifier the first one stored and
    // keeps it.
    if (db->exec("BEGIN IMMEDIATE") != SQLITE_OK) return damagedCatalogError(catalogFile);
    if (db->exec(kSchema) != SQLITE_OK) {
        db->exec("ROLLBACK");
        return damagedCatalogError(catalogFile);
    }
    std::optional<std::string> identifier;
    std::optional<std::string> schema;
    {
        Statement q = db->prepare("SELECT key, value FROM library WHERE key IN ('identifier', 'schema')");
        while (q.step()) {
            // The query names two keys, so whatever is not the identifier is the schema.
            if (q.text(0) == "identifier") identifier = q.text(1);
            else schema = q.text(1);
        }
        if (q.failed()) {
            db->exec("ROLLBACK");
            return damagedCatalogError(catalogFile);
        }
    }
    // Asked again although inspectCatalog did so, because another process may have set up the
    // catalog in between; under the write lock the answer can no longer change.
    if (schema && *schema != std::to_string(kSchemaVersion)) {
        db->exec("ROLLBACK");
        return newerCatalogError(catalogFile);
    }
    // A new catalog has no rows, so all four are written here. An identifier that is no UUID leads
    // here too, and then the version and both counters are replaced along with it.
    if (!identifier || !isUuidString(*identifier)) {
        identifier = newUuidString();
        Statement ins = db->prepare("INSERT OR REPLACE INTO library (key, value) VALUES (?1, ?2)");
        for (auto [key, value] : {std::pair<const char*, std::string>{"identifier", *identifier},
                                  {"schema", std::to_string(kSchemaVersion)},
                                  {"sequence", "0"},
                                  {"history_floor", "0"}}) {
            ins.bind(1, key);
            ins.bind(2, value);
            if (ins.run() != SQLITE_DONE) {
                db->exec("ROLLBACK");
                return damagedCatalogError(catalogFile);
            }
            // Makes the statement ready for the next pair; without it the next bind would be
            // refused.
            ins.reset();
        }
    }
    if (db->exec("COMMIT") != SQLITE_OK) {
        // A failed COMMIT can leave the transaction open, and its write lock would keep other
        // writers out.
        db->exec("ROLLBACK");
        return damagedCatalogError(catalogFile);
    }
    catalog->libraryIdentifier_ = *identifier;
    return catalog;
}

Catalog::~Catalog() = default;

Connection* Catalog::connection() {
    // The lock guards the map alone. The returned connection is used without it, which is right
    // only as long as the calling thread keeps the pointer to itself. Connections stay until the
    // catalog goes, and a later thread that is given the same id takes over the one stored under
    // it.
    std::lock_guard lock(mutex_);
    auto& slot = connections_[std::this_thread::get_id()];
    if (!slot) {
        auto opened = Connection::open(folder_ / kCatalogName);
        if (!opened) {
            // No empty entry is left behind, and the thread's next call tries to open again. slot
            // refers to the erased entry from here on and must not be used.
            connections_.erase(std::this_thread::get_id());
            return nullptr;
        }
        slot = std::move(*opened);
    }
    return slot.get();
}

// ---- identifiers ----

std::optional<UuidBytes> uuidBytes(std::string_view text) {
    // 32 digits and 4 dashes. Digits of either case are accepted; uuidWithSuffix is the stricter
    // check.
    if (text.size() != 36) return std::nullopt;
    UuidBytes out{};
    std::size_t n = 0;
    // Holds the first digit of a pair, or -1 between pairs. For "3F" it becomes 3, then 3 << 4 |
    // 15 gives 63. Each group has an even number of digits, so no dash falls inside a pair, and 32
    // digits fill exactly the 16 bytes.
    int half = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else return std::nullopt;
        if (half < 0) {
            half = v;
        } else {
            out[n++] = static_cast<std::uint8_t>(half << 4 | v);
            half = -1;
        }
    }
    return out;
}

std::string uuidText(const UuidBytes& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at positions 8, 13, 18 and 23 of the text, where
        // uuidBytes expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 15]);
    }
    return out;
}

std::optional<std::string> uuidWithSuffix(std::string_view localIdentifier, std::string_view suffix) {
    // With the suffix "/L0/001" the whole must be 36 + 7 = 43 characters. Checking the length
    // first also keeps substr(36) from throwing on a short text.
    if (localIdentifier.size() != 36 + suffix.size()) return std::nullopt;
    if (localIdentifier.substr(36) != suffix) return std::nullopt;
    auto bytes = uuidBytes(localIdentifier.substr(0, 36));
    if (!bytes) return std::nullopt;
    std::string text = uuidText(*bytes);
    // uuidText writes upper case only, so an identifier with a lower-case digit parses but differs
    // from its own rewriting and is refused.
    if (text != localIdentifier.substr(0, 36)) return std::nullopt;  // identifiers are upper case
    return text;
}

}  // namespace platform::photos::detail
