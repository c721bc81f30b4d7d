/*
 * Drives the photo search view through recorded services and checks the results pane, the action
 * bar, the actions on results and the dialogs. A test opens the view or shows results, acts
 * through view(), and reads the outcome from state(), from view() itself or from the calls kept in
 * services_ and actions_. Such a call holds a done callback: the test calls it to end the work,
 * then drains the executor before it looks, so the time between start and end can be checked too.
 * Texts are compared literally in Czech, so a changed text in the view needs the same change here.
 */
#include "app/search/photo_search_view.hpp"

#include "tests/app/search/photo_search_view_fixture.hpp"

namespace quillmere::testing {
namespace {

// The tests that use this compare only the text, which has to arrive unchanged in the status or
// failure field. Domain and code are the same for every error made here.
platform::Error someError(std::string text) { return platform::makeError(platform::kCocoaErrorDomain, 512, std::move(text)); }

class ResultsPaneTest : public PhotoSearchViewFixture {};

// Each step builds on the state left by the one before: nothing searched yet, a running search, an
// empty outcome, then results with changing layout and map. Moving a step changes which rule
// applies.
TEST_F(ResultsPaneTest, ContentFollowsTheFirstRuleThatApplies) {
    open();
    EXPECT_EQ(view().content(), PhotoSearchContent::startScreen);
    EXPECT_EQ(view().emptyState()->title, "Vyhledat fotky a videa");
    EXPECT_EQ(view().emptyState()->symbol, "photo.on.rectangle");
    EXPECT_EQ(view().emptyState()->description, "Vyber filtry a klikni na Vyhledat.");
    view().startSearch();
    EXPECT_EQ(view().content(), PhotoSearchContent::searching);
    // The empty state is optional and absent while a search runs, so it may be dereferenced only
    // next to the start screen and noResults checks.
    EXPECT_FALSE(view().emptyState());
    // An ended search with nothing found differs from no search at all: the same empty list now
    // gives noResults, not the start screen.
    finishLastSearch({});
    EXPECT_EQ(view().content(), PhotoSearchContent::noResults);
    EXPECT_EQ(view().emptyState()->title, "Žádné výsledky");
    EXPECT_EQ(view().emptyState()->description, "Zkus změnit některý z filtrů.");

    showResults(makeResults(3, 2));
    EXPECT_EQ(view().content(), PhotoSearchContent::list);
    view().setResultLayout(PhotoSearchResultLayout::icons);
    EXPECT_EQ(view().content(), PhotoSearchContent::icons);
    // The icons layout is still chosen here; the map covers it without changing the layout.
    view().toggleMap();
    EXPECT_EQ(view().content(), PhotoSearchContent::map);
    EXPECT_EQ(view().mapResults().size(), 2u);  // results 0 and 2 have a location
    // Searching wins over the map too.
    view().toggleMap();
    // Two toggles take the map away and bring it back, so the search below starts with the map
    // showing. With a single toggle the last check would only compare searching with the icons.
    view().toggleMap();
    state();
    view().startSearch();
    EXPECT_EQ(view().content(), PhotoSearchContent::searching);
}

// Conditions are stacked: the result stays truncated throughout while an error, a running reveal
// and an external open are added on top. Each new strip must therefore outrank those already
// present.
TEST_F(ResultsPaneTest, StatusStripPriorities) {
    open();
    EXPECT_FALSE(view().statusStrip());
    showResults(makeResults(3), /*truncated=*/true);
    auto strip = view().statusStrip();
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->symbol, "info.circle");
    EXPECT_EQ(strip->text, "Zobrazeno prvních 200 položek. Pro přesnější výpis zuž filtry.");

    view().editQuery([](PhotoSearchQuery& q) { q.favoritesOnly = true; });
    EXPECT_EQ(view().statusStrip()->text, "Filtry se změnily. Pro nový výsledek klikni na Vyhledat.");
    EXPECT_EQ(view().statusStrip()->symbol, "slider.horizontal.3");
    // Putting the filter back makes the query equal to the applied one, and the hint goes without
    // a new search. The strip thus depends on comparing the two queries, not on the fact that an
    // edit took place.
    view().editQuery([](PhotoSearchQuery& q) { q.favoritesOnly = false; });
    EXPECT_EQ(view().statusStrip()->symbol, "info.circle");

