// Pre-scan and rescans in process against a generated fixture portal, with the clock
// set to a chosen day and the analyses replaced by recorders: targets, calendar months,
// printed lines, the state file, the scan runs, and the three rescan scopes.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "portal/common/stop_request.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/scraper/http.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"
#include "scan_manager/command_line.h"
#include "scan_manager/progress_lines.h"
#include "scan_manager/rescans.h"
#include "support/fixture_portal.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

Date day(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, std::chrono::day{d}}; }

void set_today(int y, unsigned m, unsigned d) {
  const auto noon = sys_days{day(y, m, d)} + hours{12};
  portal::set_clock([noon] { return noon; });
}

void add_session(portal::Connection& con, std::int64_t id, const std::string& date) {
  con.execute("INSERT INTO sessions (id, url, session_date, first_seen_at, last_seen_at) VALUES (?, ?, ?, 't', 't')",
              {static_cast<long long>(id), "si0057.php?__ksinr=" + std::to_string(id), date});
  con.commit();
}

TEST(PrescanTargets, StoredDatesAndDiscoveredIds) {
  test_support::TempProject project;
  portal::Connection con = project.connect();
  add_session(con, 1, "2024-01-20");  // today, no longer in the calendar
  add_session(con, 2, "2024-01-19");  // yesterday, discovered
  add_session(con, 3, "");            // undated, discovered
  add_session(con, 4, "garbage");     // unreadable, discovered
  add_session(con, 5, "2024-02-01");  // future, not discovered
  add_session(con, 7, "garbage");     // not discovered; as text it sorts after every ISO date
  add_session(con, 8, "");            // undated, not discovered
  add_session(con, 9, "2023-12-01");  // past, not discovered
  EXPECT_EQ(prescan_target_ids(con, {2, 3, 4, 6}, day(2024, 1, 20)), (std::vector<std::int64_t>{1, 3, 4, 5, 6, 7}));
}

// A session whose page a run could not read is a target of every later pre-scan until it is
// stored, whatever its date, and whether or not an earlier read stored it.
TEST(PrescanTargets, SessionsWhosePageWasUnreadAreTriedAgain) {
  test_support::TempProject project;
  portal::Connection con = project.connect();
  add_session(con, 2, "2023-12-01");  // past, stored, its page failed at the last rescan
  add_session(con, 5, "2024-02-01");  // future
  portal::record_unread_session(con, 2, "si0057.php?__ksinr=2", "HTTP-Fehler 500", 1);
  portal::record_unread_session(con, 3, "si0057.php?__ksinr=3", "HTTP-Fehler 404", 1);  // never stored
  con.commit();
  EXPECT_EQ(prescan_target_ids(con, {}, day(2024, 1, 20)), (std::vector<std::int64_t>{2, 3, 5}));
}

struct Recorder {
  std::vector<std::string> calls;
  std::int64_t report_run = 0;
  std::string report_folder;
  std::vector<std::int64_t> report_ids;
  bool fail_votes = false;

  FlowSteps steps() {
    FlowSteps s = default_flow_steps();
    s.logical_checks = [this](portal::Connection&, const std::string&, const portal::Progress& progress) {
      calls.push_back("logic");
      if (progress) progress(100, 100, "Prüfergebnisse sind gespeichert.");
      return std::int64_t{2};
    };
    s.vote_rebuild = [this](portal::Connection&, const std::string&) -> std::int64_t {
      calls.push_back("votes");
      if (fail_votes) throw std::runtime_error("Abstimmungen nicht lesbar.");
      return 7;
    };
    s.completeness_report = [this](portal::Connection&, const std::string& folder, std::int64_t run_id,
                                   const std::vector<std::int64_t>& ids, const std::string&) {
      calls.push_back("report");
      report_run = run_id;
      report_folder = folder;
      report_ids = ids;
      return CompletenessSummary{static_cast<std::int64_t>(ids.size()), 10, 1, 1};
    };
    return s;
  }
};

