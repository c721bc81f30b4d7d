/*
 * Turns JSON documents into text and back, and reads typed fields out of parsed objects. Text
 * comes from two routes, the recursive write over a Json tree and the streaming JsonWriter, which
 * share writeString and formatDouble so that both spell values alike. JsonWriter depends on call
 * order: each begin needs its matching end, and inside an object each value needs a key call
 * first. In JsonObjectReader the optional getters do the lookup and type check through find, and
 * the required ones turn an absent result into a key-not-found error.
 */
#include "platform/core/json.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/core/number_text.hpp"
#include "platform/core/text.hpp"

namespace platform {

namespace {

void writeString(std::string& out, std::string_view text) {
    // File names on Linux are bytes; text that is not UTF-8 is written repaired so that the
    // reader on the other side can still parse the document.
    std::string repaired;
    // `text` is repointed at `repaired`, so that string is declared outside this block: it has to
    // live until the last append below.
    if (!isValidUtf8(text)) {
        repaired = repairUtf8(text);
        text = repaired;
    }
    out += '"';
    // Runs of bytes that need no escape go out at once.
    std::size_t run = 0;
    // `run` is the start of the bytes not yet copied. For a"b the quote at i = 1 flushes "a", sets
    // run to 2 and adds the escape; the append after the loop then copies "b".
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and be
        // taken for control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        const char* escape = nullptr;
        switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '/': escape = "\\/"; break;
            case '\b': escape = "\\b"; break;
            case '\f': escape = "\\f"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            default:
                // This continues the for loop, not just the switch, so the byte joins the current
                // run. Control characters without a short form fall through with `escape` still
                // null.
                if (c >= 0x20) continue;
        }
        out.append(text, run, i - run);
        run = i + 1;
        if (escape) {
            out += escape;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

// Appends to `out` and calls itself for nested values, so stack use grows with the depth of the
// document.
void write(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        // Kept apart from the signed case: a value above the int64 maximum, such as
        // 18446744073709551615, would otherwise print as a negative number.
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: out += formatDouble(v.get<double>()); break;
        case Json::value_t::string: writeString(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ',';
                first = false;
                write(out, e);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                writeString(out, it.key());
                out += ':';
                write(out, it.value());
            }
            out += '}';
            break;
        }
        // Neither kind has a JSON spelling; null keeps the surrounding text parsable.
        case Json::value_t::binary:
        case Json::value_t::discarded: out += "null"; break;
    }
}

const char* typeName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "a Boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "a dictionary";
        default: return "null";
    }
}

// Gives, for example: Expected to decode a number for key "size" but found a string instead.
Error mismatch(std::string_view key, const char* expected, const Json& found) {
    return decodingTypeMismatch("Expected to decode " + std::string(expected) + " for key \"" + std::string(key) +
                                "\" but found " + typeName(found) + " instead.");
}

}  // namespace

// Runs before each key and value. For [1,2], beginArray pushes false; 1 finds false, writes no
// comma and sets it to true; 2 finds true and writes the comma. A value right after a key only
// clears afterKey_, since the key has already dealt with the comma. At the top level there is no
// container and nothing to separate.
void JsonWriter::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (started_.empty()) return;
    if (started_.back()) out_ += ',';
    started_.back() = true;
}

// separate must run before the push: the comma and the "has an element" mark belong to the
// enclosing container, not to the new one.
void JsonWriter::beginObject() {
    separate();
    out_ += '{';
    started_.push_back(false);
}

// Needs an open container, as pop_back on an empty vector is undefined. The enclosing container's
// mark was set when this one began, so the next sibling gets its comma.
void JsonWriter::endObject() {
    out_ += '}';
    started_.pop_back();
}

void JsonWriter::beginArray() {
    separate();
    out_ += '[';
    started_.push_back(false);
}

void JsonWriter::endArray() {
    out_ += ']';
    started_.pop_back();
}

