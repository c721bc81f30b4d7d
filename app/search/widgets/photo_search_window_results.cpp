// The results pane of the search window: the action bar, the content (list, icons, map or an empty
// state) and how they are drawn from the view.
#include "app/search/widgets/photo_search_window.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/search/widgets/photo_search_result_list.hpp"
#include "app/search/widgets/search_icon_grid.hpp"
#include "app/search/widgets/search_map_view.hpp"
#include "app/search/widgets/search_menu.hpp"
#include "app/search/widgets/search_symbols.hpp"
#include "app/search/widgets/search_window_parts.hpp"
#include "app/shell/widgets/export_report_view.hpp"
#include "app/shell/widgets/qt_text.hpp"

namespace quillmere {

using namespace search_window;

// Builds the results pane of the window and redraws it from view_. The build methods create the
// widgets and connect their signals to calls on view_; the render methods then copy the view's
// state back into those widgets, so they need a pane that has been built. Selection travels both
// ways: a change in the list goes to view_.setSelection, and syncSelection writes the view's set
// back under the syncingSelection_ flag so that it does not echo. Render methods also run while
// the user is working, which is why several compare with what is already shown before they touch a
// widget.
QWidget* PhotoSearchWindow::buildResultsPane() {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("resultsPane"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(buildActionBar());
    column->addWidget(new Divider);

    // The stretch of 1 lets the content take up spare height, while the bar and the divider keep
    // their own.
    column->addWidget(buildResultsContent(), 1);

    addStatusRows(column);
    // This also sets the icons of dateIcon_, resetButton_ and searchButton_, which the sidebar's
    // build methods create, so buildSidebar has to run before this method.
    refreshIcons();
    return pane;
}

// The action bar: the summary, then the actions on the selection, the export and the view controls.
QWidget* PhotoSearchWindow::buildActionBar() {
    // The action bar.
    auto* bar = new QWidget;
    actionBar_ = bar;
    bar->installEventFilter(this);
    // A plain child widget paints no background by itself; without this the role on the next line
    // would have no visible effect.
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
    // The summary is the only item given a stretch here, so it absorbs spare width and pushes the
    // buttons to the far end of the bar.
    row->addLayout(summary, 1);
    row->addSpacing(4);

    deleteButton_ = new QPushButton;
    deleteButton_->setObjectName(QStringLiteral("deleteButton"));
    // The selection is read at the moment of the click, so the button needs no update of its own
    // when the selection changes.
    connect(deleteButton_, &QPushButton::clicked, this, [this] { view_.requestDeletion(view_.selectedResults()); });
    row->addWidget(deleteButton_);

    openButton_ = new QToolButton;
    openButton_->setObjectName(QStringLiteral("openButton"));
    openButton_->setPopupMode(QToolButton::InstantPopup);
    openButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    openButton_->setProperty("prominent", true);
    // The button is the menu's parent because setMenu does not take ownership; the parent is what
    // deletes the menu.
    auto* openMenu = new QMenu(openButton_);
    // The menu is filled anew each time it opens, so the applications offered match the moment of
    // opening. Clearing first keeps rows from piling up over repeated openings. openMenuRows_ may
    // be unset, in which case rows stays empty.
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
        // With no rows the menu would open as an empty popup; a disabled entry tells the user why
        // there is nothing to choose.
        if (rows.empty()) openMenu->addAction(tr8("Žádná aplikace není k dispozici"))->setEnabled(false);
    });
    openButton_->setMenu(openMenu);
    row->addWidget(openButton_);

    revealButton_ = new QPushButton;
    revealButton_->setObjectName(QStringLiteral("revealButton"));
    connect(revealButton_, &QPushButton::clicked, this, [this] { view_.revealResults(view_.selectedResults()); });
    row->addWidget(revealButton_);

    addExportControls(row);

    addViewControls(row);
    return bar;
}

