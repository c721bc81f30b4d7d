// The Finder connection: one attempt to connect, the refresh of the picture the model keeps of it, the
// automatic connect at start, the enable poll and the status line. Every step runs on the main
// executor; `connecting` guards against a second attempt and `finderAttempt` tells older work that a
// newer attempt has begun, so that what it learned is dropped.
#include <chrono>

#include "app/shell/quillmere_model.hpp"
#include "platform/core/localization.hpp"
#include "shared/catalog_bridge.hpp"

namespace quillmere {

namespace {

using platform::localized;
using DomainList = platform::Result<std::vector<FinderDomain>>;

const char* const kMissingLocationText = "Systém zatím nezobrazil umístění Quillmere. Zkus připojení znovu.";
const char* const kOpenInPlacesText = "Umístění je zaregistrované. Ve Finderu otevři Quillmere v části Umístění.";

// The connection attempt passes false for `skipHidden`, so it can tell a hidden domain from a
// missing one and explain it. The refresh and the poll pass true, which makes a hidden domain
// count as not found.
std::optional<FinderDomain> firstOurs(const std::vector<FinderDomain>& domains, bool skipHidden) {
    for (const auto& d : domains) {
        if (d.identifier != kFinderDomainIdentifier) continue;
        if (skipHidden && d.hidden) continue;
        return d;
    }
    return std::nullopt;
}

}  // namespace

// `connecting` is set before the first wait, so a second call returns at once. The new attempt
// number makes a refresh or poll begun earlier drop its results. The steps have many early exits;
// keeping them in a coroutine of their own leaves one place that resets the flag.
MainTask QuillmereModel::connectFinder(bool userInitiated) {
    if (connecting_) co_return;
    setConnecting(true);
    ++finderAttempt_;  // unsigned: wraps at the 64-bit limit
    setCatalogError(std::nullopt);
    setConnectionError(std::nullopt);
    setFinderNotice(std::nullopt);
    MainTask steps = connectSteps(userInitiated);
    co_await steps;
    setConnecting(false);
}

// The stages depend on each other in this order: Photos access, catalog server, registered domain,
// then showing the location. A failure in the first three leaves its message and ends the attempt.
MainTask QuillmereModel::connectSteps(bool userInitiated) {
    auto& ex = executor();
    setAuthorization(services_.authorizationStatus());
    // An automatic attempt does not ask; with access undecided it stops at the next check.
    if (userInitiated && authorization_ == PhotosAuthorization::notDetermined) {
        auto asked = completion<PhotosAuthorization>(ex, services_.requestAuthorization);
        setAuthorization(co_await asked);
    }
    if (!accessGranted(authorization_)) {
        setConnected(false);
        setConnectionError(localized("Nejdřív povol Quillmereu přístup ke knihovně Fotky."));
        co_return;
    }

    auto starting = completion<platform::Status>(ex, services_.startCatalog);
    platform::Status started = co_await starting;
    if (!started) {
        setCatalogReady(false);
        setConnected(false);
        setCatalogError(started.error().message);
        co_return;
    }
    // Has to be set before applyDomainState below, which reports connected only with a ready
    // catalog.
    setCatalogReady(true);
    auto following = completion<bool>(ex, services_.refreshCatalogAuthorization);
    (void)co_await following;

    const FinderDomain domain = ourDomain();
    auto registry = services_.domains;
    auto listDomains = [registry](std::function<void(DomainList)> done) { registry->getDomains(std::move(done)); };
    auto addDomain = [registry, domain](std::function<void(platform::Status)> done) {
        registry->addDomain(domain, std::move(done));
    };
    auto failed = [this](const platform::Error& e) {
        setConnectionError(localized("Finder se nepodařilo připojit: ") + e.message);
    };

    auto listing = completion<DomainList>(ex, listDomains);
    DomainList listed = co_await listing;
    if (!listed) {
        failed(listed.error());
        co_return;
    }
    std::optional<FinderDomain> existing = firstOurs(listed.value(), false);
    if (!existing) {
        auto adding = completion<platform::Status>(ex, addDomain);
        platform::Status added = co_await adding;
        if (!added) {
            failed(added.error());
            co_return;
        }
        // The add reports only success or failure, so the list is read again to learn whether the
        // domain is enabled, hidden or disconnected.
        auto listingAgain = completion<DomainList>(ex, listDomains);
        DomainList again = co_await listingAgain;
        if (!again) {
            failed(again.error());
            co_return;
        }
        existing = firstOurs(again.value(), false);
        if (!existing) {
            applyDomainState(std::nullopt);
            setConnectionError(localized(kMissingLocationText));
            co_return;
        }
    } else if (domainNeedsDisplayNameUpdate(*existing)) {
        // Adding it again under the same identifier renames it; a failed rename is not shown, and the run
        // goes on with the domain as it was found.
        auto renaming = completion<platform::Status>(ex, addDomain);
        platform::Status renamed = co_await renaming;
        (void)renamed;
    }

    std::shared_ptr<FinderDomainManager> manager;
    if (!existing->hidden) manager = registry->managerFor(*existing);
    // A hidden domain and one without a manager both count as not registered. The flag only
    // selects the message: check the Finder settings, or try connecting again.
    if (existing->hidden || !manager) {
        const bool hidden = existing->hidden;
        applyDomainState(std::nullopt);
        setConnectionError(hidden ? localized("Umístění Quillmere je ve Finderu skryté. Zkontroluj nastavení Finderu a "
                                              "rozšíření Quillmere.")
                                  : localized(kMissingLocationText));
        co_return;
    }
    // A domain that is not enabled yet is no failure: it sets awaitingEnable, which the poll needs
    // to keep running, and the attempt goes on.
    applyDomainState(*existing);
    // Not awaited: the host may take its time, and the attempt does not depend on it.
    ex.post([this, manager] { signalFinderRecovered(manager); });

    // An automatic attempt ends here, so it neither opens the location nor brings the file viewer
    // forward.
    if (!userInitiated) co_return;

    auto locating = completion<platform::Result<std::filesystem::path>>(
        ex, [manager](std::function<void(platform::Result<std::filesystem::path>)> done) {
            manager->getUserVisibleURL(std::string(kRootContainerItemIdentifier), std::move(done));
        });
    auto location = co_await locating;
    // The domain is registered by now, so failing to locate or open it gives a notice on where to
    // find it, not a connection error.
    if (!location) {
        if (services_.activateFileViewer) services_.activateFileViewer();
        setFinderNotice(localized(kOpenInPlacesText));
        co_return;
    }
    // Access has to span the open call, and it is given back only when startAccessing returned
    // true, which keeps the pair balanced. Without an openLocation service the location counts as
    // not opened.
    const bool accessing = services_.startAccessing ? services_.startAccessing(*location) : false;
    const bool opened = services_.openLocation && services_.openLocation(*location);
    if (accessing && services_.stopAccessing) services_.stopAccessing(*location);
    if (!opened) {
        if (services_.activateFileViewer) services_.activateFileViewer();
        setFinderNotice(localized(kOpenInPlacesText));
    }
}

// The signals go out one after another: both errors are reported resolved before the root
// container is signalled. The callbacks share ownership of the manager, so it outlives the calls.
MainTask QuillmereModel::signalFinderRecovered(std::shared_ptr<FinderDomainManager> manager) {
    auto& ex = executor();
    // Each failure is dropped and the next signal is sent anyway.
    auto accessResolved = completion<platform::Status>(ex, [manager](std::function<void(platform::Status)> done) {
        manager->signalErrorResolved(photosAccessDeniedError(), std::move(done));
    });
    platform::Status first = co_await accessResolved;
    auto bridgeResolved = completion<platform::Status>(ex, [manager](std::function<void(platform::Status)> done) {
        manager->signalErrorResolved(bridgeUnreachableError(), std::move(done));
    });
    platform::Status second = co_await bridgeResolved;
    auto enumerated = completion<platform::Status>(ex, [manager](std::function<void(platform::Status)> done) {
        manager->signalEnumerator(std::string(kRootContainerItemIdentifier), std::move(done));
    });
    platform::Status third = co_await enumerated;
    (void)first;
    (void)second;
    (void)third;
}

// What the waits bring is kept in locals and reaches the model only after the stale check. If this
// starts at attempt 4 and a connect raises the number to 5 during the listing, the catalog state,
// statistics and domains are dropped and the albums are not loaded. Authorization and login status
// are written before the first wait and therefore stay.
MainTask QuillmereModel::refresh(std::stop_token stop) {
    auto& ex = executor();
    const std::uint64_t attempt = finderAttempt_;
    auto stale = [&] { return finderAttempt_ != attempt || stop.stop_requested(); };

    setAuthorization(services_.authorizationStatus());
    if (services_.loginItemStatus) setLoginStatus(services_.loginItemStatus());

    auto starting = completion<platform::Status>(ex, services_.startCatalog);
    platform::Status started = co_await starting;
    // Empty means the catalog started. The same value later gives the ready flag and the error, so
    // a successful start also clears an older error.
    std::optional<std::string> startText;
    if (started) {
        auto following = completion<bool>(ex, services_.refreshCatalogAuthorization);
        (void)co_await following;
    } else {
        startText = started.error().message;
    }
    auto reading = completion<CatalogServer::IndexStats>(ex, services_.indexStats);
    const CatalogServer::IndexStats stats = co_await reading;
    auto registry = services_.domains;
    auto listing = completion<DomainList>(ex, [registry](std::function<void(DomainList)> done) {
        registry->getDomains(std::move(done));
    });
    DomainList listed = co_await listing;
    if (stale()) co_return;

    setCatalogReady(!startText);
    setIndexStats(stats);
    setCatalogError(startText);
    // A failed listing leaves the registered and awaiting flags as they were, since it says
    // nothing about the domain.
    if (listed) {
        const std::optional<FinderDomain> found = firstOurs(listed.value(), true);
        applyDomainState(found);
        if (connected_) setConnectionError(std::nullopt);
        // One rename per model. The flag is set before the wait, so an overlapping refresh does
        // not send a second one, and a failed rename is not repeated from here.
        if (!triedFinderNameUpdate_ && connected_ && found && domainNeedsDisplayNameUpdate(*found)) {
            triedFinderNameUpdate_ = true;
            const FinderDomain domain = ourDomain();
            auto renaming = completion<platform::Status>(ex, [registry, domain](std::function<void(platform::Status)> done) {
                registry->addDomain(domain, std::move(done));
            });
            platform::Status renamed = co_await renaming;
            (void)renamed;
            // The rename waited too, so a newer attempt may have begun since the first check.
            if (stale()) co_return;
        }
    }
    // Matters when the listing failed: applyDomainState did not run, and an earlier connected flag
    // would outlive the catalog.
    if (!catalogReady_ && connected_) setConnected(false);
    MainTask albums = loadAlbums();
    co_await albums;
}

MainTask QuillmereModel::connectAtStartupIfNeeded() {
    const bool wanted = services_.settings && services_.settings->boolean(kConnectFinderAtStartupKey, false);
    // Uses the stored authorization, which starts as undecided, so a refresh has to come first.
    // The check is marked done only once every condition holds; a call made too early can be
    // repeated, while a failed attempt is not.
    if (checkedFinderStartup_ || !wanted || !accessGranted(authorization_) || connected_ || connecting_) co_return;
    checkedFinderStartup_ = true;
    MainTask connecting = connectFinder(false);
    co_await connecting;
}

MainTask QuillmereModel::pollFinderEnable(std::stop_token stop) {
    auto& ex = executor();
    const std::uint64_t attempt = finderAttempt_;
    auto registry = services_.domains;
    for (int pass = 0; pass < kFinderEnablePollPasses; ++pass) {
        auto sleeping = sleepFor(ex, services_.clock, std::chrono::seconds(1), stop);
        const bool slept = co_await sleeping;
        if (!slept) co_return;
        // Checked after the sleep, as any of these may have changed during it.
        if (stop.stop_requested() || finderAttempt_ != attempt || !awaitingEnable_) co_return;
        // A poll begun during an attempt has that attempt's number, so it skips the pass instead
        // of ending. The pass still counts towards the 90.
        if (connecting_) continue;
        auto listing = completion<DomainList>(ex, [registry](std::function<void(DomainList)> done) {
            registry->getDomains(std::move(done));
        });
        DomainList listed = co_await listing;
        if (!listed) continue;
        // The listing waited as well; a late answer must not overwrite newer state. If the reason
        // persists, the check after the next sleep ends the poll.
        if (stop.stop_requested() || finderAttempt_ != attempt || !awaitingEnable_) continue;
        if (auto found = firstOurs(listed.value(), true)) {
            applyDomainState(found);
            // An enabled but disconnected domain does not return here and keeps its connection
            // error. applyDomainState has cleared awaitingEnable, though, so the next pass ends
            // the poll.
            if (found->userEnabled && !found->disconnected) {
                setConnectionError(std::nullopt);
                co_return;
            }
        }
    }
}

MainTask QuillmereModel::requestPhotosAccess() {
    if (connecting_) co_return;
    setConnecting(true);
    // Raised before refresh reads the number; raised afterwards, it would make that refresh drop
    // its own results.
    ++finderAttempt_;
    setConnectionError(std::nullopt);
    if (services_.authorizationStatus() == PhotosAuthorization::notDetermined) {
        auto asked = completion<PhotosAuthorization>(executor(), services_.requestAuthorization);
        setAuthorization(co_await asked);
    }
    MainTask refreshing = refresh();
    co_await refreshing;
    setConnecting(false);
}

}  // namespace quillmere
