// The export report card and the full-quality preview under the offscreen platform.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/search/widgets/export_report_view.hpp"
#include "app/search/widgets/search_preview_dialog.hpp"
#include "tests/app/library/test_library.hpp"
#include "tests/app/search/photo_search_view_fixture.hpp"
#include "tests/app/search/widgets/widget_test_support.hpp"

namespace quillmere::testing {
namespace {

using Reason = ExportReport::Skipped::Reason;

TEST(ExportReportViewWidget, SummaryButtonsAndSkippedSheet) {
    widgetApplication();
    ExportReportView card;
    card.setReport(ExportReport{std::nullopt, 0, {{"A & B.jpg", Reason::unavailable}, {"A & B.jpg", Reason::noOriginal}}});
    card.show();
    auto* summary = card.findChild<QLabel*>(QStringLiteral("exportReportSummary"));
    EXPECT_EQ(summary->text(), QStringLiteral("Uloženo: 0 · Přeskočeno: 2"));
    auto* show = card.findChild<QPushButton*>(QStringLiteral("exportReportShowSkipped"));
    EXPECT_TRUE(show->isVisible());
    EXPECT_FALSE(card.findChild<QPushButton*>(QStringLiteral("exportReportReveal"))->isVisible());
    show->click();
    ASSERT_NE(card.skippedSheet(), nullptr);
    auto* list = card.skippedSheet()->findChild<QListWidget*>(QStringLiteral("exportSkippedList"));
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("A & B.jpg\nPoložka nemá podporovaný originál."));
    QTest::keyClick(card.skippedSheet(), Qt::Key_Return);  // "Hotovo" is the default
    EXPECT_EQ(card.skippedSheet(), nullptr);

    card.setReport(ExportReport{"/tmp/x", 3, {}});
    EXPECT_FALSE(show->isVisible());
    EXPECT_TRUE(card.findChild<QPushButton*>(QStringLiteral("exportReportReveal"))->isVisible());
}

TEST(SearchPreviewDialogWidget, ShowsThePictureZoomsAndClosesWithSpaceAndEscape) {
    widgetApplication();
    TestLibrary lib;
    lib.setAuthorization("authorized");
    auto file = lib.path("IMG_1.jpg");
    writeJpeg(file, 800, 600);
    auto ids = lib.importFiles({file});
    ASSERT_EQ(ids.size(), 1u);

    for (int key : {Qt::Key_Space, Qt::Key_Escape}) {
        SearchPreviewDialog::Options options;
        options.result = makeResult(1);
        options.result.assetLocalIdentifier = ids[0];
        options.library = &lib.library();
        SearchPreviewDialog dialog(options);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.model().content() == SearchPreviewModel::Content::picture; }, 10000));
        auto* image = dialog.findChild<QLabel*>(QStringLiteral("previewImage"));
        EXPECT_FALSE(image->pixmap().isNull());
        EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("previewReveal"))->isEnabled());
        dialog.findChild<QWidget*>(QStringLiteral("previewZoomIn"))->setFocus();
        QTest::mouseClick(dialog.findChild<QWidget*>(QStringLiteral("previewZoomIn")), Qt::LeftButton);
        EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("previewPercent"))->text().endsWith(QStringLiteral(" %")));
        QTest::keyClick(&dialog, Qt::Key(key));
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(SearchPreviewDialogWidget, AMissingAssetShowsTheUnavailableTextAndRetry) {
    widgetApplication();
    TestLibrary lib;
    lib.setAuthorization("authorized");
    SearchPreviewDialog::Options options;
    options.result = makeResult(1);
    options.result.assetLocalIdentifier = "00000000-0000-0000-0000-000000000000/L0/001";
    options.library = &lib.library();
    SearchPreviewDialog dialog(options);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.model().content() == SearchPreviewModel::Content::error; }, 10000));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("previewError"))->text().toStdString(),
              errorDescription(SearchPreviewError::unavailable));
    dialog.findChild<QPushButton*>(QStringLiteral("previewRetry"))->click();
    EXPECT_EQ(dialog.model().attempt(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.model().content() == SearchPreviewModel::Content::error; }, 10000));
}

}  // namespace
}  // namespace quillmere::testing
