#include "app/search/widgets/photo_search_window.hpp"

#include "app/shell/widgets/qt_text.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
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
#include <QScrollArea>
#include <QShortcut>
#include <QApplication>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/search/result_row_menu.hpp"
#include "app/search/search_filters.hpp"
#include "app/search/widgets/photo_search_result_list.hpp"
#include "app/search/widgets/search_icon_grid.hpp"
#include "app/search/widgets/search_menu.hpp"
#include "app/search/widgets/search_map_view.hpp"
#include "app/search/widgets/search_preview_dialog.hpp"
#include "app/search/widgets/search_symbols.hpp"
#include "app/shell/widgets/export_report_view.hpp"
#include "app/shell/widgets/file_dialogs.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

// Texts from data go into buttons and actions with "&" doubled, so that none becomes a mnemonic.
QString plainForButton(const std::string& s) { return qs(s).replace('&', QStringLiteral("&&")); }

QColor secondaryColor(const QWidget* w) {
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.62);
    return c;
}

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

class Divider : public QFrame {
public:
    explicit Divider(Qt::Orientation o = Qt::Horizontal, QWidget* parent = nullptr) : QFrame(parent) {
        setFrameShape(o == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
        setFrameShadow(QFrame::Plain);
        setForegroundRole(QPalette::Mid);
    }
};

QLabel* captionLabel(const QString& text, bool bold = true) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
    if (bold) f.setWeight(QFont::DemiBold);
    l->setFont(f);
    l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

// Fills a combo box with rows, keeping the current row; separators for divider rows.
template <typename Row>
void fillCombo(QComboBox* combo, const std::vector<Row>& rows, int current) {
    const QSignalBlocker block(combo);
    combo->clear();
    for (const auto& r : rows) {
        if (r.divider) {
            combo->insertSeparator(combo->count());
        } else {
            combo->addItem(qs(r.title));
        }
    }
    combo->setCurrentIndex(current);
}

// Shows a filter picker's rows, chosen row, enabling and hover help; the rows are refilled only when
// they changed (the resolution bands follow the media).
void renderFilterPicker(QComboBox* combo, const FilterPickerModel& model) {
    const QSignalBlocker block(combo);
    bool same = combo->count() == int(model.rows.size());
    for (int i = 0; same && i < combo->count(); ++i) same = combo->itemText(i) == qs(model.rows[std::size_t(i)]);
    if (!same) {
        combo->clear();
        for (const auto& row : model.rows) combo->addItem(qs(row));
    }
    if (combo->currentIndex() != int(model.selected)) combo->setCurrentIndex(int(model.selected));
    combo->setEnabled(model.enabled);
    combo->setToolTip(qs(model.help));
}

bool sameDateRows(const std::vector<PhotoSearchDateRow>& a, const std::vector<PhotoSearchDateRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].value != b[i].value || a[i].title != b[i].title) return false;
    }
    return true;
}

bool sameSourceRows(const std::vector<PhotoSearchSourceRow>& a, const std::vector<PhotoSearchSourceRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].divider != b[i].divider || a[i].title != b[i].title || a[i].folder != b[i].folder) return false;
    }
    return true;
}

int dateRowIndex(const std::vector<PhotoSearchDateRow>& rows, std::optional<int> value) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].value == value) return int(i);
    }
    return 0;
}

}  // namespace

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
    view_.onChange = nullptr;
    view_.dismiss = nullptr;
    view_.chooseExportFolder = nullptr;
}

void PhotoSearchWindow::setHeaderColors(const QColor& leading, const QColor& trailing) {
    auto* bar = static_cast<HeaderBar*>(header_);
    bar->leading = leading;
    bar->trailing = trailing;
    bar->update();
}

void PhotoSearchWindow::setOpenMenuRows(PhotoSearchOpenMenuRows rows) { openMenuRows_ = std::move(rows); }

void PhotoSearchWindow::setMenuApplications(std::function<ResultMenuApplications()> applications) {
    menuApplications_ = std::move(applications);
}

std::vector<MenuRow> PhotoSearchWindow::contextMenuRows(const PhotoSearchResult& result, bool iconCell) {
    const ResultMenuApplications applications = menuApplications_ ? menuApplications_() : ResultMenuApplications{};
    if (iconCell) return searchThumbnailMenu(result, iconCellActions(view_, result), applications);
    return resultContextMenu(view_, result, applications);
}

void PhotoSearchWindow::showContextMenu(const PhotoSearchResult& result, bool iconCell, const QPoint& globalPos) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("resultContextMenu"));
    addMenuRows(&menu, contextMenuRows(result, iconCell), this, palette().color(QPalette::WindowText));
    menu.exec(globalPos);
}

