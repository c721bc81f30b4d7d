#include "app/search/photo_search_view.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/search/search_window_texts.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"
#include "platform/core/uuid.hpp"

namespace quillmere {

namespace {

using platform::localized;

PhotoSearchTask newTask() { return std::make_shared<PhotoSearchTaskHandle>(); }

void cancelTask(PhotoSearchTask& task) {
    if (task) task->stop.request_stop();
    task.reset();
}

const PhotoSearchQuery& emptyQuery() {
    static const PhotoSearchQuery empty;
    return empty;
}

constexpr double kIconSizeMin = 96;
constexpr double kIconSizeMax = 240;
constexpr double kIconSizeStep = 8;
constexpr double kIconSizeDefault = 144;

}  // namespace

std::string_view rawValue(PhotoSearchResultLayout layout) {
    return layout == PhotoSearchResultLayout::icons ? "icons" : "list";
}

std::optional<PhotoSearchResultLayout> resultLayoutFromRawValue(std::string_view text) {
    if (text == "list") return PhotoSearchResultLayout::list;
    if (text == "icons") return PhotoSearchResultLayout::icons;
    return std::nullopt;
}

PhotoSearchView::PhotoSearchView(Inputs inputs, PhotoSearchServices& services, platform::Executor& mainThread,
                                 platform::SettingsStore& settings, AssetUserMetaStore& userMeta)
    : inputs_(std::move(inputs)), services_(services), mainThread_(mainThread), settings_(settings),
      userMeta_(userMeta) {
    state_.searchToken = platform::newUuidString();
    std::weak_ptr<bool> alive = alive_;
    settingsObserver_ = settings_.observe("", [this, alive](const std::string& key) {
        if (key != kResultLayoutKey && key != kIconSizeKey && key != kAllowDeleteAssetsKey) return;
        // Observers may run on the settings file watcher's thread.
        mainThread_.post([this, alive] {
            if (alive.lock()) changed();
        });
    });
}

PhotoSearchView::~PhotoSearchView() {
    settings_.unobserve(settingsObserver_);
    alive_.reset();
    scopeTask_.request_stop();
    cancelTask(state_.searchTask);
    cancelTask(state_.externalOpenTask);
    cancelTask(state_.exportTask);
}

void PhotoSearchView::changed() {
    if (onChange) onChange();
}

template <typename F>
auto PhotoSearchView::onMain(F job) {
    std::weak_ptr<bool> alive = alive_;
    return [this, alive, job = std::move(job)](auto&&... args) mutable {
        mainThread_.post([this, alive, job, captured = std::make_tuple(std::forward<decltype(args)>(args)...)]() mutable {
            if (!alive.lock()) return;
            std::apply(job, std::move(captured));
        });
    };
}

PhotoFolder PhotoSearchView::selectedFolder() const {
    return inputs_.selectedFolder.get ? inputs_.selectedFolder.get() : PhotoFolder::library();
}

void PhotoSearchView::setAlbums(std::vector<AlbumChoice> albums) {
    inputs_.albums = std::move(albums);
    changed();
}

void PhotoSearchView::setCanReveal(bool canReveal) {
    if (inputs_.canReveal == canReveal) return;
    inputs_.canReveal = canReveal;
    changed();
}

// ---- lifecycle ----

void PhotoSearchView::windowAppeared() {
    scopeChanged();
}

void PhotoSearchView::selectedFolderChanged() {
    if (!scopeTaskFolder_ || *scopeTaskFolder_ == selectedFolder()) return;
    scopeChanged();
}

void PhotoSearchView::scopeChanged() {
    // A new run of the scope task replaces the previous one, which then writes nothing.
    scopeTask_.request_stop();
    scopeTask_ = std::stop_source();
    const PhotoFolder scope = selectedFolder();
    scopeTaskFolder_ = scope;

    const bool searchAgain = state_.searchTask || state_.appliedQuery || state_.query != emptyQuery() ||
                             scope != PhotoFolder::library();
    cancelSearch();
    resetResults();
    state_.options = {};
    state_.loadingDates = true;
    if (accessGranted(services_.authorization()) && searchAgain) startSearch();

    std::stop_source task = scopeTask_;
    services_.captureDates(
        inputs_.calendar, scope, task.get_token(),
        onMain([this, task, scope](platform::Result<CaptureDateOptions> outcome) {
            if (task.stop_requested()) return;
            const bool sameScope = selectedFolder() == scope;
            if (outcome.ok()) {
                if (sameScope) state_.options = std::move(outcome.value());
                state_.loadingDates = false;
            } else {
                if (!platform::isCancellation(outcome.error()) && sameScope) state_.status = outcome.error().message;
                if (sameScope) state_.loadingDates = false;
            }
            changed();
        }));
    changed();
}

void PhotoSearchView::windowDisappeared() {
    scopeTask_.request_stop();
    cancelSearch();
    if (state_.exportTask) state_.exportTask->stop.request_stop();
    cancelExternalOpen();
}

void PhotoSearchView::startSearch() {
    if (state_.searchTask) return;
    const PhotoSearchQuery query = state_.query;
    const PhotoFolder scope = selectedFolder();
    const std::string token = platform::newUuidString();
    state_.searchToken = token;
    resetResults();
    PhotoSearchTask task = newTask();
    state_.searchTask = task;
    services_.search(query, scope, inputs_.calendar, inputs_.actions.metadataCache, task->stop.get_token(),
                     onMain([this, task, token, scope, query](platform::Result<PhotoSearchHits> outcome) {
                         const bool current = state_.searchToken == token;
                         const bool applies = current && selectedFolder() == scope;
                         if (outcome.ok()) {
                             if (applies && !task->stop.stop_requested()) {
                                 state_.results = std::move(outcome.value().results);
                                 state_.truncated = outcome.value().truncated;
                                 state_.appliedQuery = query;
                             }
                         } else if (!platform::isCancellation(outcome.error()) && !task->stop.stop_requested() &&
                                    applies) {
                             state_.status = outcome.error().message;
                         }
                         if (current) state_.searchTask.reset();
                         changed();
                     }));
    changed();
}

void PhotoSearchView::cancelSearch() {
    state_.searchToken = platform::newUuidString();
    cancelTask(state_.searchTask);
    changed();
}

void PhotoSearchView::resetResults() {
    state_.status.reset();
    state_.results.clear();
    state_.selectedResultIDs.clear();
    state_.lastSelectedID.reset();
    state_.previewResult.reset();
    state_.renamingResult.reset();
    state_.showingDeleteConfirmation = false;
    state_.pendingDeletion.clear();
    state_.exportReport.reset();
    state_.truncated = false;
    state_.showingMap = false;
    state_.appliedQuery.reset();
    changed();
}

void PhotoSearchView::cancelExternalOpen() {
    state_.externalOpenToken.reset();
    cancelTask(state_.externalOpenTask);
    changed();
}

void PhotoSearchView::revealResult(const PhotoSearchResult& result) {
    if (!inputs_.canReveal || state_.showingInFinder || !inputs_.actions.reveal) return;
    state_.showingInFinder = true;
    changed();
    performReveal(result);
}

void PhotoSearchView::performReveal(const PhotoSearchResult& result) {
    inputs_.actions.reveal(result.id, onMain([this](platform::Status status) { endReveal(status); }));
}

void PhotoSearchView::endReveal(const platform::Status& status) {
    if (!status.ok() && !platform::isCancellation(status.error())) state_.finderFailure = status.error().message;
    state_.showingInFinder = false;
    changed();
}

void PhotoSearchView::openResultsInApp(const std::vector<PhotoSearchResult>& results, const std::string& application) {
    if (state_.externalOpenTask || !inputs_.actions.openInApp || results.empty()) return;
    state_.externalOpenFailure.reset();
    std::vector<std::string> ids;
    ids.reserve(results.size());
    for (const auto& r : results) ids.push_back(r.id);
    const std::string token = platform::newUuidString();
    state_.externalOpenToken = token;
    PhotoSearchTask task = newTask();
    state_.externalOpenTask = task;
    changed();
    performOpenInApp(std::move(ids), application, token, task->stop.get_token());
}

void PhotoSearchView::performOpenInApp(std::vector<std::string> ids, std::string application, std::string token,
                                       std::stop_token stop) {
    inputs_.actions.openInApp(ids, application, stop, onMain([this, token, stop](platform::Status status) {
        if (!status.ok() && !platform::isCancellation(status.error()) && !stop.stop_requested() &&
            state_.externalOpenToken == token) {
            state_.externalOpenFailure = status.error().message;
        }
        finishExternalOpen(token);
    }));
}

void PhotoSearchView::finishExternalOpen(const std::string& token) {
    if (state_.externalOpenToken && *state_.externalOpenToken == token) {
        state_.externalOpenToken.reset();
        state_.externalOpenTask.reset();
    }
    changed();
}

std::vector<PhotoSearchResult> PhotoSearchView::selectedResults() const {
    std::vector<PhotoSearchResult> out;
    if (state_.selectedResultIDs.empty()) return out;
    for (const auto& r : state_.results) {
        if (state_.selectedResultIDs.count(r.id)) out.push_back(r);
    }
    return out;
}

std::optional<PhotoSearchResult> PhotoSearchView::focusedResult() const {
    if (state_.lastSelectedID && state_.selectedResultIDs.count(*state_.lastSelectedID)) {
        for (const auto& r : state_.results) {
            if (r.id == *state_.lastSelectedID) return r;
        }
    }
    auto selected = selectedResults();
    if (selected.empty()) return std::nullopt;
    return selected.front();
}

void PhotoSearchView::exitCommand() {
    if (dismiss) dismiss();
}

// ---- stored settings ----

PhotoSearchResultLayout PhotoSearchView::resultLayout() const {
    auto stored = settings_.string(kResultLayoutKey);
    if (stored) {
        if (auto layout = resultLayoutFromRawValue(*stored)) return *layout;
    }
    return PhotoSearchResultLayout::list;
}

void PhotoSearchView::setResultLayout(PhotoSearchResultLayout layout) {
    if (layout == resultLayout()) return;
    (void)settings_.setString(kResultLayoutKey, rawValue(layout));
    state_.showingMap = false;
    changed();
}

double PhotoSearchView::iconSize() const {
    double size = settings_.number(kIconSizeKey).value_or(kIconSizeDefault);
    return std::isfinite(size) ? size : kIconSizeDefault;
}

void PhotoSearchView::setIconSize(double size) {
    if (!std::isfinite(size)) return;
    double clamped = std::clamp(size, kIconSizeMin, kIconSizeMax);
    double stepped = kIconSizeMin + std::round((clamped - kIconSizeMin) / kIconSizeStep) * kIconSizeStep;
    (void)settings_.setValue(kIconSizeKey, platform::SettingsStore::Value(stepped));
    changed();
}

bool PhotoSearchView::allowDeleteAssets() const { return settings_.boolean(kAllowDeleteAssetsKey, false); }

// ---- sidebar ----

void PhotoSearchView::setQuery(PhotoSearchQuery query) {
    if (query.date.year != state_.query.date.year) {
        query.date.month.reset();
        query.date.day.reset();
    } else if (query.date.month != state_.query.date.month) {
        query.date.day.reset();
    }
    if (query == state_.query) return;
    state_.query = std::move(query);
    changed();
}

void PhotoSearchView::editQuery(const std::function<void(PhotoSearchQuery&)>& edit) {
    PhotoSearchQuery q = state_.query;
    edit(q);
    setQuery(std::move(q));
}

void PhotoSearchView::selectFolder(const PhotoFolder& folder) {
    if (inputs_.selectedFolder.set) inputs_.selectedFolder.set(folder);
    selectedFolderChanged();
}

void PhotoSearchView::setNameFieldFocused(bool focused) {
    if (state_.nameFieldFocused == focused) return;
    state_.nameFieldFocused = focused;
    changed();
}

void PhotoSearchView::resetFilters() {
    const bool wasActive = state_.searchTask || state_.appliedQuery;
    cancelSearch();
    state_.query = emptyQuery();
    changed();
    if (wasActive) startSearch();
}

bool PhotoSearchView::resetFiltersEnabled() const {
    const bool nothing = state_.query == emptyQuery() && (!state_.appliedQuery || *state_.appliedQuery == emptyQuery()) &&
                         !state_.searchTask;
    return !nothing;
}

bool PhotoSearchView::searchEnabled() const { return !state_.searchTask; }

bool PhotoSearchView::homeButtonShown() const { return static_cast<bool>(inputs_.actions.openHome); }

void PhotoSearchView::openHome() {
    if (inputs_.actions.openHome) inputs_.actions.openHome();
}

std::vector<PhotoSearchSourceRow> PhotoSearchView::sourceRows() const {
    std::vector<PhotoSearchSourceRow> rows;
    for (PhotoSearchSource source : allPhotoSearchSources()) {
        PhotoSearchSourceRow row;
        row.title = title(source);
        row.folder = folder(source);
        rows.push_back(std::move(row));
    }
    const auto& scopes = searchSourceFolders();
    bool dividerAdded = false;
    for (const auto& album : inputs_.albums) {
        if (scopes.count(album.entry.folder)) continue;
        if (!dividerAdded) {
            PhotoSearchSourceRow divider;
            divider.divider = true;
            rows.push_back(std::move(divider));
            dividerAdded = true;
        }
        PhotoSearchSourceRow row;
        row.title = album.title;
        row.folder = album.entry.folder;
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

std::vector<PhotoSearchDateRow> dateRows(const std::vector<int>& values, const std::function<std::string(int)>& text) {
    std::vector<PhotoSearchDateRow> rows;
    PhotoSearchDateRow all;
    all.title = localized("Všechny");
    rows.push_back(std::move(all));
    for (int v : values) {
        PhotoSearchDateRow row;
        row.value = v;
        row.title = text(v);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string plainNumber(int v) { return std::to_string(v); }

}  // namespace

std::vector<PhotoSearchDateRow> PhotoSearchView::yearRows() const {
    std::vector<int> years = state_.options.years();
    return dateRows(insertSortedUnique(std::move(years), state_.query.date.year, true), plainNumber);
}

std::vector<PhotoSearchDateRow> PhotoSearchView::monthRows() const {
    const auto& date = state_.query.date;
    std::vector<int> months = date.year ? state_.options.months(date.year) : std::vector<int>{};
    if (date.year) months = insertSortedUnique(std::move(months), date.month, false);
    return dateRows(months, [this](int m) {
        if (m >= 1 && m <= 12) return inputs_.calendar.monthName(m);
        return std::to_string(m);
    });
}

std::vector<PhotoSearchDateRow> PhotoSearchView::dayRows() const {
    const auto& date = state_.query.date;
    std::vector<int> days = date.month ? state_.options.days(date.year, date.month) : std::vector<int>{};
    if (date.year && date.month) days = insertSortedUnique(std::move(days), date.day, false);
    return dateRows(days, plainNumber);
}

bool PhotoSearchView::yearPickerEnabled() const { return !state_.loadingDates; }
bool PhotoSearchView::monthPickerEnabled() const { return state_.query.date.year.has_value(); }
bool PhotoSearchView::dayPickerEnabled() const { return state_.query.date.month.has_value(); }

std::vector<PhotoSearchRatingRow> PhotoSearchView::ratingRows() {
    return {{0, localized("Libovolné")},
            {1, localized("★ a více")},
            {2, localized("★★ a více")},
            {3, localized("★★★ a více")},
            {4, localized("★★★★ a více")},
            {5, localized("★★★★★")}};
}

bool PhotoSearchView::sizeNoteShown() const { return state_.query.size != SearchSize::all; }
bool PhotoSearchView::formatPickerEnabled() const { return state_.query.media != SearchMedia::video; }
bool PhotoSearchView::durationPickerEnabled() const { return state_.query.media != SearchMedia::photo; }

std::string PhotoSearchView::resolutionHelp() const {
    return state_.query.media == SearchMedia::video ? localized("Rozlišení (kratší strana)") : localized("Rozlišení");
}

// ---- results pane ----

PhotoSearchContent PhotoSearchView::content() const {
    if (state_.searchTask) return PhotoSearchContent::searching;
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
