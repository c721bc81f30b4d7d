#include "extension/extension_environment.hpp"

#include <mutex>

#include "shared/catalog_bridge.hpp"

namespace quillmere {

namespace fp = platform::fileprovider;

namespace {

class PlatformDomainManager final : public ExtensionDomainManager {
public:
    explicit PlatformDomainManager(std::shared_ptr<fp::Manager> manager) : manager_(std::move(manager)) {}
    platform::Result<std::filesystem::path> temporaryDirectoryURL() override { return manager_->temporaryDirectoryURL(); }
    void signalEnumerator(const fp::ItemIdentifier& container, std::function<void(platform::Status)> completion) override {
        manager_->signalEnumerator(container, std::move(completion));
    }

private:
    std::shared_ptr<fp::Manager> manager_;
};

// Every task of the extension waits on the bridge for up to minutes, so the tasks get threads of their
// own rather than the shared pool, which other work of the process needs meanwhile. Like the shared
// pools it lives until the process ends.
platform::ThreadPool& extensionPool() {
    static platform::ThreadPool* pool = new platform::ThreadPool(32, "quillmere-ext");
    return *pool;
}

}  // namespace

std::shared_ptr<ExtensionDomainManager> platformDomainManager(const fp::Domain& domain) {
    auto manager = fp::Manager::managerFor(domain);
    if (!manager) return nullptr;
    return std::make_shared<PlatformDomainManager>(std::move(manager));
}

ExtensionEnvironment ExtensionEnvironment::resolved() const {
    ExtensionEnvironment env = *this;
    if (!env.bridgeDirectory) env.bridgeDirectory = [] { return quillmere::bridgeDirectory(); };
    if (!env.clock) env.clock = platform::Clock::system();
    if (!env.exchange) {
        env.exchange = [clock = env.clock](const CatalogRequest& request, const std::filesystem::path& bridge,
                                           const std::optional<std::filesystem::path>& destination,
                                           platform::Clock::Duration timeout, std::stop_token stop) {
            ExchangeOptions options;
            options.clock = clock;
            return quillmere::exchange(request, bridge, destination, timeout, std::move(stop), options);
        };
    }
    if (!env.serverMayBeRunning) {
        env.serverMayBeRunning = [](const std::filesystem::path& bridge) { return catalogServerMayBeRunning(bridge); };
    }
    if (!env.managerForDomain) {
        // The manager found for the domain is kept: finding it reads the registry, which would make
        // every original and thumbnail depend on one more file (and on a free descriptor to read it).
        struct Found {
            std::mutex mutex;
            std::string identifier;
            std::shared_ptr<ExtensionDomainManager> manager;
        };
        env.managerForDomain = [found = std::make_shared<Found>()](const fp::Domain& domain) {
            std::lock_guard lock(found->mutex);
            if (found->manager && found->identifier == domain.identifier) return found->manager;
            auto manager = platformDomainManager(domain);
            if (manager) {
                found->identifier = domain.identifier;
                found->manager = manager;
            }
            return manager;
        };
    }
    if (!env.pool) env.pool = &extensionPool();
    return env;
}

}  // namespace quillmere
