// The session-list page of one committee of one mandant (optionally within a date range):
// a sortable table of its active sessions whose rows open their local session pages, with
// sitzungen.csv and sitzungen.json beside it. The person-attendance page shares the
// session page building, the companion files and the display rules of this unit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/report_kit.h"

namespace quorvia::portal { class Connection; }

namespace quorvia::tools::session_list {

struct SessionListOptions {
  std::string first_date;     // ISO date; empty: no lower bound
  std::string last_date;      // ISO date; empty: no upper bound
  std::string context_title;  // heading in place of the committee
  std::optional<std::filesystem::path> project_root;
  std::optional<std::filesystem::path> db_path;
  std::optional<std::filesystem::path> cache_root;  // default cache/committee_pages
  bool open_after = false;
};

// Builds the page with the local session pages of its rows; returns the path of index.html.
std::filesystem::path build_page(const std::string& mandant, const std::string& committee,
                                 const SessionListOptions& options = {});

// The active sessions of the committee, newest first, with their display fields.
pages::Rows load_sessions(portal::Connection& db, const std::string& mandant, const std::string& committee,
                          const std::string& first_date = {}, const std::string& last_date = {});

// Builds the local session page of every row (cleanup with the first one only, previews
// off) and sets its `local_url` relative to `list_folder` ("" when that page failed).
// Returns the number of pages built.
int prepare_local_pages(pages::Rows& rows, const std::filesystem::path& project_root,
                        const std::filesystem::path& db_path, const std::filesystem::path& list_folder);

// sitzungen.csv and sitzungen.json of the session-list page.
void write_exports(const std::filesystem::path& list_folder, const pages::Rows& rows);
// The same two files with the given fields in that order (the person page's own list).
void write_row_exports(const std::filesystem::path& list_folder, const pages::Rows& rows,
                       const std::vector<std::string>& fields);

// One body row of the session table.
std::string session_row_html(const pages::RowRecord& row);

// --- display rules of the list pages ---
// "2024-05-01" -> "01.05.2024"; any value not of three "-"-separated parts stays.
std::string de_date(std::string_view value);
// "09:30:00" -> "9:30"; a value without digits before its first colon stays (trimmed).
std::string clock_time(std::string_view value);
// Minutes from start to end across midnight; both must read "<hours>:<minutes>".
std::optional<int> duration_minutes(std::string_view start, std::string_view end);
// "0:45"; "" without minutes.
std::string duration_text(std::optional<int> minutes);

// --- shared by both list pages ---
// Project root, database and cache root as given (expanded, absolute) or by default.
struct ListPaths {
  std::filesystem::path root;
  std::filesystem::path db_path;
  std::filesystem::path cache_root;
};
ListPaths settle_paths(const std::optional<std::filesystem::path>& project_root,
                       const std::optional<std::filesystem::path>& db_path,
                       const std::optional<std::filesystem::path>& cache_root, std::string_view default_cache);
// The table heading cell with its sort kind ("" for text) and tooltip.
std::string heading_cell(std::string_view label, std::string_view sort, std::string_view tooltip);
// The opening tag of a body row: focusable, with its local address, date and minutes.
std::string row_start(const pages::RowRecord& row);
// Text of a field ("" for null or missing).
std::string field(const pages::RowRecord& row, std::string_view key);
// The style and script every list page ends its head and body with.
std::string list_style(std::string_view band, std::string_view heading_ground, int table_min_width);
std::string list_script();

}  // namespace quorvia::tools::session_list
