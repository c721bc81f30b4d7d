#pragma once
// The File Provider host: a FUSE file system (libfuse3, low-level API) that mounts one domain and calls
// the domain's extension object in the same process.
//
//     HostConfiguration config;
//     config.domainIdentifier = "...";
//     config.mountPoint = ".../CloudStorage/<display name>";
//     config.cacheDirectory = "<group container>/file-provider/<domain>/cache";
//     return runHost(config, extension);
//
// The host answers every request from the extension's completions, never by waiting on a FUSE worker
// thread; its own caches (listings per folder, the contents of opened files, the thumbnails it wrote)
// keep a mount readable while the application is not running.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/fileprovider/manager/types.hpp"

namespace platform::fileprovider {

struct HostConfiguration {
    // Names the mount (fsname), the log lines, the control socket and the registry entry.
    std::string domainIdentifier;
    fs::path mountPoint;
    // The private content cache: created 0700, emptied at start, files 0600.
    fs::path cacheDirectory;
    std::uint64_t cacheLimitBytes = std::uint64_t{8} << 30;

    // The bridge's "revision" file: a change of it starts a change pass (a safety net beside signals).
    std::optional<fs::path> revisionFile;

    // Folder colours: the action identifier is this prefix followed by a colour word ("red", "clear");
    // the colour word of a folder is read from its tag data by `folderColor`. Without a prefix the
    // colour attribute cannot be written; without `folderColor` it reads as absent.
    std::string colorActionPrefix;
    std::function<std::optional<std::string>(const std::optional<Bytes>& tagData)> folderColor;

    // The freedesktop thumbnail cache ($XDG_CACHE_HOME/thumbnails when absent); thumbnails off when false.
    std::optional<fs::path> thumbnailDirectory;
    bool thumbnails = true;

    // Kernel cache lifetimes of names and attributes; changes invalidate them explicitly. Long enough
    // that a second walk over a large library is answered by the kernel alone; while the host follows
    // no sync anchor (it cannot hear of changes) they are a few seconds at most.
    std::chrono::milliseconds entryTimeout{std::chrono::minutes(10)};
    std::chrono::milliseconds signalCoalescing{100};
    // How long uncached operations answer ENOTCONN at once after the server was unreachable.
    std::chrono::milliseconds offlineWindow{std::chrono::seconds(5)};
    // The cached listings hold about this many items and bytes at most: beyond either, listings unused
    // for `listingIdleBeforeDrop` are dropped, least recently used first, and listed again when needed.
    // The defaults keep a walk over a large library (a few hundred thousand entries) in the cache.
    std::size_t listingItemLimit = 1000000;
    std::size_t listingMemoryLimit = std::size_t{192} << 20;
    std::chrono::milliseconds listingIdleBeforeDrop{std::chrono::seconds(5)};
    // What the host keeps of the location (the cached listings, the items and inodes the kernel holds)
    // stays about within this many bytes, whatever the size of the library (0: no bound). Beyond it the
    // kernel is told to let go of the files of the least recently used folders, so that it forgets
    // their inodes and the host their items, and idle listings go, least recently used first; below it
    // nothing is dropped for its sake. A folder that alone is larger is kept while it is listed.
    std::size_t memoryBudget = std::size_t{256} << 20;
    int maxListingRequests = 4;
    // When a folder is opened, its child folders are listed ahead, this many at once (0: never), so a
    // walk finds them ready. One listing slot stays free for what the kernel asks meanwhile.
    int listingsAhead = 3;
    // A folder opened while it is listed is read as its pages come, rather than once it is listed whole.
    bool readWhileListed = true;
    int maxContentFetches = 3;
    // How many times an expired page restarts a listing.
    int listingRestarts = 3;
    int fuseThreads = 8;

    // Start the control socket for the domain (controlSocketPath) and record the host state in the
    // registry; both are for the real host program, tests leave them off.
    bool controlSocket = false;
    bool recordHostState = false;
    std::optional<fs::path> registryDirectory;
};

// How many requests of each kind the kernel has sent to the mount since it started; benchmarks read
// them to see what a command asks of the host.
struct HostRequestCounts {
    std::uint64_t lookup = 0;
    std::uint64_t getattr = 0;
    std::uint64_t open = 0;
    std::uint64_t read = 0;
    std::uint64_t flush = 0;
    std::uint64_t release = 0;
};

// What the host keeps of the location now (HostConfiguration::memoryBudget bounds `bytes`).
struct HostMemoryUse {
    std::size_t bytes = 0;        // about: listings, items and inodes
    std::size_t inodes = 0;       // the inodes the kernel holds
    std::size_t items = 0;        // the items known (listed or held by the kernel)
    std::size_t listedItems = 0;  // the entries of the cached listings
};

class HostCore;

class Host {
public:
    Host(HostConfiguration configuration, std::shared_ptr<Extension> extension);
    ~Host();  // stops and waits for run() when it is still running
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Mounts, serves until stopped or unmounted from outside, unmounts. Call once.
    Status run();
    // From any thread: in-flight work is cancelled, waiting requests get ENOTCONN, run() returns.
    void stop();
    // True once the mount serves requests (false when run() failed or ended first).
    bool waitUntilServing(std::chrono::milliseconds limit) const;

    // What the manager asks through the control socket. Completions run on host threads.
    // A signal completes after the change pass that covers it (its kernel invalidations sent).
    void signalEnumerator(const ItemIdentifier& container, std::function<void(Status)> completion);
    void signalErrorResolved(const Error& error);
    void userVisibleURL(const ItemIdentifier& identifier, std::function<void(Result<fs::path>)> completion);
    void requestDownload(const ItemIdentifier& identifier, std::function<void(Status)> completion);

    HostRequestCounts requestCounts() const;
    HostMemoryUse memoryUse() const;

private:
    std::shared_ptr<HostCore> core_;
};

// Runs a host until it is stopped (control socket "stop", SIGTERM, SIGINT) or unmounted; 0 after a
// clean end, 1 when mounting failed.
int runHost(const HostConfiguration& configuration, std::shared_ptr<Extension> extension);

// The errno for an error of the extension.
int errnoForError(const Error& error);

}  // namespace platform::fileprovider
