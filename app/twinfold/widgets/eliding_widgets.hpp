#pragma once
// A button and a label whose one-line text gives way when their row is short of room: it is elided at
// its end, so a long text never widens the window. The full text stays in text().
#include <QLabel>
#include <QPushButton>

namespace quillmere {

// The full title stays in the text and the tooltip.
class ElidingButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

class ElidingLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace quillmere
