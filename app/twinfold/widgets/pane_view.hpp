#pragma once
// One Twinfold pane: its header with the location menu and the up button, and its list of rows, or the
// empty, error or loading view that stands in for the list.
#include <QColor>
#include <QWidget>

#include <string>
#include <vector>

#include "app/twinfold/twinfold_view.hpp"

class QLabel;
class QProgressBar;
class QStackedWidget;
class QTimer;
class QToolButton;
class QTreeView;

namespace quillmere {

class PaneItemModel;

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
    QWidget* buildHeader();
    QWidget* buildList();
    QWidget* buildStateView();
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

}  // namespace quillmere
