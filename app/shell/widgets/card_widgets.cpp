/*
 * Painted panels, symbol labels and small builders from which cards and sheets are put together.
 * Painted widgets read the palette at each paint, and a symbol label draws its pixmap again on a
 * palette change, so both follow a switch of scheme. The row and note builders return widgets
 * without a parent; the caller owns them until they are placed in a layout or under a parent.
 */
#include "app/shell/widgets/card_widgets.hpp"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/symbol_icon.hpp"

namespace quillmere {

GradientPanel::GradientPanel(qreal radius, Direction direction, QWidget* parent)
    : QWidget(parent), radius_(radius), direction_(direction) {}

void GradientPanel::setGradient(const std::array<RgbColor, 3>& colors) {
    colors_ = colors;
    update();
}

// The gradient runs level from left to right for Direction::across, otherwise diagonally from the
// bottom left to the top right, with the middle colour halfway. The corners outside the rounded
// path stay unpainted.
void GradientPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(direction_ == Direction::across ? rect().topLeft() : rect().bottomLeft(), rect().topRight());
    g.setColorAt(0, toQColor(colors_[0]));
    g.setColorAt(0.5, toQColor(colors_[1]));
    g.setColorAt(1, toQColor(colors_[2]));
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    p.fillPath(path, g);
}

CardFrame::CardFrame(qreal radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const bool dark = pal.color(QPalette::Window).lightness() < 128;
    QColor fill = dark ? pal.color(QPalette::Base) : pal.color(QPalette::Base);
    QPainterPath path;
    // A pen of width 1 is centred on its path, so the half-pixel inset keeps the border inside the
    // widget: at a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    p.fillPath(path, fill);
    // Taken from the text colour at 8 percent, the border is a faint dark line on a light palette
    // and a faint light one on a dark palette.
    QColor border = pal.color(QPalette::WindowText);
    border.setAlphaF(0.08f);
    p.setPen(QPen(border, 1));
    p.drawPath(path);
}

QWidget* sectionCard(std::string_view symbol, const RgbColor& tint, const QString& title) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* tile = new SymbolLabel(18);
    // The label fixes itself at 18 by 18; the next call enlarges the tile to 35, while the symbol
    // is still drawn at 18.
    tile->setFixedSize(35, 35);
    tile->setAlignment(Qt::AlignCenter);
    const QColor tileColor = toQColor(tint, 0.17);
    tile->setStyleSheet(QString("background-color: rgba(%1, %2, %3, %4); border-radius: 9px;")
                            .arg(tileColor.red())
                            .arg(tileColor.green())
                            .arg(tileColor.blue())
                            .arg(tileColor.alphaF()));
    tile->setSymbol(symbol);
    // The symbol is decoration, and the heading beside it carries the meaning, so the tile gets no
    // name of its own.
    tile->setAccessibleName({});
    layout->addWidget(tile);

    auto* heading = plainLabel(title);
    QFont f = heading->font();
    // Relative to the default font, so a 10 point font gives a 13 point heading.
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    heading->setWordWrap(false);
    heading->setAccessibleDescription("heading");
    layout->addWidget(heading, 1);
    return row;
}

SymbolLabel::SymbolLabel(int size, QWidget* parent) : QLabel(parent), size_(size) {
    setFixedSize(size, size);
    setAlignment(Qt::AlignCenter);
}

// Without a colour the symbol follows the palette's text colour. The name is copied because later
// palette changes draw it again, when the caller's view may be gone.
void SymbolLabel::setSymbol(std::string_view symbol, std::optional<QColor> color) {
    symbol_ = std::string(symbol);
    color_ = color;
    render();
}

// The colour is fixed in the pixmap's pixels, so a new palette shows only after drawing again.
void SymbolLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) render();
}

void SymbolLabel::render() {
    const QColor color = color_ ? *color_ : palette().color(QPalette::WindowText);
    setPixmap(symbolPixmap(symbol_, color, size_, devicePixelRatioF()));
}

// The single argument replaces every %1. The palette(...) colours come from the styled widget's
// palette, so the focus border takes a tinted window's accent. The :pressed rule must follow
// :hover, since a pressed button is usually hovered too and the later rule wins.
QString borderedButtonStyleSheet(const QString& selector) {
    return QStringLiteral(
               "%1 { background-color: palette(button); border: 1px solid rgba(128, 132, 138, 0.55); "
               "border-radius: 6px; padding: 3px 12px; min-height: 18px; }"
               "%1:hover { background-color: palette(light); }"
               "%1:pressed { background-color: palette(midlight); }"
               "%1:disabled { border-color: rgba(128, 132, 138, 0.3); }"
               "%1:focus { border-color: palette(highlight); }")
        .arg(selector);
}

// Plain text format shows any markup in the text literally, where QLabel would otherwise detect
// and render it.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QWidget* symbolRow(SymbolLabel* symbol, QLabel* text, int spacing, Qt::Alignment symbolAlignment) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(symbol, 0, symbolAlignment);
    layout->addWidget(text, 1);
    return row;
}

// The rule selects by object name, so children of the row are not coloured; the name must
// therefore be valid in a style sheet selector.
void setTintedBackground(QWidget* row, const QString& name, const QColor& color, double opacity) {
    row->setObjectName(name);
    // A plain QWidget paints a style sheet background only with this attribute.
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QString("#%1 { background-color: rgba(%2, %3, %4, %5); border-radius: 10px; }")
                           .arg(name)
                           .arg(color.red())
                           .arg(color.green())
                           .arg(color.blue())
                           .arg(opacity));
    // The padding is set on an existing layout, so install the layout before this call.
    if (row->layout()) row->layout()->setContentsMargins(12, 12, 12, 12);
}

// Returns the dialog, not yet shown, with its column, to which the caller adds content below the
// heading. The dialog deletes itself when closed, so neither pointer may be used after that.
Sheet makeSheet(QWidget* parent, const QString& name, const QString& title, SheetKind kind) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title);
    QFont f = heading->font();
    // Only this kind gets its own margins, spacing and larger heading; the other keeps the style's
    // defaults.
    if (kind == SheetKind::sheet) {
        column->setContentsMargins(18, 18, 18, 18);
        column->setSpacing(12);
        f.setPointSizeF(f.pointSizeF() * 1.3);
        f.setWeight(QFont::Bold);
    } else {
        f.setWeight(QFont::DemiBold);
    }
    heading->setFont(f);
    column->addWidget(heading);
    return {dialog, column};
}

QLabel* sheetNote(const QString& text) {
    auto* note = new QLabel(text);
    note->setWordWrap(true);
    // A role instead of a fixed colour lets the note follow later palette changes.
    note->setForegroundRole(QPalette::PlaceholderText);
    return note;
}

}  // namespace quillmere
