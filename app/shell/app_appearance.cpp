/*
 * Maps the appearance mode and the colour theme to stored texts, localised titles and colours, and
 * stored texts back to values. Each rawValue switch is the one table of stored texts: the
 * FromRawValue functions search it case by case, and the FromStored functions add the default. A
 * new case therefore needs both a raw value and an entry in its kAll array before it can be read
 * back. The return after each switch covers a value that is no enumerator.
 */
#include "app/shell/app_appearance.hpp"

#include "platform/core/localization.hpp"

namespace quillmere {

// These texts are what settings hold, so renaming one makes choices saved under the old text read
// as the default.
std::string_view rawValue(AppAppearance appearance) {
    switch (appearance) {
        case AppAppearance::system: return "system";
        case AppAppearance::light: return "light";
        case AppAppearance::dark: return "dark";
    }
    return "system";
}

std::optional<AppAppearance> appearanceFromRawValue(std::string_view raw) {
    // Compares with each mode's raw value in turn: "dark" matches on the third, "Dark" on none.
    for (AppAppearance a : kAllAppearances) {
        if (rawValue(a) == raw) return a;
    }
    return std::nullopt;
}

AppAppearance appearanceFromStored(const std::optional<std::string>& stored) {
    if (!stored) return AppAppearance::system;
    // An unknown text gives the same result as a missing one.
    return appearanceFromRawValue(*stored).value_or(AppAppearance::system);
}

std::string title(AppAppearance appearance) {
    switch (appearance) {
        case AppAppearance::system: return platform::localized("Dle zařízení");
        case AppAppearance::light: return platform::localized("Světlý");
        case AppAppearance::dark: return platform::localized("Tmavý");
    }
    return {};
}

std::optional<ColorScheme> colorScheme(AppAppearance appearance) {
    switch (appearance) {
        case AppAppearance::light: return ColorScheme::light;
        case AppAppearance::dark: return ColorScheme::dark;
        // Leaves the switch for the empty result below, which means no preference.
        case AppAppearance::system: break;
    }
    return std::nullopt;
}

std::string_view rawValue(AppColorTheme theme) {
    switch (theme) {
        case AppColorTheme::emerald: return "emerald";
        case AppColorTheme::blue: return "blue";
        case AppColorTheme::indigo: return "indigo";
        case AppColorTheme::graphite: return "graphite";
        case AppColorTheme::amber: return "amber";
    }
    // The same theme that colorThemeFromStored falls back to; keep the two in step.
    return "blue";
}

std::optional<AppColorTheme> colorThemeFromRawValue(std::string_view raw) {
    for (AppColorTheme t : kAllColorThemes) {
        if (rawValue(t) == raw) return t;
    }
    return std::nullopt;
}

AppColorTheme colorThemeFromStored(const std::optional<std::string>& stored) {
    if (!stored) return AppColorTheme::blue;
    return colorThemeFromRawValue(*stored).value_or(AppColorTheme::blue);
}

std::string title(AppColorTheme theme) {
    switch (theme) {
        case AppColorTheme::emerald: return platform::localized("Smaragdová");
        // The blue accent is this system's default rather than another system's own colour.
        case AppColorTheme::blue: return platform::localized("Modrá (výchozí)");
        case AppColorTheme::indigo: return platform::localized("Indigo");
        case AppColorTheme::graphite: return platform::localized("Grafitová");
        case AppColorTheme::amber: return platform::localized("Oranžová");
    }
    return {};
}

// Components are fractions of 1: blue's {0.07, 0.42, 0.85} is about 18, 107 and 217 on a scale to
// 255.
RgbColor tint(AppColorTheme theme) {
    switch (theme) {
        case AppColorTheme::emerald: return {0.02, 0.46, 0.38};
        case AppColorTheme::blue: return {0.07, 0.42, 0.85};
        case AppColorTheme::indigo: return {0.34, 0.28, 0.82};
        case AppColorTheme::graphite: return {0.32, 0.35, 0.39};
        case AppColorTheme::amber: return {0.78, 0.42, 0.06};
    }
    // Repeats blue's accent, so a change to that case belongs here too.
    return {0.07, 0.42, 0.85};
}

// Each theme runs from its darkest colour to its lightest. The additional braces are for the
// built-in array inside std::array.
std::array<RgbColor, 3> headerGradient(AppColorTheme theme) {
    switch (theme) {
        case AppColorTheme::emerald: return {{{0.03, 0.08, 0.09}, {0.06, 0.16, 0.17}, {0.08, 0.31, 0.27}}};
        case AppColorTheme::blue: return {{{0.05, 0.09, 0.18}, {0.08, 0.19, 0.38}, {0.10, 0.34, 0.65}}};
        case AppColorTheme::indigo: return {{{0.08, 0.06, 0.18}, {0.16, 0.13, 0.36}, {0.28, 0.22, 0.58}}};
        case AppColorTheme::graphite: return {{{0.09, 0.10, 0.12}, {0.16, 0.18, 0.21}, {0.25, 0.27, 0.31}}};
        case AppColorTheme::amber: return {{{0.15, 0.08, 0.04}, {0.32, 0.16, 0.06}, {0.54, 0.28, 0.08}}};
    }
    // Recurses once only, because blue has its own case above; without that case this would never
    // end.
    return headerGradient(AppColorTheme::blue);
}

// The static local makes the returned reference valid for the rest of the program. The values
// equal the emerald accent but are separate constants, so changing one leaves the other as it is.
const RgbColor& brandEmerald() {
    static const RgbColor color{0.02, 0.46, 0.38};
    return color;
}
const RgbColor& brandMint() {
    static const RgbColor color{0.62, 0.95, 0.82};
    return color;
}
const RgbColor& brandInk() {
    static const RgbColor color{0.03, 0.08, 0.09};
    return color;
}
const RgbColor& brandTeal() {
    static const RgbColor color{0.08, 0.31, 0.27};
    return color;
}

}  // namespace quillmere
