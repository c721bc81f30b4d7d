// The sidebar of the search window: the query's edits and the rows of its pickers.
#include "app/search/photo_search_view.hpp"

#include "platform/core/localization.hpp"

namespace quillmere {

using platform::localized;

// ---- sidebar ----

void PhotoSearchView::setQuery(PhotoSearchQuery query) {
    // A new year clears month and day, and a new month clears the day, so no day outlives the
    // month it was chosen for. Going from 14 May 2023 to 2024 leaves the bare year 2024. An edit
    // that changes year and month in one call therefore keeps just the year.
    if (query.date.year != state_.query.date.year) {
        query.date.month.reset();
        query.date.day.reset();
    } else if (query.date.month != state_.query.date.month) {
        query.date.day.reset();
    }
    // Compared after the clearing, so an edit that ends in the same query announces no change.
    if (query == state_.query) return;
    state_.query = std::move(query);
    changed();
}

// The edit works on a copy because setQuery needs the old query to see which date part changed;
// editing state_.query in place would hide that.
void PhotoSearchView::editQuery(const std::function<void(PhotoSearchQuery&)>& edit) {
    PhotoSearchQuery q = state_.query;
    edit(q);
    setQuery(std::move(q));
}

void PhotoSearchView::selectFolder(const PhotoFolder& folder) {
    // The chosen folder lives outside the view, behind inputs_.selectedFolder, so it is written
    // there before the view reacts to the change.
    if (inputs_.selectedFolder.set) inputs_.selectedFolder.set(folder);
    selectedFolderChanged();
}

void PhotoSearchView::setNameFieldFocused(bool focused) {
    if (state_.nameFieldFocused == focused) return;
    state_.nameFieldFocused = focused;
    changed();
}

void PhotoSearchView::resetFilters() {
    // Read before cancelSearch() and the new query, so it describes the window as it was at the
    // click.
    const bool wasActive = state_.searching || state_.appliedQuery;
    cancelSearch();
    state_.query = PhotoSearchQuery{};
    changed();
    // Results on show belong to the old filters, so the search runs again with the empty query. If
    // none ran or was applied, the reset stays a mere edit.
    if (wasActive) startSearch();
}

bool PhotoSearchView::resetFiltersEnabled() const {
    // The applied query counts too: with the fields emptied by hand but results still filtered by
    // an earlier rating of 3, the button stays enabled.
    const bool nothing = state_.query == PhotoSearchQuery{} && (!state_.appliedQuery || *state_.appliedQuery == PhotoSearchQuery{}) &&
                         !state_.searching;
    return !nothing;
}

bool PhotoSearchView::searchEnabled() const { return !state_.searching; }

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
        // Albums whose folder is already among the fixed sources are passed over, or they would be
        // listed twice.
        if (scopes.count(album.entry.folder)) continue;
        // Added with the first album that is kept, so a list without such albums doesn't end in a
        // divider.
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
    // The row without a value comes first, even for an empty list, so a date part can be cleared
    // from its picker.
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
    // The query's own year is handed in with the scanned ones, so the current choice has a row
    // even if the scan gave no such year.
    return dateRows(insertSortedUnique(std::move(years), state_.query.date.year, true), plainNumber);
}

std::vector<PhotoSearchDateRow> PhotoSearchView::monthRows() const {
    const auto& date = state_.query.date;
    std::vector<int> months = date.year ? state_.options.months(date.year) : std::vector<int>{};
    if (date.year) months = insertSortedUnique(std::move(months), date.month, false);
    return dateRows(months, [this](int m) {
        // A month number outside 1 to 12 is shown as digits and does not reach the calendar.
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
    // The value is a lower bound: 3 admits ratings 3, 4 and 5, and 0 admits unrated photos as
    // well.
    return {{0, localized("Libovolné")},
            {1, localized("★ a více")},
            {2, localized("★★ a více")},
            {3, localized("★★★ a více")},
            {4, localized("★★★★ a více")},
            {5, localized("★★★★★")}};
}

bool PhotoSearchView::sizeNoteShown() const { return state_.query.size != SearchSize::all; }

}  // namespace quillmere
