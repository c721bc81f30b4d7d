/*
 * Builds the main window and ties its life on screen to the model's connection work. The
 * constructor lays out the whole column with empty, hidden places, which the setters later fill
 * and show. The first show starts launch() and, if needed, the enable poll; closing stops both,
 * and the next show begins again. contentShown_ and launched_ tell these phases apart, and each
 * run gets a new stop source because a source that was stopped stays stopped. The height of the
 * bottom bar is worked out separately, from events caught by eventFilter().
 */
#include "app/shell/widgets/main_window.hpp"

#include "app/shell/widgets/qt_text.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QShowEvent>
#include <QSvgRenderer>

#include "app/shell/menu_bar_content.hpp"
#include "app/shell/version_title.hpp"
#include "app/shell/widgets/about_dialog.hpp"
#include "app/shell/widgets/symbol_icon.hpp"
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "platform/core/app_info.hpp"
#include "platform/core/files.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/localization.hpp"

// Resources of a static library are registered by hand; outside any namespace, as Qt asks.
static void registerArtwork() { Q_INIT_RESOURCE(artwork); }

namespace quillmere {

namespace {


// Opacity runs from 0 to 1 and becomes an alpha of 0 to 255: 0.26 gives int(66.3) = 66. A widget
// takes ownership of its effect and an effect serves one widget at a time, so each use needs its
// own call.
QGraphicsDropShadowEffect* shadow(qreal opacity, qreal radius, QPointF offset) {
    auto* effect = new QGraphicsDropShadowEffect;
    effect->setColor(QColor(0, 0, 0, int(255 * opacity)));
    effect->setBlurRadius(radius * 2);
    effect->setOffset(offset);
    return effect;
}

// The artwork drawn into a pixmap of the given size: scaled to fill or to fit, optionally clipped to a
// rounded rectangle.
QPixmap artwork(const QString& resource, QSize size, bool fill, qreal scale, qreal cornerRadius, qreal ratio) {
    // The pixmap holds size times ratio real pixels, while the painter works in logical units
    // because the ratio is set before it starts. At ratio 2, a size of 108 x 108 makes 216 x 216
    // pixels and the bounds below stay 108 x 108.
    QPixmap pixmap(size * ratio);
    // A new QPixmap has undefined content, so it is cleared before the artwork is drawn over it.
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(ratio);
    QSvgRenderer renderer(resource);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF bounds(QPointF(0, 0), QSizeF(size));
    if (cornerRadius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(bounds, cornerRadius, cornerRadius);
        p.setClipPath(clip);
    }
    QSizeF art = renderer.defaultSize();
    // The larger ratio covers the whole area, the smaller one keeps the whole picture visible. Art
    // of 200 x 100 in a 100 x 100 area has ratios 0.5 and 1: filling uses 1 and cuts the sides,
    // fitting uses 0.5 and leaves empty bands.
    qreal factor = fill ? std::max(size.width() / art.width(), size.height() / art.height())
                        : std::min(size.width() / art.width(), size.height() / art.height());
    factor *= scale;
    QSizeF drawn = art * factor;
    // Centred, also when the art is larger than the area. Square art filling 108 at scale 1.15 is
    // drawn 124.2 wide, so it starts at -8.1 and the overhang is cut off equally on both sides.
    renderer.render(&p, QRectF(QPointF((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2), drawn));
    return pixmap;
}

// Milliseconds since the process started, from its start time in /proc (10 ms steps); -1 when unknown.
long long millisecondsSinceProcessStart() {
    const auto stat = platform::readFile("/proc/self/stat", 4096);
    if (!stat) return -1;
    // The fields after the command name, which is in parentheses and may hold spaces.
    const auto close = stat->rfind(')');
    // The search above runs from the end because the command name may itself contain a closing
    // parenthesis; the last one is the one that ends the name.
    if (close == std::string::npos) return -1;
    // Skips the parenthesis and the space after it, so the first word read is field 3.
    std::istringstream fields(stat->substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        // Field 22 is the start time, counted in clock ticks since boot.
        if (i == 22) startTicks = std::stoull(field);
    }
    timespec now{};
    // The start time counts from boot and includes time spent suspended, as CLOCK_BOOTTIME does.
    // CLOCK_MONOTONIC leaves suspension out and would give too small a result after a sleep.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const long long nowMs = now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
    // Multiplied before dividing, to keep the part below a second: 12345 ticks at 100 per second
    // are 123450 ms, while dividing first would give 123000.
    return nowMs - static_cast<long long>(startTicks) * 1000 / ticksPerSecond;
}

// The frame takes ownership of the layout. Content may still be added to the layout afterwards and
// then becomes a child of the frame, which the index and export slots depend on.
CardFrame* card(qreal radius, QLayout* layout) {
    auto* frame = new CardFrame(radius);
    frame->setLayout(layout);
    return frame;
}

}  // namespace

// The three references are kept, so the model, the appearance controller and the scene registry
// must outlive the window.
MainWindow::MainWindow(QuillmereModel& model, AppearanceController& appearance, SceneRegistry& scenes, QWidget* parent)
    : QMainWindow(parent), model_(model), appearance_(appearance), scenes_(scenes) {
    // Has to come before buildHero() and buildBottomBar(), which load their pictures from the
    // :/artwork paths.
    registerArtwork();
    setWindowTitle(QString::fromStdString(versionTitle()));
    resize(kMainWindowSize);
    setMinimumSize(kMainWindowMinimumSize);

    buildMenu();

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the page follow the viewport's width. With the horizontal bar switched off, a page of
    // fixed width could be cut off with no way to reach the rest.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(scroll_);

    auto* page = new QWidget;
    auto* centring = new QHBoxLayout(page);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    // In a wide window the column stops growing and stays in the middle: a viewport 1100 wide
    // leaves 90 free on each side.
    column->setMaximumWidth(920);
    centring->addWidget(column, 1);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(22, 22, 22, 22);
    columnLayout->setSpacing(16);
    scroll_->setWidget(page);
    // The bar's height depends on two things, the viewport's height and the upper block's wanted
    // height, so both objects are watched.
    scroll_->viewport()->installEventFilter(this);

    upper_ = new QWidget;
    upper_->installEventFilter(this);
    auto* upper = new QVBoxLayout(upper_);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->setSpacing(16);
    columnLayout->addWidget(upper_);

    // 1. Hero.
    upper->addWidget(buildHero());

    // 2. Quick filters.
    auto* quickFilters = new QWidget;
    quickFiltersSlot_ = new QVBoxLayout(quickFilters);
    quickFiltersSlot_->setContentsMargins(0, 0, 0, 0);
    // The host widget stays hidden until setQuickFilters() fills it; while hidden it takes neither
    // height nor spacing in the column.
    quickFilters->setVisible(false);
    upper->addWidget(quickFilters);

    // 3. The Finder card beside the export card, the export's error under its controls.
    upper->addLayout(buildCards());

    // 4. Index card.
    indexSlot_ = new QHBoxLayout;
    indexSlot_->setContentsMargins(16, 11, 16, 11);
    indexSlot_->setSpacing(12);
    indexCard_ = card(14, indexSlot_);
    indexCard_->setObjectName("indexCard");
    // Shown by updateAccess() only, once there is both content and access.
    indexCard_->setVisible(false);
    upper->addWidget(indexCard_);

    // 5. Update.
    auto* update = new QWidget;
    updateSlot_ = new QVBoxLayout(update);
    updateSlot_->setContentsMargins(0, 0, 0, 0);
    update->setVisible(false);
    upper->addWidget(update);

    columnLayout->addWidget(buildBottomBar());
    columnLayout->addStretch(0);

    connect(&model_, &QuillmereModel::errorChanged, this, &MainWindow::updateError);
    connect(&model_, &QuillmereModel::authorizationChanged, this, &MainWindow::updateAccess);
    connect(&model_, &QuillmereModel::awaitingEnableChanged, this, &MainWindow::restartEnablePoll);
    connect(&appearance_, &AppearanceController::appearanceChanged, this, &MainWindow::applyTheme);
    appearance_.tintWindow(this);
    // Signals bring later changes only, so the present state is applied by hand. This must follow
    // the build calls, since these methods use the hero, the bar, the error row and the search
    // button. The poll is not started here because nothing is on screen yet; showEvent() does
    // that.
    applyTheme();
    updateError();
    updateAccess();
}

// The application menu: About, the update check and quitting.
void MainWindow::buildMenu() {
    QMenu* menu = menuBar()->addMenu("Quillmere");
    QAction* about = menu->addAction(tr8("O aplikaci Quillmere"));
    connect(about, &QAction::triggered, this, [this] { showAboutPanel(this); });
    QAction* updates = menu->addAction(tr8("Zkontrolovat aktualizace…"));
    connect(updates, &QAction::triggered, this, [this] { model_.checkForUpdates(true); });
    // A build without a website has nothing to ask.
    updates->setVisible(websiteURL().has_value());
    // The desktop's usual last item of an application menu; like the tray's, it lets a running export
    // remove its work folder first.
    menu->addSeparator();
    QAction* quitAction = menu->addAction(tr8("Ukončit Quillmere"));
    quitAction->setShortcut(QKeySequence::Quit);
    connect(quitAction, &QAction::triggered, this,
            [this] { quitAfterExport(model_, [] { QCoreApplication::quit(); }, closeAllWindows); });
}

// The hero: the title and the search button on the theme's gradient, the Twinfold button and the logo.
GradientPanel* MainWindow::buildHero() {
    hero_ = new GradientPanel(20);
    hero_->setObjectName("hero");
    QPalette white = hero_->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    hero_->setPalette(white);
    auto* heroLayout = new QHBoxLayout(hero_);
    heroLayout->setContentsMargins(26, 22, 26, 22);
    heroLayout->setSpacing(24);
    auto* heroText = new QVBoxLayout;
    heroText->setSpacing(7);
    auto* title = new QLabel("Quillmere");
    QFont titleFont = title->font();
    titleFont.setPixelSize(36);
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -1.3);
    title->setFont(titleFont);
    title->setAccessibleDescription("heading");
    // Style sheets of the window would override palette colours; the hero's texts are set white here.
    title->setStyleSheet("color: white;");
    heroText->addWidget(title);
    auto* subtitle = new QLabel(tr8("Alba z Fotek přímo ve Finderu"));
    QFont subtitleFont = subtitle->font();
    subtitleFont.setPointSizeF(subtitleFont.pointSizeF() * 1.3);
    subtitle->setFont(subtitleFont);
    QPalette faded = white;
    // Alpha 230 of 255 is the same 0.9 as in the style sheet below, so the palette and the sheet
    // have to change together.
    faded.setColor(QPalette::WindowText, QColor(255, 255, 255, 230));
    subtitle->setPalette(faded);
    subtitle->setStyleSheet("color: rgba(255, 255, 255, 0.9);");
    heroText->addWidget(subtitle);
    auto* heroButtons = new QHBoxLayout;
    heroButtons->setContentsMargins(0, 12, 0, 0);
    heroButtons->setSpacing(12);
    searchButton_ = new QPushButton(tr8("Filtrovat fotky a videa"));
    searchButton_->setObjectName("searchButton");
    searchButton_->setProperty("prominent", true);
    searchButton_->setIcon(symbolIcon("line.3.horizontal.decrease", Qt::white));
    searchButton_->setMinimumHeight(36);
    connect(searchButton_, &QPushButton::clicked, this, [this] {
        // updateAccess() disables the button without access; the model is asked once more in case
        // that changed since.
        if (!accessGranted(model_.authorization())) return;
        // Set before the scene opens, so the search finds the library in the model and not a
        // folder left from an earlier use.
        model_.setSearchFolder(PhotoFolder::library());
        scenes_.open(kPhotoSearchScene);
    });
    heroButtons->addWidget(searchButton_);
    heroButtons->addStretch(1);
    heroText->addLayout(heroButtons);
    heroLayout->addLayout(heroText, 1);

