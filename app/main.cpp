// The program Quillmere. In a desktop session it is the application with its windows: the main window
// opens, and the Finder connection is made by its connect button (or at start when the user asked for
// that). Without a display it runs without windows: it asks for access to the photo library when that
// was never decided, starts the catalog server, registers the File Provider domain (or repairs its
// name), tells the host that earlier failures are resolved and has it list the root again, then serves
// the file manager until SIGINT or SIGTERM.
#include <malloc.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

#include <thread>

#include "app/catalog_server/catalog_server.hpp"
#include "app/export/export_work_folders.hpp"
#include "app/search/widgets/photo_search_window_host.hpp"
#include "app/shell/quillmere_model.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/menu_bar_content.hpp"
#include "app/shell/version_title.hpp"
#include "app/shell/widgets/about_dialog.hpp"
#include "app/shell/widgets/application_scenes.hpp"
#include "app/shell/widgets/file_dialogs.hpp"
#include "app/shell/widgets/menu_bar_extra.hpp"
#include "app/shell/widgets/photos_prompts.hpp"
#include "app/shell/widgets/scene_registry.hpp"
#include "app/shell/widgets/symbol_icon.hpp"
#include "app/twinfold/widgets/twinfold_scene.hpp"
#include "platform/desktop/executor.hpp"
#include "platform/desktop/settings_store.hpp"
#include "app/library/photo_asset_list.hpp"
#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/tasks.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "platform/photos/library.hpp"
#include "shared/catalog_bridge.hpp"

namespace fp = platform::fileprovider;
namespace photos = platform::photos;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDomainIdentifier = "cz.kelvo.quillmere";
constexpr const char* kDomainDisplayName = "Quillmere Web";

// Every platform call below answers through a completion; none may keep the program from going on.
constexpr auto kAuthorizationWait = 120s;
constexpr auto kManagerWait = 60s;

photos::AuthorizationStatus askForAccessWhenUndecided() {
    auto status = photos::Library::authorizationStatus(photos::AccessLevel::readWrite);
    if (status != photos::AuthorizationStatus::notDetermined) return status;
    platform::OneShot<photos::AuthorizationStatus> answer;
    photos::Library::requestAuthorization(photos::AccessLevel::readWrite,
                                          [answer](photos::AuthorizationStatus s) { answer.resume(s); });
    return answer.waitFor(kAuthorizationWait).value_or(status);
}

bool domainNeedsDisplayNameUpdate(const fp::Domain& domain) {
    return domain.identifier == kDomainIdentifier && !domain.hidden && !domain.disconnected &&
           domain.displayName != kDomainDisplayName;
}

platform::Status waitStatus(const std::function<void(fp::Manager::Completion)>& call) {
    platform::OneShot<platform::Status> done;
    call([done](platform::Status s) { done.resume(std::move(s)); });
    auto status = done.waitFor(kManagerWait);
    if (!status) return platform::Status(platform::posixError(ETIMEDOUT));
    return *status;
}

// Adds the domain when it is missing and repairs its name when it differs; adding also brings up the
// host that mounts it.
platform::Status registerDomain(const platform::Logger& logger) {
    platform::OneShot<platform::Result<std::vector<fp::Domain>>> listed;
    fp::Manager::getDomains([listed](platform::Result<std::vector<fp::Domain>> r) { listed.resume(std::move(r)); });
    auto domains = listed.waitFor(kManagerWait);
    if (!domains) return platform::Status(platform::posixError(ETIMEDOUT));
    if (!*domains) return platform::Status(domains->error());
    std::optional<fp::Domain> existing;
    for (const auto& d : domains->value()) {
        if (d.identifier == kDomainIdentifier) {
            existing = d;
            break;
        }
    }
    if (existing && existing->hidden) {
        logger.error("The File Provider domain %{public}s is hidden", kDomainIdentifier);
    }
    if (existing && !existing->disconnected && !domainNeedsDisplayNameUpdate(*existing)) return platform::okStatus();
    // Missing, misnamed or without a running host: adding it again is how each of these is mended.
    fp::Domain domain;
    domain.identifier = kDomainIdentifier;
    domain.displayName = kDomainDisplayName;
    return waitStatus([&](fp::Manager::Completion c) { fp::Manager::addDomain(domain, std::move(c)); });
}

