#pragma once
// Comparison of the two panes by name: rows of the items of both sides that share a name's comparison
// key, and the status and cell texts of a row. Works on the listed rows only.
#include <map>
#include <string>
#include <vector>

#include "app/twinfold/manager_item.hpp"

namespace quillmere {

struct ManagerComparison {
    std::string id;  // the comparison key of the name
    std::vector<ManagerItem> left;
    std::vector<ManagerItem> right;
    bool operator==(const ManagerComparison&) const = default;
};

std::map<std::string, std::vector<ManagerItem>> groupByComparisonKey(const std::vector<ManagerItem>& items);
std::vector<ManagerComparison> buildComparisonRows(const std::vector<ManagerItem>& left,
                                                   const std::vector<ManagerItem>& right);
// The status of a row. A side that lists only part of its folder (`leftCapped`, `rightCapped`) cannot
// tell that a name is missing there, so such a row is not judged.
std::string comparisonLabel(const std::vector<ManagerItem>& left, const std::vector<ManagerItem>& right,
                            bool leftCapped = false, bool rightCapped = false);
std::string comparisonCellText(const std::vector<ManagerItem>& items);

}  // namespace quillmere
