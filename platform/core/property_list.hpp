#pragma once
// Property lists as Finder tag data: an array of strings. The bytes are untrusted input.
#include <string>
#include <vector>

#include "platform/core/base64.hpp"
#include "platform/core/result.hpp"

namespace platform {

inline constexpr std::size_t kMaxTagDataBytes = 8192;

// Reads a binary or XML property list that holds an array of strings, of at most maxBytes bytes.
// Anything else fails with a data-corrupted decoding error.
Result<std::vector<std::string>> readStringArrayPropertyList(const Bytes& data,
                                                             std::size_t maxBytes = kMaxTagDataBytes);
// Writes a binary property list holding the array.
Bytes writeStringArrayPropertyList(const std::vector<std::string>& values);

}  // namespace platform
