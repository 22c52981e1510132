// Counting the contradiction findings per dimension and writing the three report files.
// Every finding counts, whatever its visibility, so the statistics explain what the
// normal list hides; false alarms stay countable for the record.

#include "pages/quorvia_logic_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "pages/embedded_assets.h"
#include "pages/report_kit.h"
#include "portal/common/text.h"
#include "portal/store/db.h"

namespace quorvia::pages {

namespace {

// Counts contradiction findings along four dimensions and writes the result as an HTML page, a CSV
// file and a JSON file. logical_statistics reads one joined row per finding, adds it to one map
// per dimension and to the summary, then sorts each map into a list. generate_logical_report calls
// it once and hands the same lists to all three outputs, so they agree in numbers and row order.
// The seven counts leave counts_of in a fixed order, which the page headings and the CSV header
// repeat by position.
constexpr std::string_view NO_VALUE = "Ohne Angabe";
constexpr std::string_view PAGE_TITLE = "Statistik logischer Widersprüche";

// The dimension values already carry the placeholder where the database had none, while severity
// and decision stay raw so that count can still tell an empty one apart.
struct Finding {
  std::array<std::string, 4> values;  // in DIMENSIONS order
  std::string severity;
  std::string decision;  // "" without review
};

// Review state and severity are counted independently: an unreviewed "Warnung" adds one each to
// total, open and warnings. A review with some other decision raises neither open, confirmed nor
// false_positive, so these three may add up to less than total.
void count(StatisticsRow& row, const Finding& finding, bool reviewed) {
  ++row.total;
  if (!reviewed) ++row.open;
  if (finding.decision == "confirmed") ++row.confirmed;
  if (finding.decision == "false_positive") ++row.false_positive;
  // An empty severity counts as a hint. Any other unknown text raises only the total, so the three
  // severity counts need not add up to it either.
  if (finding.severity == "Fehler") ++row.errors;
  else if (finding.severity == "Warnung") ++row.warnings;
  else if (finding.severity == "Hinweis" || finding.severity.empty()) ++row.hints;
}

// Thanks to the placeholder each finding lands in exactly one row of every dimension, so the
// totals of a dimension add up to the summary total.
std::string value_or_none(const portal::Row& row, std::string_view column) {
  std::string value = row.str(column);
  return value.empty() ? std::string(NO_VALUE) : value;
}

nlohmann::ordered_json row_json(const StatisticsRow& row) {
  return {{"value", row.value},       {"total", row.total},       {"open", row.open},
          {"confirmed", row.confirmed}, {"false_positive", row.false_positive}, {"errors", row.errors},
          {"warnings", row.warnings}, {"hints", row.hints}};
}

// Changing this order means changing COUNT_HEADINGS and the CSV header in the same way, since
// numbers and headings meet only by position.
std::vector<std::string> counts_of(const StatisticsRow& row) {
  return {std::to_string(row.total),          std::to_string(row.open),   std::to_string(row.confirmed),
          std::to_string(row.false_positive), std::to_string(row.errors), std::to_string(row.warnings),
          std::to_string(row.hints)};
}

// The raw string keeps the backslashes of the arrow escapes, which CSS and not C++ has to decode.
const char* const PAGE_STYLE = R"(:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; background: #f6f4ef; color: #1d2522; font: 15px/1.45 "Segoe UI", Arial, sans-serif; }
header.bar { background: #164f47; color: #fff; padding: 18px 28px; }
header.bar h1 { margin: 0; font-size: 24px; }
main { padding: 18px 28px 32px; }
.summary { margin: 0 0 8px; }
.note { color: #6f685f; margin: 0 0 10px; }
a { color: #006f63; }
.tabs { display: flex; flex-wrap: wrap; gap: 6px; margin: 14px 0 10px; }
.tabs button { border: 1px solid #164f47; background: #fff; color: #164f47; border-radius: 4px; padding: 5px 12px; font: inherit; cursor: pointer; }
.tabs button.active { background: #164f47; color: #fff; }
section[hidden] { display: none; }
h2 { color: #164f47; font-size: 18px; margin: 10px 0; }
table { border-collapse: collapse; background: #fff; min-width: 50%; }
th, td { border: 1px solid #d5d0c6; padding: 6px 9px; text-align: left; }
th { position: sticky; top: 0; background: #e7efe9; cursor: pointer; user-select: none; }
th:not(:first-child), td:not(:first-child) { text-align: right; }
tbody tr:nth-child(even) { background: #f4f7f5; }
th.sorted-asc::after { content: " \2191"; }
th.sorted-desc::after { content: " \2193"; }
)";

// Writes the tables of all dimensions into one page, with every section but the first hidden. A
// button's data-tab value equals the id of its section, both built from the same index.
std::string html_page(const LogicalStatistics& stats) {
  static const std::array<std::pair<std::string_view, std::string_view>, 7> COUNT_HEADINGS = {{
      {"Gesamt", "Nach Gesamtzahl sortieren"},
      {"Offen", "Nach offenen Befunden sortieren"},
      {"Bestätigt", "Nach bestätigten Befunden sortieren"},
      {"Fehlalarm", "Nach Fehlalarmen sortieren"},
      {"Fehler", "Nach Fehlern sortieren"},
      {"Warnungen", "Nach Warnungen sortieren"},
      {"Hinweise", "Nach Hinweisen sortieren"},
  }};
  // The empty data: icon keeps the browser from asking for a favicon.
  std::string out = "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<link rel=\"icon\" href=\"data:,\">\n<title>" +
                    html_escape(PAGE_TITLE) + "</title>\n<style>\n" + PAGE_STYLE + "</style>\n</head>\n<body>\n";
  out += "<header class=\"bar\"><h1>" + html_escape(PAGE_TITLE) + "</h1></header>\n<main>\n";
  out += "<p class=\"summary\"><strong>" + std::to_string(stats.summary.total) + " Befunde</strong> · " +
         std::to_string(stats.summary.open) + " offen · " + std::to_string(stats.summary.confirmed) +
         " bestätigt · " + std::to_string(stats.summary.false_positive) + " Fehlalarme</p>\n";
  out += "<p class=\"note\">Fehlalarme bleiben für die Nachvollziehbarkeit gespeichert, werden in der normalen "
         "Programmansicht aber ausgeblendet.</p>\n";
  // These relative links work only while the names match those set in generate_logical_report and
  // the three files share one folder.
  out += "<p><a href=\"widerspruchsstatistik.csv\">CSV öffnen</a> · "
         "<a href=\"widerspruchsstatistik.json\">JSON öffnen</a></p>\n";
  out += "<nav class=\"tabs\" role=\"tablist\" aria-label=\"Auswertung\">\n";
  for (std::size_t d = 0; d < stats.groups.size(); ++d) {
    // Escaped once here, because the label goes into both a title attribute and the button text.
    const std::string label = html_escape(stats.groups[d].first);
    out += "<button type=\"button\" role=\"tab\" data-tab=\"tab-" + std::to_string(d) + "\"" +
           (d == 0 ? " class=\"active\" aria-selected=\"true\"" : " aria-selected=\"false\"") +
           " title=\"Auswertung nach " + label + " anzeigen\">" + label + "</button>\n";
  }
  out += "</nav>\n";
  for (std::size_t d = 0; d < stats.groups.size(); ++d) {
    const auto& [dimension, rows] = stats.groups[d];
    const std::string label = html_escape(dimension);
    out += "<section id=\"tab-" + std::to_string(d) + "\"" + (d == 0 ? "" : " hidden") + ">\n<h2>Nach " + label +
           "</h2>\n<table class=\"stats\">\n<thead><tr><th title=\"Nach " + label + " sortieren\">" + label + "</th>";
    for (const auto& [heading, tooltip] : COUNT_HEADINGS)
      out += "<th title=\"" + html_escape(tooltip) + "\">" + html_escape(heading) + "</th>";
    out += "</tr></thead>\n<tbody>\n";
    for (const auto& row : rows) {
      out += "<tr><td>" + html_escape(row.value) + "</td>";
      // The counts are plain decimal digits, so they need no escaping.
      for (const auto& number : counts_of(row)) out += "<td>" + number + "</td>";
      out += "</tr>\n";
    }
    out += "</tbody>\n</table>\n</section>\n";
  }
  out += "</main>\n<script>\n";
  // The helper comes first so that QuorviaSort is defined when the page's own script runs, and
  // both follow the tables so that these already exist.
  out += sort_helper_script();
  out += embedded_asset("logic_report.js");
  out += "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace

LogicalStatistics logical_statistics(portal::Connection& con) {
  // The left joins keep findings without a session or a review, which inner joins would drop from
  // the counts. The counts rest on at most one review per contradiction_key, since a second match
  // would repeat the finding. The year is the start of the date text: "2026-03-14" gives "2026".
  const auto rows = con.query(
      "SELECT c.category, c.severity, s.mandant, s.committee, substr(s.session_date, 1, 4) AS year, "
      "r.contradiction_key IS NOT NULL AS reviewed, r.decision "
      "FROM logical_contradictions c "
      "LEFT JOIN sessions s ON s.id = c.session_id "
      "LEFT JOIN logical_contradiction_reviews r ON r.contradiction_key = c.contradiction_key");
  LogicalStatistics stats;
  // The keys are the exact texts, so values differing only in case stay separate rows.
  std::array<std::map<std::string, StatisticsRow>, 4> groups;
  for (const auto& row : rows) {
    Finding finding;
    // Must follow DIMENSIONS: category is "Regel", committee is "Gremium", year is "Jahr".
    finding.values = {value_or_none(row, "category"), value_or_none(row, "mandant"), value_or_none(row, "committee"),
                      value_or_none(row, "year")};
    finding.severity = row.str("severity");
    finding.decision = row.str("decision");
    // Taken from the presence of a review row and not from its decision, so a review without a
    // decision is not counted as open.
    const bool reviewed = row.int_or("reviewed") != 0;
    for (std::size_t d = 0; d < groups.size(); ++d) {
      auto& entry = groups[d][finding.values[d]];
      entry.value = finding.values[d];
      count(entry, finding, reviewed);
    }
    // Counted per finding and not summed from the groups, where each finding appears four times.
    ++stats.summary.total;
    if (!reviewed) ++stats.summary.open;
    if (finding.decision == "confirmed") ++stats.summary.confirmed;
    if (finding.decision == "false_positive") ++stats.summary.false_positive;
  }
  for (std::size_t d = 0; d < groups.size(); ++d) {
    std::vector<std::pair<std::string, StatisticsRow>> keyed;
    // Folds each value once up front instead of in every comparison.
    for (auto& [value, entry] : groups[d]) keyed.emplace_back(text::casefold(value), std::move(entry));
    // Totals of 5 for "bau", 5 for "Amt" and 9 for "Zug" give Zug, Amt, bau. The exact text
    // settles values that fold alike, so the order is the same on every run.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      if (a.second.total != b.second.total) return a.second.total > b.second.total;
      if (a.first != b.first) return a.first < b.first;
      return a.second.value < b.second.value;
    });
    std::vector<StatisticsRow> ordered;
    for (auto& [folded, entry] : keyed) ordered.push_back(std::move(entry));
    stats.groups.emplace_back(std::string(DIMENSIONS[d]), std::move(ordered));
  }
  return stats;
}

// The statistics are read before the folder is made, so a failing query leaves nothing on disk.
LogicalReport generate_logical_report(portal::Connection& con, const std::filesystem::path& output_dir) {
  LogicalReport report;
  report.statistics = logical_statistics(con);
  const auto& stats = report.statistics;
  std::filesystem::create_directories(output_dir);
  report.html = output_dir / "widerspruchsstatistik.html";
  report.csv = output_dir / "widerspruchsstatistik.csv";
  report.json = output_dir / "widerspruchsstatistik.json";

  // All dimensions share one flat table, so a sum over the whole "Gesamt" column counts each
  // finding four times; filter by "Auswertung" first.
  std::vector<std::vector<std::string>> records;
  for (const auto& [dimension, rows] : stats.groups) {
    for (const auto& row : rows) {
      std::vector<std::string> record = {dimension, row.value};
      for (auto& number : counts_of(row)) record.push_back(std::move(number));
      records.push_back(std::move(record));
    }
  }
  write_file(report.csv, csv_text({"Auswertung", "Wert", "Gesamt", "Offen", "Bestätigt", "Fehlalarm", "Fehler",
                                   "Warnungen", "Hinweise"},
                                  records));

  nlohmann::ordered_json json;
  json["summary"] = {{"total", stats.summary.total},
                     {"open", stats.summary.open},
                     {"confirmed", stats.summary.confirmed},
                     {"false_positive", stats.summary.false_positive}};
  // The reference stays valid only while no further key is added to json, because ordered_json
  // keeps its members in a vector that may move them.
  auto& groups = json["groups"] = nlohmann::ordered_json::object();
  for (const auto& [dimension, rows] : stats.groups) {
    // The explicit array makes a dimension without rows appear as [] and not as null.
    auto& list = groups[dimension] = nlohmann::ordered_json::array();
    for (const auto& row : rows) list.push_back(row_json(row));
  }
  write_file(report.json, json_file_text(json, false));
  // Written last, so the files it links to are already there.
  write_file(report.html, html_page(stats));
  return report;
}

}  // namespace quorvia::pages
