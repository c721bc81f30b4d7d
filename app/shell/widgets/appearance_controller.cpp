/*
 * Works out the light or dark scheme and the accent, and puts them on the application and on the
 * windows handed to tintWindow(). The constructor, the settings observer and the portal's signal
 * lead to update(), which compares the result with the applied state and stops when nothing
 * differs. Otherwise it stores the new state, replaces the application palette if the scheme
 * changed, restyles the tinted windows and then emits appearanceChanged(). That order matters,
 * because applyTint() builds each window's palette from the application's.
 */
#include "app/shell/widgets/appearance_controller.hpp"

#include "app/shell/widgets/card_widgets.hpp"

#include <QApplication>
#include <QMetaObject>
#include <QStyle>
#include <QStyleFactory>

namespace quillmere {

// Components and opacity are fractions from 0 to 1; an opacity of 0.17 becomes an alpha of about
// 43 of 255.
QColor toQColor(const RgbColor& color, double opacity) {
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(opacity));
}

// Highlight is left out on purpose of the shared colours: update() sets it for the application and
// applyTint() for each tinted window.
QPalette lightPalette() {
    QPalette p;
    const QColor window(0xf3, 0xf4, 0xf6), base(0xff, 0xff, 0xff), text(0x1c, 0x1e, 0x21);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0xf7, 0xf8, 0xfa));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0xfb, 0xfb, 0xfc));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x84, 0x8a));
    p.setColor(QPalette::Light, base);
    p.setColor(QPalette::Midlight, QColor(0xe4, 0xe6, 0xea));
    p.setColor(QPalette::Mid, QColor(0xc4, 0xc7, 0xcc));
    p.setColor(QPalette::Dark, QColor(0x9a, 0x9e, 0xa4));
    p.setColor(QPalette::Shadow, QColor(0x50, 0x52, 0x56));
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x12, 0x6b, 0xd9));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // The calls above fill the active, inactive and disabled groups alike, so the grey of disabled
    // text has to come after them; set earlier, it would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(0xa0, 0xa3, 0xa8));
    }
    return p;
}

// Sets the same roles as lightPalette(). A role added to just one of the two would keep Qt's
// default in the other scheme. Light and Midlight also serve as the hover and pressed fills of
// borderedButtonStyleSheet().
QPalette darkPalette() {
    QPalette p;
    const QColor window(0x1e, 0x20, 0x23), base(0x2a, 0x2c, 0x30), text(0xec, 0xed, 0xef);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x31, 0x33, 0x37));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x35, 0x37, 0x3b));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x8a, 0x8d, 0x92));
    p.setColor(QPalette::Light, QColor(0x45, 0x47, 0x4c));
    p.setColor(QPalette::Midlight, QColor(0x3a, 0x3c, 0x40));
    p.setColor(QPalette::Mid, QColor(0x2a, 0x2c, 0x2f));
    p.setColor(QPalette::Dark, QColor(0x16, 0x17, 0x19));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x5c, 0xa4, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(0x6c, 0x6f, 0x74));
    }
    return p;
}

// The store is kept by reference and used again in the destructor, so it must outlive the
// controller.
AppearanceController::AppearanceController(platform::SettingsStore& settings, bool followPortal, QObject* parent)
    : QObject(parent), settings_(settings) {
    // The platform's own palette, read before ours replaces it, is the last word on "system".
    platformIsDark_ = QApplication::palette().color(QPalette::Window).lightness() < 128;
    if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
    if (followPortal) {
        // The reader is a child of this object and goes with it. Without followPortal the pointer
        // stays null, and update() falls back to the platform's palette.
        portal_ = new platform::PortalColorSchemeReader(this);
        connect(portal_, &platform::PortalColorSchemeReader::schemeChanged, this, &AppearanceController::update);
    }
    // The observer hears of every key, hence the filter. The queued call runs update() later on
    // this object's own thread, whichever thread reported the change, and not in the middle of the
    // store's notification.
    observer_ = settings_.observe({}, [this](const std::string& key) {
        if (key != kAppearanceSettingKey && key != kColorThemeSettingKey) return;
        QMetaObject::invokeMethod(this, &AppearanceController::update, Qt::QueuedConnection);
    });
    // Applies the first state at once, so the accessors and tintWindow() work with the stored
    // choices as soon as construction ends.
    update();
}

