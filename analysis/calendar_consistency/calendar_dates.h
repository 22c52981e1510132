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

#include "portal/common/iso_dates.h"

namespace quorvia::analysis {

using CalendarDate = dates::Date;

// The date reader and day arithmetic are the common ones ("YYYY-MM-DD", years 1-9999).
inline std::optional<CalendarDate> make_calendar_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  return dates::make_date(year, month, day);
}
inline std::optional<CalendarDate> read_iso_date(std::string_view text) { return dates::read_iso_date(text); }
using dates::add_days;
using dates::days_between;
using dates::iso_date_text;
// 0 for Monday up to 6 for Sunday.
int monday_weekday_index(const CalendarDate& date);
// Calendar months; the day is held to the last day of the target month.
CalendarDate add_months(const CalendarDate& date, std::int64_t months);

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
