// The Finder connection machine on fakes: every step of a connection attempt and its early ends, the
// refresh and its staleness, the display-name repair, the automatic connect, the enable poll and the
// status line.
#include <gtest/gtest.h>

#include "shared/catalog_bridge.hpp"
#include "tests/app/shell/shell_fakes.hpp"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;
using FinderConnection = ShellFixture;

// Expected both when the domain does not appear after adding and when it is listed but has no
// manager.
const char* kMissingText = "Systém zatím nezobrazil umístění Quillmere. Zkus připojení znovu.";
const char* kNoticeText = "Umístění je zaregistrované. Ve Finderu otevři Quillmere v části Umístění.";

// The whole successful path from an empty registry. The later tests break off or change one step
// of it at a time.
TEST_F(FinderConnection, UserConnectAddsTheDomainSignalsTheHostAndOpensTheLocation) {
    run(model->connectFinder(true));
    EXPECT_FALSE(model->connecting());
    EXPECT_TRUE(model->catalogReady());
    EXPECT_TRUE(model->registered());
    EXPECT_TRUE(model->connected());
    EXPECT_FALSE(model->awaitingEnable());
    // Each attempt that really starts raises this number by one. Refreshes and polls rely on it to
    // notice that a newer attempt has overtaken them.
    EXPECT_EQ(model->finderAttempt(), 1u);
    ASSERT_EQ(registry->added.size(), 1u);
    EXPECT_EQ(registry->added[0].identifier, "cz.kelvo.quillmere");
    EXPECT_EQ(registry->added[0].displayName, "Quillmere Web");
    EXPECT_EQ(registry->listCalls, 2);  // before and after adding
    EXPECT_EQ(catalogStarts, 1);
    EXPECT_EQ(catalogAuthorizationRefreshes, 1);
    // The comparison covers order and count: both errors are signalled before the root is
    // enumerated, and each just once.
    EXPECT_EQ(registry->manager->signals,
              (std::vector<std::string>{"error:-1000", "error:-1004", "enumerate:root"}));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "/home/u/CloudStorage/Quillmere Web");
    // Access to the location is opened for the time it takes to show it and has to be given back
    // afterwards.
    EXPECT_EQ(accessStarts, 1);
    EXPECT_EQ(accessStops, 1);
    EXPECT_FALSE(model->finderNotice());
    EXPECT_FALSE(model->connectionError());
    EXPECT_EQ(model->statusText(), "Fotky jsou připojené");
}

