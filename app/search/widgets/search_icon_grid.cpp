/*
 * Paints the search results as a scrolling grid of cells in one viewport, without a widget per
 * cell. render() matches cells_ to the view's results by index, relayout() derives metrics_ from
 * width and font, and drawing, hit testing and loading all take their geometry from metrics_ and
 * the scroll bar. Thumbnails are fetched and decoded on a worker pool and handed back to deliver()
 * on the main thread, the only one that touches the cells. trimThumbnails() then drops what lies
 * farthest from the screen. Clicks and menus are resolved from coordinates and passed to the view
 * or a callback.
 */
#include "app/search/widgets/search_icon_grid.hpp"

#include "app/shell/widgets/qt_text.hpp"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHelpEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <unordered_map>

#include "app/search/result_cells.hpp"
#include "app/search/result_row_menu.hpp"
#include "app/search/widgets/search_icon_grid_accessibility.hpp"
#include "app/search/widgets/search_symbols.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/tasks.hpp"

namespace quillmere {

namespace {

constexpr int kPadding = int(kIconCellPadding);
constexpr int kStackSpacing = 4;
constexpr int kStarSize = 13;  // the stars' symbol at 10 points, smaller where the cell is narrow
constexpr int kStarSpacing = 2;
constexpr int kHeartSize = 14;
// Thumbnails are kept decoded at most this large: enough for the largest cells, small enough that
// 200 of them stay a few tens of megabytes.
constexpr int kDecodedSide = 320;
// The decoded thumbnails of a grid take at most this much: 200 at full size fit.
constexpr qsizetype kDecodedBudget = qsizetype(64) << 20;


QFont captionFont(const QFont& base) {
    QFont f = base;
    // A 10 point font becomes 8.5. A font sized in pixels reports -1 and gets the floor of 7.
    f.setPointSizeF(std::max(7.0, base.pointSizeF() - 1.5));
    return f;
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(alpha);
    return c;
}

// The JPEG data as a picture no larger than kDecodedSide, made on the worker.
QImage decodeThumbnail(const std::string& data) {
    // Wraps the caller's bytes without copying them, so data has to stay alive until the read
    // below is done.
    QByteArray bytes = QByteArray::fromRawData(data.data(), qsizetype(data.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // A larger picture is scaled while it is decoded, which the JPEG decoder does far cheaper.
    const QSize size = reader.size();
    // An invalid size means the header did not tell it, and the picture is then read in full. For
    // a very flat picture, 4000 by 10, the scaled height rounds down to 0; expandedTo makes it 320
    // by 1.
    if (size.isValid() && std::max(size.width(), size.height()) > kDecodedSide) {
        reader.setScaledSize(size.scaled(kDecodedSide, kDecodedSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    // A null image is how failure reaches deliver(), which leaves the placeholder in place.
    if (image.isNull()) return {};
    // Three bytes a pixel, as the JPEG has them: the cells' scaled copies are made from it in 32 bits.
    return image.convertToFormat(QImage::Format_RGB888);
}

}  // namespace

// One pool shared by all grids. It is never deleted, so its threads are not torn down during
// static destruction. hardware_concurrency() may return 0 when the count is unknown, which the
// clamp turns into 2.
platform::ThreadPool& SearchIconGrid::loaderPool() {
    // Making a thumbnail decodes a photo: as many at once as there are processors, at most eight.
    static platform::ThreadPool* pool =
        new platform::ThreadPool(std::clamp(std::thread::hardware_concurrency(), 2u, 8u), "search-thumbnails");
    return *pool;
}

// Keeps a reference to the view, which therefore has to outlive the grid. The animation moves the
// scroll bar, not the contents, so animated scrolling takes the same path through
// scrollContentsBy() as dragging the bar.
SearchIconGrid::SearchIconGrid(PhotoSearchView& view, QWidget* parent) : QAbstractScrollArea(parent), view_(view) {
    installSearchIconGridAccessibility();
    setObjectName(QStringLiteral("resultIcons"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(true);
    viewport()->setBackgroundRole(QPalette::Window);
    setAccessibleName(QString::fromStdString(platform::localized("Výsledky")));
    scrollAnimation_ = new QVariantAnimation(this);
    scrollAnimation_->setDuration(140);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(scrollAnimation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { verticalScrollBar()->setValue(v.toInt()); });
}

SearchIconGrid::~SearchIconGrid() = default;  // each cell's state cancels its running load

// Points into the view's result vector, so the pointer is good only until the results change; the
// click handlers copy the result before they call the view. Any index out of range, including the
// -1 of indexAt(), gives null.
const PhotoSearchResult* SearchIconGrid::resultAt(int index) const {
    const auto& results = view_.state().results;
    if (index < 0 || index >= int(results.size())) return nullptr;
    return &results[std::size_t(index)];
}

// To be called after the view's results changed. Afterwards cells_ has one cell per result, in the
// same order, which the indexing everywhere else relies on.
void SearchIconGrid::render() {
    const auto& results = view_.state().results;
    // Each result takes the cell it had; the cells of results that went are gone, and their loads are
    // cancelled with them.
    std::unordered_multimap<std::string, std::unique_ptr<Cell>> previous;
    for (auto& cell : cells_) {
        if (cell->thumbnail.resultID()) previous.emplace(*cell->thumbnail.resultID(), std::move(cell));
    }
    std::vector<std::unique_ptr<Cell>> next;
    next.reserve(results.size());
    for (const auto& r : results) {
        auto it = previous.find(r.id);
        if (it != previous.end()) {
            next.push_back(std::move(it->second));
            previous.erase(it);
        } else {
            next.push_back(std::make_unique<Cell>());
        }
    }
    // Has to happen before relayout(): narrowing the scroll range there can move the bar, and
    // scrollContentsBy() then walks cells_ at once.
    cells_ = std::move(next);
    // A new search starts at the top; a changed rating or name, or results taken away by a deletion,
    // keep the place (they leave the search's token as it is).
    const bool others = view_.state().searchToken != shownToken_;
    shownToken_ = view_.state().searchToken;
    relayout();
    if (others) {
        // A glide still running would carry the bar away from the top again.
        scrollAnimation_->stop();
        verticalScrollBar()->setValue(0);
    }
    viewport()->update();
    loadThumbnails();
    searchIconGridResultsChanged(*this);
}

// Recomputes all sizes and the scroll range. Run it whenever the width, the font, the icon size or
// the number of results changes, and before anything that asks for the visible range.
void SearchIconGrid::relayout() {
    Metrics m;
    m.iconSize = view_.iconSize();
    const double width = viewport()->width();
    m.columns = iconGridColumns(width, m.iconSize);
    m.columnWidth = iconGridColumnWidth(width, m.columns);
    m.thumbHeight = int(std::lround(iconCellHeight(m.iconSize)));
    m.nameHeight = QFontMetrics(font()).height();
    m.detailHeight = QFontMetrics(captionFont(font())).height();
    // Five stars and the heart side by side with a gap, also in the narrowest cells.
    const int content = int(std::floor(m.columnWidth)) - 2 * kPadding;
    // What is left after the heart, an 8 pixel gap and the four gaps between stars is shared by
    // five stars. A content width of 80 gives (80 - 14 - 8 - 8) / 5 = 10; 120 gives 18, cut to 13;
    // 60 gives 6, raised to 8.
    m.starSize = std::clamp((content - kHeartSize - 8 - 4 * kStarSpacing) / 5, 8, kStarSize);
    m.controlsHeight = std::max({kStarSize, kHeartSize, m.detailHeight});
    m.cellHeight = 2 * kPadding + m.thumbHeight + kStackSpacing + m.nameHeight + kStackSpacing + m.detailHeight +
                   kStackSpacing + m.controlsHeight;
    const int count = int(view_.state().results.size());
    // Rounds up: 7 results in 3 columns need 3 rows, and 0 results need none. The column count
    // must be at least 1 here and in cellRect().
    const int rows = (count + m.columns - 1) / m.columns;
    m.contentHeight = rows == 0 ? 0
                                : int(2 * kIconGridInset + rows * m.cellHeight + (rows - 1) * kIconGridRowSpacing);
    // Stored before the scroll bar is touched, because setRange() can change its value and so call
    // scrollContentsBy(), which already needs the new metrics.
    metrics_ = m;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, m.contentHeight - viewport()->height()));
    bar->setPageStep(viewport()->height());
    // A third of a row with its spacing, but at least 20 pixels. wheelEvent() builds on this
    // value.
    bar->setSingleStep(std::max(20, (m.cellHeight + int(kIconGridRowSpacing)) / 3));
}

int SearchIconGrid::columns() const { return metrics_.columns; }

// In viewport coordinates, with the scroll position taken off, so a cell above the visible part
// has a negative top. With 3 columns, index 7 is row 2, column 1.
QRect SearchIconGrid::cellRect(int index) const {
    const int row = index / metrics_.columns;
    const int column = index % metrics_.columns;
    const double x = kIconGridInset + column * (metrics_.columnWidth + kIconGridSpacing);
    const double y = kIconGridInset + row * (metrics_.cellHeight + kIconGridRowSpacing) - verticalScrollBar()->value();
    return QRect(int(std::lround(x)), int(std::lround(y)), int(std::floor(metrics_.columnWidth)), metrics_.cellHeight);
}

// Stars count from 1 to 5, starting at the left padding. QRect::bottom() is the last row inside
// the rectangle, hence the + 1. Painting, clicks and tooltips all use this rectangle, so they
// agree on where a star is.
QRect SearchIconGrid::starRect(int index, int star) const {
    const QRect cell = cellRect(index);
    const int size = metrics_.starSize;
    const int top = cell.bottom() + 1 - kPadding - metrics_.controlsHeight + (metrics_.controlsHeight - size) / 2;
    return QRect(cell.left() + kPadding + (star - 1) * (size + kStarSpacing), top, size, size);
}

// Set against the right padding and centred in the same band as the stars, whose height is that of
// the tallest control.
QRect SearchIconGrid::heartRect(int index) const {
    const QRect cell = cellRect(index);
    const int top = cell.bottom() + 1 - kPadding - metrics_.controlsHeight + (metrics_.controlsHeight - kHeartSize) / 2;
    return QRect(cell.right() + 1 - kPadding - kHeartSize, top, kHeartSize, kHeartSize);
}

// Looks through the cells on screen only. A point in the spacing between cells gives -1.
int SearchIconGrid::indexAt(const QPoint& p) const {
    const auto [first, last] = visibleRange();
    for (int i = first; i < last; ++i) {
        if (cellRect(i).contains(p)) return i;
    }
    return -1;
}

// The half-open index range of the rows that touch the viewport. Taking a pitch of 210, an inset
// of 10, 4 columns, a scroll value of 430 and a height of 600, the rows are 2 to 4 and the range
// is 8 to 20. Before the first relayout() the cell height is 0 and the range is empty. It counts
// results rather than cells, so code that indexes cells_ checks that size too.
std::pair<int, int> SearchIconGrid::visibleRange() const {
    const int count = int(view_.state().results.size());
    if (count == 0 || metrics_.cellHeight <= 0) return {0, 0};
    const double pitch = metrics_.cellHeight + kIconGridRowSpacing;
    const int top = verticalScrollBar()->value();
    const int firstRow = std::max(0, int(std::floor((top - kIconGridInset) / pitch)));
    const int lastRow = int(std::floor((top + viewport()->height() - kIconGridInset) / pitch));
    const int first = std::min(count, firstRow * metrics_.columns);
    const int last = std::min(count, (lastRow + 1) * metrics_.columns);
    return {first, std::max(first, last)};
}

bool SearchIconGrid::thumbnailShown(int index) const {
    return index >= 0 && index < int(cells_.size()) && !cells_[std::size_t(index)]->image.isNull();
}

int SearchIconGrid::shownThumbnails() const {
    return int(std::count_if(cells_.begin(), cells_.end(), [](const auto& c) { return !c->image.isNull(); }));
}

// ---- loading ----

void SearchIconGrid::loadThumbnails() {
    // A hidden grid starts nothing; showEvent() calls here again once it is visible.
    if (!isVisible() || !view_.inputs().actions.thumbnail) return;
    // The cells on screen first, then the rest, so scrolling finds them ready; a search gives at most
    // a few hundred results.
    const auto [first, last] = visibleRange();
    for (int i = first; i < last; ++i) startLoad(std::size_t(i));
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        if (int(i) < first || int(i) >= last) startLoad(i);
    }
}

void SearchIconGrid::startLoad(std::size_t index) {
    // Null when the cell has no result in the view at the moment.
    const PhotoSearchResult* result = resultAt(int(index));
    if (!result || index >= cells_.size()) return;
    // Yields a stop token when a load has to start, and nothing otherwise, which is why
    // loadThumbnails() can run over all cells on every scroll step.
    auto stop = cells_[index]->thumbnail.show(result->id);
    if (!stop) return;
    auto loader = view_.inputs().actions.thumbnail;
    // The worker just carries this pointer along. It is tested in the queued call on the main
    // thread, where the grid is also destroyed, so the grid cannot vanish between test and use.
    QPointer<SearchIconGrid> grid(this);
    // Counted here and taken off in deliver(). A cancelled or failed load therefore still has to
    // post its empty image back, or the count would not return to 0.
    ++loadsRunning_;
    loaderPool().post([loader, grid, id = result->id, stop = *stop] {
        QImage image;
        if (!stop.stop_requested()) {
            // The JPEG bytes end here: the cell keeps the decoded picture only.
            if (auto data = loader(id, stop); data && !stop.stop_requested()) image = decodeThumbnail(*data);
        }
        // Back on the main thread; the grid is looked at only there.
        QMetaObject::invokeMethod(
            qApp,
            [grid, id, stop, image = std::move(image)]() mutable {
                if (grid) grid->deliver(id, stop, std::move(image));
            },
            Qt::QueuedConnection);
    });
}

void SearchIconGrid::deliver(const std::string& id, std::stop_token stop, QImage image) {
    // The decoders leave freed memory behind in the allocator's arenas; once the last load is in it
    // goes back to the system.
    if (--loadsRunning_ == 0) platform::ThreadPool::utility().post([] { (void)::malloc_trim(0); });
    // The cell of the load, wherever its result stands now; none when it is gone. Only the load the
    // cell is waiting for is taken; data that did not decode keeps the placeholder.
    for (std::size_t index = 0; index < cells_.size(); ++index) {
        Cell& cell = *cells_[index];
        // The search goes on after a mismatch, since several cells can carry the same id and
        // another of them may be waiting for this load. The image is moved just once, because the
        // function returns after that.
        if (cell.thumbnail.resultID() != id) continue;
        if (!cell.thumbnail.deliver(id, stop, !image.isNull())) continue;
        cell.image = std::move(image);
        // The old scaled copy was made from the previous image and must not be drawn for the new
        // one.
        cell.scaled = {};
        trimThumbnails();
        const auto [first, last] = visibleRange();
        if (int(index) >= first && int(index) < last) viewport()->update(cellRect(int(index)));
        if (onThumbnailTaken) onThumbnailTaken();
        return;
    }
}

void SearchIconGrid::trimThumbnails() {
    const auto [first, last] = visibleRange();
    // A screenful either side keeps its scaled copy, so scrolling a little draws no new ones.
    const int margin = std::max(last - first, metrics_.columns);
    // 0 for cells on screen, otherwise how many places away: with a range of 8 to 20, index 5
    // gives 3 and index 20 gives 1.
    auto distance = [first = first, last = last](int i) { return i < first ? first - i : i >= last ? i - last + 1 : 0; };
    qsizetype decoded = 0;
    for (int i = 0; i < int(cells_.size()); ++i) {
        Cell& cell = *cells_[std::size_t(i)];
        if (distance(i) > margin) cell.scaled = {};
        decoded += cell.image.sizeInBytes();
    }
    // Each round empties the farthest image off screen, so the loop ends. Cells on screen are
    // exempt: if they alone exceed the budget, no candidate is left and the break leaves the total
    // above it. Scaled copies are not counted.
    while (decoded > kDecodedBudget) {
        int farthest = -1;
        for (int i = 0; i < int(cells_.size()); ++i) {
            if (!cells_[std::size_t(i)]->image.isNull() && distance(i) > 0 && (farthest < 0 || distance(i) > distance(farthest)))
                farthest = i;
        }
        if (farthest < 0) break;
        Cell& cell = *cells_[std::size_t(farthest)];
        decoded -= cell.image.sizeInBytes();
        // Loaded again when it comes into view.
        cell.thumbnail.clear();
        cell.image = {};
        cell.scaled = {};
    }
}

// Empties all cells but keeps the cells themselves, so the next loadThumbnails() can fill them
// again. Loads that are still running find no cell waiting for them in deliver().
void SearchIconGrid::releaseThumbnails() {
    for (auto& cell : cells_) {
        cell->thumbnail.clear();
        cell->image = {};
        cell->scaled = {};
    }
    platform::ThreadPool::utility().post([] { (void)::malloc_trim(0); });
}

// ---- drawing ----

QPixmap SearchIconGrid::thumbnailPixmap(Cell& cell, const QSize& area) {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(int(std::lround(area.width() * dpr)), int(std::lround(area.height() * dpr)));
    if (cell.scaled.isNull() || cell.scaledFor != pixels) {
        // Scaled to fill the area, the overflow cut off evenly and the corners rounded; made once per
        // size, so scrolling only copies pixels.
        QImage filled = cell.image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QRect crop((filled.width() - pixels.width()) / 2, (filled.height() - pixels.height()) / 2, pixels.width(),
                         pixels.height());
        QImage rounded(pixels, QImage::Format_ARGB32_Premultiplied);
        rounded.fill(Qt::transparent);
        {
            // The painter lives in its own block, so it has finished with the image before that
            // becomes a pixmap.
            QPainter p(&rounded);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath clip;
            clip.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixels)), 8 * dpr, 8 * dpr);
            p.setClipPath(clip);
            p.drawImage(QPoint(0, 0), filled, crop);
        }
        cell.scaled = QPixmap::fromImage(rounded);
        // Without the ratio the pixmap would be drawn at its pixel size, twice too large at a
        // ratio of 2.
        cell.scaled.setDevicePixelRatio(dpr);
        cell.scaledFor = pixels;
    }
    return cell.scaled;
}

// Returns a reference into the cache, to be used before the next call, which may insert and move
// entries. The key holds the colour with its alpha, so the dimmed and the full variant of a symbol
// stay apart, and the pixel ratio, so moving to another screen draws it afresh.
const QPixmap& SearchIconGrid::symbol(std::string_view name, const QColor& color, int size) {
    const qreal dpr = devicePixelRatioF();
    const QString key = QString::fromUtf8(name.data(), qsizetype(name.size())) + QLatin1Char('/') +
                        QString::number(color.rgba(), 16) + QLatin1Char('/') + QString::number(size) + QLatin1Char('/') +
                        QString::number(dpr);
    auto it = symbols_.find(key);
    if (it == symbols_.end()) it = symbols_.insert(key, searchSymbolPixmap(name, color, size, dpr));
    return *it;
}

void SearchIconGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const auto [first, last] = visibleRange();
    // Bounded by cells_ as well, in case a paint arrives after the results changed but before
    // render() has matched the cells. paintCell() relies on this and does not check its index.
    for (int i = first; i < std::min(last, int(cells_.size())); ++i) {
        const QRect rect = cellRect(i);
        if (rect.intersects(event->rect())) paintCell(painter, i, rect);
    }
}

void SearchIconGrid::paintCell(QPainter& painter, int index, const QRect& rect) {
    const PhotoSearchResult& result = *resultAt(index);
    Cell& cell = *cells_[std::size_t(index)];
    const QPalette& pal = palette();
    const bool selected = view_.state().selectedResultIDs.contains(result.id);
    const QColor accent = pal.color(QPalette::Highlight);
    const QColor text = pal.color(QPalette::Text);
    const QColor secondary = withAlpha(text, 0.6);

    // Background and border.
    const QRectF outline = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected ? withAlpha(accent, 0.14) : pal.color(QPalette::Base));
    painter.drawRoundedRect(outline, 11, 11);
    if (selected) {
        painter.setPen(QPen(accent, 2));
        painter.setBrush(Qt::NoBrush);
        // A pen 2 pixels wide needs an inset of 1, where the thin one needs half a pixel, to stay
        // inside the cell.
        painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 10, 10);
    } else {
        painter.setPen(QPen(withAlpha(text, 0.09), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(outline, 11, 11);
    }

    // The thumbnail area.
    const QRect area(rect.left() + kPadding, rect.top() + kPadding, rect.width() - 2 * kPadding, metrics_.thumbHeight);
    if (!cell.image.isNull() && area.width() > 0 && area.height() > 0) {
        painter.drawPixmap(area.topLeft(), thumbnailPixmap(cell, area.size()));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(secondary, 0.1));
        painter.drawRoundedRect(QRectF(area), 8, 8);
        // At most 28 pixels, less where the area itself is smaller.
        const int side = std::min({28, area.width(), area.height()});
        painter.drawPixmap(QRect(area.center().x() - side / 2, area.center().y() - side / 2, side, side),
                           symbol(thumbnailPlaceholderSymbol(result), secondary, side));
    }
    if (auto badge = videoBadgeText(result)) {
        QFont f = captionFont(font());
        const QFontMetrics fm(f);
        const QString label = qs(*badge);
        const int iconSide = fm.height() - 4;
        const int innerWidth = iconSide + (label.isEmpty() ? 0 : 3 + fm.horizontalAdvance(label));
        // Placed 5 pixels from the right and bottom edges of the area. With a text height of 14
        // and a label 30 wide, the icon is 10, the content 10 + 3 + 30 = 43 and the box 53 by 20.
        const QRect box(area.right() + 1 - 5 - (innerWidth + 10), area.bottom() + 1 - 5 - (fm.height() + 10 - 4),
                        innerWidth + 10, fm.height() + 6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, int(0.72 * 255)));
        painter.drawRoundedRect(QRectF(box), 4, 4);
        painter.drawPixmap(QRect(box.left() + 5, box.center().y() - iconSide / 2, iconSide, iconSide),
                           symbol("play.fill", Qt::white, iconSide));
        if (!label.isEmpty()) {
            painter.setFont(f);
            painter.setPen(Qt::white);
            painter.drawText(QRect(box.left() + 5 + iconSide + 3, box.top(), box.width(), box.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, label);
        }
    }

    // Name and detail line.
    int y = area.bottom() + 1 + kStackSpacing;
    const int textWidth = rect.width() - 2 * kPadding;
    painter.setFont(font());
    painter.setPen(text);
    const QFont caption = captionFont(font());
    const QString name = qs(result.name);
    // The detail text is built once per result id, not at every paint. The width of -1 makes the
    // next check fail, so the new text is elided even if name and width are unchanged.
    if (cell.detailFor != result.id || cell.detail.isNull()) {
        cell.detail = qs(detailText(result));
        cell.detailFor = result.id;
        cell.elidedWidth = -1;
    }
    if (cell.elidedWidth != textWidth || cell.elidedFrom != name) {
        // Cut in the middle, so the start and the end of a long name both stay readable; the
        // detail line loses its end instead.
        cell.elidedName = QFontMetrics(font()).elidedText(name, Qt::ElideMiddle, textWidth);
        cell.elidedDetail = QFontMetrics(caption).elidedText(cell.detail, Qt::ElideRight, textWidth);
        cell.elidedFrom = name;
        cell.elidedWidth = textWidth;
    }
    painter.drawText(QRect(area.left(), y, textWidth, metrics_.nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     cell.elidedName);
    y += metrics_.nameHeight + kStackSpacing;
    painter.setFont(caption);
    painter.setPen(secondary);
    painter.drawText(QRect(area.left(), y, textWidth, metrics_.detailHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     cell.elidedDetail);

    // Stars and the heart.
    for (int n = 1; n <= 5; ++n) {
        const bool filled = n <= result.rating;  // as starButtons draws them
        painter.drawPixmap(starRect(index, n), symbol(filled ? "star.fill" : "star",
                                                      filled ? QColor(255, 149, 0) : withAlpha(secondary, 0.45),
                                                      metrics_.starSize));
    }
    const auto heart = favoriteButton(result.isFavorite);
    painter.drawPixmap(heartRect(index), symbol(heart.symbol, heart.pink ? QColor(255, 45, 85) : secondary, kHeartSize));
}

// ---- geometry changes and scrolling ----

void SearchIconGrid::resizeEvent(QResizeEvent* event) {
    // The new metrics come first, since loadThumbnails() uses them to tell which cells are on
    // screen.
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    loadThumbnails();
}

void SearchIconGrid::scrollContentsBy(int, int) {
    // The cells are drawn at positions that depend on the scroll value, so the whole viewport is
    // painted again instead of its pixels being moved.
    viewport()->update();
    trimThumbnails();
    loadThumbnails();
}

void SearchIconGrid::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    relayout();
    loadThumbnails();
}

void SearchIconGrid::hideEvent(QHideEvent* event) {
    QAbstractScrollArea::hideEvent(event);
    // Hidden with its window, not only for another layout: the thumbnails load again when it opens.
    if (!window()->isVisible()) releaseThumbnails();
}

void SearchIconGrid::changeEvent(QEvent* event) {
    // A font change alters the text heights and with them the row pitch. After a palette change
    // the cached symbols are in the old colours, which would only take up room.
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) relayout();
    if (event->type() == QEvent::PaletteChange) symbols_.clear();
}

