// A stand-in for the File Provider host in the manager's tests: it behaves like the host towards the
// manager (lock, control socket, registry state, argv) but mounts nothing.
//
//   fake_file_provider_host <domain identifier> <mount folder>
//
// Environment:
//   QUILLMERE_FAKE_HOST_LOG   file to which every event is appended as one line
//   QUILLMERE_FAKE_HOST_TREE  JSON {"<item>": {"parent": "<item>", "name": "<name>"}, ...}; "root" is the
//                             mount folder itself
//   QUILLMERE_FAKE_HOST_FAIL  when set, exits with status 3 after taking the lock, serving nothing
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/core/json.hpp"
#include "platform/fileprovider/manager/control_socket.hpp"
#include "platform/fileprovider/manager/domain_host_lock.hpp"
#include "platform/fileprovider/manager/registry.hpp"

using namespace platform;
using namespace platform::fileprovider;

namespace {

void record(const std::string& line) {
    const char* path = std::getenv("QUILLMERE_FAKE_HOST_LOG");
    if (!path || !*path) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

struct TreeEntry {
    std::string parent;
    std::string name;
};

std::map<std::string, TreeEntry> loadTree() {
    std::map<std::string, TreeEntry> tree;
    const char* text = std::getenv("QUILLMERE_FAKE_HOST_TREE");
    if (!text) return tree;
    auto json = jsonParse(text);
    if (!json || !json->is_object()) return tree;
    for (const auto& [id, entry] : json->items()) {
        tree[id] = TreeEntry{entry.value("parent", std::string("root")), entry.value("name", id)};
    }
    return tree;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    // Tests end their hosts; this only keeps a crashed test from leaving one behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const std::string domain = argv[1];
    const fs::path mount = argv[2];

    auto lock = HostLock::acquire(domain);
    if (!lock) {
        record("refused " + domain);
        return HostLock::isAlreadyRunning(lock.error()) ? 75 : 70;
    }
    if (std::getenv("QUILLMERE_FAKE_HOST_FAIL")) {
        record("failed " + domain);
        return 3;
    }

    const auto tree = loadTree();
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopRequested = false;

    ControlHandlers handlers;
    handlers.onSignal = [](const std::string& container) {
        record("signal " + container);
        return okStatus();
    };
    handlers.onErrorResolved = [](const Error& e) {
        record("errorResolved " + e.domain + " " + std::to_string(e.code));
        return okStatus();
    };
    handlers.userVisibleURL = [&](const std::string& item) -> Result<fs::path> {
        std::vector<std::string> names;
        std::string current = item;
        for (int depth = 0; current != "root"; ++depth) {
            auto it = tree.find(current);
            if (it == tree.end() || depth > 64) return noSuchItemError(item);
            names.push_back(it->second.name);
            current = it->second.parent;
        }
        fs::path path = mount;
        for (auto n = names.rbegin(); n != names.rend(); ++n) path /= *n;
        return path;
    };
    handlers.onDownload = [](const std::string& item) {
        record("download " + item);
        return okStatus();
    };
    handlers.onStop = [&] {
        std::lock_guard guard(mutex);
        stopRequested = true;
        stopped.notify_all();
    };

    auto server = ControlServer::start(controlSocketPath(domain), std::move(handlers));
    if (!server) {
        record("no socket " + server.error().message);
        return 71;
    }
    record("mounted " + domain + " " + mount.string());
    (void)Registry().setHostState(domain, HostState::connected);

    {
        std::unique_lock guard(mutex);
        stopped.wait(guard, [&] { return stopRequested; });
    }
    (void)Registry().setHostState(domain, HostState::disconnected);
    (*server)->stop();
    record("stopped " + domain);
    return 0;
}
