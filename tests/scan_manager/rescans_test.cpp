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
#include "portal/scraper/portal_watch.h"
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

// The calls in the tests read as plain numbers, such as day(2025, 3, 1). Inside this namespace the
// function hides the chrono type of the same name, so the type has to be written with its full
// qualification here.
Date day(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, std::chrono::day{d}}; }

// The clock is frozen, not merely shifted: the lambda returns the same instant on each call, so a
// whole run happens at one moment. Noon UTC keeps the calendar date the same in any zone less than
// twelve hours from UTC, which matters because the tests compare dates and month ranges. TearDown
// takes the clock away again.
void set_today(int y, unsigned m, unsigned d) {
  const auto noon = sys_days{day(y, m, d)} + hours{12};
  portal::set_clock([noon] { return noon; });
}

// Commits at once, so that a command opening its own connection to the same database sees the row.
// The date is stored as given, which lets tests pass an empty or unreadable one; the 't'
// timestamps are fillers that no expectation looks at.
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
  // Session 2 drops out although it was discovered, because its stored date has passed; 8 drops
  // out for having neither a date nor a calendar entry, and 9 because it is past. Session 6 has no
  // row at all and comes in through discovery alone. Session 1 shows that today still counts as
  // upcoming. The result is sorted by id, whichever rule brought an id in.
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
  // Nothing is discovered here, so each id has a single reason to be present: 5 for its future
  // date, 2 for its unread entry despite a past date, and 3 for its unread entry without any row
  // in sessions.
  EXPECT_EQ(prescan_target_ids(con, {}, day(2024, 1, 20)), (std::vector<std::int64_t>{2, 3, 5}));
}

// Stands in for the three slow analyses: calls keeps their order across the pre-scan and the
// rescan of one command, and the report_ fields keep the arguments of the last completeness
// report. The fixed return values turn up again in the printed lines that the tests compare.
struct Recorder {
  std::vector<std::string> calls;
  std::int64_t report_run = 0;
  std::string report_folder;
  std::vector<std::int64_t> report_ids;
  bool fail_votes = false;

