#include "app/twinfold/twinfold_open_items.hpp"

#include <sys/stat.h>

#include "app/catalog_server/catalog_server.hpp"
#include "app/library/asset_file_name.hpp"
#include "app/library/photo_asset_list.hpp"
#include "app/library/resource_transfer.hpp"
#include "platform/core/system_version.hpp"
#include "platform/core/tasks.hpp"
#include "platform/fileprovider/manager.hpp"
#include "app/twinfold/manager_pane_model.hpp"
#include "platform/core/files.hpp"
#include "platform/core/uuid.hpp"
#include "platform/desktop/private_temporary.hpp"

namespace quillmere {

namespace fs = std::filesystem;
namespace fp = platform::fileprovider;

namespace {

constexpr const char* kDomainIdentifier = "cz.kelvo.quillmere";
// The host's answers come on a manager thread; a host that does not answer sends us to the copy.
constexpr auto kManagerTimeout = std::chrono::seconds(10);

std::optional<fs::path> domainPath(const std::string& localID, const PhotoFolder& folder) {
    platform::OneShot<platform::Result<std::vector<fp::Domain>>> listed;
    fp::Manager::getDomains([listed](platform::Result<std::vector<fp::Domain>> r) { listed.resume(std::move(r)); });
    auto domains = listed.waitFor(kManagerTimeout);
    if (!domains || !*domains) return std::nullopt;
    for (const auto& domain : **domains) {
        if (domain.identifier != kDomainIdentifier || domain.hidden) continue;
        auto manager = fp::Manager::managerFor(domain);
        if (!manager) return std::nullopt;
        const std::string identifier = CatalogServer::shared().itemIdentifier(localID, folder);
        platform::OneShot<platform::Result<fs::path>> found;
        manager->getUserVisibleURL(identifier, [found](platform::Result<fs::path> r) { found.resume(std::move(r)); });
        auto url = found.waitFor(kManagerTimeout);
        if (!url || !*url) return std::nullopt;
        std::error_code ec;
        if (!fs::exists(**url, ec)) return std::nullopt;
        return **url;
    }
    return std::nullopt;
}

// The asset's original written into the folder; absent when the asset or its original is gone.
platform::Result<std::optional<fs::path>> writeOriginal(const std::string& localID, const fs::path& folder,
                                                        platform::photos::Library& library) {
    auto asset = library.fetchAssets(std::vector<std::string>{localID}).first();
    if (!asset) return std::optional<fs::path>();
    auto primary = primaryResource(*asset, library);
    if (!primary) return std::optional<fs::path>();
    const platform::photos::AssetResource& r = primary->resource;
    const std::string name = platform::systemMajorVersion() >= 27 ? (r.filename.empty() ? "Soubor" : r.filename)
                                                                   : r.originalFilename;
    const fs::path destination = folder / assetFileName(name, resourceContentType(r), localID);
    if (auto s = writeResource(destination, r, {}, library); !s) return s.error();
    return std::optional<fs::path>(destination);
}

}  // namespace

platform::Result<std::optional<fs::path>> assetFileToOpen(const std::string& localID, const ManagerLocation& location,
                                                          const PaneItemOpener& opener,
                                                          platform::photos::Library& library) {
    if (const PhotoFolder* folder = location.photoFolder()) {
        auto path = opener.locationPath ? opener.locationPath(localID, *folder) : domainPath(localID, *folder);
        if (path) return std::optional<fs::path>(*path);
    }
    auto base = opener.previewBase ? opener.previewBase() : platform::privateTemporaryFolder(kPreviewFolderName);
    if (!base) return base.error();
    // Each opening gets a folder of its own, so two openings never share a copy.
    const fs::path run = *base / platform::newUuidString();
    if (::mkdir(run.c_str(), 0700) != 0) return platform::fileWriteError(errno);
    auto copy = writeOriginal(localID, run, library);
    if (!copy || !*copy) {
        // Nothing to show: the empty run folder goes again (a partly written copy of a failure too).
        std::error_code ec;
        fs::remove_all(run, ec);
    }
    return copy;
}

std::function<void(ManagerPaneModel&, const std::string&, const ManagerLocation&)> makeOpenAsset(
    std::weak_ptr<const TwinfoldEnvironment> env, PaneItemOpener opener, std::weak_ptr<void> alive) {
    return [env, opener, alive](ManagerPaneModel& pane, const std::string& localID, const ManagerLocation& location) {
        ManagerPaneModel* target = &pane;
        auto held = env.lock();
        if (!held) return;
        // The job holds the environment; `alive` tells whether the pane is still there.
        held->workers->post([e = held, opener, alive, target, localID, location] {
            auto file = assetFileToOpen(localID, location, opener, *e->library);
            e->mainExecutor->post([e, alive, target, file = std::move(file)] {
                if (alive.expired()) return;
                if (!file) {
                    target->setError(file.error().message);
                } else if (*file) {
                    (void)e->openURL(**file);
                }
            });
        });
    };
}

}  // namespace quillmere
