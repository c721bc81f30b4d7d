// The real services of the login item, the index reset, the update check and the album export.
#include "app/shell/shell_services.hpp"

#include <thread>

#include "platform/core/tasks.hpp"
#include "platform/desktop/http_client.hpp"
#include "platform/photos/library.hpp"

namespace quillmere {

void addExportAndUpdateServices(ShellServices& s) {
    s.setLoginItemEnabled = [](bool enabled) {
        const auto item = platform::LoginItem::mainApp();
        return enabled ? item.registerItem() : item.unregisterItem();
    };
    s.resetIndex = [](std::function<void(CatalogServer::IndexStats)> done) {
        platform::ThreadPool::shared().post([done = std::move(done)] {
            auto& server = CatalogServer::shared();
            server.resetMetadataIndex();
            done(server.indexStats());
        });
    };
    s.fetchUpdateInfo = [](const QUrl& base, const std::string& version, std::int64_t build,
                           std::function<void(std::optional<WebsiteUpdateInfo>)> done) {
        // A thread of its own, detached: a check waiting for a slow server never holds up quitting.
        // The client is never destroyed, so a check still running at exit finds it intact.
        static auto* client = new platform::CurlHttpClient();
        std::thread([base, version, build, done = std::move(done)] {
            done(fetchUpdateInfo(base, version, build, *client));
        }).detach();
    };
    s.exportAlbum = [](const AlbumExportJob& job, ExportProgress progress, std::stop_token stop,
                       std::function<void(platform::Result<ExportReport>)> done) {
        platform::ThreadPool::shared().post([job, progress = std::move(progress), stop, done = std::move(done)] {
            const auto access =
                platform::photos::Library::authorizationStatus(platform::photos::AccessLevel::readWrite);
            done(runAlbumExport(job, access, progress, stop));
        });
    };
}

}  // namespace quillmere
