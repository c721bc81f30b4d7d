/*
 * Does calendar arithmetic with ICU and converts between its milliseconds, held in a double, and
 * the nanoseconds of platform::Date. The constructor sets up one Gregorian calendar as a
 * prototype, and each date calculation works on a clone of it, so the const methods leave no
 * fields set for the next call. Dates come back through toDate, which turns one that does not fit
 * into an absent value. ICU calls do nothing once the status holds a failure, so a single check
 * after several calls is enough.
 */
#include "app/search/search_calendar.hpp"

#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>

#include "platform/core/localization.hpp"

namespace quillmere {

namespace {

// platform::Date holds nanoseconds in 64 bits, about 292 years around 1970.
constexpr double kMaxMilliseconds = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 1e6 - 1;

std::optional<platform::Date> toDate(UDate ms) {
    // The limit leaves a millisecond to spare, so the multiplication by a million cannot overflow.
    if (!std::isfinite(ms) || ms > kMaxMilliseconds || ms < -kMaxMilliseconds) return std::nullopt;
    return platform::dateFromNanosecondsSinceEpoch(static_cast<std::int64_t>(ms) * 1'000'000);
}

UDate toUDate(platform::Date date) {
    const std::int64_t ns = platform::nanosecondsSinceEpoch(date);
    // Floor division, so that a date just before 1970 falls into the right millisecond.
    std::int64_t ms = ns / 1'000'000;
    // For example, -1 ns divides to 0 with remainder -1 and becomes -1 ms.
    if (ns % 1'000'000 < 0) --ms;
    return static_cast<UDate>(ms);
}

}  // namespace

struct SearchCalendar::Impl {
    std::unique_ptr<icu::Calendar> prototype;
    icu::Locale locale;

    std::unique_ptr<icu::Calendar> calendar() const { return std::unique_ptr<icu::Calendar>(prototype->clone()); }
};

SearchCalendar::SearchCalendar(std::string localeIdentifier, std::string timeZoneIdentifier)
    : locale_(std::move(localeIdentifier)), impl_(std::make_unique<Impl>()) {
    impl_->locale = icu::Locale::createCanonical(locale_.c_str());
    std::unique_ptr<icu::TimeZone> zone(
        timeZoneIdentifier.empty() ? icu::TimeZone::detectHostTimeZone()
                                   : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneIdentifier)));
    // The identifier is read before release() gives the zone to the calendar below; afterwards the
    // pointer is null.
    icu::UnicodeString zoneId;
    zone->getID(zoneId);
    zoneId.toUTF8String(timeZone_);
    UErrorCode status = U_ZERO_ERROR;
    impl_->prototype = std::make_unique<icu::GregorianCalendar>(zone.release(), impl_->locale, status);
    // A calendar that cannot be set up is replaced with one in GMT, so that the methods have a
    // prototype to clone.
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        impl_->prototype = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), status);
    }
    // Proleptic Gregorian: no Julian switch in 1582.
    static_cast<icu::GregorianCalendar*>(impl_->prototype.get())->setGregorianChange(-std::numeric_limits<double>::infinity(), status);
}

// Defined here because std::unique_ptr needs the complete Impl to delete it.
SearchCalendar::~SearchCalendar() = default;

SearchCalendar::SearchCalendar(const SearchCalendar& other)
    : locale_(other.locale_), timeZone_(other.timeZone_), impl_(std::make_unique<Impl>()) {
    impl_->locale = other.impl_->locale;
    impl_->prototype.reset(other.impl_->prototype->clone());
}

SearchCalendar& SearchCalendar::operator=(const SearchCalendar& other) {
    if (this != &other) {
        // The copy is made before anything changes, so a failed copy leaves this calendar as it
        // was; the old parts go away with the copy.
        SearchCalendar copy(other);
        std::swap(locale_, copy.locale_);
        std::swap(timeZone_, copy.timeZone_);
        std::swap(impl_, copy.impl_);
    }
    return *this;
}

std::optional<platform::Date> SearchCalendar::date(int year, int month, int day) const {
    auto cal = impl_->calendar();
    // Removes the time that the clone carries, so that minutes, seconds and milliseconds are zero.
    // ICU counts months from 0, hence the month - 1 below.
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, year);
    cal->set(UCAL_MONTH, month - 1);
    cal->set(UCAL_DATE, day);
    cal->set(UCAL_HOUR_OF_DAY, 0);
    UErrorCode status = U_ZERO_ERROR;
    const UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return toDate(ms);
}

std::optional<SearchCalendar::Components> SearchCalendar::components(platform::Date date) const {
    auto cal = impl_->calendar();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(date), status);
    Components c;
    c.year = cal->get(UCAL_EXTENDED_YEAR, status);
    c.month = cal->get(UCAL_MONTH, status) + 1;
    c.day = cal->get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    return c;
}

std::optional<platform::DateInterval> SearchCalendar::interval(Unit unit, platform::Date date) const {
    auto cal = impl_->calendar();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(date), status);
    const int year = cal->get(UCAL_EXTENDED_YEAR, status);
    const int month = cal->get(UCAL_MONTH, status);
    const int day = cal->get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    // Rebuilds the start from its parts: 15 February 2024 gives 1 February for a month and 1
    // January for a year. Starting on day 1 also means that adding a month cannot be cut short by
    // a shorter month.
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, year);
    cal->set(UCAL_MONTH, unit == Unit::year ? 0 : month);
    cal->set(UCAL_DATE, unit == Unit::day ? day : 1);
    cal->set(UCAL_HOUR_OF_DAY, 0);
    const UDate start = cal->getTime(status);
    // Adding one unit in local time keeps daylight-saving changes inside the interval.
    cal->add(unit == Unit::day ? UCAL_DATE : unit == Unit::month ? UCAL_MONTH : UCAL_EXTENDED_YEAR, 1, status);
    const UDate end = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    auto s = toDate(start);
    auto e = toDate(end);
    // One end outside the range is enough to give nothing, even when the date itself is inside.
    if (!s || !e) return std::nullopt;
    return platform::DateInterval{*s, *e};
}

std::string SearchCalendar::monthName(int month) const {
    // A number outside 1 to 12 gives an empty name; when ICU has no name for a valid month, its
    // number is returned as text.
    if (month < 1 || month > 12) return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(impl_->locale, status);
    if (U_FAILURE(status)) return std::to_string(month);
    int32_t count = 0;
    const icu::UnicodeString* names =
        symbols.getMonths(count, icu::DateFormatSymbols::STANDALONE, icu::DateFormatSymbols::WIDE);
    if (!names || month > count) return std::to_string(month);
    std::string out;
    names[month - 1].toUTF8String(out);
    return out;
}

SearchCalendar makeSearchCalendar() { return SearchCalendar(platform::preferredLocalization()); }

}  // namespace quillmere
