/*
 * Converts between a list of strings and property-list bytes by way of libplist. Reading checks
 * the size and the leading bytes, picks the binary or the XML parser from them, and then walks the
 * parsed array; one unsuitable element rejects the whole list. Writing produces the binary form,
 * whichever form was read before.
 */
#include "platform/core/property_list.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/core/json.hpp"
#include "platform/core/text.hpp"

namespace platform {

namespace {

// Freeing a root node frees its items too, so only roots belong in a PlistPtr; items fetched from
// an array are borrowed.
struct PlistDeleter {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

Error corrupted(const char* why) { return decodingDataCorrupted(std::string("The given data was not a valid property list: ") + why); }

// Skips a UTF-8 byte order mark and white space, then compares the opening. substr stops at the
// end of the text, so short input simply does not match.
bool looksLikeXml(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    return text.substr(0, 5) == "<?xml" || text.substr(0, 6) == "<plist" || text.substr(0, 9) == "<!DOCTYPE";
}

}  // namespace

Result<std::vector<std::string>> readStringArrayPropertyList(const Bytes& data, std::size_t maxBytes) {
    // Sizes are checked before the parser sees a byte: the data comes from outside.
    if (data.empty()) return corrupted("empty");
    // The second test keeps the cast to the parser's 32-bit length from truncating, even when a
    // caller passes a larger maxBytes.
    if (data.size() > maxBytes || data.size() > UINT32_MAX) return corrupted("too large");
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const auto length = static_cast<uint32_t>(data.size());
    plist_t raw = nullptr;
    if (text.substr(0, 8) == "bplist00") {
        // The smallest binary property list is the header, one object and the 32-byte trailer.
        if (data.size() < 8 + 1 + 32) return corrupted("truncated");
        plist_from_bin(text.data(), length, &raw);
    } else if (looksLikeXml(text)) {
        plist_from_xml(text.data(), length, &raw);
    } else {
        return corrupted("unknown format");
    }
    // Takes ownership before the checks, so the early returns below free the tree. raw is still
    // null when parsing produced nothing.
    PlistPtr root(raw);
    if (!root) return corrupted("unreadable");
    if (plist_get_node_type(root.get()) != PLIST_ARRAY) return corrupted("not an array");
    const uint32_t count = plist_array_get_size(root.get());
    std::vector<std::string> values;
    values.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(root.get(), i);
        if (!item || plist_get_node_type(item) != PLIST_STRING) return corrupted("an element is not a string");
        uint64_t size = 0;
        // Points into the node, which root keeps alive. The explicit size carries embedded NULs
        // into s, where the check below can find them.
        const char* value = plist_get_string_ptr(item, &size);
        if (!value) return corrupted("an element is not a string");
        std::string s(value, static_cast<std::size_t>(size));
        if (!isValidUtf8(s)) return corrupted("an element is not valid text");
        // The writer takes C strings: a NUL inside a tag would not survive being written again.
        if (s.find('\0') != std::string::npos) return corrupted("an element holds a NUL character");
        values.push_back(std::move(s));
    }
    return values;
}

Bytes writeStringArrayPropertyList(const std::vector<std::string>& values) {
    PlistPtr array(plist_new_array());
    // Appending hands the new node to the array, which frees it later.
    for (const auto& v : values) plist_array_append_item(array.get(), plist_new_string(v.c_str()));
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(array.get(), &out, &length);
    Bytes bytes;
    // Without output from the library the result is empty; otherwise the bytes are copied before
    // its buffer is released.
    if (out) {
        bytes.assign(reinterpret_cast<const uint8_t*>(out), reinterpret_cast<const uint8_t*>(out) + length);
        plist_to_bin_free(out);
    }
    return bytes;
}

}  // namespace platform
