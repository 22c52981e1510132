// The subject evaluation page: the stored evaluation of one entity turned into the German intro
// sections (state, summary, development, issues, metrics, basis) over the table of its documents.
// Metrics are shown in their stored order, so the JSON is read with key order kept and a stored
// fraction stays a fraction even when it has no decimals.

#include "pages/subject_evaluation_reports.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "analysis/document_evaluations/document_evaluations.h"
#include "pages/planning_reports.h"
#include "pages/report_kit.h"
#include "pages/table_page.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"

namespace quorvia::pages {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace subject_evaluation {

namespace {

// An empty result means the key is unknown; the two label functions below test for that and fall
// back differently. The returned view points into the constant table, so it stays valid.
std::string_view metric_label(std::string_view key) {
  for (const auto& [known, label] : METRIC_LABELS)
    if (known == key) return label;
  return {};
}

// Like Python's str.capitalize: the first letter upper case, every other letter lower case.
std::string capitalized(std::string_view value) {
  // Decoded to code points first, so that a first letter of several bytes, such as "ä", is cut off
  // whole and not in the middle of its UTF-8 sequence.
  const std::u32string chars = text::to_u32(value);
  if (chars.empty()) return {};
  return text::upper(text::to_u8(chars.front())) + text::lower(text::to_u8(chars.substr(1)));
}

// Label of a metric at the top level. A known key takes its table label; any other is made
// readable, so "open_items" becomes "Open items".
std::string top_label(const std::string& key) {
  if (auto label = metric_label(key); !label.empty()) return std::string(label);
  return capitalized(text::replace_all(key, "_", " "));
}

// Label of a member inside a metric's object. Unlike at the top level, an unknown key is shown
// exactly as stored.
std::string member_label(const std::string& key) {
  if (auto label = metric_label(key); !label.empty()) return std::string(label);
  return key;
}

// Puts one object on one line: {"case": "A", "percent": 50} gives "Akte: A, Bestandsabdeckung:
// 50". The percent sign is not added here; metric_lines adds it for top-level metrics only.
std::string members_text(const Json& object) {
  std::vector<std::string> parts;
  for (const auto& [key, value] : object.items()) parts.push_back(member_label(key) + ": " + format_value(value));
  return text::join(parts, ", ");
}

// Rounds to two decimals, then rebuilds the digits in German form: -1234567.891 is printed as
// "-1234567.89" and returned as "-1.234.567,89".
std::string fraction_text(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string digits = buffer;
  std::string sign;
  // The sign has to come off before the grouping, which counts characters: "-123" would otherwise
  // have three characters left after the minus and turn into "-.123".
  if (!digits.empty() && digits.front() == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  const auto point = digits.find('.');
  std::string whole = digits.substr(0, point);
  const std::string decimals = point == std::string::npos ? "00" : digits.substr(point + 1);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A dot goes before a digit when the number of digits from there to the end is a multiple of
    // three. For "1234567" that holds at i = 1 (six left) and i = 4 (three left). The test i > 0
    // keeps "123" from starting with a dot.
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += '.';
    grouped += whole[i];
  }
  return sign + grouped + "," + decimals;
}

}  // namespace

// The order of the number checks matters. Floats come first, so a stored 1.0 shows as "1,00" while
// 1 shows as "1". Unsigned comes before integer because is_number_integer is also true for
// unsigned values, and those above the signed range would not survive the conversion to int64.
std::string format_value(const Json& value) {
  if (value.is_null()) return "-";
  if (value.is_boolean()) return value.get<bool>() ? "ja" : "nein";
  if (value.is_number_float()) return fraction_text(value.get<double>());
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_string()) {
    const auto& stored = value.get_ref<const std::string&>();
    return stored.empty() ? "-" : stored;
  }
  if (value.is_array()) {
    if (value.empty()) return "-";
    std::vector<std::string> parts;
    // Recursion flattens nested lists: [1, [2, 3]] reads "1, 2, 3". An object inside a list comes
    // out as JSON text through the last line of this function.
    for (const auto& item : value) parts.push_back(format_value(item));
    return text::join(parts, ", ");
  }
  // Objects end up here as compact JSON with umlauts left as they are. The replace handler
  // substitutes invalid UTF-8 where the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A metric takes one of three shapes: an object becomes a heading with an indented line for each
// member, a list of objects a heading with a line for each item, and any other value a single
// "label: value" line. Input that is not an object gives no lines, and the report then leaves the
// section out.
std::vector<std::string> metric_lines(const Json& metrics) {
  std::vector<std::string> lines;
  if (!metrics.is_object()) return lines;
  for (const auto& [key, value] : metrics.items()) {
    const std::string label = top_label(key);
    if (value.is_object()) {
      lines.push_back(label + ":");
      // A member that is itself an object is taken as the values of one document, its key naming
      // the document: {"documents": {"12": {"percent": 5}}} gives "Erkannte Werte je Dokument:"
      // and below it "  Dokument 12: Bestandsabdeckung: 5". Other members show their key
      // unchanged.
      for (const auto& [member, member_value] : value.items()) {
        if (member_value.is_object())
          lines.push_back("  Dokument " + member + ": " + members_text(member_value));
        else
          lines.push_back("  " + member + ": " + format_value(member_value));
      }
      continue;
    }
    // std::all_of is true for an empty list, so emptiness is tested separately; without that an
    // empty list would print a bare heading instead of "-". A list mixing objects with other
    // values goes to format_value.
    const bool object_list =
        value.is_array() && !value.empty() &&
        std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_object(); });
    if (object_list) {
      lines.push_back(label + ":");
      for (const auto& item : value) lines.push_back("  " + members_text(item));
      continue;
    }
    std::string line = label + ": " + format_value(value);
    // Null and "" are already shown as "-", and this check keeps them from becoming "- %". A
    // stored 87.5 under "percent" ends as "87,50 %".
    const bool empty = value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
    if ((key == "percent" || key == "lowest_similarity") && !empty) line += " %";
    lines.push_back(std::move(line));
  }
  return lines;
}

