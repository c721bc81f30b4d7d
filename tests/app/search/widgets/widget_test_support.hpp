#pragma once
// One QApplication for the widget tests, on the offscreen platform unless a display was chosen.
#include <QApplication>
#include <QStyleFactory>
#include <cstdlib>

namespace quillmere::testing {

inline QApplication& widgetApplication() {
    static QApplication* app = [] {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "quillmere_search_widgets_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        a->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        return a;
    }();
    return *app;
}

}  // namespace quillmere::testing
