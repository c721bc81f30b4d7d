#include "app/twinfold/widgets/twinfold_window.hpp"

#include "app/shell/widgets/qt_text.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/external_app_targets.hpp"
#include "app/shell/app_appearance.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/application_chooser.hpp"
#include "app/shell/widgets/application_scenes.hpp"
#include "app/shell/widgets/file_dialogs.hpp"
#include "app/shell/widgets/scene_registry.hpp"
#include "app/shell/widgets/symbol_icon.hpp"
#include "app/twinfold/manager_batch_rename.hpp"
#include "app/twinfold/twinfold_controls.hpp"
#include "app/twinfold/twinfold_open_items.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "platform/core/localization.hpp"

// The shell's artwork lives in a static library, so its resources are registered by hand.
static void registerShellArtwork() { Q_INIT_RESOURCE(artwork); }

namespace quillmere {

namespace {

bool gModal = true;

QColor qcolor(const RgbColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue); }

// The desktop's theme icon for a symbol where one fits, else the application's own drawing.
QIcon icon(const std::string& symbol, const QColor& color = QColor()) {
    static const std::map<std::string, const char*> kTheme = {
        {"folder", "folder"}, {"folder.fill", "folder"}, {"doc", "text-x-generic"},
        {"photo", "image-x-generic"}, {"film", "video-x-generic"}, {"photo.on.rectangle", "folder-pictures"},
        {"rectangle.stack", "folder-pictures"}, {"rectangle.stack.fill", "folder-pictures"},
        {"heart", "emblem-favorite"}, {"arrow.up", "go-up"}, {"arrow.right", "go-next"}, {"arrow.left", "go-previous"},
        {"arrow.right.circle", "go-next"}, {"arrow.left.circle", "go-previous"}, {"trash", "user-trash"},
        {"pencil", "document-edit"}, {"pencil.line", "document-edit"}, {"doc.on.doc", "edit-copy"},
        {"arrow.right.doc.on.clipboard", "edit-paste"}, {"folder.badge.plus", "folder-new"},
        {"arrow.clockwise", "view-refresh"}, {"bookmark", "bookmark-new"}, {"bookmark.badge.plus", "bookmark-new"},
        {"rectangle.split.2x1", "view-split-left-right"}, {"tag", "tag"}, {"sparkles", "system-run"},
        {"arrow.up.forward.app", "document-open"}, {"plus.app", "list-add"},
        {"exclamationmark.triangle", "dialog-warning"}, {"exclamationmark.triangle.fill", "dialog-warning"}};
    if (auto it = kTheme.find(symbol); it != kTheme.end() && QIcon::hasThemeIcon(it->second)) {
        return QIcon::fromTheme(it->second);
    }
    // Without a colour of its own, a drawing takes the palette's text colour whenever it is drawn.
    const std::string drawing =
        symbol == "photo.on.rectangle" && hasSymbol("photo.on.rectangle.angled") ? "photo.on.rectangle.angled" : symbol;
    if (hasSymbol(drawing)) return color.isValid() ? symbolIcon(drawing, color) : symbolIcon(drawing, QPalette::WindowText);
    QStyle* style = QApplication::style();
    if (symbol.starts_with("folder") || symbol.starts_with("rectangle")) return style->standardIcon(QStyle::SP_DirIcon);
    if (symbol == "arrow.up") return style->standardIcon(QStyle::SP_FileDialogToParent);
    if (symbol.starts_with("arrow.right")) return style->standardIcon(QStyle::SP_ArrowRight);
    if (symbol.starts_with("arrow.left")) return style->standardIcon(QStyle::SP_ArrowLeft);
    if (symbol == "trash") return style->standardIcon(QStyle::SP_TrashIcon);
    if (symbol == "arrow.clockwise") return style->standardIcon(QStyle::SP_BrowserReload);
    if (symbol.starts_with("exclamationmark")) return style->standardIcon(QStyle::SP_MessageBoxWarning);
    return style->standardIcon(QStyle::SP_FileIcon);
}

// An application's own icon: a theme name or a file.
QIcon applicationIcon(const std::string& name) {
    if (name.empty()) return {};
    if (name.front() == '/') return QIcon(qs(name));
    return QIcon::fromTheme(qs(name));
}

void fillMenu(QMenu* menu, const std::vector<TwinfoldMenuRow>& rows, std::function<void()> after) {
    for (const auto& row : rows) {
        if (row.title.empty()) {
            menu->addSeparator();
            continue;
        }
        const QIcon rowIcon = row.swatch ? swatchIcon(QColor(row.swatch->red, row.swatch->green, row.swatch->blue))
                              : row.iconName.empty() ? menuIcon(row.symbol)
                                                     : applicationIcon(row.iconName);
        if (!row.children.empty()) {
            QMenu* sub = menu->addMenu(rowIcon, qs(escapeMnemonic(row.title)));
            sub->setEnabled(row.enabled);
            fillMenu(sub, row.children, after);
        } else {
            QAction* action = menu->addAction(rowIcon, qs(escapeMnemonic(row.title)));
            action->setEnabled(row.enabled);
            auto run = row.action;
            QObject::connect(action, &QAction::triggered, menu, [run, after] {
                if (run) run();
                if (after) after();
            });
        }
    }
}

// The chooser of "Vybrat jinou aplikaci…" for the files' types: the chosen application is checked and
// remembered before it is used; one that cannot be used is refused with its reason in the toolbar.
std::optional<std::filesystem::path> chooseApplication(QWidget* parent, platform::SettingsStore& settings,
                                                       TwinfoldView& view, const std::vector<ManagerItem>& files) {
    std::vector<std::string> types;
    for (const auto& file : files) {
        std::string type = platform::contentTypeForName(file.name);
        if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(std::move(type));
    }
    auto chosen = quillmere::chooseApplication(parent, types);
    if (!chosen) return std::nullopt;
    auto remembered = rememberExternalApplication(*chosen, settings);
    if (!remembered) {
        view.setErrorMessage(remembered.error().message);
        return std::nullopt;
    }
    return *remembered;
}

class GradientBand final : public QWidget {
public:
    std::array<RgbColor, 3> colors{};
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(rect().topLeft(), rect().topRight());
        g.setColorAt(0, qcolor(colors[0]));
        g.setColorAt(0.5, qcolor(colors[1]));
        g.setColorAt(1, qcolor(colors[2]));
        p.fillRect(rect(), g);
    }
};

