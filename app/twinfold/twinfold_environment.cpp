/*
 * Fills a partly set environment with the program's real services, so that code holding it can
 * call each hook without testing it for null. standard() takes the given fields as they are and
 * supplies the rest, settings before the application object that reads them. Authorization goes
 * through that application object, while opening a file goes to GIO and comes back as a Status.
 */
#include "app/twinfold/twinfold_environment.hpp"

#include <gio/gio.h>

#include "app/catalog_server/catalog_server.hpp"
#include "platform/desktop/trash.hpp"
#include "shared/catalog_bridge.hpp"

namespace quillmere {

namespace photos = platform::photos;

photos::AuthorizationStatus StandaloneTwinfoldApplication::photosAuthorization() {
    return photos::Library::authorizationStatus(photos::AccessLevel::readWrite);
}

// The fallback false keeps deletion off until the setting has been stored.
bool StandaloneTwinfoldApplication::allowDeleteAssets() { return settings_.boolean(kAllowDeleteAssetsKey, false); }

bool TwinfoldEnvironment::photosAccessGranted() const {
    return photos::accessGranted(authorization());
}

namespace {

// GIO's error belongs to the caller, so its message is read before g_error_free. The URI and the
// GFile are released ahead of the branch, which frees them on success and failure alike.
platform::Status openWithDefaultApplication(const std::filesystem::path& file) {
    GFile* g = g_file_new_for_path(file.c_str());
    char* uri = g_file_get_uri(g);
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    g_object_unref(g);
    if (launched) return platform::okStatus();
    platform::Error e = platform::cocoaError(platform::cocoa_error::fileReadUnknown);
    if (error) {
        e.userInfo["GError"] = error->message;
        g_error_free(error);
    }
    return e;
}

}  // namespace

std::shared_ptr<TwinfoldEnvironment> TwinfoldEnvironment::standard(TwinfoldEnvironment base) {
    auto env = std::make_shared<TwinfoldEnvironment>(std::move(base));
    if (!env->library) env->library = &photos::Library::shared();
    if (!env->settings) env->settings = &platform::SettingsStore::shared();
    if (!env->userMeta) env->userMeta = &AssetUserMetaStore::shared();
    // Needs env->settings, filled in above. The application keeps a reference to that store, so
    // the store has to outlive it.
    if (!env->application) env->application = std::make_shared<StandaloneTwinfoldApplication>(*env->settings);
    if (!env->mainExecutor) env->mainExecutor = &platform::MainThreadExecutor::shared();
    if (!env->workers) env->workers = &platform::ThreadPool::shared();
    // The qualifier picks the free function; inside this class the bare name means the field.
    if (!env->bridgeDirectory) env->bridgeDirectory = [] { return quillmere::bridgeDirectory(); };
    if (!env->announce) {
        env->announce = [](const CatalogRequest& request, const std::filesystem::path& bridge) -> platform::Status {
            auto reply = exchange(request, bridge, std::nullopt, std::chrono::seconds(15));
            if (!reply) return reply.error();
            return platform::okStatus();
        };
    }
    if (!env->recordCollectionChange) {
        env->recordCollectionChange = [](const std::optional<PhotoFolder>& created,
                                         const std::vector<PhotoFolder>& changed) {
            CatalogServer::shared().recordObservedCollectionChange(created, changed);
        };
    }
    if (!env->trash) env->trash = [](const std::filesystem::path& p) { return platform::moveToTrash(p); };
    // Folder access needs no grant on this desktop; the calls stay paired for the seam's sake.
    if (!env->startAccess) env->startAccess = [](const std::filesystem::path&) { return true; };
    if (!env->stopAccess) env->stopAccess = [](const std::filesystem::path&) {};
    if (!env->openURL) env->openURL = openWithDefaultApplication;
    // Answers as a cancelled pick does, so a window that wants a real chooser must set this field.
    if (!env->pickFolder) env->pickFolder = [](const std::optional<std::filesystem::path>&) { return std::nullopt; };
    if (!env->openAsset) env->openAsset = [](ManagerPaneModel&, const std::string&, const ManagerLocation&) {};
    return env;
}

}  // namespace quillmere