std::optional<std::filesystem::path> PhotoSearchWindow::chooseExportFolder(const PhotoSearchExportPanel& panel) {
    // Folders only, and a new one may be made; the panel's message stands in its title.
    QFileDialog dialog(this, qs(panel.message));
    dialog.setObjectName(QStringLiteral("exportFolderPanel"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    prepareFileDialog(dialog);
    dialog.setLabelText(QFileDialog::Accept, qs(panel.prompt));
    dialog.setDirectory(QDir::homePath());
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QString chosen = dialog.selectedFiles().front();
    if (chosen.isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.toStdString());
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
    f.setPointSizeF(f.pointSizeF() + 6);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    title->setStyleSheet(QStringLiteral("color: white;"));
    title->setAccessibleName(title->text());
    row->addWidget(title);
    row->addStretch(1);
    return bar;
}

QWidget* PhotoSearchWindow::field(const QString& title, QWidget* control) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(captionLabel(title));
    control->setAccessibleName(title);
    control->setSizePolicy(QSizePolicy::Expanding, control->sizePolicy().verticalPolicy());
    if (auto* picker = qobject_cast<QComboBox*>(control)) {
        // A picker gives way to the sidebar's scrollbar instead of running under it: a long entry (an
        // album's title) is elided in the closed picker and shown whole in its list.
        picker->setMinimumWidth(60);
    }
    column->addWidget(control);
    return box;
}

QWidget* PhotoSearchWindow::buildSidebar() {
    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("searchSidebar"));
    sidebar->setFixedWidth(316);
    sidebar->setAutoFillBackground(true);
    sidebar->setBackgroundRole(QPalette::Base);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget;
    form->setBackgroundRole(QPalette::Base);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 16, 16, 16);
    formLayout->setSpacing(16);

    sourcePicker_ = new QComboBox;
    sourcePicker_->setObjectName(QStringLiteral("sourcePicker"));
    connect(sourcePicker_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        // Rows and combo entries correspond one to one, separators included.
        if (index >= 0 && index < int(shownSources_.size()) && !shownSources_[std::size_t(index)].divider) {
            view_.selectFolder(shownSources_[std::size_t(index)].folder);
        }
    });
    formLayout->addWidget(field(tr8("Zdroj / album"), sourcePicker_));

    nameField_ = new QLineEdit;
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setPlaceholderText(tr8("Např. IMG_1084, album nebo vlastní název"));
    nameField_->setClearButtonEnabled(true);
    nameField_->installEventFilter(this);
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        view_.editQuery([&](PhotoSearchQuery& q) { q.name = text.toStdString(); });
    });
    auto* nameBox = new QWidget;
    auto* nameColumn = new QVBoxLayout(nameBox);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(6);
    nameColumn->addWidget(field(tr8("Název souboru"), nameField_));
    auto* hint = captionLabel(tr8("Hledá v názvu souboru, vlastním názvu v Quillmereu i v názvech alb."), false);
    hint->setWordWrap(true);
    nameColumn->addWidget(hint);
    formLayout->addWidget(nameBox);

    // Capture dates.
    auto* dates = new QWidget;
    auto* datesColumn = new QVBoxLayout(dates);
    datesColumn->setContentsMargins(0, 0, 0, 0);
    datesColumn->setSpacing(8);
    auto* datesHeader = new QHBoxLayout;
    datesHeader->setSpacing(6);
    dateIcon_ = new QLabel;
    datesHeader->addWidget(dateIcon_);
    auto* datesTitle = new QLabel(tr8("Datum pořízení"));
    QFont strong = datesTitle->font();
    strong.setWeight(QFont::DemiBold);
    datesTitle->setFont(strong);
    datesHeader->addWidget(datesTitle);
    datesSpinner_ = new QProgressBar;
    datesSpinner_->setRange(0, 0);
    datesSpinner_->setTextVisible(false);
    datesSpinner_->setFixedSize(44, 8);
    datesSpinner_->setAccessibleName(tr8("Načítám dostupná data"));
    datesHeader->addWidget(datesSpinner_);
    datesHeader->addStretch(1);
    datesColumn->addLayout(datesHeader);
    auto* dateGrid = new QGridLayout;
    dateGrid->setSpacing(8);
    yearPicker_ = new QComboBox;
    monthPicker_ = new QComboBox;
    dayPicker_ = new QComboBox;
    yearPicker_->setObjectName(QStringLiteral("yearPicker"));
    monthPicker_->setObjectName(QStringLiteral("monthPicker"));
    dayPicker_->setObjectName(QStringLiteral("dayPicker"));
    dateGrid->addWidget(field(tr8("Rok"), yearPicker_), 0, 0);
    dateGrid->addWidget(field(tr8("Měsíc"), monthPicker_), 0, 1);
    dateGrid->addWidget(field(tr8("Den"), dayPicker_), 0, 2);
    dateGrid->setColumnStretch(0, 1);
    dateGrid->setColumnStretch(1, 1);
    dateGrid->setColumnStretch(2, 1);
    datesColumn->addLayout(dateGrid);
    connect(yearPicker_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (i < 0 || i >= int(shownYears_.size())) return;
        auto value = shownYears_[std::size_t(i)].value;
        view_.editQuery([&](PhotoSearchQuery& q) { q.date.year = value; });
    });
    connect(monthPicker_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (i < 0 || i >= int(shownMonths_.size())) return;
        auto value = shownMonths_[std::size_t(i)].value;
        view_.editQuery([&](PhotoSearchQuery& q) { q.date.month = value; });
    });
    connect(dayPicker_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (i < 0 || i >= int(shownDays_.size())) return;
        auto value = shownDays_[std::size_t(i)].value;
        view_.editQuery([&](PhotoSearchQuery& q) { q.date.day = value; });
    });
    formLayout->addWidget(dates);
    formLayout->addWidget(new Divider);

    // The filter grid: row 1 media and size, row 2 orientation and resolution, row 3 format and duration.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(12);
    const auto pickers = filterPickerGrid(view_.state().query);
    for (std::size_t i = 0; i < pickers.size(); ++i) {
        auto* combo = new QComboBox;
        filterPickers_[i] = combo;
        grid->addWidget(field(qs(pickers[i].caption), combo), int(i / 2), int(i % 2));
        const FilterPicker picker = pickers[i].picker;
        connect(combo, qOverload<int>(&QComboBox::activated), this, [this, picker](int row) {
            if (row < 0) return;
            view_.editQuery([&](PhotoSearchQuery& q) { chooseFilterPickerRow(q, picker, std::size_t(row)); });
        });
    }
    filterPickers_[std::size_t(FilterPicker::media)]->setObjectName(QStringLiteral("mediaPicker"));
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    auto* gridBox = new QWidget;
    gridBox->setLayout(grid);
    grid->setContentsMargins(0, 0, 0, 0);
    formLayout->addWidget(gridBox);

    sizeNote_ = captionLabel(tr8("Velikost se vztahuje k původnímu souboru, pokud ji Fotky poskytují."), false);
    sizeNote_->setWordWrap(true);
    formLayout->addWidget(sizeNote_);
    formLayout->addWidget(new Divider);

    auto* checks = new QWidget;
    auto* checksColumn = new QVBoxLayout(checks);
    checksColumn->setContentsMargins(0, 0, 0, 0);
    checksColumn->setSpacing(10);
    ratingPicker_ = new QComboBox;
    for (const auto& r : PhotoSearchView::ratingRows()) ratingPicker_->addItem(qs(r.title), r.value);
    connect(ratingPicker_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        const int value = ratingPicker_->itemData(i).toInt();
        view_.editQuery([&](PhotoSearchQuery& q) { q.minRating = value; });
    });
    checksColumn->addWidget(field(tr8("Hodnocení (hvězdičky)"), ratingPicker_));
    favoritesOnly_ = new QCheckBox(tr8("Jen oblíbené"));
    locationRequired_ = new QCheckBox(tr8("Jen s polohou"));
    connect(favoritesOnly_, &QCheckBox::clicked, this,
            [this](bool on) { view_.editQuery([&](PhotoSearchQuery& q) { q.favoritesOnly = on; }); });
    connect(locationRequired_, &QCheckBox::clicked, this,
            [this](bool on) { view_.editQuery([&](PhotoSearchQuery& q) { q.locationRequired = on; }); });
    checksColumn->addWidget(favoritesOnly_);
    checksColumn->addWidget(locationRequired_);
    formLayout->addWidget(checks);
    formLayout->addStretch(1);

    scroll->setWidget(form);
    column->addWidget(scroll, 1);
    column->addWidget(new Divider);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->setSpacing(8);
    resetButton_ = new QPushButton(tr8("Reset filtrů"));
    resetButton_->setObjectName(QStringLiteral("resetButton"));
    resetButton_->setToolTip(tr8("Vymaže kritéria, ale ponechá vybraný zdroj."));
    resetButton_->setMinimumHeight(32);
    connect(resetButton_, &QPushButton::clicked, this, [this] { view_.resetFilters(); });
    searchButton_ = new QPushButton(tr8("Vyhledat"));
    searchButton_->setObjectName(QStringLiteral("searchButton"));
    searchButton_->setProperty("prominent", true);
    searchButton_->setDefault(true);
    searchButton_->setMinimumHeight(32);
    connect(searchButton_, &QPushButton::clicked, this, [this] { view_.startSearch(); });
    buttons->addWidget(resetButton_, 1);
    buttons->addWidget(searchButton_, 1);
    column->addLayout(buttons);
    return sidebar;
}

