#pragma once
// The menu of the tray icon as rows computed from the model each time it opens: the connection
// status, the connect button, the three windows, launch at login, settings, About, the update check
// and quit. The tray widget only draws the rows and calls their actions.
#include <functional>
#include <string>
#include <vector>

namespace quillmere {

class QuillmereModel;

struct MenuBarRow {
    enum class Kind { text, divider, button, toggle };
    Kind kind = Kind::button;
    std::string title;
    std::string symbol;  // a system symbol name; empty for none
    bool enabled = true;
    bool checked = false;  // toggles only
    std::string role;      // names the row for the widget and for tests
    std::function<void()> action;
};

// What the rows do beyond the model: opening and activating windows, the settings, About, quitting.
struct MenuBarActions {
    std::function<void(const std::string& scene)> openWindowAndActivate;
    std::function<void()> openSettings;
    std::function<void()> showAbout;
    std::function<void()> quit;
    // Closes every window, at once when quitting, also while an export still ends.
    std::function<void()> closeWindows;
};

std::vector<MenuBarRow> menuBarRows(QuillmereModel& model, const MenuBarActions& actions);

// "Ukončit Quillmere": the windows close at once (`closeWindows`); a running export is cancelled, and
// the application quits once the run has ended (and removed its work folder).
void quitAfterExport(QuillmereModel& model, const std::function<void()>& quit,
                     const std::function<void()>& closeWindows = {});

}  // namespace quillmere