// The key takes the comma between members, and afterKey_ then lets its value follow the colon
// directly.
void JsonWriter::key(std::string_view key) {
    separate();
    writeString(out_, key);
    out_ += ':';
    afterKey_ = true;
}

void JsonWriter::string(std::string_view text) {
    separate();
    writeString(out_, text);
}

void JsonWriter::integer(std::int64_t number) {
    separate();
    out_ += std::to_string(number);
}

void JsonWriter::number(double number) {
    separate();
    out_ += formatDouble(number);
}

void JsonWriter::boolean(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
}

std::string jsonDump(const Json& value) {
    std::string out;
    write(out, value);
    return out;
}

// With exceptions turned off, the parser returns a discarded value on bad input, which becomes an
// error here. Empty text and trailing characters after the document fail too.
Result<Json> jsonParse(std::string_view text) {
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return decodingDataCorrupted("The given data was not valid JSON.");
    return parsed;
}

// The "DecodingError" entry tells apart kinds that share a code: a type mismatch and corrupted
// data both use coderReadCorrupt.
Error decodingTypeMismatch(std::string description) {
    Error e = makeError(kDecodingErrorDomain, cocoa_error::coderReadCorrupt);
    e.userInfo["NSDebugDescription"] = std::move(description);
    e.userInfo["DecodingError"] = "typeMismatch";
    return e;
}

Error decodingKeyNotFound(std::string_view key) {
    Error e = makeError(kDecodingErrorDomain, cocoa_error::coderValueNotFound);
    e.userInfo["NSDebugDescription"] = "No value associated with key \"" + std::string(key) + "\".";
    e.userInfo["DecodingError"] = "keyNotFound";
    return e;
}

Error decodingValueNotFound(std::string_view key) {
    Error e = makeError(kDecodingErrorDomain, cocoa_error::coderValueNotFound);
    e.userInfo["NSDebugDescription"] = "Expected a value for key \"" + std::string(key) + "\" but found null instead.";
    e.userInfo["DecodingError"] = "valueNotFound";
    return e;
}

Error decodingDataCorrupted(std::string description) {
    Error e = makeError(kDecodingErrorDomain, cocoa_error::coderReadCorrupt);
    e.userInfo["NSDebugDescription"] = std::move(description);
    e.userInfo["DecodingError"] = "dataCorrupted";
    return e;
}

// Goes by the userInfo entry alone, not by domain or code, so a new kind of decoding error must
// set it to be recognised.
bool isDecodingError(const Error& e) { return e.userInfo.count("DecodingError") != 0; }

// The reader keeps the address of `value` and copies nothing, so the document must outlive it.
// Checking for an object here lets find search without checking again.
Result<JsonObjectReader> JsonObjectReader::make(const Json& value) {
    if (!value.is_object()) {
        return decodingTypeMismatch(std::string("Expected to decode a dictionary but found ") + typeName(value) +
                                    " instead.");
    }
    return JsonObjectReader(&value);
}

// Null counts as missing, which is why a required getter reports key-not-found for it. The
// returned pointer leads into the document and is good only while that stays alive and unchanged.
const Json* JsonObjectReader::find(std::string_view key) const {
    auto it = object_->find(std::string(key));
    if (it == object_->end() || it->is_null()) return nullptr;
    return &*it;
}

bool JsonObjectReader::has(std::string_view key) const { return find(key) != nullptr; }

