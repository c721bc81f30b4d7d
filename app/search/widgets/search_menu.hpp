#pragma once
// Menus of the search window drawn from their rows: symbols become icons, texts from data stay plain
// ("&" doubled), submenus nest, and a chosen row runs once the menu has closed, so that a dialog it
// opens is not tied to the menu.
#include <QColor>
#include <QMenu>

#include <vector>

#include "app/shell/external_app_targets.hpp"

namespace quillmere {

// Appends the rows to `menu`; `context` receives the queued actions and ends them when it goes.
void addMenuRows(QMenu* menu, const std::vector<MenuRow>& rows, QObject* context, const QColor& iconColor);

}  // namespace quillmere
