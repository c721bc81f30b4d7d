/*
 * Connects the search window to the running application. A set of services, by default built from
 * the shared settings, the catalog server and the scenes, is turned by the host into the actions
 * of its view, with revealing, opening and deleting wrapped so that their blocking work leaves the
 * calling thread. The host owns the view and, when none is supplied, the engine; the window it
 * shows holds only a reference to that view, which fixes the order of construction and teardown.
 * Changes of folder, albums and authorization flow from the model to the view through signals, and
 * the view writes the chosen folder back to the model. Registration makes a new host for each
 * opening of the scene and hands the quick filter tiles to the main window.
 */
#include "app/search/widgets/photo_search_window_host.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QVBoxLayout>

#include "app/catalog_server/catalog_server.hpp"
#include "app/library/library_changes.hpp"
#include "app/search/photo_search_engine_services.hpp"
#include "app/search/search_asset_deletion.hpp"
#include "app/search/finder_reveal.hpp"
#include "app/search/search_engine.hpp"
#include "app/search/search_export_host.hpp"
#include "app/search/working_copies.hpp"
#include "app/search/widgets/quick_filter_tiles.hpp"
#include "app/shell/app_appearance.hpp"
#include "app/shell/quillmere_model.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/application_chooser.hpp"
#include "app/shell/widgets/application_scenes.hpp"
#include "app/shell/widgets/main_window.hpp"
#include "app/shell/widgets/scene_registry.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/tasks.hpp"
#include "platform/photos/library.hpp"

