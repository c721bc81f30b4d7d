#pragma once
#include <string>
#include <string_view>

namespace platform {

// The text for the current localisation, looked up with the Czech text as key (gettext domain
// "quillmere"); the Czech text itself when there is no translation.
std::string localized(std::string_view czechText);
// "cs" unless the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) names another language.
std::string preferredLocalization();

}  // namespace platform
