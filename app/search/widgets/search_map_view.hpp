#pragma once
// The map of search results: the world image as a Web Mercator base with a graticule, one marker per
// result with a location, titled with its name. It frames its markers on first display; the user pans
// by dragging, zooms with the wheel around the pointer (or by double-click and the + and − keys), and
// a north arrow and a scale bar stay in the corners.
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <set>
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
    // The marker under a point, or -1; of several at one place, the first.
    int markerAt(QPointF point) const;

    // The markers as drawn: those at (nearly) one place on screen are one marker with their count.
    struct Group {
        QPointF tip;                       // where the pin points, on screen
        std::vector<std::size_t> members;  // indices into markers(), in result order
        bool selected = false;             // holds a selected result
    };
    std::vector<Group> groups() const;
    // The group under a point, or -1.
    int groupAt(QPointF point) const;

    // The results selected in the window: their markers are drawn selected, on top of the others.
    void setSelection(std::set<std::string> ids);

    // What dragging, the wheel and the keys do: the content follows a drag of (dx, dy) pixels; the
    // world scales by `factor` around a point. While the user moves the map the base is drawn with a
    // fast scaling, and smoothly again once the map has rested for a moment.
    void panBy(double dx, double dy);
    void zoomAt(QPointF point, double factor);

    // The Mercator base made from the world image once per process; a null image when the world
    // image is missing (the map then draws the graticule on a plain sea).
    static const QImage& baseImage();

Q_SIGNALS:
    // A click on a marker, or the choice in the list a marker of several results opens.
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
    void moved();
    void prepareLabels();
    void drawBase(QPainter& painter);
    void drawGraticule(QPainter& painter);
    void drawMarkers(QPainter& painter);
    void drawNorthArrow(QPainter& painter);
    void drawScaleBar(QPainter& painter);

    std::vector<SearchMapMarker> markers_;
    std::vector<MapPoint> points_;
    // Per marker, the title as drawn and its width; made again when the markers or the font change.
    std::vector<QString> labels_;
    std::vector<double> labelWidths_;
    // Each label drawn once into a picture, on first use; dropped when markers, font or palette change.
    std::vector<QPixmap> labelSprites_;
    std::set<std::string> selection_;
    QPixmap pin_;
    QPixmap selectedPin_;
    QColor pinColor_;
    qreal pinRatio_ = 0;
    bool interacting_ = false;
    class QTimer* restTimer_ = nullptr;
    MapCamera camera_;
    bool fitted_ = false;
    bool dragging_ = false;
    QPointF lastDrag_;
    QPointF pressPosition_;
};

}  // namespace quillmere
