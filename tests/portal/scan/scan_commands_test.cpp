// The scan command bodies in this process against a generated fixture portal: the
// printed lines of the seed scan with its estimates, the rescan queue (with a session
// that always fails), the two backfills, the public crawl, the link check and a
// portal that answers 500. Pauses are switched off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "portal/common/stop_request.h"
#include "portal/store/db.h"
#include "portal/common/errors.h"
#include "portal/scraper/http.h"
#include "portal/scan/membership_commands.h"
#include "portal/scan/scan_commands.h"
#include "portal/scan/scan_options.h"
#include "portal/scan/scan_runs.h"
#include "portal/scan/session_pass.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"
#include "portal/store/url_scheme.h"
#include "portal/common/text.h"
#include "support/fixture_portal.h"
#include "support/fixture_portal_suite.h"
#include "support/free_port.h"
#include "support/project_state.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;
using testing::FixtureFault;
using testing::FixturePortal;

std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

struct RunRow {
  std::string mode;
  std::string status;
  std::string note;
};

class ScanCommands : public quorvia::testing::FixturePortalSuite {
 protected:
  static void SetUpTestSuite() {
    FixturePortal::Options options;
    options.generate = 12;  // sessions 1000.. from 8 January 2024 on
    start_portal(options);
  }
  void SetUp() override {
    set_sleep_function([](double) {});
    set_clock([] { return local_time(2024, 1, 10, 9); });
    portal_->reset();
    set_base_url(portal_->base_url());
  }
  void TearDown() override {
    set_clock(nullptr);
    set_sleep_function(nullptr);
    clear_stop_request();
  }

  RunRow last_run() { return last_run(project); }
  RunRow last_run(const TempProject& in) {
    Connection con = in.connect(false);
    auto row = con.query_one("SELECT mode, status, note FROM scrape_runs ORDER BY id DESC LIMIT 1");
    if (!row) return {};
    return {row->str("mode"), row->str("status"), row->str("note")};
  }

  // The first `sessions` sessions of January 2024 without files, then a public crawl of
  // `pages` pages: a project the commands without a portal work on.
  void load_sessions_and_pages(int sessions, int pages) {
    ScanOptions scrape;
    scrape.years = "2024";
    scrape.months = "1";
    scrape.limit_sessions = sessions;
    scrape.no_download_docs = true;
    scrape.polite_delay = 0;
    scrape.quiet = true;
    printed([&] { run_scrape(scrape); });
    ScanOptions crawl;
    crawl.max_pages = pages;
    crawl.polite_delay = 0;
    crawl.quiet = true;
    printed([&] { run_crawl_public(crawl); });
    ASSERT_EQ(last_run().status, "ok") << last_run().note;
  }

  // Runs `fn`, returning the lines it printed.
  template <class Fn>
  std::vector<std::string> printed(Fn fn) {
    ::testing::internal::CaptureStdout();
    try {
      fn();
    } catch (...) {
      captured_ = ::testing::internal::GetCapturedStdout();
      throw;
    }
    captured_ = ::testing::internal::GetCapturedStdout();
    return text::splitlines(captured_);
  }

  TempProject project;
  std::string captured_;
};

// The seed scan's lines without those a slow machine adds: a progress line (and in quiet mode
// the session line before it) comes also when ten seconds passed since the last one, not only
// at the counted positions (first, every `every`th, last). A comparison keeps what the count
// decides.
std::vector<std::string> counted_lines(const std::vector<std::string>& lines, std::int64_t every, bool quiet) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    long long i = 0, total = 0;
    const bool progress = std::sscanf(line.c_str(), "Fortschritt: %lld/%lld", &i, &total) == 2;
    const bool session = !progress && std::sscanf(line.c_str(), "Seed-Sitzung: %lld/%lld", &i, &total) == 2;
    if ((progress || (session && quiet)) && !is_progress_position(i, total, every)) continue;
    kept.push_back(line);
  }
  return kept;
}

void insert_session(Connection& con, std::int64_t id) {
  con.execute("INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (?, ?, 'x', 'x')",
              Params{static_cast<long long>(id), "si0057.php?__ksinr=" + std::to_string(id)});
}

TEST_F(ScanCommands, SeedScanPrintsReadSkipOpenAndEstimates) {
  {
    Connection con = project.connect();
    insert_session(con, 1001);
    con.commit();
  }
  const auto seed = project.path("seed.csv");
  std::ofstream(seed) << "titel;url\n"
                         "A;" << portal_->url("si0057.php?__ksinr=1000") << "\n"
                         "B;si0057.php?__ksinr=1001\n"
                         "C;si0057.php?__ksinr=1000\n"
                         "D;si0057.php?__ksinr=1002\n"
                         "E;si0057.php?__ksinr=1003\n"
                         "F;info.php\n";
  ScanOptions options;
  options.seed_file = seed.string();
  options.no_download_docs = true;
  options.polite_delay = 0;
  options.progress_every = 25;
  auto lines = printed([&] { run_seed_scan(options); });
  const std::vector<std::string> expected = {
      "Seed-URL-Liste: " + seed.string(),
      "4 Sitzungs-URLs gelesen, 1 bereits vorhandene Sitzungen übersprungen, 3 Sitzungen offen.",
      "Fortschritt: 0/3 (0.0%) ETA=noch nicht schätzbar; Ende=noch nicht schätzbar",
      "Seed-Sitzung: 1/3 session_id=1000",
      "Fortschritt: 1/3 (33.3%) ETA=noch nicht belastbar; Ende=noch nicht belastbar",
      "Seed-Sitzung: 2/3 session_id=1002",
      "Seed-Sitzung: 3/3 session_id=1003",
      "Fortschritt: 3/3 (100.0%) ETA=0s; Ende=" + now_iso(),
  };
  EXPECT_EQ(counted_lines(lines, 25, false), expected) << captured_;
  RunRow run = last_run();
  EXPECT_EQ(run.mode, "seed-scan");
  EXPECT_EQ(run.status, "ok");
  EXPECT_EQ(run.note, "3 Seed-Sitzungen verarbeitet; 1 übersprungen");

  // Quiet with a limit: only first, every Nth and last Seed-Sitzung lines.
  options.refresh_existing = true;
  options.limit_sessions = 2;
  options.quiet = true;
  lines = printed([&] { run_seed_scan(options); });
  EXPECT_EQ(lines.at(1), "4 Sitzungs-URLs gelesen, 0 bereits vorhandene Sitzungen übersprungen, 2 Sitzungen offen.");
  EXPECT_EQ(last_run().note, "2 Seed-Sitzungen verarbeitet; 0 übersprungen");
  Connection con = project.connect(false);
  EXPECT_EQ(con.scalar_text("SELECT note FROM scrape_runs WHERE mode = 'seed-scan' ORDER BY id").value_or(""),
            "3 Seed-Sitzungen verarbeitet; 1 übersprungen");
}

TEST_F(ScanCommands, SeedScanStartNoteNamesTheFileAndTheResumeMode) {
  ScanOptions options;
  options.seed_file = project.path("fehlt.csv").string();
  options.refresh_existing = true;
  EXPECT_THROW(run_seed_scan(options), UserError);
  Connection con = project.connect(false);
  EXPECT_EQ(con.scalar_text("SELECT status FROM scrape_runs").value_or(""), "error");
  options.refresh_existing = false;
  // The start note is visible while the run is open; check it through a stopped run.
  request_stop();
  EXPECT_THROW(run_seed_scan(options), Interrupted);
  EXPECT_EQ(last_run().status, "stopped");
  EXPECT_EQ(last_run().note, "seed_file=fehlt.csv resume=True");
}