// The preset menu and the export button, or the progress of the running export.
void PhotoSearchWindow::addExportControls(QHBoxLayout* row) {
    // Creates the two alternatives that share this place in the bar: the preset menu with the
    // export button, and the progress row. Both are added to the row here, and renderExport
    // decides which of them is seen.
    exportPresetButton_ = new QToolButton;
    exportPresetButton_->setObjectName(QStringLiteral("exportPresetButton"));
    exportPresetButton_->setPopupMode(QToolButton::InstantPopup);
    exportPresetButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    exportPresetButton_->setToolTip(tr8("Nastavení formátu exportu (originál nebo preset pro sociální sítě)"));
    {
        QFont f = smallerFont(exportPresetButton_->font());
        f.setWeight(QFont::Medium);
        exportPresetButton_->setFont(f);
    }
    auto* presetMenu = new QMenu(exportPresetButton_);
    presetMenu->setObjectName(QStringLiteral("exportPresetMenu"));
    // Rebuilt at each opening, so the check marks and titles come from the view's current options
    // and no state has to be kept in the actions between openings.
    connect(presetMenu, &QMenu::aboutToShow, this, [this, presetMenu] {
        presetMenu->clear();
        const auto menu = view_.exportOptionsMenu();
        const QColor text = palette().color(QPalette::WindowText);
        for (const auto& item : menu.presets) {
            // The chosen preset is marked with a check mark icon instead of a checkable action, so
            // the mark comes from the view's answer and a click cannot flip it by itself.
            QAction* action = presetMenu->addAction(item.checked ? searchSymbolIcon("checkmark", text) : QIcon(),
                                                    plainForButton(item.title));
            // The preset is copied for the capture because menu is local to this handler and is
            // gone by the time an action is triggered.
            const SocialExportPreset preset = item.preset;
            connect(action, &QAction::triggered, this, [this, preset] { view_.setExportPreset(preset); });
        }
        presetMenu->addSeparator();
        QAction* byMonth = presetMenu->addAction(qs(menu.yearMonthTitle));
        byMonth->setCheckable(true);
        // The check is set before toggled is connected; the other way round, merely opening the
        // menu with the option on would call the view.
        byMonth->setChecked(menu.organizeByYearMonth);
        connect(byMonth, &QAction::toggled, this, [this](bool on) { view_.setOrganizeByYearMonth(on); });
        // The location option appears only when the view supplies a title for it; otherwise the
        // menu ends with the year and month option.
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
}

// The map toggle, the layout switch and the icon size slider.
void PhotoSearchWindow::addViewControls(QHBoxLayout* row) {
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
    // Exclusive, so checking one segment unchecks the other, and a click on the checked segment
    // leaves it checked instead of leaving neither.
    group->setExclusive(true);
    group->addButton(listLayoutButton_);
    group->addButton(iconLayoutButton_);
    // clicked is used because setChecked does not emit it: renderActionBar can set the segments
    // without sending the layout back to the view.
    connect(listLayoutButton_, &QToolButton::clicked, this, [this] { view_.setResultLayout(PhotoSearchResultLayout::list); });
    connect(iconLayoutButton_, &QToolButton::clicked, this, [this] { view_.setResultLayout(PhotoSearchResultLayout::icons); });
    row->addWidget(layoutSwitch);

    iconSizeBox_ = new QWidget;
    auto* sizeRow = new QHBoxLayout(iconSizeBox_);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->setSpacing(4);
    // The two labels are not kept in members. refreshIcons finds them by their object names inside
    // iconSizeBox_, so a name changed here has to change there too.
    auto* minus = new QLabel;
    minus->setObjectName(QStringLiteral("iconSizeMinus"));
    auto* plus = new QLabel;
    plus->setObjectName(QStringLiteral("iconSizePlus"));
    iconSizeSlider_ = new QSlider(Qt::Horizontal);
    // The slider counts in steps of 8 pixels: its range of 12 to 30 stands for icon sizes of 96 to
    // 240, and position 15 sends 120 to the view.
    iconSizeSlider_->setRange(96 / 8, 240 / 8);
    iconSizeSlider_->setFixedWidth(116);
    iconSizeSlider_->setAccessibleName(tr8("Velikost ikon"));
    iconSizeSlider_->setToolTip(tr8("Velikost ikon"));
    // Unlike clicked, valueChanged is also emitted when code sets the value, so a caller that only
    // displays the size has to block the slider's signals.
    connect(iconSizeSlider_, &QSlider::valueChanged, this, [this](int v) { view_.setIconSize(v * 8.0); });
    sizeRow->addWidget(minus);
    sizeRow->addWidget(iconSizeSlider_);
    sizeRow->addWidget(plus);
    row->addWidget(iconSizeBox_);
}

// The pages of the content: searching, map, icons, list and the empty state.
QWidget* PhotoSearchWindow::buildResultsContent() {
    content_ = new QStackedWidget;
    content_->setObjectName(QStringLiteral("resultsContent"));
    searchingPage_ = new QWidget;
    {
        auto* l = new QVBoxLayout(searchingPage_);
        l->addStretch(1);
        auto* spinner = new QProgressBar;
        // An empty range turns the progress bar into a busy indicator, which needs no value.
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
    // Has to come before the pages are added below, since it creates list_, and before the first
    // render, since it creates model_.
    buildResultList();
    icons_ = new SearchIconGrid(view_);
    icons_->installEventFilter(this);
    // The second argument tells showContextMenu where the request came from: true for the icon
    // grid, false for the list.
    icons_->onContextMenu = [this](const PhotoSearchResult& result, const QPoint& at) { showContextMenu(result, true, at); };
    map_ = new SearchMapView;
    // Activating a marker replaces the whole selection with that one result, even if several were
    // selected before.
    connect(map_, &SearchMapView::markerActivated, this,
            [this](const QString& id) { view_.setSelection({id.toStdString()}); });
    // The first page added becomes the current one, so the searching page is up until
    // renderContent chooses another.
    content_->addWidget(searchingPage_);
    content_->addWidget(map_);
    content_->addWidget(icons_);
    content_->addWidget(list_);
    content_->addWidget(emptyPage_);
    return content_;
}

// The result list, its row delegate and its menu.
void PhotoSearchWindow::buildResultList() {
    // The window is the parent of both objects because neither setModel nor setItemDelegate takes
    // ownership of what it is given.
    model_ = new PhotoSearchResultListModel(this);
    delegate_ = new PhotoSearchResultDelegate(this);
    // The delegate reports a row number, which is turned into a result through the model's current
    // results. A row outside them is ignored: with 3 results, row 3 or row -1 does nothing. The
    // handlers below follow the same rule.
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
    // A function instead of a stored flag, so the delegate gets the present answer whenever it
    // asks. It turns false while a reveal is in progress, and renderContent repaints the list so
    // that the change is seen.
    delegate_->revealEnabled = [this] { return view_.inputs().canReveal && !view_.state().showingInFinder; };
    list_ = new QListView;
    list_->setObjectName(QStringLiteral("resultList"));
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    // The list measures one row and uses that size for the rest, which keeps long results quick to
    // lay out. The delegate must therefore give the same size for each row.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setFrameShape(QFrame::NoFrame);
    // Delivers mouse moves without a pressed button, which hover effects in the rows depend on.
    list_->setMouseTracking(true);
    list_->installEventFilter(this);
    list_->setAccessibleName(tr8("Výsledky"));
    // The connection has to follow setModel, because that call gives the list a new selection
    // model; a connection to an earlier one would hear nothing.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Set while syncSelection is copying the view's selection into the list; passing that
        // change on would send the view its own data, possibly with ids missing.
        if (syncingSelection_) return;
        // The whole selection is collected again instead of applying the signal's difference, so
        // the view receives a complete set that does not depend on what it held before.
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
        // A click below the last row gives an invalid index and opens no menu.
        if (!index.isValid() || index.row() >= int(model_->results().size())) return;
        // The position arrives in the coordinates of the viewport, not of the list around it, so
        // the viewport has to do the mapping.
        showContextMenu(model_->results()[std::size_t(index.row())], false, list_->viewport()->mapToGlobal(at));
    });
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.row() < int(model_->results().size())) view_.revealOnDoubleClick(model_->results()[std::size_t(index.row())]);
    });
}

