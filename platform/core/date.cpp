#include "platform/core/date.hpp"

#include <cmath>

namespace platform {

using namespace std::chrono;

double secondsSinceReferenceDate(Date d) {
    const auto ns = (d - time_point_cast<nanoseconds>(kReferenceDate)).count();
    // Split into whole seconds and the rest so that large values keep their fraction.
    const auto whole = ns / 1'000'000'000;
    const auto rest = ns % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

Date dateFromSecondsSinceReferenceDate(double seconds) {
    if (!std::isfinite(seconds)) return Date{time_point_cast<nanoseconds>(kReferenceDate)};
    const double whole = std::floor(seconds);
    const double frac = seconds - whole;
    // Clamp to what nanoseconds in 64 bits can hold (about ±292 years around 1970); the reference date
    // itself lies 978307200 s after 1970, which the upper bound leaves room for.
    const double lowest = -9.0e9;
    const double highest = 9.2e9 - 978307200.0;
    const double w = std::fmax(lowest, std::fmin(highest, whole));
    auto ns = static_cast<std::int64_t>(w) * 1'000'000'000 + static_cast<std::int64_t>(std::llround(frac * 1e9));
    return time_point_cast<nanoseconds>(kReferenceDate) + nanoseconds(ns);
}

std::int64_t nanosecondsSinceEpoch(Date d) { return d.time_since_epoch().count(); }

Date dateFromNanosecondsSinceEpoch(std::int64_t ns) { return Date{nanoseconds(ns)}; }

Date now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::optional<DateInterval> gregorianYearInterval(long long year) {
    if (year < 1 || year > 9999) return std::nullopt;
    const auto startDay = sys_days{std::chrono::year{static_cast<int>(year)} / January / 1};
    const auto endDay = sys_days{std::chrono::year{static_cast<int>(year + 1)} / January / 1};
    // Years far from 1970 do not fit nanoseconds in 64 bits; such dates saturate rather than wrap.
    auto toDate = [](sys_days day) -> Date {
        const auto secs = duration_cast<seconds>(day.time_since_epoch()).count();
        constexpr std::int64_t maxSecs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
        if (secs > maxSecs) return Date::max();
        if (secs < -maxSecs) return Date::min();
        return Date{nanoseconds(secs * 1'000'000'000)};
    };
    return DateInterval{toDate(startDay), toDate(endDay)};
}

int utcYear(Date d) {
    const auto day = floor<days>(d);
    return static_cast<int>(year_month_day{sys_days{day}}.year());
}

}  // namespace platform
