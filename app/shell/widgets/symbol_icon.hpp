#pragma once
// Icons for the system symbol names that the windows use, drawn for this application as small SVGs
// in one colour. An unknown name gives an empty icon.
#include <functional>
#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <string_view>

namespace quillmere {

QIcon symbolIcon(std::string_view symbol, const QColor& color);
QPixmap symbolPixmap(std::string_view symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);
bool hasSymbol(std::string_view symbol);
// Draws one symbol body (SVG elements on a 24 × 24 grid, "C" standing for the colour) at a size.
QPixmap drawSymbolBody(std::string_view body, const QColor& color, int size, qreal devicePixelRatio = 1.0);
// The icon of a symbol at the sizes the widgets use, from a pixmap maker such as symbolPixmap.
QIcon iconFromPixmaps(const std::function<QPixmap(int size)>& pixmapAt);

}  // namespace quillmere
