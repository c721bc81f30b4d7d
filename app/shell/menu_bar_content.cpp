/*
 * Builds the rows of the menu bar menu from the model's current state and handles quitting while
 * an export runs. Titles, check marks and enabled flags are read once per build, so the rows must
 * be built again to show later changes. Row actions keep a plain pointer to the model, which
 * therefore has to outlive them.
 */
#include "app/shell/menu_bar_content.hpp"

#include "app/shell/finder_connection_section.hpp"
#include "app/shell/quillmere_model.hpp"
#include "app/shell/update_check.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

MenuBarRow divider() {
    MenuBarRow row;
    row.kind = MenuBarRow::Kind::divider;
    row.enabled = false;
    row.role = "divider";
    return row;
}

// The title is passed through localisation here, so callers give the source text. The role is a
// fixed key that does not change with the language.
MenuBarRow button(std::string role, std::string_view title, bool enabled, std::function<void()> action,
               std::string symbol = {}) {
    MenuBarRow row;
    row.kind = MenuBarRow::Kind::button;
    row.title = platform::localized(title);
    row.symbol = std::move(symbol);
    row.enabled = enabled;
    row.role = std::move(role);
    row.action = std::move(action);
    return row;
}

}  // namespace

std::vector<MenuBarRow> menuBarRows(QuillmereModel& model, const MenuBarActions& actions) {
    std::vector<MenuBarRow> rows;
    QuillmereModel* m = &model;

    MenuBarRow status;
    status.kind = MenuBarRow::Kind::text;
    status.title = model.statusText();
    status.enabled = false;
    status.role = "status";
    rows.push_back(std::move(status));
    rows.push_back(divider());

    const SymbolText connect = finderConnectionButtonLabel(model);
    MenuBarRow connectRow;
    connectRow.title = connect.text;
    connectRow.symbol = connect.symbol;
    connectRow.enabled = !model.connecting();
    connectRow.role = "connect";
    connectRow.action = [m] { (void)m->connectFinder(true); };
    rows.push_back(std::move(connectRow));

    // Copied out so the three window rows own the callback and do not depend on `actions` staying
    // alive.
    auto open = actions.openWindowAndActivate;
    rows.push_back(button("search", "Filtrovat fotky a videa", accessGranted(model.authorization()), [m, open] {
        // The scope first, so the window opens on the whole library.
        m->setSearchFolder(PhotoFolder::library());
        if (open) open("photo-search");
    }));
    rows.push_back(button("twinfold", "Twinfold (2 panely)", true, [open] {
        if (open) open("twinfold");
    }));
    rows.push_back(button("main", "Otevřít Quillmere", true, [open] {
        if (open) open("main");
    }));
    rows.push_back(divider());

    MenuBarRow login;
    login.kind = MenuBarRow::Kind::toggle;
    login.title = platform::localized("Spustit při přihlášení");
    // Waiting for approval counts as switched on: the user has already asked for it, so the next
    // click withdraws the request instead of repeating it.
    login.checked = model.loginStatus() == platform::LoginItemStatus::enabled ||
                    model.loginStatus() == platform::LoginItemStatus::requiresApproval;
    login.role = "launchAtLogin";
    // The wanted value is fixed when the row is built, as the opposite of the check mark shown.
    // Running the same row twice asks for the same state and does not toggle back.
    login.action = [m, wanted = !login.checked] { m->setLaunchAtLogin(wanted); };
    rows.push_back(std::move(login));
    rows.push_back(button("settings", "Nastavení…", true, actions.openSettings));
    rows.push_back(divider());

    rows.push_back(button("about", "O aplikaci Quillmere", true, actions.showAbout));
    // Without a website address there is nothing to ask, so the command is left out.
    if (websiteURL()) rows.push_back(button("checkForUpdates", "Zkontrolovat aktualizace…", true, [m] {
        (void)m->checkForUpdates(true);
    }));
    rows.push_back(divider());

    auto quit = actions.quit;
    rows.push_back(button("quit", "Ukončit Quillmere", true,
                          [m, quit, close = actions.closeWindows] { quitAfterExport(*m, quit, close); }));
    return rows;
}

// Without a `quit` callback nothing happens, and the windows stay open too. Otherwise the windows
// close first, and the application quits at once if no export is running.
void quitAfterExport(QuillmereModel& model, const std::function<void()>& quit,
                     const std::function<void()>& closeWindows) {
    if (!quit) return;
    if (closeWindows) closeWindows();
    if (!model.exportTaskRunning()) return quit();
    // Cancelling only asks the export to stop, so `quit` is handed to whenExportEnded instead of
    // being called here while the task may still be working.
    model.cancelExport();
    model.whenExportEnded(quit);
}

}  // namespace quillmere
