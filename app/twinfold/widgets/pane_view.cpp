/*
 * Draws one pane and turns clicks, menus, keys and drops on it into calls on the pane model and
 * the window's view. Changes come back through the pane's observer, which reloads the rows or
 * mirrors the selection and then emits stateChanged. refresh() brings the header, the list and the
 * state page in line with the current state; within this class only the loading timer calls it.
 * The selection is held by both the list and the pane, and syncing_ keeps an update of one from
 * bouncing back from the other.
 */
#include "app/twinfold/widgets/pane_view.hpp"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/shell/external_app_targets.hpp"
#include "app/shell/widgets/application_chooser.hpp"
#include "app/shell/widgets/qt_text.hpp"
#include "app/twinfold/twinfold_controls.hpp"
#include "app/twinfold/twinfold_open_items.hpp"
#include "app/twinfold/widgets/pane_item_model.hpp"
#include "app/twinfold/widgets/twinfold_parts.hpp"

namespace quillmere {

namespace {

// The chooser of "Vybrat jinou aplikaci…" for the files' types: the chosen application is checked and
// remembered before it is used; one that cannot be used is refused with its reason in the toolbar.
std::optional<std::filesystem::path> chooseApplication(QWidget* parent, platform::SettingsStore& settings,
                                                       TwinfoldView& view, const std::vector<ManagerItem>& files) {
    std::vector<std::string> types;
    for (const auto& file : files) {
        std::string type = platform::contentTypeForName(file.name);
        // Each content type goes in once, in the order first met: two files of one type and a
        // third of another pass two types to the chooser.
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(std::move(type));
    }
    // The qualified name reaches the chooser dialog; unqualified, it would find this function
    // itself, which hides the outer one.
    auto chosen = quillmere::chooseApplication(parent, types);
    // A cancelled choice ends quietly, without an error text, unlike an application that is
    // refused below.
    if (!chosen) return std::nullopt;
    auto remembered = rememberExternalApplication(*chosen, settings);
    if (!remembered) {
        view.setErrorMessage(remembered.error().message);
        return std::nullopt;
    }
    return *remembered;
}

}  // namespace

PaneView::PaneView(TwinfoldView& view, ManagerPaneModel& pane, QWidget* parent)
    : QWidget(parent), view_(view), pane_(pane) {
    setAcceptDrops(true);
    // The two panes share the width equally whatever they show: a long title or the busy bar never
    // moves the transfer column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    // Since the policy ignores the size hint, this floor is what keeps a pane from being squeezed
    // away.
    setMinimumWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(buildHeader());
    layout->addWidget(divider(false));

    stack_ = new QStackedWidget;
    stack_->addWidget(buildList());
    stack_->addWidget(buildStateView());
    layout->addWidget(stack_, 1);

    // A listing that ends within a moment shows no busy state, so quick reloads do not flicker.
    loadingDelay_ = new QTimer(this);
    loadingDelay_->setSingleShot(true);
    loadingDelay_->setInterval(150);
    connect(loadingDelay_, &QTimer::timeout, this, [this] {
        // The state is read again when the time is up, so a listing that has ended by then does
        // not bring up the busy bar.
        loadingShown_ = pane_.loading();
        refresh();
    });

    // Registered last, when the model and the list it uses exist. The rows are reloaded before
    // stateChanged goes out, so whoever reacts to the signal already finds the new ones.
    observer_ = pane_.observe([this](ManagerPaneModel::Field field) {
        if (field == ManagerPaneModel::Field::items) model_->resetRows();
        if (field == ManagerPaneModel::Field::selection && !syncing_) syncSelection();
        Q_EMIT stateChanged();
    });
}

// The header: the location's menu, the busy bar and the up button.
QWidget* PaneView::buildHeader() {
    header_ = new QWidget;
    header_->setObjectName("paneHeader");
    header_->setAutoFillBackground(true);
    auto* hl = new QHBoxLayout(header_);
    hl->setContentsMargins(12, 10, 12, 10);
    hl->setSpacing(6);
    locationButton_ = new QToolButton;
    locationButton_->setObjectName("locationMenu");
    locationButton_->setPopupMode(QToolButton::InstantPopup);
    locationButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QFont f = locationButton_->font();
    f.setPointSizeF(f.pointSizeF() * 1.1);
    f.setWeight(QFont::DemiBold);
    locationButton_->setFont(f);
    locationButton_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* menu = new QMenu(locationButton_);
    // The entries are built anew at each opening, so they match the pane's location and the state
    // of that moment.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        fillMenu(menu, locationMenu(view_, pane_), [this] { Q_EMIT stateChanged(); });
    });
    locationButton_->setMenu(menu);
    upButton_ = new QToolButton;
    upButton_->setObjectName("upButton");
    upButton_->setIcon(twinfoldIcon("arrow.up"));
    upButton_->setToolTip(tr8("O úroveň výš") + " (" + QKeySequence(Qt::Key_Backspace).toString(QKeySequence::NativeText) +
                          ", " + QKeySequence(Qt::ALT | Qt::Key_Up).toString(QKeySequence::NativeText) + ")");
    upButton_->setAccessibleName(tr8("O úroveň výš"));
    connect(upButton_, &QToolButton::clicked, this, [this] {
        view_.setActiveSide(pane_);
        pane_.goUp();
    });
    // Shown while a listing takes longer than a moment.
    headerBusy_ = new QProgressBar;
    headerBusy_->setObjectName("paneBusy");
    // An empty range makes the bar run without a measure, since a listing's length is not known
    // beforehand.
    headerBusy_->setRange(0, 0);
    headerBusy_->setTextVisible(false);
    headerBusy_->setFixedSize(48, 8);
    headerBusy_->setVisible(false);
    hl->addWidget(locationButton_, 1);
    hl->addSpacing(4);
    hl->addWidget(headerBusy_);
    hl->addWidget(upButton_);
    return header_;
}

