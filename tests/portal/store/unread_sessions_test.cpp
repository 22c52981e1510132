// The table of unread sessions: a file written before its newer columns gains them with its rows
// kept; a session's failures are counted by local dates; the calendar month that listed it is
// remembered and a month that no longer lists it marks it; and the rule by which the automatic
// passes try a session that seems gone for good only every four weeks (issue 103), counted in
// local days (issue 109).
#include "portal/store/unread_sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <limits>

#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "support/local_time_zone.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;

std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class UnreadSessions : public ::testing::Test {
 protected:
  void TearDown() override { set_clock(nullptr); }
  void at(int year, int month, int day, int hour) {
    const auto when = local_time(year, month, day, hour);
    set_clock([when] { return when; });
  }
  UnreadSession row(Connection& con, std::int64_t id) {
    for (const UnreadSession& session : unread_sessions(con))
      if (session.session_id == id) return session;
    ADD_FAILURE() << "Sitzung " << id << " fehlt";
    return {};
  }
  TempProject project;
};

TEST_F(UnreadSessions, AnOlderTableGainsItsColumnsWithItsRowsKept) {
  Connection con = project.connect();
  con.execute("DROP TABLE unread_sessions");
  con.execute(
      "CREATE TABLE unread_sessions (session_id INTEGER PRIMARY KEY, url TEXT NOT NULL, reason TEXT NOT NULL, "
      "first_failed_at TEXT NOT NULL, last_failed_at TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 1, "
      "run_id INTEGER)");
  con.execute(
      "INSERT INTO unread_sessions VALUES (5003, 'u', 'HTTP-Fehler 404', '2026-01-02T10:00:00+01:00', "
      "'2026-01-05T10:00:00+01:00', 4, 7)");
  con.commit();
  // Read as it is (the desktop reads a file no writer has brought up to date yet), then brought
  // up to date: the same row.
  for (const bool updated : {false, true}) {
    SCOPED_TRACE(updated);
    if (updated) {
      ensure_unread_sessions(con);
      con.commit();
    }
    const UnreadSession session = row(con, 5003);
    EXPECT_EQ(session.attempts, 4);
    EXPECT_EQ(session.run_id, 7);
    EXPECT_EQ(session.failed_days, 1);
    EXPECT_EQ(session.calendar_month, "");
    EXPECT_EQ(session.left_calendar_at, "");
  }
  for (const char* column : {"failed_days", "calendar_month", "left_calendar_at"})
    EXPECT_TRUE(has_column(con, "unread_sessions", column)) << column;
}

// Failures are counted by the local dates they fall on; the month comes from the calendar read
// that listed the session, is kept when a later failure brings none, and is taken from the
// stored session's date for a session no calendar read listed.
TEST_F(UnreadSessions, FailedDaysAndTheMonthThatListedIt) {
  Connection con = project.connect();
  con.execute(
      "INSERT INTO sessions (id, url, session_date, first_seen_at, last_seen_at) "
      "VALUES (6001, 'u', '2026-05-12', 'x', 'x')");
  struct Step {
    int day, hour;
    std::optional<std::string> month;
    std::int64_t failed_days;
    std::string expected_month;
  };
  const Step steps[] = {
      {3, 9, "2026-04", 1, "2026-04"},      // first failure
      {3, 22, std::nullopt, 1, "2026-04"},  // later the same day, no calendar read
      {4, 0, std::nullopt, 2, "2026-04"},   // just after midnight: another day
      {9, 12, "2026-05", 3, "2026-05"},     // listed in another month now
  };
  int attempts = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.day * 100 + step.hour);
    at(2026, 3, step.day, step.hour);
    record_unread_session(con, 5003, "u", "HTTP-Fehler 404", 1, step.month);
    const UnreadSession session = row(con, 5003);
    EXPECT_EQ(session.attempts, ++attempts);
    EXPECT_EQ(session.failed_days, step.failed_days);
    EXPECT_EQ(session.calendar_month, step.expected_month);
    EXPECT_EQ(session.last_failed_at, now_iso());
  }
  record_unread_session(con, 6001, "u", "HTTP-Fehler 500", 1);
  EXPECT_EQ(row(con, 6001).calendar_month, "2026-05");
  record_unread_session(con, 6002, "u", "HTTP-Fehler 500", 1);
  EXPECT_EQ(row(con, 6002).calendar_month, "");
}

