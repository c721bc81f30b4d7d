#pragma once
// What the Finder card of the main window shows for the model's state: the status row, hint, error and
// notice, the two onboarding steps while not connected, and the one action button. The widget only
// draws these items.
#include <optional>
#include <string>

#include "app/shell/quillmere_model.hpp"

namespace quillmere {

struct SymbolText {
    std::string text;
    std::string symbol;  // a system symbol name, mapped to an icon by the view
    bool operator==(const SymbolText&) const = default;
};

struct OnboardingSteps {
    SymbolText first;                       // "1. Povol přístup k Fotkám"
    std::optional<std::string> explanation; // only while access is not granted
    bool showAllowButton = false;           // "Povolit přístup k Fotkám": not granted and not refused
    bool allowButtonEnabled = false;        // not while connecting
    SymbolText second;                      // "2. Připoj Quillmere k Finderu"
    std::string secondText;
    bool operator==(const OnboardingSteps&) const = default;
};

struct FinderConnectionItems {
    SymbolText status;
    bool statusPositive = false;  // green while connected, secondary otherwise
    std::optional<std::string> hint;
    std::optional<std::string> error;   // the catalog error wins over the connection error
    std::optional<std::string> notice;
    std::optional<OnboardingSteps> steps;  // while not connected

    enum class Action { openPrivacySettings, connect };
    Action action = Action::connect;
    SymbolText actionLabel;
    bool actionEnabled = true;

    bool operator==(const FinderConnectionItems&) const = default;
};

FinderConnectionItems finderConnectionItems(const QuillmereModel& model);

// The connect button's title and symbol: "Otevřít ve Finderu" once registered, else "Připojit k Finderu".
SymbolText finderConnectionButtonLabel(const QuillmereModel& model);

}  // namespace quillmere
