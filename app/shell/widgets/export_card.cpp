/*
 * Mirrors the model's export state in a column of widgets and passes the user's choices back to
 * the model. Data goes round in one loop: a control's handler calls the model, the model's change
 * signals call update(), and update() takes a fresh snapshot into items_ and writes it to the
 * widgets. The album handler reads that same snapshot, so a row's index in the picker means the
 * same album in items_. The last report has a child view of its own, which updateReport() keeps or
 * replaces.
 */
#include "app/shell/widgets/export_card.hpp"

#include <QDir>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/shell/widgets/card_widgets.hpp"
#include "app/shell/widgets/file_dialogs.hpp"
#include "app/shell/widgets/symbol_icon.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

QString text(std::string_view czech) { return QString::fromStdString(platform::localized(czech)); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// plainLabel() makes a wrapping label, which at this fixed width could break a longer title over
// two lines; with wrapping off, a title wider than 54 is cut instead. The placeholder role takes
// its colour from the palette, so it follows a palette change without code here.
QLabel* fieldLabel(const QString& title) {
    auto* label = plainLabel(title);
    label->setWordWrap(false);
    label->setFixedWidth(54);
    QFont medium = label->font();
    medium.setWeight(QFont::Medium);
    label->setFont(medium);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

// The call spells out the namespace because this method's own name hides the free function. The
// request leaves `name` empty, so the dialog gets no object name; a cancelled dialog comes back as
// an empty optional.
std::optional<std::filesystem::path> DialogFolderPanel::chooseFolder(const std::string& prompt,
                                                                     const std::string& message) {
    // The home folder, not wherever the program happened to be started.
    return quillmere::chooseFolder(parent_, {.title = q(message), .start = QDir::homePath(), .accept = q(prompt)});
}

ExportCard::ExportCard(QuillmereModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("exportCardContent");
    // The panel keeps a bare pointer to the card and must not outlive it; panel_ owns the panel,
    // which ends with the card.
    panel_ = std::make_unique<DialogFolderPanel>(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    placeholder_ = plainLabel(text("Po povolení přístupu se tu zobrazí alba."));
    placeholder_->setObjectName("exportPlaceholder");
    placeholder_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(placeholder_);

    content_ = new QWidget;
    auto* content = new QVBoxLayout(content_);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(10);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(9);
    grid->addWidget(fieldLabel(text("Album")), 0, 0);
    albums_ = new QComboBox;
    albums_->setObjectName("albumPicker");
    // The picker's width is reckoned from 12 characters, not from its longest row, so a long album
    // title cannot widen the card.
    albums_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    albums_->setMinimumContentsLength(12);
    grid->addWidget(albums_, 0, 1);
    grid->addWidget(fieldLabel(text("Formát")), 1, 0);
    formats_ = new QComboBox;
    formats_->setObjectName("formatPicker");
    formats_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    formats_->setMinimumContentsLength(12);
    grid->addWidget(formats_, 1, 1);
    grid->setColumnStretch(1, 1);
    content->addLayout(grid);

    auto* options = new QHBoxLayout;
    options->setSpacing(14);
    organize_ = new QCheckBox(text("Podsložky RRRR/MM"));
    organize_->setObjectName("organizeByYearMonth");
    options->addWidget(organize_);
    stripGPS_ = new QCheckBox(text("Bez GPS"));
    stripGPS_->setObjectName("stripGPS");
    stripGPS_->setToolTip(text("Odstranit GPS souřadnice ze snímků pro sociální sítě"));
    options->addWidget(stripGPS_);
    options->addStretch(1);
    content->addLayout(options);

    progressRow_ = new QWidget;
    auto* progress = new QVBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(4);
    progress_ = new QProgressBar;
    progress_->setObjectName("exportProgress");
    progress_->setTextVisible(false);
    progress->addWidget(progress_);
    progressText_ = plainLabel();
    progressText_->setObjectName("exportProgressText");
    QFont digits = progressText_->font();
    // The fixed-width family comes first and the label's own stays as the fallback: digits of
    // equal width keep the text from shifting as the counts change.
    digits.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family(), digits.family()});
    progressText_->setFont(digits);
    progressText_->setForegroundRole(QPalette::PlaceholderText);
    progress->addWidget(progressText_);
    content->addWidget(progressRow_);

    content->addStretch(1);
    content->addSpacing(4);

    choose_ = new QPushButton(text("Vybrat cílovou složku…"));
    choose_->setObjectName("chooseExportFolder");
    choose_->setIcon(symbolIcon("folder.badge.plus", QPalette::ButtonText));
    choose_->setMinimumHeight(34);
    content->addWidget(choose_);
    cancel_ = new QPushButton(text("Zrušit export"));
    cancel_->setObjectName("cancelExport");
    cancel_->setMinimumHeight(34);
    content->addWidget(cancel_);
    reportSlot_ = new QWidget;
    auto* reportLayout = new QVBoxLayout(reportSlot_);
    reportLayout->setContentsMargins(0, 0, 0, 0);
    content->addWidget(reportSlot_);
    layout->addWidget(content_, 1);

    // `activated` comes from the user's choice alone, not from setCurrentIndex(), so refilling the
    // picker in update() does not write a selection back to the model.
    connect(albums_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(items_.albums.size()))
            model_.setSelection(items_.albums[static_cast<std::size_t>(index)].folder);
    });
    // The index is looked up in allCases() while the rows come from items_.presets, so both must
    // list the presets in the same order. When the choice is refused, the picker has already
    // moved, and update() sets it back to the model's preset.
    connect(formats_, &QComboBox::activated, this, [this](int index) {
        const auto& presets = SocialExportPreset::allCases();
        if (model_.exportProgress() || index < 0 || index >= static_cast<int>(presets.size())) return update();
        model_.setSocialPreset(presets[static_cast<std::size_t>(index)]);
    });
    // The box has flipped itself before `clicked` arrives, so a click refused during an export
    // needs update() to restore the model's value. `clicked` is not emitted by setChecked(), which
    // keeps update() from calling back in here.
    connect(organize_, &QCheckBox::clicked, this, [this](bool on) {
        if (model_.exportProgress()) return update();
        model_.setOrganizeExportByYearMonth(on);
    });
    connect(stripGPS_, &QCheckBox::clicked, this, [this](bool on) {
        if (model_.exportProgress()) return update();
        model_.setStripExportGPS(on);
    });
    connect(choose_, &QPushButton::clicked, this, [this] {
        // setFolderPanel() accepts an empty pointer; the button then does nothing.
        if (panel_) chooseExportFolder(model_, *panel_);
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancelExport(); });

    // The braced list compiles only while these signals share one signature; a signal with other
    // parameters needs a connect() of its own.
    for (auto signal : {&QuillmereModel::albumsChanged, &QuillmereModel::selectionChanged,
                        &QuillmereModel::socialPresetChanged, &QuillmereModel::organizeExportByYearMonthChanged,
                        &QuillmereModel::stripExportGPSChanged, &QuillmereModel::exportProgressChanged,
                        &QuillmereModel::exportReportChanged}) {
        connect(&model_, signal, this, &ExportCard::update);
    }
    // The first fill comes last, since update() touches nearly every widget made above and their
    // pointers have no initial value.
    update();
}

