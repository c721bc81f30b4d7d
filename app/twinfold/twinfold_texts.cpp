/*
 * Turns counts and sizes into display text. localizedFormat fetches a translated pattern and fills
 * its placeholders in one pass, while managerByteCountText scales a byte count to a decimal unit
 * and has ICU write the number for the locale named by the process environment. The ICU formatters
 * sit in a mutex-guarded cache.
 */
#include "app/twinfold/twinfold_texts.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/localization.hpp"

namespace quillmere {

std::string localizedFormat(std::string_view key, std::initializer_list<TextArgument> arguments) {
    double pluralCount = 0;
    for (const auto& argument : arguments) {
        // Later counts overwrite earlier ones; with no count the form for 0 is looked up.
        if (const auto* n = std::get_if<long long>(&argument)) pluralCount = static_cast<double>(*n);
    }
    const std::string text = platform::localizedPlural(key, pluralCount);
    std::string out;
    out.reserve(text.size() + 16);
    auto next = arguments.begin();
    for (std::size_t i = 0; i < text.size();) {
        const bool isCount = text.compare(i, 4, "%lld") == 0;
        const bool isText = !isCount && text.compare(i, 2, "%@") == 0;
        // The argument's own type decides what is written, whichever placeholder it meets. Once
        // the arguments run out, further placeholders are copied as they stand.
        if ((isCount || isText) && next != arguments.end()) {
            if (const auto* n = std::get_if<long long>(&*next)) {
                out += std::to_string(*n);
            } else {
                out += std::get<std::string>(*next);
            }
            // Only the pattern is scanned, so a "%@" inside an inserted name stays literal.
            ++next;
            i += isCount ? 4 : 2;
            continue;
        }
        out += text[i++];
    }
    return out;
}

namespace {

std::string numberLocaleName() {
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            std::string value(v);
            if (value == "C" || value == "POSIX" || value.rfind("C.", 0) == 0) return "en_US_POSIX";
            // "de_DE.UTF-8" gives "de_DE"; a value without a dot or at sign is kept whole.
            return value.substr(0, value.find_first_of(".@"));
        }
    }
    return "cs_CZ";
}

// Formatters are costly to make and a listing formats thousands of sizes, so one per locale and
// fraction precision is kept.
std::string formatNumber(double value, int fractionDigits) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, std::unique_ptr<icu::number::LocalizedNumberFormatter>> cache;
    const std::string locale = numberLocaleName();
    icu::number::LocalizedNumberFormatter* formatter = nullptr;
    {
        std::lock_guard lock(mutex);
        auto& slot = cache[{locale, fractionDigits}];
        if (!slot) {
            slot = std::make_unique<icu::number::LocalizedNumberFormatter>(
                icu::number::NumberFormatter::with()
                    .precision(icu::number::Precision::maxFraction(fractionDigits))
                    .locale(icu::Locale(locale.c_str())));
        }
        // Usable after the lock ends: entries are never removed, and the formatter stays put on
        // the heap when the map grows.
        formatter = slot.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString formatted = formatter->formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) return std::to_string(static_cast<long long>(value));
    std::string out;
    formatted.toUTF8String(out);
    return out;
}

}  // namespace

std::string managerByteCountText(std::int64_t bytes) {
    if (bytes < 0) bytes = 0;
    if (bytes < 1000) return formatNumber(static_cast<double>(bytes), 0) + " B";
    static constexpr const char* units[] = {"kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    // At 999,950,000 bytes the value is 999.95 MB, which one decimal would round to 1000; another
    // division gives 0.99995 and prints 1 GB. PB is the last unit, so larger values just grow.
    while (value >= 999.95 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    // As a file manager shows them: whole kilobytes, one decimal of megabytes, two of larger units.
    const int digits = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    return formatNumber(value, digits) + " " + units[unit];
}

}  // namespace quillmere
