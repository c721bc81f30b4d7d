/*
 * Turns symbol names into pixmaps and icons. A name is looked up in a table of SVG fragments, the
 * requested colour is put into the fragment and QSvgRenderer paints it at the wanted size. Icons
 * come in two kinds: symbolIcon() with a QColor draws a fixed set of sizes at once and keeps that
 * colour, while the variant with a palette role draws on demand through PaletteIconEngine and
 * follows the application's palette. menuIcon() prefers an icon of the desktop's theme and falls
 * back to these drawings; useDesktopIconTheme() picks the theme it searches.
 */
#include "app/shell/widgets/symbol_icon.hpp"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QSettings>
#include <QSvgRenderer>

#include <map>
#include <string>
#include <utility>

namespace quillmere {

namespace {

// 24 × 24 drawings; "C" stands for the colour.
const std::map<std::string, std::string, std::less<>>& drawings() {
    // Built on the first call and shared afterwards. Each value is the inside of an svg element in
    // 24 × 24 coordinates. The colour mark must be the whole attribute value with its quotes, as
    // in stroke="C"; a curve command such as the C in "10.7C21 6.4" stays as it is. Parts marked
    // white stay white in every colour. std::less<> lets find() take a string_view without making
    // a std::string first.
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

        {"heart", R"(<path d="M12 20.2S3.2 14.8 3.2 8.9A4.6 4.6 0 0 1 12 6.6a4.6 4.6 0 0 1 8.8 2.3c0 5.9-8.8 11.3-8.8 11.3z" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/>)"},
        {"pencil", R"(<path d="M4 20l1-4.5L15.8 4.7a2 2 0 0 1 2.8 0l.7.7a2 2 0 0 1 0 2.8L8.5 19zM13.8 6.7l3.5 3.5" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/>)"},
        {"sparkles", R"(<g fill="C"><path d="M10 2.5l1.9 5.6 5.6 1.9-5.6 1.9L10 17.5l-1.9-5.6L2.5 10l5.6-1.9z"/><path d="M18 13.5l.9 2.6 2.6.9-2.6.9-.9 2.6-.9-2.6-2.6-.9 2.6-.9z"/></g>)"},
        {"arrow.up.forward.app", R"(<g fill="none" stroke="C" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"><path d="M10 4.5H6.5a2 2 0 0 0-2 2v11a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V14"/><path d="M13.5 4.5h6v6M19.5 4.5l-8 8"/></g>)"},
        {"doc",
         R"(<g fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"><path d="M6 2.8h8l4.8 4.8v12.6a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V3.8a1 1 0 0 1 1-1z"/><path d="M13.8 2.8v5h5"/></g>)"},
        {"doc.on.doc",
         R"(<g fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"><rect x="8.5" y="7.5" width="11" height="14" rx="1.5"/><path d="M15.5 7.5V4a1.5 1.5 0 0 0-1.5-1.5H6A1.5 1.5 0 0 0 4.5 4v11.5A1.5 1.5 0 0 0 6 17h2.5"/></g>)"},
        {"arrow.right.doc.on.clipboard",
         R"(<g fill="none" stroke="C" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"><path d="M14 3.5h4a1.5 1.5 0 0 1 1.5 1.5v14.5A1.5 1.5 0 0 1 18 21H6a1.5 1.5 0 0 1-1.5-1.5V15"/><path d="M2.5 10.5h10M9 7l3.5 3.5L9 14"/><rect x="8.5" y="2" width="5.5" height="3" rx="1"/></g>)"},
        {"pencil.line",
         R"(<path d="M4 16.5l.9-3.9 9.5-9.5a1.8 1.8 0 0 1 2.5 0l.6.6a1.8 1.8 0 0 1 0 2.5l-9.5 9.5zM12.6 4.9l3.1 3.1" fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"/><path d="M3 21h18" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        {"tag",
         R"(<path d="M3 4.5A1.5 1.5 0 0 1 4.5 3h6.9a1.5 1.5 0 0 1 1 .4l8.2 8.2a1.5 1.5 0 0 1 0 2.1l-6.9 6.9a1.5 1.5 0 0 1-2.1 0l-8.2-8.2a1.5 1.5 0 0 1-.4-1z" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/><circle cx="7.8" cy="7.8" r="1.6" fill="C"/>)"},
        {"bookmark",
         R"(<path d="M6.5 3h11a1 1 0 0 1 1 1v17l-6.5-4.6L5.5 21V4a1 1 0 0 1 1-1z" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/>)"},
        {"bookmark.badge.plus",
         R"(<path d="M12.5 3h-6a1 1 0 0 0-1 1v17l6.5-4.6 6.5 4.6v-8" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round" stroke-linecap="round"/><path d="M18 2.5v7M14.5 6h7" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)"},
        {"folder.fill",
         R"(<path d="M2.5 6.5a2 2 0 0 1 2-2h4.8l2 2.2h8.2a2 2 0 0 1 2 2v9.8a2 2 0 0 1-2 2h-15a2 2 0 0 1-2-2z" fill="C"/>)"},
        {"rectangle.stack",
         R"(<g fill="none" stroke="C" stroke-width="1.7" stroke-linejoin="round"><rect x="3" y="8.5" width="18" height="12.5" rx="2"/><path d="M5.5 5.5h13M8 2.8h8" stroke-linecap="round"/></g>)"},
        {"rectangle.split.2x1",
         R"(<g fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"><rect x="2.5" y="4.5" width="19" height="15" rx="2"/><path d="M12 4.5v15"/></g>)"},
        {"arrow.right",
         R"(<path d="M4 12h15.5M13.5 6l6 6-6 6" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"arrow.left",
         R"(<path d="M20 12H4.5M10.5 6l-6 6 6 6" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
        {"arrow.up",
         R"(<path d="M12 20V4.5M6 10.5l6-6 6 6" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
    };
    return table;
}

// Freedesktop icon names of the symbols that the menus show, looked up in the desktop's theme.
const std::map<std::string, const char*, std::less<>>& themeNames() {
    // Several symbols may share one theme icon. "plus.app" and "photo.on.rectangle" stand here
    // without a drawing of their own: if the theme lacks their icon, the first ends as an empty
    // icon and menuIcon() replaces the second by a similar drawing.
    static const std::map<std::string, const char*, std::less<>> table = {
        {"folder", "folder-open"}, {"folder.fill", "folder-open"}, {"doc", "document-open"},
        {"arrow.up.forward.app", "document-open"}, {"pencil", "edit-rename"}, {"pencil.line", "edit-rename"},
        {"doc.on.doc", "edit-copy"}, {"arrow.right.doc.on.clipboard", "edit-cut"}, {"folder.badge.plus", "folder-new"},
        {"trash", "user-trash"}, {"heart", "emblem-favorite"}, {"bookmark", "bookmark-new"},
        {"bookmark.badge.plus", "bookmark-new"}, {"arrow.clockwise", "view-refresh"}, {"arrow.up", "go-up"},
        {"arrow.right", "go-next"}, {"arrow.left", "go-previous"}, {"plus.app", "list-add"},
        {"exclamationmark.triangle", "dialog-warning"}, {"exclamationmark.triangle.fill", "dialog-warning"},
        {"gearshape", "preferences-system"}, {"power", "application-exit"}, {"info.circle", "help-about"},
        {"photo.on.rectangle", "folder-pictures"},
    };
    return table;
}

}  // namespace

bool hasSymbol(std::string_view symbol) { return drawings().contains(symbol); }

// Paints one fragment into a square pixmap; symbolPixmap() sends each symbol it finds through
// here. size is in logical pixels: 16 at a ratio of 1.25 gives 20 real pixels, at a ratio of 2 it
// gives 32.
QPixmap drawSymbolBody(std::string_view body, const QColor& color, int size, qreal devicePixelRatio) {
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QString text = QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size()));
    // The quotes belong to the search text, so only whole attribute values change: with pure red,
    // fill="C" becomes fill="#ff0000". HexRgb leaves the alpha out; it is applied as painter
    // opacity below.
    text.replace("\"C\"", "\"" + color.name(QColor::HexRgb) + "\"");
    const QString svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" height=\"24\">" +
                        text + "</svg>";
    QSvgRenderer renderer(svg.toUtf8());
    QPainter painter(&pixmap);
    // Gives the drawing the colour's transparency as a whole: an alpha of 128 is an opacity of
    // about 0.5, and the white parts fade along with the rest.
    painter.setOpacity(color.alphaF());
    // With no target rectangle the renderer fills the painter's viewport, so the 24 units of the
    // view box are scaled to the pixmap's side, by about 1.33 for 32 pixels.
    renderer.render(&painter);
    painter.end();
    // Set after painting, so that the painter above worked in real pixels. From here on a 32 pixel
    // pixmap with a ratio of 2 counts as 16 × 16.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

// Calls pixmapAt once for each size before returning, so a caller's lambda may capture by
// reference. QIcon then picks the best fitting pixmap for a request and scales down when it has
// to.
QIcon iconFromPixmaps(const std::function<QPixmap(int size)>& pixmapAt) {
    QIcon icon;
    for (int size : {16, 20, 24, 32}) icon.addPixmap(pixmapAt(size));
    return icon;
}

QPixmap symbolPixmap(std::string_view symbol, const QColor& color, int size, qreal devicePixelRatio) {
    auto it = drawings().find(symbol);
    if (it == drawings().end()) {
        // An unknown symbol gives a transparent pixmap of the same size as a drawn one, so it
        // leaves a gap and the layout does not shift.
        QPixmap empty(qRound(size * devicePixelRatio), qRound(size * devicePixelRatio));
        empty.fill(Qt::transparent);
        return empty;
    }
    return drawSymbolBody(it->second, color, size, devicePixelRatio);
}

// The colour is fixed when the icon is made. After a palette change the icon has to be made again,
// which the overload taking a colour role avoids.
QIcon symbolIcon(std::string_view symbol, const QColor& color) {
    return iconFromPixmaps([&](int size) { return symbolPixmap(symbol, color, size); });
}

namespace {

// Draws in the colour the application's palette has for a role at the time of drawing; the pixmaps
// drawn are kept by colour and size, so a change of palette draws new ones.
class PaletteIconEngine : public QIconEngine {
public:
    using Draw = std::function<QPixmap(const QColor&, int)>;
    PaletteIconEngine(Draw draw, QPalette::ColorRole role) : draw_(std::move(draw)), role_(role) {}

