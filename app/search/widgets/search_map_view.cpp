/*
 * Draws a pannable, zoomable world map with result markers, and turns mouse, wheel and key input
 * into camera changes. The camera is the shared state: input handlers replace it and ask for a
 * repaint, and the paint pass derives screen positions from it in layers, from the sea and world
 * image up to the scale bar. Marker coordinates are projected once when markers are set, and their
 * titles are measured then, so painting only transforms ready points. A flag records whether the
 * view has been framed or moved, which decides if a resize or paint may frame the markers again.
 */
#include "app/search/widgets/search_map_view.hpp"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>
#include <cmath>
#include <mutex>

#include "platform/core/logger.hpp"

namespace quillmere {

namespace {

constexpr double kFitPadding = 48;
constexpr double kGraticuleSpacing = 90;
constexpr double kScaleBarMaxPixels = 120;
// Side of the square base in pixels. At four bytes a pixel the largest level takes 16 MiB, and the
// smaller levels add about a third to that.
constexpr int kMercatorSize = 2048;
// Used in three places that have to agree: where titles are elided, how much side room the first
// framing leaves, and how far outside the view a marker is still drawn.
constexpr double kLabelMaxWidth = 170;

// Stays visible above and below the world when the map is lower than the view, and everywhere when
// there is no base image.
const QColor kSea(168, 196, 222);

struct BaseLevels {
    std::vector<QImage> levels;  // largest first, each half the size of the one before
};

// Bringing the source to the output width first makes columns match one to one, so the loop blends
// vertically only. A 4096 x 2048 source becomes 2048 x 1024 here.
QImage reprojectToMercator(const QImage& source) {
    QImage equirect = source.convertToFormat(QImage::Format_RGB32);
    const int size = kMercatorSize;
    QImage mercator(size, size, QImage::Format_RGB32);
    QImage scaledSource = equirect.width() == size ? equirect
                                                   : equirect.scaled(size, equirect.height() * size / equirect.width(),
                                                                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int srcH = scaledSource.height();
    // The projections agree on x, so every output row is a blend of two source rows.
    for (int row = 0; row < size; ++row) {
        double srcRow = equirectangularRowForMercatorRow(row, size, srcH);
        // Keeps r0 and r1 inside the source near the poles. On the last source row both are the
        // same row, so the blend returns it unchanged.
        srcRow = std::clamp(srcRow, 0.0, double(srcH - 1));
        int r0 = int(std::floor(srcRow));
        int r1 = std::min(r0 + 1, srcH - 1);
        // Weights are in 256ths and add up to 256, so the shift by 8 restores the range. For
        // srcRow 10.25, w1 is 64 and w0 is 192; channel values 200 and 100 give (38400 + 6400) >>
        // 8 = 175.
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

// Built on the first call and not changed afterwards, so references and pointers into the levels
// stay valid. A missing image leaves the list empty, and later calls do not try to load it again;
// callers have to handle the empty list.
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
        // Gives five levels: 2048, 1024, 512, 256 and 128 pixels wide. The 64 pixel image ends the
        // loop and is not stored.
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
    return locale.toString(bar.value, 'g', 6) + QStringLiteral(" ") + QString::fromStdString(bar.unit);
}

}  // namespace

SearchMapView::SearchMapView(QWidget* parent) : QWidget(parent) {
    // Tells Qt not to clear the background first, which holds because paintEvent fills the whole
    // rectangle before drawing anything else.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::OpenHandCursor);
    setMinimumSize(200, 160);
    setAccessibleName(tr("Mapa výsledků"));
    restTimer_ = new QTimer(this);
    // Each movement restarts this timer, so it fires 180 ms after the last one and repaints the
    // base with smooth scaling.
    restTimer_->setSingleShot(true);
    restTimer_->setInterval(180);
    connect(restTimer_, &QTimer::timeout, this, [this] {
        interacting_ = false;
        update();
    });
}

void SearchMapView::moved() {
    // The user's view now counts as framed, so a later paint or resize keeps it instead of going
    // back to the markers.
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

static QFont labelFontOf(const QFont& base) {
    QFont f = base;
    // A font sized in pixels reports a point size of -1, so it also ends up at the lower bound of
    // 7.
    f.setPointSizeF(std::max(7.0, base.pointSizeF() - 1));
    f.setWeight(QFont::DemiBold);
    return f;
}

// Keeps labels_, labelWidths_ and labelSprites_ parallel to markers_; drawMarkers indexes them
// without checking, so this has to run whenever the markers change. Null sprites are filled in
// when a label is first drawn.
void SearchMapView::prepareLabels() {
    QFontMetricsF metrics(labelFontOf(font()));
    labels_.clear();
    labelWidths_.clear();
    labelSprites_.assign(markers_.size(), QPixmap());
    for (const auto& m : markers_) {
        QString text = metrics.elidedText(QString::fromStdString(m.title), Qt::ElideMiddle, kLabelMaxWidth);
        // The extra 8 pixels become 4 on each side of the centred text, so a label is at most
        // about 178 wide.
        labelWidths_.push_back(metrics.horizontalAdvance(text) + 8);
        labels_.push_back(std::move(text));
    }
}

const QImage& SearchMapView::baseImage() {
    // A static object, because the function returns a reference that must outlive the call.
    static const QImage none;
    const auto& levels = baseLevels();
    return levels.levels.empty() ? none : levels.levels.front();
}

void SearchMapView::setMarkers(std::vector<SearchMapMarker> markers) {
    markers_ = std::move(markers);
    points_.clear();
    points_.reserve(markers_.size());
    for (const auto& m : markers_) points_.push_back(projectToMap(m.coordinate));
    prepareLabels();
    // Asks for a new framing. If the widget is hidden, fitIfNeeded does nothing yet and the flag
    // stays false until showEvent or a paint tries again.
    fitted_ = false;
    fitIfNeeded();
    update();
}

void SearchMapView::setCamera(const MapCamera& camera) {
    camera_ = clampCamera(camera, viewSize());
    // An explicitly set camera counts as framed, so it survives showing and resizing until new
    // markers are set.
    fitted_ = true;
    update();
}

MapSize SearchMapView::viewSize() const { return {double(width()), double(height())}; }

// An index past the end gives the point (0, 0).
QPointF SearchMapView::markerPosition(std::size_t index) const {
    double sx = 0, sy = 0;
    if (index < points_.size()) mapToScreen(camera_, viewSize(), points_[index], sx, sy);
    return {sx, sy};
}

int SearchMapView::markerAt(QPointF point) const {
    // The topmost marker wins: markers are drawn in order, so search from the end.
    for (int i = int(points_.size()) - 1; i >= 0; --i) {
        QPointF tip = markerPosition(std::size_t(i));
        // Matches the pin drawn in drawMarkers, with 2 pixels to spare under the tip. For a tip at
        // (100, 100) it covers x from 91 to 109 and y from 74 to 102. Change it together with the
        // pin's shape.
        QRectF pin(tip.x() - 9, tip.y() - 26, 18, 28);
        if (pin.contains(point)) return i;
    }
    return -1;
}

void SearchMapView::fitIfNeeded() {
    // Framing waits for a visible widget with a real size, as the zoom depends on the size and a
    // hidden widget may not be laid out yet.
    if (fitted_ || width() <= 0 || height() <= 0 || !isVisible()) return;
    // Titles stand centred under their pins, so the sides keep room for half a title more.
    MapSize view = viewSize();
    // The cap of a sixth per side means narrow views lose at most a third of their width. A view
    // 600 wide gives up 85 per side and frames into 430; one 300 wide gives up 50 and frames into
    // 200.
    const double titleRoom = std::min(kLabelMaxWidth / 2, view.width / 6);
    camera_ = clampCamera(fitCamera(points_, {view.width - 2 * titleRoom, view.height}, kFitPadding), view);
    fitted_ = true;
}

void SearchMapView::resizeEvent(QResizeEvent*) {
    // A framed camera is only clamped to the new size, so resizing does not throw away where the
    // user has moved.
    if (fitted_) {
        camera_ = clampCamera(camera_, viewSize());
    } else {
        fitIfNeeded();
    }
}

void SearchMapView::showEvent(QShowEvent*) { fitIfNeeded(); }

void SearchMapView::paintEvent(QPaintEvent*) {
    fitIfNeeded();
    QPainter painter(this);
    painter.fillRect(rect(), kSea);
    // The base is drawn before antialiasing is turned on, so the edges of neighbouring world
    // copies are not blended with the sea between them.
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
    // Width of the whole world in screen pixels. Map coordinates run from 0 to 1 across one world,
    // so multiplying by this turns them into pixels.
    const double ws = camera_.worldSize;
    // The smallest level that is still at least as large as the world on screen.
    const QImage* image = &levels.front();
    // Levels run from largest to smallest, so the last match is the smallest that suffices: a
    // world 700 pixels wide picks 1024. Above 2048 nothing matches and the largest level stays.
    for (const auto& level : levels) {
        if (level.width() >= ws) image = &level;
    }
    const double imageSize = image->width();
    const double pixel = ws / imageSize;  // screen size of one image pixel
    const double w = width(), h = height();
    const double top = h / 2 - camera_.center.y * ws;
    // Whole numbers of the world copies that reach into the view. With a view 1000 wide, a world
    // 400 wide and the centre at 0.5, the edges lie at -0.75 and 1.75, so copies -1, 0 and 1 are
    // drawn.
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
        // Nothing of this copy lies in the view. The world repeats sideways but not vertically.
        if (sx1 <= sx0 || sy1 <= sy0) continue;
        QRectF source(sx0, sy0, sx1 - sx0, sy1 - sy0);
        // Computed from the same whole source pixels, so it may stick out of the view by less than
        // one image pixel. With pixel 4 and left -1001, sx0 is 250 and the target starts at x =
        // -1.
        QRectF target(left + sx0 * pixel, top + sy0 * pixel, (sx1 - sx0) * pixel, (sy1 - sy0) * pixel);
        painter.drawImage(target, *image, source);
    }
}

void SearchMapView::drawGraticule(QPainter& painter) {
    MapGraticule g = visibleGraticule(camera_, viewSize(), kGraticuleSpacing);
    QPen pen(QColor(255, 255, 255, 90), 1);
    pen.setCosmetic(true);
    painter.setPen(pen);
    const double w = width(), h = height();
    for (double x : g.meridianX) {
        // The same transform as in drawBase, which keeps the lines fixed to the image beneath.
        double sx = w / 2 + (x - camera_.center.x) * camera_.worldSize;
        painter.drawLine(QPointF(sx, 0), QPointF(sx, h));
    }
    for (double y : g.parallelY) {
        double sy = h / 2 + (y - camera_.center.y) * camera_.worldSize;
        painter.drawLine(QPointF(0, sy), QPointF(w, sy));
    }
}

// Works in three passes: collect the on-screen copies of each marker, draw the labels that were
// chosen, then stamp the pins. The separate passes keep a later label from covering an earlier
// pin.
void SearchMapView::drawMarkers(QPainter& painter) {
    if (points_.empty()) return;
    const double w = width(), h = height();
    const double ws = camera_.worldSize;
    const QColor tint = palette().color(QPalette::Highlight);
    const QFont labelFont = labelFontOf(font());
    const double labelHeight = QFontMetricsF(labelFont).height() + 2;

    // One marker can be placed several times, so each placement carries the index back into the
    // per-marker lists.
    struct Placed {
        QPointF tip;
        std::size_t index;
    };
    std::vector<Placed> placed;
    placed.reserve(points_.size());
    for (std::size_t i = 0; i < points_.size(); ++i) {
        double sx, sy;
        mapToScreen(camera_, viewSize(), points_[i], sx, sy);
        // When the whole world is narrower than the view, a marker shows in every copy.
        double first = sx - std::ceil(sx / ws) * ws;
        // The start lies between -ws and 0. For sx 500, a world 400 wide and a view 1000 wide it
        // is -300, and the steps -300, 100, 500, 900 and 1300 leave 100, 500 and 900 after the
        // margin test.
        for (double x = first; x < w + ws; x += ws) {
            // The margins keep markers whose tip is outside but whose pin or title still reaches
            // in. A tip 20 pixels below the bottom edge still shows the top of its pin.
            if (x < -kLabelMaxWidth || x > w + kLabelMaxWidth || sy < -40 || sy > h + 40) continue;
            placed.push_back({QPointF(x, sy), i});
        }
    }

    // Labels first claim their place in result order; pins go on top of every label.
    std::vector<MapRect> labelRects;
    labelRects.reserve(placed.size());
    for (const auto& p : placed) {
        const double tw = labelWidths_[p.index];
        // Centred under the tip, starting 4 pixels below it. The entries keep the order of placed,
        // so shown can be read with the same index.
        labelRects.push_back({p.tip.x() - tw / 2, p.tip.y() + 4, tw, labelHeight});
    }
    std::vector<bool> shown = chooseVisibleLabels(labelRects);

    QColor labelBack = palette().color(QPalette::Base);
    labelBack.setAlpha(215);
    const QColor labelText = palette().color(QPalette::Text);
    const qreal spriteRatio = devicePixelRatioF();
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (!shown[i]) continue;
        const std::size_t m = placed[i].index;
        const MapRect& r = labelRects[i];
        QPixmap& sprite = labelSprites_[m];
        // Copies of one marker share a sprite. It is also redrawn when the pixel ratio changes,
        // for example after a move to another screen.
        if (sprite.isNull() || sprite.devicePixelRatio() != spriteRatio) {
            // The size is in device pixels, rounded up so that the edge is not cut off: 60.3 at
            // ratio 1.5 gives 91. Once the ratio is set, the painter below works in logical units.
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
        // Rounding keeps the text from being resampled at a fractional position as the map moves.
        painter.drawPixmap(QPointF(std::round(r.x), std::round(r.y)), sprite);
    }

    // One drawing of the pin, stamped at every marker.
    const qreal ratio = devicePixelRatioF();
    // The colour and ratio are the cache key, so a palette change is noticed here without dropping
    // the pin in event().
    if (pin_.isNull() || pinColor_ != tint || pinRatio_ != ratio) {
        pinColor_ = tint;
        pinRatio_ = ratio;
        pin_ = QPixmap(qRound(24 * ratio), qRound(32 * ratio));
        pin_.setDevicePixelRatio(ratio);
        pin_.fill(Qt::transparent);
        QPainter p(&pin_);
        p.setRenderHint(QPainter::Antialiasing);
        // Puts the origin at the pin's tip, 12 across and 29 down in the picture. The stamping at
        // the end subtracts the same two numbers, so they have to change together.
        p.translate(12, 29);
        QPainterPath shape;
        shape.moveTo(0, 0);
        shape.cubicTo(-3, -7, -9, -11, -9, -17);
        // Runs from the left side over the top to the right side, since a negative sweep is
        // clockwise. Its centre (0, -17) is also the centre of the white dot.
        shape.arcTo(QRectF(-9, -26, 18, 18), 180, -180);
        shape.cubicTo(9, -11, 3, -7, 0, 0);
        shape.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 60));
        p.drawEllipse(QPointF(0, 0), 4, 1.6);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(tint);
        p.drawPath(shape);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(0, -17), 3.2, 3.2);
    }
    // Later markers cover earlier ones, which is the order markerAt relies on when it searches
    // from the end.
    for (const auto& p : placed) painter.drawPixmap(QPointF(p.tip.x() - 12, p.tip.y() - 29), pin_);
}