// A button whose title gives way when its row is short of room: it is elided, so a long title never
// widens the window. The full title stays in the text and the tooltip.
class ElidingButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    QSize minimumSizeHint() const override {
        const QSize full = sizeHint();
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const int least = fontMetrics().horizontalAdvance(QStringLiteral("Xxx…"));
        return QSize(full.width() - std::max(0, textWidth - least), full.height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const int shortBy = sizeHint().width() - width();
        if (shortBy > 0) {
            option.text = fontMetrics().elidedText(text(), Qt::ElideRight,
                                                   fontMetrics().horizontalAdvance(text()) - shortBy);
        }
        p.drawControl(QStyle::CE_PushButton, option);
    }
};

// A one-line text elided at its end when its row is short of room.
class ElidingLabel final : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.drawText(contentsRect(), int(alignment()),
                   fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

QWidget* line(bool vertical) {
    auto* f = new QFrame;
    f->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    f->setFrameShadow(QFrame::Plain);
    f->setStyleSheet("color: palette(mid);");
    return f;
}

}  // namespace

// ---- Pane rows ----

PaneItemModel::PaneItemModel(TwinfoldView& view, ManagerPaneModel& pane, QObject* parent)
    : QAbstractTableModel(parent), view_(view), pane_(pane) {
    rows_ = pane.items();
}

int PaneItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int PaneItemModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

void PaneItemModel::resetRows() {
    beginResetModel();
    rows_ = pane_.items();
    endResetModel();
}

QVariant PaneItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const ManagerItem& item = rows_[index.row()];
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
            if (auto it = icons_.find(key); it != icons_.end()) return it->second;
            QIcon base = icon(item.icon, c);
            if (colour) {
                // A coloured folder shows a dot of its colour beside its symbol.
                QPixmap pm(28, 18);
                pm.fill(Qt::transparent);
                QPainter p(&pm);
                base.paint(&p, QRect(0, 0, 18, 18));
                p.setRenderHint(QPainter::Antialiasing);
                p.setBrush(c);
                p.setPen(Qt::NoPen);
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
    if (indexes.isEmpty()) return nullptr;
    const ManagerItem& item = rows_.at(indexes.front().row());
    auto* data = new QMimeData;
    data->setText(qs(dragPayload(pane_.side(), item.id, pane_.selection())));
    return data;
}

// ---- Pane view ----

