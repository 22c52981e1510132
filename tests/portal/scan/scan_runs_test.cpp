// Scan runs: the rows of scrape_runs through begin and finish (with the retry behind a
// locked database), the frame's end states for success, failure and interrupt, the
// refusal of maintenance during a data run, the runs a killed process left behind, and
// the stop request of Ctrl+C and SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "portal/common/files.h"
#include "portal/common/stop_request.h"
#include "portal/store/db.h"
#include "portal/common/errors.h"
#include "portal/scraper/http.h"
#include "portal/scan/scan_runs.h"
#include "portal/store/settings.h"
#include "support/foreign_files.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;

struct RunRow {
  std::string status;
  std::string note;
  bool finished = false;
  std::string mode;
};

RunRow run_row(Connection& con, std::int64_t id) {
  auto row = con.query_one("SELECT status, note, finished_at, mode FROM scrape_runs WHERE id = ?",
                           Params{static_cast<long long>(id)});
  if (!row) throw std::runtime_error("run missing");
  return {row->str("status"), row->str("note"), !row->is_null("finished_at"), row->str("mode")};
}

TEST(ScanRuns, BeginAndFinishWithNotes) {
  TempProject project;
  Connection con = project.connect();
  std::int64_t first = begin_run(con, "scrape", "years=2024:2025 months=all");
  EXPECT_FALSE(con.in_transaction());
  RunRow row = run_row(con, first);
  EXPECT_EQ(row.status, "running");
  EXPECT_EQ(row.note, "years=2024:2025 months=all");
  EXPECT_FALSE(row.finished);

  finish_run(con, first, "ok", "3 Sitzungen verarbeitet");
  EXPECT_FALSE(con.in_transaction());
  row = run_row(con, first);
  EXPECT_EQ(row.status, "ok");
  EXPECT_EQ(row.note, "3 Sitzungen verarbeitet");
  EXPECT_TRUE(row.finished);

  // An empty note after a stop keeps the start note.
  std::int64_t second = begin_run(con, "rescan", "weekly follow-up");
  EXPECT_GT(second, first);
  finish_run(con, second, "stopped");
  row = run_row(con, second);
  EXPECT_EQ(row.status, "stopped");
  EXPECT_EQ(row.note, "weekly follow-up");
  std::int64_t third = begin_run(con, "check-links");
  finish_run(con, third);
  EXPECT_EQ(run_row(con, third).status, "ok");
  EXPECT_EQ(run_row(con, third).note, "");
}

TEST(ScanRuns, FinishRetriesWhileAnotherWriterHoldsTheLock) {
  TempProject project;
  std::int64_t id = 0;
  {
    Connection setup = project.connect();
    id = begin_run(setup, "scrape", "start");
  }
  Connection blocker(DB_PATH(), 5.0);
  blocker.execute("UPDATE scrape_runs SET note = note WHERE id = ?", Params{static_cast<long long>(id)});
  ASSERT_TRUE(blocker.in_transaction());

  Connection impatient(DB_PATH(), 0.05);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    blocker.commit();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(finish_run(impatient, id, "ok", "fertig"));
  release.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
  EXPECT_EQ(run_row(impatient, id).status, "ok");
  EXPECT_EQ(run_row(impatient, id).note, "fertig");
}

