// Builds the internal review pages from a handful of grouped queries. Grouping by word
// uses SQLite's NOCASE, the same comparison the reviewer decisions use to find a word's
// occurrences, so a row's decision reaches exactly the occurrences counted in it. The
// original texts for the line context are decompressed once per document and build.
#include "scan_manager/unlinked_reports.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <variant>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "pages/report_kit.h"
#include "pages/table_page.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/project_folder.h"

namespace quorvia::scan {

namespace fs = std::filesystem;
using pages::Column;
using pages::Columns;
using pages::RowRecord;
using pages::Rows;

namespace {

constexpr const char* INDEX_TITLE = "Interne, nicht verlinkte Tabellen";
// Ends with a space because each intro that uses it appends its next sentence directly.
constexpr const char* RESIZE_HINT = "Die Spalten lassen sich am Kopf ziehen und am rechten Rand verbreitern. ";

// Tries the value's integer, double and string alternatives in turn and turns what is left into
// JSON null, so a missing database value stays distinct from 0 and from an empty string.
RowRecord value_json(const portal::Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return nullptr;
}

// Keys each value by its result column name. The aliases in the SQL are therefore the field names
// that the page columns, the checkbox actions and add_line_context refer to; renaming an alias
// means renaming it there too.
RowRecord row_record(const portal::Row& row) {
  RowRecord record = RowRecord::object();
  const auto& columns = row.columns();
  for (std::size_t i = 0; i < columns.size(); ++i) record[columns[i]] = value_json(row.at(i));
  return record;
}

// The distinct profile keys of a group, sorted, joined by commas.
std::string profile_list(const std::string& concatenated) {
  // SQLite leaves the order of GROUP_CONCAT open, so the set gives the cell a stable text from
  // build to build: "b,a,,b" becomes "a,b".
  std::set<std::string> keys;
  // Splitting at commas relies on profile keys that contain none. GROUP_CONCAT with DISTINCT takes
  // no separator of its own, so the comma is given.
  for (const auto& key : text::split(concatenated, ","))
    if (!key.empty()) keys.insert(key);
  return text::join(std::vector<std::string>(keys.begin(), keys.end()), ",");
}

// Original texts split into lines, read once per document and build.
class DocumentLines {
 public:
  explicit DocumentLines(portal::Connection& con) : con_(con) {}
  // Loads a text on its first request and keeps it, whole and unsplit, until this object ends;
  // line_context splits it again for each row. The returned reference stays valid while further
  // documents are loaded, because inserting into a std::map does not move its existing entries.
  const std::string& text(std::int64_t document_id) {
    auto found = texts_.find(document_id);
    if (found == texts_.end())
      found = texts_.emplace(document_id, analysis::original_document_text(con_, document_id)).first;
    return found->second;
  }

