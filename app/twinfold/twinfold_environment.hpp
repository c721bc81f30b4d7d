#pragma once
// What the two-pane window reaches outside itself. The program uses the standard environment; tests
// replace the parts they control (the library, the settings file, the trash, folder access, the
// executor of main-thread work).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/library/asset_user_meta_store.hpp"
#include "app/library/library_settings.hpp"
#include "platform/core/result.hpp"
#include "platform/core/tasks.hpp"
#include "platform/desktop/executor.hpp"
#include "platform/desktop/settings_store.hpp"
#include "platform/photos/library.hpp"
#include "shared/catalog_request.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

class ManagerPaneModel;
class ManagerLocation;

// What the window needs of the application model; the application shell provides it.
class TwinfoldApplication {
public:
    virtual ~TwinfoldApplication() = default;
    // Read-write access to the photo library as it is now.
    virtual platform::photos::AuthorizationStatus photosAuthorization() = 0;
    // The setting "quillmere.allowDeleteAssets".
    virtual bool allowDeleteAssets() = 0;
    // Called on the main thread after the window has created, renamed or deleted albums or folders, so
    // that the album lists of the other windows follow.
    virtual void reloadAlbums() = 0;
};

// The application as the settings store and the library tell it, without an application model.
class StandaloneTwinfoldApplication final : public TwinfoldApplication {
public:
    explicit StandaloneTwinfoldApplication(platform::SettingsStore& settings) : settings_(settings) {}
    platform::photos::AuthorizationStatus photosAuthorization() override;
    bool allowDeleteAssets() override;
    void reloadAlbums() override {}

private:
    platform::SettingsStore& settings_;
};

inline constexpr const char* kShowModifiedDateKey = "manager.showModifiedDate";
inline constexpr const char* kBookmarkPairsKey = "manager.bookmarkPairs.v1";

struct TwinfoldEnvironment {
    std::shared_ptr<TwinfoldApplication> application;
    platform::photos::Library* library = nullptr;
    platform::SettingsStore* settings = nullptr;
    AssetUserMetaStore* userMeta = nullptr;
    // Main-thread work (results of background work); the worker pool of file and library work.
    platform::Executor* mainExecutor = nullptr;
    platform::ThreadPool* workers = nullptr;

    std::function<platform::Result<std::filesystem::path>()> bridgeDirectory;
    // Sends a request to the catalog server and waits for the reply (which is not looked at).
    std::function<platform::Status(const CatalogRequest&, const std::filesystem::path& bridge)> announce;
    // The catalog server's notice of an album or folder that the window created or changed.
    std::function<void(const std::optional<PhotoFolder>& created, const std::vector<PhotoFolder>& changed)>
        recordCollectionChange;
    // Moves a file or folder to the desktop's Trash; never deletes it.
    std::function<platform::Status(const std::filesystem::path&)> trash;
    // Access to a local folder chosen by the user; start answers whether it was granted. Called on
    // the listing workers as well: both must be safe to call from any thread.
    std::function<bool(const std::filesystem::path&)> startAccess;
    std::function<void(const std::filesystem::path&)> stopAccess;
    // Opens a local file with its default application.
    std::function<platform::Status(const std::filesystem::path&)> openURL;
    // Lets the user pick a local folder (starting in the given one); absent when cancelled.
    std::function<std::optional<std::filesystem::path>(const std::optional<std::filesystem::path>& start)> pickFolder;
    // Opens an asset row of a pane; the window's opening of pane items provides it.
    std::function<void(ManagerPaneModel& pane, const std::string& localID, const ManagerLocation& location)> openAsset;

    // The program's environment: shared library, settings, store and catalog server, GIO's Trash, the
    // Qt main thread. Fields already set are kept.
    static std::shared_ptr<TwinfoldEnvironment> standard(TwinfoldEnvironment base);
    static std::shared_ptr<TwinfoldEnvironment> standard() { return standard(TwinfoldEnvironment()); }

    platform::photos::AuthorizationStatus authorization() const { return application->photosAuthorization(); }
    bool photosAccessGranted() const;
};

}  // namespace quillmere
