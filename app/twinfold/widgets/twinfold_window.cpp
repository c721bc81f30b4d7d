/*
 * Builds the two-pane manager window and keeps its widgets in step with one TwinfoldView, which
 * holds the state. Buttons, menus and shortcuts change that view, and two calls carry the result
 * to the screen: scheduleRefresh() folds bursts of changes into one refresh(), and
 * presentPending() opens a dialog for a flag or pending item set in the view. The view's observer
 * only schedules a refresh, so code that raises such a flag must also reach presentPending(). The
 * dialogs write their outcome back to the view, and presenting_ keeps them to one at a time.
 */
#include "app/twinfold/widgets/twinfold_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/shell/app_appearance.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/card_widgets.hpp"
#include "app/shell/widgets/qt_text.hpp"
#include "app/twinfold/manager_batch_rename.hpp"
#include "app/twinfold/twinfold_controls.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "app/twinfold/widgets/eliding_widgets.hpp"
#include "app/twinfold/widgets/twinfold_parts.hpp"
#include "platform/core/localization.hpp"

// The shell's artwork lives in a static library, so its resources are registered by hand.
static void registerShellArtwork() { Q_INIT_RESOURCE(artwork); }

namespace quillmere {

TwinfoldWindow::TwinfoldWindow(std::shared_ptr<TwinfoldEnvironment> env, AppearanceController* appearance,
                               QWidget* parent)
    : QWidget(parent), env_(std::move(env)), appearance_(appearance) {
    setWindowTitle("Twinfold");
    setObjectName("twinfoldWindow");
    // The logo drawn in buildHeaderBand() comes from these resources, so they are registered
    // first. The helper stands outside the namespace because Q_INIT_RESOURCE cannot be used inside
    // one.
    registerShellArtwork();
    // The panes and the toolbar are built from this view, so it must exist before the build calls
    // below.
    view_ = std::make_unique<TwinfoldView>(env_);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    root->addWidget(buildHeaderBand());
    root->addLayout(buildPanes(), 1);
    root->addWidget(divider(false));
    root->addWidget(buildToolbar());
    installPaneKeys();

    // Which field changed is ignored, as refresh() reads everything again.
    observer_ = view_->observe([this](TwinfoldView::Field) { scheduleRefresh(); });
    // A change in a pane may have left something pending in the view, so the dialogs are checked
    // as well as the widgets.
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
    // Runs at once rather than through the timer, so the widgets hold real state before the first
    // show. It touches the buttons, bars and pane views, so it has to stay after the build calls.
    refresh();
}

// The band at the top: the logo and the titles, the bookmarks menu, comparison, the modified-date
// switch, the busy indicator and reload.
QWidget* TwinfoldWindow::buildHeaderBand() {
    auto* band = new GradientPanel(0, GradientPanel::Direction::across);
    headerBand_ = band;
    auto* hb = new QHBoxLayout(band);
    hb->setContentsMargins(18, 11, 18, 11);
    hb->setSpacing(14);
    auto* logo = new QLabel;
    {
        // The pixmap is made in device pixels: at a ratio of 2 it is 112 by 112, and the logo is
        // rendered across all of it. The ratio is set on the pixmap only after drawing, because
        // set earlier it would scale the painter's coordinates and the 112-wide target would run
        // past the edge.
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
    // The ignored width keeps this long line from forcing the window wide; the tooltip holds the
    // full text.
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    subtitle->setStyleSheet("color: rgba(255,255,255,224);");
    titles->addWidget(title);
    titles->addWidget(subtitle);
    hb->addLayout(titles, 1);
    bookmarksButton_ = new QToolButton;
    bookmarksButton_->setObjectName("bookmarksMenu");
    bookmarksButton_->setText(tr8("Záložky panelů"));
    bookmarksButton_->setIcon(twinfoldIcon("bookmark"));
    bookmarksButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bookmarksButton_->setPopupMode(QToolButton::InstantPopup);
    auto* bookmarks = new QMenu(bookmarksButton_);
    // Filled anew at each opening, so the rows match the view's state at that moment. A chosen row
    // may leave a prompt pending, hence the check afterwards.
    connect(bookmarks, &QMenu::aboutToShow, this, [this, bookmarks] {
        bookmarks->clear();
        fillMenu(bookmarks, view_->bookmarksMenu(), [this] { presentPending(); });
    });
    bookmarksButton_->setMenu(bookmarks);
    hb->addWidget(bookmarksButton_);
    compareButton_ = new QPushButton(twinfoldIcon("rectangle.split.2x1"), tr8("Porovnat"));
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
    // An empty range makes Qt show a moving bar instead of a percentage.
    busyIndicator_->setRange(0, 0);
    busyIndicator_->setFixedWidth(60);
    busyIndicator_->setTextVisible(false);
    hb->addWidget(busyIndicator_);
    reloadButton_ = new QPushButton(twinfoldIcon("arrow.clockwise"), tr8("Obnovit"));
    reloadButton_->setObjectName("reloadButton");
    connect(reloadButton_, &QPushButton::clicked, this, [this] { view_->reloadBothPanes(); });
    hb->addWidget(reloadButton_);
    return band;
}

// The two pane views with the column of transfer buttons between them.
QLayout* TwinfoldWindow::buildPanes() {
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
        // Sets the first two buttons apart from the rest: the line goes in before the third, index
        // 2.
        if (index == 2) {
            auto* d = divider(false);
            d->setFixedWidth(56);
            cl->addSpacing(4);
            cl->addWidget(d, 0, Qt::AlignHCenter);
            cl->addSpacing(4);
        }
        auto* b = new QPushButton(twinfoldIcon(spec.symbol, Qt::white), qs(spec.title));
        b->setObjectName(QString("transfer%1").arg(index));
        b->setToolTip(qs(spec.help));
        b->setAccessibleName(qs(spec.help));
        b->setFixedWidth(104);
        b->setIconSize(QSize(16, 16));
        b->setMinimumHeight(44);
        b->setProperty("move", spec.move);
        // The spec is copied into the handler, as the loop's reference ends with the loop. The
        // target is the side opposite the source: a button whose source is the left pane sends to
        // the right one.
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
    panes->addWidget(divider(true));
    panes->addWidget(column);
    panes->addWidget(divider(true));
    panes->addWidget(rightView_, 1);
    return panes;
}

// The toolbar along the bottom: the commands with their keys, the progress of a transfer and the
// message.
QWidget* TwinfoldWindow::buildToolbar() {
    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Button);
    // Five titles with their keys share the row: a little less room around each keeps them whole at
    // the window's first size.
    bar->setStyleSheet(QStringLiteral("QPushButton { padding-left: 8px; padding-right: 8px; }"));
    auto* tl = new QHBoxLayout(bar);
    tl->setContentsMargins(14, 9, 14, 9);
    tl->setSpacing(8);
    int index = 0;
    // The buttons are made once, in this order. refresh() later matches them by index to a new
    // list for their title, tooltip and enabled state, so only the command is kept here.
    for (const auto& spec : twinfoldToolbar(*view_)) {
        auto* b = new ElidingButton(twinfoldIcon(spec.symbol), qs(spec.title));
        b->setObjectName(QString("toolbar%1").arg(index));
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        QFont small = b->font();
        small.setPointSizeF(small.pointSizeF() * 0.88);
        b->setFont(small);
        b->setIconSize(QSize(14, 14));
        const TwinfoldCommand command = spec.command;
        // A command can have up to two keys, and an empty one gets no shortcut. No sequence may be
        // used twice in the window, as Qt then treats it as ambiguous and does not emit activated.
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
    return bar;
}

// The keys of a two-pane manager that no button shows: Tab switches the pane, Enter opens the row,
// Backspace and Alt+Up go up. They act on the active pane, as the toolbar does.
void TwinfoldWindow::installPaneKeys() {
    // By default a QShortcut answers only while its parent's window is active, so Enter or
    // Backspace typed in one of the dialogs stays there. The wrapper follows each key with the
    // same two calls the toolbar uses.
    auto key = [this](QKeySequence sequence, std::function<void()> run) {
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, [this, run] {
            run();
            presentPending();
            scheduleRefresh();
        });
    };
    // The side is switched first, so activeSide() already names the new pane when its list takes
    // the focus. As a shortcut, Tab no longer walks the focus through the buttons.
    key(QKeySequence(Qt::Key_Tab), [this] {
        view_->setActiveSide(view_->inactivePane());
        paneView(view_->activeSide())->list()->setFocus(Qt::TabFocusReason);
    });
    // Qt has separate codes for the main Enter key and the keypad's.
    for (auto enter : {Qt::Key_Return, Qt::Key_Enter}) {
        key(QKeySequence(enter), [this] { paneView(view_->activeSide())->openCurrentRow(); });
    }
    for (const QKeySequence& up : {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::ALT | Qt::Key_Up)}) {
        key(up, [this] {
            // Looked up at each press, as the active pane changes. When the pane cannot go up, the
            // key leaves it alone.
            ManagerPaneModel& pane = view_->activePane();
            if (!pane.canGoUp()) return;
            view_->setActiveSide(pane);
            pane.goUp();
        });
    }
}