    // The refused favourite change serves only to bring an error text into the strip, above the
    // truncation note.
    view().toggleFavorite(state().results[0], true);
    services_.favorites[0].done(someError("Změnu nelze uložit."));
    executor_.drain();
    EXPECT_EQ(view().statusStrip()->text, "Změnu nelze uložit.");
    EXPECT_EQ(view().statusStrip()->tone, PhotoSearchStatusStrip::Tone::error);

    // This reveal is not ended in the test. That is why its text can come back once the external
    // open is cancelled.
    view().revealResult(state().results[0]);
    EXPECT_EQ(view().statusStrip()->text, "Otevírám Finder…");
    EXPECT_EQ(view().statusStrip()->symbol, "folder");

    view().openResultsInApp({state().results[1]}, "/usr/bin/gimp");
    EXPECT_EQ(view().statusStrip()->kind, PhotoSearchStatusStrip::Kind::externalOpen);
    EXPECT_EQ(view().statusStrip()->text, "Připravuji kopii pro otevření v aplikaci…");
    view().cancelExternalOpen();  // "Zrušit": the next rule shows again
    EXPECT_EQ(view().statusStrip()->text, "Otevírám Finder…");
}

TEST_F(ResultsPaneTest, SpaceOpensClosesAndSwitchesThePreview) {
    showResults(makeResults(3));
    EXPECT_FALSE(view().handleSpaceKey());  // nothing selected
    view().setSelection({makeResult(1).id});
    EXPECT_TRUE(view().handleSpaceKey());
    EXPECT_EQ(state().previewResult->id, makeResult(1).id);
    // Pressing space again with the same result in the preview closes it.
    EXPECT_TRUE(view().handleSpaceKey());
    EXPECT_FALSE(state().previewResult);
    // The preview shows result 0 while result 2 is selected. Space then switches to 2 instead of
    // closing; it closes only when the preview already shows the result the key refers to.
    view().showPreview(makeResult(0));
    view().setSelection({makeResult(2).id});
    EXPECT_TRUE(view().handleSpaceKey());
    EXPECT_EQ(state().previewResult->id, makeResult(2).id);
    // A result was selected just before, so it is the map that makes the view report the key as
    // not handled.
    view().toggleMap();
    EXPECT_FALSE(view().handleSpaceKey());
}

TEST_F(ResultsPaneTest, FocusedResultAndSelectedResultsKeepResultOrder) {
    showResults(makeResults(4));
    view().showPreview(makeResult(3));  // anchor 3
    // The ids go in as 2, 0 and have to come out as 0, 2, the order of the result list, both for
    // the focused result and for the selected ones.
    view().setSelection({makeResult(2).id, makeResult(0).id});
    // The anchor is no longer selected: the first selected in result order.
    EXPECT_EQ(view().focusedResult()->id, makeResult(0).id);
    auto selected = view().selectedResults();
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_EQ(selected[0].id, makeResult(0).id);
    EXPECT_EQ(selected[1].id, makeResult(2).id);
}

TEST_F(ResultsPaneTest, CommandReturnRevealsTheSelectionOrTheFocusedResult) {
    showResults(makeResults(3));
    view().setSelection({makeResult(0).id, makeResult(2).id});
    // The argument says whether Command is held. Without it the key is not handled, even with two
    // results selected.
    EXPECT_FALSE(view().handleReturnKey(false));
    EXPECT_TRUE(view().handleReturnKey(true));
    // Several selected results go out as one call with both ids, not as one reveal per result.
    ASSERT_EQ(actions_.revealManys.size(), 1u);
    EXPECT_EQ(actions_.revealManys[0].ids, (std::vector<std::string>{makeResult(0).id, makeResult(2).id}));
    EXPECT_TRUE(state().showingInFinder);
    // A second one while the first runs starts nothing.
    view().handleReturnKey(true);
    EXPECT_EQ(actions_.revealManys.size(), 1u);
    // The ignored second press must not fall back to revealing a single result either.
    EXPECT_TRUE(actions_.reveals.empty());
    // Cancelled: no text; failed: the text for the window's alert. Both end the reveal.
    actions_.revealManys[0].done(platform::cancellationError());
    executor_.drain();
    EXPECT_FALSE(state().showingInFinder);
    EXPECT_FALSE(state().finderFailure);
    view().setSelection({makeResult(1).id});
    EXPECT_TRUE(view().handleReturnKey(true));
    // With one result selected the single reveal is used, so revealManys keeps its one entry and
    // this is the first entry in reveals.
    ASSERT_EQ(actions_.reveals.size(), 1u);
    EXPECT_EQ(actions_.reveals[0].ids[0], makeResult(1).id);
    actions_.reveals[0].done(makeError(SearchFinderRevealError::selectionFailed));
    executor_.drain();
    EXPECT_FALSE(state().showingInFinder);
    EXPECT_EQ(state().finderFailure, errorDescription(SearchFinderRevealError::selectionFailed));
    // The end of the reveal leaves the failure text in the state; it stays until it is cleared
    // explicitly, as here.
    view().clearFinderFailure();
    EXPECT_FALSE(state().finderFailure);
}

TEST_F(ResultsPaneTest, WithoutRevealManySeveralSelectedRevealOnlyTheFocusedOne) {
    // This has to come before showResults, so that the results land in a view opened without the
    // optional actions.
    open(PhotoFolder::library(), /*withOptional=*/false);
    showResults(makeResults(3));
    view().setSelection({makeResult(0).id, makeResult(1).id});
    EXPECT_TRUE(view().handleReturnKey(true));
    ASSERT_EQ(actions_.reveals.size(), 1u);
    // Of the selected results 0 and 1 the focused one is 0, the first in result order, since no
    // preview has set an anchor.
    EXPECT_EQ(actions_.reveals[0].ids[0], makeResult(0).id);
    // While a reveal runs the preview is told reveal is not offered; another reveal is ignored.
    view().revealResult(makeResult(2));
    // The first reveal has not been ended, so the request for result 2 adds no second entry.
    EXPECT_EQ(actions_.reveals.size(), 1u);
}

TEST_F(ResultsPaneTest, CommandFFocusesTheNameField) {
    open();
    view().focusNameField();
    EXPECT_TRUE(state().nameFieldFocused);
}

// Tests of the bar compare it as a list of short strings, so that one expectation covers which
// items exist, their order, and the title or symbol that changes with the state.
class ActionBarTest : public PhotoSearchViewFixture {
protected:
    std::vector<std::string> kinds() {
        std::vector<std::string> out;
        for (const auto& item : view().actionBarItems()) {
            // There is no default case: a kind without its own case would silently be left out of
            // the list, so a new kind needs a case here before expectations can see it.
            switch (item.kind) {
            case PhotoSearchBarItem::Kind::deleteSelection: out.push_back("delete:" + item.title); break;
            case PhotoSearchBarItem::Kind::openInApp: out.push_back("open:" + item.title); break;
            case PhotoSearchBarItem::Kind::revealSelection: out.push_back("reveal:" + item.title); break;
            case PhotoSearchBarItem::Kind::exportControls: out.push_back("export"); break;
            case PhotoSearchBarItem::Kind::mapToggle: out.push_back("map:" + item.symbol); break;
            case PhotoSearchBarItem::Kind::layoutSwitch: out.push_back("layout"); break;
            case PhotoSearchBarItem::Kind::iconSize: out.push_back("slider"); break;
            }
        }
        return out;
    }
    using K = std::vector<std::string>;
};

TEST_F(ActionBarTest, ItemsForEachState) {
    open();
    EXPECT_EQ(view().summary().title, "Výsledky");
    EXPECT_FALSE(view().summary().subtitle);
    EXPECT_EQ(kinds(), (K{"layout"}));
    // The size slider belongs to the icons layout alone; it appears even before the first search.
    view().setResultLayout(PhotoSearchResultLayout::icons);
    EXPECT_EQ(kinds(), (K{"layout", "slider"}));
    view().setResultLayout(PhotoSearchResultLayout::list);

    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, true).ok());
    showResults(makeResults(10, 5));
    EXPECT_EQ(view().summary().subtitle, std::optional<std::string>("Nejnovější první"));
    // Deleting is allowed here but nothing is selected, so there is no delete item. It needs both
    // the setting and a selection.
    EXPECT_EQ(kinds(), (K{"export", "map:map", "layout"}));

    // One selected result adds delete and open without a count, keeps the sort order as subtitle,
    // and brings no reveal item yet.
    view().setSelection({makeResult(4).id});
    EXPECT_EQ(view().summary().subtitle, std::optional<std::string>("Nejnovější první"));
    EXPECT_EQ(kinds(), (K{"delete:Smazat", "open:Otevřít v aplikaci", "export", "map:map", "layout"}));

    // From here the number shows: 3 of 10 in the subtitle and (3) in the titles. The reveal item
    // joins as the third one, which moves the map toggle from index 3 to index 4.
    view().setSelection({makeResult(1).id, makeResult(2).id, makeResult(3).id});
    EXPECT_EQ(view().summary().subtitle, std::optional<std::string>("Vybráno 3 z 10"));
    EXPECT_EQ(kinds(), (K{"delete:Smazat (3)", "open:Otevřít v aplikaci (3)", "reveal:Ukázat vybrané (3)",
                          "export", "map:map", "layout"}));

    view().toggleMap();
    // Index 4 follows delete, open, reveal and export. A change to the items in front of the map
    // toggle shifts it.
    EXPECT_EQ(kinds().at(4), "map:arrow.left");
    EXPECT_EQ(view().actionBarItems().at(4).help, "Zpět k výsledkům");
    // Another layout leaves the map.
    view().setResultLayout(PhotoSearchResultLayout::icons);
    EXPECT_FALSE(state().showingMap);
    EXPECT_EQ(kinds().back(), "slider");

    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, false).ok());
    // Turning the setting off removes the delete item the next time the bar is read, so open
    // becomes the first. Its (3) shows that the selection outlived the change of map and layout.
    EXPECT_EQ(kinds().front(), "open:Otevřít v aplikaci (3)");
}

