#include "platform/fileprovider/manager/manager_hosts.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/logger.hpp"
#include "platform/fileprovider/manager/control_socket.hpp"
#include "platform/fileprovider/manager/domain_host_lock.hpp"

extern char** environ;

namespace platform::fileprovider {

namespace {

using Clock = std::chrono::steady_clock;

// How often a start or a stop looks at the host again.
constexpr std::chrono::milliseconds kPollInterval{20};
// How long a liveness probe of the control socket may take.
constexpr std::chrono::milliseconds kProbeTimeout{1000};

// Never destroyed: manager threads may still log while the process ends.
const Logger& logger() {
    static const Logger* instance = new Logger("cz.kelvo.quillmere", "provider");
    return *instance;
}

fs::path lockPathIn(const ManagerEnvironment& env, const std::string& id) {
    return env.registryDirectory / (id + ".lock");
}

Error hostFailedError(const std::string& id, std::string reason) {
    Error e = fileProviderError(fp_error::providerNotFound);
    e.userInfo["domain"] = id;
    e.userInfo["reason"] = std::move(reason);
    return e;
}

std::string exitText(int status) {
    if (WIFEXITED(status)) return "host exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "host ended by signal " + std::to_string(WTERMSIG(status));
    return "host ended";
}

// The error of a folder that the location cannot be shown in, naming it: `text` holds one "%s".
Error mountFolderError(const Error& cause, std::string_view text, const fs::path& folder) {
    std::string message = localized(text);
    if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, folder.string());
    Error e = makeError(cause.domain, cause.code, std::move(message));
    e.userInfo = cause.userInfo;
    return e;
}

// Why a folder could not be made: something that is no folder in its place or in the place of a folder
// above it, or the cause itself.
Error unmadeFolderError(const Error& cause, const fs::path& folder) {
    for (fs::path at = folder; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        struct stat st;
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return mountFolderError(cause, "„%s“ je soubor, ne složka.", at);
            break;
        }
    }
    Error e = mountFolderError(cause, "Složku „%s“ nelze vytvořit: ", folder);
    e.message += cause.message;
    return e;
}

// The user-visible folder must be a real directory (never a link to somewhere else) of this user.
Status prepareMountFolder(const ManagerEnvironment& env, const std::string& displayName) {
    if (Status s = createDirectories(env.cloudStorageDirectory, 0700); !s)
        return unmadeFolderError(s.error(), env.cloudStorageDirectory);
    const fs::path folder = env.cloudStorageDirectory / displayName;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unmadeFolderError(fileWriteError(errno), folder);
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) {
        // A mount left behind by a host that died answers ENOTCONN; the host started next detaches it.
        if (errno == ENOTCONN) return okStatus();
        return unmadeFolderError(fileWriteError(errno), folder);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return mountFolderError(fileWriteError(EEXIST),
                                S_ISDIR(st.st_mode) ? "Složku „%s“ vlastní jiný uživatel." : "„%s“ není složka.",
                                folder);
    return okStatus();
}

bool servingNow(const std::string& id, const ManagerEnvironment& env) {
    auto record = Registry(env.registryDirectory).find(id);
    return record && *record && hostServing(**record, env);
}

}  // namespace

bool hostServing(const DomainRecord& record, const ManagerEnvironment&) {
    if (record.hostState != HostState::connected) return false;
    return ControlClient(controlSocketPath(record.identifier), {}, kProbeTimeout).reachable();
}