// Twelve sessions, ids 1000 to 1011, from 8 January to 9 February 2025 (the hand-written
// pages beside them keep to 2024).
class Rescans : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    quorvia::testing::FixturePortal::Options options;
    options.generate = 12;
    options.start_year = 2025;
    portal_ = new quorvia::testing::FixturePortal(options);
  }
  static void TearDownTestSuite() {
    delete portal_;
    portal_ = nullptr;
  }
  static inline quorvia::testing::FixturePortal* portal_ = nullptr;

  test_support::TempProject project;
  Recorder recorder;
  std::string out, err;
  int code = 0;

  void SetUp() override {
    portal_->reset();
    project.connect().close();
    portal::set_sleep_function([](double) {});  // no retry pauses against the fixture
  }
  void TearDown() override {
    portal::set_clock(nullptr);
    portal::set_sleep_function(nullptr);
  }

  void run(std::vector<std::string> argv) {
    argv.insert(argv.begin() + 1, {"--project-root", project.root().string()});
    const ManagerArgs args = parse_manager_args(argv);
    std::stringstream o, e;
    auto* old_out = std::cout.rdbuf(o.rdbuf());
    auto* old_err = std::cerr.rdbuf(e.rdbuf());
    try {
      code = args.command == "prescan" ? managed_prescan(args, recorder.steps()) : managed_rescan(args, recorder.steps());
    } catch (const ExitRequest& failure) {
      code = failure.code();
    }
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    out = o.str();
    err = e.str();
  }
  bool has_line(const std::string& line) const {
    for (const auto& l : text::splitlines(out))
      if (l == line) return true;
    return false;
  }
  std::vector<std::string> lines_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& l : text::splitlines(out))
      if (text::starts_with(l, prefix)) found.push_back(l);
    return found;
  }
  std::size_t calendar_requests() const {
    std::size_t n = 0;
    for (const auto& request : portal_->requests())
      if (request.url.find("si0040.php") != std::string::npos) ++n;
    return n;
  }
  std::vector<std::string> runs() {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    std::vector<std::string> rows;
    for (const auto& row : con.query("SELECT mode, status, note FROM scrape_runs ORDER BY id"))
      rows.push_back(row.str("mode") + "|" + row.str("status") + "|" + row.str("note"));
    return rows;
  }
};

TEST_F(Rescans, PrescanInJanuaryReadsTwentyFourMonthsAndWritesItsState) {
  {
    portal::Connection con = project.connect();
    for (int id = 1000; id <= 1008; ++id) add_session(con, id, "2000-01-01");
  }
  set_today(2025, 1, 20);
  run({"prescan", "--delay", "0", "--quiet", "--progress-every", "25", "--no-download-docs"});
  ASSERT_EQ(code, 0) << err << out;
  EXPECT_EQ(calendar_requests(), 24u);
  EXPECT_TRUE(has_line("Zukunftskalender geprueft: 2025-01 bis 2026-12; 12 Kalendereintraege, 3 neue und 3 zu "
                       "pruefende Sitzung(en)."))
      << out;
  EXPECT_EQ(lines_starting("Vorscan Sitzung:"),
            (std::vector<std::string>{"Vorscan Sitzung: 1/3 session_id=1009", "Vorscan Sitzung: 3/3 session_id=1011"}));
  EXPECT_TRUE(has_line("Logikprüfung: 100/100 Prüfergebnisse sind gespeichert."));
  EXPECT_TRUE(has_line("Logische Widersprüche aktualisiert: 2 neue Befunde."));
  ASSERT_EQ(lines_starting("Vorscan fertig:").size(), 1u);
  EXPECT_TRUE(text::starts_with(lines_starting("Vorscan fertig:")[0], "Vorscan fertig: Sitzungen=3, neu=3, Dokumente neu="));

  const std::string state = files::read_file(project.path("data/prescan_state.json"));
  EXPECT_NE(state.back(), '\n');
  const auto keys = text::splitlines(state);
  ASSERT_EQ(keys.size(), 9u) << state;
  EXPECT_EQ(keys[1], "  \"last_success_date\": \"2025-01-20\",");
  const std::vector<std::string> order = {"last_success_at", "calendar_sessions", "scanned_sessions", "new_sessions",
                                          "new_documents", "new_appearances"};
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_TRUE(text::starts_with(keys[i + 2], "  \"" + order[i] + "\": ")) << keys[i + 2];
  EXPECT_EQ(keys[3], "  \"calendar_sessions\": 12,");
  EXPECT_EQ(keys[4], "  \"scanned_sessions\": 3,");
  const auto rows = runs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(text::starts_with(rows[0], "prescan|ok|3 Zukunftssitzungen geprueft; 3 Sitzungen, ")) << rows[0];

  // Without --quiet every target gets its line; in December 13 months are read.
  portal_->clear_log();
  set_today(2025, 12, 3);
  run({"prescan", "--delay", "0", "--no-download-docs"});
  ASSERT_EQ(code, 0) << err;
  EXPECT_EQ(calendar_requests(), 13u);
  EXPECT_TRUE(has_line("Zukunftskalender geprueft: 2025-12 bis 2026-12; 0 Kalendereintraege, 0 neue und 0 zu "
                       "pruefende Sitzung(en)."));
  EXPECT_EQ(text::splitlines(files::read_file(project.path("data/prescan_state.json")))[1],
            "  \"last_success_date\": \"2025-12-03\",");
}

