#include "shared/catalog_reply.hpp"

#include <limits>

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

std::string encodeCatalogReply(const CatalogReply& reply) {
    // Written directly: the text of jsonDump(toJson(reply)) without building the document of a page.
    std::string text;
    platform::JsonWriter writer(text);
    writer.beginObject();
    writer.key("records");
    writer.beginArray();
    for (const CatalogRecord& record : reply.records) writeJson(writer, record);
    writer.endArray();
    if (reply.nextOffset) {
        writer.key("nextOffset");
        writer.integer(*reply.nextOffset);
    }
    if (reply.anchor) {
        writer.key("anchor");
        writer.string(*reply.anchor);
    }
    writer.key("hasPayload");
    writer.boolean(reply.hasPayload);
    if (reply.failure) {
        writer.key("failure");
        writer.beginObject();
        writer.key("domain");
        writer.string(reply.failure->domain);
        writer.key("code");
        writer.integer(reply.failure->code);
        writer.key("message");
        writer.string(reply.failure->message);
        writer.endObject();
    }
    writer.endObject();
    return text;
}

namespace {

// The members the reader knows, of the reply and of its records.
enum class Member : unsigned {
    none, unknown,
    records, nextOffset, anchor, hasPayload, failure,
    identifier, parent, filename, type, created, modified, documentSize, tagData, edits,
};

constexpr unsigned bitOf(Member m) { return 1u << static_cast<unsigned>(m); }

// Reads the reply as the server writes it straight into records, without a document in between.
// Whatever it does not expect (another type, a null where a value must be, a key given twice, a
// failure) makes it give up; the document path then reads the text and gives the exact answer, or
// the exact error.
class ReplyReader final : public nlohmann::json_sax<platform::Json> {
public:
    using Json = platform::Json;

