/*
 * Derives the whole content of the Finder card from the model's current state without changing the
 * model. The Photos access steers the first onboarding step and the action button, while
 * connected() decides the status symbol and whether the steps appear. The button's label comes
 * from finderConnectionButtonLabel, which the menu bar's connect row uses too, unless access was
 * refused.
 */
#include "app/shell/finder_connection_section.hpp"

#include "platform/core/localization.hpp"

namespace quillmere {

using platform::localized;

SymbolText finderConnectionButtonLabel(const QuillmereModel& model) {
    return {model.registered() ? localized("Otevřít ve Finderu") : localized("Připojit k Finderu"),
            "arrow.up.right.square.fill"};
}

FinderConnectionItems finderConnectionItems(const QuillmereModel& model) {
    FinderConnectionItems items;
    // Two separate tests, since a status may be neither granted nor refused; that is the case in
    // which the allow button shows.
    const bool granted = accessGranted(model.authorization());
    const bool refused = accessRefused(model.authorization());

    const bool failing = model.catalogError() || model.connectionError();
    // Either error replaces the status text, but the symbol follows connected() alone.
    items.status.text = failing ? localized("Připojení vyžaduje pozornost") : model.statusText();
    items.status.symbol = model.connected() ? "checkmark.circle.fill" : "circle.dotted";
    items.statusPositive = model.connected();

    // Waiting for the user to enable the extension comes before the connected hint; with neither,
    // the hint stays empty.
    if (model.awaitingEnable()) {
        items.hint = localized("V okně Finderu klikni na Povolit (Enable).");
    } else if (model.connected()) {
        items.hint = localized("Při práci ve Finderu nech Quillmere spuštěný. Okno můžeš zavřít.");
    }
    items.error = model.catalogError() ? model.catalogError() : model.connectionError();
    items.notice = model.finderNotice();

    if (!model.connected()) {
        OnboardingSteps steps;
        steps.first = {localized("1. Povol přístup k Fotkám"), granted ? "checkmark.circle.fill" : "1.circle"};
        if (!granted) {
            // The settings button below opens the library's own access dialog, not a system page.
            steps.explanation = localized(
                "Až se systém zeptá, povol přístup ke knihovně Fotky. Pokud jsi ho zamítl, změň volbu tlačítkem "
                "„Otevřít Nastavení“.");
            // Access is already known to be missing here, so testing for refusal is enough.
            steps.showAllowButton = !refused;
            steps.allowButtonEnabled = !model.connecting();
        }
        steps.second = {localized("2. Připoj Quillmere k Finderu"), "2.circle"};
        steps.secondText = localized(
            "Klikni na Připojit k Finderu a v postranním panelu Finderu otevři Quillmere v části Umístění. Pokud se "
            "objeví tlačítko Povolit, potvrď ho.");
        items.steps = std::move(steps);
    }

    // After a refusal the button leads to the settings instead of connecting, and stays enabled
    // even while a connection attempt runs.
    if (refused) {
        items.action = FinderConnectionItems::Action::openPrivacySettings;
        items.actionLabel = {localized("Otevřít Nastavení"), "gearshape"};
        items.actionEnabled = true;
    } else {
        items.action = FinderConnectionItems::Action::connect;
        items.actionLabel = finderConnectionButtonLabel(model);
        items.actionEnabled = !model.connecting();
    }
    return items;
}

}  // namespace quillmere