// Hides QWidget::update(): called on an ExportCard this reads the model again, while through a
// QWidget pointer the same name still asks for a repaint. It can be called at any time once the
// card is built, as it derives everything from the model.
void ExportCard::update() {
    items_ = exportSectionItems(model_);
    placeholder_->setVisible(!items_.hasAlbums);
    content_->setVisible(items_.hasAlbums);

    {
        // clear() and the first addItem() each move the current index (to -1, then to 0); the
        // blocker keeps listeners on the picker from hearing those passing values.
        const QSignalBlocker block(albums_);
        albums_->clear();
        for (const auto& row : items_.albums) albums_->addItem(q(row.title));
        albums_->setCurrentIndex(items_.selectedAlbum);
    }
    {
        const QSignalBlocker block(formats_);
        // The rows are refilled only when the number of presets differs, so a renamed preset in a
        // list of the same length would keep its old title here.
        if (formats_->count() != static_cast<int>(items_.presets.size())) {
            formats_->clear();
            for (const auto& preset : items_.presets) formats_->addItem(q(preset));
        }
        formats_->setCurrentIndex(items_.selectedPreset);
    }
    formats_->setEnabled(items_.optionsEnabled);
    organize_->setChecked(items_.organizeByYearMonth);
    organize_->setEnabled(items_.optionsEnabled);
    stripGPS_->setVisible(items_.showsStripGPS);
    stripGPS_->setChecked(items_.stripGPS);
    stripGPS_->setEnabled(items_.optionsEnabled);

    progressRow_->setVisible(items_.exporting);
    // The range goes first because QProgressBar ignores a value outside it. For the same reason
    // the value is capped: 12 done of 10 is set as 10. A total of 0 gives the range 0 to 0, which
    // Qt draws as a busy bar.
    progress_->setRange(0, items_.progressTotal);
    progress_->setValue(std::min(items_.progressDone, items_.progressTotal));
    progressText_->setText(q(items_.progressText));
    choose_->setVisible(!items_.exporting);
    choose_->setEnabled(items_.chooseEnabled);
    cancel_->setVisible(items_.exporting);

    // During an export the slot is only hidden; whether the old view is dropped depends on the
    // snapshot's report alone.
    reportSlot_->setVisible(!items_.exporting && items_.report.has_value());
    updateReport(items_.report);
}

// An equal report keeps its view, so the frequent updates during other changes do not close an
// open sheet of skipped items, which is the view's child. A different report replaces the view and
// an empty one just removes it.
void ExportCard::updateReport(const std::optional<ExportReport>& report) {
    if (report_ && report && report_->report() == *report) return;
    if (report_) {
        // deleteLater() leaves the old view alive until control is back in the event loop, so a
        // handler of its own that is still running can finish. report_ is cleared at once, so
        // reportView() no longer hands it out.
        report_->deleteLater();
        report_ = nullptr;
    }
    if (!report) return;
    report_ = new ExportReportView(*report);
    reportSlot_->layout()->addWidget(report_);
}

}  // namespace quillmere
