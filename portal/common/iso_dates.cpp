#include "portal/common/iso_dates.h"

#include <cstdio>

namespace quorvia::dates {

namespace chr = std::chrono;

std::optional<Date> make_date(std::int64_t year, std::int64_t month, std::int64_t day, bool year_zero) {
  if (year < (year_zero ? 0 : 1) || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const Date date{chr::year{static_cast<int>(year)}, chr::month{static_cast<unsigned>(month)},
                  chr::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<Date> read_iso_date(std::string_view text, IsoDateRules rules) {
  if (rules.leading ? text.size() < 10 : text.size() != 10) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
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
  return make_date(parts[0], parts[1], parts[2], rules.year_zero);
}

std::string iso_date_text(const Date& date) {
  const int year = static_cast<int>(date.year());
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%04d-%02u-%02u", year < 0 ? "-" : "", year < 0 ? -year : year,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

std::int64_t day_number(const Date& date) { return chr::sys_days{date}.time_since_epoch().count(); }

Date add_days(const Date& date, std::int64_t days) { return Date{chr::sys_days{date} + chr::days{days}}; }

std::int64_t days_between(const Date& a, const Date& b) { return (chr::sys_days{b} - chr::sys_days{a}).count(); }

}  // namespace quorvia::dates
