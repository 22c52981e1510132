// Reads of the scan-run table for the desktop's dashboard and banner. Every read tolerates a
// copy without that table (a database of an older format before its set-up): it then finds no
// run.
#include "portal/read/recorded_runs.h"

#include "portal/common/iso_dates.h"
#include "portal/common/text.h"
#include "portal/store/db.h"

namespace quorvia::portal {

namespace {

// The columns of a RecordedRun; a file set up before runs carried a token has none.
std::string run_columns(Connection& con) {
  // When the table has no run_token column, the select list carries an empty literal under the
  // same alias, so recorded_run reads every row alike. The text stops after the table name because
  // callers append their own WHERE or ORDER BY.
  return std::string("SELECT id, COALESCE(mode, '') AS mode, COALESCE(status, '') AS status, "
                     "COALESCE(started_at, '') AS started_at, COALESCE(finished_at, '') AS finished_at, "
                     "COALESCE(note, '') AS note, ") +
         (has_column(con, "scrape_runs", "run_token") ? "COALESCE(run_token, '')" : "''") +
         " AS run_token FROM scrape_runs";
}

// Reads the id by position and the rest by alias, so id must stay the first column of run_columns
// and the aliases must keep their names.
RecordedRun recorded_run(const Row& row) {
  return RecordedRun{row.int_at(0),          row.str("mode"), row.str("status"), row.str("started_at"),
                     row.str("finished_at"), row.str("note"), row.str("run_token")};
}

// finished_at and reason become empty text when NULL, but exit_code is left as it is:
// recorded_command hands it to an optional field, where a missing code must stay distinct from 0.
constexpr const char* COMMAND_COLUMNS =
    "SELECT id, command, run_token, started_at, COALESCE(finished_at, '') AS finished_at, status, "
    "COALESCE(reason, '') AS reason, exit_code FROM manager_runs";

RecordedCommand recorded_command(const Row& row) {
  return RecordedCommand{row.int_at(0),          row.str("command"), row.str("run_token"),
                         row.str("started_at"),  row.str("finished_at"), row.str("status"),
                         row.str("reason"),      row.integer("exit_code")};
}

constexpr const char* COMMAND_TABLE = "manager_runs";

// A statement that fails with DatabaseError counts as no date, which lets latest_success_date move
// on to its next source instead of giving up.
std::optional<std::string> first_date(Connection& con, const char* sql) {
  try {
    return stamp_date(con.scalar_text(sql));
  } catch (const DatabaseError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<RecordedRun> recorded_run_by_id(Connection& con, std::int64_t id) {
  if (!table_exists(con, "scrape_runs")) return std::nullopt;
  const auto rows = con.query(run_columns(con) + " WHERE id = ?", Params{static_cast<long long>(id)});
  if (rows.empty()) return std::nullopt;
  return recorded_run(rows.front());
}

std::vector<RecordedRun> runs_begun_since(Connection& con, const std::string& started) {
  std::vector<RecordedRun> runs;
  if (!table_exists(con, "scrape_runs")) return runs;
  const std::string columns = run_columns(con);
  // julianday takes the offset into account: a run begun at 2024-05-01T10:00:00+02:00 is 08:00 UTC
  // and so lies before a `started` of 2024-05-01T09:00:00+00:00, although its text is greater. A
  // started_at that is no time gives NULL, which fails the comparison and leaves the run out.
  const auto rows = started.empty()
                        ? con.query(columns + " ORDER BY id DESC LIMIT 1")
                        : con.query(columns + " WHERE julianday(started_at) >= julianday(?) ORDER BY id", Params{started});
  for (const auto& row : rows) runs.push_back(recorded_run(row));
  return runs;
}

std::vector<RecordedRun> runs_of_token(Connection& con, const std::string& token, const std::string& started) {
  std::vector<RecordedRun> runs;
  // An empty token is turned away before any query, since it would otherwise match runs whose
  // stored token is the empty text.
  if (token.empty() || !table_exists(con, "scrape_runs") || !has_column(con, "scrape_runs", "run_token")) return runs;
  const std::string columns = run_columns(con);
  const auto rows =
      started.empty()
          ? con.query(columns + " WHERE run_token = ? ORDER BY id", Params{token})
          : con.query(columns + " WHERE run_token = ? AND julianday(started_at) >= julianday(?) ORDER BY id",
                      Params{token, started});
  for (const auto& row : rows) runs.push_back(recorded_run(row));
  return runs;
}

std::optional<RecordedRun> newest_ended_run(Connection& con, const std::string& ended_after,
                                            const std::vector<std::string>& passed_tokens, bool pass_ended_commands) {
  if (!table_exists(con, "scrape_runs")) return std::nullopt;
  const std::string columns = run_columns(con);
  std::string passed;
  Params params;
  // Parameters bind by position, and `passed` is appended after the julianday(?) comparison, so
  // the end must be added before the tokens. With an end and two tokens the order is end, first
  // token, second token.
  if (!ended_after.empty()) params.emplace_back(ended_after);
  if (has_column(con, "scrape_runs", "run_token")) {
    if (!passed_tokens.empty()) {
      std::string marks;
      for (const std::string& token : passed_tokens) {
        marks += marks.empty() ? "?" : ", ?";
        params.emplace_back(token);
      }
      // Without COALESCE a NULL token would make NOT IN yield NULL, and runs that carry no token
      // would be dropped along with the passed ones.
      passed += " AND COALESCE(run_token, '') NOT IN (" + marks + ")";
    }
    // This condition adds no placeholder, so the parameter order above still holds. Runs of a
    // command still marked 'running' are not excluded here; a caller does that through
    // passed_tokens.
    if (pass_ended_commands && table_exists(con, COMMAND_TABLE))
      passed += " AND COALESCE(run_token, '') NOT IN (SELECT run_token FROM manager_runs WHERE status <> 'running')";
  }
  // Stamps carry their offsets, so they are compared as moments, not as text. A run whose end
  // is no time is taken only when no ended run's end is one (and never against a given end);
  // of two that ended in the same second the later begun counts as the later.
  const auto rows =
      ended_after.empty()
          ? con.query(columns + " WHERE status <> 'running'" + passed +
                          " ORDER BY julianday(finished_at) IS NULL, julianday(finished_at) DESC, id DESC LIMIT 1",
                      params)
          : con.query(columns + " WHERE status <> 'running' AND julianday(finished_at) > julianday(?)" + passed +
                          " ORDER BY julianday(finished_at) DESC, id DESC LIMIT 1",
                      params);
  if (rows.empty()) return std::nullopt;
  return recorded_run(rows.front());
}

std::optional<RecordedCommand> command_of_token(Connection& con, const std::string& token, const std::string& started) {
  // Should several commands carry the token, the highest id wins.
  if (token.empty() || !table_exists(con, COMMAND_TABLE)) return std::nullopt;
  // As runs_of_token: stamps carry their offsets, so starts are compared as moments.
  const auto rows =
      started.empty()
          ? con.query(std::string(COMMAND_COLUMNS) + " WHERE run_token = ? ORDER BY id DESC LIMIT 1", Params{token})
          : con.query(std::string(COMMAND_COLUMNS) +
                          " WHERE run_token = ? AND julianday(started_at) >= julianday(?) ORDER BY id DESC LIMIT 1",
                      Params{token, started});
  if (rows.empty()) return std::nullopt;
  return recorded_command(rows.front());
}

std::optional<RecordedCommand> newest_ended_command(Connection& con, const std::string& ended_after) {
  if (!table_exists(con, COMMAND_TABLE) || !table_exists(con, "scrape_runs") ||
      !has_column(con, "scrape_runs", "run_token"))
    return std::nullopt;
  // EXISTS keeps one row per command however many runs it recorded, where a join would repeat it.
  // Both tables have a run_token column, so the names are qualified.
  const std::string with_runs =
      " AND EXISTS (SELECT 1 FROM scrape_runs WHERE scrape_runs.run_token = manager_runs.run_token)";
  // With no end given, commands whose end is no readable time are left out, whereas
  // newest_ended_run sorts such runs last. With an end given, the comparison against NULL already
  // drops them.
  const auto rows =
      ended_after.empty()
          ? con.query(std::string(COMMAND_COLUMNS) + " WHERE status <> 'running' AND julianday(finished_at) IS NOT NULL" +
                      with_runs + " ORDER BY julianday(finished_at) DESC, id DESC LIMIT 1")
          : con.query(std::string(COMMAND_COLUMNS) +
                          " WHERE status <> 'running' AND julianday(finished_at) > julianday(?)" + with_runs +
                          " ORDER BY julianday(finished_at) DESC, id DESC LIMIT 1",
                      Params{ended_after});
  if (rows.empty()) return std::nullopt;
  return recorded_command(rows.front());
}

std::vector<RecordedCommand> unended_commands(Connection& con) {
  std::vector<RecordedCommand> commands;
  if (!table_exists(con, COMMAND_TABLE)) return commands;
  // The same test as RecordedCommand::ended(), reversed: 'running' alone means no end, and any
  // other status counts as ended in the queries above.
  for (const Row& row : con.query(std::string(COMMAND_COLUMNS) + " WHERE status = 'running' ORDER BY id"))
    commands.push_back(recorded_command(row));
  return commands;
}

std::optional<std::string> stamp_date(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string text = quorvia::text::strip(*value);
  // Ten characters are the length of YYYY-MM-DD, so "2024-5-1" with its eight gives nothing, and
  // the cut below always has a full date to take.
  if (text.size() < 10) return std::nullopt;
  if (!dates::read_iso_date(text, {.leading = true, .year_zero = true})) return std::nullopt;
  return text.substr(0, 10);
}

std::optional<std::string> newest_ok_run_at(Connection& con, const std::vector<std::string>& modes) {
  // An empty list of modes matches no run, so it returns before a statement is built.
  if (modes.empty() || !table_exists(con, "scrape_runs")) return std::nullopt;
  std::string marks;
  Params params;
  for (const auto& mode : modes) {
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(mode);
  }
  // NULLIF turns an empty finished_at into NULL so that COALESCE falls through to started_at. The
  // order here is that of the text, unlike the julianday reads above: 2024-05-01T10:00:00+02:00
  // ranks over 2024-05-01T09:00:00+00:00.
  return con.scalar_text(
      "SELECT COALESCE(NULLIF(finished_at, ''), started_at) AS stamp FROM scrape_runs "
      "WHERE status = 'ok' AND mode IN (" +
          marks + ") ORDER BY stamp DESC LIMIT 1",
      params);
}

std::optional<std::string> latest_success_date(Connection& con) {
  // newest_ok_run_at lets a DatabaseError through; catching it here keeps the two fallbacks
  // reachable.
  try {
    const auto stamp = newest_ok_run_at(con, {"scrape", "seed-scan", "prescan", "rescan", "managed-rescan",
                                              "crawl-public", "crawl-people-memberships", "check-links"});
    // Once a run is found its stamp alone decides: if it holds no date the result is nothing, and
    // the sightings are not consulted.
    if (stamp) return stamp_date(stamp);
  } catch (const DatabaseError&) {
  }
  // MAX over an empty table is NULL, which gives no date and leads on to the sessions. The sources
  // are tried in turn, not compared, so a document date wins even when a session was seen later.
  if (auto date = first_date(con, "SELECT MAX(last_seen_at) FROM documents")) return date;
  if (auto date = first_date(con, "SELECT MAX(last_seen_at) FROM sessions")) return date;
  return std::nullopt;
}

}  // namespace quorvia::portal
