/*
 * Keeps at most one live window per scene identifier: open() reuses the window that exists or has
 * the registered factory make it, then shows and raises it. Windows are held through QPointer, so
 * one destroyed elsewhere reads as null and the next open() makes a new one.
 */
#include "app/shell/widgets/scene_registry.hpp"

#include "app/shell/widgets/window_frame_memory.hpp"

#include <QApplication>

#include <vector>

namespace quillmere {

void closeAllWindows() {
    // Closing one window may delete another (a dialog it owns).
    std::vector<QPointer<QWidget>> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) open.emplace_back(w);
    }
    // A window deleted by an earlier close() has become null here and is skipped.
    for (const auto& w : open) {
        if (w) w->close();
    }
}

SceneRegistry::SceneRegistry(QObject* parent) : QObject(parent) {}

SceneRegistry::~SceneRegistry() {
    // Deleting null does nothing, so entries whose windows are already gone need no check.
    for (auto& [id, window] : windows_) delete window.data();
}

void SceneRegistry::registerScene(const std::string& identifier, Factory factory) {
    factories_[identifier] = std::move(factory);
}

QWidget* SceneRegistry::window(const std::string& identifier) const {
    auto it = windows_.find(identifier);
    return it == windows_.end() ? nullptr : it->second.data();
}

QWidget* SceneRegistry::open(const std::string& identifier) {
    QWidget* w = window(identifier);
    if (!w) {
        auto factory = factories_.find(identifier);
        if (factory == factories_.end()) return nullptr;
        w = factory->second();
        if (!w) return nullptr;
        // Stored before windowCreated is sent, so a slot that calls window() already finds it.
        windows_[identifier] = w;
        if (frameSettings_) new WindowFrameMemory(w, *frameSettings_, "window." + identifier + ".frame");
        Q_EMIT windowCreated(QString::fromStdString(identifier), w);
    }
    if (w->isMinimized()) w->showNormal(); else w->show();
    w->raise();
    w->activateWindow();
    return w;
}

QWidget* SceneRegistry::placeholderWindow(const QString& title, QSize size) {
    auto* w = new QWidget;
    w->setWindowTitle(title);
    w->resize(size);
    return w;
}

}  // namespace quillmere
