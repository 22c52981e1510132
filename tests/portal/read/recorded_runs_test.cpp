// The recorded scan runs as the desktop's dashboard reads them: which run ended last (ends
// compared as moments, whenever a run began, strictly after a given end), and which runs carry
// the token a window handed its scan manager, also in a file set up before runs carried one.
#include "portal/read/recorded_runs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "portal/store/db.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;

struct Recorded {
  const char* started;
  const char* finished;  // nullptr while running
  const char* status;
  const char* token = nullptr;
};

std::optional<std::string> text_or_null(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

void insert(Connection& con, const std::vector<Recorded>& runs) {
  for (const Recorded& run : runs) {
    con.execute(
        "INSERT INTO scrape_runs (started_at, finished_at, mode, status, note, run_token) "
        "VALUES (?, ?, 'rescan', ?, '', ?)",
        Params{run.started, text_or_null(run.finished), run.status, text_or_null(run.token)});
  }
  con.commit();
}

// The newer run is the one that ended later: a scan run the window's own run recorded ended
// before the window saw that run end, so only a run that ended after that end is newer, also one
// begun before it (a terminal's rescan that ended after the window's crawl beside it, which the
// dashboard once left out).
TEST(RecordedRuns, TheRunThatEndedLastAfterAGivenEnd) {
  struct Case {
    const char* what;
    std::vector<Recorded> runs;
    std::string ended_after;
    std::optional<std::int64_t> newest;  // its id
  };
  const std::vector<Case> cases = {
      {"begun before the given end's run, ended after it",
       {{"2026-12-01T10:00:00+01:00", "2026-12-01T10:30:00+01:00", "ok"},
        {"2026-12-01T09:00:00+01:00", "2026-12-01T10:31:30+01:00", "ok"}},
       "2026-12-01T10:30:00+01:00",
       2},
      {"begun after the given end's start, ended before its end",
       {{"2026-12-01T10:00:00+01:00", "2026-12-01T10:30:00+01:00", "ok"},
        {"2026-12-01T10:05:00+01:00", "2026-12-01T10:20:00+01:00", "ok"}},
       "2026-12-01T10:30:00+01:00",
       std::nullopt},
      {"ended in the very second of the given end: not later",
       {{"2026-12-01T09:00:00+01:00", "2026-12-01T10:30:00+01:00", "ok"}},
       "2026-12-01T10:30:00+01:00",
       std::nullopt},
      {"the same second written in another zone: not later",
       {{"2026-12-01T09:00:00+01:00", "2026-12-01T09:30:00Z", "error"}},
       "2026-12-01T10:30:00+01:00",
       std::nullopt},
      {"the one that ended last, not the one begun last",
       {{"2026-12-01T10:00:00+01:00", "2026-12-01T11:00:00+01:00", "ok"},
        {"2026-12-01T10:10:00+01:00", "2026-12-01T10:50:00+01:00", "error"}},
       "",
       1},
      {"ends compared as moments, not as texts",
       {{"2026-12-01T09:00:00+01:00", "2026-12-01T10:45:00+01:00", "ok"},
        {"2026-12-01T08:00:00Z", "2026-12-01T09:50:00Z", "stopped"}},
       "2026-12-01T10:00:00+01:00",
       2},
      {"a run still running has not ended",
       {{"2026-12-01T10:00:00+01:00", "2026-12-01T10:30:00+01:00", "ok"},
        {"2026-12-01T10:40:00+01:00", nullptr, "running"}},
       "",
       1},
      {"a run whose end is no time is taken only when no other ended",
       {{"2026-12-01T10:00:00+01:00", "2026-12-01T10:30:00+01:00", "ok"}, {"2026-12-01T10:40:00+01:00", "", "stopped"}},
       "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempProject project;
    Connection con = project.connect();
    insert(con, c.runs);
    const std::optional<RecordedRun> newest = newest_ended_run(con, c.ended_after);
    ASSERT_EQ(newest.has_value(), c.newest.has_value());
    if (newest) {
      EXPECT_EQ(newest->id, *c.newest);
    }
  }
}

TEST(RecordedRuns, TheRunsOfAToken) {
  TempProject project;
  {
    Connection con = project.connect();
    insert(con, {{"2026-12-01T10:00:00+01:00", "2026-12-01T10:01:00+01:00", "ok", "a1"},
                 {"2026-12-01T10:00:30+01:00", "2026-12-01T10:02:00+01:00", "ok", nullptr},
                 {"2026-12-01T10:01:00+01:00", nullptr, "running", "a1"},
                 {"2026-12-01T10:01:30+01:00", nullptr, "running", "b2"}});
    const auto ids = [&con](const std::string& token, const std::string& started) {
      std::vector<std::int64_t> found;
      for (const RecordedRun& run : runs_of_token(con, token, started)) found.push_back(run.id);
      return found;
    };
    EXPECT_EQ(ids("a1", "2026-12-01T10:00:00+01:00"), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(ids("a1", "2026-12-01T09:00:30Z"), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(ids("a1", ""), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(ids("b2", "2026-12-01T10:00:00+01:00"), (std::vector<std::int64_t>{4}));
    EXPECT_TRUE(ids("", "2026-12-01T10:00:00+01:00").empty());
    EXPECT_TRUE(ids("c3", "").empty());
  }
  // A file set up before runs carried a token, as a read-only reader meets it before the
  // readiness check: its runs are nobody's, and reading it fails nothing.
  TempProject older;
  Connection con = older.connect(false);
  con.execute_script(
      "CREATE TABLE scrape_runs (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT NOT NULL, finished_at TEXT, "
      "mode TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'running', note TEXT);"
      "INSERT INTO scrape_runs (started_at, finished_at, mode, status) VALUES "
      "('2026-12-01T10:00:00+01:00', '2026-12-01T10:01:00+01:00', 'rescan', 'ok');");
  EXPECT_TRUE(runs_of_token(con, "a1", "").empty());
  EXPECT_EQ(runs_begun_since(con, "2026-12-01T10:00:00+01:00").size(), 1u);
  ASSERT_TRUE(newest_ended_run(con).has_value());
}

// The scan manager's commands as they recorded themselves: the one of a token, the one that
// ended last among those that recorded a scan run, those without an end; the scan runs of a
// process are passed over by its token (at work) or because its command recorded its end. A file
// without the table, as a project no scan manager of this version wrote to, has none.
TEST(RecordedRuns, TheCommandsOfTheScanManager) {
  TempProject project;
  Connection con = project.connect();
  insert(con, {{"2026-12-01T10:00:01+01:00", "2026-12-01T10:10:00+01:00", "ok", "a1"},
               {"2026-12-01T11:00:01+01:00", "2026-12-01T11:10:00+01:00", "ok", "b2"},
               {"2026-12-01T12:00:01+01:00", "2026-12-01T12:10:00+01:00", "ok", "c3"},
               {"2026-12-01T12:30:00+01:00", "2026-12-01T12:40:00+01:00", "ok", nullptr}});
  EXPECT_FALSE(command_of_token(con, "a1"));
  EXPECT_FALSE(newest_ended_command(con));
  EXPECT_TRUE(unended_commands(con).empty());
  con.execute_script(
      "CREATE TABLE manager_runs (id INTEGER PRIMARY KEY AUTOINCREMENT, command TEXT NOT NULL, run_token TEXT NOT "
      "NULL, pid INTEGER, started_at TEXT NOT NULL, finished_at TEXT, status TEXT NOT NULL DEFAULT 'running', "
      "exit_code INTEGER, reason TEXT);"
      "INSERT INTO manager_runs (command, run_token, started_at, finished_at, status, exit_code, reason) VALUES "
      "('rescan', 'a1', '2026-12-01T10:00:00+01:00', '2026-12-01T10:11:00+01:00', 'ok', 0, ''),"
      "('new', 'b2', '2026-12-01T11:00:00+01:00', '2026-12-01T11:20:00+01:00', 'error', 1, 'Datenträger voll'),"
      "('reports', 'd4', '2026-12-01T13:00:00+01:00', '2026-12-01T13:01:00+01:00', 'ok', 0, ''),"
      "('bootstrap', 'c3', '2026-12-01T12:00:00+01:00', NULL, 'running', NULL, NULL);");
  con.commit();

  const std::optional<RecordedCommand> failed = command_of_token(con, "b2");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->command, "new");
  EXPECT_EQ(failed->status, "error");
  EXPECT_EQ(failed->exit_code, 1);
  EXPECT_EQ(failed->reason, "Datenträger voll");
  EXPECT_TRUE(failed->ended());
  EXPECT_FALSE(command_of_token(con, ""));
  EXPECT_FALSE(command_of_token(con, "e5"));
  // Only a command begun at or after a run's start is that run's, whatever token names it; the
  // starts are compared as moments.
  EXPECT_TRUE(command_of_token(con, "b2", "2026-12-01T11:00:00+01:00"));
  EXPECT_TRUE(command_of_token(con, "b2", "2026-12-01T10:00:00+00:00"));
  EXPECT_FALSE(command_of_token(con, "b2", "2026-12-01T11:00:01+01:00"));
  EXPECT_FALSE(command_of_token(con, "b2", "2026-12-01T10:00:01+00:00"));

  // The report recorded no scan run: the newest is the deep scan, which ended after the rescan.
  std::optional<RecordedCommand> newest = newest_ended_command(con);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->token, "b2");
  EXPECT_FALSE(newest_ended_command(con, "2026-12-01T11:20:00+01:00"));

  const std::vector<RecordedCommand> unended = unended_commands(con);
  ASSERT_EQ(unended.size(), 1u);
  EXPECT_EQ(unended[0].token, "c3");
  EXPECT_FALSE(unended[0].ended());
  EXPECT_FALSE(unended[0].exit_code);

  // The runs of processes whose command ended are read with it; of one at work passed over.
  EXPECT_EQ(newest_ended_run(con)->id, 4);
  EXPECT_EQ(newest_ended_run(con, {}, {}, true)->id, 4);
  EXPECT_FALSE(newest_ended_run(con, "2026-12-01T12:40:00+01:00", {}, true));
  EXPECT_FALSE(newest_ended_run(con, "2026-12-01T12:10:00+01:00", {""}, true));
  EXPECT_FALSE(newest_ended_run(con, {}, {"", "c3"}, true));
  EXPECT_EQ(newest_ended_run(con, {}, {""}, true)->id, 3);
  EXPECT_EQ(newest_ended_run(con, {}, {""}, false)->token, "c3");
  EXPECT_EQ(newest_ended_run(con, {}, {"", "c3"}, false)->token, "b2");
}

}  // namespace
}  // namespace quorvia::portal
