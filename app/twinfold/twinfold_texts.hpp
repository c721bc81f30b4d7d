#pragma once
// Texts of the two-pane window: localised keys with "%lld" (a count) and "%@" (a text) placeholders, and
// byte counts as the file manager shows them.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace quillmere {

using TextArgument = std::variant<long long, std::string>;

// Looks the key up in the localisation and replaces its placeholders, in order, by the arguments: "%lld"
// by a plain decimal integer and "%@" by a text. The last count picks the key's plural form.
std::string localizedFormat(std::string_view key, std::initializer_list<TextArgument> arguments);

// A file-style byte count in the current locale: bytes below 1 000, then decimal kB, MB, GB and TB.
// Named apart from the search window's own, which links into the same program.
std::string managerByteCountText(std::int64_t bytes);

}  // namespace quillmere
