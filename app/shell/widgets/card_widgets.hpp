#pragma once
// The drawn pieces the windows share: a panel filled with the theme's header gradient (the main
// window's hero and bottom bar, Twinfold's header band), a card on the control background with its
// thin border, a card's header row (a tinted symbol tile and a title), rows of a symbol and a text,
// and the frame of an alert or a sheet.
#include <QLabel>
#include <QWidget>

class QDialog;
class QVBoxLayout;

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/app_appearance.hpp"

namespace quillmere {

// The three colours run from the bottom-leading to the top-trailing corner (diagonal) or from the
// leading to the trailing edge (across); a radius of 0 fills the whole rectangle.
class GradientPanel : public QWidget {
    Q_OBJECT

public:
    enum class Direction { diagonal, across };
    explicit GradientPanel(qreal radius, Direction direction = Direction::diagonal, QWidget* parent = nullptr);
    void setGradient(const std::array<RgbColor, 3>& colors);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal radius_;
    Direction direction_;
    std::array<RgbColor, 3> colors_ = headerGradient(AppColorTheme::blue);
};

class CardFrame : public QWidget {
    Q_OBJECT

public:
    CardFrame(qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal radius_;
};

// A symbol drawn in a fixed colour, or in the text colour of the palette (redrawn when it changes).
class SymbolLabel : public QLabel {
    Q_OBJECT

public:
    explicit SymbolLabel(int size, QWidget* parent = nullptr);
    void setSymbol(std::string_view symbol, std::optional<QColor> color = std::nullopt);
    const std::string& symbol() const { return symbol_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    int size_;
    std::string symbol_;
    std::optional<QColor> color_;
};

// A card's header: the symbol on the tint at 17 % in a 35-point tile, then the title in a larger
// semibold font.
QWidget* sectionCard(std::string_view symbol, const RgbColor& tint, const QString& title);

// A label for text that comes from data or from the model: shown as plain text, wrapping.
QLabel* plainLabel(const QString& text = {}, QWidget* parent = nullptr);

// A symbol beside a text that takes the rest of the row: the symbol at the text's first line
// (Qt::AlignTop) or centred on the text (Qt::AlignVCenter). The row has no margins of its own; more
// can be added to its layout.
QWidget* symbolRow(SymbolLabel* symbol, QLabel* text, int spacing = 7, Qt::Alignment symbolAlignment = Qt::AlignTop);

// Sets a row apart on a tint: `color` at `opacity` behind it with rounded corners, and room inside.
// `name` becomes the row's object name, by which its style sheet finds it.
void setTintedBackground(QWidget* row, const QString& name, const QColor& color, double opacity);

// A dialog over `parent` that deletes itself once closed, and its column: a small alert (the
// dialog's own margins, a semibold heading) or a sheet (more room, a larger bold heading). The
// heading repeats the window title.
struct Sheet {
    QDialog* dialog = nullptr;
    QVBoxLayout* column = nullptr;
};
enum class SheetKind { alert, sheet };
Sheet makeSheet(QWidget* parent, const QString& name, const QString& title, SheetKind kind);

// A sheet's explanation under its heading: wrapping, in the secondary text colour.
QLabel* sheetNote(const QString& text);

// The bordered look of a plain push button under a style sheet (a style sheet anywhere above a
// button takes the platform's drawing of it away): a rounded border, room around the title. For the
// buttons the one compound selector picks; the prominent buttons' rules, later, stand over it.
QString borderedButtonStyleSheet(const QString& selector = QStringLiteral("QPushButton:!flat"));

}  // namespace quillmere
