#pragma once
#include <optional>

namespace platform {

// The emulated system major version: 27 everywhere unless a test set another.
int systemMajorVersion();
void setSystemMajorVersionForTesting(std::optional<int> version);

}  // namespace platform
