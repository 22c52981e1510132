// The completeness reports of a full rescan: one row per session with its inventory
// status, an overview by year, mandant and committee, and the document changes since
// the previous run's snapshot, each written as JSON, CSV and a small sortable HTML
// page. The inventory marks they read are written by the scraper (quorvia_completeness.cpp).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <system_error>

#include "analysis/quorvia_completeness/quorvia_completeness_report.h"
#include "pages/report_kit.h"
#include "portal/common/files.h"
#include "portal/common/json_writer.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/record.h"

namespace quorvia::analysis {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using portal::Connection;
using portal::Row;

namespace {

// Turns the inventory marks in the session rows into three reports: sessions, grouped overview and
// document changes. generate_report gathers rows as ordered JSON objects, and the CSV and HTML
// writers pick cells from them by key, so the field names tie queries, column lists and pages
// together. The order of its steps matters: the earlier snapshot is read before the current one is
// written, and the changes are computed from both. The status texts here are displayed and also
// compared when counting.
constexpr const char* CONFIRMED = "Bestätigt";
constexpr const char* INCOMPLETE = "Unvollständig";
constexpr const char* UNCHECKED = "Nicht geprüft";
constexpr const char* VANISHED = "Nicht mehr vorhanden";
constexpr const char* UNKNOWN = "Unbekannt";

using Columns = std::vector<std::pair<std::string, std::string>>;  // field key, label

// Both field keys and CSV columns: a key that a row lacks produces an empty cell, not an error.
const std::vector<std::string> LATEST_CSV = {"session_id",  "session_date",          "session_label",
                                             "mandant",     "committee",             "status",
                                             "full_check_at", "source_document_count", "stored_document_count",
                                             "document_check_note", "url"};
const std::vector<std::string> OVERVIEW_CSV = {"dimension", "value",     "sessions",  "confirmed",
                                               "incomplete", "unchecked", "documents", "confirmed_percent"};
const std::vector<std::string> CHANGES_CSV = {"change",   "changed_fields", "session_id", "document_id", "kind",
                                              "title",    "filename",       "sha256",     "size_bytes",  "source_url"};
// Changes in other snapshot fields, such as kind, agenda_top or local_path, do not make a document
// count as changed.
const std::vector<std::string> COMPARED_FIELDS = {"document_id", "title", "filename", "sha256", "size_bytes",
                                                  "source_url"};

json value_of(const Row& row, std::string_view column) { return portal::record_value(row[column]); }

// Text for CSV cells, page cells and map keys. Null becomes empty, booleans are spelled "True" and
// "False", and arrays or objects are written as JSON.
std::string text_of(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_float()) return text::python_float(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return text::dump_json(value, {.indent = -1});
}

// Returns a reference into the row, or to a shared null when the key is absent, so the row must
// outlive its use. Missing and null therefore look the same to callers.
const json& field(const json& row, const std::string& key) {
  static const json none;
  auto found = row.find(key);
  return found == row.end() ? none : *found;
}

std::string write_json_text(const json& value) { return pages::json_file_text(value, false); }

// --- session rows ---

json session_row(Connection& con, std::int64_t session_id) {
  auto row = con.query_one(
      "SELECT id, session_date, session_label, mandant, committee, full_check_at, document_inventory_confirmed, "
      "source_document_count, stored_document_count, document_check_note, url FROM sessions WHERE id = ?",
      {static_cast<long long>(session_id)});
  json out;
  out["session_id"] = session_id;
  // A session without a row still gets an entry, with just its id and status, so the report has
  // one row per requested id.
  if (!row) {
    out["status"] = VANISHED;
    return out;
  }
  for (const char* column : {"session_date", "session_label", "mandant", "committee", "full_check_at",
                             "document_inventory_confirmed", "source_document_count", "stored_document_count",
                             "document_check_note", "url"}) {
    out[column] = value_of(*row, column);
  }
  // The confirmed flag decides first. A check time without it means files were missing, and
  // neither means the page was not checked: full_check_at "2024-05-01" with flag 0 is
  // "Unvollständig".
  if (row->int_or("document_inventory_confirmed", 0) == 1) {
    out["status"] = CONFIRMED;
  } else if (!row->str("full_check_at").empty()) {
    out["status"] = INCOMPLETE;
  } else {
    out["status"] = UNCHECKED;
  }
  return out;
}

// --- snapshots ---

json document_snapshot(Connection& con) {
  json rows = json::array();
  for (const Row& row : con.query(
           "SELECT a.appearance_key, a.session_id, a.document_id, a.kind, a.title, a.agenda_top, "
           "a.url AS source_url, d.filename, d.sha256, d.size_bytes, d.local_path "
           "FROM document_appearances a JOIN documents d ON d.id = a.document_id "
           "WHERE a.status = 'active' AND d.status = 'active' ORDER BY a.appearance_key")) {
    json item;
    // Takes its keys from the query's column names, so the alias source_url must match the name
    // used in COMPARED_FIELDS and CHANGES_CSV.
    for (const std::string& column : row.columns()) item[column] = value_of(row, column);
    rows.push_back(std::move(item));
  }
  return rows;
}

// A whole-number text compared as a number of any length: sign, then digit count, then digits.
struct RunNumber {
  bool negative = false;
  std::string digits;  // without leading zeros; "0" for zero