namespace quillmere {

namespace {

using Done = PhotoSearchActions::Done;

// Runs blocking work on a worker and hands its outcome to `done`.
void onWorker(std::function<platform::Status()> work, Done done) {
    // The outcome is delivered on the worker thread, straight after the work, so a callback that
    // needs the main thread has to post itself there.
    platform::ThreadPool::shared().post([work = std::move(work), done = std::move(done)] { done(work()); });
}

// The catalog server's metadata index as the search's cache. The index is looked up at every use: it
// exists only once the server has started, and only fully authorized access reads or writes it.
std::shared_ptr<const SearchMetadataCache> catalogMetadataCache() {
    // Asked again at each load and save instead of being stored once, so a change of Photos access
    // takes effect without rebuilding the cache.
    auto authorized = [] {
        return platform::photos::Library::authorizationStatus(platform::photos::AccessLevel::readWrite) ==
               platform::photos::AuthorizationStatus::authorized;
    };
    auto cache = std::make_shared<SearchMetadataCache>();
    cache->load = [authorized] {
        CatalogMetadataIndex* index = CatalogServer::shared().metadataIndex();
        // Before the server has its index a load gives an empty snapshot, which reads as nothing
        // cached.
        if (!index) return SearchMetadataSnapshot{};
        return makeMetadataIndexCache(*index, authorized).load();
    };
    cache->save = [authorized](std::vector<SearchMetadataUpdate> batch) {
        CatalogMetadataIndex* index = CatalogServer::shared().metadataIndex();
        // Without an index the batch is dropped, not queued for later.
        if (!index || batch.empty()) return;
        makeMetadataIndexCache(*index, authorized).save(std::move(batch));
    };
    return cache;
}

// The chooser of "Vybrat jinou aplikaci…" for working copies of photos and videos; the chosen
// application is checked before it is remembered, and one that cannot be used is refused with its reason.
std::optional<std::filesystem::path> chooseOtherApplication(platform::SettingsStore& settings) {
    auto chosen = chooseApplication(QApplication::activeWindow(), photoAndVideoContentTypes());
    // Cancelling and being refused both come back as no path, so callers need a single check; the
    // refusal has already been shown to the user here.
    if (!chosen) return std::nullopt;
    auto remembered = rememberExternalApplication(*chosen, settings);
    if (!remembered.ok()) {
        QMessageBox::warning(QApplication::activeWindow(), QString::fromStdString(platform::localized("Soubor nelze otevřít v aplikaci")),
                             QString::fromStdString(remembered.error().message));
        return std::nullopt;
    }
    // Returns the path as it was remembered, not the one picked in the chooser.
    return *remembered;
}

}  // namespace

PhotoSearchHostServices applicationSearchHostServices(QuillmereModel& model, SceneRegistry& scenes) {
    PhotoSearchHostServices s;
    s.settings = &platform::SettingsStore::shared();
    s.authorization = [] {
        return platform::photos::Library::authorizationStatus(platform::photos::AccessLevel::readWrite);
    };
    s.deleteAssets = [](const std::vector<std::string>& assets) { return performDelete(assets, {}, {}); };
    s.revealMany = [](const std::vector<std::string>& ids, std::stop_token stop) { return revealMany(ids, stop); };
    s.openCopiesInEditor = [](const std::vector<std::string>& ids, const std::string& application, std::stop_token stop) {
        return openCopiesInEditor(ids, application, stop);
    };
    // The closures below copy this pointer instead of referring to the local struct, which is gone
    // once the function returns.
    platform::SettingsStore* settings = s.settings;
    // The targets are looked up on each call, so the rows follow the settings as they are when the
    // menu is built.
    s.openMenuRows = [settings](std::function<void(const std::filesystem::path&)> onSelect) {
        return openInAppMenuRows(externalAppTargets(*settings), std::move(onSelect),
                                 [settings]() -> std::optional<std::filesystem::path> {
                                     return chooseOtherApplication(*settings);
                                 });
    };
    s.menuApplications = [settings] {
        return ResultMenuApplications{externalAppTargets(*settings), installedAIApps(),
                                      [settings]() -> std::optional<std::filesystem::path> {
                                          return chooseOtherApplication(*settings);
                                      }};
    };
    // 512 x 512 JPEG data from the catalog server, made on the calling worker; nothing without
    // Photos access or for an asset that is gone.
    s.thumbnail = [](const std::string& id, std::stop_token stop) {
        return CatalogServer::shared().searchThumbnail(id, stop);
    };
    s.exportResults = makeSearchExportAction();
    s.metadataCache = catalogMetadataCache();
    // This closure and the one below hold references, so the scenes and the model must outlive
    // every host that uses these services.
    s.openHome = [&scenes] { scenes.open(kMainScene); };
    s.afterDeletion = [&model] {
        (void)model.loadAlbums();
        if (model.services().indexStats) {
            platform::Executor* main = model.services().executor;
            model.services().indexStats([&model, main](CatalogServer::IndexStats stats) {
                // The figures reach the model through the executor, whichever thread calls back
                // with them.
                main->post([&model, stats] { model.setIndexStats(stats); });
            });
        }
    };
    return s;
}

PhotoSearchWindowHost::PhotoSearchWindowHost(QuillmereModel& model, PhotoSearchHostServices services, QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)) {
    setWindowTitle(QString::fromStdString(platform::localized("Filtry fotek a videí")));
    setObjectName(QStringLiteral("photoSearchHost"));
    // Must come before the deletion services copy this pointer and before the view dereferences
    // it.
    if (!services_.settings) services_.settings = &platform::SettingsStore::shared();
    // A supplied engine is only borrowed and must outlive the host. The host's own engine is
    // declared before the view, so it is destroyed after it.
    PhotoSearchServices* engine = services_.search;
    if (!engine) {
        ownEngine_ = std::make_unique<EnginePhotoSearchServices>();
        engine = ownEngine_.get();
    }

    PhotoSearchView::Inputs inputs;
    inputs.albums = model_.albums();
    inputs.selectedFolder = {[this] { return model_.searchFolder(); },
                             [this](const PhotoFolder& folder) { model_.setSearchFolder(folder); }};
    inputs.canReveal = accessGranted(model_.authorization());
    PhotoSearchActions& a = inputs.actions;
    // Without this service both reveal actions stay empty functions.
    if (services_.revealMany) {
        auto reveal = services_.revealMany;
        // A single result goes through the same operation as a list of one: id "A" becomes the
        // list {"A"}. The default stop token can never request a stop, so a reveal runs to its
        // end.
        a.reveal = [reveal](const std::string& id, Done done) {
            onWorker([reveal, id] { return reveal({id}, {}); }, std::move(done));
        };
        a.revealMany = [reveal](const std::vector<std::string>& ids, Done done) {
            onWorker([reveal, ids] { return reveal(ids, {}); }, std::move(done));
        };
    }
    if (services_.openCopiesInEditor) {
        auto open = services_.openCopiesInEditor;
        // Unlike the reveal actions, this one passes the caller's stop token on to the work.
        a.openInApp = [open](const std::vector<std::string>& ids, const std::string& app, std::stop_token stop, Done done) {
            onWorker([open, ids, app, stop] { return open(ids, app, stop); }, std::move(done));
        };
    }
    {
        // The services are captured by value, so a deletion still running on a worker does not
        // reach into a host that has been closed meanwhile.
        SearchAssetDeletionServices deletion{services_.settings, services_.authorization, services_.deleteAssets};
        std::function<void()> after = services_.afterDeletion;
        platform::Executor* main = model_.services().executor;
        a.deleteItems = [deletion, after, main](const std::vector<std::string>& ids, Done done) {
            onWorker([deletion, ids] { return deleteSearchAssets(ids, deletion); },
                     [after, main, done](platform::Status status) {
                         // The album list and the index figures follow a deletion that happened.
                         if (status.ok() && after && main) main->post(after);
                         // Called on success and failure alike; after a success the follow-up has
                         // already been posted by then.
                         done(status);
                     });
        };
    }
    a.openHome = services_.openHome;
    a.thumbnail = services_.thumbnail;
    a.exportResults = services_.exportResults;
    a.metadataCache = services_.metadataCache;

    platform::Executor& mainThread = model_.services().executor ? *model_.services().executor
                                                                 : platform::MainThreadExecutor::shared();
    view_ = std::make_unique<PhotoSearchView>(std::move(inputs), *engine, mainThread, *services_.settings);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Made after the view because it keeps a reference to it.
    window_ = new PhotoSearchWindow(*view_, this);
    layout->addWidget(window_);
    window_->setOpenMenuRows(services_.openMenuRows);
    window_->setMenuApplications(services_.menuApplications);
    setMinimumSize(window_->minimumSize());
    // Goes through the close event, so the view is told that its window disappeared. With
    // delete-on-close, Qt defers the deletion to the event loop, so the view is still alive when
    // this call returns.
    view_->dismiss = [this] { close(); };

    // With the host as context object, Qt drops these connections when the host is destroyed.
    connect(&model_, &QuillmereModel::searchFolderChanged, this, [this] { view_->selectedFolderChanged(); });
    connect(&model_, &QuillmereModel::albumsChanged, this, [this] { view_->setAlbums(model_.albums()); });
    connect(&model_, &QuillmereModel::authorizationChanged, this,
            [this] { view_->setCanReveal(accessGranted(model_.authorization())); });
}