// Three outcomes, shared by all the optional getters: an error for a wrong type, an empty optional
// for an absent key, or the value.
Result<std::optional<std::string>> JsonObjectReader::optionalString(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::optional<std::string>{};
    if (!v->is_string()) return mismatch(key, "a string", *v);
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::string> JsonObjectReader::string(std::string_view key) const {
    auto r = optionalString(key);
    if (!r) return r.error();
    // `!r` above means the read failed, `!*r` that it succeeded but found nothing. The other
    // required getters follow the same two steps.
    if (!*r) return decodingKeyNotFound(key);
    return std::move(**r);
}

Result<std::optional<long long>> JsonObjectReader::optionalInteger(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::optional<long long>{};
    // Checked first: is_number_integer() also holds for unsigned values, which would wrap.
    if (v->is_number_unsigned()) {
        // The parser stores non-negative integers as unsigned, so a plain 5 comes this way and
        // negative numbers take the signed branch below.
        const auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
            return decodingDataCorrupted("Number does not fit in a 64-bit integer.");
        }
        return std::optional<long long>(static_cast<long long>(u));
    }
    if (v->is_number_integer()) return std::optional<long long>(v->get<long long>());
    if (v->is_number_float()) {
        // 3.0 survives the round trip through long long and gives 3; 3.5 truncates to 3, compares
        // unequal and is refused. The 9.2e18 bounds lie just inside the 64-bit range.
        const double d = v->get<double>();
        // A JSON number such as 3.0 is a whole number and reads as an integer.
        // The range is checked before the cast, which is undefined outside it.
        if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<long long>(d))) {
            return std::optional<long long>(static_cast<long long>(d));
        }
        return decodingDataCorrupted("Parsed JSON number does not fit in an integer.");
    }
    return mismatch(key, "an integer", *v);
}

Result<long long> JsonObjectReader::integer(std::string_view key) const {
    auto r = optionalInteger(key);
    if (!r) return r.error();
    if (!*r) return decodingKeyNotFound(key);
    return **r;
}

// Integers are accepted as well and converted to double, so those beyond 2^53 can lose their last
// digits: 9007199254740993 reads as 9007199254740992.
Result<std::optional<double>> JsonObjectReader::optionalNumber(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::optional<double>{};
    if (!v->is_number()) return mismatch(key, "a number", *v);
    return std::optional<double>(v->get<double>());
}

Result<double> JsonObjectReader::number(std::string_view key) const {
    auto r = optionalNumber(key);
    if (!r) return r.error();
    if (!*r) return decodingKeyNotFound(key);
    return **r;
}

Result<std::optional<bool>> JsonObjectReader::optionalBoolean(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return std::optional<bool>{};
    if (!v->is_boolean()) return mismatch(key, "a Boolean", *v);
    return std::optional<bool>(v->get<bool>());
}

Result<bool> JsonObjectReader::boolean(std::string_view key) const {
    auto r = optionalBoolean(key);
    if (!r) return r.error();
    if (!*r) return decodingKeyNotFound(key);
    return **r;
}

// A value that is not a string is a type mismatch from optionalString; a string that does not
// decode is corrupted data.
Result<std::optional<Bytes>> JsonObjectReader::optionalBytes(std::string_view key) const {
    auto s = optionalString(key);
    if (!s) return s.error();
    if (!*s) return std::optional<Bytes>{};
    auto decoded = base64Decode(**s);
    if (!decoded) return decodingDataCorrupted("Encountered Data is not valid Base64.");
    return std::optional<Bytes>(std::move(*decoded));
}

Result<Bytes> JsonObjectReader::bytes(std::string_view key) const {
    auto r = optionalBytes(key);
    if (!r) return r.error();
    if (!*r) return decodingKeyNotFound(key);
    return std::move(**r);
}

// Reads through optionalNumber, so a date stored as a string fails as "a number" expected. 86400
// gives 2001-01-02 00:00 UTC.
Result<std::optional<Date>> JsonObjectReader::optionalDate(std::string_view key) const {
    auto n = optionalNumber(key);
    if (!n) return n.error();
    if (!*n) return std::optional<Date>{};
    return std::optional<Date>(dateFromSecondsSinceReferenceDate(**n));
}

Result<Date> JsonObjectReader::date(std::string_view key) const {
    auto r = optionalDate(key);
    if (!r) return r.error();
    if (!*r) return decodingKeyNotFound(key);
    return **r;
}

}  // namespace platform