TEST_F(Rescans, FailedPrescanLeavesTheStateFileAndClosesItsRun) {
  fs::create_directories(project.path("data"));
  const std::string previous = "{\n  \"last_success_date\": \"2025-01-01\"\n}";
  files::atomic_write(project.path("data/prescan_state.json"), previous);
  set_today(2025, 1, 20);
  portal_->set_fault("si0040.php", quorvia::testing::FixtureFault{500});
  run({"rescan", "--delay", "0", "--status-every", "60"});
  EXPECT_EQ(code, 1);
  // The ticker's end line comes on the way out of the failure too.
  EXPECT_EQ(lines_starting("Statusmeldung").size(), 1u);
  ASSERT_FALSE(text::splitlines(out).empty());
  EXPECT_NE(text::splitlines(out).back().find(" | Nachscan Ende: "), std::string::npos) << out;
  EXPECT_EQ(files::read_file(project.path("data/prescan_state.json")), previous);
  const auto rows = runs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(text::starts_with(rows[0], "prescan|error|")) << rows[0];
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_NE(err, "");

}

// The window's "Nachscan" tries again, in its pre-scan, the sessions earlier runs could not read:
// one whose page answers now is stored and no longer unread; one that still fails is skipped
// again, named in the notes, and the rescan and its pre-scan end "ok" (the state file too, so the
// daily pre-scan is not started again for it) (issue 100).
TEST_F(Rescans, ThePrescanOfARescanTriesUnreadSessionsAgain) {
  {
    portal::Connection con = project.connect();
    const std::vector<std::string> dates = {"2025-01-08", "2025-01-10", "2025-01-13", "2025-01-17",
                                            "2025-01-19", "2025-01-22", "2025-01-26", "2025-01-28",
                                            "2025-01-31", "2025-02-04", "2025-02-06", "2025-02-09"};
    for (int i = 0; i < 12; ++i)
      if (i != 3) add_session(con, 1000 + i, dates[static_cast<std::size_t>(i)]);
    portal::record_unread_session(con, 1003, portal_->url("si0057.php?__ksinr=1003"), "HTTP-Fehler 404", 1);
    portal::record_unread_session(con, 1005, portal_->url("si0057.php?__ksinr=1005"), "HTTP-Fehler 500", 1);
    con.commit();
  }
  portal_->set_fault("si0057.php?__ksinr=1005", quorvia::testing::FixtureFault{500});
  set_today(2025, 3, 1);
  run({"rescan", "--scope", "recent", "--days", "56", "--delay", "0", "--status-every", "0", "--quiet",
       "--no-download-docs"});
  ASSERT_EQ(code, 0) << err << out;
  EXPECT_TRUE(has_line("Darunter 2 Sitzungen, deren Seite bisher nicht lesbar war; sie werden erneut versucht."))
      << out;
  const std::string reason = "HTTP-Fehler 500 bei " + portal_->url("si0057.php?__ksinr=1005");
  EXPECT_EQ(lines_starting("Sitzung 1005 nicht lesbar"),
            std::vector<std::string>(2, "Sitzung 1005 nicht lesbar, übersprungen: " + reason))
      << out;
  const auto rows = runs();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(text::starts_with(rows[0], "prescan|ok|2 Zukunftssitzungen geprueft; ")) << rows[0];
  EXPECT_TRUE(text::ends_with(rows[0], "; 1 Sitzung nicht lesbar: Sitzung 1005 (" + reason + ")")) << rows[0];
  EXPECT_EQ(rows[1], "managed-rescan|ok|12 bekannte Sitzungen nachgescannt; 1 Sitzung nicht lesbar: Sitzung 1005 (" +
                         reason + ")");
  EXPECT_EQ(text::splitlines(files::read_file(project.path("data/prescan_state.json")))[1],
            "  \"last_success_date\": \"2025-03-01\",");

  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions WHERE id = 1003"), 1);
  const auto unread = portal::unread_sessions(con);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].session_id, 1005);
  EXPECT_EQ(unread[0].attempts, 3);
  EXPECT_EQ(unread[0].reason, reason);
  EXPECT_EQ(unread[0].run_id, con.scalar_int("SELECT id FROM scrape_runs WHERE mode = 'managed-rescan'"));
}

