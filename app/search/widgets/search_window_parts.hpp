#pragma once
// Small pieces the search window's files share: a divider line, a caption label, texts for buttons
// and the secondary text colour.
#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <string>

#include "app/shell/widgets/qt_text.hpp"

namespace quillmere::search_window {

// Texts from data go into buttons and actions with "&" doubled, so that none becomes a mnemonic.
inline QString plainForButton(const std::string& s) { return qs(s).replace('&', QStringLiteral("&&")); }

inline QColor secondaryColor(const QWidget* w) {
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.62);
    return c;
}

class Divider : public QFrame {
public:
    explicit Divider(Qt::Orientation o = Qt::Horizontal, QWidget* parent = nullptr) : QFrame(parent) {
        setFrameShape(o == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
        setFrameShadow(QFrame::Plain);
        setForegroundRole(QPalette::Mid);
    }
};

// The font a point smaller, for captions and secondary lines, but never below a legible size.
inline QFont smallerFont(QFont f) {
    f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
    return f;
}

inline QLabel* captionLabel(const QString& text, bool bold = true) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    QFont f = smallerFont(l->font());
    if (bold) f.setWeight(QFont::DemiBold);
    l->setFont(f);
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

}  // namespace quillmere::search_window
