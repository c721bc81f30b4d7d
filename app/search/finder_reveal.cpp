/*
 * Resolves item identifiers to visible paths and hands them all to the file manager in one call.
 * revealMany picks the domain, gets a RevealLocation for it and tries the candidates from
 * revealIdentifiers one after another, with a second lookup after materializeFolderForReveal.
 * Everything outside goes through RevealEnvironment, whose system() version turns the manager's
 * callbacks into blocking waits. A missing item moves the search on; other lookup errors end it.
 */
#include "app/search/finder_reveal.hpp"

#include "app/catalog_server/catalog_server.hpp"
#include "app/search/photo_search_result.hpp"
#include "platform/core/error.hpp"
#include "platform/core/tasks.hpp"
#include "platform/desktop/security_scope.hpp"
#include "platform/desktop/workspace.hpp"

namespace quillmere {

namespace fs = std::filesystem;
namespace fp = platform::fileprovider;

namespace {

// The host's calls complete on a manager thread; the reveal waits for each, at most this long.
constexpr auto kManagerTimeout = std::chrono::seconds(30);

// Makes the manager's asynchronous calls blocking: the callback resumes a OneShot on which the
// calling thread waits. The callback keeps its own copy, because it may still arrive after the
// wait has timed out and the function has returned.
class ManagerLocation final : public RevealLocation {
public:
    explicit ManagerLocation(std::shared_ptr<fp::Manager> manager) : manager_(std::move(manager)) {}

