#include "shared/catalog_reply.hpp"

namespace quillmere {

CatalogReply::Failure CatalogReply::Failure::fromError(const platform::Error& error) {
    return Failure{error.domain, static_cast<std::int64_t>(error.code), error.message};
}

platform::Error CatalogReply::Failure::nsError() const {
    platform::Error error;
    error.domain = domain;
    error.code = static_cast<long>(code);
    error.message = message;
    return error;
}

CatalogReply CatalogReply::failed(const platform::Error& error) {
    CatalogReply reply;
    reply.failure = Failure::fromError(error);
    return reply;
}

platform::Json toJson(const CatalogReply::Failure& failure) {
    platform::Json json = platform::Json::object();
    json["domain"] = failure.domain;
    json["code"] = failure.code;
    json["message"] = failure.message;
    return json;
}

platform::Result<CatalogReply::Failure> catalogReplyFailureFromJson(const platform::Json& json) {
    auto reader = platform::JsonObjectReader::make(json);
    if (!reader) return reader.error();
    auto domain = reader->string("domain");
    if (!domain) return domain.error();
    auto code = reader->integer("code");
    if (!code) return code.error();
    auto message = reader->string("message");
    if (!message) return message.error();
    return CatalogReply::Failure{std::move(*domain), *code, std::move(*message)};
}

platform::Json toJson(const CatalogReply& reply) {
    platform::Json json = platform::Json::object();
    platform::Json records = platform::Json::array();
    for (const CatalogRecord& record : reply.records) records.push_back(toJson(record));
    json["records"] = std::move(records);
    if (reply.nextOffset) json["nextOffset"] = *reply.nextOffset;
    if (reply.anchor) json["anchor"] = *reply.anchor;
    json["hasPayload"] = reply.hasPayload;
    if (reply.failure) json["failure"] = toJson(*reply.failure);
    return json;
}

platform::Result<CatalogReply> catalogReplyFromJson(const platform::Json& json) {
    auto reader = platform::JsonObjectReader::make(json);
    if (!reader) return reader.error();
    CatalogReply reply;

    const platform::Json* records = reader->find("records");
    if (!records) return platform::decodingKeyNotFound("records");
    if (!records->is_array()) {
        return platform::decodingTypeMismatch("Expected to decode an array for key \"records\" but found another "
                                              "type instead.");
    }
    reply.records.reserve(records->size());
    for (const platform::Json& element : *records) {
        auto record = catalogRecordFromJson(element);
        if (!record) return record.error();
        reply.records.push_back(std::move(*record));
    }

    auto nextOffset = reader->optionalInteger("nextOffset");
    if (!nextOffset) return nextOffset.error();
    reply.nextOffset = *nextOffset;
    auto anchor = reader->optionalString("anchor");
    if (!anchor) return anchor.error();
    reply.anchor = std::move(*anchor);
    auto hasPayload = reader->boolean("hasPayload");
    if (!hasPayload) return hasPayload.error();
    reply.hasPayload = *hasPayload;
    if (const platform::Json* failure = reader->find("failure")) {
        auto decoded = catalogReplyFailureFromJson(*failure);
        if (!decoded) return decoded.error();
        reply.failure = std::move(*decoded);
    }
    return reply;
}

std::string encodeCatalogReply(const CatalogReply& reply) { return platform::jsonDump(toJson(reply)); }

platform::Result<CatalogReply> decodeCatalogReply(std::string_view text) {
    auto json = platform::jsonParse(text);
    if (!json) return json.error();
    return catalogReplyFromJson(*json);
}

}  // namespace quillmere
