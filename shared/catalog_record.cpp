/*
 * Turns a catalog record into two kinds of output: SHA-256 digests that serve as its versions, and
 * a JSON form that can be read back. Each digest is taken over one text of fields joined by "|",
 * with dates passing through a common number format so that equal values give equal bytes. The
 * JSON form is produced either as a tree or straight into a writer, and the reader takes the same
 * keys from a parsed object. A key added or renamed therefore has to change in all three places,
 * and a change to a digest text changes the versions of unchanged records.
 */
#include "shared/catalog_record.hpp"

#include "platform/core/number_text.hpp"
#include "platform/core/sha256.hpp"

namespace quillmere {

namespace {

std::string integerText(std::int64_t value) { return std::to_string(value); }

// A missing date gives the same text as one at the very start of 1970, so the digest does not tell
// the two apart.
std::string dateTextOrZero(const std::optional<platform::Date>& date) {
    return date ? digestDateText(*date) : platform::formatDouble(0.0);
}

// The word can never equal a number's text, so here a missing date stays distinct from every real
// one.
std::string dateTextOrUnknown(const std::optional<platform::Date>& date) {
    return date ? digestDateText(*date) : std::string("unknown");
}

}  // namespace

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

platform::Bytes sha256Data(std::string_view text) { return platform::toBytes(platform::sha256(text)); }

// For example, 721692800 seconds since 2001 become 721692800 + 978307200 = 1700000000, written
// "1700000000.0".
std::string digestDateText(platform::Date date) {
    // The double the JSON form carries (seconds since 2001) moved to 1970 in one rounded addition, as a
    // client computes it from the message: both programs, and any client, then digest the same value,
    // whether they hold the exact date or the one decoded from a message.
    return platform::formatDouble(platform::secondsSinceReferenceDate(date) + kSecondsFrom1970To2001);
}

// The versions are digests of texts built once per record of every page: built in one string, with no
// temporary per field.
platform::Bytes CatalogRecord::contentVersion() const {
    if (isFolder()) return {};
    // A file modified at that moment with type "public.jpeg" gives
    // "original-v2|1700000000.0|public.jpeg". The size is left out: a change of size alone shows
    // only in the metadata version.
    std::string text;
    text.reserve(48 + type.size());
    text += "original-v2|";
    text += dateTextOrZero(modified);
    text += '|';
    text += type;
    return sha256Data(text);
}

platform::Bytes CatalogRecord::metadataVersion() const {
    std::string text;
    // Base64 makes 4 characters of every 3 bytes, and the extra 4 cover rounding and padding: 10
    // bytes reserve 13 + 4 = 17 and need 16. This is only an estimate, as the string grows when it
    // falls short.
    text.reserve(96 + parent.size() + filename.size() + (tagData ? tagData->size() * 4 / 3 + 4 : 0));
    if (isFolder()) {
        text += "folder-tags-v";
        text += integerText(kFolderMetadataVersion);
        text += '|';
        // Absent edits and edits with raw value 0 give the same text.
        text += integerText(edits ? edits->rawValue : 0);
        text += '|';
        text += parent;
        text += '|';
        text += filename;
        text += '|';
        text += dateTextOrUnknown(created);
        text += '|';
        text += dateTextOrUnknown(modified);
        text += '|';
        // The separator before it is written either way, so absent tags and empty tags digest
        // alike.
        if (tagData) text += platform::base64Encode(*tagData);
    } else {
        // Files put the modification date before the creation date, folders the reverse; the order
        // is part of the digest.
        text += dateTextOrZero(modified);
        text += '|';
        text += dateTextOrZero(created);
        text += '|';
        text += filename;
        text += '|';
        // An unknown size becomes -1, which keeps it apart from an empty file's 0.
        text += integerText(documentSize.value_or(-1));
        // The parent counts only where the file has edit rights there, so a move between albums is seen.
        if (edits && !edits->isEmpty()) {
            text += '|';
            text += parent;
            text += '|';
            text += integerText(edits->rawValue);
        }
    }
    return sha256Data(text);
}

platform::Json toJson(const CatalogRecord& record) {
    platform::Json json = platform::Json::object();
    json["identifier"] = record.identifier;
    json["parent"] = record.parent;
    json["filename"] = record.filename;
    json["type"] = record.type;
    // An absent optional leaves its key out instead of writing null. The test is for presence, not
    // value, so a size of 0 is still written.
    if (record.created) json["created"] = platform::jsonDate(*record.created);
    if (record.modified) json["modified"] = platform::jsonDate(*record.modified);
    if (record.documentSize) json["documentSize"] = *record.documentSize;
    if (record.tagData) json["tagData"] = platform::jsonBytes(*record.tagData);
    if (record.edits) json["edits"] = record.edits->rawValue;
    return json;
}

// Keys, their order of writing and the conditions follow toJson; each key must come directly
// before its value.
void writeJson(platform::JsonWriter& writer, const CatalogRecord& record) {
    writer.beginObject();
    writer.key("identifier");
    writer.string(record.identifier);
    writer.key("parent");
    writer.string(record.parent);
    writer.key("filename");
    writer.string(record.filename);
    writer.key("type");
    writer.string(record.type);
    if (record.created) {
        writer.key("created");
        writer.date(*record.created);
    }
    if (record.modified) {
        writer.key("modified");
        writer.date(*record.modified);
    }
    if (record.documentSize) {
        writer.key("documentSize");
        writer.integer(*record.documentSize);
    }
    if (record.tagData) {
        writer.key("tagData");
        writer.bytes(*record.tagData);
    }
    if (record.edits) {
        writer.key("edits");
        writer.integer(record.edits->rawValue);
    }
    writer.endObject();
}

// Fields are checked in this order and the first error ends the reading, so a caller gets a
// complete record or an error.
platform::Result<CatalogRecord> catalogRecordFromJson(const platform::Json& json) {
    auto reader = platform::JsonObjectReader::make(json);
    if (!reader) return reader.error();
    CatalogRecord record;
    auto identifier = reader->string("identifier");
    if (!identifier) return identifier.error();
    auto parent = reader->string("parent");
    if (!parent) return parent.error();
    auto filename = reader->string("filename");
    if (!filename) return filename.error();
    auto type = reader->string("type");
    if (!type) return type.error();
    auto created = reader->optionalDate("created");
    if (!created) return created.error();
    auto modified = reader->optionalDate("modified");
    if (!modified) return modified.error();
    auto documentSize = reader->optionalInteger("documentSize");
    if (!documentSize) return documentSize.error();
    auto tagData = reader->optionalBytes("tagData");
    if (!tagData) return tagData.error();
    auto edits = reader->optionalInteger("edits");
    if (!edits) return edits.error();

    record.identifier = std::move(*identifier);
    record.parent = std::move(*parent);
    record.filename = std::move(*filename);
    record.type = std::move(*type);
    record.created = *created;
    record.modified = *modified;
    record.documentSize = *documentSize;
    record.tagData = std::move(*tagData);
    // The outer dereference opens the result, the inner one the optional: a stored 0 gives edits
    // with raw value 0, a missing key leaves them unset.
    if (*edits) record.edits = CollectionEdits{**edits};
    return record;
}

std::string encodeCatalogRecord(const CatalogRecord& record) { return platform::jsonDump(toJson(record)); }

// Malformed text fails in the parser, well-formed JSON with unsuitable fields in
// catalogRecordFromJson; both errors are passed on unchanged.
platform::Result<CatalogRecord> decodeCatalogRecord(std::string_view text) {
    auto json = platform::jsonParse(text);
    if (!json) return json.error();
    return catalogRecordFromJson(*json);
}

}  // namespace quillmere