TwinfoldWindow::~TwinfoldWindow() {
    // Stops the view from calling back into a window that is being taken apart.
    view_->unobserve(observer_);
    // The pane views observe the panes, which go with the view state: they go first.
    delete leftView_;
    delete rightView_;
    // Left to QWidget's destructor, the dialogs would outlive view_, since members are destroyed
    // before child widgets. The text alert writes through a reference into the view, so they are
    // deleted while it still stands.
    for (QDialog* d : findChildren<QDialog*>()) delete d;
}

QColor TwinfoldWindow::accent() const {
    return qcolor(tint(appearance_ ? appearance_->theme() : AppColorTheme::blue));
}

// Reloading here means that a window hidden and shown again also reads its panes afresh.
void TwinfoldWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    view_->reloadBothPanes();
}

// Folds the requests made before the timer fires into a single refresh. The window is the timer's
// context, so a waiting call is dropped if the window goes first.
void TwinfoldWindow::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so that a change noticed while it runs can queue another
        // one.
        refreshPending_ = false;
        refresh();
    });
}

void TwinfoldWindow::refresh() {
    const AppColorTheme theme = appearance_ ? appearance_->theme() : AppColorTheme::blue;
    headerBand_->setGradient(headerGradient(theme));
    const QColor tintColor = accent();
    const bool busy = view_->busy();
    bookmarksButton_->setEnabled(!busy);
    compareButton_->setEnabled(compareEnabled(*view_));
    {
        // Without the blocker, a change made here would emit toggled, write the same value back to
        // the view and ask for another refresh.
        QSignalBlocker block(modifiedBox_);
        modifiedBox_->setChecked(view_->showModifiedDate());
    }
    busyIndicator_->setVisible(busy);
    leftView_->setAccent(tintColor);
    rightView_->setAccent(tintColor);
    leftView_->refresh();
    rightView_->refresh();
    // Matched by index to the buttons made in buildPanes(), so transferButtons() must return the
    // same entries in the same order each time.
    const auto specs = transferButtons();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        QPushButton* b = transferButtons_[i];
        b->setEnabled(transferButtonEnabled(*view_, specs[i]));
        const QColor c = specs[i].accentTint ? tintColor : QColor(kMoveButtonColor.red, kMoveButtonColor.green, kMoveButtonColor.blue);
        // The colours go into the style sheet as text, so it is written again at each refresh to
        // follow the theme and the palette.
        b->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 6px; padding: 6px; "
                                 "font-weight: 600; } QPushButton:disabled { background: %2; color: %3; }")
                             .arg(c.name(), palette().color(QPalette::Midlight).name(),
                                  palette().color(QPalette::PlaceholderText).name()));
    }
    // The list must be no longer than the one buildToolbar() saw, as each entry indexes a button
    // made there.
    const auto bar = twinfoldToolbar(*view_);
    for (std::size_t i = 0; i < bar.size(); ++i) {
        toolbarButtons_[i]->setText(qs(escapeMnemonic(bar[i].title)));
        toolbarButtons_[i]->setToolTip(qs(toolbarTooltip(bar[i])));
        toolbarButtons_[i]->setEnabled(bar[i].enabled);
    }
    const auto& progress = view_->progress();
    progress_->setVisible(progress.has_value());
    if (progress) {
        // A total of 0 gives the range 0 to 0, a moving bar. Otherwise the amount done is scaled
        // to thousandths, which keeps large totals within the bar's int range: 3 of 8 gives 375.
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
        // An empty sheet takes off the red left by an earlier error.
        message_->setStyleSheet(message->error ? "color: #d12f2f;" : "");
    }
}

