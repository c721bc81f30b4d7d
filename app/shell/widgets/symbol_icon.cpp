/*
 * Turns symbol names into pixmaps and icons by looking up a small SVG body, putting a colour into
 * it and rendering it with Qt's SVG renderer. symbolIcon asks symbolPixmap for one pixmap per icon
 * size, symbolPixmap finds the body in the table, and drawSymbolBody does the drawing.
 * drawSymbolBody and iconFromPixmaps do not use the table, so a caller with its own SVG body or
 * pixmap maker can call them directly. The table is the only shared state and is constant once
 * built; rendered pixmaps are not cached here, so each call draws again.
 */
#include "app/shell/widgets/symbol_icon.hpp"

#include <QPainter>
#include <QSvgRenderer>

#include <map>
#include <string>

namespace quillmere {

namespace {

// 24 × 24 drawings; "C" stands for the colour.
const std::map<std::string, std::string, std::less<>>& drawings() {
    // Built on the first call and kept until the program ends, so references and iterators into it
    // stay valid. std::less<> lets find and contains take a string_view without building a
    // std::string. A new body must write the colour as a whole attribute value, "C" in double
    // quotes, because only that form is replaced. Marks that lie on a filled shape are written as
    // white and keep that colour whatever the caller asks for.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"line.3.horizontal.decrease",
         R"(<g stroke="C" stroke-width="2.2" stroke-linecap="round"><path d="M3 6h18M6.5 12h11M10 18h4"/></g>)"},
        {"folder",
         R"(<path d="M2.5 6.5a2 2 0 0 1 2-2h4.8l2 2.2h8.2a2 2 0 0 1 2 2v9.8a2 2 0 0 1-2 2h-15a2 2 0 0 1-2-2z" fill="none" stroke="C" stroke-width="1.9" stroke-linejoin="round"/>)"},
        {"square.and.arrow.up",
         R"(<g fill="none" stroke="C" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round"><path d="M8 9.5H6a1.5 1.5 0 0 0-1.5 1.5v8.5A1.5 1.5 0 0 0 6 21h12a1.5 1.5 0 0 0 1.5-1.5V11A1.5 1.5 0 0 0 18 9.5h-2"/><path d="M12 14.5V2.8M8.2 6.5 12 2.7l3.8 3.8"/></g>)"},
        {"exclamationmark.triangle.fill",
         R"(<path d="M10.3 3.3a2 2 0 0 1 3.4 0l8.4 14.6a2 2 0 0 1-1.7 3H3.6a2 2 0 0 1-1.7-3z" fill="C"/><path d="M12 8.5v5.5" stroke="white" stroke-width="2.2" stroke-linecap="round"/><circle cx="12" cy="17.4" r="1.3" fill="white"/>)"},
        {"exclamationmark.triangle",
         R"(<path d="M10.3 3.8a2 2 0 0 1 3.4 0l8 13.9a2 2 0 0 1-1.7 3H4a2 2 0 0 1-1.7-3z" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/><path d="M12 9v4.8" stroke="C" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="17" r="1.2" fill="C"/>)"},
        {"gearshape.fill",
         R"(<path fill="C" fill-rule="evenodd" d="M10.4 1.8h3.2l.5 2.7 1.7.7 2.3-1.6 2.3 2.3-1.6 2.3.7 1.7 2.7.5v3.2l-2.7.5-.7 1.7 1.6 2.3-2.3 2.3-2.3-1.6-1.7.7-.5 2.7h-3.2l-.5-2.7-1.7-.7-2.3 1.6-2.3-2.3 1.6-2.3-.7-1.7-2.7-.5v-3.2l2.7-.5.7-1.7-1.6-2.3 2.3-2.3 2.3 1.6 1.7-.7zM12 8.4a3.6 3.6 0 1 0 0 7.2 3.6 3.6 0 0 0 0-7.2z"/>)"},
        {"gearshape",
         R"(<path fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round" d="M10.6 2.5h2.8l.5 2.6 1.8.8 2.2-1.5 2 2-1.5 2.2.8 1.8 2.6.5v2.8l-2.6.5-.8 1.8 1.5 2.2-2 2-2.2-1.5-1.8.8-.5 2.6h-2.8l-.5-2.6-1.8-.8-2.2 1.5-2-2 1.5-2.2-.8-1.8-2.6-.5v-2.8l2.6-.5.8-1.8-1.5-2.2 2-2 2.2 1.5 1.8-.8z"/><circle cx="12" cy="12" r="3.3" fill="none" stroke="C" stroke-width="1.7"/>)"},
        {"checkmark.circle.fill",
         R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M7.2 12.4l3.2 3.2 6.4-7" fill="none" stroke="white" stroke-width="2.3" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"circle.dotted",
         R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2" stroke-dasharray="1.6 3.1" stroke-linecap="round"/>)"},
        {"1.circle",
         R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="C" stroke-width="1.8"/><path d="M10 8.8l2.6-1.8v10" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"2.circle",
         R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="C" stroke-width="1.8"/><path d="M9.2 9.3a2.9 2.9 0 0 1 5.7.5c0 1.5-1 2.4-2.3 3.5L9.2 16.8h6" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"arrow.up.right.square.fill",
         R"(<rect x="3" y="3" width="18" height="18" rx="4.5" fill="none" stroke="C" stroke-width="2"/><path d="M9 15l6-6M10 8.8h5.2V14" fill="none" stroke="C" stroke-width="2.1" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"info.circle",
         R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="C" stroke-width="1.8"/><path d="M12 10.8v6" stroke="C" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="7.6" r="1.3" fill="C"/>)"},
        {"photo.on.rectangle.angled",
         R"(<g fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"><rect x="6.5" y="5.5" width="15" height="12" rx="2"/><path d="M4.2 8.2 2.7 17a2 2 0 0 0 1.6 2.3l11 1.9"/><path d="M7 15.5l4-4 3 3 2-2 4.5 4.5"/></g><circle cx="17" cy="9.5" r="1.5" fill="C"/>)"},
        {"photo.badge.exclamationmark",
         R"(<g fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"><rect x="2.5" y="5" width="15" height="13" rx="2"/><path d="M3 16l4.5-4.5 3.5 3.5 2-2 4 4"/></g><circle cx="18.5" cy="6.5" r="4.5" fill="C"/><path d="M18.5 4.3v2.8" stroke="white" stroke-width="1.6" stroke-linecap="round"/><circle cx="18.5" cy="8.9" r=".9" fill="white"/>)"},
        {"externaldrive.badge.checkmark",
         R"(<g fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"><path d="M2.5 13.5 5 6.5a2 2 0 0 1 1.9-1.3h6.6"/><rect x="2.5" y="13.5" width="16" height="6" rx="2"/></g><circle cx="6.3" cy="16.5" r="1.1" fill="C"/><circle cx="18" cy="7.5" r="5" fill="C"/><path d="M15.8 7.6l1.5 1.5 2.9-3" fill="none" stroke="white" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"arrow.clockwise",
         R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M19.5 12a7.5 7.5 0 1 1-2.3-5.4"/><path d="M18.2 2.8v4.5h-4.5"/></g>)"},
        {"folder.badge.plus",
         R"(<path d="M2.5 6.5a2 2 0 0 1 2-2h4.8l2 2.2h8.2a2 2 0 0 1 2 2v9.8a2 2 0 0 1-2 2h-15a2 2 0 0 1-2-2z" fill="none" stroke="C" stroke-width="1.9" stroke-linejoin="round"/><path d="M12 10.5v6M9 13.5h6" stroke="C" stroke-width="1.9" stroke-linecap="round"/>)"},
        {"arrow.down.circle.fill",
         R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M12 6.8v9M8.2 12.4 12 16.2l3.8-3.8" fill="none" stroke="white" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"checkmark.circle",
         R"(<circle cx="12" cy="12" r="9.5" fill="none" stroke="C" stroke-width="1.8"/><path d="M7.6 12.3l3 3 5.8-6.4" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"power",
         R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round"><path d="M12 3v8.5"/><path d="M7.4 6.3a7.5 7.5 0 1 0 9.2 0"/></g>)"},
        {"paintpalette",
         R"(<path d="M12 3a9 9 0 0 0 0 18c1.4 0 2-.9 2-1.9 0-1.2-1-1.6-1-2.7 0-1 .8-1.9 2-1.9h2.2A3.8 3.8 0 0 0 21 10.7C21 6.4 17 3 12 3z" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/><circle cx="7.5" cy="11" r="1.4" fill="C"/><circle cx="10" cy="7.3" r="1.4" fill="C"/><circle cx="14.6" cy="7.3" r="1.4" fill="C"/>)"},
        {"trash",
         R"(<g fill="none" stroke="C" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M3.5 6.5h17M9 6.5V4.2h6v2.3"/><path d="M5.8 6.5l1 13.3a1.5 1.5 0 0 0 1.5 1.4h7.4a1.5 1.5 0 0 0 1.5-1.4l1-13.3"/><path d="M10 10.5v6.5M14 10.5v6.5"/></g>)"},
    };
    return table;
}

}  // namespace

