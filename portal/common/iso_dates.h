// Calendar dates written "YYYY-MM-DD": the one reader every layer uses, and the day
// arithmetic on what it reads. Dates are proleptic Gregorian days.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvia::dates {

using Date = std::chrono::year_month_day;

// What a reader accepts beyond a whole, exact "YYYY-MM-DD" with ASCII digits of a real
// date in the years 1 to 9999.
struct IsoDateRules {
  // Only the first ten characters must form the date; anything may follow (a time, an
  // offset). Stamps name their calendar date there, and the zone never moves it.
  bool leading = false;
  // The year 0000 passes too (the stored stamps' readers have always let it through).
  bool year_zero = false;
};

// A date when year, month and day form a real Gregorian date with the year in 1-9999
// (0-9999 with `year_zero`).
std::optional<Date> make_date(std::int64_t year, std::int64_t month, std::int64_t day, bool year_zero = false);
// Reads "YYYY-MM-DD" by `rules`; nothing for empty, malformed or impossible text.
std::optional<Date> read_iso_date(std::string_view text, IsoDateRules rules = {});
// "YYYY-MM-DD" (the year zero-padded to four digits).
std::string iso_date_text(const Date& date);
// "DD.MM.YYYY", the form in which the programs name a day to their users.
std::string german_date_text(const Date& date);
// Days since 1970-01-01 (negative before).
std::int64_t day_number(const Date& date);
Date add_days(const Date& date, std::int64_t days);
// Signed difference b - a in days.
std::int64_t days_between(const Date& a, const Date& b);

// The point in time of a stamp "YYYY-MM-DDTHH:MM:SS" (a blank in place of the "T" too) with its
// UTC offset ("+02:00", "-0130", "Z"); a stamp without an offset is read as local time, as it was
// written. Nothing for anything else, and for a time outside what the system clock can hold
// (before 1677 or after 2262), which is no time to show or reckon with.
std::optional<std::chrono::sys_seconds> read_iso_time(std::string_view text);

}  // namespace quorvia::dates