// Each step starts one kind of work and leaves it running, then expects the matching item to be
// present but disabled.
TEST_F(ActionBarTest, DisabledStatesWhileWorkRuns) {
    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, true).ok());
    showResults(makeResults(4));
    // Two results are needed: with only one selected the bar has no reveal item, and the last
    // lookup would fail.
    view().setSelection({makeResult(0).id, makeResult(1).id});
    auto item = [&](PhotoSearchBarItem::Kind kind) {
        for (const auto& i : view().actionBarItems()) {
            if (i.kind == kind) return i;
        }
        // ASSERT macros contain a plain return and cannot be used in a lambda that returns a
        // value. ADD_FAILURE marks the test as failed and lets it go on with a default item.
        ADD_FAILURE() << "no item";
        return PhotoSearchBarItem{};
    };
    EXPECT_TRUE(item(PhotoSearchBarItem::Kind::deleteSelection).enabled);
    EXPECT_TRUE(item(PhotoSearchBarItem::Kind::deleteSelection).destructive);
    // The request only opens the confirmation; deletePending is what starts the work that disables
    // the item.
    view().requestDeletion(view().selectedResults());
    view().deletePending();
    EXPECT_FALSE(item(PhotoSearchBarItem::Kind::deleteSelection).enabled);
    view().openResultsInApp(view().selectedResults(), "/usr/bin/gimp");
    EXPECT_FALSE(item(PhotoSearchBarItem::Kind::openInApp).enabled);
    view().revealResults(view().selectedResults());
    EXPECT_FALSE(item(PhotoSearchBarItem::Kind::revealSelection).enabled);
}

