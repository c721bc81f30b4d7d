/*
 * Works out the new names of a batch rename and judges each one for the preview; it renames
 * nothing itself. proposedBatchNames makes one name per item, and validateBatchRename pairs those
 * names with the items by index and gives a row a problem text when it must not go ahead. The
 * caller supplies the stamped ids, the proposed keys and the occupied keys, so the validation
 * reads no disk.
 */
#include "app/twinfold/manager_batch_rename.hpp"

#include <cstdio>

#include "app/library/asset_file_name.hpp"
#include "app/twinfold/manager_names.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

std::string_view rawValue(ManagerBatchMode mode) { return mode == ManagerBatchMode::common ? "common" : "numbered"; }

std::string title(ManagerBatchMode mode) {
    return platform::localized(mode == ManagerBatchMode::common ? "Stejný název" : "Název + číslo (001, 002…)");
}

ManagerDiskStamp ManagerDiskStamp::of(const struct stat& st) {
    return ManagerDiskStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                            static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_ctim.tv_sec),
                            static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

// lstat does not follow links, so a symbolic link gives no stamp even when it points at a regular
// file.
std::optional<ManagerDiskStamp> ManagerDiskStamp::regularFile(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return of(st);
}

std::vector<std::string> proposedBatchNames(const std::vector<ManagerItem>& items, std::string_view base,
                                            ManagerBatchMode mode, bool local) {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string name(base);
        if (mode == ManagerBatchMode::numbered) {
            char number[32];
            // Three digits are a minimum width: the seventh item gets _007, the thousandth _1000.
            std::snprintf(number, sizeof number, "_%03zu", i + 1);
            name += number;
        }
        if (local) {
            // The extension follows the number: base Trip with a.jpg as the second item gives
            // Trip_002.jpg.
            const std::string ext = pathExtension(items[i].name);
            if (!ext.empty()) name += "." + ext;
        }
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<ManagerBatchEntry> validateBatchRename(const std::vector<ManagerItem>& items,
                                                   const std::vector<std::string>& proposed, std::string_view base,
                                                   bool localChecks, const std::set<std::string>& stampedIDs,
                                                   const std::map<std::string, std::vector<std::string>>& proposedByKey,
                                                   const std::set<std::string>& occupiedKeys) {
    const std::string collision = platform::localized("Kolize názvu. Zvol jiný název nebo číslování.");
    std::vector<ManagerBatchEntry> entries;
    entries.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A list of names shorter than the items gives an empty name here, not a read past its
        // end.
        ManagerBatchEntry entry{items[i].id, items[i].name, i < proposed.size() ? proposed[i] : std::string(), {}};
        const std::string key = nameComparisonKey(entry.proposed);
        // The first test that applies decides the row's text. The base is tested on its own
        // because the additions can hide a bad one: an empty base in numbered mode proposes _001.
        if (!isValidItemName(base) || !isValidItemName(entry.proposed)) {
            entry.problem = platform::localized("Zadej platný název.");
        } else if (!localChecks) {
        } else if (!stampedIDs.count(entry.id)) {
            entry.problem = platform::localized("Tuto položku nelze bezpečně přejmenovat.");
        } else if (auto group = proposedByKey.find(key); group != proposedByKey.end() && group->second.size() > 1) {
            entry.problem = collision;
        } else if (isExactNameMatch(entry.proposed, entry.old)) {
        } else if (occupiedKeys.count(key)) {
            // Not reached by a row that keeps its exact name, which would otherwise collide with
            // its own key among the occupied ones.
            entry.problem = collision;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::size_t changedBatchEntryCount(const std::vector<ManagerBatchEntry>& entries) {
    std::size_t n = 0;
    for (const auto& e : entries) n += isExactNameMatch(e.proposed, e.old) ? 0 : 1;
    return n;
}

}  // namespace quillmere
