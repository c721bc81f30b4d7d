#include "platform/core/localization.hpp"

#include <libintl.h>

#include <cstdlib>
#include <string>

namespace platform {

// No catalog of the "quillmere" domain is installed yet, so no bindtextdomain() call: dgettext then
// answers with the key, the Czech text itself. A catalog needs bindtextdomain (and UTF-8 output via
// bind_textdomain_codeset) once, before the first lookup.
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
