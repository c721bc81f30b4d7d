#pragma once
// The calendar of the photo search: Gregorian, in a locale and a time zone, breaking dates down into
// year, month and day and giving the whole day, month or year around a date. Days are local days of
// the time zone, so a day of a daylight-saving change is 23 or 25 hours long.
#include <memory>
#include <optional>
#include <string>

#include "platform/core/date.hpp"

namespace quillmere {

class SearchCalendar {
public:
    enum class Unit { day, month, year };
    struct Components {
        int year = 0;
        int month = 0;  // 1 to 12
        int day = 0;    // 1 to 31
        bool operator==(const Components&) const = default;
    };

    // An empty time zone identifier stands for the process's time zone (TZ, else /etc/localtime).
    SearchCalendar(std::string localeIdentifier, std::string timeZoneIdentifier = {});
    ~SearchCalendar();
    SearchCalendar(const SearchCalendar& other);
    SearchCalendar& operator=(const SearchCalendar& other);

    const std::string& localeIdentifier() const { return locale_; }
    // The time zone's identifier ("Europe/Prague"), as resolved when the calendar was made.
    const std::string& timeZoneIdentifier() const { return timeZone_; }

    // The start (local midnight) of the day with these components; the calendar rolls components over
    // (31 April is 1 May), so callers compare the date's components with what they asked for. Absent
    // when the date is outside the range of platform::Date.
    std::optional<platform::Date> date(int year, int month, int day) const;
    std::optional<Components> components(platform::Date date) const;
    // The whole day, month or year that holds the date.
    std::optional<platform::DateInterval> interval(Unit unit, platform::Date date) const;
    // The month's name in the calendar's locale, in its stand-alone form ("leden" in Czech).
    std::string monthName(int month) const;

private:
    struct Impl;
    std::string locale_;
    std::string timeZone_;
    std::unique_ptr<Impl> impl_;
};

// The calendar of the search window: the application's preferred localisation ("cs" unless the
// environment names another) and the process's time zone.
SearchCalendar makeSearchCalendar();

}  // namespace quillmere