// Counts at the largest integer, or grown past it into reals (as they did in SQL before the writers
// stopped there), or planted as reals: read as the largest integer (never undefined behaviour, never
// as no count), the session then gone for good; a later failure keeps them integers at that limit.
TEST_F(UnreadSessions, CountsAtTheLargestIntegerStayThere) {
  Connection con = project.connect();
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    const char* stored;  // an SQL expression for both counts
    std::int64_t read;
    std::int64_t after_another_day;
  };
  const Case cases[] = {
      {"at the largest integer", "9223372036854775807", MAX, MAX},
      {"one past it in SQL: a real", "9223372036854775807 + 1", MAX, MAX},
      {"far past it", "1e300", MAX, MAX},
      {"a whole real", "4.0", 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    at(2026, 3, 3, 9);
    record_unread_session(con, 5003, "u", "HTTP-Fehler 404", 1);
    con.execute(std::string("UPDATE unread_sessions SET attempts = ") + c.stored + ", failed_days = " + c.stored);
    UnreadSession session = row(con, 5003);
    EXPECT_EQ(session.attempts, c.read);
    EXPECT_EQ(session.failed_days, c.read);
    EXPECT_TRUE(next_automatic_attempt(session));
    at(2026, 3, 4, 9);
    record_unread_session(con, 5003, "u", "HTTP-Fehler 404", 1);
    session = row(con, 5003);
    EXPECT_EQ(session.attempts, c.after_another_day);
    EXPECT_EQ(session.failed_days, c.after_another_day);
    EXPECT_EQ(con.scalar_text("SELECT typeof(attempts) || ' ' || typeof(failed_days) FROM unread_sessions"),
              "integer integer");
    forget_unread_session(con, 5003);
  }
}

// A calendar read of a month marks an unread session of that month it no longer lists, once; a
// read that lists it again (in any month) takes the mark away; other months leave it alone.
TEST_F(UnreadSessions, AMonthThatNoLongerListsASessionMarksIt) {
  Connection con = project.connect();
  at(2026, 3, 3, 9);
  record_unread_session(con, 5003, "u", "HTTP-Fehler 404", 1, std::string("2026-04"));
  record_unread_session(con, 5004, "u", "HTTP-Fehler 404", 1, std::string("2026-05"));
  note_calendar_month(con, "2026-05", {5004});
  EXPECT_EQ(row(con, 5003).left_calendar_at, "");
  note_calendar_month(con, "2026-04", {5001, 5002});
  const std::string marked = now_iso();
  EXPECT_EQ(row(con, 5003).left_calendar_at, marked);
  EXPECT_EQ(row(con, 5004).left_calendar_at, "");
  at(2026, 3, 10, 9);
  note_calendar_month(con, "2026-04", {});
  EXPECT_EQ(row(con, 5003).left_calendar_at, marked);  // the first time it was missed
  note_calendar_month(con, "2026-06", {5003});
  EXPECT_EQ(row(con, 5003).left_calendar_at, "");
  EXPECT_EQ(row(con, 5003).calendar_month, "2026-06");
}

