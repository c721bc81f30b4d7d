#pragma once
// The list of results: one row per result with its name, its detail line, five stars, a heart, the
// quick-look eye and "Ukázat ve Finderu". Clicking a star rates the result (the current rating again
// clears it), the heart toggles the favourite flag; neither changes the selection (the eye selects the
// row it shows).
#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

#include "app/search/photo_search_result.hpp"

namespace quillmere {

class PhotoSearchResultListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { idRole = Qt::UserRole + 1, detailRole, ratingRole, favoriteRole };
    using QAbstractListModel::QAbstractListModel;

    // Resets the model only when the rows are other results; otherwise tells which rows changed.
    void setResults(const std::vector<PhotoSearchResult>& results);
    const std::vector<PhotoSearchResult>& results() const { return results_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    int rowOf(const std::string& id) const;

private:
    std::vector<PhotoSearchResult> results_;
    // Made when a row is first drawn: only the rows on screen pay for their dates and sizes.
    mutable std::vector<std::optional<QString>> details_;
};

class PhotoSearchResultDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    std::function<void(int row, int rating)> onRate;
    std::function<void(int row)> onToggleFavorite;
    std::function<void(int row)> onPreview;
    std::function<void(int row)> onReveal;
    // Whether "Ukázat ve Finderu" can be used now.
    std::function<bool()> revealEnabled;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where the controls of a row lie, from the right: the reveal text, the eye, the heart, the stars.
    static QRect revealRect(const QRect& row, const QFont& font);
    static QRect eyeRect(const QRect& row, const QFont& font);
    static QRect heartRect(const QRect& row, const QFont& font);
    static QRect starRect(const QRect& row, const QFont& font, int star);  // star 1 to 5

private:
    // Which control lies under the point: 1 to 5 a star, 6 the heart, 7 the eye, 8 the reveal text, 0 none.
    static int controlAt(const QRect& row, const QFont& font, const QPoint& p);
};

}  // namespace quillmere