 private:
  // Held by reference, so the connection must outlive this object.
  portal::Connection& con_;
  std::map<std::int64_t, std::string> texts_;
};

// Adds line_before, line_after and candidate_hover to rows that carry first_id.
void add_line_context(portal::Connection& con, Rows& rows, DocumentLines& lines) {
  // Works on the rows in place, with one query per row. The group's first_id, its smallest
  // occurrence id, picks the occurrence whose surroundings stand for the whole group.
  for (RowRecord& row : rows) {
    // Made anew for each row, so a row whose occurrence is not found gets empty texts and not
    // those of the row before it.
    LineContext context;
    const auto occurrence = con.query_one(
        "SELECT document_id, line_no, right_fragment FROM ocr_hyphenation_occurrences WHERE id = ?",
        {row.value("first_id", std::int64_t{0})});
    // Without both a document and a line there is nothing to look up, so the text is not loaded
    // and the context stays empty.
    if (occurrence && !occurrence->is_null("document_id") && !occurrence->is_null("line_no")) {
      context = line_context(lines.text(occurrence->int_or("document_id")), occurrence->int_or("line_no"),
                             occurrence->str("right_fragment"));
    }
    // Both fields are set even when empty, so every row carries the keys that word_columns lists.
    row["line_before"] = context.before;
    row["line_after"] = context.after;
    std::vector<std::string> hover;
    // Leaves out a part that has no text, so the hover shows no label standing alone.
    const auto add = [&hover](const char* label, const std::string& value) {
      if (!value.empty()) hover.push_back(std::string(label) + value);
    };
    add("Vor dem Zeilenumbruch: ", context.before);
    add("Nach dem Zeilenumbruch: ", context.after);
    add("Grund: ", pages::field_text(row, "reason"));
    add("Kontext: ", pages::field_text(row, "example"));
    // Not a column of its own: the pages attach it to the candidate cell through
    // cell_title_fields. The parts found are put one per line, and the field is empty when there
    // are none.
    row["candidate_hover"] = text::join(hover, "\n");
  }
}

// Runs a query that takes no parameters and turns its result into page rows in query order. A text
// field named "profiles" is tidied by profile_list; results without that field, such as those of
// PROFILE_SQL, pass through unchanged.
Rows query_rows(portal::Connection& con, std::string_view sql) {
  Rows rows;
  for (const portal::Row& row : con.query(sql)) {
    RowRecord record = row_record(row);
    if (record.contains("profiles") && record["profiles"].is_string())
      record["profiles"] = profile_list(record["profiles"].get<std::string>());
    rows.push_back(std::move(record));
  }
  return rows;
}

// The aggregates shared by the word queries. A word found five times in two PDFs gives occurrences
// 5 and documents 2. Each MIN is taken by itself, so original_fragment, reason and example are
// samples from the group and need not come from the same occurrence as first_id.
constexpr std::string_view GROUP_FIELDS =
    "COUNT(*) AS occurrences, COUNT(DISTINCT document_id) AS documents, GROUP_CONCAT(DISTINCT profile_key) AS "
    "profiles, MIN(original_fragment) AS original_fragment, MIN(reason) AS reason, MIN(context) AS example, "
    "MIN(id) AS first_id";

// Groups the occurrences of one decision by their joined word. Both decision and key go into the
// SQL text as they are, not as bound parameters, so they must be fixed words from the code. The
// key becomes the alias of the word and so the field name in each row, which the page's columns
// and row_key must repeat.
Rows word_rows(portal::Connection& con, std::string_view decision, std::string_view key) {
  const std::string sql = "SELECT MIN(joined_word) AS " + std::string(key) + ", " + std::string(GROUP_FIELDS) +
                          " FROM ocr_hyphenation_occurrences WHERE decision = '" + std::string(decision) +
                          "' GROUP BY joined_word COLLATE NOCASE ORDER BY MIN(joined_word) COLLATE NOCASE, MIN(id)";
  return query_rows(con, sql);
}

// Collects the occurrences decided as "hyphenated" whose right part starts with A to Z (code
// points 65 to 90) or with Ä, Ö or Ü, which lie outside that range. Left "Nord" and right "Süd"
// give the candidate "Nord-Süd" for display and the joined_word "NordSüd" for the decision.
// Grouping by both parts keeps "AB-C" and "A-BC" apart, although both join to "ABC".
Rows uppercase_hyphenated_rows(portal::Connection& con) {
  const std::string sql =
      "SELECT MIN(left_fragment) || '-' || MIN(right_fragment) AS candidate, "
      "MIN(left_fragment) || MIN(right_fragment) AS joined_word, " +
      std::string(GROUP_FIELDS) +
      " FROM ocr_hyphenation_occurrences WHERE decision = 'hyphenated' AND right_fragment <> '' AND "
      "(unicode(right_fragment) BETWEEN 65 AND 90 OR substr(right_fragment, 1, 1) IN ('Ä', 'Ö', 'Ü')) "
      "GROUP BY left_fragment COLLATE NOCASE, right_fragment COLLATE NOCASE "
      "ORDER BY candidate COLLATE NOCASE, MIN(id)";
  return query_rows(con, sql);
}

// Whatever is none of the three known decisions, an empty value included, is shown as a mixed
// state.
std::string decision_label(const std::string& value) {
  if (value == "join") return "Verbinden";
  if (value == "keep") return "Nicht verbinden";
  if (value == "auto") return "Automatik";
  return "Gemischter Stand";
}

// Works in two passes: the first finds the current entry of each word, the second lists the whole
// history from the newest id down and derives each entry's status from that map.
Rows history_rows(portal::Connection& con) {
  // The current entry of each word: its newest one not taken back.
  std::map<std::string, std::int64_t> current;
  // The COALESCE lets NULL and an empty reverted_at both mean "not taken back". The two result
  // columns have no alias and are read by position.
  for (const auto& row : con.query(
           "SELECT MAX(id), MIN(joined_word) FROM ocr_decision_history WHERE COALESCE(reverted_at, '') = '' "
           "GROUP BY joined_word COLLATE NOCASE")) {
    // NOCASE folds only the ASCII letters, and so does this key. The lookup below therefore finds
    // a word's group whichever of its spellings MIN picked.
    current[text::ascii_lower(row.str_at(1))] = row.int_at(0);
  }
  Rows rows;
  for (const auto& row : con.query(
           "SELECT id, changed_at, change_kind, joined_word, previous_decision, new_decision, affected_exceptions, "
           "affected_documents, COALESCE(reverted_at, '') AS reverted_at FROM ocr_decision_history ORDER BY id DESC")) {
    const std::int64_t id = row.int_or("id");
    std::string status;
    if (!row.str("reverted_at").empty()) {
      status = "Zurückgenommen";
    } else {
      auto found = current.find(text::ascii_lower(row.str("joined_word")));
      // With the entries 3, 7 and 9 for one word and 9 taken back, 9 is "Zurückgenommen", 7 is
      // "Aktuell" and 3 is "Durch spätere Änderung ersetzt".
      status = found != current.end() && found->second == id ? "Aktuell" : "Durch spätere Änderung ersetzt";
    }
    RowRecord record = RowRecord::object();
    // Not shown as a column; the revert action sends it along through payload_fields, so the
    // request names one exact entry and not just the word.
    record["history_id"] = id;
    record["changed_at"] = row.str("changed_at");
    record["change_kind"] = row.str("change_kind");
    record["joined_word"] = row.str("joined_word");
    record["previous_decision"] = decision_label(row.str("previous_decision"));
    record["new_decision"] = decision_label(row.str("new_decision"));
    record["affected_exceptions"] = row.int_or("affected_exceptions");
    record["affected_documents"] = row.int_or("affected_documents");
    record["status"] = status;
    // Read by the revert action as its enabled_field. It depends on the exact status text set
    // above, so a changed wording must be changed in both places.
    record["can_revert"] = status == "Aktuell" ? 1 : 0;
    rows.push_back(std::move(record));
  }
  return rows;
}

// One row for each combination of profile, dictionary version and profile version. A profile whose
// PDFs were processed with two dictionary versions takes two rows, so the row count can exceed the
// number of profiles.
constexpr std::string_view PROFILE_SQL =
    "SELECT profile_key, COUNT(*) AS documents, SUM(joined_count) AS joined, SUM(unresolved_count) AS unresolved, "
    "MIN(processed_at) AS first_processed, MAX(processed_at) AS last_processed, dictionary_version, profile_version "
    "FROM document_text_normalizations GROUP BY profile_key, dictionary_version, profile_version "
    "ORDER BY profile_key COLLATE NOCASE, dictionary_version, profile_version";

// Takes the notices marked 'unlinked'; a NULL or empty visibility counts as 'main' and stays out.
// The LEFT JOIN keeps a notice that belongs to no document, with an empty title, whereas a notice
// without its session is dropped.
constexpr std::string_view LOGICAL_SQL =
    "SELECT s.session_date, s.session_label, s.mandant, s.committee, l.category, l.summary, l.full_problem, "
    "COALESCE(d.title, '') AS document, l.match_text, l.detected_at "
    "FROM logical_contradictions l JOIN sessions s ON s.id = l.session_id "
    "LEFT JOIN documents d ON d.id = l.document_id "
    "WHERE COALESCE(NULLIF(l.visibility, ''), 'main') = 'unlinked' "
    "ORDER BY s.session_date DESC, l.summary COLLATE NOCASE, l.id";

// Both joins are inner ones, so a check appears only if its session and its document exist. The
// deadline_key is not selected; it settles the order of checks that are otherwise equal.
constexpr std::string_view DEADLINE_SQL =
    "SELECT s.session_date, s.session_label, s.mandant, s.committee, d.title AS document, c.rule_name, c.phrase, "
    "c.anchor_date, c.explicit_date, c.computed_date, c.status, c.note, c.context, c.checked_at "
    "FROM deadline_checks c JOIN sessions s ON s.id = c.session_id JOIN documents d ON d.id = c.document_id "
    "ORDER BY s.session_date DESC, c.status COLLATE NOCASE, c.rule_name COLLATE NOCASE, c.deadline_key";

// The columns of the two pages that show line context. Their rows must have passed through
// add_line_context, which supplies line_before and line_after, and first_key must be the alias the
// query gave the word. The page of joined words has a shorter list of its own because it skips
// that step.
Columns word_columns(const char* first_key, const char* first_label) {
  return {{first_key, first_label},
               {"occurrences", "Vorkommen"},
               {"documents", "PDFs"},
               {"profiles", "Quellenprofile"},
               {"line_before", "Text vor dem Umbruch"},
               {"line_after", "Text nach dem Umbruch"},
               {"original_fragment", "Original"},
               {"reason", "Grund"},
               {"example", "Beispielkontext"}};
}

// Builds the checkbox for the three word pages, which share one endpoint and differ in the
// decision sent: "keep" for joined words, "join" for the other two. The row_key must name a field
// that holds the word without its hyphen, since decisions are kept by joined word.
pages::CheckboxAction decision_action(const char* row_key, const char* decision, const char* label,
                                      const char* title, const char* column_title) {
  pages::CheckboxAction action;
  action.row_key = row_key;
  action.decision = decision;
  action.label = label;
  action.title = title;
  action.column_label = "Ausnahme";
  action.column_title = column_title;
  action.endpoint = "/api/hyphenation-decision";
  return action;
}

constexpr const char* OCR_EXCEPTION_TITLE = "Dauerhafte manuelle OCR-Ausnahme setzen.";

// A page held in memory until all queries are done. The file is a bare name inside the report
// folder and also serves as the link in the index; the number of rows becomes the count shown
// there.
struct Page {
  const char* file;
  const char* title;
  Columns columns;
  Rows rows;
  pages::TablePageOptions options;
};

void write_page(const fs::path& folder, const Page& page) {
  pages::write_file(folder / page.file, pages::render_sortable_table_page(page.title, page.columns, page.rows,
                                                                          page.options));
}

}  // namespace

fs::path unlinked_reports_dir(const fs::path& project_root) { return project_root / UNLINKED_REPORT_DIR; }

// Judges by the files alone: the index must exist and the version file must hold the expected
// version. It does not look at the database, so true does not mean that the rows match the present
// data.
bool unlinked_reports_current(const fs::path& project_root) {
  const fs::path folder = unlinked_reports_dir(project_root);
  // With an error code the check answers false for a folder that cannot be examined, where the
  // other overload would throw.
  std::error_code ec;
  if (!fs::is_regular_file(folder / "index.html", ec)) return false;
  try {
    // Stripped before comparing, so a line break at the end of the version file does not matter.
    // An exception while reading counts as not current.
    return text::strip(files::read_record(folder / UNLINKED_REPORT_VERSION_FILE)) == UNLINKED_REPORT_VERSION;
  } catch (const std::exception&) {
    return false;
  }
}

// Finds the text on both sides of a line break. For "Die Verwal-", an empty line and "tung prüft",
// with line_no 1 and the fragment "tung", before is "Die Verwal-"; the empty line is passed over
// and after becomes "tung prüft".
LineContext line_context(std::string_view document_text, std::int64_t line_no, std::string_view right_fragment) {
  LineContext context;
  const std::vector<std::string> lines = text::splitlines(document_text);
  // The numbering starts at 1. A number outside the text leaves both parts empty, and the check
  // must come before the subtraction, which would otherwise give an index outside the lines.
  if (line_no < 1 || line_no > static_cast<std::int64_t>(lines.size())) return context;
  const auto index = static_cast<std::size_t>(line_no - 1);
  context.before = text::strip(lines[index]);
  const std::string wanted = text::casefold(right_fragment);
  // Looks at up to four lines after the break, because blank or unrelated lines can stand between
  // the two halves. Blank lines use up part of the four.
  for (std::size_t i = index + 1; i < lines.size() && i <= index + 4; ++i) {
    const std::string line = text::strip(lines[i]);
    if (line.empty()) continue;
    // Both sides are case-folded, so a different capitalisation still matches. With an empty
    // fragment the first line that is not blank is taken.
    if (!wanted.empty() && text::casefold(line).find(wanted) == std::string::npos) continue;
    context.after = line;
    return context;
  }
  // No line in reach held the fragment, so the next two lines serve as an approximate context,
  // joined by a space and without blanks. At the end of the text this leaves after empty.
  std::vector<std::string> next;
  for (std::size_t i = index + 1; i < lines.size() && i <= index + 2; ++i) {
    std::string line = text::strip(lines[i]);
    if (!line.empty()) next.push_back(std::move(line));
  }
  context.after = text::join(next, " ");
  return context;
}

std::string render_unlinked_index(const std::string& generated_at, const std::vector<UnlinkedIndexEntry>& entries) {
  std::string items;
  for (const auto& entry : entries) {
    // The link is the bare file name, so it resolves beside index.html and the folder can be moved
    // as a whole.
    items += "<li><a href=\"" + pages::html_escape(entry.file) + "\">" + pages::html_escape(entry.title) +
             "</a><span>" + text::group_thousands(entry.rows, ",") + " Einträge</span></li>\n";
  }
  // The page carries its style inline and needs no other file. The empty data: icon keeps the
  // browser from requesting a favicon.
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<link rel=\"icon\" href=\"data:,\">\n<title>") +
         INDEX_TITLE +
         "</title>\n<style>\n"
         "body { font-family: \"Segoe UI\", Arial, sans-serif; margin: 32px; color: #17211f; background: #f7f7f4; }\n"
         "main { max-width: 980px; }\n"
         "h1 { font-size: 25px; }\n"
         "ul { list-style: none; padding: 0; margin: 0; border-top: 1px solid #bdcbc6; }\n"
         "li { display: flex; justify-content: space-between; gap: 24px; padding: 12px 4px; "
         "border-bottom: 1px solid #d7dfdc; }\n"
         "a { color: #00685d; font-weight: 650; }\n"
         "span { color: #5b6662; }\n"
         "</style>\n</head>\n<body>\n<main>\n<h1>" +
         INDEX_TITLE + "</h1>\n<p>Erzeugt: " + pages::html_escape(generated_at) +
         ". Dieser Index wird bewusst nicht aus der Anwendung oder den Sitzungsseiten verlinkt.</p>\n<ul>\n" + items +
         "</ul>\n</main>\n</body>\n</html>\n";
}

