/*
 * A dialog that lists applications under a filter field and gives the path of the selected one.
 * Each row carries its index in choices_, and chosen() turns the current row back into a path; the
 * Open button's state, its acceptance and the final result all rest on that method. applyFilter()
 * runs at the end of construction and on each change of the filter text, hiding rows and selecting
 * the first match. chooseApplication() wraps the dialog in one blocking call.
 */
#include "app/shell/widgets/application_chooser.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/external_app_targets.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"

namespace quillmere {
namespace {

// The Czech text is itself the key that is looked up for the user's language.
QString text(std::string_view czech) { return QString::fromStdString(platform::localized(czech)); }

constexpr int kChoiceRole = Qt::UserRole + 1;  // the index in the choices; -1 for a heading

// A name starting with a slash is loaded as a file, any other is looked up in the icon theme. An
// empty name, or one the theme lacks, gets the generic program icon.
QIcon applicationIcon(const std::string& name) {
    QIcon icon;
    if (!name.empty()) icon = name.front() == '/' ? QIcon(QString::fromStdString(name)) : QIcon::fromTheme(QString::fromStdString(name));
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    return icon;
}

}  // namespace

// The choices must arrive grouped by handlesTheFiles, since a heading is placed wherever that flag
// changes. The rows store indices, so choices_ must keep its order and size while the dialog
// lives.
ApplicationChooser::ApplicationChooser(std::vector<platform::ApplicationChoice> choices, QWidget* parent)
    : QDialog(parent), choices_(std::move(choices)) {
    setObjectName(QStringLiteral("applicationChooser"));
    // The title shares its translation key with the menu text and drops the ellipsis character
    // (U+2026) from it.
    setWindowTitle(text("Vybrat jinou aplikaci…").remove(QChar(0x2026)));
    setWindowModality(Qt::WindowModal);
    resize(440, 520);
    auto* layout = new QVBoxLayout(this);
    auto* message = new QLabel(text(kChooseApplicationMessage));
    message->setWordWrap(true);
    layout->addWidget(message);
    filter_ = new QLineEdit;
    filter_->setObjectName(QStringLiteral("applicationFilter"));
    filter_->setPlaceholderText(text("Hledat aplikaci"));
    filter_->setClearButtonEnabled(true);
    // Lets eventFilter() see the field's key presses before the field does.
    filter_->installEventFilter(this);
    layout->addWidget(filter_);
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("applicationList"));
    list_->setIconSize(QSize(24, 24));
    list_->setUniformItemSizes(true);
    layout->addWidget(list_, 1);
    buttons_ = new QDialogButtonBox;
    open_ = buttons_->addButton(text(kChooseApplicationPrompt), QDialogButtonBox::AcceptRole);
    open_->setDefault(true);
    buttons_->addButton(text("Zrušit"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons_);

    // Headings only where both groups have applications: one group needs no title.
    const bool handlers = std::any_of(choices_.begin(), choices_.end(), [](const auto& c) { return c.handlesTheFiles; });
    const bool others = std::any_of(choices_.begin(), choices_.end(), [](const auto& c) { return !c.handlesTheFiles; });
    // A heading has no item flags, so it can be neither selected nor activated, and its index of
    // -1 tells it from an application.
    auto heading = [this](const char* title) {
        auto* item = new QListWidgetItem(text(title), list_);
        item->setFlags(Qt::NoItemFlags);
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
        item->setData(kChoiceRole, -1);
    };
    // With flags true, true, false, headings go before the first and the third application. The
    // test for i == 0 comes first, so the look at the previous element never reaches before the
    // start.
    for (std::size_t i = 0; i < choices_.size(); ++i) {
        const auto& choice = choices_[i];
        if (handlers && others && (i == 0 || choices_[i - 1].handlesTheFiles != choice.handlesTheFiles))
            heading(choice.handlesTheFiles ? "Doporučené aplikace" : "Další aplikace");
        // The name is data: shown as it stands.
        auto* item = new QListWidgetItem(applicationIcon(choice.application.iconName),
                                         QString::fromStdString(applicationDisplayName(choice.application)), list_);
        item->setData(kChoiceRole, int(i));
        item->setToolTip(QString::fromStdString(choice.application.path.string()));
    }

    connect(filter_, &QLineEdit::textChanged, this, &ApplicationChooser::applyFilter);
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { open_->setEnabled(chosen().has_value()); });
    // Activating a row, by double click or Enter as the platform has it, accepts the dialog at
    // once; the index test keeps headings out.
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (item && item->data(kChoiceRole).toInt() >= 0) accept();
    });
    // The box only reports the click; the dialog closes as accepted when an application is really
    // selected.
    connect(buttons_, &QDialogButtonBox::accepted, this, [this] {
        if (chosen()) accept();
    });
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // With the filter still empty this shows all rows and selects the first application, so the
    // Open button starts in the right state.
    applyFilter();
    filter_->setFocus();
}

