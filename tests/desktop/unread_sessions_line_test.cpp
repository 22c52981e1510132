// The dashboard's line of the sessions no scan could read yet (issue 103: a session gone for good
// stays named where the user sees what the project lacks, with when it was last tried), and the
// readiness check that shows it under the dashboard whichever run tried the sessions last.
#include "desktop/scan/unread_sessions_line.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <filesystem>

#include "desktop/database_check.h"
#include "desktop/portal_desktop_app.h"
#include "desktop/scan/scan_panel.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"
#include "support/local_time_zone.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::portal::UnreadSession;

namespace {

// A stamp as the scan manager writes it: local time with its offset.
std::string local_stamp(int year, int month, int day, int hour, int minute) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute)).toString(Qt::ISODate).toStdString();
}

UnreadSession session(std::int64_t id, const std::string& last, std::int64_t days = 1, const std::string& left = {}) {
  UnreadSession out;
  out.session_id = id;
  out.url = "https://portal.invalid/si0057.php?__ksinr=" + std::to_string(id);
  out.reason = "HTTP-Fehler 404 bei " + out.url;
  out.first_failed_at = local_stamp(2026, 12, 1, 8, 0);
  out.last_failed_at = last;
  out.attempts = days;
  out.failed_days = days;
  out.left_calendar_at = left;
  return out;
}

constexpr const char* CLOSING = ". Ein Vorscan oder Nachscan, den Sie starten, versucht jede erneut.";

}  // namespace

TEST(UnreadSessionsLine, NamesEachSessionWithItsLastAttemptAndWhenTheAutomaticPassesComeBack) {
  const std::string dec15 = local_stamp(2026, 12, 15, 10, 2);
  const std::string dec17 = local_stamp(2026, 12, 17, 9, 15);
  struct Case {
    const char* what;
    std::vector<UnreadSession> sessions;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"one that failed on one day",
       {session(5009, dec17)},
       std::string("Nicht lesbare Sitzungen (1): Sitzung 5009 (zuletzt versucht am 17.12.2026 09:15)") + CLOSING},
      {"one that left its calendar, beside one tried at every pass",
       {session(5007, dec15, 1, dec17), session(5009, dec17)},
       std::string("Nicht lesbare Sitzungen (2): Sitzung 5007 (zuletzt versucht am 15.12.2026 10:02; nicht mehr im "
                   "Sitzungskalender, automatische Läufe nur noch alle 4 Wochen, wieder ab 12.01.2027), Sitzung 5009 "
                   "(zuletzt versucht am 17.12.2026 09:15)") +
           CLOSING},
      {"one that failed on three days",
       {session(5011, dec15, 3)},
       std::string("Nicht lesbare Sitzungen (1): Sitzung 5011 (zuletzt versucht am 15.12.2026 10:02; an 3 Tagen nicht "
                   "lesbar, automatische Läufe nur noch alle 4 Wochen, wieder ab 12.01.2027)") +
           CLOSING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const UnreadSessionsLine line = unread_sessions_line(c.sessions);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.tip.empty(), c.sessions.empty());
  }

  // The line names ten; the tip names every one with its reason and attempts.
  std::vector<UnreadSession> many;
  for (std::int64_t id = 1; id <= 12; ++id) many.push_back(session(6000 + id, dec17, id == 1 ? 1 : 2));
  const UnreadSessionsLine line = unread_sessions_line(many);
  EXPECT_NE(line.text.find("Sitzung 6010 (zuletzt"), std::string::npos);
  EXPECT_EQ(line.text.find("Sitzung 6011"), std::string::npos);
  EXPECT_NE(line.text.find("(12): "), std::string::npos);
  EXPECT_NE(line.text.find(") und 2 weitere" + std::string(CLOSING)), std::string::npos) << line.text;
  EXPECT_EQ(std::count(line.tip.begin(), line.tip.end(), '\n'), 11);
  EXPECT_EQ(line.tip.substr(0, line.tip.find('\n')),
            "Sitzung 6001: HTTP-Fehler 404 bei https://portal.invalid/si0057.php?__ksinr=6001 (zuerst am 01.12.2026 "
            "08:00, zuletzt am 17.12.2026 09:15, in 1 Lauf an 1 Tag nicht lesbar)");
  EXPECT_NE(line.tip.find("Sitzung 6012: HTTP-Fehler 404 bei "), std::string::npos);
  EXPECT_NE(line.tip.find(", in 2 Läufen an 2 Tagen nicht lesbar)"), std::string::npos);
}

// The tip counts what its words say (before, "1 Versuch" for a page the first load asked three
// times, while the help speaks of three attempts): a pass counts one failure of a session however
// often it asked the page, so the tip counts runs, and the days the automatic passes' rule counts.
TEST(UnreadSessionsLine, TheTipCountsRunsAndDays) {
  struct Case {
    std::int64_t attempts, days;
    const char* count;
  };
  for (const Case& c : {Case{1, 1, "in 1 Lauf an 1 Tag nicht lesbar)"}, Case{3, 1, "in 3 Läufen an 1 Tag nicht lesbar)"},
                        Case{4, 3, "in 4 Läufen an 3 Tagen nicht lesbar)"}}) {
    UnreadSession unread = session(5003, local_stamp(2026, 12, 17, 9, 15), c.days);
    unread.attempts = c.attempts;
    const std::string tip = unread_sessions_line({unread}).tip;
    EXPECT_TRUE(tip.ends_with(std::string(", zuletzt am 17.12.2026 09:15, ") + c.count)) << tip;
    EXPECT_EQ(tip.find("Versuch"), std::string::npos) << tip;
  }
}