    // Disabled icons take the colour from the palette's disabled group, all other modes from the
    // active one; the state does not matter. The palette is read on each call, so the next drawing
    // after a palette change gets the new colour without a notification.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = QApplication::palette();
        const QColor color = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, role_);
        // The drawing is square, so the shorter side counts: 20 × 16 gives 16. An empty size still
        // gives 1, as a painter cannot work on a null pixmap.
        const int side = std::max(1, std::min(size.width(), size.height()));
        const auto key = std::make_pair(color.rgba(), side);
        if (auto found = drawn_.find(key); found != drawn_.end()) return found->second;
        // Keeps the cache small when sizes or palettes keep changing: with 17 entries the next new
        // pixmap empties it first, so it never holds more than 17.
        if (drawn_.size() > 16) drawn_.clear();
        QPixmap pixmap = draw_(color, side);
        pixmap.setDevicePixelRatio(1.0);
        drawn_.emplace(key, pixmap);
        return pixmap;
    }

    // Asks for as many pixels as the target really has: a 16 × 16 rectangle at a ratio of 2 gets a
    // 32 pixel pixmap, which drawPixmap() fits into the logical rectangle, so it stays sharp.
    // Without a device the ratio is taken as 1.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap drawn = pixmap(rect.size() * ratio, mode, state);
        painter->drawPixmap(rect, drawn);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    // The copy starts with an empty cache and draws its own pixmaps; the caller, usually a
    // detaching QIcon, owns it.
    QIconEngine* clone() const override { return new PaletteIconEngine(draw_, role_); }
    QString key() const override { return QStringLiteral("quillmere.palette"); }

private:
    Draw draw_;
    QPalette::ColorRole role_;
    std::map<std::pair<QRgb, int>, QPixmap> drawn_;
};

}  // namespace

