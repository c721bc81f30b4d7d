#include "app/search/search_map_geometry.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace quillmere {
namespace {

constexpr MapSize kView{800, 500};

TEST(SearchMapGeometry, ProjectionRoundTripsAndClampsThePoles) {
    for (GeoCoordinate c : {GeoCoordinate{50.0755, 14.4378}, GeoCoordinate{-33.8688, 151.2093},
                            GeoCoordinate{0, -179.5}, GeoCoordinate{64.1466, -21.9426}}) {
        SCOPED_TRACE(c.latitude);
        MapPoint p = projectToMap(c);
        GeoCoordinate back = unprojectFromMap(p);
        EXPECT_NEAR(back.latitude, c.latitude, 1e-9);
        EXPECT_NEAR(back.longitude, c.longitude, 1e-9);
    }
    EXPECT_EQ(projectToMap({0, 0}), (MapPoint{0.5, 0.5}));
    EXPECT_NEAR(projectToMap({90, 0}).y, 0.0, 1e-12);
    EXPECT_NEAR(projectToMap({-90, 0}).y, 1.0, 1e-12);
    // North is up: a northern place has a smaller y.
    EXPECT_LT(projectToMap({60, 0}).y, projectToMap({10, 0}).y);
    // One world east is the same place.
    EXPECT_NEAR(unprojectFromMap({1.25, 0.5}).longitude, -90.0, 1e-9);
}

TEST(SearchMapGeometry, ScreenAndMapAreInverse) {
    MapCamera camera{{0.3, 0.4}, 4096};
    MapPoint p = screenToMap(camera, kView, 123, 456);
    double sx, sy;
    mapToScreen(camera, kView, p, sx, sy);
    EXPECT_NEAR(sx, 123, 1e-9);
    EXPECT_NEAR(sy, 456, 1e-9);
    // A point one world further east appears at the same place.
    mapToScreen(camera, kView, {p.x + 1, p.y}, sx, sy);
    EXPECT_NEAR(sx, 123, 1e-6);
}

TEST(SearchMapGeometry, FitFramesEveryPointWithPadding) {
    std::vector<MapPoint> points{projectToMap({50.08, 14.43}), projectToMap({48.20, 16.37}),
                                 projectToMap({52.52, 13.40})};
    MapCamera camera = fitCamera(points, kView, 40);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (auto p : points) {
        double sx, sy;
        mapToScreen(camera, kView, p, sx, sy);
        minX = std::min(minX, sx), maxX = std::max(maxX, sx);
        minY = std::min(minY, sy), maxY = std::max(maxY, sy);
    }
    EXPECT_GE(minX, 40 - 1e-6);
    EXPECT_LE(maxX, kView.width - 40 + 1e-6);
    EXPECT_GE(minY, 40 - 1e-6);
    EXPECT_LE(maxY, kView.height - 40 + 1e-6);
    // Tight in at least one direction: the markers are framed, not lost in a world view.
    EXPECT_TRUE(std::abs(minY - 40) < 1e-6 || std::abs(minX - 40) < 1e-6);
}

TEST(SearchMapGeometry, FitCrossesTheAntimeridianWhenShorter) {
    std::vector<MapPoint> points{projectToMap({-17.7, 178.0}), projectToMap({-13.8, -172.0})};
    MapCamera camera = fitCamera(points, kView, 40);
    GeoCoordinate centre = unprojectFromMap(camera.center);
    EXPECT_GT(std::abs(centre.longitude), 170.0);
    // Ten degrees of longitude fill the view, so the zoom is far closer than the whole world.
    EXPECT_GT(camera.worldSize, 20 * minimumWorldSize(kView));
}

TEST(SearchMapGeometry, FitOfNothingShowsTheWorldAndOfOnePlaceAStreetZoom) {
    MapCamera world = fitCamera({}, kView, 40);
    EXPECT_EQ(world.worldSize, minimumWorldSize(kView));
    EXPECT_EQ(world.center, (MapPoint{0.5, 0.5}));

    MapPoint prague = projectToMap({50.08, 14.43});
    MapCamera one = fitCamera({prague, prague}, kView, 40);
    EXPECT_EQ(one.worldSize, kMapSinglePointWorldSize);
    EXPECT_NEAR(one.center.x, prague.x, 1e-12);
    EXPECT_NEAR(one.center.y, prague.y, 1e-12);
}

TEST(SearchMapGeometry, ZoomKeepsThePointUnderTheCursor) {
    MapCamera camera{{0.55, 0.33}, 8192};
    for (double factor : {2.0, 0.5, 1.3}) {
        SCOPED_TRACE(factor);
        MapPoint before = screenToMap(camera, kView, 600, 120);
        MapCamera zoomed = zoomCamera(camera, kView, 600, 120, factor);
        MapPoint after = screenToMap(zoomed, kView, 600, 120);
        EXPECT_NEAR(zoomed.worldSize, 8192 * factor, 1e-9);
        EXPECT_NEAR(after.x - std::round(after.x - before.x), before.x, 1e-9);
        EXPECT_NEAR(after.y, before.y, 1e-9);
    }
}

TEST(SearchMapGeometry, ZoomAndPanStayWithinTheWorld) {
    MapCamera camera = fitCamera({}, kView, 0);
    // Zooming out further than the world is not possible, nor past the closest level.
    EXPECT_EQ(zoomCamera(camera, kView, 10, 10, 0.1).worldSize, minimumWorldSize(kView));
    MapCamera close{{0.5, 0.5}, kMapMaxWorldSize};
    EXPECT_EQ(zoomCamera(close, kView, 400, 250, 4).worldSize, kMapMaxWorldSize);
    // Dragging far down never shows the space above the north edge.
    MapCamera dragged = panCamera({{0.5, 0.5}, 2048}, kView, 0, 1e6);
    EXPECT_NEAR(dragged.center.y, kView.height / 2 / 2048, 1e-12);
    // Dragging sideways wraps around the world.
    MapCamera east = panCamera({{0.9, 0.5}, 1000}, kView, -300, 0);
    EXPECT_NEAR(east.center.x, 0.2, 1e-9);
    // The content follows the pointer.
    MapCamera start{{0.5, 0.4}, 4096};
    MapPoint grabbed = screenToMap(start, kView, 300, 200);
    MapCamera moved = panCamera(start, kView, 50, -20);
    double sx, sy;
    mapToScreen(moved, kView, grabbed, sx, sy);
    EXPECT_NEAR(sx, 350, 1e-6);
    EXPECT_NEAR(sy, 180, 1e-6);
}

TEST(SearchMapGeometry, ScaleBarIsOneTwoOrFiveTimesAPowerOfTen) {
    struct Case {
        double mpp, maxPixels, meters;
        const char* unit;
        double value;
    } cases[] = {
        {1.0, 120, 100, "m", 100},       // 120 m fit: 100 m
        {3.0, 120, 200, "m", 200},       // 360 m: 200 m
        {5.0, 120, 500, "m", 500},       // 600 m: 500 m
        {10.0, 100, 1000, "km", 1},      // exactly 1 km fits
        {40.0, 120, 2000, "km", 2},      // 4.8 km: 2 km
        {90000.0, 120, 10000000, "km", 10000},
        {0.01, 120, 1, "m", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mpp);
        MapScaleBar bar = chooseScaleBar(c.mpp, c.maxPixels);
        EXPECT_DOUBLE_EQ(bar.meters, c.meters);
        EXPECT_EQ(bar.unit, c.unit);
        EXPECT_DOUBLE_EQ(bar.value, c.value);
        EXPECT_LE(bar.pixels, c.maxPixels + 1e-9);
        EXPECT_GT(bar.pixels, c.maxPixels / 5 - 1e-9);
    }
    EXPECT_EQ(chooseScaleBar(0, 100).meters, 0);
    // Scale is ground distance: at 60° north a pixel spans half of what it spans at the equator.
    double equator = metersPerPixel({projectToMap({0, 0}), 4096});
    double north = metersPerPixel({projectToMap({60, 0}), 4096});
    EXPECT_NEAR(north / equator, 0.5, 1e-9);
    EXPECT_NEAR(equator * 4096, 2 * M_PI * kEarthRadiusMeters, 1e-3);
}

TEST(SearchMapGeometry, GraticuleGetsFinerAsTheMapZoomsIn) {
    EXPECT_EQ(graticuleStep(512, 60), 30);
    EXPECT_LT(graticuleStep(256 * 64, 60), 5);
    EXPECT_LE(graticuleStep(kMapMaxWorldSize, 60), 0.01);
    MapCamera world{{0.5, 0.5}, 1024};
    MapGraticule g = visibleGraticule(world, {1024, 1024}, 60);
    EXPECT_EQ(g.step, 30);
    EXPECT_EQ(g.meridianX.size(), 13u);  // -180 ... 180 in steps of 30
    EXPECT_EQ(g.parallelY.size(), 5u);   // -60 ... 60
    for (double y : g.parallelY) EXPECT_TRUE(y > 0 && y < 1);
}

TEST(SearchMapGeometry, LabelsThatWouldOverlapAreLeftOut) {
    std::vector<MapRect> labels{{0, 0, 100, 20}, {50, 10, 100, 20}, {200, 0, 50, 20}, {0, 30, 60, 20}};
    EXPECT_EQ(chooseVisibleLabels(labels), (std::vector<bool>{true, false, true, true}));
    // A pin drawn over the place of a label keeps it out.
    EXPECT_EQ(chooseVisibleLabels(labels, {{labels[0].x + 2, labels[0].y + 2, 4, 4}}),
              (std::vector<bool>{false, true, true, true}));
}

TEST(SearchMapGeometry, PointsAtNearlyOnePlaceAreOneGroup) {
    // Two at one place, one a few pixels away, one far, one back near the first.
    const std::vector<MapPoint> points = {{100, 100}, {100, 100}, {106, 104}, {300, 100}, {95, 99}};
    EXPECT_EQ(groupNearbyPoints(points, 12),
              (std::vector<std::vector<std::size_t>>{{0, 1, 2, 4}, {3}}));
    // Zoomed in far enough, only the ones at one place stay together.
    EXPECT_EQ(groupNearbyPoints(points, 0), (std::vector<std::vector<std::size_t>>{{0, 1}, {2}, {3}, {4}}));
    EXPECT_TRUE(groupNearbyPoints({}, 12).empty());
}

TEST(SearchMapGeometry, ReprojectionSamplesTheLatitudeOfEachRow) {
    // The middle rows of the Mercator image sample the equator; the top row samples near 85° N.
    double justNorth = equirectangularRowForMercatorRow(1023, 2048, 1024);
    double justSouth = equirectangularRowForMercatorRow(1024, 2048, 1024);
    EXPECT_NEAR((justNorth + justSouth) / 2, 511.5, 1e-9);
    EXPECT_LT(justNorth, justSouth);
    double top = equirectangularRowForMercatorRow(0, 2048, 1024);
    EXPECT_NEAR(top, (90.0 - 85.0) / 180.0 * 1024 - 0.5, 1.0);
}

}  // namespace
}  // namespace quillmere
