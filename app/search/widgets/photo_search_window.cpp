/*
 * Builds the search window and keeps its widgets and dialogs in step with the state held by the
 * PhotoSearchView it is given. User actions call methods of the view; the view reports changes
 * through onChange, and render then updates each part from the current state. Dialogs follow the
 * same path: renderDialogs opens or closes them by comparing the state with the dialogs that
 * exist, and a dialog closed by hand is reported back to the view. The view must outlive the
 * window, because the window's destructor still takes its callbacks out of it.
 */
#include "app/search/widgets/photo_search_window.hpp"

#include "app/shell/widgets/qt_text.hpp"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QApplication>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/search/result_row_menu.hpp"
#include "app/search/search_filters.hpp"
#include "app/search/widgets/search_icon_grid.hpp"
#include "app/search/widgets/search_menu.hpp"
#include "app/search/widgets/search_preview_dialog.hpp"
#include "app/search/widgets/search_symbols.hpp"
#include "app/search/widgets/search_window_parts.hpp"
#include "app/shell/widgets/export_report_view.hpp"
#include "app/shell/widgets/card_widgets.hpp"
#include "app/shell/widgets/file_dialogs.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

using namespace search_window;

namespace {

// Paints a left-to-right gradient. Both colours are public so that setHeaderColors can replace
// them and ask for a repaint.
class HeaderBar : public QWidget {
public:
    using QWidget::QWidget;
    QColor leading{QColor(18, 107, 217)};
    QColor trailing{QColor(12, 74, 150)};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(rect().topLeft(), rect().topRight());
        g.setColorAt(0, leading);
        g.setColorAt(1, trailing);
        p.fillRect(rect(), g);
    }
};

}  // namespace

// The order matters: the builders run first because the combo boxes must exist before findChildren
// collects them, and the widgets before render fills them. The callbacks are set before the first
// render, so that a change reported during it is not lost.
PhotoSearchWindow::PhotoSearchWindow(PhotoSearchView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setWindowTitle(tr8("Filtry fotek a videí"));
    setMinimumSize(850, 575);
    setObjectName(QStringLiteral("photoSearchWindow"));

    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    main->addWidget(buildHeader());
    auto* columns = new QHBoxLayout;
    columns->setSpacing(0);
    columns->addWidget(buildSidebar());
    columns->addWidget(new Divider(Qt::Vertical));
    columns->addWidget(buildResultsPane(), 1);
    main->addLayout(columns, 1);

    // Keys of the window. A disabled control ignores its shortcut, so each checks its control.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        // An open dropdown or menu owns Escape: it closes, and the window with its filters stays.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            return;
        }
        view_.exitCommand();
    });
    auto* find = new QShortcut(QKeySequence(QStringLiteral("Ctrl+F")), this);
    connect(find, &QShortcut::activated, this, [this] { view_.focusNameField(); });
    auto* home = new QShortcut(QKeySequence(QStringLiteral("Ctrl+[")), this);
    connect(home, &QShortcut::activated, this, [this] {
        if (view_.homeButtonShown()) view_.openHome();
    });
    // The main Enter key and the one on the keypad are different keys in Qt, hence two shortcuts.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* submit = new QShortcut(QKeySequence(key), this);
        connect(submit, &QShortcut::activated, this, [this] {
            if (view_.searchEnabled()) view_.startSearch();
        });
    }

    // An open dropdown takes Escape before the window's key does. Its own handling closes the list
    // while it is asked whether it wants the key, and then no longer claims it, so the window would
    // close too.
    for (QComboBox* picker : findChildren<QComboBox*>()) picker->view()->installEventFilter(this);

    view_.onChange = [this] { render(); };
    view_.dismiss = [this] { close(); };
    view_.chooseExportFolder = [this](const PhotoSearchExportPanel& panel) { return chooseExportFolder(panel); };
    render();
}

PhotoSearchWindow::~PhotoSearchWindow() {
    // The callbacks capture this window; left in place, the view would call into a destroyed
    // object at its next change. They are cleared while the child widgets still exist.
    view_.onChange = nullptr;
    view_.dismiss = nullptr;
    view_.chooseExportFolder = nullptr;
}