// The first load without a list of session addresses: the seed scan takes its list from the
// calendar and stays a first load in the record (mode, start note, resume rule). The calendar
// pass is a phase of its own on the progress lines, its months read of its months to read, from
// before the first page on; the session lines follow as with a list.
TEST_F(ScanCommands, SeedScanFromTheCalendarIsAFirstLoadWithItsMonthsAsAPhase) {
  {
    Connection con = project.connect();
    insert_session(con, 1001);
    con.commit();
  }
  ScanOptions options;
  options.calendar_years = "2024";
  // The generated sessions lie in January and February; March of this portal links a session
  // that is gone.
  options.calendar_months = "1,2";
  options.no_download_docs = true;
  options.polite_delay = 0;
  options.progress_every = 25;
  options.quiet = true;
  auto lines = printed([&] { run_seed_scan(options); });
  const std::vector<std::string> expected = {
      "Sitzungskalender: Jahre 2024, Monate 1,2",
      "Fortschritt: 0/2 (0.0%) ETA=noch nicht schätzbar; Ende=noch nicht schätzbar | Kalender: 2024-01 bis 2024-02",
      "Fortschritt: 1/2 (50.0%) ETA=noch nicht belastbar; Ende=noch nicht belastbar | Kalender: 2024-01",
      "Fortschritt: 2/2 (100.0%) ETA=0s; Ende=" + now_iso() + " | Kalender: 2024-02",
      "12 Sitzungen im Kalender gefunden, 1 bereits vorhandene Sitzungen übersprungen, 11 Sitzungen offen.",
      "Fortschritt: 0/11 (0.0%) ETA=noch nicht schätzbar; Ende=noch nicht schätzbar",
      "Seed-Sitzung: 1/11 session_id=1000",
      "Fortschritt: 1/11 (9.1%) ETA=noch nicht belastbar; Ende=noch nicht belastbar",
      "Seed-Sitzung: 11/11 session_id=1011",
      "Fortschritt: 11/11 (100.0%) ETA=0s; Ende=" + now_iso(),
  };
  EXPECT_EQ(counted_lines(lines, 25, true), expected) << captured_;
  RunRow run = last_run();
  EXPECT_EQ(run.mode, "seed-scan");
  EXPECT_EQ(run.status, "ok");
  EXPECT_EQ(run.note, "11 Seed-Sitzungen verarbeitet; 1 übersprungen");

  // Started again it goes on with what is missing: nothing.
  lines = printed([&] { run_seed_scan(options); });
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "12 Sitzungen im Kalender gefunden, 12 bereits vorhandene Sitzungen übersprungen, 0 Sitzungen "
                      "offen."),
            lines.end())
      << captured_;
  EXPECT_EQ(last_run().note, "0 Seed-Sitzungen verarbeitet; 12 übersprungen");

  // Between the pages: a page once its month is read, and from the second page on the time
  // per page so far gives the rest. Not quiet: every month has its calendar line too.
  options.quiet = false;
  options.progress_every = 2;
  options.calendar_months = "1,2,4";
  options.refresh_existing = true;
  options.limit_sessions = 1;
  lines = printed([&] { run_seed_scan(options); });
  ASSERT_GE(lines.size(), 6u) << captured_;
  EXPECT_EQ(lines[0], "Sitzungskalender: Jahre 2024, Monate 1,2,4");
  EXPECT_EQ(lines[1],
            "Fortschritt: 0/3 (0.0%) ETA=noch nicht schätzbar; Ende=noch nicht schätzbar | Kalender: 2024-01 bis "
            "2024-04");
  EXPECT_EQ(lines[2], "Kalender 1: 2024-01");
  EXPECT_EQ(lines[3], "Fortschritt: 1/3 (33.3%) ETA=noch nicht belastbar; Ende=noch nicht belastbar | Kalender: 2024-01");
  EXPECT_EQ(lines[4], "Kalender 2: 2024-02");
  EXPECT_TRUE(text::starts_with(lines[5], "Fortschritt: 2/3 (66.7%) ETA=0s; Ende=")) << lines[5];
  EXPECT_TRUE(text::ends_with(lines[5], " | Kalender: 2024-02")) << lines[5];
  EXPECT_EQ(lines[6], "Kalender 3: 2024-04");
  EXPECT_EQ(last_run().note, "1 Seed-Sitzungen verarbeitet; 0 übersprungen");

  // The start note names the calendar and the resume mode (seen through a stopped run).
  options.refresh_existing = false;
  request_stop();
  EXPECT_THROW(printed([&] { run_seed_scan(options); }), Interrupted);
  EXPECT_EQ(last_run().status, "stopped");
  EXPECT_EQ(last_run().mode, "seed-scan");
  EXPECT_EQ(last_run().note, "calendar years=2024 months=1,2,4 resume=True");
  clear_stop_request();

  // A year that is no number ends the run as an error with the number's text.
  options.calendar_years = "20x4";
  EXPECT_THROW(printed([&] { run_seed_scan(options); }), UserError);
  EXPECT_EQ(last_run().status, "error");
}

TEST_F(ScanCommands, PortalAnsweringErrorsEndsTheScrapeAsError) {
  portal_->set_fault("si0040.php", FixtureFault{500});
  ScanOptions options;
  options.years = "2024";
  options.months = "1";
  options.polite_delay = 0;
  EXPECT_THROW(printed([&] { run_scrape(options); }), HttpError);
  RunRow run = last_run();
  EXPECT_EQ(run.mode, "scrape");
  EXPECT_EQ(run.status, "error");
  EXPECT_NE(run.note.find("500"), std::string::npos) << run.note;
}

// a calendar month answered with a maintenance page (status 200, no calendar)
// is a failed fetch, not an empty month: asked again, then the run ends as error with the
// German reason, and nothing stored changes.
TEST_F(ScanCommands, MaintenancePageInPlaceOfACalendarEndsTheScrapeAsError) {
  ScanOptions options;
  options.years = "2024";
  options.months = "1";
  options.polite_delay = 0;
  options.no_download_docs = true;
  options.quiet = true;
  printed([&] { run_scrape(options); });
  const std::vector<std::string> before = quorvia::testing::project_state(project.root());
  ASSERT_NE(quorvia::testing::joined(before).find("sessions: | 1000"), std::string::npos);

  portal_->set_fault("si0040.php", FixtureFault{.body = "maintenance"});
  portal_->clear_log();
  try {
    printed([&] { run_scrape(options); });
    ADD_FAILURE() << "a maintenance page passed for an empty month";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::Content);
  }
  EXPECT_EQ(portal_->requests().size(), 3u);
  RunRow run = last_run();
  EXPECT_EQ(run.status, "error");
  EXPECT_NE(run.note.find("Kalenderseite ohne Sitzungskalender (Wartungs- oder Fehlerseite?)"), std::string::npos)
      << run.note;
  EXPECT_EQ(quorvia::testing::project_state(project.root()), before);
}

TEST_F(ScanCommands, ScrapeSkipsStoredSessionsAndWritesItsNotes) {
  {
    Connection con = project.connect();
    insert_session(con, 1000);
    con.commit();
  }
  ScanOptions options;
  options.years = "2024";
  // Months without sessions answer 404 in the generated portal; January alone has them.
  options.months = "1";
  options.polite_delay = 0;
  options.no_download_docs = true;
  options.skip_existing_sessions = true;
  options.limit_sessions = 2;
  options.quiet = true;
  options.progress_every = 0;  // counts as 1
  auto lines = printed([&] { run_scrape(options); });
  const std::vector<std::string> expected = {
      "Fortschritt: 0/1 (0.0%) ETA=noch nicht schätzbar; Ende=noch nicht schätzbar | Kalender: 2024-01",
      "Kalender 1: 2024-01",
      "Fortschritt: 1/1 (100.0%) ETA=0s; Ende=" + now_iso() + " | Kalender: 2024-01",
      "1 bereits vorhandene Sitzungen übersprungen.",
      "2 Sitzungen gefunden.",
      "Sitzungen: 1/2",
      "Sitzungen: 2/2"};
  EXPECT_EQ(lines, expected) << captured_;
  EXPECT_EQ(last_run().note, "2 Sitzungen verarbeitet");
  Connection con = project.connect(false);
  EXPECT_EQ(con.scalar_text("SELECT note FROM scrape_runs").value_or(""), "2 Sitzungen verarbeitet");
}

TEST_F(ScanCommands, RescanGoesOnPastAFailingSessionAndNamesIt) {
  {
    Connection con = project.connect();
    insert_session(con, 1000);
    insert_session(con, 1001);
    insert_session(con, 999999);
    // The failing session is due first; it must not keep the others from their scan.
    con.execute("INSERT INTO rescan_queue (session_id, next_scan_at, max_until, scans_done, status, updated_at) "
                "VALUES (999999, '2024-01-01', NULL, 0, 'active', 'x'), "
                "(1000, '2024-01-09', '2024-01-12', 2, 'active', 'x'), "
                "(1001, '2024-01-10', '2024-03-31', 0, 'active', 'x')");
    con.commit();
  }
  ScanOptions options;
  options.limit = -1;
  options.no_download_docs = true;
  options.polite_delay = 0;
  const auto lines = printed([&] { run_rescan(options); });
  EXPECT_EQ(lines.at(0), "3 Sitzungen für Nachscan fällig.");
  const std::string reason = "HTTP-Fehler 404 bei " + portal_->url("si0057.php?__ksinr=999999");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Sitzung 999999 nicht lesbar, übersprungen: " + reason), lines.end())
      << captured_;
  // One page that fails for good is no failure of the run: it ends "ok" and its note names the page.
  RunRow run = last_run();
  EXPECT_EQ(run.mode, "rescan");
  EXPECT_EQ(run.status, "ok");
  EXPECT_EQ(run.note, "2 von 3 fälligen Sitzungen nachgescannt; 1 Sitzung nicht lesbar: Sitzung 999999 (" + reason + ")");

  Connection con = project.connect(false);
  auto row = [&](int id) {
    return *con.query_one("SELECT status, next_scan_at, scans_done FROM rescan_queue WHERE session_id = ?",
                          Params{id});
  };
  // Next scan 2024-01-17 would pass max_until 2024-01-12.
  EXPECT_EQ(row(1000).str("status"), "done");
  EXPECT_TRUE(row(1000).is_null("next_scan_at"));
  EXPECT_EQ(row(1000).int_or("scans_done"), 3);
  EXPECT_EQ(row(1001).str("status"), "active");
  EXPECT_EQ(row(1001).str("next_scan_at"), "2024-01-17");
  EXPECT_EQ(row(1001).int_or("scans_done"), 1);
  // The failed session stays due for the next run.
  EXPECT_EQ(row(999999).str("next_scan_at"), "2024-01-01");
  EXPECT_EQ(row(999999).int_or("scans_done"), 0);
}

