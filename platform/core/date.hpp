#pragma once
// Dates: points on the UTC time line with nanosecond precision.
#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

using Date = std::chrono::sys_time<std::chrono::nanoseconds>;

// 2001-01-01 00:00:00 UTC, the reference date of the JSON form.
inline constexpr std::chrono::sys_seconds kReferenceDate{std::chrono::seconds{978307200}};

double secondsSinceReferenceDate(Date d);
Date dateFromSecondsSinceReferenceDate(double seconds);
std::int64_t nanosecondsSinceEpoch(Date d);
Date dateFromNanosecondsSinceEpoch(std::int64_t ns);
Date now();

struct DateInterval {
    Date start;
    Date end;  // exclusive
    bool contains(Date d) const { return start <= d && d < end; }
    bool operator==(const DateInterval&) const = default;
};

// The proleptic Gregorian calendar year at UTC: [1 Jan year, 1 Jan year+1). Absent outside 1..9999.
std::optional<DateInterval> gregorianYearInterval(long long year);
// The UTC calendar year of a date.
int utcYear(Date d);

}  // namespace platform
