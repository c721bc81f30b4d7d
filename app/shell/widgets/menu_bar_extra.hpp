#pragma once
// The tray icon with its menu. The menu is built again from the model each time it opens, so it
// always shows the current state; the icon follows the Finder connection.
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

#include "app/shell/menu_bar_content.hpp"
#include "app/shell/quillmere_model.hpp"

namespace quillmere {

class MenuBarExtra : public QObject {
    Q_OBJECT

public:
    MenuBarExtra(QuillmereModel& model, MenuBarActions actions, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    QMenu* menu() const { return menu_.get(); }
    // The symbol the icon shows: "photo.on.rectangle.angled" while connected.
    std::string symbol() const;

    // Fills the menu from the rows of the current state (what opening the menu does).
    void rebuild();

private:
    void updateIcon();

    QuillmereModel& model_;
    MenuBarActions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace quillmere