// Left to Qt, the child would be deleted in the QWidget destructor, which runs after the members,
// the view among them, are already destroyed. Deleting it here also takes it off the parent's
// child list, so it is not deleted twice.
PhotoSearchWindowHost::~PhotoSearchWindowHost() {
    // The window goes first: it draws from the view.
    delete window_;
    window_ = nullptr;
}

void PhotoSearchWindowHost::closeEvent(QCloseEvent* event) {
    view_->windowDisappeared();
    QWidget::closeEvent(event);
}

void registerPhotoSearchScenes(SceneRegistry& scenes, QuillmereModel& model, AppearanceController& appearance,
                               std::function<PhotoSearchHostServices()> services) {
    // The factory keeps its own copy of the services function but only references to the scenes,
    // the model and the appearance, which must live as long as the scene can be opened.
    scenes.registerScene(kPhotoSearchScene, [&scenes, &model, &appearance, services] {
        auto* host = new PhotoSearchWindowHost(model, services ? services() : applicationSearchHostServices(model, scenes));
        // Closing the window ends its state; the next opening starts afresh.
        host->setAttribute(Qt::WA_DeleteOnClose);
        host->resize(kPhotoSearchWindowSize);
        appearance.tintWindow(host);
        auto colours = [host, &appearance] {
            const auto gradient = headerGradient(appearance.theme());
            // Takes the gradient entries at index 0 and 2 as leading and trailing colours and
            // passes over index 1.
            host->window().setHeaderColors(toQColor(gradient[0]), toQColor(gradient[2]));
        };
        // The signal reports only later changes, so the first colours are set by hand.
        colours();
        QObject::connect(&appearance, &AppearanceController::appearanceChanged, host, colours);
        return host;
    });
    // Only windows created after this call are seen, so registration has to come before the main
    // window is made.
    QObject::connect(&scenes, &SceneRegistry::windowCreated, &scenes,
                     [&scenes, &model](const QString& identifier, QWidget* window) {
                         if (identifier != QLatin1String(kMainScene)) return;
                         if (auto* main = qobject_cast<MainWindow*>(window)) {
                             main->setQuickFilters(quickFilterGrid(
                                 model, [&scenes, &model](const PhotoFolder& folder) { openQuickFilter(model, scenes, folder); }));
                         }
                     });
}

}  // namespace quillmere