// The list of the pane's rows.
QWidget* PaneView::buildList() {
    model_ = new PaneItemModel(view_, pane_, this);
    list_ = new QTreeView;
    list_->setObjectName("paneList");
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
    // The view measures one row and takes its height for the rest, which keeps long listings
    // quick; it holds as long as rows have one line and one icon size.
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows are renamed through the window's alert: F2 is the window's key, not an editor's.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setDragEnabled(true);
    list_->setDragDropMode(QAbstractItemView::DragOnly);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setFrameShape(QFrame::NoFrame);
    // The size of the pixmap the model paints for a coloured folder, symbol and dot together, so
    // neither is scaled down.
    list_->setIconSize(QSize(28, 18));
    list_->header()->setStretchLastSection(false);
    // The name takes what the two fixed columns leave: at the pane's minimum of 320 px that is
    // about 320 - 92 - 82 = 146 px, and 92 px more while the date column is hidden.
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    list_->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    list_->header()->resizeSection(1, 92);
    list_->header()->resizeSection(2, 82);
    list_->header()->setSectionsClickable(false);
    QFont hf = list_->header()->font();
    hf.setWeight(QFont::DemiBold);
    hf.setPointSizeF(hf.pointSizeF() * 0.85);
    list_->header()->setFont(hf);
    connect(list_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        // The index counts the model's copy of the rows while the item is taken from the pane, so
        // the row is checked against the pane's own list. The item is copied because opening it
        // may replace that list.
        if (index.row() < int(pane_.items().size())) {
            const ManagerItem row = pane_.items()[index.row()];
            openRowItem(view_, pane_, row);
            Q_EMIT stateChanged();
        }
    });
    connect(list_, &QTreeView::pressed, this, [this] { view_.setActiveSide(pane_); });
    connect(list_, &QTreeView::customContextMenuRequested, this, &PaneView::showContextMenu);
    list_->viewport()->installEventFilter(this);
    // Has to come after setModel(), which creates the selection model; setting another model later
    // would leave this connection on the old one.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncing_) return;
        std::set<std::string> ids;
        for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
            ids.insert(index.data(Qt::UserRole).toString().toStdString());
        }
        view_.setActiveSide(pane_);
        // While the pane takes the new ids its notification must not reach syncSelection(), which
        // would rewrite the list's selection in the middle of the user's change.
        syncing_ = true;
        pane_.setSelection(std::move(ids));
        syncing_ = false;
    });
    return list_;
}

// What stands in for the list while the pane is empty, failed or loading.
QWidget* PaneView::buildStateView() {
    auto* state = new QWidget;
    state->setObjectName("paneState");
    // A click on the empty, error or loading view makes the pane active, as one on the list does.
    state->installEventFilter(this);
    auto* sl = new QVBoxLayout(state);
    sl->addStretch();
    stateIcon_ = new QLabel;
    stateIcon_->setAlignment(Qt::AlignCenter);
    stateTitle_ = new QLabel;
    stateTitle_->setObjectName("stateTitle");
    stateTitle_->setAlignment(Qt::AlignCenter);
    QFont tf = stateTitle_->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    tf.setWeight(QFont::DemiBold);
    stateTitle_->setFont(tf);
    stateText_ = new QLabel;
    stateText_->setObjectName("stateText");
    stateText_->setAlignment(Qt::AlignCenter);
    stateText_->setWordWrap(true);
    // Names and messages can hold characters that look like markup; as plain text they appear as
    // they are.
    stateText_->setTextFormat(Qt::PlainText);
    stateText_->setForegroundRole(QPalette::PlaceholderText);
    stateBusy_ = new QProgressBar;
    stateBusy_->setRange(0, 0);
    stateBusy_->setTextVisible(false);
    stateBusy_->setFixedSize(120, 8);
    for (QWidget* w : {static_cast<QWidget*>(stateIcon_), static_cast<QWidget*>(stateTitle_),
                       static_cast<QWidget*>(stateText_)}) {
        sl->addWidget(w);
    }
    sl->addWidget(stateBusy_, 0, Qt::AlignHCenter);
    sl->addStretch();
    return state;
}

