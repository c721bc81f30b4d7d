/*
 * Formats integers and byte counts through ICU in the locale named by the environment. Both
 * formatters look the locale up again on each call, with ICU's root locale standing in for an
 * empty name. If ICU reports a failure they return plain digits instead of an error.
 */
#include "platform/core/locale_format.hpp"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <cmath>
#include <cstdlib>

namespace platform {

namespace {

icu::Locale formattingLocale() {
    const std::string name = formattingLocaleName();
    return name.empty() ? icu::Locale::getRoot() : icu::Locale(name.c_str());
}

// ICU calls do nothing once `status` holds a failure, so callers can pass one status through the
// whole chain and test it at the end.
std::string toUtf8(const icu::number::FormattedNumber& formatted, UErrorCode& status) {
    std::string out;
    formatted.toString(status).toUTF8String(out);
    return out;
}

}  // namespace

std::string formattingLocaleName() {
    // The first variable that is set and not empty decides: LC_ALL=C gives the empty name even
    // when LANG names a real locale.
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string value(v);
        if (value == "C" || value == "POSIX" || value.rfind("C.", 0) == 0) return "";
        // Cuts the encoding and modifier: cs_CZ.UTF-8 becomes cs_CZ.
        return value.substr(0, value.find_first_of(".@"));
    }
    return "";
}

std::string formatInteger(std::int64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = icu::number::NumberFormatter::withLocale(formattingLocale());
    std::string out = toUtf8(formatter.formatInt(value, status), status);
    return U_SUCCESS(status) ? out : std::to_string(value);
}

std::string formatByteCount(std::int64_t bytes) {
    struct Unit {
        icu::MeasureUnit unit;
        int fractionDigits;
    };
    const Unit units[] = {
        {icu::MeasureUnit::getByte(), 0},     {icu::MeasureUnit::getKilobyte(), 0},
        {icu::MeasureUnit::getMegabyte(), 1}, {icu::MeasureUnit::getGigabyte(), 2},
        {icu::MeasureUnit::getTerabyte(), 2}, {icu::MeasureUnit::getPetabyte(), 2},
    };
    const bool negative = bytes < 0;
    // Converted before the sign is dropped, since negating the smallest int64 would overflow.
    double magnitude = std::fabs(static_cast<double>(bytes));
    std::size_t index = 0;
    // Pick the largest unit that keeps the value at 1 or more, after rounding: 999 999 B is "1 MB",
    // not "1000 kB".
    while (index + 1 < std::size(units)) {
        // 999950 becomes 999.95 kB, which rounds to 1000 at zero digits, so it moves on to 0.99995
        // MB and prints as 1 MB. The last unit has no successor, so larger counts stay in
        // petabytes.
        const double scale = std::pow(10.0, units[index].fractionDigits);
        const double rounded = std::round(magnitude * scale) / scale;
        if (rounded < 1000.0) break;
        magnitude /= 1000.0;
        ++index;
    }
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = icu::number::NumberFormatter::withLocale(formattingLocale())
                         .unit(units[index].unit)
                         .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                         .precision(icu::number::Precision::maxFraction(units[index].fractionDigits));
    std::string out = toUtf8(formatter.formatDouble(negative ? -magnitude : magnitude, status), status);
    return U_SUCCESS(status) ? out : std::to_string(bytes) + " B";
}

}  // namespace platform