QWidget* PhotoSearchWindow::buildResultsPane() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("resultsPane"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The action bar.
    auto* bar = new QWidget;
    actionBar_ = bar;
    bar->installEventFilter(this);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Base);
    bar->setMinimumHeight(54);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(12);
    auto* summary = new QVBoxLayout;
    summary->setSpacing(2);
    summaryTitle_ = new QLabel(tr8("Výsledky"));
    QFont headline = summaryTitle_->font();
    headline.setWeight(QFont::DemiBold);
    headline.setPointSizeF(headline.pointSizeF() + 1);
    summaryTitle_->setFont(headline);
    summarySubtitle_ = captionLabel(QString(), false);
    summarySubtitle_->setObjectName(QStringLiteral("summarySubtitle"));
    summary->addWidget(summaryTitle_);
    summary->addWidget(summarySubtitle_);
    row->addLayout(summary, 1);
    row->addSpacing(4);

    deleteButton_ = new QPushButton;
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    connect(deleteButton_, &QPushButton::clicked, this, [this] { view_.requestDeletion(view_.selectedResults()); });
    row->addWidget(deleteButton_);

    openButton_ = new QToolButton;
    openButton_->setObjectName(QStringLiteral("openButton"));
    openButton_->setPopupMode(QToolButton::InstantPopup);
    openButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    openButton_->setProperty("prominent", true);
    auto* openMenu = new QMenu(openButton_);
    connect(openMenu, &QMenu::aboutToShow, this, [this, openMenu] {
        openMenu->clear();
        std::vector<MenuRow> rows;
        if (openMenuRows_) {
            rows = openMenuRows_([this](const std::filesystem::path& application) {
                // The selection as it is when the application is chosen.
                view_.openResultsInApp(view_.selectedResults(), application.string());
            });
        }
        addMenuRows(openMenu, rows, this, palette().color(QPalette::WindowText));
        if (rows.empty()) openMenu->addAction(tr8("Žádná aplikace není k dispozici"))->setEnabled(false);
    });
    openButton_->setMenu(openMenu);
    row->addWidget(openButton_);

    revealButton_ = new QPushButton;
    revealButton_->setObjectName(QStringLiteral("revealButton"));
    connect(revealButton_, &QPushButton::clicked, this, [this] { view_.revealResults(view_.selectedResults()); });
    row->addWidget(revealButton_);

    // Export: the preset menu and the button, or the progress of the running export.
    exportPresetButton_ = new QToolButton;
    exportPresetButton_->setObjectName(QStringLiteral("exportPresetButton"));
    exportPresetButton_->setPopupMode(QToolButton::InstantPopup);
    exportPresetButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    exportPresetButton_->setToolTip(tr8("Nastavení formátu exportu (originál nebo preset pro sociální sítě)"));
    {
        QFont f = exportPresetButton_->font();
        f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
        f.setWeight(QFont::Medium);
        exportPresetButton_->setFont(f);
    }
    auto* presetMenu = new QMenu(exportPresetButton_);
    presetMenu->setObjectName(QStringLiteral("exportPresetMenu"));
    connect(presetMenu, &QMenu::aboutToShow, this, [this, presetMenu] {
        presetMenu->clear();
        const auto menu = view_.exportOptionsMenu();
        const QColor text = palette().color(QPalette::WindowText);
        for (const auto& item : menu.presets) {
            QAction* action = presetMenu->addAction(item.checked ? searchSymbolIcon("checkmark", text) : QIcon(),
                                                    plainForButton(item.title));
            const SocialExportPreset preset = item.preset;
            connect(action, &QAction::triggered, this, [this, preset] { view_.setExportPreset(preset); });
        }
        presetMenu->addSeparator();
        QAction* byMonth = presetMenu->addAction(qs(menu.yearMonthTitle));
        byMonth->setCheckable(true);
        byMonth->setChecked(menu.organizeByYearMonth);
        connect(byMonth, &QAction::toggled, this, [this](bool on) { view_.setOrganizeByYearMonth(on); });
        if (menu.stripGPSTitle) {
            QAction* gps = presetMenu->addAction(qs(*menu.stripGPSTitle));
            gps->setCheckable(true);
            gps->setChecked(menu.stripGPS);
            connect(gps, &QAction::toggled, this, [this](bool on) { view_.setStripGPS(on); });
        }
    });
    exportPresetButton_->setMenu(presetMenu);
    row->addWidget(exportPresetButton_);

    exportButton_ = new QPushButton;
    exportButton_->setObjectName(QStringLiteral("exportButton"));
    // After the click has been handled: the folder panel runs an event loop of its own.
    connect(exportButton_, &QPushButton::clicked, this,
            [this] { QMetaObject::invokeMethod(this, [this] { view_.startExport(); }, Qt::QueuedConnection); });
    row->addWidget(exportButton_);

    exportProgressRow_ = new QWidget;
    exportProgressRow_->setObjectName(QStringLiteral("exportProgressRow"));
    {
        auto* line = new QHBoxLayout(exportProgressRow_);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        exportProgressBar_ = new QProgressBar;
        exportProgressBar_->setTextVisible(false);
        exportProgressBar_->setFixedSize(72, 8);
        exportProgressText_ = captionLabel(QString(), false);
        exportProgressText_->setObjectName(QStringLiteral("exportProgressText"));
        auto* cancel = new QPushButton(tr8("Zrušit"));
        cancel->setObjectName(QStringLiteral("cancelExportButton"));
        connect(cancel, &QPushButton::clicked, this, [this] { view_.cancelExport(); });
        line->addWidget(exportProgressBar_);
        line->addWidget(exportProgressText_);
        line->addWidget(cancel);
    }
    row->addWidget(exportProgressRow_);

    mapButton_ = new QToolButton;
    mapButton_->setObjectName(QStringLiteral("mapButton"));
    mapButton_->setAutoRaise(true);
    mapButton_->setIconSize(QSize(18, 18));
    connect(mapButton_, &QToolButton::clicked, this, [this] { view_.toggleMap(); });
    row->addWidget(mapButton_);

    auto* layoutSwitch = new QWidget;
    layoutSwitch->setAccessibleName(tr8("Zobrazení výsledků"));
    auto* switchRow = new QHBoxLayout(layoutSwitch);
    switchRow->setContentsMargins(0, 0, 0, 0);
    switchRow->setSpacing(0);
    listLayoutButton_ = new QToolButton;
    iconLayoutButton_ = new QToolButton;
    // The segments show their symbols; their titles are the help and what assistive tools read.
    listLayoutButton_->setText(tr8("Seznam"));
    iconLayoutButton_->setText(tr8("Ikony"));
    for (QToolButton* b : {listLayoutButton_, iconLayoutButton_}) {
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setToolTip(b->text());
        b->setAccessibleName(b->text());
        switchRow->addWidget(b);
    }
    auto* group = new QButtonGroup(layoutSwitch);
    group->setExclusive(true);
    group->addButton(listLayoutButton_);
    group->addButton(iconLayoutButton_);
    connect(listLayoutButton_, &QToolButton::clicked, this, [this] { view_.setResultLayout(PhotoSearchResultLayout::list); });
    connect(iconLayoutButton_, &QToolButton::clicked, this, [this] { view_.setResultLayout(PhotoSearchResultLayout::icons); });
    row->addWidget(layoutSwitch);

    iconSizeBox_ = new QWidget;
    auto* sizeRow = new QHBoxLayout(iconSizeBox_);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->setSpacing(4);
    auto* minus = new QLabel;
    minus->setObjectName(QStringLiteral("iconSizeMinus"));
    auto* plus = new QLabel;
    plus->setObjectName(QStringLiteral("iconSizePlus"));
    iconSizeSlider_ = new QSlider(Qt::Horizontal);
    iconSizeSlider_->setRange(96 / 8, 240 / 8);
    iconSizeSlider_->setFixedWidth(116);
    iconSizeSlider_->setAccessibleName(tr8("Velikost ikon"));
    iconSizeSlider_->setToolTip(tr8("Velikost ikon"));
    connect(iconSizeSlider_, &QSlider::valueChanged, this, [this](int v) { view_.setIconSize(v * 8.0); });
    sizeRow->addWidget(minus);
    sizeRow->addWidget(iconSizeSlider_);
    sizeRow->addWidget(plus);
    row->addWidget(iconSizeBox_);
    column->addWidget(bar);
    column->addWidget(new Divider);

    // The content.
    content_ = new QStackedWidget;
    content_->setObjectName(QStringLiteral("resultsContent"));
    searchingPage_ = new QWidget;
    {
        auto* l = new QVBoxLayout(searchingPage_);
        l->addStretch(1);
        auto* spinner = new QProgressBar;
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(120, 8);
        auto* text = new QLabel(tr8("Hledám…"));
        text->setAlignment(Qt::AlignCenter);
        l->addWidget(spinner, 0, Qt::AlignHCenter);
        l->addWidget(text, 0, Qt::AlignHCenter);
        l->addStretch(1);
    }
    emptyPage_ = new QWidget;
    {
        auto* l = new QVBoxLayout(emptyPage_);
        l->addStretch(1);
        emptyIcon_ = new QLabel;
        emptyIcon_->setAlignment(Qt::AlignCenter);
        emptyTitle_ = new QLabel;
        emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
        emptyTitle_->setAlignment(Qt::AlignCenter);
        QFont f = emptyTitle_->font();
        f.setPointSizeF(f.pointSizeF() + 5);
        f.setWeight(QFont::DemiBold);
        emptyTitle_->setFont(f);
        emptyDescription_ = new QLabel;
        emptyDescription_->setAlignment(Qt::AlignCenter);
        emptyDescription_->setForegroundRole(QPalette::PlaceholderText);
        l->addWidget(emptyIcon_);
        l->addWidget(emptyTitle_);
        l->addWidget(emptyDescription_);
        l->addStretch(1);
    }
    model_ = new PhotoSearchResultListModel(this);
    delegate_ = new PhotoSearchResultDelegate(this);
    delegate_->onRate = [this](int row, int rating) {
        if (row >= 0 && row < int(model_->results().size())) view_.setRating(rating, model_->results()[std::size_t(row)]);
    };
    delegate_->onToggleFavorite = [this](int row) {
        if (row >= 0 && row < int(model_->results().size())) view_.startToggleFavorite(model_->results()[std::size_t(row)]);
    };
    delegate_->onPreview = [this](int row) {
        if (row >= 0 && row < int(model_->results().size())) view_.showPreview(model_->results()[std::size_t(row)]);
    };
    // Reveals the row's result and leaves the selection alone.
    delegate_->onReveal = [this](int row) {
        if (row >= 0 && row < int(model_->results().size())) view_.revealResult(model_->results()[std::size_t(row)]);
    };
    delegate_->revealEnabled = [this] { return view_.inputs().canReveal && !view_.state().showingInFinder; };
    list_ = new QListView;
    list_->setObjectName(QStringLiteral("resultList"));
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMouseTracking(true);
    list_->installEventFilter(this);
    list_->setAccessibleName(tr8("Výsledky"));
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncingSelection_) return;
        std::set<std::string> ids;
        for (const QModelIndex& i : list_->selectionModel()->selectedIndexes()) {
            ids.insert(i.data(PhotoSearchResultListModel::idRole).toString().toStdString());
        }
        view_.setSelection(std::move(ids));
    });
    // The row's menu; a right click opens it without changing the selection.
    list_->viewport()->installEventFilter(this);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = list_->indexAt(at);
        if (!index.isValid() || index.row() >= int(model_->results().size())) return;
        showContextMenu(model_->results()[std::size_t(index.row())], false, list_->viewport()->mapToGlobal(at));
    });
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.row() < int(model_->results().size())) view_.revealOnDoubleClick(model_->results()[std::size_t(index.row())]);
    });
    icons_ = new SearchIconGrid(view_);
    icons_->installEventFilter(this);
    icons_->onContextMenu = [this](const PhotoSearchResult& result, const QPoint& at) { showContextMenu(result, true, at); };
    map_ = new SearchMapView;
    connect(map_, &SearchMapView::markerActivated, this,
            [this](const QString& id) { view_.setSelection({id.toStdString()}); });
    content_->addWidget(searchingPage_);
    content_->addWidget(map_);
    content_->addWidget(icons_);
    content_->addWidget(list_);
    content_->addWidget(emptyPage_);
    column->addWidget(content_, 1);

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
        statusText_->setTextFormat(Qt::PlainText);
        statusText_->setWordWrap(true);
        QFont f = statusText_->font();
        f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
        statusText_->setFont(f);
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
    column->addWidget(statusRow_);
    column->addWidget(openRow_);
    refreshIcons();
    return pane;
}

