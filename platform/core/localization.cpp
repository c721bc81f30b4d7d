/*
 * Turns Czech source texts into the text to show, with the Czech text itself serving as the lookup
 * key. Plain texts go straight to gettext. Counted texts first pass through a table of Czech
 * forms, where ICU's plural category for the number picks one, and the chosen form is then looked
 * up in gettext like a plain text. Placeholders such as %lld come back unfilled, so putting the
 * numbers in is left to the caller. The language name is worked out separately, from environment
 * variables alone.
 */
#include "platform/core/localization.hpp"

#include <libintl.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace platform {

// No catalog of the "quillmere" domain is installed yet, so no bindtextdomain() call: dgettext then
// answers with the key, the Czech text itself. A catalog needs bindtextdomain (and UTF-8 output via
// bind_textdomain_codeset) once, before the first lookup.
std::string localized(std::string_view czechText) {
    // dgettext needs a NUL-terminated string, which a string_view does not promise. It may also
    // return this very pointer when there is no translation, so the result is copied before the
    // key goes away.
    const std::string key(czechText);
    const char* translated = dgettext("quillmere", key.c_str());
    return translated ? std::string(translated) : key;
}

namespace {

// The Czech forms of the counted texts, by ICU's plural category; the key itself is the "other"
// form. "many" is the form for decimals (1,5 položky).
struct PluralForms {
    const char* one;
    const char* few;
    const char* many;
};

// Keys are matched byte for byte, spaces and punctuation included, so rewording a text at its
// caller without changing it here silently loses its plural forms. The string_view keys point at
// literals, which live as long as the program. Where a preposition fixes the case, as in "pro
// export" or "z", the few form equals the key.
const std::map<std::string_view, PluralForms>& czechPluralForms() {
    static const std::map<std::string_view, PluralForms> forms = {
        {"Smazat %lld položek z knihovny Fotky? Najdeš je v albu Nedávno smazané.",
         {"Smazat %lld položku z knihovny Fotky? Najdeš ji v albu Nedávno smazané.",
          "Smazat %lld položky z knihovny Fotky? Najdeš je v albu Nedávno smazané.",
          "Smazat %lld položky z knihovny Fotky? Najdeš je v albu Nedávno smazané."}},
        {"Smazat %lld vybraných položek z Fotek?",
         {"Smazat %lld vybranou položku z Fotek?", "Smazat %lld vybrané položky z Fotek?",
          "Smazat %lld vybrané položky z Fotek?"}},
        {"Smazat %lld vybraných položek?",
         {"Smazat %lld vybranou položku?", "Smazat %lld vybrané položky?", "Smazat %lld vybrané položky?"}},
        {"Smazat %lld položek", {"Smazat %lld položku", "Smazat %lld položky", "Smazat %lld položky"}},
        {"Vyber cílovou složku pro export %lld položek z výsledků filtru.",
         {"Vyber cílovou složku pro export %lld položky z výsledků filtru.",
          "Vyber cílovou složku pro export %lld položek z výsledků filtru.",
          "Vyber cílovou složku pro export %lld položky z výsledků filtru."}},
        {"Importováno %lld položek do alba ve Fotkách.",
         {"Importována %lld položka do alba ve Fotkách.", "Importovány %lld položky do alba ve Fotkách.",
          "Importováno %lld položky do alba ve Fotkách."}},
        {"Přesunuto %lld položek do cílového alba.",
         {"Přesunuta %lld položka do cílového alba.", "Přesunuty %lld položky do cílového alba.",
          "Přesunuto %lld položky do cílového alba."}},
        {"Přidáno %lld položek do cílového alba.",
         {"Přidána %lld položka do cílového alba.", "Přidány %lld položky do cílového alba.",
          "Přidáno %lld položky do cílového alba."}},
        {"Přesunuto %lld položek.",
         {"Přesunuta %lld položka.", "Přesunuty %lld položky.", "Přesunuto %lld položky."}},
        {"Zkopírováno %lld položek.",
         {"Zkopírována %lld položka.", "Zkopírovány %lld položky.", "Zkopírováno %lld položky."}},
        {"Smazáno %lld položek.", {"Smazána %lld položka.", "Smazány %lld položky.", "Smazáno %lld položky."}},
        {"Exportováno %lld originálů do %@.",
         {"Exportován %lld originál do %@.", "Exportovány %lld originály do %@.",
          "Exportováno %lld originálu do %@."}},
        {"Zobrazeno prvních %lld z %lld položek.",
         {"Zobrazeno prvních %lld z %lld položky.", "Zobrazeno prvních %lld z %lld položek.",
          "Zobrazeno prvních %lld z %lld položky."}},
        {" zaindexovaných položek · ",
         {" zaindexovaná položka · ", " zaindexované položky · ", " zaindexované položky · "}},
        {" položek, ", {" položka, ", " položky, ", " položky, "}},
    };
    return forms;
}

// Czech rules, since the forms above are Czech: a catalog of another language brings its own.
std::string czechPluralCategory(double n) {
    // Built once, on the first call. If ICU cannot supply the rules, the pointer stays null and
    // every number counts as "other", which yields the key form.
    static const std::unique_ptr<icu::PluralRules> rules = [] {
        // ICU calls do nothing when handed a failed status, so it has to start as U_ZERO_ERROR.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::PluralRules> r(icu::PluralRules::forLocale(icu::Locale("cs"), status));
        return U_SUCCESS(status) ? std::move(r) : nullptr;
    }();
    if (!rules) return "other";
    std::string category;
    rules->select(n).toUTF8String(category);
    return category;
}

}  // namespace

std::string localizedPlural(std::string_view key, double n) {
    const auto& forms = czechPluralForms();
    const auto found = forms.find(key);
    if (found == forms.end()) return localized(key);
    // For "Smazáno %lld položek.", 1 gives "Smazána %lld položka.", 3 gives "Smazány %lld
    // položky.", 1.5 gives "Smazáno %lld položky.", and 0 or 5 falls through to the key.
    const std::string category = czechPluralCategory(n);
    if (category == "one") return localized(found->second.one);
    if (category == "few") return localized(found->second.few);
    if (category == "many") return localized(found->second.many);
    return localized(key);
}

std::string preferredLocalization() {
    // The first variable that names a language wins. Unset, empty and C or POSIX values are passed
    // over, not taken as an answer: LC_ALL=C with LANG=en_US.UTF-8 gives "en".
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string value(v);
        if (value == "C" || value == "POSIX" || value.rfind("C.", 0) == 0) continue;
        // Keeps the bare language: "cs_CZ.UTF-8" becomes "cs", and the LANGUAGE list "de:en"
        // becomes "de". With no separator, end is npos and the whole value stays.
        const auto end = value.find_first_of("_.@:");
        return value.substr(0, end);
    }
    return "cs";
}

}  // namespace platform
