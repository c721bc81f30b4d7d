/*
 * Builds menu entries from rows, recursing into submenus, and gives each action row a handler that
 * queues its function on the context object.
 */
#include "app/search/widgets/search_menu.hpp"

#include <QAction>
#include <QMetaObject>

#include "app/search/result_cells.hpp"
#include "app/search/widgets/search_symbols.hpp"

namespace quillmere {

namespace {

// A theme name wins over a symbol: if the theme lacks that icon, the result is empty and the
// symbol is not tried. Only drawn symbols turn red for destructive rows.
QIcon rowIcon(const MenuRow& row, const QColor& color) {
    if (!row.iconName.empty()) return QIcon::fromTheme(QString::fromStdString(row.iconName));
    if (!row.symbol.empty() && hasSearchSymbol(row.symbol)) {
        return searchSymbolIcon(row.symbol, row.destructive ? QColor(215, 58, 58) : color);
    }
    return {};
}

}  // namespace

void addMenuRows(QMenu* menu, const std::vector<MenuRow>& rows, QObject* context, const QColor& iconColor) {
    for (const auto& row : rows) {
        const QString title = QString::fromStdString(plainMenuText(row.title));
        switch (row.role) {
        case MenuRow::Role::divider:
            menu->addSeparator();
            break;
        case MenuRow::Role::submenu: {
            QMenu* sub = menu->addMenu(rowIcon(row, iconColor), title);
            sub->setEnabled(row.enabled);
            addMenuRows(sub, row.children, context, iconColor);
            break;
        }
        case MenuRow::Role::action: {
            QAction* action = menu->addAction(rowIcon(row, iconColor), title);
            action->setEnabled(row.enabled);
            // Copied because the handler runs long after this loop, when the caller's rows may be
            // gone.
            auto run = row.action;
            QObject::connect(action, &QAction::triggered, context, [context, run] {
                if (run) QMetaObject::invokeMethod(context, run, Qt::QueuedConnection);
            });
            break;
        }
        }
    }
}

}  // namespace quillmere