  // Starts from the real steps and replaces three, so the remaining ones run as in production. The
  // lambdas hold a pointer to this recorder, which therefore has to outlive the returned FlowSteps
  // and stay at its address.
  FlowSteps steps() {
    FlowSteps s = default_flow_steps();
    // The progress callback can be empty, and calling an empty std::function throws, hence the
    // test before it. When it is set, the single 100/100 step becomes the line "Logikprüfung:
    // 100/100 ..." and the returned 2 becomes "2 neue Befunde".
    s.logical_checks = [this](portal::Connection&, const std::string&, const portal::Progress& progress) {
      calls.push_back("logic");
      if (progress) progress(100, 100, "Prüfergebnisse sind gespeichert.");
      return std::int64_t{2};
    };
    // The call is noted before the throw, so a failing analysis still shows up in calls. The
    // exception text is what the rescan is expected to print on stderr and store as the note of
    // its run.
    s.vote_rebuild = [this](portal::Connection&, const std::string&) -> std::int64_t {
      calls.push_back("votes");
      if (fail_votes) throw std::runtime_error("Abstimmungen nicht lesbar.");
      return 7;
    };
    // Only the first number follows the input. For two ids the summary is {2, 10, 1, 1}, printed
    // as "10/2 bestätigt; 1 unvollständig; 1 nicht geprüft"; the impossible 10 of 2 shows that the
    // command passes the figures on without working them out again.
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
  // One generated portal serves the whole suite. Its faults, request log and removed sessions
  // therefore outlive a single test, and SetUp has to reset it before the next one starts.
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

  // The reset comes first because the previous test may have left faults or removed sessions
  // behind. Opening the project once makes its database ready for tests that add no rows of their
  // own before they start a command.
  void SetUp() override {
    portal_->reset();
    project.connect().close();
    portal::set_sleep_function([](double) {});  // no retry pauses against the fixture
  }
  // Clock and sleep function are settings of the whole process, not of the fixture object, so
  // without this a frozen day would reach into whatever test runs next.
  void TearDown() override {
    portal::set_clock(nullptr);
    portal::set_sleep_function(nullptr);
  }

  // Runs one command as the program would and leaves its result in code, out and err, replacing
  // those of the run before. The project root is inserted behind the command name, so argv must
  // hold at least that name. An ExitRequest counts as an ordinary end with its exit code.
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
    // The old buffers go back before any assertion runs: gtest's own output would otherwise land
    // in the local string streams, which end with this method.
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    out = o.str();
    err = e.str();
  }
  // Compares complete lines, so a changed word, count or full stop anywhere in a message fails the
  // test. Where part of a line may vary, the tests use lines_starting instead, which keeps the
  // order of printing.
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
  // The pre-scan asks for one calendar page per month, so this count is the number of months read.
  // The log runs on over several commands until clear_log or reset empties it.
  std::size_t calendar_requests() const {
    std::size_t n = 0;
    for (const auto& request : portal_->requests())
      if (request.url.find("si0040.php") != std::string::npos) ++n;
    return n;
  }
  // Ordered by id, hence by the order in which the runs were opened: after a rescan the first row
  // is its pre-scan and the last one the rescan itself. A separate connection is opened on each
  // call, so the rows are those the command has committed.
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
    // Nine of the twelve calendar sessions are already stored with a date long past. The stored
    // date decides, so these are no targets although the calendar lists them, and 1009, 1010 and
    // 1011 remain as the three new ones.
    for (int id = 1000; id <= 1008; ++id) add_session(con, id, "2000-01-01");
  }
  set_today(2025, 1, 20);
  run({"prescan", "--delay", "0", "--quiet", "--progress-every", "25", "--no-download-docs"});
  ASSERT_EQ(code, 0) << err << out;
  // The calendar is read from the current month to December of the following year. From January
  // 2025 that makes 12 + 12 = 24 months; from December 2025, further down, 1 + 12 = 13.
  EXPECT_EQ(calendar_requests(), 24u);
  EXPECT_TRUE(has_line("Zukunftskalender geprueft: 2025-01 bis 2026-12; 12 Kalendereintraege, 3 neue und 3 zu "
                       "pruefende Sitzung(en)."))
      << out;
  // With --quiet and a step of 25, three targets are too few to reach a multiple of the step. The
  // first and the last are printed all the same, and 2/3 is left out.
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
  // The fixture's last session is in February 2025, so a December calendar has no entries and the
  // run has no targets. It still counts as a success and moves last_success_date forward.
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
  // Only the calendar pages fail. The rescan is thus stopped in its pre-scan, before any session
  // page is asked for, and the previous state file must survive byte for byte.
  portal_->set_fault("si0040.php", quorvia::testing::FixtureFault{500});
  run({"rescan", "--delay", "0", "--status-every", "60"});
  EXPECT_EQ(code, 1);
  // The ticker's end line comes on the way out of the failure too.
  EXPECT_EQ(lines_starting("Statusmeldung").size(), 1u);
  ASSERT_FALSE(text::splitlines(out).empty());
  EXPECT_NE(text::splitlines(out).back().find(" | Nachscan Ende: "), std::string::npos) << out;
  EXPECT_EQ(files::read_file(project.path("data/prescan_state.json")), previous);
  const auto rows = runs();
  // A single row shows that the rescan opened no run of its own: its run begins after the pre-scan
  // has succeeded. For the same reason none of the recorded analyses was called.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(text::starts_with(rows[0], "prescan|error|")) << rows[0];
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_NE(err, "");

}

