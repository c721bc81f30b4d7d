#pragma once
// The small pieces the Twinfold pane views and window share: the symbols of rows and buttons, menus
// built from rows, and the thin dividers between the window's parts.
#include <QColor>
#include <QIcon>

#include <functional>
#include <string>
#include <vector>

#include "app/shell/app_appearance.hpp"
#include "app/twinfold/twinfold_view.hpp"

class QMenu;
class QWidget;

namespace quillmere {

QColor qcolor(const RgbColor& c);

// The desktop's theme icon for a symbol where one fits, else the application's own drawing.
QIcon twinfoldIcon(const std::string& symbol, const QColor& color = QColor());

// Fills `menu` with `rows` (a row without a title is a separator, one with children a submenu);
// `after` runs after any row's action.
void fillMenu(QMenu* menu, const std::vector<TwinfoldMenuRow>& rows, std::function<void()> after);

// A thin line in the palette's mid colour, across (false) or upright (true).
QWidget* divider(bool vertical);

}  // namespace quillmere
