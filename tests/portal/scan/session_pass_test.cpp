// What the closing lines, the scheduled check and the dashboard say of when sessions left unread
// are tried again: the automatic passes try some at every pass and let others rest until a day
// (store/unread_sessions.h); a pass the user starts tries every one (before, "der nächste
// Vorscan oder Nachscan versucht sie erneut" followed sessions the next automatic pre-scan left
// for later).
#include "portal/scan/session_pass.h"

#include <gtest/gtest.h>

#include <chrono>

#include "portal/common/iso_dates.h"
#include "portal/store/settings.h"
#include "support/local_time_zone.h"

namespace quorvia::portal {
namespace {

class RetriedLaterClause : public ::testing::Test {
 protected:
  void TearDown() override { set_clock(nullptr); }
  void at(const std::string& stamp) {
    const auto when = std::chrono::system_clock::time_point(*dates::read_iso_time(stamp));
    set_clock([when] { return when; });
  }
};

// The clause counts the local days of the zone set (Europe/Berlin).
UnreadSession unread(std::int64_t id, const std::string& last, std::int64_t failed_days,
                     const std::string& left_calendar_at = {}) {
  UnreadSession session;
  session.session_id = id;
  session.last_failed_at = last;
  session.failed_days = failed_days;
  session.left_calendar_at = left_calendar_at;
  return session;
}

TEST_F(RetriedLaterClause, SaysWhenTheAutomaticPassesTryEachAgain) {
  const test_support::LocalTimeZone berlin("Europe/Berlin");
  const std::string mar10 = "2026-03-10T12:00:00+01:00";
  const std::string mar12 = "2026-03-12T12:00:00+01:00";
  const std::string users = "ein Vorscan oder Nachscan, den Sie starten, versucht sie erneut";
  const std::string next = "der nächste Vorscan oder Nachscan versucht sie erneut";
  struct Case {
    const char* what;
    std::string now;
    std::vector<UnreadSession> sessions;
    std::string clause;
  };
  const std::vector<Case> cases = {
      {"every pass tries them", "2026-03-13T12:00:00+01:00", {unread(5003, mar10, 1), unread(5007, mar12, 2)}, next},
      {"one failed on its third day",
       "2026-03-13T12:00:00+01:00",
       {unread(5003, mar10, 3)},
       users + ", ein automatischer Lauf erst ab 07.04.2026"},
      {"one rests, one is tried at every pass",
       "2026-03-13T12:00:00+01:00",
       {unread(5003, mar12, 2), unread(5007, mar10, 3)},
       users + ", ein automatischer Lauf Sitzung 5003 schon beim nächsten Mal, Sitzung 5007 erst ab 07.04.2026"},
      {"two rest until different days, the earlier first",
       "2026-03-13T12:00:00+01:00",
       {unread(5005, mar12, 1, mar12), unread(5007, mar10, 3), unread(5009, mar10, 1, mar10)},
       users + ", ein automatischer Lauf Sitzung 5007, 5009 erst ab 07.04.2026, Sitzung 5005 erst ab 09.04.2026"},
      {"its rest is over", "2026-04-08T12:00:00+02:00", {unread(5003, mar10, 3)}, next},
      {"a last attempt nobody can read: due at once", "2026-03-13T12:00:00+01:00", {unread(5003, "gestern", 3)}, next},
      {"nothing known of them", "2026-03-13T12:00:00+01:00", {}, users},
      // The day named is the day the automatic passes try them (issue 109): on it, also before
      // the hour of the last attempt, the next pass tries them; on the evening before, after
      // summer time ended since the last attempt, the day is still named.
      {"late last attempt, the day before", "2027-01-16T12:00:00+01:00",
       {unread(5003, "2026-12-20T23:47:00+01:00", 3)}, users + ", ein automatischer Lauf erst ab 17.01.2027"},
      {"late last attempt, the named day before its hour", "2027-01-17T12:00:00+01:00",
       {unread(5003, "2026-12-20T23:47:00+01:00", 3)}, next},
      {"the evening before, summer time ended since", "2026-11-16T23:45:00+01:00",
       {unread(5003, "2026-10-20T00:30:00+02:00", 3)}, users + ", ein automatischer Lauf erst ab 17.11.2026"},
      {"late last attempts on two days", "2027-01-17T12:00:00+01:00",
       {unread(5003, "2026-12-20T23:47:00+01:00", 3), unread(5005, "2026-12-21T00:01:00+01:00", 3)},
       users + ", ein automatischer Lauf Sitzung 5003 schon beim nächsten Mal, Sitzung 5005 erst ab 18.01.2027"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    at(c.now);
    EXPECT_EQ(retried_later_clause(c.sessions), c.clause);
  }
}

}  // namespace
}  // namespace quorvia::portal
