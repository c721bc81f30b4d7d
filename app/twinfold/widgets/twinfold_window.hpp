#pragma once
// The Twinfold window: a header band, two pane views with the transfer column between them, and the
// toolbar with its shortcuts, message and progress; its alerts and sheets follow the window state.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/twinfold/twinfold_view.hpp"
#include "app/twinfold/widgets/pane_item_model.hpp"
#include "app/twinfold/widgets/pane_view.hpp"

class QCheckBox;
class QLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace quillmere {

class AppearanceController;
class GradientPanel;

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

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeaderBand();
    QLayout* buildPanes();
    QWidget* buildToolbar();
    void installPaneKeys();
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
    GradientPanel* headerBand_ = nullptr;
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
