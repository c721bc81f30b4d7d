/*
 * Builds all widgets of the card once, in the constructor, and from then on changes only their
 * text, symbols, visibility and enabled state. A model signal leads to update(), which asks
 * finderConnectionItems for one fresh value and copies it into the widgets, so the choice of what
 * to show stays outside this class. Clicks take the opposite way: a handler looks at the model's
 * current state and then calls the model or the privacy settings opener. The handlers do not
 * redraw anything themselves; they rely on the model's signals for that.
 */
#include "app/shell/widgets/finder_connection_card.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/shell/widgets/photos_prompts.hpp"
#include "app/shell/widgets/symbol_icon.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The font is taken by value, so the caller's font stays as it is. It must have a point size: for
// a font set in pixels, pointSizeF() is -1 and the product means nothing. A 10 pt font with factor
// 0.88 gives 8.8 pt.
QFont scaled(QFont f, qreal factor, QFont::Weight weight) {
    f.setPointSizeF(f.pointSizeF() * factor);
    f.setWeight(weight);
    return f;
}

// A palette role, not a fixed colour, so the label follows a later change of the palette.
void secondary(QLabel* label) { label->setForegroundRole(QPalette::PlaceholderText); }

}  // namespace

// The model is kept as a reference and must outlive the card. Widgets made here without a parent
// get one when their layout takes them in, and are deleted with it.
FinderConnectionCard::FinderConnectionCard(QuillmereModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    statusIcon_ = new SymbolLabel(17);
    status_ = plainLabel();
    status_->setObjectName("finderStatus");
    status_->setFont(scaled(font(), 1.0, QFont::Medium));
    layout->addWidget(symbolRow(statusIcon_, status_));

    // A connection may take several seconds while the location's host starts: it shows that work runs.
    busy_ = new QProgressBar;
    busy_->setObjectName("finderBusy");
    // Equal minimum and maximum of 0 make Qt draw a moving bar without a percentage.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedHeight(5);
    layout->addWidget(busy_);

    hint_ = plainLabel();
    secondary(hint_);
    layout->addWidget(hint_);

    auto* errorIcon = new SymbolLabel(16);
    errorIcon->setSymbol("exclamationmark.triangle", QColor(0xd7, 0x2c, 0x2c));
    error_ = plainLabel();
    error_->setObjectName("finderError");
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(0xd7, 0x2c, 0x2c));
    error_->setPalette(red);
    // The row is kept besides the label because update() hides the row: that takes the icon away
    // with the text and leaves no gap in the layout.
    errorRow_ = symbolRow(errorIcon, error_);
    layout->addWidget(errorRow_);

    auto* noticeIcon = new SymbolLabel(16);
    noticeIcon->setSymbol("info.circle", QColor(0x80, 0x84, 0x8a));
    notice_ = plainLabel();
    notice_->setObjectName("finderNotice");
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    secondary(notice_);
    noticeRow_ = symbolRow(noticeIcon, notice_);
    layout->addWidget(noticeRow_);

    // Both steps live in one container, so a single setVisible() in update() shows or hides them
    // together.
    steps_ = new QWidget;
    auto* steps = new QVBoxLayout(steps_);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(9);
    firstIcon_ = new SymbolLabel(16);
    firstTitle_ = plainLabel();
    firstTitle_->setFont(scaled(font(), 0.95, QFont::DemiBold));
    steps->addWidget(symbolRow(firstIcon_, firstTitle_));
    explanation_ = plainLabel();
    explanation_->setFont(scaled(font(), 0.88, QFont::Normal));
    secondary(explanation_);
    steps->addWidget(explanation_);
    allow_ = new QPushButton;
    allow_->setObjectName("allowPhotosAccess");
    connect(allow_, &QPushButton::clicked, this, [this] {
        // Asked at the time of the click, so a connection that has just begun blocks the request
        // even if the button still looks enabled.
        if (model_.connecting()) return;
        model_.requestPhotosAccess();
    });
    steps->addWidget(allow_, 0, Qt::AlignLeft);
    auto* secondIcon = new SymbolLabel(16);
    secondIcon->setSymbol("2.circle");
    secondTitle_ = plainLabel();
    secondTitle_->setFont(scaled(font(), 0.95, QFont::DemiBold));
    steps->addWidget(symbolRow(secondIcon, secondTitle_));
    secondText_ = plainLabel();
    secondText_->setFont(scaled(font(), 0.88, QFont::Normal));
    secondary(secondText_);
    steps->addWidget(secondText_);
    layout->addWidget(steps_);

    layout->addSpacing(4);
    // The stretch takes the spare height and keeps the action button at the bottom edge when the
    // card is taller than its content.
    layout->addStretch(1);

    action_ = new QPushButton;
    action_->setObjectName("finderAction");
    action_->setProperty("prominent", true);
    action_->setMinimumHeight(36);
    action_->setFont(scaled(font(), 1.0, QFont::DemiBold));
    action_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(action_, &QPushButton::clicked, this, &FinderConnectionCard::act);
    layout->addWidget(action_);

    // The default opener; setPrivacySettingsOpener() replaces it as a whole, including the refresh
    // passed along here.
    openPrivacySettings_ = [this] {
        openPhotosPrivacySettings(window(), [this] {
            if (!model_.connecting()) model_.refresh();
        });
    };

    // The list compiles only while all these signals have the same signature. A field newly read
    // by finderConnectionItems needs its signal added here, or the card keeps showing the old
    // value.
    for (auto signal : {&QuillmereModel::authorizationChanged, &QuillmereModel::connectedChanged,
                        &QuillmereModel::awaitingEnableChanged, &QuillmereModel::connectingChanged,
                        &QuillmereModel::catalogErrorChanged, &QuillmereModel::connectionErrorChanged,
                        &QuillmereModel::finderNoticeChanged, &QuillmereModel::registeredChanged}) {
        connect(&model_, signal, this, &FinderConnectionCard::update);
    }
    // Signals report later changes only, so the first state has to be drawn by hand.
    update();
}

