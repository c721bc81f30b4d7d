#pragma once
// The settings window without its widgets: what each control shows for the model and the stored
// settings, and the texts of the three sections.
#include <optional>
#include <string>
#include <string_view>

#include "app/library/library_settings.hpp"
#include "app/shell/app_appearance.hpp"
#include "platform/desktop/login_item.hpp"
#include "platform/desktop/settings_store.hpp"

namespace quillmere {

class QuillmereModel;


struct SettingsFormItems {
    bool launchAtLogin = false;       // on while enabled or waiting for approval
    bool showsApprovalNote = false;   // only while waiting for approval
    std::optional<std::string> loginError;
    bool connectFinderAtStartup = false;
    AppAppearance appearance = AppAppearance::system;
    AppColorTheme theme = AppColorTheme::blue;
    bool allowDeleteAssets = false;
};

SettingsFormItems settingsFormItems(const QuillmereModel& model, const platform::SettingsStore& settings);

bool launchAtLoginShownOn(platform::LoginItemStatus status);

// The section texts.
namespace settings_text {
inline constexpr std::string_view startupHeader = "Spuštění a Finder";
inline constexpr std::string_view launchAtLogin = "Spustit Quillmere po přihlášení";
inline constexpr std::string_view approvalNote =
    "Spuštění potvrď v Nastavení systému → Obecné → Přihlašovací položky a rozšíření.";
inline constexpr std::string_view connectAtStartup = "Při spuštění automaticky připojit k Finderu";
inline constexpr std::string_view connectNote =
    "Připojení běží na pozadí, bez otevření okna Finderu. Přístup k Fotkám povol nejdřív v aplikaci.";
inline constexpr std::string_view appearanceHeader = "Vzhled a barvy";
inline constexpr std::string_view appearanceMode = "Režim vzhledu";
inline constexpr std::string_view colorTheme = "Barevná škála";
inline constexpr std::string_view fileManagementHeader = "Správa souborů";
inline constexpr std::string_view allowDelete = "Povolit mazání položek z knihovny Fotek";
inline constexpr std::string_view deleteNote =
    "Ve výchozím stavu je mazání vypnuté. Po zapnutí se v okně filtrů a ve Twinfoldu zpřístupní mazání "
    "položek z Fotek. Systém si vždy vyžádá potvrzení a položky přesune do alba Nedávno smazané.";
}  // namespace settings_text

}  // namespace quillmere