TEST_F(ActionBarTest, IconSizeStaysWithinItsRangeAndSteps) {
    open();
    EXPECT_EQ(view().iconSize(), 144);
    // Values outside the range go to its ends: 500 becomes 240 and 10 becomes 96. A value inside
    // it but between steps moves to a step: 141 becomes 144.
    view().setIconSize(500);
    EXPECT_EQ(view().iconSize(), 240);
    view().setIconSize(10);
    EXPECT_EQ(view().iconSize(), 96);
    view().setIconSize(141);
    EXPECT_EQ(view().iconSize(), 144);
    // A stored layout that is no layout reads as the list.
    ASSERT_TRUE(settings_->setString(kResultLayoutKey, "grid").ok());
    // The text was written straight to the settings, not through setResultLayout, and takes effect
    // without reopening the view.
    EXPECT_EQ(view().resultLayout(), PhotoSearchResultLayout::list);
}

class ResultActionsTest : public PhotoSearchViewFixture {};

TEST_F(ResultActionsTest, RatingIsStoredAndShownAtOnce) {
    showResults(makeResults(2));
    view().setRating(3, state().results[1]);
    EXPECT_EQ(state().results[1].rating, 3);
    EXPECT_EQ(userMeta_->allEntries().at("ASSET-1").rating, 3);
    // A rating above the highest is cut to it: 9 is stored as 5.
    view().setRating(9, state().results[1]);
    EXPECT_EQ(state().results[1].rating, 5);
    // Zero means no rating. The entry held nothing but the rating, so it disappears from the store
    // instead of staying behind empty.
    view().setRating(0, state().results[1]);
    EXPECT_EQ(state().results[1].rating, 0);
    EXPECT_EQ(userMeta_->allEntries().count("ASSET-1"), 0u);
}

