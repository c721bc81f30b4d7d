/*
 * Builds the banner row and the note row once; afterwards only their texts and visibility change.
 * Both model signals lead to the same update(), which reads the model afresh and sets link_, so
 * the order of the signals does not matter. A click on the download button hands link_ to
 * openLink_, which starts out as the GIO opener and can be replaced.
 */
#include "app/shell/widgets/update_section.hpp"

#include <gio/gio.h>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/shell/update_check.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/card_widgets.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

bool openAddressWithDefaultApplication(const QUrl& address) {
    GError* error = nullptr;
    // Kept in a local because constData() points into it for the whole launch call.
    const QByteArray uri = address.toEncoded();
    const bool ok = g_app_info_launch_default_for_uri(uri.constData(), nullptr, &error);
    // GIO leaves a set error to the caller to free; the reason is dropped and only the result goes
    // back.
    if (error) g_error_free(error);
    return ok;
}

UpdateSection::UpdateSection(QuillmereModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("updateSection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const QColor emerald = toQColor(brandEmerald());
    auto* bannerIcon = new SymbolLabel(18);
    // In the brand colour: the arrow inside is white, so the text colour would hide it in the dark.
    bannerIcon->setSymbol("arrow.down.circle.fill", emerald);
    bannerText_ = plainLabel();
    bannerText_->setObjectName("updateBannerText");
    banner_ = symbolRow(bannerIcon, bannerText_, 12, Qt::AlignVCenter);
    setTintedBackground(banner_, "updateBanner", emerald, 0.09);
    download_ = new QPushButton(QString::fromStdString(platform::localized("Stáhnout aktualizaci")));
    download_->setObjectName("downloadUpdate");
    // The brand's emerald, not the theme's tint.
    download_->setStyleSheet(QString("QPushButton { background-color: %1; color: white; border: none; border-radius: "
                                     "6px; padding: 6px 14px; } QPushButton:hover { background-color: %2; }")
                                 .arg(emerald.name(), emerald.lighter(115).name()));
    connect(download_, &QPushButton::clicked, this, [this] {
        // Both are read at click time, so an opener set after construction is used and a link that
        // was reset opens nothing.
        if (link_ && openLink_) openLink_(*link_);
    });
    static_cast<QHBoxLayout*>(banner_->layout())->addWidget(download_, 0, Qt::AlignVCenter);
    layout->addWidget(banner_);

    auto* noteIcon = new SymbolLabel(15);
    noteIcon->setSymbol("checkmark.circle", QColor(0x80, 0x84, 0x8a));
    noteText_ = plainLabel();
    noteText_->setObjectName("updateNoteText");
    noteText_->setForegroundRole(QPalette::PlaceholderText);
    note_ = symbolRow(noteIcon, noteText_, 6, Qt::AlignVCenter);
    note_->setObjectName("updateNote");
    layout->addWidget(note_);

    openLink_ = [](const QUrl& url) { (void)openAddressWithDefaultApplication(url); };
    connect(&model_, &QuillmereModel::availableUpdateChanged, this, &UpdateSection::update);
    connect(&model_, &QuillmereModel::updateNoteChanged, this, &UpdateSection::update);
    // The signals report later changes only; what the model already knows is shown here.
    update();
}

void UpdateSection::update() {
    const auto& available = model_.availableUpdate();
    const auto& note = model_.updateNote();
    banner_->setVisible(available.has_value());
    // A known update outranks the note when both are set.
    note_->setVisible(!available && note.has_value());
    if (available) {
        bannerText_->setText(QString::fromStdString(updateBannerText(*available)));
        link_ = updateDownloadLink(*available);
        // Without a link the banner text still shows, just without its button.
        download_->setVisible(link_.has_value());
    } else {
        link_.reset();
    }
    noteText_->setText(QString::fromStdString(note.value_or("")));
    // The section takes no room in the column while it shows nothing.
    const bool shown = available.has_value() || note.has_value();
    setVisible(shown);
    // When the section is the single item in its parent's layout, the parent hides with it; with
    // two items or more the parent stays for the others.
    if (auto* slot = parentWidget(); slot && slot->layout() && slot->layout()->count() == 1) slot->setVisible(shown);
}

}  // namespace quillmere