PaneView::PaneView(TwinfoldView& view, ManagerPaneModel& pane, QWidget* parent)
    : QWidget(parent), view_(view), pane_(pane) {
    setAcceptDrops(true);
    // The two panes share the width equally whatever they show: a long title or the busy bar never
    // moves the transfer column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    setMinimumWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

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
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        fillMenu(menu, locationMenu(view_, pane_), [this] { Q_EMIT stateChanged(); });
    });
    locationButton_->setMenu(menu);
    upButton_ = new QToolButton;
    upButton_->setObjectName("upButton");
    upButton_->setIcon(icon("arrow.up"));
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
    headerBusy_->setRange(0, 0);
    headerBusy_->setTextVisible(false);
    headerBusy_->setFixedSize(48, 8);
    headerBusy_->setVisible(false);
    hl->addWidget(locationButton_, 1);
    hl->addSpacing(4);
    hl->addWidget(headerBusy_);
    hl->addWidget(upButton_);
    layout->addWidget(header_);
    layout->addWidget(line(false));

    stack_ = new QStackedWidget;
    model_ = new PaneItemModel(view_, pane_, this);
    list_ = new QTreeView;
    list_->setObjectName("paneList");
    list_->setModel(model_);
    list_->setRootIsDecorated(false);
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
    list_->setIconSize(QSize(28, 18));
    list_->header()->setStretchLastSection(false);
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
        if (index.row() < int(pane_.items().size())) {
            const ManagerItem row = pane_.items()[index.row()];
            openRowItem(view_, pane_, row);
            Q_EMIT stateChanged();
        }
    });
    connect(list_, &QTreeView::pressed, this, [this] { view_.setActiveSide(pane_); });
    connect(list_, &QTreeView::customContextMenuRequested, this, &PaneView::showContextMenu);
    list_->viewport()->installEventFilter(this);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncing_) return;
        std::set<std::string> ids;
        for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
            ids.insert(index.data(Qt::UserRole).toString().toStdString());
        }
        view_.setActiveSide(pane_);
        syncing_ = true;
        pane_.setSelection(std::move(ids));
        syncing_ = false;
    });
    stack_->addWidget(list_);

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
    stack_->addWidget(state);
    layout->addWidget(stack_, 1);

    // A listing that ends within a moment shows no busy state, so quick reloads do not flicker.
    loadingDelay_ = new QTimer(this);
    loadingDelay_->setSingleShot(true);
    loadingDelay_->setInterval(150);
    connect(loadingDelay_, &QTimer::timeout, this, [this] {
        loadingShown_ = pane_.loading();
        refresh();
    });

    observer_ = pane_.observe([this](ManagerPaneModel::Field field) {
        if (field == ManagerPaneModel::Field::items) model_->resetRows();
        if (field == ManagerPaneModel::Field::selection && !syncing_) syncSelection();
        Q_EMIT stateChanged();
    });
}

PaneView::~PaneView() { pane_.unobserve(observer_); }

void PaneView::setAccent(const QColor& accent) {
    accent_ = accent;
    model_->setAccent(accent);
}

void PaneView::syncSelection() {
    syncing_ = true;
    if (pane_.selection().empty()) {
        list_->selectionModel()->clearSelection();
        syncing_ = false;
        return;
    }
    QItemSelection selection;
    const auto& ids = pane_.selection();
    for (int r = 0; r < model_->rowCount(); ++r) {
        const QModelIndex index = model_->index(r, 0);
        if (ids.contains(index.data(Qt::UserRole).toString().toStdString())) {
            selection.select(index, model_->index(r, 2));
        }
    }
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncing_ = false;
}

