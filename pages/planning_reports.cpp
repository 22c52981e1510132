// Planning case file, deadline calendar, municipality map and the PDF viewer pages. Case file and
// calendar are table pages; the map page carries the boundary file with the procedures of each
// municipality as one JSON block and leaves all drawing to its browser script, so that the page
// builder needs to know nothing about geometry beyond where the mandant sits.

#include "pages/planning_reports.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <sstream>

#include "analysis/document_evaluations/document_evaluations.h"
#include "analysis/document_subjects/document_subjects.h"
#include "pages/embedded_assets.h"
#include "pages/table_page.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/resources.h"
#include "portal/common/text.h"
#include "portal/store/db.h"

namespace quorvia::pages {

namespace fs = std::filesystem;

namespace {

// The row field that carries a row's viewer address to the table page.
constexpr std::string_view VIEWER_FIELD = "viewer_link";

// Common root of the pages built here: calendar and map lie directly in it, case files under
// "cases", viewer pages under "documents" in a directory named by document id. Links between the
// pages are relative, so each builder has to pass the directory its own page really lies in.
fs::path report_dir(const fs::path& project_root) { return project_root / PLANNING_REPORT_DIR; }

// Accepts the forms in which an id may arrive in a row: an integer, a float without a fraction
// (12.0 gives 12, 12.5 gives 0) or a text with blanks around it (" 12 " gives 12). 0 stands for
// "no usable id", which local_document_viewer_path turns into "no viewer page".
std::int64_t document_id_of(const RowRecord& row) {
  if (!row.is_object()) return 0;
  auto it = row.find("document_id");
  if (it == row.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double value = it->get<double>();
    // Infinity equals its own floor, so the comparison alone would let it through to the integer
    // cast; isfinite has to stay in front.
    return std::isfinite(value) && value == std::floor(value) ? static_cast<std::int64_t>(value) : 0;
  }
  if (it->is_string()) return text::parse_int(text::strip(it->get<std::string>())).value_or(0);
  return 0;
}

// The stored text as it is; the cell text would fold runs of blanks inside a file name.
std::string raw_text(const RowRecord& row, std::string_view key) {
  if (!row.is_object()) return {};
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : cell_text(*it);
}

// The order of the keys is their priority. A value made up of blanks counts as empty and the next
// key is tried; the result is stripped.
std::string first_non_empty(const RowRecord& row, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    std::string value = text::strip(field_text(row, key));
    if (!value.empty()) return value;
  }
  return {};
}

// Both arguments arrive as plain text and are escaped here once, then used in element text and in
// quoted attributes. Percent-encoding of the address is a separate layer and has to be done by the
// caller beforehand, because HTML escaping does not protect characters such as # or ? inside a
// path.
std::string viewer_page(std::string_view title, std::string_view pdf_address) {
  const std::string title_html = html_escape(title);
  const std::string address = html_escape(pdf_address);
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<link rel=\"icon\" href=\"data:,\">\n<title>" + title_html + "</title>\n";
  out += R"(<style>
html, body { height: 100%; margin: 0; }
body { display: grid; grid-template-rows: auto 1fr; background: #202725; color: #fff; font: 15px/1.4 "Segoe UI", Arial, sans-serif; }
header { display: flex; align-items: center; gap: 16px; padding: 10px 16px; background: #134f48; }
header strong { flex: 1; min-width: 0; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
header a { color: #fff; white-space: nowrap; }
iframe { display: block; width: 100%; height: 100%; border: 0; background: #fff; }
</style>
</head>
<body>
)";
  out += "<header><strong>" + title_html + "</strong><a href=\"" + address +
         "\" target=\"_blank\" rel=\"noopener\">PDF separat öffnen</a></header>\n";
  out += "<iframe title=\"PDF-Betrachter\" src=\"" + address + "\"></iframe>\n</body>\n</html>\n";
  return out;
}

// Counts over the fixed component list, not over the values found, so an unknown or repeated
// component in the rows cannot raise the figure above 100.
std::string coverage_text(const std::vector<std::string>& present) {
  std::size_t count = 0;
  for (auto component : analysis::PLANNING_COMPONENTS)
    if (std::find(present.begin(), present.end(), component) != present.end()) ++count;
  // The count becomes a double before the division, otherwise the fraction would be cut off before
  // rounding. With six components, four present give 400 / 6 = 66.7 and the text "67".
  const auto percent = std::lround(static_cast<double>(count) * 100.0 /
                                   static_cast<double>(analysis::PLANNING_COMPONENTS.size()));
  return std::to_string(percent);
}

// Builds the German introduction above the document table from three parts: coverage of the local
// files, a note on what that coverage means, and the stored evaluation. The rows must not be
// empty, since the mandant is read from the first one; build_planning_case_report refuses an empty
// result before calling this.
std::string case_intro(const Rows& rows, const RowRecord& evaluation) {
  std::vector<std::string> present;
  for (const auto& row : rows) {
    std::string component = field_text(row, "component");
    if (std::find(present.begin(), present.end(), component) == present.end()) present.push_back(component);
  }
  // Walking the fixed list rather than the rows keeps the missing groups in the same order on each
  // page, whatever order the documents come in.
  std::vector<std::string> missing;
  for (auto component : analysis::PLANNING_COMPONENTS)
    if (std::find(present.begin(), present.end(), component) == present.end()) missing.emplace_back(component);

  std::string intro = "Dokumentenakte für " + field_text(rows.front(), "mandant") +
                      ". Bestandsabdeckung: " + coverage_text(present) + " %. ";
  // The sentence for full coverage spells out the number six, so it has to change together with
  // PLANNING_COMPONENTS.
  if (missing.empty())
    intro += "Alle sechs Dokumentgruppen sind im lokalen Bestand vertreten.";
  else
    intro += "Im lokalen Bestand fehlen: " + text::join(missing, ", ") + ".";
  intro += " Diese Anzeige bewertet den lokalen Aktenbestand, nicht die rechtliche Vollständigkeit des Verfahrens. ";
  // A null record and an empty object both mean that no evaluation is stored; the page then says
  // it is pending instead of showing blank status and summary texts.
  if (evaluation.is_object() && !evaluation.empty()) {
    intro += "Regelbasierte Bewertung: " + field_text(evaluation, "status") + ". " + field_text(evaluation, "summary") +
             " " + field_text(evaluation, "development") + " ";
    const std::string issues = field_text(evaluation, "issues");
    intro += issues.empty() ? "Keine rechnerischen oder strukturellen Widersprüche erkannt." : "Prüfhinweise: " + issues;
  } else {
    intro += "Die regelbasierte Bewertung steht noch aus.";
  }
  return intro;
}

// The mandant of a feature as text: a text as it is, a number or other value in its text form.
std::string mandant_of(const nlohmann::ordered_json& properties) {
  if (!properties.is_object()) return {};
  auto it = properties.find("mandant");
  if (it == properties.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : cell_text(*it);
}

// Turns a failed read into a message for the user that names the file. It covers reading alone;
// the content is parsed and checked by the caller.
std::string read_file_text(const fs::path& path) {
  try {
    return files::read_file(path);
  } catch (const std::runtime_error&) {
    throw UserError("Die lokalen Gemeindegrenzen konnten nicht gelesen werden: " + path.string());
  }
}

// Assembles the whole map page as one file. Title and stamp are escaped, while the embedded style
// sheet and script go in unchanged: browsers do not decode entities inside style and script
// elements, so escaping would damage quotes and angle brackets there. The SVG element is left
// empty here and the data travels separately in the JSON block.
std::string map_page(const nlohmann::ordered_json& collection, std::string_view stamp) {
  constexpr std::string_view TITLE = "Bauleitplanverfahren nach Gemeinde";
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<link rel=\"icon\" href=\"data:,\">\n<title>" + html_escape(TITLE) + "</title>\n<style>\n";
  out += embedded_asset("planning_map.css");
  out += "\n</style>\n</head>\n<body>\n<header class=\"page-header\">\n<h1>" + html_escape(TITLE) + "</h1>\n";
  out += "<p class=\"note\">Erzeugt: " + html_escape(stamp) +
         ". Die Karte ordnet lokale Dokumentakten auf Gemeindeebene zu. Sie zeigt keine rechtsverbindlichen "
         "Geltungsbereiche einzelner Pläne.</p>\n";
  out += "<button type=\"button\" id=\"save-svg\" title=\"Die sichtbare Gemeindekarte als SVG-Datei speichern\">"
         "SVG speichern</button>\n</header>\n";
  out += R"(<main class="layout">
<section class="map" aria-label="Gemeindekarte">
<svg id="municipality-map" viewBox="0 0 900 680" role="img" aria-label="Gemeinden auf Ostrel und Kelsand" xmlns="http://www.w3.org/2000/svg"></svg>
<a class="attribution" href="https://www.openstreetmap.org/copyright" target="_blank" rel="noopener">© OpenStreetMap-Mitwirkende, ODbL</a>
</section>
<aside class="panel" aria-live="polite">
<h2 id="panel-title">Gemeinde auswählen</h2>
<div id="panel-body"><p>Ein Klick auf eine Gemeinde zeigt die zugeordneten Verfahren und die Bestandsabdeckung.</p></div>
</aside>
</main>
)";
  // The data block, like the SVG and the panel above it, has to precede the script. An inline
  // script runs as soon as the parser reaches it and would not find elements that come later.
  out += "<script type=\"application/json\" id=\"map-data\">" + json_for_html(collection, -1) + "</script>\n";
  out += "<script>\n";
  out += embedded_asset("planning_map.js");
  out += "\n</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace

// Both refusals come before the first directory is created, so a row without a usable document
// leaves nothing on disk. The page is rewritten on each call, and its place depends on the
// document id alone: when several rows name the same document, the title of the last one stays.
std::optional<fs::path> local_document_viewer_path(const fs::path& project_root, const RowRecord& row) {
  const std::int64_t document_id = document_id_of(row);
  if (document_id <= 0) return std::nullopt;
  const auto stored = linkable_stored_file(project_root, raw_text(row, "local_path"));
  if (!stored) return std::nullopt;
  const fs::path& file = *stored;

  std::string title = first_non_empty(row, {"subject_title", "document", "document_title"});
  // Without any title in the row the viewer shows the name of the stored file, so heading and
  // browser tab are not blank.
  if (title.empty()) title = file.filename().string();

  const fs::path page_dir = report_dir(project_root) / "documents" / std::to_string(document_id);
  // The directory must exist before the next step, because canonical resolves real paths and
  // throws for one that is missing.
  fs::create_directories(page_dir);
  // Both ends resolved, so a project reached through a link still gives a path the browser can follow.
  const fs::path from = fs::canonical(page_dir);
  const fs::path to = fs::canonical(file);
  // The relative path is worked out on the text of both paths alone, which is why they were
  // resolved first. From cache/planning_reports/documents/12 to files/plan.pdf in the same project
  // it climbs four levels: ../../../../files/plan.pdf. generic_string gives forward slashes on
  // Windows too, as an address needs them.
  const std::string address = encode_path(to.lexically_relative(from).generic_string());
  const fs::path page = page_dir / "index.html";
  write_file(page, viewer_page(title, address));
  return fs::absolute(page).lexically_normal();
}

// The link holds only for a page lying in page_dir. The case file passes its "cases" directory and
// the calendar the report root, so the same document gets different links in the two tables.
std::string document_viewer_link(const fs::path& project_root, const fs::path& page_dir, const RowRecord& row) {
  auto viewer = local_document_viewer_path(project_root, row);
  return viewer ? relative_href(page_dir, *viewer) : std::string();
}

// Collects the documents of one procedure, adds the viewer link to each row and renders them as a
// table under an introduction. Label, mandant and evaluation are taken from the first row and
// stand for the whole procedure.
fs::path build_planning_case_report(portal::Connection& con, const fs::path& project_root, std::string_view case_key,
                                    std::string_view generated_at) {
  Rows rows = analysis::query_planning_case_documents(con, case_key);
  if (rows.empty()) throw UserError("Für dieses Verfahren wurden keine aktiven Dokumente gefunden.");

  std::string label = text::strip(field_text(rows.front(), "case_label"));
  if (label.empty()) label = "Bauleitplanverfahren";
  // The evaluation is looked up through the document id of the first row, not through the case
  // key. Without a usable id the lookup runs with 0.
  const RowRecord evaluation = analysis::query_document_evaluation(
      con, analysis::CATEGORY_PLANNING, document_id_of(rows.front()));

  TablePageOptions options;
  options.generated_at = std::string(generated_at);
  options.intro = case_intro(rows, evaluation);
  options.cell_title_fields = {{"subject_title", "subject_title"}, {"document_title", "document_title"}};
  options.row_url_field = std::string(VIEWER_FIELD);

  const fs::path page_dir = report_dir(project_root) / "cases";
  // Has to run before rendering, because row_url_field tells the table page to read the address
  // from this field. Each call also writes the viewer page of its document; an empty text marks a
  // row without one.
  for (auto& row : rows) row[std::string(VIEWER_FIELD)] = document_viewer_link(project_root, page_dir, row);

  const Columns columns = {{"publication_date", "Veröffentlicht"}, {"session_date", "Sitzungstag"},
                           {"component", "Aktenbestandteil"},      {"stage", "Verfahrensstand"},
                           {"subject_title", "Thema"},             {"document_title", "Dokument"},
                           {"filename", "Datei"},                  {"committee", "Gremium"},
                           {"session_label", "Sitzung"}};
  // The digest gives a file name of fixed form whatever characters the case key contains. The same
  // key leads to the same name, so a rebuild replaces the earlier page instead of adding another.
  const fs::path page = page_dir / (short_digest({std::string(case_key)}, "", 24) + ".html");
  write_file(page, render_sortable_table_page("Dokumentenakte: " + label, columns, rows, options));
  return fs::absolute(page).lexically_normal();
}

// Unlike the case file, the calendar does not refuse an empty result: without deadlines the page
// is still written, with a table that has no rows.
fs::path build_planning_deadline_report(portal::Connection& con, const fs::path& project_root,
                                        std::string_view generated_at) {
  Rows rows = analysis::query_planning_deadlines(con);
  const fs::path page_dir = report_dir(project_root);
  for (auto& row : rows) {
    // A date named in the document takes precedence over a computed one. The chosen date fills the
    // first column, while both source dates keep columns of their own so that a reader can compare
    // them. With neither present the row stays, with an empty deadline.
    std::string deadline = field_text(row, "explicit_date");
    if (deadline.empty()) deadline = field_text(row, "computed_date");
    row["deadline_date"] = deadline;
    row[std::string(VIEWER_FIELD)] = document_viewer_link(project_root, page_dir, row);
  }

  TablePageOptions options;
  options.generated_at = std::string(generated_at);
  options.intro =
      "Erkannte Fristen und Datumsbezüge aus Bauleitplan-Dokumenten. Die automatische Prüfung ist ein Such- und "
      "Qualitätshinweis und keine Rechtsberatung.";
  options.cell_title_fields = {{"phrase", "context"}, {"note", "context"}};
  options.row_url_field = std::string(VIEWER_FIELD);

  const Columns columns = {{"deadline_date", "Fristdatum"}, {"case_label", "Verfahren"},  {"mandant", "Mandant"},
                           {"rule_name", "Regel"},          {"phrase", "Fristtext"},      {"anchor_date", "Bezug"},
                           {"explicit_date", "Genannt"},    {"computed_date", "Berechnet"}, {"status", "Prüfung"},
                           {"note", "Begründung"},          {"document", "Dokument"},     {"session_date", "Sitzungstag"}};
  const fs::path page = page_dir / "fristenkalender.html";
  write_file(page, render_sortable_table_page("Fristenkalender Bauleitplanung", columns, rows, options));
  return fs::absolute(page).lexically_normal();
}

// Only lists the places and does not check whether the files exist; that happens in
// build_planning_map_report, where the first hit wins. A boundary file in the project therefore
// overrides the one shipped with the program.
std::vector<fs::path> municipality_boundary_candidates(const fs::path& project_root) {
  std::vector<fs::path> out{project_root / MUNICIPALITY_BOUNDARY_FILE};
  // An empty directory is left out, because joining it with the file name would give a path
  // relative to the current working directory.
  if (const auto& beside = portal::program_resource_dir(); !beside.empty())
    out.push_back(beside / MUNICIPALITY_BOUNDARY_FILE);
  out.push_back(portal::source_resource_dir() / MUNICIPALITY_BOUNDARY_FILE);
  return out;
}

fs::path build_planning_map_report(portal::Connection& con, const fs::path& project_root,
                                   std::string_view generated_at) {
  return build_planning_map_report(con, project_root, generated_at, municipality_boundary_candidates(project_root));
}

// Chooses the boundary file, groups the procedures by mandant, attaches them to the matching
// features and writes the enriched collection into the page. The first existing candidate is
// final: if it cannot be read or has no feature list, the build ends with an error and later
// candidates are not tried.
fs::path build_planning_map_report(portal::Connection& con, const fs::path& project_root,
                                   std::string_view generated_at, const std::vector<fs::path>& boundary_candidates) {
  std::optional<fs::path> boundary;
  for (const auto& candidate : boundary_candidates) {
    // With the error code, a candidate that cannot be examined counts as absent and the search
    // goes on; the overload without it would throw.
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      boundary = candidate;
      break;
    }
  }
  if (!boundary) throw UserError("Die lokalen Gemeindegrenzen fehlen.");

  nlohmann::ordered_json collection = nlohmann::ordered_json::parse(read_file_text(*boundary));
  // The order of the tests matters: the index operator throws on a value that is neither object
  // nor null, and would insert a missing member.
  if (!collection.is_object() || !collection.contains("features") || !collection["features"].is_array())
    throw UserError("Die lokalen Gemeindegrenzen enthalten keine Liste „features“: " + boundary->string());

  // Keyed by the text form from mandant_of, which is applied to the features as well, so a mandant
  // stored as a number on one side and as the same text on the other still meets.
  std::map<std::string, std::vector<RowRecord>> by_mandant;
  for (auto& summary : analysis::query_planning_case_summary(con))
    by_mandant[mandant_of(summary)].push_back(std::move(summary));

  // Entries that are not objects stay in the collection as they are. Each object entry receives
  // the three members set below, with an empty list and zeros when no procedure matches.
  for (auto& feature : collection["features"]) {
    if (!feature.is_object()) continue;
    auto& properties = feature["properties"];
    // A missing or null member becomes the object the page fills; any other non-object value had
    // nothing the page could read and is replaced the same way.
    if (!properties.is_object()) properties = nlohmann::ordered_json::object();
    nlohmann::ordered_json cases = nlohmann::ordered_json::array();
    std::int64_t documents = 0;
    // A feature without a mandant names no municipality of the database; procedures whose mandant
    // is unknown are not placed on it.
    const std::string mandant = mandant_of(properties);
    if (auto found = by_mandant.find(mandant); !mandant.empty() && found != by_mandant.end()) {
      for (const auto& summary : found->second) {
        // Copied rather than moved, since several features may carry the same mandant and each of
        // them needs the complete list.
        cases.push_back(summary);
        // Summaries without an integer count add nothing to the sum but still count as a
        // procedure: counts of 3, null and 2 give 5 documents in 3 cases.
        if (auto it = summary.find("documents"); it != summary.end() && it->is_number_integer())
          documents += it->get<std::int64_t>();
      }
    }
    // Taken before the move in the next step, after which the array no longer holds the cases.
    const auto count = static_cast<std::int64_t>(cases.size());
    properties["cases"] = std::move(cases);
    properties["case_count"] = count;
    properties["document_count"] = documents;
  }

  // The map page is assembled here and not by the table page, so the default for an omitted time
  // has to be filled in at this point.
  const std::string stamp = generated_at.empty() ? export_timestamp() : std::string(generated_at);
  const fs::path page = report_dir(project_root) / "bebauungsplaene-karte.html";
  write_file(page, map_page(collection, stamp));
  return fs::absolute(page).lexically_normal();
}

}  // namespace quorvia::pages