    platform::Result<fs::path> userVisibleURL(const std::string& id) override {
        platform::OneShot<platform::Result<fs::path>> done;
        manager_->getUserVisibleURL(id, [done](platform::Result<fs::path> r) { done.resume(std::move(r)); });
        auto r = done.waitFor(kManagerTimeout);
        // A timeout is reported as an unreachable server, not as a missing item, so revealMany
        // stops here instead of trying further candidates against a host that does not answer.
        if (!r) return platform::fileProviderError(platform::fp_error::serverUnreachable);
        return std::move(*r);
    }
    void signalEnumerator(const std::string& id) override {
        platform::OneShot<bool> done;
        // Resumes whatever the status says, so a failed call ends the wait just as a successful
        // one does.
        manager_->signalEnumerator(id, [done](platform::Status) { done.resume(true); });
        (void)done.waitFor(kManagerTimeout);
    }
    void requestDownload(const std::string& id) override {
        platform::OneShot<bool> done;
        manager_->requestDownload(id, [done](platform::Status) { done.resume(true); });
        (void)done.waitFor(kManagerTimeout);
    }

private:
    std::shared_ptr<fp::Manager> manager_;
};

// Asset identifiers are first translated into the form the catalog server hands out for that
// folder; other identifiers, or an environment without itemIdentifier, go to the location
// unchanged.
platform::Result<fs::path> userVisibleURL(const std::string& identifier, RevealLocation& location,
                                          const RevealEnvironment& env) {
    std::string id = identifier;
    if (auto asset = parseAssetIdentifier(identifier); asset && env.itemIdentifier) {
        id = env.itemIdentifier(asset->localIdentifier, asset->folder);
    }
    return location.userVisibleURL(id);
}

// The pause gives the host time to list the folder, since neither call reports when that is done.
// A stop request can cut the pause short, so the caller checks the token again before its second
// lookup.
void materializeFolderForReveal(const PhotoFolder& folder, RevealLocation& location, const RevealEnvironment& env,
                                std::stop_token stop) {
    const std::string id = folder.itemIdentifier();
    location.signalEnumerator(id);
    location.requestDownload(id);
    auto clock = env.clock ? env.clock : platform::Clock::system();
    (void)clock->sleepUntil(clock->now() + kRevealMaterializePause, stop);
}

}  // namespace

RevealEnvironment RevealEnvironment::system() {
    RevealEnvironment env;
    env.domains = [] {
        platform::OneShot<platform::Result<std::vector<fp::Domain>>> done;
        fp::Manager::getDomains([done](platform::Result<std::vector<fp::Domain>> r) { done.resume(std::move(r)); });
        auto r = done.waitFor(kManagerTimeout);
        if (!r) return platform::Result<std::vector<fp::Domain>>(platform::fileProviderError(platform::fp_error::serverUnreachable));
        return std::move(*r);
    };
    env.location = [](const fp::Domain& domain) -> std::shared_ptr<RevealLocation> {
        auto manager = fp::Manager::managerFor(domain);
        if (!manager) return nullptr;
        return std::make_shared<ManagerLocation>(std::move(manager));
    };
    env.itemIdentifier = [](const std::string& asset, const PhotoFolder& folder) {
        return CatalogServer::shared().itemIdentifier(asset, folder);
    };
    env.clock = platform::Clock::system();
    env.showItems = [](const std::vector<fs::path>& items) { return platform::Workspace::current().reveal(items); };
    return env;
}

// The order matters, because the first candidate that resolves wins: the item in its own folder is
// preferred to the same asset in the library folder. An asset already in the library folder, or an
// identifier that is no asset, gives one candidate.
std::vector<std::string> revealIdentifiers(std::string_view identifier) {
    auto asset = parseAssetIdentifier(identifier);
    if (asset && asset->folder != PhotoFolder::library()) {
        return {std::string(identifier), "file/library/" + encodeLocalIdentifier(asset->localIdentifier)};
    }
    return {std::string(identifier)};
}

// The same condition arrives under several error domains, depending on which layer noticed it;
// POSIX code 2 is ENOENT.
bool isItemNotFoundError(const platform::Error& e) {
    return e.is(platform::kFileProviderErrorDomain, platform::fp_error::noSuchItem) ||
           e.is(platform::kCocoaErrorDomain, platform::cocoa_error::fileNoSuchFile) ||
           e.is(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadNoSuchFile) ||
           e.is(platform::kPosixErrorDomain, 2);
}

// All or nothing: the first identifier that cannot be resolved returns an error before showItems
// is reached, so no partial selection is shown. An asset missing from both its album and the
// library costs four lookups and two pauses of 450 ms, 900 ms in all, before it fails.
platform::Status revealMany(const std::vector<std::string>& identifiers, std::stop_token stop,
                            const RevealEnvironment& env) {
    if (identifiers.empty()) return platform::okStatus();
    auto domains = env.domains();
    if (!domains) return domains.error();
    // Points into the vector held by `domains`, which must therefore stay alive and unchanged
    // while the pointer is in use.
    const fp::Domain* domain = nullptr;
    for (const auto& d : *domains) {
        if (d.identifier == kFileProviderDomainIdentifier && !d.hidden) {
            domain = &d;
            break;
        }
    }
    if (!domain || !domain->userEnabled || domain->disconnected) return makeError(SearchFinderRevealError::notConnected);
    auto location = env.location(*domain);
    if (!location) return makeError(SearchFinderRevealError::notConnected);

    std::vector<fs::path> selection;
    selection.reserve(identifiers.size());
    // Different identifiers can resolve to the same path, for example one asset reached through
    // two albums that both fall back to the library. Each path is kept once, in order of first
    // appearance.
    auto add = [&](const fs::path& p) {
        if (std::find(selection.begin(), selection.end(), p) == selection.end()) selection.push_back(p);
    };
    for (const auto& identifier : identifiers) {
        bool found = false;
        for (const auto& candidate : revealIdentifiers(identifier)) {
            if (stop.stop_requested()) return platform::cancellationError();
            auto url = userVisibleURL(candidate, *location, env);
            if (url) {
                add(*url);
                found = true;
                break;
            }
            if (!isItemNotFoundError(url.error())) return url.error();
            auto asset = parseAssetIdentifier(candidate);
            // Without an asset there is no folder to ask for, so the item goes straight to the
            // next candidate, if there is one.
            if (!asset) continue;
            // The location may not have listed the folder yet: ask it to, wait a moment, try once more.
            materializeFolderForReveal(asset->folder, *location, env, stop);
            if (stop.stop_requested()) return platform::cancellationError();
            url = userVisibleURL(candidate, *location, env);
            if (url) {
                add(*url);
                found = true;
                break;
            }
            if (!isItemNotFoundError(url.error())) return url.error();
        }
        if (!found) return makeError(SearchFinderRevealError::selectionFailed);
    }
    // These objects hold access to the paths until the function returns, so they have to outlive
    // the showItems call.
    std::vector<std::unique_ptr<platform::ScopedSecurityAccess>> access;
    for (const auto& p : selection) access.push_back(std::make_unique<platform::ScopedSecurityAccess>(p));
    return env.showItems(selection);
}

}  // namespace quillmere
