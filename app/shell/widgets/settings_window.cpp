/*
 * Builds the settings form and keeps it in step with the model and the stored settings. A click
 * writes to the store or, for launch at login, to the model; update() reads the whole state back
 * into the widgets. The store's observer and the model's signals lead to update() as well, so the
 * form follows changes made elsewhere. The handlers listen to signals that setChecked() and
 * setCurrentIndex() do not send, which keeps update() from writing values back.
 */
#include "app/shell/widgets/settings_window.hpp"

#include <QAbstractItemView>
#include <QStyledItemDelegate>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/card_widgets.hpp"
#include "app/shell/widgets/symbol_icon.hpp"
#include "platform/core/localization.hpp"
#include "platform/desktop/executor.hpp"

namespace quillmere {

namespace {

QString text(std::string_view czech) { return QString::fromStdString(platform::localized(czech)); }

QLabel* caption(const QString& content) {
    auto* label = plainLabel(content);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.88);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// One group of the form: a header with its symbol above a rounded box holding the rows.
QVBoxLayout* section(QVBoxLayout* form, std::string_view symbol, std::string_view title, const char* name) {
    auto* icon = new SymbolLabel(15);
    icon->setSymbol(symbol);
    auto* heading = plainLabel(text(title));
    heading->setWordWrap(false);
    QFont f = heading->font();
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    form->addWidget(symbolRow(icon, heading, 6, Qt::AlignVCenter));

    auto* box = new CardFrame(10);
    box->setObjectName(name);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(14, 12, 14, 12);
    rows->setSpacing(8);
    form->addWidget(box);
    form->addSpacing(8);
    // The layout belongs to the box, so the returned pointer stays valid as long as the box does;
    // callers append their rows to it.
    return rows;
}

QIcon themeSwatch(AppColorTheme theme) {
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(tint(theme)));
    painter.drawEllipse(QRectF(5, 5, 10, 10));
    return QIcon(pixmap);
}

}  // namespace