// Portals keep single pages that fail for good. The first load (from the calendar or from a list)
// and the calendar scrape go on past such a session after its three attempts, store every other
// one, record it as unread and name it with its reason; the run still ends "ok", so it counts as
// the project's first load. Once the pages answer, the next pass stores them and they are read
// (issue 100: the first load ended at the first such page, every time).
TEST_F(ScanCommands, SessionsWhosePagesFailForGoodAreSkippedNamedAndReadLater) {
  const std::string not_found = "HTTP-Fehler 404 bei " + portal_->url("si0057.php?__ksinr=1002");
  const std::string server_error = "HTTP-Fehler 500 bei " + portal_->url("si0057.php?__ksinr=1005");
  const std::string no_session = "Unerwartete Antwort bei " + portal_->url("si0057.php?__ksinr=1008") +
                                 ": Sitzungsseite ohne Faktentabelle und ohne Tagesordnung (Wartungs- oder Fehlerseite?)";
  const std::string named = "3 Sitzungen nicht lesbar: Sitzung 1002 (" + not_found + "), Sitzung 1005 (" +
                            server_error + "), Sitzung 1008 (" + no_session + ")";
  const auto seed = project.path("seed.csv");
  {
    std::ofstream list(seed);
    for (int id = 1000; id < 1012; ++id) list << "si0057.php?__ksinr=" << id << "\n";
  }
  struct Case {
    const char* name;
    std::string mode;
    std::function<void(ScanOptions&)> choose;
    std::function<void(const ScanOptions&)> run;
    std::string first_note, second_note;
  };
  const std::vector<Case> cases = {
      {"first load from the calendar", "seed-scan",
       [](ScanOptions& o) {
         o.calendar_years = "2024";
         o.calendar_months = "1,2";
       },
       run_seed_scan, "9 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; " + named,
       "3 Seed-Sitzungen verarbeitet; 9 übersprungen"},
      {"first load from a list", "seed-scan", [&](ScanOptions& o) { o.seed_file = seed.string(); }, run_seed_scan,
       "9 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; " + named,
       "3 Seed-Sitzungen verarbeitet; 9 übersprungen"},
      {"calendar scrape", "scrape",
       [](ScanOptions& o) {
         o.years = "2024";
         o.months = "1,2";
       },
       run_scrape, "9 von 12 Sitzungen gelesen; " + named, "12 Sitzungen verarbeitet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempProject fresh;
    portal_->reset();
    portal_->set_fault("si0057.php?__ksinr=1002", FixtureFault{404});
    portal_->set_fault("si0057.php?__ksinr=1005", FixtureFault{500});
    FixtureFault error_page;
    error_page.body = "html_error";
    portal_->set_fault("si0057.php?__ksinr=1008", error_page);
    ScanOptions options;
    options.no_download_docs = true;
    options.polite_delay = 0;
    options.quiet = true;
    c.choose(options);

    const auto lines = printed([&] { c.run(options); });
    for (const std::string& line : {"Sitzung 1002 nicht lesbar, übersprungen: " + not_found,
                                    "Sitzung 1005 nicht lesbar, übersprungen: " + server_error,
                                    "Sitzung 1008 nicht lesbar, übersprungen: " + no_session,
                                    std::string("3 Sitzungen nicht lesbar; der nächste Vorscan oder Nachscan versucht "
                                                "sie erneut:"),
                                    "  Sitzung 1005: " + server_error})
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << captured_;
    // Each failing page had its three attempts, no more.
    for (const char* failing : {"si0057.php?__ksinr=1002", "si0057.php?__ksinr=1005", "si0057.php?__ksinr=1008"})
      EXPECT_EQ(portal_->requests_for(failing).size(), 3u) << failing;
    RunRow run = last_run(fresh);
    EXPECT_EQ(run.mode, c.mode);
    EXPECT_EQ(run.status, "ok");
    EXPECT_EQ(run.note, c.first_note);
    {
      Connection con = fresh.connect(false);
      EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions"), 9);
      EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions WHERE id IN (1002, 1005, 1008)"), 0);
      const auto unread = unread_sessions(con);
      ASSERT_EQ(unread.size(), 3u);
      const std::int64_t run_id = *con.scalar_int("SELECT MAX(id) FROM scrape_runs");
      EXPECT_EQ(unread[0].session_id, 1002);
      EXPECT_EQ(unread[0].reason, not_found);
      EXPECT_EQ(unread[0].url, portal_->url("si0057.php?__ksinr=1002"));
      EXPECT_EQ(unread[2].reason, no_session);
      for (const auto& session : unread) {
        EXPECT_EQ(session.run_id, run_id);
        EXPECT_EQ(session.attempts, 1);
      }
      EXPECT_TRUE(has_successful_first_load(con));
    }

    // The pages answer again: the next pass stores what was missing, asking each of them once,
    // and nothing is unread.
    portal_->reset();
    printed([&] { c.run(options); });
    for (const char* failing : {"si0057.php?__ksinr=1002", "si0057.php?__ksinr=1005", "si0057.php?__ksinr=1008"})
      EXPECT_EQ(portal_->requests_for(failing).size(), 1u) << failing;
    EXPECT_EQ(last_run(fresh).status, "ok");
    EXPECT_EQ(last_run(fresh).note, c.second_note);
    Connection con = fresh.connect(false);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions"), 12);
    EXPECT_TRUE(unread_sessions(con).empty());
  }
}

// Whether the portal fails is decided by its session pages, not by a count of broken pages in a
// row nor by its calendar: after three failures in a row (sessions unread before included), and at
// the end of the pass, up to five session pages spread over what is known are asked once each (the
// last and the first read in this run, the last listed and one from the middle of the list, stored
// ones, then the list further spread; before, only two were asked). One answers: the
// failures are the pages', recorded as unread, and the pass goes on. None answers, or none is
// known: the portal's, and nothing is recorded. No answer at all is the portal's at once; an answer
// that breaks off is settled by the probe. A session unread before is tried last and asked once
// (issues 103, 110).
TEST_F(ScanCommands, APortalFailingAsAWholeEndsThePassAfterAFewSessions) {
  const auto seed = project.path("seed.csv");
  {
    std::ofstream list(seed);
    for (int id = 1000; id < 1012; ++id) list << "si0057.php?__ksinr=" << id << "\n";
  }
  const auto all = [](int from, int to) {
    std::vector<int> ids;
    for (int id = from; id <= to; ++id) ids.push_back(id);
    return ids;
  };
  FixtureFault server_error;
  server_error.status = 500;
  FixtureFault not_found;
  not_found.status = 404;
  FixtureFault maintenance;
  maintenance.body = "maintenance";
  FixtureFault broken;
  broken.drop = true;
  FixtureFault closed;
  closed.close = true;
  FixtureFault error_page;
  error_page.body = "html_error";
  const auto not_found_at = [&not_found](const std::vector<int>& ids) {
    std::vector<std::pair<std::string, FixtureFault>> faults;
    for (int id : ids) faults.emplace_back("si0057.php?__ksinr=" + std::to_string(id), not_found);
    return faults;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, FixtureFault>> faults;  // "si0057.php": every session page
    std::vector<int> unread_before;                             // recorded as unread by an earlier run
    std::vector<int> stored_before;                             // stored sessions outside the list
    bool refused = false;                                       // no portal at all behind the address
    std::string status;
    std::string note_start;
    std::vector<int> unread_after;
    std::size_t session_requests;  // session pages asked for, probes included
    bool from_calendar;            // the list from the calendar of January and February 2024
  };
  const std::string row = "Das Portal liefert keine Sitzungsseite mehr: 3 Sitzungen nacheinander nicht lesbar "
                          "(Sitzung 1000, 1001, 1002)";
  const std::string read_7 = "7 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; ";
  // No session page answered before: the list is asked, spread from its end and its middle.
  const std::string asked_in_the_list =
      row + ", auch die zur Gegenprobe gefragten Sitzungen 1011, 1007, 1005, 1009, 1004 nicht";
  const std::vector<Case> cases = {
      // The calendar answers, but vouches for the calendar only: the portal serves no session page
      // (before, six failures in a row waited while the calendar answered).
      {"every session page answers 500, none answered before", {{"si0057.php", server_error}}, {}, {}, false,
       "error", asked_in_the_list + "; zuletzt: HTTP-Fehler 500 bei ", {}, 3 * 3 + 5, false},
      {"a maintenance page for every session page, a stored one too", {{"si0057.php", maintenance}}, {}, {812},
       false, "error",
       row + ", auch die zur Gegenprobe gefragten Sitzungen 1011, 1007, 812, 1005, 1009 nicht; zuletzt: Unerwartete "
             "Antwort bei ",
       {}, 3 * 3 + 5, false},
      {"every session page fails, each unread before", {{"si0057.php", server_error}}, all(1000, 1011), {812},
       false, "error", row + ", auch die zur Gegenprobe gefragte Sitzung 812 nicht; zuletzt: HTTP-Fehler 500 bei ",
       all(1000, 1011), 4, false},
      {"nothing answers", {}, {}, {}, true, "error", "Das Portal antwortet nicht: Verbindungsfehler bei ", {}, 0,
       false},
      // A page without an answer is settled at once.
      {"every session page breaks off", {{"si0057.php", broken}}, {}, {}, false, "error",
       "Das Portal liefert keine Sitzungsseite mehr: Sitzung 1000 nicht lesbar, auch die zur Gegenprobe gefragten "
       "Sitzungen 1011, 1006, 1003, 1009, 1002 nicht; zuletzt: Verbindungsfehler bei ",
       {}, 3 + 5, false},
      {"a healthy portal whose pages 5 to 9 answer 404",
       {{"si0057.php?__ksinr=1004", not_found}, {"si0057.php?__ksinr=1005", not_found},
        {"si0057.php?__ksinr=1006", not_found}, {"si0057.php?__ksinr=1007", not_found},
        {"si0057.php?__ksinr=1008", not_found}},
       {}, {}, false, "ok", read_7 + "5 Sitzungen nicht lesbar: Sitzung 1004 (HTTP-Fehler 404 bei ", all(1004, 1008),
       12 + 5 * 2 + 1, false},
      {"two in a row, then a page that answers",
       {{"si0057.php?__ksinr=1000", server_error}, {"si0057.php?__ksinr=1001", server_error},
        {"si0057.php?__ksinr=1003", server_error}, {"si0057.php?__ksinr=1004", server_error}},
       {}, {}, false, "ok", "8 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; 4 Sitzungen nicht lesbar: ",
       {1000, 1001, 1003, 1004}, 12 + 4 * 2, false},
      {"three that failed before, tried last and once each",
       {{"si0057.php?__ksinr=1000", server_error}, {"si0057.php?__ksinr=1001", server_error},
        {"si0057.php?__ksinr=1002", server_error}, {"si0057.php?__ksinr=1003", server_error}},
       {1000, 1001, 1002}, {}, false, "ok",
       "8 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; 4 Sitzungen nicht lesbar: Sitzung 1003 ",
       {1000, 1001, 1002, 1003}, 12 + 2 + 1, false},
      {"one page breaks off while the portal answers", {{"si0057.php?__ksinr=1005", broken}}, {}, {}, false, "ok",
       "11 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; 1 Sitzung nicht lesbar: Sitzung 1005 "
       "(Verbindungsfehler bei ",
       {1005}, 12 + 2 + 1, false},
      // No session page answered before: the sessions listed after the failing ones are asked, the
      // last listed answers, and the failures are the pages' (before, a dead end for the first
      // load, every time).
      {"a first load from the calendar whose first three pages answer 404",
       {{"si0057.php?__ksinr=1000", not_found}, {"si0057.php?__ksinr=1001", not_found},
        {"si0057.php?__ksinr=1002", not_found}},
       {}, {}, false, "ok",
       "9 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; 3 Sitzungen nicht lesbar: Sitzung 1000 "
       "(HTTP-Fehler 404 bei ",
       {1000, 1001, 1002}, 12 + 3 * 2 + 1, true},
      {"a first load from a list whose first three pages answer 404",
       {{"si0057.php?__ksinr=1000", not_found}, {"si0057.php?__ksinr=1001", not_found},
        {"si0057.php?__ksinr=1002", not_found}},
       {}, {}, false, "ok",
       "9 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; 3 Sitzungen nicht lesbar: Sitzung 1000 "
       "(HTTP-Fehler 404 bei ",
       {1000, 1001, 1002}, 12 + 3 * 2 + 1, false},
      // The calendar plays no part: one that answers 500 neither ends a first load from a list whose
      // first pages fail (before, it did, every time) ...
      {"a first load from a list whose first three pages fail while the calendar answers 500",
       {{"si0057.php?__ksinr=1000", not_found}, {"si0057.php?__ksinr=1001", not_found},
        {"si0057.php?__ksinr=1002", not_found}, {"si0040.php", server_error}},
       {}, {}, false, "ok",
       "9 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; 3 Sitzungen nicht lesbar: Sitzung 1000 "
       "(HTTP-Fehler 404 bei ",
       {1000, 1001, 1002}, 12 + 3 * 2 + 1, false},
      // ... nor does one that answers keep a portal whose every session page fails going.
      {"a first load from the calendar whose every session page answers 500", {{"si0057.php", server_error}}, {}, {},
       false, "error", asked_in_the_list + "; zuletzt: HTTP-Fehler 500 bei ", {}, 3 * 3 + 5, true},
      // Six broken first pages in every way (a series cancelled at the start of a year), the rest
      // answering: the first load goes on past them (before, six in a row were a dead end).
      {"a first load whose first six pages fail in every way",
       {{"si0057.php?__ksinr=1000", not_found}, {"si0057.php?__ksinr=1001", maintenance},
        {"si0057.php?__ksinr=1002", broken}, {"si0057.php?__ksinr=1003", server_error},
        {"si0057.php?__ksinr=1004", error_page}, {"si0057.php?__ksinr=1005", not_found}},
       {}, {}, false, "ok",
       "6 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; 6 Sitzungen nicht lesbar: Sitzung 1000 "
       "(HTTP-Fehler 404 bei ",
       all(1000, 1005), 12 + 6 * 2 + 2, false},
      // Broken pages at both ends of the list, the pages in between answering: the probe asks the
      // session pages that answered in this run first, an earlier probe's too, so the first load
      // goes on past both runs of broken pages (before, it asked only the last listed and one from
      // the middle, both broken, and ended with nothing stored, every time).
      {"a first load whose pages 1 to 6 and 10 to 12 answer 404", not_found_at({1000, 1001, 1002, 1003, 1004, 1005,
                                                                                1009, 1010, 1011}),
       {}, {}, false, "ok",
       "3 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; 9 Sitzungen nicht lesbar: Sitzung 1000 "
       "(HTTP-Fehler 404 bei ",
       {1000, 1001, 1002, 1003, 1004, 1005, 1009, 1010, 1011}, 9 * 3 + 3 + 2 + 1 + 1, false},
      {"a first load whose pages 8 and 9 alone answer", not_found_at({1000, 1001, 1002, 1003, 1004, 1005, 1006, 1009,
                                                                      1010, 1011}),
       {}, {}, false, "ok",
       "2 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; 10 Sitzungen nicht lesbar: Sitzung 1000 "
       "(HTTP-Fehler 404 bei ",
       {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1009, 1010, 1011}, 10 * 3 + 2 + 2 + 1 + 1, false},
      // A connection closed without any answer (a server whose page crashes) is settled by the
      // probe, as a time-out is (before, it was the portal's failure at once).
      {"one page closes the connection without an answer while the portal answers",
       {{"si0057.php?__ksinr=1005", closed}}, {}, {}, false, "ok",
       "11 von 12 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen; 1 Sitzung nicht lesbar: Sitzung 1005 "
       "(Verbindungsfehler bei " + portal_->url("si0057.php?__ksinr=1005") + ": keine Antwort erhalten)",
       // Three attempts and the probe; libcurl sends the first attempt, made on a connection kept
       // from the page before, once more on a new one.
       {1005}, 11 + 3 + 1 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempProject fresh;
    portal_->reset();
    {
      Connection con = fresh.connect();
      for (int id : c.unread_before)
        record_unread_session(con, id, portal_->url("si0057.php?__ksinr=" + std::to_string(id)), "früher", 0);
      for (int id : c.stored_before) insert_session(con, id);
      con.commit();
    }
    for (const auto& [target, fault] : c.faults) portal_->set_fault(target, fault);
    if (c.refused) set_base_url("http://127.0.0.1:" + std::to_string(test_support::free_port()) +
                                "/sessionnet/bi/");
    ScanOptions options;
    if (c.from_calendar) {
      options.calendar_years = "2024";
      options.calendar_months = "1,2";
    } else {
      options.seed_file = seed.string();
    }
    options.refresh_existing = true;
    options.no_download_docs = true;
    options.polite_delay = 0;
    options.quiet = true;
    if (c.status == "error") {
      EXPECT_THROW(printed([&] { run_seed_scan(options); }), PortalFailure);
    } else {
      printed([&] { run_seed_scan(options); });
    }
    set_base_url(portal_->base_url());
    RunRow run = last_run(fresh);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(text::starts_with(run.note, c.note_start)) << run.note;
    std::size_t session_requests = 0;
    for (const auto& request : portal_->requests())
      if (request.url.find("si0057.php") != std::string::npos) ++session_requests;
    EXPECT_EQ(session_requests, c.session_requests);
    // A session unread before is asked once at most, without the retries of a fresh failure.
    for (int id : c.unread_before) {
      const std::size_t asked = portal_->requests_for("si0057.php?__ksinr=" + std::to_string(id)).size();
      if (c.status == "ok") EXPECT_EQ(asked, 1u) << id;
      else EXPECT_LE(asked, 1u) << id;
    }
    // Only failures the portal answered are recorded; one the portal caused records nothing.
    Connection con = fresh.connect(false);
    std::vector<int> unread;
    for (const UnreadSession& session : unread_sessions(con)) {
      unread.push_back(static_cast<int>(session.session_id));
      const bool before = std::count(c.unread_before.begin(), c.unread_before.end(), session.session_id) > 0;
      EXPECT_EQ(session.attempts, before && c.status == "ok" ? 2 : 1) << session.session_id;
    }
    EXPECT_EQ(unread, c.unread_after);
  }
}

// The portal stops answering while the first load reads a session (here between two downloads
// of its files): the session's work ends at once with the German sentence, instead of giving
// each further page its three attempts; the session is rolled back, its staged files with it, so
// that it is not kept half read; the note names the session skipped before. Back at the same
// address, the next first load reads the session whole (issue 103).
TEST_F(ScanCommands, APortalThatStopsMidSessionLeavesNothingHalfRead) {
  const auto seed = project.path("seed.csv");
  {
    std::ofstream list(seed);
    for (int id = 1000; id < 1005; ++id) list << "si0057.php?__ksinr=" << id << "\n";
  }
  FixtureFault not_found;
  not_found.status = 404;
  portal_->set_fault("si0057.php?__ksinr=1001", not_found);
  const std::string base = portal_->base_url();
  // Session 1003's first file is asked for twice, from its topic page and from its agenda row;
  // the portal stops between the two.
  const std::string first_file = "getfile.php?id=200062&type=do";
  bool stopped = false;
  set_sleep_function([&](double) {
    if (stopped || portal_->requests_for(first_file).empty()) return;
    portal_->stop();
    set_base_url(base);
    stopped = true;
  });
  ScanOptions options;
  options.seed_file = seed.string();
  options.polite_delay = 0;
  options.quiet = true;
  try {
    printed([&] { run_seed_scan(options); });
    ADD_FAILURE() << "the run went on without a portal";
  } catch (const PortalFailure& failure) {
    EXPECT_TRUE(text::starts_with(failure.what(), "Das Portal antwortet nicht: Verbindungsfehler bei " +
                                                      base + first_file))
        << failure.what();
  }
  ASSERT_TRUE(stopped);
  // Asked three times, as any request; no further page of the session was asked for.
  EXPECT_NE(captured_.find("Versuch 2 von 3 fehlgeschlagen: Verbindungsfehler bei " + base + first_file),
            std::string::npos)
      << captured_;
  EXPECT_EQ(captured_.find("Versuch 1 von 3 fehlgeschlagen: Verbindungsfehler bei " + base + "to0050"),
            std::string::npos)
      << captured_;
  const RunRow run = last_run();
  EXPECT_EQ(run.status, "error");
  EXPECT_TRUE(text::ends_with(run.note, "; 1 Sitzung nicht lesbar: Sitzung 1001 (HTTP-Fehler 404 bei " + base +
                                            "si0057.php?__ksinr=1001)"))
      << run.note;
  {
    Connection con = project.connect(false);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions WHERE id = 1003"), 0);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM document_appearances WHERE session_id = 1003"), 0);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM documents WHERE id = 200062"), 0);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions"), 2);
    ASSERT_EQ(unread_sessions(con).size(), 1u);
    EXPECT_EQ(unread_sessions(con)[0].session_id, 1001);
  }
  const auto staging = project.path("data/documents/.staging");
  EXPECT_TRUE(!std::filesystem::exists(staging) || std::filesystem::is_empty(staging));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(project.path("data/documents")))
    EXPECT_EQ(entry.path().filename().string().rfind("200062_", 0), std::string::npos) << entry.path();

  // Back at the same address: the first load goes on and reads session 1003 whole.
  set_sleep_function([](double) {});
  portal_->restart();
  ASSERT_EQ(portal_->base_url(), base);
  printed([&] { run_seed_scan(options); });
  EXPECT_EQ(last_run().status, "ok") << last_run().note;
  EXPECT_EQ(last_run().note, "3 Seed-Sitzungen verarbeitet; 2 übersprungen");
  Connection con = project.connect(false);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM agenda_items WHERE session_id = 1003"), 6);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM document_appearances WHERE session_id = 1003 AND kind = 'TOP-Seite'"),
            6);
  EXPECT_GT(*con.scalar_int("SELECT COUNT(*) FROM session_attendance WHERE session_id = 1003"), 0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM documents WHERE id = 200062 AND COALESCE(local_path, '') <> ''"), 1);
  EXPECT_TRUE(unread_sessions(con).empty());
}

