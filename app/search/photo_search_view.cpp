/*
 * Drives the state behind the search window: it starts searches, loads the capture dates of the
 * scope, and passes reveal and open requests to the host's actions. Slow work reports back through
 * onMain, and an outcome that may have been overtaken is checked first, by a stop source for the
 * dates and by a token for an external open. The methods edit state_ and then call changed(),
 * which notifies the owner through onChange. A change of scope discards the old results before
 * anything new is started.
 */
#include "app/search/photo_search_view.hpp"

#include <algorithm>
#include <cmath>

#include "platform/core/uuid.hpp"

namespace quillmere {

namespace {

PhotoSearchWorkHandle newTask() { return std::make_shared<PhotoSearchWork>(); }

// Takes the handle by reference so that the caller's copy ends up null, which is what
// openResultsInApp tests before it starts another open. Stop tokens already handed out still see
// the request after the handle is gone. A null handle is accepted.
void cancelTask(PhotoSearchWorkHandle& task) {
    if (task) task->stop.request_stop();
    task.reset();
}

// The limits lie 18 whole steps apart, so the rounding in setIconSize cannot leave the range; the
// default is on the same grid, 6 steps above the minimum.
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
      userMeta_(userMeta),
      search_(
          mainThread,
          [this](const PhotoSearchQuery& query, const PhotoFolder& scope, std::stop_token stop,
                 PhotoSearchTask::Done done) {
              // The calendar and the cache are read from inputs_ when a search runs, not when the
              // view is built.
              services_.search(query, scope, inputs_.calendar, inputs_.actions.metadataCache, stop, std::move(done));
          },
          &state_) {
    search_.currentScope = [this] { return selectedFolder(); };
    search_.onChange = [this] { changed(); };
    std::weak_ptr<bool> alive = alive_;
    settingsObserver_ = settings_.observe("", [this, alive](const std::string& key) {
        if (key != kResultLayoutKey && key != kIconSizeKey && key != kAllowDeleteAssetsKey) return;
        // Observers may run on the settings file watcher's thread.
        mainThread_.post([this, alive] {
            // The view may be destroyed between the post and this run. The destructor resets
            // alive_, so a late run finds the weak pointer expired and does nothing.
            if (alive.lock()) changed();
        });
    });
}

PhotoSearchView::~PhotoSearchView() {
    settings_.unobserve(settingsObserver_);
    alive_.reset();
    scopeTask_.request_stop();
    cancelTask(state_.externalOpenTask);
    cancelTask(state_.exportTask);
}

void PhotoSearchView::changed() {
    if (onChange) onChange();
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

// Before the first scopeChanged there is no remembered folder, so a change is ignored here;
// windowAppeared then loads whatever folder is selected. Being told of the same folder again does
// not throw the results away.
void PhotoSearchView::selectedFolderChanged() {
    if (!scopeTaskFolder_ || *scopeTaskFolder_ == selectedFolder()) return;
    scopeChanged();
}

void PhotoSearchView::scopeChanged() {
    // A new run of the scope task replaces the previous one, which then writes nothing.
    scopeTask_.request_stop();
    // A stop request cannot be withdrawn, so each run needs a fresh source.
    scopeTask_ = std::stop_source();
    const PhotoFolder scope = selectedFolder();
    scopeTaskFolder_ = scope;

    // Has to be worked out before the two calls below, since resetResults clears appliedQuery. An
    // untouched query on the whole library with no earlier search loads only the dates, while the
    // same query on an album searches at once.
    const bool searchAgain = state_.searching || state_.appliedQuery || state_.query != PhotoSearchQuery{} ||
                             scope != PhotoFolder::library();
    cancelSearch();
    resetResults();
    state_.options = {};
    state_.loadingDates = true;
    if (accessGranted(services_.authorization()) && searchAgain) startSearch();

    // The copy shares its stop state with scopeTask_, so the completion notices when a later run
    // or the closing window has stopped this one, even after scopeTask_ itself was replaced.
    std::stop_source task = scopeTask_;
    services_.captureDates(
        inputs_.calendar, scope, task.get_token(),
        onMain([this, task, scope](platform::Result<CaptureDateOptions> outcome) {
            if (task.stop_requested()) return;
            // The binding may already name another folder before selectedFolderChanged is called;
            // dates of the old folder must not be offered for the new one.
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

// The export is only asked to stop and its handle stays in state_, whereas cancelExternalOpen also
// drops the handle and token of the open.
void PhotoSearchView::windowDisappeared() {
    scopeTask_.request_stop();
    cancelSearch();
    if (state_.exportTask) state_.exportTask->stop.request_stop();
    cancelExternalOpen();
}

void PhotoSearchView::startSearch() {
    if (state_.searching) return;
    resetResults();
    search_.start(state_.query, selectedFolder());
}

void PhotoSearchView::cancelSearch() { search_.cancel(); }

// Selection, preview, rename and pending deletion refer to hits, so they are cleared together with
// the results. The edited query and the date options stay.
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

// Without its token, a late completion of the cancelled open neither shows a failure nor clears
// the task of a newer open.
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

// A cancellation is not shown as a failure. The flag is cleared on every outcome, because
// revealResult refuses to start while it is set.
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
    // A new token for each open tells its completion apart from that of an earlier, cancelled one.
    const std::string token = platform::newUuidString();
    state_.externalOpenToken = token;
    PhotoSearchWorkHandle task = newTask();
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

// If open A is cancelled and B started, A's late completion brings a token that no longer matches,
// so B keeps its task and token.
void PhotoSearchView::finishExternalOpen(const std::string& token) {
    if (state_.externalOpenToken && *state_.externalOpenToken == token) {
        state_.externalOpenToken.reset();
        state_.externalOpenTask.reset();
    }
    changed();
}

// Follows the order of the results, not the order in which they were selected.
std::vector<PhotoSearchResult> PhotoSearchView::selectedResults() const {
    std::vector<PhotoSearchResult> out;
    if (state_.selectedResultIDs.empty()) return out;
    for (const auto& r : state_.results) {
        if (state_.selectedResultIDs.count(r.id)) out.push_back(r);
    }
    return out;
}

// Prefers the hit selected last, as long as it is still selected and listed; otherwise the first
// selected one in result order, or nothing when none is selected.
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
    // A missing or unknown stored text falls back to the list.
    auto stored = settings_.string(kResultLayoutKey);
    if (stored) {
        if (auto layout = resultLayoutFromRawValue(*stored)) return *layout;
    }
    return PhotoSearchResultLayout::list;
}

void PhotoSearchView::setResultLayout(PhotoSearchResultLayout layout) {
    // Choosing the layout already in use writes nothing and leaves an open map showing.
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
    // Snaps to the step grid counted from the minimum: 150 is 6.75 steps up, rounds to 7 and is
    // stored as 152; 300 is first clamped to 240.
    double stepped = kIconSizeMin + std::round((clamped - kIconSizeMin) / kIconSizeStep) * kIconSizeStep;
    (void)settings_.setValue(kIconSizeKey, platform::SettingsStore::Value(stepped));
    changed();
}

// Deleting stays off until the setting has been stored as true.
bool PhotoSearchView::allowDeleteAssets() const { return settings_.boolean(kAllowDeleteAssetsKey, false); }

}  // namespace quillmere
