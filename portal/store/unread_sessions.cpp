// The table `unread_sessions`: one row per session whose page could not be read at its last
// attempt, written and cleared inside the callers' transactions.
#include "portal/store/unread_sessions.h"

#include <optional>

#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace {

constexpr const char* TABLE = "unread_sessions";

constexpr const char* COLUMNS =
    "SELECT session_id, url, reason, first_failed_at, last_failed_at, attempts, COALESCE(run_id, 0) "
    "FROM unread_sessions";

std::vector<UnreadSession> read_rows(Connection& con, const std::string& sql, const Params& params = {}) {
  std::vector<UnreadSession> out;
  for (const Row& row : con.query(sql, params))
    out.push_back(UnreadSession{row.int_at(0), row.str_at(1), row.str_at(2), row.str_at(3), row.str_at(4),
                                row.int_at(5), row.int_at(6)});
  return out;
}

}  // namespace

void ensure_unread_sessions(Connection& con) {
  if (table_exists(con, TABLE)) return;
  con.execute(
      "CREATE TABLE IF NOT EXISTS unread_sessions ("
      "session_id INTEGER PRIMARY KEY, url TEXT NOT NULL, reason TEXT NOT NULL, first_failed_at TEXT NOT NULL, "
      "last_failed_at TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 1, run_id INTEGER)");
}

void record_unread_session(Connection& con, std::int64_t session_id, std::string_view url, std::string_view reason,
                           std::int64_t run_id) {
  const std::string now = now_iso();
  con.execute(
      "INSERT INTO unread_sessions (session_id, url, reason, first_failed_at, last_failed_at, attempts, run_id) "
      "VALUES (?, ?, ?, ?, ?, 1, ?) ON CONFLICT(session_id) DO UPDATE SET url = excluded.url, "
      "reason = excluded.reason, last_failed_at = excluded.last_failed_at, attempts = attempts + 1, "
      "run_id = excluded.run_id",
      Params{static_cast<long long>(session_id), std::string(url), std::string(reason), now, now,
             run_id > 0 ? std::optional<long long>(run_id) : std::nullopt});
}

void forget_unread_session(Connection& con, std::int64_t session_id) {
  if (!table_exists(con, TABLE)) return;
  con.execute("DELETE FROM unread_sessions WHERE session_id = ?", Params{static_cast<long long>(session_id)});
}

std::vector<UnreadSession> unread_sessions(Connection& con) {
  if (!table_exists(con, TABLE)) return {};
  return read_rows(con, std::string(COLUMNS) + " ORDER BY session_id");
}

std::vector<UnreadSession> unread_sessions_since(Connection& con, const std::string& since) {
  if (!table_exists(con, TABLE)) return {};
  return read_rows(con, std::string(COLUMNS) + " WHERE julianday(last_failed_at) >= julianday(?) ORDER BY session_id",
                   Params{since});
}

std::vector<UnreadSession> unread_sessions_of_runs(Connection& con, const std::vector<std::int64_t>& run_ids) {
  if (run_ids.empty() || !table_exists(con, TABLE)) return {};
  std::string marks;
  Params params;
  for (std::int64_t id : run_ids) {
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(static_cast<long long>(id));
  }
  return read_rows(con, std::string(COLUMNS) + " WHERE run_id IN (" + marks + ") ORDER BY session_id", params);
}

}  // namespace quorvia::portal