void SearchMapView::drawNorthArrow(QPainter& painter) {
    // The map never rotates, so the arrow always points up; the letter is the Czech "sever".
    const QPointF centre(width() - 36, 36);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
    painter.setBrush(QColor(255, 255, 255, 225));
    painter.drawEllipse(centre, 22, 22);
    // The needle sits 5 pixels below the circle's centre to make room for the letter: its tip
    // reaches 7 above the centre, and the letter's box ends 9 above it.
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
    if (bar.meters <= 0) return;
    QString text = scaleText(bar);
    QFont f = font();
    f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
    painter.setFont(f);
    QFontMetricsF metrics(f);
    const double x = 14, baseline = height() - 14;
    // Wide enough for the longer of bar and text, with 6 pixels on each side. In a view 400 high
    // with text 16 high, the baseline is 386 and the box runs from 358 to 392.
    QRectF back(x - 6, baseline - metrics.height() - 12, std::max(bar.pixels, metrics.horizontalAdvance(text)) + 12,
                metrics.height() + 18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawRoundedRect(back, 5, 5);
    QPen line(QColor(30, 30, 30), 2);
    // Qt's default square cap would lengthen the line by half the pen width at each end, making
    // the bar longer than the distance it stands for.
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
    // lastDrag_ follows the pointer during the drag, while pressPosition_ stays put so that the
    // release can tell a click from a drag.
    lastDrag_ = event->position();
    pressPosition_ = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void SearchMapView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    QPointF delta = event->position() - lastDrag_;
    lastDrag_ = event->position();
    panBy(delta.x(), delta.y());
}

void SearchMapView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
    // A shift of (2, 1) adds up to 3 and is a click; (2, 2) adds up to 4 and is a drag. This lets
    // a slightly unsteady click still open a marker.
    if ((event->position() - pressPosition_).manhattanLength() < 4) {
        int index = markerAt(event->position());
        if (index >= 0) Q_EMIT markerActivated(QString::fromStdString(markers_[std::size_t(index)].id));
    }
}

