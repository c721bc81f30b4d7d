/*
 * Connects a QuillmereModel to objects and fields that a test controls. ShellFixture hands out
 * ShellServices whose callbacks count their calls and answer from the fixture's fields, so a test
 * sets a field, calls the model and reads the counters. The model's resumed work waits in a manual
 * executor until run() or a drain carries it out. The registry can also hold its listings back,
 * which lets a test change things while one is under way. The services keep plain pointers to the
 * fixture's executor and settings, so these have to outlive the model.
 */
#pragma once
// Fakes of what the application model reaches outside itself, with the completions held until the test
// releases them where the order matters, and a runner that drains the main executor.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "app/shell/quillmere_model.hpp"
#include "platform/core/clock.hpp"
#include "platform/desktop/executor.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {

using platform::photos::AuthorizationStatus;

// Records each signal in call order and answers inside the call.
struct FakeDomainManager : FinderDomainManager {
    std::vector<std::string> signals;  // "error:<code>" or "enumerate:<container>"
    platform::Result<std::filesystem::path> location = std::filesystem::path("/home/u/CloudStorage/Quillmere Web");
    int locationRequests = 0;
    void signalErrorResolved(const platform::Error& e, std::function<void(platform::Status)> done) override {
        signals.push_back("error:" + std::to_string(e.code));
        // Reports an error although the signal was recorded, so a caller that depended on success
        // here would show up in the tests.
        done(platform::Status(platform::fileProviderError(-2001)));  // failures are dropped
    }
    void signalEnumerator(const std::string& container, std::function<void(platform::Status)> done) override {
        signals.push_back("enumerate:" + container);
        done(platform::okStatus());
    }
    void getUserVisibleURL(const std::string&, std::function<void(platform::Result<std::filesystem::path>)> done) override {
        ++locationRequests;
        // Replies with `location`, whatever container was asked for; a test can put an error there
        // instead.
        done(location);
    }
};

struct FakeDomainRegistry : FinderDomainRegistry {
    std::vector<FinderDomain> domains;
    std::optional<platform::Error> listError;
    std::optional<platform::Error> addError;
    bool addRegisters = true;  // an add that succeeds makes the domain appear
    bool giveManager = true;
    int listCalls = 0;
    std::vector<FinderDomain> added;
    std::shared_ptr<FakeDomainManager> manager = std::make_shared<FakeDomainManager>();
    // While set, listings wait in `heldListings` until released.
    bool holdListings = false;
    std::deque<std::function<void()>> heldListings;

    void getDomains(std::function<void(platform::Result<std::vector<FinderDomain>>)> done) override {
        ++listCalls;
        // Reads `listError` and `domains` when it runs, not when the listing was requested. A held
        // listing therefore reports the state at its release, and an error takes precedence over
        // the domains.
        auto answer = [this, done] {
            if (listError) done(*listError); else done(domains);
        };
        if (holdListings) heldListings.push_back(answer); else answer();
    }
    void addDomain(const FinderDomain& domain, std::function<void(platform::Status)> done) override {
        // Recorded before the outcome is decided, so failed attempts are in `added` too.
        added.push_back(domain);
        if (addError) return done(*addError);
        if (addRegisters) {
            bool found = false;
            for (auto& d : domains) {
                // Adding a known identifier only renames the entry and keeps its enabled and
                // disconnected flags. Adding the same domain twice thus leaves one entry, not two.
                if (d.identifier == domain.identifier) {
                    d.displayName = domain.displayName;
                    found = true;
                }
            }
            if (!found) {
                FinderDomain d = domain;
                // A new domain appears enabled and connected, whatever flags the caller passed.
                d.userEnabled = true;
                d.disconnected = false;
                domains.push_back(d);
            }
        }
        done(platform::okStatus());
    }
    std::shared_ptr<FinderDomainManager> managerFor(const FinderDomain&) override {
        // The same manager serves each domain, so its signals collect in one list; a null pointer
        // plays the case where there is none.
        return giveManager ? manager : nullptr;
    }
    void releaseListing() {
        ASSERT_FALSE(heldListings.empty());
        // Oldest first, and removed before it runs, since the resumed code may ask for another
        // listing that is held in turn.
        auto next = heldListings.front();
        heldListings.pop_front();
        next();
    }
};

