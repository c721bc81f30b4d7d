/*
 * Lines up the items of two panes by name and puts into words what is known about each row.
 * groupByComparisonKey sorts each side into groups, buildComparisonRows joins the groups of both
 * sides into ordered rows, and comparisonLabel and comparisonCellText turn a row into text. Names,
 * kinds, sizes and dates are all that is compared, so even the best label says the contents were
 * not verified.
 */
#include "app/twinfold/manager_comparison.hpp"

#include <algorithm>
#include <chrono>

#include "app/twinfold/manager_names.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"

namespace quillmere {

std::map<std::string, std::vector<ManagerItem>> groupByComparisonKey(const std::vector<ManagerItem>& items) {
    std::map<std::string, std::vector<ManagerItem>> groups;
    // Items with the same key stay in listing order, which decides the names comparisonCellText
    // shows.
    for (const auto& item : items) groups[nameComparisonKey(item.name)].push_back(item);
    return groups;
}

std::vector<ManagerComparison> buildComparisonRows(const std::vector<ManagerItem>& left,
                                                   const std::vector<ManagerItem>& right) {
    auto l = groupByComparisonKey(left);
    auto r = groupByComparisonKey(right);
    std::vector<std::string> keys;
    for (const auto& [k, v] : l) keys.push_back(k);
    for (const auto& [k, v] : r) {
        // Keys found on both sides are already in the list. A second entry would give a second
        // row, and its groups would already have been moved out by the first.
        if (!l.count(k)) keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end(),
              [](const std::string& a, const std::string& b) { return platform::localizedStandardCompare(a, b) < 0; });
    std::vector<ManagerComparison> rows;
    rows.reserve(keys.size());
    for (const auto& key : keys) {
        ManagerComparison row{key, {}, {}};
        if (auto it = l.find(key); it != l.end()) row.left = std::move(it->second);
        if (auto it = r.find(key); it != r.end()) row.right = std::move(it->second);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string comparisonLabel(const std::vector<ManagerItem>& left, const std::vector<ManagerItem>& right,
                            bool leftCapped, bool rightCapped) {
    using platform::localized;
    // Comes before the other tests because with several items on a side there is no telling which
    // two to compare.
    if (left.size() > 1 || right.size() > 1) return localized("Více položek se stejným názvem");
    if (left.empty() && leftCapped) return localized("Vlevo nejsou zobrazeny všechny položky; neporovnáno");
    if (right.empty() && rightCapped) return localized("Vpravo nejsou zobrazeny všechny položky; neporovnáno");
    if (left.empty()) return localized("Jen vpravo");
    if (right.empty()) return localized("Jen vlevo");
    const ManagerItem& a = left.front();
    const ManagerItem& b = right.front();
    if (a.isDirectory != b.isDirectory) return localized("Jiný druh položky");
    if (a.isDirectory) return localized("Název složky se shoduje; obsah neporovnán");
    // A size missing on either side skips this test; the row can then still differ by date, or
    // ends as a name match only.
    if (a.byteSize && b.byteSize && *a.byteSize != *b.byteSize) return localized("Jiná velikost");
    if (a.modifiedDate && b.modifiedDate) {
        // Taking the smaller from the larger keeps the difference positive whichever side is
        // newer. Exactly 2 seconds still passes as the same date, 3 seconds does not.
        const auto diff = *a.modifiedDate > *b.modifiedDate ? *a.modifiedDate - *b.modifiedDate
                                                            : *b.modifiedDate - *a.modifiedDate;
        if (diff > std::chrono::seconds(2)) return localized("Jiné datum změny");
    }
    if (!a.byteSize || !b.byteSize) return localized("Název se shoduje; obsah neověřen");
    return localized("Název a velikost se shodují; obsah neověřen");
}

std::string comparisonCellText(const std::vector<ManagerItem>& items) {
    if (items.empty()) return "\u2014";
    std::string out;
    const std::size_t shown = items.size() <= 3 ? items.size() : 3;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += "\n";
        out += items[i].name;
    }
    // Five items show three names and then +2.
    if (items.size() > 3) out += "\n+" + std::to_string(items.size() - 3);
    return out;
}

}  // namespace quillmere