// The automatic passes try a session every time until its page failed on three days or its
// calendar month no longer lists it; then from the day four weeks after the day of its last
// attempt, at whatever hour.
TEST_F(UnreadSessions, AutomaticPassesTrySessionsGoneForGoodEveryFourWeeks) {
  const test_support::LocalTimeZone berlin("Europe/Berlin");
  const std::string last = "2026-03-10T08:00:00+01:00";
  struct Case {
    const char* name;
    std::int64_t failed_days;
    std::string left_calendar_at;
    std::string now;
    std::optional<std::string> next;
    bool tried;
  };
  const Case cases[] = {
      {"failed on one day", 1, "", "2026-03-10T09:00:00+01:00", std::nullopt, true},
      {"failed on two days", 2, "", "2026-03-11T09:00:00+01:00", std::nullopt, true},
      {"failed on three days, a day later", 3, "", "2026-03-11T09:00:00+01:00", "2026-04-07", false},
      {"failed on three days, the last second before the day", 3, "", "2026-04-06T23:59:59+02:00", "2026-04-07",
       false},
      {"failed on three days, four weeks later, before the hour of its last attempt", 3, "",
       "2026-04-07T07:00:00+02:00", "2026-04-07", true},
      {"no longer in its calendar", 1, "2026-03-09T08:00:00+01:00", "2026-03-20T09:00:00+01:00", "2026-04-07", false},
      {"no longer in its calendar, the clock in another zone", 1, "x", "2026-04-06T22:30:00+00:00", "2026-04-07",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnreadSession session;
    session.session_id = 5003;
    session.last_failed_at = last;
    session.failed_days = c.failed_days;
    session.left_calendar_at = c.left_calendar_at;
    EXPECT_EQ(next_automatic_attempt(session), c.next);
    EXPECT_EQ(automatic_pass_tries(session, c.now), c.tried);
  }
}

// The rest is counted in local calendar days, as the texts name them (issue 109): the day four
// weeks after the local day of the last attempt is the first on which the automatic passes try
// the session, from its first second, around midnight, over month and year ends and the changes
// of summer time alike. Before, it was counted to the second from the last attempt's stamp, so
// the named day passed without a try when the last attempt had been late in its day, and when
// summer time had ended since, the session was tried on the evening before the named day.
TEST_F(UnreadSessions, TheRestIsCountedInLocalDays) {
  struct Case {
    const char* what;
    const char* zone;
    std::string last;
    std::string now;
    std::string next;
    bool tried;
  };
  const char* berlin = "Europe/Berlin";
  const Case cases[] = {
      {"last tried at 23:47, the named day at noon", berlin, "2026-12-20T23:47:00+01:00", "2027-01-17T12:00:00+01:00",
       "2027-01-17", true},
      {"the named day from its first second", berlin, "2026-12-20T23:47:00+01:00", "2027-01-17T00:00:00+01:00",
       "2027-01-17", true},
      {"the last second before the named day", berlin, "2026-12-20T23:47:00+01:00", "2027-01-16T23:59:59+01:00",
       "2027-01-17", false},
      {"last tried in the last second of a day", berlin, "2026-12-20T23:59:59+01:00", "2027-01-17T00:00:00+01:00",
       "2027-01-17", true},
      {"last tried in the first second of the next day", berlin, "2026-12-21T00:00:00+01:00",
       "2027-01-17T23:59:59+01:00", "2027-01-18", false},
      {"over the year's end, the day before", berlin, "2026-12-04T18:00:00+01:00", "2026-12-31T23:59:59+01:00",
       "2027-01-01", false},
      {"over the year's end, new year's day", berlin, "2026-12-04T18:00:00+01:00", "2027-01-01T00:00:00+01:00",
       "2027-01-01", true},
      {"over a month's end", berlin, "2027-01-31T21:00:00+01:00", "2027-02-28T06:00:00+01:00", "2027-02-28", true},
      {"onto a leap day", berlin, "2028-02-01T22:00:00+01:00", "2028-02-29T00:00:00+01:00", "2028-02-29", true},
      {"the named day is the one summer time begins", berlin, "2026-03-01T23:30:00+01:00",
       "2026-03-29T00:00:00+01:00", "2026-03-29", true},
      {"last tried in winter time, the named day in summer time", berlin, "2026-03-20T23:30:00+01:00",
       "2026-04-17T00:10:00+02:00", "2026-04-17", true},
      {"the named day is the one summer time ends", berlin, "2026-09-27T23:30:00+02:00", "2026-10-25T00:00:00+02:00",
       "2026-10-25", true},
      {"last tried in summer time, the evening before the named day in winter time", berlin,
       "2026-10-20T00:30:00+02:00", "2026-11-16T23:45:00+01:00", "2026-11-17", false},
      {"a stamp written under another offset counts by its local day", berlin, "2026-12-20T23:47:00-05:00",
       "2027-01-17T12:00:00+01:00", "2027-01-18", false},
      {"the clock given in another zone", berlin, "2026-12-20T23:47:00+01:00", "2027-01-16T23:30:00+00:00",
       "2027-01-17", true},
      {"a machine in another zone counts its own days", "America/New_York", "2026-12-21T03:00:00+01:00",
       "2027-01-17T00:00:00-05:00", "2027-01-17", true},
      {"a stamp with a date alone", berlin, "2026-12-20", "2027-01-17T00:00:00+01:00", "2027-01-17", true},
      {"a stamp nobody can read: due at once", berlin, "gestern", "2026-12-21T12:00:00+01:00", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test_support::LocalTimeZone zone(c.zone);
    UnreadSession session;
    session.session_id = 5003;
    session.last_failed_at = c.last;
    session.failed_days = 3;
    EXPECT_EQ(next_automatic_attempt(session), c.next);
    EXPECT_EQ(automatic_pass_tries(session, c.now), c.tried);
  }
}

}  // namespace
}  // namespace quorvia::portal