// The symbols are drawn with the palette's colours and the device pixel ratio of this moment. They
// do not follow a later change of either until this method runs again.
void PhotoSearchWindow::refreshIcons() {
    const QColor text = palette().color(QPalette::WindowText);
    const QColor secondary = secondaryColor(this);
    const qreal dpr = devicePixelRatioF();
    dateIcon_->setPixmap(searchSymbolPixmap("calendar", text, 16, dpr));
    resetButton_->setIcon(searchSymbolIcon("arrow.counterclockwise", text));
    searchButton_->setIcon(searchSymbolIcon("magnifyingglass", palette().color(QPalette::HighlightedText)));
    // A fixed red that does not follow the palette, unlike the text colours used around it.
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

// Starts from an empty bar and brings back what view_.actionBarItems() lists, so an item
// disappears simply by not being listed. Titles are written again on each run, which also restores
// those that fitActionBar removed. The layout switch is not hidden; its case only sets which
// segment is checked.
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
    // The order of the items has no effect on the bar, because the positions were fixed when the
    // widgets were added to its layout.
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
            // Emptied on purpose: fitActionBar may have put the title here in an earlier render,
            // and a button that shows its title again does not need it.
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
            // Without the block, drawing the size could change it. A size of 100 becomes position
            // 12, and valueChanged would then send 96 back to the view.
            const QSignalBlocker block(iconSizeSlider_);
            iconSizeSlider_->setValue(int(view_.iconSize() / 8));
            iconSizeBox_->show();
            break;
        }
        }
    }
    // Comes last because it measures the bar with the final titles and visibility of its items.
    fitActionBar();
}