    twinfoldButton_ = new QPushButton;
    twinfoldButton_->setObjectName("twinfoldButton");
    twinfoldButton_->setFlat(true);
    twinfoldButton_->setFixedSize(156, 134);
    twinfoldButton_->setStyleSheet("QPushButton { border: none; background: transparent; }");
    // Drawn with the pixel ratio known while the window is built. The 108 x 108 here must match
    // the icon size set below, or the icon is not shown at the size it was drawn for.
    twinfoldButton_->setIcon(QIcon(artwork(":/artwork/TwinfoldLogo.svg", QSize(108, 108), true, 1.15, 24,
                                           devicePixelRatioF())));
    twinfoldButton_->setIconSize(QSize(108, 108));
    twinfoldButton_->setGraphicsEffect(shadow(0.26, 11, {0, 5}));
    twinfoldButton_->setAccessibleName(tr8("Otevřít Twinfold"));
    twinfoldButton_->setToolTip(tr8("Twinfold: dvoupanelový správce souborů"));
    twinfoldButton_->setCursor(Qt::PointingHandCursor);
    connect(twinfoldButton_, &QPushButton::clicked, this, [this] { scenes_.open(kTwinfoldScene); });
    heroLayout->addWidget(twinfoldButton_);

    auto* logo = new QLabel;
    logo->setFixedSize(156, 134);
    logo->setPixmap(artwork(":/artwork/QuillmereLogo.svg", QSize(156, 134), false, 1.0, 0, devicePixelRatioF()));
    logo->setGraphicsEffect(shadow(0.26, 15, {0, 7}));
    heroLayout->addWidget(logo);
    return hero_;
}

// The Finder card beside the export card.
QLayout* MainWindow::buildCards() {
    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    auto* finderLayout = new QVBoxLayout;
    finderLayout->setContentsMargins(17, 17, 17, 17);
    finderLayout->setSpacing(12);
    finderLayout->addWidget(sectionCard("folder", brandEmerald(), tr8("Finder")));
    finderCard_ = new FinderConnectionCard(model_);
    finderLayout->addWidget(finderCard_, 1);
    auto* finderFrame = card(16, finderLayout);
    finderFrame->setObjectName("finderCard");
    finderFrame->setMinimumHeight(208);
    // Aligned to the top, each card keeps its own height; without it, a long error in the export
    // card would stretch the Finder card as well.
    cards->addWidget(finderFrame, 1, Qt::AlignTop);
    auto* exportLayout = new QVBoxLayout;
    exportLayout->setContentsMargins(17, 17, 17, 17);
    exportLayout->setSpacing(12);
    exportLayout->addWidget(sectionCard("square.and.arrow.up", brandEmerald(), tr8("Export originálů")));
    // This inner layout holds the place between the card's title and its error row, so content set
    // much later still lands above the error.
    exportSlot_ = new QVBoxLayout;
    exportSlot_->setSpacing(12);
    exportLayout->addLayout(exportSlot_, 1);
    exportCard_ = card(16, exportLayout);
    exportCard_->setObjectName("exportCard");
    exportCard_->setMinimumHeight(208);
    exportCard_->setVisible(false);  // until the album export sets its content
    cards->addWidget(exportCard_, 1, Qt::AlignTop);

    // The error: the only errors the model holds are an export's, shown in the export card under its
    // controls and report.
    auto* errorIcon = new SymbolLabel(17);
    errorIcon->setSymbol("exclamationmark.triangle.fill", QColor(0xd7, 0x2c, 0x2c));
    errorText_ = plainLabel();
    errorText_->setObjectName("errorText");
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPalette red = errorText_->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x2c, 0x2c));
    errorText_->setPalette(red);
    errorRow_ = symbolRow(errorIcon, errorText_, 8);
    // 215, 44, 44 is the same red as 0xd7, 0x2c, 0x2c of the text and icon, written in decimal.
    setTintedBackground(errorRow_, "errorSection", QColor(215, 44, 44), 0.08);
    // As a child of the export card, the row can be seen only after setExportCardContent() has
    // shown that card, whatever updateError() sets.
    exportLayout->addWidget(errorRow_);
    return cards;
}

