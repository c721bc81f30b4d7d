#pragma once
// The drawn pieces the windows share: a panel filled with the theme's header gradient (the main
// window's hero and bottom bar, Twinfold's header band), a card on the control background with its
// thin border, and a card's header row (a tinted symbol tile and a title).
#include <QLabel>
#include <QWidget>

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

// The bordered look of a plain push button under a style sheet (a style sheet anywhere above a
// button takes the platform's drawing of it away): a rounded border, room around the title. For the
// buttons the one compound selector picks; the prominent buttons' rules, later, stand over it.
QString borderedButtonStyleSheet(const QString& selector = QStringLiteral("QPushButton:!flat"));

}  // namespace quillmere