// The theme icon is used only if hasThemeIcon() confirms it, because a symbol with an entry in the
// table may still be lacking in the desktop's theme. Next comes the symbol's own drawing in the
// palette's text colour, then the substitute for "photo.on.rectangle"; any other name gives a null
// icon.
QIcon menuIcon(std::string_view symbol) {
    if (auto found = themeNames().find(symbol); found != themeNames().end() && QIcon::hasThemeIcon(found->second)) {
        return QIcon::fromTheme(found->second);
    }
    if (hasSymbol(symbol)) return symbolIcon(symbol, QPalette::WindowText);
    if (symbol == "photo.on.rectangle") return symbolIcon("photo.on.rectangle.angled", QPalette::WindowText);
    return {};
}

// A filled circle with a darker outline, in a colour that stays fixed. The margin is 15 % of the
// size: at 20 pixels that is 3 on each side and a circle 14 across.
QIcon swatchIcon(const QColor& color) {
    return iconFromPixmaps([&](int size) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color.darker(130), 1));
        painter.setBrush(color);
        const qreal inset = size * 0.15;
        painter.drawEllipse(QRectF(inset, inset, size - 2 * inset, size - 2 * inset));
        return pixmap;
    });
}

// Chooses an icon theme when Qt's current one is empty or hicolor, the common freedesktop
// fallback. The GTK 3 setting is tried first, then Adwaita; if neither is installed, the theme
// name stays as it was.
void useDesktopIconTheme() {
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != QLatin1String("hicolor")) return;
    QString wanted;
    // An unset variable and an empty one are treated alike: both lead to .config in the home
    // directory.
    const QString config = qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") ? QDir::homePath() + "/.config"
                                                                          : qEnvironmentVariable("XDG_CONFIG_HOME");
    QSettings gtk(config + "/gtk-3.0/settings.ini", QSettings::IniFormat);
    // Reads the key from the [Settings] group; a missing file or key gives an empty name, which
    // installed() rejects.
    wanted = gtk.value("Settings/gtk-icon-theme-name").toString();
    const auto installed = [](const QString& name) {
        if (name.isEmpty()) return false;
        // A theme counts as installed when one of Qt's search paths holds its index.theme; the
        // directory alone is not enough.
        for (const QString& dir : QIcon::themeSearchPaths()) {
            if (QFileInfo::exists(dir + "/" + name + "/index.theme")) return true;
        }
        return false;
    };
    if (!installed(wanted)) wanted = QStringLiteral("Adwaita");
    if (installed(wanted)) QIcon::setThemeName(wanted);
}

// The QIcon takes over the engine. draw is called later, whenever a size or colour is first
// needed, so unlike the lambda for iconFromPixmaps() it must own what it uses.
QIcon paletteIcon(std::function<QPixmap(const QColor& color, int pixels)> draw, QPalette::ColorRole role) {
    return QIcon(new PaletteIconEngine(std::move(draw), role));
}

QIcon symbolIcon(std::string_view symbol, QPalette::ColorRole role) {
    // The name is copied into a string, because the characters behind the string_view may be gone
    // by the time the icon is drawn.
    return paletteIcon([name = std::string(symbol)](const QColor& color, int pixels) {
        return symbolPixmap(name, color, pixels);
    }, role);
}

}  // namespace quillmere
