// The sidebar of the search window: the source, the name, the capture dates, the filter grid and the
// narrowing fields, with the reset and search buttons.
#include "app/search/widgets/photo_search_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/search/widgets/search_window_parts.hpp"
#include "app/shell/widgets/qt_text.hpp"

namespace quillmere {

using namespace search_window;

namespace {

// Fills a combo box with rows, keeping the current row; separators for divider rows.
template <typename Row>
void fillCombo(QComboBox* combo, const std::vector<Row>& rows, int current) {
    // Clearing and adding change the current index along the way; blocking keeps those passing
    // values from reaching anyone connected to the combo box.
    const QSignalBlocker block(combo);
    combo->clear();
    for (const auto& r : rows) {
        if (r.divider) {
            // A separator takes up an index like any other entry. With a row, a divider and a row,
            // the last one is entry 2 in both the combo box and the vector, which is what lets
            // handlers use the index directly.
            combo->insertSeparator(combo->count());
        } else {
            combo->addItem(qs(r.title));
        }
    }
    // The index counts dividers too, and -1 leaves the picker with nothing chosen.
    combo->setCurrentIndex(current);
}

// Shows a filter picker's rows, chosen row, enabling and hover help; the rows are refilled only when
// they changed (the resolution bands follow the media).
void renderFilterPicker(QComboBox* combo, const FilterPickerModel& model) {
    const QSignalBlocker block(combo);
    // The count is compared first, so the loop below can index both sides by the same number and
    // stops at the first differing text.
    bool same = combo->count() == int(model.rows.size());
    for (int i = 0; same && i < combo->count(); ++i) same = combo->itemText(i) == qs(model.rows[std::size_t(i)]);
    if (!same) {
        combo->clear();
        for (const auto& row : model.rows) combo->addItem(qs(row));
    }
    // After a refill the first row is current, so the chosen one has to be set again. The model's
    // index must refer to the rows just compared.
    if (combo->currentIndex() != int(model.selected)) combo->setCurrentIndex(int(model.selected));
    combo->setEnabled(model.enabled);
    combo->setToolTip(qs(model.help));
}

// Both parts matter: the title is what the picker shows, and the value is what a choice writes to
// the query.
bool sameDateRows(const std::vector<PhotoSearchDateRow>& a, const std::vector<PhotoSearchDateRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].value != b[i].value || a[i].title != b[i].title) return false;
    }
    return true;
}

// The folder is compared as well as the title. If two lists differed only in a folder and counted
// as equal, the picker would go on selecting the folder of the old row.
bool sameSourceRows(const std::vector<PhotoSearchSourceRow>& a, const std::vector<PhotoSearchSourceRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].divider != b[i].divider || a[i].title != b[i].title || a[i].folder != b[i].folder) return false;
    }
    return true;
}

// Finds the row to show for a value, falling back to row 0 when none matches or the list is empty.
// For rows valued 2021, 2022 and 2023, 2023 gives 2 and 1999 gives 0.
int dateRowIndex(const std::vector<PhotoSearchDateRow>& rows, std::optional<int> value) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].value == value) return int(i);
    }
    return 0;
}

}  // namespace

// Puts a caption above the control and returns the box around both. The box's layout takes over
// the control as a child, while callers go on using their own pointer to it. The title doubles as
// the accessible name, since the caption is a separate label with no link to the control.
QWidget* PhotoSearchWindow::field(const QString& title, QWidget* control) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(captionLabel(title));
    control->setAccessibleName(title);
    // Only the horizontal policy changes, so that the control fills its column; its height behaves
    // as before.
    control->setSizePolicy(QSizePolicy::Expanding, control->sizePolicy().verticalPolicy());
    if (auto* picker = qobject_cast<QComboBox*>(control)) {
        // A picker gives way to the sidebar's scrollbar instead of running under it: a long entry (an
        // album's title) is elided in the closed picker and shown whole in its list.
        picker->setMinimumWidth(60);
    }
    column->addWidget(control);
    return box;
}

