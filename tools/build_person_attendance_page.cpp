// Person-attendance page: reads the person's expected sessions through the read layer on a
// read-only connection, builds their local session pages, writes the companion files and
// lays out the summary and the two tables (attended and not attended), each sortable on
// its own by the shared list script.
#include "tools/build_person_attendance_page.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "portal/read/attendance_quality.h"
#include "portal/store/db.h"
#include "tools/build_session_list_page.h"

namespace quorvia::tools::person_attendance {
namespace fs = std::filesystem;
using pages::RowRecord;
using pages::Rows;
using namespace session_list;

namespace {

std::string esc(std::string_view v) { return pages::html_escape(v); }

// The columns given to write_row_exports for both companion files. status_key is not among them:
// it only decides the table and the colour class.
const std::vector<std::string> PERSON_FIELDS = {"id",       "session_date", "session_label", "start_time", "end_time",
                                                "duration", "room",         "status",        "source_url", "local_url"};

// Escapes both arguments, so callers pass plain text and must not escape beforehand.
std::string fact(std::string_view label, std::string_view value) {
  return "<div class=\"fact\"><span>" + esc(label) + "</span><strong>" + esc(value) + "</strong></div>";
}

// The key goes into the attribute without escaping, which is possible because only these three
// fixed values get through. Other keys give an empty string, and the leading blank lets the result
// follow "<strong" directly.
std::string status_class(const std::string& key) {
  if (key == "attended" || key == "excused" || key == "not_recorded") return " class=\"status-" + key + "\"";
  return {};
}

}  // namespace

// Writes eight cells in the same order as the headings in table_html. A change to one needs the
// same change in the other, or columns and sort buttons no longer agree.
std::string row_html(const RowRecord& row) {
  const std::string url = pages::safe_href(field(row, "source_url"));
  return row_start(row) + "<td>" + esc(de_date(field(row, "session_date"))) + "</td><td>" +
         esc(field(row, "session_label")) + "</td><td>" + esc(field(row, "start_time")) + "</td><td>" +
         esc(field(row, "end_time")) + "</td><td>" + esc(field(row, "duration")) + "</td><td>" +
         esc(field(row, "room")) + "</td><td><strong" + status_class(field(row, "status_key")) + ">" +
         esc(field(row, "status")) + "</strong></td><td>" +
         (url.empty() ? std::string()
                      : "<a href=\"" + esc(url) + "\" target=\"_blank\" rel=\"noopener\">Sitzung öffnen</a>") +
         "</td></tr>\n";
}

std::string table_html(std::string_view table_id, const Rows& rows, std::string_view empty_text) {
  // Without rows there is no table at all, only the caller's sentence.
  if (rows.empty()) return "<p class=\"muted\">" + esc(empty_text) + "</p>\n";
  // Date and duration columns are given a kind of their own for sorting; the other headings pass
  // an empty one.
  std::string out = "<div class=\"table-frame\"><table id=\"" + esc(table_id) +
                    "\" class=\"session-table\"><thead><tr>" + heading_cell("Datum", "date", "Nach Datum sortieren") +
                    heading_cell("Sitzung", "", "Nach Sitzung sortieren") +
                    heading_cell("Beginn", "", "Nach Beginn sortieren") + heading_cell("Ende", "", "Nach Ende sortieren") +
                    heading_cell("Dauer", "duration", "Nach Dauer sortieren") + heading_cell("Ort", "", "Nach Ort sortieren") +
                    heading_cell("Status", "", "Nach Status sortieren") +
                    heading_cell("Quelle", "", "Nach Quelle sortieren") + "</tr></thead>\n<tbody>\n";
  for (const RowRecord& row : rows) out += row_html(row);
  return out + "</tbody></table></div>\n";
}

// Reads the data, prepares the rows, writes the exports, and only then assembles and writes
// index.html, whose path it returns.
fs::path build_page(const std::string& person_name, const std::string& mandant, const std::string& committee,
                    const PersonAttendanceOptions& options) {
  const ListPaths paths = settle_paths(options.project_root, options.db_path, options.cache_root, "person_pages");
  // The folder name is a digest of all five selection values, so the same request returns to the
  // same folder and overwrites its page, while another group or period gets its own. The zero byte
  // keeps the parts apart: "ab","c" and "a","bc" differ. Its length is given explicitly because a
  // view made from the bare literal would be empty.
  const std::string name = pages::short_digest({person_name, mandant, committee, options.group_name, options.period},
                                               std::string_view("\0", 1), 20);
  const fs::path folder = paths.cache_root / name;
  fs::create_directories(folder);

  RowRecord detail;
  {
    // The inner block closes the read-only connection before prepare_local_pages starts, which
    // receives the database path and not this connection.
    portal::Connection db = pages::open_read_only(paths.db_path);
    detail = portal::person_attendance_detail(db, person_name, mandant, committee, options.group_name, options.period);
  }
  Rows rows;
  // A result without a row array leaves rows empty, and the page is still built with both
  // substitute sentences. The rows are moved out, so afterwards detail serves only for its summary
  // fields.
  if (detail.contains("rows") && detail["rows"].is_array()) {
    for (auto& row : detail["rows"]) rows.push_back(std::move(row));
  }
  // Must come before the export and the split below. The split copies rows, so a later change to
  // them would not reach the tables.
  prepare_local_pages(rows, paths.root, paths.db_path, folder);
  write_row_exports(folder, rows, PERSON_FIELDS);

  Rows attended, missed;
  // The conditional picks one of the two lists by reference, so push_back changes the list itself.
  // Any status other than "attended", including an empty one, goes to the second table.
  for (const RowRecord& row : rows) (field(row, "status_key") == "attended" ? attended : missed).push_back(row);

  std::string context = mandant + " · " + committee;
  if (!options.group_name.empty()) context += " · " + options.group_name;
  if (!options.period.empty()) context += " · Wahlperiode " + options.period;
  // A count missing from the result is shown as "0". The attendance rate below does not use this
  // and stays empty when there is none.
  const auto count = [&](const char* key) { return field(detail, key).empty() ? std::string("0") : field(detail, key); };

  std::string html = "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                     esc("Teilnahme: " + person_name) + "</title>\n<style>" + list_style("#173b36", "#eef5f3", 850) +
                     "</style>\n</head>\n<body class=\"person-page\">\n<header><h1>" + esc(person_name) + "</h1><div>" +
                     esc(context) + "</div></header>\n<main>\n<div class=\"summary\">" +
                     fact("Erwartet", count("expected_sessions")) + fact("Teilgenommen", count("attended_sessions")) +
                     fact("Entschuldigt", count("excused_sessions")) +
                     fact("Nicht als entschuldigt vermerkt", count("not_recorded_sessions")) +
                     fact("Teilnahmequote", field(detail, "attendance_rate")) + "</div>\n";
  html += "<div class=\"commands\"><span><a href=\"sitzungen.csv\">CSV</a> · <a href=\"sitzungen.json\">JSON</a></span></div>\n";
  // The two tables need different ids because both stand in the same page.
  html += "<h2>Teilnahmen</h2>\n" + table_html("attended", attended, "Keine Teilnahme gespeichert.");
  html += "<h2>Nichtteilnahmen</h2>\n<p class=\"note\">„Nicht als entschuldigt vermerkt“ ist keine Aussage darüber, ob "
          "die Person tatsächlich unentschuldigt fehlte.</p>\n" +
          table_html("missed", missed, "Keine Nichtteilnahme aus den vorhandenen Daten ableitbar.");
  // The script comes after the tables, so their rows and headings already exist when it runs.
  html += "</main>\n<script>\n" + list_script() + "</script>\n</body>\n</html>\n";

  const fs::path index = folder / "index.html";
  pages::write_file(index, html);
  // Opened only after the file is written, so the browser does not load an older page from the
  // same folder.
  if (options.open_after) pages::open_with_default_handler(pages::file_url(index));
  return index;
}

}  // namespace quorvia::tools::person_attendance
