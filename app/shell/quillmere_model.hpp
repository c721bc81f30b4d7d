#pragma once
// The one observable object of the application, handed to every window. Each observed field has a
// change signal that is emitted only when an assignment changes the field's value; `albums` notifies
// on every assignment. Fields are read and written on the main thread only.
//
// The fields and their setters are in quillmere_model.cpp; each concern has a file of its own: the
// Finder connection (connectFinder, refresh, the enable poll) in quillmere_model_connection.cpp, the
// album list in quillmere_model_albums.cpp, the album export in quillmere_model_export.cpp, the update
// check in quillmere_model_updates.cpp, and the login item and the metadata index in
// quillmere_model_settings.cpp.
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/catalog_server/catalog_server.hpp"
#include "app/library/photo_collection_tree.hpp"
#include "app/shell/main_task.hpp"
#include "app/shell/shell_services.hpp"
#include "app/shell/album_export.hpp"
#include "app/shell/update_check.hpp"
#include "platform/desktop/login_item.hpp"
#include "platform/photos/photo_types.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere {

inline constexpr const char* kFinderDomainIdentifier = "cz.kelvo.quillmere";
inline constexpr const char* kFinderDomainDisplayName = "Quillmere Web";
inline constexpr std::string_view kConnectFinderAtStartupKey = "quillmere.connectFinderAtStartup";
// Passes of the enable poll, one second apart.
inline constexpr int kFinderEnablePollPasses = 90;

using PhotosAuthorization = platform::photos::AuthorizationStatus;

using platform::photos::accessGranted;            // authorized or limited
bool accessRefused(PhotosAuthorization status);  // denied or restricted

// True only for our domain when it is neither hidden nor disconnected and its display name differs.
bool domainNeedsDisplayNameUpdate(const FinderDomain& domain);

class QuillmereModel : public QObject {
    Q_OBJECT

public:
    explicit QuillmereModel(ShellServices services, QObject* parent = nullptr);
    ~QuillmereModel() override;

    const ShellServices& services() const { return services_; }

    // ---- observed fields ----
    const std::optional<PhotoFolder>& selection() const { return selection_; }
    void setSelection(std::optional<PhotoFolder> value);
    const PhotoFolder& searchFolder() const { return searchFolder_; }
    void setSearchFolder(PhotoFolder value);
    const std::vector<AlbumChoice>& albums() const { return albums_; }
    void setAlbums(std::vector<AlbumChoice> value);  // notifies on every assignment
    const CatalogServer::IndexStats& indexStats() const { return indexStats_; }
    void setIndexStats(CatalogServer::IndexStats value);
    bool registered() const { return registered_; }
    void setRegistered(bool value);
    bool connected() const { return connected_; }
    void setConnected(bool value);
    bool awaitingEnable() const { return awaitingEnable_; }
    void setAwaitingEnable(bool value);
    bool connecting() const { return connecting_; }
    void setConnecting(bool value);
    bool catalogReady() const { return catalogReady_; }
    void setCatalogReady(bool value);
    const std::optional<std::string>& catalogError() const { return catalogError_; }
    void setCatalogError(std::optional<std::string> value);
    const std::optional<std::string>& connectionError() const { return connectionError_; }
    void setConnectionError(std::optional<std::string> value);
    const std::optional<std::string>& finderNotice() const { return finderNotice_; }
    void setFinderNotice(std::optional<std::string> value);
    PhotosAuthorization authorization() const { return authorization_; }
    void setAuthorization(PhotosAuthorization value);
    const std::optional<std::string>& error() const { return error_; }
    void setError(std::optional<std::string> value);
    platform::LoginItemStatus loginStatus() const { return loginStatus_; }
    void setLoginStatus(platform::LoginItemStatus value);
    const std::optional<std::string>& loginError() const { return loginError_; }
    void setLoginError(std::optional<std::string> value);

    // ---- bookkeeping, not observed ----
    std::uint64_t finderAttempt() const { return finderAttempt_; }
    void setFinderAttempt(std::uint64_t value) { finderAttempt_ = value; }
    bool triedFinderNameUpdate() const { return triedFinderNameUpdate_; }
    bool checkedFinderStartup() const { return checkedFinderStartup_; }

    // ---- the Finder connection ----
    // One connection attempt; ends with `connecting` false whichever way it ends.
    MainTask connectFinder(bool userInitiated);
    // Re-reads authorization, login item, catalog server, index statistics and the domain, then the
    // album list; drops what it learned when a connection attempt started meanwhile or `stop` was asked.
    MainTask refresh(std::stop_token stop = {});
    void applyDomainState(const std::optional<FinderDomain>& domain);
    MainTask connectAtStartupIfNeeded();
    // Once a second, at most 90 times, until the domain is enabled or the attempt moved on.
    MainTask pollFinderEnable(std::stop_token stop = {});
    MainTask signalFinderRecovered(std::shared_ptr<FinderDomainManager> manager);
    std::string statusText() const;
    // Asks for Photos access when it was never decided, then refreshes.
    MainTask requestPhotosAccess();

    // ---- the album list ----
    MainTask loadAlbums();