void PaneView::refresh() {
    const bool active = view_.activeSide() == pane_.side();
    QPalette p = header_->palette();
    QColor mint = qcolor(brandMint());
    mint.setAlphaF(0.35);
    const QColor base = palette().color(QPalette::Button);
    if (active) {
        QColor mixed = base;
        mixed.setRedF(base.redF() * 0.65 + mint.redF() * 0.35);
        mixed.setGreenF(base.greenF() * 0.65 + mint.greenF() * 0.35);
        mixed.setBlueF(base.blueF() * 0.65 + mint.blueF() * 0.35);
        p.setColor(QPalette::Window, mixed);
    } else {
        p.setColor(QPalette::Window, base);
    }
    header_->setPalette(p);
    const ManagerLocation& location = pane_.location();
    const QString title = qs(location.title(*pane_.environment().library));
    locationButton_->setText(QString(title).replace('&', "&&"));
    locationButton_->setToolTip(title);
    locationButton_->setIcon(icon(locationSymbol(location), accent_));
    upButton_->setEnabled(pane_.canGoUp());
    list_->setColumnHidden(1, !view_.showModifiedDate());
    if (!pane_.loading()) {
        loadingDelay_->stop();
        loadingShown_ = false;
    } else if (!loadingShown_ && !loadingDelay_->isActive()) {
        loadingDelay_->start();
    }
    headerBusy_->setVisible(loadingShown_);
    const PaneContentState state = paneContentState(pane_);
    if (state.kind == PaneContentState::Kind::list ||
        (state.kind == PaneContentState::Kind::loading && !loadingShown_)) {
        stack_->setCurrentIndex(0);
    } else {
        stack_->setCurrentIndex(1);
        const bool loading = state.kind == PaneContentState::Kind::loading;
        stateIcon_->setVisible(!loading);
        if (!loading) stateIcon_->setPixmap(icon(state.symbol, palette().color(QPalette::PlaceholderText)).pixmap(40, 40));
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
    if (!index.isValid() || index.row() >= int(pane_.items().size())) return;
    const ManagerItem row = pane_.items()[index.row()];
    std::optional<TwinfoldMenuRow> openIn, ai;
    if (!row.isDirectory) {
        // The applications are read when the menu opens, so one installed meanwhile is offered.
        platform::SettingsStore& settings = *pane_.environment().settings;
        const auto targets = contextTargets(pane_, row);
        auto chooseOther = [this, &settings, targets]() -> std::optional<std::filesystem::path> {
            return chooseApplication(this, settings, view_, targets);
        };
        openIn = openInAppSubmenu(view_, targets, externalAppTargets(settings), chooseOther);
        ai = shareToAISubmenu(view_, targets, installedAIApps());
    }
    QMenu menu(this);
    fillMenu(&menu, itemContextMenu(view_, pane_, row, view_.otherPane(pane_), std::move(openIn), std::move(ai)),
             [this] { Q_EMIT stateChanged(); });
    menu.exec(list_->viewport()->mapToGlobal(pos));
}

bool PaneView::eventFilter(QObject* watched, QEvent* event) {
    // Anywhere on the list, below its last row too, or on the view that stands in for it: the pane
    // becomes the one the toolbar and its keys act on.
    if ((watched == list_->viewport() || watched == stack_->widget(1)) &&
        event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        view_.setActiveSide(pane_);
        Q_EMIT stateChanged();
    }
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

void PaneView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}
void PaneView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}
void PaneView::dropEvent(QDropEvent* event) {
    if (dropTexts({event->mimeData()->text().toStdString()})) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

bool PaneView::dropTexts(const std::vector<std::string>& texts) {
    const bool accepted = handleDrop(view_, texts, pane_);
    Q_EMIT stateChanged();
    return accepted;
}

// ---- Window ----

void TwinfoldWindow::setModalForTesting(bool modal) { gModal = modal; }

TwinfoldWindow::TwinfoldWindow(std::shared_ptr<TwinfoldEnvironment> env, AppearanceController* appearance,
                               QWidget* parent)
    : QWidget(parent), env_(std::move(env)), appearance_(appearance) {
    setWindowTitle("Twinfold");
    setObjectName("twinfoldWindow");
    registerShellArtwork();
    view_ = std::make_unique<TwinfoldView>(env_);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header band.
    auto* band = new GradientBand;
    headerBand_ = band;
    auto* hb = new QHBoxLayout(band);
    hb->setContentsMargins(18, 11, 18, 11);
    hb->setSpacing(14);
    auto* logo = new QLabel;
    {
        const qreal ratio = devicePixelRatioF();
        QPixmap pm(QSize(56, 56) * ratio);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        QSvgRenderer(QStringLiteral(":/artwork/TwinfoldLogo.svg")).render(&p, QRectF(0, 0, 56 * ratio, 56 * ratio));
        pm.setDevicePixelRatio(ratio);
        logo->setPixmap(pm);
    }
    logo->setFixedSize(56, 56);
    hb->addWidget(logo);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel("Twinfold");
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.45);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    title->setStyleSheet("color: white;");
    auto* subtitle =
        new ElidingLabel(tr8("Dvoupanelový správce pro přetahování, kopírování, přesun a mazání souborů i složek"));
    subtitle->setToolTip(subtitle->text());
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subtitle->setStyleSheet("color: rgba(255,255,255,224);");
    titles->addWidget(title);
    titles->addWidget(subtitle);
    hb->addLayout(titles, 1);
    bookmarksButton_ = new QToolButton;
    bookmarksButton_->setObjectName("bookmarksMenu");
    bookmarksButton_->setText(tr8("Záložky panelů"));
    bookmarksButton_->setIcon(icon("bookmark"));
    bookmarksButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bookmarksButton_->setPopupMode(QToolButton::InstantPopup);
    auto* bookmarks = new QMenu(bookmarksButton_);
    connect(bookmarks, &QMenu::aboutToShow, this, [this, bookmarks] {
        bookmarks->clear();
        fillMenu(bookmarks, view_->bookmarksMenu(), [this] { presentPending(); });
    });
    bookmarksButton_->setMenu(bookmarks);
    hb->addWidget(bookmarksButton_);
    compareButton_ = new QPushButton(icon("rectangle.split.2x1"), tr8("Porovnat"));
    compareButton_->setObjectName("compareButton");
    connect(compareButton_, &QPushButton::clicked, this, [this] {
        view_->compare();
        presentPending();
    });
    hb->addWidget(compareButton_);
    modifiedBox_ = new QCheckBox(tr8("Změněno"));
    // Only the label is white on the band: a style sheet's colour would also paint the tick white on
    // the box's light base.
    QPalette onBand = modifiedBox_->palette();
    onBand.setColor(QPalette::WindowText, Qt::white);
    modifiedBox_->setPalette(onBand);
    connect(modifiedBox_, &QCheckBox::toggled, this, [this](bool on) {
        view_->setShowModifiedDate(on);
        scheduleRefresh();
    });
    hb->addWidget(modifiedBox_);
    busyIndicator_ = new QProgressBar;
    busyIndicator_->setObjectName("busyIndicator");
    busyIndicator_->setRange(0, 0);
    busyIndicator_->setFixedWidth(60);
    busyIndicator_->setTextVisible(false);
    hb->addWidget(busyIndicator_);
    reloadButton_ = new QPushButton(icon("arrow.clockwise"), tr8("Obnovit"));
    reloadButton_->setObjectName("reloadButton");
    connect(reloadButton_, &QPushButton::clicked, this, [this] { view_->reloadBothPanes(); });
    hb->addWidget(reloadButton_);
    root->addWidget(band);

    // Panes and the transfer column.
    auto* panes = new QHBoxLayout;
    panes->setSpacing(0);
    leftView_ = new PaneView(*view_, view_->left());
    rightView_ = new PaneView(*view_, view_->right());
    auto* column = new QWidget;
    column->setObjectName("transferColumn");
    column->setAutoFillBackground(true);
    column->setBackgroundRole(QPalette::Button);
    auto* cl = new QVBoxLayout(column);
    cl->setContentsMargins(8, 0, 8, 0);
    cl->setSpacing(10);
    cl->addStretch(1);
    int index = 0;
    for (const auto& spec : transferButtons()) {
        if (index == 2) {
            auto* d = line(false);
            d->setFixedWidth(56);
            cl->addSpacing(4);
            cl->addWidget(d, 0, Qt::AlignHCenter);
            cl->addSpacing(4);
        }
        auto* b = new QPushButton(icon(spec.symbol, Qt::white), qs(spec.title));
        b->setObjectName(QString("transfer%1").arg(index));
        b->setToolTip(qs(spec.help));
        b->setAccessibleName(qs(spec.help));
        b->setFixedWidth(104);
        b->setIconSize(QSize(16, 16));
        b->setMinimumHeight(44);
        b->setProperty("move", spec.move);
        connect(b, &QPushButton::clicked, this, [this, spec] {
            transferSelection(*view_, view_->pane(spec.source), view_->pane(otherSide(spec.source)), spec.move);
            scheduleRefresh();
        });
        transferButtons_.push_back(b);
        cl->addWidget(b);
        ++index;
    }
    cl->addStretch(1);
    panes->addWidget(leftView_, 1);
    panes->addWidget(line(true));
    panes->addWidget(column);
    panes->addWidget(line(true));
    panes->addWidget(rightView_, 1);
    root->addLayout(panes, 1);
    root->addWidget(line(false));

    // Toolbar.
    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Button);
    // Five titles with their keys share the row: a little less room around each keeps them whole at
    // the window's first size.
    bar->setStyleSheet(QStringLiteral("QPushButton { padding-left: 8px; padding-right: 8px; }"));
    auto* tl = new QHBoxLayout(bar);
    tl->setContentsMargins(14, 9, 14, 9);
    tl->setSpacing(8);
    index = 0;
    for (const auto& spec : twinfoldToolbar(*view_)) {
        auto* b = new ElidingButton(icon(spec.symbol), qs(spec.title));
        b->setObjectName(QString("toolbar%1").arg(index));
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        QFont small = b->font();
        small.setPointSizeF(small.pointSizeF() * 0.88);
        b->setFont(small);
        b->setIconSize(QSize(14, 14));
        const TwinfoldCommand command = spec.command;
        for (const std::string& key : {spec.shortcut, spec.functionKey}) {
            if (key.empty()) continue;
            auto* shortcut = new QShortcut(QKeySequence(qs(key)), this);
            connect(shortcut, &QShortcut::activated, this, [this, command] {
                runToolbarCommand(*view_, command);
                presentPending();
                scheduleRefresh();
            });
        }
        connect(b, &QPushButton::clicked, this, [this, command] {
            runToolbarCommand(*view_, command);
            presentPending();
            scheduleRefresh();
        });
        toolbarButtons_.push_back(b);
        tl->addWidget(b);
        ++index;
    }
    progress_ = new QProgressBar;
    progress_->setObjectName("transferProgress");
    progress_->setFixedWidth(160);
    tl->addWidget(progress_);
    message_ = new QLabel;
    message_->setObjectName("toolbarMessage");
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    QFont caption = message_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.88);
    message_->setFont(caption);
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The message takes the rest of the row and sits at its end, so a short one stays on one line.
    message_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    tl->addWidget(message_, 1);
    root->addWidget(bar);

    // The keys of a two-pane manager that no button shows: Tab switches the pane, Enter opens the
    // row, Backspace and Alt+Up go up. They act on the active pane, as the toolbar does.
    auto key = [this](QKeySequence sequence, std::function<void()> run) {
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, [this, run] {
            run();
            presentPending();
            scheduleRefresh();
        });
    };
    key(QKeySequence(Qt::Key_Tab), [this] {
        view_->setActiveSide(view_->inactivePane());
        paneView(view_->activeSide())->list()->setFocus(Qt::TabFocusReason);
    });
    for (auto enter : {Qt::Key_Return, Qt::Key_Enter}) {
        key(QKeySequence(enter), [this] { paneView(view_->activeSide())->openCurrentRow(); });
    }
    for (const QKeySequence& up : {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::ALT | Qt::Key_Up)}) {
        key(up, [this] {
            ManagerPaneModel& pane = view_->activePane();
            if (!pane.canGoUp()) return;
            view_->setActiveSide(pane);
            pane.goUp();
        });
    }

    observer_ = view_->observe([this](TwinfoldView::Field) { scheduleRefresh(); });
    connect(leftView_, &PaneView::stateChanged, this, [this] {
        presentPending();
        scheduleRefresh();
    });
    connect(rightView_, &PaneView::stateChanged, this, [this] {
        presentPending();
        scheduleRefresh();
    });
    if (appearance_) {
        connect(appearance_, &AppearanceController::appearanceChanged, this, [this] { scheduleRefresh(); });
    }
    refresh();
}