TEST(ScanRuns, ActiveDataRunsAndTheRefusal) {
  TempProject project;
  Connection con = project.connect();
  EXPECT_TRUE(active_data_runs(con).empty());
  EXPECT_NO_THROW(refuse_if_active_data_run(con, "maintain"));

  // Backfills and managed rescans do not keep maintenance away.
  begin_run(con, "attendance-backfill", "session attendance tabs");
  begin_run(con, "managed-rescan", "");
  std::int64_t finished = begin_run(con, "scrape", "");
  finish_run(con, finished, "ok", "fertig");
  EXPECT_TRUE(active_data_runs(con).empty());

  std::int64_t rescan = begin_run(con, "rescan", "weekly follow-up");
  std::int64_t crawl = begin_run(con, "crawl-historical-memberships", "");
  con.execute("UPDATE scrape_runs SET started_at = '2026-05-04T10:00:00+02:00' WHERE id = ?",
              Params{static_cast<long long>(rescan)});
  con.execute("UPDATE scrape_runs SET started_at = '2026-05-04T11:30:00+02:00' WHERE id = ?",
              Params{static_cast<long long>(crawl)});
  con.commit();
  auto runs = active_data_runs(con);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].id, rescan);
  EXPECT_EQ(runs[0].mode, "rescan");
  EXPECT_EQ(runs[0].note, "weekly follow-up");
  EXPECT_EQ(runs[1].id, crawl);

  const std::string expected = "maintain nicht gestartet: laufender Datenlauf in der Datenbank (#" +
                               std::to_string(rescan) + " rescan seit 2026-05-04T10:00:00+02:00, #" +
                               std::to_string(crawl) +
                               " crawl-historical-memberships seit 2026-05-04T11:30:00+02:00). Wartung erst nach "
                               "Scan-Ende ausfuehren oder stale Runs vorher bewusst schliessen.";
  try {
    refuse_if_active_data_run(con, "maintain");
    FAIL() << "no refusal";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

// A process the desktop started carries its window run's token into every run it begins, by
// which that run's own scan runs are told from those of other processes (pids are handed out
// again); a process of a terminal or the crontab carries none.
TEST(ScanRuns, EveryRunOfAProcessCarriesItsRunToken) {
  TempProject project;
  Connection con = project.connect();
  const std::int64_t before = begin_run(con, "rescan");
  set_run_token("5f0c2a9e7d1b43c8a6e2f4b1c9d3e7a0");
  const std::int64_t prescan = begin_run(con, "prescan");
  const std::int64_t rescan = begin_run(con, "managed-rescan");
  finish_run(con, rescan, "ok", "2 Nachscans");
  set_run_token("");
  const std::int64_t after = begin_run(con, "rescan");
  const auto token = [&con](std::int64_t id) {
    return con.scalar_text("SELECT run_token FROM scrape_runs WHERE id = ?", Params{static_cast<long long>(id)});
  };
  EXPECT_EQ(token(before), std::nullopt);
  EXPECT_EQ(token(prescan), "5f0c2a9e7d1b43c8a6e2f4b1c9d3e7a0");
  EXPECT_EQ(token(rescan), "5f0c2a9e7d1b43c8a6e2f4b1c9d3e7a0");
  EXPECT_EQ(token(after), std::nullopt);
}

TEST(ScanRuns, DatabaseWithoutRunTableHasNoActiveRuns) {
  TempProject project;
  Connection con = project.connect(false);
  EXPECT_TRUE(active_data_runs(con).empty());
  EXPECT_FALSE(has_successful_first_load(con));
}

// Only a load of the sessions as a whole that ended ok counts as the project's first load: a
// pre-scan on an empty project, a rescan or a crawl fetched data but not the project.
TEST(ScanRuns, AFirstLoadIsASeedScanOrScrapeThatEndedOk) {
  struct Case {
    std::string mode, status;
    bool first_load;
  };
  for (const Case& c : std::vector<Case>{{"seed-scan", "ok", true},
                                         {"scrape", "ok", true},
                                         {"scrape", "error", false},
                                         {"seed-scan", "stopped", false},
                                         {"scrape", "running", false},
                                         {"prescan", "ok", false},
                                         {"rescan", "ok", false},
                                         {"managed-rescan", "ok", false},
                                         {"crawl-public", "ok", false},
                                         {"check-links", "ok", false}}) {
    TempProject project;
    Connection con = project.connect();
    EXPECT_FALSE(has_successful_first_load(con));
    con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status) VALUES ('x', 'y', ?, ?)",
                Params{c.mode, c.status});
    con.commit();
    EXPECT_EQ(has_successful_first_load(con), c.first_load) << c.mode << "/" << c.status;
  }
}

class ScanFrame : public ::testing::Test {
 protected:
  TempProject project;
  void TearDown() override { clear_stop_request(); }

  RunRow last_run() {
    Connection con = project.connect(false);
    auto id = con.scalar_int("SELECT MAX(id) FROM scrape_runs");
    return run_row(con, id.value_or(0));
  }
  std::int64_t session_rows() {
    Connection con = project.connect(false);
    return con.scalar_int("SELECT COUNT(*) FROM sessions").value_or(0);
  }
};

void insert_session(Connection& con, int id) {
  con.execute("INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (?, ?, 'x', 'x')",
              Params{id, "si0057.php?__ksinr=" + std::to_string(id)});
}

