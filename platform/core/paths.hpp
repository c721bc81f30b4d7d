#pragma once
// Per-user locations (XDG base directories) and the app-group container.
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform {

namespace fs = std::filesystem;

fs::path homeDirectory();                     // $HOME, else the password database
fs::path dataHome();                          // $XDG_DATA_HOME or ~/.local/share
fs::path configHome();                        // $XDG_CONFIG_HOME or ~/.config
fs::path cacheHome();                         // $XDG_CACHE_HOME or ~/.cache
std::optional<fs::path> runtimeDirectory();   // $XDG_RUNTIME_DIR when set and a directory
fs::path picturesDirectory();                 // XDG_PICTURES_DIR from user-dirs.dirs, else ~/Pictures

// True for an identifier of the form [A-Za-z0-9][A-Za-z0-9.-]*.
bool isValidGroupIdentifier(std::string_view groupId);
// $XDG_DATA_HOME/group-containers/<group id>, created 0700. Fails (no container) when the identifier is
// not valid, or the folder is not a directory owned by the user or is writable by group or others.
Result<fs::path> appGroupContainer(std::string_view groupId);
// $XDG_DATA_HOME/<name>, created 0700.
Result<fs::path> applicationSupportDirectory(std::string_view name);
// $XDG_CACHE_HOME/Quillmere/tmp, created 0700 and checked as below: the application's own temporary folder.
Result<fs::path> temporaryDirectory();
// Checks a temporary folder on the opened folder itself: a real directory (not a link) of this user; a
// mode wider than 0700 is narrowed. Fails otherwise with a file-write permission error that names the
// folder and what is wrong with it.
Status checkPrivateTemporaryFolder(const fs::path& folder);

}  // namespace platform