TwinfoldWindow::~TwinfoldWindow() {
    view_->unobserve(observer_);
    // The pane views observe the panes, which go with the view state: they go first.
    delete leftView_;
    delete rightView_;
    for (QDialog* d : findChildren<QDialog*>()) delete d;
}

QColor TwinfoldWindow::accent() const {
    return qcolor(tint(appearance_ ? appearance_->theme() : AppColorTheme::blue));
}

void TwinfoldWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    view_->reloadBothPanes();
}

void TwinfoldWindow::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        refresh();
    });
}

void TwinfoldWindow::refresh() {
    const AppColorTheme theme = appearance_ ? appearance_->theme() : AppColorTheme::blue;
    static_cast<GradientBand*>(headerBand_)->colors = headerGradient(theme);
    headerBand_->update();
    const QColor tintColor = accent();
    const bool busy = view_->busy();
    bookmarksButton_->setEnabled(!busy);
    compareButton_->setEnabled(compareEnabled(*view_));
    {
        QSignalBlocker block(modifiedBox_);
        modifiedBox_->setChecked(view_->showModifiedDate());
    }
    busyIndicator_->setVisible(busy);
    leftView_->setAccent(tintColor);
    rightView_->setAccent(tintColor);
    leftView_->refresh();
    rightView_->refresh();
    const auto specs = transferButtons();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        QPushButton* b = transferButtons_[i];
        b->setEnabled(transferButtonEnabled(*view_, specs[i]));
        const QColor c = specs[i].accentTint ? tintColor : QColor(kMoveButtonColor.red, kMoveButtonColor.green, kMoveButtonColor.blue);
        b->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 6px; padding: 6px; "
                                 "font-weight: 600; } QPushButton:disabled { background: %2; color: %3; }")
                             .arg(c.name(), palette().color(QPalette::Midlight).name(),
                                  palette().color(QPalette::PlaceholderText).name()));
    }
    const auto bar = twinfoldToolbar(*view_);
    for (std::size_t i = 0; i < bar.size(); ++i) {
        toolbarButtons_[i]->setText(qs(escapeMnemonic(bar[i].title)));
        toolbarButtons_[i]->setToolTip(qs(toolbarTooltip(bar[i])));
        toolbarButtons_[i]->setEnabled(bar[i].enabled);
    }
    const auto& progress = view_->progress();
    progress_->setVisible(progress.has_value());
    if (progress) {
        progress_->setRange(0, progress->total > 0 ? 1000 : 0);
        if (progress->total > 0) progress_->setValue(int(1000.0 * double(progress->done) / double(progress->total)));
        progress_->setFormat(qs(progress->title));
        progress_->setToolTip(qs(progress->title));
    }
    const auto message = toolbarMessage(*view_);
    // Room for a message only while there is one; the buttons' titles give way to it.
    message_->setMinimumWidth(message ? 120 : 0);
    if (!message) {
        message_->clear();
    } else {
        message_->setText((message->error ? QString::fromUtf8("\u26A0 ") : QString()) + qs(message->text));
        message_->setToolTip(qs(message->text));
        message_->setStyleSheet(message->error ? "color: #d12f2f;" : "");
    }
}

