/*
 * Builds the tree of QAccessible objects for the grid: a list, its cells, and six buttons in each
 * cell. An object is made when it is first asked for, registered with QAccessible and remembered
 * by id, and each level deletes the children it registered. A cell keeps its result's id, not its
 * position, and looks the result up in the view's state on each call, so it follows a reorder and
 * turns invalid when the result goes. Actions go back to that same view.
 * searchIconGridResultsChanged prunes the tree when the results change.
 */
#include "app/search/widgets/search_icon_grid_accessibility.hpp"

#include "app/shell/widgets/qt_text.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>

#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/search/result_cells.hpp"
#include "app/search/result_row_menu.hpp"
#include "app/search/widgets/search_icon_grid.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace {


// The names are also the keys: doAction compares the name it is given with these same texts, so
// the list and the comparison must both use these functions.
QString previewActionName() { return qs(platform::localized("Rychlý náhled")); }
QString revealActionName() { return qs(platform::localized("Ukázat ve Finderu")); }

// Being the last number, it is also the count of controls: it sizes controls_ and is the cell's
// childCount.
constexpr int kHeart = 6;  // the controls of a cell: 1 to 5 the stars, then the heart

}  // namespace

class SearchIconCellAccessible;

// The grid as a list of its cells, one per result, in the results' order.
class SearchIconGridAccessible : public QAccessibleWidget {
public:
    // The flag lets searchIconGridResultsChanged see that an interface exists without asking
    // QAccessible, which would create one.
    explicit SearchIconGridAccessible(SearchIconGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {
        grid->accessibleMade_ = true;
    }
    // The cells have no QObject whose end would remove them from QAccessible, so they are deleted
    // here; each then deletes its own controls. Only the stored ids are used, so this does not
    // need the grid.
    ~SearchIconGridAccessible() override {
        for (const auto& [id, child] : cells_) QAccessible::deleteAccessibleInterface(child);
    }

    SearchIconGrid* grid() const { return static_cast<SearchIconGrid*>(widget()); }
    // The grid's only friend is this class, so the cells and the free function below reach its
    // private members through these two.
    static PhotoSearchView& viewOf(const SearchIconGrid& grid) { return grid.view_; }
    static bool made(const SearchIconGrid& grid) { return grid.accessibleMade_; }

    // Counted from the view's state, so a child's index is the index of its result.
    int childCount() const override { return int(viewOf(*grid()).state().results.size()); }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    // QAccessible gives screen coordinates, while indexAt wants those of the viewport.
    QAccessibleInterface* childAt(int x, int y) const override {
        const int index = grid()->indexAt(grid()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index < 0 ? nullptr : child(index);
    }

    // Drops the cells of results that went and tells that the items changed.
    void resultsChanged() {
        const auto& results = viewOf(*grid()).state().results;
        std::vector<std::string> ids;
        ids.reserve(results.size());
        for (const auto& r : results) ids.push_back(r.id);
        // The ids are compared in order, so a new order counts as a change, while a new rating or
        // name alone does not.
        if (ids == shown_) return;
        shown_ = ids;
        const std::unordered_set<std::string> present(ids.begin(), ids.end());
        // Going from a, b, c to c, a drops only b: the objects of a and c stay, and one reorder
        // event tells of their new places.
        for (auto it = cells_.begin(); it != cells_.end();) {
            if (present.contains(it->first)) {
                ++it;
                continue;
            }
            // The event names the object, so it is sent before the object is deleted.
            QAccessibleEvent gone(QAccessible::accessibleInterface(it->second), QAccessible::ObjectDestroyed);
            QAccessible::updateAccessibility(&gone);
            QAccessible::deleteAccessibleInterface(it->second);
            it = cells_.erase(it);
        }
        // Sent after the drops, so a client that reads the children again finds the list already
        // settled.
        QAccessibleEvent reorder(grid(), QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
    }

private:
    // Holds only the cells that were asked for; mutable because the const child() adds to it.
    mutable std::unordered_map<std::string, QAccessible::Id> cells_;  // by result id
    // The ids in the order last announced, whether or not their cells were made.
    std::vector<std::string> shown_;
};

// One cell, known by its result's id, so it stays the same item when the results move.
class SearchIconCellAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SearchIconCellAccessible(SearchIconGrid* grid, std::string id) : grid_(grid), id_(std::move(id)) {}
    ~SearchIconCellAccessible() override {
        // A zero id is a control that was never asked for.
        for (QAccessible::Id control : controls_) {
            if (control) QAccessible::deleteAccessibleInterface(control);
        }
    }

    const std::string& resultID() const { return id_; }
    SearchIconGrid* grid() const { return grid_; }
    // Needs a living grid; index() checks that before it calls this.
    PhotoSearchView& view() const { return SearchIconGridAccessible::viewOf(*grid_); }
    // Where the result stands now; -1 once it is gone.
    int index() const {
        // The QPointer is null once the grid is destroyed, so a cell that outlives it reads as
        // gone.
        if (!grid_) return -1;
        const auto& results = view().state().results;
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (results[i].id == id_) return int(i);
        }
        return -1;
    }
    // Points into the view's state, so it must not be kept across anything that may replace the
    // results.
    const PhotoSearchResult* result() const {
        const int i = index();
        return i < 0 ? nullptr : &view().state().results[std::size_t(i)];
    }
    // A rectangle of the viewport on the screen.
    QRect onScreen(const QRect& r) const { return QRect(grid_->viewport()->mapToGlobal(r.topLeft()), r.size()); }
    // Ask only while the result exists, as both state() methods make sure. A cell that is partly
    // visible counts as on screen.
    bool offscreen() const { return !grid_->viewport()->rect().intersects(grid_->cellRect(index())); }

    bool isValid() const override { return index() >= 0; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_.data()); }
    // A result that is gone leaves no children, which also makes child() return null for every
    // index.
    int childCount() const override { return isValid() ? kHeart : 0; }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    // Makes the controls as it goes through them; null means the point meets none of them.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y)) return c;
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        const PhotoSearchResult* r = result();
        if (!r) return {};
        if (t == QAccessible::Name) return qs(r->name);
        if (t == QAccessible::Description) return qs(iconCellHelp(*r));
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return isValid() ? onScreen(grid_->cellRect(index())) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const PhotoSearchResult* r = result();
        if (!r) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.selected = view().state().selectedResultIDs.contains(r->id);
        s.offscreen = offscreen();
        return s;
    }
    // The cast matters: the action interface is the second base, so its address differs from
    // `this`, and a void pointer cannot be adjusted later.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {previewActionName(), revealActionName()}; }
    QString localizedActionName(const QString& name) const override { return name; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override {
        const PhotoSearchResult* r = result();
        if (!r) return;
        // Built anew for each action, from the result as it stands now.
        const SearchThumbnailActions actions = iconCellActions(view(), *r);
        if (name == previewActionName()) {
            if (actions.onPreview) actions.onPreview();
        } else if (name == revealActionName()) {
            if (actions.canReveal && actions.showInFinder) actions.showInFinder();
        }
    }

private:
    QPointer<SearchIconGrid> grid_;
    std::string id_;
    // Entry i is control i + 1; zero until it is first asked for.
    mutable std::array<QAccessible::Id, kHeart> controls_{};
};

