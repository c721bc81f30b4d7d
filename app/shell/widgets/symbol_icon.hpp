#pragma once
// Icons for the system symbol names that the windows use, drawn for this application as small SVGs
// in one colour. An unknown name gives an empty icon.
#include <functional>
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

#include <string_view>

namespace quillmere {

QIcon symbolIcon(std::string_view symbol, const QColor& color);
// The symbol in the application palette's colour for `role`, taken each time the icon is drawn, so
// that it follows a change of appearance (the disabled colour for a disabled control).
QIcon symbolIcon(std::string_view symbol, QPalette::ColorRole role);
// The icon of a menu entry: the desktop theme's icon under the freedesktop name that fits the symbol
// ("edit-copy", "user-trash", …), else this application's drawing in the palette's text colour; no
// icon when there is neither.
QIcon menuIcon(std::string_view symbol);
// A round swatch of a colour, as a colour menu shows it.
QIcon swatchIcon(const QColor& color);
// Where the platform names no icon theme (a bare window manager), the one GTK is set to, else Adwaita
// when it is installed, so that theme names resolve.
void useDesktopIconTheme();
// An icon drawn by `draw(colour, size in pixels)` in the palette's colour for `role` when it is shown.
QIcon paletteIcon(std::function<QPixmap(const QColor& color, int pixels)> draw, QPalette::ColorRole role);
QPixmap symbolPixmap(std::string_view symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);
bool hasSymbol(std::string_view symbol);
// Draws one symbol body (SVG elements on a 24 × 24 grid, "C" standing for the colour) at a size.
QPixmap drawSymbolBody(std::string_view body, const QColor& color, int size, qreal devicePixelRatio = 1.0);
// The icon of a symbol at the sizes the widgets use, from a pixmap maker such as symbolPixmap.
QIcon iconFromPixmaps(const std::function<QPixmap(int size)>& pixmapAt);

}  // namespace quillmere