  // Accepts an optional minus and digits and nothing else. "007" becomes "7", while an empty text,
  // "-" and "+5" give no number.
  static std::optional<RunNumber> parse(std::string_view text) {
    RunNumber number;
    if (!text.empty() && text.front() == '-') {
      number.negative = true;
      text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    number.digits = std::string(text);
    // "-0" must equal "0", as the equality compares the sign too.
    if (number.digits == "0") number.negative = false;
    return number;
  }
  // With leading zeros gone, more digits mean a larger amount, and equal lengths compare as text.
  // Negative numbers reverse the result: for -12 and -5 the length test is false, the sign flips
  // it, and -12 is the smaller.
  bool operator<(const RunNumber& other) const {
    if (negative != other.negative) return negative;
    if (digits.size() != other.digits.size()) return (digits.size() < other.digits.size()) != negative;
    if (digits == other.digits) return false;
    return (digits < other.digits) != negative;
  }
  bool operator==(const RunNumber& other) const = default;
  // The run id as JSON: a number when it fits, else its digits.
  json as_json() const {
    // A value that parse_int does not accept is kept as its digits instead of being lost.
    if (auto value = text::parse_int((negative ? "-" : "") + digits)) return *value;
    return (negative ? "-" : "") + digits;
  }
};

// run_id decides whether there is anything to compare with; an empty documents array alone does
// not mean that.
struct PreviousSnapshot {
  json run_id;     // null without a previous snapshot
  json documents;  // array
};

// The snapshot of the highest other run id. One that cannot be read, is no valid
// JSON or no object counts as none, as does an empty object.
PreviousSnapshot previous_snapshot(const fs::path& folder, std::int64_t run_id) {
  // std::to_string yields an optional minus and digits, so parse always returns a value here.
  const RunNumber current = *RunNumber::parse(std::to_string(run_id));
  std::optional<std::pair<RunNumber, fs::path>> best;
  std::error_code ec;
  // The error-code forms end the loop quietly, so a folder that cannot be opened simply means no
  // earlier snapshot.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "run-" and ".json" take nine characters, and at least one must remain between them.
    // "run-12.json" has 11, so the number is the 2 characters from position 4.
    if (!text::starts_with(name, "run-") || !text::ends_with(name, ".json") || name.size() <= 9) continue;
    const auto number = RunNumber::parse(std::string_view(name).substr(4, name.size() - 9));
    // A repeated run must not pick up the snapshot it wrote the first time.
    if (!number || *number == current) continue;
    // Highest by number, not by file name or date: run-100 wins over run-99, although it sorts
    // before it as text.
    if (!best || best->first < *number) best.emplace(*number, it->path());
  }
  PreviousSnapshot previous{nullptr, json::array()};
  if (!best) return previous;
  json data;
  try {
    data = json::parse(files::read_file(best->second));
  } catch (const std::exception&) {
    return previous;
  }
  if (!data.is_object() || data.empty()) return previous;
  // The id comes from the file name, not from the run_id stored in the content.
  previous.run_id = best->first.as_json();
  // Without a documents array the snapshot still counts as the previous run, with no documents, so
  // all current ones are reported as new.
  if (auto documents = data.find("documents"); documents != data.end() && documents->is_array()) {
    previous.documents = *documents;
  }
  return previous;
}

// The first row of a repeated key is kept, and entries that are no objects are skipped. The map
// also sorts the rows by key, which fixes the order of the change list.
std::map<std::string, json> by_appearance_key(const json& rows) {
  std::map<std::string, json> keyed;
  for (const json& row : rows) {
    if (!row.is_object()) continue;
    keyed.emplace(text_of(field(row, "appearance_key")), row);
  }
  return keyed;
}

json change_row(const char* change, const json& fields, const std::optional<std::string>& changed_fields) {
  json row;
  row["change"] = change;
  // Left out for new and removed documents, where the column then reads as empty.
  if (changed_fields) row["changed_fields"] = *changed_fields;
  for (const auto& [key, value] : fields.items()) row[key] = value;
  return row;
}

// Lists new documents, then removed ones, then changed ones. A removed row shows its old values, a
// changed row its current ones with the names of the differing fields.
json changes(const PreviousSnapshot& previous, const json& current) {
  json rows = json::array();
  // Without this exit the first run would report the whole stock as new.
  if (previous.run_id.is_null()) return rows;
  const auto before = by_appearance_key(previous.documents);
  const auto now = by_appearance_key(current);
  for (const auto& [key, row] : now)
    if (!before.count(key)) rows.push_back(change_row("Neu", row, std::nullopt));
  for (const auto& [key, row] : before)
    if (!now.count(key)) rows.push_back(change_row("Entfernt", row, std::nullopt));
  for (const auto& [key, row] : now) {
    auto old = before.find(key);
    if (old == before.end()) continue;
    std::vector<std::string> differing;
    // Compared as JSON values, so the number 5 and the text "5" differ, while a missing field
    // equals null.
    for (const std::string& name : COMPARED_FIELDS)
      if (field(row, name) != field(old->second, name)) differing.push_back(name);
    if (!differing.empty()) rows.push_back(change_row("Geändert", row, text::join(differing, ", ")));
  }
  return rows;
}

// --- overview ---

json overview(const json& session_rows) {
  struct Group {
    std::string dimension;
    std::string value;
    std::string folded;
    std::int64_t sessions = 0, confirmed = 0, incomplete = 0, documents = 0;
  };
  // Rows are added to a vector in order of first appearance, and the map finds the position of a
  // dimension and value pair.
  std::vector<Group> groups;
  std::map<std::pair<std::string, std::string>, std::size_t> index;
  // The position for a new entry is groups.size() before the append. For a known pair emplace
  // changes nothing and returns the stored position.
  auto group = [&](const std::string& dimension, const std::string& value) -> std::size_t {
    auto [it, added] = index.emplace(std::make_pair(dimension, value), groups.size());
    if (added) groups.push_back({dimension, value, text::casefold(value)});
    return it->second;
  };
  for (const json& row : session_rows) {
    const std::string date = text_of(field(row, "session_date"));
    const std::string mandant = text_of(field(row, "mandant"));
    const std::string committee = text_of(field(row, "committee"));
    const std::string status = text_of(field(row, "status"));
    const json& stored = field(row, "stored_document_count");
    // Unchecked and vanished sessions may have no count here and add zero documents.
    const std::int64_t documents = stored.is_number_integer() ? stored.get<std::int64_t>() : 0;
    // Indexes, not references: a new group may move the others.
    const std::size_t year = group("Jahr", date.empty() ? UNKNOWN : text::char_prefix(date, 4));
    const std::size_t by_mandant = group("Mandant", mandant.empty() ? UNKNOWN : mandant);
    const std::size_t by_committee = group("Gremium", committee.empty() ? UNKNOWN : committee);
    // Each session counts once per dimension, so the session numbers within one dimension add up
    // to the number of rows, but not across all three.
    for (const std::size_t i : {year, by_mandant, by_committee}) {
      Group& g = groups[i];
      ++g.sessions;
      if (status == CONFIRMED) ++g.confirmed;
      if (status == INCOMPLETE) ++g.incomplete;
      g.documents += documents;
    }
  }
  // Dimensions come out alphabetically as Gremium, Jahr, Mandant. Values that fold to the same
  // text stay separate groups in order of first appearance.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    if (a.dimension != b.dimension) return a.dimension < b.dimension;
    return a.folded < b.folded;
  });
  json rows = json::array();
  for (const Group& g : groups) {
    json row;
    row["dimension"] = g.dimension;
    row["value"] = g.value;
    row["sessions"] = g.sessions;
    row["confirmed"] = g.confirmed;
    row["incomplete"] = g.incomplete;
    // What is neither confirmed nor incomplete lands here, vanished sessions included.
    row["unchecked"] = g.sessions - g.confirmed - g.incomplete;
    row["documents"] = g.documents;
    // A group exists only because a session was counted in it, so the divisor is at least 1. One
    // of 8 confirmed gives 12.5 and thus "12 %"; 3 of 8 give 37.5 and thus "38 %".
    const double percent = text::round_half_even(static_cast<double>(g.confirmed) * 100.0 / static_cast<double>(g.sessions));
    row["confirmed_percent"] = std::to_string(static_cast<long long>(percent)) + " %";
    rows.push_back(std::move(row));
  }
  return rows;
}