// The application's own domain, by default enabled and connected; the parameters let a test start
// from another state or an outdated name.
inline FinderDomain ourDomain(bool enabled = true, bool disconnected = false, std::string name = kFinderDomainDisplayName) {
    FinderDomain d;
    d.identifier = kFinderDomainIdentifier;
    d.displayName = std::move(name);
    d.userEnabled = enabled;
    d.disconnected = disconnected;
    return d;
}

class ShellFixture : public ::testing::Test {
protected:
    // Declared before the model, and members are destroyed in reverse order, so the folder,
    // executor and settings are still there when the model goes.
    quillmere::testing::TemporaryFolder folder;
    platform::ManualExecutor executor;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<platform::SettingsStore> settings =
        std::make_unique<platform::SettingsStore>(folder.path() / "settings.json", false);
    std::shared_ptr<FakeDomainRegistry> registry = std::make_shared<FakeDomainRegistry>();

    AuthorizationStatus libraryStatus = AuthorizationStatus::authorized;
    // What the user will choose in the prompt; it matters only while `libraryStatus` is
    // notDetermined.
    AuthorizationStatus answerToPrompt = AuthorizationStatus::authorized;
    int prompts = 0;
    platform::Status catalogStart = platform::okStatus();
    int catalogStarts = 0;
    int catalogAuthorizationRefreshes = 0;
    CatalogServer::IndexStats stats{12, false, 4096};
    platform::LoginItemStatus loginStatus = platform::LoginItemStatus::notRegistered;
    std::vector<AlbumChoice> library;
    int albumLoads = 0;
    std::vector<std::filesystem::path> opened;
    bool openSucceeds = true;
    int fileViewerActivations = 0;
    int accessStarts = 0, accessStops = 0;

    std::unique_ptr<QuillmereModel> model;

    void SetUp() override { model = std::make_unique<QuillmereModel>(services()); }
    // Work still queued (a refresh started by a window becoming active) runs to its end, so that no
    // suspended task outlives the fakes it waits on.
    void TearDown() override {
        // Holding is switched off first, so a listing requested during the release is answered at
        // once and the loop comes to an end.
        registry->holdListings = false;
        while (!registry->heldListings.empty()) registry->releaseListing();
        executor.drain();
    }

    // The callbacks capture the fixture and read its fields when called, so a test can change an
    // answer after the model has been made.
    ShellServices services() {
        ShellServices s;
        s.executor = &executor;
        s.settings = settings.get();
        s.clock = clock;
        s.authorizationStatus = [this] { return libraryStatus; };
        s.requestAuthorization = [this](std::function<void(AuthorizationStatus)> done) {
            ++prompts;
            // Only an undecided status takes the prepared answer. With denied already set, the
            // request is counted but the reply stays denied.
            if (libraryStatus == AuthorizationStatus::notDetermined) libraryStatus = answerToPrompt;
            done(libraryStatus);
        };
        s.loginItemStatus = [this] { return loginStatus; };
        s.startCatalog = [this](std::function<void(platform::Status)> done) {
            ++catalogStarts;
            done(catalogStart);
        };
        s.refreshCatalogAuthorization = [this](std::function<void(bool)> done) {
            ++catalogAuthorizationRefreshes;
            done(true);
        };
        s.indexStats = [this](std::function<void(CatalogServer::IndexStats)> done) { done(stats); };
        s.domains = registry;
        s.albumChoices = [this](std::function<void(std::vector<AlbumChoice>)> done) {
            ++albumLoads;
            done(library);
        };
        s.openLocation = [this](const std::filesystem::path& p) {
            opened.push_back(p);
            return openSucceeds;
        };
        s.activateFileViewer = [this] { ++fileViewerActivations; };
        s.startAccessing = [this](const std::filesystem::path&) { ++accessStarts; return true; };
        s.stopAccessing = [this](const std::filesystem::path&) { ++accessStops; };
        return s;
    }

    // Drains the main executor until the task has ended.
    void run(MainTask task) {
        // The limit stops a task that keeps queueing new work without ending; an empty queue ends
        // the loop earlier, as nothing is left that could resume the task.
        for (int i = 0; i < 10000 && !task.done(); ++i) {
            if (!executor.runOne()) break;
        }
        // A failure here returns from run() only, and the calling test goes on.
        ASSERT_TRUE(task.done()) << "the task waits for something the test did not release";
        // Runs work the task left behind, so that the checks that follow see a settled model.
        executor.drain();
    }
};

}  // namespace quillmere::testing
