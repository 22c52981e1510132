// Session-list page: loads the committee's active sessions read-only, builds each one's
// local session page first (so a row can open it), then writes the companion files and
// the page. The folder is named by a digest of the list's identity, so another date range
// or title never overwrites this list. Also home of what both list pages share.
#include "tools/build_session_list_page.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pages/embedded_assets.h"
#include "portal/common/text.h"
#include "portal/store/record.h"
#include "portal/store/db.h"
#include "tools/build_session_cache_page.h"

namespace quorvia::tools::session_list {
namespace fs = std::filesystem;
using pages::RowRecord;
using pages::Rows;

namespace {

std::string esc(std::string_view v) { return pages::html_escape(v); }

// An empty text is no number here. clock_time relies on that: a true result means its hours text
// has at least one character, so size() - 1 there cannot wrap round.
bool all_digits(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A whole number of at most nine digits, blanks around allowed.
std::optional<int> small_number(std::string_view v) {
  const std::string t = text::strip(v);
  // Nine digits is the longest run that fits a 32-bit int whatever the digits are (999999999), so
  // std::stoi never throws out_of_range here.
  if (!all_digits(t) || t.size() > 9) return std::nullopt;
  return std::stoi(t);
}

// Export columns in file order: they become the CSV header and the JSON keys. `duration_minutes`
// is left out on purpose of the page only; row_start reads it for the row's `data-duration`.
const std::vector<std::string> SESSION_LIST_FIELDS = {
    "id", "session_date", "session_label", "start_time_display", "end_time_display",
    "duration", "room", "document_count", "url", "local_url"};

}  // namespace

// --- display rules ---

std::string de_date(std::string_view value) {
  const std::vector<std::string> parts = text::split(value, "-");
  // Just the number of parts is checked, not that they are digits: "2024-05" comes back unchanged,
  // while "a-b-c" would turn into "c.b.a".
  if (parts.size() != 3) return std::string(value);
  return parts[2] + "." + parts[1] + "." + parts[0];
}

std::string clock_time(std::string_view value) {
  const std::string t = text::strip(value);
  const auto colon = t.find(':');
  // Fewer than four characters cannot hold an hour, a colon and two minute digits, so "9:5" is
  // returned as it stands, as is a value such as "ab:30".
  if (t.size() < 4 || colon == std::string::npos || !all_digits(std::string_view(t).substr(0, colon))) return t;
  std::string hours = t.substr(0, colon);
  // Strips leading zeros but keeps the last digit: for "09" one character goes and "9" remains;
  // for "00" the search finds nothing, the cap of size() - 1 removes one zero and "0" remains.
  hours.erase(0, std::min(hours.find_first_not_of('0'), hours.size() - 1));
  // Taking two characters after the first colon is what drops the seconds.
  return hours + ":" + text::char_prefix(std::string_view(t).substr(colon + 1), 2);
}

std::optional<int> duration_minutes(std::string_view start, std::string_view end) {
  auto read = [](std::string_view v) -> std::optional<int> {
    // Splits at the first colon, and both sides must be whole numbers. A value with seconds fails,
    // because "30:00" is not all digits, and then there is no duration at all.
    const auto colon = v.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto hours = small_number(v.substr(0, colon));
    const auto minutes = small_number(v.substr(colon + 1));
    if (!hours || !minutes) return std::nullopt;
    return *hours * 60 + *minutes;
  };
  const auto a = read(start), b = read(end);
  if (!a || !b) return std::nullopt;
  // In C++ the remainder keeps the sign of the dividend, hence the added 1440. From 22:30 to 0:15
  // the difference is 15 - 1350 = -1335, which becomes 105 minutes. Equal times give 0, not a full
  // day, so the result lies between 0 and 1439.
  return ((*b - *a) % 1440 + 1440) % 1440;
}

std::string duration_text(std::optional<int> minutes) {
  if (!minutes) return {};
  // Minutes are padded to two digits, hours are not: 65 gives "1:05".
  return fmt::format("{}:{:02d}", *minutes / 60, *minutes % 60);
}

// --- shared parts ---

ListPaths settle_paths(const std::optional<fs::path>& project_root, const std::optional<fs::path>& db_path,
                       const std::optional<fs::path>& cache_root, std::string_view default_cache) {
  ListPaths paths;
  // The root has to be settled first, since the default database and the default cache folder are
  // both derived from it. A given project root therefore moves both, unless they are given
  // themselves.
  paths.root = project_root ? expand_path(*project_root) : default_project_root();
  paths.db_path = db_path ? expand_path(*db_path) : paths.root / "data" / "quorvia.sqlite";
  paths.cache_root = cache_root ? expand_path(*cache_root) : paths.root / "cache" / fs::path(default_cache);
  return paths;
}

std::string field(const RowRecord& row, std::string_view key) {
  if (!row.is_object()) return {};
  const auto it = row.find(std::string(key));
  if (it == row.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Values that are not strings appear as their JSON text, so a document count of 3 reads "3".
  return it->dump();
}

std::string heading_cell(std::string_view label, std::string_view sort, std::string_view tooltip) {
  return "<th scope=\"col\"" + (sort.empty() ? std::string() : " data-sort=\"" + esc(sort) + "\"") + " title=\"" +
         esc(tooltip) + "\">" + esc(label) + "</th>";
}

std::string row_start(const RowRecord& row) {
  const std::string local = field(row, "local_url");
  const std::string minutes = field(row, "duration_minutes");
  // The `has-local` class is set only when a local page was built. An unknown duration is written
  // as -1, which no real one can equal because duration_minutes never returns a negative number.
  return "<tr tabindex=\"0\"" + std::string(local.empty() ? "" : " class=\"has-local\"") + " data-local-url=\"" +
         esc(local) + "\" data-date=\"" + esc(field(row, "session_date")) + "\" data-duration=\"" +
         (minutes.empty() ? std::string("-1") : esc(minutes)) + "\">";
}

std::string list_style(std::string_view band, std::string_view heading_ground, int table_min_width) {
  // Doubled braces are fmt's way of writing literal ones. The colours go in unescaped, so callers
  // must pass valid CSS values; the variables stand ahead of the shared stylesheet.
  return fmt::format(":root{{--band:{};--th:{};--table-min:{}px}}\n", band, heading_ground, table_min_width) +
         std::string(pages::embedded_asset("session_lists.css"));
}

std::string list_script() {
  return std::string(pages::sort_helper_script()) + std::string(pages::embedded_asset("session_lists.js"));
}

// --- loading ---

Rows load_sessions(portal::Connection& db, const std::string& mandant, const std::string& committee,
                   const std::string& first_date, const std::string& last_date) {
  // The subquery counts distinct documents, so one that appears twice in a session counts once.
  // Appearances that are inactive, have no kind or are of kind 'TOP-Seite' do not count.
  std::string sql =
      "SELECT s.id, s.session_date, s.session_label, s.start_time, s.end_time, s.room, s.url, "
      "(SELECT COUNT(DISTINCT a.document_id) FROM document_appearances a WHERE a.session_id = s.id "
      "AND a.status = 'active' AND a.kind IS NOT NULL AND a.kind <> '' AND a.kind <> 'TOP-Seite') AS document_count "
      "FROM sessions s WHERE s.status = 'active' AND s.mandant = ? AND s.committee = ?";
  // The parameters are bound by position: each optional condition below must append its
  // placeholder and its value together and in the same order.
  portal::Params params{mandant, committee};
  // Both bounds are inclusive. ISO dates compare correctly as plain text, so no date conversion is
  // needed in the query.
  if (!first_date.empty()) {
    sql += " AND s.session_date >= ?";
    params.emplace_back(first_date);
  }
  if (!last_date.empty()) {
    sql += " AND s.session_date <= ?";
    params.emplace_back(last_date);
  }
  // The id as last key gives sessions with the same date and start time a fixed order from one
  // build to the next.
  sql += " ORDER BY s.session_date DESC, s.start_time DESC, s.id DESC";
  Rows rows;
  for (const portal::Row& row : db.query(sql, params)) {
    RowRecord record = portal::record_from_row(row);
    const std::string start = row.str("start_time"), end = row.str("end_time");
    const auto minutes = duration_minutes(start, end);
    // An unreadable time is stored as null, which field() turns into "" and row_start into -1.
    record["duration_minutes"] = minutes ? RowRecord(*minutes) : RowRecord(nullptr);
    record["duration"] = duration_text(minutes);
    record["start_time_display"] = clock_time(start);
    record["end_time_display"] = clock_time(end);
    record["local_url"] = "";
    rows.push_back(std::move(record));
  }
  return rows;
}

// --- session pages and companion files ---

int prepare_local_pages(Rows& rows, const fs::path& project_root, const fs::path& db_path, const fs::path& list_folder) {
  int built = 0;
  bool first = true;
  for (RowRecord& row : rows) {
    row["local_url"] = "";
    // The flag is used up by the first row before its page is tried, so a failure there does not
    // shift the cleanup to a later row.
    const bool cleanup = first;
    first = false;
    try {
      // Read inside the try block, so a missing or non-integer id costs this row its page and does
      // not stop the list.
      const auto id = row.at("id").get<std::int64_t>();
      SessionPageOptions options;
      options.project_root = project_root;
      options.db_path = db_path;
      // The session pages stay under the project root even when the list itself was given another
      // cache root.
      options.cache_root = project_root / "cache" / "session_pages";
      options.cleanup_cache = cleanup;
      options.render_previews = false;
      const fs::path index = tools::build_page(id, options);
      // Address and count change only after the page was built; if anything throws before that,
      // the empty address set at the top of the loop stands.
      row["local_url"] = pages::relative_href(list_folder, index);
      ++built;
    } catch (const std::exception&) {
      // That row keeps no local page; the list goes on with the next session.
    }
  }
  return built;
}

void write_row_exports(const fs::path& list_folder, const Rows& rows, const std::vector<std::string>& fields) {
  std::vector<std::vector<std::string>> cells;
  // The ordered JSON type keeps the keys in the order of `fields`; the default nlohmann type would
  // sort them by name.
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const RowRecord& row : rows) {
    std::vector<std::string> line;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const std::string& key : fields) {
      line.push_back(field(row, key));
      const auto it = row.find(key);
      // Unlike the CSV cell, the JSON value keeps its type: a number stays a number, and a missing
      // field becomes null instead of an empty text.
      object[key] = it == row.end() ? nlohmann::ordered_json(nullptr) : *it;
    }
    cells.push_back(std::move(line));
    json.push_back(std::move(object));
  }
  pages::write_file(list_folder / "sitzungen.csv", pages::csv_text(fields, cells));
  pages::write_file(list_folder / "sitzungen.json", pages::json_file_text(json, false));
}

void write_exports(const fs::path& list_folder, const Rows& rows) {
  write_row_exports(list_folder, rows, SESSION_LIST_FIELDS);
}

// --- the page ---

std::string session_row_html(const RowRecord& row) {
  const std::string url = pages::safe_href(field(row, "url"));
  // The eight cells follow the order of the headings in build_page, whose row for an empty list
  // spans eight columns. A new column has to be added in all three places.
  return row_start(row) + "<td>" + esc(de_date(field(row, "session_date"))) + "</td><td>" +
         esc(field(row, "session_label")) + "</td><td>" + esc(field(row, "start_time_display")) + "</td><td>" +
         esc(field(row, "end_time_display")) + "</td><td>" + esc(field(row, "duration")) + "</td><td>" +
         esc(field(row, "room")) + "</td><td class=\"num\">" + esc(field(row, "document_count")) + "</td><td>" +
         (url.empty() ? std::string()
                      : "<a href=\"" + esc(url) + "\" target=\"_blank\" rel=\"noopener\">Quelle beim Amt</a>") +
         "</td></tr>\n";
}

fs::path build_page(const std::string& mandant, const std::string& committee, const SessionListOptions& options) {
  const ListPaths paths = settle_paths(options.project_root, options.db_path, options.cache_root, "committee_pages");
  // The same five texts lead to the same folder, so a rebuild replaces its files; the paths and
  // the rows found play no part. The explicit length makes the argument one NUL byte, as a
  // string_view made from the literal alone would be empty.
  const std::string name = pages::short_digest(
      {mandant, committee, options.first_date, options.last_date, options.context_title}, std::string_view("\0", 1), 20);
  const fs::path folder = paths.cache_root / name;
  fs::create_directories(folder);

  Rows rows;
  {
    // The inner block ends the life of this connection before the session pages are built, which
    // load their own rows from the same database.
    portal::Connection db = pages::open_read_only(paths.db_path);
    rows = load_sessions(db, mandant, committee, options.first_date, options.last_date);
  }
  // This must come before the exports and the table rows, because both write out the `local_url`
  // it sets.
  const int built = prepare_local_pages(rows, paths.root, paths.db_path, folder);
  write_exports(folder, rows);

  const std::string heading = options.context_title.empty() ? committee : options.context_title;
  std::vector<std::string> dates;
  // Two bounds are joined below as "01.05.2024 bis 31.05.2024"; a single one is shown as that date
  // alone.
  for (const std::string* date : {&options.first_date, &options.last_date}) {
    if (!date->empty()) dates.push_back(de_date(*date));
  }
  std::string body;
  for (const RowRecord& row : rows) body += session_row_html(row);
  if (rows.empty()) body = "<tr class=\"empty\"><td colspan=\"8\">Keine passende Sitzung im lokalen Bestand.</td></tr>\n";

  std::string html = "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                     esc(heading + ": Sitzungen") + "</title>\n<style>" + list_style("#154d44", "#edf4f2", 920) +
                     "</style>\n</head>\n<body class=\"session-list\">\n<header><h1>" + esc(heading) + "</h1><div>" +
                     esc(mandant + " · " + committee) + "</div>" +
                     (dates.empty() ? std::string() : "<div>" + esc(text::join(dates, " bis ")) + "</div>") +
                     "</header>\n<main>\n";
  // The two counts differ when some session pages could not be built.
  html += fmt::format("<div class=\"commands\"><span>{} Sitzungen · {} lokale Sitzungsseiten</span><span>"
                      "<a href=\"sitzungen.csv\">CSV</a> · <a href=\"sitzungen.json\">JSON</a></span></div>\n",
                      rows.size(), built);
  html += "<div class=\"table-frame\"><table id=\"sessions\" class=\"session-table\"><thead><tr>" +
          heading_cell("Datum", "date", "Nach Datum sortieren") + heading_cell("Sitzung", "", "Nach Sitzung sortieren") +
          heading_cell("Beginn", "", "Nach Beginn sortieren") + heading_cell("Ende", "", "Nach Ende sortieren") +
          heading_cell("Dauer", "duration", "Nach Dauer sortieren") + heading_cell("Raum", "", "Nach Raum sortieren") +
          heading_cell("Anhänge", "number", "Nach Zahl der Anhänge sortieren") +
          heading_cell("Quelle", "", "Nach Quelle sortieren") + "</tr></thead>\n<tbody>\n" + body +
          "</tbody></table></div>\n</main>\n<script>\n" + list_script() + "</script>\n</body>\n</html>\n";

  const fs::path index = folder / "index.html";
  // Written after the exports it links to, so an exception in an earlier step leaves an existing
  // index.html as it was.
  pages::write_file(index, html);
  if (options.open_after) pages::open_with_default_handler(pages::file_url(index));
  return index;
}

}  // namespace quorvia::tools::session_list
