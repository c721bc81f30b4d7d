/*
 * Keeps the dates of albums and album folders and the new places of moved files, and turns that
 * record into JSON text and back. completeMove stores where a file went, and fileIdentifier uses
 * this in both directions: the caller's `moved` finds a file that arrived, `destinations` finds a
 * place that a file left. The caller therefore has to derive `moved` from the current
 * `destinations`, again after each completed move. Decoding passes the first error up unchanged,
 * so a caller gets a complete record or none. Nothing here touches the disk or takes a lock.
 */
#include "shared/album_writes.hpp"

namespace quillmere {

namespace {

using platform::Json;
using platform::JsonObjectReader;
using platform::Result;

bool hasDates(const PhotoFolder& folder) {
    return folder.kind() == PhotoFolder::Kind::album || folder.kind() == PhotoFolder::Kind::albumFolder;
}

std::string assetIdentifier(std::string_view head, std::string_view folderText, const std::string& encodedAsset) {
    std::string identifier;
    // The 2 is for the slashes: "file", "F" and "A" give "file/F/A", 4 + 1 + 1 + 2 = 8 characters.
    identifier.reserve(head.size() + folderText.size() + encodedAsset.size() + 2);
    identifier.append(head).append("/").append(folderText).append("/").append(encodedAsset);
    return identifier;
}

Json toJson(const std::map<std::string, std::string>& map) {
    Json json = Json::object();
    for (const auto& [key, value] : map) json[key] = value;
    return json;
}

// A missing key is an error here, while an empty object is a valid empty map; toJson therefore
// writes both maps even when they have no entries.
Result<std::map<std::string, std::string>> stringMap(const JsonObjectReader& reader, std::string_view key) {
    const Json* value = reader.find(key);
    if (!value) return platform::decodingKeyNotFound(key);
    if (!value->is_object()) {
        return platform::decodingTypeMismatch("Expected to decode a dictionary for key \"" + std::string(key) +
                                              "\" but found another type instead.");
    }
    std::map<std::string, std::string> map;
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (!it.value().is_string()) {
            return platform::decodingTypeMismatch("Expected to decode a string for key \"" + it.key() +
                                                  "\" but found another type instead.");
        }
        map[it.key()] = it.value().get<std::string>();
    }
    return map;
}

// Either date may be missing, matching toJson, which leaves out a date that is not set.
Result<AlbumWrites::FolderDates> folderDatesFromJson(const Json& json) {
    auto reader = JsonObjectReader::make(json);
    if (!reader) return reader.error();
    auto created = reader->optionalDate("created");
    if (!created) return created.error();
    auto modified = reader->optionalDate("modified");
    if (!modified) return modified.error();
    return AlbumWrites::FolderDates{*created, *modified};
}

Result<AlbumWrites::Move> moveFromJson(const Json& json) {
    auto reader = JsonObjectReader::make(json);
    if (!reader) return reader.error();
    auto identifier = reader->string("identifier");
    if (!identifier) return identifier.error();
    auto source = reader->string("source");
    if (!source) return source.error();
    auto destination = reader->string("destination");
    if (!destination) return destination.error();
    return AlbumWrites::Move{std::move(*identifier), std::move(*source), std::move(*destination)};
}

}  // namespace

void AlbumWrites::recordFolderDates(const PhotoFolder& folder, bool isCreation, platform::Date date) {
    if (!hasDates(folder)) return;
    if (!folderDates) folderDates.emplace();
    // Creates an empty entry for a folder seen for the first time; the last line then always gives
    // it a modification date, even when this call reports a creation.
    FolderDates& entry = (*folderDates)[folder.itemIdentifier()];
    if (isCreation && !entry.created) entry.created = date;
    // Reports may come out of order: after dates 10 and 8 the entry still says 10.
    if (!entry.modified || *entry.modified < date) entry.modified = date;
}

// Looks up by identifier text alone, without testing the folder's kind; a folder with no recorded
// date gives nullopt.
std::optional<AlbumWrites::FolderDates> AlbumWrites::datesForFolder(const PhotoFolder& folder) const {
    if (!folderDates) return std::nullopt;
    auto it = folderDates->find(folder.itemIdentifier());
    if (it == folderDates->end()) return std::nullopt;
    return it->second;
}

std::string AlbumWrites::fileIdentifier(std::string_view assetLocalIdentifier, const PhotoFolder& folder,
                                        const std::map<std::string, std::string>& moved) const {
    return fileIdentifier(assetLocalIdentifier, folder.itemIdentifier(), moved);
}