void signalFinderRecovered(fp::Manager& manager) {
    (void)waitStatus([&](fp::Manager::Completion c) { manager.signalErrorResolved(quillmere::photosAccessDeniedError(), std::move(c)); });
    (void)waitStatus([&](fp::Manager::Completion c) { manager.signalErrorResolved(quillmere::bridgeUnreachableError(), std::move(c)); });
    (void)waitStatus([&](fp::Manager::Completion c) { manager.signalEnumerator(std::string(fp::root), std::move(c)); });
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

constexpr const char* kUsage =
    "Použití: quillmere [--help | --version]\n"
    "\n"
    "Bez voleb spustí Quillmere: v grafickém sezení s okny, jinak bez nich, jako spojení knihovny Fotky\n"
    "s Finderem, dokud nepřijde SIGINT nebo SIGTERM.\n"
    "\n"
    "  -h, --help     vypíše tento návod a skončí\n"
    "      --version  vypíše verzi a skončí\n";

// The options the program answers on its own, before it starts or writes anything: the exit status
// when it ends here. It takes no other arguments, so anything else is refused rather than ignored.
std::optional<int> answerCommandLine(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    const std::string option = argv[1];
    if (argc == 2 && (option == "--help" || option == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && option == "--version") {
        std::printf("%s\n", quillmere::versionTitle().c_str());
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument != "--help" && argument != "-h" && argument != "--version") {
            const char* what = argument.rfind('-', 0) == 0 ? "neznámá volba" : "nečekaný argument";
            std::fprintf(stderr, "quillmere: %s %s\n\n%s", what, argument.c_str(), kUsage);
            return 2;
        }
    }
    std::fprintf(stderr, "quillmere: zadej nejvýš jednu volbu\n\n%s", kUsage);
    return 2;
}

int runWithoutWindows(const platform::Logger& logger, sigset_t stopSignals);
int runWithWindows(int argc, char** argv, const platform::Logger& logger, sigset_t stopSignals);

}  // namespace

int main(int argc, char** argv) {
    if (const auto status = answerCommandLine(argc, argv)) return *status;
    // Every request, pool and library thread would otherwise get a malloc arena of its own, and each
    // arena keeps what listings and the metadata pass freed: at 100,000 assets two arenas hold about
    // 20 MB less after a find over the whole location, with no measurable cost in listing speed.
    mallopt(M_ARENA_MAX, 2);
    // Each request in flight holds a few files at once; the desktop's default limit is far below what
    // many programs reading the location together need.
    platform::raiseOpenFileLimit();
    // The termination signals are taken by this thread alone; every thread started from here on
    // inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const platform::Logger logger("cz.kelvo.quillmere", "catalog");
    // Work folders of exports that a killed copy of the program left in the user's folders hold
    // private originals; they go before anything else starts.
    if (const int removed = quillmere::removeLeftoverExportWorkFolders(); removed > 0) {
        logger.notice("Removed %{public}d work folders of unfinished exports", removed);
    }
    if (hasDisplay()) {
        // The logo in the shell's resources becomes the window icon before the first window opens; the
        // macro cannot be used from inside a namespace.
        Q_INIT_RESOURCE(artwork);
        return runWithWindows(argc, argv, logger, stopSignals);
    }
    std::fprintf(stderr, "%s\n",
                 platform::localized("Okna aplikace Quillmere potřebují grafické sezení; běží bez nich.").c_str());
    return runWithoutWindows(logger, stopSignals);
}

namespace {

int runWithoutWindows(const platform::Logger& logger, sigset_t stopSignals) {
    const auto authorization = askForAccessWhenUndecided();
    if (!photos::accessGranted(authorization)) {
        std::fprintf(stderr, "%s\n", platform::localized("Nejdřív povol Quillmereu přístup ke knihovně Fotky.").c_str());
    }

    auto& server = quillmere::CatalogServer::shared();
    if (auto started = server.start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().message.c_str());
        return 1;
    }
    server.refreshAuthorization();

