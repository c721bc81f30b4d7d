/*
 * Builds the lists of external applications for opening files and turns them into menu rows. Both
 * list functions look up fixed identifier tables through an ApplicationCatalog and drop repeated
 * paths. The remembered choice makes a round trip through two settings keys:
 * rememberExternalApplication writes a path and a bookmark, and externalAppTargets reads them back
 * to put that application first. The menu functions work only on finished lists and callbacks, so
 * they touch neither settings nor catalog.
 */
#include "app/shell/external_app_targets.hpp"

#include <sys/stat.h>

#include <array>
#include <set>

#include "platform/core/base64.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

// Table order is menu order. The size is part of the type: with fewer entries than 13 the rest
// would become empty identifiers that still get looked up.
constexpr std::array<std::string_view, 13> kEditors{
    "com.adobe.LightroomClassicCC7", "com.adobe.mas.lightroomCC",       "com.adobe.Photoshop",
    "com.captureone.captureone16",   "com.phaseone.captureone15",       "com.seriflabs.affinityphoto2",
    "com.apple.pixelmator",          "com.pixelmatorteam.pixelmator.x", "org.darktable",
    "com.apple.Preview",             "com.apple.QuickTimePlayerX",      "com.apple.FinalCut",
    "com.blackmagic-design.DaVinciResolve"};

// Order decides which row wins when two identifiers lead to the same application. Both Ollama
// identifiers may resolve to one path, and then only the first is listed.
constexpr std::array<AIApplicationRow, 7> kAI{{{"com.openai.chat", "ChatGPT"},
                                               {"com.anthropic.claudefordesktop", "Claude"},
                                               {"com.google.gemini", "Gemini"},
                                               {"ai.perplexity.mac", "Perplexity"},
                                               {"ai.elementlabs.lmstudio", "LM Studio"},
                                               {"com.electron.ollama", "Ollama"},
                                               {"ai.ollama.ollama", "Ollama"}}};

// Works on the text alone, so "/a/./b/../c" becomes "/a/c" without touching the disk. Symbolic
// links are not resolved, and two links to one application count as different paths.
fs::path standardized(const fs::path& p) { return p.lexically_normal(); }

