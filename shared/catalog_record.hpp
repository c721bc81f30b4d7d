#pragma once
// One folder or file of the location as the catalog server describes it, with its two version digests
// and its JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/base64.hpp"
#include "platform/core/date.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

// The uniform type identifier of every folder.
inline constexpr std::string_view kFolderTypeIdentifier = "public.folder";
// The folder metadata version, part of every folder's metadata digest.
inline constexpr int kFolderMetadataVersion = 5;

struct CatalogRecord {
    std::string identifier;
    std::string parent;
    std::string filename;
    std::string type;
    std::optional<platform::Date> created;
    std::optional<platform::Date> modified;
    std::optional<std::int64_t> documentSize;
    std::optional<platform::Bytes> tagData;
    std::optional<CollectionEdits> edits;

    bool isFolder() const { return type == kFolderTypeIdentifier; }

    // 32 bytes for a file (changes with its modification date and type); empty for a folder.
    platform::Bytes contentVersion() const;
    // 32 bytes (changes with name, dates, size and tags, and with parent and edit rights where they count).
    platform::Bytes metadataVersion() const;

    bool operator==(const CatalogRecord&) const = default;
};

// The 32-byte SHA-256 digest of the UTF-8 bytes of a text.
platform::Bytes sha256Data(std::string_view text);

// The date text of the digests: seconds since 1970 in the shortest round-trip form, always with a
// decimal point ("1700000000.0", "1700000000.25").
std::string digestDateText(platform::Date date);

platform::Json toJson(const CatalogRecord& record);
// The same JSON form, written straight into a message (a page of records is too large to build first).
void writeJson(platform::JsonWriter& writer, const CatalogRecord& record);
platform::Result<CatalogRecord> catalogRecordFromJson(const platform::Json& json);
std::string encodeCatalogRecord(const CatalogRecord& record);
platform::Result<CatalogRecord> decodeCatalogRecord(std::string_view text);

}  // namespace quillmere
