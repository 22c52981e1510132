// The report files of the vote-quality sample (HTML, CSV and JSON) and of the statistics
// of manually checked votes (HTML and CSV): small German pages whose tables sort by a click
// on a heading. Rows come from quorvia_vote_quality.cpp; escaping, CSV, JSON and the file
// writes go through the page kit.
#include "analysis/quorvia_vote_quality/quorvia_vote_quality_report.h"

#include <cstdio>
#include <iterator>

#include "analysis/quorvia_votes/quorvia_votes.h"
#include "pages/report_kit.h"
#include "portal/common/text.h"
#include "portal/store/record.h"

namespace quorvia::analysis {

using Record = nlohmann::ordered_json;

namespace {

// Turns the sample and the statistics into files: each generator creates the output folder,
// fetches its rows, writes them and returns the rows with the file paths. Each report passes one
// column list to both its CSV and its HTML table, so the two agree in columns and order. The page
// builders only assemble text and leave writing to the generators. Both append the same sort
// script, which finds cells by the position of the clicked heading. A column added to a list
// therefore appears in heading, cells and CSV together.
const std::vector<VoteColumn> STATISTICS_COLUMNS = {
    {"year", "Jahr"},
    {"mandant", "Mandant"},
    {"committee", "Gremium"},
    {"vote_count", "Geprüfte Abstimmungen"},
    {"yes_votes", "Ja"},
    {"no_votes", "Nein"},
    {"abstain_votes", "Enthaltungen"},
};

// Headings and row texts pass through here before they enter the markup, as cell content and
// inside quoted attributes. The summary counts skip it because quality_summary stores them as
// integers.
std::string esc(std::string_view value) { return pages::html_escape(value); }

// Click on a heading: rows sorted by that column's cell text (German collation,
// digit runs compared as numbers); first click ascending, then alternating; the
// other headings forget their direction.
constexpr const char* SORT_SCRIPT = R"JS(<script>
(function () {
  document.querySelectorAll("table").forEach(function (table) {
    var headings = table.querySelectorAll("thead th");
    headings.forEach(function (th, index) {
      th.addEventListener("click", function () {
        var direction = th.dataset.direction === "asc" ? "desc" : "asc";
        headings.forEach(function (other) { delete other.dataset.direction; });
        th.dataset.direction = direction;
        var body = table.tBodies[0];
        var rows = Array.prototype.slice.call(body.rows);
        rows.sort(function (a, b) {
          var x = a.cells[index].textContent.trim();
          var y = b.cells[index].textContent.trim();
          var order = x.localeCompare(y, "de", { numeric: true });
          return direction === "asc" ? order : -order;
        });
        rows.forEach(function (row) { body.appendChild(row); });
      });
    });
  });
})();
</script>
)JS";

// Builds the whole sample page in memory: summary line, notes, links to the other two files, then
// one table row per record. An empty sample still gives a complete page with an empty table body.
std::string quality_html(const Record& summary, const std::vector<Record>& rows) {
  std::string rate = "noch nicht belastbar";
  // Indexing a const record requires the key to exist, so the summary must come from
  // quality_summary, which sets confirmed_rate even when it is null. Null keeps the "noch nicht
  // belastbar" text instead of showing 0 percent.
  if (!summary["confirmed_rate"].is_null()) {
    char buffer[32];
    // One decimal matches the rounding already done in the summary, so 85 prints as "85.0". The
    // rate lies between 0 and 100 and fits the buffer easily.
    std::snprintf(buffer, sizeof buffer, "%.1f", summary["confirmed_rate"].get<double>());
    rate = std::string(buffer) + " % bestätigt";
  }
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Qualitätsstichprobe Abstimmungen</title>\n<style>\n"
      "body { margin: 0; font: 14px/1.45 \"Segoe UI\", sans-serif; color: #17211f; background: #f5f3ee; }\n"
      "header { background: #154f45; color: #fff; padding: 18px 24px; }\n"
      "header h1 { margin: 0; font-size: 22px; }\n"
      "main { padding: 18px 24px 32px; }\n"
      ".summary { display: flex; flex-wrap: wrap; gap: 18px; }\n"
      "table { width: 100%; border-collapse: collapse; background: #fff; }\n"
      "th, td { padding: 7px 8px; border: 1px solid #d7d2c8; text-align: left; vertical-align: top; }\n"
      "th { position: sticky; top: 0; cursor: pointer; background: #e7f1ed; }\n"
      "tbody tr:nth-child(even) td { background: #faf9f6; }\n"
      "a { color: #075f73; }\n"
      "</style>\n</head>\n<body>\n<header><h1>Qualitätsstichprobe Abstimmungen</h1></header>\n<main>\n"
      "<p class=\"summary\"><b>" +
      portal::record_text(summary, "sample_size") + " Fälle</b><b>" + portal::record_text(summary, "reviewed") +
      " manuell geprüft</b><b>" + portal::record_text(summary, "technical_plausible") +
      " technisch plausibel</b><b>" + portal::record_text(summary, "technical_unresolved") +
      " technisch offen/auffällig</b><b>" + esc(rate) +
      "</b></p>\n"
      "<p>Die technische Zweitprüfung liest nur eindeutig beschriftete Zahlen erneut und ist keine manuelle "
      "Bestätigung. Erst manuell geprüfte Fälle erlauben eine belastbare Aussage zur Erkennungsqualität.</p>\n"
      "<p><a href=\"quality_sample.csv\">CSV öffnen</a> · <a href=\"quality_sample.json\">JSON öffnen</a></p>\n"
      "<table id=\"quality\">\n<thead><tr>";
  for (const auto& column : vote_columns(VoteTable::QUALITY_SAMPLE)) html += "<th>" + esc(column.heading) + "</th>";
  html += "</tr></thead>\n<tbody>\n";
  for (const auto& row : rows) {
    html += "<tr>";
    // Must use the same column list as the heading row, because the sort script takes the cell
    // with the clicked heading's index.
    for (const auto& column : vote_columns(VoteTable::QUALITY_SAMPLE)) {
      const std::string value = portal::record_text(row, column.field);
      // The string_view makes this a comparison of characters. The short topic becomes a link to
      // the vote on its session page, with the full topic as tooltip, or the short one again if
      // the full one is empty.
      if (std::string_view(column.field) == "topic_core") {
        const std::string full = portal::record_text(row, "topic_full");
        html += "<td><a href=\"" + esc(portal::record_text(row, "local_url")) + "\" title=\"" +
                esc(full.empty() ? value : full) + "\">" + esc(value) + "</a></td>";
      } else {
        html += "<td>" + esc(value) + "</td>";
      }
    }
    html += "</tr>\n";
  }
  html += "</tbody>\n</table>\n</main>\n";
  // The script runs as soon as the browser reaches it and looks up the tables at once, so it has
  // to follow the table.
  html += SORT_SCRIPT;
  html += "</body>\n</html>\n";
  return html;
}

// Builds the statistics page. Its total adds up the groups' vote_count values, so groups of 12 and
// 5 show 17; a count that cannot be parsed adds 0.
std::string statistics_html(const std::vector<Record>& rows) {
  std::int64_t total = 0;
  for (const auto& row : rows) total += text::parse_int(portal::record_text(row, "vote_count")).value_or(0);
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Geprüfte Abstimmungsstatistik</title>\n<style>\n"
      "body { font: 14px/1.45 \"Segoe UI\", sans-serif; margin: 24px; color: #17211f; }\n"
      "table { width: 100%; border-collapse: collapse; }\n"
      "th, td { border: 1px solid #d7d2c8; padding: 7px 8px; text-align: left; }\n"
      "th { background: #e7f1ed; cursor: pointer; }\n"
      "</style>\n</head>\n<body>\n<h1>Geprüfte Abstimmungsstatistik</h1>\n"
      "<p>Enthalten sind ausschließlich manuell bestätigte oder korrigierte Fälle. Automatische "
      "Plausibilitätsprüfungen werden nicht als Bestätigung gezählt.</p>\n<p>" +
      std::to_string(total) + " geprüfte Abstimmungen.</p>\n<table>\n<thead><tr>";
  for (const auto& column : STATISTICS_COLUMNS) html += "<th>" + esc(column.heading) + "</th>";
  html += "</tr></thead>\n<tbody>\n";
  for (const auto& row : rows) {
    html += "<tr>";
    for (const auto& column : STATISTICS_COLUMNS) html += "<td>" + esc(portal::record_text(row, column.field)) + "</td>";
    html += "</tr>\n";
  }
  html += "</tbody>\n</table>\n";
  // Placed after the table for the same reason as on the sample page.
  html += SORT_SCRIPT;
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace

// Draws the sample once and derives all three files from those rows, so they describe the same
// state. The page and the CSV show the chosen columns, the JSON the complete records.
QualityReport generate_quality_report(portal::Connection& con, const std::filesystem::path& output_dir,
                                      std::int64_t sample_size) {
  // An existing folder is fine; if it cannot be created, this overload throws before the database
  // is read.
  std::filesystem::create_directories(output_dir);
  QualityReport report;
  report.rows = quality_rows(con, sample_size);
  report.summary = quality_summary(report.rows);
  // The page links to the CSV and JSON by these literal names, so a rename must also be made in
  // quality_html, and the files have to stay in one folder.
  report.csv = output_dir / "quality_sample.csv";
  report.json = output_dir / "quality_sample.json";
  report.html = output_dir / "quality_sample.html";
  pages::write_file(report.csv, rows_csv(vote_columns(VoteTable::QUALITY_SAMPLE), report.rows));
  Record document;
  document["summary"] = report.summary;
  // Set explicitly so that an empty sample is written as an empty array and not as null.
  document["rows"] = Record::array();
  // Copies the records, because report.rows is still needed for the page and the return value.
  for (const auto& row : report.rows) document["rows"].push_back(row);
  pages::write_file(report.json, pages::json_file_text(document, true));
  pages::write_file(report.html, quality_html(report.summary, report.rows));
  return report;
}

// Queries the statistics once for both files. Without any confirmed or corrected vote the page is
// still written, with a total of 0 and no table rows.
StatisticsReport generate_verified_statistics_report(portal::Connection& con, const std::filesystem::path& output_dir) {
  std::filesystem::create_directories(output_dir);
  StatisticsReport report;
  report.rows = verified_vote_statistics(con);
  report.csv = output_dir / "verified_vote_statistics.csv";
  report.html = output_dir / "verified_vote_statistics.html";
  pages::write_file(report.csv, rows_csv(STATISTICS_COLUMNS, report.rows));
  pages::write_file(report.html, statistics_html(report.rows));
  return report;
}

}  // namespace quorvia::analysis
