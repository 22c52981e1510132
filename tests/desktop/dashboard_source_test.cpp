// The scan dashboard's sources without a window: which scan runs are a run's own when its state
// file saved it as running (by its token, or for a state file of an older version up to the
// first run that did not end ok), how that run ended (as its command recorded it), the run that
// ended last read as its whole process, and the token kept in the state file.

#include "desktop/scan/dashboard_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/project.h"
#include "portal/common/files.h"
#include "portal/scan/manager_runs.h"
#include "portal/scan/scan_runs.h"
#include "portal/setup/database.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/unread_sessions.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;

namespace {

class DashboardSource : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quorvia_dashboard_source_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    project_ = project_at(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  struct Recorded {
    const char* mode;
    const char* status;
    const char* started;
    const char* finished;  // nullptr while running
    const char* note;
    const char* token;  // nullptr for a run of another origin
  };
  // A command of the scan manager as it recorded itself.
  struct Command {
    const char* command;
    const char* token;
    const char* started;
    const char* finished;  // nullptr: no end recorded
    const char* status;
    const char* reason = "";
  };
  // A session whose page run `run_id` could not read, still unread.
  struct Unread {
    std::int64_t session_id;
    std::int64_t run_id;
  };
  // A fresh database holding `runs` (ids from 1 in this order), `commands` and `unread`; no run
  // marks were ever taken beside it, so a run or command without an end was left behind.
  void record(const std::vector<Recorded>& runs, const std::vector<Command>& commands = {},
              const std::vector<Unread>& unread = {}) {
    fs::remove(project_.db_path);
    fs::remove(project_.db_path.string() + "-runs.lock");
    quorvia::portal::Connection con = quorvia::portal::connect(project_.root);
    quorvia::portal::init_db(con);
    const auto text_or_null = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    for (const Recorded& run : runs)
      con.execute(
          "INSERT INTO scrape_runs (mode, status, started_at, finished_at, note, run_token) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {run.mode, run.status, run.started, text_or_null(run.finished), run.note, text_or_null(run.token)});
    if (!commands.empty()) quorvia::portal::ensure_manager_runs(con);
    for (const Command& command : commands)
      con.execute(
          "INSERT INTO manager_runs (command, run_token, pid, started_at, finished_at, status, exit_code, reason) "
          "VALUES (?, ?, 4242, ?, ?, ?, ?, ?)",
          {command.command, command.token, command.started, text_or_null(command.finished), command.status,
           command.finished ? std::optional<long long>(std::string(command.status) == "ok" ? 0 : 1) : std::nullopt,
           command.reason});
    for (const Unread& session : unread)
      quorvia::portal::record_unread_session(con, session.session_id, "si0057.php", "HTTP 404", session.run_id);
    con.commit();
  }

  fs::path root_;
  Project project_;
};

constexpr const char* TOKEN = "3c9a1f7e5b2d4c6a8e0f1a3b5c7d9e2f";
constexpr const char* STARTED = "2026-03-01T10:00:00+01:00";

// A killed Vollscan, its runs later closed as stale by the crontab's rescan, which ended ok: the
// Vollscan ended "abgebrochen" by its own runs alone, and the closer's runs are not its own; a
// state file of an older version keeps no token, so its own runs end at the first that did not
// end ok. Its own runs well, with another process's run between them, tell its own result.
TEST_F(DashboardSource, ARunSavedAsRunningIsSettledByItsOwnScanRuns) {
  const std::vector<Recorded> killed_then_closed = {
      {"prescan", "ok", "2026-03-01T10:00:01+01:00", "2026-03-01T10:00:40+01:00", "4 Zukunftssitzungen", TOKEN},
      {"managed-rescan", "stopped", "2026-03-01T10:00:41+01:00", "2026-03-02T03:00:02+01:00",
       "Vom Nachscan-Manager als stale geschlossen", TOKEN},
      {"prescan", "ok", "2026-03-02T03:00:03+01:00", "2026-03-02T03:00:30+01:00", "1 Zukunftssitzungen", nullptr},
      {"managed-rescan", "ok", "2026-03-02T03:00:31+01:00", "2026-03-02T03:20:00+01:00", "12 Nachscans", nullptr}};
  struct Case {
    const char* what;
    std::vector<Recorded> runs;
    std::string token;  // as the state file keeps it
    std::string status;
    std::string result;
    std::vector<std::int64_t> own;
    bool left_behind = false;
  };
  const std::vector<Case> cases = {
      {"closed as stale by the crontab's rescan", killed_then_closed, TOKEN, "abgebrochen", "", {1, 2}},
      {"the same, saved by an older version", killed_then_closed, "", "abgebrochen", "", {1, 2}},
      {"its own runs ok, another process's run between them",
       {{"prescan", "ok", "2026-03-01T10:00:01+01:00", "2026-03-01T10:00:40+01:00", "4 Zukunftssitzungen", TOKEN},
        {"crawl-historical-memberships", "error", "2026-03-01T10:00:20+01:00", "2026-03-01T10:00:50+01:00",
         "Portal nicht erreichbar", nullptr},
        {"managed-rescan", "ok", "2026-03-01T10:00:41+01:00", "2026-03-01T10:30:00+01:00", "40 Nachscans", TOKEN}},
       TOKEN,
       "erfolgreich beendet",
       "40 Nachscans",
       {1, 3}},
      {"its own run failed, another's ended ok after it",
       {{"managed-rescan", "error", "2026-03-01T10:00:01+01:00", "2026-03-01T10:05:00+01:00", "Datenträger voll",
         TOKEN},
        {"managed-rescan", "ok", "2026-03-01T10:06:00+01:00", "2026-03-01T10:10:00+01:00", "3 Nachscans", nullptr}},
       TOKEN,
       "mit Fehler beendet",
       "Datenträger voll",
       {1}},
      {"its own run left running by a killed process",
       {{"managed-rescan", "running", "2026-03-01T10:00:01+01:00", nullptr, "weekly follow-up", TOKEN},
        {"managed-rescan", "ok", "2026-03-01T11:00:00+01:00", "2026-03-01T11:10:00+01:00", "3 Nachscans", nullptr}},
       TOKEN,
       "abgebrochen",
       "",
       {1},
       true},
      {"a run that recorded no scan run of its own (a download)",
       {{"managed-rescan", "ok", "2026-03-01T10:06:00+01:00", "2026-03-01T10:10:00+01:00", "3 Nachscans", nullptr}},
       TOKEN,
       "beendet (Ergebnis nicht erfasst)",
       "",
       {}},
      {"saved by an older version, every run ok",
       {{"prescan", "ok", "2026-03-01T10:00:01+01:00", "2026-03-01T10:00:40+01:00", "4 Zukunftssitzungen", nullptr},
        {"managed-rescan", "ok", "2026-03-01T10:00:41+01:00", "2026-03-01T10:30:00+01:00", "40 Nachscans", nullptr}},
       "",
       "erfolgreich beendet",
       "40 Nachscans",
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record(c.runs);
    StoredRun saved;
    saved.label = "Vollscan";
    saved.started_at = STARTED;
    saved.token = c.token;
    const StoredEnd end = read_stored_end(project_, saved);
    EXPECT_EQ(stored_end_status(end), c.status);
    EXPECT_EQ(end.result, c.result);
    EXPECT_EQ(end.run_ids, c.own);
    EXPECT_EQ(end.left_behind, c.left_behind);
    if (c.own.empty()) continue;
    // Its end is the newest own run's.
    const Recorded& newest = c.runs[static_cast<std::size_t>(c.own.back() - 1)];
    EXPECT_EQ(end.finished_at, newest.finished ? newest.finished : "");
  }
}

// Issue 103: a run saved as running is "erfolgreich beendet" only when its process recorded the
// end of its command; a Vollscan killed in its analyses after its scan runs ended ok ended
// "abgebrochen", and one whose scan runs another process closed as stale since says when that was
// (no end and run time of its own). The end as the command recorded it decides, its failing
// run's note or its reason after a failure; the sessions any of its scan runs (its pre-scan's
// too) left unread are named.
TEST_F(DashboardSource, ARunEndsAsItsCommandRecordedIt) {
  const Recorded prescan = {"prescan", "ok", "2026-03-01T10:00:01+01:00", "2026-03-01T10:00:40+01:00",
                            "4 Zukunftssitzungen", TOKEN};
  const Recorded rescan = {"managed-rescan", "ok", "2026-03-01T10:00:41+01:00", "2026-03-01T10:30:00+01:00",
                           "40 bekannte Sitzungen nachgescannt", TOKEN};
  const char* started = "2026-03-01T10:00:00+01:00";
  struct Case {
    const char* what;
    std::vector<Recorded> runs;
    std::vector<Command> commands;
    std::vector<Unread> unread;
    std::string status;
    std::string result;
    bool left_behind = false;
    bool closed_as_stale = false;
    std::string finished_at;
    std::vector<std::int64_t> unread_ids = {};
  };
  const std::vector<Case> cases = {
      {"killed in its analyses after its scan runs ended ok",
       {prescan, rescan},
       {{"rescan", TOKEN, started, nullptr, "running"}},
       {},
       "abgebrochen",
       "",
       true,
       false,
       ""},
      {"killed, its scan run closed as stale by another process since",
       {prescan,
        {"managed-rescan", "stopped", "2026-03-01T10:00:41+01:00", "2026-03-02T03:00:02+01:00",
         "Vom Nachscan-Manager als stale geschlossen", TOKEN}},
       {{"rescan", TOKEN, started, nullptr, "running"}},
       {},
       "abgebrochen",
       "",
       true,
       true,
       "2026-03-02T03:00:02+01:00"},
      {"reached its end",
       {prescan, rescan},
       {{"rescan", TOKEN, started, "2026-03-01T10:31:00+01:00", "ok"}},
       {},
       "erfolgreich beendet",
       "40 bekannte Sitzungen nachgescannt",
       false,
       false,
       "2026-03-01T10:31:00+01:00"},
      {"its analyses failed after its scan runs ended ok",
       {prescan, rescan},
       {{"rescan", TOKEN, started, "2026-03-01T10:31:00+01:00", "error", "Datenträger voll"}},
       {},
       "mit Fehler beendet",
       "Datenträger voll",
       false,
       false,
       "2026-03-01T10:31:00+01:00"},
      {"stopped by Ctrl+C",
       {prescan, {"managed-rescan", "stopped", "2026-03-01T10:00:41+01:00", "2026-03-01T10:05:00+01:00",
                  "scope=all days=56 limit=0", TOKEN}},
       {{"rescan", TOKEN, started, "2026-03-01T10:05:01+01:00", "stopped", "Abgebrochen (Strg+C)."}},
       {},
       "abgebrochen",
       "",
       false,
       false,
       "2026-03-01T10:05:01+01:00"},
      {"a download: its command ended ok, it records no scan run",
       {},
       {{"download-documents", TOKEN, started, "2026-03-01T10:31:00+01:00", "ok"}},
       {},
       "erfolgreich beendet",
       "",
       false,
       false,
       "2026-03-01T10:31:00+01:00"},
      {"a session its pre-scan skipped is still unread",
       {prescan, rescan},
       {{"rescan", TOKEN, started, "2026-03-01T10:31:00+01:00", "ok"}},
       {{5003, 1}},
       "beendet, 1 Sitzung nicht lesbar",
       "40 bekannte Sitzungen nachgescannt",
       false,
       false,
       "2026-03-01T10:31:00+01:00",
       {5003}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record(c.runs, c.commands, c.unread);
    StoredRun saved;
    saved.label = "Vollscan";
    saved.started_at = started;
    saved.token = TOKEN;
    const StoredEnd end = read_stored_end(project_, saved);
    EXPECT_EQ(stored_end_status(end), c.status);
    EXPECT_EQ(end.result, c.result);
    EXPECT_EQ(end.left_behind, c.left_behind);
    EXPECT_EQ(end.closed_as_stale, c.closed_as_stale);
    EXPECT_EQ(end.finished_at, c.finished_at);
    EXPECT_EQ(unread_ids(end.unread), c.unread_ids);
  }

  // A command whose process is at work (this one holds its mark) has not ended, whatever its scan
  // runs say.
  record({prescan, rescan});
  {
    quorvia::portal::Connection con = quorvia::portal::connect(project_.root);
    quorvia::portal::set_run_token(TOKEN);
    const std::int64_t id = quorvia::portal::begin_manager_run(con, "rescan", started);
    quorvia::portal::set_run_token({});
    StoredRun saved;
    saved.started_at = started;
    saved.token = TOKEN;
    const StoredEnd end = read_stored_end(project_, saved);
    EXPECT_EQ(end.status, "running");
    EXPECT_FALSE(end.left_behind);
    quorvia::portal::finish_manager_run(con, id, "ok", 0, "");
    EXPECT_EQ(stored_end_status(read_stored_end(project_, saved)), "erfolgreich beendet");
  }
}

// The detail names the sessions a run left unread and says what becomes of them as
// their rows tell: the next pass tries one the automatic passes try at every pass; of one they let
// rest it says from when they try it, and that a pass the user starts tries it at once. Sessions
// known from the run's lines alone (no rows) get only what holds for every unread session.
TEST_F(DashboardSource, TheDetailSaysWhenTheSessionsARunLeftUnreadAreTriedAgain) {
  const Recorded prescan = {"prescan", "ok", "2026-03-01T10:00:01+01:00", "2026-03-01T10:00:40+01:00",
                            "4 Zukunftssitzungen", TOKEN};
  const char* started = "2026-03-01T10:00:00+01:00";
  record({prescan}, {{"prescan", TOKEN, started, "2026-03-01T10:01:00+01:00", "ok"}}, {{5003, 1}, {5007, 1}});
  StoredRun saved;
  saved.started_at = started;
  saved.token = TOKEN;
  const StoredEnd fresh = read_stored_end(project_, saved);
  EXPECT_EQ(unread_end_detail(unread_ids(fresh.unread), fresh.unread),
            " | Nicht lesbar: Sitzung 5003, 5007; der nächste Vorscan oder Nachscan versucht sie erneut");

  // Session 5007 failed yesterday noon on its third day: it rests four weeks from then.
  const QDateTime yesterday(QDate::currentDate().addDays(-1), QTime(12, 0));
  {
    quorvia::portal::Connection con = quorvia::portal::connect(project_.root);
    con.execute("UPDATE unread_sessions SET failed_days = 3, last_failed_at = ? WHERE session_id = 5007",
                {yesterday.toOffsetFromUtc(yesterday.offsetFromUtc()).toString(Qt::ISODate).toStdString()});
    con.commit();
  }
  const std::string back = QDate::currentDate().addDays(27).toString("dd.MM.yyyy").toStdString();
  const StoredEnd resting = read_stored_end(project_, saved);
  EXPECT_EQ(unread_end_detail(unread_ids(resting.unread), resting.unread),
            " | Nicht lesbar: Sitzung 5003, 5007; ein Vorscan oder Nachscan, den Sie starten, versucht sie erneut, "
            "ein automatischer Lauf Sitzung 5003 schon beim nächsten Mal, Sitzung 5007 erst ab " +
                back);
  EXPECT_EQ(unread_end_detail({5003, 5007}, {}),
            " | Nicht lesbar: Sitzung 5003, 5007; ein Vorscan oder Nachscan, den Sie starten, versucht sie erneut");
}

// The status line names the newest scan run's end as the dashboard reads its process (before,
// a first load that a full disk ended read "mit Fehler beendet" on the dashboard and
// "seed-scan/abgebrochen" in the status line, its scan run left "running" since it could not be
// closed on the full disk). A process that recorded its command's end ended so, whatever its scan
// run could record; one killed before its end was "abgebrochen"; otherwise the run's own status.
TEST_F(DashboardSource, TheNewestRunEndsInTheStatusLineAsOnTheDashboard) {
  const char* started = "2026-03-01T10:00:00+01:00";
  const char* ended = "2026-03-01T10:05:00+01:00";
  const Recorded running = {"seed-scan", "running", "2026-03-01T10:00:01+01:00", nullptr, "calendar years=2024",
                            TOKEN};
  const Recorded failed = {"seed-scan", "error", "2026-03-01T10:00:01+01:00", ended, "Datenträger voll", TOKEN};
  const Recorded ok = {"seed-scan", "ok", "2026-03-01T10:00:01+01:00", ended, "9 Seed-Sitzungen verarbeitet", TOKEN};
  struct Case {
    const char* what;
    Recorded run;
    std::vector<Command> commands;
    std::optional<std::string> status_line;  // beyond the run's own status
    std::string dashboard;                   // as the records read (empty: the state file shows it)
    // The project's state file: the status the window saved when its child ended, and that
    // run's token.
    const char* window_saw = nullptr;
    const char* window_token = TOKEN;
  };
  const std::vector<Case> cases = {
      {"its run could not be closed, its command recorded the failure",
       running,
       {{"bootstrap", TOKEN, started, ended, "error", "Datenträger voll"}},
       "error",
       "mit Fehler beendet"},
      {"its run could not be closed, it was stopped",
       running,
       {{"bootstrap", TOKEN, started, ended, "stopped", "Abgebrochen (Strg+C)."}},
       "stopped",
       "abgebrochen"},
      {"killed: its command has no end", running, {{"bootstrap", TOKEN, started, nullptr, "running"}}, "abgebrochen",
       "abgebrochen"},
      {"killed after its run ended ok", ok, {{"bootstrap", TOKEN, started, nullptr, "running"}}, "abgebrochen",
       "abgebrochen"},
      {"killed, no command recorded", running, {}, "abgebrochen", "abgebrochen"},
      {"its run and its command failed", failed, {{"bootstrap", TOKEN, started, ended, "error", "Datenträger voll"}},
       std::nullopt, "mit Fehler beendet"},
      {"both ended well", ok, {{"bootstrap", TOKEN, started, ended, "ok"}}, std::nullopt, "erfolgreich beendet"},
      // The disk so full that neither its run nor its command could record an end: the window
      // saw its child fail, and says so in both places (its dashboard keeps the state file's
      // "mit Fehler beendet (ExitCode 1)").
      {"nothing recorded its end, the window saw its child fail", running,
       {{"bootstrap", TOKEN, started, nullptr, "running"}}, "error", "", "mit Fehler beendet (ExitCode 1)"},
      {"nothing recorded its end, no command either, the window saw its child fail", running, {}, "error", "",
       "mit Fehler beendet (ExitCode 1)"},
      {"nothing recorded its end, the window's file is of another run", running,
       {{"bootstrap", TOKEN, started, nullptr, "running"}}, "abgebrochen", "abgebrochen",
       "mit Fehler beendet (ExitCode 1)", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
      {"nothing recorded its end, the window stopped its child", running,
       {{"bootstrap", TOKEN, started, nullptr, "running"}}, "abgebrochen", "abgebrochen", "abgebrochen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record({c.run}, c.commands);
    std::optional<SavedDashboard> file;
    if (c.window_saw) {
      SavedDashboard saved;
      saved.status = c.window_saw;
      saved.run.token = c.window_token;
      saved.ended_at = ended;
      write_saved_dashboard(project_.root, saved);
      file = read_saved_dashboard(project_.root);
      ASSERT_TRUE(file);
      EXPECT_EQ(file->run.token, c.window_token);
    }
    quorvia::portal::Connection con = quorvia::portal::connect(project_.root);
    EXPECT_EQ(run_end_beyond_its_status(con, 1, file), c.status_line);
    con.close();
    StoredRun saved;
    saved.started_at = started;
    saved.token = TOKEN;
    if (!c.dashboard.empty()) {
      EXPECT_EQ(stored_end_status(read_stored_end(project_, saved)), c.dashboard);
    }
  }
}

// Issue 103: the run that ended last outside the window is read as its whole process: the
// scheduled check under its own name, with the session its pre-scan left unread (no plain
// success); a command that recorded no scan run (a report) is no run to show; a run of the portal
// command line, which records no command, shows alone; a killed process whose pre-scan ended
// reads "abgebrochen"; and a process still at work has not ended.
TEST_F(DashboardSource, TheRunThatEndedLastIsReadAsItsWholeProcess) {
  constexpr const char* CHECK = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  constexpr const char* OTHER = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  struct Case {
    const char* what;
    std::vector<Recorded> runs;
    std::vector<Command> commands;
    std::vector<Unread> unread;
    std::string label;
    std::string status;
    std::string result;
    std::string finished_at;
  };
  const std::vector<Case> cases = {
      {"the scheduled check: its pre-scan left a session unread",
       {{"prescan", "ok", "2026-03-02T03:00:01+01:00", "2026-03-02T03:00:30+01:00", "5 Zukunftssitzungen", CHECK},
        {"managed-rescan", "ok", "2026-03-02T03:00:31+01:00", "2026-03-02T03:02:00+01:00",
         "8 bekannte Sitzungen nachgescannt", CHECK},
        {"check-links", "ok", "2026-03-02T03:02:05+01:00", "2026-03-02T03:05:00+01:00", "12 URLs geprüft", CHECK}},
       {{"scheduled-maintenance", CHECK, "2026-03-02T03:00:00+01:00", "2026-03-02T03:05:02+01:00", "ok"}},
       {{5003, 1}},
       "Automatische Wartung",
       "beendet, 1 Sitzung nicht lesbar",
       "8 bekannte Sitzungen nachgescannt",
       "2026-03-02T03:05:02+01:00"},
      {"a report that recorded no scan run ended later",
       {{"managed-rescan", "ok", "2026-03-02T03:00:31+01:00", "2026-03-02T03:02:00+01:00",
         "3 bekannte Sitzungen nachgescannt", CHECK}},
       {{"rescan", CHECK, "2026-03-02T03:00:00+01:00", "2026-03-02T03:02:01+01:00", "ok"},
        {"reports", OTHER, "2026-03-02T04:00:00+01:00", "2026-03-02T04:00:05+01:00", "ok"}},
       {},
       "Nachscan",
       "erfolgreich beendet",
       "3 bekannte Sitzungen nachgescannt",
       "2026-03-02T03:02:01+01:00"},
      {"a run of the portal command line ended later",
       {{"managed-rescan", "ok", "2026-03-02T03:00:31+01:00", "2026-03-02T03:02:00+01:00",
         "3 bekannte Sitzungen nachgescannt", CHECK},
        {"crawl-public", "ok", "2026-03-02T03:10:00+01:00", "2026-03-02T03:20:00+01:00",
         "40 öffentliche Seiten verarbeitet", nullptr}},
       {{"rescan", CHECK, "2026-03-02T03:00:00+01:00", "2026-03-02T03:02:01+01:00", "ok"}},
       {},
       "Seitenabruf",
       "erfolgreich beendet",
       "40 öffentliche Seiten verarbeitet",
       "2026-03-02T03:20:00+01:00"},
      {"a terminal's rescan killed after its pre-scan ended",
       {{"prescan", "ok", "2026-03-02T03:00:01+01:00", "2026-03-02T03:00:30+01:00", "5 Zukunftssitzungen", CHECK},
        {"managed-rescan", "running", "2026-03-02T03:00:31+01:00", nullptr, "scope=recent", CHECK}},
       {{"rescan", CHECK, "2026-03-02T03:00:00+01:00", nullptr, "running"}},
       {},
       "Nachscan",
       "abgebrochen",
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record(c.runs, c.commands, c.unread);
    const std::optional<RecordedEnd> newest = newest_recorded_end(project_);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->label, c.label);
    EXPECT_EQ(stored_end_status(newest->end), c.status);
    EXPECT_EQ(newest->end.result, c.result);
    EXPECT_EQ(newest->end.finished_at, c.finished_at);
  }

  // A process at work (this one holds its command's mark) whose pre-scan ended: the run before
  // it is the newest that ended.
  record({{"seed-scan", "ok", "2026-03-01T10:00:01+01:00", "2026-03-01T11:00:00+01:00", "60 Seed-Sitzungen", OTHER},
          {"prescan", "ok", "2026-03-02T03:00:01+01:00", "2026-03-02T03:00:30+01:00", "5 Zukunftssitzungen", CHECK}},
         {{"bootstrap", OTHER, "2026-03-01T10:00:00+01:00", "2026-03-01T11:00:01+01:00", "ok"}});
  quorvia::portal::Connection con = quorvia::portal::connect(project_.root);
  quorvia::portal::set_run_token(CHECK);
  const std::int64_t id = quorvia::portal::begin_manager_run(con, "rescan", "2026-03-02T03:00:00+01:00");
  quorvia::portal::set_run_token({});
  std::optional<RecordedEnd> newest = newest_recorded_end(project_);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->label, "Erstabruf");
  quorvia::portal::finish_manager_run(con, id, "ok", 0, "");
  newest = newest_recorded_end(project_);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->label, "Nachscan");
}

// Numbers of the project's own that cannot be what they say read clearly, never as a run at work and
// never as a success nobody recorded: a command whose id can have no mark (near 2^63, below 0) has
// no process at work on it, so without an end it was left behind, also where other marks are read
// (it stayed "läuft" for good, its mark's offset overflowing); a state file naming a token whose
// command began before the run's start finds no command of that run (it read "erfolgreich beendet"
// for a run whose end was never recorded); counts of an unread session grown past 2^63 into reals
// still name the session.
TEST_F(DashboardSource, NumbersThatCannotBeWhatTheySayAreReadClearly) {
  constexpr const char* OTHER = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  const std::vector<Recorded> runs = {
      {"prescan", "ok", "2026-03-01T10:00:01+01:00", "2026-03-01T10:00:40+01:00", "4 Zukunftssitzungen", TOKEN},
      {"managed-rescan", "ok", "2026-03-01T10:00:41+01:00", "2026-03-01T10:30:00+01:00",
       "40 bekannte Sitzungen nachgescannt", TOKEN}};
  const std::vector<Command> unended = {{"rescan", TOKEN, STARTED, nullptr, "running", ""}};
  const std::vector<Command> ended = {{"rescan", TOKEN, STARTED, "2026-03-01T10:31:00+01:00", "ok", ""}};
  struct Case {
    const char* what;
    std::vector<Recorded> runs;
    std::vector<Command> commands;
    std::vector<Unread> unread;
    std::string planted;  // SQL run on the recorded file
    std::string saved_start;
    std::string status;
    bool left_behind;
    std::vector<std::int64_t> unread_ids;
  };
  const std::vector<Case> cases = {
      {"a command numbered 2^63 - 1 without an end", runs, unended, {},
       "UPDATE manager_runs SET id = 9223372036854775807 WHERE id = 1", STARTED, "abgebrochen", true, {}},
      {"a command numbered 2^63 - 2^40 without an end", runs, unended, {},
       "UPDATE manager_runs SET id = 9223372036854775807 - 1099511627776 WHERE id = 1", STARTED, "abgebrochen", true,
       {}},
      {"a command numbered below 0 without an end", runs, unended, {}, "UPDATE manager_runs SET id = -5 WHERE id = 1",
       STARTED, "abgebrochen", true, {}},
      {"a command numbered 2^63 - 1 that recorded its end", runs, ended, {},
       "UPDATE manager_runs SET id = 9223372036854775807 WHERE id = 1", STARTED, "erfolgreich beendet", false, {}},
      {"the token of an earlier run, whose command ended well before this run began",
       {{"managed-rescan", "ok", "2026-03-01T09:00:01+01:00", "2026-03-01T09:30:00+01:00",
         "40 bekannte Sitzungen nachgescannt", TOKEN}},
       {{"rescan", TOKEN, "2026-03-01T09:00:00+01:00", "2026-03-01T09:31:00+01:00", "ok", ""}},
       {},
       "",
       STARTED,
       "beendet (Ergebnis nicht erfasst)",
       false,
       {}},
      {"an unread session whose counts grew past 2^63 into reals", runs, ended, {{5003, 1}},
       "UPDATE unread_sessions SET attempts = 9223372036854775807 + 1, failed_days = 1e300", STARTED,
       "beendet, 1 Sitzung nicht lesbar", false, {5003}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record(c.runs, c.commands, c.unread);
    quorvia::portal::Connection con = quorvia::portal::connect(project_.root);
    // Another command at work, begun in this process: the marks file exists and is read.
    quorvia::portal::set_run_token(OTHER);
    const std::int64_t live = quorvia::portal::begin_manager_run(con, "prescan", "2026-03-01T11:00:00+01:00");
    quorvia::portal::set_run_token({});
    if (!c.planted.empty()) {
      con.execute(c.planted);
      con.commit();
    }
    StoredRun saved;
    saved.label = "Nachscan";
    saved.started_at = c.saved_start;
    saved.token = TOKEN;
    const StoredEnd end = read_stored_end(project_, saved);
    EXPECT_EQ(stored_end_status(end), c.status);
    EXPECT_EQ(end.left_behind, c.left_behind);
    EXPECT_EQ(unread_ids(end.unread), c.unread_ids);
    // The status line's reading of its newest scan run, and the run that ended last.
    EXPECT_EQ(run_end_beyond_its_status(con, static_cast<std::int64_t>(c.runs.size())),
              c.left_behind ? std::optional<std::string>("abgebrochen") : std::nullopt);
    const std::optional<RecordedEnd> newest = newest_recorded_end(project_);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->label, "Nachscan");
    if (c.left_behind) {
      EXPECT_EQ(stored_end_status(newest->end), "abgebrochen");
    }
    // Read beside the command at work: each row's own state.
    const std::vector<std::int64_t> ids = {
        con.scalar_int("SELECT id FROM manager_runs WHERE run_token = ?", {TOKEN}).value_or(0), live};
    EXPECT_EQ(quorvia::portal::manager_runs_at_work(con, ids).states,
              (std::vector<quorvia::portal::MarkState>{quorvia::portal::MarkState::gone,
                                                       quorvia::portal::MarkState::live}));
    quorvia::portal::finish_manager_run(con, live, "ok", 0, "");
  }

  // This program begins no command under a number that can have no mark: its row would read as
  // left behind while it works.
  record(runs, ended);
  quorvia::portal::Connection con = quorvia::portal::connect(project_.root);
  con.execute("UPDATE manager_runs SET id = 9223372036854775807 - 281474976710656 WHERE id = 1");
  con.commit();
  EXPECT_THROW(quorvia::portal::begin_manager_run(con, "rescan", STARTED), std::runtime_error);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM manager_runs"), 1);
  EXPECT_FALSE(con.in_transaction());
}

// The token stays in the state file while the run is saved as running, for the window after
// this one; an ended run keeps only its token (which scan runs were its own, for the status line
// where the database could record no end), not its process.
TEST_F(DashboardSource, TheStateFileKeepsTheTokenOfARunningRun) {
  SavedDashboard saved;
  saved.status = "running";
  saved.run = {"Vollscan", STARTED, 4242, "logs/scan-manager-rescan-20260301-100000.log", "", TOKEN};
  write_saved_dashboard(root_, saved);
  std::optional<SavedDashboard> read = read_saved_dashboard(root_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->run.token, TOKEN);
  EXPECT_EQ(read->run.started_at, STARTED);
  EXPECT_EQ(read->run.pid, 4242);

  saved.status = "abgebrochen";
  saved.ended_at = "2026-03-01T10:30:00+01:00";
  write_saved_dashboard(root_, saved);
  read = read_saved_dashboard(root_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->run.token, TOKEN);
  EXPECT_EQ(read->run.pid, 0);
  EXPECT_EQ(read->run.started_at, "");
  EXPECT_EQ(read->run.log, "");
}

}  // namespace
