#pragma once
// Rows of the search window's menus, bars and dialogs as PhotoSearchView gives them: what the widgets
// draw and what a click does.
#include <optional>
#include <string>

#include "shared/photo_folder.hpp"

namespace quillmere {

// Rows of menus and bars: what the widgets draw and what a click does.
struct PhotoSearchPickerRow {
    std::string title;
    bool divider = false;  // a separator line; title and value unused
};
struct PhotoSearchSourceRow : PhotoSearchPickerRow {
    PhotoFolder folder;
};
struct PhotoSearchDateRow : PhotoSearchPickerRow {
    std::optional<int> value;  // absent: "Všechny"
};
struct PhotoSearchRatingRow {
    int value = 0;
    std::string title;
};

// What the results pane's content shows, by the first rule that applies.
enum class PhotoSearchContent { searching, map, icons, list, startScreen, noResults };

struct PhotoSearchEmptyState {
    std::string title;
    std::string symbol;
    std::string description;
};

// The one line under the results.
struct PhotoSearchStatusStrip {
    enum class Kind { externalOpen, status };
    enum class Tone { secondary, error };
    Kind kind = Kind::status;
    std::string symbol;
    std::string text;
    Tone tone = Tone::secondary;
};

// The items of the action bar to the right of the summary, in their order.
struct PhotoSearchBarItem {
    enum class Kind { deleteSelection, openInApp, revealSelection, exportControls, mapToggle, layoutSwitch, iconSize };
    Kind kind;
    std::string title;
    std::string symbol;
    std::string help;
    bool enabled = true;
    bool destructive = false;
};

struct PhotoSearchSummary {
    std::string title;                    // "Výsledky"
    std::optional<std::string> subtitle;  // "Nejnovější první" or "Vybráno 3 z 10"
};

struct PhotoSearchDeleteConfirmation {
    std::string title;
    std::string destructiveButton;
    std::string cancelButton;
    std::string message;
};

}  // namespace quillmere
