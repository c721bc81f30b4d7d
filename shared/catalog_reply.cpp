/*
 * Converts a catalog reply to and from JSON text, and an error to and from the failure a reply can
 * carry. Encoding streams the text out without a document. Decoding tries ReplyReader first, one
 * forward pass that fills the records directly; if that gives up, the whole text is parsed into a
 * document and catalogReplyFromJson decides on the answer or the error. What the first pass
 * returns is not checked again, so it may accept only input that the document path would read to
 * the same reply. A change to a member has to be made in both encoders and both readers.
 */
#include "shared/catalog_reply.hpp"

#include <charconv>
#include <cmath>
#include <optional>

namespace quillmere {

CatalogReply::Failure CatalogReply::Failure::fromError(const platform::Error& error) {
    return Failure{error.domain, static_cast<std::int64_t>(error.code), error.message};
}

// The way back from fromError. Only these three values travel in a reply, so whatever else an
// error holds keeps its default.
platform::Error CatalogReply::Failure::nsError() const {
    platform::Error error;
    error.domain = domain;
    error.code = static_cast<long>(code);
    error.message = message;
    return error;
}

// The record list stays empty but is still encoded as an empty array, since both readers insist on
// that member.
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

// All three members are required, and the first one that is missing or has the wrong type decides
// the error.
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

// "records" and "hasPayload" are written in every reply; the other members appear only when they
// have a value.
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
        // One bad record fails the whole reply, so a caller does not get a shortened page that
        // looks complete.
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
    // A reply that carries a failure still decodes successfully. The error of this result means
    // only that the JSON could not be read, so callers have to look at the failure member as well.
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
    // Written inline with the same three members as toJson for a failure; the two have to change
    // together.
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

// Reads the reply as the server writes it, straight into records and without a JSON document in
// between: on a page of 512 records the parser library's lexer alone took longer than the rest of
// the client's work. It reads strict JSON and only the forms it knows; at anything else (another
// type, a float where an integer goes, a null where a value must be, a key given twice, a failure,
// text that is not JSON) it gives up, and the reply is read through the document, which then gives
// the exact answer or the exact error.
class ReplyReader {
public:
    // Keeps two pointers into the caller's text and copies nothing, so the text must outlive the
    // reader. Reading moves the start pointer forward for good, which makes a reader good for one
    // call of read().
    explicit ReplyReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // An empty result means that this path does not handle the text, not that the text is wrong.
    // Members may come in any order.
    std::optional<CatalogReply> read() {
        CatalogReply reply;
        space();
        if (!take('{')) return std::nullopt;
        // Each flag says that the key was seen, not that it had a value: a null "nextOffset"
        // followed by a second "nextOffset" also gives up.
        bool records = false, nextOffset = false, anchor = false, hasPayload = false, failure = false;
        bool first = true;
        while (true) {
            space();
            if (take('}')) break;
            // Every member but the first needs a comma before it. A key must follow the comma, so
            // a trailing comma as in {"hasPayload":true,} gives up when the closing brace is met
            // instead of a quote.
            if (!first && !(take(',') && (space(), true))) return std::nullopt;
            first = false;
            std::string key;
            if (!string(key) || !colon()) return std::nullopt;
            if (key == "records") {
                // The flag is tested before the list is read, otherwise a second "records" would
                // append to the records of the first.
                if (records || !recordList(reply.records)) return std::nullopt;
                records = true;
            } else if (key == "nextOffset") {
                if (nextOffset || !optionalInteger(reply.nextOffset)) return std::nullopt;
                nextOffset = true;
            } else if (key == "anchor") {
                if (anchor) return std::nullopt;
                anchor = true;
                // A null anchor is left empty, the same as one that is not there.
                if (!null()) {
                    std::string value;
                    if (!string(value)) return std::nullopt;
                    reply.anchor = std::move(value);
                }
            } else if (key == "hasPayload") {
                if (hasPayload || !boolean(reply.hasPayload)) return std::nullopt;
                hasPayload = true;
            } else if (key == "failure") {
                // Failures are rare and small: the document path reads them.
                if (failure || !null()) return std::nullopt;
                failure = true;
            } else if (!skipValue(0)) {
                return std::nullopt;
            }
        }
        space();
        // Text after the closing brace gives up, as does a reply without one of the two members
        // that the document path requires too.
        if (p_ != end_ || !records || !hasPayload) return std::nullopt;
        return reply;
    }

private:
    // Bounds the recursion of skipValue, so deeply nested input cannot use up the stack. Anything
    // deeper is left to the document path.
    static constexpr int kMaxDepth = 64;

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // Moves on only when the character matches, so after a failed take the caller can try another
    // character at the same place.
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool colon() {
        space();
        if (!take(':')) return false;
        space();
        return true;
    }
    // The length is compared first, so nothing past the end is read. What follows the word is not
    // looked at: in "nullx" the word matches, and the caller then stops at the "x", where it needs
    // a comma or a closing bracket.
    bool word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }
    bool null() { return word("null"); }
    bool boolean(bool& value) {
        // The comma expression stores the value and then returns true. With neither word present,
        // the value is left untouched.
        if (word("true")) return value = true, true;
        if (word("false")) return value = false, true;
        return false;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Reads four hex digits, the highest first: "00e9" becomes 0xE9. The position moves only once
    // all four are valid.
    bool hex4(std::uint32_t& value) {
        if (end_ - p_ < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(p_[i]);
            if (d < 0) return false;
            value = value << 4 | static_cast<std::uint32_t>(d);
        }
        p_ += 4;
        return true;
    }
    // Expects a code point up to 0x10FFFF that is no surrogate, which the escape handling in
    // string() ensures. 0xE9, for example, becomes the two bytes 0xC3 0xA9.
    static void appendUtf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // The length of the well-formed UTF-8 sequence of a byte of 0x80 or more at p_, or 0.
    std::size_t utf8Sequence() const {
        const auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
        const std::ptrdiff_t left = end_ - p_;
        const auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
        const unsigned char c = b(0);
        // 0xC0 and 0xC1 are left out because they could only start an overlong form of an ASCII
        // character.
        if (in(c, 0xC2, 0xDF)) return left >= 2 && in(b(1), 0x80, 0xBF) ? 2 : 0;
        if (in(c, 0xE0, 0xEF)) {
            if (left < 3) return 0;
            // The second byte has a narrower range after two lead bytes: 0xE0 needs at least 0xA0,
            // or the form would be overlong, and 0xED allows at most 0x9F, or it would encode a
            // surrogate.
            const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
            return in(b(1), lo, hi) && in(b(2), 0x80, 0xBF) ? 3 : 0;
        }
        if (in(c, 0xF0, 0xF4)) {
            if (left < 4) return 0;
            // Here the narrower range rules out overlong forms after 0xF0 and code points above
            // 0x10FFFF after 0xF4.
            const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
            return in(b(1), lo, hi) && in(b(2), 0x80, 0xBF) && in(b(3), 0x80, 0xBF) ? 4 : 0;
        }
        // What is left cannot start a sequence: stray continuation bytes, 0xC0, 0xC1, and 0xF5
        // upwards.
        return 0;
    }
    // A JSON string, escapes resolved.
    bool string(std::string& out) {
        if (!take('"')) return false;
        // Clearing first lets callers use one buffer for key after key.
        out.clear();
        while (true) {
            // Plain bytes go over in runs.
            const char* run = p_;
            while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) {
                if (static_cast<unsigned char>(*p_) < 0x80) {
                    ++p_;
                } else {
                    const std::size_t n = utf8Sequence();
                    if (n == 0) return false;
                    p_ += n;
                }
            }
            // The run stopped at a quote, a backslash, a control character or the end of the text.
            // It is copied before that is looked at, so the output keeps its order.
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return false;
            if (*p_ == '"') {
                ++p_;
                return true;
            }
            if (*p_ != '\\') return false;  // a control character
            ++p_;
            if (p_ == end_) return false;
            switch (*p_++) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    std::uint32_t c = 0;
                    if (!hex4(c)) return false;
                    // The second half of a surrogate pair may not come first.
                    if (c >= 0xDC00 && c <= 0xDFFF) return false;
                    if (c >= 0xD800 && c <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(out, c);
                    break;
                }
                default: return false;
            }
        }
    }

    // A number token as JSON writes it: its text, and whether it has a fraction or an exponent.
    bool numberToken(std::string_view& token, bool& whole) {
        const char* start = p_;
        take('-');
        // No digit may follow a leading zero. Of "012" only the "0" is taken, and the caller then
        // fails at the "1".
        if (take('0')) {
        } else if (p_ != end_ && *p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        whole = true;
        if (take('.')) {
            // Decided by how the number is written, not by its value: "1.0" is not whole, so
            // integer() refuses it.
            whole = false;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (!take('+')) take('-');
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        token = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }
    // Whole numbers of up to 18 digits only, which fit any 64-bit integer; the document path takes
    // the rest.
    bool integer(std::int64_t& value) {
        std::string_view token;
        bool whole = false;
        // The minus sign counts towards the 18 characters, so a negative number has at most 17
        // digits. Longer tokens give up even where they would still fit.
        if (!numberToken(token, whole) || !whole || token.size() > 18) return false;
        return std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc{};
    }
    bool optionalInteger(std::optional<std::int64_t>& value) {
        // Null counts as read and leaves the value as it was, which is empty for a fresh record or
        // reply.
        if (null()) return true;
        std::int64_t v = 0;
        if (!integer(v)) return false;
        value = v;
        return true;
    }
    bool optionalDate(std::optional<platform::Date>& value) {
        if (null()) return true;
        std::string_view token;
        bool whole = false;
        if (!numberToken(token, whole)) return false;
        double seconds = 0;
        // A date without a fraction, such as 721692800, is read as an integer and widened
        // afterwards; one with a fraction or an exponent is read as a double directly.
        if (whole) {
            std::int64_t v = 0;
            if (token.size() > 18 || std::from_chars(token.data(), token.data() + token.size(), v).ec != std::errc{}) {
                return false;
            }
            seconds = static_cast<double>(v);
        } else {
            const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), seconds);
            // The number must use up the whole token and be finite, or no date is made from it.
            if (ec != std::errc{} || end != token.data() + token.size() || !std::isfinite(seconds)) return false;
        }
        value = platform::dateFromSecondsSinceReferenceDate(seconds);
        return true;
    }

    // Any JSON value, read and dropped (members the reader does not know).
    bool skipValue(int depth) {
        // The test for the end has to come before the switch, which reads the current character.
        if (depth > kMaxDepth || p_ == end_) return false;
        // Strings are resolved in full even though they are dropped, so that a bad escape or bad
        // UTF-8 in an unknown member still makes the reader give up.
        std::string text;
        switch (*p_) {
            case '"': return string(text);
            case 't': return word("true");
            case 'f': return word("false");
            case 'n': return null();
            case '[': {
                ++p_;
                space();
                if (take(']')) return true;
                while (true) {
                    // After a comma another value must follow, so "[1,]" fails here at the closing
                    // bracket.
                    if (!skipValue(depth + 1)) return false;
                    space();
                    if (take(']')) return true;
                    if (!take(',')) return false;
                    space();
                }
            }
            case '{': {
                ++p_;
                space();
                if (take('}')) return true;
                while (true) {
                    if (!string(text) || !colon() || !skipValue(depth + 1)) return false;
                    space();
                    if (take('}')) return true;
                    if (!take(',')) return false;
                    space();
                }
            }
            default: {
                // The parser refuses a number whose value is out of range; so does the reader, for
                // every number it does not read exactly.
                std::string_view token;
                bool whole = false;
                if (!numberToken(token, whole)) return false;
                if (whole && token.size() <= 18) return true;
                double value = 0;
                const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
                // "1e999" is well formed as a token but out of range for a double, so it is
                // refused here.
                return ec == std::errc{} && end == token.data() + token.size() && std::isfinite(value);
            }
        }
    }

    bool recordList(std::vector<CatalogRecord>& records) {
        if (!take('[')) return false;
        space();
        if (take(']')) return true;
        while (true) {
            CatalogRecord record;
            // Records read before a bad one are already in the list, but read() then returns
            // nothing and they are dropped with its reply.
            if (!recordObject(record)) return false;
            records.push_back(std::move(record));
            space();
            if (take(']')) return true;
            if (!take(',')) return false;
            space();
        }
    }

    bool recordObject(CatalogRecord& record) {
        if (!take('{')) return false;
        // One bit for each member, so that a single number can hold which ones have been seen.
        enum : unsigned {
            identifier = 1, parent = 2, filename = 4, type = 8, created = 16, modified = 32,
            documentSize = 64, tagData = 128, edits = 256,
        };
        unsigned seen = 0;
        // Returns false when the member was seen before. In the branches below it stands in front
        // of the read, so a repeated key ends the reading before it can overwrite the first value.
        const auto once = [&](unsigned member) {
            if (seen & member) return false;
            seen |= member;
            return true;
        };
        std::string key;
        bool first = true;
        while (true) {
            space();
            if (take('}')) break;
            if (!first && !(take(',') && (space(), true))) return false;
            first = false;
            if (!string(key) || !colon()) return false;
            bool ok = true;
            if (key == "identifier") {
                ok = once(identifier) && string(record.identifier);
            } else if (key == "parent") {
                ok = once(parent) && string(record.parent);
            } else if (key == "filename") {
                ok = once(filename) && string(record.filename);
            } else if (key == "type") {
                ok = once(type) && string(record.type);
            } else if (key == "created") {
                ok = once(created) && optionalDate(record.created);
            } else if (key == "modified") {
                ok = once(modified) && optionalDate(record.modified);
            } else if (key == "documentSize") {
                ok = once(documentSize) && optionalInteger(record.documentSize);
            } else if (key == "tagData") {
                ok = once(tagData);
                if (ok && !null()) {
                    std::string text;
                    // A value that is no string and a string that is not valid Base64 both end up
                    // as an empty optional, and either one makes the reader give up.
                    auto decoded = string(text) ? platform::base64Decode(text) : std::nullopt;
                    ok = decoded.has_value();
                    if (ok) record.tagData = std::move(*decoded);
                }
            } else if (key == "edits") {
                std::optional<std::int64_t> value;
                ok = once(edits) && optionalInteger(value);
                // A null leaves the edits empty, which is not the same as edits with a raw value
                // of 0.
                if (ok && value) record.edits = CollectionEdits{*value};
            } else {
                ok = skipValue(1);
            }
            if (!ok) return false;
        }
        // The four bits add up to 15. A record without "type" reaches only 7 under this mask and
        // is refused. Only presence is checked, so an empty string passes, and the other five
        // members may be missing.
        constexpr unsigned required = identifier | parent | filename | type;
        return (seen & required) == required;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

platform::Result<CatalogReply> decodeCatalogReply(std::string_view text) {
    // Whatever the fast reader had gathered is dropped when it gives up, and the parser starts
    // again at the beginning of the text. Unusual but valid input therefore costs a second pass,
    // not an error.
    if (auto reply = ReplyReader(text).read()) return std::move(*reply);
    auto json = platform::jsonParse(text);
    if (!json) return json.error();
    return catalogReplyFromJson(*json);
}

}  // namespace quillmere