// The observer captures this object, so it has to be removed before the widget is gone. It also
// means that the pane model must outlive its view.
PaneView::~PaneView() { pane_.unobserve(observer_); }

// The model drops its cached icons when the accent differs; the location's icon takes the new
// colour at the next refresh().
void PaneView::setAccent(const QColor& accent) {
    accent_ = accent;
    model_->setAccent(accent);
}

// Carries the pane's selection over to the list. syncing_ is raised so that selectionChanged does
// not send it back, and every way out must lower it again, or the user's later selections would no
// longer reach the pane.
void PaneView::syncSelection() {
    syncing_ = true;
    if (pane_.selection().empty()) {
        list_->selectionModel()->clearSelection();
        syncing_ = false;
        return;
    }
    QItemSelection selection;
    const auto& ids = pane_.selection();
    // Rows are found by id, one pass over the model; a selected id that is not listed matches
    // nothing and is left out.
    for (int r = 0; r < model_->rowCount(); ++r) {
        const QModelIndex index = model_->index(r, 0);
        if (ids.contains(index.data(Qt::UserRole).toString().toStdString())) {
            // The range spans columns 0 to 2, because selectedRows() counts only rows selected in
            // full.
            selection.select(index, model_->index(r, 2));
        }
    }
    // One call with the whole selection replaces the old one and raises one change instead of one
    // for each row.
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncing_ = false;
}

void PaneView::refresh() {
    const bool active = view_.activeSide() == pane_.side();
    QPalette p = header_->palette();
    QColor mint = qcolor(brandMint());
    mint.setAlphaF(0.35);
    // Taken from the pane's own palette and not from the header's mixed background, so repeated
    // refreshes never deepen the tint.
    const QColor base = palette().color(QPalette::Button);
    if (active) {
        QColor mixed = base;
        // The active pane's header is 65 % button colour and 35 % mint: a base of 0.9 and a mint
        // of 0.5 give 0.585 + 0.175 = 0.76.
        mixed.setRedF(base.redF() * 0.65 + mint.redF() * 0.35);
        mixed.setGreenF(base.greenF() * 0.65 + mint.greenF() * 0.35);
        mixed.setBlueF(base.blueF() * 0.65 + mint.blueF() * 0.35);
        p.setColor(QPalette::Window, mixed);
    } else {
        // The header keeps the palette it was last given, so a pane that is no longer active needs
        // the plain colour written back.
        p.setColor(QPalette::Window, base);
    }
    header_->setPalette(p);
    const ManagerLocation& location = pane_.location();
    const QString title = qs(location.title(*pane_.environment().library));
    // A single & in a button's text marks a shortcut letter and disappears: "R&D" has to be set as
    // "R&&D" to read as "R&D". The tooltip knows no such marks and takes the title unchanged.
    locationButton_->setText(QString(title).replace('&', "&&"));
    locationButton_->setToolTip(title);
    locationButton_->setIcon(twinfoldIcon(locationSymbol(location), accent_));
    upButton_->setEnabled(pane_.canGoUp());
    list_->setColumnHidden(1, !view_.showModifiedDate());
    // The delay is started once per listing and left alone while it runs. With a listing begun at
    // 0 ms and another refresh at 100 ms the bar still appears at 150 ms; restarting the timer at
    // each refresh would put it off again and again.
    if (!pane_.loading()) {
        loadingDelay_->stop();
        loadingShown_ = false;
    } else if (!loadingShown_ && !loadingDelay_->isActive()) {
        loadingDelay_->start();
    }
    headerBusy_->setVisible(loadingShown_);
    const PaneContentState state = paneContentState(pane_);
    // During the delay the list page stays up although the pane is loading, so a quick reload
    // never flashes the state page.
    if (state.kind == PaneContentState::Kind::list ||
        (state.kind == PaneContentState::Kind::loading && !loadingShown_)) {
        stack_->setCurrentIndex(0);
    } else {
        stack_->setCurrentIndex(1);
        const bool loading = state.kind == PaneContentState::Kind::loading;
        stateIcon_->setVisible(!loading);
        // The icon is drawn only when it shows; while loading, the busy bar takes its place.
        if (!loading) stateIcon_->setPixmap(twinfoldIcon(state.symbol, palette().color(QPalette::PlaceholderText)).pixmap(40, 40));
        stateTitle_->setText(qs(state.title));
        stateText_->setText(qs(state.description));
        stateText_->setVisible(!state.description.empty());
        stateBusy_->setVisible(loading);
    }
}

