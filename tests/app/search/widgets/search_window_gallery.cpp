// Shows the search window in a chosen state over made-up results, for looking at it under a private
// X server:
//   search_window_gallery [empty|searching|list|map|noresults|error|rename|delete|tiles|icons|menu|listmenu|
//                          report|exporting] [light|dark] [ICON SIZE]
#include <QApplication>
#include <QGridLayout>
#include <QListView>
#include <QBuffer>
#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QTimer>
#include <cstring>
#include <filesystem>

#include "app/search/photo_search_view.hpp"
#include "app/search/widgets/photo_search_window.hpp"
#include "app/search/widgets/search_icon_grid.hpp"
#include "app/search/widgets/search_menu.hpp"
#include "app/search/widgets/quick_filter_tiles.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "platform/core/error.hpp"

using namespace quillmere;

namespace {

// Services that answer from memory. A search is not answered at all: its callback is parked in
// pendingSearch, so main decides when it ends and whether with results, nothing or an error.
struct GalleryServices : PhotoSearchServices {
    std::function<void(platform::Result<PhotoSearchHits>)> pendingSearch;
    platform::photos::AuthorizationStatus authorization() override { return platform::photos::AuthorizationStatus::authorized; }
    void search(const PhotoSearchQuery&, const PhotoFolder&, const SearchCalendar&,
                const std::shared_ptr<const SearchMetadataCache>&, std::stop_token,
                std::function<void(platform::Result<PhotoSearchHits>)> done) override {
        // Holds one callback only; another search would replace the one still waiting.
        pendingSearch = std::move(done);
    }
    void captureDates(const SearchCalendar&, const PhotoFolder&, std::stop_token,
                      std::function<void(platform::Result<CaptureDateOptions>)> done) override {
        CaptureDateOptions o;
        // Gives each of the three years the key 6 with the single value 12. The years skip 2022,
        // so the options have a gap. The callback runs before this call returns.
        for (int y : {2021, 2023, 2024}) o.yearsToMonths[y][6].insert(12);
        done(o);
    }
    void setFavorite(const std::string&, bool, std::function<void(platform::Status)> done) override { done({}); }
};

// Builds eight rows with fixed peculiarities: index 2 is a video with a duration, 3 is a
// screenshot of another size without a place, 6 is a RAW file. names and places are read with the
// same index, so both need eight entries. The ids run from file/library/0 to file/library/7, and
// main selects rows by them.
std::vector<PhotoSearchResult> sampleResults() {
    const char* names[] = {"IMG_1084 · 3f2a91c04d5e6b7a.HEIC", "Dovolená v Krkonoších.jpg", "IMG_1090 · 0a1b2c3d4e5f6071.MOV",
                           "Screenshot 2024-05-02 · 9f8e7d6c5b4a3928.png", "IMG_2001 · aa00bb11cc22dd33.HEIC",
                           "Svatba Petra a Jany.jpg", "IMG_2044 · 77aa88bb99cc00dd.DNG", "Brno – Špilberk.heic"};
    const double places[][2] = {{50.736, 15.740}, {50.087, 14.421}, {49.195, 16.608}, {48.208, 16.373},
                                {52.52, 13.405}, {50.064, 19.945}, {49.1914, 16.5995}, {49.2, 16.61}};
    std::vector<PhotoSearchResult> out;
    for (int i = 0; i < 8; ++i) {
        PhotoSearchResult r;
        r.id = "file/library/" + std::to_string(i);
        r.assetLocalIdentifier = "A" + std::to_string(i);
        r.originalFilename = names[i];
        r.name = names[i];
        r.media = i == 2 ? SearchMedia::video : SearchMedia::photo;
        r.width = i == 3 ? 2880 : 4032;
        r.height = i == 3 ? 1800 : 3024;
        r.fileFormat = i == 6 ? "RAW" : (i == 2 ? "MOV" : "HEIC / HEIF");
        if (i == 2) r.duration = 75;
        // Sizes grow evenly from 2,400,000 at index 0 to 7,391,000 at index 7, so no two rows tie
        // when compared by size.
        r.size = 2'400'000 + i * 713'000;
        // 4.1e6 seconds is about 47 days, which spreads the eight rows over most of a year.
        r.date = platform::dateFromSecondsSinceReferenceDate(7.3e8 + i * 4.1e6);
        // Yields 0 for even and 3 for odd indexes, so rated and unrated rows alternate.
        r.rating = (i * 3) % 6;
        r.isFavorite = i % 3 == 0;
        // Row 3 stays without a coordinate, so the map has a result it cannot place. Its entry in
        // places is unused but keeps the later ones aligned.
        if (i != 3) r.point = PhotoSearchResult::Coordinate{places[i][0], places[i][1]};
        out.push_back(std::move(r));
    }
    return out;
}

// A made-up thumbnail: a landscape of the result's own colours, as JPEG data.
std::optional<std::string> sampleThumbnail(const std::string& id) {
    // The hue comes from the id alone, so asking again for the same id in one run gives the same
    // picture. The remainder keeps it within 0 to 359.
    const int n = int(std::hash<std::string>{}(id) % 360);
    // A hue such as 5 or 9 leaves remainder 1 and gives a 384 by 512 portrait; the others are 512
    // by 384, so both orientations can turn up.
    const bool portrait = n % 4 == 1;
    // A new QImage of this size has undefined pixels; the sky fill below covers the whole
    // rectangle and has to come first.
    QImage image(portrait ? 384 : 512, portrait ? 512 : 384, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, QColor::fromHsv(n, 90, 240));
    // The remainder wraps the hue round the colour circle: 350 becomes 30.
    sky.setColorAt(1, QColor::fromHsv((n + 40) % 360, 160, 120));
    p.fillRect(image.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromHsv((n + 180) % 360, 120, 90));
    // The centre lies below the lower edge, so only the top of the ellipse shows as a hill. In a
    // 384 pixel high image it is at about 403 with a radius of about 173, so the hill begins near
    // 230.
    p.drawEllipse(QPointF(image.width() * 0.3, image.height() * 1.05), image.width() * 0.6, image.height() * 0.45);
    p.setBrush(QColor(255, 240, 200));
    p.drawEllipse(QPointF(image.width() * 0.75, image.height() * 0.25), 30, 30);
    // Painting ends here, before the image is read for encoding.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes.toStdString();
}

}  // namespace