void PhotoSearchWindow::refreshIcons() {
    const QColor text = palette().color(QPalette::WindowText);
    const QColor secondary = secondaryColor(this);
    const qreal dpr = devicePixelRatioF();
    dateIcon_->setPixmap(searchSymbolPixmap("calendar", text, 16, dpr));
    resetButton_->setIcon(searchSymbolIcon("arrow.counterclockwise", text));
    searchButton_->setIcon(searchSymbolIcon("magnifyingglass", palette().color(QPalette::HighlightedText)));
    deleteButton_->setIcon(searchSymbolIcon("trash", QColor(215, 58, 58)));
    revealButton_->setIcon(searchSymbolIcon("folder", text));
    openButton_->setIcon(searchSymbolIcon("arrow.up.forward.app", text));
    listLayoutButton_->setIcon(searchSymbolIcon("list.bullet", text));
    iconLayoutButton_->setIcon(searchSymbolIcon("square.grid.2x2", text));
    if (auto* minus = iconSizeBox_->findChild<QLabel*>(QStringLiteral("iconSizeMinus")))
        minus->setPixmap(searchSymbolPixmap("minus", secondary, 12, dpr));
    if (auto* plus = iconSizeBox_->findChild<QLabel*>(QStringLiteral("iconSizePlus")))
        plus->setPixmap(searchSymbolPixmap("plus", secondary, 12, dpr));
}

