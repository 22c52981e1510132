// Calendar arithmetic and text windows shared by the calendar and deadline checks.
// Dates are proleptic Gregorian days of the years 1 to 9999 (what a written date
// can name); windows cut UTF-32 text by characters and collapse white space.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvia::analysis {

using CalendarDate = std::chrono::year_month_day;

// A date when year (1-9999), month and day form a real Gregorian date.
std::optional<CalendarDate> make_calendar_date(std::int64_t year, std::int64_t month, std::int64_t day);
// Reads "YYYY-MM-DD"; nothing for empty, malformed or impossible text.
std::optional<CalendarDate> read_iso_date(std::string_view text);
// "YYYY-MM-DD" (the year zero-padded to four digits).
std::string iso_date_text(const CalendarDate& date);
// 0 for Monday up to 6 for Sunday.
int monday_weekday_index(const CalendarDate& date);
CalendarDate add_days(const CalendarDate& date, std::int64_t days);
// Calendar months; the day is held to the last day of the target month.
CalendarDate add_months(const CalendarDate& date, std::int64_t months);
// Signed difference b - a in days.
std::int64_t days_between(const CalendarDate& a, const CalendarDate& b);

// Value of a run of Unicode decimal digits (any script); nothing when a
// character is no decimal digit or the run is empty or too long to matter.
std::optional<std::int64_t> decimal_digits_value(std::u32string_view digits);

// text[start - radius : end + radius], clipped to the text, white space runs made
// one blank, ends trimmed.
std::u32string collapsed_window(std::u32string_view text, std::size_t start, std::size_t end,
                                std::size_t radius);
// text[start - radius : start] as it stands (clipped at the text's beginning).
std::u32string_view chars_before(std::u32string_view text, std::size_t start, std::size_t radius);

}  // namespace quorvia::analysis
