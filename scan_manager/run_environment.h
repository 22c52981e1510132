// The ground every scan-manager command stands on: which folder is the project root
// and pointing the core's path settings at it, the manager's connections, closing scan
// runs that a stopped process left "running", and the small counts and dates the flows
// share. The writer lock and the run log have units of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portal/store/project_folder.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"

namespace quorvia::portal {
class Connection;
}

namespace quorvia::scan {

namespace fs = std::filesystem;

inline constexpr const char* APP_TITLE = "Quorvia Tiefenscan-Manager";
inline constexpr const char* DEFAULT_YEARS = "auto";
inline constexpr const char* DEFAULT_MONTHS = "all";
inline constexpr double DEFAULT_DELAY = 0.1;
inline constexpr std::int64_t DEFAULT_CRAWL_ROUNDS = 20;
inline constexpr std::int64_t DEFAULT_LINK_BATCH = 500;
inline constexpr double DEFAULT_STATUS_EVERY = 10.0;
inline constexpr std::int64_t NO_LIMIT_SENTINEL = 1000000;
using portal::PRESCAN_STATE_NAME;

struct ScopeLabel {
  const char* scope;
  const char* label;
};
// The rescan scopes with their window labels, in the window's order.
inline constexpr ScopeLabel RESCAN_SCOPE_LABELS[] = {
    {"due", "Fällige Warteschlange"},
    {"recent", "Letzter Zeitraum"},
    {"all", "Alle bekannten Sitzungen"},
};
// The scope of a window label; nothing for an unknown label.
std::optional<std::string> rescan_scope_by_label(std::string_view label);

// The project root when no --project-root is given. `executable_dir` stands in for the
// folder of the running program (tests); empty means that folder.
fs::path default_project_root(const fs::path& executable_dir = {});
// Resolves `project_root` (empty: default_project_root()) and points the core's nine path
// settings at it; returns it. Nothing is made or checked (the window, where the folder is chosen).
fs::path point_project_root(const std::string& project_root = {});
// point_project_root, then the door of the command (store/project_folder.h: open_project): with
// Begin (the first load and the deep scan) the project's folders are made, with Existing nothing
// is, and a project folder that is not there ends the command with its sentence. A root that is a
// file, whose folders cannot be made or that went away while this process used it fails with a
// German message naming the path.
fs::path configure_project_root(const std::string& project_root, portal::ProjectStart start);
// "~" expanded, absolute, links resolved.
fs::path resolve_root(const fs::path& root);

// Local time as YYYYmmdd-HHMMSS (run log names).
std::string now_stamp();
// Local time without offset, YYYY-MM-DDTHH:MM:SS (first field of manager lines).
std::string now_local_seconds();
// The core's year range of `value` ("auto" and empty: 2003:<this year + 1>).
std::string effective_years(std::string_view value);

// Writable connection with the schema set up (a missing database is created); the command record
// that waited for the database is begun on it (manager_runs.h).
portal::Connection connect();
// Read-only connection of the status lines: 1 s busy timeout, nothing created.
portal::Connection connect_readonly();

struct StaleRuns {
  std::int64_t closed = 0;   // left "running" by a process that is gone, now "stopped"
  std::int64_t live = 0;     // still worked on by a live process (a scrape, a crawl), left open
  std::int64_t unknown = 0;  // the marks could not be read: nothing tells, so left open
  std::string unreadable;    // why not, in one German sentence with what to do
};
// Closes the scan runs still marked "running" as "stopped" with `note`, except those a live
// process holds (see portal::running_runs_by_mark): closing one of those would let
// maintenance start beside it. Where the marks cannot be read, nothing is closed: a run that
// could not take its mark may well go on.
StaleRuns mark_stale_runs(std::string_view note);
// Closes stale runs with `note`, prints stale_runs_closed_line when a count is above 0 and,
// where the marks could not be read, the sentence that says why.
void close_stale_runs(std::string_view note);
// "<n> stale laufende Datenbankmarkierung(en) geschlossen." and, when `live` is above 0, the
// runs of other processes that go on ("…; 1 Lauf eines anderen Prozesses läuft weiter."), when
// `unknown` is, the runs left open for their unreadable marks ("…; 1 Lauf ohne lesbare
// Laufmarkierung bleibt offen.").
std::string stale_runs_closed_line(std::int64_t closed, std::int64_t live = 0, std::int64_t unknown = 0);

inline constexpr const char* DEAD_RUN_NOTE = "Vom Tiefenscan-Manager als stale geschlossen: Prozess beendet";
// Closes, as "stopped" with DEAD_RUN_NOTE, the runs still marked "running" whose process is
// gone (a Stop that had to kill, SIGKILL, a power cut), so that they no longer keep
// maintenance out, and then adds a row to the scan-status history, whose newest row the
// window's panel and the desktop read. Runs of live processes, with or without the writer
// lock, stay open. Nothing without a database, or for one of a newer format. Returns the
// number closed; prints nothing.
std::int64_t close_dead_runs();

// Rows of `table`, optionally with a condition; both are fixed texts of the callers.
std::int64_t table_count(portal::Connection& con, std::string_view table, std::string_view where = {});

using Date = std::chrono::year_month_day;
// The written calendar date of an ISO date or date-time; nothing when it is none.
std::optional<Date> parse_iso_date(std::string_view value);
std::string iso_date(const Date& date);
// Today's local date (the core's clock).
Date today_date();
// Date of the newest successful data run, else of the newest session or document seen.
std::optional<Date> latest_successful_data_date(portal::Connection& con);
// (basis − lookback_days, basis); without a basis counted back from today.
std::pair<Date, std::optional<Date>> recent_rescan_cutoff(portal::Connection& con, std::int64_t lookback_days);

// The six counts of the deep scan's crawl rule, in print order.
using Counts = std::vector<std::pair<std::string, std::int64_t>>;
Counts crawl_counts();
// URL-check entries never checked.
std::int64_t unchecked_links();
// The scan runs this process began (those carrying its run token), ascending ids; none without a
// database.
std::vector<std::int64_t> own_scan_runs();
// The sessions `runs` could not read and no run stored since, as recorded, ascending: what a flow
// or step of this process left unread, whatever other processes met meanwhile. None without a
// database.
std::vector<portal::UnreadSession> sessions_left_unread(const std::vector<std::int64_t>& runs);
// "1 Sitzung nicht lesbar: Sitzung 1002" / "2 Sitzungen nicht lesbar: Sitzung 1002, 1005".
std::string unread_sessions_text(const std::vector<portal::UnreadSession>& sessions);
// "<prefix>: key=value, key=value"
std::string counts_line(std::string_view prefix, const Counts& counts);
void print_counts(std::string_view prefix, const Counts& counts);
// Value of `key` in `counts` (0 when absent).
std::int64_t count_of(const Counts& counts, std::string_view key);

}  // namespace quorvia::scan
