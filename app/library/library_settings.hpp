#pragma once
// Settings about the library that more than one window reads.
#include <string_view>

namespace quillmere {

// Whether the windows may delete photos and videos from the library (off until the user allows it).
inline constexpr std::string_view kAllowDeleteAssetsKey = "quillmere.allowDeleteAssets";

}  // namespace quillmere