// The window's "Nachscan" tries again, in its pre-scan, the sessions earlier runs could not read,
// each once and after the others, and counts them apart from the future sessions: one whose page
// answers now is stored and no longer unread; one that still fails is skipped again, named in the
// notes, and the rescan and its pre-scan end "ok" (the state file too, so the daily pre-scan is
// not started again for it) (issues 100 and 103).
TEST_F(Rescans, ThePrescanOfARescanTriesUnreadSessionsAgain) {
  {
    // Session 1003 is unread and has no row, but its page answers now; 1005 is stored, unread and
    // keeps failing. The day set below is after all twelve dates, so neither can become a target
    // as a future session, only through its unread entry.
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
  // Fifty-six days back from 1 March 2025 is 4 January, before the first session on the 8th. The
  // window thus covers all twelve sessions, including 1003, which the pre-scan stores just before.
  run({"rescan", "--scope", "recent", "--days", "56", "--delay", "0", "--status-every", "0", "--quiet",
       "--no-download-docs"});
  ASSERT_EQ(code, 0) << err << out;
  EXPECT_TRUE(has_line("Zukunftskalender geprueft: 2025-03 bis 2026-12; 0 Kalendereintraege, 0 neue und 0 zu "
                       "pruefende Sitzung(en)."))
      << out;
  EXPECT_TRUE(has_line("Zuletzt und je einmal erneut versucht: 2 Sitzungen, deren Seiten bisher nicht lesbar waren."))
      << out;
  const std::string reason = "HTTP-Fehler 500 bei " + portal_->url("si0057.php?__ksinr=1005");
  EXPECT_EQ(lines_starting("Sitzung 1005 nicht lesbar"),
            std::vector<std::string>(2, "Sitzung 1005 nicht lesbar, übersprungen: " + reason))
      << out;
  ASSERT_EQ(lines_starting("Vorscan fertig:").size(), 1u) << out;
  EXPECT_TRUE(text::starts_with(lines_starting("Vorscan fertig:")[0], "Vorscan fertig: Sitzungen=0, neu=0, "));
  EXPECT_TRUE(text::ends_with(lines_starting("Vorscan fertig:")[0],
                              ", bisher nicht lesbare: erneut versucht=2, gelesen=1, zurückgestellt=0."))
      << out;
  // Once in the pre-scan and once in the pass over the known sessions, never three times.
  EXPECT_EQ(portal_->requests_for("si0057.php?__ksinr=1005").size(), 2u);
  const auto rows = runs();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(text::starts_with(rows[0], "prescan|ok|0 Zukunftssitzungen geprueft; 0 Sitzungen, ")) << rows[0];
  EXPECT_TRUE(text::ends_with(rows[0], " Zuordnungen neu; 2 bisher nicht lesbare Sitzungen erneut versucht, 1 davon "
                                       "gelesen; 1 Sitzung nicht lesbar: Sitzung 1005 (" + reason + ")"))
      << rows[0];
  // Twelve are known by now because the pre-scan stored 1003, and eleven were read because 1005
  // failed once more. One unreadable session is reported in the note and does not turn the run
  // into an error.
  EXPECT_EQ(rows[1], "managed-rescan|ok|11 von 12 bekannten Sitzungen nachgescannt; 1 Sitzung nicht lesbar: Sitzung "
                     "1005 (" + reason + ")");
  EXPECT_EQ(text::splitlines(files::read_file(project.path("data/prescan_state.json")))[1],
            "  \"last_success_date\": \"2025-03-01\",");

  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions WHERE id = 1003"), 1);
  const auto unread = portal::unread_sessions(con);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].session_id, 1005);
  // One attempt was recorded in the setup, one by the pre-scan and one by the rescan. The entry
  // names the run of the latest failure, hence the managed-rescan and not the pre-scan.
  EXPECT_EQ(unread[0].attempts, 3);
  EXPECT_EQ(unread[0].reason, reason);
  EXPECT_EQ(unread[0].run_id, con.scalar_int("SELECT id FROM scrape_runs WHERE mode = 'managed-rescan'"));
}

