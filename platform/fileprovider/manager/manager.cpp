#include "platform/fileprovider/manager/manager.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>
#include <mutex>

#include "platform/core/app_info.hpp"
#include "platform/core/files.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/tasks.hpp"
#include "platform/fileprovider/manager/control_socket.hpp"
#include "platform/fileprovider/manager/domain_host_lock.hpp"
#include "platform/fileprovider/manager/manager_hosts.hpp"
#include "platform/fileprovider/manager/registry.hpp"

namespace platform::fileprovider {

namespace {

// Never destroyed: manager threads may still log while the process ends.
const Logger& logger() {
    static const Logger* instance = new Logger("cz.kelvo.quillmere", "provider");
    return *instance;
}

// The manager's threads and the per-domain serialisation of adds, removals and host starts within
// this process (other processes are kept apart by the registry lock and the host lock).
// Lock order: `mutex` is never held while a domain lock is taken or held.
struct ManagerState {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<std::mutex>> domainLocks;
    // Domains with a background start running; true when another was asked for meanwhile.
    std::map<std::string, bool> backgroundStarts;
    std::condition_variable backgroundStartsEnded;
    // When each domain's watched hosts died lately, oldest first: the restarts' backoff.
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> hostDeaths;
    // Last, so that it is destroyed first: its remaining jobs still use the members above.
    ThreadPool pool{4, "fileprovider-manager"};

    std::shared_ptr<std::mutex> domainLock(const std::string& id) {
        std::lock_guard lock(mutex);
        auto& slot = domainLocks[id];
        if (!slot) slot = std::make_shared<std::mutex>();
        return slot;
    }
};

ManagerState& state() {
    static ManagerState instance;
    return instance;
}

// Runs `job` on a manager thread and hands its result to `completion` there, exactly once. A job
// that throws completes with the thrown error.
template <typename T>
void runOnManagerThread(std::function<Result<T>()> job, std::function<void(Result<T>)> completion) {
    state().pool.post([job = std::move(job), completion = std::move(completion)] {
        std::optional<Result<T>> result;
        try {
            result.emplace(job());
        } catch (const ErrorException& e) {
            result.emplace(e.error());
        } catch (const std::exception& e) {
            logger().error("File Provider manager call failed: %{public}s", e.what());
            result.emplace(fileProviderError(fp_error::cannotSynchronize));
        }
        if (completion) completion(std::move(*result));
    });
}

void runStatusOnManagerThread(std::function<Status()> job, Manager::Completion completion) {
    runOnManagerThread<bool>(
        [job = std::move(job)]() -> Result<bool> {
            Status s = job();
            if (!s) return s.error();
            return true;
        },
        [completion = std::move(completion)](Result<bool> r) {
            if (!completion) return;
            if (r) completion(okStatus());
            else completion(r.error());
        });
}

fs::path hostProgramPath() {
    if (const char* overridden = std::getenv("QUILLMERE_FILE_PROVIDER_HOST"); overridden && *overridden) {
        return fs::path(overridden);
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::path("quillmere-extension");
    return self.parent_path() / "quillmere-extension";
}

// Starts the domain's host in the background unless it serves already, one start at a time per
// domain. A request that arrives while a start runs makes it look again when it ends: the running one
// may have found a host that is just ending.
void startHostInBackground(const std::string& id) {
    ManagerState& s = state();
    {
        std::lock_guard lock(s.mutex);
        auto [it, inserted] = s.backgroundStarts.try_emplace(id, false);
        if (!inserted) {
            it->second = true;
            return;
        }
    }
    s.pool.post([id] {
        while (true) {
            const ManagerEnvironment env = ManagerEnvironment::current();
            {
                auto domainLock = state().domainLock(id);
                std::lock_guard lock(*domainLock);
                auto record = Registry(env.registryDirectory).find(id);
                // A host's own extension asks for its manager; a host never starts a copy of itself.
                const bool ownHost = HostLock::lastTakenByThisProcess(env.registryDirectory / (id + ".lock"));
                if (record && *record && (*record)->enabled && !ownHost) {
                    Status started = ensureHostServing(**record, env);
                    if (!started) {
                        logger().error("File Provider host for %{public}s did not start: %{public}s %{public}ld",
                                       id, started.error().domain, started.error().code);
                    }
                }
            }
            std::lock_guard lock(state().mutex);
            auto it = state().backgroundStarts.find(id);
            if (it == state().backgroundStarts.end() || !it->second) {
                state().backgroundStarts.erase(id);
                if (state().backgroundStarts.empty()) state().backgroundStartsEnded.notify_all();
                return;
            }
            it->second = false;
        }
    });
}

// A host that dies is started again at once, then after a growing pause; after this many deaths
// within the window the domain stays down until the application asks for it again.
constexpr std::size_t kMaxHostDeaths = 5;
constexpr std::chrono::seconds kHostDeathWindow{60};
constexpr std::chrono::milliseconds kFirstRestartPause{250};

std::string exitDescription(int status) {
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

// Brings a domain back after its host died: the dead mount is detached (so that the folder answers
// at once, readers in flight included, with an error) and a new host is started, unless the domain
// was removed or disabled or another start has already brought it back.
void restartAfterDeath(const std::string& id, int status) {
    using SteadyClock = std::chrono::steady_clock;
    ManagerState& s = state();
    std::string last = exitDescription(status);
    bool first = true;
    while (true) {
        std::chrono::milliseconds pause{0};
        {
            std::lock_guard lock(s.mutex);
            auto& deaths = s.hostDeaths[id];
            const auto now = SteadyClock::now();
            while (!deaths.empty() && now - deaths.front() > kHostDeathWindow) deaths.pop_front();
            deaths.push_back(now);
            if (deaths.size() >= kMaxHostDeaths) {
                logger().error("File Provider host for %{public}s failed %{public}zu times within %{public}lld s "
                               "(last: %{public}s); it is not started again until the domain is asked for",
                               id, deaths.size(), static_cast<long long>(kHostDeathWindow.count()), last);
                deaths.clear();
                return;
            }
            if (deaths.size() > 1) pause = kFirstRestartPause * (1 << (deaths.size() - 2));
        }
        std::this_thread::sleep_for(pause);

        const ManagerEnvironment env = ManagerEnvironment::current();
        auto domainLock = s.domainLock(id);
        std::lock_guard lock(*domainLock);
        auto record = Registry(env.registryDirectory).find(id);
        if (!record || !*record || !(*record)->enabled) return;
        if (hostServing(**record, env)) return;
        detachDeadMount(env.cloudStorageDirectory / (*record)->displayName);
        if (first) logger().notice("File Provider host for %{public}s %{public}s; starting it again", id, last);
        first = false;
        Status started = ensureHostServing(**record, env);
        if (started) return;  // the new host is watched in its turn
        last = "could not start again: " + started.error().message;
    }
}

}  // namespace

void watchHostExit(pid_t pid, const std::string& identifier) {
    std::thread([pid, identifier] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) return;
        }
        // A host that ended of itself (asked to stop, or its mount taken away) stays ended.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        restartAfterDeath(identifier, status);
    }).detach();
}