// A failure of this computer is no page's and no portal's: a document store that cannot make its
// staging folder (a file in its place) ends the first load with its own German sentence at the
// first file, and no session is recorded as unread (issue 103).
TEST_F(ScanCommands, AFaultOfThisComputerEndsThePassWithItsOwnSentence) {
  const auto seed = project.path("seed.csv");
  {
    std::ofstream list(seed);
    for (int id = 1000; id < 1004; ++id) list << "si0057.php?__ksinr=" << id << "\n";
  }
  std::filesystem::create_directories(project.path("data/documents"));
  std::ofstream(project.path("data/documents/.staging")) << "kein Ordner";
  ScanOptions options;
  options.seed_file = seed.string();
  options.polite_delay = 0;
  options.quiet = true;
  try {
    printed([&] { run_seed_scan(options); });
    ADD_FAILURE() << "the first load ended well without its documents";
  } catch (const PortalFailure& failure) {
    ADD_FAILURE() << "blamed the portal: " << failure.what();
  } catch (const std::runtime_error& failure) {
    EXPECT_TRUE(text::starts_with(failure.what(), "Ordner kann nicht angelegt werden: " +
                                                      project.path("data/documents/.staging").string()))
        << failure.what();
  }
  const RunRow run = last_run();
  EXPECT_EQ(run.status, "error");
  EXPECT_TRUE(text::starts_with(run.note, "Ordner kann nicht angelegt werden: ")) << run.note;
  Connection con = project.connect(false);
  EXPECT_TRUE(unread_sessions(con).empty());
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions"), 0);
}

