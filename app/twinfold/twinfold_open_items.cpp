#include "app/twinfold/twinfold_open_items.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "app/catalog_server/catalog_server.hpp"
#include "app/library/asset_file_name.hpp"
#include "app/library/photo_asset_list.hpp"
#include "app/library/resource_transfer.hpp"
#include "platform/core/system_version.hpp"
#include "platform/core/tasks.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "app/twinfold/manager_names.hpp"
#include "app/twinfold/manager_pane_model.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "app/twinfold/twinfold_view.hpp"
#include "app/twinfold/twinfold_view_work.hpp"
#include "platform/desktop/desktop_applications.hpp"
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

// Asks the File Provider host for the path the user sees for the asset. Every failure, including a
// timeout, gives an absent path, which assetFileToOpen answers with a copy. The two waits together
// can take 20 seconds, so this must stay off the main thread.
std::optional<fs::path> domainPath(const std::string& localID, const PhotoFolder& folder) {
    platform::OneShot<platform::Result<std::vector<fp::Domain>>> listed;
    // The callback holds its own copy of the one-shot, so an answer after the timeout does not
    // reach into a finished call.
    fp::Manager::getDomains([listed](platform::Result<std::vector<fp::Domain>> r) { listed.resume(std::move(r)); });
    auto domains = listed.waitFor(kManagerTimeout);
    // Two layers are tested: no answer in time, and an answer that is an error.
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
        // The host may name a path that is not there. The error_code form makes a failed check
        // count as missing instead of throwing.
        if (!fs::exists(**url, ec)) return std::nullopt;
        return **url;
    }
    return std::nullopt;
}

// The asset's original written into the folder (under a free name when `freeName`); absent when the
// asset or its original is gone.
platform::Result<std::optional<fs::path>> writeOriginal(const std::string& localID, const fs::path& folder,
                                                        platform::photos::Library& library, bool freeName = false) {
    auto asset = library.fetchAssets(std::vector<std::string>{localID}).first();
    if (!asset) return std::optional<fs::path>();
    auto primary = primaryResource(*asset, library);
    if (!primary) return std::optional<fs::path>();
    const platform::photos::AssetResource& r = primary->resource;
    fs::path destination = folder / assetFileName(resourceOwnName(r), resourceContentType(r), localID);
    if (freeName) {
        auto free = uniqueDestination(folder, destination.filename().string());
        if (!free) return free.error();
        destination = *free;
    }
    if (auto s = writeResource(destination, r, {}, library); !s) return s.error();
    return std::optional<fs::path>(destination);
}

// A preview copy that could not be opened was handed to no one: its run folder goes. The location's own
// file, which is not in the preview folder, is never touched.
void removeUnopenedPreview(const fs::path& file, const PaneItemOpener& opener) {
    auto base = opener.previewBase ? opener.previewBase() : platform::privateTemporaryFolder(kPreviewFolderName);
    if (!base || file.parent_path().parent_path() != *base) return;
    (void)platform::removeTree(file.parent_path());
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
    auto run = platform::TemporaryRun::begin(*base);
    if (!run) return run.error();
    auto copy = writeOriginal(localID, run->path(), library);
    // A written copy is kept from here on: it is opened next, and a failed opening removes it then.
    // Nothing to show: the run folder goes again (a partly written copy of a failure too).
    if (copy && *copy) run->handedOff();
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
            e->mainExecutor->post([e, alive, target, opener, file = std::move(file)] {
                if (alive.expired()) return;
                if (!file) {
                    target->setError(file.error().message);
                } else if (*file) {
                    if (!e->openURL(**file)) removeUnopenedPreview(**file, opener);
                }
            });
        });
    };
}

platform::Result<std::vector<fs::path>> openWithFiles(const std::vector<ManagerItem>& rows, const fs::path& runFolder,
                                                      platform::photos::Library& library) {
    std::vector<fs::path> files;
    for (const auto& row : rows) {
        if (row.isDirectory) continue;
        if (const auto* asset = row.photoAsset()) {
            // The folder is made at the first asset, and EEXIST lets later assets share it. A run
            // with local files only creates no folder.
            if (::mkdir(runFolder.c_str(), 0700) != 0 && errno != EEXIST) return platform::fileWriteError(errno);
            auto copy = writeOriginal(asset->localID, runFolder, library, true);
            if (!copy) return copy.error();
            if (*copy) files.push_back(**copy);
        } else if (row.isLocalFile()) {
            files.push_back(*row.localURL());
        }
    }
    return files;
}

void TwinfoldView::openItemsInApp(std::vector<ManagerItem> rows, const fs::path& application) {
    std::erase_if(rows, [](const ManagerItem& row) { return row.isDirectory; });
    if (rows.empty()) return;
    beginBusy();
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
    platform::photos::Library* library = env_->library;
    runInBackground([this, rows = std::move(rows), application, library](std::stop_token, Work&) -> std::function<void()> {
        auto finish = [this](std::optional<std::string> status, std::optional<std::string> error) {
            return [this, status, error] {
                if (error) setErrorMessage(error);
                if (status) setStatusMessage(status);
                endBusy();
            };
        };
        auto app = platform::applicationAtPath(application);
        if (!app) return finish(std::nullopt, app.error().message);
        auto base = platform::privateTemporaryFolder(kOpenWithFolderName);
        if (!base) return finish(std::nullopt, base.error().message);
        // Copies that are not handed over (a failure, a program that does not start) go with `run`.
        auto run = platform::TemporaryRun::begin(*base, "Quillmere-AI-" + platform::newUuidString());
        if (!run) return finish(std::nullopt, run.error().message);
        auto files = openWithFiles(rows, run->path(), *library);
        if (!files) return finish(std::nullopt, files.error().message);
        if (files->empty()) return finish(std::nullopt, std::nullopt);
        if (auto launched = platform::launchApplication(*app, *files); !launched) {
            return finish(std::nullopt, launched.error().message);
        }
        std::error_code ec;
        if (!fs::is_empty(run->path(), ec)) run->handedOff();  // only local files: no copy to keep
        return finish(localizedFormat("Otevřeno v %@ (%lld).", {app->name, static_cast<long long>(files->size())}),
                      std::nullopt);
    });
}

}  // namespace quillmere