void PhotoSearchWindow::setHeaderColors(const QColor& leading, const QColor& trailing) {
    // buildHeader stores a HeaderBar in header_, which makes this cast valid. HeaderBar has no
    // Q_OBJECT, so qobject_cast is not available for it.
    auto* bar = static_cast<HeaderBar*>(header_);
    bar->leading = leading;
    bar->trailing = trailing;
    bar->update();
}

void PhotoSearchWindow::setOpenMenuRows(PhotoSearchOpenMenuRows rows) { openMenuRows_ = std::move(rows); }

void PhotoSearchWindow::setMenuApplications(std::function<ResultMenuApplications()> applications) {
    // contextMenuRows calls this function anew for each menu, so applications that change between
    // two menus are picked up. Unset, it leaves the menu with a default-constructed set.
    menuApplications_ = std::move(applications);
}

std::vector<MenuRow> PhotoSearchWindow::contextMenuRows(const PhotoSearchResult& result, bool iconCell) {
    const ResultMenuApplications applications = menuApplications_ ? menuApplications_() : ResultMenuApplications{};
    if (iconCell) return searchThumbnailMenu(result, iconCellActions(view_, result), applications);
    return resultContextMenu(view_, result, applications);
}

void PhotoSearchWindow::showContextMenu(const PhotoSearchResult& result, bool iconCell, const QPoint& globalPos) {
    // exec blocks in its own event loop until the menu closes, so a menu on the stack lives long
    // enough.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("resultContextMenu"));
    addMenuRows(&menu, contextMenuRows(result, iconCell), this, palette().color(QPalette::WindowText));
    menu.exec(globalPos);
}

std::optional<std::filesystem::path> PhotoSearchWindow::chooseExportFolder(const PhotoSearchExportPanel& panel) {
    // The panel's message stands in the dialog's title.
    return chooseFolder(this, FolderRequest{.title = qs(panel.message),
                                            .start = QDir::homePath(),
                                            .accept = qs(panel.prompt),
                                            .name = QStringLiteral("exportFolderPanel")});
}

QAbstractButton* PhotoSearchWindow::mapToggle() const { return mapButton_; }

// ---- building ----

QWidget* PhotoSearchWindow::buildHeader() {
    auto* bar = new HeaderBar;
    header_ = bar;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(14);

    homeButton_ = new QPushButton(tr8("Úvod"));
    homeButton_->setObjectName(QStringLiteral("homeButton"));
    // NativeText writes the shortcut the way the platform shows it. The sequence repeats the one
    // of the shortcut made in the constructor, so both have to change together.
    homeButton_->setToolTip(tr8("Zpět na úvodní obrazovku Quillmereu (") +
                            QKeySequence(QStringLiteral("Ctrl+[")).toString(QKeySequence::NativeText) + QStringLiteral(")"));
    homeButton_->setIcon(searchSymbolIcon("chevron.left", Qt::white));
    homeButton_->setCursor(Qt::PointingHandCursor);
    homeButton_->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: rgba(255,255,255,56); border: 1px solid rgba(255,255,255,70);"
        " border-radius: 6px; padding: 4px 10px; font-weight: 500; }"
        "QPushButton:hover { background: rgba(255,255,255,80); }"));
    connect(homeButton_, &QPushButton::clicked, this, [this] { view_.openHome(); });
    row->addWidget(homeButton_);

    badge_ = new QLabel;
    badge_->setFixedSize(45, 45);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setPixmap(searchSymbolPixmap("photo.on.rectangle.angled", Qt::white, 26, devicePixelRatioF()));
    badge_->setStyleSheet(QStringLiteral("background: rgba(255,255,255,26); border-radius: 12px;"));
    row->addWidget(badge_);

    auto* title = new QLabel(tr8("Filtry fotek a videí"));
    title->setTextFormat(Qt::PlainText);
    QFont f = title->font();
    // Sized relative to the default font: 13 points become 19, and the title follows a larger
    // system font.
    f.setPointSizeF(f.pointSizeF() + 6);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    title->setStyleSheet(QStringLiteral("color: white;"));
    title->setAccessibleName(title->text());
    row->addWidget(title);
    row->addStretch(1);
    return bar;
}

// ---- rendering ----