// A row can be current without being selected, or be hidden by the filter, so both are checked. A
// heading's -1 fails the range test and gives none.
std::optional<std::filesystem::path> ApplicationChooser::chosen() const {
    const QListWidgetItem* item = list_->currentItem();
    if (!item || item->isHidden() || !item->isSelected()) return std::nullopt;
    const int index = item->data(kChoiceRole).toInt();
    if (index < 0 || index >= int(choices_.size())) return std::nullopt;
    return choices_[std::size_t(index)].application.path;
}

// One pass over the rows. Whether a heading stays is known only when the next heading or the end
// is reached: for heading, match, heading, no match, the second heading is hidden.
void ApplicationChooser::applyFilter() {
    // Spaces around the text are dropped, so a filter of spaces alone shows everything.
    const std::string part = filter_->text().trimmed().toStdString();
    QListWidgetItem* firstShown = nullptr;
    QListWidgetItem* lastHeading = nullptr;
    bool headingHasRows = false;
    // Does nothing before the first heading, nor in a list without headings.
    auto closeHeading = [&] {
        if (lastHeading) lastHeading->setHidden(!headingHasRows);
    };
    for (int row = 0; row < list_->count(); ++row) {
        QListWidgetItem* item = list_->item(row);
        if (item->data(kChoiceRole).toInt() < 0) {
            closeHeading();
            lastHeading = item;
            headingHasRows = false;
            continue;
        }
        const bool shown = part.empty() || platform::localizedCaseInsensitiveContains(item->text().toStdString(), part);
        item->setHidden(!shown);
        if (shown) {
            headingHasRows = true;
            if (!firstShown) firstShown = item;
        }
    }
    // The last group has no heading after it to settle its own.
    closeHeading();
    // The first match is chosen, so that typing and Enter open it.
    if (firstShown) {
        list_->setCurrentItem(firstShown);
    } else {
        // Both the selection and the current row are cleared, so that chosen() gives none when
        // nothing matches.
        list_->clearSelection();
        list_->setCurrentItem(nullptr);
    }
    // Set here as well, because no selection signal comes when the selected row stays the same.
    open_->setEnabled(chosen().has_value());
}

bool ApplicationChooser::eventFilter(QObject* watched, QEvent* event) {
    // Up and Down in the filter field move through the list.
    if (watched == filter_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            // The list handles the key while the focus stays in the field, so typing can go on;
            // returning true keeps the field from handling it too.
            QApplication::sendEvent(list_, event);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

std::optional<std::filesystem::path> chooseApplication(QWidget* parent, const std::vector<std::string>& contentTypes) {
    ApplicationChooser chooser(platform::applicationChoices(contentTypes), parent);
    // The dialog takes the application's Highlight, not the accent of a tinted parent.
    chooser.setPalette(QApplication::palette());
    // A row is usually selected even when the user cancels, so the dialog's result is checked
    // before chosen().
    if (chooser.exec() != QDialog::Accepted) return std::nullopt;
    return chooser.chosen();
}

// Built on the first call and kept until exit, so the reference may be held.
const std::vector<std::string>& photoAndVideoContentTypes() {
    static const std::vector<std::string> types = {"image/jpeg", "image/heic", "image/png", "video/mp4",
                                                   "video/quicktime"};
    return types;
}

}  // namespace quillmere
