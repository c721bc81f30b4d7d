/*
 * Draws a world map with the results as pins and handles panning, zooming and picking. Everything
 * on screen follows from camera_: its centre is in fractions of the world and worldSize is the
 * world's width in pixels. setMarkers projects the coordinates once; groups() then turns the
 * points into pins for the current camera, and painting and hit testing both call it, so clicks
 * meet what is drawn. fitted_ tells whether the camera is settled: new markers clear it, and the
 * next fit, a movement or setCamera sets it. The base images are shared by all map views.
 */
#include "app/search/widgets/search_map_view.hpp"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>
#include <numeric>
#include <mutex>

#include "platform/core/logger.hpp"

namespace quillmere {

namespace {

constexpr double kFitPadding = 48;
constexpr double kGraticuleSpacing = 90;
constexpr double kScaleBarMaxPixels = 120;
constexpr int kMercatorSize = 2048;
// Limits a title's width, and also sets how far beyond the left and right edges groups() still
// keeps a pin.
constexpr double kLabelMaxWidth = 170;

// Fills the view first, so it shows wherever no base image is drawn.
const QColor kSea(168, 196, 222);

// Stays empty when the image could not be loaded; the map is then drawn without its base.
struct BaseLevels {
    std::vector<QImage> levels;  // largest first, each half the size of the one before
};

QImage reprojectToMercator(const QImage& source) {
    // In this format a scan line is an array of QRgb, which the casts below rely on.
    QImage equirect = source.convertToFormat(QImage::Format_RGB32);
    const int size = kMercatorSize;
    QImage mercator(size, size, QImage::Format_RGB32);
    // Brought to the output's width first, so column x is the same in both images; a source of
    // 4096 by 2048 becomes 2048 by 1024.
    QImage scaledSource = equirect.width() == size ? equirect
                                                   : equirect.scaled(size, equirect.height() * size / equirect.width(),
                                                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int srcH = scaledSource.height();
    // The projections agree on x, so every output row is a blend of two source rows.
    for (int row = 0; row < size; ++row) {
        double srcRow = equirectangularRowForMercatorRow(row, size, srcH);
        // Keeps the first and last output rows inside the source; r1 is held at the last row for
        // the same reason.
        srcRow = std::clamp(srcRow, 0.0, double(srcH - 1));
        int r0 = int(std::floor(srcRow));
        int r1 = std::min(r0 + 1, srcH - 1);
        // Weights in 256ths: source row 10.25 gives rows 10 and 11 with w1 = 64 and w0 = 192. They
        // always add up to 256, so the shift by 8 gives the mean and no channel passes 255.
        unsigned w1 = unsigned(std::lround((srcRow - r0) * 256));
        unsigned w0 = 256 - w1;
        const QRgb* a = reinterpret_cast<const QRgb*>(scaledSource.constScanLine(r0));
        const QRgb* b = reinterpret_cast<const QRgb*>(scaledSource.constScanLine(r1));
        QRgb* out = reinterpret_cast<QRgb*>(mercator.scanLine(row));
        for (int x = 0; x < size; ++x) {
            QRgb pa = a[x], pb = b[x];
            out[x] = qRgb(int((qRed(pa) * w0 + qRed(pb) * w1) >> 8), int((qGreen(pa) * w0 + qGreen(pb) * w1) >> 8),
                          int((qBlue(pa) * w0 + qBlue(pb) * w1) >> 8));
        }
    }
    return mercator;
}

// The first call loads and reprojects the image and waits for it; later calls only return the
// result. A failed load is final for the process and is logged once.
const BaseLevels& baseLevels() {
    static BaseLevels levels;
    static std::once_flag once;
    std::call_once(once, [] {
        QImage world(QStringLiteral(QUILLMERE_WORLD_IMAGE));
        if (world.isNull()) {
            platform::Logger("cz.kelvo.quillmere", "catalog")
                .error("Map base image missing: %{public}s", QUILLMERE_WORLD_IMAGE);
            return;
        }
        QImage level = reprojectToMercator(world);
        // Keeps widths 2048, 1024, 512, 256 and 128; the 64 made last ends the loop and is not
        // stored.
        while (level.width() >= 128) {
            levels.levels.push_back(level);
            level = level.scaled(level.width() / 2, level.height() / 2, Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
        }
    });
    return levels;
}

QString scaleText(const MapScaleBar& bar) {
    QLocale locale;
    // At most six significant digits, written the way of the locale: 0.5 reads "0,5" in Czech.
    return locale.toString(bar.value, 'g', 6) + QStringLiteral(" ") + QString::fromStdString(bar.unit);
}

}  // namespace

SearchMapView::SearchMapView(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the widget before painting, so paintEvent must cover every pixel; its
    // first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    setMinimumSize(200, 160);
    setAccessibleName(tr("Mapa výsledků"));
    // Fires 180 ms after the last movement and repaints once with smooth scaling.
    restTimer_ = new QTimer(this);
    restTimer_->setSingleShot(true);
    restTimer_->setInterval(180);
    connect(restTimer_, &QTimer::timeout, this, [this] {
        interacting_ = false;
        update();
    });
}

void SearchMapView::moved() {
    // The person has chosen a view, so no automatic fit may replace it. Starting a running timer
    // begins its wait again, so a long drag ends in one smooth repaint.
    fitted_ = true;
    interacting_ = true;
    restTimer_->start();
    update();
}

void SearchMapView::panBy(double dx, double dy) {
    camera_ = panCamera(camera_, viewSize(), dx, dy);
    moved();
}

void SearchMapView::zoomAt(QPointF point, double factor) {
    camera_ = zoomCamera(camera_, viewSize(), point.x(), point.y(), factor);
    moved();
}

// Used both for measuring and for drawing, so the widths from prepareLabels match the text drawn
// later. A font set in pixels reports a point size of -1 and gets the minimum of 7.
static QFont labelFontOf(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(std::max(7.0, base.pointSizeF() - 1));
    f.setWeight(QFont::DemiBold);
    return f;
}

// Fills three lists parallel to markers_, so it must run again whenever the markers or the font
// change. The sprites start out null and are drawn when first shown.
void SearchMapView::prepareLabels() {
    QFontMetricsF metrics(labelFontOf(font()));
    labels_.clear();
    labelWidths_.clear();
    labelSprites_.assign(markers_.size(), QPixmap());
    for (const auto& m : markers_) {
        QString text = metrics.elidedText(QString::fromStdString(m.title), Qt::ElideMiddle, kLabelMaxWidth);
        // Four pixels of room on each side of the text.
        labelWidths_.push_back(metrics.horizontalAdvance(text) + 8);
        labels_.push_back(std::move(text));
    }
}

const QImage& SearchMapView::baseImage() {
    // Static, so the returned reference stays valid when there is no base image.
    static const QImage none;
    const auto& levels = baseLevels();
    return levels.levels.empty() ? none : levels.levels.front();
}

void SearchMapView::setMarkers(std::vector<SearchMapMarker> markers) {
    markers_ = std::move(markers);
    // points_ and the label lists keep the order of markers_: one index serves them all.
    points_.clear();
    points_.reserve(markers_.size());
    for (const auto& m : markers_) points_.push_back(projectToMap(m.coordinate));
    prepareLabels();
    // New results are framed anew. If the widget is hidden now, the flag stays false and the fit
    // happens once it is shown.
    fitted_ = false;
    fitIfNeeded();
    update();
}

void SearchMapView::setCamera(const MapCamera& camera) {
    camera_ = clampCamera(camera, viewSize());
    // Counts as settled, so the first show does not replace this camera with a fit.
    fitted_ = true;
    update();
}

MapSize SearchMapView::viewSize() const { return {double(width()), double(height())}; }

QPointF SearchMapView::markerPosition(std::size_t index) const {
    double sx = 0, sy = 0;
    // An index out of range gives (0, 0).
    if (index < points_.size()) mapToScreen(camera_, viewSize(), points_[index], sx, sy);
    return {sx, sy};
}

int SearchMapView::markerAt(QPointF point) const {
    const int group = groupAt(point);
    // The first member stands for the group, the same one whose title its label carries.
    return group < 0 ? -1 : int(groups()[std::size_t(group)].members.front());
}

namespace {

// Markers whose pins stand closer than this on screen are one marker.
constexpr double kGroupRadius = 14;

// The tip is near the bottom edge: a tip at (100, 100) gives x from 91 to 109 and y from 74 to
// 102. Hit testing and label placing share this box.
QRectF pinRect(QPointF tip) { return {tip.x() - 9, tip.y() - 26, 18, 28}; }

}  // namespace

// Worked out anew from the camera on each call, so an index into the result holds only until the
// camera, the size or the markers change.
std::vector<SearchMapView::Group> SearchMapView::groups() const {
    const double w = width(), h = height();
    const double ws = camera_.worldSize;
    std::vector<MapPoint> tips;
    std::vector<std::size_t> markerOf;
    for (std::size_t i = 0; i < points_.size(); ++i) {
        double sx, sy;
        mapToScreen(camera_, viewSize(), points_[i], sx, sy);
        // When the whole world is narrower than the view, a marker shows in every copy.
        const double first = sx - std::ceil(sx / ws) * ws;
        // `first` lies at or less than one world left of the edge. With a world of 500, a view of
        // 1200 and sx = 700 it is -300, and the loop visits -300, 200, 700 and 1200; the first is
        // then dropped as too far out.
        for (double x = first; x < w + ws; x += ws) {
            // The margins keep a pin whose tip is outside while its label or its body still
            // reaches in: the image of a selected pin starts 29 × 1.3, about 38, pixels above the
            // tip.
            if (x < -kLabelMaxWidth || x > w + kLabelMaxWidth || sy < -40 || sy > h + 40) continue;
            tips.push_back({x, sy});
            markerOf.push_back(i);
        }
    }
    std::vector<Group> out;
    // The groups hold indices into `tips`, where a marker can occur several times; markerOf leads
    // back to the marker.
    for (const auto& together : groupNearbyPoints(tips, kGroupRadius)) {
        Group group;
        group.tip = QPointF(tips[together.front()].x, tips[together.front()].y);
        for (std::size_t t : together) {
            const std::size_t m = markerOf[t];
            group.members.push_back(m);
            // One selected member is enough to make the whole group selected.
            group.selected = group.selected || selection_.contains(markers_[m].id);
        }
        out.push_back(std::move(group));
    }
    return out;
}

int SearchMapView::groupAt(QPointF point) const {
    const auto all = groups();
    // The selected markers are drawn on top, then the later ones: search in that order.
    for (bool selected : {true, false}) {
        for (int i = int(all.size()) - 1; i >= 0; --i) {
            if (all[std::size_t(i)].selected == selected && pinRect(all[std::size_t(i)].tip).contains(point)) return i;
        }
    }
    return -1;
}

void SearchMapView::setSelection(std::set<std::string> ids) {
    // An unchanged selection costs no repaint.
    if (ids == selection_) return;
    selection_ = std::move(ids);
    update();
}

void SearchMapView::fitIfNeeded() {
    // Called from setMarkers, the show, resize and paint events; the first call that finds the
    // widget visible and with a size does the fit. Without a size there is nothing to fit into.
    if (fitted_ || width() <= 0 || height() <= 0 || !isVisible()) return;
    // Titles stand centred under their pins, so the sides keep room for half a title more.
    MapSize view = viewSize();
    // 85 pixels a side, or a sixth of a narrow view: at a width of 300 it is 50, which leaves 200
    // for the pins. The clamp below takes the full size, since the map is drawn over all of it.
    const double titleRoom = std::min(kLabelMaxWidth / 2, view.width / 6);
    camera_ = clampCamera(fitCamera(points_, {view.width - 2 * titleRoom, view.height}, kFitPadding), view);
    fitted_ = true;
}

void SearchMapView::resizeEvent(QResizeEvent*) {
    // A settled camera is only brought back within its limits; resizing does not frame the results
    // again.
    if (fitted_) {
        camera_ = clampCamera(camera_, viewSize());
    } else {
        fitIfNeeded();
    }
}

void SearchMapView::showEvent(QShowEvent*) { fitIfNeeded(); }

// Painted from the bottom up: the map, its lines, the markers, then the arrow and the scale bar,
// which stay readable over any pin.
void SearchMapView::paintEvent(QPaintEvent*) {
    fitIfNeeded();
    QPainter painter(this);
    painter.fillRect(rect(), kSea);
    drawBase(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    drawGraticule(painter);
    drawMarkers(painter);
    drawNorthArrow(painter);
    drawScaleBar(painter);
}

void SearchMapView::drawBase(QPainter& painter) {
    const auto& levels = baseLevels().levels;
    if (levels.empty()) return;
    const double ws = camera_.worldSize;
    // The smallest level that is still at least as large as the world on screen.
    const QImage* image = &levels.front();
    // The levels shrink, so the last one that passes is the smallest that is large enough: a world
    // of 700 takes 1024. Beyond 2048 none passes, and the largest is enlarged.
    for (const auto& level : levels) {
        if (level.width() >= ws) image = &level;
    }
    const double imageSize = image->width();
    const double pixel = ws / imageSize;  // screen size of one image pixel
    const double w = width(), h = height();
    const double top = h / 2 - camera_.center.y * ws;
    // The world repeats sideways, and k numbers its copies. With the centre at 0.5, a view of 1200
    // and a world of 500, k runs from -1 to 1.
    const double firstWorld = std::floor(camera_.center.x - w / 2 / ws);
    const double lastWorld = std::floor(camera_.center.x + w / 2 / ws);
    // Smooth scaling costs most while the map moves; it comes back when the map rests.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, ws > imageSize * 0.75 && !interacting_);
    for (double k = firstWorld; k <= lastWorld; ++k) {
        const double left = w / 2 + (k - camera_.center.x) * ws;
        // Only the image pixels that reach into the view, widened to whole pixels so that the
        // drawing stays exact however far the map is zoomed in.
        double sx0 = std::floor(std::max(0.0, (0 - left) / pixel));
        double sx1 = std::ceil(std::min(imageSize, (w - left) / pixel));
        double sy0 = std::floor(std::max(0.0, (0 - top) / pixel));
        double sy1 = std::ceil(std::min(imageSize, (h - top) / pixel));
        // This copy does not reach into the view.
        if (sx1 <= sx0 || sy1 <= sy0) continue;
        QRectF source(sx0, sy0, sx1 - sx0, sy1 - sy0);
        // Computed from the rounded source, so it may begin outside the widget: with left = -10
        // and pixel = 4 the source starts at 2 and the target at -2. The painter clips the rest,
        // and the picture does not shift.
        QRectF target(left + sx0 * pixel, top + sy0 * pixel, (sx1 - sx0) * pixel, (sy1 - sy0) * pixel);
        painter.drawImage(target, *image, source);
    }
}

void SearchMapView::drawGraticule(QPainter& painter) {
    MapGraticule g = visibleGraticule(camera_, viewSize(), kGraticuleSpacing);
    QPen pen(QColor(255, 255, 255, 90), 1);
    // The line width does not follow the painter's scale.
    pen.setCosmetic(true);
    painter.setPen(pen);
    const double w = width(), h = height();
    for (double x : g.meridianX) {
        // The positions are in the same world fractions as the camera's centre. Straight lines are
        // enough, because meridians and parallels are straight in this projection.
        double sx = w / 2 + (x - camera_.center.x) * camera_.worldSize;
        painter.drawLine(QPointF(sx, 0), QPointF(sx, h));
    }
    for (double y : g.parallelY) {
        double sy = h / 2 + (y - camera_.center.y) * camera_.worldSize;
        painter.drawLine(QPointF(0, sy), QPointF(w, sy));
    }
}

namespace {

// The pin: a drop with a white rim and a white dot in its head, pointing at (0, 0) scaled by `scale`.
QPixmap drawPin(const QColor& fill, qreal scale, qreal ratio) {
    // The size is in device pixels: the larger pin at ratio 2 takes 62 by 83. Once the ratio is
    // set, the drawing below goes on in logical units.
    QPixmap pin(qRound(24 * scale * ratio), qRound(32 * scale * ratio));
    pin.setDevicePixelRatio(ratio);
    pin.fill(Qt::transparent);
    QPainter p(&pin);
    p.setRenderHint(QPainter::Antialiasing);
    // Puts the tip at (12, 29), with room under it for the shadow. drawMarkers subtracts the same
    // offsets when it places the pin, so change both together.
    p.translate(12 * scale, 29 * scale);
    p.scale(scale, scale);
    QPainterPath shape;
    shape.moveTo(0, 0);
    shape.cubicTo(-3, -7, -9, -11, -9, -17);
    // From the left side of the head over the top to the right; a negative sweep runs clockwise.
    shape.arcTo(QRectF(-9, -26, 18, 18), 180, -180);
    shape.cubicTo(9, -11, 3, -7, 0, 0);
    shape.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawEllipse(QPointF(0, 0), 4, 1.6);
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(fill);
    p.drawPath(shape);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(0, -17), 3.2, 3.2);
    return pin;
}

constexpr qreal kSelectedPinScale = 1.3;

}  // namespace

void SearchMapView::drawMarkers(QPainter& painter) {
    if (points_.empty()) return;
    const QColor tint = palette().color(QPalette::Highlight);
    const QFont labelFont = labelFontOf(font());
    const QFontMetricsF labelMetrics(labelFont);
    const double labelHeight = labelMetrics.height() + 2;
    // One call serves the whole frame. `all` and `texts` are indexed by group, while labelRects,
    // pins and shown go by position in `order`; the loops below keep the two apart as g and k.
    const std::vector<Group> all = groups();

    // The selected markers claim their labels first and are drawn last, on top; the rest in result order.
    std::vector<std::size_t> order(all.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so the result order holds within each part.
    std::stable_partition(order.begin(), order.end(), [&](std::size_t g) { return all[g].selected; });

    // A marker of several results is titled with the first and the count of the others.
    std::vector<QString> texts(all.size());
    std::vector<MapRect> labelRects;
    std::vector<MapRect> pins;
    labelRects.reserve(all.size());
    for (std::size_t g : order) {
        const Group& group = all[g];
        const std::size_t m = group.members.front();
        // The width of a single title was measured in prepareLabels; a title with a count is
        // measured here, because the count changes with the zoom.
        double tw = labelWidths_[m];
        if (group.members.size() > 1) {
            texts[g] = labels_[m] + QStringLiteral(" +") + QString::number(group.members.size() - 1);
            tw = labelMetrics.horizontalAdvance(texts[g]) + 8;
        }
        // Centred under the pin, 4 pixels below its tip.
        labelRects.push_back({group.tip.x() - tw / 2, group.tip.y() + 4, tw, labelHeight});
        const QRectF pin = pinRect(group.tip);
        pins.push_back({pin.x(), pin.y(), pin.width(), pin.height()});
    }
    // Pins stand over labels, so a label is left out where another marker's pin would cover it.
    const std::vector<bool> shown = chooseVisibleLabels(labelRects, pins);

    QColor labelBack = palette().color(QPalette::Base);
    labelBack.setAlpha(215);
    const QColor labelText = palette().color(QPalette::Text);
    const qreal spriteRatio = devicePixelRatioF();
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (!shown[k]) continue;
        const std::size_t g = order[k];
        const MapRect& r = labelRects[k];
        // Pins move by fractions of a pixel; rounding keeps the label's text from being blurred
        // between pixels.
        const QPointF at(std::round(r.x), std::round(r.y));
        // Drawn directly each time, since the text of a group lasts only as long as the grouping
        // does.
        if (all[g].members.size() > 1) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(labelBack);
            painter.drawRoundedRect(QRectF(at, QSizeF(r.width, r.height)), 4, 4);
            painter.setFont(labelFont);
            painter.setPen(labelText);
            painter.drawText(QRectF(at, QSizeF(r.width, r.height)), Qt::AlignCenter, texts[g]);
            continue;
        }
        const std::size_t m = all[g].members.front();
        QPixmap& sprite = labelSprites_[m];
        // A single title never changes with the camera, so it is drawn once and stamped; the
        // copies of a marker in repeated worlds share it. A move to a screen with another pixel
        // ratio redraws it, and event() empties the sprites when the font or the palette changes.
        if (sprite.isNull() || sprite.devicePixelRatio() != spriteRatio) {
            sprite = QPixmap(qCeil(r.width * spriteRatio), qCeil(r.height * spriteRatio));
            sprite.setDevicePixelRatio(spriteRatio);
            sprite.fill(Qt::transparent);
            QPainter p(&sprite);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(labelBack);
            p.drawRoundedRect(QRectF(0, 0, r.width, r.height), 4, 4);
            p.setFont(labelFont);
            p.setPen(labelText);
            p.drawText(QRectF(0, 0, r.width, r.height), Qt::AlignCenter, labels_[m]);
        }
        painter.drawPixmap(at, sprite);
    }

    // One drawing of each pin, stamped at every marker; a selected one is larger and darker.
    const qreal ratio = devicePixelRatioF();
    // Both pins depend only on the highlight colour and the pixel ratio, so they are redrawn when
    // either differs.
    if (pin_.isNull() || pinColor_ != tint || pinRatio_ != ratio) {
        pinColor_ = tint;
        pinRatio_ = ratio;
        pin_ = drawPin(tint, 1, ratio);
        selectedPin_ = drawPin(tint.darker(170), kSelectedPinScale, ratio);
    }
    QFont countFont = font();
    countFont.setPointSizeF(std::max(6.0, font().pointSizeF() - 2.5));
    countFont.setBold(true);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Group& group = all[*it];
        const qreal scale = group.selected ? kSelectedPinScale : 1;
        painter.drawPixmap(QPointF(group.tip.x() - 12 * scale, group.tip.y() - 29 * scale),
                           group.selected ? selectedPin_ : pin_);
        if (group.members.size() < 2) continue;
        // The count in the pin's head, in place of its dot.
        const QPointF head = group.tip + QPointF(0, -17 * scale);
        // A disc of radius 7 in the pin's own colour covers the white dot of radius 3.2 and makes
        // room for the number.
        painter.setPen(Qt::NoPen);
        painter.setBrush(group.selected ? tint.darker(170) : tint);
        painter.drawEllipse(head, 7 * scale, 7 * scale);
        painter.setFont(countFont);
        painter.setPen(Qt::white);
        // 99 is written out, 100 becomes "99+", so the text keeps to the head.
        const QString count = group.members.size() > 99 ? QStringLiteral("99+") : QString::number(group.members.size());
        painter.drawText(QRectF(head.x() - 9 * scale, head.y() - 8 * scale, 18 * scale, 16 * scale), Qt::AlignCenter,
                         count);
    }
}

void SearchMapView::drawNorthArrow(QPainter& painter) {
    // The map never rotates, so the arrow always points up; the letter is the Czech "sever".
    const QPointF centre(width() - 36, 36);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.setBrush(QColor(255, 255, 255, 225));
    painter.drawEllipse(centre, 22, 22);
    // The needle's hub sits 5 below the centre: its north tip then ends 7 above the centre, clear
    // of the letter's box, which ends 9 above.
    const QPointF hub = centre + QPointF(0, 5);
    QPolygonF north{hub + QPointF(0, -12), hub + QPointF(4.5, 0), hub + QPointF(-4.5, 0)};
    QPolygonF south{hub + QPointF(0, 12), hub + QPointF(4.5, 0), hub + QPointF(-4.5, 0)};
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(214, 48, 49));
    painter.drawPolygon(north);
    painter.setBrush(QColor(140, 140, 140));
    painter.drawPolygon(south);
    QFont f = font();
    f.setPointSizeF(std::max(6.0, f.pointSizeF() - 2.5));
    f.setBold(true);
    painter.setFont(f);
    painter.setPen(QColor(40, 40, 40));
    painter.drawText(QRectF(centre.x() - 8, centre.y() - 21, 16, 12), Qt::AlignCenter, QStringLiteral("S"));
}