// Steps add up while a glide is running: at value 100 on the way to 300, a further 100 aims at
// 400, not 200. scrollTarget_ means something only during the animation, so a glide at rest starts
// from the bar's value. At either end the clamp makes target and value equal and nothing starts.
void SearchIconGrid::scrollAnimatedBy(int delta) {
    QScrollBar* bar = verticalScrollBar();
    const int from = bar->value();
    const int base = scrollAnimation_->state() == QAbstractAnimation::Running ? scrollTarget_ : from;
    scrollTarget_ = std::clamp(base + delta, bar->minimum(), bar->maximum());
    scrollAnimation_->stop();
    if (scrollTarget_ == from) return;
    scrollAnimation_->setStartValue(from);
    scrollAnimation_->setEndValue(scrollTarget_);
    scrollAnimation_->start();
}

void SearchIconGrid::wheelEvent(QWheelEvent* event) {
    // A touchpad gives pixels and follows them; a wheel notch glides over a third of a row.
    if (!event->pixelDelta().isNull()) {
        scrollAnimation_->stop();
        verticalScrollBar()->setValue(verticalScrollBar()->value() - event->pixelDelta().y());
    } else if (event->angleDelta().y() != 0) {
        // A notch is 120 units. With a row pitch of 210 the single step is 70, and one notch down
        // gives 120 * 70 * 3 / 120 = 210 pixels.
        scrollAnimatedBy(-event->angleDelta().y() * verticalScrollBar()->singleStep() * 3 / 120);
    }
    // Accepted even at either end, so a surrounding widget does not start to scroll.
    event->accept();
}