TEST_F(Rescans, RecentScopeScansItsWindowNewestFirst) {
  {
    portal::Connection con = project.connect();
    const std::vector<std::string> dates = {"2025-01-08", "2025-01-10", "2025-01-13", "2025-01-17",
                                            "2025-01-19", "2025-01-22", "2025-01-26", "2025-01-28",
                                            "2025-01-31", "2025-02-04", "2025-02-06", "2025-02-09"};
    for (int i = 0; i < 12; ++i) add_session(con, 1000 + i, dates[static_cast<std::size_t>(i)]);
  }
  set_today(2025, 3, 1);
  run({"rescan", "--scope", "recent", "--days", "30", "--delay", "0", "--status-every", "0", "--no-download-docs"});
  ASSERT_EQ(code, 0) << err << out;
  EXPECT_TRUE(has_line("Letzter erfolgreicher Datenabruf: 2025-03-01; Nachscan ab 2025-01-30 (30 Tage Rueckgriff)."))
      << out;
  EXPECT_TRUE(has_line("4 bekannte Sitzungen werden nachgescannt (scope=recent)."));
  EXPECT_EQ(lines_starting("Nachscan bekannte Sitzungen:"),
            (std::vector<std::string>{"Nachscan bekannte Sitzungen: 1/4 session_id=1011",
                                      "Nachscan bekannte Sitzungen: 2/4 session_id=1010",
                                      "Nachscan bekannte Sitzungen: 3/4 session_id=1009",
                                      "Nachscan bekannte Sitzungen: 4/4 session_id=1008"}));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"logic", "logic"}));
  const auto rows = runs();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], "managed-rescan|ok|4 bekannte Sitzungen nachgescannt");

  run({"rescan", "--scope", "recent", "--days", "30", "--limit", "2", "--delay", "0", "--status-every", "0",
       "--no-download-docs", "--quiet"});
  ASSERT_EQ(code, 0) << err;
  EXPECT_TRUE(has_line("2 bekannte Sitzungen werden nachgescannt (scope=recent)."));
  EXPECT_EQ(runs().back(), "managed-rescan|ok|2 bekannte Sitzungen nachgescannt");
}