TEST_F(ResultActionsTest, FavouriteUpdatesTheResultOfTheCurrentListOrShowsTheError) {
    showResults(makeResults(3));
    view().startToggleFavorite(state().results[0]);
    view().startToggleFavorite(state().results[1]);
    ASSERT_EQ(services_.favorites.size(), 2u);
    EXPECT_TRUE(services_.favorites[0].favorite);
    // A new search replaces the list before the first change completes: the same id is updated there.
    view().startSearch();
    // The new list is 2, 0, so the first changed result moves from index 0 to index 1. Had the
    // update gone by the old index, result 2 would become the favourite instead.
    finishLastSearch({makeResult(2), makeResult(0)});
    services_.favorites[0].done({});
    // This change belongs to result 1, which the new list no longer holds; its error text is shown
    // all the same.
    services_.favorites[1].done(someError("Fotky změnu odmítly."));
    executor_.drain();
    EXPECT_TRUE(state().results[1].isFavorite);
    EXPECT_FALSE(state().results[0].isFavorite);
    EXPECT_EQ(state().status, std::optional<std::string>("Fotky změnu odmítly."));
}

TEST_F(ResultActionsTest, ALateEndOfACancelledOpenShowsNothingAndLeavesANewOneAlone) {
    showResults(makeResults(3));
    // The results are given as 2, 0 and reach the action in that order. Unlike selectedResults(),
    // this path does not sort them by the list.
    view().openResultsInApp({state().results[2], state().results[0]}, "/usr/share/applications/gimp.desktop");
    ASSERT_EQ(actions_.opens.size(), 1u);
    EXPECT_EQ(actions_.opens[0].ids, (std::vector<std::string>{makeResult(2).id, makeResult(0).id}));
    EXPECT_EQ(actions_.opens[0].application, "/usr/share/applications/gimp.desktop");
    view().openResultsInApp({state().results[1]}, "/x");  // one at a time
    EXPECT_EQ(actions_.opens.size(), 1u);
    view().cancelExternalOpen();
    // Cancelling only requests a stop; the action has not ended yet. The view is free at once,
    // which is why the next open is accepted.
    EXPECT_TRUE(actions_.opens[0].stop.stop_requested());
    view().openResultsInApp({state().results[1]}, "/usr/bin/gimp");
    ASSERT_EQ(actions_.opens.size(), 2u);
    // The first open reports its failure while the second is running. Neither its text nor the
    // clearing of the task may reach the state, or the running open would lose its task.
    actions_.opens[0].done(someError("Kopii nelze vytvořit."));
    executor_.drain();
    EXPECT_FALSE(state().externalOpenFailure);
    EXPECT_TRUE(state().externalOpenTask);
    // The same kind of failure from the current open does count: the text is kept and both task
    // and token are cleared.
    actions_.opens[1].done(someError("Aplikaci nelze spustit."));
    executor_.drain();
    EXPECT_EQ(state().externalOpenFailure, std::optional<std::string>("Aplikaci nelze spustit."));
    EXPECT_FALSE(state().externalOpenTask);
    EXPECT_FALSE(state().externalOpenToken);
}

class DialogTest : public PhotoSearchViewFixture {};