    // ---- the update check ----
    // A newer version that a check found; equal values do not notify.
    const std::optional<WebsiteUpdateInfo>& availableUpdate() const { return availableUpdate_; }
    void setAvailableUpdate(std::optional<WebsiteUpdateInfo> value);
    // The note of a user-started check that found nothing newer.
    const std::optional<std::string>& updateNote() const { return updateNote_; }
    void setUpdateNote(std::optional<std::string> value);
    // Asks the website of the build; without one nothing happens. Checks may overlap: the last to end
    // sets `availableUpdate` last.
    MainTask checkForUpdates(bool userInitiated);

    // ---- the album export ----
    bool organizeExportByYearMonth() const { return organizeExportByYearMonth_; }
    void setOrganizeExportByYearMonth(bool value);  // stored under "export.organizeByYearMonth" every time
    SocialExportPreset socialPreset() const { return socialPreset_; }
    void setSocialPreset(SocialExportPreset value);  // stored under "export.socialPreset" every time
    bool stripExportGPS() const { return stripExportGPS_; }
    void setStripExportGPS(bool value);  // stored under "export.stripGPS" every time
    // Present exactly while an album export runs; notifies on every assignment.
    const std::optional<ExportProgressCount>& exportProgress() const { return exportProgress_; }
    void setExportProgress(std::optional<ExportProgressCount> value);
    // The last finished export's report; notifies on every assignment.
    const std::optional<ExportReport>& exportReport() const { return exportReport_; }
    void setExportReport(std::optional<ExportReport> value);
    // Clears the error line and the last report, shows 0 of 0 and starts the run; nothing while one runs.
    void startAlbumExport(const FolderEntry& entry, const std::filesystem::path& destination);
    // The run of an album into `destination`; puts its report or its error into the model.
    MainTask exportAlbumOriginals(FolderEntry entry, std::filesystem::path destination, std::stop_token stop);
    bool exportTaskRunning() const { return exportTask_ != nullptr; }
    // Asks the running export to stop; it removes its work folder and ends without a message.
    void cancelExport();
    // Runs `done` once no export runs (at once when none does).
    void whenExportEnded(std::function<void()> done);

    // ---- login item and index ----
    // Registers or removes the login item; a failure's text goes to `loginError`; the status is read
    // again in every case.
    void setLaunchAtLogin(bool enabled);
    void refreshLoginStatus();
    // Throws the metadata index away, starts it again and shows the statistics read right after.
    MainTask rebuildIndex();
    // Reads the index statistics again (nothing else), so a shown pass can be seen to end.
    MainTask refreshIndexStats();

Q_SIGNALS:
    void selectionChanged();
    void searchFolderChanged();
    void albumsChanged();
    void indexStatsChanged();
    void registeredChanged();
    void connectedChanged();
    void awaitingEnableChanged();
    void connectingChanged();
    void catalogReadyChanged();
    void catalogErrorChanged();
    void connectionErrorChanged();
    void finderNoticeChanged();
    void authorizationChanged();
    void errorChanged();
    void loginStatusChanged();
    void loginErrorChanged();
    void availableUpdateChanged();
    void updateNoteChanged();
    void organizeExportByYearMonthChanged();
    void socialPresetChanged();
    void stripExportGPSChanged();
    void exportProgressChanged();
    void exportReportChanged();

private:
    MainTask connectSteps(bool userInitiated);
    platform::Executor& executor() const { return *services_.executor; }
    static FinderDomain ourDomain();

    ShellServices services_;

    std::optional<PhotoFolder> selection_;
    PhotoFolder searchFolder_ = PhotoFolder::library();
    std::vector<AlbumChoice> albums_;
    CatalogServer::IndexStats indexStats_;
    bool registered_ = false;
    bool connected_ = false;
    bool awaitingEnable_ = false;
    bool connecting_ = false;
    bool catalogReady_ = false;
    std::optional<std::string> catalogError_;
    std::optional<std::string> connectionError_;
    std::optional<std::string> finderNotice_;
    std::uint64_t finderAttempt_ = 0;
    bool triedFinderNameUpdate_ = false;
    PhotosAuthorization authorization_ = PhotosAuthorization::notDetermined;
    std::optional<std::string> error_;
    platform::LoginItemStatus loginStatus_ = platform::LoginItemStatus::notRegistered;
    std::optional<std::string> loginError_;
    bool checkedFinderStartup_ = false;

    struct ExportRun {
        std::stop_source stop;
        MainTask task;
    };
    std::shared_ptr<ExportRun> exportTask_;
    void loadExportOptions();
    bool organizeExportByYearMonth_ = false;
    SocialExportPreset socialPreset_ = SocialExportPreset::original;
    bool stripExportGPS_ = true;
    std::optional<ExportProgressCount> exportProgress_;
    std::optional<ExportReport> exportReport_;
    std::optional<WebsiteUpdateInfo> availableUpdate_;
    std::optional<std::string> updateNote_;
    // Completions that arrive after the model is gone find null here.
    std::shared_ptr<QuillmereModel*> alive_ = std::make_shared<QuillmereModel*>(this);
};

}  // namespace quillmere