// The day the line names is the day the automatic passes try the session (issue 109): four weeks
// after the local day of its last attempt, as the line shows that attempt. Before, the line took
// the day of the same hour four weeks on, which after the end of summer time fell on the evening
// before, and named that.
TEST(UnreadSessionsLine, NamesTheDayTheAutomaticPassesTryTheSession) {
  const quorvia::test_support::LocalTimeZone berlin("Europe/Berlin");
  struct Case {
    const char* what;
    std::string last;
    const char* text;
  };
  const Case cases[] = {
      {"late on its day", "2026-12-20T23:47:00+01:00",
       "Nicht lesbare Sitzungen (1): Sitzung 5011 (zuletzt versucht am 20.12.2026 23:47; an 3 Tagen nicht lesbar, "
       "automatische Läufe nur noch alle 4 Wochen, wieder ab 17.01.2027)"},
      {"in summer time, the day four weeks on in winter time", "2026-10-20T00:30:00+02:00",
       "Nicht lesbare Sitzungen (1): Sitzung 5011 (zuletzt versucht am 20.10.2026 00:30; an 3 Tagen nicht lesbar, "
       "automatische Läufe nur noch alle 4 Wochen, wieder ab 17.11.2026)"},
      {"written under another offset: by the local day shown", "2026-12-20T23:47:00-05:00",
       "Nicht lesbare Sitzungen (1): Sitzung 5011 (zuletzt versucht am 21.12.2026 05:47; an 3 Tagen nicht lesbar, "
       "automatische Läufe nur noch alle 4 Wochen, wieder ab 18.01.2027)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unread_sessions_line({session(5011, c.last, 3)}).text, std::string(c.text) + CLOSING);
  }
}

// The readiness check reads the unread sessions with its summary: the line shows under the
// dashboard while any is unread, apart from the run's texts, and goes once they are stored.
TEST(UnreadSessionsLine, TheReadinessCheckShowsThemUnderTheDashboardUntilTheyAreStored) {
  const fs::path base = fs::temp_directory_path() / ("quorvia_unread_line_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "appdata");
  ::setenv("APPDATA", (base / "appdata").c_str(), 1);
  const fs::path root = base / "projekt";
  ::setenv("QUORVIA_HOME", root.c_str(), 1);
  fs::create_directories(root / "data");
  quorvia::portal::set_project_root(root);
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    quorvia::portal::record_unread_session(con, 5007, "https://portal.invalid/si0057.php?__ksinr=5007",
                                           "HTTP-Fehler 404", 0, "2026-11");
    quorvia::portal::record_unread_session(con, 5009, "https://portal.invalid/si0057.php?__ksinr=5009",
                                           "HTTP-Fehler 500", 0);
    // A calendar read of the month found 5007 no longer listed.
    quorvia::portal::note_calendar_month(con, "2026-11", {});
    con.commit();
  }
  AppOptions options;
  options.arm_timers = false;
  {
    PortalDesktopApp app(options);
    app.set_project_root_text(QString::fromStdString(root.string()));
    auto read_summary = [&app] {
      app.readiness().load_summary();
      return QTest::qWaitFor([&app] { return !app.readiness().summary_pending(); }, 20000);
    };
    ASSERT_TRUE(read_summary());
    const auto* label = app.window()->findChild<QLabel*>("unread_sessions");
    ASSERT_NE(label, nullptr);
    const std::string text = app.scan_panel().unread_sessions_text().toStdString();
    EXPECT_EQ(text.rfind("Nicht lesbare Sitzungen (2): Sitzung 5007 (zuletzt versucht am ", 0), 0) << text;
    EXPECT_NE(text.find("; nicht mehr im Sitzungskalender, automatische Läufe nur noch alle 4 Wochen, wieder ab "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("), Sitzung 5009 (zuletzt versucht am "), std::string::npos) << text;
    EXPECT_FALSE(label->isHidden());
    // A run's texts leave it as it is.
    app.scan_panel().set_transfer_text("Nachscan: 3 bekannte Sitzungen nachgescannt | erfolgreich beendet");
    EXPECT_EQ(app.scan_panel().unread_sessions_text().toStdString(), text);

    {
      quorvia::portal::Connection con = quorvia::portal::connect(5);
      quorvia::portal::forget_unread_session(con, 5007);
      quorvia::portal::forget_unread_session(con, 5009);
      con.commit();
    }
    ASSERT_TRUE(read_summary());
    EXPECT_TRUE(app.scan_panel().unread_sessions_text().isEmpty());
    EXPECT_TRUE(label->isHidden());
  }
  fs::remove_all(base);
}