// Every session page failing while the calendar answers is the portal's failure, however many
// of the sessions were unread before: the pre-scan ends "error", and so does its retry (the window
// retries a failed daily pre-scan), the state file is not written and nothing more is recorded
// as unread (issue 103: the retry ended "ok", as the sessions unread before never counted).
TEST_F(Rescans, EverySessionPageFailingEndsThePrescanHoweverManyWereUnreadBefore) {
  struct Case {
    const char* name;
    std::vector<int> unread_before;  // of the three new calendar sessions 1009 to 1011
    std::size_t session_requests;    // per run, the probes of five stored sessions included
  };
  // A session failing for the first time is requested three times, one already unread just once,
  // and five probes of stored sessions follow. That gives 9 + 5 = 14, then 3 + 3 + 1 + 5 = 12 with
  // 1010 unread before, then 3 + 5 = 8.
  const Case cases[] = {
      {"none unread before", {}, 3 * 3 + 5},
      {"one unread before", {1010}, 3 + 3 + 1 + 5},
      {"all three unread before", {1009, 1010, 1011}, 3 + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A project of its own per case keeps runs and unread entries of one case out of the next. The
    // helper run() always uses the fixture's project, so the command is called directly further
    // down.
    test_support::TempProject fresh;
    std::vector<std::string> unread_before;
    {
      portal::Connection con = fresh.connect();
      for (int id = 1000; id <= 1008; ++id) add_session(con, id, "2000-01-01");
      for (int id : c.unread_before)
        portal::record_unread_session(con, id, portal_->url("si0057.php?__ksinr=" + std::to_string(id)),
                                      "HTTP-Fehler 500", 0);
      con.commit();
      // The snapshot includes the attempt count and the time of the last failure. Comparing it
      // after both runs therefore also catches an existing entry that was merely updated, not just
      // added or removed ones.
      for (const auto& session : portal::unread_sessions(con))
        unread_before.push_back(std::to_string(session.session_id) + "|" + std::to_string(session.attempts) + "|" +
                                session.last_failed_at);
    }
    portal_->reset();
    // The pattern carries no session id, so it hits all session pages, those of the stored
    // sessions used as probes included, while the calendar pages under si0040.php keep answering.
    portal_->set_fault("si0057.php", quorvia::testing::FixtureFault{500});
    set_today(2025, 1, 20);
    // The second round must cost exactly as many requests as the first. If the first had recorded
    // its failures as unread, the retry would ask those pages once instead of three times and the
    // count would drop.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      portal_->clear_log();
      std::stringstream o, e;
      auto* old_out = std::cout.rdbuf(o.rdbuf());
      auto* old_err = std::cerr.rdbuf(e.rdbuf());
      const ManagerArgs args = parse_manager_args(
          {"prescan", "--project-root", fresh.root().string(), "--delay", "0", "--quiet", "--no-download-docs"});
      int result = 0;
      try {
        result = managed_prescan(args, recorder.steps());
      } catch (const ExitRequest& failure) {
        result = failure.code();
      } catch (const portal::PortalFailure&) {
        result = 1;
      }
      std::cout.rdbuf(old_out);
      std::cerr.rdbuf(old_err);
      EXPECT_EQ(result, 1) << o.str();
      std::size_t session_requests = 0;
      for (const auto& request : portal_->requests())
        if (request.url.find("si0057.php") != std::string::npos) ++session_requests;
      EXPECT_EQ(session_requests, c.session_requests) << attempt;
    }
    EXPECT_FALSE(fs::exists(fresh.path("data/prescan_state.json")));
    portal::Connection con(fresh.path("data/quorvia.sqlite"), 5.0);
    std::vector<std::string> unread_after;
    for (const auto& session : portal::unread_sessions(con))
      unread_after.push_back(std::to_string(session.session_id) + "|" + std::to_string(session.attempts) + "|" +
                             session.last_failed_at);
    EXPECT_EQ(unread_after, unread_before);
    std::vector<std::string> statuses;
    for (const auto& row : con.query("SELECT mode, status, note FROM scrape_runs ORDER BY id")) {
      statuses.push_back(row.str("mode") + "|" + row.str("status"));
      EXPECT_TRUE(text::starts_with(row.str("note"), "Das Portal liefert keine Sitzungsseite mehr: 3 Sitzungen "
                                                     "nacheinander nicht lesbar"))
          << row.str("note");
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"prescan|error", "prescan|error"}));
  }
}

