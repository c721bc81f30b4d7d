#pragma once
// Batch rename: naming modes, the identity stamp of a local file, the preview rows and their validation.
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/twinfold/manager_item.hpp"

namespace quillmere {

enum class ManagerBatchMode : std::uint8_t { common, numbered };
std::string_view rawValue(ManagerBatchMode mode);
std::string title(ManagerBatchMode mode);
inline constexpr ManagerBatchMode kAllBatchModes[] = {ManagerBatchMode::common, ManagerBatchMode::numbered};

// The identity of a local file when the sheet opened, taken with lstat.
struct ManagerDiskStamp {
    std::uint64_t device = 0;  // the whole 64-bit device number
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t seconds = 0;  // status change time
    std::int64_t nanos = 0;
    bool operator==(const ManagerDiskStamp&) const = default;

    static ManagerDiskStamp of(const struct stat& st);
    // The stamp of a regular file at the path; absent for anything else or when lstat fails.
    static std::optional<ManagerDiskStamp> regularFile(const std::string& path);
};

struct ManagerBatchEntry {
    std::string id;
    std::string old;
    std::string proposed;  // the new name
    std::optional<std::string> problem;
    bool operator==(const ManagerBatchEntry&) const = default;
};

// The proposed names of the items: base, "_001"... in numbered mode, and in a local batch the item's
// own extension.
std::vector<std::string> proposedBatchNames(const std::vector<ManagerItem>& items, std::string_view base,
                                            ManagerBatchMode mode, bool local);

std::vector<ManagerBatchEntry> validateBatchRename(const std::vector<ManagerItem>& items,
                                                   const std::vector<std::string>& proposed, std::string_view base,
                                                   bool localChecks, const std::set<std::string>& stampedIDs,
                                                   const std::map<std::string, std::vector<std::string>>& proposedByKey,
                                                   const std::set<std::string>& occupiedKeys);

// Entries whose new name is not byte for byte the old one.
std::size_t changedBatchEntryCount(const std::vector<ManagerBatchEntry>& entries);

}  // namespace quillmere
