#pragma once
// Copies and moves of local files and folders that never replace anything: every name is taken with an
// exclusive call (O_CREAT|O_EXCL, mkdir, symlink, renameat2(RENAME_NOREPLACE)) and, when it is taken,
// the next numbered name is tried. Links are copied as links; a move across file systems is a copy and
// then a removal of the source.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stop_token>

#include "platform/core/files.hpp"
#include "platform/core/result.hpp"

namespace quillmere {

// Bytes copied so far, read by the thread that reports progress.
using ByteCounter = std::atomic<std::int64_t>;

// The bytes of regular files in the tree of `path` (links not followed); 0 when it cannot be read.
std::int64_t treeByteSize(const std::filesystem::path& path);

// Copies the file, link or folder into `folder` under the first free name derived from its own name;
// gives the path created. A failure removes what this call created of the item.
platform::Result<std::filesystem::path> copyItemExclusive(const std::filesystem::path& source,
                                                          const std::filesystem::path& folder, ByteCounter& copied,
                                                          std::stop_token stop = {});
// Moves the item into `folder` under the first free name; across file systems the item is copied and the
// source removed only once the copy is complete.
platform::Result<std::filesystem::path> moveItemExclusive(const std::filesystem::path& source,
                                                          const std::filesystem::path& folder, ByteCounter& copied,
                                                          std::stop_token stop = {});
// Creates an empty file in `folder` under the first free name derived from `name`.
platform::Result<std::filesystem::path> createFileExclusive(const std::filesystem::path& folder,
                                                            std::string_view name);
// The same, keeping the new file open for writing.
struct CreatedFile {
    std::filesystem::path path;
    platform::UniqueFd fd;
};
platform::Result<CreatedFile> createFileExclusiveOpen(const std::filesystem::path& folder, std::string_view name);
// Copies everything from one descriptor to the other, in the kernel where it can.
platform::Status copyFileData(int from, int to, ByteCounter& copied, std::stop_token stop = {});

// The error for a folder that would be copied or moved into itself or one of its subfolders.
platform::Error folderIntoItselfError(std::string_view name, bool move);

}  // namespace quillmere