SettingsWindow::SettingsWindow(QuillmereModel& model, platform::SettingsStore& settings, QWidget* parent)
    : QWidget(parent), model_(model), settings_(settings) {
    setObjectName("settingsWindow");
    setWindowTitle(text("Nastavení"));
    setFixedSize(kSettingsWindowSize);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* form = new QVBoxLayout(page);
    form->setContentsMargins(22, 20, 22, 20);
    form->setSpacing(6);
    // The page gets its layout before it goes into the scroll area: QScrollArea needs that to show
    // the content, while rows may still be added to the form later.
    scroll->setWidget(page);
    outer->addWidget(scroll);

    auto* startup = section(form, "power", settings_text::startupHeader, "startupSection");
    launchAtLogin_ = new QCheckBox(text(settings_text::launchAtLogin));
    launchAtLogin_->setObjectName("launchAtLogin");
    startup->addWidget(launchAtLogin_);
    approvalNote_ = caption(text(settings_text::approvalNote));
    startup->addWidget(approvalNote_);
    loginError_ = caption(QString());
    loginError_->setObjectName("loginError");
    QPalette red = loginError_->palette();
    // caption() chose the PlaceholderText role. The red goes into WindowText of this label's own
    // palette and the role is switched to it below, so the other captions keep their colour.
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x2c, 0x2c));
    loginError_->setPalette(red);
    loginError_->setForegroundRole(QPalette::WindowText);
    startup->addWidget(loginError_);
    connectAtStartup_ = new QCheckBox(text(settings_text::connectAtStartup));
    connectAtStartup_->setObjectName("connectAtStartup");
    startup->addWidget(connectAtStartup_);
    startup->addWidget(caption(text(settings_text::connectNote)));

    auto* appearance = section(form, "paintpalette", settings_text::appearanceHeader, "appearanceSection");
    auto* modeRow = new QHBoxLayout;
    auto* modeLabel = plainLabel(text(settings_text::appearanceMode));
    modeLabel->setWordWrap(false);
    modeRow->addWidget(modeLabel);
    modeRow->addStretch(1);
    appearance_ = new QButtonGroup(this);
    appearance_->setExclusive(true);
    auto* segmentBox = new QWidget;
    segmentBox->setObjectName("appearanceSegments");
    // The chosen segment in the accent colour, so it stands out in the light and the dark palette.
    segmentBox->setStyleSheet(
        "#appearanceSegments QPushButton { padding: 4px 14px; border: 1px solid palette(mid); background: palette(button); }"
        "#appearanceSegments QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); "
        "border-color: palette(highlight); }");
    auto* segments = new QHBoxLayout(segmentBox);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // The position in kAllAppearances serves as the button id; the click handler and update() both
    // turn ids and values into each other through it, so all three must use the same order.
    for (std::size_t i = 0; i < kAllAppearances.size(); ++i) {
        auto* segment = new QPushButton(QString::fromStdString(title(kAllAppearances[i])));
        segment->setObjectName(QString("appearance-") + QString::fromUtf8(rawValue(kAllAppearances[i]).data()));
        segment->setCheckable(true);
        appearance_->addButton(segment, static_cast<int>(i));
        segments->addWidget(segment);
    }
    modeRow->addWidget(segmentBox);
    appearance->addLayout(modeRow);
    auto* themeRow = new QHBoxLayout;
    auto* themeLabel = plainLabel(text(settings_text::colorTheme));
    themeLabel->setWordWrap(false);
    themeRow->addWidget(themeLabel);
    themeRow->addStretch(1);
    theme_ = new QComboBox;
    theme_->setObjectName("colorTheme");
    // Items are added in the order of kAllColorThemes, because the index of an item is the only
    // link back to its theme.
    for (AppColorTheme theme : kAllColorThemes) theme_->addItem(themeSwatch(theme), QString::fromStdString(title(theme)));
    // The list shows each title whole ("Modrá (výchozí)"), however narrow the closed picker is.
    // (the menu-like drawing of the list keeps a column for a check mark and cut the title).
    theme_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // A view does not own its delegate, so the picker is made the parent and deletes it.
    theme_->setItemDelegate(new QStyledItemDelegate(theme_));
    theme_->view()->setTextElideMode(Qt::ElideNone);
    themeRow->addWidget(theme_);
    appearance->addLayout(themeRow);

    auto* files = section(form, "trash", settings_text::fileManagementHeader, "fileManagementSection");
    allowDelete_ = new QCheckBox(text(settings_text::allowDelete));
    allowDelete_->setObjectName("allowDeleteAssets");
    files->addWidget(allowDelete_);
    files->addWidget(caption(text(settings_text::deleteNote)));
    form->addStretch(1);

    // The box has already flipped when this runs. If the status read back differs from the click,
    // the update() below puts the box back, and since setChecked() does not send clicked, the
    // model is not called again.
    connect(launchAtLogin_, &QCheckBox::clicked, this, [this](bool on) {
        model_.setLaunchAtLogin(on);
        update();  // shows the status read back, even when it did not change
    });
    connect(connectAtStartup_, &QCheckBox::clicked, this,
            [this](bool on) { (void)settings_.setBoolean(kConnectFinderAtStartupKey, on); });
    connect(appearance_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id >= 0 && id < static_cast<int>(kAllAppearances.size()))
            (void)settings_.setString(kAppearanceSettingKey, rawValue(kAllAppearances[static_cast<std::size_t>(id)]));
    });
    // activated comes from a choice made in the picker, not from setCurrentIndex() in update().
    connect(theme_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(kAllColorThemes.size()))
            (void)settings_.setString(kColorThemeSettingKey, rawValue(kAllColorThemes[static_cast<std::size_t>(index)]));
    });
    connect(allowDelete_, &QCheckBox::clicked, this,
            [this](bool on) { (void)settings_.setBoolean(kAllowDeleteAssetsKey, on); });

    connect(&model_, &QuillmereModel::loginStatusChanged, this, &SettingsWindow::update);
    connect(&model_, &QuillmereModel::loginErrorChanged, this, &SettingsWindow::update);
    // Stored settings change here, in other windows or in another process; the form follows them on
    // the main thread.
    observer_ = settings_.observe("", [this, alive = std::weak_ptr<bool>(alive_)](const std::string&) {
        // The observer may be called on another thread, where widgets must not be touched, so the
        // work is posted. The window can be gone by the time the task runs: the task holds only a
        // weak pointer to alive_, and lock() fails once the destructor has reset it, before `this`
        // is used.
        platform::MainThreadExecutor::shared().post([this, alive] {
            if (alive.lock()) update();
        });
    });
    // Fills the widgets for the first time; until here they hold Qt's defaults and neither note
    // has been hidden.
    update();
}

SettingsWindow::~SettingsWindow() {
    // Reset first, so update tasks already queued on the main thread do nothing; unobserve() then
    // stops new ones.
    alive_.reset();
    settings_.unobserve(observer_);
}

// Sets each widget from one snapshot of the state, so it can be called as often as needed. The
// name hides QWidget::update(): inside this class a bare update() reloads the form and does not
// request a repaint.
void SettingsWindow::update() {
    const SettingsFormItems items = settingsFormItems(model_, settings_);
    launchAtLogin_->setChecked(items.launchAtLogin);
    approvalNote_->setVisible(items.showsApprovalNote);
    loginError_->setVisible(items.loginError.has_value());
    loginError_->setText(QString::fromStdString(items.loginError.value_or("")));
    connectAtStartup_->setChecked(items.connectFinderAtStartup);
    for (std::size_t i = 0; i < kAllAppearances.size(); ++i)
        if (kAllAppearances[i] == items.appearance) appearance_->button(static_cast<int>(i))->setChecked(true);
    for (std::size_t i = 0; i < kAllColorThemes.size(); ++i)
        if (kAllColorThemes[i] == items.theme) theme_->setCurrentIndex(static_cast<int>(i));
    allowDelete_->setChecked(items.allowDeleteAssets);
}

// The login status can change outside the program, so it is read afresh on each showing; a change
// signalled by the model then reaches update() through loginStatusChanged.
void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.refreshLoginStatus();
}

// ActivationChange arrives both when the window gains and when it loses activation;
// isActiveWindow() leaves only the gain.
void SettingsWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Coming back to the window (after the desktop's own settings, say) reads the status again.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) model_.refreshLoginStatus();
}

}  // namespace quillmere
