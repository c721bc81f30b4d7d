/*
 * Paints clickable tiles that preset the photo search to a folder, and lays them out in a grid.
 * quickFilterTiles() supplies texts, symbols, tints and folders, and quickFilterGrid() turns every
 * entry into a tile whose click hands its folder to the callback. The enabled state is read from
 * the model's authorization when a tile is built and again on authorizationChanged. A tile keeps
 * its own hover flag, which paintEvent combines with the enabled state through highlighted().
 * openQuickFilter() stores the folder in the model and then opens the search scene.
 */
#include "app/search/widgets/quick_filter_tiles.hpp"

#include "app/shell/widgets/qt_text.hpp"

#include <QEnterEvent>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/search/widgets/search_symbols.hpp"
#include "app/shell/quillmere_model.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/scene_registry.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace {


QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
}

}  // namespace

QuickFilterTile::QuickFilterTile(QString title, QString subtitle, std::string symbol, QColor tint, bool external,
                                 bool disabled, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), subtitle_(std::move(subtitle)), symbol_(std::move(symbol)), tint_(tint),
      external_(external), hovered_(false) {
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(subtitle_);
    setEnabled(!disabled);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Calling an empty std::function throws, so none is connected. The tile is the context object,
    // so the connection and the stored action go away with it.
    if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QSize QuickFilterTile::sizeHint() const {
    QFontMetrics fm(font());
    // Two text lines plus 22 pixels, with a floor that leaves 10 pixels above and below the 32
    // pixel badge: a line height of 14 gives 50, raised to 52, and 17 gives 56.
    return QSize(220, std::max(52, fm.height() * 2 + 22));
}

// The tiny width lets the columns shrink far below the preferred 220, since paintEvent elides the
// texts. The height stays, because both text lines need it.
QSize QuickFilterTile::minimumSizeHint() const { return QSize(10, sizeHint().height()); }

void QuickFilterTile::enterEvent(QEnterEvent* e) {
    // The flag is kept apart from the enabled state; highlighted() joins them, so disabling a tile
    // under the pointer drops the highlight without touching the flag.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void QuickFilterTile::leaveEvent(QEvent* e) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void QuickFilterTile::changeEvent(QEvent* e) {
    QAbstractButton::changeEvent(e);
    if (e->type() == QEvent::EnabledChange || e->type() == QEvent::PaletteChange) update();
}

void QuickFilterTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.52);
    // Half a pixel in on each side keeps the whole 1 pixel outline inside the widget and sharp.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 13, 13);
    const QColor text = palette().color(QPalette::WindowText);
    p.fillPath(shape, highlighted() ? withAlpha(tint_, 0.08) : palette().color(QPalette::Base));
    p.setPen(QPen(highlighted() ? withAlpha(tint_, 0.35) : withAlpha(text, 0.08), 1));
    p.drawPath(shape);

    // The badge.
    const QRectF badge(12, (height() - 32) / 2.0, 32, 32);
    QLinearGradient fill(badge.topLeft(), badge.bottomRight());
    fill.setColorAt(0, withAlpha(tint_, 0.2));
    fill.setColorAt(1, withAlpha(tint_, 0.1));
    QPainterPath badgeShape;
    badgeShape.addRoundedRect(badge, 9, 9);
    p.fillPath(badgeShape, fill);
    const qreal dpr = devicePixelRatioF();
    // The target is in logical pixels, the source in the pixmap's own: at a ratio of 2, 32 by 32
    // source pixels fill 16 by 16.
    p.drawPixmap(QRectF(badge.center().x() - 8, badge.center().y() - 8, 16, 16),
                 searchSymbolPixmap(symbol_, tint_, 16, dpr), QRectF(0, 0, 16 * dpr, 16 * dpr));

    // Title and subtitle, one line each.
    const int markSize = 12;
    const int textLeft = int(badge.right()) + 11;
    // Leaves room for the mark, its margin and a gap. In a 220 pixel tile the text runs from 55 to
    // 190; in a very narrow one the difference turns negative, hence the clamps to 0 below.
    const int textRight = width() - 12 - markSize - 2 - 4;
    QFont titleFont = font();
    titleFont.setWeight(QFont::DemiBold);
    QFont subtitleFont = font();
    // pointSizeF() is -1 for a font sized in pixels; the floor of 7 covers that too.
    subtitleFont.setPointSizeF(std::max(7.0, font().pointSizeF() - 2));
    QFontMetrics tm(titleFont), sm(subtitleFont);
    const int block = tm.height() + 1 + sm.height();
    const int top = (height() - block) / 2;
    p.setFont(titleFont);
    p.setPen(text);
    p.drawText(QRect(textLeft, top, std::max(0, textRight - textLeft), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(this->text(), Qt::ElideRight, std::max(0, textRight - textLeft)));
    p.setFont(subtitleFont);
    p.setPen(withAlpha(text, 0.6));
    p.drawText(QRect(textLeft, top + tm.height() + 1, std::max(0, textRight - textLeft), sm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, sm.elidedText(subtitle_, Qt::ElideRight, std::max(0, textRight - textLeft)));

    // The trailing mark.
    p.drawPixmap(QRectF(width() - 12 - markSize, (height() - markSize) / 2.0, markSize, markSize),
                 searchSymbolPixmap(external_ ? "arrow.up.right" : "chevron.right", withAlpha(text, 0.35), markSize, dpr),
                 QRectF(0, 0, markSize * dpr, markSize * dpr));
}

std::vector<QuickFilterTileSpec> quickFilterTiles() {
    // The order decides the place in the grid. The texts go through tr8 when the tiles are built.
    return {
        {"Oblíbené", "Otevřít ve filtrech", "heart.fill", QColor(255, 45, 85), PhotoFolder::favorites()},
        {"Nedávno přidané", "Otevřít ve filtrech", "clock.fill", toQColor(brandEmerald()), PhotoFolder::recent()},
        {"Nedávno upravené", "Otevřít ve filtrech", "slider.horizontal.3", QColor(0, 122, 255), PhotoFolder::edited()},
        {"Videa", "Všechny videoklipy", "film.fill", QColor(255, 149, 0), PhotoFolder::videos()},
        {"Snímky obrazovky", "Screenshoty a podklady", "macwindow", QColor(175, 82, 222), PhotoFolder::screenshots()},
        {"Místa s GPS", "Fotky s polohou a mapou", "map.fill", QColor(48, 176, 199), PhotoFolder::places()},
    };
}

bool photosAccessGranted(const QuillmereModel& model) { return accessGranted(model.authorization()); }

QWidget* quickFilterGrid(QuillmereModel& model, std::function<void(const PhotoFolder&)> openQuickFilter) {
    // Created without a parent, so the caller has to place it in a widget or delete it.
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("quickFilterGrid"));
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(10);
    std::vector<QuickFilterTile*> tiles;
    int i = 0;
    for (const auto& spec : quickFilterTiles()) {
        // Copied for the closure, because the vector that spec refers to is gone after the loop.
        const PhotoFolder folder = spec.folder;
        auto* tile = new QuickFilterTile(tr8(spec.title), tr8(spec.subtitle), spec.symbol, spec.tint, false,
                                         !photosAccessGranted(model), [openQuickFilter, folder] { openQuickFilter(folder); });
        tile->setObjectName(QString::fromStdString("quickFilter-" + folder.itemIdentifier()));
        // Index 4 lands in row 1, column 1. Adding the tile also makes the grid its parent.
        layout->addWidget(tile, i / 3, i % 3);
        layout->setColumnStretch(i % 3, 1);
        tiles.push_back(tile);
        ++i;
    }
    // With the grid as context the connection ends with it, so the raw tile pointers are not used
    // after the tiles are deleted.
    QObject::connect(&model, &QuillmereModel::authorizationChanged, grid, [&model, tiles] {
        for (auto* tile : tiles) tile->setEnabled(photosAccessGranted(model));
    });
    return grid;
}

void openQuickFilter(QuillmereModel& model, SceneRegistry& scenes, const PhotoFolder& folder) {
    // Set before opening, so the scene finds the new scope in the model.
    model.setSearchFolder(folder);
    scenes.open(kPhotoSearchScene);
}

}  // namespace quillmere