TEST_F(ScanFrame, SuccessWritesTheSuccessNote) {
  run_scan_frame("scrape", "years=2026 months=3", [](Connection& con, std::int64_t run_id) {
    EXPECT_GT(run_id, 0);
    insert_session(con, 1);
    con.commit();
    return std::string("1 Sitzungen verarbeitet");
  });
  RunRow row = last_run();
  EXPECT_EQ(row.mode, "scrape");
  EXPECT_EQ(row.status, "ok");
  EXPECT_EQ(row.note, "1 Sitzungen verarbeitet");
  EXPECT_TRUE(row.finished);
}

TEST_F(ScanFrame, FailureRollsBackTheOpenWorkAndEndsTheRunAsError) {
  // A failure at the very start of the body (where the download scope is resolved and the
  // scraper is built) must not leave the run "running".
  EXPECT_THROW(run_scan_frame("scrape", "years=2026 months=3",
                              [](Connection& con, std::int64_t) -> std::string {
                                insert_session(con, 1);
                                con.commit();
                                insert_session(con, 2);  // not committed
                                throw std::runtime_error("HTTP 500 für si0040.php");
                              }),
               std::runtime_error);
  RunRow row = last_run();
  EXPECT_EQ(row.status, "error");
  EXPECT_EQ(row.note, "HTTP 500 für si0040.php");
  EXPECT_TRUE(row.finished);
  EXPECT_EQ(session_rows(), 1);

  // A failure without a text keeps the start note.
  EXPECT_THROW(run_scan_frame("rescan", "weekly follow-up",
                              [](Connection&, std::int64_t) -> std::string { throw std::runtime_error(""); }),
               std::runtime_error);
  EXPECT_EQ(last_run().status, "error");
  EXPECT_EQ(last_run().note, "weekly follow-up");
}

TEST_F(ScanFrame, InterruptEndsTheRunStoppedWithItsStartNote) {
  EXPECT_THROW(run_scan_frame("scrape", "years=2024:2025 months=all",
                              [](Connection& con, std::int64_t) -> std::string {
                                insert_session(con, 7);
                                con.commit();
                                request_stop();
                                check_stop();
                                return "unreachable";
                              }),
               Interrupted);
  RunRow row = last_run();
  EXPECT_EQ(row.status, "stopped");
  EXPECT_EQ(row.note, "years=2024:2025 months=all");
  EXPECT_EQ(session_rows(), 1);
}

TEST_F(ScanFrame, FormatOfANewerProgramIsRefusedBeforeARunBegins) {
  {
    Connection con = project.connect();
    con.execute_script("PRAGMA user_version = 16");
  }
  EXPECT_THROW(run_scan_frame("scrape", "", [](Connection&, std::int64_t) { return std::string(); }),
               DatabaseFormatError);
  Connection con = project.connect(false);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM scrape_runs").value_or(-1), 0);
}

