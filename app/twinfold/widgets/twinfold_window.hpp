#pragma once
// The Twinfold window: a header band, two pane views with the transfer column between them, and the
// toolbar with its shortcuts, message and progress; its alerts and sheets follow the window state.
#include <QAbstractTableModel>
#include <QWidget>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "app/twinfold/twinfold_view.hpp"
#include "app/twinfold/widgets/twinfold_scene.hpp"

class QLabel;
class QPushButton;
class QToolButton;
class QProgressBar;
class QTimer;
class QStackedWidget;
class QTreeView;
class QCheckBox;
class QAction;
class QHBoxLayout;

namespace quillmere {

class AppearanceController;
class SceneRegistry;

// The rows of one pane as a table: name, modified date, size. Rows drag as the pane's text payload.
class PaneItemModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    PaneItemModel(TwinfoldView& view, ManagerPaneModel& pane, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    void resetRows();
    void setAccent(const QColor& accent) {
        if (accent != accent_) icons_.clear();
        accent_ = accent;
    }

private:
    TwinfoldView& view_;
    ManagerPaneModel& pane_;
    std::vector<ManagerItem> rows_;
    QColor accent_;
    // The row symbols drawn so far, by symbol, colour and whether a colour dot goes with it.
    mutable std::map<std::tuple<std::string, QRgb, bool>, QIcon> icons_;
};

class PaneView final : public QWidget {
    Q_OBJECT
public:
    PaneView(TwinfoldView& view, ManagerPaneModel& pane, QWidget* parent = nullptr);
    ~PaneView() override;
    void refresh();
    QTreeView* list() const { return list_; }
    PaneItemModel* model() const { return model_; }
    void setAccent(const QColor& accent);
    // Keeps the list's selection to the pane's.
    void syncSelection();
    // Opens the row the keyboard is on (Enter).
    void openCurrentRow();
    // What a drop of these texts onto the pane does (its empty and error views included).
    bool dropTexts(const std::vector<std::string>& texts);

Q_SIGNALS:
    void stateChanged();

protected:
    // A right click opens the row's menu and leaves the selection as it is.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void showContextMenu(const QPoint& pos);
    TwinfoldView& view_;
    ManagerPaneModel& pane_;
    std::size_t observer_ = 0;
    QWidget* header_ = nullptr;
    QToolButton* locationButton_ = nullptr;
    QToolButton* upButton_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QTreeView* list_ = nullptr;
    PaneItemModel* model_ = nullptr;
    QLabel* stateIcon_ = nullptr;
    QLabel* stateTitle_ = nullptr;
    QLabel* stateText_ = nullptr;
    QProgressBar* headerBusy_ = nullptr;
    QProgressBar* stateBusy_ = nullptr;
    QTimer* loadingDelay_ = nullptr;
    bool loadingShown_ = false;
    bool syncing_ = false;
    QColor accent_;
};

class TwinfoldWindow final : public QWidget {
    Q_OBJECT
public:
    // `appearance` may be null (tests): the blue theme then.
    TwinfoldWindow(std::shared_ptr<TwinfoldEnvironment> env, AppearanceController* appearance,
                   QWidget* parent = nullptr);
    ~TwinfoldWindow() override;

    TwinfoldView& view() { return *view_; }
    PaneView* paneView(ManagerPaneSide side) const { return side == ManagerPaneSide::left ? leftView_ : rightView_; }
    QPushButton* transferButton(int index) const { return transferButtons_.at(index); }
    QPushButton* toolbarButton(int index) const { return toolbarButtons_.at(index); }
    QLabel* messageLabel() const { return message_; }
    // Shows the alert or sheet that the state asks for (runs after every action).
    void presentPending();
    // Dialogs open without blocking in tests when this is set; the test answers them.
    static void setModalForTesting(bool modal);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void scheduleRefresh();
    void runCommand(int index);
    void showBatchSheet();
    void showComparisonSheet();
    void showBookmarkAlert();
    void showTextAlert(const QString& title, const QString& label, std::string& field,
                       const QString& confirm, std::function<void()> onConfirm, std::function<void()> onCancel,
                       int selectLength = -1);
    void showDeleteDialog();
    void rebuildBookmarksMenu();
    QColor accent() const;

    std::shared_ptr<TwinfoldEnvironment> env_;
    std::unique_ptr<TwinfoldView> view_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    AppearanceController* appearance_ = nullptr;
    std::size_t observer_ = 0;
    bool refreshPending_ = false;
    bool presenting_ = false;
    QWidget* headerBand_ = nullptr;
    QToolButton* bookmarksButton_ = nullptr;
    QPushButton* compareButton_ = nullptr;
    QCheckBox* modifiedBox_ = nullptr;
    QProgressBar* busyIndicator_ = nullptr;
    QPushButton* reloadButton_ = nullptr;
    PaneView* leftView_ = nullptr;
    PaneView* rightView_ = nullptr;
    std::vector<QPushButton*> transferButtons_;
    std::vector<QPushButton*> toolbarButtons_;
    QLabel* message_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

}  // namespace quillmere
