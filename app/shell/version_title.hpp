#pragma once
#include <string>

namespace quillmere {

// "Quillmere v<short version> (build <build>)" from the build's information values; a missing key
// gives "1.0" for the version and "1" for the build, each on its own.
std::string versionTitle();
// "<short version> (<build>)", as the About dialog shows it.
std::string versionText();

}  // namespace quillmere
