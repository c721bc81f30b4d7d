#pragma once
// The two appearance choices that every window shares: the appearance mode (follow the system, light
// or dark) and the colour theme with its accent colour and header gradient, plus the fixed brand
// colours drawn beside the theme. Stored under "quillmere.appearance" and "quillmere.colorTheme" as
// their raw values; a stored text that names no case reads as the default, never as a failure.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

inline constexpr std::string_view kAppearanceSettingKey = "quillmere.appearance";
inline constexpr std::string_view kColorThemeSettingKey = "quillmere.colorTheme";

// An sRGB colour with components between 0 and 1, opaque.
struct RgbColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const RgbColor&) const = default;
};

enum class ColorScheme { light, dark };

enum class AppAppearance { system, light, dark };

inline constexpr std::array<AppAppearance, 3> kAllAppearances = {AppAppearance::system, AppAppearance::light,
                                                                 AppAppearance::dark};

std::string_view rawValue(AppAppearance appearance);
// Exact, case-sensitive match of a raw value.
std::optional<AppAppearance> appearanceFromRawValue(std::string_view raw);
// The stored choice: `system` when the text is missing or names no mode.
AppAppearance appearanceFromStored(const std::optional<std::string>& stored);
// The localised title ("Dle zařízení", "Světlý", "Tmavý").
std::string title(AppAppearance appearance);
// The preferred scheme; none for `system`, so the window follows the system.
std::optional<ColorScheme> colorScheme(AppAppearance appearance);

enum class AppColorTheme { emerald, blue, indigo, graphite, amber };

inline constexpr std::array<AppColorTheme, 5> kAllColorThemes = {
    AppColorTheme::emerald, AppColorTheme::blue, AppColorTheme::indigo, AppColorTheme::graphite, AppColorTheme::amber};

std::string_view rawValue(AppColorTheme theme);
std::optional<AppColorTheme> colorThemeFromRawValue(std::string_view raw);
// The stored choice: `blue` when the text is missing or names no theme.
AppColorTheme colorThemeFromStored(const std::optional<std::string>& stored);
std::string title(AppColorTheme theme);
// The accent colour.
RgbColor tint(AppColorTheme theme);
// The three colours of the window headers, in order; callers choose the direction.
std::array<RgbColor, 3> headerGradient(AppColorTheme theme);

// Fixed colours used beside the theme.
const RgbColor& brandEmerald();
const RgbColor& brandMint();
const RgbColor& brandInk();
const RgbColor& brandTeal();

}  // namespace quillmere
