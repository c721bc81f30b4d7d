#pragma once
// The geometry of the results map: Web Mercator projection, the camera (what part of the world a view
// shows and how large), fitting markers, panning, zooming around a point, the scale bar and the
// graticule. Pure functions, so the map's behaviour is tested without a window.
//
// Map coordinates are normalised Web Mercator: x runs from 0 (180° W) to 1 (180° E), y from 0
// (85.05° N) to 1 (85.05° S). The world repeats horizontally, so x outside 0...1 is the same place
// one world further east or west.
#include <cstddef>
#include <string>
#include <vector>

namespace quillmere {

struct GeoCoordinate {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
    bool operator==(const GeoCoordinate&) const = default;
};

struct MapPoint {
    double x = 0;
    double y = 0;
    bool operator==(const MapPoint&) const = default;
};

struct MapSize {
    double width = 0;
    double height = 0;
};

struct MapRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool intersects(const MapRect& o) const {
        return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
    }
};

// What a view shows: the map point at its centre and the width in pixels of the whole world.
struct MapCamera {
    MapPoint center{0.5, 0.5};
    double worldSize = 256;
    bool operator==(const MapCamera&) const = default;
};

inline constexpr double kMercatorMaxLatitude = 85.05112877980659;
inline constexpr double kEarthRadiusMeters = 6378137.0;
// Zoom level 19 of the usual 256-pixel tile pyramid: a few decimetres per pixel.
inline constexpr double kMapMaxWorldSize = 256.0 * 524288.0;
// The zoom that a single marker (or markers at one place) is shown at: a few streets around it.
inline constexpr double kMapSinglePointWorldSize = 256.0 * 16384.0;

MapPoint projectToMap(GeoCoordinate coordinate);  // latitudes beyond ±85.05° are clamped
GeoCoordinate unprojectFromMap(MapPoint point);   // x is wrapped into one world

// The smallest world size a view allows: the world is never narrower than 256 pixels nor lower than
// the view, so no empty band shows above or below it.
double minimumWorldSize(MapSize view);

MapPoint screenToMap(const MapCamera& camera, MapSize view, double sx, double sy);
// The screen position of a map point, in the copy of the world nearest to the view's centre.
void mapToScreen(const MapCamera& camera, MapSize view, MapPoint point, double& sx, double& sy);

// Keeps the camera inside what the view allows: the world size within its limits, the centre so that
// the world covers the view vertically, x wrapped into 0...1.
MapCamera clampCamera(MapCamera camera, MapSize view);

// Frames the points with at least `padding` pixels between them and the view's edges. No point: the
// whole world; points at one place: that place at a street-level zoom. Points on both sides of the
// 180th meridian are framed across it when that is the shorter way.
MapCamera fitCamera(const std::vector<MapPoint>& points, MapSize view, double padding);

// Moves the map by a drag of (dx, dy) pixels: the content follows the pointer.
MapCamera panCamera(const MapCamera& camera, MapSize view, double dx, double dy);

// Scales the world by `factor`, keeping the map point under the screen position (sx, sy) where it is
// (as far as the limits allow).
MapCamera zoomCamera(const MapCamera& camera, MapSize view, double sx, double sy, double factor);

// Ground distance per screen pixel at the latitude of the view's centre.
double metersPerPixel(const MapCamera& camera);

struct MapScaleBar {
    double meters = 0;  // 1, 2 or 5 × 10ⁿ
    double pixels = 0;  // its length on screen
    double value = 0;   // the number shown, in `unit`
    std::string unit;   // "m" or "km"
};
// The longest round length (1, 2 or 5 × 10ⁿ metres) that fits into `maxPixels`.
MapScaleBar chooseScaleBar(double metersPerPixel, double maxPixels);

// The spacing in degrees of the graticule's lines: the finest of a fixed series whose lines stand at
// least `minPixels` apart at this world size.
double graticuleStep(double worldSize, double minPixels);
// The lines of a graticule visible in the view, as map coordinates: meridians as x, parallels as y.
struct MapGraticule {
    double step = 0;
    std::vector<double> meridianX;   // may lie outside 0...1 for the wrapped copies
    std::vector<double> parallelY;
};
MapGraticule visibleGraticule(const MapCamera& camera, MapSize view, double minPixels);

// Which labels to draw: in the given order, each label that does not overlap one already chosen nor
// any of the `obstacles` (the pins, which are drawn over the labels).
std::vector<bool> chooseVisibleLabels(const std::vector<MapRect>& labels, const std::vector<MapRect>& obstacles = {});

// Screen points (x, y in pixels) that are one marker: in order, each point joins the first group whose
// first point is within `radius`, else starts a group. Each group lists its points' indices in order.
std::vector<std::vector<std::size_t>> groupNearbyPoints(const std::vector<MapPoint>& points, double radius);

// For reprojecting the equirectangular world image into the Mercator base: the source row (fractional,
// pixel centres at .5) that an output row of a square Mercator image of `mercatorSize` rows samples.
double equirectangularRowForMercatorRow(int mercatorRow, int mercatorSize, int sourceHeight);

}  // namespace quillmere
