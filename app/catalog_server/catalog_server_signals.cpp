// Finder refresh signals: the folders whose enumerators the File Provider host must re-read, sent one
// at a time per lane (urgent, background) with retries, and the resolution of the errors under which
// the extension may have failed.
#include "app/catalog_server/catalog_server.hpp"
#include "app/library/photo_asset_list.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "platform/fileprovider/manager/registry.hpp"
#include "shared/catalog_bridge.hpp"

namespace quillmere {

namespace fileprovider = platform::fileprovider;
using Lane = FinderSignalQueue::Lane;
using platform::photos::AuthorizationStatus;

namespace {

constexpr std::string_view kDomainIdentifier = "cz.kelvo.quillmere";
// A manager call completes once; this only bounds a wait that a broken manager would never end.
constexpr auto kManagerCallLimit = std::chrono::seconds(60);

std::size_t laneIndex(Lane lane) { return lane == Lane::urgent ? 0 : 1; }

std::string jobLabel(const FinderSignalQueue::Job& job) {
    if (job.folder.kind() == PhotoFolder::Kind::albums) return "albums";
    return job.lane == Lane::urgent ? "affected-parent" : "background";
}

template <typename T>
T awaitCompletion(const platform::OneShot<T>& done, std::stop_token stop, T onStop) {
    auto value = done.waitFor(kManagerCallLimit, stop);
    if (!value) return onStop;
    return std::move(*value);
}

// The manager of the application's domain; the bridge-unreachable error when it is not registered.
platform::Result<std::shared_ptr<fileprovider::Manager>> fileProviderManager(std::stop_token stop) {
    using Domains = platform::Result<std::vector<fileprovider::Domain>>;
    platform::OneShot<Domains> listed;
    fileprovider::Manager::getDomains([listed](Domains domains) { listed.resume(std::move(domains)); });
    Domains domains = awaitCompletion<Domains>(listed, stop, platform::cancellationError());
    if (!domains) return domains.error();
    for (const auto& domain : *domains) {
        if (domain.identifier != kDomainIdentifier) continue;
        if (auto manager = fileprovider::Manager::managerFor(domain)) return manager;
        break;
    }
    return bridgeUnreachableError();
}

// Whether the host of the application's domain says it serves its mount.
bool hostIsUp() {
    auto record = fileprovider::Registry().find(kDomainIdentifier);
    return record && *record && (*record)->hostState == fileprovider::HostState::connected;
}

platform::Status callManager(const std::function<void(fileprovider::Manager::Completion)>& call,
                             std::stop_token stop) {
    platform::OneShot<platform::Status> done;
    call([done](platform::Status status) { done.resume(std::move(status)); });
    return awaitCompletion<platform::Status>(done, stop, platform::cancellationError());
}

}  // namespace

void CatalogServer::signalFolders(Lock&, const std::unordered_set<PhotoFolder>& background,
                                  const std::unordered_set<PhotoFolder>& urgent) {
    std::unordered_set<PhotoFolder> all = background;
    all.insert(urgent.begin(), urgent.end());
    pendingSignals_.enqueue(all, urgent);
    if (stopping_) return;
    for (Lane lane : {Lane::urgent, Lane::background}) {
        if (!pendingSignals_.hasPendingJobs(lane) || runningSignalLanes_.count(lane)) continue;
        runningSignalLanes_.insert(lane);
        signalTasks_[laneIndex(lane)] = platform::Task::spawn(*pool_, [this, lane](std::stop_token stop) {
            Lock lock(mutex_);
            signalLoop(lock, stop, lane);
        });
    }
    if (!resolvingFinderErrors_) {
        resolvingFinderErrors_ = true;
        resolveTask_ = platform::Task::spawn(*pool_, [this](std::stop_token stop) {
            Lock lock(mutex_);
            resolveFinderErrors(lock, stop);
        });
    }
}

void CatalogServer::signalLoop(Lock& lock, std::stop_token stop, Lane lane) {
    while (true) {
        std::optional<FinderSignalQueue::Job> job;
        if (!stopping_ && !stop.stop_requested()) job = pendingSignals_.nextJob(lane);
        if (!job) {
            // In the same step as finding the lane empty, so a folder queued later starts a new loop.
            runningSignalLanes_.erase(lane);
            return;
        }
        const std::string label = jobLabel(*job);
        if (job->attempt > 0) {
            const auto delay = job->attempt == 1 ? std::chrono::milliseconds(250) : std::chrono::milliseconds(750);
            (void)clock_->waitUntil(lock, signalWake_, clock_->now() + delay, stop, [] { return false; });
            // Queued again meanwhile: that newer job replaces this retry.
            if (pendingSignals_.pending.count(job->folder)) continue;
            if (stopping_ || stop.stop_requested()) continue;
        }

        lock.unlock();
        platform::Status signalled = [&]() -> platform::Status {
            auto manager = fileProviderManager(stop);
            if (!manager) return manager.error();
            const std::string container = job->folder.itemIdentifier();
            return callManager(
                [&](fileprovider::Manager::Completion done) { (*manager)->signalEnumerator(container, std::move(done)); },
                stop);
        }();
        lock.lock();

        if (signalled) {
            if (lane == Lane::urgent) {
                logger_.notice("Finder refresh signal accepted: %{public}s, attempt %{public}ld", label, job->attempt + 1);
            }
            continue;
        }
        const platform::Error& error = signalled.error();
        // Before the host serves its mount nothing can take a signal, and nothing needs one: the host
        // reads every folder afresh when it comes up. Only a failure while it runs is an error.
        logger_.log(hostIsUp() ? platform::LogLevel::error : platform::LogLevel::debug,
                    "Finder refresh signal failed: %{public}s, attempt %{public}ld, %{public}s %{public}ld", label,
                    job->attempt + 1, error.domain, error.code);
        pendingSignals_.requeue(*job);
    }
}

void CatalogServer::resolveFinderErrors(Lock& lock, std::stop_token stop) {
    lock.unlock();
    if (auto manager = fileProviderManager(stop)) {
        const auto status = currentAuthorization();
        if (platform::photos::accessGranted(status)) {
            // Each is tried whatever became of the other; failures here are silent.
            for (const platform::Error& resolved : {photosAccessDeniedError(), bridgeUnreachableError()}) {
                (void)callManager(
                    [&](fileprovider::Manager::Completion done) {
                        (*manager)->signalErrorResolved(resolved, std::move(done));
                    },
                    stop);
            }
        }
    }
    lock.lock();
    resolvingFinderErrors_ = false;
}

void CatalogServer::cancelBackgroundWork() {
    for (auto& task : signalTasks_) task.cancel();
    resolveTask_.cancel();
    indexing_.task.cancel();
    signalWake_.notify_all();
}

}  // namespace quillmere