void SearchMapView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // dragging_ is still false here, so the release that ends the double-click goes to the base
    // class and does not activate a marker.
    zoomAt(event->position(), 2.0);
}

void SearchMapView::wheelEvent(QWheelEvent* event) {
    // Qt reports 120 for one notch of a common wheel. One notch scales by about 1.41 and two
    // notches double the map; a negative value shrinks it.
    double notches = event->angleDelta().y() / 120.0;
    // Purely horizontal scrolling is left for a parent widget to use.
    if (notches == 0) return event->ignore();
    // Half a zoom level per notch of the wheel; touchpads send fractions of a notch.
    zoomAt(event->position(), std::pow(2.0, notches / 2));
    event->accept();
}

// Zooming is around the view's centre, as there is no pointer position to use. An arrow moves the
// view its own way by pushing the content the other way, so Left shifts the content 80 pixels
// right.
void SearchMapView::keyPressEvent(QKeyEvent* event) {
    const double cx = width() / 2.0, cy = height() / 2.0;
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        camera_ = zoomCamera(camera_, viewSize(), cx, cy, 2.0);
        break;
    case Qt::Key_Minus:
        camera_ = zoomCamera(camera_, viewSize(), cx, cy, 0.5);
        break;
    case Qt::Key_Left:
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
        // Returning here leaves the framing flag alone, so an unrelated key does not count as
        // moving the map.
        return QWidget::keyPressEvent(event);
    }
    fitted_ = true;
    update();
}

bool SearchMapView::event(QEvent* event) {
    // Elision and widths depend on the font, so labels are measured again. A palette change
    // affects just the colours, so dropping the pictures is enough. Both events still go on to
    // QWidget below.
    if (event->type() == QEvent::FontChange) prepareLabels();
    if (event->type() == QEvent::PaletteChange) labelSprites_.assign(markers_.size(), QPixmap());
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        int index = markerAt(help->pos());
        if (index >= 0) {
            QToolTip::showText(help->globalPos(), QString::fromStdString(markers_[std::size_t(index)].title), this);
        } else {
            QToolTip::hideText();
            // Lets the event pass on, so that a parent widget can show its own help where there is
            // no marker.
            event->ignore();
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace quillmere
