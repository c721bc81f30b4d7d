/*
 * Drives a real SearchMapView with synthetic mouse and wheel events and checks the camera, the
 * marker positions and the signal that follow. The tests obtain the application object before they
 * touch the view, and those that build a map show it and wait for exposure before they read
 * positions. Click points come from the widget's own markerPosition and groups, so they follow
 * whatever framing the camera chose.
 */
#include "app/search/widgets/search_map_view.hpp"

#include <QMenu>
#include <QTest>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "tests/app/search/widgets/widget_test_support.hpp"

namespace quillmere {
namespace {

// Coordinates are latitude first, then longitude. The order matters, because tests address markers
// by index and index 1 must stay file/b.
std::vector<SearchMapMarker> europe() {
    return {{"file/a", "Praha.heic", {50.0755, 14.4378}},
            {"file/b", "Vídeň.jpg", {48.2082, 16.3738}},
            {"file/c", "Berlín.jpg", {52.52, 13.405}}};
}

TEST(SearchMapView, BaseIsTheReprojectedWorldImage) {
    testing::widgetApplication();
    const QImage& base = SearchMapView::baseImage();
    ASSERT_FALSE(base.isNull());
    EXPECT_EQ(base.width(), base.height());
    // The Mercator square shows the poles stretched: the top rows are the Arctic's white, the middle
    // of the Atlantic is blue.
    QColor atlantic = base.pixelColor(int(projectToMap({0, -30}).x * base.width()),
                                      int(projectToMap({0, -30}).y * base.height()));
    EXPECT_GT(atlantic.blue(), atlantic.red());
}

TEST(SearchMapView, FramesItsMarkersOnFirstDisplay) {
    testing::widgetApplication();
    SearchMapView map;
    map.resize(700, 480);
    map.setMarkers(europe());
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    ASSERT_EQ(map.markers().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        QPointF p = map.markerPosition(i);
        // On a 700 by 480 widget the accepted area runs from 30 to 670 across and from 30 to 450
        // down, so a marker squeezed against the edge fails.
        EXPECT_TRUE(QRectF(map.rect()).adjusted(30, 30, -30, -30).contains(p)) << i;
    }
    // Framed, not the whole world.
    EXPECT_GT(map.camera().worldSize, 10 * minimumWorldSize(map.viewSize()));
    QImage shot = map.grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST(SearchMapView, DragPansAndWheelZoomsAroundThePointer) {
    testing::widgetApplication();
    SearchMapView map;
    map.resize(700, 480);
    map.setMarkers(europe());
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));

    QPointF before = map.markerPosition(0);
    QTest::mousePress(&map, Qt::LeftButton, {}, QPoint(300, 200));
    // Two moves check that the steps add up and none counts twice: from (300, 200) through (340,
    // 230) to (360, 250) the marker must shift by 60 and 50.
    QTest::mouseMove(&map, QPoint(340, 230));
    QTest::mouseMove(&map, QPoint(360, 250));
    QTest::mouseRelease(&map, Qt::LeftButton, {}, QPoint(360, 250));
    QPointF after = map.markerPosition(0);
    EXPECT_NEAR(after.x() - before.x(), 60, 1.0);
    EXPECT_NEAR(after.y() - before.y(), 50, 1.0);

    MapCamera start = map.camera();
    QPointF cursor(200, 150);
    MapPoint under = screenToMap(start, map.viewSize(), cursor.x(), cursor.y());
    // An angle delta of 240 is two ordinary wheel steps of 120, expected to double worldSize. The
    // map point under the cursor was recorded beforehand, because it must still be there after the
    // zoom.
    QWheelEvent wheel(cursor, map.mapToGlobal(cursor), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&map, &wheel);
    EXPECT_NEAR(map.camera().worldSize, start.worldSize * 2, 1e-6);
    MapPoint still = screenToMap(map.camera(), map.viewSize(), cursor.x(), cursor.y());
    EXPECT_NEAR(still.x, under.x, 1e-9);
    EXPECT_NEAR(still.y, under.y, 1e-9);
}

TEST(SearchMapView, ClickOnAMarkerNamesItsResult) {
    testing::widgetApplication();
    SearchMapView map;
    map.resize(700, 480);
    map.setMarkers(europe());
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    QSignalSpy spy(&map, &SearchMapView::markerActivated);
    // The click goes 15 pixels above the marker's position, since y grows downwards and the pin's
    // body stands above its tip.
    QPoint pin = (map.markerPosition(1) + QPointF(0, -15)).toPoint();
    QTest::mouseClick(&map, Qt::LeftButton, {}, pin);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("file/b"));
}

TEST(SearchMapView, ResultsAtOnePlaceAreOneMarkerThatLetsThePersonPick) {
    testing::widgetApplication();
    SearchMapView map;
    map.resize(700, 480);
    map.setMarkers({{"file/2001", "IMG_2001.HEIC", {50.0875, 14.4213}},
                    {"file/8001", "IMG_8001.HEIC", {50.0875, 14.4213}},
                    {"file/c", "Berlín.jpg", {52.52, 13.405}}});
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    auto groups = map.groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].members, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(groups[1].members, (std::vector<std::size_t>{2}));

    // A click on the shared marker asks which one; the one picked is the one named.
    QSignalSpy spy(&map, &SearchMapView::markerActivated);
    // The menu has to open without blocking, otherwise mouseClick would not return and the checks
    // below could not run. No signal may come before an entry is chosen.
    QTest::mouseClick(&map, Qt::LeftButton, {}, (groups[0].tip + QPointF(0, -15)).toPoint());
    EXPECT_EQ(spy.count(), 0);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("mapGroupMenu"));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("IMG_8001.HEIC"));
    menu->actions()[1]->trigger();
    menu->close();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("file/8001"));

    // The selected result's marker is drawn selected, and zoomed far enough in, places a little apart
    // are markers of their own again.
    map.setSelection({"file/8001"});
    // The local groups is a copy, so it has to be fetched again to see the selection.
    groups = map.groups();
    EXPECT_TRUE(groups[0].selected);
    EXPECT_FALSE(groups[1].selected);
    // These places differ by 0.0001 degrees, far less than a pixel at a world size of 1024, so
    // they share one group until the largest zoom separates them.
    map.setMarkers({{"file/a", "a.jpg", {50.0875, 14.4213}}, {"file/b", "b.jpg", {50.0876, 14.4214}}});
    map.setCamera(MapCamera{map.camera().center, 256.0 * 4});
    EXPECT_EQ(map.groups().size(), 1u);
    map.setCamera(MapCamera{projectToMap({50.0875, 14.4213}), kMapMaxWorldSize});
    EXPECT_EQ(map.groups().size(), 2u);
}

TEST(SearchMapView, WithoutMarkersShowsTheWholeWorld) {
    testing::widgetApplication();
    SearchMapView map;
    map.resize(700, 480);
    map.setMarkers({});
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    EXPECT_EQ(map.camera().worldSize, minimumWorldSize(map.viewSize()));
    // (350, 240) is the middle of the widget; -1 means that no marker was hit.
    EXPECT_EQ(map.markerAt(QPointF(350, 240)), -1);
}

}  // namespace
}  // namespace quillmere
