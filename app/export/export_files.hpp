#pragma once
// File work of the export shared by its parts.
#include <filesystem>
#include <string_view>

#include "platform/core/date.hpp"
#include "platform/core/result.hpp"

namespace quillmere {

// Writes `bytes` into a new file at `path` (an existing regular file is replaced; a link there is not
// followed). On failure nothing is left at the path; a full disk is fileWriteOutOfSpace.
platform::Status writeNewFile(const std::filesystem::path& path, std::string_view bytes);

// Copies a file; fails with fileWriteFileExists when something is at the destination. On failure
// nothing is left at the destination.
platform::Status copyFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the file or folder (with all it holds) at the path, without following links; every error,
// a missing item included, is ignored.
void removeItemIfPresent(const std::filesystem::path& path);

}  // namespace quillmere
