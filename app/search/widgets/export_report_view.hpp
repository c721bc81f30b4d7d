#pragma once
// The card shown after an export: how many items were saved and skipped, the skipped items with their
// reasons on demand, and the export folder in the file manager or in a chosen application.
#include <QDialog>
#include <QFrame>

#include "app/search/search_export.hpp"

class QLabel;
class QPushButton;
class QToolButton;

namespace quillmere {

class ExportReportView : public QFrame {
    Q_OBJECT
public:
    explicit ExportReportView(QWidget* parent = nullptr);
    void setReport(const ExportReport& report);
    const ExportReport& report() const { return report_; }
    // The sheet of skipped items while it is shown, else nullptr.
    QDialog* skippedSheet() const { return sheet_; }
    void showSkipped();

private:
    ExportReport report_;
    QLabel* icon_;
    QLabel* summary_;
    QLabel* emptyNote_;
    QPushButton* showSkipped_;
    QWidget* folderRow_;
    QPushButton* reveal_;
    QPushButton* openIn_;
    QDialog* sheet_ = nullptr;
};

}  // namespace quillmere
