// Process-wide settings of the portal core: the nine project paths, the portal's
// base URL and user agent, the settable clock and the small shared helpers
// (dates, clock times, safe file names, digests).
// Paths are read at call time: every getter returns the current snapshot, and
// re-pointing swaps the whole snapshot under a lock, so readers on other threads
// always see one consistent set.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvia::portal {

namespace fs = std::filesystem;

struct PathSettings {
  fs::path ROOT;
  fs::path DATA_DIR;
  fs::path DOCUMENT_DIR;
  fs::path LOG_DIR;
  fs::path WEB_DIR;
  fs::path REPORT_DIR;
  fs::path EXTERNAL_LINK_REPORT_DIR;
  fs::path SCAN_STATUS_DIR;
  fs::path DB_PATH;
};

// The pre-scan's state file below DATA_DIR: written by the scan manager after a successful
// pre-scan, read by the desktop's daily pre-scan.
inline constexpr const char* PRESCAN_STATE_NAME = "prescan_state.json";

// The nine paths of the project at `root`, taken as given: where a project's folders and its
// database lie below its root.
PathSettings project_paths(const fs::path& root);
// The project whose database `db_file` is (<root>/data/quorvia.sqlite by project_paths), or
// nothing for a database file elsewhere.
std::optional<fs::path> project_of_database(const fs::path& db_file);

// Current snapshot of the nine path settings: those of one project per process, for the
// programs that work on one (the portal command line, the scan manager).
PathSettings paths();
// Re-points all nine paths at `root` at once (expands a leading "~", makes it absolute).
void set_project_root(const fs::path& root);
// Shorthands reading the current snapshot.
fs::path ROOT();
fs::path DATA_DIR();
fs::path DOCUMENT_DIR();
fs::path LOG_DIR();
fs::path WEB_DIR();
fs::path REPORT_DIR();
fs::path EXTERNAL_LINK_REPORT_DIR();
fs::path SCAN_STATUS_DIR();
fs::path DB_PATH();

// The user's roaming application-data folder (APPDATA when set and not empty, else the
// home folder); the desktop keeps its settings and project_root.txt below it in "Ratslupe".
fs::path app_data_dir();
// A file of the core's sources, relative to a folder: where it exists (a source checkout),
// that folder is a project folder even before it holds data/.
extern const char* const PROJECT_MARKER;
// Whether `folder` holds PROJECT_MARKER or a data/ folder.
bool is_project_folder(const fs::path& folder);

// Portal settings. QUORVIA_BASE_URL replaces the whole base URL (read once, at first use),
// QUORVIA_CONTACT_URL the contact address in the user agent.
std::string BASE_URL();      // e.g. "https://ratsinfo.example.org/sessionnet/bi/"
std::string BASE_NETLOC();   // host[:port] of BASE_URL
std::string BASE_PATH();     // "/sessionnet/bi/"
std::string BASE_SCHEME();   // "https" (or what the override says)
void set_base_url(const std::string& url);  // for tests and programs; recomputes netloc/path
std::string USER_AGENT();
extern const char* const APP_NAME;
inline constexpr int DEFAULT_SCRAPE_START_YEAR = 2003;
inline constexpr int DEFAULT_SCRAPE_FUTURE_YEARS = 1;

// Clock. Tests may replace it; nullptr restores the system clock.
using ClockFn = std::function<std::chrono::system_clock::time_point()>;
void set_clock(ClockFn clock);
std::chrono::system_clock::time_point clock_now();
// Local time with UTC offset, whole seconds: "2026-06-01T14:05:09+02:00".
std::string now_iso();
// The same form for another point in time, and for `seconds_ahead` from now (expected end times).
std::string iso_at(std::chrono::system_clock::time_point when);
std::string iso_in(double seconds_ahead);
// Local time as the programs show it to users: "DD.MM.YYYY HH:MM:SS".
std::string local_time_text(std::chrono::system_clock::time_point when);
// Today's local date as ISO text "YYYY-MM-DD".
std::string today();
// The local date of another point in time, in the same form.
std::string local_date_at(std::chrono::system_clock::time_point when);
// "2003:<current year + 1>"
std::string default_scrape_years();

// First d.m.yyyy in the text as ISO date; nothing when absent or not a calendar date.
std::optional<std::string> parse_date(std::string_view value);
// First and second "h:mm"/"hh:mm" found in the text, as found.
std::pair<std::optional<std::string>, std::optional<std::string>> parse_time(std::string_view value);
// A text usable as a file name (also drops control characters); `fallback` when empty.
std::string safe_name(std::string_view value, std::string_view fallback = "datei");
std::string sha256_bytes(std::string_view data);
std::string sha256_file(const fs::path& path);  // throws std::runtime_error when unreadable

}  // namespace quorvia::portal
