#pragma once
// The content of the main window's index card: the drive symbol, "Místní index metadat" with a small
// busy indicator while a pass runs, the statistics line, and "Obnovit index".
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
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

    void update();

private:
    QuillmereModel& model_;
    QLabel* stats_;
    QProgressBar* busy_;
    QPushButton* rebuild_;
};

}  // namespace quillmere
