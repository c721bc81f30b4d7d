/*
 * Works out what the result list and the icon grid show and do. selectResult changes the selection
 * it is given in place, while the other functions build looks, sizes, texts and menu rows from
 * their arguments and keep nothing between calls. The grid's geometry goes from iconGridColumns to
 * iconGridColumnWidth, which must get the same width for the columns to fill it.
 * searchThumbnailMenu takes its rating submenu from ratingMenu.
 */
#include "app/search/result_cells.hpp"

#include "platform/core/text.hpp"

#include <algorithm>
#include <cmath>

#include "app/search/search_window_texts.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

using platform::localized;

namespace {

std::optional<std::size_t> positionOf(const std::vector<PhotoSearchResult>& results, const std::string& id) {
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i].id == id) return i;
    }
    return std::nullopt;
}

}  // namespace

void selectResult(ResultSelection& selection, const std::vector<PhotoSearchResult>& results, const std::string& id,
                  SelectionModifiers modifiers) {
    // Needs both ends among the current results. When the anchor or the clicked result is not
    // there, for example after a new search, the click falls through to the Ctrl or plain handling
    // below.
    if (modifiers.shift && selection.anchor) {
        auto from = positionOf(results, *selection.anchor);
        auto to = positionOf(results, id);
        if (from && to) {
            // The clicked result can lie before the anchor: from 5 to 2 gives lo 2 and hi 5, and
            // both ends are selected.
            auto [lo, hi] = std::minmax(*from, *to);
            if (!modifiers.command) selection.selected.clear();
            for (std::size_t i = lo; i <= hi; ++i) selection.selected.insert(results[i].id);
            return;  // the anchor stays, so later Shift clicks range from it again
        }
    }
    if (modifiers.command) {
        // erase returns 0 when the result was not selected, so the toggle adds it. Only adding
        // moves the anchor; removing a result leaves the anchor where it was, even on the removed
        // result.
        if (selection.selected.erase(id) == 0) {
            selection.selected.insert(id);
            selection.anchor = id;
        }
        return;
    }
    selection.selected = {id};
    selection.anchor = id;
}

int starRatingChange(int star, int rating) { return star == rating ? 0 : star; }

std::vector<StarButtonLook> starButtons(int rating) {
    std::vector<StarButtonLook> out;
    for (int star = 1; star <= 5; ++star) {
        bool filled = star <= rating;
        out.push_back({filled ? "star.fill" : "star", filled, countedText("Hodnocení %lld / 5", {star})});
    }
    return out;
}

FavoriteButtonLook favoriteButton(bool isFavorite) {
    if (isFavorite) return {"heart.fill", true, localized("Odebrat z oblíbených")};
    return {"heart", false, localized("Označit jako oblíbené")};
}

double iconCellHeight(double iconSize) { return iconSize * 0.75; }

int iconGridColumns(double width, double iconSize) {
    double usable = width - 2 * kIconGridInset;
    // Written with negations so that a NaN size or width also gives one column.
    if (!(iconSize > 0) || !(usable > iconSize)) return 1;
    // n cells take n * iconSize + (n - 1) * spacing, so one spacing is added above and below the
    // division. Width 500 and icon 100: (472 + 12) / (100 + 12) is 4.32, hence 4 columns.
    return std::max(1, static_cast<int>(std::floor((usable + kIconGridSpacing) / (iconSize + kIconGridSpacing))));
}

double iconGridColumnWidth(double width, int columns) {
    columns = std::max(columns, 1);
    // The insets and the gaps come off first: width 500 with 4 columns leaves 500 - 28 - 36 = 436,
    // or 109 each. A width too small for the gaps gives 0, not a negative size.
    double usable = width - 2 * kIconGridInset - kIconGridSpacing * (columns - 1);
    return std::max(usable / columns, 0.0);
}

std::string thumbnailPlaceholderSymbol(const PhotoSearchResult& result) {
    return result.media == SearchMedia::video ? "film" : "photo";
}

std::optional<std::string> videoBadgeText(const PhotoSearchResult& result) {
    if (result.media != SearchMedia::video) return std::nullopt;
    return durationText(result).value_or("");
}

std::string iconCellHelp(const PhotoSearchResult& result) { return result.name + "\n" + detailText(result); }

void iconCellDoubleClicked(const SearchThumbnailActions& actions) {
    if (actions.onSelect) actions.onSelect();
    if (actions.canReveal && actions.showInFinder) actions.showInFinder();
}

MenuRow ratingMenu(std::function<void(int)> onSetRating) {
    MenuRow menu{.title = localized("Hodnocení"), .symbol = "star", .role = MenuRow::Role::submenu};
    for (int rating = 0; rating <= 5; ++rating) {
        std::string title = rating == 0 ? localized("Bez hodnocení") : std::string();
        for (int i = 0; i < rating; ++i) title += "★";
        menu.children.push_back({.title = title, .action = [onSetRating, rating] {
                                     if (onSetRating) onSetRating(rating);
                                 }});
    }
    return menu;
}

std::vector<MenuRow> searchThumbnailMenu(const PhotoSearchResult& result, const SearchThumbnailActions& a,
                                         const ResultMenuApplications& applications) {
    // Each row holds its own copy of the callback, so the menu may outlive the actions; an unset
    // callback does nothing.
    auto call = [](const std::function<void()>& f) { return [f] { if (f) f(); }; };
    std::vector<MenuRow> rows;
    rows.push_back({.title = localized("Rychlý náhled"), .symbol = "eye", .action = call(a.onPreview)});
    rows.push_back({.title = localized("Ukázat ve Finderu"), .symbol = "folder", .enabled = a.canReveal,
                    .action = a.canReveal ? call(a.showInFinder) : std::function<void()>(noAction)});
    if (result.isFavorite) {
        rows.push_back({.title = localized("Odebrat z oblíbených"), .symbol = "heart.slash",
                        .action = call(a.onToggleFavorite)});
    } else {
        rows.push_back({.title = localized("Označit jako oblíbené"), .symbol = "heart", .action = call(a.onToggleFavorite)});
    }
    rows.push_back(ratingMenu(a.onSetRating));
    rows.push_back({.title = localized("Přejmenovat v Quillmereu…"), .symbol = "pencil", .action = call(a.onRename)});
    if (a.openInApp) {
        rows.push_back({.role = MenuRow::Role::divider});
        rows.push_back(openInAppContextMenu(applications.targets, a.externalOpenBusy, a.openInApp, applications.chooseOther));
        if (auto share = shareToAIContextMenu(applications.aiApps, a.externalOpenBusy, a.openInApp)) {
            rows.push_back(std::move(*share));
        }
    }
    return rows;
}

std::string plainMenuText(std::string_view text) { return platform::escapeMnemonic(text); }

}  // namespace quillmere