// Sessions planned for the same weeks are often cancelled together, the last of them the session
// stored last. A loaded project whose first three future sessions and the session stored last
// answer 404 while the others answer: before the portal is called failed, more than one page that
// answered before is asked (first a session that took place), so the pre-scan, automatic or not,
// and the scheduled check's rescan after it go on, record the four as unread and end "ok" (before,
// the pre-scan asked only the session stored last and ended "error", every day).
TEST_F(Rescans, SessionsFailingWithTheOneStoredLastAreThePagesOwn) {
  const std::vector<std::string> options = {"--delay", "0", "--quiet", "--no-download-docs"};
  const std::vector<std::vector<std::string>> commands = {
      {"prescan"},
      {"prescan", "--automatic"},
      {"rescan", "--scope", "recent", "--days", "56", "--automatic", "--status-every", "0"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(text::join(command, " "));
    {
      portal::Connection con = project.connect();
      // The three commands share the fixture's project, so the rows of the previous round are
      // removed first. Otherwise the sessions it recorded would start as unread, and rows[0] would
      // be an older run.
      con.execute("DELETE FROM unread_sessions");
      con.execute("DELETE FROM scrape_runs");
      con.execute("DELETE FROM sessions");
      con.commit();
      const std::vector<std::string> dates = {"2025-01-08", "2025-01-10", "2025-01-13", "2025-01-17",
                                              "2025-01-19", "2025-01-22", "2025-01-26", "2025-01-28",
                                              "2025-01-31", "2025-02-04", "2025-02-06", "2025-02-09"};
      for (int i = 0; i < 12; ++i) add_session(con, 1000 + i, dates[static_cast<std::size_t>(i)]);
    }
    portal_->reset();
    quorvia::testing::FixtureFault not_found;
    not_found.status = 404;
    // On 20 January the sessions from 1005 (22 January) to 1011 (9 February) are the seven future
    // ones. The first three and the last fail, 1008 to 1010 answer, which gives "3 von 7" and four
    // unread sessions.
    for (int id : {1005, 1006, 1007, 1011}) portal_->set_fault("si0057.php?__ksinr=" + std::to_string(id), not_found);
    set_today(2025, 1, 20);
    std::vector<std::string> argv = command;
    argv.insert(argv.end(), options.begin(), options.end());
    run(argv);
    ASSERT_EQ(code, 0) << err << out;
    const auto rows = runs();
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(text::starts_with(rows[0], "prescan|ok|3 von 7 Zukunftssitzungen gelesen; ")) << rows[0];
    EXPECT_NE(rows[0].find("; 4 Sitzungen nicht lesbar: Sitzung 1005 (HTTP-Fehler 404 bei "), std::string::npos)
        << rows[0];
    if (command.front() == "rescan") {
      // The recent scope stops at the present day: of the twelve stored sessions only 1000 to
      // 1004, dated 8 to 19 January, are read again. The four failing pages lie in the future, so
      // the rescan's note names no failure.
      EXPECT_EQ(rows.back(), "managed-rescan|ok|5 bekannte Sitzungen nachgescannt");
    }
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    std::vector<std::int64_t> unread;
    for (const auto& session : portal::unread_sessions(con)) unread.push_back(session.session_id);
    EXPECT_EQ(unread, (std::vector<std::int64_t>{1005, 1006, 1007, 1011}));
    EXPECT_EQ(text::splitlines(files::read_file(project.path("data/prescan_state.json")))[1],
              "  \"last_success_date\": \"2025-01-20\",");
  }
}

// A session that seems gone for good (its page failed on three days, or its calendar month no
// longer lists it) costs the automatic passes little: the desktop's daily pre-scan and the
// scheduled check's rescan (--automatic) try it once every four weeks, the others every time,
// each at most once per pass and without the pauses of a fresh failure (issue 103).
TEST_F(Rescans, AutomaticPassesTrySessionsGoneForGoodOnlyRarely) {
  // The first three values describe the unread entry of session 1003 as it stands before the
  // command; requests is how often its page may then be asked for, where 0 means that the pass put
  // it off.
  struct Case {
    const char* name;
    std::vector<std::string> command;
    std::int64_t failed_days;
    bool left_calendar;
    int last_failed_days_ago;
    std::size_t requests;
  };
  const std::vector<std::string> automatic = {"prescan", "--automatic"};
  // An automatic pass puts a session off from the third failed day on, or once it has left its
  // calendar, until 28 days have gone by since the last failure; exactly 28 is already enough.
  // Without --automatic the same entries are tried at once.
  const Case cases[] = {
      {"failed on one day, daily pre-scan", automatic, 1, false, 1, 1},
      {"failed on three days, daily pre-scan", automatic, 3, false, 1, 0},
      {"failed on three days, four weeks ago, daily pre-scan", automatic, 3, false, 28, 1},
      {"left its calendar, daily pre-scan", automatic, 1, true, 1, 0},
      {"left its calendar, scheduled check", {"rescan", "--scope", "recent", "--automatic"}, 1, true, 1, 0},
      {"failed on three days, pre-scan started by the user", {"prescan"}, 3, false, 1, 1},
      {"left its calendar, Nachscan started by the user", {"rescan", "--scope", "recent"}, 1, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    project.connect().close();
    {
      portal::Connection con = project.connect();
      con.execute("DELETE FROM unread_sessions");
      con.execute("DELETE FROM scrape_runs");
      con.execute("DELETE FROM sessions");
      con.commit();
      const std::vector<std::string> dates = {"2025-01-08", "2025-01-10", "2025-01-13", "2025-01-17",
                                              "2025-01-19", "2025-01-22", "2025-01-26", "2025-01-28",
                                              "2025-01-31", "2025-02-04", "2025-02-06", "2025-02-09"};
      for (int i = 0; i < 12; ++i)
        if (i != 3) add_session(con, 1000 + i, dates[static_cast<std::size_t>(i)]);
      // Counted back from the noon that set_today uses below, so the distance is a whole number of
      // days. For 28 days this gives 1 February at noon, exactly on the limit.
      const auto last = sys_days{day(2025, 3, 1)} - days{c.last_failed_days_ago} + hours{12};
      const std::string last_failed = portal::iso_at(last);
      // Written directly into the table because the case needs a chosen history: failure times in
      // the past, several failed days and a calendar mark. The month 2025-01 lies before the first
      // month read on 1 March, so the pre-scan's calendar reading has no say about the mark.
      con.execute(
          "INSERT INTO unread_sessions (session_id, url, reason, first_failed_at, last_failed_at, attempts, "
          "failed_days, calendar_month, left_calendar_at) VALUES (1003, ?, 'HTTP-Fehler 404', ?, ?, ?, ?, "
          "'2025-01', ?)",
          {portal_->url("si0057.php?__ksinr=1003"), last_failed, last_failed, c.failed_days, c.failed_days,
           c.left_calendar ? portal::Param(last_failed) : portal::Param()});
      con.commit();
    }
    portal_->reset();
    portal_->set_fault("si0057.php?__ksinr=1003", quorvia::testing::FixtureFault{404});
    set_today(2025, 3, 1);
    std::vector<std::string> argv = c.command;
    argv.insert(argv.end(), {"--delay", "0", "--quiet", "--no-download-docs"});
    // One day back reaches only to 28 February, after the last session on 9 February. The pass
    // over the known sessions has nothing to do, and the requests counted come from the pre-scan
    // alone.
    if (argv.front() == "rescan") argv.insert(argv.end(), {"--status-every", "0", "--days", "1"});
    run(argv);
    ASSERT_EQ(code, 0) << err << out;
    EXPECT_EQ(portal_->requests_for("si0057.php?__ksinr=1003").size(), c.requests) << out;
    const auto prescan = runs().front();
    if (c.requests == 0) {
      EXPECT_TRUE(has_line("Zurückgestellt: 1 bisher nicht lesbare Sitzung; ein automatischer Lauf versucht eine "
                           "Sitzung, deren Seite an 3 Tagen nicht lesbar war oder die ihr Kalendermonat nicht mehr "
                           "nennt, nur alle 28 Tage; ein Vorscan oder Nachscan, den Sie starten, versucht jede."))
          << out;
      EXPECT_EQ(prescan, "prescan|ok|0 Zukunftssitzungen geprueft; 0 Sitzungen, 0 Dokumente und 0 Zuordnungen neu; 1 "
                         "bisher nicht lesbare Sitzung zurückgestellt");
    } else {
      EXPECT_TRUE(text::starts_with(prescan, "prescan|ok|0 Zukunftssitzungen geprueft; 0 Sitzungen, 0 Dokumente und 0 "
                                             "Zuordnungen neu; 1 bisher nicht lesbare Sitzung erneut versucht, 0 davon "
                                             "gelesen; 1 Sitzung nicht lesbar: Sitzung 1003 ("))
          << prescan;
      // Tried on another day: one failed day more.
      portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
      EXPECT_EQ(portal::unread_sessions(con).at(0).failed_days, c.failed_days + 1);
    }
  }
}

// A calendar read tells which unread sessions their month still lists: a session deleted from the
// portal is marked once its month is read without it, and an automatic pass then leaves it for
// later; listed again, the mark goes and the next pass stores it (issue 103).
TEST_F(Rescans, ACalendarMonthThatNoLongerListsASessionMarksIt) {
  {
    portal::Connection con = project.connect();
    for (int id = 1000; id <= 1008; ++id) add_session(con, id, "2000-01-01");
  }
  set_today(2025, 1, 20);
  portal_->set_fault("si0057.php?__ksinr=1010", quorvia::testing::FixtureFault{404});
  // Opens a new connection on each call, so each check sees what the latest command committed and
  // no connection stays open while the next command runs.
  auto unread = [&] {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    return portal::unread_sessions(con);
  };
  const std::vector<std::string> prescan = {"prescan", "--delay", "0", "--quiet", "--no-download-docs"};
  run(prescan);
  ASSERT_EQ(code, 0) << err << out;
  ASSERT_EQ(unread().size(), 1u);
  EXPECT_EQ(unread()[0].session_id, 1010);
  // The entry remembers the month whose calendar listed the session. A later reading of just that
  // month can tell that the session is gone; the mark stays empty as long as the month still names
  // it.
  EXPECT_EQ(unread()[0].calendar_month, "2025-02");
  EXPECT_EQ(unread()[0].left_calendar_at, "");

  portal_->remove_session(1010);
  portal_->clear_log();
  run(prescan);
  ASSERT_EQ(code, 0) << err << out;
  // This pass was not started with --automatic, so the session is still tried once even though the
  // same pass finds it missing from its month. Only the automatic pass below leaves it alone.
  EXPECT_EQ(portal_->requests_for("si0057.php?__ksinr=1010").size(), 1u);
  ASSERT_EQ(unread().size(), 1u);
  EXPECT_NE(unread()[0].left_calendar_at, "");
  EXPECT_EQ(unread()[0].failed_days, 1);  // the same day
  EXPECT_EQ(unread()[0].attempts, 2);

  std::vector<std::string> automatic = prescan;
  automatic.push_back("--automatic");
  portal_->clear_log();
  run(automatic);
  ASSERT_EQ(code, 0) << err << out;
  EXPECT_TRUE(portal_->requests_for("si0057.php?__ksinr=1010").empty());

  // The portal lists it again and its page answers: the mark goes, and the pass stores it.
  portal_->reset();
  // The calendar is read before the targets are chosen. The mark is therefore gone by the time the
  // automatic pass decides, and the session is fetched at once instead of after four weeks.
  run(automatic);
  ASSERT_EQ(code, 0) << err << out;
  EXPECT_EQ(portal_->requests_for("si0057.php?__ksinr=1010").size(), 1u);
  EXPECT_TRUE(unread().empty());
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
  // The window is counted back from the last successful retrieval, here that of the pre-scan which
  // has just ended. Thirty days before 1 March is 30 January, so 1008 (31 January) is the oldest
  // session inside and 1007 (28 January) is out.
  EXPECT_TRUE(has_line("Letzter erfolgreicher Datenabruf: 2025-03-01; Nachscan ab 2025-01-30 (30 Tage Rueckgriff)."))
      << out;
  EXPECT_TRUE(has_line("4 bekannte Sitzungen werden nachgescannt (scope=recent)."));
  EXPECT_EQ(lines_starting("Nachscan bekannte Sitzungen:"),
            (std::vector<std::string>{"Nachscan bekannte Sitzungen: 1/4 session_id=1011",
                                      "Nachscan bekannte Sitzungen: 2/4 session_id=1010",
                                      "Nachscan bekannte Sitzungen: 3/4 session_id=1009",
                                      "Nachscan bekannte Sitzungen: 4/4 session_id=1008"}));
  // One check belongs to the pre-scan and one to the rescan. The completeness report and the vote
  // evaluation are missing here; they come with the scope "all".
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
    // A session without a date is stored and known, yet the full rescan leaves it out: the report
    // below receives 1001 and 1000 only, newest first. It is no pre-scan target either, since the
    // calendar does not list it.
    add_session(con, 1002, "");
  }
  set_today(2025, 3, 1);
  run({"rescan", "--scope", "all", "--limit", "0", "--delay", "0", "--status-every", "0", "--no-download-docs"});
  ASSERT_EQ(code, 0) << err << out;
  // The first "logic" is the pre-scan's. In the rescan the checks come last, after the report and
  // the rebuilt votes.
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
  // A limit of -1 is treated like 0, as no limit, and reaches the portal rescan as 1000000. The
  // delay appears there under the name --polite-delay.
  run({"rescan", "--scope", "due", "--limit", "-1", "--status-every", "0", "--delay", "0.1"});
  ASSERT_EQ(code, 0) << err << out;
  EXPECT_TRUE(has_line("Limit 0 bedeutet ohne Limit; fuer die fällige Warteschlange wird 1000000 verwendet."));
  EXPECT_TRUE(has_line(">>> quorvia rescan --limit 1000000 --polite-delay 0.1 --progress-every 100"));
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"logic", "logic"}));
  const auto rows = runs();
  ASSERT_EQ(rows.size(), 2u);
  // In this scope the second run has the mode "rescan" and not "managed-rescan", so code that
  // looks up rescans by mode has to know both.
  EXPECT_TRUE(text::starts_with(rows[1], "rescan|ok|")) << rows[1];
}