void PhotoSearchWindow::render() {
    // A step below can change the view's state and come back here through onChange. Such a nested
    // call only leaves a mark, and the running loop then makes another full pass, so the steps do
    // not run inside each other and the last pass sees the latest state. The loop ends only after
    // a pass that requests no further one, so the steps must settle.
    if (rendering_) {
        renderAgain_ = true;
        return;
    }
    rendering_ = true;
    do {
        renderAgain_ = false;
        renderSidebar();
        renderActionBar();
        renderContent();
        renderReport();
        renderStatus();
        renderDialogs();
    } while (renderAgain_);
    rendering_ = false;
}

void PhotoSearchWindow::renderStatus() {
    auto strip = view_.statusStrip();
    // At most one of the two rows shows, since a strip has one kind; without a strip both are
    // hidden.
    openRow_->setVisible(strip && strip->kind == PhotoSearchStatusStrip::Kind::externalOpen);
    const bool line = strip && strip->kind == PhotoSearchStatusStrip::Kind::status;
    statusRow_->setVisible(line);
    // Has to come before the lines below, which read the strip and may do so only when there is
    // one.
    if (!line) return;
    const bool error = strip->tone == PhotoSearchStatusStrip::Tone::error;
    const QColor color = error ? QColor(215, 48, 48) : secondaryColor(this);
    statusIcon_->setPixmap(searchSymbolPixmap(strip->symbol, color, 14, devicePixelRatioF()));
    statusText_->setText(qs(strip->text));
    QPalette p = statusText_->palette();
    // The text takes its colour from the palette, the icon from its pixmap. Both are set for each
    // message, so the red of an error does not stay on the next one.
    p.setColor(QPalette::WindowText, color);
    statusText_->setPalette(p);
}

// The report of the last export and the status strip, under the results.
void PhotoSearchWindow::addStatusRows(QVBoxLayout* column) {
    // The report of the last export, under the results.
    reportStrip_ = new QWidget;
    reportStrip_->setObjectName(QStringLiteral("exportReportStrip"));
    {
        auto* l = new QVBoxLayout(reportStrip_);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        l->addWidget(new Divider);
        reportLayout_ = new QVBoxLayout;
        reportLayout_->setContentsMargins(14, 9, 14, 9);
        l->addLayout(reportLayout_);
    }
    reportStrip_->hide();
    column->addWidget(reportStrip_);

    // The status strip.
    statusRow_ = new QWidget;
    {
        auto* l = new QVBoxLayout(statusRow_);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        l->addWidget(new Divider);
        auto* line = new QHBoxLayout;
        line->setContentsMargins(14, 10, 14, 10);
        line->setSpacing(6);
        statusIcon_ = new QLabel;
        statusText_ = new QLabel;
        statusText_->setObjectName(QStringLiteral("statusText"));
        // Plain text keeps angle brackets in a message from being read as HTML.
        statusText_->setTextFormat(Qt::PlainText);
        statusText_->setWordWrap(true);
        statusText_->setFont(smallerFont(statusText_->font()));
        line->addWidget(statusIcon_);
        line->addWidget(statusText_, 1);
        l->addLayout(line);
    }
    openRow_ = new QWidget;
    {
        auto* line = new QHBoxLayout(openRow_);
        line->setContentsMargins(14, 8, 14, 8);
        line->setSpacing(10);
        auto* spinner = new QProgressBar;
        // Equal minimum and maximum turn the bar into a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(44, 8);
        auto* text = captionLabel(tr8("Připravuji kopii pro otevření v aplikaci…"), false);
        auto* cancel = new QPushButton(tr8("Zrušit"));
        cancel->setObjectName(QStringLiteral("cancelOpenButton"));
        connect(cancel, &QPushButton::clicked, this, [this] { view_.cancelExternalOpen(); });
        line->addWidget(spinner);
        line->addWidget(text);
        line->addStretch(1);
        line->addWidget(cancel);
    }
    // Both rows stay in the column for good; renderStatus switches their visibility, and a hidden
    // widget takes no space in the layout.
    column->addWidget(statusRow_);
    column->addWidget(openRow_);
}

