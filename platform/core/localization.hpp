#pragma once
#include <string>
#include <string_view>

namespace platform {

// The text for the current localisation, looked up with the Czech text as key (gettext domain
// "quillmere"); the Czech text itself when there is no translation.
std::string localized(std::string_view czechText);
// The localised form of a counted text for the number `n`. The key is the form for 0 and for 5 or
// more ("Smazáno %lld položek."); Czech has forms of its own for one, for two to four and for
// decimals, which ICU's plural rules choose. A key without such forms is looked up as it is.
std::string localizedPlural(std::string_view key, double n);
// "cs" unless the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) names another language.
std::string preferredLocalization();

}  // namespace platform