// Ctrl+C and SIGTERM (a window's Stop, `kill`) ask for the same stop; the report names which.
TEST(StopRequest, SigintAndSigtermSetTheFlagAndPausesThrow) {
  for (const auto& [sig, text] : {std::pair{SIGINT, "Abgebrochen (Strg+C)."},
                                  std::pair{SIGTERM, "Abgebrochen (Beenden angefordert)."}}) {
    SCOPED_TRACE(sig);
    clear_stop_request();
    install_interrupt_handler();
    EXPECT_NO_THROW(sleep_seconds(0.01));
    raise(sig);
    EXPECT_TRUE(stop_requested());
    EXPECT_EQ(interrupted_text(), text);
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(sleep_seconds(30.0), Interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_THROW(check_stop(), Interrupted);
    // Interrupted is no std::exception, so "go on after a failed tab" handlers cannot swallow it.
    bool swallowed = false;
    try {
      try {
        check_stop();
      } catch (const std::exception&) {
        swallowed = true;
      }
    } catch (const Interrupted&) {
    }
    EXPECT_FALSE(swallowed);
    // The first signal put the default action back: a second one ends the process at once.
    struct sigaction now {};
    sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
  clear_stop_request();
  set_sleep_function(nullptr);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

// A run this process works on holds its mark; a "running" row nobody holds (its process was
// killed) is dead. A killed real program is the scan manager's tests' part.
TEST(ScanRuns, RunsWithoutALiveProcessAreDeadAndClosedStopped) {
  TempProject project;
  Connection con = project.connect();
  auto left_behind = [&con] {
    con.execute("INSERT INTO scrape_runs (started_at, mode, status, note) VALUES (?, 'scrape', 'running', 'alt')",
                Params{now_iso()});
    std::int64_t id = con.last_insert_rowid();
    con.commit();
    return id;
  };
  // No run was ever marked beside this database: a running row is left over.
  const std::int64_t old = left_behind();
  EXPECT_EQ(dead_running_runs(con), std::vector<std::int64_t>{old});

  const std::int64_t live = begin_run(con, "scrape", "years=2024");
  const std::int64_t killed = left_behind();
  EXPECT_EQ(dead_running_runs(con), (std::vector<std::int64_t>{old, killed}));
  // Another connection of the same database sees the same.
  Connection other = project.connect(false);
  EXPECT_EQ(dead_running_runs(other), (std::vector<std::int64_t>{old, killed}));

  EXPECT_EQ(close_dead_runs(con, "Prozess beendet"), 2);
  EXPECT_EQ(run_row(con, old).status, "stopped");
  EXPECT_EQ(run_row(con, killed).note, "Prozess beendet");
  EXPECT_EQ(run_row(con, live).status, "running");
  EXPECT_TRUE(dead_running_runs(con).empty());
  const RunningRuns by_mark = running_runs_by_mark(con);
  EXPECT_EQ(by_mark.live, std::vector<std::int64_t>{live});
  EXPECT_TRUE(by_mark.gone.empty() && by_mark.unknown.empty());
  // A run that ended by itself after a closer found its mark free keeps its own end.
  EXPECT_FALSE(finish_run_if_running(con, killed, "stopped", "später geschlossen"));
  EXPECT_EQ(run_row(con, killed).note, "Prozess beendet");

  // A finished run gives its mark back: a row set "running" again by hand is dead.
  finish_run(con, live, "ok", "fertig");
  con.execute("UPDATE scrape_runs SET status = 'running' WHERE id = ?", Params{static_cast<long long>(live)});
  con.commit();
  EXPECT_EQ(dead_running_runs(con), std::vector<std::int64_t>{live});
}

// Something else than the marks file of its own at its name (issue 97): a run cannot take its
// mark there, says so and goes on; a reader then reads no marks at all, so nothing is closed as
// left behind, and nothing outside the project is read for marks, written or made.
TEST(ScanRuns, ARunWhoseMarkCannotBeTakenSaysSoAndIsClosedByNobody) {
  TempProject scratch;
  const std::filesystem::path outside = scratch.path("draussen/fremd.txt");
  std::filesystem::create_directories(outside.parent_path());
  files::atomic_write(outside, "fremde Bytes\n");
  for (const test_support::ForeignThing& thing : test_support::foreign_things()) {
    SCOPED_TRACE(thing.what);
    TempProject project;
    Connection con = project.connect();
    const std::filesystem::path marks = project.path("data/quorvia.sqlite-runs.lock");
    std::filesystem::remove(marks);
    thing.put(marks, outside);
    ::testing::internal::CaptureStderr();
    const std::int64_t run = begin_run(con, "crawl-public", "seeds=5");
    const std::string said = ::testing::internal::GetCapturedStderr();
    const RunningRuns by_mark = running_runs_by_mark(con);
    EXPECT_EQ(by_mark.unknown, std::vector<std::int64_t>{run});
    EXPECT_TRUE(by_mark.live.empty() && by_mark.gone.empty());
    EXPECT_EQ(close_dead_runs(con, "Prozess beendet"), 0);
    EXPECT_EQ(run_row(con, run).status, "running");
    const std::string why = "Die Sperrdatei " + marks.string() + " kann nicht geöffnet werden: ";
    EXPECT_EQ(said.rfind("Lauf #" + std::to_string(run) + " läuft ohne Laufmarkierung: " + why, 0), 0u) << said;
    EXPECT_TRUE(said.ends_with("; bitte die Datei entfernen, wenn kein Scan läuft.\n")) << said;
    EXPECT_EQ(by_mark.unreadable.rfind(why, 0), 0u) << by_mark.unreadable;
    finish_run(con, run, "ok", "fertig");
    EXPECT_EQ(run_row(con, run).status, "ok");
    EXPECT_EQ(files::read_file(outside), "fremde Bytes\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(test_support::dangling_target(outside))));
  }
}

}  // namespace
}  // namespace quorvia::portal