// The bottom bar: the settings button and the maker's wordmark on the gradient.
GradientPanel* MainWindow::buildBottomBar() {
    bottomBar_ = new GradientPanel(20);
    bottomBar_->setObjectName("bottomBar");
    auto* bar = new QHBoxLayout(bottomBar_);
    bar->setContentsMargins(18, 12, 18, 12);
    bar->setSpacing(10);
    settingsButton_ = new QPushButton(tr8("Nastavení"));
    settingsButton_->setObjectName("settingsButton");
    settingsButton_->setIcon(symbolIcon("gearshape.fill", Qt::white));
    settingsButton_->setCursor(Qt::PointingHandCursor);
    settingsButton_->setStyleSheet(
        "QPushButton { color: white; font-weight: 600; background-color: rgba(255, 255, 255, 0.14); "
        "border: 1px solid rgba(255, 255, 255, 0.32); border-radius: 9px; padding: 7px 12px; }"
        "QPushButton:hover { background-color: rgba(255, 255, 255, 0.22); }");
    connect(settingsButton_, &QPushButton::clicked, this, [this] { scenes_.open(kSettingsScene); });
    bar->addWidget(settingsButton_, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    auto* wordmark = new QPushButton;
    wordmark->setObjectName("wordmark");
    wordmark->setFlat(true);
    wordmark->setStyleSheet("QPushButton { border: none; background: transparent; }");
    wordmark->setIcon(QIcon(artwork(":/artwork/ManufacturerWordmark.svg", QSize(300, 66), false, 1.0, 0,
                                    devicePixelRatioF())));
    wordmark->setIconSize(QSize(300, 66));
    wordmark->setAccessibleName(tr8("Brimlow Studio, otevřít web"));
    const auto website = platform::infoValue("QuillmereWebsiteURL").value_or("");
    // A missing and an empty address are treated alike: the wordmark stays as a picture, without a
    // tooltip, hand cursor or click action.
    if (!website.empty()) {
        wordmark->setToolTip(tr8("Otevřít web Brimlow Studio"));
        wordmark->setCursor(Qt::PointingHandCursor);
        // The address is captured by copy, because the local string is gone when this method
        // returns, long before a click.
        connect(wordmark, &QPushButton::clicked, this, [website] { (void)openAddress(website); });
    }
    bar->addWidget(wordmark, 0, Qt::AlignVCenter);
    return bottomBar_;
}

// Destroying a stop source does not request a stop, so it is done explicitly. launch() looks at
// its token after its first wait and, when stopped, returns without using the window's members
// again.
MainWindow::~MainWindow() {
    launchStop_.request_stop();
    pollStop_.request_stop();
}

// The layout takes the section over and makes it a child of the host widget, which is reached
// through the layout and shown from now on.
void MainWindow::setQuickFilters(QWidget* section) {
    quickFiltersSlot_->addWidget(section);
    quickFiltersSlot_->parentWidget()->setVisible(true);
}

void MainWindow::setExportCardContent(QWidget* content) {
    exportSlot_->addWidget(content);
    exportCard_->setVisible(true);
}

// Does not show the card itself: the content makes the slot's count 1, and updateAccess() then
// decides, as access may still be missing.
void MainWindow::setIndexCardContent(QWidget* content) {
    indexSlot_->addWidget(content, 1);
    updateAccess();
}

// Works like setQuickFilters(): the hidden host appears with its first content.
void MainWindow::setUpdateSection(QWidget* section) {
    updateSlot_->addWidget(section);
    updateSlot_->parentWidget()->setVisible(true);
}

// Both panels get the same gradient value, so the top and the bottom of the window always match.
void MainWindow::applyTheme() {
    const auto gradient = headerGradient(appearance_.theme());
    hero_->setGradient(gradient);
    bottomBar_->setGradient(gradient);
}

// The text is cleared along with hiding the row, so errorLabel() never returns an outdated
// message.
void MainWindow::updateError() {
    errorRow_->setVisible(model_.error().has_value());
    errorText_->setText(QString::fromStdString(model_.error().value_or("")));
}

// Runs on every change of authorization and after the index content is set, so the two may come in
// either order. Losing access later hides the card again but keeps its content.
void MainWindow::updateAccess() {
    const bool granted = accessGranted(model_.authorization());
    searchButton_->setEnabled(granted);
    indexCard_->setVisible(granted && indexSlot_->count() > 0);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A resize of the viewport changes the space to fill. A layout request on the upper block
    // means its content changed, for example a section was shown or an error grew, even if no size
    // has changed yet.
    if ((watched == scroll_->viewport() || watched == upper_) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        layoutBottomBar();
    }
    // The event is only observed; passing it on lets the scroll area and the layouts handle it as
    // usual.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::layoutBottomBar() {
    // The bar fills the window below the upper block, down to the column's padding, and is at least 100
    // high; 60 is the top and bottom padding (22 + 22) and the spacing above the bar (16).
    const int height = scroll_->viewport()->height();
    // With a viewport 800 high and an upper block of 500, the bar gets 800 - 500 - 60 = 240. With
    // an upper block of 700 only 40 would remain, so the bar gets 100 and the page, now 860 high,
    // scrolls.
    const int wanted = std::max(height - upper_->sizeHint().height() - 60, 100);
    // A new minimum makes the layout run again, which can come back here through eventFilter(). An
    // unchanged value is not set, so that round ends.
    if (bottomBar_->minimumHeight() != wanted) bottomBar_->setMinimumHeight(wanted);
}

bool MainWindow::event(QEvent* event) {
    // painted_ is never reset, so closing and showing the window again does not log a second time.
    if (event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        // How long a start takes until the person sees the window, for the logs and the benchmark.
        platform::Logger("cz.kelvo.quillmere", "catalog")
            .notice("Main window first painted %{public}ld ms after the start",
                    static_cast<long>(millisecondsSinceProcessStart()));
    }
    return QMainWindow::event(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Done on every show, before the early return, because the sizes may differ from those of the
    // last showing.
    layoutBottomBar();
    // Spontaneous shows come from the window system, such as restoring a minimised window, and are
    // not a new start. After a close, contentShown_ is false and the steps below run again.
    if (contentShown_ || event->spontaneous()) return;
    contentShown_ = true;
    // closeEvent() leaves the old source stopped, and a token from it would end launch() right
    // after its refresh. The new one must therefore be in place before the token is taken.
    launchStop_ = std::stop_source();
    // Makes changeEvent() take the activation that follows this show as the initial one.
    launched_ = false;
    model_.checkForUpdates(false);
    launch(launchStop_.get_token());
    // Needs contentShown_ to be true already, or it would start no poll.
    restartEnablePoll();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The content goes away: its launch task and poll stop with it.
    launchStop_.request_stop();
    pollStop_.request_stop();
    // Keeps restartEnablePoll() from starting a poll while the window is closed, and lets the next
    // show launch anew.
    contentShown_ = false;
    QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Qt sends this change both when the window gains and when it loses activation; only the gain
    // goes on. On showing, the first activation just sets launched_; switching to another window
    // and back then leads to a refresh.
    if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
    // The first activation after the window is shown is its initial state, not a return to it.
    if (!launched_) {
        launched_ = true;
        return;
    }
    refreshUnlessConnecting();
}

// The token is taken by value so that it lives in the coroutine's own frame for as long as the
// task waits. A refresh is left out while a connection is already under way.
MainTask MainWindow::launch(std::stop_token stop) {
    if (!model_.connecting()) {
        MainTask refreshing = model_.refresh(stop);
        co_await refreshing;
    }
    // The window may have been closed during the refresh; no connection is started for it then.
    if (stop.stop_requested()) co_return;
    // Gets no token, so once this step has begun, closing the window does not stop it through
    // launchStop_.
    MainTask connecting = model_.connectAtStartupIfNeeded();
    co_await connecting;
}

// Runs without a token, so the window's stop sources have no effect on this refresh.
void MainWindow::refreshUnlessConnecting() {
    if (!model_.connecting()) model_.refresh();
}

// Called on the first show and whenever awaitingEnable changes, in both directions. When waiting
// has ended, only the stop takes effect and no new poll begins.
void MainWindow::restartEnablePoll() {
    // Must come before the assignment: a running poll holds a token of the old source, and once
    // that source is replaced it could no longer be stopped from here, leaving two polls side by
    // side.
    pollStop_.request_stop();
    pollStop_ = std::stop_source();
    if (contentShown_ && model_.awaitingEnable()) model_.pollFinderEnable(pollStop_.get_token());
}

}  // namespace quillmere
