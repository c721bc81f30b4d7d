#pragma once
// The search window of the application: the one place where the search window meets the rest of the
// application. It builds PhotoSearchView from the application model (albums, the scope, Photos access),
// the colour theme and the stored settings, and hands it one operation for each thing the search
// cannot do by itself: revealing results in Finder, opening working copies in another application,
// deleting assets, bringing the main window forward, the metadata cache and the thumbnails of the
// catalog server, and exporting results.
#include <QWidget>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/search/photo_search_view.hpp"
#include "app/search/widgets/photo_search_window.hpp"

namespace quillmere {

class AppearanceController;
class QuillmereModel;
class SceneRegistry;

// What the host's operations do outside the window. Each blocking operation runs on a worker thread.
struct PhotoSearchHostServices {
    platform::SettingsStore* settings = nullptr;
    PhotoSearchServices* search = nullptr;  // the engine; EnginePhotoSearchServices when null
    std::function<platform::Status(const std::vector<std::string>& ids, std::stop_token)> revealMany;
    std::function<platform::Status(const std::vector<std::string>& ids, const std::string& application, std::stop_token)>
        openCopiesInEditor;
    PhotoSearchOpenMenuRows openMenuRows;
    // The applications of the context menus' "Otevřít v aplikaci" and "Sdílet do AI".
    std::function<ResultMenuApplications()> menuApplications;
    // A thumbnail of an item (blocking; called on the icon grid's workers).
    decltype(PhotoSearchActions::thumbnail) thumbnail;
    decltype(PhotoSearchActions::exportResults) exportResults;
    std::function<platform::Status(const std::vector<std::string>& assetLocalIdentifiers)> deleteAssets;
    std::function<platform::photos::AuthorizationStatus()> authorization;
    std::shared_ptr<const SearchMetadataCache> metadataCache;
    std::function<void()> openHome;
    // After a deletion: the album list and the index figures again.
    std::function<void()> afterDeletion;
};

// The services of the running application for the model and the scenes.
PhotoSearchHostServices applicationSearchHostServices(QuillmereModel& model, SceneRegistry& scenes);

class PhotoSearchWindowHost : public QWidget {
    Q_OBJECT
public:
    PhotoSearchWindowHost(QuillmereModel& model, PhotoSearchHostServices services, QWidget* parent = nullptr);
    ~PhotoSearchWindowHost() override;

    PhotoSearchView& view() { return *view_; }
    PhotoSearchWindow& window() { return *window_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QuillmereModel& model_;
    PhotoSearchHostServices services_;
    std::unique_ptr<PhotoSearchServices> ownEngine_;
    std::unique_ptr<PhotoSearchView> view_;
    PhotoSearchWindow* window_ = nullptr;
};

// Registers the window as the scene "photo-search" (titled "Filtry fotek a videí", tinted with the
// theme) and gives the main window its quick filter tiles when it is made. `services` makes the host's
// services for each new window (tests give fakes); without it they are the application's.
void registerPhotoSearchScenes(SceneRegistry& scenes, QuillmereModel& model, AppearanceController& appearance,
                               std::function<PhotoSearchHostServices()> services = {});

}  // namespace quillmere
