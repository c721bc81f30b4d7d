#pragma once
// Finder tag data of the location's folders, one small file per folder in "folder-tags" inside the
// bridge directory. The store names and writes the files; readers read a file directly by its name.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/base64.hpp"
#include "platform/core/result.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

inline constexpr std::string_view kFolderTagsDirectoryName = "folder-tags";
// The largest tag data that is stored.
inline constexpr std::size_t kMaxFolderTagDataBytes = 8192;

struct FolderTagStore {
    // Always the bridge directory with "folder-tags" appended.
    std::filesystem::path directory;

    explicit FolderTagStore(const std::filesystem::path& bridgeDirectory)
        : directory(bridgeDirectory / kFolderTagsDirectoryName) {}

    // "<64 lower-case hex digits of the SHA-256 of the folder identifier>.tags".
    static std::string fileName(const PhotoFolder& folder);
    // The folder's tag file inside `directory`; for every folder, the root and working set included.
    std::filesystem::path fileURL(const PhotoFolder& folder) const;

    // Replaces the folder's tag file atomically with `data` (0 to 8192 bytes), creating the directory
    // with mode 0700 when missing. Fails with fileWriteNoPermission for the root and the working set and
    // with fileWriteUnknown for larger data, creating nothing; otherwise with the file system's error.
    // A failed save leaves the previous file as it was.
    platform::Status save(const platform::Bytes& data, const PhotoFolder& folder) const;
};

}  // namespace quillmere