// --- files ---

void write_csv(const fs::path& path, const std::vector<std::string>& columns, const json& rows) {
  std::vector<std::vector<std::string>> lines;
  for (const json& row : rows) {
    std::vector<std::string> line;
    // Cells follow the order of the columns, whatever the order of keys in the row.
    for (const std::string& column : columns) line.push_back(text_of(field(row, column)));
    lines.push_back(std::move(line));
  }
  pages::write_file(path, pages::csv_text(columns, lines));
}

// Zero counts as empty as well, so a page cell stays blank where the CSV file shows 0. Booleans
// are never empty.
bool shows_empty(const json& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_ref<const std::string&>().empty();
  if (value.is_number()) return value.get<double>() == 0.0;
  return false;
}

constexpr std::string_view PAGE_STYLE = R"CSS(
body { font-family: "Segoe UI", sans-serif; font-size: 14px; margin: 24px; color: #202020; background: #f6f4ef; }
h1 { color: #145349; }
table { width: 100%; border-collapse: collapse; background: #ffffff; }
th, td { border-bottom: 1px solid #d7d1c7; padding: 7px; text-align: left; vertical-align: top; }
th { background: #eef6f3; cursor: pointer; position: sticky; top: 0; }
.summary { margin-bottom: 18px; }
)CSS";

// Ascending on a header's first click, then alternating; German order with digit runs as numbers.
constexpr std::string_view SORT_SCRIPT = R"JS(
(function () {
  var collator = new Intl.Collator("de", { numeric: true });
  var headers = document.querySelectorAll("thead th");
  Array.prototype.forEach.call(headers, function (header, column) {
    var ascending = false;
    header.addEventListener("click", function () {
      ascending = !ascending;
      var body = header.closest("table").tBodies[0];
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var order = collator.compare(a.cells[column].textContent, b.cells[column].textContent);
        return ascending ? order : -order;
      });
      rows.forEach(function (row) { body.appendChild(row); });
    });
  });
})();
)JS";

// Builds a self-contained page with its style and script inline. Title, summary, labels and cells
// are escaped here, but `links` is inserted as markup and must already be escaped, as links() does
// it.
std::string table_page(const std::string& title, const std::string& summary, const Columns& columns,
                       const json& rows, const std::string& links) {
  const std::string escaped_title = pages::html_escape(title);
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>" + escaped_title + "</title>\n<style>" + std::string(PAGE_STYLE) + "</style>\n</head>\n<body>\n";
  page += "<h1>" + escaped_title + "</h1>\n";
  page += "<p class=\"summary\">" + pages::html_escape(summary) + "</p>\n";
  page += "<p>" + links + "</p>\n<table>\n<thead><tr>";
  for (const auto& [key, label] : columns) {
    const std::string escaped = pages::html_escape(label);
    page += "<th title=\"Nach " + escaped + " sortieren\">" + escaped + "</th>";
  }
  page += "</tr></thead>\n<tbody>\n";
  for (const json& row : rows) {
    page += "<tr>";
    // A cell is written even when it is blank, because the sort script addresses cells by column
    // position.
    for (const auto& [key, label] : columns) {
      const json& value = field(row, key);
      page += "<td>";
      if (!shows_empty(value)) {
        const std::string shown = text_of(value);
        // A link needs one of the two address fields and a non-empty result from safe_href;
        // otherwise the value appears as plain text.
        const std::string href = (key == "url" || key == "source_url") ? pages::safe_href(shown) : std::string();
        if (!href.empty()) {
          page += "<a href=\"" + pages::html_escape(href) + "\">" + pages::html_escape(shown) + "</a>";
        } else {
          page += pages::html_escape(shown);
        }
      }
      page += "</td>";
    }
    page += "</tr>\n";
  }
  page += "</tbody>\n</table>\n<script>" + std::string(SORT_SCRIPT) + "</script>\n</body>\n</html>\n";
  return page;
}

// Escapes label and target, so the result can go into a page as it is.
std::string links(const std::vector<std::pair<std::string, std::string>>& targets) {
  std::vector<std::string> parts;
  for (const auto& [label, href] : targets) {
    parts.push_back("<a href=\"" + pages::html_escape(href) + "\">" + pages::html_escape(label) + "</a>");
  }
  return text::join(parts, " · ");
}

}  // namespace