// ---- rendering ----

void PhotoSearchWindow::render() {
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

void PhotoSearchWindow::renderSidebar() {
    const auto& s = view_.state();
    homeButton_->setVisible(view_.homeButtonShown());

    auto sources = view_.sourceRows();
    int currentSource = -1;
    const PhotoFolder folder = view_.selectedFolder();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i].divider && sources[i].folder == folder) currentSource = int(i);
    }
    if (!sameSourceRows(sources, shownSources_)) {
        shownSources_ = std::move(sources);
        fillCombo(sourcePicker_, shownSources_, currentSource);
    } else if (sourcePicker_->currentIndex() != currentSource) {
        const QSignalBlocker block(sourcePicker_);
        sourcePicker_->setCurrentIndex(currentSource);
    }

    const QString name = qs(s.query.name);
    if (nameField_->text() != name) nameField_->setText(name);
    if (s.nameFieldFocused && !nameField_->hasFocus()) {
        nameField_->setFocus(Qt::ShortcutFocusReason);
        nameField_->selectAll();
    }

    datesSpinner_->setVisible(s.loadingDates);
    auto updateDates = [](QComboBox* combo, std::vector<PhotoSearchDateRow>& shown, std::vector<PhotoSearchDateRow> rows,
                          std::optional<int> value, bool enabled) {
        if (!sameDateRows(rows, shown)) {
            shown = std::move(rows);
            fillCombo(combo, shown, dateRowIndex(shown, value));
        } else if (combo->currentIndex() != dateRowIndex(shown, value)) {
            const QSignalBlocker block(combo);
            combo->setCurrentIndex(dateRowIndex(shown, value));
        }
        combo->setEnabled(enabled);
    };
    updateDates(yearPicker_, shownYears_, view_.yearRows(), s.query.date.year, view_.yearPickerEnabled());
    updateDates(monthPicker_, shownMonths_, view_.monthRows(), s.query.date.month, view_.monthPickerEnabled());
    updateDates(dayPicker_, shownDays_, view_.dayRows(), s.query.date.day, view_.dayPickerEnabled());

    const auto pickers = filterPickerGrid(s.query);
    for (std::size_t i = 0; i < pickers.size(); ++i) renderFilterPicker(filterPickers_[i], pickers[i]);
    sizeNote_->setVisible(view_.sizeNoteShown());
    const int ratingIndex = ratingPicker_->findData(s.query.minRating);
    if (ratingIndex >= 0 && ratingIndex != ratingPicker_->currentIndex()) {
        const QSignalBlocker block(ratingPicker_);
        ratingPicker_->setCurrentIndex(ratingIndex);
    }
    favoritesOnly_->setChecked(s.query.favoritesOnly);
    locationRequired_->setChecked(s.query.locationRequired);
    resetButton_->setEnabled(view_.resetFiltersEnabled());
    searchButton_->setEnabled(view_.searchEnabled());
}

