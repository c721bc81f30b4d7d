#pragma once
// Per-asset facts that are slow to learn from the photo library (Finder file name, type, original size,
// and the names of all the asset's resources for the name search), kept in SQLite in the bridge
// directory. A row is valid for one modification date of its asset.
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/core/date.hpp"

namespace quillmere {

struct IndexedPhotoMetadata {
    std::string filename;
    std::string type;
    std::optional<std::int64_t> documentSize;
    bool operator==(const IndexedPhotoMetadata&) const = default;
};

class CatalogMetadataIndex {
public:
    // The names of an asset's resources as the name search matches them (resourceSearchNames), in
    // resource order; absent in a row stored without them, by an earlier version of the program.
    using ResourceNames = std::optional<std::vector<std::string>>;
    struct Entry {
        std::string identifier;
        platform::Date modified;
        IndexedPhotoMetadata metadata;
        ResourceNames resourceNames = std::nullopt;
        // The asset's creation date: where the row stands in the listings' order. Absent, a row keeps
        // the date an earlier store gave it.
        std::optional<platform::Date> created = std::nullopt;
    };
    struct StoredEntry {
        double modified;  // seconds since 2001-01-01 UTC, exactly as stored
        IndexedPhotoMetadata entry;
        ResourceNames resourceNames = std::nullopt;
    };
    // What the metadata pass needs of a row to tell whether it is current.
    struct StoredVersion {
        double modified;
        bool hasResourceNames;
        std::optional<double> created = std::nullopt;  // seconds since 2001-01-01 UTC, as stored
    };

    // Opens (or creates) the database; absent when it cannot be opened or prepared.
    static std::unique_ptr<CatalogMetadataIndex> open(const std::filesystem::path& url);
    ~CatalogMetadataIndex();
    CatalogMetadataIndex(const CatalogMetadataIndex&) = delete;
    CatalogMetadataIndex& operator=(const CatalogMetadataIndex&) = delete;

    struct Key {
        std::string_view identifier;
        platform::Date modified;
        // The asset's creation date, when known: keys given in the listings' order (newest first) are
        // then read as one stretch of the index rather than one row at a time. It never changes an answer.
        std::optional<platform::Date> created = std::nullopt;
    };

    // Lookups read through connections of their own, so that several listing pages look up at once,
    // beside each other and beside a store; none of them takes `lock`.
    std::optional<IndexedPhotoMetadata> lookup(const std::string& identifier, platform::Date modified);
    // The answers of one lookup per key, in key order, found in one read transaction: a listing page
    // then pays for the locks of the database once, not once per row. Keys with creation dates are
    // looked for first in the stretch of rows between their oldest and newest date, read in date order;
    // the rest, one by one in the order of identifiers.
    std::vector<std::optional<IndexedPhotoMetadata>> lookup(const std::vector<Key>& keys);
    // One transaction: the whole batch is stored or none of it.
    bool store(const std::vector<Entry>& entries);
    void remove(const std::set<std::string>& identifiers);

    // The caller holds `lock` around these two.
    std::int64_t count();
    std::map<std::string, StoredEntry> allEntries();
    // Every row's modification date and whether it holds resource names, without reading the rest.
    std::unordered_map<std::string, StoredVersion> allVersions();

    // A store of most of the library (a first pass) puts every row into another page of the date order:
    // the order is dropped for it and made again afterwards, at a small part of the cost. Lookups give
    // the same answers meanwhile, only slower. Both take `lock`; open() makes the order too, and every
    // pass that is not stopped ends with it made.
    void suspendDateOrder();
    bool restoreDateOrder();

    // Empties the table; the caller holds `lock`. Its result is ignored by design.
    void wipe();

    // Serialises every use of the connection that writes.
    std::mutex lock;
    // Written under `lock`; lookups read it without.
    std::atomic<bool> enabled{true};
    // The table was made by an earlier version and gained columns when it was opened: its rows hold
    // nothing in them until a pass over the whole library stores them again.
    bool gainedColumns = false;

    // The database file name for a system major version: "metadata-v1-<N>.sqlite".
    static std::string fileName(int systemMajorVersion);

private:
    // A connection for lookups with its prepared statement.
    struct Reader {
        std::mutex mutex;
        sqlite3* db = nullptr;
        sqlite3_stmt* select = nullptr;
        sqlite3_stmt* stretch = nullptr;  // the rows between two places in date order, prepared on first use
    };
    static constexpr std::size_t kReaders = 3;

    CatalogMetadataIndex() = default;
    // A free reader, held; one that is busy when all are.
    std::unique_lock<std::mutex> holdReader(Reader*& reader);
    // One step of the reader's `select`; the caller holds the reader.
    static std::optional<IndexedPhotoMetadata> selectRow(sqlite3_stmt* select, std::string_view identifier,
                                                         platform::Date modified);
    // Fills the answers of the keys found in the stretch of rows their creation dates span; the caller
    // holds the reader. Keys without a date, and those not found there, are left as they were.
    static void readStretch(sqlite3_stmt* stretch, const std::vector<Key>& keys,
                            std::vector<std::optional<IndexedPhotoMetadata>>& rows);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* replace_ = nullptr;
    std::array<Reader, kReaders> readers_;
    std::atomic<std::size_t> nextReader_{0};
};

}  // namespace quillmere