// Compares the dialogs the state asks for with those that are open. They are shown with open(),
// which returns at once, so a render pass does not wait for an answer; the answers arrive later
// through signals.
void PhotoSearchWindow::renderDialogs() {
    const auto& s = view_.state();
    // The quick look follows the state: Space on another result shows that one instead.
    if (previewDialog_ && (!s.previewResult || s.previewResult->id != previewDialogResult_)) {
        QPointer<QDialog> closing = previewDialog_;
        // Cleared before the close, so that the finished handler below no longer takes this dialog
        // for the current one. Otherwise it would call closePreview and end the new preview: with
        // A open and Space pressed on B, A closes silently and B opens in the same pass.
        previewDialog_ = nullptr;
        closing->close();
    }
    if (s.previewResult && !previewDialog_) {
        SearchPreviewDialog::Options options;
        options.result = *s.previewResult;
        options.canReveal = view_.inputs().canReveal && !s.showingInFinder;
        options.externalOpenBusy = s.externalOpenToken.has_value();
        // A copy for the handlers, as the state may have moved on to another result by the time a
        // button is pressed.
        const PhotoSearchResult shown = *s.previewResult;
        options.showInFinder = [this, shown] { view_.revealResult(shown); };
        if (view_.inputs().actions.openInApp) {
            options.openInApp = [this, shown](const std::filesystem::path& application) {
                view_.openResultsInApp({shown}, application.string());
            };
        }
        auto* dialog = new SearchPreviewDialog(std::move(options), this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        previewDialogResult_ = shown.id;
        previewDialog_ = dialog;
        connect(dialog, &QDialog::finished, this, [this, dialog] {
            // Only the dialog that is still the current one ends the preview.
            if (previewDialog_ == dialog) {
                previewDialog_ = nullptr;
                view_.closePreview();
            }
        });
        dialog->open();
    }
    if (s.renamingResult && !renameDialog_) openRenameDialog();
    // Closing emits finished, whose handler calls cancelRename although renamingResult is already
    // empty here; cancelRename has to cope with that.
    if (!s.renamingResult && renameDialog_) renameDialog_->close();

    if (s.showingDeleteConfirmation && !deleteBox_) openDeleteConfirmation();
    // The finished handler then calls cancelDeletion, just as for the cancel button.
    if (!s.showingDeleteConfirmation && deleteBox_) deleteBox_->close();

    // Keeps one box per kind of failure: a text without a box opens one, a box without a text is
    // closed, and a new text does not replace the one in an open box. Closing the box runs clear;
    // a failure left in the state would open the box again at the next pass.
    auto alert = [this](QPointer<QMessageBox>& box, const std::optional<std::string>& text, const char* title,
                        std::function<void()> clear) {
        if (text && !box) {
            box = new QMessageBox(QMessageBox::Warning, tr8(title), qs(*text), QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            box->setTextFormat(Qt::PlainText);
            connect(box, &QMessageBox::finished, this, clear);
            box->open();
        } else if (!text && box) {
            box->close();
        }
    };
    alert(finderAlert_, s.finderFailure, "Položku nelze zobrazit ve Finderu", [this] { view_.clearFinderFailure(); });
    alert(openAlert_, s.externalOpenFailure, "Soubor nelze otevřít v aplikaci", [this] { view_.clearExternalOpenFailure(); });
}

void PhotoSearchWindow::openRenameDialog() {
    auto [dialog, column] =
        makeSheet(this, QStringLiteral("renameDialog"), tr8("Přejmenovat položku v Quillmereu"), SheetKind::alert);
    renameDialog_ = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    auto* message = new QLabel(tr8("Vlastní název se používá pro vyhledávání, zobrazení i při exportu z Quillmereu. "
                                   "Původní soubor v knihovně Fotek zůstane beze změny."));
    message->setWordWrap(true);
    message->setMinimumWidth(360);
    column->addWidget(message);
    auto* edit = new QLineEdit(qs(view_.state().renameDraft));
    edit->setObjectName(QStringLiteral("renameField"));
    edit->setPlaceholderText(tr8("Název položky"));
    edit->setAccessibleName(tr8("Název položky"));
    edit->selectAll();
    // saveCustomName takes no text, so the draft in the view has to follow the field at each edit.
    // textEdited fires for the user's typing and not for text set by code.
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& t) { view_.setRenameDraft(t.toStdString()); });
    column->addWidget(edit);
    auto* buttons = new QDialogButtonBox;
    auto* save = buttons->addButton(tr8("Uložit"), QDialogButtonBox::AcceptRole);
    auto* restore = buttons->addButton(tr8("Obnovit původní název"), QDialogButtonBox::ResetRole);
    auto* cancel = buttons->addButton(tr8("Zrušit"), QDialogButtonBox::RejectRole);
    // Enter saves what was typed, wherever the key is in the dialog; restoring the original name
    // throws the custom name away, so it is only ever clicked.
    save->setDefault(true);
    restore->setAutoDefault(false);
    // None of the three buttons closes the dialog directly. They change the view, and a later
    // render closes the dialog once renamingResult is empty; if saving leaves it set, the dialog
    // stays open with the typed text.
    connect(save, &QPushButton::clicked, this, [this] { view_.saveCustomName(); });
    connect(restore, &QPushButton::clicked, this, [this] { view_.restoreOriginalName(); });
    connect(cancel, &QPushButton::clicked, this, [this] { view_.cancelRename(); });
    column->addWidget(buttons);
    // Any other way of closing it (Escape, the window's close button) dismisses it too.
    connect(dialog, &QDialog::finished, this, [this] { view_.cancelRename(); });
    dialog->open();
    // Gives the field the focus instead of a button, so that typing at once replaces the selected
    // name.
    edit->setFocus();
}