// Hides QWidget::update(), so calling it on a card refreshes the content; a plain repaint needs
// the qualified base name. Optional texts are emptied as well as hidden, so no old error or notice
// stays behind in a label.
void FinderConnectionCard::update() {
    items_ = finderConnectionItems(model_);
    statusIcon_->setSymbol(items_.status.symbol, items_.statusPositive ? std::optional<QColor>(QColor(0x2f, 0xa8, 0x4f))
                                                                       : std::optional<QColor>(QColor(0x80, 0x84, 0x8a)));
    status_->setText(q(items_.status.text));
    busy_->setVisible(model_.connecting());
    hint_->setVisible(items_.hint.has_value());
    hint_->setText(q(items_.hint.value_or("")));
    errorRow_->setVisible(items_.error.has_value());
    error_->setText(q(items_.error.value_or("")));
    noticeRow_->setVisible(items_.notice.has_value());
    notice_->setText(q(items_.notice.value_or("")));

    steps_->setVisible(items_.steps.has_value());
    // Without steps their labels keep the last texts, which nobody sees because the container is
    // hidden.
    if (items_.steps) {
        const auto& s = *items_.steps;
        // A filled check mark keeps its white tick on green, in light and dark alike.
        const bool done = s.first.symbol == "checkmark.circle.fill";
        // The finished state is recognised by the symbol's name alone, so a renamed symbol in
        // finderConnectionItems would lose its green here without any compile error.
        firstIcon_->setSymbol(s.first.symbol, done ? std::optional<QColor>(QColor(0x2f, 0xa8, 0x4f)) : std::nullopt);
        firstTitle_->setText(q(s.first.text));
        explanation_->setVisible(s.explanation.has_value());
        explanation_->setText(q(s.explanation.value_or("")));
        allow_->setVisible(s.showAllowButton);
        allow_->setEnabled(s.allowButtonEnabled);
        allow_->setText(QString::fromStdString(platform::localized("Povolit přístup k Fotkám")));
        secondTitle_->setText(q(s.second.text));
        secondText_->setText(q(s.secondText));
    }

    QString title = q(items_.actionLabel.text);
    // Qt reads a single & in a button's text as the mark of a shortcut letter. Doubled, it is
    // drawn as itself: "A & B" is set as "A && B" and shows as "A & B".
    action_->setText(title.replace("&", "&&"));
    action_->setIcon(symbolIcon(items_.actionLabel.symbol, Qt::white));
    action_->setEnabled(items_.actionEnabled);
}

void FinderConnectionCard::act() {
    // Guards are read again: the state may have moved since the button was drawn.
    items_ = finderConnectionItems(model_);
    // Decided before the connecting check, so the settings can be opened even while a connection
    // runs.
    if (items_.action == FinderConnectionItems::Action::openPrivacySettings) {
        // The setter accepts an empty function, and calling one would throw
        // std::bad_function_call; this way the click does nothing.
        if (openPrivacySettings_) openPrivacySettings_();
        return;
    }
    if (model_.connecting()) return;
    model_.connectFinder(true);
}

}  // namespace quillmere
