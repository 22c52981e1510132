// Calendar arithmetic and text windows shared by the calendar and deadline checks.
// Written dates may use digits of any script (Unicode decimal digits), so their
// values are read through the text kit's digit values rather than by subtracting '0'.
#include "analysis/calendar_consistency/calendar_dates.h"

#include <algorithm>

#include "portal/common/text.h"

namespace quorvia::analysis {

namespace chr = std::chrono;

int monday_weekday_index(const CalendarDate& date) {
  return static_cast<int>(chr::weekday{chr::sys_days{date}}.iso_encoding()) - 1;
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
