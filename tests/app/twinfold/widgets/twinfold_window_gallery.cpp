// Shows the Twinfold window in a chosen state over a generated library and a local folder, in a
// temporary home, for looking at it under a private X server:
//   twinfold_window_gallery photos|album|empty|error|loading|batch|compare|delete [dark]
#include <QApplication>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <cstring>

#include "app/shell/widgets/appearance_controller.hpp"
#include "app/twinfold/twinfold_controls.hpp"
#include "app/twinfold/widgets/twinfold_window.hpp"
#include "platform/core/files.hpp"
#include "platform/desktop/executor.hpp"
#include "tests/support/generated_library.hpp"

using namespace quillmere;
using namespace quillmere::testing;
namespace fs = std::filesystem;

// Builds a throwaway home with a photo library, albums and a local folder, then opens the Twinfold
// window over it and runs until the application quits. The first argument picks what the two panes
// point at and, in one case, replaces the access callback before the environment is made. The
// listings arrive after the window is shown, so the selection and any sheet or message are applied
// by a timer a little later. The order at the start matters: the home comes before the library,
// and the display is restored before the QApplication.
int main(int argc, char** argv) {
    // The private home clears the display it inherits; the window is to be shown on that display.
    const char* display = std::getenv("DISPLAY");
    // Copied into a string at once, because the pointer from getenv may not outlive a change of
    // the environment. An unset variable becomes an empty string and is not set again.
    const std::string shownOn = display ? display : "";
    static TemporaryHome home("twinfold-gallery");
    if (!shownOn.empty()) home.environment().set("DISPLAY", shownOn);
    // Declared after the home it lives in, so at exit the library is destroyed before the home.
    static GeneratedLibrary generated(home, home.path() / "Photo Library");
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A name that matches no branch below still opens the window, with the album list on the left,
    // the local folder on the right and up to three rows selected.
    const std::string state = argc > 1 ? argv[1] : "photos";
    const bool dark = argc > 2 && std::strcmp(argv[2], "dark") == 0;
    if (dark) app.setPalette(darkPalette());

    auto& library = generated.library();
    std::vector<fs::path> files;
    for (int i = 0; i < 6; ++i) {
        // The names run from IMG_0040.jpg to IMG_0045.jpg, and the last argument differs for each
        // picture.
        files.push_back(writeNoisyJpeg(home.path() / ("IMG_00" + std::to_string(40 + i) + ".jpg"), 64, 48, i + 1));
    }
    auto ids = importFiles(library, files);
    const std::string folder = createFolder(library, "Cestování");
    const std::string album = createAlbum(library, "Dovolená & moře 2024", ids, folder);
    // Takes the first two ids, so the import above must have returned at least two.
    createAlbum(library, "Rodina", {ids[0], ids[1]});
    createAlbum(library, "Zahrada", {});

    const fs::path local = home.home() / "Dokumenty";
    (void)platform::createDirectories(local / "Faktury");
    (void)platform::createDirectories(local / "Fotky z mobilu");
    for (const char* name : {"zprava.pdf", "rozpocet 2025.ods", "poznamky.txt", "logo.svg", "velmi dlouhy nazev souboru ktery se nevejde do sloupce.txt"}) {
        (void)platform::atomicWriteFile(local / name, std::string(1200, 'x'), 0644);
    }
    (void)platform::createDirectories(home.home() / "Prázdná");

    platform::SettingsStore settings(home.path() / "settings.json", false);
    AppearanceController appearance(settings, false);
    TwinfoldEnvironment base;
    base.library = &library;
    base.settings = &settings;
    base.mainExecutor = &platform::MainThreadExecutor::shared();
    if (state == "loading") {
        // The listing of "Pomalá" never ends, so the pane shows what it shows while a listing runs.
        const fs::path slow = home.home() / "Pomalá";
        // The path is captured by value because the callback is moved into the environment and
        // outlives this block.
        base.startAccess = [slow](const fs::path& p) {
            // Only a worker thread is held. The same wait on the GUI thread would freeze the
            // window that is to be looked at.
            if (p == slow && QThread::currentThread() != qApp->thread()) {
                for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
            }
            return true;
        };
    }
    // The base is moved from here, so its fields have to be filled in before this line.
    auto env = TwinfoldEnvironment::standard(std::move(base));
    auto* window = new TwinfoldWindow(env, &appearance);
    window->resize(1080, 680);
    auto& view = window->view();
    auto show = [](ManagerPaneModel& pane, ManagerLocation location) {
        pane.setLocation(std::move(location));
        pane.reload();
    };
    ManagerLocation left = ManagerLocation::photos(PhotoFolder::albums());
    // The batch and delete states need assets to select, so they open the album that holds the six
    // pictures.
    if (state == "album" || state == "batch" || state == "delete") left = ManagerLocation::photos(PhotoFolder::album(album));
    ManagerLocation right = ManagerLocation::local(local);
    if (state == "empty") right = ManagerLocation::local(home.home() / "Prázdná");
    // This folder is never created, so its listing fails and the pane shows its error.
    if (state == "error") right = ManagerLocation::local(home.home() / "Chybí");
    if (state == "loading") {
        (void)platform::createDirectories(home.home() / "Pomalá");
        right = ManagerLocation::local(home.home() / "Pomalá");
    }
    (void)settings.setString(ManagerLocation::storageKey(ManagerPaneSide::left), "");
    window->show();
    show(view.left(), left);
    show(view.right(), right);
    // The delay gives the listings time to arrive. The window is the timer's context object, so
    // the call is dropped if the window is destroyed first.
    QTimer::singleShot(300, window, [&view, window, state] {
        std::set<std::string> ids;
        // At most three rows are taken; a shorter or still empty list gives a smaller selection.
        for (std::size_t i = 0; i < view.left().items().size() && i < 3; ++i) ids.insert(view.left().items()[i].id);
        view.left().setSelection(ids);
        if (state == "batch") {
            view.beginBatchRename(view.left().selectedItems(), view.left());
            // Set after the rename has begun, so that this text is the one the sheet opens with.
            view.batchBase = "Moře";
        } else if (state == "compare") {
            view.compare();
        } else if (state == "delete") {
            view.pendingDelete = ManagerPendingDelete{ManagerPaneSide::left, view.left().selectedItems()};
        } else if (state == "photos") {
            view.setStatusMessage("Zkopírovány 3 položky.");
        }
        // The branches above change the state of the view directly, so the window is told to bring
        // up what is now pending.
        window->presentPending();
    });
    return app.exec();
}
