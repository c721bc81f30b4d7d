#pragma once
// The search window: a thin widget over PhotoSearchView. It draws the header bar, the filter sidebar
// and the results pane (action bar, content, status strip) from the view's state, opens the view's
// dialogs and alerts, and forwards clicks and keys to the view's operations. Its definitions are split by
// part: photo_search_window_sidebar.cpp, photo_search_window_results.cpp, and photo_search_window.cpp for
// the header bar, the status rows, the dialogs and the keys.
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/search/filter_picker_grid.hpp"
#include "app/shell/external_app_targets.hpp"
#include "app/search/photo_search_view.hpp"
#include "app/search/result_cells.hpp"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QHBoxLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QListView;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace quillmere {

class ExportReportView;
class PhotoSearchResultListModel;
class PhotoSearchResultDelegate;
class SearchIconGrid;
class SearchMapView;

// The rows of the open-in-application menu, given what choosing an application does.
using PhotoSearchOpenMenuRows = std::function<std::vector<MenuRow>(std::function<void(const std::filesystem::path&)> onSelect)>;

class PhotoSearchWindow : public QWidget {
    Q_OBJECT
public:
    // The view must outlive the window; the window is its only user interface.
    explicit PhotoSearchWindow(PhotoSearchView& view, QWidget* parent = nullptr);
    ~PhotoSearchWindow() override;

    PhotoSearchView& view() { return view_; }
    // The two colours of the header bar, leading to trailing.
    void setHeaderColors(const QColor& leading, const QColor& trailing);
    // The rows of the open-in-application menu; without them the menu offers no application.
    void setOpenMenuRows(PhotoSearchOpenMenuRows rows);
    // The applications of the context menus' submenus, looked up each time a menu opens; without
    // them the submenus offer only "Vybrat jinou aplikaci…", which then does nothing.
    void setMenuApplications(std::function<ResultMenuApplications()> applications);
    // The context menu of a list row or an icon cell, as it would open now.
    std::vector<MenuRow> contextMenuRows(const PhotoSearchResult& result, bool iconCell);

    // Draws the window again from the view's state.
    void render();

    // For tests and screenshots.
    QLineEdit* nameField() const { return nameField_; }
    QPushButton* searchButton() const { return searchButton_; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* homeButton() const { return homeButton_; }
    QComboBox* sourcePicker() const { return sourcePicker_; }
    QComboBox* mediaPicker() const { return filterPickers_[std::size_t(FilterPicker::media)]; }
    QListView* resultList() const { return list_; }
    SearchIconGrid* iconGrid() const { return icons_; }
    QToolButton* exportPresetButton() const { return exportPresetButton_; }
    QPushButton* exportButton() const { return exportButton_; }
    QWidget* exportProgressRow() const { return exportProgressRow_; }
    QLabel* exportProgressText() const { return exportProgressText_; }
    // The report card of the last export, while the window shows one.
    ExportReportView* exportReport() const { return reportView_; }
    QSlider* iconSizeSlider() const { return iconSizeSlider_; }
    SearchMapView* map() const { return map_; }
    QLabel* statusText() const { return statusText_; }
    QLabel* emptyTitle() const { return emptyTitle_; }
    QLabel* summarySubtitle() const { return summarySubtitle_; }
    QStackedWidget* content() const { return content_; }
    QAbstractButton* mapToggle() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHeader();
    // The sidebar (photo_search_window_sidebar.cpp).
    QWidget* buildSidebar();
    void addSourceAndNameFields(QVBoxLayout* form);
    QWidget* buildDateFields();
    QWidget* buildFilterGrid();
    void addNarrowingFields(QVBoxLayout* form);
    QLayout* buildSidebarButtons();
    QWidget* field(const QString& title, QWidget* control);
    // The results pane (photo_search_window_results.cpp, but for the status rows).
    QWidget* buildResultsPane();
    QWidget* buildActionBar();
    void addExportControls(QHBoxLayout* row);
    void addViewControls(QHBoxLayout* row);
    QWidget* buildResultsContent();
    void buildResultList();
    void addStatusRows(QVBoxLayout* column);
    void renderSidebar();
    void renderActionBar();
    void renderContent();
    void renderStatus();
    void renderDialogs();
    void syncSelection();
    // Scrolls the list to the first selected result in result order and gives the list the key.
    void revealSelectionInList();
    void openRenameDialog();
    void openDeleteConfirmation();
    void refreshIcons();
    void renderExport();
    void fitActionBar();
    void renderReport();
    void showContextMenu(const PhotoSearchResult& result, bool iconCell, const QPoint& globalPos);
    std::optional<std::filesystem::path> chooseExportFolder(const PhotoSearchExportPanel& panel);

    PhotoSearchView& view_;
    PhotoSearchOpenMenuRows openMenuRows_;
    std::function<ResultMenuApplications()> menuApplications_;
    bool appeared_ = false;
    bool rendering_ = false;
    bool renderAgain_ = false;
    bool syncingSelection_ = false;

    // Header.
    QWidget* header_ = nullptr;
    QPushButton* homeButton_ = nullptr;
    QLabel* badge_ = nullptr;

    // Sidebar.
    QComboBox* sourcePicker_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QProgressBar* datesSpinner_ = nullptr;
    QLabel* dateIcon_ = nullptr;
    QComboBox* yearPicker_ = nullptr;
    QComboBox* monthPicker_ = nullptr;
    QComboBox* dayPicker_ = nullptr;
    std::array<QComboBox*, 6> filterPickers_{};  // in the order of FilterPicker
    QLabel* sizeNote_ = nullptr;
    QComboBox* ratingPicker_ = nullptr;
    QCheckBox* favoritesOnly_ = nullptr;
    QCheckBox* locationRequired_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    std::vector<PhotoSearchSourceRow> shownSources_;
    std::vector<PhotoSearchDateRow> shownYears_, shownMonths_, shownDays_;

    // Results pane.
    QWidget* actionBar_ = nullptr;
    QLabel* summaryTitle_ = nullptr;
    QLabel* summarySubtitle_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QToolButton* openButton_ = nullptr;
    QPushButton* revealButton_ = nullptr;
    QToolButton* mapButton_ = nullptr;
    QToolButton* listLayoutButton_ = nullptr;
    QToolButton* iconLayoutButton_ = nullptr;
    QWidget* iconSizeBox_ = nullptr;
    QToolButton* exportPresetButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QWidget* exportProgressRow_ = nullptr;
    QProgressBar* exportProgressBar_ = nullptr;
    QLabel* exportProgressText_ = nullptr;
    QWidget* reportStrip_ = nullptr;
    QVBoxLayout* reportLayout_ = nullptr;
    ExportReportView* reportView_ = nullptr;
    std::shared_ptr<const ExportReport> shownReport_;
    QSlider* iconSizeSlider_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* searchingPage_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    QLabel* emptyIcon_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QListView* list_ = nullptr;
    SearchIconGrid* icons_ = nullptr;
    SearchMapView* map_ = nullptr;
    PhotoSearchResultListModel* model_ = nullptr;
    PhotoSearchResultDelegate* delegate_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QWidget* openRow_ = nullptr;
    std::vector<std::string> shownMarkers_;

    // Dialogs and alerts, open while their state says so.
    QPointer<QDialog> renameDialog_;
    QPointer<QMessageBox> deleteBox_;
    QPointer<QMessageBox> finderAlert_;
    QPointer<QMessageBox> openAlert_;
    QPointer<QDialog> previewDialog_;
    std::string previewDialogResult_;  // the result the open preview shows
};

}  // namespace quillmere
