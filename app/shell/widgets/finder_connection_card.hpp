#pragma once
// The Finder card's content: the status row, hint, error and notice, the onboarding steps and the one
// action button, drawn from finderConnectionItems and updated whenever a field it reads changes.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "app/shell/finder_connection_section.hpp"
#include "app/shell/quillmere_model.hpp"
#include "app/shell/widgets/card_widgets.hpp"

namespace quillmere {

class FinderConnectionCard : public QWidget {
    Q_OBJECT

public:
    explicit FinderConnectionCard(QuillmereModel& model, QWidget* parent = nullptr);

    // What "Otevřít Nastavení" does; the photo library's access dialog by default.
    void setPrivacySettingsOpener(std::function<void()> opener) { openPrivacySettings_ = std::move(opener); }

    // For tests and screenshots.
    QLabel* statusLabel() const { return status_; }
    QLabel* errorLabel() const { return error_; }
    QPushButton* actionButton() const { return action_; }
    QPushButton* allowButton() const { return allow_; }
    QWidget* stepsWidget() const { return steps_; }
    QProgressBar* busyIndicator() const { return busy_; }

    void update();

private:
    void act();

    QuillmereModel& model_;
    FinderConnectionItems items_;
    SymbolLabel* statusIcon_;
    QLabel* status_;
    QProgressBar* busy_;
    QLabel* hint_;
    QWidget* errorRow_;
    QLabel* error_;
    QWidget* noticeRow_;
    QLabel* notice_;
    QWidget* steps_;
    SymbolLabel* firstIcon_;
    QLabel* firstTitle_;
    QLabel* explanation_;
    QPushButton* allow_;
    QLabel* secondTitle_;
    QLabel* secondText_;
    QPushButton* action_;
    std::function<void()> openPrivacySettings_;
};

}  // namespace quillmere
