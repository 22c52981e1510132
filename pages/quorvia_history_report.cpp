// Run-protocol and change-detail pages in one shared frame. The run's event window is
// compared as stored ISO text, exactly as the change history stores it; exports keep
// the stored times while the page shows their display form.

#include "pages/quorvia_history_report.h"

#include <nlohmann/json.hpp>

#include <array>

#include "pages/embedded_assets.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"
#include "portal/read/changes.h"
#include "portal/store/record.h"
#include "portal/read/display_formats.h"
#include "portal/store/db.h"

namespace quorvia::pages {

namespace {

constexpr std::string_view SUBTITLE = "Private lokale Auswertung";
// Upper bound for a run without a stored end. As text it sorts after other ISO times with
// four-digit years, so the same comparison serves finished and unfinished runs.
constexpr std::string_view OPEN_END = "9999-12-31T23:59:59";
// Sets the columns of the CSV file and the members of the JSON file, in this order. A name that a
// change record does not contain yields an empty text, not an error.
constexpr std::array<std::string_view, 10> EXPORT_FIELDS = {
    "changed_at", "change_type", "object_type", "title", "mandant",
    "committee", "session_date", "session_label", "detail", "source_url"};

// The raw literal passes the backslashes on unchanged; \2191 and \2193 are style sheet escapes for
// the up and down arrows in sorted headings.
const char* const HISTORY_STYLE = R"(:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; background: #f6f4ef; color: #1d2522; font: 15px/1.45 "Segoe UI", Arial, sans-serif; }
header.bar { background: #164f47; color: #fff; padding: 18px 28px; }
header.bar h1 { margin: 0; font-size: 24px; }
header.bar p { margin: 2px 0 0; opacity: 0.85; }
main { padding: 18px 28px 32px; }
h2 { color: #164f47; font-size: 18px; margin: 22px 0 8px; }
a { color: #006f63; }
.note { color: #6f685f; }
dl.facts { display: grid; grid-template-columns: 190px 1fr; margin: 0; border: 1px solid #d5d0c6; background: #fff; }
dl.facts dt { background: #e7efe9; padding: 6px 10px; font-weight: 600; border-bottom: 1px solid #d5d0c6; }
dl.facts dd { margin: 0; padding: 6px 10px; border-bottom: 1px solid #d5d0c6; overflow-wrap: anywhere; }
.note-text { white-space: pre-wrap; background: #fff; border: 1px solid #d5d0c6; padding: 8px 10px; }
.filter { display: block; margin: 8px 0; }
.filter input { margin-left: 6px; padding: 4px 6px; min-width: 18em; font: inherit; }
.table-area { overflow: auto; max-height: 75vh; border: 1px solid #d5d0c6; background: #fff; }
table { border-collapse: collapse; width: 100%; }
th, td { border-bottom: 1px solid #e2ddd3; padding: 6px 8px; text-align: left; vertical-align: top; }
th { position: sticky; top: 0; background: #e7efe9; cursor: pointer; user-select: none; white-space: nowrap; }
tbody tr:hover { background: #eef5f2; }
th.sorted-asc::after { content: " \2191"; }
th.sorted-desc::after { content: " \2193"; }
)";

// Common frame of the protocol and the detail page. The title is plain text and escaped here, but
// the body goes in as finished HTML, so whatever builds it must already have escaped its values.
// The script stands after the body because it runs while the page is being parsed and needs the
// table to be there.
std::string page_frame(std::string_view title, const std::string& body) {
  const std::string title_html = html_escape(title);
  std::string out = "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<link rel=\"icon\" href=\"data:,\">\n<title>" +
                    title_html + "</title>\n<style>\n" + HISTORY_STYLE + "</style>\n</head>\n<body>\n";
  out += "<header class=\"bar\"><h1>" + title_html + "</h1><p>" + html_escape(SUBTITLE) + "</p></header>\n";
  out += "<main>\n" + body + "</main>\n<script>\n";
  // Helper and page script share one script element, with the helper first so that what it sets up
  // is in place when the page script starts.
  out += sort_helper_script();
  out += embedded_asset("history_report.js");
  out += "</script>\n</body>\n</html>\n";
  return out;
}

using Fact = std::pair<std::string, std::string>;

// Takes labels and values as plain text and escapes both; a value escaped beforehand would show
// its entities on the page. An empty value becomes "-", so the row of the grid does not look
// unfinished.
std::string fact_list(const std::vector<Fact>& facts) {
  std::string out = "<dl class=\"facts\">\n";
  for (const auto& [label, value] : facts) {
    out += "<dt>" + html_escape(label) + "</dt><dd>" + html_escape(value.empty() ? "-" : value) + "</dd>\n";
  }
  return out + "</dl>\n";
}

// A stored value as text: empty for null; numbers in decimal; texts as stored.
std::string stored_text(const RowRecord& row, std::string_view key) {
  if (!row.is_object()) return {};
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return cell_text(*it);
}

// Returns finished HTML, which callers insert without escaping it again. When safe_href yields
// nothing for the stored address, the result is empty and the cell or paragraph stays without a
// link.
std::string source_link(const RowRecord& row) {
  const std::string href = safe_href(stored_text(row, "source_url"));
  if (href.empty()) return {};
  return "<a href=\"" + html_escape(href) + "\" target=\"_blank\" rel=\"noopener noreferrer\">Quelle öffnen</a>";
}

// Headings and cells are matched by position alone, so a new column needs its place in both lists.
// The search field names the table by its id in data-filter; the two have to be changed together.
std::string event_table(const Rows& events) {
  std::string out =
      "<label class=\"filter\">Tabelle durchsuchen<input type=\"search\" data-filter=\"events\"></label>\n"
      "<div class=\"table-area\">\n<table id=\"events\" class=\"sortable\">\n<thead><tr>";
  for (const char* heading :
       {"Zeit", "Änderung", "Objekt", "Titel", "Mandant", "Gremium", "Sitzung", "Hinweis", "Quelle"})
    out += std::string("<th>") + heading + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const auto& event : events) {
    // The session cell shows the label and falls back to the date when no label is stored.
    std::string session = stored_text(event, "session_label");
    if (session.empty()) session = stored_text(event, "session_date");
    // The events are constant here, and the index operator of a constant JSON object must not be
    // used with a missing key. The test for the key comes first, and null stands in for an absent
    // time.
    out += "<tr><td>" +
           html_escape(portal::format_display_timestamp(event.is_object() && event.contains("changed_at")
                                                            ? event["changed_at"]
                                                            : RowRecord(nullptr))) +
           "</td><td>" + html_escape(stored_text(event, "change_type")) + "</td><td>" +
           html_escape(stored_text(event, "object_type")) + "</td><td>" + html_escape(stored_text(event, "title")) +
           "</td><td>" + html_escape(stored_text(event, "mandant")) + "</td><td>" +
           html_escape(stored_text(event, "committee")) + "</td><td>" + html_escape(session) + "</td><td>" +
           html_escape(stored_text(event, "detail")) + "</td><td>" + source_link(event) + "</td></tr>\n";
  }
  return out + "</tbody>\n</table>\n</div>\n";
}

}  // namespace

// Loads one run by its id and reports an unknown id to the user instead of returning an empty run.
ScanRun read_scan_run(portal::Connection& con, std::int64_t run_id) {
  const auto row =
      con.query_one("SELECT id, started_at, finished_at, mode, status, note FROM scrape_runs WHERE id = ?", {run_id});
  if (!row) throw UserError("Protokolllauf " + std::to_string(run_id) + " wurde nicht gefunden.");
  // The values are assigned by position, so their order has to follow the members of ScanRun; most
  // are texts, and a swap would compile unnoticed.
  return {row->int_or("id"), row->str("started_at"), row->str("finished_at"), row->str("mode"),
          row->str("status"), row->str("note")};
}

// Reads the changes of one run in two queries over the same source: the full number, and the
// records up to the limit. The source is pasted into the statement as text, so it has to be a
// single query that delivers changed_at and session_date; time bounds and limit are bound as
// parameters.
RunEvents read_run_events(portal::Connection& con, const ScanRun& run, std::string_view change_source_sql) {
  const std::string source = "WITH changes AS (" + std::string(change_source_sql) + ") ";
  // Both bounds are inclusive. A change stored at the very time one run ended and the next began
  // therefore appears in the protocols of both.
  const std::string end = run.finished_at.empty() ? std::string(OPEN_END) : run.finished_at;
  RunEvents result;
  result.count = con.scalar_int(source + "SELECT COUNT(*) FROM changes WHERE changed_at >= ? AND changed_at <= ?",
                                {run.started_at, end})
                     .value_or(0);
  // The descending order decides what the limit cuts off: the oldest changes drop out, which the
  // protocol page relies on when it speaks of the newest ones.
  const auto rows = con.query(source +
                                  "SELECT * FROM changes WHERE changed_at >= ? AND changed_at <= ? "
                                  "ORDER BY changed_at DESC, session_date DESC LIMIT ?",
                              {run.started_at, end, RUN_PROTOCOL_EVENT_LIMIT});
  result.events.reserve(rows.size());
  for (const auto& row : rows) result.events.push_back(portal::record_from_row(row));
  return result;
}

// Writes three files into a folder named by the run id: CSV, JSON and the page linking to them.
// Writing the same run again replaces them. The exports contain the listed events, so they are cut
// at the same limit as the table.
std::filesystem::path write_run_protocol_page(const std::filesystem::path& output_root, const ScanRun& run,
                                              const RunEvents& events, std::string_view duration) {
  const auto folder = output_root / std::to_string(run.id);
  std::filesystem::create_directories(folder);

  std::vector<std::vector<std::string>> records;
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  for (const auto& event : events.events) {
    std::vector<std::string> record;
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    for (const auto field : EXPORT_FIELDS) {
      std::string value = stored_text(event, field);
      // The JSON member takes its copy first; the next step moves the text into the CSV record and
      // leaves it unusable here.
      item[std::string(field)] = value;
      record.push_back(std::move(value));
    }
    records.push_back(std::move(record));
    json.push_back(std::move(item));
  }
  // The two file names are repeated as relative links in the page body below and have to stay the
  // same there.
  write_file(folder / "aenderungen.csv",
             csv_text(std::vector<std::string>(EXPORT_FIELDS.begin(), EXPORT_FIELDS.end()), records));
  write_file(folder / "aenderungen.json", json_file_text(json, false));

  const auto shown = static_cast<std::int64_t>(events.events.size());
  std::string body = "<h2>Laufdaten</h2>\n";
  body += fact_list({{"Laufnummer", std::to_string(run.id)},
                     {"Beginn", portal::format_display_timestamp(run.started_at)},
                     {"Ende", portal::format_display_timestamp(run.finished_at)},
                     {"Dauer", std::string(duration)},
                     {"Modus", run.mode},
                     {"Status", run.status},
                     {"Erfasste Änderungen", std::to_string(events.count)}});
  body += "<h2>Ergebnisnotiz</h2>\n";
  // Stripping serves the test alone. A note with content is shown as stored, and its line breaks
  // survive through the pre-wrap rule of note-text.
  if (text::strip(run.note).empty()) {
    body += "<p class=\"note\">Keine Ergebnisnotiz gespeichert.</p>\n";
  } else {
    body += "<p class=\"note-text\">" + html_escape(run.note) + "</p>\n";
  }
  body += "<h2>Während dieses Laufs erfasste Änderungen</h2>\n"
          "<p><a href=\"aenderungen.csv\" download>CSV herunterladen</a> · "
          "<a href=\"aenderungen.json\" download>JSON herunterladen</a></p>\n";
  // Appears when the limit has cut the list: with 700 changes counted and 500 read, the page says
  // that the newest 500 of 700 are shown.
  if (events.count > shown) {
    body += "<p class=\"note\">Gezeigt werden die neuesten " + std::to_string(shown) + " von " +
            std::to_string(events.count) + " Änderungen.</p>\n";
  }
  body += event_table(events.events);
  const auto page = folder / "index.html";
  write_file(page, page_frame("Protokoll Lauf " + std::to_string(run.id), body));
  return page;
}

// Entry point from a database path to the finished protocol: reads run and events, then hands them
// to write_run_protocol_page. An unknown run id ends the call before any folder is created.
std::filesystem::path build_run_protocol_page(const std::filesystem::path& db_path,
                                              const std::filesystem::path& output_root, std::int64_t run_id) {
  ScanRun run;
  RunEvents events;
  {
    // The connection lives in this inner block, so it is closed before the files are written.
    // weakly_canonical also accepts a path whose last part does not exist, which leaves a missing
    // database to be handled by the opening call.
    auto con = open_read_only(std::filesystem::weakly_canonical(db_path));
    run = read_scan_run(con, run_id);
    events = read_run_events(con, run, portal::_change_source_sql());
  }
  return write_run_protocol_page(output_root, run, events, portal::_elapsed_display(run.started_at, run.finished_at));
}

// Derives the folder name of a detail page from the fields that identify a change. The time comes
// from changed_at_raw, not from the changed_at text shown on the page. Changing the fields, their
// order, the separator or the length gives existing changes new folders, and pages written earlier
// are no longer found under their key.
std::string change_page_key(const RowRecord& row) {
  std::vector<std::string> fields;
  for (const char* key : {"changed_at_raw", "change_type", "session_id", "document_id", "title"}) {
    const RowRecord* value = nullptr;
    if (row.is_object()) {
      const auto it = row.find(key);
      if (it != row.end()) value = &*it;
    }
    // A numeric zero is treated like a missing value, so a change with document_id 0 and one with
    // null get the same key. The text "0" is not a number and remains part of the key.
    const bool zero = value && value->is_number() && value->get<double>() == 0;
    fields.push_back(!value || zero ? std::string() : stored_text(row, key));
  }
  return short_digest(fields, "|", 20);
}

// Shows a single change from a row the caller already holds, without reading the database. The
// time is printed as the row gives it, whereas event_table formats the stored time itself, so the
// caller has to supply changed_at in display form.
std::filesystem::path build_change_detail_page(const std::filesystem::path& output_root, const RowRecord& row) {
  const auto folder = output_root / change_page_key(row);
  std::filesystem::create_directories(folder);
  std::string body = "<h2>Änderungsdaten</h2>\n";
  body += fact_list({{"Zeit", stored_text(row, "changed_at")},
                     {"Änderung", stored_text(row, "change_type")},
                     {"Objekt", stored_text(row, "object_type")},
                     {"Titel", stored_text(row, "title")},
                     {"Mandant", stored_text(row, "mandant")},
                     {"Gremium", stored_text(row, "committee")},
                     {"Sitzung", stored_text(row, "session_label")},
                     {"Sitzungstag", stored_text(row, "session_date")},
                     {"Hinweis", stored_text(row, "detail")}});
  if (const std::string link = source_link(row); !link.empty()) body += "<p>" + link + "</p>\n";
  const auto page = folder / "index.html";
  write_file(page, page_frame("Änderungsdetail", body));
  return page;
}

}  // namespace quorvia::pages
