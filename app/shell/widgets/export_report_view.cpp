/*
 * Builds a small panel from one export report and offers what can be done with the result. The
 * report is copied in at construction and does not change afterwards, so the constructor decides
 * once which parts exist; the pointers of parts left out stay null, and callers of the accessors
 * must expect that. The folder buttons work through reveal_ and through a menu filled at each
 * opening. The list of skipped items is a separate dialog, and sheet_ being set is the only record
 * that it is open.
 */
#include "app/shell/widgets/export_report_view.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMenu>
#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

#include "app/shell/external_app_targets.hpp"
#include "app/shell/widgets/application_chooser.hpp"
#include "app/shell/widgets/card_widgets.hpp"
#include "platform/core/localization.hpp"
#include "platform/desktop/workspace.hpp"

namespace quillmere {

namespace {

QString text(std::string_view czech) { return QString::fromStdString(platform::localized(czech)); }

// Fills the first "%lld" only, so nested calls fill the placeholders from left to right; a text
// without one comes back unchanged.
std::string withCount(std::string text, long long value) {
    const auto at = text.find("%lld");
    if (at != std::string::npos) text.replace(at, 4, std::to_string(value));
    return text;
}

}  // namespace

// The inner call puts in the saved count, the outer one the skipped count: with 3 and 1, "Uloženo:
// %lld · Přeskočeno: %lld" becomes "Uloženo: 3 · Přeskočeno: %lld", then "Uloženo: 3 · Přeskočeno:
// 1". A translation must therefore name the saved items first.
std::string exportReportSummary(const ExportReport& report) {
    return withCount(withCount(platform::localized("Uloženo: %lld · Přeskočeno: %lld"), report.written),
                     static_cast<long long>(report.skipped.size()));
}

ExportReportView::ExportReportView(ExportReport report, QWidget* parent) : QWidget(parent), report_(std::move(report)) {
    setObjectName("exportReport");
    // A plain QWidget subclass does not paint a style sheet's background without this attribute.
    // The sheet finds the panel by the object name set above, so the two must change together.
    setAttribute(Qt::WA_StyledBackground);
    // The sheet would take the report's plain buttons out of the platform's drawing: they are drawn bordered.
    setStyleSheet("#exportReport { background-color: rgba(128, 132, 138, 0.07); border-radius: 9px; }" +
                  borderedButtonStyleSheet(QStringLiteral("QPushButton[bordered=\"true\"]")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(9, 9, 9, 9);
    layout->setSpacing(8);

    auto* icon = new SymbolLabel(16);
    const bool skipped = !report_.skipped.empty();
    icon->setSymbol(skipped ? "exclamationmark.triangle.fill" : "checkmark.circle.fill",
                    skipped ? QColor(0xe8, 0x8a, 0x1a) : QColor(0x2f, 0xa8, 0x4f));
    summary_ = plainLabel(QString::fromStdString(exportReportSummary(report_)));
    summary_->setObjectName("exportReportSummary");
    QFont medium = summary_->font();
    medium.setWeight(QFont::Medium);
    summary_->setFont(medium);
    layout->addWidget(symbolRow(icon, summary_, 6, Qt::AlignVCenter));

    // Nothing saved and nothing skipped means the export had no items. With 0 saved and 2 skipped
    // this note is left out and the button for the skipped items appears instead.
    if (report_.written == 0 && report_.skipped.empty()) {
        empty_ = plainLabel(text("Nebyla vybrána žádná položka k exportu."));
        QFont caption = empty_->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.88);
        empty_->setFont(caption);
        empty_->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(empty_);
    }
    if (skipped) {
        showSkipped_ = new QPushButton(text("Zobrazit přeskočené položky"));
        showSkipped_->setObjectName("showSkipped");
        // Matches the selector in the panel's style sheet. It is set before the button is first
        // shown, as Qt does not restyle a widget by itself when a property changes later.
        showSkipped_->setProperty("bordered", true);
        connect(showSkipped_, &QPushButton::clicked, this, [this] { setShowsSkipped(true); });
        layout->addWidget(showSkipped_, 0, Qt::AlignLeft);
    }
    // Both folder buttons exist only when the report names a folder; the menu's handler relies on
    // this when it reads the folder without a check.
    if (report_.folder) {
        revealButton_ = new QPushButton(text("Ukázat ve Finderu"));
        revealButton_->setObjectName("revealExport");
        revealButton_->setProperty("bordered", true);
        connect(revealButton_, &QPushButton::clicked, this, [this] {
            // setRevealer() may have put in an empty function, and calling one would throw.
            if (report_.folder && reveal_) reveal_(*report_.folder);
        });
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(revealButton_);
        openInApp_ = new QPushButton(text("Otevřít export v aplikaci"));
        openInApp_->setObjectName("openExportInApp");
        // Without the `bordered` property, the panel's own border rule passes this button by.
        openInApp_->setProperty("prominent", true);
        auto* menu = new QMenu(openInApp_);
        // The applications are looked up each time the menu opens, so a new choice shows at once.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            // The rows of the previous opening go first, or each opening would add the whole list
            // again.
            menu->clear();
            // `open` carries its own copy of the path, because it runs from a queued call after
            // this handler has returned.
            const std::filesystem::path folder = *report_.folder;
            auto open = [folder](const std::filesystem::path& application) {
                // As in the file manager: nothing is said when the application cannot open the folder.
                if (auto app = ApplicationCatalog::system().atPath(application))
                    (void)platform::Workspace::current().open({folder}, *app);
            };
            // Gives back the path that was remembered, not the one picked; cancelling the chooser
            // and failing to remember the choice both end in an empty optional.
            auto chooseOther = [this]() -> std::optional<std::filesystem::path> {
                auto chosen = chooseApplication(window(), {"inode/directory"});
                if (!chosen) return std::nullopt;
                auto remembered = rememberExternalApplication(*chosen);
                if (!remembered) return std::nullopt;
                return *remembered;
            };
            for (auto& row : openInAppMenuRows(externalAppTargets(), open, chooseOther)) {
                if (row.role == MenuRow::Role::divider) {
                    menu->addSeparator();
                    continue;
                }
                QString title = QString::fromStdString(row.title);
                // A single & in an action's text marks a shortcut letter and is not shown;
                // doubled, a name such as "A & B" appears as written.
                QAction* action = menu->addAction(title.replace("&", "&&"));
                if (!row.iconName.empty()) action->setIcon(QIcon::fromTheme(QString::fromStdString(row.iconName)));
                action->setEnabled(row.enabled);
                // After the menu has closed, so the open panel is not tied to it.
                connect(action, &QAction::triggered, this, [run = row.action] {
                    // `run` is a copy of the row's action, since the rows are gone once the menu
                    // is filled. The call is queued on the application object, so it does not
                    // depend on the menu's action still existing.
                    QMetaObject::invokeMethod(qApp, run, Qt::QueuedConnection);
                });
            }
        });
        openInApp_->setMenu(menu);
        row->addWidget(openInApp_);
        row->addStretch(1);
        layout->addLayout(row);
    }
    // The default stands until setRevealer() replaces it; its result is dropped, so a failure to
    // show the folder passes silently.
    reveal_ = [](const std::filesystem::path& folder) { (void)platform::Workspace::current().reveal({folder}); };
}

