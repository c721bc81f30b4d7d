#pragma once
// Strict standard Base64 (RFC 4648 section 4): padding required, no whitespace, no other characters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Bytes = std::vector<std::uint8_t>;

std::string base64Encode(const std::uint8_t* data, std::size_t size);
std::string base64Encode(const Bytes& bytes);
std::string base64Encode(std::string_view bytes);
// Absent for any text that is not canonical padded Base64 (the empty text decodes to no bytes).
std::optional<Bytes> base64Decode(std::string_view text);

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace platform
