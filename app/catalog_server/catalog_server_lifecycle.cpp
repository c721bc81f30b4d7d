// Start of the catalog server, the reaction to changes of the photo library authorization, and the
// event sources that start intake passes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "app/catalog_server/catalog_server.hpp"
#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/uuid.hpp"
#include "platform/core/system_version.hpp"
#include "shared/catalog_bridge.hpp"

namespace quillmere {

using platform::photos::AuthorizationStatus;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAlbumWrites = "album-writes.json";
constexpr std::string_view kIndexToken = "index-token";

// Admitted thumbnails per render thread: enough to keep every thread busy between two intake passes.
constexpr std::size_t kWaitingRendersPerThread = 8;

// The standard allows hardware_concurrency to return 0 when the count is unknown, so the floor of
// one keeps the default from asking for a pool without threads.
std::size_t renderThreadCount(std::size_t asked) {
    if (asked > 0) return asked;
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

CatalogServer& CatalogServer::shared() {
    // Never destroyed: request tasks and event sources may still run while the process exits.
    static CatalogServer* instance = new CatalogServer();
    return *instance;
}

CatalogServer::CatalogServer() : CatalogServer(Environment{}) {}

CatalogServer::CatalogServer(Environment environment)
    : env_(std::move(environment)),
      library_(env_.library ? env_.library : &platform::photos::Library::shared()),
      clock_(env_.clock ? env_.clock : Clock::system()),
      anchor_(platform::newUuidString()),
      renderPool_(std::make_unique<platform::ThreadPool>(renderThreadCount(env_.renderThreads), "catalog-render")),
      pool_(std::make_unique<platform::ThreadPool>(env_.workerThreads, "catalog")) {
    // With four render threads, 4 * 8 = 32 thumbnails may be admitted at once. drainRequests
    // compares this with renderingCount_, which includes admitted thumbnails that still wait for a
    // thread.
    renderLimit_ = renderPool_->threadCount() * kWaitingRendersPerThread;
}

// Teardown goes in stages: refuse new work and cancel what runs, end the event sources, wait until
// active_ is empty, and only then destroy the pools on which the requests run. Steps that wait for
// other threads do so without the lock, because those threads may need it to finish.
CatalogServer::~CatalogServer() {
    std::optional<platform::FileWatcher::WatchId> watch;
    std::optional<platform::photos::ObserverId> observer;
    {
        Lock lock(mutex_);
        stopping_ = true;
        watch = watcher_;
        observer = observer_;
        for (auto& [name, request] : active_) request.task.cancel();
        libraryNotification_.cancel();
        for (auto& [folder, listing] : backgroundSections_) listing.task.cancel();
        for (auto& task : warmTasks_) task.cancel();
        cancelBackgroundWork();
    }
    // Outside the lock: a warming task takes it to store what it computed.
    for (auto& task : warmTasks_) task.wait();
    if (watch) platform::FileWatcher::shared().unwatch(*watch);
    if (observer) library().unregisterChangeObserver(*observer);
    timer_.reset();  // requests the stop and joins
    {
        Lock lock(mutex_);
        // runRequest removes its entry and notifies idle_ on each way out, after a cancellation
        // too. The wait gives the mutex back while it sleeps, so those tasks can take it.
        idle_.wait(lock, [&] { return active_.empty(); });
    }
    libraryNotification_.wait();
    renderPool_.reset();
    pool_.reset();
    // Closed last, so that another copy cannot take over the container while this one still
    // answers requests.
    if (lockFD_ >= 0) ::close(lockFD_);
}

AuthorizationStatus CatalogServer::currentAuthorization() const {
    if (env_.authorizationStatus) return env_.authorizationStatus();
    return platform::photos::Library::authorizationStatus(platform::photos::AccessLevel::readWrite);
}

platform::Date CatalogServer::wallNow() const { return env_.wallNow ? env_.wallNow() : platform::now(); }

platform::Status CatalogServer::start() {
    Lock lock(mutex_);
    return startLocked(lock);
}

platform::Status CatalogServer::startLocked(Lock& lock) {
    if (watcher_) return {};

    auto bridge = env_.bridgeDirectory ? env_.bridgeDirectory() : bridgeDirectory();
    if (!bridge) {
        if (bridge.error().is(platform::kFileProviderErrorDomain, platform::fp_error::serverUnreachable)) {
            return makeCatalogStartupError(CatalogStartupError::appGroupUnavailable);
        }
        return bridge.error();
    }
    const fs::path dir = *bridge;

    // The lock file is the one guard between running copies that share the container.
    auto serverLock = takeServerLock(dir);
    if (!serverLock) {
        if (serverLock.error().is(platform::kPosixErrorDomain, EWOULDBLOCK)) {
            return makeCatalogStartupError(CatalogStartupError::alreadyRunning);
        }
        return serverLock.error();
    }
    lockFD_ = serverLock->release();
    directory_ = dir;

    auto undo = [&] {
        directory_.reset();
        ::close(lockFD_);
        lockFD_ = -1;
    };

    std::error_code ec;
    const fs::path writesFile = dir / kAlbumWrites;
    if (fs::exists(fs::symlink_status(writesFile, ec))) {
        auto data = platform::readFile(writesFile, 16 * 1024 * 1024);
        if (!data) {
            undo();
            return data.error();
        }
        auto decoded = decodeAlbumWrites(*data);
        if (!decoded) {
            // A damaged record must not keep the location down for good: keep it aside for inspection
            // and start with an empty one.
            const fs::path aside = dir / ("album-writes.damaged-" + platform::newUuidString() + ".json");
            fs::rename(writesFile, aside, ec);
            logger_.error("Album write record is damaged (%{public}s %{public}ld); kept as %{public}s",
                          decoded.error().domain, decoded.error().code, aside.filename().string());
            albumWrites_ = AlbumWrites{};
        } else {
            albumWrites_ = std::move(*decoded);
        }
        rebuildMovedIdentifiers();
        if (platform::photos::accessGranted(currentAuthorization())) {
            auto repaired = reconcilePendingMove(lock);
            if (!repaired) {
                undo();
                return repaired.error();
            }
        }
    }

    auto watch = platform::FileWatcher::shared().watch(
        dir, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR,
        [this](const platform::FileWatcher::Event&) { postDrain(); });
    if (!watch) {
        undo();
        return watch.error();
    }
    watcher_ = *watch;
    timer_.emplace([this](std::stop_token stop) { timerLoop(stop); });

    resourceIndexURL_ = dir / CatalogMetadataIndex::fileName(platform::systemMajorVersion());
    resourceIndex_ = CatalogMetadataIndex::open(*resourceIndexURL_);
    // The saved token says the rows are current with the library, but rows of an earlier version lack
    // what the new columns hold (without creation dates every listing reads them one by one): a pass
    // goes over the whole library now, however long ago it last changed.
    const bool indexOfAnEarlierVersion = resourceIndex_ && resourceIndex_->gainedColumns;
    if (indexOfAnEarlierVersion) removeIndexToken();

    // The server runs all the same, so that the location answers with this error rather than the
    // old bridge error; every request is refused with it.
    if (auto opened = library().openStatus(); !opened) {
        logger_.error("The photo library catalog %{public}s cannot be used (%{public}s %{public}ld): %{public}s",
                      (library().folder() / "catalog.sqlite").string(), opened.error().domain, opened.error().code,
                      opened.error().message);
    }

    authorization_ = currentAuthorization();
    if (authorization_ == AuthorizationStatus::authorized) {
        if (!restoreSavedRevision(lock)) {
            publishRevision(lock, {});
        } else if (indexOfAnEarlierVersion) {
            scheduleMetadataPass(lock);
        }
    } else {
        wipeIndexLocked(false);
        removeIndexToken();
        publishRevision(lock, {});
    }
    drainRequests(lock);
    return {};
}

// Each deadline is counted from the previous one, not from the moment of waking, so delays do not
// add up. With an interval of 2 seconds and a start at 10, the deadlines are 12, 14 and 16 even if
// one wakes late.
void CatalogServer::timerLoop(std::stop_token stop) {
    auto next = clock_->now() + env_.drainInterval;
    while (clock_->sleepUntil(next, stop)) {
        postDrain();
        next += env_.drainInterval;
    }
}

void CatalogServer::postDrain() {
    // One request makes several events in the bridge directory (its mailbox, the doorbell's temporary
    // file and rename, the mailbox's removal), and each pass lists the directory under the lock. A
    // pass that is posted and not yet started will see everything these events announce, so it
    // stands for all of them; the flag drops as the pass starts, before it looks.
    if (drainPosted_.exchange(true)) return;
    pool_->post([this] {
        drainPosted_ = false;
        Lock lock(mutex_);
        if (!stopping_) drainRequests(lock);
    });
}

void CatalogServer::drainRequestsNow() {
    Lock lock(mutex_);
    drainRequests(lock);
}

// Takes up the last run's revision only if the library's change token, the preferred language, the
// folder metadata version and the anchor in the revision file all match. The checks come before
// the first assignment, so a false result leaves the members untouched and startLocked publishes a
// new revision instead.
bool CatalogServer::restoreSavedRevision(Lock& lock) {
    const auto current = library().currentChangeToken();
    auto data = platform::readFile(*directory_ / "saved-revision", 16 * 1024 * 1024);
    if (!data) return false;
    auto saved = decodeSavedRevision(*data);
    if (!saved) return false;
    auto token = platform::photos::ChangeToken::decode(saved->photoToken);
    if (!token) return false;
    if (!(*token == current)) return false;
    if (saved->language != std::optional<std::string>(platform::preferredLocalization())) return false;
    if (saved->folderMetadataVersion != std::optional<std::int64_t>(5)) return false;
    auto revision = platform::readFile(*directory_ / "revision", 4096);
    if (!revision || *revision != saved->anchor) return false;

    anchor_ = saved->anchor;
    revisionToken_ = current;
    folderTagChanges_ = saved->folderTagChanges;
    std::unordered_set<PhotoFolder> background;
    // Folder tag changes carried over from the last run are signalled through the working set;
    // without them the set stays empty.
    if (!folderTagChanges_.empty()) background.insert(PhotoFolder::workingSet());
    signalFolders(lock, background, {});
    return true;
}

void CatalogServer::wipeIndexLocked(bool enable) {
    if (!resourceIndex_) return;
    // Pages read and write the index without the server's lock, so the switch and the wipe need
    // the index's own. Both happen under one guard, and enabling leaves existing rows in place.
    std::lock_guard guard(resourceIndex_->lock);
    resourceIndex_->enabled = enable;
    if (!enable) resourceIndex_->wipe();
}

void CatalogServer::removeIndexToken() {
    if (!directory_) return;
    std::error_code ec;
    fs::remove(*directory_ / kIndexToken, ec);
}

void CatalogServer::refreshAuthorization() {
    Lock lock(mutex_);
    refreshAuthorizationLocked(lock);
}

void CatalogServer::refreshAuthorizationLocked(Lock& lock) {
    const AuthorizationStatus status = currentAuthorization();
    bool registeredNow = false;
    if (platform::photos::accessGranted(currentAuthorization()) && !observer_) {
        observer_ = library().registerChangeObserver([this](const platform::photos::LibraryChange&) {
            pool_->post([this] {
                Lock lock(mutex_);
                if (!stopping_) scheduleLibraryChange(lock);
            });
        });
        registeredNow = true;
    } else if (!platform::photos::accessGranted(currentAuthorization()) && observer_) {
        library().unregisterChangeObserver(*observer_);
        observer_.reset();
    }

    if (status == authorization_) {
        if (registeredNow) {
            if (revisionToken_ && !(*revisionToken_ == library().currentChangeToken())) {
                publishRevision(lock, {});
            } else {
                scheduleMetadataPass(lock);
            }
        }
        return;
    }
    authorization_ = status;
    wipeIndexLocked(status == AuthorizationStatus::authorized);
    if (status != AuthorizationStatus::authorized) removeIndexToken();
    publishRevision(lock, {});
}

// Builds the reverse of `destinations`, from a destination back to its key, which is passed along
// whenever an album's file is given its identifier.
void CatalogServer::rebuildMovedIdentifiers() {
    movedIdentifiers_.clear();
    // Each destination is held once; should a damaged file hold one twice, the first key wins.
    for (const auto& [key, destination] : albumWrites_.destinations) movedIdentifiers_.emplace(destination, key);
}

std::string CatalogServer::currentAnchor() {
    Lock lock(mutex_);
    return anchor_;
}

std::size_t CatalogServer::runningRequestCount() {
    Lock lock(mutex_);
    return active_.size();
}

std::optional<fs::path> CatalogServer::bridgeDirectoryPath() {
    Lock lock(mutex_);
    return directory_;
}

// The pointer is borrowed: the server keeps ownership, and it is null as long as no index has been
// opened.
CatalogMetadataIndex* CatalogServer::metadataIndex() {
    Lock lock(mutex_);
    return resourceIndex_.get();
}

// Returns false if requests are still active at the limit. Idle refers to active_ alone; posted
// passes and warming tasks do not count.
bool CatalogServer::waitUntilIdle(std::chrono::milliseconds limit) {
    Lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return active_.empty(); });
}

}  // namespace quillmere