void SearchMapView::drawScaleBar(QPainter& painter) {
    MapScaleBar bar = chooseScaleBar(metersPerPixel(camera_), kScaleBarMaxPixels);
    // No length to show, so neither the bar nor its background is drawn.
    if (bar.meters <= 0) return;
    QString text = scaleText(bar);
    QFont f = font();
    f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
    painter.setFont(f);
    QFontMetricsF metrics(f);
    const double x = 14, baseline = height() - 14;
    // As wide as the longer of bar and text, with 6 pixels on each side.
    QRectF back(x - 6, baseline - metrics.height() - 12, std::max(bar.pixels, metrics.horizontalAdvance(text)) + 12,
                metrics.height() + 18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawRoundedRect(back, 5, 5);
    QPen line(QColor(30, 30, 30), 2);
    // The line ends exactly at its end points; the default square cap would make the bar longer
    // than the distance it states.
    line.setCapStyle(Qt::FlatCap);
    painter.setPen(line);
    painter.drawLine(QPointF(x, baseline), QPointF(x + bar.pixels, baseline));
    painter.drawLine(QPointF(x, baseline - 5), QPointF(x, baseline));
    painter.drawLine(QPointF(x + bar.pixels, baseline - 5), QPointF(x + bar.pixels, baseline));
    painter.setPen(QColor(30, 30, 30));
    painter.drawText(QPointF(x, baseline - 8), text);
}

void SearchMapView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    // lastDrag_ moves along with the pointer, while pressPosition_ stays to tell a click from a
    // drag on release.
    lastDrag_ = event->position();
    pressPosition_ = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void SearchMapView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    QPointF delta = event->position() - lastDrag_;
    lastDrag_ = event->position();
    // Each event pans by the step since the previous one, so even a small tremble moves the map,
    // though the release may still count as a click.
    panBy(delta.x(), delta.y());
}