// Runs in two phases: first all rows are queried into memory, then the files are written. A query
// that throws therefore leaves the pages of the previous build as they were. The order of the
// pages in built sets their order in the index and the positions read for the result at the end.
UnlinkedReportsResult build_unlinked_reports(portal::Connection& con, const fs::path& project_root,
                                             const std::string& generated_at) {
  // Comes before the queries, since they read the OCR tables.
  analysis::ensure_ocr_schema(con);
  // Fixed once, so that all pages and the index show the same time.
  const std::string stamp = generated_at.empty() ? pages::export_timestamp() : generated_at;
  const fs::path folder = unlinked_reports_dir(project_root);
  portal::make_folder_in_project(project_root, folder);

  // Shared by the two pages with line context, so a document that occurs on both is loaded once.
  DocumentLines lines(con);
  std::vector<Page> built;

  Page joined{"ocr-verbundene-woerter.html", "OCR: verbundene Wörter", {}, word_rows(con, "joined", "joined_word"), {}};
  joined.columns = {{"joined_word", "Zusammengesetztes Wort"}, {"occurrences", "Vorkommen"}, {"documents", "PDFs"},
                    {"profiles", "Quellenprofile"},           {"original_fragment", "Original"},
                    {"reason", "Grund"},                      {"example", "Beispielkontext"}};
  joined.options.intro = std::string(RESIZE_HINT) +
                         "Mit dem Haken wird das Wort künftig in den betroffenen Quellenprofilen getrennt gelassen.";
  joined.options.checkbox_action =
      decision_action("joined_word", "keep", "Nicht verbinden",
                      "Diese Trennstelle künftig nicht mehr zu einem Wort verbinden.", OCR_EXCEPTION_TITLE);
  built.push_back(std::move(joined));

  // The alias candidate holds the joined word here, without a hyphen, so it can serve both as the
  // shown text and as the row_key of the decision.
  Page unresolved{"ocr-nicht-verbundene-woerter.html", "OCR: nicht verbundene Trennstellen",
                  word_columns("candidate", "Ungeklärter Kandidat"), word_rows(con, "unresolved", "candidate"), {}};
  add_line_context(con, unresolved.rows, lines);
  unresolved.options.intro =
      std::string(RESIZE_HINT) +
      "Mit dem Haken wird der Kandidat künftig in den betroffenen Quellenprofilen zu einem Wort verbunden.";
  unresolved.options.checkbox_action =
      decision_action("candidate", "join", "Doch verbinden",
                      "Diese Trennstelle künftig dauerhaft zu einem Wort verbinden.", OCR_EXCEPTION_TITLE);
  unresolved.options.cell_title_fields = {{"candidate", "candidate_hover"}};
  built.push_back(std::move(unresolved));

  Page hyphenated{"ocr-bindestrichwoerter-grossbuchstaben.html", "OCR: Bindestrichwörter vor Großbuchstaben",
                  word_columns("candidate", "Bindestrichwort"), uppercase_hyphenated_rows(con), {}};
  add_line_context(con, hyphenated.rows, lines);
  hyphenated.options.intro =
      "Diese Fälle beginnen nach einem Bindestrich am Zeilenende mit einem Großbuchstaben. Der Zeilenumbruch wurde "
      "entfernt, der Bindestrich jedoch als Bestandteil des Wortes erhalten. Mit dem Haken kann ein geprüfter "
      "Einzelfall künftig dennoch ohne Bindestrich zusammengeschrieben werden.";
  // The key is joined_word and not the shown candidate, whose hyphen is part of the text: for
  // "Nord-Süd" the decision goes to "NordSüd".
  hyphenated.options.checkbox_action = decision_action(
      "joined_word", "join", "Bindestrich entfernen",
      "Dieses geprüfte Bindestrichwort künftig ohne Bindestrich zusammenschreiben.",
      "Dauerhafte manuelle Ausnahme für dieses Bindestrichwort setzen.");
  hyphenated.options.cell_title_fields = {{"candidate", "candidate_hover"}};
  built.push_back(std::move(hyphenated));

  // The rows also carry history_id and can_revert, which are no columns but feed the revert action
  // below.
  Page history{"ocr-aenderungen.html", "OCR: Änderungshistorie", {}, history_rows(con), {}};
  history.columns = {{"changed_at", "Zeit"},          {"change_kind", "Vorgang"},
                     {"joined_word", "Wort"},         {"previous_decision", "Vorher"},
                     {"new_decision", "Nachher"},     {"affected_exceptions", "Ausnahmen"},
                     {"affected_documents", "PDFs"},  {"status", "Stand"}};
  history.options.intro =
      "Jede manuelle Änderung an einer OCR-Trennstelle bleibt hier dauerhaft nachvollziehbar. Nur der aktuelle Stand "
      "eines Wortes kann zurückgenommen werden; auch eine Rücknahme wird als neuer Eintrag protokolliert.";
  {
    // Filled in by hand because decision_action sets neither another endpoint nor the two fields a
    // revert needs: the one that enables the box and the extra payload.
    pages::CheckboxAction revert;
    revert.row_key = "joined_word";
    revert.decision = "revert";
    revert.label = "Rückgängig";
    revert.title = "Den unmittelbar vorherigen Zustand dieser OCR-Trennstelle wiederherstellen.";
    revert.column_label = "Rücknahme";
    revert.column_title = "Nur der aktuelle Stand kann zurückgenommen werden.";
    revert.endpoint = "/api/hyphenation-revert";
    revert.enabled_field = "can_revert";
    revert.payload_fields = {{"history_id", "history_id"}};
    history.options.checkbox_action = revert;
  }
  built.push_back(std::move(history));

  Page profiles{"ocr-quellenprofile.html", "OCR: Quellenprofile", {}, query_rows(con, PROFILE_SQL), {}};
  profiles.columns = {{"profile_key", "Profil"},
                      {"documents", "PDFs"},
                      {"joined", "Verbunden"},
                      {"unresolved", "Ungeklärt"},
                      {"first_processed", "Erste Verarbeitung"},
                      {"last_processed", "Letzte Verarbeitung"},
                      {"dictionary_version", "Wörterbuch"},
                      {"profile_version", "Profilversion"}};
  profiles.options.intro =
      "Quellenprofile sind quellenabhängige OCR-Regeln. Sie berücksichtigen, dass verschiedene PDF-Erzeuger typische "
      "Zeilenumbrüche, Trennungen und Erkennungsfehler unterschiedlich hinterlassen. Die Tabelle zeigt, welches "
      "Profil wie viele PDFs verarbeitet hat.";
  built.push_back(std::move(profiles));

  Page logical{"logische-hinweise-intern.html", "Interne logische Hinweise", {}, query_rows(con, LOGICAL_SQL), {}};
  logical.columns = {{"session_date", "Datum"},     {"session_label", "Sitzung"},  {"mandant", "Mandant"},
                     {"committee", "Gremium"},      {"category", "Kategorie"},     {"summary", "Zusammenfassung"},
                     {"full_problem", "Erläuterung"}, {"document", "Dokument"},   {"match_text", "Fundstelle"},
                     {"detected_at", "Geprüft"}};
  built.push_back(std::move(logical));

  Page deadlines{"fristenpruefung.html", "Fristenprüfung", {}, query_rows(con, DEADLINE_SQL), {}};
  deadlines.columns = {{"session_date", "Sitzungsdatum"}, {"session_label", "Sitzung"}, {"mandant", "Mandant"},
                       {"committee", "Gremium"},          {"document", "Dokument"},     {"rule_name", "Regel"},
                       {"phrase", "Fristtext"},           {"anchor_date", "Bezug"},     {"explicit_date", "Genanntes Datum"},
                       {"computed_date", "Berechnet"},    {"status", "Prüfung"},        {"note", "Begründung"},
                       {"context", "Kontext"},            {"checked_at", "Geprüft"}};
  built.push_back(std::move(deadlines));

  // Without the version file a half-rewritten folder never passes as current.
  std::error_code ec;
  fs::remove(folder / UNLINKED_REPORT_VERSION_FILE, ec);
  std::vector<UnlinkedIndexEntry> entries;
  for (Page& page : built) {
    page.options.generated_at = stamp;
    write_page(folder, page);
    // Appended in the order of built, which the fixed positions below rely on.
    entries.push_back({page.file, page.title, static_cast<std::int64_t>(page.rows.size())});
  }
  // Written after the pages, so that a new index does not link to a page still to be written.
  pages::write_file(folder / "index.html", render_unlinked_index(stamp, entries));
  // Must stay the last write: unlinked_reports_current takes this file as the sign of a complete
  // build, so a build that stops earlier has not yet marked the folder as current.
  pages::write_file(folder / UNLINKED_REPORT_VERSION_FILE, UNLINKED_REPORT_VERSION);

  UnlinkedReportsResult result;
  result.output = folder / "index.html";
  // The positions follow the order of the push_back calls above. A page inserted in front of
  // another shifts all later ones, so these seven assignments must be adjusted with it.
  result.joined_words = entries[0].rows;
  result.unresolved_words = entries[1].rows;
  result.uppercase_hyphenated_words = entries[2].rows;
  result.decision_history = entries[3].rows;
  result.profiles = entries[4].rows;
  result.logical_notices = entries[5].rows;
  result.deadline_checks = entries[6].rows;
  return result;
}

}  // namespace quorvia::scan
