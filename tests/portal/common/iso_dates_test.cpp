// The one date reader: what each rule set accepts, so the callers that read stamps
// (leading part, year 0000 let through) and those that read whole dates keep apart.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "portal/common/iso_dates.h"

namespace qd = quorvia::dates;

namespace {

struct Case {
  const char* text;
  // Expected "YYYY-MM-DD" under: whole text; whole text with year 0000; leading part with year 0000.
  const char* whole;
  const char* whole_year_zero;
  const char* leading_year_zero;
};

std::string shown(const std::optional<qd::Date>& date) { return date ? qd::iso_date_text(*date) : "-"; }

TEST(IsoDates, RulesTable) {
  const Case cases[] = {
      {"2024-02-29", "2024-02-29", "2024-02-29", "2024-02-29"},
      {"2023-02-29", "-", "-", "-"},                      // no leap year
      {"2024-13-01", "-", "-", "-"},                      // month out of range
      {"2024-04-31", "-", "-", "-"},                      // day out of range for April
      {"2024-00-10", "-", "-", "-"},
      {"0000-01-01", "-", "0000-01-01", "0000-01-01"},    // year zero only where allowed
      {"0001-01-01", "0001-01-01", "0001-01-01", "0001-01-01"},
      {"9999-12-31", "9999-12-31", "9999-12-31", "9999-12-31"},
      {"2024-05-01T23:30:00+02:00", "-", "-", "2024-05-01"},  // a stamp: its first ten characters
      {"2024-05-01 ", "-", "-", "2024-05-01"},
      {" 2024-05-01", "-", "-", "-"},                     // nothing may come before the date
      {"2024-5-01", "-", "-", "-"},
      {"2024/05/01", "-", "-", "-"},
      {"20240501", "-", "-", "-"},
      {"2024-05-0", "-", "-", "-"},
      {"", "-", "-", "-"},
      {"２０２４-05-01", "-", "-", "-"},                  // ASCII digits only
      {"+024-05-01", "-", "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shown(qd::read_iso_date(c.text)), c.whole);
    EXPECT_EQ(shown(qd::read_iso_date(c.text, {.year_zero = true})), c.whole_year_zero);
    EXPECT_EQ(shown(qd::read_iso_date(c.text, {.leading = true, .year_zero = true})), c.leading_year_zero);
    // Leading without year zero differs from the last column only for year 0000.
    const std::string leading = shown(qd::read_iso_date(c.text, {.leading = true}));
    EXPECT_EQ(leading, std::string(c.text).starts_with("0000") ? "-" : c.leading_year_zero);
  }
}

TEST(IsoDates, MakeDateRangeAndArithmetic) {
  EXPECT_FALSE(qd::make_date(0, 1, 1));
  EXPECT_TRUE(qd::make_date(0, 1, 1, true));
  EXPECT_FALSE(qd::make_date(10000, 1, 1, true));
  EXPECT_FALSE(qd::make_date(2024, 1, 32));
  EXPECT_FALSE(qd::make_date(-1, 1, 1, true));

  const auto a = *qd::read_iso_date("2024-02-28");
  const auto b = *qd::read_iso_date("2024-03-01");
  EXPECT_EQ(qd::days_between(a, b), 2);
  EXPECT_EQ(qd::days_between(b, a), -2);
  EXPECT_EQ(qd::iso_date_text(qd::add_days(b, -1)), "2024-02-29");
  EXPECT_EQ(qd::day_number(*qd::read_iso_date("1970-01-02")), 1);
  EXPECT_EQ(qd::day_number(*qd::read_iso_date("1969-12-31")), -1);
  EXPECT_EQ(qd::iso_date_text(*qd::make_date(5, 3, 9)), "0005-03-09");
}

TEST(IsoDates, StampsWithTheirOffsets) {
  // Seconds since the epoch, or -1 for no time.
  struct Stamp {
    const char* text;
    long long epoch;
  };
  const Stamp stamps[] = {
      {"2026-03-01T12:45:03+01:00", 1772365503}, {"2026-03-01T11:45:03Z", 1772365503},
      {"2026-03-01 12:45:03+0100", 1772365503},  {"2026-03-01T08:15:03-0330", 1772365503},
      {"2026-03-01T12:45:03.250+01", 1772365503}, {"2026-03-01T12:45", -1},
      {"2026-03-01T24:00:00+01:00", -1},          {"2026-02-30T12:00:00Z", -1},
      {"2026-03-01T12:45:03+1:00", -1},           {"2026-03-01T12:45:03 +01:00", -1},
      {"gestern", -1},                            {"", -1},
      // Only what the system clock can hold is a time (issue 97): 1677-09-21 to 2262-04-11 UTC.
      {"1677-09-21T00:12:44Z", -9223372036},      {"1677-09-21T00:12:43Z", -1},
      {"2262-04-11T23:47:16Z", 9223372036},       {"2262-04-11T23:47:17Z", -1},
      {"1012-12-16T20:57:54Z", -1},               {"9999-12-31T23:59:59+14:00", -1},
      {"0001-01-01T00:00:00", -1},
  };
  for (const Stamp& s : stamps) {
    SCOPED_TRACE(s.text);
    const auto read = qd::read_iso_time(s.text);
    EXPECT_EQ(read ? static_cast<long long>(read->time_since_epoch().count()) : -1, s.epoch);
  }
  // Without an offset the stamp is local time, as written.
  EXPECT_TRUE(qd::read_iso_time("2026-03-01T12:45:03"));
}

}  // namespace