void SearchMapView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    // The sum of both distances from the press: 2 across and 1 down is a click, 2 and 2 is a drag.
    // Only the end point counts, not the way there.
    if ((event->position() - pressPosition_).manhattanLength() >= 4) return;
    const int index = groupAt(event->position());
    if (index < 0) return;
    // A copy, since the list that groups() returns is gone after this line.
    const Group group = groups()[std::size_t(index)];
    if (group.members.size() == 1) {
        Q_EMIT markerActivated(QString::fromStdString(markers_[group.members.front()].id));
        return;
    }
    // Several results at one place: the person picks one of them.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mapGroupMenu"));
    // The menu is shown without waiting, so it outlives this function and must delete itself.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (std::size_t m : group.members) {
        // Each action carries its own copy of the id, because markers_ may be replaced while the
        // menu is open.
        const QString id = QString::fromStdString(markers_[m].id);
        // A single & in a menu text marks a shortcut letter and would vanish from the title.
        QAction* action = menu->addAction(QString::fromStdString(markers_[m].title).replace('&', QStringLiteral("&&")));
        action->setCheckable(true);
        action->setChecked(selection_.contains(markers_[m].id));
        connect(action, &QAction::triggered, this, [this, id] { Q_EMIT markerActivated(id); });
    }
    menu->popup(mapToGlobal(event->position().toPoint()));
}