TEST_F(DialogTest, RenameTrimsClearsAndRestores) {
    showResults(makeResults(2));
    // The rating puts a second value into the entry, so the checks below can tell whether saving
    // or clearing a name leaves the rest of it alone.
    view().setRating(4, state().results[0]);
    view().beginRename(state().results[0]);
    EXPECT_EQ(state().renameDraft, makeResult(0).originalFilename);
    view().setRenameDraft("  Výlet do Brna\n");
    view().saveCustomName();
    EXPECT_FALSE(state().renamingResult);
    EXPECT_EQ(state().results[0].name, "Výlet do Brna");
    auto entry = userMeta_->allEntries().at("ASSET-0");
    EXPECT_EQ(entry.customName, std::optional<std::string>("Výlet do Brna"));
    EXPECT_EQ(entry.rating, 4);

    view().beginRename(state().results[0]);
    // A draft of blanks is empty after trimming, which clears the custom name and brings the file
    // name back. The entry itself stays because it still holds rating 4.
    view().setRenameDraft(" \t ");
    view().saveCustomName();
    EXPECT_EQ(state().results[0].name, makeResult(0).originalFilename);
    EXPECT_FALSE(userMeta_->allEntries().at("ASSET-0").customName);
    EXPECT_EQ(userMeta_->allEntries().at("ASSET-0").rating, 4);

    // Restoring on a result without a name or rating leaves no entry and shows the file name.
    view().beginRename(state().results[1]);
    view().restoreOriginalName();
    EXPECT_EQ(state().results[1].name, makeResult(1).originalFilename);
    EXPECT_EQ(userMeta_->allEntries().count("ASSET-1"), 0u);

    // "Zrušit" stores nothing; the draft keeps its text.
    view().beginRename(state().results[1]);
    view().setRenameDraft("nic");
    view().cancelRename();
    EXPECT_FALSE(state().renamingResult);
    EXPECT_EQ(state().results[1].name, makeResult(1).originalFilename);
    EXPECT_EQ(state().renameDraft, "nic");
    // The draft still holds a text, so there is something to store but no result being renamed.
    // The save has to depend on the latter.
    view().saveCustomName();  // with the dialog closed: nothing
    EXPECT_EQ(userMeta_->allEntries().count("ASSET-1"), 0u);
}

TEST_F(DialogTest, DeleteConfirmationTexts) {
    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, true).ok());
    showResults(makeResults(3));
    view().requestDeletion({state().results[0]});
    EXPECT_TRUE(state().showingDeleteConfirmation);
    EXPECT_EQ(view().deleteConfirmation().title, "Smazat vybranou položku z Fotek?");
    EXPECT_EQ(view().deleteConfirmation().destructiveButton, "Smazat z Fotek");
    EXPECT_EQ(view().deleteConfirmation().message,
              "Systém si ještě vyžádá potvrzení a přesune položky do alba Nedávno smazané v knihovně Fotky.");
    // A request is also accepted while the dialog is open, and the texts follow the new count:
    // with 3 results both the title and the button name the number, which the texts for one result
    // leave out.
    view().requestDeletion(state().results);
    EXPECT_EQ(view().deleteConfirmation().title, "Smazat 3 vybrané položky z Fotek?");
    EXPECT_EQ(view().deleteConfirmation().destructiveButton, "Smazat 3 položky");
    // Cancelling has to reset both the flag and the pending results, since deletePending works
    // from the latter.
    view().cancelDeletion();
    EXPECT_TRUE(state().pendingDeletion.empty());
    EXPECT_FALSE(state().showingDeleteConfirmation);
}

TEST_F(DialogTest, DeleteGuardsAreCheckedAgainAfterTheDialog) {
    showResults(makeResults(3));
    // Not allowed: no request at all.
    view().requestDeletion({state().results[0]});
    EXPECT_FALSE(state().showingDeleteConfirmation);
    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, true).ok());
    view().requestDeletion({state().results[0]});
    ASSERT_TRUE(state().showingDeleteConfirmation);
    // The setting is turned off while the dialog is open: the button does nothing, the results stay pending.
    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, false).ok());
    view().deletePending();
    EXPECT_TRUE(actions_.deletions.empty());
    EXPECT_EQ(state().pendingDeletion.size(), 1u);
    EXPECT_FALSE(state().deleting);

    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, true).ok());
    // The results were kept when the button did nothing, so allowing deletion again is enough and
    // no new request is needed.
    view().deletePending();
    ASSERT_EQ(actions_.deletions.size(), 1u);
    EXPECT_TRUE(state().deleting);
    // The start hands the results over to the running deletion and empties the pending list.
    EXPECT_TRUE(state().pendingDeletion.empty());
    // A second deletion while one runs is ignored.
    view().requestDeletion({state().results[1]});
    // The first deletion is not ended in this test, so the refusal comes from the running work
    // although deleting is allowed.
    EXPECT_FALSE(state().showingDeleteConfirmation);
    view().deletePending();
    EXPECT_EQ(actions_.deletions.size(), 1u);
}

