// Shows the search window's widgets in a chosen state, for looking at them under a private X server:
//   search_window_gallery map [dark]
#include <QApplication>
#include <QStyleFactory>
#include <cstring>

#include "app/search/widgets/search_map_view.hpp"

using namespace quillmere;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const char* state = argc > 1 ? argv[1] : "map";
    bool dark = argc > 2 && std::strcmp(argv[2], "dark") == 0;
    if (dark) {
        QPalette p;
        p.setColor(QPalette::Window, QColor(36, 37, 40));
        p.setColor(QPalette::Base, QColor(28, 29, 31));
        p.setColor(QPalette::Text, QColor(235, 235, 235));
        p.setColor(QPalette::WindowText, QColor(235, 235, 235));
        app.setPalette(p);
    }
    if (std::strcmp(state, "map") == 0) {
        auto* map = new SearchMapView;
        map->setMarkers({{"a", "Praha – Karlův most.heic", {50.0865, 14.4114}},
                         {"b", "Brno.jpg", {49.1951, 16.6068}},
                         {"c", "Vídeň.jpg", {48.2082, 16.3738}},
                         {"d", "Berlín.jpg", {52.52, 13.405}},
                         {"e", "Krakov.jpg", {50.0647, 19.945}},
                         {"f", "Mnichov.heic", {48.1351, 11.582}}});
        map->resize(1000, 700);
        map->show();
    }
    return app.exec();
}