namespace {

// How long the host may take to answer: signals and error reports are queued by the host at once; the
// location of an item may need a listing; a download ends when the file is in the host's cache.
constexpr std::chrono::seconds kQuickCallTimeout{15};
constexpr std::chrono::seconds kLocationCallTimeout{30};
constexpr std::chrono::seconds kDownloadCallTimeout{330};

ControlClient hostClient(const std::string& id, std::chrono::seconds timeout) {
    return ControlClient(controlSocketPath(id), {}, timeout);
}

// A call to the host; a host that is not running is started for the next try.
Status afterHostCall(const std::string& id, Status result) {
    if (!result && isHostNotRunning(result.error())) startHostInBackground(id);
    return result;
}

}  // namespace

ManagerEnvironment ManagerEnvironment::current() {
    ManagerEnvironment env;
    env.registryDirectory = defaultRegistryDirectory();
    env.cloudStorageDirectory = homeDirectory() / "CloudStorage";
    env.hostProgram = hostProgramPath();
    return env;
}

fs::path userVisibleFolder(const std::string& displayName) {
    return homeDirectory() / "CloudStorage" / displayName;
}

void Manager::getDomains(std::function<void(Result<std::vector<Domain>>)> completion) {
    runOnManagerThread<std::vector<Domain>>(
        []() -> Result<std::vector<Domain>> {
            const ManagerEnvironment env = ManagerEnvironment::current();
            auto records = Registry(env.registryDirectory).load();
            if (!records) return records.error();
            std::vector<Domain> domains;
            for (const auto& r : *records) {
                Domain d;
                d.identifier = r.identifier;
                d.displayName = r.displayName;
                d.hidden = r.hidden;
                d.userEnabled = r.enabled;
                d.disconnected = !hostServing(r, env);
                domains.push_back(std::move(d));
            }
            return domains;
        },
        std::move(completion));
}