TEST_F(DialogTest, DeletionRemovesTheResultsFromListSelectionAndAnchor) {
    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, true).ok());
    showResults(makeResults(6));
    view().showPreview(state().results[2]);  // anchor 2
    // Result 5 is selected but not deleted. It shows that only the deleted ids leave the
    // selection, not the whole selection.
    view().setSelection({makeResult(1).id, makeResult(2).id, makeResult(3).id, makeResult(5).id});
    view().requestDeletion({makeResult(1), makeResult(2), makeResult(3)});
    view().deletePending();
    EXPECT_EQ(actions_.deletions[0].ids,
              (std::vector<std::string>{makeResult(1).id, makeResult(2).id, makeResult(3).id}));
    actions_.deletions[0].done({});
    executor_.drain();
    std::vector<std::string> left;
    for (const auto& r : state().results) left.push_back(r.id);
    EXPECT_EQ(left, (std::vector<std::string>{makeResult(0).id, makeResult(4).id, makeResult(5).id}));
    EXPECT_EQ(state().selectedResultIDs, (std::set<std::string>{makeResult(5).id}));
    // The anchor was result 2, which is gone. Were it kept, it would point to a result the list no
    // longer has.
    EXPECT_FALSE(state().lastSelectedID);
    EXPECT_FALSE(state().deleting);
    EXPECT_FALSE(state().status);
}

TEST_F(DialogTest, AFailedDeletionTellsWhyAndARefusedOneIsSilent) {
    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, true).ok());
    showResults(makeResults(2));
    view().requestDeletion({state().results[0]});
    view().deletePending();
    actions_.deletions[0].done(platform::noSuchItemError(makeResult(0).id));
    executor_.drain();
    ASSERT_TRUE(state().status);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    // The rest of the text depends on the error and is not compared.
    EXPECT_EQ(state().status->rfind("Mazání: ", 0), 0u);
    EXPECT_EQ(state().results.size(), 2u);
    EXPECT_FALSE(state().deleting);

    // The user said no in the library's own question.
    view().requestDeletion({state().results[0]});
    view().deletePending();
    // The earlier error text is already gone while the second deletion runs, so the empty status
    // further down shows that the refusal itself wrote nothing.
    EXPECT_FALSE(state().status);
    // A user cancellation ends the deletion like a failure, with the results kept, but without a
    // text.
    actions_.deletions[1].done(platform::cocoaError(platform::cocoa_error::userCancelled));
    executor_.drain();
    EXPECT_FALSE(state().status);
    EXPECT_EQ(state().results.size(), 2u);
    EXPECT_FALSE(state().deleting);
}

}  // namespace
}  // namespace quillmere::testing

namespace quillmere::testing {
namespace {

TEST_F(DialogTest, TheRowMenuDeletesTheSelectionOnlyFromInsideIt) {
    ASSERT_TRUE(settings_->setBoolean(kAllowDeleteAssetsKey, true).ok());
    showResults(makeResults(4));
    view().setSelection({makeResult(0).id, makeResult(1).id});
    // Row 1 is part of the selection, so the menu takes both selected results.
    view().deleteFromMenu(makeResult(1));
    EXPECT_EQ(state().pendingDeletion.size(), 2u);
    view().cancelDeletion();
    // Row 3 lies outside the selection, so only that row is taken, even though 0 and 1 are still
    // selected.
    view().deleteFromMenu(makeResult(3));
    ASSERT_EQ(state().pendingDeletion.size(), 1u);
    EXPECT_EQ(state().pendingDeletion[0].id, makeResult(3).id);
}

}  // namespace
}  // namespace quillmere::testing
