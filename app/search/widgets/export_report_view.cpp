/*
 * Shows an export report as a card and, on demand, a window-modal sheet of the skipped items. The
 * constructor builds the card's widgets once; setReport() stores the report and then changes just
 * their texts, icons and visibility, following what exportReportCard() derives from it. The button
 * handlers read the stored report when they are clicked, so they act on the one set last. The
 * sheet is built anew from that report each time it opens.
 */
#include "app/search/widgets/export_report_view.hpp"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/search/external_app_targets.hpp"
#include "app/search/result_cells.hpp"
#include "app/search/widgets/search_symbols.hpp"
#include "platform/desktop/workspace.hpp"

namespace quillmere {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Fills a menu from rows; the titles are shown as they stand.
void fillMenu(QMenu* menu, const std::vector<MenuRow>& rows) {
    for (const auto& row : rows) {
        if (row.role == MenuRow::Role::divider) {
            menu->addSeparator();
        } else if (row.role == MenuRow::Role::submenu) {
            // Submenus are filled by recursion, so rows can be nested.
            fillMenu(menu->addMenu(qs(plainMenuText(row.title))), row.children);
        } else {
            QAction* action = menu->addAction(qs(plainMenuText(row.title)));
            if (!row.iconName.empty()) action->setIcon(QIcon::fromTheme(qs(row.iconName)));
            action->setEnabled(row.enabled);
            // The callback is copied because the rows are gone by the time the user picks the
            // item.
            auto run = row.action;
            QObject::connect(action, &QAction::triggered, menu, [run] {
                if (run) run();
            });
        }
    }
}

}  // namespace

ExportReportView::ExportReportView(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("exportReportView"));
    // The selector names this object. Without it the background and the round corners would also
    // apply to the labels, which are QFrames themselves.
    setStyleSheet(QStringLiteral("#exportReportView { background: rgba(128,128,128,18); border-radius: 9px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(9, 9, 9, 9);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    icon_ = new QLabel;
    summary_ = new QLabel;
    QFont f = summary_->font();
    f.setWeight(QFont::Medium);
    summary_->setFont(f);
    summary_->setObjectName(QStringLiteral("exportReportSummary"));
    top->addWidget(icon_);
    top->addWidget(summary_, 1);
    column->addLayout(top);
    emptyNote_ = new QLabel;
    emptyNote_->setObjectName(QStringLiteral("exportReportEmptyNote"));
    emptyNote_->setEnabled(false);  // the secondary style
    column->addWidget(emptyNote_);
    showSkipped_ = new QPushButton;
    showSkipped_->setObjectName(QStringLiteral("exportReportShowSkipped"));
    connect(showSkipped_, &QPushButton::clicked, this, &ExportReportView::showSkipped);
    column->addWidget(showSkipped_, 0, Qt::AlignLeft);
    folderRow_ = new QWidget;
    auto* row = new QHBoxLayout(folderRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    reveal_ = new QPushButton;
    reveal_->setObjectName(QStringLiteral("exportReportReveal"));
    connect(reveal_, &QPushButton::clicked, this, [this] {
        // A report without a folder makes the click do nothing.
        if (report_.folder) (void)platform::Workspace::current().reveal({*report_.folder});
    });
    openIn_ = new QPushButton;
    openIn_->setObjectName(QStringLiteral("exportReportOpenIn"));
    auto* menu = new QMenu(openIn_);
    openIn_->setMenu(menu);
    // The list of applications is read when the menu opens, so a newly installed one shows up.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // Without clearing, each opening would append the rows once more.
        menu->clear();
        // The menu items run after this handler has returned, so this lambda and the next capture
        // the view and no local by reference.
        auto open = [this](const std::filesystem::path& app) {
            if (!report_.folder) return;
            auto application = platform::applicationAtPath(app);
            // Opening reports nothing back: a failure to open the folder is not shown.
            if (application) (void)platform::Workspace::current().open({*report_.folder}, *application);
        };
        // Gives nothing both when the file dialog is dismissed and when the chosen application
        // could not be remembered.
        auto chooseOther = [this]() -> std::optional<std::filesystem::path> {
            QString file = QFileDialog::getOpenFileName(this, qs(std::string(kChooseApplicationPrompt)),
                                                        QString::fromUtf8(kChooseApplicationFolder.data()));
            if (file.isEmpty()) return std::nullopt;
            auto remembered = rememberExternalApplication(file.toStdString());
            if (!remembered) return std::nullopt;
            return *remembered;
        };
        fillMenu(menu, openInAppMenuRows(externalAppTargets(), open, chooseOther));
    });
    row->addWidget(reveal_);
    row->addWidget(openIn_);
    row->addStretch(1);
    column->addWidget(folderRow_);
    // An empty report gives the widgets their first texts and visibility, so the card is
    // consistent before a real report arrives.
    setReport({});
}

