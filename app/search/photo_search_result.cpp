/*
 * Turns one search hit into the localized texts shown for it, and converts the reveal error to and
 * from the general platform error. detailText gathers the pieces, calling durationText, dateText
 * and byteCountText, and leaves out what the hit lacks. Durations and byte counts meet in
 * formatMeasures, where ICU writes the numbers with their units. The locale is read from the
 * environment again for each formatted text, through formattingLocale, so no format is kept
 * between calls.
 */
#include "app/search/photo_search_result.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

icu::Locale currentLocale() { return icu::Locale::createCanonical(formattingLocale().c_str()); }

// An ICU measure format of numbers with a fixed count of fraction digits.
std::string formatMeasures(const std::vector<std::pair<double, icu::MeasureUnit*>>& parts, int fractionDigits) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = currentLocale();
    std::unique_ptr<icu::NumberFormat> number(icu::NumberFormat::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    // Equal minimum and maximum fix the digit count: with two digits, 1.5 keeps a trailing zero
    // and is written as 1.50 in the locale's notation.
    number->setMinimumFractionDigits(fractionDigits);
    number->setMaximumFractionDigits(fractionDigits);
    number->setGroupingUsed(true);
    // The measure format adopts the number format, hence release(); leaving it in the unique_ptr
    // too would free it twice.
    icu::MeasureFormat format(locale, UMEASFMT_WIDTH_SHORT, number.release(), status);
    if (U_FAILURE(status)) return {};
    std::vector<icu::Measure> measures;
    measures.reserve(parts.size());
    for (const auto& [value, unit] : parts) {
        // A Measure takes ownership of its unit, so a pointer in `parts` may serve one Measure and
        // must not be deleted by the caller.
        measures.emplace_back(icu::Formattable(value), unit, status);
    }
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    icu::FieldPosition pos;
    format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), out, pos, status);
    if (U_FAILURE(status)) return {};
    return utf8(out);
}

}  // namespace

// An unset or empty variable, or one naming the C locale, passes the turn to the next. With
// LC_ALL=C.UTF-8, LC_TIME unset and LANG=de_DE.UTF-8 the result is de_DE.
std::string formattingLocale() {
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string value(v);
        if (value == "C" || value == "POSIX" || value.rfind("C.", 0) == 0) continue;
        // Cuts off the encoding and the modifier; with neither present, find_first_of gives npos
        // and substr keeps the whole value.
        return value.substr(0, value.find_first_of(".@"));
    }
    return "cs_CZ";
}

std::optional<std::string> durationText(const PhotoSearchResult& result) {
    // The finite check has to precede llround, whose result is unspecified for NaN and infinity.
    if (!result.duration || !std::isfinite(*result.duration) || *result.duration <= 0) return std::nullopt;
    // Rounding the total before the split lets a carry reach the larger units: 59.6 becomes 60, so
    // 1 minute and no seconds, while 3675 gives 1 hour, 1 minute and 15 seconds.
    const auto total = static_cast<long long>(std::llround(*result.duration));
    const long long hours = total / 3600;
    const long long minutes = total % 3600 / 60;
    const long long seconds = total % 60;
    UErrorCode status = U_ZERO_ERROR;
    std::vector<std::pair<double, icu::MeasureUnit*>> parts;
    if (hours) parts.emplace_back(static_cast<double>(hours), icu::MeasureUnit::createHour(status));
    if (minutes) parts.emplace_back(static_cast<double>(minutes), icu::MeasureUnit::createMinute(status));
    // Under half a second rounds to no whole unit; it still reads as a span of zero seconds.
    if (seconds || parts.empty()) parts.emplace_back(static_cast<double>(seconds), icu::MeasureUnit::createSecond(status));
    if (U_FAILURE(status)) return std::nullopt;
    return formatMeasures(parts, 0);
}

