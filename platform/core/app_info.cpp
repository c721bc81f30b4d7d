/*
 * Looks up application info values by key, from a table fixed at build time or from a replacement
 * set for tests; one mutex guards both access paths.
 */
#include "platform/core/app_info.hpp"

#include <mutex>

#include "platform/core/app_info_values.hpp"

namespace platform {

namespace {
std::mutex mutex;
std::optional<std::map<std::string, std::string>> testValues;

const std::map<std::string, std::string>& builtIn() {
    static const std::map<std::string, std::string> values{
        {"QuillmereAppGroup", QUILLMERE_INFO_APP_GROUP},
        {"QuillmereWebsiteURL", QUILLMERE_INFO_WEBSITE_URL},
        {"CFBundleShortVersionString", QUILLMERE_INFO_SHORT_VERSION},
        {"CFBundleVersion", QUILLMERE_INFO_BUILD_VERSION},
    };
    return values;
}
}  // namespace

std::optional<std::string> infoValue(std::string_view key) {
    std::lock_guard lock(mutex);
    // A test table replaces the built-in one entirely: keys it lacks are absent, with no fallback.
    const auto& values = testValues ? *testValues : builtIn();
    auto it = values.find(std::string(key));
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// Passing nullopt brings the built-in values back.
void setInfoDictionaryForTesting(std::optional<std::map<std::string, std::string>> values) {
    std::lock_guard lock(mutex);
    testValues = std::move(values);
}

}  // namespace platform
