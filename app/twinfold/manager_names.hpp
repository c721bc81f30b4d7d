#pragma once
// Name rules of the two-pane window: which names may be given, when two names collide, free names in a
// folder and the rename that never replaces.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace quillmere {

// Not empty, not starting with ".", without "/", ":" and control characters, at most 255 UTF-8 bytes.
bool isValidItemName(std::string_view name);
// The error shown for a name that isValidItemName refuses.
platform::Error invalidItemNameError();
// NFC, case folding (accents and widths stay), NFC again: equal keys collide.
std::string nameComparisonKey(std::string_view name);
// Byte-for-byte equality of the UTF-8 texts, without normalisation.
bool isExactNameMatch(std::string_view a, std::string_view b);

// How many names uniqueDestination and the exclusive transfers try before they give up.
inline constexpr int kMaxFreeNameAttempts = 10'000;

// The candidate name of attempt n (1 is the name itself, then "base (n).ext").
std::string numberedName(std::string_view name, int n);
// The first candidate at whose path nothing exists (a dangling link counts as taken) at the time of the
// call. Fails when kMaxFreeNameAttempts names are all taken.
platform::Result<std::filesystem::path> uniqueDestination(const std::filesystem::path& folder, std::string_view name);
// The error of a folder in which no free name was found.
platform::Error noFreeNameError(std::string_view name);

// renameat2(RENAME_NOREPLACE) of a path to another: 0, or the error number; 22 when a path is empty.
int renameExclusive(const std::string& source, const std::string& destination);

}  // namespace quillmere
