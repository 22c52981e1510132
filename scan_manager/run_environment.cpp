// Project root discovery and configuration, the manager's two connection kinds, the
// closing of stale scan runs (a run that a live process still holds is left open), and the
// counts and dates the flows read between portal steps. Each helper opens what it needs and
// closes it again: the flows hold no connection across a portal step, which opens its own.
#include "scan_manager/run_environment.h"

#include <unistd.h>

#include <ctime>
#include <iostream>

#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/iso_dates.h"
#include "portal/common/paths.h"
#include "portal/common/text.h"
#include "portal/read/recorded_runs.h"
#include "portal/read/status_summary.h"
#include "portal/scan/manager_runs.h"
#include "portal/scan/scan_options.h"
#include "portal/scan/scan_runs.h"
#include "portal/scan/session_pass.h"
#include "portal/scan/scan_status.h"
#include "portal/setup/database.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"

namespace quorvia::scan {

namespace {

// The desktop's note of its project folder; nothing when missing, unreadable, not UTF-8 or blank.
std::optional<fs::path> desktop_project_root() {
  const fs::path file = portal::app_data_dir() / "Ratslupe" / "project_root.txt";
  std::string bytes;
  try {
    bytes = files::read_record(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (text::sanitize_utf8(bytes) != bytes) return std::nullopt;
  if (text::starts_with(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
  std::string value = text::strip(bytes);
  if (value.empty()) return std::nullopt;
  return fs::path(value);
}

std::tm local_now() {
  std::time_t t = std::chrono::system_clock::to_time_t(portal::clock_now());
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::optional<std::string> rescan_scope_by_label(std::string_view label) {
  for (const auto& item : RESCAN_SCOPE_LABELS)
    if (label == item.label) return std::string(item.scope);
  return std::nullopt;
}

fs::path resolve_root(const fs::path& root) { return files::resolved(files::expand_home(root.string())); }

fs::path default_project_root(const fs::path& executable_dir) {
  if (const char* home = std::getenv("QUORVIA_HOME"); home && *home) return resolve_root(home);
  if (auto noted = desktop_project_root()) return resolve_root(*noted);
  const fs::path folder = executable_dir.empty() ? files::executable_dir() : executable_dir;
  if (portal::is_project_folder(folder)) return resolve_root(folder);
  if (text::ascii_lower(folder.filename().string()) == "dist" && portal::is_project_folder(folder.parent_path()))
    return resolve_root(folder.parent_path());
  return resolve_root(folder);
}

fs::path point_project_root(const std::string& project_root) {
  const fs::path root = project_root.empty() ? default_project_root() : resolve_root(project_root);
  portal::set_project_root(root);
  return root;
}

fs::path configure_project_root(const std::string& project_root, portal::ProjectStart start) {
  const fs::path root = point_project_root(project_root);
  try {
    portal::open_project(root, start);
  } catch (const std::filesystem::filesystem_error& e) {
    throw UserError("Die Ordner des Projekts " + root.string() + " können nicht angelegt werden: " + failure_text(e));
  }
  return root;
}

std::string now_stamp() {
  std::tm tm = local_now();
  char out[32];
  std::strftime(out, sizeof out, "%Y%m%d-%H%M%S", &tm);
  return out;
}

std::string now_local_seconds() {
  std::tm tm = local_now();
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &tm);
  return out;
}

std::string effective_years(std::string_view value) {
  return portal::normalize_year_range_value(text::strip(value).empty() ? std::string_view(DEFAULT_YEARS) : value);
}

portal::Connection connect() {
  portal::Connection con = portal::connect();
  portal::init_db(con);
  // The database is current now: a command that began before it was (a first load into an empty
  // folder) is recorded from here on.
  portal::begin_awaited_manager_run(con);
  return con;
}

portal::Connection connect_readonly() { return portal::connect_readonly(1.0); }

StaleRuns mark_stale_runs(std::string_view note) {
  portal::Connection con = connect();
  const portal::RunningRuns running = portal::running_runs_by_mark(con);
  StaleRuns result;
  result.live = static_cast<std::int64_t>(running.live.size());
  result.unknown = static_cast<std::int64_t>(running.unknown.size());
  result.unreadable = running.unreadable;
  for (std::int64_t id : running.gone)
    if (portal::finish_run_if_running(con, id, "stopped", note)) ++result.closed;
  con.close();
  return result;
}

std::string stale_runs_closed_line(std::int64_t closed, std::int64_t live, std::int64_t unknown) {
  std::string line = std::to_string(closed) + " stale laufende Datenbankmarkierung(en) geschlossen";
  if (live == 1) line += "; 1 Lauf eines anderen Prozesses läuft weiter";
  else if (live > 1) line += "; " + std::to_string(live) + " Läufe anderer Prozesse laufen weiter";
  if (unknown > 0) line += "; " + portal::unreadable_marks_clause(unknown);
  return line + ".";
}

void close_stale_runs(std::string_view note) {
  const StaleRuns runs = mark_stale_runs(note);
  if (runs.closed > 0 || runs.live > 0 || runs.unknown > 0)
    std::cout << stale_runs_closed_line(runs.closed, runs.live, runs.unknown) << std::endl;
  if (runs.unknown > 0 && !runs.unreadable.empty()) std::cout << runs.unreadable << std::endl;
}

std::int64_t close_dead_runs() {
  std::error_code ec;
  if (!fs::is_regular_file(portal::DB_PATH(), ec)) return 0;
  // A database another process keeps busy is not waited for: the runs are closed at a later
  // start, and the command itself meets that process in its own steps.
  // Only the rows' status changes, so the schema is not brought up to date here: a database
  // that is not in the current format (older, newer, a core table missing, unreadable) is left
  // unchanged to the command that meets it, which migrates it or refuses it (the pre-scan).
  try {
    if (!portal::inspect_database_file(portal::DB_PATH(), 1.0).current()) return 0;
  } catch (const portal::DatabaseError&) {
    return 0;
  }
  std::optional<portal::Connection> con;
  std::int64_t closed = 0;
  try {
    con.emplace(portal::connect(1.0));
    closed = portal::close_dead_runs(*con, DEAD_RUN_NOTE);
  } catch (const portal::DatabaseError& error) {
    if (error.busy()) return 0;
    throw;
  }
  if (closed > 0) {
    try {
      portal::record_scan_status_data(portal::summary(*con), "manager-start");
    } catch (const std::exception&) {
      // The history is a hint for the panel; the runs are closed either way.
    }
  }
  con->close();
  return closed;
}

std::int64_t table_count(portal::Connection& con, std::string_view table, std::string_view where) {
  std::string sql = "SELECT COUNT(*) FROM " + std::string(table);
  if (!where.empty()) sql += " WHERE " + std::string(where);
  return con.scalar_int(sql).value_or(0);
}

std::optional<Date> parse_iso_date(std::string_view value) {
  // A date or date-time names its calendar date in its first ten characters; the
  // time and offset after it never move that date (no conversion between zones).
  return dates::read_iso_date(value, {.leading = true, .year_zero = true});
}

std::string iso_date(const Date& date) { return dates::iso_date_text(date); }

Date today_date() { return *parse_iso_date(portal::today()); }

std::optional<Date> latest_successful_data_date(portal::Connection& con) {
  const auto newest = con.query_one(
      "SELECT CASE WHEN COALESCE(finished_at, '') = '' THEN started_at ELSE finished_at END AS stamp "
      "FROM scrape_runs WHERE status = 'ok' AND mode IN ('scrape', 'prescan', 'rescan', 'managed-rescan', "
      "'crawl-public', 'crawl-people-memberships', 'crawl-historical-memberships', 'check-links') "
      "ORDER BY stamp DESC LIMIT 1");
  if (newest) {
    if (auto date = parse_iso_date(newest->str_at(0))) return date;
  }
  for (const char* table : {"sessions", "documents"}) {
    try {
      if (auto stamp = con.scalar_text(std::string("SELECT MAX(last_seen_at) FROM ") + table))
        if (auto date = parse_iso_date(*stamp)) return date;
    } catch (const portal::DatabaseError&) {
      // An older database without the column: the next source decides.
    }
  }
  return std::nullopt;
}

std::pair<Date, std::optional<Date>> recent_rescan_cutoff(portal::Connection& con, std::int64_t lookback_days) {
  const auto basis = latest_successful_data_date(con);
  const Date from = basis ? *basis : today_date();
  const Date cutoff = dates::add_days(from, -lookback_days);
  return {cutoff, basis};
}

namespace {

std::string like_prefix(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "%";
}

}  // namespace

Counts crawl_counts() {
  portal::Connection con = connect();
  std::string base = portal::BASE_URL();
  std::string rest = base;
  if (text::starts_with(rest, "https://")) rest = rest.substr(8);
  else if (text::starts_with(rest, "http://")) rest = rest.substr(7);
  Counts counts;
  counts.emplace_back("public_pages", table_count(con, "public_pages"));
  counts.emplace_back("public_pages_unique",
                      con.scalar_int("SELECT COUNT(DISTINCT CASE WHEN COALESCE(content_hash, '') <> '' "
                                     "THEN content_hash ELSE url END) FROM public_pages")
                          .value_or(0));
  counts.emplace_back("public_links",
                      con.scalar_int("SELECT COUNT(*) FROM public_links WHERE target_url LIKE ? ESCAPE '\\' "
                                     "OR target_url LIKE ? ESCAPE '\\'",
                                     {like_prefix("https://" + rest), like_prefix("http://" + rest)})
                          .value_or(0));
  counts.emplace_back("url_checks", table_count(con, "url_checks"));
  counts.emplace_back("sessions", table_count(con, "sessions"));
  counts.emplace_back("documents", table_count(con, "documents"));
  con.close();
  return counts;
}

std::int64_t unchecked_links() {
  portal::Connection con = connect();
  std::int64_t n = table_count(con, "url_checks", "last_checked_at IS NULL");
  con.close();
  return n;
}

std::vector<std::int64_t> own_scan_runs() {
  std::vector<std::int64_t> runs;
  if (!std::filesystem::exists(portal::DB_PATH())) return runs;
  portal::Connection con = connect();
  for (const portal::RecordedRun& run : portal::runs_of_token(con, portal::run_token(), {})) runs.push_back(run.id);
  con.close();
  return runs;
}

std::vector<portal::UnreadSession> sessions_left_unread(const std::vector<std::int64_t>& runs) {
  if (runs.empty() || !std::filesystem::exists(portal::DB_PATH())) return {};
  portal::Connection con = connect();
  std::vector<portal::UnreadSession> sessions = portal::unread_sessions_of_runs(con, runs);
  con.close();
  return sessions;
}

std::string unread_sessions_text(const std::vector<portal::UnreadSession>& sessions) {
  std::vector<std::string> ids;
  for (const portal::UnreadSession& session : sessions) ids.push_back(std::to_string(session.session_id));
  return portal::sessions_count_text(sessions.size()) + " nicht lesbar: Sitzung " + text::join(ids, ", ");
}

std::string counts_line(std::string_view prefix, const Counts& counts) {
  std::vector<std::string> parts;
  for (const auto& [key, value] : counts) parts.push_back(key + "=" + std::to_string(value));
  return std::string(prefix) + ": " + text::join(parts, ", ");
}

void print_counts(std::string_view prefix, const Counts& counts) { std::cout << counts_line(prefix, counts) << std::endl; }

std::int64_t count_of(const Counts& counts, std::string_view key) {
  for (const auto& [name, value] : counts)
    if (name == key) return value;
  return 0;
}

}  // namespace quorvia::scan
