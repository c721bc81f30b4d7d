#pragma once
// Private folders for files that the application hands to other programs (working copies, previews):
// $XDG_CACHE_HOME/Quillmere/tmp/<name>, never the shared /tmp. Each folder is a real directory of
// this user with mode 0700; one that belongs to someone else, or is a link, is refused rather than
// used. Run folders inside it that are older than a day are removed the first time the folder is
// asked for in a process, so copies handed off in earlier runs do not pile up.
//
// Usage:
//     auto base = platform::privateTemporaryFolder("Quillmere-Editor-Copies");
//     if (!base) return base.error();
//     fs::path run = *base / platform::newUuidString();   // create it 0700, fill it, hand it off
#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/core/date.hpp"
#include "platform/core/result.hpp"

namespace platform {

inline constexpr std::chrono::hours kTemporaryRunFolderLifetime{24};

// The folder (created when missing). `name` must be one path component.
Result<std::filesystem::path> privateTemporaryFolder(std::string_view name);

// Removes the entries of `folder` last modified before `cutoff`, whole trees, never following links.
// Gives the number removed. Failures to remove one entry are skipped.
std::size_t removeEntriesOlderThan(const std::filesystem::path& folder, Date cutoff);

// Checks a folder made elsewhere: a directory (not a link) owned by this user; a mode wider than 0700
// is narrowed. Fails with a file-write permission error otherwise.
Status checkPrivateFolder(const std::filesystem::path& folder);

}  // namespace platform
