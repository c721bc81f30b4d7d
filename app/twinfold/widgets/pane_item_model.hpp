#pragma once
// The rows of one Twinfold pane as a table model for its list.
#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/twinfold/twinfold_view.hpp"

namespace quillmere {

// The rows of one pane as a table: name, modified date, size. Rows drag as the pane's text payload.
class PaneItemModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    PaneItemModel(TwinfoldView& view, ManagerPaneModel& pane, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    void resetRows();
    void setAccent(const QColor& accent) {
        if (accent != accent_) icons_.clear();
        accent_ = accent;
    }

private:
    TwinfoldView& view_;
    ManagerPaneModel& pane_;
    std::vector<ManagerItem> rows_;
    QColor accent_;
    // The row symbols drawn so far, by symbol, colour and whether a colour dot goes with it.
    mutable std::map<std::tuple<std::string, QRgb, bool>, QIcon> icons_;
};

}  // namespace quillmere
