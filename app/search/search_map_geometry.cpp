/*
 * Converts between coordinates, a square Mercator map and screen pixels, and works out cameras,
 * scale bar, grid lines, label choice and point groups from them. Map x and y run from 0 to 1,
 * with y growing southwards, and worldSize is the width of the whole map in pixels. Horizontally
 * the map repeats, vertically it ends. Camera changes pass through clampCamera last, so the other
 * steps may leave x outside 0 to 1. The functions share no state.
 */
#include "app/search/search_map_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quillmere {

namespace {

// Maps -0.25 to 0.75. A tiny negative x can round up to exactly 1.0 after the subtraction, hence
// the test that keeps the result below 1.
double wrapUnit(double x) {
    double w = x - std::floor(x);
    return w >= 1.0 ? 0.0 : w;
}

double safeLength(double v) { return v > 1.0 ? v : 1.0; }

}  // namespace

// The latitude limit keeps the logarithm finite near the poles. Longitude is not wrapped: 180
// gives x = 1, while the equator gives y = 0.5.
MapPoint projectToMap(GeoCoordinate c) {
    double lat = std::clamp(c.latitude, -kMercatorMaxLatitude, kMercatorMaxLatitude);
    double phi = lat * std::numbers::pi / 180.0;
    double x = (c.longitude + 180.0) / 360.0;
    double y = 0.5 - std::log(std::tan(std::numbers::pi / 4.0 + phi / 2.0)) / (2.0 * std::numbers::pi);
    return {x, std::clamp(y, 0.0, 1.0)};
}

// Inverse of projectToMap, except that x is wrapped, so x = 1 comes back as longitude -180.
GeoCoordinate unprojectFromMap(MapPoint p) {
    double lon = wrapUnit(p.x) * 360.0 - 180.0;
    double n = std::numbers::pi * (1.0 - 2.0 * std::clamp(p.y, 0.0, 1.0));
    double lat = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    return {lat, lon};
}

// The world is at least as tall as the view, but not as wide: a view of 1200 by 800 can show the
// map one and a half times across.
double minimumWorldSize(MapSize view) { return std::max(256.0, view.height); }

// The result is left unwrapped on purpose: zoomCamera and visibleGraticule need x to stay
// continuous across the 180th meridian.
MapPoint screenToMap(const MapCamera& camera, MapSize view, double sx, double sy) {
    return {camera.center.x + (sx - view.width / 2.0) / camera.worldSize,
            camera.center.y + (sy - view.height / 2.0) / camera.worldSize};
}

void mapToScreen(const MapCamera& camera, MapSize view, MapPoint point, double& sx, double& sy) {
    double dx = point.x - camera.center.x;
    // Picks the copy of the point nearest the centre. With the centre at 0.95 and the point at
    // 0.05, dx goes from -0.9 to 0.1, so the point lands just to the right.
    dx -= std::round(dx);
    sx = view.width / 2.0 + dx * camera.worldSize;
    sy = view.height / 2.0 + (point.y - camera.center.y) * camera.worldSize;
}

MapCamera clampCamera(MapCamera camera, MapSize view) {
    double minSize = minimumWorldSize(view);
    if (!std::isfinite(camera.worldSize)) camera.worldSize = minSize;
    // The size must be settled before the centre, whose limits depend on it. The inner max keeps
    // the bounds in order for a view taller than the largest world.
    camera.worldSize = std::clamp(camera.worldSize, minSize, std::max(minSize, kMapMaxWorldSize));
    if (!std::isfinite(camera.center.x)) camera.center.x = 0.5;
    if (!std::isfinite(camera.center.y)) camera.center.y = 0.5;
    camera.center.x = wrapUnit(camera.center.x);
    // Half the view's height in map units. A 600 pixel view of a 1200 pixel world gives 0.25, so
    // the centre stays within 0.25 to 0.75 and no space shows beyond the poles.
    double half = view.height / 2.0 / camera.worldSize;
    if (half >= 0.5) {
        camera.center.y = 0.5;
    } else {
        camera.center.y = std::clamp(camera.center.y, half, 1.0 - half);
    }
    return camera;
}

