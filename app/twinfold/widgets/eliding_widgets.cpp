/*
 * Lets a layout squeeze a button or label below its text's width and cuts the text at paint time
 * to fit, leaving text() as it was set.
 */
#include "app/twinfold/widgets/eliding_widgets.hpp"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace quillmere {

QSize ElidingButton::minimumSizeHint() const {
    const QSize full = sizeHint();
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int least = fontMetrics().horizontalAdvance(QStringLiteral("Xxx…"));
    // Padding and icon keep their room and the text alone gives way: a 100 px hint with 60 px of
    // text and a 25 px least gives 65 px.
    return QSize(full.width() - std::max(0, textWidth - least), full.height());
}

void ElidingButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const int shortBy = sizeHint().width() - width();
    if (shortBy > 0) {
        // The whole shortage comes off the text: 60 px of text in a button 20 px too narrow is
        // elided to 40 px.
        option.text = fontMetrics().elidedText(text(), Qt::ElideRight, fontMetrics().horizontalAdvance(text()) - shortBy);
    }
    p.drawControl(QStyle::CE_PushButton, option);
}

QSize ElidingLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), int(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
}

}  // namespace quillmere
