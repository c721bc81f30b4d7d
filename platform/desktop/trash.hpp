#pragma once
// The desktop's Trash (freedesktop Trash through GIO).
#include <filesystem>

#include "platform/core/result.hpp"

namespace platform {

// Moves a file, link or folder (with its contents) to the Trash of its file system; a link is trashed
// itself, never its target. When the Trash cannot take it the item stays where it was and the error
// says why: nothing is ever deleted in its place.
Status moveToTrash(const std::filesystem::path& path);

}  // namespace platform