// With the portal gone, no command passes for one that did its work: the attendance backfill,
// the public crawl, the link check and the membership crawls end "error" with the German sentence
// at the first request without an answer, instead of recording every tab, page or address as
// failed (the crawl then marked every public page deleted, the link check every address checked)
// and ending "ok" (issue 103). The same with a portal in maintenance, whose every page answers 200
// with a maintenance page, an HTML page or plain text: the commands end "error" once the probe
// finds no page as before either, and keep what is stored: no page takes the maintenance text or
// an error text, no row is marked deleted, no address is checked (before, the crawl stored the
// maintenance text and marked the rest deleted, the backfill marked every attendance row deleted,
// and both ended "ok"; with the notice as plain text so did the membership crawls, storing it as
// the persons' pages; and the link check took either for the addresses and ended "ok").
TEST_F(ScanCommands, OtherCommandsEndAsAnErrorWhenThePortalGivesNoAnswer) {
  ASSERT_NO_FATAL_FAILURE(load_sessions_and_pages(2, 6));
  const std::string base = portal_->base_url();
  {
    Connection con = project.connect();
    // An office holder for the membership crawls.
    con.execute("INSERT INTO public_pages (url, fetched_at, title, status, first_seen_at, last_seen_at) "
                "VALUES (?, 'x', 'Schäfer, Jürgen', 'active', 'x', 'x')",
                {base + "kp0050.php?__kpenr=77&__cmandant=2"});
    con.commit();
  }
  PeopleMembershipArgs people;
  people.polite_delay = 0;
  printed([&] { run_crawl_people_memberships(people); });
  ASSERT_EQ(last_run().status, "ok") << last_run().note;
  // What a run that did its work would change.
  const auto stock = [&] {
    Connection con = project.connect(false);
    std::vector<std::string> rows;
    for (const char* sql : {"SELECT COUNT(*) FROM session_attendance WHERE status = 'active'",
                            "SELECT COUNT(*) FROM public_pages WHERE title = 'Abruffehler'",
                            "SELECT COUNT(*) FROM url_checks WHERE last_checked_at IS NULL",
                            "SELECT COUNT(*) FROM person_memberships WHERE status = 'active'"})
      rows.push_back(std::to_string(con.scalar_int(sql).value_or(-1)));
    for (std::string& row : quorvia::testing::public_crawl_state(project.root())) rows.push_back(std::move(row));
    return rows;
  };
  const std::vector<std::string> before = stock();
  ASSERT_NE(before[0], "0");
  ASSERT_NE(before[2], "0");
  ASSERT_NE(before[3], "0");

  FixtureFault maintenance;
  maintenance.body = "maintenance";
  FixtureFault maintenance_text = maintenance;
  maintenance_text.type = "text/plain; charset=UTF-8";
  struct Way {
    const char* name;
    std::function<void()> begin;
    std::string note_start;
  };
  const std::vector<Way> ways = {
      {"every page a maintenance page", [&] { portal_->set_fault("*", maintenance); },
       "Das Portal liefert keine Seite mehr: "},
      {"every page a maintenance notice as plain text", [&] { portal_->set_fault("*", maintenance_text); },
       "Das Portal liefert keine Seite mehr: "},
      {"the portal stopped",
       [&] {
         portal_->stop();
         set_base_url(base);
       },
       "Das Portal antwortet nicht: Verbindungsfehler bei " + base},
  };
  struct Case {
    const char* mode;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"attendance-backfill",
       [] {
         ScanOptions options;
         options.polite_delay = 0;
         run_attendance_backfill(options);
       }},
      {"crawl-public",
       [] {
         ScanOptions options;
         options.polite_delay = 0;
         run_crawl_public(options);
       }},
      {"check-links",
       [] {
         ScanOptions options;
         options.limit = 5;
         options.unchecked_only = true;
         options.polite_delay = 0;
         run_check_links(options);
       }},
      {"crawl-people-memberships",
       [] {
         PeopleMembershipArgs args;
         args.polite_delay = 0;
         run_crawl_people_memberships(args);
       }},
      {"crawl-historical-memberships",
       [] {
         HistoricalMembershipArgs args;
         args.polite_delay = 0;
         run_crawl_historical_memberships(args);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.begin();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.mode);
      EXPECT_THROW(printed(c.run), PortalFailure);
      const RunRow run = last_run();
      EXPECT_EQ(run.mode, c.mode);
      EXPECT_EQ(run.status, "error");
      EXPECT_TRUE(text::starts_with(run.note, way.note_start)) << run.note;
      EXPECT_EQ(stock(), before);
    }
  }
  portal_->restart();
}

