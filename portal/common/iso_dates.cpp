/*
 * Converts between calendar dates or timestamps and text, and does day arithmetic through serial
 * day counts. Date text is scanned digit by digit and then handed to make_date, which checks the
 * ranges and the calendar, so malformed or impossible input gives nullopt. read_iso_time takes its
 * first ten characters through read_iso_date, reads the clock and zone parts itself, and passes
 * each resulting instant through on_the_clock before returning it.
 */
#include "portal/common/iso_dates.h"

#include <cstdio>
#include <ctime>

namespace quorvia::dates {

namespace chr = std::chrono;

std::optional<Date> make_date(std::int64_t year, std::int64_t month, std::int64_t day, bool year_zero) {
  // The ranges are checked before the narrowing casts below; otherwise a 64-bit year such as
  // 4294967297 would wrap to 1 and pass as real.
  if (year < (year_zero ? 0 : 1) || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const Date date{chr::year{static_cast<int>(year)}, chr::month{static_cast<unsigned>(month)},
                  chr::day{static_cast<unsigned>(day)}};
  // ok() knows month lengths and leap years: 2023-02-29 passes the ranges above and fails here,
  // while 2024-02-29 is kept.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<Date> read_iso_date(std::string_view text, IsoDateRules rules) {
  // The fixed indexes below reach text[9], so the length has to be settled first.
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
  // The sign is written apart because %04d counts a minus within its width: year -5 becomes
  // "-0005", not "-005".
  std::snprintf(buffer, sizeof buffer, "%s%04d-%02u-%02u", year < 0 ? "-" : "", year < 0 ? -year : year,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

std::string german_date_text(const Date& date) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return buffer;
}

std::int64_t day_number(const Date& date) { return chr::sys_days{date}.time_since_epoch().count(); }

// Going through the day count carries month and year ends: 2024-02-28 plus 2 days is 2024-03-01.
Date add_days(const Date& date, std::int64_t days) { return Date{chr::sys_days{date} + chr::days{days}}; }

std::int64_t days_between(const Date& a, const Date& b) { return (chr::sys_days{b} - chr::sys_days{a}).count(); }

namespace {

// Reads `count` ASCII digits at `at`; nothing when any is no digit or the text ends.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const char c = text[at + k];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A point in time the system clock can hold (its nanoseconds reach from 1677 to 2262): every
// reader turns the result into the clock's time points, which would overflow for one outside.
std::optional<chr::sys_seconds> on_the_clock(chr::sys_seconds when) {
  using clock = chr::system_clock;
  // Rounding inward, up here and down for the latest, keeps both bounds representable in the
  // clock's finer ticks.
  const auto earliest = chr::ceil<chr::seconds>(clock::time_point::min());
  const auto latest = chr::floor<chr::seconds>(clock::time_point::max());
  if (when.time_since_epoch() < earliest.time_since_epoch() || when.time_since_epoch() > latest.time_since_epoch())
    return std::nullopt;
  return when;
}

}  // namespace

std::optional<chr::sys_seconds> read_iso_time(std::string_view text) {
  const std::optional<Date> date = read_iso_date(text, {.leading = true});
  // 19 is the length of the date, the separator and "HH:MM:SS"; checking it before the indexes
  // keeps text[16] in bounds.
  if (!date || text.size() < 19 || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  // Second 60 is let through for leap seconds; the addition below carries it, so 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::string_view zone = text.substr(19);
  if (!zone.empty() && zone.front() == '.') {  // fractions of a second are dropped
    std::size_t end = 1;
    while (end < zone.size() && zone[end] >= '0' && zone[end] <= '9') ++end;
    // A point needs at least one digit after it; ".250+02:00" leaves "+02:00" as the zone.
    if (end == 1) return std::nullopt;
    zone.remove_prefix(end);
  }
  const chr::sys_seconds wall =
      chr::sys_days{*date} + chr::hours{*hour} + chr::minutes{*minute} + chr::seconds{*second};
  if (zone.empty()) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    tm.tm_year = static_cast<int>(date->year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(date->month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(date->day()));
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // A negative value makes mktime work out itself whether summer time applies on that day.
    tm.tm_isdst = -1;
    const std::time_t local = std::mktime(&tm);
    if (local == static_cast<std::time_t>(-1)) return std::nullopt;
    return on_the_clock(chr::sys_seconds{chr::seconds{local}});
  }
  if (zone == "Z" || zone == "z") return on_the_clock(wall);
  if (zone.front() != '+' && zone.front() != '-') return std::nullopt;
  // The accepted offset forms are "+02:00", "+0200" and "+02", told apart by length; the minutes
  // start at index 4 after a colon, else at 3.
  const bool colon = zone.size() == 6 && zone[3] == ':';
  if (!colon && zone.size() != 5 && zone.size() != 3) return std::nullopt;
  const auto zone_hours = digits(zone, 1, 2);
  const auto zone_minutes = zone.size() == 3 ? std::optional<int>(0) : digits(zone, colon ? 4 : 3, 2);
  if (!zone_hours || !zone_minutes || *zone_hours > 23 || *zone_minutes > 59) return std::nullopt;
  const chr::seconds offset = chr::hours{*zone_hours} + chr::minutes{*zone_minutes};
  // A zone ahead of UTC shows a later wall time, so its offset is subtracted: 12:00:00+02:00 is
  // 10:00:00 UTC.
  return on_the_clock(zone.front() == '+' ? wall - offset : wall + offset);
}

}  // namespace quorvia::dates