void PaneView::openCurrentRow() {
    // The row the keyboard is on when it is selected, else the only selected row.
    QModelIndex index = list_->currentIndex();
    if (!index.isValid() || !list_->selectionModel()->isRowSelected(index.row(), {})) {
        const auto rows = list_->selectionModel()->selectedRows();
        // With no row selected, or several and the keyboard on none of them, there is no single
        // row to open, so nothing happens.
        if (rows.size() != 1) return;
        index = rows.front();
    }
    if (index.row() >= int(pane_.items().size())) return;
    const ManagerItem row = pane_.items()[index.row()];
    openRowItem(view_, pane_, row);
    Q_EMIT stateChanged();
}

void PaneView::showContextMenu(const QPoint& pos) {
    const QModelIndex index = list_->indexAt(pos);
    // A click below the last row opens no menu. The row check covers a pane whose list has become
    // shorter than what the list widget still shows.
    if (!index.isValid() || index.row() >= int(pane_.items().size())) return;
    // A copy, because the menu runs its own event loop, in which a finished listing can replace
    // the pane's items.
    const ManagerItem row = pane_.items()[index.row()];
    // For a folder both stay unset, so the menu is built without applications to hand it to.
    std::optional<TwinfoldMenuRow> openIn, ai;
    if (!row.isDirectory) {
        // The applications are read when the menu opens, so one installed meanwhile is offered.
        platform::SettingsStore& settings = *pane_.environment().settings;
        const auto targets = contextTargets(pane_, row);
        // The targets are captured by value: the callable is handed on into the menu's entries and
        // must not depend on this block's locals. The settings are a reference to the
        // environment's store.
        auto chooseOther = [this, &settings, targets]() -> std::optional<std::filesystem::path> {
            return chooseApplication(this, settings, view_, targets);
        };
        openIn = openInAppSubmenu(view_, targets, externalAppTargets(settings), chooseOther);
        ai = shareToAISubmenu(view_, targets, installedAIApps());
    }
    QMenu menu(this);
    fillMenu(&menu, itemContextMenu(view_, pane_, row, view_.otherPane(pane_), std::move(openIn), std::move(ai)),
             [this] { Q_EMIT stateChanged(); });
    // exec() returns only after the menu has closed, which is why it can live on the stack. The
    // list reports the position in viewport coordinates, so the viewport maps it to the screen.
    menu.exec(list_->viewport()->mapToGlobal(pos));
}

bool PaneView::eventFilter(QObject* watched, QEvent* event) {
    // Anywhere on the list, below its last row too, or on the view that stands in for it: the pane
    // becomes the one the toolbar and its keys act on.
    if ((watched == list_->viewport() || watched == stack_->widget(1)) &&
        event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A left press is only noted here and still goes on to the list, which selects the row or
        // starts a drag.
        view_.setActiveSide(pane_);
        Q_EMIT stateChanged();
    }
    // Press, release and double click are held back together, so the list gets no part of a right
    // click; the press alone would have selected the row under the pointer.
    if (watched == list_->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
         event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // The selection stays, but the pane the menu acts on becomes the active one, as a left press does.
        view_.setActiveSide(pane_);
        return true;  // the context menu event still follows
    }
    return QWidget::eventFilter(watched, event);
}

// While the drag is under way any text is welcome; whether it means something to this pane is
// decided at the drop.
void PaneView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}
void PaneView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}
void PaneView::dropEvent(QDropEvent* event) {
    // The drop's answer reaches the drag's source: a refused text is ignored and not reported as
    // taken.
    if (dropTexts({event->mimeData()->text().toStdString()})) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// Hands the texts to handleDrop() with this pane as the destination. stateChanged goes out after a
// refusal too, so the window is brought up to date either way.
bool PaneView::dropTexts(const std::vector<std::string>& texts) {
    const bool accepted = handleDrop(view_, texts, pane_);
    Q_EMIT stateChanged();
    return accepted;
}

}  // namespace quillmere