// The public crawl goes on past pages that answer with an error while the portal answers, and
// asks after three of them in a row, each by pages of its kind: the calendar's start page, whose
// kind answers, stays an error row; the start pages that no other page of their kind stands for
// are of kinds the portal does not serve now, and keep what is stored of them, as any number of
// pages of such a kind does (before, they became error rows, as one page more of the kind would
// have ended the walk). When no page answers any more, the walk ends "error" without marking the
// pages it did not reach deleted (issues 103, 110).
TEST_F(ScanCommands, ThePublicCrawlAsksThePortalAfterThreeBrokenPagesInARow) {
  ASSERT_NO_FATAL_FAILURE(load_sessions_and_pages(1, 4));
  const auto active = [&] {
    Connection con = project.connect(false);
    return *con.scalar_int("SELECT COUNT(*) FROM public_pages WHERE status = 'active' AND text NOT LIKE 'Abruffehler:%'");
  };
  ASSERT_GT(active(), 0);
  FixtureFault server_error;
  server_error.status = 500;
  struct Case {
    const char* name;
    std::vector<std::string> failing;  // seeds whose pages answer 500
    std::string base;                  // empty: the portal's
    std::string status;
  };
  const std::vector<Case> cases = {
      {"three seeds in a row answer 500", {"info.php", "si0040.php?__cmandant=2", "kp0041.php"}, "", "ok"},
      {"every page answers 404", {}, portal_->origin() + "/anders/sessionnet/bi/", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t stored = active();
    portal_->reset();
    for (const std::string& seed : c.failing) portal_->set_fault(seed, server_error);
    if (!c.base.empty()) set_base_url(c.base);
    ScanOptions options;
    options.max_pages = 2;
    options.polite_delay = 0;
    options.quiet = true;
    if (c.status == "error") {
      EXPECT_THROW(printed([&] { run_crawl_public(options); }), PortalFailure);
    } else {
      printed([&] { run_crawl_public(options); });
    }
    set_base_url(portal_->base_url());
    EXPECT_EQ(last_run().status, c.status) << last_run().note;
    // Pages of the failing kinds were asked (the calendar month read before for the calendar's
    // start page, the portal's other pages for the start pages that have none of their kind);
    // session pages tell nothing of them.
    EXPECT_TRUE(portal_->requests_for("si0057.php?__ksinr=1000").empty());
    if (c.status == "error") {
      EXPECT_TRUE(text::starts_with(last_run().note, "Das Portal liefert keine Seite mehr: 3 Seiten nacheinander "
                                                     "nicht lesbar, und keine andere Seite war zur Gegenprobe "
                                                     "bekannt; zuletzt: HTTP-Fehler 404 bei "))
          << last_run().note;
      EXPECT_EQ(active(), stored);
    } else {
      Connection con = project.connect(false);
      EXPECT_EQ(con.scalar_text("SELECT group_concat(url) FROM public_pages WHERE text LIKE 'Abruffehler: HTTP-Fehler 500%'"),
                portal_->url("si0040.php?__cmandant=2"));
      EXPECT_NE(last_run().note.find("; vom Portal nicht geliefert: Informationsseiten (info.php), 1 Seite nicht "
                                     "gelesen, wie gespeichert behalten; Mandatsträgerlisten (kp0041.php), 1 Seite "
                                     "nicht gelesen, wie gespeichert behalten"),
                std::string::npos)
          << last_run().note;
    }
  }
}

// Sessions, topics, attendance tabs and the calendar answer while every other public page (the
// start pages, persons, committees, procedures) answers a maintenance page, as a portal whose
// scripts go into maintenance one by one: the public crawl asks pages of the failing kinds that
// answered before, none answers, pages of other kinds do. It goes on with the kinds that answer
// and reads them all (the calendar leads on to the sessions and their topics), keeps every page of
// the kinds in maintenance as stored, with its links and contacts, marks nothing deleted, ends
// "ok" and names the kinds it could not read in its note (before, it ended "error" and refreshed
// nothing; issue 110 before that: error rows, and the reconciliation marked the public pages,
// links and entities deleted). The person list alone answering a maintenance page is the same
// rule for a kind of one page: its text and links are kept, the persons read along them.
TEST_F(ScanCommands, ThePublicCrawlMeetsMaintenanceOfSomeKindsOfPages) {
  ScanOptions crawl;
  crawl.polite_delay = 0;
  crawl.quiet = true;
  printed([&] { run_crawl_public(crawl); });
  ASSERT_EQ(last_run().status, "ok") << last_run().note;
  // A page that answers 404 is gone from the walk and marked deleted by the next one that ends.
  const auto stored = [&] {
    std::vector<std::string> rows = testing::public_crawl_state(project.root());
    std::erase_if(rows, [](const std::string& row) { return row.find("|Abruffehler: ") != std::string::npos; });
    return rows;
  };
  const std::vector<std::string> before = stored();
  ASSERT_GT(before.size(), 10u);
  // The fetch log tells the pages read in the last run from those kept: "<script>|<read>|<kept>".
  const auto read_and_kept = [&] {
    Connection con = project.connect(false);
    const std::int64_t run = *con.scalar_int("SELECT MAX(id) FROM scrape_runs");
    std::map<std::string, std::pair<int, int>> scripts;
    for (const Row& row : con.query("SELECT p.url, l.last_seen_run_id FROM public_pages p JOIN pages l ON l.url = p.url "
                                    "WHERE p.status = 'active'")) {
      auto& [read, kept] = scripts[url_script_name(row.str_at(0))];
      ++(row.int_at(1) == run ? read : kept);
    }
    std::vector<std::string> lines;
    for (const auto& [script, counts] : scripts)
      lines.push_back(script + "|" + std::to_string(counts.first) + "|" + std::to_string(counts.second));
    return lines;
  };

  FixtureFault maintenance;
  maintenance.body = "maintenance";
  FixtureFault none;
  none.times = 0;
  portal_->set_fault("*", maintenance);
  for (const char* script : {"si0040.php", "si0057.php", "to0050.php", "to0045.php", "getfile.php"})
    portal_->set_fault(std::string("/sessionnet/bi/") + script, none);
  const std::vector<std::string> lines = printed([&] { run_crawl_public(crawl); });
  EXPECT_EQ(last_run().status, "ok");
  EXPECT_TRUE(text::starts_with(last_run().note, "19 öffentliche Seiten verarbeitet; vom Portal nicht geliefert: "
                                                 "Gremienlisten (gr0040.php), 1 Seite nicht gelesen, wie gespeichert "
                                                 "behalten; Gremienseiten (gr0054.php), 6 Seiten nicht gelesen, "))
      << last_run().note;
  EXPECT_NE(last_run().note.find("; Personenseiten (kp0050.php), 48 Seiten nicht gelesen, wie gespeichert behalten; "),
            std::string::npos)
      << last_run().note;
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Das Portal liefert keine Personenseiten (kp0050.php) mehr, seine übrigen Seiten schon: der Lauf "
                      "geht ohne sie weiter."),
            lines.end());
  EXPECT_EQ(testing::joined(stored()), testing::joined(before));
  EXPECT_EQ(testing::joined(read_and_kept()),
            testing::joined({"gr0040.php|0|1", "gr0054.php|0|6", "info.php|0|1", "kp0040.php|0|1", "kp0041.php|0|1",
                             "kp0050.php|0|48", "recherche.php|0|1", "rssfeed.php|0|1", "si0040.php|2|0",
                             "si0057.php|3|0", "to0050.php|14|0", "vo0050.php|0|14", "yvcs.php|0|1"}));

  portal_->reset();
  portal_->set_fault("kp0041.php", maintenance);
  printed([&] { run_crawl_public(crawl); });
  EXPECT_EQ(last_run().status, "ok") << last_run().note;
  EXPECT_TRUE(text::ends_with(last_run().note, "; vom Portal nicht geliefert: Mandatsträgerlisten (kp0041.php), 1 "
                                               "Seite nicht gelesen, wie gespeichert behalten"))
      << last_run().note;
  EXPECT_EQ(stored(), before);
}

