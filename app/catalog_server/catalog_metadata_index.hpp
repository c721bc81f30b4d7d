#pragma once
// Per-asset facts that are slow to learn from the photo library (Finder file name, type, original size),
// kept in SQLite in the bridge directory. A row is valid for one modification date of its asset.
#include <sqlite3.h>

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
    struct Entry {
        std::string identifier;
        platform::Date modified;
        IndexedPhotoMetadata metadata;
    };
    struct StoredEntry {
        double modified;  // seconds since 2001-01-01 UTC, exactly as stored
        IndexedPhotoMetadata entry;
    };

    // Opens (or creates) the database; absent when it cannot be opened or prepared.
    static std::unique_ptr<CatalogMetadataIndex> open(const std::filesystem::path& url);
    ~CatalogMetadataIndex();
    CatalogMetadataIndex(const CatalogMetadataIndex&) = delete;
    CatalogMetadataIndex& operator=(const CatalogMetadataIndex&) = delete;

    struct Key {
        std::string_view identifier;
        platform::Date modified;
    };

    std::optional<IndexedPhotoMetadata> lookup(const std::string& identifier, platform::Date modified);
    // The answers of one lookup per key, in key order, found under one hold of `lock` and in one read
    // transaction: a listing page then pays for the locks of the database once, not once per row.
    std::vector<std::optional<IndexedPhotoMetadata>> lookup(const std::vector<Key>& keys);
    // One transaction: the whole batch is stored or none of it.
    bool store(const std::vector<Entry>& entries);
    void remove(const std::set<std::string>& identifiers);

    // The caller holds `lock` around these two.
    std::int64_t count();
    std::map<std::string, StoredEntry> allEntries();

    // Empties the table; the caller holds `lock`. Its result is ignored by design.
    void wipe();

    // Serialises every use of the connection.
    std::mutex lock;
    // Guarded by `lock`.
    bool enabled = true;

    // The database file name for a system major version: "metadata-v1-<N>.sqlite".
    static std::string fileName(int systemMajorVersion);

private:
    CatalogMetadataIndex() = default;
    // One step of `select`; the caller holds `lock`.
    std::optional<IndexedPhotoMetadata> selectRow(std::string_view identifier, platform::Date modified);
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* replace_ = nullptr;
};

}  // namespace quillmere
