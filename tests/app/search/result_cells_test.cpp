/*
 * Checks how search result cells and their context menus behave, in two layers. The plain tests
 * call free functions with hand-made results and callbacks. The fixture tests drive a view, change
 * its settings and selection, and read the effect back from state() or from the recorded open
 * requests. Menus are first compared as whole lists of titles, so that order and dividers count,
 * and then single rows are looked up by title to check their flags or run their action. Menus are
 * built from the values passed in, so a test that changes a setting or a result has to build the
 * menu again.
 */
#include "app/search/result_cells.hpp"

#include <gtest/gtest.h>

#include "app/search/result_row_menu.hpp"
#include "photo_search_view_fixture.hpp"

namespace quillmere {
namespace {

using namespace quillmere::testing;

// Flattens one menu level so that a whole menu fits in one comparison. A divider becomes "—",
// which makes its position part of the expected list. Submenus are not entered, so their children
// have to be passed in separately.
std::vector<std::string> titles(const std::vector<MenuRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.role == MenuRow::Role::divider ? "—" : r.title);
    return out;
}

// Returns the first row with this title as a reference into the given vector, so the reference
// must not be used after that vector is reassigned.
const MenuRow& row(const std::vector<MenuRow>& rows, std::string_view title) {
    for (const auto& r : rows) {
        if (r.title == title) return r;
    }
    // This failure does not stop the test, so a row must still be returned. The static one
    // outlives the call and keeps the reference valid.
    ADD_FAILURE() << "no row " << title;
    static MenuRow none;
    return none;
}

TEST(SelectResult, ClicksWithModifiersAndAnchors) {
    auto results = makeResults(6);
    auto id = [&](int i) { return results[i].id; };
    struct Case {
        const char* what;
        ResultSelection before;
        int clicked;
        // The first flag is Shift and the second is Ctrl, so {false, true} is a Ctrl click. A
        // ResultSelection lists the selected ids first and then the anchor.
        SelectionModifiers keys;
        ResultSelection after;
    };
    // An id that is in none of the results, used as an anchor whose result has disappeared from
    // the list.
    const std::string gone = "file/library/gone";
    // The anchor need not be selected itself. With 0 and 5 selected and the anchor on 2, a Shift
    // click on 3 gives 2 and 3, while Shift+Ctrl gives 0, 2, 3 and 5. In both cases the anchor
    // stays on 2, so a later Shift click still starts there.
    std::vector<Case> cases = {
        {"plain click selects alone", {{id(0), id(2)}, id(0)}, 3, {}, {{id(3)}, id(3)}},
        {"ctrl adds and moves the anchor", {{id(0)}, id(0)}, 3, {false, true}, {{id(0), id(3)}, id(3)}},
        {"ctrl on a selected one removes it, anchor stays", {{id(0), id(3)}, id(3)}, 0, {false, true}, {{id(3)}, id(3)}},
        {"shift after the anchor", {{id(1)}, id(1)}, 4, {true, false}, {{id(1), id(2), id(3), id(4)}, id(1)}},
        {"shift before the anchor", {{id(4)}, id(4)}, 2, {true, false}, {{id(2), id(3), id(4)}, id(4)}},
        {"shift replaces what was selected", {{id(0), id(5)}, id(2)}, 3, {true, false}, {{id(2), id(3)}, id(2)}},
        {"shift+ctrl adds the range", {{id(0), id(5)}, id(2)}, 3, {true, true}, {{id(0), id(2), id(3), id(5)}, id(2)}},
        {"shift without anchor is a plain click", {{id(1)}, std::nullopt}, 3, {true, false}, {{id(3)}, id(3)}},
        {"shift+ctrl without anchor is a ctrl click", {{id(1)}, std::nullopt}, 3, {true, true}, {{id(1), id(3)}, id(3)}},
        {"shift with a vanished anchor is a plain click", {{id(1)}, gone}, 2, {true, false}, {{id(2)}, id(2)}},
        {"shift on the anchor itself", {{id(0), id(3)}, id(3)}, 3, {true, false}, {{id(3)}, id(3)}},
    };
    for (const auto& c : cases) {
        // selectResult edits the selection in place, so each case works on a copy.
        ResultSelection selection = c.before;
        selectResult(selection, results, id(c.clicked), c.keys);
        EXPECT_EQ(selection, c.after) << c.what;
    }

    // Ctrl-deselecting keeps the anchor, so the next Shift click ranges from it, not from the cell.
    ResultSelection s{{id(1)}, id(1)};
    // The first Ctrl click adds 3 and moves the anchor there. The second removes 3, leaving {1}
    // selected with the anchor still on 3. Shift on 5 then selects 3 to 5 and drops 1.
    selectResult(s, results, id(3), {false, true});
    selectResult(s, results, id(3), {false, true});
    selectResult(s, results, id(5), {true, false});
    EXPECT_EQ(s, (ResultSelection{{id(3), id(4), id(5)}, id(3)}));
}

TEST(StarRating, TappingTheCurrentStarClearsAndLabelsCountToFive) {
    // The first argument is the tapped star and the second the current rating. Tapping 3 at rating
    // 3 gives 0, and another star simply becomes the new rating.
    EXPECT_EQ(starRatingChange(3, 3), 0);
    EXPECT_EQ(starRatingChange(5, 3), 5);
    EXPECT_EQ(starRatingChange(1, 3), 1);
    EXPECT_EQ(starRatingChange(1, 0), 1);

    auto three = starButtons(3);
    ASSERT_EQ(three.size(), 5u);
    // Indexes count from zero and labels from one: at rating 3 the indexes 0 to 2 are filled,
    // index 3 is the first hollow star, and index 1 reads "2 / 5".
    EXPECT_EQ(three[2].symbol, "star.fill");
    EXPECT_EQ(three[3].symbol, "star");
    EXPECT_EQ(three[1].accessibilityLabel, "Hodnocení 2 / 5");
    for (const auto& b : starButtons(0)) EXPECT_EQ(b.symbol, "star");

    EXPECT_EQ(favoriteButton(true).help, "Odebrat z oblíbených");
    EXPECT_EQ(favoriteButton(false).symbol, "heart");
}

TEST(IconGrid, HeightColumnsAndBadges) {
    // The height is three quarters of the width: 240 * 3 / 4 = 180.
    EXPECT_EQ(iconCellHeight(240), 180);
    EXPECT_EQ(iconCellHeight(96), 72);
    // 14 inset each side, 12 between columns.
    EXPECT_EQ(iconGridColumns(28 + 96 * 3 + 24, 96), 3);
    // Three columns of 96 need 28 + 288 + 24 = 340. At 339 the third no longer fits, so the count
    // drops to two.
    EXPECT_EQ(iconGridColumns(28 + 96 * 3 + 23, 96), 2);
    // Only 22 is left after the insets, less than one cell, yet the count never falls below one,
    // so the grid keeps a column to lay out.
    EXPECT_EQ(iconGridColumns(50, 240), 1);
    // The reverse calculation: 352 less 28 of insets and 24 of gaps leaves 300, shared by three
    // columns.
    EXPECT_DOUBLE_EQ(iconGridColumnWidth(28 + 100 * 3 + 24, 3), 100);

    auto photo = makeResult(1);
    EXPECT_FALSE(videoBadgeText(photo));
    EXPECT_EQ(thumbnailPlaceholderSymbol(photo), "photo");
    auto video = photo;
    video.media = SearchMedia::video;
    // Before a duration is set, a video yields a present but empty text. A photo yields no value
    // at all, so callers must test for presence and not for emptiness.
    EXPECT_EQ(videoBadgeText(video), std::optional<std::string>(""));
    EXPECT_EQ(thumbnailPlaceholderSymbol(video), "film");
    video.duration = 75;
    EXPECT_EQ(videoBadgeText(video), durationText(video));
}

TEST(SearchThumbnailMenu, RowsEnablingAndCallbacks) {
    auto result = makeResult(1);
    std::vector<std::string> calls;
    SearchThumbnailActions a;
    a.onSelect = [&] { calls.push_back("select"); };
    a.onPreview = [&] { calls.push_back("preview"); };
    a.showInFinder = [&] { calls.push_back("reveal"); };
    a.onToggleFavorite = [&] { calls.push_back("favorite"); };
    a.onSetRating = [&](int r) { calls.push_back("rating " + std::to_string(r)); };
    a.onRename = [&] { calls.push_back("rename"); };

    // openInApp is not set yet, so the menu ends after the rename row, without a divider or an
    // applications row.
    auto rows = searchThumbnailMenu(result, a, {});
    EXPECT_EQ(titles(rows), (std::vector<std::string>{"Rychlý náhled", "Ukázat ve Finderu", "Označit jako oblíbené",
                                                      "Hodnocení", "Přejmenovat v Quillmereu…"}));
    EXPECT_FALSE(row(rows, "Ukázat ve Finderu").enabled);
    // canReveal is still off. Running the disabled row's action must also do nothing, which is why
    // no "reveal" appears in the recorded calls below.
    row(rows, "Ukázat ve Finderu").action();
    const auto& rating = row(rows, "Hodnocení");
    EXPECT_EQ(rating.role, MenuRow::Role::submenu);
    EXPECT_EQ(titles(rating.children), (std::vector<std::string>{"Bez hodnocení", "★", "★★", "★★★", "★★★★", "★★★★★"}));
    // The position of a child equals the rating it sets, with index 0 clearing it.
    rating.children[0].action();
    rating.children[3].action();
    iconCellDoubleClicked(a);  // without reveal: only selects
    EXPECT_EQ(calls, (std::vector<std::string>{"rating 0", "rating 3", "select"}));

    a.canReveal = true;
    a.openInApp = [&](const std::filesystem::path& app) { calls.push_back("open " + app.string()); };
    // The application row stays in the menu while an external open is busy, but is disabled even
    // though a target application is available.
    a.externalOpenBusy = true;
    result.isFavorite = true;
    ResultMenuApplications apps;
    apps.targets = {{"/apps/gimp.desktop", "GIMP", "gimp"}};
    rows = searchThumbnailMenu(result, a, apps);
    EXPECT_EQ(titles(rows), (std::vector<std::string>{"Rychlý náhled", "Ukázat ve Finderu", "Odebrat z oblíbených",
                                                      "Hodnocení", "Přejmenovat v Quillmereu…", "—",
                                                      "Otevřít v aplikaci"}));
    EXPECT_EQ(row(rows, "Odebrat z oblíbených").symbol, "heart.slash");
    EXPECT_TRUE(row(rows, "Ukázat ve Finderu").enabled);
    EXPECT_FALSE(row(rows, "Otevřít v aplikaci").enabled);
    calls.clear();
    iconCellDoubleClicked(a);
    // The double click selects before it reveals, and the recorded order pins that.
    EXPECT_EQ(calls, (std::vector<std::string>{"select", "reveal"}));
}

TEST(PlainMenuText, DoublesAmpersands) {
    // Ampersands are doubled one by one, without treating an existing pair as already escaped:
    // "&&" becomes four.
    EXPECT_EQ(plainMenuText("Tom & Jerry && co"), "Tom && Jerry &&&& co");
    EXPECT_EQ(plainMenuText("bez"), "bez");
}

class ResultRowMenuTest : public PhotoSearchViewFixture {};

TEST_F(ResultRowMenuTest, RowsOrderAndEnabling) {
    showResults(makeResults(3));
    // A copy, so it keeps its original rating while the state behind the view changes.
    auto r = state().results[0];
    auto rows = resultContextMenu(view(), r, {});
    // Without a deletion permission the menu ends with the applications.
    EXPECT_EQ(titles(rows), (std::vector<std::string>{"Rychlý náhled", "Ukázat ve Finderu", "Označit jako oblíbené",
                                                      "Hodnocení", "Přejmenovat v Quillmereu…", "—",
                                                      "Otevřít v aplikaci"}));
    EXPECT_TRUE(row(rows, "Ukázat ve Finderu").enabled);

    (void)settings_->setValue(kAllowDeleteAssetsKey, platform::SettingsStore::Value(true));
    // The deletion permission is looked up while the menu is built, so the list has to be rebuilt
    // after the setting changes.
    rows = resultContextMenu(view(), r, {});
    ASSERT_EQ(rows.back().title, "Smazat z Fotek…");
    EXPECT_TRUE(rows.back().destructive);
    EXPECT_EQ(rows[rows.size() - 2].role, MenuRow::Role::divider);

    // The rating submenu sets the chosen rating, also when it is the current one.
    row(row(rows, "Hodnocení").children, "★★★").action();
    EXPECT_EQ(state().results[0].rating, 3);
    // The menu is rebuilt from the current state, because r still holds the old rating. Choosing
    // three stars at rating 3 keeps 3 here, unlike tapping the current star, which clears it.
    rows = resultContextMenu(view(), state().results[0], {});
    row(row(rows, "Hodnocení").children, "★★★").action();
    EXPECT_EQ(state().results[0].rating, 3);
    row(row(rows, "Hodnocení").children, "Bez hodnocení").action();
    EXPECT_EQ(state().results[0].rating, 0);
}

TEST_F(ResultRowMenuTest, WithoutOpenInAppTheMenuEndsAfterRename) {
    // Reopens the view with opening in applications switched off. Both the row menu and the grid
    // cell actions must then lack it.
    open(PhotoFolder::library(), false);
    showResults(makeResults(2));
    auto rows = resultContextMenu(view(), state().results[0], {});
    EXPECT_EQ(rows.back().title, "Přejmenovat v Quillmereu…");
    EXPECT_FALSE(iconCellActions(view(), state().results[0]).openInApp);
}

TEST_F(ResultRowMenuTest, ActionsActOnTheRowOrOnTheSelectionItBelongsTo) {
    (void)settings_->setValue(kAllowDeleteAssetsKey, platform::SettingsStore::Value(true));
    showResults(makeResults(4));
    auto results = state().results;
    view().setSelection({results[1].id, results[2].id});

    // Inside the selection of two: both, in result order.
    deleteFromMenu(view(), results[2]);
    ASSERT_EQ(state().pendingDeletion.size(), 2u);
    EXPECT_EQ(state().pendingDeletion[0].id, results[1].id);
    view().cancelDeletion();
    // Outside it: the row alone.
    deleteFromMenu(view(), results[0]);
    ASSERT_EQ(state().pendingDeletion.size(), 1u);
    EXPECT_EQ(state().pendingDeletion[0].id, results[0].id);
    view().cancelDeletion();

    // Cancelling a deletion leaves the selection alone, so results[1] still belongs to the
    // selected pair and both ids are sent in one request.
    openFromMenu(view(), results[1], "/apps/gimp.desktop");
    ASSERT_EQ(actions_.opens.size(), 1u);
    EXPECT_EQ(actions_.opens[0].ids.size(), 2u);
    EXPECT_EQ(actions_.opens[0].application, "/apps/gimp.desktop");

    // A single selected row: the row alone either way.
    view().setSelection({results[3].id});
    EXPECT_EQ(resultsActedOn(view(), results[3]).size(), 1u);
    EXPECT_EQ(resultsActedOn(view(), results[0])[0].id, results[0].id);
}

TEST_F(ResultRowMenuTest, GridClicksGoThroughSelectResult) {
    showResults(makeResults(5));
    auto results = state().results;
    // The plain click puts the anchor on index 1, and the Shift click on index 3 selects 1 to 3
    // without moving it.
    view().selectResult(results[1].id, {});
    view().selectResult(results[3].id, {true, false});
    EXPECT_EQ(state().selectedResultIDs, (std::set<std::string>{results[1].id, results[2].id, results[3].id}));
    EXPECT_EQ(state().lastSelectedID, results[1].id);

    // The quick-look of an unselected row selects it alone and opens the preview.
    view().showPreview(results[4]);
    EXPECT_EQ(state().selectedResultIDs, (std::set<std::string>{results[4].id}));
    ASSERT_TRUE(state().previewResult);
}

}  // namespace
}  // namespace quillmere
