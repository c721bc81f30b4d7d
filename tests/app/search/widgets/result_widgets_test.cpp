// The export report card and the full-quality preview under the offscreen platform.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/search/search_export_host.hpp"
#include "app/shell/widgets/export_report_view.hpp"
#include "app/search/widgets/search_preview_dialog.hpp"
#include "tests/app/library/test_library.hpp"
#include "tests/app/search/photo_search_view_fixture.hpp"
#include "tests/app/search/widgets/widget_test_support.hpp"

namespace quillmere::testing {
namespace {

using Reason = ExportReport::Skipped::Reason;

TEST(ExportReportViewWidget, SearchExportReportWithSkippedItems) {
    widgetApplication();
    // Both skipped entries have the same name but different reasons, and the sheet must list both
    // and not merge them by name.
    ExportReportView card(ExportReport{std::nullopt, 0, {{"A & B.jpg", Reason::unavailable}, {"A & B.jpg", Reason::noOriginal}}});
    card.show();
    EXPECT_EQ(card.summaryLabel()->text(), QStringLiteral("Uloženo: 0 · Přeskočeno: 2"));
    // The label must agree with the text that exportReportCard makes from the same report.
    EXPECT_EQ(card.summaryLabel()->text().toStdString(), exportReportCard(card.report()).summary);
    EXPECT_TRUE(card.skippedButton()->isVisible());
    // Nothing was saved, so there is nothing to reveal; the card may leave the button out or hide
    // it.
    EXPECT_TRUE(!card.revealButton() || !card.revealButton()->isVisible());
    card.skippedButton()->click();
    ASSERT_NE(card.skippedSheet(), nullptr);
    auto* list = card.skippedSheet()->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 2);
}

TEST(SearchPreviewDialogWidget, ShowsThePictureZoomsAndClosesWithSpaceAndEscape) {
    widgetApplication();
    TestLibrary lib;
    lib.setAuthorization("authorized");
    auto file = lib.path("IMG_1.jpg");
    writeJpeg(file, 800, 600);
    auto ids = lib.importFiles({file});
    ASSERT_EQ(ids.size(), 1u);

    // Each key closes the dialog, so each gets a new one over the same asset.
    for (int key : {Qt::Key_Space, Qt::Key_Escape}) {
        SearchPreviewDialog::Options options;
        options.result = makeResult(1);
        options.result.assetLocalIdentifier = ids[0];
        // A raw pointer, so the library declared at the top must outlive the dialog.
        options.library = &lib.library();
        SearchPreviewDialog dialog(options);
        dialog.show();
        // The picture loads while events run, so the test waits up to ten seconds for it before
        // looking at the label.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.model().content() == SearchPreviewModel::Content::picture; }, 10000));
        auto* image = dialog.findChild<QLabel*>(QStringLiteral("previewImage"));
        EXPECT_FALSE(image->pixmap().isNull());
        // The options set no way to reveal a result, so the button is disabled.
        EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("previewReveal"))->isEnabled());
        // A focused button normally takes Space as a press. Putting the focus here shows that the
        // dialog gets the key first and closes.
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
    // The label must show the same text that errorDescription gives for an unavailable asset.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("previewError"))->text().toStdString(),
              errorDescription(SearchPreviewError::unavailable));
    dialog.findChild<QPushButton*>(QStringLiteral("previewRetry"))->click();
    // The counter stands at 0 for the first load, and one retry makes it 1. The asset is still
    // missing, so the new load ends in the same error.
    EXPECT_EQ(dialog.model().attempt(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.model().content() == SearchPreviewModel::Content::error; }, 10000));
}

}  // namespace
}  // namespace quillmere::testing