void SearchMapView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // dragging_ is not set here, so the release that ends the double click is not taken for
    // another click on a marker.
    zoomAt(event->position(), 2.0);
}

void SearchMapView::wheelEvent(QWheelEvent* event) {
    double notches = event->angleDelta().y() / 120.0;
    // Purely sideways scrolling does not zoom and is left to the parent widget.
    if (notches == 0) return event->ignore();
    // Half a zoom level per notch of the wheel; touchpads send fractions of a notch.
    zoomAt(event->position(), std::pow(2.0, notches / 2));
    event->accept();
}

void SearchMapView::keyPressEvent(QKeyEvent* event) {
    const double cx = width() / 2.0, cy = height() / 2.0;
    switch (event->key()) {
    case Qt::Key_Plus:
    // On many keyboards this is the plus key without Shift.
    case Qt::Key_Equal:
        camera_ = zoomCamera(camera_, viewSize(), cx, cy, 2.0);
        break;
    case Qt::Key_Minus:
        camera_ = zoomCamera(camera_, viewSize(), cx, cy, 0.5);
        break;
    case Qt::Key_Left:
        // The arrows move the view, so the map itself goes the other way: Left shifts it 80 pixels
        // to the right, as a drag to the right would. These steps skip moved(), so they are drawn
        // smooth at once.
        camera_ = panCamera(camera_, viewSize(), 80, 0);
        break;
    case Qt::Key_Right:
        camera_ = panCamera(camera_, viewSize(), -80, 0);
        break;
    case Qt::Key_Up:
        camera_ = panCamera(camera_, viewSize(), 0, 80);
        break;
    case Qt::Key_Down:
        camera_ = panCamera(camera_, viewSize(), 0, -80);
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    // Reached only by the keys handled above; other keys return earlier and leave the camera open
    // to a fit.
    fitted_ = true;
    update();
}

bool SearchMapView::event(QEvent* event) {
    // The elided titles and their widths belong to the old font.
    if (event->type() == QEvent::FontChange) prepareLabels();
    // The label colours are painted into the sprites, so they are dropped; the pins compare their
    // colour at the next paint.
    if (event->type() == QEvent::PaletteChange) labelSprites_.assign(markers_.size(), QPixmap());
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = groupAt(help->pos());
        if (index >= 0) {
            QStringList titles;
            for (std::size_t m : groups()[std::size_t(index)].members) titles << QString::fromStdString(markers_[m].title);
            QToolTip::showText(help->globalPos(), titles.join('\n'), this);
        } else {
            // Away from any pin an earlier tip must not linger.
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace quillmere
