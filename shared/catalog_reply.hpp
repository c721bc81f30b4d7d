#pragma once
// The one answer of the catalog server to one request, and its JSON form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/core/json.hpp"
#include "platform/core/result.hpp"
#include "shared/catalog_record.hpp"

namespace quillmere {

struct CatalogReply {
    // An error as it crosses between the programs: its domain, code and description.
    struct Failure {
        std::string domain;
        std::int64_t code = 0;
        std::string message;

        // The failure of an error the server met.
        static Failure fromError(const platform::Error& error);
        // The error again, with the same domain, code and description and nothing else.
        platform::Error nsError() const;

        bool operator==(const Failure&) const = default;
    };

    std::vector<CatalogRecord> records;
    std::optional<std::int64_t> nextOffset;  // only when more entries follow
    std::optional<std::string> anchor;
    bool hasPayload = false;                 // the mailbox holds a "payload" file
    std::optional<Failure> failure;

    // The reply for a failed request: no records, offset, anchor or payload.
    static CatalogReply failed(const platform::Error& error);

    bool operator==(const CatalogReply&) const = default;
};

platform::Json toJson(const CatalogReply::Failure& failure);
platform::Result<CatalogReply::Failure> catalogReplyFailureFromJson(const platform::Json& json);

platform::Json toJson(const CatalogReply& reply);
platform::Result<CatalogReply> catalogReplyFromJson(const platform::Json& json);
std::string encodeCatalogReply(const CatalogReply& reply);
platform::Result<CatalogReply> decodeCatalogReply(std::string_view text);

}  // namespace quillmere
