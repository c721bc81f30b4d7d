#pragma once
// Icons for the system symbol names that the windows use, drawn for this application as small SVGs
// in one colour. An unknown name gives an empty icon.
#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <string_view>

namespace quillmere {

QIcon symbolIcon(std::string_view symbol, const QColor& color);
QPixmap symbolPixmap(std::string_view symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);
bool hasSymbol(std::string_view symbol);

}  // namespace quillmere
