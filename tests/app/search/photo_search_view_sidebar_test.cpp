/*
 * Checks the filter sidebar of the photo search view: source rows, date pickers, rating rows, and
 * the reset and home buttons. Filters are changed through editQuery, which lets a callback write
 * to the query and then applies the date rules, so the tests compare the query after the call and
 * not what the callback wrote. The dates on offer come from scans recorded in services_.dateScans,
 * which a test ends by hand before draining the executor. Editing filters starts no search, but
 * resetting them after a search does.
 */
#include "app/search/photo_search_view.hpp"

#include "app/library/photo_asset_list.hpp"
#include "tests/app/search/photo_search_view_fixture.hpp"

namespace quillmere::testing {
namespace {

class SidebarTest : public PhotoSearchViewFixture {};

TEST_F(SidebarTest, ChoosingAnotherYearOrMonthClearsTheSmallerParts) {
    open();
    view().editQuery([](PhotoSearchQuery& q) { q.date = {2024, 5, 17}; });
    // Setting all three at once from nothing: the year changed, so month and day go.
    EXPECT_EQ(state().query.date, (CaptureDateSelection{2024, std::nullopt, std::nullopt}));
    // One edit per part, from larger to smaller, is the way to get a full date: the month is set
    // once the year stands, the day once the month stands.
    view().editQuery([](PhotoSearchQuery& q) { q.date.month = 5; });
    view().editQuery([](PhotoSearchQuery& q) { q.date.day = 17; });
    EXPECT_EQ(state().query.date, (CaptureDateSelection{2024, 5, 17}));
    // The same year again changes nothing.
    view().editQuery([](PhotoSearchQuery& q) { q.date.year = 2024; });
    EXPECT_EQ(state().query.date, (CaptureDateSelection{2024, 5, 17}));
    view().editQuery([](PhotoSearchQuery& q) { q.date.month = 6; });
    EXPECT_EQ(state().query.date, (CaptureDateSelection{2024, 6, std::nullopt}));
    view().editQuery([](PhotoSearchQuery& q) { q.date.day = 2; });
    // A new year clears both smaller parts; the new month further up cleared only the day.
    view().editQuery([](PhotoSearchQuery& q) { q.date.year = 2023; });
    EXPECT_EQ(state().query.date, (CaptureDateSelection{2023, std::nullopt, std::nullopt}));
    // Editing the filters never starts a search.
    EXPECT_TRUE(services_.searches.empty());
}

TEST_F(SidebarTest, SourceRowsAreTheScopesThenTheAlbumsThatAreNoScope) {
    open();
    auto titles = [&] {
        std::vector<std::string> out;
        // A divider has no title worth comparing, so a dash stands in for it and its place in the
        // order can be checked.
        for (const auto& r : view().sourceRows()) out.push_back(r.divider ? "—" : r.title);
        return out;
    };
    const std::vector<std::string> scopes{"Kompletní knihovna", "Nedávno upravené", "Nedávno přidané", "Videa",
                                          "Oblíbené", "Screenshoty", "Místa s GPS"};
    EXPECT_EQ(titles(), scopes);
    // This album's folder is already one of the scopes, so it gets no second row. With no other
    // album left, the divider is missing too.
    AlbumChoice favouritesAgain{FolderEntry{PhotoFolder::favorites(), "Oblíbené", PhotoFolder::library(), {}}, "Oblíbené"};
    view().setAlbums({favouritesAgain});
    EXPECT_EQ(titles(), scopes);
    // The row shows the choice's own title with the path, not the bare name of the folder entry.
    AlbumChoice trip{FolderEntry{PhotoFolder::album("A1"), "Dovolená", PhotoFolder::albums(), {}}, "Cesty › Dovolená"};
    view().setAlbums({favouritesAgain, trip});
    auto expected = scopes;
    expected.push_back("—");
    expected.push_back("Cesty › Dovolená");
    EXPECT_EQ(titles(), expected);
    EXPECT_EQ(view().sourceRows().back().folder, PhotoFolder::album("A1"));
}

TEST_F(SidebarTest, DatePickersOfferTheScopesDatesAndKeepTheChosenOnes) {
    open();
    auto values = [](const std::vector<PhotoSearchDateRow>& rows) {
        std::vector<std::optional<int>> out;
        for (const auto& r : rows) out.push_back(r.value);
        return out;
    };
    using V = std::vector<std::optional<int>>;
    // Until the scan ends, the only row is the one without a value, which stands for no
    // restriction.
    EXPECT_EQ(values(view().yearRows()), (V{std::nullopt}));
    EXPECT_EQ(view().yearRows()[0].title, "Všechny");
    EXPECT_FALSE(view().monthPickerEnabled());
    EXPECT_FALSE(view().dayPickerEnabled());

    // The four dates cover two years. Years are listed newest first with 2024 only once, while
    // months and days run upwards: 1 before 12, and the 1st before the 24th.
    services_.dateScans[0].done(datesOf({{2021, 3, 9}, {2024, 1, 5}, {2024, 12, 24}, {2024, 12, 1}}));
    executor_.drain();
    EXPECT_TRUE(view().yearPickerEnabled());
    EXPECT_EQ(values(view().yearRows()), (V{std::nullopt, 2024, 2021}));
    EXPECT_TRUE(view().monthRows().size() == 1);  // no year chosen: only "Všechny"

    view().editQuery([](PhotoSearchQuery& q) { q.date.year = 2024; });
    EXPECT_TRUE(view().monthPickerEnabled());
    EXPECT_EQ(values(view().monthRows()), (V{std::nullopt, 1, 12}));
    EXPECT_EQ(view().monthRows()[1].title, "leden");
    EXPECT_EQ(view().monthRows()[2].title, "prosinec");
    view().editQuery([](PhotoSearchQuery& q) { q.date.month = 12; });
    EXPECT_EQ(values(view().dayRows()), (V{std::nullopt, 1, 24}));

    // Another scope without those dates: the chosen year stays listed in its place.
    view().editQuery([](PhotoSearchQuery& q) { q.date.year = 2022; });
    view().selectFolder(PhotoFolder::videos());
    // Choosing another folder started a new scan, so the last entry is the one to end, not the
    // first.
    services_.dateScans.back().done(datesOf({{2023, 1, 1}, {2020, 1, 1}}));
    executor_.drain();
    // Year 2022 is not among the scanned dates but is still chosen. It is sorted in between 2023
    // and 2020, so the picker can show the current value.
    EXPECT_EQ(values(view().yearRows()), (V{std::nullopt, 2023, 2022, 2020}));
}

TEST_F(SidebarTest, ResetFiltersIsEnabledOnlyWhenThereIsSomethingToReset) {
    open();
    EXPECT_FALSE(view().resetFiltersEnabled());
    EXPECT_TRUE(view().searchEnabled());
    view().startSearch();
    // The filters are still empty here; the running search alone is enough to enable the reset.
    EXPECT_TRUE(view().resetFiltersEnabled());
    EXPECT_FALSE(view().searchEnabled());
    finishLastSearch({});  // an empty query applied: nothing to reset
    EXPECT_FALSE(view().resetFiltersEnabled());
    // One filter away from its default also enables it, with no search running.
    view().editQuery([](PhotoSearchQuery& q) { q.minRating = 2; });
    EXPECT_TRUE(view().resetFiltersEnabled());
}

TEST_F(SidebarTest, ResetFiltersSearchesAgainOnlyAfterASearch) {
    open(PhotoFolder::library());
    view().editQuery([](PhotoSearchQuery& q) { q.name = "x"; q.locationRequired = true; });
    view().resetFilters();
    // Without an earlier search the reset only empties the filters and the start screen stays.
    EXPECT_EQ(state().query, PhotoSearchQuery{});
    EXPECT_TRUE(services_.searches.empty());
    EXPECT_EQ(view().content(), PhotoSearchContent::startScreen);

    view().editQuery([](PhotoSearchQuery& q) { q.name = "x"; });
    showResults(makeResults(3));
    view().resetFilters();
    EXPECT_EQ(state().query, PhotoSearchQuery{});
    // The first search is the one behind showResults. The reset adds the second, with the empty
    // query, and leaves the scope as it was.
    ASSERT_EQ(services_.searches.size(), 2u);
    EXPECT_EQ(services_.searches[1].query, PhotoSearchQuery{});
    EXPECT_EQ(scope_, PhotoFolder::library());
}

TEST_F(SidebarTest, PickerRulesOfTheGrid) {
    open();
    EXPECT_FALSE(view().sizeNoteShown());
    view().editQuery([](PhotoSearchQuery& q) { q.size = SearchSize::large; });
    EXPECT_TRUE(view().sizeNoteShown());
    // The row index equals the lowest rating accepted: 0 for no limit, then 1 to 5. The last row
    // has no "and more" because nothing lies above five stars.
    auto rating = PhotoSearchView::ratingRows();
    ASSERT_EQ(rating.size(), 6u);
    EXPECT_EQ(rating[0].title, "Libovolné");
    EXPECT_EQ(rating[3].title, "★★★ a více");
    EXPECT_EQ(rating[5].title, "★★★★★");
}

TEST_F(SidebarTest, HomeButtonOnlyWithTheAction) {
    open(PhotoFolder::library(), /*withOptional=*/false);
    EXPECT_FALSE(view().homeButtonShown());
    // Calling it without the action is allowed and does nothing.
    view().openHome();
    EXPECT_EQ(actions_.homeOpened, 0);
    view_.reset();
    open();
    EXPECT_TRUE(view().homeButtonShown());
    view().openHome();
    EXPECT_EQ(actions_.homeOpened, 1);
}

}  // namespace
}  // namespace quillmere::testing