// The form scrolls, while the buttons sit outside the scroll area and so stay in view however
// short the window is.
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
    // Makes the form follow the width of the visible area; otherwise it would keep its own size
    // inside it.
    scroll->setWidgetResizable(true);
    // With no horizontal scrolling, anything wider than the sidebar is cut off, so fields added
    // here must be able to shrink to its width.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget;
    form->setBackgroundRole(QPalette::Base);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 16, 16, 16);
    formLayout->setSpacing(16);

    addSourceAndNameFields(formLayout);

    formLayout->addWidget(buildDateFields());
    formLayout->addWidget(new Divider);

    formLayout->addWidget(buildFilterGrid());

    addNarrowingFields(formLayout);
    // Collects spare height at the bottom, so the fields stay together at the top of a tall
    // window.
    formLayout->addStretch(1);

    // Called once the form has its layout; the scroll area takes ownership of the form here.
    scroll->setWidget(form);
    column->addWidget(scroll, 1);
    column->addWidget(new Divider);

    column->addLayout(buildSidebarButtons());
    return sidebar;
}

// The source picker and the name field with its hint.
void PhotoSearchWindow::addSourceAndNameFields(QVBoxLayout* form) {
    sourcePicker_ = new QComboBox;
    sourcePicker_->setObjectName(QStringLiteral("sourcePicker"));
    // activated reports only the user's choices, so setting the index from renderSidebar does not
    // select a folder. The index is looked up in shownSources_, the rows the combo box was last
    // filled with, and a choice outside them or on a divider is ignored.
    connect(sourcePicker_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        // Rows and combo entries correspond one to one, separators included.
        if (index >= 0 && index < int(shownSources_.size()) && !shownSources_[std::size_t(index)].divider) {
            view_.selectFolder(shownSources_[std::size_t(index)].folder);
        }
    });
    form->addWidget(field(tr8("Zdroj / album"), sourcePicker_));

    nameField_ = new QLineEdit;
    nameField_->setObjectName(QStringLiteral("nameField"));
    nameField_->setPlaceholderText(tr8("Např. IMG_1084, album nebo vlastní název"));
    nameField_->setClearButtonEnabled(true);
    nameField_->installEventFilter(this);
    // textEdited stays silent when setText is called, so renderSidebar can write the name without
    // it coming back as an edit.
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        view_.editQuery([&](PhotoSearchQuery& q) { q.name = text.toStdString(); });
    });
    auto* nameBox = new QWidget;
    auto* nameColumn = new QVBoxLayout(nameBox);
    nameColumn->setContentsMargins(0, 0, 0, 0);
    nameColumn->setSpacing(6);
    nameColumn->addWidget(field(tr8("Název souboru"), nameField_));
    auto* hint = captionLabel(tr8("Hledá v názvu souboru, vlastním názvu v Quillmereu i v názvech alb."), false);
    // Wrapping lets the sentence fit the fixed width of the sidebar; on one line it would ask for
    // far more.
    hint->setWordWrap(true);
    nameColumn->addWidget(hint);
    form->addWidget(nameBox);
}