// A star (1 to 5) or the heart of a cell: a button that does what a click on it does.
class SearchIconControlAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SearchIconControlAccessible(const SearchIconCellAccessible* cell, int control) : cell_(cell), control_(control) {}

    bool isValid() const override { return cell_->isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return cell_->window(); }
    QAccessibleInterface* parent() const override {
        // The cell makes its controls in a const method and so hands them a const pointer, while
        // QAccessible wants a plain one.
        return const_cast<SearchIconCellAccessible*>(cell_);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const PhotoSearchResult* r = cell_->result();
        if (!r || t != QAccessible::Name) return {};
        if (control_ == kHeart) return qs(favoriteButton(r->isFavorite).help);
        // The stars count from 1 and the array from 0, so star 2 reads entry 1.
        return qs(starButtons(r->rating)[std::size_t(control_ - 1)].accessibilityLabel);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const int index = cell_->index();
        if (index < 0) return {};
        SearchIconGrid* grid = cell_->grid();
        return cell_->onScreen(control_ == kHeart ? grid->heartRect(index) : grid->starRect(index, control_));
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // Follows the whole cell: a star just outside the viewport is not reported as offscreen
        // while part of its cell shows.
        s.offscreen = cell_->offscreen();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override {
        const PhotoSearchResult* found = cell_->result();
        if (name != pressAction() || !found) return;
        const PhotoSearchResult r = *found;  // the view replaces its results as it stores the change
        if (control_ == kHeart) {
            cell_->view().startToggleFavorite(r);
        } else {
            cell_->view().setRating(starRatingChange(control_, r.rating), r);
        }
    }

private:
    const SearchIconCellAccessible* cell_;  // the cell owns its controls
    int control_;
};

