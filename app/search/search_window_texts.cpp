/*
 * Looks up texts by their Czech key and puts counts into the placeholders; the deletion texts use
 * a separate singular wording for exactly one item.
 */
#include "app/search/search_window_texts.hpp"

#include "platform/core/localization.hpp"

namespace quillmere {

std::string countedText(std::string_view key, std::initializer_list<long long> counts) {
    // Without counts the plural form is chosen for 0; with {3, 5} it is chosen for 5.
    std::string text = platform::localizedPlural(key, counts.size() ? static_cast<double>(*(counts.end() - 1)) : 0);
    static constexpr std::string_view kPlaceholder = "%lld";
    std::size_t from = 0;
    for (long long n : counts) {
        std::size_t at = text.find(kPlaceholder, from);
        if (at == std::string::npos) break;
        std::string digits = std::to_string(n);
        text.replace(at, kPlaceholder.size(), digits);
        // The search goes on behind the inserted digits: with 12 put in at position 7 it resumes
        // at 9, so each count fills the next placeholder.
        from = at + digits.size();
    }
    return text;
}

std::string deleteConfirmationTitle(long long n) {
    if (n == 1) return platform::localized("Smazat vybranou položku z Fotek?");
    return countedText("Smazat %lld vybraných položek z Fotek?", {n});
}

std::string deleteConfirmationButtonTitle(long long n) {
    if (n == 1) return platform::localized("Smazat z Fotek");
    return countedText("Smazat %lld položek", {n});
}

std::string deleteConfirmationMessage() {
    return platform::localized(
        "Systém si ještě vyžádá potvrzení a přesune položky do alba Nedávno smazané v knihovně Fotky.");
}

}  // namespace quillmere