// The observer's lambda holds this object's address, so it is removed before the object goes.
AppearanceController::~AppearanceController() { settings_.unobserve(observer_); }

void AppearanceController::update() {
    const AppAppearance appearance = appearanceFromStored(settings_.string(kAppearanceSettingKey));
    const AppColorTheme theme = colorThemeFromStored(settings_.string(kColorThemeSettingKey));
    ColorScheme scheme;
    // Order of precedence: a mode with a scheme of its own, then the portal if it has reported
    // one, then the platform's palette. With no fixed mode and a dark portal the result is dark,
    // even on a light platform palette.
    if (auto preferred = colorScheme(appearance)) {
        scheme = *preferred;
    } else if (portal_ && portal_->scheme()) {
        scheme = *portal_->scheme() == platform::PortalColorScheme::dark ? ColorScheme::dark : ColorScheme::light;
    } else {
        scheme = platformIsDark_ ? ColorScheme::dark : ColorScheme::light;
    }
    // The fields start as system, blue and light, which may equal the first computed state;
    // without applied_ the first run would then return before setting a palette.
    if (applied_ && appearance == appearance_ && theme == theme_ && scheme == scheme_) return;
    const bool schemeChanged = !applied_ || scheme != scheme_;
    appearance_ = appearance;
    theme_ = theme;
    scheme_ = scheme;
    applied_ = true;
    // A change of theme alone leaves the application palette as it is and reaches just the tinted
    // windows.
    if (schemeChanged) {
        QPalette palette = scheme == ColorScheme::dark ? darkPalette() : lightPalette();
        // Windows without a tint keep this blue Highlight whatever the theme.
        palette.setColor(QPalette::Highlight, toQColor(tint(AppColorTheme::blue)));
        QApplication::setPalette(palette);
    }
    // Windows are not owned here. One destroyed elsewhere leaves a null pointer, which must go
    // before applyTint() dereferences it.
    std::erase_if(tinted_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    for (const auto& window : tinted_) applyTint(window);
    Q_EMIT appearanceChanged();
}

void AppearanceController::tintWindow(QWidget* window) {
    tinted_.emplace_back(window);
    applyTint(window);
}

// Starts from the application's palette and not the window's own, so nothing of an earlier accent
// or scheme is carried over.
void AppearanceController::applyTint(QWidget* window) const {
    QPalette palette = QApplication::palette();
    const QColor accent = toQColor(tint(theme_));
    palette.setColor(QPalette::Highlight, accent);
    // A factor of 125 divides the colour's brightness by 1.25, so 200 becomes 160; lighter(112)
    // below multiplies it by 1.12.
    const QColor pressed = accent.darker(125);
    const QString sheet = borderedButtonStyleSheet() +
                          QString(
                              "QPushButton[prominent=\"true\"] { background-color: %1; color: white; border: none; "
                              "border-radius: 7px; padding: 8px 16px; font-weight: 600; }"
                              "QPushButton[prominent=\"true\"]:hover { background-color: %2; }"
                              "QPushButton[prominent=\"true\"]:pressed { background-color: %3; }"
                              "QPushButton[prominent=\"true\"]:disabled { background-color: rgba(%4, %5, %6, 0.42); "
                              "color: rgba(255, 255, 255, 0.62); }")
                              .arg(accent.name(), accent.lighter(112).name(), pressed.name())
                              .arg(accent.red())
                              .arg(accent.green())
                              .arg(accent.blue());
    // The sheet first: a style sheet set afterwards would take the palette back to the one it polished.
    // A window already styled is styled again, so that it and its children take the new palette.
    if (window->palette() != palette) window->setStyleSheet(QString());
    // The accent is written into the sheet's text, so a new theme makes the texts differ, while an
    // unchanged window is spared another polish.
    if (window->styleSheet() != sheet) window->setStyleSheet(sheet);
    window->setPalette(palette);
}

}  // namespace quillmere
