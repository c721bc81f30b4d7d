#include "app/shell/widgets/menu_bar_extra.hpp"

#include <QAction>
#include <QApplication>

#include "app/shell/widgets/symbol_icon.hpp"

namespace quillmere {

MenuBarExtra::MenuBarExtra(QuillmereModel& model, MenuBarActions actions, QObject* parent)
    : QObject(parent), model_(model), actions_(std::move(actions)) {
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName("menuBarExtra");
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setToolTip("Quillmere");
    tray_->setContextMenu(menu_.get());
    connect(menu_.get(), &QMenu::aboutToShow, this, &MenuBarExtra::rebuild);
    // A left click opens the same menu where the tray does not do that by itself.
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    connect(&model_, &QuillmereModel::connectedChanged, this, &MenuBarExtra::updateIcon);
    updateIcon();
    rebuild();
    tray_->show();
}

MenuBarExtra::~MenuBarExtra() = default;

std::string MenuBarExtra::symbol() const {
    return model_.connected() ? "photo.on.rectangle.angled" : "photo.badge.exclamationmark";
}

void MenuBarExtra::updateIcon() {
    const QColor color = QApplication::palette().color(QPalette::WindowText);
    tray_->setIcon(symbolIcon(symbol(), color));
}

void MenuBarExtra::rebuild() {
    menu_->clear();
    const QColor iconColor = menu_->palette().color(QPalette::Text);
    for (auto& row : menuBarRows(model_, actions_)) {
        if (row.kind == MenuBarRow::Kind::divider) {
            menu_->addSeparator();
            continue;
        }
        QString title = QString::fromStdString(row.title);
        // Texts may come from data; "&" would otherwise mark a shortcut.
        title.replace("&", "&&");
        QAction* action = menu_->addAction(title);
        action->setObjectName(QString::fromStdString(row.role));
        if (!row.symbol.empty() && hasSymbol(row.symbol)) action->setIcon(symbolIcon(row.symbol, iconColor));
        action->setEnabled(row.kind != MenuBarRow::Kind::text && row.enabled);
        if (row.kind == MenuBarRow::Kind::toggle) {
            action->setCheckable(true);
            action->setChecked(row.checked);
        }
        if (row.action) {
            // Run after the menu has closed, so a dialog opened by the row is not tied to the menu.
            connect(action, &QAction::triggered, this, [run = row.action] {
                QMetaObject::invokeMethod(qApp, run, Qt::QueuedConnection);
            });
        }
    }
}

}  // namespace quillmere
