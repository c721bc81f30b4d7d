#pragma once
// Pane-pair bookmarks: the stored form of a saved pair of places and the resolution of a saved place.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/twinfold/manager_item.hpp"
#include "platform/core/base64.hpp"
#include "platform/core/result.hpp"

namespace quillmere {

struct ManagerSavedPlace {
    std::optional<std::string> photoIdentifier;
    std::optional<platform::Bytes> bookmark;
    bool operator==(const ManagerSavedPlace&) const = default;

    // The place's location; fails when the album, the folder or the local folder cannot be reached.
    platform::Result<ManagerLocation> location(const TwinfoldEnvironment& env) const;
};

struct ManagerBookmarkPair {
    std::string id;  // an upper-case UUID text
    std::string title;
    ManagerSavedPlace left;
    ManagerSavedPlace right;
    bool operator==(const ManagerBookmarkPair&) const = default;
};

std::string encodeBookmarkPairs(const std::vector<ManagerBookmarkPair>& pairs);
// Fails for anything but an array of complete pairs.
platform::Result<std::vector<ManagerBookmarkPair>> decodeBookmarkPairs(std::string_view json);

// A local folder's bookmark: its path and the identity (device, inode) of the folder found there, so that
// a folder replaced by another of the same path reads as stale.
platform::Result<platform::Bytes> makeFolderBookmark(const std::filesystem::path& folder);
struct ResolvedFolderBookmark {
    std::filesystem::path path;
    bool stale = false;
};
platform::Result<ResolvedFolderBookmark> resolveFolderBookmark(const platform::Bytes& bookmark);

}  // namespace quillmere
