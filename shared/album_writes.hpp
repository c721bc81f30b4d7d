#pragma once
// The catalog server's own record of what it wrote into the photo library for Finder: dates of albums
// and album folders, where moved files now live, which folders createFolder requests made, and a move
// that was started but not yet confirmed. A plain value; its operations change the copy they are given.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/date.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

// The record's file in the bridge directory.
inline constexpr std::string_view kAlbumWritesFileName = "album-writes.json";

struct AlbumWrites {
    struct FolderDates {
        std::optional<platform::Date> created;
        std::optional<platform::Date> modified;
        bool operator==(const FolderDates&) const = default;
    };

    // identifier: the item identifier under which Finder knows the file; source and destination: the
    // plain asset identifiers of the file in the source and the destination album.
    struct Move {
        std::string identifier;
        std::string source;
        std::string destination;
        bool operator==(const Move&) const = default;
    };

    // Keyed by the identifier text of an album or album folder; absent until the first date.
    std::optional<std::map<std::string, FolderDates>> folderDates;
    // Item identifier Finder knows a moved file by -> the file's plain identifier where it lives now.
    // No two entries share a value.
    std::map<std::string, std::string> destinations;
    // createFolder request identifier -> local identifier of the album folder it created.
    std::map<std::string, std::string> createdFolders;
    std::optional<Move> pendingMove;

    // Keeps the first creation date and moves the modification date only forwards; only albums and
    // album folders have dates, any other folder leaves the record as it is.
    void recordFolderDates(const PhotoFolder& folder, bool isCreation, platform::Date date);
    std::optional<FolderDates> datesForFolder(const PhotoFolder& folder) const;

    // The item identifier to report for an asset listed in `folder`. `moved` maps the values of
    // `destinations` back to their keys: a file moved here keeps the identifier Finder knows it by;
    // a place that a moved file left gets the alternate forms "file-2/...", "file-3/..." instead.
    std::string fileIdentifier(std::string_view assetLocalIdentifier, const PhotoFolder& folder,
                               const std::map<std::string, std::string>& moved) const;
    // The same, for the folder whose item identifier is `folderIdentifier` (a listing computes it once).
    std::string fileIdentifier(std::string_view assetLocalIdentifier, std::string_view folderIdentifier,
                               const std::map<std::string, std::string>& moved) const;

    // Records a finished move and clears pendingMove.
    void completeMove(const Move& move);

    bool operator==(const AlbumWrites&) const = default;
};

platform::Json toJson(const AlbumWrites& writes);
// Rejects the whole record when "destinations" or "createdFolders" is missing, a move lacks a field, or
// a value has the wrong JSON type.
platform::Result<AlbumWrites> albumWritesFromJson(const platform::Json& json);
std::string encodeAlbumWrites(const AlbumWrites& writes);
platform::Result<AlbumWrites> decodeAlbumWrites(std::string_view text);

}  // namespace quillmere
