#pragma once
// The main window: one scrolling column with the hero (title, the search and Twinfold entry points),
// the quick filters, the Finder card beside the export card, the index card, the update section, the
// model's error line and the bottom bar with the settings button and the maker's wordmark. The
// sections that other parts of the application build are set into their places from outside.
//
// The window also carries the connection's hooks: the launch task when its content is first shown
// (a refresh, then the automatic connect), the enable poll while the domain waits for the user, and a
// refresh whenever the window becomes active again.
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <functional>
#include <stop_token>

#include "app/shell/quillmere_model.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/card_widgets.hpp"
#include "app/shell/widgets/finder_connection_card.hpp"
#include "app/shell/widgets/scene_registry.hpp"

namespace quillmere {

inline constexpr QSize kMainWindowSize{860, 840};
inline constexpr QSize kMainWindowMinimumSize{740, 770};

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(QuillmereModel& model, AppearanceController& appearance, SceneRegistry& scenes,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Places for the sections built elsewhere; each takes ownership of its widget.
    void setQuickFilters(QWidget* section);
    void setExportCardContent(QWidget* content);
    void setIndexCardContent(QWidget* content);
    void setUpdateSection(QWidget* section);

    FinderConnectionCard* finderCard() const { return finderCard_; }
    QWidget* hero() const { return hero_; }
    QWidget* bottomBar() const { return bottomBar_; }
    QLabel* errorLabel() const { return errorText_; }
    QWidget* errorSection() const { return errorRow_; }
    QPushButton* searchButton() const { return searchButton_; }
    QPushButton* twinfoldButton() const { return twinfoldButton_; }
    QPushButton* settingsButton() const { return settingsButton_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildMenu();
    GradientPanel* buildHero();
    QLayout* buildCards();
    GradientPanel* buildBottomBar();
    void applyTheme();
    void updateError();
    void updateAccess();
    void layoutBottomBar();
    void restartEnablePoll();
    MainTask launch(std::stop_token stop);
    void refreshUnlessConnecting();

    QuillmereModel& model_;
    AppearanceController& appearance_;
    SceneRegistry& scenes_;

    QScrollArea* scroll_ = nullptr;
    QWidget* upper_ = nullptr;
    GradientPanel* hero_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QPushButton* twinfoldButton_ = nullptr;
    QVBoxLayout* quickFiltersSlot_ = nullptr;
    CardFrame* exportCard_ = nullptr;
    QVBoxLayout* exportSlot_ = nullptr;
    CardFrame* indexCard_ = nullptr;
    QHBoxLayout* indexSlot_ = nullptr;
    QVBoxLayout* updateSlot_ = nullptr;
    FinderConnectionCard* finderCard_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    GradientPanel* bottomBar_ = nullptr;
    QPushButton* settingsButton_ = nullptr;

    bool painted_ = false;
    bool launched_ = false;
    bool contentShown_ = false;
    std::stop_source launchStop_;
    std::stop_source pollStop_;
};

}  // namespace quillmere
