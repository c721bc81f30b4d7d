#pragma once
// The applications offered for opening working copies of search results: the one the user chose
// last with "Vybrat jinou aplikaci…", then the installed known editors, none twice; the installed AI
// applications of "Sdílet do AI"; and the three menus over them as rows that the widgets draw.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/desktop/desktop_applications.hpp"
#include "platform/desktop/security_scope.hpp"
#include "platform/desktop/settings_store.hpp"

namespace quillmere {

inline constexpr std::string_view kLastExternalAppPathKey = "quillmere.lastExternalAppPath";
inline constexpr std::string_view kLastExternalAppBookmarkKey = "quillmere.lastExternalAppBookmark";

// The chooser of "Vybrat jinou aplikaci…": its message and its button.
inline constexpr std::string_view kChooseApplicationPrompt = "Otevřít v aplikaci";
inline constexpr std::string_view kChooseApplicationMessage = "Vyber aplikaci pro otevření vybraných souborů.";

struct ExternalAppTarget {
    std::filesystem::path url;  // the desktop entry (or executable); the identity in lists
    std::string name;
    std::string iconName;
    bool operator==(const ExternalAppTarget& o) const { return url == o.url && name == o.name; }
};

struct InstalledAIApp {
    std::string id;  // the bundle identifier of the table
    std::string name;
    std::filesystem::path url;
    std::string iconName;
    bool operator==(const InstalledAIApp&) const = default;
};

struct AIApplicationRow {
    std::string_view bundleIdentifier;
    std::string_view fallbackName;
};

// The 13 known editors, in menu order, and the 7 AI applications.
std::span<const std::string_view> knownEditorBundleIdentifiers();
std::span<const AIApplicationRow> aiApplicationTable();

// Where applications are looked up; tests give a temporary XDG_DATA_DIRS instead of another lookup.
struct ApplicationCatalog {
    std::function<std::optional<platform::DesktopApplication>(std::string_view bundleIdentifier)> byBundleIdentifier;
    std::function<platform::Result<platform::DesktopApplication>(const std::filesystem::path&)> atPath;
    static ApplicationCatalog system();
};

// The name shown for an application: its entry's Name, without a trailing ".app".
std::string applicationDisplayName(const platform::DesktopApplication& application);

std::vector<ExternalAppTarget> externalAppTargets(platform::SettingsStore& settings = platform::SettingsStore::shared(),
                                                  const ApplicationCatalog& catalog = ApplicationCatalog::system(),
                                                  platform::SecurityScope& scope = platform::SecurityScope::current());

std::vector<InstalledAIApp> installedAIApps(const ApplicationCatalog& catalog = ApplicationCatalog::system());

// What the open panel chose, checked (a desktop entry of type Application with a program that can be
// found, or an executable file) and remembered with its bookmark. A path that is no application
// fails and changes nothing stored.
platform::Result<std::filesystem::path> rememberExternalApplication(
    const std::filesystem::path& chosen, platform::SettingsStore& settings = platform::SettingsStore::shared(),
    const ApplicationCatalog& catalog = ApplicationCatalog::system(),
    platform::SecurityScope& scope = platform::SecurityScope::current());

// A row of a menu as the widgets draw it.
struct MenuRow {
    enum class Role { action, divider, submenu };
    std::string title{};
    std::string symbol{};    // a system symbol name, mapped to an icon by the widgets
    std::string iconName{};  // an application's own icon, when the row stands for one
    bool enabled = true;
    Role role = Role::action;
    std::function<void()> action{};
    std::vector<MenuRow> children{};  // of a submenu
    bool destructive = false;       // drawn as a destructive action
};

// The content of the open-in-application menus: one row per application, a divider when there are
// any, then "Vybrat jinou aplikaci…", which runs `chooseOther` (the open panel; it returns the
// remembered application or nothing) and then selects what it returned.
std::vector<MenuRow> openInAppMenuRows(const std::vector<ExternalAppTarget>& targets,
                                       std::function<void(const std::filesystem::path&)> onSelect,
                                       std::function<std::optional<std::filesystem::path>()> chooseOther);

// The button menu's label and look.
struct OpenInAppMenuButton {
    std::string title;
    std::string symbol = "arrow.up.forward.app.fill";
    bool prominent = false;
    bool enabled = true;
    double opacity = 1.0;  // 0.5 while disabled
    std::string help;
};
OpenInAppMenuButton openInAppMenuButton(std::string title, bool prominent, bool disabled);

// The context submenu "Otevřít v aplikaci".
MenuRow openInAppContextMenu(const std::vector<ExternalAppTarget>& targets, bool disabled,
                             std::function<void(const std::filesystem::path&)> onSelect,
                             std::function<std::optional<std::filesystem::path>()> chooseOther);
// The context submenu "Sdílet do AI"; absent when no AI application is installed.
std::optional<MenuRow> shareToAIContextMenu(const std::vector<InstalledAIApp>& apps, bool disabled,
                                            std::function<void(const std::filesystem::path&)> onSelect);

// The action that does nothing: the default of actions nobody gave.
void noAction();

}  // namespace quillmere