// Writes the nine report files and this run's snapshot, and returns the payload with overview and
// changes added. Session rows appear in the order of session_ids.
json generate_report(Connection& con, const fs::path& report_root, std::int64_t run_id,
                     const std::vector<std::int64_t>& session_ids, const std::string& generated_at) {
  const fs::path snapshots = report_root / "snapshots";
  // Creates report_root along with the subfolder, and throws when that fails, before any report is
  // written.
  fs::create_directories(snapshots);

  json rows = json::array();
  std::int64_t confirmed = 0, incomplete = 0;
  for (const std::int64_t id : session_ids) {
    json row = session_row(con, id);
    const std::string status = row["status"].get<std::string>();
    if (status == CONFIRMED) ++confirmed;
    if (status == INCOMPLETE) ++incomplete;
    rows.push_back(std::move(row));
  }
  const std::int64_t sessions = static_cast<std::int64_t>(rows.size());
  // Computed as the remainder, so the three numbers always add up to the sessions. Vanished
  // sessions are in it, which matches the overview.
  const std::int64_t unchecked = sessions - confirmed - incomplete;

  json payload;
  payload["generated_at"] = generated_at;
  payload["run_id"] = run_id;
  payload["summary"] = {{"sessions", sessions}, {"confirmed", confirmed}, {"incomplete", incomplete},
                        {"unchecked", unchecked}};
  // A copy, because the rows are needed again below for CSV, page and overview.
  payload["rows"] = rows;
  payload["documents"] = document_snapshot(con);

  // Read before this run's snapshot exists, so a repeated run never compares with itself.
  const PreviousSnapshot previous = previous_snapshot(snapshots, run_id);

  const std::string payload_text = write_json_text(payload);
  pages::write_file(report_root / "latest.json", payload_text);
  // The name must keep the form that previous_snapshot parses. Repeating a run writes to the same
  // name, so a later run sees one snapshot per id.
  pages::write_file(snapshots / ("run-" + std::to_string(run_id) + ".json"), payload_text);
  write_csv(report_root / "latest.csv", LATEST_CSV, rows);
  const std::string run = std::to_string(run_id);
  pages::write_file(
      report_root / "latest.html",
      table_page("Vollständigkeitsbericht",
                 "Lauf " + run + ", erzeugt " + generated_at + ": " + std::to_string(sessions) + " Sitzungen, " +
                     std::to_string(confirmed) + " bestätigt, " + std::to_string(incomplete) + " unvollständig, " +
                     std::to_string(unchecked) + " nicht geprüft.",
                 {{"session_date", "Datum"},
                  {"session_label", "Sitzung"},
                  {"mandant", "Mandant"},
                  {"committee", "Gremium"},
                  {"status", "Status"},
                  {"full_check_at", "Geprüft"},
                  {"source_document_count", "Quelle"},
                  {"stored_document_count", "Gespeichert"},
                  {"document_check_note", "Hinweis"}},
                 rows,
                 links({{"CSV öffnen", "latest.csv"},
                        {"JSON öffnen", "latest.json"},
                        {"Übersicht öffnen", "overview.html"},
                        {"Änderungen öffnen", "changes.html"}})));

  const json overview_rows = overview(rows);
  write_csv(report_root / "overview.csv", OVERVIEW_CSV, overview_rows);
  pages::write_file(report_root / "overview.json", write_json_text(overview_rows));
  pages::write_file(report_root / "overview.html",
                      table_page("Vollständigkeitsübersicht",
                                 "Gruppiert nach Jahr, Mandant und Gremium; Stand " + generated_at + ".",
                                 {{"dimension", "Bereich"},
                                  {"value", "Wert"},
                                  {"sessions", "Sitzungen"},
                                  {"confirmed", "Bestätigt"},
                                  {"incomplete", "Unvollständig"},
                                  {"unchecked", "Nicht geprüft"},
                                  {"documents", "Dokumente"},
                                  {"confirmed_percent", "Bestätigt"}},
                                 overview_rows,
                                 links({{"CSV öffnen", "overview.csv"},
                                        {"JSON öffnen", "overview.json"},
                                        {"Einzelsitzungen öffnen", "latest.html"}})));

  // Uses the documents held in the payload instead of a second query, so the changes describe
  // exactly what the snapshot contains.
  const json change_rows = changes(previous, payload["documents"]);
  write_csv(report_root / "changes.csv", CHANGES_CSV, change_rows);
  json changes_payload;
  changes_payload["generated_at"] = generated_at;
  changes_payload["run_id"] = run_id;
  // Null when there was nothing to compare with, which tells an empty change list of a first run
  // from one without differences.
  changes_payload["previous_run_id"] = previous.run_id;
  changes_payload["rows"] = change_rows;
  pages::write_file(report_root / "changes.json", write_json_text(changes_payload));
  // Both texts end without a full stop; the page summary adds it.
  const std::string comparison = previous.run_id.is_null()
                                     ? std::string("Erster Snapshot; noch kein vorheriger Lauf zum Vergleichen")
                                     : "Vergleich mit Lauf " + text_of(previous.run_id);
  pages::write_file(report_root / "changes.html",
                      table_page("Dokumentänderungen",
                                 comparison + ". " + std::to_string(change_rows.size()) + " Änderungen erkannt.",
                                 {{"change", "Änderung"},
                                  {"changed_fields", "Felder"},
                                  {"session_id", "Sitzung"},
                                  {"kind", "Art"},
                                  {"title", "Titel"},
                                  {"filename", "Datei"},
                                  {"size_bytes", "Bytes"},
                                  {"source_url", "Quelle"}},
                                 change_rows,
                                 links({{"CSV öffnen", "changes.csv"},
                                        {"JSON öffnen", "changes.json"},
                                        {"Vollständigkeit öffnen", "latest.html"}})));

  // Added after the files were written, so the caller gets these two parts while latest.json and
  // the snapshot do not contain them.
  payload["overview"] = overview_rows;
  payload["changes"] = change_rows;
  return payload;
}

}  // namespace quorvia::analysis
