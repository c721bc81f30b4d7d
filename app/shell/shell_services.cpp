/*
 * Fills a ShellServices with calls into the platform layer, the shared catalog server and photo
 * library, and GIO. Two thin adapters put the File Provider manager behind the abstract interfaces
 * the model uses. Status reads run on the caller's thread, while catalog, index and album work is
 * posted to the shared thread pool and completes on that worker. No completion is brought back to
 * the executor here; that is left to the caller.
 */
#include "app/shell/shell_services.hpp"

#include <gio/gio.h>

#include "platform/core/paths.hpp"
#include "platform/core/tasks.hpp"
#include "platform/photos/library.hpp"

namespace quillmere {

namespace {

namespace fp = platform::fileprovider;
namespace photos = platform::photos;

class SystemDomainManager final : public FinderDomainManager {
public:
    // The manager must not be null, because each method dereferences it without a test; managerFor
    // checks before it constructs one.
    explicit SystemDomainManager(std::shared_ptr<fp::Manager> manager) : manager_(std::move(manager)) {}
    void signalErrorResolved(const platform::Error& error, std::function<void(platform::Status)> done) override {
        manager_->signalErrorResolved(error, std::move(done));
    }
    void signalEnumerator(const std::string& container, std::function<void(platform::Status)> done) override {
        manager_->signalEnumerator(container, std::move(done));
    }
    void getUserVisibleURL(const std::string& item,
                           std::function<void(platform::Result<std::filesystem::path>)> done) override {
        manager_->getUserVisibleURL(item, std::move(done));
    }

private:
    std::shared_ptr<fp::Manager> manager_;
};

// Keeps no state of its own: the calls go to static functions. FinderDomain is an alias of the
// platform's domain type, so lists and completions pass through without conversion.
class SystemDomainRegistry final : public FinderDomainRegistry {
public:
    void getDomains(std::function<void(platform::Result<std::vector<FinderDomain>>)> done) override {
        fp::Manager::getDomains(std::move(done));
    }
    void addDomain(const FinderDomain& domain, std::function<void(platform::Status)> done) override {
        fp::Manager::addDomain(domain, std::move(done));
    }
    std::shared_ptr<FinderDomainManager> managerFor(const FinderDomain& domain) override {
        auto manager = fp::Manager::managerFor(domain);
        // Wrapping a null manager would give callers a non-null adapter that passes their null
        // test and fails on its first call.
        if (!manager) return nullptr;
        return std::make_shared<SystemDomainManager>(std::move(manager));
    }
};

// Opens a location with the desktop's default application for it; GIO reports whether that worked.
bool openWithDefaultApplication(const std::filesystem::path& location) {
    GFile* file = g_file_new_for_path(location.c_str());
    char* uri = g_file_get_uri(file);
    // GLib requires the error pointer to start as null and sets it only on failure.
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    if (error) g_error_free(error);
    // The URI string and the file reference both belong to this function, so they are released
    // whether or not the launch worked.
    g_free(uri);
    g_object_unref(file);
    return ok;
}

}  // namespace

// The text is passed on as it is, so it has to be a full URI with its scheme; a plain path is not
// converted here.
bool openAddress(const std::string& uri) {
    GError* error = nullptr;
    const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return ok;
}

ShellServices ShellServices::system(platform::Executor& executor) {
    ShellServices s;
    // Only the address is kept, so the executor must outlive the returned services and every copy
    // of them.
    s.executor = &executor;
    s.settings = &platform::SettingsStore::shared();
    s.clock = platform::Clock::system();
    s.authorizationStatus = [] { return photos::Library::authorizationStatus(photos::AccessLevel::readWrite); };
    s.requestAuthorization = [](std::function<void(photos::AuthorizationStatus)> done) {
        photos::Library::requestAuthorization(photos::AccessLevel::readWrite, std::move(done));
    };
    s.loginItemStatus = [] { return platform::loginItemStatus(); };
    // The catalog server's calls take its lock and may read files: they run on a worker.
    s.startCatalog = [](std::function<void(platform::Status)> done) {
        // The completion moves into the task because this call returns before the worker runs it.
        platform::ThreadPool::shared().post([done = std::move(done)] {
            // A library that cannot be opened keeps the catalog from being ready: the Finder card shows why.
            platform::Status started = CatalogServer::shared().start();
            // The library is asked only after the server has started, so a start failure is
            // reported as it is and not replaced by the library's status.
            if (started) started = photos::Library::shared().openStatus();
            done(std::move(started));
        });
    };
    s.refreshCatalogAuthorization = [](std::function<void(bool)> done) {
        platform::ThreadPool::shared().post([done = std::move(done)] {
            CatalogServer::shared().refreshAuthorization();
            // True says only that the refresh call has returned, not that access is granted; that
            // is read through authorizationStatus.
            done(true);
        });
    };
    s.indexStats = [](std::function<void(CatalogServer::IndexStats)> done) {
        platform::ThreadPool::shared().post([done = std::move(done)] { done(CatalogServer::shared().indexStats()); });
    };
    s.domains = std::make_shared<SystemDomainRegistry>();
    s.albumChoices = [](std::function<void(std::vector<AlbumChoice>)> done) {
        platform::ThreadPool::shared().post(
            [done = std::move(done)] { done(PhotoCollectionTree::load(photos::Library::shared()).albumChoices()); });
    };
    s.openLocation = openWithDefaultApplication;
    // Without a selection the nearest place is the folder that holds the locations.
    s.activateFileViewer = [] {
        (void)openWithDefaultApplication(platform::homeDirectory() / "CloudStorage");
    };
    // Access to a location of this user needs no grant here; the calls stay paired all the same.
    s.startAccessing = [](const std::filesystem::path&) { return true; };
    // A function that does nothing is needed here, since calling an empty std::function throws.
    s.stopAccessing = [](const std::filesystem::path&) {};
    // Runs last, on an object whose executor is already set; a slot it assigns replaces a value
    // from above.
    addExportAndUpdateServices(s);
    return s;
}

}  // namespace quillmere
