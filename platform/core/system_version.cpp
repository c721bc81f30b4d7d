/*
 * Answers 27 unless a positive override is stored; zero means none, so passing nullopt brings 27
 * back.
 */
#include "platform/core/system_version.hpp"

#include <atomic>

namespace platform {

namespace {
std::atomic<int> overrideVersion{0};
}

int systemMajorVersion() {
    const int v = overrideVersion.load(std::memory_order_relaxed);
    return v > 0 ? v : 27;
}

void setSystemMajorVersionForTesting(std::optional<int> version) {
    overrideVersion.store(version.value_or(0), std::memory_order_relaxed);
}

}  // namespace platform
