#pragma once
// The icon layout of the search results: one cell per result in an adaptive grid (columns of at least
// the icon size, as many as the width takes), each with its thumbnail, name, detail line, five stars
// and a heart. Only the rows on screen are drawn. Thumbnails are loaded on worker threads, visible
// cells first, each through the cell's SearchThumbnailState, so an answer for a cell that has moved
// on to another result, or is gone, is dropped. A cell belongs to its result: when the results move
// (a deletion, a new order) the cells move with them and keep their thumbnails. Each thumbnail is kept
// once, decoded; a cell near the screen also keeps it scaled to its size. The decoded thumbnails stay
// within a budget (those farthest from the screen go first and load again when they come back), and
// the window's closing gives them all back. Clicks select through the window's selectResult (Ctrl
// toggles, Shift ranges from the anchor); a right click leaves the selection alone. Assistive
// technology sees the cells as items of a list (search_icon_grid_accessibility.hpp).
#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QPixmap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/search/photo_search_view.hpp"
#include "app/search/search_thumbnail_state.hpp"

class QVariantAnimation;

namespace platform {
class ThreadPool;
}

namespace quillmere {

class SearchIconGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit SearchIconGrid(PhotoSearchView& view, QWidget* parent = nullptr);
    ~SearchIconGrid() override;

    // The results, the selection or the icon size may have changed.
    void render();

    // A right click on a cell: the window shows the cell's menu at the global position.
    std::function<void(const PhotoSearchResult&, const QPoint&)> onContextMenu;

    // The workers that load thumbnails (also what the benchmark compares with).
    static platform::ThreadPool& loaderPool();

    // Geometry and what is shown, for tests and benchmarks; rectangles in viewport coordinates.
    int columns() const;
    QRect cellRect(int index) const;
    QRect starRect(int index, int star) const;  // star 1 to 5
    QRect heartRect(int index) const;
    int indexAt(const QPoint& viewportPoint) const;
    bool thumbnailShown(int index) const;
    int shownThumbnails() const;
    // Called on the main thread each time a thumbnail arrives and is taken.
    std::function<void()> onThumbnailTaken;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    friend class SearchIconGridAccessible;  // what assistive technology sees of the cells

    struct Cell {
        SearchThumbnailState thumbnail;
        QImage image;        // decoded on the worker, the one copy of the thumbnail
        QPixmap scaled;      // near the screen only: the image cropped and scaled to the thumbnail area
        QSize scaledFor;
        std::string detailFor;  // the result whose detail line `detail` is
        QString detail;
        // The name and the detail line as last drawn, cut to `elidedWidth`.
        QString elidedName, elidedDetail, elidedFrom;
        int elidedWidth = -1;
    };
    struct Metrics {
        double iconSize = 144;
        int columns = 1;
        double columnWidth = 0;
        int thumbHeight = 108;
        int nameHeight = 0;
        int detailHeight = 0;
        int controlsHeight = 0;
        int starSize = 13;
        int cellHeight = 0;
        int contentHeight = 0;
    };

    void relayout();
    void loadThumbnails();
    void startLoad(std::size_t index);
    void deliver(const std::string& id, std::stop_token stop, QImage image);
    // Keeps the decoded thumbnails within their budget and the scaled ones near the screen.
    void trimThumbnails();
    // Gives every thumbnail back and the freed memory to the system (the window closed).
    void releaseThumbnails();
    std::pair<int, int> visibleRange() const;  // first and one past the last visible index
    const PhotoSearchResult* resultAt(int index) const;
    void paintCell(QPainter& painter, int index, const QRect& rect);
    QPixmap thumbnailPixmap(Cell& cell, const QSize& area);
    // A symbol drawn once per colour and size: each frame draws dozens of stars.
    const QPixmap& symbol(std::string_view name, const QColor& color, int size);
    void scrollAnimatedBy(int delta);

    PhotoSearchView& view_;
    std::vector<std::unique_ptr<Cell>> cells_;
    Metrics metrics_;
    int pressedIndex_ = -1;
    int pressedControl_ = 0;  // 1...5 a star, 6 the heart, 0 the cell itself
    QVariantAnimation* scrollAnimation_ = nullptr;
    int scrollTarget_ = 0;
    QHash<QString, QPixmap> symbols_;
    std::string shownToken_;  // the search whose results were drawn last, to notice a new one
    bool accessibleMade_ = false;        // the accessibility interface of the grid exists
    int loadsRunning_ = 0;               // loads posted and not yet answered
};

}  // namespace quillmere
