/*
 * Gives the work classes their text and decides whether one more request may start. It keeps no
 * record of what runs, so the answer is only as current as the list passed in.
 */
#include "shared/catalog_work_class.hpp"

#include <algorithm>

namespace quillmere {

namespace {
constexpr std::size_t kMaxRunning = 6;         // the sixth only ever a mutation
constexpr std::size_t kMaxBeforeMutationOnly = 5;
constexpr std::size_t kMaxTransfers = 3;
}  // namespace

std::string_view CatalogWorkClass::rawValue() const {
    switch (value_) {
        case mutation: return "mutation";
        case metadata: return "metadata";
        case transfer: return "transfer";
    }
    // Reached only when `value_` matches no enumerator.
    return "metadata";
}

bool canStart(std::span<const CatalogWorkClass> running, CatalogWorkClass candidate) {
    const std::size_t n = running.size();
    if (n >= kMaxRunning) return false;
    auto count = [&](CatalogWorkClass::Value v) {
        return static_cast<std::size_t>(
            std::count_if(running.begin(), running.end(), [v](CatalogWorkClass c) { return c.value() == v; }));
    };
    // With three transfers and two metadata requests running, n is 5: another metadata request is
    // refused, but a mutation starts, as its case does not test the limit of five.
    switch (candidate.value()) {
        case CatalogWorkClass::transfer:
            return n < kMaxBeforeMutationOnly && count(CatalogWorkClass::transfer) < kMaxTransfers;
        case CatalogWorkClass::metadata:
            return n < kMaxBeforeMutationOnly;
        case CatalogWorkClass::mutation:
            return count(CatalogWorkClass::mutation) == 0;
    }
    return false;
}

}  // namespace quillmere
