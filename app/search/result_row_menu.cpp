/*
 * Builds the context menu of a list row and the callbacks of an icon cell from the view's present
 * state. Enabled and busy flags are fixed when the menu or cell is built, while the callbacks act
 * on the view at the click. Opening in an application and deleting go through resultsActedOn and
 * may cover the whole selection; the other actions concern the one result.
 */
#include "app/search/result_row_menu.hpp"

#include "platform/core/localization.hpp"

namespace quillmere {

using platform::localized;

std::vector<PhotoSearchResult> resultsActedOn(const PhotoSearchView& view, const PhotoSearchResult& result) {
    if (view.state().selectedResultIDs.contains(result.id)) {
        auto selected = view.selectedResults();
        // With A and B selected, an action on A covers both, while one on C covers C alone and
        // ignores the selection. A selection of one falls through to the result that was passed
        // in.
        if (selected.size() > 1) return selected;
    }
    return {result};
}

void deleteFromMenu(PhotoSearchView& view, const PhotoSearchResult& result) {
    view.requestDeletion(resultsActedOn(view, result));
}

void openFromMenu(PhotoSearchView& view, const PhotoSearchResult& result, const std::filesystem::path& application) {
    view.openResultsInApp(resultsActedOn(view, result), application.string());
}

std::vector<MenuRow> resultContextMenu(PhotoSearchView& view, const PhotoSearchResult& result,
                                       const ResultMenuApplications& applications) {
    const auto& state = view.state();
    bool canReveal = view.inputs().canReveal && !state.showingInFinder;
    // The callbacks hold this bare pointer and their own copy of the result, so they may outlive
    // the result's reference but must not outlive the view.
    PhotoSearchView* v = &view;
    std::vector<MenuRow> rows;
    rows.push_back({.title = localized("Rychlý náhled"), .symbol = "eye", .action = [v, result] { v->showPreview(result); }});
    rows.push_back({.title = localized("Ukázat ve Finderu"), .symbol = "folder", .enabled = canReveal,
                    .action = [v, result] { v->revealResult(result); }});
    rows.push_back({.title = localized(result.isFavorite ? "Odebrat z oblíbených" : "Označit jako oblíbené"),
                    .symbol = result.isFavorite ? "heart.slash" : "heart",
                    .action = [v, result] { v->startToggleFavorite(result); }});
    rows.push_back(ratingMenu([v, result](int rating) { v->setRating(rating, result); }));
    rows.push_back({.title = localized("Přejmenovat v Quillmereu…"), .symbol = "pencil",
                    .action = [v, result] { v->beginRename(result); }});
    // Without an open action the whole group goes, its divider included.
    if (view.inputs().actions.openInApp) {
        bool busy = static_cast<bool>(state.externalOpenTask);
        // The selection is looked up when an application is chosen, not when the menu is built.
        auto open = [v, result](const std::filesystem::path& app) { openFromMenu(*v, result, app); };
        rows.push_back({.role = MenuRow::Role::divider});
        rows.push_back(openInAppContextMenu(applications.targets, busy, open, applications.chooseOther));
        // The share submenu is optional; when it is absent no row is added for it.
        if (auto share = shareToAIContextMenu(applications.aiApps, busy, open)) rows.push_back(std::move(*share));
    }
    // Deletion needs both the permission and an action to carry it out. A deletion under way
    // merely disables the row.
    if (view.allowDeleteAssets() && view.inputs().actions.deleteItems) {
        rows.push_back({.role = MenuRow::Role::divider});
        rows.push_back({.title = localized("Smazat z Fotek…"), .symbol = "trash", .enabled = !state.deleting,
                        .action = [v, result] { deleteFromMenu(*v, result); }, .destructive = true});
    }
    return rows;
}

SearchThumbnailActions iconCellActions(PhotoSearchView& view, const PhotoSearchResult& result) {
    PhotoSearchView* v = &view;
    const std::string id = result.id;
    SearchThumbnailActions a;
    a.onPreview = [v, result] { v->showPreview(result); };
    a.showInFinder = [v, result] { v->revealResult(result); };
    a.onToggleFavorite = [v, result] { v->startToggleFavorite(result); };
    a.onSetRating = [v, result](int rating) { v->setRating(rating, result); };
    a.onRename = [v, result] { v->beginRename(result); };
    // Left empty when the window has no such action, which is how a cell learns that opening is
    // not offered.
    if (view.inputs().actions.openInApp) {
        a.openInApp = [v, result](const std::filesystem::path& app) { openFromMenu(*v, result, app); };
    }
    a.externalOpenBusy = static_cast<bool>(view.state().externalOpenTask);
    a.canReveal = view.inputs().canReveal && !view.state().showingInFinder;
    return a;
}

}  // namespace quillmere