// Shows a one-line prompt without blocking the caller. `field` changes at each keystroke, even if
// the user then cancels, and must outlive the dialog; the callers here pass strings held by the
// view. A negative `selectLength` selects the whole text, any other value that many leading
// characters.
void TwinfoldWindow::showTextAlert(const QString& title, const QString& label, std::string& field,
                                   const QString& confirm, std::function<void()> onConfirm,
                                   std::function<void()> onCancel, int selectLength) {
    const Sheet sheet = makeSheet(this, "textAlert", title, SheetKind::alert);
    QDialog* dialog = sheet.dialog;
    QVBoxLayout* layout = sheet.column;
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
    // Hung on the dialog rather than the button, so that Escape and closing the prompt count as
    // cancelling too.
    connect(dialog, &QDialog::rejected, this, [onCancel] { onCancel(); });
    connect(dialog, &QDialog::finished, this, [this] {
        presenting_ = false;
        scheduleRefresh();
        // Put off to a later pass of the event loop: on confirming, finished arrives before
        // onConfirm has run, and a check made at once could find the old flag and open the same
        // prompt again. Whatever is still pending after that comes up next.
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
    // The caller has checked that pendingDelete is set. The reference serves only to build the
    // box, as the finished handler may empty the optional.
    const auto& pending = *view_->pendingDelete;
    auto* box = new QMessageBox(QMessageBox::Warning, qs(deleteDialogTitle(pending.items.size())),
                                qs(deleteDialogTitle(pending.items.size())), QMessageBox::NoButton, this);
    box->setObjectName("deleteDialog");
    box->setTextFormat(Qt::PlainText);
    QString names;
    // Lists at most eight names; with 10 items the first eight are followed by a line with an
    // ellipsis.
    for (std::size_t i = 0; i < pending.items.size() && i < 8; ++i) names += qs(pending.items[i].name) + "\n";
    if (pending.items.size() > 8) names += QString::fromUtf8("…\n");
    box->setInformativeText(names + "\n" + qs(deleteDialogMessage(pending.items)));
    QPushButton* remove = box->addButton(tr8("Smazat"), QMessageBox::DestructiveRole);
    // Enter does not delete: the default is to keep.
    QPushButton* keep = box->addButton(tr8("Zrušit"), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Any way out but the delete button, Escape included, drops the pending delete.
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
    const Sheet sheet = makeSheet(this, "batchSheet", tr8("Hromadné přejmenování"), SheetKind::sheet);
    QDialog* dialog = sheet.dialog;
    QVBoxLayout* layout = sheet.column;
    dialog->setMinimumSize(650, 420);
    layout->addWidget(sheetNote(batchIsPhotos(*view_)
                                ? tr8("Ve Twinfoldu může mít více fotek stejný zobrazovaný název. Originály ani názvy v "
                                    "aplikaci Fotky se nemění.")
                                : tr8("Přípony zůstanou stejné. Pokud se názvy střetnou, zvol číslování nebo jiný "
                                    "název. Nic se nepřepíše.")));
    auto* row = new QHBoxLayout;
    auto* base = new QLineEdit(qs(view_->batchBase));
    base->setObjectName("batchBase");
    base->setPlaceholderText(tr8("Nový název bez přípony"));
    auto* mode = new QComboBox;
    mode->setObjectName("batchMode");
    for (ManagerBatchMode m : kAllBatchModes) mode->addItem(qs(title(m)), int(m));
    // Done before the signal is connected, so choosing the first mode does not write back to the
    // view or run the update.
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
    // Rebuilds the preview from the view, so the base and the mode must be stored there first, as
    // both handlers below do. It holds plain pointers to the dialog's widgets; with the dialog as
    // receiver, the connections end along with them.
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
        // One problem blocks the whole batch: with three entries, two changed and one of them with
        // a problem, the count reads 2 but the button is off.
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
        // The preview is computed again, so what is applied matches the current base and mode. The
        // sheet closes only if the view has cleared showingBatch; otherwise it stays open for
        // another try.
        view_->performBatchRename(view_->batchPreview());
        if (!view_->showingBatch) dialog->accept();
    });
    // Cancelling and a completed rename both end here. A flag left set would bring the sheet back
    // at the next presentPending().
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

// Shows the comparison rows as they stand when the sheet opens; the tree is not updated
// afterwards.
void TwinfoldWindow::showComparisonSheet() {
    const Sheet sheet = makeSheet(this, "comparisonSheet", tr8("Porovnat panely"), SheetKind::sheet);
    QDialog* dialog = sheet.dialog;
    QVBoxLayout* layout = sheet.column;
    dialog->setMinimumSize(700, 420);
    layout->addWidget(sheetNote(tr8("Jen zobrazené položky, bez podsložek. Porovnává se název, velikost a datum "
                                    "změny, ne obsah. Žádné soubory se nemění ani nestahují.")));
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
    // A tree's header stretches its last section by default, which would override the fixed width
    // of the state column. The two name columns share what is left.
    tree->header()->setStretchLastSection(false);
    tree->header()->resizeSection(2, 200);
    for (const auto& r : view_->comparisonRows) {
        auto* item = new QTreeWidgetItem({qs(comparisonCellText(r.left)), qs(comparisonCellText(r.right)),
                                          qs(view_->comparisonLabel(r))});
        item->setForeground(2, palette().color(QPalette::PlaceholderText));
        tree->addTopLevelItem(item);
    }
    // The note takes the tree's place: the tree still joins the layout, but a hidden widget takes
    // no room there.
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

// Opens at most one dialog per call, and none while another is up. The order of the checks is the
// priority: anything further down stays set in the view until a later call. Each dialog's finished
// handler must clear presenting_, or no other would open again.
void TwinfoldWindow::presentPending() {
    if (presenting_) return;
    if (view_->showingComparison) return showComparisonSheet();
    if (view_->showingBatch) return showBatchSheet();
    if (view_->showingBookmarkSave) {
        return showTextAlert(tr8("Uložit záložku obou panelů"), tr8("Název záložky"), view_->bookmarkTitle, tr8("Uložit"),
                             [this] {
                                 // The check that follows the prompt's closing runs after this
                                 // handler, so the flag must be down by then or the prompt would
                                 // return.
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
        // The last dot decides: "report.txt" gives 6 and selects "report", while "archive.tar.gz"
        // selects "archive.tar". Folders, names without a dot and names with only a leading one,
        // such as ".profile", are selected whole. The index is taken from the QString, not the
        // std::string, because the line edit counts in QString's units.
        const int dot = view_->renamingItem->item.isDirectory ? -1 : int(name.lastIndexOf('.'));
        return showTextAlert(tr8("Přejmenovat položku"), tr8("Nový název"), view_->renameText, tr8("Přejmenovat"),
                             [this] { view_->confirmRename(); }, [this] { view_->renamingItem.reset(); },
                             dot > 0 ? dot : -1);
    }
    if (view_->pendingDelete) return showDeleteDialog();
}
}  // namespace quillmere