void PhotoSearchWindow::openDeleteConfirmation() {
    const auto texts = view_.deleteConfirmation();
    auto* box = new QMessageBox(this);
    deleteBox_ = box;
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Quillmere"));
    box->setText(qs(texts.title));
    box->setInformativeText(qs(texts.message));
    auto* remove = box->addButton(qs(texts.destructiveButton), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(qs(texts.cancelButton), QMessageBox::RejectRole);
    // Enter and Escape both lead to cancelling, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Leaving the box in another way than by the delete button, the window's close button
    // included, counts as cancelling.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (box->clickedButton() == remove) {
            view_.deletePending();
            // Refused by a guard: the pending results stay, the dialog is closed.
            if (view_.state().showingDeleteConfirmation && !view_.state().deleting) view_.cancelDeletion();
        } else {
            view_.cancelDeletion();
        }
    });
    box->open();
}

// ---- events ----

void PhotoSearchWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever a hidden window is shown; windowAppeared runs for the first
    // one only.
    if (!appeared_) {
        appeared_ = true;
        view_.windowAppeared();
    }
}

void PhotoSearchWindow::closeEvent(QCloseEvent* event) {
    // The dismiss callback ends up here too, since it calls close. The view is told while the
    // window and its widgets still exist.
    view_.windowDisappeared();
    QWidget::closeEvent(event);
}

void PhotoSearchWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Pixmaps keep the colour they were drawn in, so a new palette needs new ones. The check of
    // dateIcon_ skips palette changes that arrive while that icon does not exist yet.
    if (event->type() == QEvent::PaletteChange && dateIcon_) {
        refreshIcons();
        render();
    }
}

bool PhotoSearchWindow::eventFilter(QObject* watched, QEvent* event) {
    // Qt sends ShortcutOverride before it fires a shortcut. Accepting it claims Escape, so the
    // window's Escape shortcut stays silent, and returning true keeps the list's own handling from
    // running after the popup has been hidden here.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
        for (QComboBox* picker : findChildren<QComboBox*>()) {
            if (watched != picker->view() || !picker->view()->isVisible()) continue;
            event->accept();
            picker->hidePopup();
            return true;
        }
    }
    // The focus change is only reported; the event goes on, because the field needs it for its
    // cursor.
    if (watched == nameField_) {
        if (event->type() == QEvent::FocusIn) view_.setNameFieldFocused(true);
        if (event->type() == QEvent::FocusOut) view_.setNameFieldFocused(false);
    }
    if (list_ && watched == list_->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        // The menu comes with the press's context-menu event; the selection stays as it is.
        return true;
    }
    // Calls this one step directly instead of render, so a resize during a render pass does not
    // request another full pass.
    if (watched == actionBar_ && event->type() == QEvent::Resize) renderActionBar();
    if ((watched == list_ || watched == icons_) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The filter sees the key before the list or the grid does. When handleSpaceKey declines
        // it, the widget handles Space as usual.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            if (view_.handleSpaceKey()) return true;
        }
        // Only together with Ctrl: a plain Return belongs to the window's search shortcut.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            if (view_.handleReturnKey(true)) return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quillmere
