#pragma once
#include <string>
#include <string_view>

namespace platform {

// A new random UUID in its upper-case text form, 36 characters.
std::string newUuidString();
// True for a 36-character UUID text (either case).
bool isUuidString(std::string_view text);

}  // namespace platform