Result<pid_t> spawnHost(const fs::path& program, const std::string& identifier, const fs::path& mountFolder) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int err = ::posix_spawn_file_actions_init(&actions); err != 0) return errnoError(err);
    if (int err = ::posix_spawnattr_init(&attr); err != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return errnoError(err);
    }
    int err = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!err) err = ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Whatever a library of the application opened without O_CLOEXEC stays behind.
    if (!err) err = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
    if (!err) err = ::posix_spawnattr_setsigmask(&attr, &none);
    if (!err) err = ::posix_spawnattr_setsigdefault(&attr, &defaults);
    if (!err) {
        err = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = -1;
    if (!err) {
        std::string arg0 = program.string();
        std::string arg1 = identifier;
        std::string arg2 = mountFolder.string();
        std::vector<char*> argv{arg0.data(), arg1.data(), arg2.data(), nullptr};
        err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    }
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (err) {
        Error e = errnoError(err);
        e.userInfo["NSFilePath"] = program.string();
        return e;
    }
    return pid;
}

Status ensureHostServing(const DomainRecord& record, const ManagerEnvironment& env) {
    const std::string& id = record.identifier;
    if (hostServing(record, env)) return okStatus();
    if (Status s = prepareMountFolder(env, record.displayName); !s) return s;

    std::optional<pid_t> child;
    if (!HostLock::isHeld(lockPathIn(env, id))) {
        auto pid = spawnHost(env.hostProgram, id, env.cloudStorageDirectory / record.displayName);
        if (!pid) {
            logger().error("File Provider host %{public}s could not be started: %{public}s",
                           env.hostProgram.string(), pid.error().message);
            return pid.error();
        }
        child = *pid;
    }
    // Otherwise a host holds the lock but does not serve yet: it is starting, so wait for it too.
    const auto deadline = Clock::now() + env.hostStartTimeout;
    while (true) {
        if (servingNow(id, env)) {
            if (child) watchHostExit(*child, id);
            return okStatus();
        }
        if (child) {
            int status = 0;
            const pid_t r = ::waitpid(*child, &status, WNOHANG);
            if (r == *child) {
                const std::string why = exitText(status);
                logger().error("File Provider host for %{public}s failed: %{public}s", id, why);
                return hostFailedError(id, why);
            }
        } else if (!HostLock::isHeld(lockPathIn(env, id))) {
            return hostFailedError(id, "host ended");
        }
        if (Clock::now() >= deadline) {
            if (child) watchHostExit(*child, id);
            logger().error("File Provider host for %{public}s did not mount in time", id);
            return errnoError(ETIMEDOUT);
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

Status stopHost(const std::string& id, const ManagerEnvironment& env) {
    const fs::path lockPath = lockPathIn(env, id);
    const ControlClient client(controlSocketPath(id), {}, env.hostStopTimeout);
    bool asked = false;
    const auto deadline = Clock::now() + env.hostStopTimeout;
    while (true) {
        if (!HostLock::isHeld(lockPath)) return okStatus();
        // A host that is still starting has no socket yet; ask it as soon as it listens.
        if (!asked && client.reachable()) {
            Status s = client.stop();
            asked = s.ok() || isHostNotRunning(s.error());
        }
        if (Clock::now() >= deadline) {
            logger().error("File Provider host for %{public}s did not stop in time", id);
            return errnoError(ETIMEDOUT);
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

void detachDeadMount(const fs::path& folder) {
    struct stat st {};
    // A dead FUSE connection refuses at once; anything else is no mount of a dead host.
    if (::stat(folder.c_str(), &st) == 0 || errno != ENOTCONN) return;
    if (::geteuid() == 0) {
        if (::umount2(folder.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) return;
    }
    std::string path = folder.string();
    char* argv[] = {const_cast<char*>("fusermount3"), const_cast<char*>("-u"), const_cast<char*>("-z"),
                    path.data(), nullptr};
    pid_t pid = -1;
    if (int err = ::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, argv, environ); err != 0) {
        logger().error("Cannot detach the dead mount at %{public}s: %{public}s", folder.string(),
                       errnoError(err).message);
        return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        logger().error("Cannot detach the dead mount at %{public}s", folder.string());
    }
}

void removeFolderIfEmpty(const fs::path& folder) { ::rmdir(folder.c_str()); }

}  // namespace platform::fileprovider