// Looks the object up by the result's id, so a result that moved from place 5 to place 0 gives the
// same object at its new index. A new object belongs to QAccessible once registered; only its id
// is kept here.
QAccessibleInterface* SearchIconGridAccessible::child(int index) const {
    const auto& results = viewOf(*grid()).state().results;
    if (index < 0 || index >= int(results.size())) return nullptr;
    const std::string& id = results[std::size_t(index)].id;
    auto it = cells_.find(id);
    if (it == cells_.end()) {
        auto* cell = new SearchIconCellAccessible(grid(), id);
        it = cells_.emplace(id, QAccessible::registerAccessibleInterface(cell)).first;
    }
    return QAccessible::accessibleInterface(it->second);
}

// The cast gives null for a null or foreign interface, and a cell of another grid is refused too.
int SearchIconGridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* cell = dynamic_cast<const SearchIconCellAccessible*>(child);
    return cell && cell->grid() == grid() ? cell->index() : -1;
}

// Index 0 is the first star and index 5 the heart. `id` is a reference into controls_, so the
// assignment below remembers the new control.
QAccessibleInterface* SearchIconCellAccessible::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    QAccessible::Id& id = controls_[std::size_t(index)];
    if (!id) {
        id = QAccessible::registerAccessibleInterface(new SearchIconControlAccessible(this, index + 1));
    }
    return QAccessible::accessibleInterface(id);
}

// Compares only with controls already made, since one that was never made cannot be the child
// asked about.
int SearchIconCellAccessible::indexOfChild(const QAccessibleInterface* child) const {
    for (std::size_t i = 0; i < controls_.size(); ++i) {
        if (controls_[i] && QAccessible::accessibleInterface(controls_[i]) == child) return int(i);
    }
    return -1;
}

namespace {

// QAccessible offers each factory the class names of an object; null for other classes leaves them
// to the other factories. The name is taken from the meta-object because it includes the
// namespace.
QAccessibleInterface* searchIconGridFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(SearchIconGrid::staticMetaObject.className())) return nullptr;
    auto* grid = qobject_cast<SearchIconGrid*>(object);
    return grid ? new SearchIconGridAccessible(grid) : nullptr;
}

}  // namespace

void installSearchIconGridAccessibility() {
    // The static's initializer runs once, so repeated calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(searchIconGridFactory);
        return true;
    }();
    (void)installed;
}

void searchIconGridResultsChanged(SearchIconGrid& grid) {
    // Without this check the query below would build the interface even when no assistive
    // technology is in use.
    if (!SearchIconGridAccessible::made(grid)) return;  // nothing asked for the grid's items yet
    if (auto* iface = dynamic_cast<SearchIconGridAccessible*>(QAccessible::queryAccessibleInterface(&grid))) {
        iface->resultsChanged();
    }
}

}  // namespace quillmere