// Portals switch off a whole kind of page (person pages withdrawn, a module removed) or put one
// in maintenance, while every other page answers. Each walk goes on with the kinds that answer and
// finishes them, keeps the pages of the failing kind as stored, or, where the portal says they
// are gone (404), records them as failed pages, ends "ok" and names the kind in its note,
// however many pages of the kind it knew: here three stored person pages or all 48
// (before, five or more ended every public crawl "error" with "Das Portal liefert keine Seite
// mehr", each time, while three were marked deleted).
TEST_F(ScanCommands, AKindOfPageThePortalNoLongerServesHoldsUpNoWalk) {
  {
    // A project as a deep scan leaves it: sessions, the public pages, the memberships, and the
    // public pages once more (which marks the membership crawl's pages that no walk reaches).
    ScanOptions scrape;
    scrape.years = "2024";
    scrape.months = "1";
    scrape.limit_sessions = 3;
    scrape.no_download_docs = true;
    scrape.polite_delay = 0;
    scrape.quiet = true;
    printed([&] { run_scrape(scrape); });
    ScanOptions crawl;
    crawl.polite_delay = 0;
    crawl.quiet = true;
    printed([&] { run_crawl_public(crawl); });
    PeopleMembershipArgs people;
    people.polite_delay = 0;
    people.quiet = true;
    printed([&] { run_crawl_people_memberships(people); });
    printed([&] { run_crawl_public(crawl); });
    ASSERT_EQ(last_run().status, "ok") << last_run().note;
  }
  FixtureFault not_found;
  not_found.status = 404;
  FixtureFault unavailable;
  unavailable.status = 503;
  FixtureFault notice;
  notice.body = "maintenance";
  notice.type = "text/plain";
  struct Case {
    const char* name;
    std::string command;  // crawl-public, crawl-people-memberships, attendance-backfill
    std::string script;   // the kind that fails
    FixtureFault fault;
    int known;            // pages of the kind the project keeps before (0: all)
    std::string note_end;
  };
  const std::string persons = "; vom Portal nicht geliefert: Personenseiten (kp0050.php), 48 Seiten nicht gelesen, ";
  const std::string tabs = "; vom Portal nicht geliefert: Anwesenheitsseiten (to0045.php), 6 Seiten nicht gelesen, ";
  const std::vector<Case> cases = {
      {"crawl, person pages 404", "crawl-public", "kp0050.php", not_found, 0, persons + "laut Portal entfernt"},
      {"crawl, three known person pages 404", "crawl-public", "kp0050.php", not_found, 3,
       persons + "laut Portal entfernt"},
      {"crawl, person pages 503", "crawl-public", "kp0050.php", unavailable, 0, persons + "wie gespeichert behalten"},
      {"crawl, three known person pages 503", "crawl-public", "kp0050.php", unavailable, 3,
       persons + "wie gespeichert behalten"},
      {"crawl, a maintenance notice for the person pages", "crawl-public", "kp0050.php", notice, 0,
       persons + "wie gespeichert behalten"},
      {"memberships, person pages 404", "crawl-people-memberships", "kp0050.php", not_found, 0,
       persons + "laut Portal entfernt"},
      {"memberships, person pages 503", "crawl-people-memberships", "kp0050.php", unavailable, 0,
       persons + "wie gespeichert behalten"},
      {"attendance, tabs 404", "attendance-backfill", "to0045.php", not_found, 0, tabs + "laut Portal entfernt"},
      {"attendance, a maintenance notice for the tabs", "attendance-backfill", "to0045.php", notice, 0,
       tabs + "wie gespeichert behalten"},
  };
  // "<url>|<status>|<text>" of the public pages, of the failing kind or of the others.
  const auto pages_of = [](const TempProject& in, const std::string& script, bool of_kind) {
    Connection con = in.connect(false);
    std::vector<std::string> rows;
    for (const Row& row : con.query("SELECT url, status, text FROM public_pages ORDER BY url"))
      if ((url_script_name(row.str_at(0)) == script) == of_kind)
        rows.push_back(row.str_at(0) + "|" + row.str_at(1) + "|" + row.str_at(2));
    return rows;
  };
  // What only pages of the failing kinds show, which none of these runs may change.
  const auto attendance_and_memberships = [](const TempProject& in) {
    Connection con = in.connect(false);
    std::vector<std::string> rows;
    for (const Row& row : con.query("SELECT session_id || '|' || person_name || '|' || status FROM session_attendance "
                                    "UNION ALL SELECT unique_key || '|' || status FROM person_memberships ORDER BY 1"))
      rows.push_back(row.str_at(0));
    return rows;
  };
  // The rows of `after` not in `before`, and those gone from it.
  const auto changed = [](const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> rows;
    for (const std::string& row : after)
      if (std::find(before.begin(), before.end(), row) == before.end()) rows.push_back("+ " + row.substr(0, 160));
    for (const std::string& row : before)
      if (std::find(after.begin(), after.end(), row) == after.end()) rows.push_back("- " + row.substr(0, 160));
    return testing::joined(rows);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempProject fresh;
    testing::copy_project(project.root(), fresh.root());
    if (c.known > 0) {
      // A project that knew only the first few pages of the kind.
      Connection con = fresh.connect(false);
      for (const char* table : {"public_pages", "pages"})
        con.execute(std::string("DELETE FROM ") + table + " WHERE instr(url, ?) > 0 AND url NOT IN (SELECT url FROM " +
                        table + " WHERE instr(url, ?) > 0 ORDER BY url LIMIT ?)",
                    {c.script, c.script, static_cast<long long>(c.known)});
      con.commit();
    }
    const std::vector<std::string> kind_before = pages_of(fresh, c.script, true);
    const std::vector<std::string> others_before = pages_of(fresh, c.script, false);
    // The committee pages that a page the project keeps leads to (the others only person pages it
    // does not know led to).
    std::vector<std::string> led_to;
    {
      Connection con = fresh.connect(false);
      for (const Row& row : con.query("SELECT DISTINCT l.target_url FROM public_links l JOIN public_pages p "
                                      "ON p.url = l.source_url WHERE p.status = 'active' AND l.status = 'active' "
                                      "AND instr(l.target_url, 'gr0054.php') > 0"))
        led_to.push_back(row.str_at(0));
    }
    const std::vector<std::string> rows_before = attendance_and_memberships(fresh);
    portal_->reset();
    portal_->set_fault("/sessionnet/bi/" + c.script, c.fault);
    ScanOptions options;
    options.polite_delay = 0;
    options.quiet = true;
    PeopleMembershipArgs people;
    people.polite_delay = 0;
    people.quiet = true;
    if (c.command == "crawl-public") printed([&] { run_crawl_public(options); });
    if (c.command == "crawl-people-memberships") printed([&] { run_crawl_people_memberships(people); });
    if (c.command == "attendance-backfill") printed([&] { run_attendance_backfill(options); });

    const RunRow run = last_run(fresh);
    EXPECT_EQ(run.mode + "|" + run.status, c.command + "|ok") << run.note;
    EXPECT_TRUE(text::ends_with(run.note, c.note_end)) << run.note;
    EXPECT_EQ(changed(rows_before, attendance_and_memberships(fresh)), "");
    const bool gone = c.fault.status == 404;
    const std::vector<std::string> kind_after = pages_of(fresh, c.script, true);
    Connection con = fresh.connect(false);
    const auto run_id = *con.scalar_int("SELECT MAX(id) FROM scrape_runs");
    const auto read_in_run = [&](const std::string& script) {
      return *con.scalar_int("SELECT COUNT(*) FROM pages WHERE instr(url, ?) > 0 AND last_seen_run_id = ?",
                             {script, run_id});
    };
    if (c.command == "crawl-public") {
      // The calendar, the sessions and their topics were read as on a healthy portal.
      for (const char* script : {"si0040.php", "si0057.php", "to0050.php"}) EXPECT_GT(read_in_run(script), 0) << script;
      if (gone) {
        // Recorded as failed pages, which the walk's reconciliation marks deleted; so are the
        // committee pages that only the person pages led to.
        for (const std::string& row : kind_before) {
          const std::string url = row.substr(0, row.find('|'));
          if (row.find("|active|") == std::string::npos) continue;
          EXPECT_EQ(con.scalar_text("SELECT status || '|' || substr(text, 1, 28) FROM public_pages WHERE url = ?", {url}),
                    "deleted|Abruffehler: HTTP-Fehler 404")
              << url;
        }
        EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM public_pages WHERE status = 'active' AND instr(url, ?) = 0 "
                                 "AND url IN (SELECT url FROM pages WHERE last_seen_run_id <> ?)",
                                 {c.script, run_id}),
                  0);
      } else {
        // The rest refreshed and nothing marked deleted but the committee pages that only person
        // pages the project does not know led to; the kind kept as stored (those the project did not
        // know before have their error rows).
        std::vector<std::string> others_expected = others_before;
        for (std::string& row : others_expected) {
          const std::string url = row.substr(0, row.find('|'));
          if (url_script_name(url) == "gr0054.php" && std::find(led_to.begin(), led_to.end(), url) == led_to.end())
            row = text::replace_all(row, "|active|", "|deleted|");
        }
        EXPECT_EQ(changed(others_expected, pages_of(fresh, c.script, false)), "");
        std::vector<std::string> kept = kind_after;
        std::erase_if(kept, [](const std::string& row) { return row.find("|active|Abruffehler: ") != std::string::npos; });
        EXPECT_EQ(changed(kind_before, kept), "");
      }
    } else if (c.command == "crawl-people-memberships") {
      // The persons' detail pages were read once the kind was known not to be served (the first two
      // persons' were left out while their pages waited for the probe); the person pages stay as
      // stored, or carry the failure where the portal says they are gone.
      EXPECT_GE(read_in_run("pe0051.php"), 46);
      if (gone) {
        // The persons' all-mandants pages, which this crawl asks for.
        EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM public_pages WHERE instr(url, ?) > 0 "
                                 "AND instr(url, '__cselect=0') > 0 AND text NOT LIKE 'Abruffehler: HTTP-Fehler 404%'",
                                 {c.script}),
                  0);
      } else {
        EXPECT_EQ(changed(kind_before, kind_after), "");
      }
    }
    // Once the kind was known not to be served, each further page of it was asked once, without
    // the retry pauses of a fresh failure.
    std::size_t asked = 0;
    std::set<std::string> pages;
    for (const auto& request : portal_->requests())
      if (request.url.find(c.script) != std::string::npos) {
        ++asked;
        pages.insert(request.url);
      }
    EXPECT_LE(asked, pages.size() + 3 * 2 + PROBE_PAGES) << asked << " requests for " << pages.size() << " pages";
  }
}