// Follows symbolic links and accepts directories too. Any stat error, including a denied path,
// counts as absent.
bool fileExists(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Repeats until no suffix is left: "Foo.app.app" gives "Foo", and a bare ".app" gives an empty
// string, which installedAIApps replaces with its fallback name.
std::string withoutAppSuffix(std::string name) {
    while (name.size() >= 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
    return name;
}

}  // namespace

std::span<const std::string_view> knownEditorBundleIdentifiers() { return kEditors; }
std::span<const AIApplicationRow> aiApplicationTable() { return kAI; }

ApplicationCatalog ApplicationCatalog::system() {
    ApplicationCatalog c;
    c.byBundleIdentifier = [](std::string_view id) { return platform::applicationForBundleIdentifier(id); };
    c.atPath = [](const fs::path& p) { return platform::applicationAtPath(p); };
    return c;
}

std::string applicationDisplayName(const platform::DesktopApplication& application) {
    return withoutAppSuffix(application.name);
}

// The remembered application comes first, then the installed editors in table order. An editor
// that is also the remembered one keeps only the first place. A remembered path that no longer
// exists is skipped, but its settings stay stored.
std::vector<ExternalAppTarget> externalAppTargets(platform::SettingsStore& settings, const ApplicationCatalog& catalog,
                                                  platform::SecurityScope& scope) {
    std::vector<ExternalAppTarget> out;
    std::set<fs::path> offered;
    if (auto stored = settings.string(kLastExternalAppPathKey); stored && !stored->empty()) {
        const fs::path pathURL = standardized(*stored);
        std::optional<fs::path> resolved;
        bool stale = false;
        // Each step may fail quietly: a missing, undecodable or unresolvable bookmark leaves
        // `resolved` empty, and the stored path is used instead.
        if (auto data = settings.string(kLastExternalAppBookmarkKey)) {
            if (auto bytes = platform::base64Decode(*data)) {
                if (auto r = platform::resolveBookmark(*bytes)) {
                    resolved = r->path;
                    stale = r->stale;
                }
            }
        }
        // A fresh bookmark wins over the stored path, so its resolved location is used even if the
        // two differ. A stale one is ignored in favour of the path.
        const fs::path candidate = stale ? pathURL : resolved.value_or(pathURL);
        // Must be opened before the existence check and stay alive through the catalog lookup,
        // since both read the candidate.
        platform::ScopedSecurityAccess access(candidate, scope);
        if (fileExists(candidate)) {
            offered.insert(standardized(candidate));
            ExternalAppTarget t;
            t.url = candidate;
            if (auto app = catalog.atPath(candidate)) {
                t.name = applicationDisplayName(*app);
                t.iconName = app->iconName;
            } else {
                // The file exists but the catalog does not accept it as an application, so it is
                // still offered under its file name, with no icon.
                t.name = withoutAppSuffix(candidate.filename().string());
            }
            out.push_back(std::move(t));
        }
    }
    for (std::string_view bundle : kEditors) {
        auto app = catalog.byBundleIdentifier(bundle);
        if (!app) continue;
        const fs::path url = standardized(app->path);
        // insert reports false for a path already offered, which covers the remembered application
        // as well as two identifiers sharing one entry.
        if (!offered.insert(url).second) continue;
        out.push_back(ExternalAppTarget{url, applicationDisplayName(*app), app->iconName});
    }
    return out;
}

std::vector<InstalledAIApp> installedAIApps(const ApplicationCatalog& catalog) {
    std::vector<InstalledAIApp> out;
    std::set<fs::path> listed;
    for (const auto& row : kAI) {
        auto app = catalog.byBundleIdentifier(row.bundleIdentifier);
        // The missing case is tested first, so insert never dereferences an empty result. The kept
        // row carries the identifier that matched first.
        if (!app || !listed.insert(app->path).second) continue;
        std::string name = applicationDisplayName(*app);
        if (name.empty()) name = std::string(row.fallbackName);
        out.push_back(InstalledAIApp{std::string(row.bundleIdentifier), std::move(name), app->path, app->iconName});
    }
    return out;
}

// Everything that can reject the choice happens before the first write, so a failed lookup leaves
// the previous application remembered.
platform::Result<fs::path> rememberExternalApplication(const fs::path& chosen, platform::SettingsStore& settings,
                                                       const ApplicationCatalog& catalog,
                                                       platform::SecurityScope& scope) {
    platform::ScopedSecurityAccess access(chosen, scope);
    auto app = catalog.atPath(chosen);
    if (!app) return app.error();
    auto bookmark = platform::makeBookmark(chosen);
    if (auto s = settings.setString(kLastExternalAppPathKey, chosen.string()); !s) return s.error();
    // Without a new bookmark the old one has to go: externalAppTargets prefers a resolved bookmark
    // to the path and would otherwise bring back the previous application.
    if (bookmark) {
        (void)settings.setString(kLastExternalAppBookmarkKey, platform::base64Encode(*bookmark));
    } else {
        (void)settings.remove(kLastExternalAppBookmarkKey);
    }
    return chosen;
}

// Two targets give four rows: two applications, the divider and the chooser. With no targets the
// chooser stands alone. Rows own copies of the callbacks and paths, so they may outlive `targets`.
std::vector<MenuRow> openInAppMenuRows(const std::vector<ExternalAppTarget>& targets,
                                       std::function<void(const fs::path&)> onSelect,
                                       std::function<std::optional<fs::path>()> chooseOther) {
    std::vector<MenuRow> rows;
    for (const auto& t : targets) {
        MenuRow row;
        row.title = t.name;
        row.iconName = t.iconName;
        row.action = [onSelect, url = t.url] {
            if (onSelect) onSelect(url);
        };
        rows.push_back(std::move(row));
    }
    if (!targets.empty()) {
        MenuRow divider;
        divider.role = MenuRow::Role::divider;
        rows.push_back(std::move(divider));
    }
    MenuRow other;
    other.title = platform::localized("Vybrat jinou aplikaci…");
    other.symbol = "plus.app";
    // A cancelled chooser returns nothing and the row then does nothing. An empty `chooseOther` is
    // tolerated in the same way.
    other.action = [onSelect, chooseOther] {
        if (!chooseOther) return;
        if (auto url = chooseOther(); url && onSelect) onSelect(*url);
    };
    rows.push_back(std::move(other));
    return rows;
}

OpenInAppMenuButton openInAppMenuButton(std::string title, bool prominent, bool disabled) {
    OpenInAppMenuButton b;
    b.title = std::move(title);
    b.prominent = prominent;
    b.enabled = !disabled;
    b.opacity = disabled ? 0.5 : 1.0;
    b.help = platform::localized("Otevřít pracovní kopie v editoru. Originály ve Fotkách zůstanou beze změny.");
    return b;
}

// Disabling affects the submenu row only; its children are built as usual and stay enabled
// themselves.
MenuRow openInAppContextMenu(const std::vector<ExternalAppTarget>& targets, bool disabled,
                             std::function<void(const fs::path&)> onSelect,
                             std::function<std::optional<fs::path>()> chooseOther) {
    MenuRow menu;
    menu.role = MenuRow::Role::submenu;
    menu.title = platform::localized("Otevřít v aplikaci");
    menu.symbol = "arrow.up.forward.app";
    menu.enabled = !disabled;
    menu.children = openInAppMenuRows(targets, std::move(onSelect), std::move(chooseOther));
    return menu;
}

// Returns no row at all for an empty list, so the caller never shows a submenu without children.
std::optional<MenuRow> shareToAIContextMenu(const std::vector<InstalledAIApp>& apps, bool disabled,
                                            std::function<void(const fs::path&)> onSelect) {
    if (apps.empty()) return std::nullopt;
    MenuRow menu;
    menu.role = MenuRow::Role::submenu;
    menu.title = platform::localized("Sdílet do AI");
    menu.symbol = "sparkles";
    menu.enabled = !disabled;
    for (const auto& app : apps) {
        MenuRow row;
        row.title = app.name;
        row.iconName = app.iconName;
        row.action = [onSelect, url = app.url] {
            if (onSelect) onSelect(url);
        };
        menu.children.push_back(std::move(row));
    }
    return menu;
}

// Gives callers a callable that is valid to invoke, whereas calling an empty std::function throws.
void noAction() {}

}  // namespace quillmere
