#pragma once
// The File Provider manager, used by the application (and by the extension for its temporary folder).
//
// Domains live in the per-user registry (registry.hpp). Each domain is served by one host process,
// started here with posix_spawn (no shell) in a session of its own (POSIX_SPAWN_SETSID):
//
//     <host program> <domain identifier> <mount folder>
//
// where the mount folder is the user-visible folder ~/CloudStorage/<display name> (created 0700 before
// the start). The host program is $QUILLMERE_FILE_PROVIDER_HOST when set, else "quillmere-extension"
// beside the running executable. Its standard input and output are /dev/null, standard error is kept.
// The host:
//   1. takes HostLock::acquire(domain) and exits when another host holds it;
//   2. mounts the folder, starts ControlServer::start(controlSocketPath(domain), ...);
//   3. records Registry().setHostState(domain, HostState::connected);
//   4. on stop (or when its mount ends): setHostState(disconnected), unmount, exit.
// The manager counts a domain as connected only while its registry state is "connected" and its
// control socket answers, so a host that died without cleaning up reads as disconnected.
//
// Every call that completes through a callback calls it exactly once, on a manager thread (never on
// the caller's thread). A host that records "disconnected" as it ends must accept that its domain may
// have been removed meanwhile (setHostState then fails with -2001).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/fileprovider/manager/types.hpp"

namespace platform::fileprovider {

namespace fs = std::filesystem;

struct Domain {
    std::string identifier;
    std::string displayName;
    bool hidden = false;
    bool userEnabled = true;
    // True while no host serves the domain's mount.
    bool disconnected = true;

    bool operator==(const Domain&) const = default;
};

// Where the manager looks for things; read from the environment at each call.
struct ManagerEnvironment {
    fs::path registryDirectory;      // $XDG_DATA_HOME/file-provider
    fs::path cloudStorageDirectory;  // $HOME/CloudStorage
    fs::path hostProgram;            // see above
    std::chrono::milliseconds hostStartTimeout{std::chrono::seconds(30)};
    std::chrono::milliseconds hostStopTimeout{std::chrono::seconds(10)};

    static ManagerEnvironment current();
};

// The user-visible folder of a display name: ~/CloudStorage/<display name>.
fs::path userVisibleFolder(const std::string& displayName);

class Manager {
public:
    using Completion = std::function<void(Status)>;

    // All registered domains, with `disconnected` read from their hosts.
    static void getDomains(std::function<void(Result<std::vector<Domain>>)> completion);
    // Adds the domain (enabled), or sets the display name of the one with that identifier, and makes
    // sure its host runs; completes after the host serves the mount or failed to (the error then says
    // why; the domain stays registered, disconnected). A changed display name stops the running host
    // and mounts under the new name. `hidden`, `userEnabled` and `disconnected` of the argument are
    // not used.
    static void addDomain(const Domain& domain, Completion completion);
    // Stops the domain's host, removes it from the registry and removes its user-visible folder when
    // that is empty. A domain that is not registered is not an error.
    static void removeDomain(const Domain& domain, Completion completion);
    // The manager of a registered domain; null when the domain is not registered. When no host serves
    // an enabled domain, one is started in the background (this call does not wait for it). Inside the
    // domain's host process (HostLock::lastTakenByThisProcess) neither this nor a failed call starts one.
    static std::shared_ptr<Manager> managerFor(const Domain& domain);

    // Waits until no background host start of this process runs; false when `limit` passed first. Tests
    // end with it, so that a start asked for in one test never runs in the folders of the next.
    static bool waitForBackgroundStarts(std::chrono::milliseconds limit);

    // Calls to the domain's host. While no host runs they fail with File Provider -2001 and start one
    // in the background (when the domain is still registered and enabled), so a caller that retries
    // reaches it.
    void signalEnumerator(const ItemIdentifier& containerIdentifier, Completion completion);
    void signalErrorResolved(const Error& error, Completion completion);
    void getUserVisibleURL(const ItemIdentifier& itemIdentifier,
                           std::function<void(Result<fs::path>)> completion);
    void requestDownload(const ItemIdentifier& itemIdentifier, Completion completion);

    // <group container>/file-provider/<domain>/tmp, created 0700: a folder on the same file system as
    // the host's cache, so that a fetched file can be moved there by rename.
    Result<fs::path> temporaryDirectoryURL() const;

    const std::string& domainIdentifier() const { return identifier_; }

    explicit Manager(std::string identifier) : identifier_(std::move(identifier)) {}

private:
    std::string identifier_;
};

}  // namespace platform::fileprovider
