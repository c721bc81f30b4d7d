/*
 * Checks how the photo search view ties its scope, date scans and searches together, and what late
 * or cancelled work may still change. Searches and scans are recorded in services_ and ended by
 * hand, sometimes out of order; the executor is drained before the state is read. Switching the
 * scope or cancelling requests a stop, yet the stopped work can still report back, so the view has
 * to recognise and drop outcomes that are no longer current. The later tests cover errors, the
 * reset of results and the closing of the window.
 */
#include "app/search/photo_search_view.hpp"

#include "app/library/photo_asset_list.hpp"
#include "tests/app/search/photo_search_view_fixture.hpp"

namespace quillmere::testing {
namespace {

using platform::photos::AuthorizationStatus;

class ScopeTest : public PhotoSearchViewFixture {};

TEST_F(ScopeTest, OpeningSearchesAtOnceExceptOnTheWholeLibraryWithEmptyFilters) {
    // A search at opening needs two things here: access that is authorized or limited, and a scope
    // other than the whole library. Denied or undecided access prevents it even for the
    // favourites.
    struct Case {
        PhotoFolder scope;
        AuthorizationStatus access;
        bool searches;
    } cases[] = {
        {PhotoFolder::library(), AuthorizationStatus::authorized, false},
        {PhotoFolder::favorites(), AuthorizationStatus::authorized, true},
        {PhotoFolder::album("ALBUM-1"), AuthorizationStatus::limited, true},
        {PhotoFolder::favorites(), AuthorizationStatus::denied, false},
        {PhotoFolder::places(), AuthorizationStatus::notDetermined, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope.itemIdentifier());
        // Replacing the services sets the recorded counts back to zero. It also resets the access,
        // which therefore has to be set afterwards and before open.
        services_ = {};
        services_.access = c.access;
        open(c.scope);
        EXPECT_EQ(services_.searches.size(), c.searches ? 1u : 0u);
        EXPECT_EQ(state().searching, c.searches);
        // The date scan always runs for the scope, with the pickers disabled meanwhile.
        ASSERT_EQ(services_.dateScans.size(), 1u);
        EXPECT_EQ(services_.dateScans[0].scope, c.scope);
        EXPECT_TRUE(state().loadingDates);
        EXPECT_FALSE(view().yearPickerEnabled());
        // The view goes first, then the executor runs what is still queued, so leftovers of this
        // case do not run during the next one.
        view_.reset();
        executor_.drain();
    }
}

TEST_F(ScopeTest, WithoutAccessTheDateScanEndsWithTheAccessErrorAndNoDates) {
    services_.access = AuthorizationStatus::denied;
    open(PhotoFolder::favorites());
    // Denied access meant no search at opening, so the text below can come only from the date
    // scan.
    services_.dateScans[0].done(photosAccessDeniedError());
    executor_.drain();
    EXPECT_EQ(state().status, std::optional<std::string>("Quillmere potřebuje přístup ke knihovně Fotky."));
    EXPECT_FALSE(state().loadingDates);
    EXPECT_TRUE(state().options.yearsToMonths.empty());
    EXPECT_TRUE(services_.searches.empty());
}

TEST_F(ScopeTest, SwitchingTheScopeCancelsTheRunningSearchAndSearchesTheNewScope) {
    open(PhotoFolder::favorites());
    ASSERT_EQ(services_.searches.size(), 1u);
    view().selectFolder(PhotoFolder::videos());
    EXPECT_EQ(scope_, PhotoFolder::videos());
    EXPECT_TRUE(services_.searches[0].stop.stop_requested());
    // The new search starts at once, without waiting for the stopped one to end. Index 0 is the
    // favourites search and index 1 the one for videos.
    ASSERT_EQ(services_.searches.size(), 2u);
    EXPECT_EQ(services_.searches[1].scope, PhotoFolder::videos());
    // The first search still ends, late: nothing of it shows, and the new search keeps running.
    finishSearch(0, makeResults(3));
    EXPECT_TRUE(state().results.empty());
    EXPECT_FALSE(state().appliedQuery);
    EXPECT_TRUE(state().searching);
    finishSearch(1, makeResults(2));
    EXPECT_EQ(state().results.size(), 2u);
    EXPECT_FALSE(state().searching);
    // The same scope again is no change.
    view().selectFolder(PhotoFolder::videos());
    EXPECT_EQ(services_.searches.size(), 2u);
}

TEST_F(ScopeTest, TheDatesOfAnEarlierScopeNeverReplaceThoseOfTheLaterOne) {
    open(PhotoFolder::library());
    view().selectFolder(PhotoFolder::favorites());
    view().selectFolder(PhotoFolder::videos());
    ASSERT_EQ(services_.dateScans.size(), 3u);
    EXPECT_TRUE(services_.dateScans[0].stop.stop_requested());
    EXPECT_TRUE(services_.dateScans[1].stop.stop_requested());
    // The scans end in reverse order, the current one first. If the view took whatever came last,
    // the dates of 2019 would replace those of 2024, and the cancellation must not leave a text
    // either.
    services_.dateScans[2].done(datesOf({{2024, 5, 1}}));
    services_.dateScans[1].done(datesOf({{2019, 1, 1}}));
    services_.dateScans[0].done(platform::cancellationError());
    executor_.drain();
    EXPECT_EQ(state().options, datesOf({{2024, 5, 1}}));
    EXPECT_FALSE(state().loadingDates);
    EXPECT_FALSE(state().status);
}

TEST_F(ScopeTest, DatesArrivingAfterTheScopeMovedOnLeaveTheOptionsAlone) {
    open(PhotoFolder::library());
    // The model changes the scope, but the window has not been told yet.
    scope_ = PhotoFolder::favorites();
    // The scope was changed directly, not through selectFolder, so this scan was neither stopped
    // nor replaced. Only a comparison of its scope with the current one can tell that the dates no
    // longer fit.
    services_.dateScans[0].done(datesOf({{2020, 2, 3}}));
    executor_.drain();
    EXPECT_TRUE(state().options.yearsToMonths.empty());
    // Loading still ends although the dates are dropped; otherwise the pickers would stay
    // disabled.
    EXPECT_FALSE(state().loadingDates);
}

class SearchTest : public PhotoSearchViewFixture {};

TEST_F(SearchTest, OneSearchAtATimeAndLateOutcomesOfCancelledSearchesAreDropped) {
    open();
    view().editQuery([](PhotoSearchQuery& q) { q.name = "IMG"; });
    view().startSearch();
    // The token is copied because the state changes below. Cancelling replaces it, which gives the
    // view a way to tell a late outcome from that of the running search.
    const std::string firstToken = state().searchToken;
    EXPECT_FALSE(view().searchEnabled());
    view().startSearch();  // "Vyhledat" while a search runs
    ASSERT_EQ(services_.searches.size(), 1u);
    EXPECT_EQ(services_.searches[0].query.name, "IMG");

    view().cancelSearch();
    EXPECT_NE(state().searchToken, firstToken);
    EXPECT_TRUE(services_.searches[0].stop.stop_requested());
    EXPECT_FALSE(state().searching);
    view().startSearch();
    ASSERT_EQ(services_.searches.size(), 2u);

    // The cancelled search fails late: no error text, and the running search stays.
    services_.searches[0].done(platform::makeError(platform::kCocoaErrorDomain, 4, "pozdě"));
    executor_.drain();
    EXPECT_FALSE(state().status);
    EXPECT_TRUE(state().searching);

    finishSearch(1, makeResults(5), true);
    EXPECT_EQ(state().results.size(), 5u);
    EXPECT_TRUE(state().truncated);
    // The applied query is set once the search succeeds. Being equal to the current one, it means
    // the filters have not changed since.
    EXPECT_EQ(state().appliedQuery, state().query);
    EXPECT_TRUE(view().searchEnabled());
}

TEST_F(SearchTest, AFailedSearchShowsItsErrorAndACancelledOneNothing) {
    open();
    view().startSearch();
    services_.searches[0].done(photosAccessDeniedError());
    executor_.drain();
    EXPECT_EQ(state().status, std::optional<std::string>("Quillmere potřebuje přístup ke knihovně Fotky."));
    EXPECT_FALSE(state().searching);
    // A failed search leaves no applied query, so the view does not treat the filters as searched.
    EXPECT_FALSE(state().appliedQuery);

    view().startSearch();
    EXPECT_FALSE(state().status);  // a new search clears the old text
    // A cancellation ends the search like an error does but is not worth a text to the user.
    services_.searches[1].done(platform::cancellationError());
    executor_.drain();
    EXPECT_FALSE(state().status);
    EXPECT_FALSE(state().searching);
}

TEST_F(SearchTest, ResetResultsClearsExactlyTheResultFields) {
    open();
    showResults(makeResults(4, 1));
    view().setSelection({makeResult(1).id, makeResult(2).id});
    view().showPreview(makeResult(1));
    view().beginRename(makeResult(2));
    view().setRenameDraft("koncept");
    // Without this setting the request below would be ignored and no confirmation would be open to
    // clear.
    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, true).ok());
    view().requestDeletion({makeResult(3)});
    view().toggleMap();
    view().editQuery([](PhotoSearchQuery& q) { q.favoritesOnly = true; });
    services_.dateScans[0].done(datesOf({{2023, 1, 2}}));
    executor_.drain();
    // The reveal stays running on purpose: its flag belongs to the fields that the reset must
    // leave alone.
    view().revealResult(makeResult(0));
    // This has to be a copy. A reference would follow the reset, and the comparisons with the
    // earlier state would compare the state with itself.
    const PhotoSearchViewState before = state();
    // Makes sure the setup took effect. If these fields had been empty from the start, the checks
    // after the reset would pass without showing anything.
    ASSERT_TRUE(before.previewResult && before.renamingResult && before.showingDeleteConfirmation && before.showingMap);

