#pragma once
// What the extension reaches outside itself: the bridge directory, the mailbox client, the clock its
// deadlines run on, the File Provider manager of its domain and the threads its tasks run on. The
// program uses the real ones; tests replace the parts they control.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"
#include "platform/core/tasks.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "platform/fileprovider/manager/types.hpp"
#include "shared/catalog_reply.hpp"
#include "shared/catalog_request.hpp"

namespace quillmere {

// The overall deadline of each request the extension sends (the bridge waits for acceptance at most
// 8 seconds of it).
namespace extension_deadline {
using namespace std::chrono_literals;
inline constexpr platform::Clock::Duration item = 15s;
inline constexpr platform::Clock::Duration page = 15s;
inline constexpr platform::Clock::Duration workingSetPage = 120s;
inline constexpr platform::Clock::Duration changes = 15s;
inline constexpr platform::Clock::Duration folderColor = 15s;
inline constexpr platform::Clock::Duration mutation = 45s;
inline constexpr platform::Clock::Duration original = 300s;
inline constexpr platform::Clock::Duration thumbnail = 5s;
}  // namespace extension_deadline

// The part of a domain's File Provider manager that the extension uses.
class ExtensionDomainManager {
public:
    virtual ~ExtensionDomainManager() = default;
    // The folder into which fetched originals and thumbnails are received.
    virtual platform::Result<std::filesystem::path> temporaryDirectoryURL() = 0;
    // Asks the host to enumerate a container again; the completion runs once, on any thread.
    virtual void signalEnumerator(const platform::fileprovider::ItemIdentifier& container,
                                  std::function<void(platform::Status)> completion) = 0;
};

// The platform manager of a domain, or null when the domain is not registered.
std::shared_ptr<ExtensionDomainManager> platformDomainManager(const platform::fileprovider::Domain& domain);

struct ExtensionEnvironment {
    using Exchange = std::function<platform::Result<CatalogReply>(
        const CatalogRequest& request, const std::filesystem::path& bridge,
        const std::optional<std::filesystem::path>& destination, platform::Clock::Duration timeout,
        std::stop_token stop)>;

    // The bridge directory; quillmere::bridgeDirectory when empty.
    std::function<platform::Result<std::filesystem::path>()> bridgeDirectory;
    // The clock of the exchanges' deadlines; the system's continuous clock when null.
    std::shared_ptr<platform::Clock> clock;
    // The mailbox client; quillmere::exchange on `clock` when empty.
    Exchange exchange;
    // Whether a catalog server may still serve the bridge (false once it is known to be gone);
    // quillmere::catalogServerMayBeRunning when empty.
    std::function<bool(const std::filesystem::path& bridge)> serverMayBeRunning;
    // The manager of the extension's domain; platformDomainManager when empty.
    std::function<std::shared_ptr<ExtensionDomainManager>(const platform::fileprovider::Domain&)> managerForDomain;
    // The threads of the extension's tasks; a process-wide pool of the extension when null. It must
    // outlive every task started on it.
    platform::ThreadPool* pool = nullptr;
    // Whether an enumerator asks for a folder's next page as soon as the current one arrives, so that
    // the server reads it while the host takes in the current one.
    bool pagesAhead = true;

    // A copy with every empty part replaced by the real one.
    ExtensionEnvironment resolved() const;
};

}  // namespace quillmere