// ---- clicks ----

void SearchIconGrid::mousePressEvent(QMouseEvent* event) {
    // Just notes what was hit; the action follows on release. pressedControl_ is 0 for the cell
    // itself, 1 to 5 for a star and 6 for the heart.
    pressedIndex_ = -1;
    pressedControl_ = 0;
    if (event->button() != Qt::LeftButton) return;  // a right click leaves the selection alone
    setFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    pressedIndex_ = indexAt(p);
    if (pressedIndex_ < 0) return;
    for (int n = 1; n <= 5; ++n) {
        // One pixel more on each side closes the 2 pixel gap between stars without overlap, and 3
        // above and below make them easier to hit.
        if (starRect(pressedIndex_, n).adjusted(-1, -3, 1, 3).contains(p)) pressedControl_ = n;
    }
    if (heartRect(pressedIndex_).adjusted(-3, -3, 3, 3).contains(p)) pressedControl_ = 6;
}

// Acts if the button is released over the cell it was pressed on. What happens depends on the
// control noted at the press, so sliding off a star within the same cell still counts as that
// star.
void SearchIconGrid::mouseReleaseEvent(QMouseEvent* event) {
    const int index = pressedIndex_;
    const int control = pressedControl_;
    pressedIndex_ = -1;
    if (event->button() != Qt::LeftButton || index < 0 || indexAt(event->position().toPoint()) != index) return;
    const PhotoSearchResult* result = resultAt(index);
    if (!result) return;
    // A copy, because the calls below may change the results that the pointer leads into.
    const PhotoSearchResult clicked = *result;
    if (control >= 1 && control <= 5) {
        view_.setRating(starRatingChange(control, clicked.rating), clicked);
    } else if (control == 6) {
        view_.startToggleFavorite(clicked);
    } else {
        const auto mods = event->modifiers();
        view_.selectResult(clicked.id, {.shift = bool(mods & Qt::ShiftModifier), .command = bool(mods & Qt::ControlModifier)});
    }
}

void SearchIconGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint p = event->position().toPoint();
    const int index = indexAt(p);
    const PhotoSearchResult* result = resultAt(index);
    if (!result) return;
    // A double click on the stars or the heart is two clicks on them.
    for (int n = 1; n <= 5; ++n) {
        // Qt sends a double click in place of the second press, and a release follows. Treating it
        // as a press notes the star, so that release acts. Elsewhere in the cell pressedIndex_ is
        // still -1 from the first release, and the one that follows does nothing.
        if (starRect(index, n).adjusted(-1, -3, 1, 3).contains(p)) return mousePressEvent(event);
    }
    if (heartRect(index).adjusted(-3, -3, 3, 3).contains(p)) return mousePressEvent(event);
    const PhotoSearchResult clicked = *result;
    auto actions = iconCellActions(view_, clicked);
    const auto mods = event->modifiers();
    // Replaces the handler so that the modifier keys held during the double click reach the
    // selection. It keeps a copy of the id, not a pointer to the result.
    actions.onSelect = [this, id = clicked.id, mods] {
        view_.selectResult(id, {.shift = bool(mods & Qt::ShiftModifier), .command = bool(mods & Qt::ControlModifier)});
    };
    iconCellDoubleClicked(actions);
}

void SearchIconGrid::contextMenuEvent(QContextMenuEvent* event) {
    // Delivered from the viewport, in its coordinates; from the keyboard, at the focused cell.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->pos() : viewport()->mapFrom(this, event->pos());
    const PhotoSearchResult* result = resultAt(indexAt(at));
    if (!result || !onContextMenu) return;
    // Copied, since whatever the menu does may change the results while the callback is still
    // running.
    const PhotoSearchResult shown = *result;
    onContextMenu(shown, event->globalPos());
}

bool SearchIconGrid::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = indexAt(help->pos());
        const PhotoSearchResult* result = resultAt(index);
        if (!result) {
            // Hides a tip left over from another cell when the pointer is in a gap; returning true
            // ends the handling there.
            QToolTip::hideText();
            return true;
        }
        QString tip = qs(iconCellHelp(*result));
        for (int n = 1; n <= 5; ++n) {
            // Tests the star as drawn, without the extra margin clicks have, so just beside it the
            // tip of the cell appears. The list counts from 0, the stars from 1.
            if (starRect(index, n).contains(help->pos())) tip = qs(starButtons(result->rating)[std::size_t(n - 1)].accessibilityLabel);
        }
        if (heartRect(index).contains(help->pos())) tip = qs(favoriteButton(result->isFavorite).help);
        QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    // The base class passes the viewport's other events on to the paint, mouse and wheel handlers
    // above.
    return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace quillmere