// Only ever shortens. A title returns when renderActionBar or renderExport writes it again, so a
// bar that has grown wider needs a new render before this method can leave titles in place.
void PhotoSearchWindow::fitActionBar() {
    // Where the items do not fit beside the summary, buttons show their symbol alone, one after the
    // other, and keep their title in their help; cut-off titles would read as other words.
    QAbstractButton* order[] = {revealButton_, openButton_, exportButton_, exportPresetButton_, deleteButton_};
    for (QAbstractButton* button : order) {
        // The hint is read again for each button, since the previous step may have changed it. In
        // a bar 900 wide with a hint of 980, if the first button saves 50 and the second 40, the
        // third is reached at 890 and the loop ends with its title intact.
        if (actionBar_->layout()->sizeHint().width() <= actionBar_->width()) return;
        // isHidden reports only an explicit hide, so the test also works before the window is on
        // screen, when isVisible would be false for every button. An empty text means the button
        // was shortened already; skipping it keeps the title from being added to the help twice.
        if (button->isHidden() || button->text().isEmpty()) continue;
        // Button texts double an ampersand to show one, and a tool tip does not, so "A && B" has
        // to become "A & B".
        const QString title = button->text().replace(QStringLiteral("&&"), QStringLiteral("&"));
        const QString help = button->toolTip();
        // The title leads, with the old help on a second line; help that is empty or merely
        // repeats the title is dropped.
        button->setToolTip(help.isEmpty() || help == title ? title : title + QStringLiteral("\n") + help);
        button->setText(QString());
    }
}