std::string AlbumWrites::fileIdentifier(std::string_view assetLocalIdentifier, std::string_view folderText,
                                        const std::map<std::string, std::string>& moved) const {
    const std::string encodedAsset = encodeLocalIdentifier(assetLocalIdentifier);
    std::string candidate = assetIdentifier("file", folderText, encodedAsset);
    // Must come before the search for a free number. With destinations {"file/X/A": "file/Y/A"},
    // asset A listed in Y has the candidate "file/Y/A" and is reported as "file/X/A". Only the
    // plain "file/..." form is looked up, because that is the form the values of destinations
    // have.
    if (auto it = moved.find(candidate); it != moved.end()) return it->second;
    // Ends: every step takes a new number, and destinations has finitely many keys.
    for (long long n = 2; destinations.contains(candidate); ++n) {
        // In the same example, an asset A listed in X again finds "file/X/A" taken as a key and
        // becomes "file-2/X/A", so it cannot be confused with the file that now lives in Y.
        candidate = assetIdentifier("file-" + std::to_string(n), folderText, encodedAsset);
    }
    return candidate;
}

void AlbumWrites::completeMove(const Move& move) {
    // Every entry that pointed to the destination goes: a record read from a damaged file may hold the
    // same value twice, and keeping one would leave two identifiers for one file.
    std::erase_if(destinations, [&](const auto& entry) { return entry.second == move.destination; });
    // The file is back at the place its identifier names, so it needs no entry and the plain
    // identifier is right again.
    if (move.identifier == move.destination) {
        destinations.erase(move.identifier);
    } else {
        // Overwrites the entry of an earlier move: after X to Y and then Y to Z, "file/X/A" leads
        // straight to "file/Z/A", with no chain to follow. This has to come after the erase above,
        // which would otherwise remove the new entry too.
        destinations[move.identifier] = move.destination;
    }
    // Stays last: `move` may refer to the value inside pendingMove, which this destroys.
    pendingMove.reset();
}

Json toJson(const AlbumWrites& writes) {
    Json json = Json::object();
    // An absent map leaves the key out, while an empty one is written as {}, so decoding can tell
    // the two apart.
    if (writes.folderDates) {
        Json dates = Json::object();
        for (const auto& [key, entry] : *writes.folderDates) {
            Json item = Json::object();
            if (entry.created) item["created"] = platform::jsonDate(*entry.created);
            if (entry.modified) item["modified"] = platform::jsonDate(*entry.modified);
            dates[key] = std::move(item);
        }
        json["folderDates"] = std::move(dates);
    }
    json["destinations"] = toJson(writes.destinations);
    json["createdFolders"] = toJson(writes.createdFolders);
    if (writes.pendingMove) {
        Json move = Json::object();
        move["identifier"] = writes.pendingMove->identifier;
        move["source"] = writes.pendingMove->source;
        move["destination"] = writes.pendingMove->destination;
        json["pendingMove"] = std::move(move);
    }
    return json;
}

Result<AlbumWrites> albumWritesFromJson(const Json& json) {
    auto reader = JsonObjectReader::make(json);
    if (!reader) return reader.error();
    AlbumWrites writes;
    if (const Json* dates = reader->find("folderDates")) {
        if (!dates->is_object()) {
            return platform::decodingTypeMismatch(
                "Expected to decode a dictionary for key \"folderDates\" but found another type instead.");
        }
        // Filled separately and assigned after the loop, so that an empty object still yields a
        // present, empty map.
        std::map<std::string, AlbumWrites::FolderDates> map;
        for (auto it = dates->begin(); it != dates->end(); ++it) {
            auto entry = folderDatesFromJson(it.value());
            if (!entry) return entry.error();
            map[it.key()] = *entry;
        }
        writes.folderDates = std::move(map);
    }
    auto destinations = stringMap(*reader, "destinations");
    if (!destinations) return destinations.error();
    writes.destinations = std::move(*destinations);
    auto createdFolders = stringMap(*reader, "createdFolders");
    if (!createdFolders) return createdFolders.error();
    writes.createdFolders = std::move(*createdFolders);
    if (const Json* move = reader->find("pendingMove")) {
        auto decoded = moveFromJson(*move);
        if (!decoded) return decoded.error();
        writes.pendingMove = std::move(*decoded);
    }
    return writes;
}

std::string encodeAlbumWrites(const AlbumWrites& writes) { return platform::jsonDump(toJson(writes)); }

// Text that is not valid JSON and JSON of the wrong shape both come back as an error in the
// Result.
Result<AlbumWrites> decodeAlbumWrites(std::string_view text) {
    auto json = platform::jsonParse(text);
    if (!json) return json.error();
    return albumWritesFromJson(*json);
}

}  // namespace quillmere