// `quorvia rescan` with one session due and no portal, or with a maintenance page for every
// session page, ends "error": nothing is recorded as unread, and the session stays due (issue 103:
// it ended "ok", naming the session as an unread page).
TEST_F(ScanCommands, ARescanOfOneDueSessionWithoutAPortalEndsAsAnError) {
  FixtureFault maintenance;
  maintenance.body = "maintenance";
  struct Case {
    const char* name;
    bool refused;
    std::vector<int> stored_besides;
    std::string note_start;
    std::string after;  // the maintenance begins after this page answered
  };
  const std::vector<Case> cases = {
      {"nothing answers", true, {}, "Das Portal antwortet nicht: Verbindungsfehler bei ", ""},
      // No other session is known to ask; the calendar vouches for the calendar only.
      {"a maintenance page for every page", false, {},
       "Das Portal liefert keine Sitzungsseite mehr: Sitzung 1000 nicht lesbar, und keine andere Sitzung war zur "
       "Gegenprobe bekannt",
       ""},
      {"a maintenance page for every page, another session stored", false, {812},
       "Das Portal liefert keine Sitzungsseite mehr: Sitzung 1000 nicht lesbar, auch die zur Gegenprobe gefragte "
       "Sitzung 812 nicht",
       ""},
      // The session page answers, then the maintenance begins: its topic pages fail, the session
      // page asked again fails too, and the session is rolled back whole (issue 110: it was
      // committed with error texts in place of its topics, and its queue row moved on).
      {"a maintenance page for every page from right after the session page", false, {812},
       "Das Portal antwortet nicht: Unerwartete Antwort bei ", "si0057.php"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempProject fresh;
    portal_->reset();
    {
      Connection con = fresh.connect();
      insert_session(con, 1000);
      for (int id : c.stored_besides) insert_session(con, id);
      con.execute("INSERT INTO rescan_queue (session_id, next_scan_at, max_until, scans_done, status, updated_at) "
                  "VALUES (1000, '2024-01-09', '2024-03-01', 0, 'active', 'x')");
      con.commit();
    }
    if (c.refused) {
      set_base_url("http://127.0.0.1:" + std::to_string(test_support::free_port()) + "/sessionnet/bi/");
    } else {
      FixtureFault fault = maintenance;
      fault.after = c.after;
      portal_->set_fault("*", fault);
    }
    ScanOptions options;
    options.limit = -1;
    options.no_download_docs = true;
    options.polite_delay = 0;
    EXPECT_THROW(printed([&] { run_rescan(options); }), PortalFailure);
    set_base_url(portal_->base_url());
    const RunRow run = last_run(fresh);
    EXPECT_EQ(run.mode, "rescan");
    EXPECT_EQ(run.status, "error");
    EXPECT_TRUE(text::starts_with(run.note, c.note_start)) << run.note;
    Connection con = fresh.connect(false);
    EXPECT_TRUE(unread_sessions(con).empty());
    EXPECT_EQ(con.scalar_text("SELECT next_scan_at || '|' || scans_done FROM rescan_queue"), "2024-01-09|0");
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions WHERE id = 1000 AND raw_text IS NULL"), 1);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM agenda_items"), 0);
  }
}

TEST_F(ScanCommands, RescanOfNothingDueEndsOk) {
  ScanOptions options;
  options.limit = 200;
  auto lines = printed([&] { run_rescan(options); });
  EXPECT_EQ(lines, std::vector<std::string>{"0 Sitzungen für Nachscan fällig."});
  EXPECT_EQ(last_run().note, "0 Nachscans");
  EXPECT_EQ(last_run().status, "ok");
}

TEST_F(ScanCommands, BackfillsCrawlAndLinkCheck) {
  ScanOptions scrape;
  scrape.years = "2024";
  scrape.months = "1";
  scrape.polite_delay = 0;
  scrape.limit_sessions = 1;
  printed([&] { run_scrape(scrape); });
  ASSERT_EQ(last_run().status, "ok") << last_run().note;

  ScanOptions attendance;
  attendance.session_id = 1000;
  attendance.polite_delay = 0;
  auto lines = printed([&] { run_attendance_backfill(attendance); });
  ASSERT_EQ(lines.size(), 2u) << captured_;
  EXPECT_EQ(lines[0], "Anwesenheitsabruf: 1 Sitzungen.");
  Connection con = project.connect(false);
  auto active = con.scalar_int("SELECT COUNT(*) FROM session_attendance WHERE session_id = 1000 AND status = 'active'")
                    .value_or(-1);
  EXPECT_EQ(lines[1], "Anwesenheit: 1/1 Sitzung=1000 Einträge=" + std::to_string(active) + " ETA=0s; Ende=" + now_iso());
  EXPECT_EQ(last_run().mode, "attendance-backfill");
  EXPECT_EQ(last_run().note, "1 Sitzungen, " + std::to_string(active) + " aktive Anwesenheitseinträge");

  ScanOptions metadata;
  lines = printed([&] { run_session_metadata_backfill(metadata); });
  auto minutes = con.scalar_int(
                        "SELECT COUNT(DISTINCT a.session_id) FROM document_appearances a JOIN documents d ON "
                        "d.id = a.document_id WHERE a.kind = 'Niederschrift' AND a.status = 'active' AND "
                        "d.status = 'active' AND COALESCE(d.text, '') <> ''")
                     .value_or(-1);
  EXPECT_EQ(last_run().mode, "session-metadata-backfill");
  EXPECT_EQ(last_run().status, "ok") << last_run().note;
  EXPECT_TRUE(text::starts_with(last_run().note, std::to_string(minutes) + " Niederschriften, ")) << last_run().note;
  EXPECT_EQ(lines.size(), minutes > 0 ? 1u : 0u) << captured_;
  metadata.quiet = true;
  EXPECT_TRUE(printed([&] { run_session_metadata_backfill(metadata); }).empty());

  ScanOptions crawl;
  crawl.max_pages = 2;
  crawl.polite_delay = 0;
  printed([&] { run_crawl_public(crawl); });
  EXPECT_EQ(last_run().mode, "crawl-public");
  EXPECT_EQ(last_run().status, "ok") << last_run().note;
  EXPECT_EQ(last_run().note, "2 öffentliche Seiten verarbeitet");
  EXPECT_EQ(con.scalar_text("SELECT note FROM scrape_runs WHERE mode = 'crawl-public'").value_or(""),
            "2 öffentliche Seiten verarbeitet");

  ScanOptions links;
  links.limit = 2;
  links.polite_delay = 0;
  printed([&] { run_check_links(links); });
  EXPECT_EQ(last_run().mode, "check-links");
  EXPECT_EQ(last_run().status, "ok") << last_run().note;
  EXPECT_TRUE(last_run().note == "2 URLs geprüft" || last_run().note == "1 URLs geprüft" ||
              last_run().note == "0 URLs geprüft")
      << last_run().note;
}

}  // namespace
}  // namespace quorvia::portal
