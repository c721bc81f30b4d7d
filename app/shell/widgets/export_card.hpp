#pragma once
// The content of the main window's export card: the album and format pickers, the two options, the
// progress of a running export with "Zrušit export", the folder button and the last report.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "app/shell/album_export.hpp"
#include "app/shell/quillmere_model.hpp"
#include "app/shell/widgets/export_report_view.hpp"

namespace quillmere {

// The open panel of the card: a folder dialog with the prompt as its accept button and the message
// as its title; folders only, new folders can be made.
class DialogFolderPanel final : public FolderPanel {
public:
    explicit DialogFolderPanel(QWidget* parent) : parent_(parent) {}
    std::optional<std::filesystem::path> chooseFolder(const std::string& prompt, const std::string& message) override;

private:
    QWidget* parent_;
};

class ExportCard : public QWidget {
    Q_OBJECT

public:
    explicit ExportCard(QuillmereModel& model, QWidget* parent = nullptr);

    // Tests and screenshots choose the folder without a dialog.
    void setFolderPanel(std::unique_ptr<FolderPanel> panel) { panel_ = std::move(panel); }

    QLabel* placeholder() const { return placeholder_; }
    QComboBox* albumPicker() const { return albums_; }
    QComboBox* formatPicker() const { return formats_; }
    QCheckBox* organizeBox() const { return organize_; }
    QCheckBox* stripGPSBox() const { return stripGPS_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* progressLabel() const { return progressText_; }
    QPushButton* chooseButton() const { return choose_; }
    QPushButton* cancelButton() const { return cancel_; }
    ExportReportView* reportView() const { return report_; }

    void update();

private:
    void updateReport(const std::optional<ExportReport>& report);

    QuillmereModel& model_;
    std::unique_ptr<FolderPanel> panel_;
    ExportSectionItems items_;
    QLabel* placeholder_;
    QWidget* content_;
    QComboBox* albums_;
    QComboBox* formats_;
    QCheckBox* organize_;
    QCheckBox* stripGPS_;
    QWidget* progressRow_;
    QProgressBar* progress_;
    QLabel* progressText_;
    QPushButton* choose_;
    QPushButton* cancel_;
    QWidget* reportSlot_;
    ExportReportView* report_ = nullptr;
};

}  // namespace quillmere