    view().resetResults();
    const auto& after = state();
    EXPECT_FALSE(after.status);
    EXPECT_TRUE(after.results.empty());
    EXPECT_TRUE(after.selectedResultIDs.empty());
    EXPECT_FALSE(after.lastSelectedID);
    EXPECT_FALSE(after.previewResult);
    EXPECT_FALSE(after.renamingResult);
    EXPECT_FALSE(after.showingDeleteConfirmation);
    EXPECT_TRUE(after.pendingDeletion.empty());
    EXPECT_FALSE(after.exportReport);
    EXPECT_FALSE(after.truncated);
    EXPECT_FALSE(after.showingMap);
    EXPECT_FALSE(after.appliedQuery);
    // Left alone.
    EXPECT_EQ(after.query, before.query);
    EXPECT_EQ(after.options, before.options);
    EXPECT_EQ(after.loadingDates, before.loadingDates);
    EXPECT_TRUE(after.showingInFinder);
    EXPECT_EQ(after.renameDraft, "koncept");
    EXPECT_EQ(after.deleting, before.deleting);
    EXPECT_EQ(after.searchToken, before.searchToken);
}

TEST_F(SearchTest, ClosingTheWindowAbandonsSearchAndExternalOpen) {
    open(PhotoFolder::favorites());
    // Opening on the favourites already started a search. It has to end first, since startSearch
    // does nothing while one runs.
    finishLastSearch(makeResults(2));
    view().openResultsInApp(state().results, "/usr/share/applications/gimp.desktop");
    view().startSearch();
    // Three pieces of work are running by now: the date scan from opening, the external open and
    // the new search. Each must get a stop request.
    view().windowDisappeared();
    EXPECT_TRUE(services_.searches.back().stop.stop_requested());
    EXPECT_TRUE(services_.dateScans.back().stop.stop_requested());
    // Guards the next line, because back() on an empty vector is undefined.
    ASSERT_FALSE(actions_.opens.empty());
    EXPECT_TRUE(actions_.opens.back().stop.stop_requested());
    EXPECT_FALSE(state().searching);
    EXPECT_FALSE(state().externalOpenTask);
}

TEST_F(SearchTest, EscapeClosesTheWindow) {
    open();
    int dismissed = 0;
    // The view does not close anything itself; it calls this function, which its owner sets, and
    // the test counts the calls.
    view().dismiss = [&] { ++dismissed; };
    view().exitCommand();
    EXPECT_EQ(dismissed, 1);
}

}  // namespace
}  // namespace quillmere::testing
