/*
 * Holds the search results in a flat list model and paints each row with controls that are drawn
 * rather than real widgets. The delegate derives the control rectangles from the row and the font,
 * chained from the right edge, and bases painting, clicks and tooltips on the same rectangles. A
 * click on a control ends in a callback with the row number and leaves the model as it is; new
 * values come in through setResults, which announces the rows that differ. Detail lines are made
 * on request and kept beside the results, one slot per row.
 */
#include "app/search/widgets/photo_search_result_list.hpp"

#include "app/shell/widgets/qt_text.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "app/search/result_cells.hpp"
#include "app/search/widgets/search_symbols.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

constexpr int kRowHeight = 50;
constexpr int kStarSize = 14;
constexpr int kStarSpacing = 2;
constexpr int kHeartSize = 18;
constexpr int kEyeSize = 18;
constexpr int kMargin = 12;
constexpr int kControlSpacing = 10;

QString revealTitle() { return QString::fromStdString(platform::localized("Ukázat ve Finderu")); }


// Compares the IDs and their order only: a changed rating or name does not make other rows, but
// the same results in another order do.
bool sameRows(const std::vector<PhotoSearchResult>& a, const std::vector<PhotoSearchResult>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id) return false;
    }
    return true;
}

}  // namespace

void PhotoSearchResultListModel::setResults(const std::vector<PhotoSearchResult>& results) {
    if (!sameRows(results, results_)) {
        beginResetModel();
        results_ = results;
        // One empty slot per row, set inside the reset, so that data can index details_ with the
        // same row number as results_.
        details_.assign(results_.size(), std::nullopt);
        endResetModel();
        return;
    }
    // The rows match by position here. Without a reset the selection and the scroll position
    // survive, for example, a new rating.
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& now = results[i];
        auto& was = results_[i];
        if (now.name != was.name || now.rating != was.rating || now.isFavorite != was.isFavorite) {
            was = now;
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
    }
}

int PhotoSearchResultListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(results_.size());
}

QVariant PhotoSearchResultListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(results_.size())) return {};
    const auto& r = results_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return qs(r.name);
    case idRole:
        return qs(r.id);
    case detailRole: {
        auto& detail = details_[std::size_t(index.row())];
        // The slot is mutable so that this const method can fill it; later requests return the
        // stored text until a reset empties the slots.
        if (!detail) detail = qs(detailText(r));
        return *detail;
    }
    case ratingRole:
        return r.rating;
    case favoriteRole:
        return r.isFavorite;
    default:
        return {};
    }
}

int PhotoSearchResultListModel::rowOf(const std::string& id) const {
    for (std::size_t i = 0; i < results_.size(); ++i) {
        if (results_[i].id == id) return int(i);
    }
    return -1;
}

// Anchor for the other controls. For QRect(0, 0, 800, 50) and a title 100 wide, right() is 799 and
// the width 104, so the left edge is 799 - 12 - 104 = 683. A longer translation of the title moves
// all other controls to the left.
QRect PhotoSearchResultDelegate::revealRect(const QRect& row, const QFont& font) {
    const QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(revealTitle()) + 4;
    return QRect(row.right() - kMargin - width, row.center().y() - fm.height() / 2, width, fm.height());
}

// In the same example the eye ends at 683 - 10 = 673 and starts at 655, which puts the start of
// the heart at 627.
QRect PhotoSearchResultDelegate::eyeRect(const QRect& row, const QFont& font) {
    const int right = revealRect(row, font).left() - kControlSpacing;
    return QRect(right - kEyeSize, row.center().y() - kEyeSize / 2, kEyeSize, kEyeSize);
}

QRect PhotoSearchResultDelegate::heartRect(const QRect& row, const QFont& font) {
    const int right = eyeRect(row, font).left() - kControlSpacing;
    return QRect(right - kHeartSize, row.center().y() - kHeartSize / 2, kHeartSize, kHeartSize);
}

// With the heart at 627 the right edge is 613 and the left one 613 - 70 - 8 = 535. Star 1 then
// starts at 535 and star 5 at 599, ending exactly at the right edge.
QRect PhotoSearchResultDelegate::starRect(const QRect& row, const QFont& font, int star) {
    const int right = heartRect(row, font).left() - 14;
    const int left = right - 5 * kStarSize - 4 * kStarSpacing;
    return QRect(left + (star - 1) * (kStarSize + kStarSpacing), row.center().y() - kStarSize / 2, kStarSize, kStarSize);
}

int PhotoSearchResultDelegate::controlAt(const QRect& row, const QFont& font, const QPoint& p) {
    for (int n = 1; n <= 5; ++n) {
        // One extra pixel on each side closes the two-pixel gap between neighbouring stars, so a
        // click between them still hits one; three more above and below make them easier to hit.
        if (starRect(row, font, n).adjusted(-1, -3, 1, 3).contains(p)) return n;
    }
    if (heartRect(row, font).contains(p)) return 6;
    if (eyeRect(row, font).contains(p)) return 7;
    if (revealRect(row, font).adjusted(-2, -3, 2, 3).contains(p)) return 8;
    return 0;
}

QSize PhotoSearchResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    QFontMetrics fm(option.font);
    // Large fonts need more than the fixed height: a font height of 20 gives 56, while 15 gives 46
    // and so falls back to 50.
    return QSize(320, std::max(kRowHeight, fm.height() * 2 + 16));
}

void PhotoSearchResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The style draws the row's background and selection; both text lines are drawn separately
    // below.
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    const QColor text = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    QColor secondary = text;
    secondary.setAlphaF(selected ? 0.85 : 0.6);

    const QRect row = option.rect;
    const int textRight = starRect(row, option.font, 1).left() - 12;
    // In a very narrow row the stars can begin left of the text margin; the width is then held at
    // 0 instead of going negative.
    QRect textRect(row.left() + kMargin, row.top() + 6, std::max(0, textRight - row.left() - kMargin), row.height() - 12);

    QFont nameFont = option.font;
    QFont detailFont = option.font;
    detailFont.setPointSizeF(std::max(7.0, option.font.pointSizeF() - 1));
    QFontMetrics nameMetrics(nameFont), detailMetrics(detailFont);
    // Names are cut in the middle so that their ending, such as a file extension, stays readable.
    const QString name = nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textRect.width());
    const QString detail = detailMetrics.elidedText(index.data(PhotoSearchResultListModel::detailRole).toString(),
                                                    Qt::ElideRight, textRect.width());
    painter->save();
    painter->setFont(nameFont);
    painter->setPen(text);
    // Centres both lines as one block: with the row's centre at 24 and line heights of 18 and 16,
    // the name starts at 24 - 17 = 7.
    const int nameTop = row.center().y() - (nameMetrics.height() + detailMetrics.height()) / 2;
    painter->drawText(QRect(textRect.left(), nameTop, textRect.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    painter->setFont(detailFont);
    painter->setPen(secondary);
    painter->drawText(QRect(textRect.left(), nameTop + nameMetrics.height(), textRect.width(), detailMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, detail);

    const int rating = index.data(PhotoSearchResultListModel::ratingRole).toInt();
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QColor starOff = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    starOff.setAlphaF(0.45 * 0.6);
    for (int n = 1; n <= 5; ++n) {
        const bool on = n <= rating;
        // The rectangles take option.font, as editorEvent does; with another font the controls
        // would be drawn away from where they react.
        painter->drawPixmap(starRect(row, option.font, n),
                            searchSymbolPixmap(on ? "star.fill" : "star", on ? QColor(255, 149, 0) : starOff, kStarSize, dpr));
    }
    const bool favorite = index.data(PhotoSearchResultListModel::favoriteRole).toBool();
    painter->drawPixmap(heartRect(row, option.font), searchSymbolPixmap(favorite ? "heart.fill" : "heart",
                                                           favorite ? QColor(255, 45, 85) : secondary, kHeartSize, dpr));
    painter->drawPixmap(eyeRect(row, option.font), searchSymbolPixmap("eye", secondary, kEyeSize, dpr));
    // "Ukázat ve Finderu", a borderless text button: the accent colour while it can be used.
    const bool revealOn = !revealEnabled || revealEnabled();
    QColor revealColor = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Link);
    if (!revealOn) {
        revealColor = text;
        revealColor.setAlphaF(0.35);
    }
    painter->setFont(option.font);
    painter->setPen(revealColor);
    painter->drawText(revealRect(row, option.font), Qt::AlignCenter, revealTitle());
    painter->restore();
}

bool PhotoSearchResultDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) {
    // The second press of a double click arrives as its own event type and has to be swallowed
    // like a first press.
    const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    if (event->type() == QEvent::MouseButtonRelease || press) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int control = controlAt(option.rect, option.font, mouse->position().toPoint());
        if (control != 0 && mouse->button() == Qt::LeftButton) {
            // Presses on the controls do not change the selection; the release acts.
            if (press) return true;
            if (control <= 5) {
                const int current = index.data(PhotoSearchResultListModel::ratingRole).toInt();
                // With a rating of 3, a click on star 3 sends 0 and a click on star 4 sends 4.
                if (onRate) onRate(index.row(), control == current ? 0 : control);
            } else if (control == 6) {
                if (onToggleFavorite) onToggleFavorite(index.row());
            } else if (control == 7) {
                if (onPreview) onPreview(index.row());
            } else if (!revealEnabled || revealEnabled()) {
                if (onReveal) onReveal(index.row());
            }
            // Consumed even when the callback is unset or revealing is disabled, so the release on
            // a control does not go on to the base class.
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool PhotoSearchResultDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip) {
        const QPoint p = event->pos();
        if (eyeRect(option.rect, option.font).contains(p)) {
            QToolTip::showText(event->globalPos(), qs(platform::localized("Rychlý náhled (Mezerník)")), view);
            return true;
        }
        if (heartRect(option.rect, option.font).contains(p)) {
            const bool favorite = index.data(PhotoSearchResultListModel::favoriteRole).toBool();
            QToolTip::showText(event->globalPos(),
                               qs(platform::localized(favorite ? "Odebrat z oblíbených" : "Označit jako oblíbené")), view);
            return true;
        }
        // Tooltips use the bare star rectangles, without the margin controlAt adds. Elsewhere in
        // the row, the reveal text included, the base class decides.
        for (int n = 1; n <= 5; ++n) {
            if (starRect(option.rect, option.font, n).contains(p)) {
                const int rating = index.data(PhotoSearchResultListModel::ratingRole).toInt();
                QToolTip::showText(event->globalPos(), qs(starButtons(rating)[std::size_t(n - 1)].accessibilityLabel), view);
                return true;
            }
        }
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace quillmere