TEST_F(Rescans, AllScopeWritesTheReportThenVotesThenChecks) {
  {
    portal::Connection con = project.connect();
    add_session(con, 1000, "2025-01-08");
    add_session(con, 1001, "2025-01-10");
    add_session(con, 1002, "");
  }
  set_today(2025, 3, 1);
  run({"rescan", "--scope", "all", "--limit", "0", "--delay", "0", "--status-every", "0", "--no-download-docs"});
  ASSERT_EQ(code, 0) << err << out;
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"logic", "report", "votes", "logic"}));
  EXPECT_EQ(recorder.report_ids, (std::vector<std::int64_t>{1001, 1000}));
  EXPECT_EQ(recorder.report_folder, project.path("reports/completeness").string());
  EXPECT_TRUE(has_line("Vollständigkeitsbericht: 10/2 bestätigt; 1 unvollständig; 1 nicht geprüft."));
  EXPECT_TRUE(has_line("Abstimmungsauswertung aktualisiert: 7 Ergebnisse."));
  EXPECT_TRUE(lines_starting("Logikprüfung:").size() == 1u);  // the pre-scan's only
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_text("SELECT mode FROM scrape_runs WHERE id = ?", {static_cast<long long>(recorder.report_run)}),
            "managed-rescan");

  // A failing analysis turns the finished run into "error".
  recorder = Recorder{};
  recorder.fail_votes = true;
  run({"rescan", "--scope", "all", "--limit", "0", "--delay", "0", "--status-every", "0", "--no-download-docs"});
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "Abstimmungen nicht lesbar.\n");
  EXPECT_EQ(runs().back(), "managed-rescan|error|Abstimmungen nicht lesbar.");
}

TEST_F(Rescans, DueScopeHandsTheSentinelToThePortalRescan) {
  set_today(2025, 3, 1);
  run({"rescan", "--scope", "due", "--limit", "-1", "--status-every", "0", "--delay", "0.1"});
  ASSERT_EQ(code, 0) << err << out;
  EXPECT_TRUE(has_line("Limit 0 bedeutet ohne Limit; fuer die fällige Warteschlange wird 1000000 verwendet."));
  EXPECT_TRUE(has_line(">>> quorvia rescan --limit 1000000 --polite-delay 0.1 --progress-every 100"));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"logic", "logic"}));
  const auto rows = runs();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(text::starts_with(rows[1], "rescan|ok|")) << rows[1];
}

TEST_F(Rescans, StatusTickerFramesTheRescan) {
  set_today(2025, 3, 1);
  run({"rescan", "--scope", "due", "--status-every", "2.5", "--delay", "0"});
  ASSERT_EQ(code, 0) << err;
  const auto lines = text::splitlines(out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines[2].find(" | Nachscan Start: "), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "Statusmeldung alle ca. 2.5 Sekunden aktiv.");
  EXPECT_NE(lines.back().find(" | Nachscan Ende: Sitzungen="), std::string::npos) << lines.back();
  EXPECT_NE(lines[2].find(" | Nachscan Start: Sitzungen=0, Dokumente=0, Dateien=0, Versionen=0, Index=0, "
                          "Public-Seiten=0 (echt 0), Public-Links=0, externe Links=0, URL-Pruefungen=0"),
            std::string::npos)
      << lines[2];
  const fs::path history = project.path("reports/scan_status/scan_status.csv");
  const auto rows = text::splitlines(files::read_file(history));
  ASSERT_GE(rows.size(), 3u);
  EXPECT_NE(rows[1].find(";Nachscan Start;"), std::string::npos) << rows[1];
  EXPECT_NE(rows.back().find(";Nachscan Ende;"), std::string::npos) << rows.back();

  fs::remove(history);
  run({"rescan", "--scope", "due", "--status-every", "0", "--delay", "0"});
  EXPECT_EQ(out.find("Statusmeldung"), std::string::npos);
  EXPECT_EQ(out.find("Nachscan Start"), std::string::npos);
  EXPECT_FALSE(fs::exists(history));
}

TEST_F(Rescans, SnapshotWhileAWriterHoldsTheDatabase) {
  portal::Connection writer = project.connect();
  writer.execute("BEGIN EXCLUSIVE");
  const std::string line = status_snapshot_line("Nachscan");
  writer.rollback();
  ASSERT_GE(line.size(), 19u);
  EXPECT_EQ(line.substr(19), " | Nachscan: Status wird aktualisiert, sobald der laufende Abruf die Datenbank freigibt.");
  EXPECT_FALSE(fs::exists(project.path("reports/scan_status/scan_status.csv")));
  const std::string free_line = status_snapshot_line("Nachscan");
  EXPECT_NE(free_line.find(" | Nachscan: Sitzungen=0,"), std::string::npos) << free_line;
  EXPECT_TRUE(fs::exists(project.path("reports/scan_status/scan_status.csv")));
}

}  // namespace
}  // namespace quorvia::scan
