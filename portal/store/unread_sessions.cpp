// The table `unread_sessions`: one row per session whose page could not be read at its last
// attempt, written and cleared inside the callers' transactions, with what tells a page gone for
// good (failures on several days, a calendar month that no longer lists it) and the rule by which
// the automatic passes then try it only rarely, counted in local days.
#include "portal/store/unread_sessions.h"

#include "portal/common/iso_dates.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace {

constexpr const char* TABLE = "unread_sessions";

// Columns the table gained after files with it were written: their definitions, and what a
// reader takes for a file no writer has brought up to date yet (the desktop reads it read-only).
struct AddedColumn {
  const char* name;
  const char* definition;
  const char* read_as;
  const char* read_without;
};
constexpr AddedColumn ADDED_COLUMNS[] = {
    {"failed_days", "INTEGER NOT NULL DEFAULT 1", "CAST(failed_days AS INTEGER)", "1"},
    {"calendar_month", "TEXT", "COALESCE(calendar_month, '')", "''"},
    {"left_calendar_at", "TEXT", "COALESCE(left_calendar_at, '')", "''"},
};

// The selection of every column, in UnreadSession's order. The counts are read as integers in
// every case: a count the file holds as a real (one that grew past the largest integer in SQL,
// before the writers stopped there) reads as the largest integer, not as no count.
std::string select_rows(Connection& con) {
  std::string sql =
      "SELECT session_id, url, reason, first_failed_at, last_failed_at, CAST(attempts AS INTEGER), COALESCE(run_id, 0)";
  for (const AddedColumn& column : ADDED_COLUMNS)
    sql += std::string(", ") + (has_column(con, TABLE, column.name) ? column.read_as : column.read_without);
  return sql + " FROM unread_sessions";
}

std::vector<UnreadSession> read_rows(Connection& con, const std::string& clauses, const Params& params = {}) {
  std::vector<UnreadSession> out;
  for (const Row& row : con.query(select_rows(con) + clauses, params))
    out.push_back(UnreadSession{row.int_at(0), row.str_at(1), row.str_at(2), row.str_at(3), row.str_at(4),
                                row.int_at(5), row.int_at(6), row.int_at(7), row.str_at(8), row.str_at(9)});
  return out;
}

// The local day of a stamp: of its point in time on this machine's calendar, as the texts show
// it (a stamp written under another offset may lie on another local day); a stamp with a date but
// no readable time by its date.
std::optional<dates::Date> local_day_of(std::string_view stamp) {
  if (const auto at = dates::read_iso_time(stamp))
    return dates::read_iso_date(local_date_at(std::chrono::system_clock::time_point(*at)));
  return dates::read_iso_date(stamp, {.leading = true});
}

}  // namespace

void ensure_unread_sessions(Connection& con) {
  if (!table_exists(con, TABLE)) {
    con.execute(
        "CREATE TABLE IF NOT EXISTS unread_sessions ("
        "session_id INTEGER PRIMARY KEY, url TEXT NOT NULL, reason TEXT NOT NULL, first_failed_at TEXT NOT NULL, "
        "last_failed_at TEXT NOT NULL, attempts INTEGER NOT NULL DEFAULT 1, run_id INTEGER, "
        "failed_days INTEGER NOT NULL DEFAULT 1, calendar_month TEXT, left_calendar_at TEXT)");
    return;
  }
  for (const AddedColumn& column : ADDED_COLUMNS) ensure_column(con, TABLE, column.name, column.definition);
}