std::string dateText(const PhotoSearchResult& result, platform::Date date) {
    const icu::Locale locale = currentLocale();
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    std::string text;
    if (format) {
        // The format owns the zone from here on. The host's zone decides on which calendar day the
        // instant falls.
        format->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
        // ICU counts dates in milliseconds since 1970; the integer division drops what is left
        // below one millisecond.
        const double ms = static_cast<double>(platform::nanosecondsSinceEpoch(date) / 1'000'000);
        icu::UnicodeString out;
        format->format(ms, out);
        text = utf8(out);
    }
    if (result.dateLabel) return *result.dateLabel + " " + text;
    return text;
}

std::string byteCountText(std::int64_t bytes) {
    UErrorCode status = U_ZERO_ERROR;
    // Decimal units; like the file style, kilobytes without fraction, megabytes with one digit and
    // larger units with two.
    double value = static_cast<double>(bytes);
    int step = 0;
    // Compares the magnitude, so a negative count scales the same way. 2,500,000 takes two steps
    // to 2.5 and becomes megabytes with one digit; the limit of four steps keeps still larger
    // values in terabytes.
    while (std::fabs(value) >= 1000 && step < 4) {
        value /= 1000;
        ++step;
    }
    icu::MeasureUnit* unit = nullptr;
    int digits = 0;
    switch (step) {
        case 0: unit = icu::MeasureUnit::createByte(status); break;
        case 1: unit = icu::MeasureUnit::createKilobyte(status); break;
        case 2: unit = icu::MeasureUnit::createMegabyte(status); digits = 1; break;
        case 3: unit = icu::MeasureUnit::createGigabyte(status); digits = 2; break;
        default: unit = icu::MeasureUnit::createTerabyte(status); digits = 2; break;
    }
    // Without a unit the bare byte count is still shown.
    if (U_FAILURE(status)) return std::to_string(bytes);
    return formatMeasures({{value, unit}}, digits);
}

std::string detailText(const PhotoSearchResult& r) {
    std::vector<std::string> parts;
    parts.push_back(platform::localized(r.media == SearchMedia::video ? "Video" : "Fotografie"));
    if (r.fileFormat) parts.push_back(*r.fileFormat);
    if (r.width > 0 && r.height > 0) {
        // Plain digits whatever the locale: a pixel size is no quantity to group.
        parts.push_back(std::to_string(r.width) + " \u00D7 " + std::to_string(r.height) + " px");
    }
    if (auto d = durationText(r)) parts.push_back(*d);
    if (r.date) parts.push_back(dateText(r, *r.date));
    if (r.size) parts.push_back(byteCountText(*r.size));
    if (r.point) parts.push_back(platform::localized("S polohou"));
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += " \u00B7 ";
        out += p;
    }
    return out;
}

std::string errorDescription(SearchFinderRevealError error) {
    switch (error) {
        case SearchFinderRevealError::notConnected:
            return platform::localized(
                "Nejdřív v hlavním okně připoj Quillmere k Finderu. Pokud Finder nabídne Povolit, potvrď ho.");
        case SearchFinderRevealError::selectionFailed:
            return platform::localized(
                "Finder zatím nedokázal vybrat tuto položku. Otevři umístění Quillmere v části Umístění a zkus to znovu.");
    }
    // Reached only by a value outside the enumerators, for instance one cast from an integer.
    return {};
}

// The enumerator's number becomes the error code, 0 for notConnected and 1 for selectionFailed.
// searchFinderRevealError compares with these literals, so a reordered enum must be matched there.
platform::Error makeError(SearchFinderRevealError error) {
    return platform::Error{std::string(kSearchFinderRevealErrorDomain), static_cast<long>(error), errorDescription(error), {}};
}

// The domain is checked first because another domain may use 0 and 1 for its own errors. An
// unknown code in the right domain gives no value.
std::optional<SearchFinderRevealError> searchFinderRevealError(const platform::Error& error) {
    if (error.domain != kSearchFinderRevealErrorDomain) return std::nullopt;
    if (error.code == 0) return SearchFinderRevealError::notConnected;
    if (error.code == 1) return SearchFinderRevealError::selectionFailed;
    return std::nullopt;
}

}  // namespace quillmere
