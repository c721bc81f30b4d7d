#pragma once
// Resources of chosen names, types and sizes (no stored files) put straight into a library's catalog,
// for the search tests and the search benchmark: the library's API has no test hook for them.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/photos/library.hpp"

namespace quillmere::testing {

struct GeneratedResource {
    platform::photos::ResourceType type = platform::photos::ResourceType::photo;
    std::string filename = "IMG_0001.JPG";
    std::string uti = "public.jpeg";
    std::int64_t size = 0;
};

// Direct access to a library's catalog, for what the library's API has no test hook for.
class CatalogEditor {
public:
    explicit CatalogEditor(const std::filesystem::path& libraryFolder) {
        sqlite3_open_v2((libraryFolder / "catalog.sqlite").c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~CatalogEditor() { sqlite3_close(db_); }
    CatalogEditor(const CatalogEditor&) = delete;
    CatalogEditor& operator=(const CatalogEditor&) = delete;

    void begin() { exec("BEGIN IMMEDIATE"); }
    void commit() { exec("COMMIT"); }

    // Replaces the resources of an asset (given by local identifier) by these, in order.
    bool setResources(const std::string& localIdentifier, const std::vector<GeneratedResource>& resources) {
        const std::string uuid = localIdentifier.substr(0, localIdentifier.find('/'));
        sqlite3_stmt* del = prepare("DELETE FROM resources WHERE asset_id=(SELECT id FROM assets WHERE uuid=?1)");
        sqlite3_bind_text(del, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
        bool ok = sqlite3_step(del) == SQLITE_DONE;
        sqlite3_finalize(del);
        int position = 0;
        for (const auto& r : resources) {
            sqlite3_stmt* ins = prepare(
                "INSERT INTO resources (asset_id, position, type, original_filename, filename, uti, data_size, "
                "stored_name) VALUES ((SELECT id FROM assets WHERE uuid=?1), ?2, ?3, ?4, ?4, ?5, ?6, NULL)");
            sqlite3_bind_text(ins, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 2, position++);
            sqlite3_bind_int(ins, 3, static_cast<int>(r.type));
            sqlite3_bind_text(ins, 4, r.filename.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 5, r.uti.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(ins, 6, r.size);
            ok = ok && sqlite3_step(ins) == SQLITE_DONE;
            sqlite3_finalize(ins);
        }
        return ok;
    }

    bool clearModificationDate(const std::string& localIdentifier) {
        const std::string uuid = localIdentifier.substr(0, localIdentifier.find('/'));
        sqlite3_stmt* st = prepare("UPDATE assets SET modification_date=NULL WHERE uuid=?1");
        sqlite3_bind_text(st, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_finalize(st);
        return ok;
    }

    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

private:
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
        return st;
    }
    sqlite3* db_ = nullptr;
};

}  // namespace quillmere::testing
