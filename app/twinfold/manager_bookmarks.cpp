/*
 * Stores pairs of pane places as JSON text and turns a stored place back into a location a pane
 * can open. A local folder is kept as a bookmark, which is JSON of its own and sits base64-encoded
 * inside the pair. makeFolderBookmark records path, device and inode, resolveFolderBookmark
 * compares them with what is at the path now, and ManagerSavedPlace::location refuses a mismatch.
 * Decoding a pair checks only its form; whether its places still exist comes out when location is
 * called.
 */
#include "app/twinfold/manager_bookmarks.hpp"

#include <sys/stat.h>

#include "app/twinfold/twinfold_environment.hpp"
#include "platform/core/json.hpp"
#include "platform/core/uuid.hpp"
#include "platform/core/files.hpp"

namespace quillmere {

namespace fs = std::filesystem;
using platform::Json;

namespace {

// An absent field is left out, not written as null. placeFromJson reads both fields as optional,
// so a place with neither can be stored and read back, and fails only in location.
Json placeJson(const ManagerSavedPlace& place) {
    Json json = Json::object();
    if (place.photoIdentifier) json["photoIdentifier"] = *place.photoIdentifier;
    if (place.bookmark) json["bookmark"] = platform::base64Encode(*place.bookmark);
    return json;
}

platform::Result<ManagerSavedPlace> placeFromJson(const Json& json) {
    auto reader = platform::JsonObjectReader::make(json);
    if (!reader) return reader.error();
    ManagerSavedPlace place;
    auto photo = reader->optionalString("photoIdentifier");
    if (!photo) return photo.error();
    place.photoIdentifier = *photo;
    auto bookmark = reader->optionalBytes("bookmark");
    if (!bookmark) return bookmark.error();
    place.bookmark = *bookmark;
    return place;
}

}  // namespace

std::string encodeBookmarkPairs(const std::vector<ManagerBookmarkPair>& pairs) {
    Json array = Json::array();
    for (const auto& pair : pairs) {
        Json json = Json::object();
        json["id"] = pair.id;
        json["title"] = pair.title;
        json["left"] = placeJson(pair.left);
        json["right"] = placeJson(pair.right);
        array.push_back(std::move(json));
    }
    return platform::jsonDump(array);
}

// One bad pair fails the whole text: the first error returns at once and the pairs decoded before
// it are dropped.
platform::Result<std::vector<ManagerBookmarkPair>> decodeBookmarkPairs(std::string_view text) {
    auto json = platform::jsonParse(text);
    if (!json) return json.error();
    if (!json->is_array()) return platform::decodingTypeMismatch("the bookmark pairs are not an array");
    std::vector<ManagerBookmarkPair> pairs;
    for (const auto& element : *json) {
        auto reader = platform::JsonObjectReader::make(element);
        if (!reader) return reader.error();
        ManagerBookmarkPair pair;
        auto id = reader->string("id");
        if (!id) return id.error();
        if (!platform::isUuidString(*id)) return platform::decodingDataCorrupted("invalid UUID " + *id);
        pair.id = *id;
        auto title = reader->string("title");
        if (!title) return title.error();
        pair.title = *title;
        // Both sides run through the same steps, each with a pointer to the member it fills. A
        // missing side is an error, while an empty object is accepted as a place with nothing in
        // it.
        for (auto [key, place] : {std::pair{"left", &pair.left}, std::pair{"right", &pair.right}}) {
            const Json* value = reader->find(key);
            if (!value) return platform::decodingKeyNotFound(key);
            auto decoded = placeFromJson(*value);
            if (!decoded) return decoded.error();
            *place = std::move(*decoded);
        }
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

platform::Result<platform::Bytes> makeFolderBookmark(const fs::path& folder) {
    struct stat st;
    // stat follows links, so the bookmark of a linked folder holds the identity of the target.
    // resolveFolderBookmark uses stat too; with lstat in just one of them, linked folders would
    // read as stale.
    if (folder.empty() || !folder.is_absolute() || ::stat(folder.c_str(), &st) != 0) {
        return platform::cocoaError(platform::cocoa_error::fileNoSuchFile);
    }
    Json json = Json::object();
    json["path"] = folder.string();
    json["device"] = static_cast<std::uint64_t>(st.st_dev);
    json["inode"] = static_cast<std::uint64_t>(st.st_ino);
    return platform::toBytes(platform::jsonDump(json));
}

platform::Result<ResolvedFolderBookmark> resolveFolderBookmark(const platform::Bytes& bookmark) {
    const platform::Error corrupt = platform::cocoaError(platform::cocoa_error::fileReadCorruptFile);
    auto json = platform::jsonParse(platform::toString(bookmark));
    if (!json || !json->is_object()) return corrupt;
    const auto path = json->find("path");
    const auto device = json->find("device");
    const auto inode = json->find("inode");
    // makeFolderBookmark writes both numbers as unsigned 64-bit values, so a negative, fractional
    // or textual one means a damaged bookmark.
    if (path == json->end() || !path->is_string() || device == json->end() || !device->is_number_unsigned() ||
        inode == json->end() || !inode->is_number_unsigned()) {
        return corrupt;
    }
    ResolvedFolderBookmark resolved{fs::path(path->get<std::string>()), false};
    struct stat st;
    if (!resolved.path.is_absolute() || ::stat(resolved.path.c_str(), &st) != 0) {
        return platform::cocoaError(platform::cocoa_error::fileNoSuchFile);
    }
    // A mismatch is still a successful result with the flag set, and the caller decides what to
    // do. With inode 50 stored and 81 found at the same path, stale is true.
    resolved.stale = static_cast<std::uint64_t>(st.st_dev) != device->get<std::uint64_t>() ||
                     static_cast<std::uint64_t>(st.st_ino) != inode->get<std::uint64_t>();
    return resolved;
}

platform::Result<ManagerLocation> ManagerSavedPlace::location(const TwinfoldEnvironment& env) const {
    const platform::Error missing = platform::cocoaError(platform::cocoa_error::fileNoSuchFile);
    // The Photos identifier goes first. The bookmark is tried only when there is no identifier or
    // it does not parse; an identifier that parses but whose album is gone fails here without a
    // look at the bookmark.
    if (photoIdentifier) {
        if (auto folder = parseFolderIdentifier(*photoIdentifier)) {
            // Just albums and album folders are looked up in the library; the other kinds become a
            // location without a check.
            if (folder->kind() == PhotoFolder::Kind::album) {
                if (!env.library->fetchAssetCollections(std::vector<std::string>{*folder->localIdentifier()}).first()) {
                    return missing;
                }
            } else if (folder->kind() == PhotoFolder::Kind::albumFolder) {
                if (!env.library->fetchCollectionLists(std::vector<std::string>{*folder->localIdentifier()}).first()) {
                    return missing;
                }
            }
            return ManagerLocation::photos(*folder);
        }
    }
    if (bookmark) {
        auto resolved = resolveFolderBookmark(*bookmark);
        if (!resolved) return resolved.error();
        if (resolved->stale) return platform::cocoaError(platform::cocoa_error::fileReadNoPermission);
        // Access is held for this one check. A pane that shows the location starts its own through
        // ManagerFolderAccess.
        const bool granted = env.startAccess(resolved->path);
        struct stat st;
        const int statResult = ::stat(resolved->path.c_str(), &st);
        // Saved before stopAccess runs, since calls made in there could overwrite errno.
        const int err = errno;
        if (granted) env.stopAccess(resolved->path);
        if (statResult != 0) return platform::fileReadError(err);
        if (!S_ISDIR(st.st_mode)) return missing;
        return ManagerLocation::local(resolved->path);
    }
    return missing;
}

}  // namespace quillmere