void TwinfoldWindow::showTextAlert(const QString& title, const QString& label, std::string& field,
                                   const QString& confirm, std::function<void()> onConfirm,
                                   std::function<void()> onCancel, int selectLength) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName("textAlert");
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title);
    QFont f = heading->font();
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    layout->addWidget(heading);
    auto* edit = new QLineEdit(qs(field));
    edit->setPlaceholderText(label);
    edit->setMinimumWidth(320);
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(tr8("Zrušit"), QDialogButtonBox::RejectRole);
    buttons->addButton(confirm, QDialogButtonBox::AcceptRole)->setDefault(true);
    layout->addWidget(buttons);
    connect(edit, &QLineEdit::textChanged, dialog, [&field](const QString& t) { field = t.toStdString(); });
    connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, onConfirm] {
        dialog->accept();
        onConfirm();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(dialog, &QDialog::rejected, this, [onCancel] { onCancel(); });
    connect(dialog, &QDialog::finished, this, [this] {
        presenting_ = false;
        scheduleRefresh();
        QTimer::singleShot(0, this, [this] { presentPending(); });
    });
    presenting_ = true;
    dialog->setModal(true);
    dialog->show();
    if (selectLength < 0) {
        edit->selectAll();
    } else {
        edit->setSelection(0, selectLength);
    }
    edit->setFocus();
}