TEST_F(Rescans, StatusTickerFramesTheRescan) {
  set_today(2025, 3, 1);
  run({"rescan", "--scope", "due", "--status-every", "2.5", "--delay", "0"});
  ASSERT_EQ(code, 0) << err;
  const auto lines = text::splitlines(out);
  ASSERT_GE(lines.size(), 4u);
  // The start line comes before the pre-scan, as the frame encloses the entire command; that is
  // also why a failed pre-scan still ends with "Nachscan Ende". All counts are 0 because nothing
  // has been stored yet.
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

  // Without removing the file, its rows from the first run would hide whether the second one wrote
  // any. An interval of 0 turns off the printed frame and the history together.
  fs::remove(history);
  run({"rescan", "--scope", "due", "--status-every", "0", "--delay", "0"});
  EXPECT_EQ(out.find("Statusmeldung"), std::string::npos);
  EXPECT_EQ(out.find("Nachscan Start"), std::string::npos);
  EXPECT_FALSE(fs::exists(history));
}

TEST_F(Rescans, SnapshotWhileAWriterHoldsTheDatabase) {
  portal::Connection writer = project.connect();
  // The exclusive transaction keeps the snapshot's own connection from getting at the data. The
  // function must then return a line that says so, instead of throwing into the running rescan.
  writer.execute("BEGIN EXCLUSIVE");
  const std::string line = status_snapshot_line("Nachscan");
  writer.rollback();
  // The first 19 characters are the time stamp, which differs from run to run and is cut off
  // before comparing. The length is asserted first because substr throws when the position lies
  // beyond the end.
  ASSERT_GE(line.size(), 19u);
  EXPECT_EQ(line.substr(19), " | Nachscan: Status wird aktualisiert, sobald der laufende Abruf die Datenbank freigibt.");
  EXPECT_FALSE(fs::exists(project.path("reports/scan_status/scan_status.csv")));
  const std::string free_line = status_snapshot_line("Nachscan");
  EXPECT_NE(free_line.find(" | Nachscan: Sitzungen=0,"), std::string::npos) << free_line;
  // The history file appears only with the second call: a snapshot that could not read the counts
  // must not leave a row, while the first one after the rollback writes as usual.
  EXPECT_TRUE(fs::exists(project.path("reports/scan_status/scan_status.csv")));
}

}  // namespace
}  // namespace quorvia::scan
