#pragma once
// The map of search results: the world image as a Web Mercator base with a graticule, one marker per
// result with a location, titled with its name. It frames its markers on first display; the user pans
// by dragging, zooms with the wheel around the pointer (or by double-click and the + and − keys), and
// a north arrow and a scale bar stay in the corners.
#include <QImage>
#include <QWidget>
#include <string>
#include <vector>

#include "app/search/search_map_geometry.hpp"

namespace quillmere {

struct SearchMapMarker {
    std::string id;
    std::string title;
    GeoCoordinate coordinate;
};

class SearchMapView : public QWidget {
    Q_OBJECT
public:
    explicit SearchMapView(QWidget* parent = nullptr);

    // New markers are framed again when the map is next laid out.
    void setMarkers(std::vector<SearchMapMarker> markers);
    const std::vector<SearchMapMarker>& markers() const { return markers_; }

    const MapCamera& camera() const { return camera_; }
    void setCamera(const MapCamera& camera);
    MapSize viewSize() const;
    // Screen positions of the markers (in the copy of the world nearest the view's centre).
    QPointF markerPosition(std::size_t index) const;
    // The marker under a point, or -1.
    int markerAt(QPointF point) const;

    // The Mercator base made from the world image once per process; a null image when the world
    // image is missing (the map then draws the graticule on a plain sea).
    static const QImage& baseImage();

Q_SIGNALS:
    void markerActivated(QString id);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool event(QEvent*) override;

private:
    void fitIfNeeded();
    void drawBase(QPainter& painter);
    void drawGraticule(QPainter& painter);
    void drawMarkers(QPainter& painter);
    void drawNorthArrow(QPainter& painter);
    void drawScaleBar(QPainter& painter);

    std::vector<SearchMapMarker> markers_;
    std::vector<MapPoint> points_;
    MapCamera camera_;
    bool fitted_ = false;
    bool dragging_ = false;
    QPointF lastDrag_;
    QPointF pressPosition_;
};

}  // namespace quillmere