void PhotoSearchWindow::renderActionBar() {
    const auto summary = view_.summary();
    summarySubtitle_->setVisible(summary.subtitle.has_value());
    summarySubtitle_->setText(qs(summary.subtitle.value_or("")));

    deleteButton_->hide();
    openButton_->hide();
    revealButton_->hide();
    mapButton_->hide();
    iconSizeBox_->hide();
    exportPresetButton_->hide();
    exportButton_->hide();
    exportProgressRow_->hide();
    for (const auto& item : view_.actionBarItems()) {
        switch (item.kind) {
        case PhotoSearchBarItem::Kind::deleteSelection:
            deleteButton_->setText(qs(item.title));
            deleteButton_->setToolTip(qs(item.help));
            deleteButton_->setEnabled(item.enabled);
            deleteButton_->show();
            break;
        case PhotoSearchBarItem::Kind::openInApp:
            openButton_->setText(qs(item.title));
            openButton_->setToolTip(qs(item.help));
            openButton_->setEnabled(item.enabled);
            openButton_->show();
            break;
        case PhotoSearchBarItem::Kind::revealSelection:
            revealButton_->setText(qs(item.title));
            revealButton_->setToolTip(QString());
            revealButton_->setEnabled(item.enabled);
            revealButton_->show();
            break;
        case PhotoSearchBarItem::Kind::exportControls:
            renderExport();
            break;
        case PhotoSearchBarItem::Kind::mapToggle:
            mapButton_->setIcon(searchSymbolIcon(item.symbol, QPalette::ButtonText));
            mapButton_->setToolTip(qs(item.help));
            mapButton_->setAccessibleName(qs(item.title));
            mapButton_->show();
            break;
        case PhotoSearchBarItem::Kind::layoutSwitch: {
            const bool icons = view_.resultLayout() == PhotoSearchResultLayout::icons;
            listLayoutButton_->setChecked(!icons);
            iconLayoutButton_->setChecked(icons);
            break;
        }
        case PhotoSearchBarItem::Kind::iconSize: {
            const QSignalBlocker block(iconSizeSlider_);
            iconSizeSlider_->setValue(int(view_.iconSize() / 8));
            iconSizeBox_->show();
            break;
        }
        }
    }
    fitActionBar();
}

