#pragma once
// The content of the main window's index card: the drive symbol, "Místní index metadat" with a small
// busy indicator while a pass runs, the statistics line, and "Obnovit index".
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include "app/shell/quillmere_model.hpp"

namespace quillmere {

class IndexStatusCard : public QWidget {
    Q_OBJECT

public:
    explicit IndexStatusCard(QuillmereModel& model, QWidget* parent = nullptr);

    QLabel* statsLabel() const { return stats_; }
    QProgressBar* busyIndicator() const { return busy_; }
    QPushButton* rebuildButton() const { return rebuild_; }
    QTimer* followTimer() const { return follow_; }

    void update();

private:
    QuillmereModel& model_;
    QLabel* stats_;
    QProgressBar* busy_;
    QPushButton* rebuild_;
    // While a pass is shown, the statistics are read again every second: the pass ends on its own,
    // and nothing else would tell a window that stays active.
    QTimer* follow_;
};

}  // namespace quillmere
