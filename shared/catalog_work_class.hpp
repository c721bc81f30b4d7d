#pragma once
// Work classes of catalog requests and the rule that admits a waiting request.
#include <cstdint>
#include <span>
#include <string_view>

namespace quillmere {

class CatalogWorkClass {
public:
    // In rank order: waiting mutations go first, transfers last.
    enum Value : std::uint8_t { mutation, metadata, transfer };

    constexpr CatalogWorkClass(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }
    constexpr operator Value() const { return value_; }

    // "mutation", "metadata" or "transfer" (written in log lines).
    std::string_view rawValue() const;

private:
    Value value_;
};

// Whether a request of class `candidate` may start while requests of the classes `running` run (one
// entry per running request). At most six run at once, the sixth only ever a mutation; at most three
// transfers; at most one mutation, which only another mutation can keep waiting.
bool canStart(std::span<const CatalogWorkClass> running, CatalogWorkClass candidate);

}  // namespace quillmere
