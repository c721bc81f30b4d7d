#pragma once
// The SQLite catalog of a library folder: schema, one connection per thread, statement helpers.
// Internal to the photo library. Every statement is fixed text; values always go in as bound parameters.
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/core/date.hpp"
#include "platform/core/files.hpp"
#include "platform/core/result.hpp"

namespace platform::photos::detail {

class Connection;

// A prepared statement borrowed from a connection's cache; reset when it goes out of scope.
class Statement {
public:
    Statement() = default;
    // `busy` is the cache's in-use flag of a cached statement; null for one the statement owns.
    Statement(Connection* connection, sqlite3_stmt* stmt, bool* busy)
        : connection_(connection), stmt_(stmt), busy_(busy) {}
    Statement(Statement&& o) noexcept : connection_(o.connection_), stmt_(o.stmt_), busy_(o.busy_) {
        o.stmt_ = nullptr;
        o.busy_ = nullptr;
    }
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    bool valid() const { return stmt_ != nullptr; }
    void bind(int index, std::int64_t value);
    void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, bool value) { bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    void bind(int index, double value);
    void bind(int index, std::string_view text);
    void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
    void bind(int index, const char* text) { bind(index, std::string_view(text)); }
    void bindNull(int index);
    void bind(int index, const std::optional<std::int64_t>& value);
    void bind(int index, const std::optional<double>& value);
    void bind(int index, const std::optional<std::string>& value);
    void bind(int index, const std::optional<Date>& value);
    void bind(int index, Date value);

    // Makes the statement ready for new bindings.
    void reset();
    // One step: true for a row, false when done; an error sets `failed`.
    bool step();
    // Runs to the end; the SQLite result code of the last step.
    int run();
    bool failed() const { return failed_; }
    int resultCode() const { return rc_; }

    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    int integer(int column) const { return static_cast<int>(int64(column)); }
    double real(int column) const;
    std::string text(int column) const;
    // The text of a column, valid until the next step or reset.
    std::string_view textView(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<std::int64_t> optionalInt64(int column) const;
    std::optional<double> optionalReal(int column) const;
    std::optional<Date> optionalDate(int column) const;

private:
    Connection* connection_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool* busy_ = nullptr;
    bool failed_ = false;
    int rc_ = SQLITE_OK;
};

class Connection {
public:
    static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& file);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A cached prepared statement for fixed SQL text; invalid when it does not prepare. While the cached
    // one is in use (a nested use of the same text), a separate statement is prepared for the caller.
    Statement prepare(const std::string& sql);
    // Runs statements without parameters (schema, pragmas, BEGIN/COMMIT).
    int exec(const char* sql);
    sqlite3* handle() const { return db_; }
    std::string lastErrorMessage() const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool busy = false;
    };
    std::unordered_map<std::string, Cached> statements_;
};

// The error for a failed catalog operation.
Error catalogError(std::string_view what);
// The error for a damaged catalog.
Error damagedCatalogError();

// Shared between the library and the fetch results it gave out: the folder, its descriptors and the
// per-thread connections.
class Catalog {
public:
    // Opens the library folder and its catalog; a missing folder or catalog is created only when asked
    // for. Fails with an error that names the folder or the catalog.
    static Result<std::shared_ptr<Catalog>> open(const std::filesystem::path& folder, bool createWhenMissing);
    ~Catalog();

    // The calling thread's connection, opened on first use; null when it cannot be opened.
    Connection* connection();

    // The folder with every link resolved.
    const std::filesystem::path& folder() const { return folder_; }
    const std::string& libraryIdentifier() const { return libraryIdentifier_; }
    int originalsFd() const { return originals_.get(); }
    int folderFd() const { return folderFd_.get(); }

private:
    Catalog() = default;
    std::filesystem::path folder_;
    std::string libraryIdentifier_;
    UniqueFd folderFd_;
    UniqueFd originals_;
    std::mutex mutex_;  // guards connections_
    std::unordered_map<std::thread::id, std::unique_ptr<Connection>> connections_;
};

// UUID text (36 characters) <-> 16 bytes.
using UuidBytes = std::array<std::uint8_t, 16>;
std::optional<UuidBytes> uuidBytes(std::string_view text);
std::string uuidText(const UuidBytes& bytes);

inline constexpr std::string_view kAssetSuffix = "/L0/001";
inline constexpr std::string_view kAlbumSuffix = "/L0/040";
inline constexpr std::string_view kFolderSuffix = "/L0/020";

// The UUID of a local identifier with the given suffix, upper case; absent for any other text.
std::optional<std::string> uuidWithSuffix(std::string_view localIdentifier, std::string_view suffix);

// Catalog values of collection kinds.
inline constexpr int kKindAlbum = 1;
inline constexpr int kKindFolder = 2;

}  // namespace platform::photos::detail
