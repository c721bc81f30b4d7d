/*
 * Serves a pane's rows to a Qt view from a copy, rows_, so that the row count the view was told
 * and the cells it then asks for agree even when the pane's own list has moved on. The copy is
 * taken at construction and again in resetRows(), which has to follow a change of the pane's
 * items. Cells, ids and the dragged row come from the copy; a drag's side and selection are read
 * from the pane at that moment.
 */
#include "app/twinfold/widgets/pane_item_model.hpp"

#include <QApplication>
#include <QPalette>
#include <QMimeData>
#include <QPainter>

#include "app/shell/widgets/qt_text.hpp"
#include "app/twinfold/twinfold_controls.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "app/twinfold/widgets/twinfold_parts.hpp"

namespace quillmere {

PaneItemModel::PaneItemModel(TwinfoldView& view, ManagerPaneModel& pane, QObject* parent)
    : QAbstractTableModel(parent), view_(view), pane_(pane) {
    rows_ = pane.items();
}

// The table is flat: a valid parent is a row, and rows have no children, so both counts are 0 for
// it.
int PaneItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int PaneItemModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

// The copy is exchanged between begin and end because the reset makes the view drop its old
// indexes, which may point past the new rows.
void PaneItemModel::resetRows() {
    beginResetModel();
    rows_ = pane_.items();
    endResetModel();
}

QVariant PaneItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const ManagerItem& item = rows_[index.row()];
    // A folder colour for which displayColor() gives nothing counts as no colour: the row then
    // gets the accent or grey and no dot.
    const auto colour = item.folderColor ? displayColor(*item.folderColor) : std::nullopt;
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0) return qs(item.name);
        if (index.column() == 1) return qs(modifiedDateText(item.modifiedDate));
        return qs(item.detail);
    case Qt::DecorationRole:
        if (index.column() != 0) return {};
        {
            QColor c = colour ? QColor(colour->red, colour->green, colour->blue)
                              : (item.isDirectory ? accent_ : QApplication::palette().placeholderText().color());
            // Drawing a symbol is dear and a pane paints many rows of few kinds: each is drawn once.
            const auto key = std::make_tuple(item.icon, c.rgba(), colour.has_value());
            // The dot flag belongs in the key: a folder whose own colour equals the accent would
            // otherwise share the plain folder's icon and lose its dot.
            if (auto it = icons_.find(key); it != icons_.end()) return it->second;
            QIcon base = twinfoldIcon(item.icon, c);
            if (colour) {
                // A coloured folder shows a dot of its colour beside its symbol.
                QPixmap pm(28, 18);
                pm.fill(Qt::transparent);
                QPainter p(&pm);
                base.paint(&p, QRect(0, 0, 18, 18));
                p.setRenderHint(QPainter::Antialiasing);
                p.setBrush(c);
                p.setPen(Qt::NoPen);
                // An 18 px symbol, a 2 px gap and an 8 px dot fill the 28 px width; (18 - 8) / 2 =
                // 5 centres the dot vertically.
                p.drawEllipse(QRect(20, 5, 8, 8));
                base = QIcon(pm);
            }
            icons_.emplace(key, base);
            return base;
        }
    case Qt::TextAlignmentRole:
        return index.column() == 0 ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                   : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        if (index.column() != 0) return QApplication::palette().placeholderText();
        return {};
    // PaneView matches the list's selection with the pane's by this id, since row numbers change
    // with each new listing.
    case Qt::UserRole:
        return qs(item.id);
    default:
        return {};
    }
}

QVariant PaneItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) {
        if (section == 0) return tr8("Název");
        if (section == 1) return tr8("Změněno");
        return tr8("Velikost");
    }
    if (role == Qt::TextAlignmentRole) return section == 0 ? Qt::AlignLeft : Qt::AlignRight;
    return {};
}

Qt::ItemFlags PaneItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList PaneItemModel::mimeTypes() const { return {"text/plain"}; }

QMimeData* PaneItemModel::mimeData(const QModelIndexList& indexes) const {
    // Without data the view starts no drag. Otherwise the caller takes over the new object.
    if (indexes.isEmpty()) return nullptr;
    // One row names the drag, the first index's; further rows can reach the payload only through
    // the pane's selection, which is passed along.
    const ManagerItem& item = rows_.at(indexes.front().row());
    auto* data = new QMimeData;
    data->setText(qs(dragPayload(pane_.side(), item.id, pane_.selection())));
    return data;
}

}  // namespace quillmere