// The capture dates: year, month and day, with the spinner of the date scan.
QWidget* PhotoSearchWindow::buildDateFields() {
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
    // An empty range makes this a busy indicator: the scan shows that it is running, not how far
    // it has got.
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
    // Equal stretches share the width evenly among the three pickers, whatever the length of their
    // entries.
    dateGrid->setColumnStretch(0, 1);
    dateGrid->setColumnStretch(1, 1);
    dateGrid->setColumnStretch(2, 1);
    datesColumn->addLayout(dateGrid);
    connect(yearPicker_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        if (i < 0 || i >= int(shownYears_.size())) return;
        // The value is copied out before the edit, which then does not depend on shownYears_, a
        // list that renderSidebar replaces. The month and day handlers do the same.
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
    return dates;
}

QWidget* PhotoSearchWindow::buildFilterGrid() {
    // The filter grid: row 1 media and size, row 2 orientation and resolution, row 3 format and duration.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(12);
    const auto pickers = filterPickerGrid(view_.state().query);
    for (std::size_t i = 0; i < pickers.size(); ++i) {
        auto* combo = new QComboBox;
        // The combo box is stored under its position in the grid, and renderSidebar pairs it with
        // a model by that same position. filterPickerGrid must therefore return the pickers in the
        // same order for any query.
        filterPickers_[i] = combo;
        // Two fields to a row: number 3 goes to row 1, column 1, counted from zero.
        grid->addWidget(field(qs(pickers[i].caption), combo), int(i / 2), int(i % 2));
        // Captured by value, because pickers is local to this method and the handler outlives it.
        const FilterPicker picker = pickers[i].picker;
        connect(combo, qOverload<int>(&QComboBox::activated), this, [this, picker](int row) {
            // A negative row would turn into a huge index in the cast below.
            if (row < 0) return;
            view_.editQuery([&](PhotoSearchQuery& q) { chooseFilterPickerRow(q, picker, std::size_t(row)); });
        });
    }
    // Here the index is the enum value and not the grid position used in the loop, so the two must
    // agree for the media picker.
    filterPickers_[std::size_t(FilterPicker::media)]->setObjectName(QStringLiteral("mediaPicker"));
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    auto* gridBox = new QWidget;
    // The fields had no parent while they were being placed; setting the layout makes them
    // children of the box.
    gridBox->setLayout(grid);
    grid->setContentsMargins(0, 0, 0, 0);
    return gridBox;
}

// The size note, the rating and the two check boxes.
void PhotoSearchWindow::addNarrowingFields(QVBoxLayout* form) {
    sizeNote_ = captionLabel(tr8("Velikost se vztahuje k původnímu souboru, pokud ji Fotky poskytují."), false);
    sizeNote_->setWordWrap(true);
    form->addWidget(sizeNote_);
    form->addWidget(new Divider);

    auto* checks = new QWidget;
    auto* checksColumn = new QVBoxLayout(checks);
    checksColumn->setContentsMargins(0, 0, 0, 0);
    checksColumn->setSpacing(10);
    ratingPicker_ = new QComboBox;
    // Each rating is stored as the entry's data, so a row's position need not equal its number of
    // stars. The handler below reads it from there, and renderSidebar finds the row by it.
    for (const auto& r : PhotoSearchView::ratingRows()) ratingPicker_->addItem(qs(r.title), r.value);
    connect(ratingPicker_, qOverload<int>(&QComboBox::activated), this, [this](int i) {
        const int value = ratingPicker_->itemData(i).toInt();
        view_.editQuery([&](PhotoSearchQuery& q) { q.minRating = value; });
    });
    checksColumn->addWidget(field(tr8("Hodnocení (hvězdičky)"), ratingPicker_));
    favoritesOnly_ = new QCheckBox(tr8("Jen oblíbené"));
    locationRequired_ = new QCheckBox(tr8("Jen s polohou"));
    // clicked is emitted for the user's click but not for setChecked, so rendering the box does
    // not edit the query.
    connect(favoritesOnly_, &QCheckBox::clicked, this,
            [this](bool on) { view_.editQuery([&](PhotoSearchQuery& q) { q.favoritesOnly = on; }); });
    connect(locationRequired_, &QCheckBox::clicked, this,
            [this](bool on) { view_.editQuery([&](PhotoSearchQuery& q) { q.locationRequired = on; }); });
    checksColumn->addWidget(favoritesOnly_);
    checksColumn->addWidget(locationRequired_);
    form->addWidget(checks);
}

QLayout* PhotoSearchWindow::buildSidebarButtons() {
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
    return buttons;
}

// Copies the view's state into the fields, writing to pickers and the name field only where they
// differ. Rewriting them on each render would disturb an open popup or the text being typed.
void PhotoSearchWindow::renderSidebar() {
    const auto& s = view_.state();
    homeButton_->setVisible(view_.homeButtonShown());

    auto sources = view_.sourceRows();
    // Stays -1 when no source row matches the selected folder, and the picker then shows no
    // choice.
    int currentSource = -1;
    const PhotoFolder folder = view_.selectedFolder();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Dividers are left out of the comparison, since their folder does not stand for a source.
        // The index found here stays valid below, as shownSources_ ends up with equal rows in the
        // same order.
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
    // setText moves the cursor to the end. While the user types in the middle of a name, the edit
    // reaches the query and comes back equal, so nothing is written and the cursor stays.
    if (nameField_->text() != name) nameField_->setText(name);
    // Takes the focus once, when the state asks for it and the field does not have it yet.
    // Selecting the text lets the next keystroke replace the old name, and the focus test keeps
    // later renders from selecting it again.
    if (s.nameFieldFocused && !nameField_->hasFocus()) {
        nameField_->setFocus(Qt::ShortcutFocusReason);
        nameField_->selectAll();
    }

    datesSpinner_->setVisible(s.loadingDates);
    // Refreshes one date picker. The list in shown is updated together with the combo box, because
    // the activation handlers translate an index into a value through it.
    auto updateDates = [](QComboBox* combo, std::vector<PhotoSearchDateRow>& shown, std::vector<PhotoSearchDateRow> rows,
                          std::optional<int> value, bool enabled) {
        if (!sameDateRows(rows, shown)) {
            shown = std::move(rows);
            // shown already holds the new rows at this point, so the index is computed from what
            // the combo box is being filled with.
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
    // A rating without a row gives -1, and the picker then keeps the row it has.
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

}  // namespace quillmere
