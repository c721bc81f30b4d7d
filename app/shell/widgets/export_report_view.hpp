#pragma once
// The summary of one export: how many items were saved and skipped, the skipped items with their
// reasons on demand, and the export folder shown in the file manager.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <filesystem>
#include <functional>

#include "app/export/social_export_preset.hpp"

namespace quillmere {

// "Uloženo: 3 · Přeskočeno: 1".
std::string exportReportSummary(const ExportReport& report);

class ExportReportView : public QWidget {
    Q_OBJECT

public:
    explicit ExportReportView(ExportReport report, QWidget* parent = nullptr);

    // How the export folder is shown; the file manager with the folder selected by default.
    void setRevealer(std::function<void(const std::filesystem::path&)> reveal) { reveal_ = std::move(reveal); }

    const ExportReport& report() const { return report_; }
    QLabel* summaryLabel() const { return summary_; }
    QPushButton* skippedButton() const { return showSkipped_; }
    QPushButton* revealButton() const { return revealButton_; }
    QPushButton* openInAppButton() const { return openInApp_; }
    QLabel* emptyLabel() const { return empty_; }
    // The sheet of skipped items while it is open.
    QDialog* skippedSheet() const { return sheet_; }
    bool showsSkipped() const { return sheet_ != nullptr; }
    void setShowsSkipped(bool shows);

private:
    ExportReport report_;
    QLabel* summary_ = nullptr;
    QLabel* empty_ = nullptr;
    QPushButton* showSkipped_ = nullptr;
    QPushButton* revealButton_ = nullptr;
    QPushButton* openInApp_ = nullptr;
    QDialog* sheet_ = nullptr;
    std::function<void(const std::filesystem::path&)> reveal_;
};

}  // namespace quillmere