// Takes its arguments by position: an icon size needs a state and a theme before it. Without
// arguments the state is "list", and any theme other than "dark" counts as light.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const std::string state = argc > 1 ? argv[1] : "list";
    const bool dark = argc > 2 && std::strcmp(argv[2], "dark") == 0;
    // Static, like the stores, services and view below, so the lambdas can use them without
    // capturing and they outlive the event loop.
    static std::filesystem::path dir = std::filesystem::temp_directory_path() / "quillmere-gallery";
    std::filesystem::create_directories(dir);
    static platform::SettingsStore settings(dir / "settings.json", false);
    (void)settings.setString("quillmere.appearance", dark ? "dark" : "light");
    static AppearanceController appearance(settings, false);

    // Runs its own event loop and returns, so none of the search view's set-up below happens for
    // the tiles.
    if (state == "tiles") {
        // The tiles alone, as the main window places them.
        auto* w = new QWidget;
        w->setAutoFillBackground(true);
        auto* layout = new QGridLayout(w);
        int i = 0;
        for (const auto& spec : quickFilterTiles()) {
            auto* tile = new QuickFilterTile(QString::fromStdString(spec.title), QString::fromStdString(spec.subtitle),
                                             spec.symbol, spec.tint, false, false, {});
            // Fills rows of three: tile 4 goes to row 1, column 1.
            layout->addWidget(tile, i / 3, i % 3);
            ++i;
        }
        appearance.tintWindow(w);
        w->resize(760, 150);
        w->show();
        return app.exec();
    }

    (void)settings.setBoolean(kAllowDeleteAssetsKey, true);
    // "menu" must be among these, because its popup is placed over a cell of the icon grid;
    // "listmenu" stays with the list for the same reason.
    const bool iconStates = state == "icons" || state == "menu" || state == "exporting" || state == "report";
    (void)settings.setString(kResultLayoutKey, iconStates ? "icons" : "list");
    (void)settings.setValue(kIconSizeKey, platform::SettingsStore::Value(argc > 3 ? std::atof(argv[3]) : 144.0));
    static AssetUserMetaStore userMeta(dir / "meta");
    static GalleryServices services;
    static PhotoFolder scope = PhotoFolder::library();
    PhotoSearchView::Inputs inputs;
    inputs.selectedFolder = {[] { return scope; }, [](const PhotoFolder& f) { scope = f; }};
    inputs.canReveal = true;
    // This action and the next three do nothing and never call their Done callback; they only have
    // to be present.
    inputs.actions.reveal = [](const std::string&, PhotoSearchActions::Done) {};
    inputs.actions.revealMany = [](const std::vector<std::string>&, PhotoSearchActions::Done) {};
    inputs.actions.openInApp = [](const std::vector<std::string>&, const std::string&, std::stop_token, PhotoSearchActions::Done) {};
    inputs.actions.deleteItems = [](const std::vector<std::string>&, PhotoSearchActions::Done) {};
    inputs.actions.openHome = [] {};
    inputs.actions.thumbnail = [](const std::string& id, std::stop_token) { return sampleThumbnail(id); };
    // Reports one step of progress and then either stops or finishes at once. Leaving done
    // uncalled is what keeps the "exporting" state on screen.
    inputs.actions.exportResults = [state](std::vector<ExportSelection> selections, std::filesystem::path folder, bool,
                                           SocialExportOptions, std::stop_token, std::function<void(int, int)> progress,
                                           std::function<void(platform::Result<ExportReport>)> done) {
        progress(1, int(selections.size()));
        if (state == "exporting") return;  // stays running
        // Two files are listed as skipped, hence the subtraction: three selections give a count of
        // 1.
        done(ExportReport{folder / "Quillmere – Výsledky filtru", int(selections.size()) - 2,
                          {{"IMG_2041 & kopie.HEIC", ExportReport::Skipped::Reason::unavailable},
                           {"Zvuk.m4a", ExportReport::Skipped::Reason::noOriginal}}});
    };
    static PhotoSearchView view(std::move(inputs), services, platform::MainThreadExecutor::shared(), settings, userMeta);
    auto* window = new PhotoSearchWindow(view);
    const auto gradient = headerGradient(appearance.theme());
    window->setHeaderColors(toQColor(gradient[0]), toQColor(gradient[2]));
    appearance.tintWindow(window);
    window->resize(1040, 700);
    window->show();

    // Fires only once app.exec() runs, 300 ms on, when the window has had time to appear. From
    // here each state leaves the sequence at its own stage: "empty" before a search, "searching"
    // with the callback still parked, the others after an answer.
    QTimer::singleShot(300, [state, window] {
        // Answers the parked search, or does nothing if no search has reached the services.
        auto finish = [](std::vector<PhotoSearchResult> results, bool truncated = false) {
            if (services.pendingSearch) services.pendingSearch(PhotoSearchHits{std::move(results), truncated});
        };
        if (state == "empty") return;
        view.editQuery([](PhotoSearchQuery& q) { q.name = "IMG"; });
        view.startSearch();
        if (state == "searching") return;
        if (state == "noresults") return finish({});
        if (state == "error") {
            services.pendingSearch(platform::makeError(platform::kFileProviderErrorDomain, -1000,
                                                       "Quillmere potřebuje přístup ke knihovně Fotky."));
            return;
        }
        finish(sampleResults(), true);
        // The steps below select rows by id and index the view's results, so the answer gets 200
        // ms to arrive there first.
        QTimer::singleShot(200, [state, window] {
            view.setSelection({"file/library/1", "file/library/2", "file/library/5"});
            if (state == "map") view.toggleMap();
            if (state == "rename") view.beginRename(view.state().results[1]);
            if (state == "delete") view.requestDeletion(view.selectedResults());
            if (state == "exporting" || state == "report") {
                // Supplies the folder without a dialog. It has to be set before startExport, which
                // would otherwise have no chosen folder from here.
                view.chooseExportFolder = [](const PhotoSearchExportPanel&) {
                    return std::optional<std::filesystem::path>(dir);
                };
                view.startExport();
            }
            if (state == "menu" || state == "listmenu") {
                QTimer::singleShot(400, [state, window] {
                    auto* menu = new QMenu(window);
                    addMenuRows(menu, window->contextMenuRows(view.state().results[1], state == "menu"), window,
                                window->palette().color(QPalette::WindowText));
                    // The icon menu opens at the centre of cell 1, while the list uses a fixed
                    // point. Both are relative to a viewport, so the same viewport must do the
                    // conversion to global coordinates.
                    const QPoint at = state == "menu" ? window->iconGrid()->cellRect(1).center() : QPoint(300, 80);
                    QWidget* over = state == "menu" ? window->iconGrid()->viewport() : window->resultList()->viewport();
                    menu->popup(over->mapToGlobal(at));
                    // The rating submenu open too.
                    for (QAction* a : menu->actions()) {
                        // Finds the submenu by its visible title, so this text must stay equal to
                        // the one the menu rows use.
                        if (a->menu() && a->text() == QString::fromUtf8("Hodnocení")) {
                            menu->setActiveAction(a);
                            // popup does not block, so this can be queued while the menu is open.
                            // The submenu is put at the menu's right edge, lowered by the offset
                            // of its own row.
                            QTimer::singleShot(200, [a, menu] { a->menu()->popup(menu->geometry().topRight() + QPoint(0, menu->actionGeometry(a).top())); });
                        }
                    }
                });
            }
        });
    });
    return app.exec();
}