// The way to tell an unknown name from a drawn one, since symbolPixmap answers both with a pixmap
// that is not null.
bool hasSymbol(std::string_view symbol) { return drawings().contains(symbol); }

// Wraps the body in an SVG document with a 24 by 24 view box and lets the renderer scale it to the
// whole pixmap. The size is in logical pixels.
QPixmap drawSymbolBody(std::string_view body, const QColor& color, int size, qreal devicePixelRatio) {
    // Physical pixels: size 16 at a ratio of 1.5 gives a pixmap 24 pixels wide, and 15 at 1.25
    // gives 18.75, rounded to 19.
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    // A new QPixmap has undefined contents, and the drawing leaves much of the square uncovered.
    pixmap.fill(Qt::transparent);
    // The length is passed because a string_view need not end in a null character.
    QString text = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
    // The quotes are part of the search text so that the curve command C inside path data
    // survives, as in the "paintpalette" body. HexRgb gives a form such as #10a050 without alpha;
    // the alpha is applied through the painter below.
    text.replace("\"C\"", "\"" + color.name(QColor::HexRgb) + "\"");
    const QString svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" height=\"24\">" +
                        text + "</svg>";
    QSvgRenderer renderer(svg.toUtf8());
    QPainter painter(&pixmap);
    // Carries the colour's alpha, so a colour with alpha 128 draws at about half strength. It
    // applies to the white marks as well as to the coloured shapes.
    painter.setOpacity(color.alphaF());
    renderer.render(&painter);
    // Painting has to finish before the pixmap is changed again and returned.
    painter.end();
    // Set only after drawing, so that the painter worked in physical pixels. From here on a 24
    // pixel pixmap with ratio 1.5 counts as 16 logical pixels wide in layouts.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

// Calls the maker at once for each size and does not keep it, so the maker may capture local
// variables by reference.
QIcon iconFromPixmaps(const std::function<QPixmap(int size)>& pixmapAt) {
    QIcon icon;
    // QIcon picks among these pixmaps and shrinks one when needed, but does not enlarge them, so
    // 32 is the largest size the icon can show sharply or at all.
    for (int size : {16, 20, 24, 32}) icon.addPixmap(pixmapAt(size));
    return icon;
}

// Looks the name up and passes its body on to drawSymbolBody; the match is exact and
// case-sensitive.
QPixmap symbolPixmap(std::string_view symbol, const QColor& color, int size, qreal devicePixelRatio) {
    auto it = drawings().find(symbol);
    if (it == drawings().end()) {
        // An unknown name gets a transparent pixmap instead of a null one. An icon made from it is
        // therefore blank, yet its isNull() is false.
        QPixmap empty(qRound(size * devicePixelRatio), qRound(size * devicePixelRatio));
        empty.fill(Qt::transparent);
        return empty;
    }
    return drawSymbolBody(it->second, color, size, devicePixelRatio);
}

// The colour is fixed when the icon is made, so a change of theme or palette needs a new icon.
QIcon symbolIcon(std::string_view symbol, const QColor& color) {
    // No ratio is passed, so the default of 1.0 holds and the pixmaps are exactly 16, 20, 24 and
    // 32 pixels wide.
    return iconFromPixmaps([&](int size) { return symbolPixmap(symbol, color, size); });
}

}  // namespace quillmere