    bool null() override {
        if (skipping()) return endOfSkippedValue();
        // Null reads as absent, which only the optional members allow.
        switch (member_) {
            case Member::nextOffset:
            case Member::anchor:
            case Member::failure:
            case Member::created:
            case Member::modified:
            case Member::documentSize:
            case Member::tagData:
            case Member::edits: member_ = Member::none; return true;
            default: return false;
        }
    }
    bool boolean(bool value) override {
        if (skipping()) return endOfSkippedValue();
        if (member_ != Member::hasPayload) return false;
        reply_.hasPayload = value;
        member_ = Member::none;
        return true;
    }
    bool number_integer(number_integer_t value) override {
        if (skipping()) return endOfSkippedValue();
        return integerValue(value);
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (skipping()) return endOfSkippedValue();
        if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return false;
        return integerValue(static_cast<std::int64_t>(value));
    }
    bool number_float(number_float_t value, const string_t&) override {
        if (skipping()) return endOfSkippedValue();
        // Whole numbers written as floats are left to the document path.
        return dateValue(value);
    }
    bool string(string_t& value) override {
        if (skipping()) return endOfSkippedValue();
        switch (member_) {
            case Member::anchor: reply_.anchor = std::move(value); break;
            case Member::identifier: record_.identifier = std::move(value); break;
            case Member::parent: record_.parent = std::move(value); break;
            case Member::filename: record_.filename = std::move(value); break;
            case Member::type: record_.type = std::move(value); break;
            case Member::tagData: {
                auto decoded = platform::base64Decode(value);
                if (!decoded) return false;
                record_.tagData = std::move(*decoded);
                break;
            }
            default: return false;
        }
        member_ = Member::none;
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (skipping()) return ++skipDepth_, true;
        if (level_ == Level::start) {
            level_ = Level::reply;
            return true;
        }
        if (level_ == Level::records && member_ == Member::none) {
            level_ = Level::record;
            record_ = CatalogRecord{};
            recordSeen_ = 0;
            return true;
        }
        return false;
    }
    bool key(string_t& name) override {
        if (skipping()) return true;
        const Member member = level_ == Level::reply ? replyMember(name) : recordMember(name);
        if (member == Member::unknown) {
            skipDepth_ = 1;  // the value that follows is read past
            return true;
        }
        unsigned& seen = level_ == Level::reply ? replySeen_ : recordSeen_;
        if (seen & bitOf(member)) return false;
        seen |= bitOf(member);
        member_ = member;
        return true;
    }
    bool end_object() override {
        if (skipping()) return endOfSkippedContainer();
        if (level_ == Level::record) {
            constexpr unsigned required = bitOf(Member::identifier) | bitOf(Member::parent) |
                                          bitOf(Member::filename) | bitOf(Member::type);
            if ((recordSeen_ & required) != required) return false;
            reply_.records.push_back(std::move(record_));
            level_ = Level::records;
            return true;
        }
        if (level_ != Level::reply) return false;
        constexpr unsigned required = bitOf(Member::records) | bitOf(Member::hasPayload);
        if ((replySeen_ & required) != required) return false;
        level_ = Level::done;
        return true;
    }
    bool start_array(std::size_t) override {
        if (skipping()) return ++skipDepth_, true;
        if (level_ != Level::reply || member_ != Member::records) return false;
        level_ = Level::records;
        member_ = Member::none;
        return true;
    }
    bool end_array() override {
        if (skipping()) return endOfSkippedContainer();
        if (level_ != Level::records) return false;
        level_ = Level::reply;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool complete() const { return level_ == Level::done; }
    CatalogReply take() { return std::move(reply_); }

private:
    enum class Level { start, reply, records, record, done };

    static Member replyMember(std::string_view name) {
        if (name == "records") return Member::records;
        if (name == "nextOffset") return Member::nextOffset;
        if (name == "anchor") return Member::anchor;
        if (name == "hasPayload") return Member::hasPayload;
        if (name == "failure") return Member::failure;
        return Member::unknown;
    }
    static Member recordMember(std::string_view name) {
        if (name == "identifier") return Member::identifier;
        if (name == "parent") return Member::parent;
        if (name == "filename") return Member::filename;
        if (name == "type") return Member::type;
        if (name == "created") return Member::created;
        if (name == "modified") return Member::modified;
        if (name == "documentSize") return Member::documentSize;
        if (name == "tagData") return Member::tagData;
        if (name == "edits") return Member::edits;
        return Member::unknown;
    }

    bool integerValue(std::int64_t value) {
        switch (member_) {
            case Member::nextOffset: reply_.nextOffset = value; break;
            case Member::documentSize: record_.documentSize = value; break;
            case Member::edits: record_.edits = CollectionEdits{value}; break;
            case Member::created:
            case Member::modified: return dateValue(static_cast<double>(value));
            default: return false;
        }
        member_ = Member::none;
        return true;
    }
    bool dateValue(double seconds) {
        if (member_ == Member::created) {
            record_.created = platform::dateFromSecondsSinceReferenceDate(seconds);
        } else if (member_ == Member::modified) {
            record_.modified = platform::dateFromSecondsSinceReferenceDate(seconds);
        } else {
            return false;
        }
        member_ = Member::none;
        return true;
    }

    bool skipping() const { return skipDepth_ > 0; }
    // A scalar ends a skipped member's value when it is that value itself.
    bool endOfSkippedValue() {
        if (skipDepth_ == 1) skipDepth_ = 0;
        return true;
    }
    bool endOfSkippedContainer() {
        if (--skipDepth_ == 1) skipDepth_ = 0;
        return true;
    }

    CatalogReply reply_;
    CatalogRecord record_;
    Level level_ = Level::start;
    Member member_ = Member::none;
    unsigned replySeen_ = 0;
    unsigned recordSeen_ = 0;
    int skipDepth_ = 0;  // 1: the next value is skipped; more: inside a skipped container
};

}  // namespace

platform::Result<CatalogReply> decodeCatalogReply(std::string_view text) {
    ReplyReader reader;
    if (platform::Json::sax_parse(text.begin(), text.end(), &reader) && reader.complete()) return reader.take();
    auto json = platform::jsonParse(text);
    if (!json) return json.error();
    return catalogReplyFromJson(*json);
}

}  // namespace quillmere
