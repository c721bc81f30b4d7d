#pragma once
// The pieces of the result list and the icon grid that hold logic: the click selection of the grid,
// the five stars of a rating, the grid's geometry, and the context menu of an icon cell. The widgets
// draw what these give and forward clicks to them.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/shell/external_app_targets.hpp"
#include "app/search/photo_search_result.hpp"

namespace quillmere {

// The keys held at a click; `command` is Ctrl here.
struct SelectionModifiers {
    bool shift = false;
    bool command = false;
};

// The selection of the icon grid and the anchor of Shift clicks.
struct ResultSelection {
    std::set<std::string> selected;
    std::optional<std::string> anchor;
    bool operator==(const ResultSelection&) const = default;
};

// One click on the result `id` in the icon grid: Shift ranges from the anchor (added to the selection
// with Ctrl, replacing it without), Ctrl toggles the one result, a plain click selects it alone. A
// Shift click without an anchor among the results behaves as if Shift were not held.
void selectResult(ResultSelection& selection, const std::vector<PhotoSearchResult>& results, const std::string& id,
                  SelectionModifiers modifiers);

// ---- star rating ----
inline constexpr double kDefaultStarSize = 12;

// The rating reported when star `star` (1 to 5) is tapped: 0 when it is the current rating.
int starRatingChange(int star, int rating);

struct StarButtonLook {
    std::string symbol;  // "star.fill" or "star"
    bool filled = false; // orange; else the secondary colour at 0.45 opacity
    std::string accessibilityLabel;  // "Hodnocení 2 / 5"
};
std::vector<StarButtonLook> starButtons(int rating);

// ---- favourite button ----
struct FavoriteButtonLook {
    std::string symbol;  // "heart.fill" (pink) or "heart"
    bool pink = false;
    std::string help;    // also the accessibility label
};
FavoriteButtonLook favoriteButton(bool isFavorite);

// ---- icon grid ----
inline constexpr double kIconGridSpacing = 12;  // between columns
inline constexpr double kIconGridRowSpacing = 14;
inline constexpr double kIconGridInset = 14;
inline constexpr double kIconCellPadding = 7;

// The thumbnail height of a cell for the icon width.
double iconCellHeight(double iconSize);
// Columns of the adaptive grid: as many cells of at least `iconSize` as fit the width, at least one.
int iconGridColumns(double width, double iconSize);
// The width each column gets once the columns share the width.
double iconGridColumnWidth(double width, int columns);

// The placeholder symbol and the video badge of a cell.
std::string thumbnailPlaceholderSymbol(const PhotoSearchResult& result);  // "film" or "photo"
// Absent for a photo; the duration text (empty when there is none) for a video.
std::optional<std::string> videoBadgeText(const PhotoSearchResult& result);
// The cell's hover help: the name, a line break and the detail line.
std::string iconCellHelp(const PhotoSearchResult& result);

// What a cell can do; every action is the window's.
struct SearchThumbnailActions {
    std::function<void()> onSelect;
    std::function<void()> onPreview;
    std::function<void()> showInFinder;
    std::function<void()> onToggleFavorite;
    std::function<void(int)> onSetRating;
    std::function<void()> onRename;
    // Absent when the window offers no opening in another application.
    std::function<void(const std::filesystem::path&)> openInApp;
    bool externalOpenBusy = false;
    bool canReveal = false;
};

// The double click of a cell: select, then reveal when possible.
void iconCellDoubleClicked(const SearchThumbnailActions& actions);

// The applications the open and share submenus offer, and the open panel of "Vybrat jinou aplikaci…".
struct ResultMenuApplications {
    std::vector<ExternalAppTarget> targets;
    std::vector<InstalledAIApp> aiApps;
    std::function<std::optional<std::filesystem::path>()> chooseOther;
};

// The submenu "Hodnocení": "Bez hodnocení", then one to five "★".
MenuRow ratingMenu(std::function<void(int)> onSetRating);

// The context menu of an icon cell.
std::vector<MenuRow> searchThumbnailMenu(const PhotoSearchResult& result, const SearchThumbnailActions& actions,
                                         const ResultMenuApplications& applications);

// A title for a menu or a button that shows a text as it stands: "&" would otherwise mark a shortcut.
std::string plainMenuText(std::string_view text);

}  // namespace quillmere
