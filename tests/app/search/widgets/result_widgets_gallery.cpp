// Not a test: shows the full-quality preview and the export report card, for screenshots.
//   result_widgets_gallery [preview|video|report|skipped] [light|dark]
#include <QApplication>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/shell/widgets/export_report_view.hpp"
#include "app/search/widgets/search_preview_dialog.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "tests/app/library/test_library.hpp"

using namespace quillmere;

// The first argument picks the state and the second the theme. The two report states show a card
// and return early; the others fall through to the preview, which needs an imported file to load.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A fixed style keeps screenshots independent of the desktop's own style.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const std::string state = argc > 1 ? argv[1] : "preview";
    const bool dark = argc > 2 && std::strcmp(argv[2], "dark") == 0;
    // The folder has a fixed name and is not removed, so later runs reuse it and overwrite the
    // settings and clips in it.
    static std::filesystem::path dir = std::filesystem::temp_directory_path() / "quillmere-result-gallery";
    std::filesystem::create_directories(dir);
    static platform::SettingsStore settings(dir / "settings.json", false);
    (void)settings.setString("quillmere.appearance", dark ? "dark" : "light");
    // Built after the theme is stored, so that the controller finds the requested value in the
    // settings.
    static AppearanceController appearance(settings, false);

    auto* window = new QWidget;
    window->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(window);
    appearance.tintWindow(window);
    window->resize(900, 640);

    if (state == "report" || state == "skipped") {
        ExportReport report;
        if (state == "report") {
            report = {dir / "Quillmere – Výsledky filtru", 12, {}};
        } else {
            // An ampersand marks a mnemonic in many Qt texts, so the first name shows whether it
            // reaches the screen as written.
            report = {dir / "Quillmere – Výsledky filtru", 3,
                      {{"IMG_2041 & kopie.HEIC", ExportReport::Skipped::Reason::unavailable},
                       {"Zvuk.m4a", ExportReport::Skipped::Reason::noOriginal}}};
        }
        auto* card = new ExportReportView(report);
        column->addWidget(card);
        column->addStretch(1);
        window->show();
        // The delay lets the window appear before the sheet opens over it. With the card as
        // context object, Qt drops the call if the card is destroyed first.
        if (state == "skipped") QTimer::singleShot(300, card, [card] { card->setShowsSkipped(true); });
        return app.exec();
    }

    static quillmere::testing::TestLibrary lib;
    lib.setAuthorization("authorized");
    const bool video = state == "video";
    std::filesystem::path file = lib.path(video ? "IMG_0042.mov" : "IMG_4032.jpg");
    if (video) {
        // A clip recorded upright on a phone: landscape frames with a quarter turn to apply.
        // (The rotation is written when the stream is copied; an encoding run leaves it out.)
        const std::string plain = (dir / "plain.mov").string();
        const std::string encode = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -t 1 "
                                   "-pix_fmt yuv420p '" + plain + "'";
        const std::string rotate = "ffmpeg -nostdin -v error -y -i '" + plain + "' -c copy -metadata:s:v:0 rotate=90 '" +
                                   file.string() + "'";
        // The second command needs the first one's output, and || skips it when encoding fails.
        // Either failure, including a missing ffmpeg, ends the program with status 1.
        if (std::system(encode.c_str()) != 0 || std::system(rotate.c_str()) != 0) return 1;
    } else {
        quillmere::testing::writeJpeg(file, 4000, 3000, 7);
    }
    auto ids = lib.importFiles({file});
    window->show();
    SearchPreviewDialog::Options options;
    options.result.id = "file/library/1";
    options.result.assetLocalIdentifier = ids.at(0);
    options.result.name = file.filename().string();
    // The size is given as seen: the clip's 640 by 360 frames with a quarter turn appear 360 wide
    // and 640 high.
    options.result.width = video ? 360 : 4000;
    options.result.height = video ? 640 : 3000;
    options.result.fileFormat = video ? "MOV" : "JPEG";
    if (video) {
        options.result.media = SearchMedia::video;
        options.result.duration = 1;
    }
    options.canReveal = true;
    // Empty callbacks are enough here, as the gallery shows the buttons but has nowhere for them
    // to lead.
    options.showInFinder = [] {};
    options.openInApp = [](const std::filesystem::path&) {};
    options.library = &lib.library();
    auto* dialog = new SearchPreviewDialog(options, window);
    // The dialog is a window of its own, so it is tinted separately from its parent.
    appearance.tintWindow(dialog);
    dialog->show();
    return app.exec();
}