MapCamera fitCamera(const std::vector<MapPoint>& points, MapSize view, double padding) {
    if (points.empty()) return clampCamera({{0.5, 0.5}, minimumWorldSize(view)}, view);

    // Horizontally the points lie on a circle: the shortest arc holding them all starts after the
    // widest gap between neighbours (the gap across the 180th meridian included).
    std::vector<double> xs;
    xs.reserve(points.size());
    double minY = std::numeric_limits<double>::infinity();
    double maxY = -minY;
    for (const auto& p : points) {
        xs.push_back(wrapUnit(p.x));
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    std::sort(xs.begin(), xs.end());
    // Starts with the gap across the meridian. For 0.02 and 0.98 it is 0.04, the loop then finds
    // 0.96, and the arc starts at 0.98 with a span of 0.04. A single point gives a gap of 1 and a
    // span of 0.
    double widestGap = xs.front() + 1.0 - xs.back();
    double start = xs.front();
    for (std::size_t i = 1; i < xs.size(); ++i) {
        double gap = xs[i] - xs[i - 1];
        if (gap > widestGap) {
            widestGap = gap;
            start = xs[i];
        }
    }
    double spanX = 1.0 - widestGap;
    double spanY = maxY - minY;

    double availableW = safeLength(view.width - 2.0 * padding);
    double availableH = safeLength(view.height - 2.0 * padding);
    // Several points never zoom in closer than a single one would; the tighter axis decides. Spans
    // below kSamePlace, about 4 cm at the equator, are skipped to avoid dividing by nearly zero.
    double size = kMapSinglePointWorldSize;
    constexpr double kSamePlace = 1e-9;
    if (spanX > kSamePlace) size = std::min(size, availableW / spanX);
    if (spanY > kSamePlace) size = std::min(size, availableH / spanY);
    if (spanX > kSamePlace || spanY > kSamePlace) size = std::min(size, kMapMaxWorldSize);

    MapCamera camera{{start + spanX / 2.0, (minY + maxY) / 2.0}, size};
    // Wraps a centre past 1 and may raise the size to the minimum, in which case widely spread
    // points can reach into the padding or beyond the view.
    return clampCamera(camera, view);
}

MapCamera panCamera(const MapCamera& camera, MapSize view, double dx, double dy) {
    MapCamera moved = camera;
    // The content follows the drag, so the centre moves the opposite way.
    moved.center.x -= dx / camera.worldSize;
    moved.center.y -= dy / camera.worldSize;
    return clampCamera(moved, view);
}

MapCamera zoomCamera(const MapCamera& camera, MapSize view, double sx, double sy, double factor) {
    // Written as a negation so that NaN is rejected too.
    if (!(factor > 0) || !std::isfinite(factor)) return clampCamera(camera, view);
    MapPoint anchor = screenToMap(camera, view, sx, sy);
    MapCamera zoomed = camera;
    double minSize = minimumWorldSize(view);
    zoomed.worldSize = std::clamp(camera.worldSize * factor, minSize, std::max(minSize, kMapMaxWorldSize));
    // Keeps the map point under the cursor in place, using the size after clamping so that the map
    // does not drift at the zoom limits. 200 pixels right of a centre at 0.5, going from size 1000
    // to 2000, the anchor is 0.7 and the new centre 0.6. The final clamp can still shift it
    // vertically.
    zoomed.center.x = anchor.x - (sx - view.width / 2.0) / zoomed.worldSize;
    zoomed.center.y = anchor.y - (sy - view.height / 2.0) / zoomed.worldSize;
    return clampCamera(zoomed, view);
}

double metersPerPixel(const MapCamera& camera) {
    GeoCoordinate c = unprojectFromMap(camera.center);
    double circumference = 2.0 * std::numbers::pi * kEarthRadiusMeters;
    // Mercator stretches by 1/cos(latitude), so at 60 degrees a pixel covers half the ground it
    // does at the equator.
    return std::cos(c.latitude * std::numbers::pi / 180.0) * circumference / camera.worldSize;
}

MapScaleBar chooseScaleBar(double mpp, double maxPixels) {
    MapScaleBar bar;
    if (!(mpp > 0) || !(maxPixels > 0) || !std::isfinite(mpp)) return bar;
    // At 10 m per pixel and 120 pixels the limit is 1200 m, so the bar becomes 1 km, 100 pixels
    // long.
    double limit = mpp * maxPixels;
    double exponent = std::floor(std::log10(limit));
    double best = 0;
    // Look one decade down as well, so rounding of log10 near a power of ten never loses the answer.
    for (double e = exponent - 1; e <= exponent + 1; ++e) {
        for (double digit : {1.0, 2.0, 5.0}) {
            double candidate = digit * std::pow(10.0, e);
            if (candidate <= limit * (1.0 + 1e-12) && candidate > best) best = candidate;
        }
    }
    bar.meters = best;
    bar.pixels = best / mpp;
    if (best >= 1000.0) {
        bar.value = best / 1000.0;
        bar.unit = "km";
    } else {
        bar.value = best;
        bar.unit = "m";
    }
    return bar;
}

double graticuleStep(double worldSize, double minPixels) {
    static constexpr double kSteps[] = {0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30};
    // The steps ascend, so the first wide enough is the finest. At world size 3600 and 60 pixels
    // minimum, 5 degrees gives 50 pixels and 10 gives 100, so 10 is returned.
    for (double step : kSteps) {
        if (worldSize * step / 360.0 >= minPixels) return step;
    }
    return 30;
}

MapGraticule visibleGraticule(const MapCamera& camera, MapSize view, double minPixels) {
    MapGraticule g;
    g.step = graticuleStep(camera.worldSize, minPixels);
    MapPoint topLeft = screenToMap(camera, view, 0, 0);
    MapPoint bottomRight = screenToMap(camera, view, view.width, view.height);

    double stepX = g.step / 360.0;
    // The first multiple of the step inside the view; values may lie below 0 or above 1 where the
    // map repeats.
    double firstX = std::ceil(topLeft.x / stepX) * stepX;
    for (double x = firstX; x <= bottomRight.x && g.meridianX.size() < 4096; x += stepX) {
        g.meridianX.push_back(x);
    }
    // Parallels are evenly spaced in degrees, not in map y: walk the latitudes the view covers.
    GeoCoordinate north = unprojectFromMap({0, std::max(0.0, topLeft.y)});
    GeoCoordinate south = unprojectFromMap({0, std::min(1.0, bottomRight.y)});
    double firstLat = std::ceil(south.latitude / g.step) * g.step;
    for (double lat = firstLat; lat <= north.latitude && g.parallelY.size() < 4096; lat += g.step) {
        // projectToMap would pin such a latitude to the map's edge and draw a false line there.
        if (std::abs(lat) > kMercatorMaxLatitude) continue;
        g.parallelY.push_back(projectToMap({lat, 0}).y);
    }
    return g;
}

std::vector<bool> chooseVisibleLabels(const std::vector<MapRect>& labels, const std::vector<MapRect>& obstacles) {
    std::vector<bool> shown(labels.size(), false);
    std::vector<MapRect> taken;
    const auto overlaps = [](const std::vector<MapRect>& rects, const MapRect& label) {
        return std::any_of(rects.begin(), rects.end(), [&](const MapRect& r) { return r.intersects(label); });
    };
    // Earlier labels win, so the caller's order is the priority. A hidden label takes no room and
    // does not block later ones.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!overlaps(taken, labels[i]) && !overlaps(obstacles, labels[i])) {
            shown[i] = true;
            taken.push_back(labels[i]);
        }
    }
    return shown;
}

std::vector<std::vector<std::size_t>> groupNearbyPoints(const std::vector<MapPoint>& points, double radius) {
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < points.size(); ++i) {
        auto near = std::find_if(groups.begin(), groups.end(), [&](const std::vector<std::size_t>& group) {
            // Distance is measured to the group's first point, so groups do not chain: with radius
            // 10, points at 0, 8 and 16 form {0, 8} and {16}. A point joins the first group in
            // reach, not the nearest.
            const MapPoint& first = points[group.front()];
            return std::hypot(points[i].x - first.x, points[i].y - first.y) <= radius;
        });
        if (near != groups.end()) {
            near->push_back(i);
        } else {
            groups.push_back({i});
        }
    }
    return groups;
}

double equirectangularRowForMercatorRow(int mercatorRow, int mercatorSize, int sourceHeight) {
    double y = (mercatorRow + 0.5) / mercatorSize;
    double lat = unprojectFromMap({0, y}).latitude;
    // Both halves refer to pixel centres. The equator in a 180 row source gives 89.5, midway
    // between rows 89 and 90, so the caller gets a fractional row.
    return (90.0 - lat) / 180.0 * sourceHeight - 0.5;
}

}  // namespace quillmere
