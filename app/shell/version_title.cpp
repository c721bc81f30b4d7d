/*
 * Builds the two version strings from the application's information values, both through one
 * lookup that supplies a fallback.
 */
#include "app/shell/version_title.hpp"

#include "platform/core/app_info.hpp"

namespace quillmere {

namespace {

// Only an absent key takes the fallback; a value that is present but empty is returned as it is.
std::string infoOr(const char* key, const char* fallback) {
    auto value = platform::infoValue(key);
    return value ? *value : std::string(fallback);
}

}  // namespace

std::string versionTitle() {
    return "Quillmere v" + infoOr("CFBundleShortVersionString", "1.0") + " (build " + infoOr("CFBundleVersion", "1") +
           ")";
}

std::string versionText() {
    return infoOr("CFBundleShortVersionString", "1.0") + " (" + infoOr("CFBundleVersion", "1") + ")";
}

}  // namespace quillmere
