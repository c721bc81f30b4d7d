#pragma once
// What the application model reaches outside itself: the photo library's authorization, the catalog
// server, the File Provider manager, the workspace, the login item, the album tree and the clock.
// Every call that may take long reports through a completion that may run on any thread; the model
// resumes on its main executor. `ShellServices::system()` wires the real ones; tests pass fakes.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/catalog_server/catalog_server.hpp"
#include "app/library/photo_collection_tree.hpp"
#include "app/shell/album_export.hpp"
#include "app/shell/update_check.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/error.hpp"
#include "platform/core/result.hpp"
#include "platform/desktop/executor.hpp"
#include "platform/desktop/login_item.hpp"
#include "platform/desktop/settings_store.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "platform/photos/photo_types.hpp"

namespace quillmere {

using FinderDomain = platform::fileprovider::Domain;

// The manager of one registered domain.
class FinderDomainManager {
public:
    virtual ~FinderDomainManager() = default;
    virtual void signalErrorResolved(const platform::Error& error, std::function<void(platform::Status)> done) = 0;
    virtual void signalEnumerator(const std::string& container, std::function<void(platform::Status)> done) = 0;
    virtual void getUserVisibleURL(const std::string& item,
                                   std::function<void(platform::Result<std::filesystem::path>)> done) = 0;
};

// The domain registry.
class FinderDomainRegistry {
public:
    virtual ~FinderDomainRegistry() = default;
    virtual void getDomains(std::function<void(platform::Result<std::vector<FinderDomain>>)> done) = 0;
    virtual void addDomain(const FinderDomain& domain, std::function<void(platform::Status)> done) = 0;
    // Null when the platform gives no manager for the domain.
    virtual std::shared_ptr<FinderDomainManager> managerFor(const FinderDomain& domain) = 0;
};

// Opens an address (a web page, a file URI) with the desktop's default application; false when none
// could take it. Never goes through a shell.
bool openAddress(const std::string& uri);

struct ShellServices;
// The real login item, index reset, update check and album export (shell_services_export.cpp).
void addExportAndUpdateServices(ShellServices& services);

struct ShellServices {
    platform::Executor* executor = nullptr;
    platform::SettingsStore* settings = nullptr;
    std::shared_ptr<platform::Clock> clock;

    // Photos authorization for read-write access.
    std::function<platform::photos::AuthorizationStatus()> authorizationStatus;
    std::function<void(std::function<void(platform::photos::AuthorizationStatus)>)> requestAuthorization;

    std::function<platform::LoginItemStatus()> loginItemStatus;

    // The catalog server.
    std::function<void(std::function<void(platform::Status)>)> startCatalog;
    std::function<void(std::function<void(bool)>)> refreshCatalogAuthorization;
    std::function<void(std::function<void(CatalogServer::IndexStats)>)> indexStats;

    std::shared_ptr<FinderDomainRegistry> domains;

    // The album pickers' rows of the library as it is now (built away from the main thread).
    std::function<void(std::function<void(std::vector<AlbumChoice>)>)> albumChoices;

    // The workspace: open a location with its default application (false when that failed), bring the
    // file manager to the front without a selection, and the paired scoped access to a location.
    std::function<bool(const std::filesystem::path&)> openLocation;
    std::function<void()> activateFileViewer;
    std::function<bool(const std::filesystem::path&)> startAccessing;
    std::function<void(const std::filesystem::path&)> stopAccessing;

    // Registers (true) or removes (false) the application's login item.
    std::function<platform::Status(bool)> setLoginItemEnabled;
    // Resets the metadata index and reports the statistics read right after, on the server's side.
    std::function<void(std::function<void(CatalogServer::IndexStats)>)> resetIndex;
    // Asks the website whether a version newer than (version, build) exists, away from the main thread.
    std::function<void(const QUrl& base, const std::string& version, std::int64_t build,
                       std::function<void(std::optional<WebsiteUpdateInfo>)>)>
        fetchUpdateInfo;
    // Runs an album export away from the main thread; progress and the outcome may come on any thread.
    std::function<void(const AlbumExportJob& job, ExportProgress progress, std::stop_token stop,
                       std::function<void(platform::Result<ExportReport>)>)>
        exportAlbum;

    // The real services of the process: the shared library, catalog server, File Provider manager and
    // settings store, delivering on `executor`.
    static ShellServices system(platform::Executor& executor);
};

}  // namespace quillmere
