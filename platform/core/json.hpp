#pragma once
// JSON with the house rules: compact output, keys in insertion (declaration) order, absent optionals
// left out, dates as seconds since 2001-01-01 UTC, bytes as standard Base64, "/" written as "\/",
// doubles written with a fractional part, unknown keys ignored when reading.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/base64.hpp"
#include "platform/core/date.hpp"
#include "platform/core/result.hpp"

namespace platform {

using Json = nlohmann::ordered_json;

std::string jsonDump(const Json& value);
// A parse failure is a data-corrupted decoding error.
Result<Json> jsonParse(std::string_view text);

// Decoding errors (Cocoa domain): type mismatch and data corrupted are 4864, key or value not found 4865.
Error decodingTypeMismatch(std::string description);
Error decodingKeyNotFound(std::string_view key);
Error decodingValueNotFound(std::string_view key);
Error decodingDataCorrupted(std::string description);
bool isDecodingError(const Error& e);

inline Json jsonDate(Date d) { return Json(secondsSinceReferenceDate(d)); }
inline Json jsonBytes(const Bytes& b) { return Json(base64Encode(b)); }

// Writes JSON text straight into a string, without a document in between: the same text that
// jsonDump gives for the document with the same members in the same order. For large messages,
// where building the document would cost more than writing it.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The key of the next member of the object being written.
    void key(std::string_view key);
    void string(std::string_view text);
    void integer(std::int64_t number);
    void number(double number);
    void boolean(bool flag);
    void date(Date d) { number(secondsSinceReferenceDate(d)); }
    void bytes(const Bytes& b) { string(base64Encode(b)); }

private:
    // A comma before every element of a container but its first; none right after a key.
    void separate();

    std::string& out_;
    std::vector<bool> started_;  // per open container: whether it has an element yet
    bool afterKey_ = false;
};

// Readers of one object's fields. A missing key or a null value reads as absent for the optional
// forms and as key-not-found for the required ones; a value of the wrong JSON type is a type mismatch.
class JsonObjectReader {
public:
    // Fails with a type mismatch when `value` is not an object.
    static Result<JsonObjectReader> make(const Json& value);

    bool has(std::string_view key) const;
    Result<std::string> string(std::string_view key) const;
    Result<std::optional<std::string>> optionalString(std::string_view key) const;
    Result<long long> integer(std::string_view key) const;
    Result<std::optional<long long>> optionalInteger(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<std::optional<double>> optionalNumber(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> optionalBoolean(std::string_view key) const;
    Result<Bytes> bytes(std::string_view key) const;
    Result<std::optional<Bytes>> optionalBytes(std::string_view key) const;
    Result<Date> date(std::string_view key) const;
    Result<std::optional<Date>> optionalDate(std::string_view key) const;
    // The raw value, or nullptr when missing or null.
    const Json* find(std::string_view key) const;

private:
    explicit JsonObjectReader(const Json* object) : object_(object) {}
    const Json* object_;
};

}  // namespace platform