void TwinfoldWindow::showDeleteDialog() {
    const auto& pending = *view_->pendingDelete;
    auto* box = new QMessageBox(QMessageBox::Warning, qs(deleteDialogTitle(pending.items.size())),
                                qs(deleteDialogTitle(pending.items.size())), QMessageBox::NoButton, this);
    box->setObjectName("deleteDialog");
    box->setTextFormat(Qt::PlainText);
    QString names;
    for (std::size_t i = 0; i < pending.items.size() && i < 8; ++i) names += qs(pending.items[i].name) + "\n";
    if (pending.items.size() > 8) names += QString::fromUtf8("…\n");
    box->setInformativeText(names + "\n" + qs(deleteDialogMessage(pending.items)));
    QPushButton* remove = box->addButton(tr8("Smazat"), QMessageBox::DestructiveRole);
    // Enter does not delete: the default is to keep.
    QPushButton* keep = box->addButton(tr8("Zrušit"), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (box->clickedButton() == remove) {
            view_->confirmDelete();
        } else {
            view_->pendingDelete.reset();
        }
        presenting_ = false;
        scheduleRefresh();
    });
    presenting_ = true;
    box->setModal(true);
    box->show();
}

void TwinfoldWindow::showBatchSheet() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName("batchSheet");
    dialog->setWindowTitle(tr8("Hromadné přejmenování"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumSize(650, 420);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    auto* heading = new QLabel(tr8("Hromadné přejmenování"));
    QFont f = heading->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setWeight(QFont::Bold);
    heading->setFont(f);
    layout->addWidget(heading);
    auto* note = new QLabel(batchIsPhotos(*view_)
                                ? tr8("Ve Twinfoldu může mít více fotek stejný zobrazovaný název. Originály ani názvy v "
                                    "aplikaci Fotky se nemění.")
                                : tr8("Přípony zůstanou stejné. Pokud se názvy střetnou, zvol číslování nebo jiný "
                                    "název. Nic se nepřepíše."));
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    auto* row = new QHBoxLayout;
    auto* base = new QLineEdit(qs(view_->batchBase));
    base->setObjectName("batchBase");
    base->setPlaceholderText(tr8("Nový název bez přípony"));
    auto* mode = new QComboBox;
    mode->setObjectName("batchMode");
    for (ManagerBatchMode m : kAllBatchModes) mode->addItem(qs(title(m)), int(m));
    mode->setCurrentIndex(mode->findData(int(view_->batchMode)));
    row->addWidget(base, 1);
    row->addWidget(new QLabel(tr8("Formát")));
    row->addWidget(mode);
    layout->addLayout(row);
    auto* list = new QListWidget;
    list->setObjectName("batchPreview");
    layout->addWidget(list, 1);
    auto* bottom = new QHBoxLayout;
    auto* changed = new QLabel;
    changed->setForegroundRole(QPalette::PlaceholderText);
    bottom->addWidget(changed);
    bottom->addStretch(1);
    auto* cancel = new QPushButton(tr8("Zrušit"));
    auto* rename = new QPushButton(tr8("Přejmenovat"));
    rename->setObjectName("batchRename");
    rename->setDefault(true);
    bottom->addWidget(cancel);
    bottom->addWidget(rename);
    layout->addLayout(bottom);
    auto update = [this, list, changed, rename] {
        const auto entries = view_->batchPreview();
        list->clear();
        bool problem = false;
        for (const auto& e : entries) {
            QString text = qs(e.old) + QString::fromUtf8("  \u2192  ") + qs(e.proposed);
            if (e.problem) {
                text += "\n    " + qs(*e.problem);
                problem = true;
            }
            auto* item = new QListWidgetItem(text);
            if (e.problem) item->setForeground(QColor("#d12f2f"));
            list->addItem(item);
        }
        const std::size_t count = changedBatchEntryCount(entries);
        changed->setText(qs(localizedFormat("Změní se: %lld", {static_cast<long long>(count)})));
        rename->setEnabled(count > 0 && !problem);
    };
    connect(base, &QLineEdit::textChanged, dialog, [this, update](const QString& t) {
        view_->batchBase = t.toStdString();
        update();
    });
    connect(mode, &QComboBox::currentIndexChanged, dialog, [this, mode, update] {
        view_->batchMode = ManagerBatchMode(mode->currentData().toInt());
        update();
    });
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(rename, &QPushButton::clicked, dialog, [this, dialog] {
        view_->performBatchRename(view_->batchPreview());
        if (!view_->showingBatch) dialog->accept();
    });
    connect(dialog, &QDialog::finished, this, [this] {
        view_->showingBatch = false;
        presenting_ = false;
        scheduleRefresh();
    });
    update();
    presenting_ = true;
    dialog->setModal(true);
    dialog->show();
    base->setFocus();
}

void TwinfoldWindow::showComparisonSheet() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName("comparisonSheet");
    dialog->setWindowTitle(tr8("Porovnat panely"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumSize(700, 420);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    auto* heading = new QLabel(tr8("Porovnat panely"));
    QFont f = heading->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setWeight(QFont::Bold);
    heading->setFont(f);
    layout->addWidget(heading);
    auto* note = new QLabel(tr8("Jen zobrazené položky, bez podsložek. Porovnává se název, velikost a datum změny, ne "
                              "obsah. Žádné soubory se nemění ani nestahují."));
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(note);
    auto* tree = new QTreeWidget;
    tree->setObjectName("comparisonRows");
    tree->setRootIsDecorated(false);
    tree->setColumnCount(3);
    auto& library = *env_->library;
    tree->setHeaderLabels({qs(view_->left().location().title(library)), qs(view_->right().location().title(library)),
                           tr8("Stav")});
    // Long paths and names lose their middle, so both ends stay readable.
    tree->setTextElideMode(Qt::ElideMiddle);
    tree->header()->setTextElideMode(Qt::ElideMiddle);
    tree->headerItem()->setToolTip(0, tree->headerItem()->text(0));
    tree->headerItem()->setToolTip(1, tree->headerItem()->text(1));
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(2, QHeaderView::Fixed);
    tree->header()->setStretchLastSection(false);
    tree->header()->resizeSection(2, 200);
    for (const auto& r : view_->comparisonRows) {
        auto* item = new QTreeWidgetItem({qs(comparisonCellText(r.left)), qs(comparisonCellText(r.right)),
                                          qs(view_->comparisonLabel(r))});
        item->setForeground(2, palette().color(QPalette::PlaceholderText));
        tree->addTopLevelItem(item);
    }
    if (view_->comparisonRows.empty()) {
        auto* none = new QLabel(tr8("Nic k porovnání"));
        none->setAlignment(Qt::AlignCenter);
        layout->addWidget(none, 1);
        tree->hide();
    }
    layout->addWidget(tree, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close = new QPushButton(tr8("Zavřít"));
    close->setDefault(true);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    connect(dialog, &QDialog::finished, this, [this] {
        view_->showingComparison = false;
        presenting_ = false;
        scheduleRefresh();
    });
    presenting_ = true;
    dialog->setModal(true);
    dialog->show();
}

void TwinfoldWindow::presentPending() {
    if (presenting_) return;
    if (view_->showingComparison) return showComparisonSheet();
    if (view_->showingBatch) return showBatchSheet();
    if (view_->showingBookmarkSave) {
        return showTextAlert(tr8("Uložit záložku obou panelů"), tr8("Název záložky"), view_->bookmarkTitle, tr8("Uložit"),
                             [this] {
                                 view_->showingBookmarkSave = false;
                                 view_->saveBookmarkPair();
                             },
                             [this] { view_->showingBookmarkSave = false; });
    }
    if (view_->creatingFolderIn) {
        return showTextAlert(tr8("Nová složka / album"), tr8("Název složky"), view_->newFolderName, tr8("Vytvořit"),
                             [this] { view_->confirmCreateFolder(); }, [this] { view_->creatingFolderIn.reset(); });
    }
    if (view_->renamingItem) {
        // A file's name is selected without its extension, so typing keeps the type.
        const QString name = qs(view_->renameText);
        const int dot = view_->renamingItem->item.isDirectory ? -1 : int(name.lastIndexOf('.'));
        return showTextAlert(tr8("Přejmenovat položku"), tr8("Nový název"), view_->renameText, tr8("Přejmenovat"),
                             [this] { view_->confirmRename(); }, [this] { view_->renamingItem.reset(); },
                             dot > 0 ? dot : -1);
    }
    if (view_->pendingDelete) return showDeleteDialog();
}

std::shared_ptr<TwinfoldEnvironment> windowEnvironment(QWidget* window, std::weak_ptr<int> alive) {
    TwinfoldEnvironment base;
    base.pickFolder = [window](const std::optional<std::filesystem::path>& start) -> std::optional<std::filesystem::path> {
        QFileDialog dialog(window, tr8("Vybrat lokální složku…"), start ? qs(start->string()) : QString());
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        prepareFileDialog(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        const QString dir = dialog.selectedFiles().front();
        if (dir.isEmpty()) return std::nullopt;
        return std::filesystem::path(dir.toStdString());
    };
    auto env = TwinfoldEnvironment::standard(std::move(base));
    env->openAsset = makeOpenAsset(env, {}, alive);
    return env;
}

void registerTwinfoldScene(SceneRegistry& scenes, AppearanceController& appearance) {
    scenes.registerScene(kTwinfoldScene, [&appearance] {
        auto alive = std::make_shared<int>(0);
        auto env = windowEnvironment(nullptr, alive);
        auto* w = new TwinfoldWindow(env, &appearance);
        // The opener's results are dropped once the window is gone.
        QObject::connect(w, &QObject::destroyed, [alive]() mutable { alive.reset(); });
        w->resize(kTwinfoldWindowSize);
        appearance.tintWindow(w);
        return w;
    });
}

}  // namespace quillmere