TEST_F(FinderConnection, AccessIsAskedForOnlyWhenTheUserStartedAndItWasNeverDecided) {
    struct Case {
        const char* name;
        AuthorizationStatus before;
        bool userInitiated;
        // What the prompt would return if it were shown. The rows that expect no prompt use
        // `authorized`, so in the refused cases an unwanted prompt would also show up as a
        // connection.
        AuthorizationStatus answer;
        int prompts;
        bool connected;
    };
    const Case cases[] = {
        {"user, undecided, allowed", AuthorizationStatus::notDetermined, true, AuthorizationStatus::authorized, 1, true},
        {"user, undecided, refused", AuthorizationStatus::notDetermined, true, AuthorizationStatus::denied, 1, false},
        {"automatic, undecided", AuthorizationStatus::notDetermined, false, AuthorizationStatus::authorized, 0, false},
        {"user, denied", AuthorizationStatus::denied, true, AuthorizationStatus::authorized, 0, false},
        {"user, restricted", AuthorizationStatus::restricted, true, AuthorizationStatus::authorized, 0, false},
        {"user, limited", AuthorizationStatus::limited, true, AuthorizationStatus::authorized, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        libraryStatus = c.before;
        answerToPrompt = c.answer;
        prompts = 0;
        // An earlier row that connected has left its domain in the registry; each row should start
        // without one.
        registry->domains.clear();
        model = std::make_unique<QuillmereModel>(services());
        run(model->connectFinder(c.userInitiated));
        EXPECT_EQ(prompts, c.prompts);
        EXPECT_EQ(model->connected(), c.connected);
        EXPECT_FALSE(model->connecting());
        if (!c.connected) {
            EXPECT_EQ(model->connectionError(), "Nejdřív povol Quillmereu přístup ke knihovně Fotky.");
            EXPECT_EQ(catalogStarts, 0) << "nothing is started without access";
        }
        // Reset after the check, not before it: the first row starts the catalog, and its count
        // would otherwise fail the second row, which expects 0.
        catalogStarts = 0;
    }
}

TEST_F(FinderConnection, CatalogStartFailureEndsTheAttemptWithItsText) {
    catalogStart = platform::Status(platform::makeError("QuillmereCatalog", 1, "Finder už obsluhuje jiná spuštěná kopie."));
    run(model->connectFinder(true));
    EXPECT_FALSE(model->catalogReady());
    EXPECT_FALSE(model->connected());
    EXPECT_EQ(model->catalogError(), "Finder už obsluhuje jiná spuštěná kopie.");
    // The catalog has to be running before the Finder is asked anything, so a failed start ends
    // the attempt without a single listing.
    EXPECT_EQ(registry->listCalls, 0);
    EXPECT_EQ(model->statusText(), "Finder už obsluhuje jiná spuštěná kopie.");
}

TEST_F(FinderConnection, ListingOrAddingFailuresKeepTheDomainFlags) {
    // A first connect leaves the model connected; a later failing one must not clear that.
    run(model->connectFinder(false));
    ASSERT_TRUE(model->connected());
    // Fails the first listing of the attempt. Nothing new is known about the domain then, so the
    // flags from the last good attempt stay.
    registry->listError = platform::makeError("NSPOSIXErrorDomain", 5, "Chyba vstupu nebo výstupu");
    run(model->connectFinder(true));
    EXPECT_EQ(model->connectionError(), "Finder se nepodařilo připojit: Chyba vstupu nebo výstupu");
    EXPECT_TRUE(model->connected());
    EXPECT_TRUE(model->registered());

    registry->listError.reset();
    // With no domain listed the attempt goes on to add one, and it is the adding that fails this
    // time.
    registry->domains.clear();
    registry->addError = platform::makeError("NSFileProviderErrorDomain", -2005, "Nelze synchronizovat");
    run(model->connectFinder(true));
    EXPECT_EQ(model->connectionError(), "Finder se nepodařilo připojit: Nelze synchronizovat");
    // Still true although the fake registry is now empty: a failed attempt does not count as proof
    // that the domain is gone.
    EXPECT_TRUE(model->registered());
    EXPECT_FALSE(model->connecting());
}

TEST_F(FinderConnection, DomainStillMissingHiddenOrWithoutManagerEndsWithItsText) {
    // Adding reports success but the domain does not turn up in the second listing, which is how a
    // system that has not shown the location yet looks.
    registry->addRegisters = false;
    run(model->connectFinder(true));
    EXPECT_EQ(model->connectionError(), kMissingText);
    EXPECT_FALSE(model->registered());

    registry->addRegisters = true;
    FinderDomain hidden = ourDomain();
    hidden.hidden = true;
    // A hidden domain is found, so nothing is missing, but it still counts as not registered and
    // gets a text of its own.
    registry->domains = {hidden};
    run(model->connectFinder(true));
    EXPECT_EQ(model->connectionError(),
              "Umístění Quillmere je ve Finderu skryté. Zkontroluj nastavení Finderu a rozšíření Quillmere.");
    EXPECT_FALSE(model->registered());
    EXPECT_FALSE(model->awaitingEnable());
    EXPECT_FALSE(model->connected());

    registry->domains = {ourDomain()};
    // The domain is visible, yet without a manager it cannot be signalled or opened, so the
    // attempt ends as if it were missing.
    registry->giveManager = false;
    run(model->connectFinder(true));
    EXPECT_EQ(model->connectionError(), kMissingText);
    EXPECT_FALSE(model->registered());
    // All three attempts were started by the user, and none of them got as far as opening the
    // location.
    EXPECT_TRUE(opened.empty());
}

TEST_F(FinderConnection, MisnamedDomainIsRenamedAndTheRunGoesOnEvenWhenThatFails) {
    registry->domains = {ourDomain(true, false, "Staré jméno")};
    // Renaming means adding the same domain again under the right name, so this error hits the
    // rename.
    registry->addError = platform::makeError("NSFileProviderErrorDomain", -2005, "Nelze");
    run(model->connectFinder(true));
    ASSERT_EQ(registry->added.size(), 1u);
    EXPECT_EQ(registry->added[0].displayName, "Quillmere Web");
    EXPECT_TRUE(model->connected());
    EXPECT_FALSE(model->connectionError()) << "a failed rename leaves no message";

    // A disconnected or hidden misnamed domain is not renamed.
    for (bool hiddenCase : {false, true}) {
        registry->added.clear();
        // Each pass has one reason only: with `hiddenCase` false the domain is disconnected and
        // visible, with true it is connected and hidden.
        FinderDomain d = ourDomain(true, !hiddenCase, "Staré jméno");
        d.hidden = hiddenCase;
        // The rule is checked on its own and then through a whole attempt, where no add may
        // happen.
        EXPECT_FALSE(domainNeedsDisplayNameUpdate(d));
        registry->domains = {d};
        run(model->connectFinder(false));
        EXPECT_TRUE(registry->added.empty());
    }
}

TEST_F(FinderConnection, WaitingForEnableAndDisconnectedDomainsGiveTheirFlags) {
    // Not enabled and disconnected at once: the missing permission decides, so the model waits for
    // the user.
    registry->domains = {ourDomain(false, true)};
    run(model->connectFinder(false));
    EXPECT_TRUE(model->registered());
    EXPECT_TRUE(model->awaitingEnable());
    EXPECT_FALSE(model->connected());
    EXPECT_EQ(model->statusText(), "Finder čeká na povolení rozšíření");

    // Enabled but still disconnected. There is nothing left for the user to allow, so the model is
    // registered without waiting or being connected.
    registry->domains = {ourDomain(true, true)};
    run(model->connectFinder(false));
    EXPECT_FALSE(model->awaitingEnable());
    EXPECT_FALSE(model->connected());
    EXPECT_EQ(model->statusText(), "Umístění Quillmere je zaregistrované");
}

TEST_F(FinderConnection, OpeningTheLocationFailsIntoTheNotice) {
    // The manager cannot give a location. The file viewer is brought forward instead and the
    // notice tells the user where to look; the connection itself still stands.
    registry->manager->location = platform::fileProviderError(-2001);
    run(model->connectFinder(true));
    EXPECT_EQ(model->finderNotice(), kNoticeText);
    EXPECT_EQ(fileViewerActivations, 1);
    EXPECT_TRUE(model->connected());

    registry->manager->location = std::filesystem::path("/mnt/x");
    // Here the location is known but opening it fails. The result is the same notice, and by now
    // the viewer has been activated twice.
    openSucceeds = false;
    run(model->connectFinder(true));
    EXPECT_EQ(model->finderNotice(), kNoticeText);
    EXPECT_EQ(fileViewerActivations, 2);
    // Access has to be given back on the failing path too.
    EXPECT_EQ(accessStarts, accessStops);

    // An automatic attempt never asks for the location and clears the notice.
    const int asked = registry->manager->locationRequests;
    run(model->connectFinder(false));
    EXPECT_EQ(registry->manager->locationRequests, asked);
    EXPECT_FALSE(model->finderNotice());
}

TEST_F(FinderConnection, SecondPressWhileConnectingDoesNothing) {
    // Keeps the attempt suspended at its listing, so the state in the middle of connecting can be
    // looked at.
    registry->holdListings = true;
    MainTask first = model->connectFinder(true);
    executor.drain();
    ASSERT_TRUE(model->connecting());
    EXPECT_EQ(model->statusText(), "Připojuji Fotky…");
    MainTask second = model->connectFinder(true);
    // The second task is finished as soon as it is returned, without waiting for the first and
    // without raising the attempt number.
    EXPECT_TRUE(second.done());
    EXPECT_EQ(model->finderAttempt(), 1u);
    // Lifted before the release: the attempt lists again after adding the domain, and that second
    // listing would otherwise be held as well.
    registry->holdListings = false;
    registry->releaseListing();
    run(first);
    EXPECT_FALSE(model->connecting());
    EXPECT_EQ(catalogStarts, 1);
}

TEST_F(FinderConnection, RefreshDropsWhatItLearnedWhenAnAttemptStartedMeanwhile) {
    registry->domains = {ourDomain()};
    registry->holdListings = true;
    loginStatus = platform::LoginItemStatus::enabled;
    MainTask refreshing = model->refresh();
    executor.drain();
    ASSERT_EQ(registry->heldListings.size(), 1u);
    // The login status and the authorization are applied before the listing, so they are already
    // visible while the refresh waits.
    EXPECT_EQ(model->loginStatus(), platform::LoginItemStatus::enabled);
    EXPECT_EQ(model->authorization(), AuthorizationStatus::authorized);

    // An attempt starts (and stays at its own listing) before the refresh's listing comes back.
    MainTask connecting = model->connectFinder(false);
    executor.drain();
    registry->releaseListing();  // the refresh's
    executor.drain();
    EXPECT_TRUE(refreshing.done());
    // The released listing did contain our domain, but applying it could overwrite what the
    // running attempt finds out.
    EXPECT_FALSE(model->registered());
    EXPECT_EQ(model->indexStats(), CatalogServer::IndexStats{}) << "stale statistics are dropped";
    EXPECT_EQ(albumLoads, 0);
    registry->holdListings = false;
    registry->releaseListing();
    run(connecting);
    EXPECT_TRUE(model->connected());

    // A cancelled refresh drops its findings too.
    std::stop_source stop;
    // A count that the model cannot have from before, so the last check would notice if the
    // cancelled refresh applied it.
    stats = {99, true, 1};
    registry->holdListings = true;
    MainTask cancelled = model->refresh(stop.get_token());
    executor.drain();
    // The stop arrives while the refresh is suspended, so it has to be noticed after the listing
    // returns and before anything is applied.
    stop.request_stop();
    registry->releaseListing();
    executor.drain();
    EXPECT_TRUE(cancelled.done());
    EXPECT_NE(model->indexStats().count, 99);
}

TEST_F(FinderConnection, RefreshAppliesTheDomainStatisticsAndAlbums) {
    FinderDomain hidden = ourDomain();
    hidden.hidden = true;
    registry->domains = {hidden};
    library = {AlbumChoice{FolderEntry{PhotoFolder::favorites(), "Oblíbené", PhotoFolder::albums(), {}}, "Oblíbené"}};
    run(model->refresh());
    EXPECT_FALSE(model->registered()) << "a hidden domain reads as absent";
    // The statistics come from the catalog and are applied even though the domain counts as
    // absent.
    EXPECT_EQ(model->indexStats(), stats);
    EXPECT_TRUE(model->catalogReady());
    EXPECT_EQ(albumLoads, 1);
    EXPECT_EQ(model->albums().size(), 1u);

    registry->domains = {ourDomain()};
    model->setConnectionError("starý text");
    run(model->refresh());
    EXPECT_TRUE(model->connected());
    EXPECT_FALSE(model->connectionError()) << "a connected refresh clears the old error";

    // A failing start makes the model not ready and not connected, but the album list is still read.
    catalogStart = platform::Status(platform::makeError("QuillmereCatalog", 2, "Bez sdíleného úložiště."));
    run(model->refresh());
    EXPECT_FALSE(model->catalogReady());
    EXPECT_FALSE(model->connected());
    EXPECT_EQ(model->catalogError(), "Bez sdíleného úložiště.");
    // Each refresh that runs to its end reads the albums once, whatever happened to the catalog or
    // the listing: this is the third, and the failed listing below makes it four.
    EXPECT_EQ(albumLoads, 3);

    // A failed listing keeps the flags and the error line.
    catalogStart = platform::okStatus();
    model->setConnectionError("zůstane");
    // Remembered rather than written as a constant, because the point is only that the failed
    // listing does not change it.
    const bool registeredBefore = model->registered();
    registry->listError = platform::makeError("NSPOSIXErrorDomain", 5, "x");
    run(model->refresh());
    EXPECT_EQ(model->registered(), registeredBefore);
    EXPECT_EQ(model->connectionError(), "zůstane");
    EXPECT_TRUE(model->catalogReady());
    EXPECT_EQ(albumLoads, 4);
}

TEST_F(FinderConnection, RefreshRepairsAWrongDisplayNameOncePerRun) {
    registry->domains = {ourDomain(true, false, "Jiné")};
    // The rename reports success without any effect, so each later refresh sees the same wrong
    // name again. Only the model's own mark stops it from adding the domain every time.
    registry->addRegisters = false;  // the name stays wrong
    run(model->refresh());
    EXPECT_EQ(registry->added.size(), 1u);
    EXPECT_TRUE(model->triedFinderNameUpdate());
    run(model->refresh());
    run(model->refresh());
    EXPECT_EQ(registry->added.size(), 1u);
}

TEST_F(FinderConnection, AutomaticConnectRunsOncePerRunAndOnlyWhenWanted) {
    run(model->connectAtStartupIfNeeded());
    EXPECT_EQ(model->finderAttempt(), 0u) << "the setting is absent";
    // A call that was skipped must not use up the one automatic attempt, or switching the setting
    // on later in the run would do nothing.
    EXPECT_FALSE(model->checkedFinderStartup());

    ASSERT_TRUE(settings->setBoolean(kConnectFinderAtStartupKey, true));
    // The setting is on, but a new model has not read the authorization. This call is skipped as
    // well and leaves the attempt for the one after the refresh.
    run(model->connectAtStartupIfNeeded());
    EXPECT_EQ(model->finderAttempt(), 0u) << "authorization has not been read yet";
    run(model->refresh());
    run(model->connectAtStartupIfNeeded());
    EXPECT_EQ(model->finderAttempt(), 1u);
    EXPECT_TRUE(model->checkedFinderStartup());
    EXPECT_TRUE(opened.empty()) << "an automatic attempt does not open the location";

    // Looks like a connection lost later in the run. The automatic connect has had its turn, so
    // the attempt number stays at 1.
    model->setConnected(false);
    run(model->connectAtStartupIfNeeded());
    EXPECT_EQ(model->finderAttempt(), 1u);
}

// Advances the manual clock by a second once the poll sleeps, and runs what that woke.
void passOneSecond(ShellFixture& f, platform::ManualExecutor& executor, platform::ManualClock& clock) {
    (void)f;
    // The poll has to be asleep before the clock moves. If it went to sleep after the advance, it
    // would count its second from the new time and not wake.
    ASSERT_TRUE(clock.waitForWaiters(1));
    clock.advance(1s);
    // The wake-up may reach the executor a little after `advance` returns, so draining at once
    // could find nothing to run.
    ASSERT_TRUE(quillmere::testing::eventually([&] { return executor.pending() > 0; }, 10s));
    executor.drain();
}

TEST_F(FinderConnection, EnablePollEndsWhenTheUserEnablesTheDomain) {
    registry->domains = {ourDomain(false, true)};
    run(model->connectFinder(false));
    ASSERT_TRUE(model->awaitingEnable());
    model->setConnectionError("alte");
    MainTask poll = model->pollFinderEnable();
    const int listedBefore = registry->listCalls;
    passOneSecond(*this, executor, *clock);
    passOneSecond(*this, executor, *clock);
    // One listing for each second that passes. The domain is still not enabled, so the poll goes
    // on.
    EXPECT_EQ(registry->listCalls, listedBefore + 2);
    EXPECT_FALSE(poll.done());
    // The user's change is made in the registry only; the poll has to find it at its next pass,
    // update the flags and clear the old error.
    registry->domains = {ourDomain(true, false)};
    passOneSecond(*this, executor, *clock);
    EXPECT_TRUE(poll.done());
    EXPECT_TRUE(model->connected());
    EXPECT_FALSE(model->awaitingEnable());
    EXPECT_FALSE(model->connectionError());
}

TEST_F(FinderConnection, EnablePollGivesUpAfterNinetyPasses) {
    registry->domains = {ourDomain(false, true)};
    run(model->connectFinder(false));
    MainTask poll = model->pollFinderEnable();
    const int listedBefore = registry->listCalls;
    for (int i = 0; i < kFinderEnablePollPasses; ++i) {
        // Checked before each pass, so a poll that gives up early fails with the number of the
        // pass.
        ASSERT_FALSE(poll.done()) << "pass " << i;
        passOneSecond(*this, executor, *clock);
    }
    EXPECT_TRUE(poll.done());
    // Written as a number on purpose of the check: ninety passes, one second apart, and a changed
    // constant would fail here.
    EXPECT_EQ(registry->listCalls, listedBefore + 90);
    // Giving up ends only the polling. The domain still waits for the user, and the status line
    // should keep saying so.
    EXPECT_TRUE(model->awaitingEnable());
}

TEST_F(FinderConnection, EnablePollStopsWhenAnAttemptMovesOnOrItIsCancelled) {
    registry->domains = {ourDomain(false, true)};
    run(model->connectFinder(false));
    MainTask poll = model->pollFinderEnable();
    // Does what a new attempt would do to the number. The poll notices it on waking and ends
    // before it lists, so the count below does not move.
    model->setFinderAttempt(model->finderAttempt() + 1);
    const int listedBefore = registry->listCalls;
    passOneSecond(*this, executor, *clock);
    EXPECT_TRUE(poll.done());
    EXPECT_EQ(registry->listCalls, listedBefore);

    std::stop_source stop;
    // Started after the number was raised, so it is not out of date and only the stop can end it.
    MainTask cancelled = model->pollFinderEnable(stop.get_token());
    ASSERT_TRUE(clock->waitForWaiters(1));
    // The clock is not advanced here: the stop itself has to wake the sleeping poll.
    stop.request_stop();
    ASSERT_TRUE(quillmere::testing::eventually([&] { return executor.pending() > 0; }, 10s));
    executor.drain();
    EXPECT_TRUE(cancelled.done());
}

TEST_F(FinderConnection, StatusTextTakesTheFirstRowThatHolds) {
    struct Row {
        const char* expected;
        bool connecting;
        AuthorizationStatus authorization;
        const char* catalogError;
        const char* connectionError;
        bool awaitingEnable;
        bool registered;
        bool connected;
    };
    using A = AuthorizationStatus;
    // The rows go from the strongest state to the weakest, and many also set what lower rows look
    // for. In the first one everything is set and connecting wins; in the fourth the catalog error
    // \"c\" wins over the connection error \"e\".
    const Row rows[] = {
        {"Připojuji Fotky…", true, A::denied, "c", "e", true, true, true},
        {"Systém nepovoluje přístup ke knihovně Fotky.", false, A::denied, "c", "e", true, true, false},
        {"Systém nepovoluje přístup ke knihovně Fotky.", false, A::restricted, nullptr, nullptr, false, false, false},
        {"c", false, A::authorized, "c", "e", true, true, true},
        {"e", false, A::authorized, nullptr, "e", true, true, true},
        {"Finder čeká na povolení rozšíření", false, A::notDetermined, nullptr, nullptr, true, true, false},
        {"Quillmere potřebuje přístup ke knihovně Fotky", false, A::notDetermined, nullptr, nullptr, false, true, false},
        {"Fotky jsou připojené", false, A::limited, nullptr, nullptr, false, true, true},
        {"Umístění Quillmere je zaregistrované", false, A::authorized, nullptr, nullptr, false, true, false},
        {"Fotky se zatím ve Finderu nezobrazují", false, A::authorized, nullptr, nullptr, false, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expected);
        // A new model for each row, so an error set in one row cannot reach the next. A null text
        // leaves that error unset.
        QuillmereModel m(services());
        m.setConnecting(r.connecting);
        m.setAuthorization(r.authorization);
        if (r.catalogError) m.setCatalogError(r.catalogError);
        if (r.connectionError) m.setConnectionError(r.connectionError);
        m.setAwaitingEnable(r.awaitingEnable);
        m.setRegistered(r.registered);
        m.setConnected(r.connected);
        EXPECT_EQ(m.statusText(), r.expected);
    }
}

TEST_F(FinderConnection, RequestPhotosAccessAsksOnlyWhenUndecidedAndRefreshes) {
    libraryStatus = AuthorizationStatus::notDetermined;
    registry->holdListings = true;
    MainTask request = model->requestPhotosAccess();
    executor.drain();
    // The request uses the same flag as a connection attempt, so a second request ends at once
    // without another prompt. It also raises the attempt number.
    EXPECT_TRUE(model->connecting());
    EXPECT_EQ(prompts, 1);
    MainTask second = model->requestPhotosAccess();
    EXPECT_TRUE(second.done());
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(model->finderAttempt(), 1u);
    // As in the connecting tests, the hold is lifted first so that no later listing gets stuck.
    registry->holdListings = false;
    registry->releaseListing();
    run(request);
    EXPECT_FALSE(model->connecting());
    EXPECT_EQ(model->authorization(), AuthorizationStatus::authorized);
    EXPECT_EQ(albumLoads, 1) << "the refresh ran to its end";

    // Decided meanwhile: no prompt, but a refresh.
    libraryStatus = AuthorizationStatus::denied;
    run(model->requestPhotosAccess());
    EXPECT_EQ(prompts, 1);
    // The new decision is read from the library by the refresh and replaces the earlier
    // `authorized`.
    EXPECT_EQ(model->authorization(), AuthorizationStatus::denied);
    EXPECT_FALSE(model->connecting());
}

}  // namespace
}  // namespace quillmere::testing
