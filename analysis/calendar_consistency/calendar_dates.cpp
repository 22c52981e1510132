// Calendar arithmetic and text windows shared by the calendar and deadline checks.
// Written dates may use digits of any script (Unicode decimal digits), so their
// values are read through the text kit's digit values rather than by subtracting '0'.
#include "analysis/calendar_consistency/calendar_dates.h"

#include <algorithm>
#include <cstdio>

#include "portal/common/text.h"

namespace quorvia::analysis {

namespace chr = std::chrono;

std::optional<CalendarDate> make_calendar_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  CalendarDate date{chr::year{static_cast<int>(year)}, chr::month{static_cast<unsigned>(month)},
                    chr::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<CalendarDate> read_iso_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  std::int64_t parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = 0; k < lengths[i]; ++k) {
      const char c = text[starts[i] + k];
      if (c < '0' || c > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  return make_calendar_date(parts[0], parts[1], parts[2]);
}

std::string iso_date_text(const CalendarDate& date) {
  const int year = static_cast<int>(date.year());
  const unsigned month = static_cast<unsigned>(date.month());
  const unsigned day = static_cast<unsigned>(date.day());
  char buffer[32];
  const char* sign = year < 0 ? "-" : "";
  std::snprintf(buffer, sizeof buffer, "%s%04d-%02u-%02u", sign, year < 0 ? -year : year, month, day);
  return buffer;
}

int monday_weekday_index(const CalendarDate& date) {
  return static_cast<int>(chr::weekday{chr::sys_days{date}}.iso_encoding()) - 1;
}

CalendarDate add_days(const CalendarDate& date, std::int64_t days) {
  return CalendarDate{chr::sys_days{date} + chr::days{days}};
}

CalendarDate add_months(const CalendarDate& date, std::int64_t months) {
  const std::int64_t index = static_cast<std::int64_t>(static_cast<int>(date.year())) * 12 +
                             (static_cast<unsigned>(date.month()) - 1) + months;
  std::int64_t year = index / 12;
  std::int64_t month0 = index % 12;
  if (month0 < 0) {
    month0 += 12;
    year -= 1;
  }
  const chr::year_month ym{chr::year{static_cast<int>(year)}, chr::month{static_cast<unsigned>(month0 + 1)}};
  const chr::day last = chr::year_month_day_last{ym.year(), chr::month_day_last{ym.month()}}.day();
  const chr::day day = date.day() > last ? last : date.day();
  return CalendarDate{ym.year(), ym.month(), day};
}

std::int64_t days_between(const CalendarDate& a, const CalendarDate& b) {
  return (chr::sys_days{b} - chr::sys_days{a}).count();
}

std::optional<std::int64_t> decimal_digits_value(std::u32string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char32_t c : digits) {
    const int digit = text::digit_value(c);
    if (digit < 0 || digit > 9) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::u32string collapsed_window(std::u32string_view text, std::size_t start, std::size_t end,
                                std::size_t radius) {
  const std::size_t from = start > radius ? start - radius : 0;
  const std::size_t to = std::min(text.size(), end + radius);
  if (from >= to) return {};
  return text::normalize_space(text.substr(from, to - from));
}

std::u32string_view chars_before(std::u32string_view text, std::size_t start, std::size_t radius) {
  start = std::min(start, text.size());
  const std::size_t from = start > radius ? start - radius : 0;
  return text.substr(from, start - from);
}

}  // namespace quorvia::analysis
