#include "platform/core/localization.hpp"

#include <libintl.h>

#include <cstdlib>
#include <string>

namespace platform {

std::string localized(std::string_view czechText) {
    const std::string key(czechText);
    const char* translated = dgettext("quillmere", key.c_str());
    return translated ? std::string(translated) : key;
}

std::string preferredLocalization() {
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string value(v);
        if (value == "C" || value == "POSIX" || value.rfind("C.", 0) == 0) continue;
        const auto end = value.find_first_of("_.@:");
        return value.substr(0, end);
    }
    return "cs";
}

}  // namespace platform
