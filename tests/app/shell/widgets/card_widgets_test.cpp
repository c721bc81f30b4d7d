#include "app/shell/widgets/card_widgets.hpp"

#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/shell/widgets/appearance_controller.hpp"
#include "tests/app/shell/widgets/widget_test_support.hpp"

namespace quillmere {
namespace {

// The three colours of a gradient far enough apart that a corner shows which one it is nearest.
constexpr std::array<RgbColor, 3> kColors = {RgbColor{1, 0, 0}, RgbColor{0, 1, 0}, RgbColor{0, 0, 1}};

QImage drawn(GradientPanel::Direction direction, qreal radius) {
    GradientPanel panel(radius, direction);
    panel.setGradient(kColors);
    panel.resize(100, 100);
    QImage image(panel.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    panel.render(&image, {}, {}, QWidget::DrawChildren);  // the panel only, no window background
    return image;
}

TEST(CardWidgets, GradientPanelRunsAcrossOrFromCornerToCorner) {
    testing::testApplication();
    // Across: the leading edge is the first colour from top to bottom, the trailing edge the last.
    const QImage across = drawn(GradientPanel::Direction::across, 0);
    for (const QPoint at : {QPoint(1, 1), QPoint(1, 98)}) EXPECT_GT(QColor(across.pixel(at)).red(), 230) << at.y();
    for (const QPoint at : {QPoint(98, 1), QPoint(98, 98)}) EXPECT_GT(QColor(across.pixel(at)).blue(), 230) << at.y();
    // Diagonal: the first colour at the bottom-leading corner, the last at the top-trailing one, the
    // middle colour at the other two.
    const QImage diagonal = drawn(GradientPanel::Direction::diagonal, 0);
    EXPECT_GT(QColor(diagonal.pixel(1, 98)).red(), 230);
    EXPECT_GT(QColor(diagonal.pixel(98, 1)).blue(), 230);
    for (const QPoint at : {QPoint(1, 1), QPoint(98, 98)}) EXPECT_GT(QColor(diagonal.pixel(at)).green(), 230) << at.x();
    // Rounded corners leave the very corner pixel unpainted.
    EXPECT_EQ(qAlpha(drawn(GradientPanel::Direction::across, 20).pixel(0, 0)), 0);
}

TEST(CardWidgets, SheetsAndAlertsAreHeadedByTheirTitleAndGoWhenClosed) {
    testing::testApplication();
    QWidget parent;
    const Sheet alert = makeSheet(&parent, "someAlert", "Přejmenovat", SheetKind::alert);
    const Sheet sheet = makeSheet(&parent, "someSheet", "Porovnat", SheetKind::sheet);
    auto heading = [](const Sheet& s) { return qobject_cast<QLabel*>(s.column->itemAt(0)->widget()); };
    for (const Sheet* s : {&alert, &sheet}) {
        EXPECT_EQ(s->dialog->parent(), &parent);
        ASSERT_NE(heading(*s), nullptr);
        EXPECT_EQ(heading(*s)->text(), s->dialog->windowTitle());
    }
    EXPECT_EQ(alert.dialog->objectName(), "someAlert");
    // A sheet's heading stands out more than an alert's.
    EXPECT_GT(heading(sheet)->font().pointSizeF(), heading(alert)->font().pointSizeF());
    EXPECT_GT(heading(sheet)->font().weight(), heading(alert)->font().weight());

    QPointer<QDialog> closing = sheet.dialog;
    closing->show();
    closing->reject();
    EXPECT_TRUE(testing::processUntil([&] { return closing.isNull(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(QPointer<QDialog>(alert.dialog).isNull());
}

}  // namespace
}  // namespace quillmere
