#pragma once
// Applies the two appearance choices to the whole application and to each tinted window: the Fusion
// style with this application's own light or dark palette (the stored mode, or for "system" the
// portal's colour scheme, else the lightness of the platform's palette), and the theme's accent as a
// window's Highlight colour and the colour of its prominent buttons. Follows changes of the stored
// settings (from the settings window or another process) and of the portal while it runs.
#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "app/shell/app_appearance.hpp"
#include "platform/desktop/portal_color_scheme.hpp"
#include "platform/desktop/settings_store.hpp"

namespace quillmere {

QColor toQColor(const RgbColor& color, double opacity = 1.0);

// The application's palettes.
QPalette lightPalette();
QPalette darkPalette();

class AppearanceController : public QObject {
    Q_OBJECT

public:
    // Reads the portal only when `followPortal` is set (tests leave it off).
    AppearanceController(platform::SettingsStore& settings, bool followPortal = true, QObject* parent = nullptr);
    ~AppearanceController() override;

    AppAppearance appearance() const { return appearance_; }
    AppColorTheme theme() const { return theme_; }
    // The scheme in effect after following the system.
    ColorScheme scheme() const { return scheme_; }

    // Gives the window the theme's tint now and whenever the theme changes; the window's property
    // "prominent" buttons take the accent.
    void tintWindow(QWidget* window);

    // Reads the settings again and applies them (the observers call it on the main thread).
    void update();

Q_SIGNALS:
    void appearanceChanged();

private:
    void applyTint(QWidget* window) const;

    platform::SettingsStore& settings_;
    platform::SettingsStore::ObserverId observer_ = 0;
    platform::PortalColorSchemeReader* portal_ = nullptr;
    bool platformIsDark_ = false;
    AppAppearance appearance_ = AppAppearance::system;
    AppColorTheme theme_ = AppColorTheme::blue;
    ColorScheme scheme_ = ColorScheme::light;
    std::vector<QPointer<QWidget>> tinted_;
    bool applied_ = false;
};

}  // namespace quillmere