void PhotoSearchWindow::fitActionBar() {
    // Where the items do not fit beside the summary, buttons show their symbol alone, one after the
    // other, and keep their title in their help; cut-off titles would read as other words.
    QAbstractButton* order[] = {revealButton_, openButton_, exportButton_, exportPresetButton_, deleteButton_};
    for (QAbstractButton* button : order) {
        if (actionBar_->layout()->sizeHint().width() <= actionBar_->width()) return;
        if (button->isHidden() || button->text().isEmpty()) continue;
        const QString title = button->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
        const QString help = button->toolTip();
        button->setToolTip(help.isEmpty() || help == title ? title : title + QStringLiteral("\n") + help);
        button->setText(QString());
    }
}

void PhotoSearchWindow::renderExport() {
    const auto& progress = view_.state().exportProgress;
    if (progress) {
        const auto [done, total] = *progress;
        exportProgressBar_->setRange(0, std::max(total, 1));
        exportProgressBar_->setValue(std::clamp(done, 0, std::max(total, 1)));
        exportProgressText_->setText(qs(view_.exportProgressText().value_or("")));
        exportProgressRow_->show();
        return;
    }
    const auto menu = view_.exportOptionsMenu();
    exportPresetButton_->setText(plainForButton(menu.title));
    exportPresetButton_->setToolTip(qs(menu.help));
    exportPresetButton_->setIcon(searchSymbolIcon(menu.symbol, QPalette::ButtonText));
    exportPresetButton_->show();
    const auto button = view_.exportButton();
    exportButton_->setText(plainForButton(button.title));
    exportButton_->setIcon(searchSymbolIcon(button.symbol, QPalette::ButtonText));
    exportButton_->setToolTip(qs(button.help));
    exportButton_->show();
}

void PhotoSearchWindow::renderReport() {
    const auto& report = view_.state().exportReport;
    if (report == shownReport_) return;
    shownReport_ = report;
    if (reportView_) {
        reportView_->setShowsSkipped(false);
        reportView_->deleteLater();
        reportView_ = nullptr;
    }
    if (report) {
        reportView_ = new ExportReportView(*report);
        reportLayout_->addWidget(reportView_);
    }
    reportStrip_->setVisible(report != nullptr);
}

void PhotoSearchWindow::renderContent() {
    const auto& s = view_.state();
    model_->setResults(s.results);
    syncSelection();
    switch (view_.content()) {
    case PhotoSearchContent::searching:
        content_->setCurrentWidget(searchingPage_);
        break;
    case PhotoSearchContent::map: {
        std::vector<std::string> ids;
        std::vector<SearchMapMarker> markers;
        for (const auto& r : view_.mapResults()) {
            ids.push_back(r.id);
            markers.push_back({r.id, r.name, {r.point->latitude, r.point->longitude}});
        }
        // Markers that did not change keep the camera where the user left it.
        if (ids != shownMarkers_ || content_->currentWidget() != map_) {
            shownMarkers_ = std::move(ids);
            map_->setMarkers(std::move(markers));
        }
        map_->setSelection(s.selectedResultIDs);
        content_->setCurrentWidget(map_);
        break;
    }
    case PhotoSearchContent::icons:
        icons_->render();
        content_->setCurrentWidget(icons_);
        break;
    case PhotoSearchContent::list:
        if (content_->currentWidget() != list_) {
            content_->setCurrentWidget(list_);
            // Back from the map or the icons: the selected result is in view and its row highlighted.
            revealSelectionInList();
        }
        list_->viewport()->update();  // the reveal buttons follow a reveal in progress
        break;
    case PhotoSearchContent::startScreen:
    case PhotoSearchContent::noResults: {
        auto empty = view_.emptyState();
        emptyTitle_->setText(qs(empty->title));
        emptyDescription_->setText(qs(empty->description));
        emptyIcon_->setPixmap(searchSymbolPixmap(empty->symbol, secondaryColor(this), 44, devicePixelRatioF()));
        content_->setCurrentWidget(emptyPage_);
        break;
    }
    }
    if (view_.content() != PhotoSearchContent::map) shownMarkers_.clear();
}