void record_unread_session(Connection& con, std::int64_t session_id, std::string_view url, std::string_view reason,
                           std::int64_t run_id, std::optional<std::string> calendar_month) {
  const std::string now = now_iso();
  // The stamps are local times with their offset: their first ten characters are the local date.
  // In the update, unqualified columns are the row's values before it. The counts stop at the
  // largest integer: one more would make them reals.
  con.execute(
      "INSERT INTO unread_sessions (session_id, url, reason, first_failed_at, last_failed_at, attempts, run_id, "
      "failed_days, calendar_month) "
      "VALUES (?1, ?2, ?3, ?4, ?4, 1, ?5, 1, COALESCE(?6, (SELECT substr(session_date, 1, 7) FROM sessions "
      "WHERE id = ?1 AND session_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]*'))) "
      "ON CONFLICT(session_id) DO UPDATE SET url = excluded.url, reason = excluded.reason, "
      "last_failed_at = excluded.last_failed_at, attempts = MIN(attempts, 9223372036854775806) + 1, "
      "run_id = excluded.run_id, failed_days = MIN(failed_days, 9223372036854775806) + "
      "(substr(last_failed_at, 1, 10) <> substr(excluded.last_failed_at, 1, 10)), "
      "calendar_month = COALESCE(?6, calendar_month, excluded.calendar_month)",
      Params{static_cast<long long>(session_id), std::string(url), std::string(reason), now,
             run_id > 0 ? std::optional<long long>(run_id) : std::nullopt, std::move(calendar_month)});
}

void note_calendar_month(Connection& con, std::string_view month, const std::set<std::int64_t>& listed) {
  if (!table_exists(con, TABLE)) return;
  const std::string now = now_iso();
  // Few sessions stay unread; each is looked at here rather than the month's list in SQL.
  for (const Row& row : con.query(
           "SELECT session_id, COALESCE(calendar_month, ''), left_calendar_at IS NOT NULL FROM unread_sessions")) {
    const std::int64_t id = row.int_at(0);
    const bool was_left = row.int_at(2) != 0;
    if (listed.count(id)) {
      if (row.str_at(1) != month || was_left)
        con.execute("UPDATE unread_sessions SET calendar_month = ?, left_calendar_at = NULL WHERE session_id = ?",
                    Params{std::string(month), static_cast<long long>(id)});
    } else if (row.str_at(1) == month && !was_left) {
      con.execute("UPDATE unread_sessions SET left_calendar_at = ? WHERE session_id = ?",
                  Params{now, static_cast<long long>(id)});
    }
  }
}

void forget_unread_session(Connection& con, std::int64_t session_id) {
  if (!table_exists(con, TABLE)) return;
  con.execute("DELETE FROM unread_sessions WHERE session_id = ?", Params{static_cast<long long>(session_id)});
}

std::vector<UnreadSession> unread_sessions(Connection& con) {
  if (!table_exists(con, TABLE)) return {};
  return read_rows(con, " ORDER BY session_id");
}

std::vector<UnreadSession> unread_sessions_of_runs(Connection& con, const std::vector<std::int64_t>& run_ids) {
  if (run_ids.empty() || !table_exists(con, TABLE)) return {};
  std::string marks;
  Params params;
  for (std::int64_t id : run_ids) {
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(static_cast<long long>(id));
  }
  return read_rows(con, " WHERE run_id IN (" + marks + ") ORDER BY session_id", params);
}

std::vector<std::int64_t> unread_session_ids_of_runs(Connection& con, const std::vector<std::int64_t>& run_ids) {
  std::vector<std::int64_t> ids;
  for (const UnreadSession& session : unread_sessions_of_runs(con, run_ids)) ids.push_back(session.session_id);
  return ids;
}

std::optional<std::string> next_automatic_attempt(const UnreadSession& session) {
  const bool gone_for_good = session.failed_days >= RARE_RETRY_FAILED_DAYS || !session.left_calendar_at.empty();
  if (!gone_for_good) return std::nullopt;
  const std::optional<dates::Date> last = local_day_of(session.last_failed_at);
  // A stamp nobody can read tells no last attempt: the session is due.
  if (!last) return std::string();
  return dates::iso_date_text(dates::add_days(*last, RARE_RETRY_INTERVAL_DAYS));
}

bool automatic_pass_tries(const UnreadSession& session, std::string_view now) {
  const std::optional<std::string> next = next_automatic_attempt(session);
  if (!next || next->empty()) return true;
  const std::optional<dates::Date> today = local_day_of(now);
  return !today || *today >= *dates::read_iso_date(*next);
}

}  // namespace quorvia::portal