void ExportReportView::setReport(const ExportReport& report) {
    // The handlers and showSkipped() work on this copy, so the caller's report need not live on.
    report_ = report;
    auto card = exportReportCard(report);
    // Orange marks a card with a warning, green one without.
    const QColor tint = card.warning ? QColor(255, 149, 0) : QColor(52, 199, 89);
    icon_->setPixmap(searchSymbolPixmap(card.symbol, tint, 16, devicePixelRatioF()));
    summary_->setText(qs(card.summary));
    emptyNote_->setText(qs(card.emptyNote.value_or("")));
    // A hidden widget takes no room in the layout, so the card shrinks when there is no note; the
    // same holds for the skipped button and the folder row below.
    emptyNote_->setVisible(card.emptyNote.has_value());
    showSkipped_->setText(qs(plainMenuText(card.showSkippedTitle.value_or(""))));
    showSkipped_->setVisible(card.showSkippedTitle.has_value());
    folderRow_->setVisible(card.folderActions);
    reveal_->setText(qs(plainMenuText(card.revealTitle)));
    reveal_->setIcon(searchSymbolIcon("folder", palette().color(QPalette::ButtonText)));
    openIn_->setText(qs(plainMenuText(card.openInAppTitle)));
    openIn_->setIcon(searchSymbolIcon("arrow.up.forward.app.fill", palette().color(QPalette::ButtonText)));
}

void ExportReportView::showSkipped() {
    // One sheet at a time: a second call while it is open does nothing.
    if (sheet_) return;
    // The rows are taken from the report as it is now; a later setReport() does not update an open
    // sheet.
    auto sheet = exportSkippedSheet(report_);
    sheet_ = new QDialog(this);
    sheet_->setObjectName(QStringLiteral("exportSkippedSheet"));
    sheet_->setWindowModality(Qt::WindowModal);
    // The dialog deletes itself once closed, so the pointer to it must not be used after that.
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setFixedSize(440, 330);
    sheet_->setWindowTitle(qs(sheet.title));
    auto* column = new QVBoxLayout(sheet_);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    auto* title = new QLabel(qs(sheet.title));
    QFont f = title->font();
    f.setBold(true);
    // The title is scaled from the default font: 10 points become 13.
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    column->addWidget(title);
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("exportSkippedList"));
    for (const auto& item : sheet.rows) {
        // Name and reason share one entry on two lines. The tooltip repeats the reason, which may
        // be too long for the fixed width of the sheet.
        auto* entry = new QListWidgetItem(qs(item.name + "\n" + item.reason));
        entry->setToolTip(qs(item.reason));
        list->addItem(entry);
    }
    column->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox;
    QPushButton* done = buttons->addButton(qs(sheet.doneTitle), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, sheet_, &QDialog::accept);
    column->addWidget(buttons);
    // finished() is emitted for the button as well as for Escape or closing the window. Resetting
    // the pointer here keeps skippedSheet() from returning a deleted dialog and lets the sheet be
    // opened again.
    connect(sheet_, &QDialog::finished, this, [this] { sheet_ = nullptr; });
    // open() returns at once instead of waiting for the answer, which is why the dialog lives on
    // the heap.
    sheet_->open();
}

}  // namespace quillmere