// Asking for the state it already has changes nothing, so a second `true` does not open a second
// sheet. Closing only schedules the deletion, so showsSkipped() stays true until the event loop
// has destroyed the dialog. Called directly with no skipped items, it opens an empty list.
void ExportReportView::setShowsSkipped(bool shows) {
    if (!shows) {
        if (sheet_) sheet_->close();
        return;
    }
    if (sheet_) return;
    // As a child of the view the sheet goes away with it, so replacing the report in the card also
    // closes its list.
    sheet_ = new QDialog(this);
    sheet_->setObjectName("skippedSheet");
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->setWindowTitle(text("Přeskočené položky"));
    sheet_->setFixedSize(440, 330);
    auto* layout = new QVBoxLayout(sheet_);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    auto* title = plainLabel(text("Přeskočené položky"));
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.35);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    auto* list = new QListWidget;
    list->setObjectName("skippedList");
    for (const auto& item : report_.skipped) {
        // Name and reason share one list item as two lines of its text; addItem() hands the item
        // over to the list.
        auto* row = new QListWidgetItem(QString::fromStdString(item.name) + "\n" +
                                        QString::fromStdString(reasonText(item.reason)));
        list->addItem(row);
    }
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox;
    auto* done = buttons->addButton(text("Hotovo"), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    // accept() hides the dialog and, with WA_DeleteOnClose set, deletes it too, so this button
    // ends in the same `destroyed` handler as closing the window.
    connect(buttons, &QDialogButtonBox::accepted, sheet_, &QDialog::accept);
    layout->addWidget(buttons);
    // However the sheet closes, the list counts as hidden again.
    connect(sheet_, &QObject::destroyed, this, [this] { sheet_ = nullptr; });
    // open() returns at once instead of waiting for the user, which is why the reset of sheet_
    // hangs on a signal and does not follow this line.
    sheet_->open();
}

}  // namespace quillmere
