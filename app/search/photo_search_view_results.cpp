// The results pane of the search window: its content, the action bar, the rows' actions, the rename
// and delete dialogs and the changes of a result (rating, favourite).
#include "app/search/photo_search_view.hpp"

#include <algorithm>
#include <unordered_set>

#include "app/search/search_window_texts.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"

namespace quillmere {

using platform::localized;

// ---- results pane ----

PhotoSearchContent PhotoSearchView::content() const {
    if (state_.searching) return PhotoSearchContent::searching;
    if (state_.showingMap) return PhotoSearchContent::map;
    if (!state_.results.empty()) {
        return resultLayout() == PhotoSearchResultLayout::icons ? PhotoSearchContent::icons : PhotoSearchContent::list;
    }
    return state_.appliedQuery ? PhotoSearchContent::noResults : PhotoSearchContent::startScreen;
}

std::optional<PhotoSearchEmptyState> PhotoSearchView::emptyState() const {
    switch (content()) {
    case PhotoSearchContent::startScreen:
        return PhotoSearchEmptyState{localized("Vyhledat fotky a videa"), "photo.on.rectangle",
                                     localized("Vyber filtry a klikni na Vyhledat.")};
    case PhotoSearchContent::noResults:
        return PhotoSearchEmptyState{localized("Žádné výsledky"), "magnifyingglass",
                                     localized("Zkus změnit některý z filtrů.")};
    default:
        return std::nullopt;
    }
}

std::optional<PhotoSearchStatusStrip> PhotoSearchView::statusStrip() const {
    using Strip = PhotoSearchStatusStrip;
    if (state_.externalOpenTask) {
        return Strip{Strip::Kind::externalOpen, "", localized("Připravuji kopii pro otevření v aplikaci…"),
                     Strip::Tone::secondary};
    }
    if (state_.showingInFinder) return Strip{Strip::Kind::status, "folder", localized("Otevírám Finder…"), Strip::Tone::secondary};
    if (state_.status) return Strip{Strip::Kind::status, "exclamationmark.triangle", *state_.status, Strip::Tone::error};
    if (state_.appliedQuery && *state_.appliedQuery != state_.query) {
        return Strip{Strip::Kind::status, "slider.horizontal.3",
                     localized("Filtry se změnily. Pro nový výsledek klikni na Vyhledat."), Strip::Tone::secondary};
    }
    if (state_.truncated) {
        return Strip{Strip::Kind::status, "info.circle",
                     localized("Zobrazeno prvních 200 položek. Pro přesnější výpis zuž filtry."), Strip::Tone::secondary};
    }
    return std::nullopt;
}

std::vector<PhotoSearchResult> PhotoSearchView::mapResults() const {
    std::vector<PhotoSearchResult> out;
    for (const auto& r : state_.results) {
        if (r.point) out.push_back(r);
    }
    return out;
}

bool PhotoSearchView::handleSpaceKey() {
    if (state_.showingMap) return false;
    auto focused = focusedResult();
    if (!focused) return false;
    if (state_.previewResult && state_.previewResult->id == focused->id) {
        state_.previewResult.reset();
    } else {
        state_.previewResult = *focused;
    }
    changed();
    return true;
}

bool PhotoSearchView::handleReturnKey(bool commandHeld) {
    if (!commandHeld) return false;
    if (state_.showingMap || !inputs_.canReveal) return false;
    auto selected = selectedResults();
    if (selected.size() > 1 && inputs_.actions.revealMany) {
        revealResults(selected);
        return true;
    }
    auto focused = focusedResult();
    if (!focused) return false;
    revealResult(*focused);
    return true;
}

void PhotoSearchView::focusNameField() { setNameFieldFocused(true); }

void PhotoSearchView::revealResults(const std::vector<PhotoSearchResult>& results) {
    if (!inputs_.canReveal || state_.showingInFinder || !inputs_.actions.revealMany || results.empty()) return;
    state_.showingInFinder = true;
    std::vector<std::string> ids;
    ids.reserve(results.size());
    for (const auto& r : results) ids.push_back(r.id);
    changed();
    inputs_.actions.revealMany(ids, onMain([this](platform::Status status) { endReveal(status); }));
}

void PhotoSearchView::setSelection(std::set<std::string> ids) {
    if (ids == state_.selectedResultIDs) return;
    state_.selectedResultIDs = std::move(ids);
    changed();
}

// ---- action bar ----

PhotoSearchSummary PhotoSearchView::summary() const {
    PhotoSearchSummary s;
    s.title = localized("Výsledky");
    if (!state_.results.empty()) {
        const auto selected = static_cast<long long>(selectedResults().size());
        if (selected < 2) {
            s.subtitle = localized("Nejnovější první");
        } else {
            s.subtitle = countedText("Vybráno %lld z %lld", {selected, static_cast<long long>(state_.results.size())});
        }
    }
    return s;
}

std::vector<PhotoSearchBarItem> PhotoSearchView::actionBarItems() const {
    using Item = PhotoSearchBarItem;
    std::vector<Item> items;
    const auto selected = static_cast<long long>(selectedResults().size());
    const auto& actions = inputs_.actions;
    if (allowDeleteAssets() && selected >= 1 && actions.deleteItems) {
        Item item{Item::Kind::deleteSelection,
                  selected == 1 ? localized("Smazat") : countedText("Smazat (%lld)", {selected}),
                  "trash",
                  localized("Smazat vybrané položky z knihovny Fotek (přesune do Nedávno smazaných)"),
                  !state_.deleting,
                  true};
        items.push_back(std::move(item));
    }
    if (selected >= 1 && actions.openInApp) {
        items.push_back({Item::Kind::openInApp,
                         selected == 1 ? localized("Otevřít v aplikaci")
                                       : countedText("Otevřít v aplikaci (%lld)", {selected}),
                         "",
                         localized("Otevřít pracovní kopie v editoru. Originály ve Fotkách zůstanou beze změny."),
                         !state_.externalOpenTask,
                         false});
    }
    if (selected >= 2 && actions.revealMany) {
        items.push_back({Item::Kind::revealSelection, countedText("Ukázat vybrané (%lld)", {selected}), "folder", "",
                         inputs_.canReveal && !state_.showingInFinder, false});
    }
    // The preset menu and the export button, or the progress row while an export runs.
    if (!state_.results.empty() && actions.exportResults) {
        items.push_back({Item::Kind::exportControls, "", "", "", true, false});
    }
    const bool anyPoint = std::any_of(state_.results.begin(), state_.results.end(), [](const auto& r) { return r.point.has_value(); });
    if (anyPoint) {
        std::string label = state_.showingMap ? localized("Zpět k výsledkům") : localized("Mapa výsledků");
        items.push_back({Item::Kind::mapToggle, label, state_.showingMap ? "arrow.left" : "map", label, true, false});
    }
    items.push_back({Item::Kind::layoutSwitch, localized("Zobrazení výsledků"), "", "", true, false});
    if (!state_.showingMap && resultLayout() == PhotoSearchResultLayout::icons) {
        items.push_back({Item::Kind::iconSize, localized("Velikost ikon"), "", localized("Velikost ikon"), true, false});
    }
    return items;
}

void PhotoSearchView::toggleMap() {
    state_.showingMap = !state_.showingMap;
    changed();
}

void PhotoSearchView::requestDeletion(const std::vector<PhotoSearchResult>& results) {
    if (!allowDeleteAssets() || state_.deleting || !inputs_.actions.deleteItems || results.empty()) return;
    state_.pendingDeletion = results;
    state_.showingDeleteConfirmation = true;
    changed();
}

// ---- rows ----

void PhotoSearchView::selectResult(const std::string& id, SelectionModifiers modifiers) {
    ResultSelection selection{state_.selectedResultIDs, state_.lastSelectedID};
    quillmere::selectResult(selection, state_.results, id, modifiers);
    state_.selectedResultIDs = std::move(selection.selected);
    state_.lastSelectedID = std::move(selection.anchor);
    changed();
}

void PhotoSearchView::showPreview(const PhotoSearchResult& result) {
    state_.selectedResultIDs = {result.id};
    state_.lastSelectedID = result.id;
    state_.previewResult = result;
    changed();
}

void PhotoSearchView::closePreview() {
    if (!state_.previewResult) return;
    state_.previewResult.reset();
    changed();
}

void PhotoSearchView::revealOnDoubleClick(const PhotoSearchResult& result) {
    state_.selectedResultIDs = {result.id};
    state_.lastSelectedID = result.id;
    changed();
    if (inputs_.canReveal) revealResult(result);
}

void PhotoSearchView::beginRename(const PhotoSearchResult& result) {
    state_.renamingResult = result;
    state_.renameDraft = result.name;
    changed();
}

void PhotoSearchView::startToggleFavorite(const PhotoSearchResult& result) { toggleFavorite(result, !result.isFavorite); }

void PhotoSearchView::deleteFromMenu(const PhotoSearchResult& result) {
    auto selected = selectedResults();
    if (state_.selectedResultIDs.count(result.id) && selected.size() > 1) {
        requestDeletion(selected);
    } else {
        requestDeletion({result});
    }
}

// ---- dialogs ----

void PhotoSearchView::setRenameDraft(std::string draft) {
    state_.renameDraft = std::move(draft);
    changed();
}

void PhotoSearchView::saveCustomName() {
    if (!state_.renamingResult) return;
    PhotoSearchResult renamed = std::move(*state_.renamingResult);
    state_.renamingResult.reset();
    const std::string trimmed = platform::trimWhitespace(state_.renameDraft);
    {
        std::lock_guard lock(userMeta_.lock);
        userMeta_.setCustomName(renamed.assetLocalIdentifier,
                                trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
    }
    for (auto& r : state_.results) {
        if (r.id == renamed.id) {
            r.name = trimmed.empty() ? r.originalFilename : trimmed;
            break;
        }
    }
    changed();
}

void PhotoSearchView::restoreOriginalName() {
    if (!state_.renamingResult) return;
    PhotoSearchResult renamed = std::move(*state_.renamingResult);
    state_.renamingResult.reset();
    {
        std::lock_guard lock(userMeta_.lock);
        userMeta_.setCustomName(renamed.assetLocalIdentifier, std::nullopt);
    }
    for (auto& r : state_.results) {
        if (r.id == renamed.id) {
            r.name = renamed.originalFilename;
            break;
        }
    }
    changed();
}

void PhotoSearchView::cancelRename() {
    if (!state_.renamingResult) return;
    state_.renamingResult.reset();
    changed();
}

PhotoSearchDeleteConfirmation PhotoSearchView::deleteConfirmation() const {
    const auto n = static_cast<long long>(state_.pendingDeletion.size());
    return {deleteConfirmationTitle(n), deleteConfirmationButtonTitle(n), localized("Zrušit"),
            deleteConfirmationMessage()};
}

void PhotoSearchView::deletePending() {
    // Checked again here: the setting or the running work may have changed while the dialog was open.
    if (!allowDeleteAssets() || state_.deleting || !inputs_.actions.deleteItems || state_.pendingDeletion.empty()) {
        return;
    }
    std::vector<PhotoSearchResult> taken = std::move(state_.pendingDeletion);
    state_.pendingDeletion.clear();
    state_.showingDeleteConfirmation = false;
    state_.deleting = true;
    state_.status.reset();
    changed();
    performDeletion(std::move(taken));
}

void PhotoSearchView::performDeletion(std::vector<PhotoSearchResult> results) {
    std::vector<std::string> ids;
    ids.reserve(results.size());
    for (const auto& r : results) ids.push_back(r.id);
    inputs_.actions.deleteItems(ids, onMain([this, ids](platform::Status status) {
        if (status.ok()) {
            const std::unordered_set<std::string> doomed(ids.begin(), ids.end());
            std::erase_if(state_.results, [&](const PhotoSearchResult& r) { return doomed.count(r.id) > 0; });
            for (const auto& id : doomed) state_.selectedResultIDs.erase(id);
            if (state_.lastSelectedID && doomed.count(*state_.lastSelectedID)) state_.lastSelectedID.reset();
        } else if (!platform::isCancellation(status.error())) {
            // The user's "no" in the library's own confirmation is the cancellation error: not a failure
            // to tell about.
            state_.status = localized("Mazání: ") + status.error().message;
        }
        state_.deleting = false;
        changed();
    }));
}

void PhotoSearchView::cancelDeletion() {
    state_.pendingDeletion.clear();
    state_.showingDeleteConfirmation = false;
    changed();
}

void PhotoSearchView::clearFinderFailure() {
    if (!state_.finderFailure) return;
    state_.finderFailure.reset();
    changed();
}

void PhotoSearchView::clearExternalOpenFailure() {
    if (!state_.externalOpenFailure) return;
    state_.externalOpenFailure.reset();
    changed();
}

// ---- result actions ----

void PhotoSearchView::setRating(int rating, const PhotoSearchResult& result) {
    const int clamped = std::clamp(rating, 0, 5);
    {
        std::lock_guard lock(userMeta_.lock);
        userMeta_.setRating(result.assetLocalIdentifier, clamped);
    }
    for (auto& r : state_.results) {
        if (r.id == result.id) {
            r.rating = clamped;
            break;
        }
    }
    changed();
}

void PhotoSearchView::toggleFavorite(const PhotoSearchResult& result, bool favorite) {
    const std::string id = result.id;
    services_.setFavorite(result.assetLocalIdentifier, favorite, onMain([this, id, favorite](platform::Status status) {
        if (status.ok()) {
            for (auto& r : state_.results) {
                if (r.id == id) {
                    r.isFavorite = favorite;
                    break;
                }
            }
        } else {
            state_.status = status.error().message;
        }
        changed();
    }));
}

}  // namespace quillmere