// Relies on renderActionBar having hidden both alternatives. While an export runs it shows the
// progress row and returns early, which leaves the preset menu and the export button hidden.
void PhotoSearchWindow::renderExport() {
    const auto& progress = view_.state().exportProgress;
    if (progress) {
        const auto [done, total] = *progress;
        // The upper bound is at least 1, because a range of 0 to 0 would show a busy indicator.
        // With a total of 0 the bar stands empty at 0 of 1.
        exportProgressBar_->setRange(0, std::max(total, 1));
        // Clamped because the bar ignores a value outside its range and would keep the old one: 7
        // of 5 is drawn as 5 of 5.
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
    // Compares which report is shown, so renders with the same report keep the existing widget and
    // whatever the user has opened in it.
    if (report == shownReport_) return;
    shownReport_ = report;
    if (reportView_) {
        reportView_->setShowsSkipped(false);
        // The deletion waits for the event loop, so a render started from one of this widget's own
        // signals does not destroy it while its handler is still running.
        reportView_->deleteLater();
        reportView_ = nullptr;
    }
    if (report) {
        reportView_ = new ExportReportView(*report);
        reportLayout_->addWidget(reportView_);
    }
    reportStrip_->setVisible(report != nullptr);
}

// The order matters: the model gets the results first, because syncSelection looks up rows in it.
// Both steps happen whichever page is shown, so the list is up to date when the user returns to
// it.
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
            // The coordinates are read straight from the point, so view_.mapResults() has to give
            // only results that have one.
            markers.push_back({r.id, r.name, {r.point->latitude, r.point->longitude}});
        }
        // Markers that did not change keep the camera where the user left it.
        if (ids != shownMarkers_ || content_->currentWidget() != map_) {
            shownMarkers_ = std::move(ids);
            map_->setMarkers(std::move(markers));
        }
        // Sent on each render of the map, even when the markers stayed, because the selection can
        // change without them.
        map_->setSelection(s.selectedResultIDs);
        content_->setCurrentWidget(map_);
        break;
    }
    case PhotoSearchContent::icons:
        icons_->render();
        content_->setCurrentWidget(icons_);
        break;
    case PhotoSearchContent::list:
        // Only the change to this page scrolls and takes the focus. Doing so on each render would
        // pull the list away from where the user has scrolled it.
        if (content_->currentWidget() != list_) {
            content_->setCurrentWidget(list_);
            // Back from the map or the icons: the selected result is in view and its row highlighted.
            revealSelectionInList();
        }
        list_->viewport()->update();  // the reveal buttons follow a reveal in progress
        break;
    case PhotoSearchContent::startScreen:
    case PhotoSearchContent::noResults: {
        // The start screen and a search without results share one page, and the view's empty state
        // supplies their differing texts and symbol. It has to be present for both, as it is read
        // directly.
        auto empty = view_.emptyState();
        emptyTitle_->setText(qs(empty->title));
        emptyDescription_->setText(qs(empty->description));
        emptyIcon_->setPixmap(searchSymbolPixmap(empty->symbol, secondaryColor(this), 44, devicePixelRatioF()));
        content_->setCurrentWidget(emptyPage_);
        break;
    }
    }
    // Forgetting the ids away from the map makes the next visit send its markers again.
    if (view_.content() != PhotoSearchContent::map) shownMarkers_.clear();
}

// Goes to the first selected row in list order: with rows 4 and 9 selected, row 4 is centred. Does
// nothing when no selected id has a row in the model.
void PhotoSearchWindow::revealSelectionInList() {
    const auto& wanted = view_.state().selectedResultIDs;
    if (wanted.empty()) return;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QModelIndex index = model_->index(row);
        if (!wanted.contains(index.data(PhotoSearchResultListModel::idRole).toString().toStdString())) continue;
        // NoUpdate moves the current row without touching the selection, so a selection of several
        // rows survives and the view is not told of a change.
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        list_->scrollTo(index, QAbstractItemView::PositionAtCenter);
        // With the focus in the list, the arrow keys continue from the row just made current.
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
    // An equal selection is left alone; selecting again would be wasted work on each render.
    if (shown == wanted) return;
    // Guards against losing ids. If the view wants a, b and z but z has no row, the list can
    // select only a and b; without the flag, the selection handler would send that smaller set
    // back and z would be dropped.
    syncingSelection_ = true;
    QItemSelection selection;
    for (const auto& id : wanted) {
        const int row = model_->rowOf(id);
        if (row >= 0) selection.select(model_->index(row), model_->index(row));
    }
    // The rows are collected first and applied in one call that replaces the old selection, so the
    // list never passes through a half-built state.
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncingSelection_ = false;
}

}  // namespace quillmere