void Manager::addDomain(const Domain& domain, Completion completion) {
    runStatusOnManagerThread(
        [id = domain.identifier, name = domain.displayName]() -> Status {
            if (!isValidDomainIdentifier(id)) return invalidDomainError(id);
            if (!isValidDisplayName(name)) return invalidDomainError(name);
            const ManagerEnvironment env = ManagerEnvironment::current();
            auto domainLock = state().domainLock(id);
            std::lock_guard lock(*domainLock);
            const Registry registry(env.registryDirectory);
            auto before = registry.find(id);
            if (!before) return before.error();
            if (*before && (*before)->displayName != name) {
                // The mount moves: the old host ends first, and the new name is stored only then, so a
                // host that does not end leaves the old name in place for the next try.
                if (Status s = stopHost(id, env); !s) return s;
                removeFolderIfEmpty(env.cloudStorageDirectory / (*before)->displayName);
                logger().notice("File Provider domain %{public}s renamed", id);
            }
            auto added = registry.addOrRename(id, name);
            if (!added) return added.error();
            if (!added->record.enabled) return okStatus();
            return ensureHostServing(added->record, env);
        },
        std::move(completion));
}

void Manager::removeDomain(const Domain& domain, Completion completion) {
    runStatusOnManagerThread(
        [id = domain.identifier]() -> Status {
            if (!isValidDomainIdentifier(id)) return invalidDomainError(id);
            const ManagerEnvironment env = ManagerEnvironment::current();
            auto domainLock = state().domainLock(id);
            std::lock_guard lock(*domainLock);
            const Registry registry(env.registryDirectory);
            auto record = registry.find(id);
            if (!record) return record.error();
            if (!*record) return okStatus();
            // A host that does not end keeps its entry, so that removing again can finish the job.
            // No call of this process restarts it meanwhile: restarts take the domain lock as well.
            if (Status s = stopHost(id, env); !s) return s;
            if (Status s = registry.remove(id); !s) return s;
            removeFolderIfEmpty(env.cloudStorageDirectory / (*record)->displayName);
            return okStatus();
        },
        std::move(completion));
}

std::shared_ptr<Manager> Manager::managerFor(const Domain& domain) {
    if (!isValidDomainIdentifier(domain.identifier)) return nullptr;
    auto record = Registry(ManagerEnvironment::current().registryDirectory).find(domain.identifier);
    if (!record) {
        if (isDescriptorShortage(record.error())) {
            logger().error("File Provider: no manager for %{public}s now: out of open files", domain.identifier);
        } else {
            logger().error("File Provider registry unreadable: %{public}s", record.error().message);
        }
        return nullptr;
    }
    if (!*record) return nullptr;
    // Asking for a domain brings up its host when none serves it, so that the calls that follow (or
    // their retries) reach one.
    if ((*record)->enabled) startHostInBackground(domain.identifier);
    return std::make_shared<Manager>(domain.identifier);
}

bool Manager::waitForBackgroundStarts(std::chrono::milliseconds limit) {
    ManagerState& s = state();
    std::unique_lock lock(s.mutex);
    return s.backgroundStartsEnded.wait_for(lock, limit, [&] { return s.backgroundStarts.empty(); });
}

void Manager::signalEnumerator(const ItemIdentifier& container, Completion completion) {
    runStatusOnManagerThread(
        [id = identifier_, container]() -> Status {
            return afterHostCall(id, hostClient(id, kQuickCallTimeout).signal(container));
        },
        std::move(completion));
}

void Manager::signalErrorResolved(const Error& error, Completion completion) {
    runStatusOnManagerThread(
        [id = identifier_, error]() -> Status {
            return afterHostCall(id, hostClient(id, kQuickCallTimeout).errorResolved(error));
        },
        std::move(completion));
}

void Manager::getUserVisibleURL(const ItemIdentifier& item, std::function<void(Result<fs::path>)> completion) {
    runOnManagerThread<fs::path>(
        [id = identifier_, item]() -> Result<fs::path> {
            auto path = hostClient(id, kLocationCallTimeout).userVisibleURL(item);
            if (!path) (void)afterHostCall(id, path.error());
            return path;
        },
        std::move(completion));
}

void Manager::requestDownload(const ItemIdentifier& item, Completion completion) {
    runStatusOnManagerThread(
        [id = identifier_, item]() -> Status {
            return afterHostCall(id, hostClient(id, kDownloadCallTimeout).download(item));
        },
        std::move(completion));
}

Result<fs::path> Manager::temporaryDirectoryURL() const {
    const auto group = infoValue("QuillmereAppGroup");
    if (!group) return cocoaError(cocoa_error::fileReadNoPermission);
    auto container = appGroupContainer(*group);
    if (!container) return container.error();
    const fs::path folder = *container / "file-provider" / identifier_ / "tmp";
    if (Status s = createDirectories(folder, 0700); !s) return s.error();
    return folder;
}

}  // namespace platform::fileprovider
