#pragma once
// Icons for the symbol names of the search window and the quick filters, drawn for this application as
// small one-colour SVGs; names the application's shared set already draws are taken from there.
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

#include <string_view>

namespace quillmere {

QIcon searchSymbolIcon(std::string_view symbol, const QColor& color);
// The symbol in the palette's colour for `role` whenever it is drawn (it follows the appearance).
QIcon searchSymbolIcon(std::string_view symbol, QPalette::ColorRole role);
QPixmap searchSymbolPixmap(std::string_view symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);
bool hasSearchSymbol(std::string_view symbol);

}  // namespace quillmere