void PhotoSearchWindow::revealSelectionInList() {
    const auto& wanted = view_.state().selectedResultIDs;
    if (wanted.empty()) return;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QModelIndex index = model_->index(row);
        if (!wanted.contains(index.data(PhotoSearchResultListModel::idRole).toString().toStdString())) continue;
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        list_->scrollTo(index, QAbstractItemView::PositionAtCenter);
        list_->setFocus(Qt::OtherFocusReason);
        return;
    }
}

void PhotoSearchWindow::syncSelection() {
    const auto& wanted = view_.state().selectedResultIDs;
    std::set<std::string> shown;
    for (const QModelIndex& i : list_->selectionModel()->selectedIndexes()) {
        shown.insert(i.data(PhotoSearchResultListModel::idRole).toString().toStdString());
    }
    if (shown == wanted) return;
    syncingSelection_ = true;
    QItemSelection selection;
    for (const auto& id : wanted) {
        const int row = model_->rowOf(id);
        if (row >= 0) selection.select(model_->index(row), model_->index(row));
    }
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

void PhotoSearchWindow::renderStatus() {
    auto strip = view_.statusStrip();
    openRow_->setVisible(strip && strip->kind == PhotoSearchStatusStrip::Kind::externalOpen);
    const bool line = strip && strip->kind == PhotoSearchStatusStrip::Kind::status;
    statusRow_->setVisible(line);
    if (!line) return;
    const bool error = strip->tone == PhotoSearchStatusStrip::Tone::error;
    const QColor color = error ? QColor(215, 48, 48) : secondaryColor(this);
    statusIcon_->setPixmap(searchSymbolPixmap(strip->symbol, color, 14, devicePixelRatioF()));
    statusText_->setText(qs(strip->text));
    QPalette p = statusText_->palette();
    p.setColor(QPalette::WindowText, color);
    statusText_->setPalette(p);
}

void PhotoSearchWindow::renderDialogs() {
    const auto& s = view_.state();
    // The quick look follows the state: Space on another result shows that one instead.
    if (previewDialog_ && (!s.previewResult || s.previewResult->id != previewDialogResult_)) {
        QPointer<QDialog> closing = previewDialog_;
        previewDialog_ = nullptr;
        closing->close();
    }
    if (s.previewResult && !previewDialog_) {
        SearchPreviewDialog::Options options;
        options.result = *s.previewResult;
        options.canReveal = view_.inputs().canReveal && !s.showingInFinder;
        options.externalOpenBusy = s.externalOpenToken.has_value();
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
    if (!s.renamingResult && renameDialog_) renameDialog_->close();

    if (s.showingDeleteConfirmation && !deleteBox_) openDeleteConfirmation();
    if (!s.showingDeleteConfirmation && deleteBox_) deleteBox_->close();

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
    auto* dialog = new QDialog(this);
    renameDialog_ = dialog;
    dialog->setObjectName(QStringLiteral("renameDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(tr8("Přejmenovat položku v Quillmereu"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(tr8("Přejmenovat položku v Quillmereu"));
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    column->addWidget(title);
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
    connect(save, &QPushButton::clicked, this, [this] { view_.saveCustomName(); });
    connect(restore, &QPushButton::clicked, this, [this] { view_.restoreOriginalName(); });
    connect(cancel, &QPushButton::clicked, this, [this] { view_.cancelRename(); });
    column->addWidget(buttons);
    // Any other way of closing it (Escape, the window's close button) dismisses it too.
    connect(dialog, &QDialog::finished, this, [this] { view_.cancelRename(); });
    dialog->open();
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
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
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
    if (!appeared_) {
        appeared_ = true;
        view_.windowAppeared();
    }
}

void PhotoSearchWindow::closeEvent(QCloseEvent* event) {
    view_.windowDisappeared();
    QWidget::closeEvent(event);
}

void PhotoSearchWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && dateIcon_) {
        refreshIcons();
        render();
    }
}

bool PhotoSearchWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
        for (QComboBox* picker : findChildren<QComboBox*>()) {
            if (watched != picker->view() || !picker->view()->isVisible()) continue;
            event->accept();
            picker->hidePopup();
            return true;
        }
    }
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
    if (watched == actionBar_ && event->type() == QEvent::Resize) renderActionBar();
    if ((watched == list_ || watched == icons_) && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            if (view_.handleSpaceKey()) return true;
        }
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            if (view_.handleReturnKey(true)) return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quillmere