Json read_metrics(std::string_view metrics_json) {
  // With exceptions switched off, broken or empty text yields a discarded value, which the next
  // line turns into an empty object along with valid JSON of another type.
  Json parsed = Json::parse(metrics_json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

}  // namespace subject_evaluation

namespace {

// The stored text as it is: the cell text would fold line breaks and runs of blanks, which
// carry the issue lines, the metrics JSON and the entity key.
std::string raw_text(const Json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return {};
  // A value stored as a number or other type still gives text, by way of the cell formatting.
  return it->is_string() ? it->get<std::string>() : cell_text(*it);
}

// Stripping comes before the test, so a field holding only blanks also shows as "-".
std::string or_dash(const Json& record, std::string_view key) {
  std::string value = text::strip(field_text(record, key));
  return value.empty() ? "-" : value;
}

// A category without a label is returned as it stands, so the page still names its register.
std::string category_label(std::string_view category) {
  for (const auto& [key, label] : subject_evaluation::CATEGORY_LABELS)
    if (key == category) return std::string(label);
  return std::string(category);
}

// The register key becomes a folder name, so only a plain name is taken.
bool is_plain_name(std::string_view value) {
  // Dots and slashes are refused along with everything else outside the ASCII set below, so the
  // value stays one single folder level under SUBJECT_EVALUATION_DIR.
  if (value.empty() || value.size() > 64) return false;
  for (char c : value)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

// The stored count may be a number or a numeric string. When it is missing, unreadable, zero or
// negative, the number of listed rows stands in: a stored "12" gives 12, a stored 0 with three
// rows gives 3.
std::string document_count_text(const Json& evaluation, std::size_t rows) {
  auto it = evaluation.find("document_count");
  std::int64_t count = 0;
  if (it != evaluation.end()) {
    if (it->is_number_integer()) count = it->get<std::int64_t>();
    else if (it->is_string()) count = text::parse_int(text::strip(it->get<std::string>())).value_or(0);
  }
  return std::to_string(count > 0 ? count : static_cast<std::int64_t>(rows));
}

std::string lines_text(const std::vector<std::string>& lines) { return text::join(lines, "\n"); }

}  // namespace

fs::path build_subject_evaluation_report(portal::Connection& con, const fs::path& project_root,
                                         std::string_view category, std::int64_t document_id,
                                         std::string_view generated_at) {
  // Checked first because the category goes into both queries and into the page's folder path.
  if (!is_plain_name(category)) throw UserError("Unbekannte Dokumentgruppe.");
  const Json evaluation = analysis::query_document_evaluation(con, category, document_id);
  if (!evaluation.is_object() || evaluation.empty())
    throw UserError("Für das ausgewählte Dokument liegt noch keine Fachbewertung vor.");

  Rows rows;
  // The chosen document only leads to the evaluation; the evaluation's entity key then fetches the
  // documents for the table.
  for (auto& row : analysis::query_subject_evaluation_documents(con, category, raw_text(evaluation, "entity_key")))
    rows.push_back(std::move(row));
  std::string label = text::strip(field_text(evaluation, "entity_label"));
  if (label.empty()) label = "Fachbewertung";

  const fs::path page_dir = project_root / SUBJECT_EVALUATION_DIR / std::string(category);
  // The link is stored in the row under the same key that row_url_field names below; the two must
  // stay equal.
  for (auto& row : rows) row["viewer_link"] = document_viewer_link(project_root, page_dir, row);

  std::vector<std::string> issues;
  // Each stored line is one issue. Blank lines are dropped, so text made only of them counts as no
  // issues and gets the standard sentence.
  for (const auto& line : text::splitlines(raw_text(evaluation, "issues"))) {
    std::string clean = text::strip(line);
    if (!clean.empty()) issues.push_back("• " + clean);
  }
  const auto metrics = subject_evaluation::metric_lines(
      subject_evaluation::read_metrics(raw_text(evaluation, "metrics_json")));
  const std::string summary = text::strip(raw_text(evaluation, "summary"));
  const std::string development = text::strip(raw_text(evaluation, "development"));

  TablePageOptions options;
  options.generated_at = std::string(generated_at);
  options.intro =
      "Automatisch erzeugte Such- und Prüfhilfe. Wichtige Aussagen müssen am verknüpften Originaldokument geprüft "
      "werden.";
  options.intro_sections.emplace_back(
      "Bewertungsstand", lines_text({"Fachregister: " + category_label(category),
                                     "Bewertung: " + or_dash(evaluation, "status"),
                                     "Verfahrensstand: " + or_dash(evaluation, "stage"),
                                     "Mandant: " + or_dash(evaluation, "mandant"),
                                     "Dokumente: " + document_count_text(evaluation, rows.size()),
                                     "Bestandsabdeckung: " + or_dash(evaluation, "coverage")}));
  options.intro_sections.emplace_back("Zusammenfassung", summary.empty() ? "Keine Zusammenfassung gespeichert." : summary);
  options.intro_sections.emplace_back("Entwicklung", development.empty() ? "Keine Entwicklung gespeichert." : development);
  options.intro_sections.emplace_back(
      "Prüfhinweise", issues.empty() ? "Keine rechnerischen oder strukturellen Widersprüche erkannt." : lines_text(issues));
  // Unlike the sections above, this one has no placeholder text and disappears when there are no
  // metrics.
  if (!metrics.empty()) options.intro_sections.emplace_back("Kennzahlen und erkannte Merkmale", lines_text(metrics));
  options.intro_sections.emplace_back(
      "Prüfgrundlage",
      lines_text({"Die Bewertung wurde vollständig lokal und regelbasiert erzeugt; es wurde keine Online-KI verwendet.",
                  "Auswertungsstand: " + or_dash(evaluation, "evaluated_at"),
                  "Regelversion: " + or_dash(evaluation, "evaluator_version")}));
  options.cell_title_fields = {{"subject_title", "subject_title"}, {"document_title", "document_title"}};
  options.row_url_field = "viewer_link";

  const Columns columns = {{"publication_date", "Veröffentlicht"}, {"session_date", "Sitzungstag"},
                           {"subject_title", "Thema"},             {"subtype", "Unterart"},
                           {"stage", "Verfahrensstand"},           {"component", "Aktenbestandteil"},
                           {"document_title", "Dokument"},         {"filename", "Datei"},
                           {"committee", "Gremium"},               {"session_label", "Sitzung"},
                           {"status", "Datenstatus"}};
  // The name depends on the entity key alone, so building from another document of the same entity
  // and category writes the same file again. Hashing also keeps characters of the key that file
  // names cannot hold out of the path.
  const fs::path page =
      page_dir / (short_digest({raw_text(evaluation, "entity_key")}, "", 24) + ".html");
  write_file(page, render_sortable_table_page("Fachbewertung: " + label, columns, rows, options));
  return fs::absolute(page).lexically_normal();
}

}  // namespace quorvia::pages
