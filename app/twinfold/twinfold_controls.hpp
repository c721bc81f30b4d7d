#pragma once
// What the controls of the two-pane window show and do, without widgets: the transfer column, the
// toolbar with its shortcuts and message, the pane's content state, location and context menus, the
// colour menu, the guarded delete, drag and drop between the panes, and the texts of the alerts. The
// widgets draw these rows and call their actions; the tables are tested here.
//
// A menu row without a title is a divider.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell/external_app_targets.hpp"
#include "platform/core/text.hpp"
#include "app/twinfold/twinfold_view.hpp"
#include "platform/core/date.hpp"

namespace quillmere {

using platform::escapeMnemonic;

// ---- Transfer column ----

struct TwinfoldTransferButton {
    ManagerPaneSide source = ManagerPaneSide::left;
    bool move = false;
    std::string symbol;  // "arrow.right", "arrow.right.circle", ...
    std::string title;   // "Kopírovat" or "Přesunout"
    std::string help;
    bool accentTint = true;  // the theme's accent; else the move colour
};
// The move buttons' colour, sRGB 0.34, 0.28, 0.82.
inline constexpr ManagerColor kMoveButtonColor{87, 71, 209};

// Top to bottom: copy and move left → right, then copy and move right → left.
std::vector<TwinfoldTransferButton> transferButtons();
bool transferButtonEnabled(TwinfoldView& view, const TwinfoldTransferButton& button);
// Transfers the source pane's selection, fixed now; the active side is left as it is.
void transferSelection(TwinfoldView& view, ManagerPaneModel& source, ManagerPaneModel& destination, bool move);

// ---- Toolbar ----

enum class TwinfoldCommand { newFolder, rename, copy, move, remove };

struct TwinfoldToolbarButton {
    TwinfoldCommand command = TwinfoldCommand::newFolder;
    std::string title;     // with the shortcut in the desktop's own text
    std::string symbol;
    std::string shortcut;  // a key sequence in portable text, "Ctrl+Shift+N"
    bool enabled = true;
    bool destructive = false;
    // The key a two-pane manager gives the command as well ("F7"), in portable text.
    std::string functionKey;
};
std::vector<TwinfoldToolbarButton> twinfoldToolbar(TwinfoldView& view);
// The button's name with both of its keys: "Nová složka (Ctrl+Shift+N, F7)".
std::string toolbarTooltip(const TwinfoldToolbarButton& button);
// Runs the command when its button is enabled (a disabled button ignores its shortcut too).
void runToolbarCommand(TwinfoldView& view, TwinfoldCommand command);

struct TwinfoldToolbarMessage {
    std::string text;
    bool error = false;
    bool operator==(const TwinfoldToolbarMessage&) const = default;
};
// The error in preference to the status; absent when neither is set.
std::optional<TwinfoldToolbarMessage> toolbarMessage(const TwinfoldView& view);

void startNewFolder(TwinfoldView& view);
void renameSelection(TwinfoldView& view);
void copySelection(TwinfoldView& view);
void moveSelection(TwinfoldView& view);
void deleteSelection(TwinfoldView& view);

// ---- Pane view ----

// The error view, the list, the view of a listing under way (no rows yet), or the empty view.
struct PaneContentState {
    enum class Kind { error, list, loading, empty };
    Kind kind = Kind::list;
    std::string title;
    std::string symbol;
    std::string description;
};
PaneContentState paneContentState(const ManagerPaneModel& pane);

// "—" without a date, else the day, month and year in the user's locale.
std::string modifiedDateText(const std::optional<platform::Date>& date);

std::vector<TwinfoldMenuRow> locationMenu(TwinfoldView& view, ManagerPaneModel& pane);
// The location's title with its symbol ("folder.fill" or "photo.on.rectangle").
std::string locationSymbol(const ManagerLocation& location);

void openRowItem(TwinfoldView& view, ManagerPaneModel& pane, const ManagerItem& row);
void beginRename(TwinfoldView& view, ManagerPaneModel& pane, const ManagerItem& row);
void copyToOtherPane(TwinfoldView& view, ManagerPaneModel& pane, std::vector<ManagerItem> rows,
                     ManagerPaneModel& other);
void requestDeleteInPane(TwinfoldView& view, ManagerPaneModel& pane, std::vector<ManagerItem> rows);

// The rows a context-menu entry acts on: the selection when the clicked row is one of several
// selected rows, else the clicked row alone.
std::vector<ManagerItem> contextTargets(const ManagerPaneModel& pane, const ManagerItem& row);
// "Otevřít v aplikaci" for the targets: the offered applications, a divider when there are any, and
// "Vybrat jinou aplikaci…", which runs `chooseOther` (the open panel) and opens with what it chose.
// Every entry hands the targets to TwinfoldView::openItemsInApp.
TwinfoldMenuRow openInAppSubmenu(TwinfoldView& view, std::vector<ManagerItem> targets,
                                 const std::vector<ExternalAppTarget>& applications,
                                 std::function<std::optional<std::filesystem::path>()> chooseOther);
// "Sdílet do AI" for the targets; absent when no AI application is installed.
std::optional<TwinfoldMenuRow> shareToAISubmenu(TwinfoldView& view, std::vector<ManagerItem> targets,
                                                const std::vector<InstalledAIApp>& applications);
// The row's context menu. `openInAppMenu` and `aiMenu` are the two application submenus (made for the
// row's targets when the menu opens); they are offered for a row that is no folder, disabled while busy.
std::vector<TwinfoldMenuRow> itemContextMenu(TwinfoldView& view, ManagerPaneModel& pane, const ManagerItem& row,
                                             ManagerPaneModel& other,
                                             std::optional<TwinfoldMenuRow> openInAppMenu = std::nullopt,
                                             std::optional<TwinfoldMenuRow> aiMenu = std::nullopt);

// ---- Colour menu, delete, drop ----

std::vector<TwinfoldMenuRow> folderColorMenu(TwinfoldView& view, const PhotoFolder& folder, ManagerPaneModel& pane);
void applyFolderColor(TwinfoldView& view, FinderFolderColor color, const PhotoFolder& folder, ManagerPaneModel& pane);
// True for the rows that get the colour submenu: Photos folders other than the root and the working set.
bool offersFolderColor(const ManagerItem& row);

std::string dragPayload(ManagerPaneSide side, const std::string& id, const std::set<std::string>& selection);
// Copies the payload's rows that the source pane still lists into the receiving pane.
bool handleDrop(TwinfoldView& view, const std::vector<std::string>& texts, ManagerPaneModel& pane);

// ---- Window ----

bool compareEnabled(TwinfoldView& view);
std::string deleteDialogTitle(std::size_t count);
// The Trash for local items; Photos assets go to Recently Deleted, albums and their folders for good.
std::string deleteDialogMessage(const std::vector<ManagerItem>& items);
// Whether the batch is in Photos, as the batch sheet tells it.
bool batchIsPhotos(const TwinfoldView& view);


}  // namespace quillmere