    if (auto registered = registerDomain(logger); !registered) {
        std::fprintf(stderr, "%s\n",
                     (platform::localized("Finder se nepodařilo připojit: ") + registered.error().message).c_str());
    } else if (auto manager = fp::Manager::managerFor(fp::Domain{kDomainIdentifier, kDomainDisplayName})) {
        signalFinderRecovered(*manager);
    }
    // Standard output is left to what a person asks for; where the location is goes to the log.
    logger.notice("The location is at %{public}s", fp::userVisibleFolder(kDomainDisplayName).string());

    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    logger.notice("Quillmere ends on signal %{public}d", received);
    std::fflush(stderr);
    // The catalog server is never torn down: its tasks may still run, and every file it writes is
    // written atomically, so ending here leaves nothing half-done. The domain and its mount stay.
    std::_Exit(0);
}

int runWithWindows(int argc, char** argv, const platform::Logger& logger, sigset_t stopSignals) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillmere");
    QApplication::setOrganizationDomain("kelvo.cz");
    QApplication::setDesktopFileName("cz.kelvo.quillmere");
    // The installed theme icon where there is one, so that the window, the menu entry and the login item
    // show the same picture; the built-in logo (the same artwork) when running from the build folder.
    QApplication::setWindowIcon(QIcon::fromTheme("cz.kelvo.quillmere", QIcon(":/artwork/QuillmereLogo.svg")));
    // Qt's own dialogs (the folder panel, message boxes) speak the application's language.
    quillmere::installQtCzech();
    quillmere::useDesktopIconTheme();
    quillmere::installPhotosPrompts();

    platform::SettingsStore& settings = platform::SettingsStore::shared();
    quillmere::AppearanceController appearance(settings);
    quillmere::SceneRegistry scenes;
    quillmere::QuillmereModel model(quillmere::ShellServices::system(platform::MainThreadExecutor::shared()));
    quillmere::registerApplicationScenes(scenes, model, appearance);
    quillmere::registerPhotoSearchScenes(scenes, model, appearance);
    quillmere::registerTwinfoldScene(scenes, appearance);

    // Quitting waits for a running export to be cancelled, so that it removes its work folder.
    const auto quit = [] { QCoreApplication::quit(); };
    std::unique_ptr<quillmere::MenuBarExtra> menuBarExtra;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        // With a tray the application stays there after its last window closes.
        QApplication::setQuitOnLastWindowClosed(false);
        quillmere::MenuBarActions actions;
        actions.openWindowAndActivate = [&scenes](const std::string& scene) { scenes.open(scene); };
        actions.openSettings = [&scenes] { scenes.open(quillmere::kSettingsScene); };
        actions.showAbout = [] { quillmere::showAboutPanel(nullptr); };
        actions.quit = quit;
        actions.closeWindows = quillmere::closeAllWindows;
        menuBarExtra = std::make_unique<quillmere::MenuBarExtra>(model, std::move(actions));
    } else {
        QApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app,
                         [&model, quit] { quillmere::quitAfterExport(model, quit); });
    }
    scenes.open(quillmere::kMainScene);

    // SIGINT and SIGTERM end the event loop as quitting does: a running export is cancelled first, so
    // that it removes its work folder; a second signal ends at once. They stay blocked in every other
    // thread.
    std::thread([stopSignals, &app, &model, quit] {
        for (int signals = 0;; ++signals) {
            int received = 0;
            while (sigwait(&stopSignals, &received) != 0) {
            }
            if (signals == 0)
                QMetaObject::invokeMethod(
                    &app, [&model, quit] { quillmere::quitAfterExport(model, quit, quillmere::closeAllWindows); },
                    Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(&app, quit, Qt::QueuedConnection);
        }
    }).detach();

    const int status = QApplication::exec();
    logger.notice("Quillmere ends");
    std::fflush(stdout);
    std::fflush(stderr);
    // As without windows: the catalog server is never torn down, and the domain and its mount stay.
    std::_Exit(status);
}

}  // namespace
