/*
 * Checks the evaluation page for a subject register, from single values up to the written HTML.
 * The first two tests cover formatting: format_value for one value, read_metrics and metric_lines
 * for the stored metrics. The page tests fill a temporary project through the fixture, commit, and
 * call build_subject_evaluation_report on a separate read-only connection. They then read the HTML
 * back, compare its sections as plain text and parse the table data embedded in it.
 */
#include "pages/subject_evaluation_reports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "pages/report_kit.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"

namespace quorvia::pages {
namespace {

namespace fs = std::filesystem;
namespace se = subject_evaluation;
using Json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

// Binary mode keeps line ends as they were written, so the comparisons see the exact bytes of the
// page.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The body of one intro section, line breaks as "\n".
std::string section(const std::string& html, const std::string& heading) {
  // The heading and the paragraph tag must follow each other directly. A missing section returns a
  // marker text, so a comparison fails with a readable message instead of cutting at a wrong
  // place.
  const std::string open = "<section><h2>" + heading + "</h2><p>";
  const auto start = html.find(open);
  if (start == std::string::npos) return "<fehlt>";
  const auto begin = start + open.size();
  return text::replace_all(html.substr(begin, html.find("</p></section>", begin) - begin), "<br>\n", "\n");
}

// Decimal numbers get two places, a comma and dots between thousands: 1234.5 becomes "1.234,50".
// Integers stay as they are, without grouping, up to the largest unsigned 64-bit value. Null,
// empty text and empty lists become a dash, as does a null inside a list. Text is passed through
// unescaped.
TEST(SubjectEvaluationFormat, Values) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"true", "ja"},          {"false", "nein"},           {"0.5", "0,50"},
      {"2.0", "2,00"},         {"1234.5", "1.234,50"},      {"-1234567.891", "-1.234.567,89"},
      {"0.004", "0,00"},       {"83", "83"},                {"-7", "-7"},
      {"null", "-"},           {"\"\"", "-"},               {"[]", "-"},
      {"[1, 0.5, \"a\", null]", "1, 0,50, a, -"}, {"\"Text <b>\"", "Text <b>"}, {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(se::format_value(Json::parse(json)), expected) << json;
}

// Known names get German labels; others have underscores turned into spaces and just the first
// letter capital, so "ÄNDERUNG_neu" becomes "Änderung neu", umlaut included. The per-cent sign is
// added to top-level percentages that have a value. Nested groups become a heading with indented
// lines.
TEST(SubjectEvaluationFormat, MetricLines) {
  struct Case {
    std::string metrics;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {R"({"percent":83,"lowest_similarity":null,"foo_bar":0.5,"flag":true})",
       {"Bestandsabdeckung: 83 %", "Geringste Wortüberdeckung: -", "Foo bar: 0,50", "Flag: ja"}},
      // Stored order, not sorted; empty values without the per-cent sign.
      {R"({"zeta":1,"percent":"","lowest_similarity":12.5,"ÄNDERUNG_neu":"x","missing":[]})",
       {"Zeta: 1", "Bestandsabdeckung: -", "Geringste Wortüberdeckung: 12,50 %", "Änderung neu: x",
        "Im Bestand fehlend: -"}},
      {R"({"case_coverages":{"k|1":{"percent":50,"missing":["Abwägung","Beschluss"],"other_key":true},"k2":3}})",
       {"Verfahrensakten:", "  Dokument k|1: Bestandsabdeckung: 50, Im Bestand fehlend: Abwägung, Beschluss, other_key: ja",
        "  k2: 3"}},
      {R"({"documents":[{"case":"A","last_date":"2024-01-01"},{"x_y":1}],"sections":[{"a":1},2]})",
       {"Erkannte Werte je Dokument:", "  Akte: A, Letzter Stand: 2024-01-01", "  x_y: 1",
        "Erkannte Paragraphen: {\"a\":1}, 2"}},
      {R"({"checks":{}})", {"Geprüfte Rechenbeziehungen:"}},
  };
  for (const auto& c : cases) EXPECT_EQ(se::metric_lines(se::read_metrics(c.metrics)), c.lines) << c.metrics;

  // Broken JSON and valid JSON that is not an object both give an empty object, so metric_lines
  // does not have to tell the two apart.
  for (std::string_view unreadable : {"", "   ", "kein JSON", "[1, 2]", "null", "83", "{\"a\":"})
    EXPECT_EQ(se::read_metrics(unreadable), Json::object()) << unreadable;
}

// Works in a temporary project with one writing connection. Tests insert through the helpers and
// then take a second, read-only connection from reader() for the page.
class SubjectEvaluationPage : public ::testing::Test {
 protected:
  void SetUp() override { con_ = std::make_unique<portal::Connection>(project_.connect()); }

  // Creates a document with what the page needs around it: a session, the appearance that ties the
  // two together, a classification and the link to the evaluated entity. Document and session
  // share the same id. The id must be a single digit from 1 to 9, because it is appended to
  // "2024-01-0" to form a date.
  void add_document(std::int64_t id, const std::string& category, const std::string& entity_key,
                    const std::string& stored_file = {}) {
    const long long key = id;
    std::string local_path;
    // With a file name, a stub file is placed in the project and its relative path is stored.
    // Without one, local_path is null and the document counts as not stored.
    if (!stored_file.empty()) {
      local_path = "data/documents/" + stored_file;
      fs::create_directories(project_.path(local_path).parent_path());
      std::ofstream(project_.path(local_path)) << "%PDF-1.4\n";
    }
    con_->execute("INSERT INTO documents (id, url, title, filename, local_path, publication_date, first_seen_at, "
                  "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, 't', 't')",
                  {key, "u" + std::to_string(id), "Dokument " + std::to_string(id), "d" + std::to_string(id) + ".pdf",
                   local_path.empty() ? portal::Value() : portal::Value(local_path),
                   "2024-01-0" + std::to_string(id)});
    con_->execute("INSERT INTO sessions (id, url, mandant, committee, session_date, first_seen_at, last_seen_at) "
                  "VALUES (?, ?, 'Gemeinde Ostrel', 'Rat', '2024-03-01', 't', 't')",
                  {key, "s" + std::to_string(id)});
    con_->execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, url, first_seen_at, "
                  "last_seen_at) VALUES (?, ?, ?, 'x', 't', 't')",
                  {"a" + std::to_string(id), key, key});
    con_->execute("INSERT INTO document_subject_classifications VALUES (?, ?, 'Hauptsatzung', 'Beschlossen', "
                  "'Hauptsatzung <neu>', '', 'hash', '5', 't')",
                  {key, category});
    con_->execute("INSERT INTO subject_document_evaluation_links VALUES (?, ?, ?)", {key, category, entity_key});
  }

  // Stage and development are stored empty, so pages show their substitute texts for both. The
  // other arguments let a test choose between stored and missing values.
  void add_evaluation(const std::string& category, const std::string& entity_key, const std::string& label,
                      const std::string& issues, const std::string& metrics, long long document_count,
                      const std::string& summary = "", const std::string& coverage = "") {
    con_->execute("INSERT INTO subject_entity_evaluations (category, entity_key, entity_label, mandant, stage, status, "
                  "summary, development, issues, coverage, metrics_json, document_count, source_hash, "
                  "evaluator_version, evaluated_at) VALUES (?, ?, ?, 'Gemeinde Ostrel', '', 'Prüfen', ?, '', ?, ?, "
                  "?, ?, 'h', '1', '2026-03-01T10:00:00+01:00')",
                  {category, entity_key, label, summary, issues, coverage, metrics, document_count});
  }

  // The commit has to come first: another SQLite connection does not see rows of an open
  // transaction. Rows added after this call need a further commit.
  portal::Connection reader() {
    con_->commit();
    return open_read_only(portal::DB_PATH());
  }

  // Members are destroyed in reverse order, so the connection closes before the project it belongs
  // to goes away.
  test_support::TempProject project_;
  std::unique_ptr<portal::Connection> con_;
};

// Three documents belong to one entity: the first has a file, the second has none, and the third
// has a file but is excluded by an override. The page is requested through document 2 and must
// still cover the whole entity.
TEST_F(SubjectEvaluationPage, SectionsRowsAndViewerLinks) {
  const std::string entity = "statute|hauptsatzung  ostrel";
  add_document(1, "statutes", entity, "Haupt satzung.pdf");
  add_document(2, "statutes", entity);
  add_document(3, "statutes", entity, "ausgeblendet.pdf");
  con_->execute("INSERT INTO document_subject_overrides (document_id, category, excluded, updated_at) "
                "VALUES (3, 'statutes', 1, 't')");
  add_evaluation("statutes", entity, "Hauptsatzung <Ostrel>", "Erster Hinweis\n\n  Zweiter Hinweis  \n\nDritter\n",
                 R"({"percent":83,"lowest_similarity":null,"foo_bar":0.5,"flag":true})", 0, "Zwei Fassungen.\nNeu.");
  auto con = reader();

  const auto page = build_subject_evaluation_report(con, project_.root(), "statutes", 2, "2026-03-14T09:05:27+01:00");
  // The file name is the first 24 hex digits of the SHA-256 of the entity key, and the folder is
  // the category. The name does not depend on which document was asked for.
  EXPECT_EQ(page, project_.path("cache/subject_evaluations/statutes/" + text::sha256_hex(entity).substr(0, 24) +
                                ".html"));
  const std::string html = read_text(page);
  EXPECT_NE(html.find("<title>Fachbewertung: Hauptsatzung &lt;Ostrel&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("<p class=\"intro\">Automatisch erzeugte Such- und Prüfhilfe. Wichtige Aussagen müssen am "
                      "verknüpften Originaldokument geprüft werden.</p>"),
            std::string::npos);
  // The stored document count is 0, so the number of listed documents, 2, is shown instead.
  // Coverage is read from its own column, which is empty here; the 83 in the metrics does not fill
  // it.
  EXPECT_EQ(section(html, "Bewertungsstand"),
            "Fachregister: Satzungen\nBewertung: Prüfen\nVerfahrensstand: -\nMandant: Gemeinde Ostrel\n"
            "Dokumente: 2\nBestandsabdeckung: -");
  EXPECT_EQ(section(html, "Zusammenfassung"), "Zwei Fassungen.\nNeu.");
  EXPECT_EQ(section(html, "Entwicklung"), "Keine Entwicklung gespeichert.");
  // Issues are stored as lines of text. Blank lines are dropped, the rest is trimmed and given a
  // bullet.
  EXPECT_EQ(section(html, "Prüfhinweise"), "• Erster Hinweis\n• Zweiter Hinweis\n• Dritter");
  EXPECT_EQ(section(html, "Kennzahlen und erkannte Merkmale"),
            "Bestandsabdeckung: 83 %\nGeringste Wortüberdeckung: -\nFoo bar: 0,50\nFlag: ja");
  EXPECT_EQ(section(html, "Prüfgrundlage"),
            "Die Bewertung wurde vollständig lokal und regelbasiert erzeugt; es wurde keine Online-KI verwendet.\n"
            "Auswertungsstand: 2026-03-01T10:00:00+01:00\nRegelversion: 1");
  EXPECT_LT(html.find("<h2>Prüfhinweise</h2>"), html.find("<h2>Kennzahlen und erkannte Merkmale</h2>"));

  std::vector<std::string> addresses;
  const std::string open = "<script type=\"application/json\" id=\"table-data\">";
  const auto begin = html.find(open) + open.size();
  // The table rows are embedded as JSON, which ends at the next closing script tag. The names
  // starting with \x01 hold additions to a row, such as its link and title texts.
  for (const auto& row : Json::parse(html.substr(begin, html.find("</script>", begin) - begin))) {
    addresses.push_back(row.value("\x01url", std::string()));
    EXPECT_EQ(row["\x01titles"]["subject_title"], "Hauptsatzung <neu>");
  }
  // Two rows remain because document 3 is excluded. Document 1 links to its viewer page, two
  // folders up from the report and down again, while document 2 has no file and so an empty
  // address.
  EXPECT_EQ(addresses, (std::vector<std::string>{"../../planning_reports/documents/1/index.html", ""}));
  // Building the report also created the viewer page, so the link has a target.
  EXPECT_TRUE(fs::exists(project_.path("cache/planning_reports/documents/1/index.html")));
}

// An empty label falls back to the word "Fachbewertung" in the title. The stored count of 5 is
// shown although one document is linked: a count other than 0 takes precedence over the number of
// rows.
TEST_F(SubjectEvaluationPage, EmptyValuesAndUnreadableMetrics) {
  add_document(1, "finance", "f|2024");
  add_evaluation("finance", "f|2024", "", "", "[1, 2]", 5, "", "67 %");
  auto con = reader();
  const std::string html = read_text(build_subject_evaluation_report(con, project_.root(), "finance", 1));
  EXPECT_NE(html.find("<title>Fachbewertung: Fachbewertung</title>"), std::string::npos);
  EXPECT_EQ(section(html, "Bewertungsstand"),
            "Fachregister: Haushalt und Finanzen\nBewertung: Prüfen\nVerfahrensstand: -\nMandant: Gemeinde Ostrel\n"
            "Dokumente: 5\nBestandsabdeckung: 67 %");
  EXPECT_EQ(section(html, "Zusammenfassung"), "Keine Zusammenfassung gespeichert.");
  EXPECT_EQ(section(html, "Prüfhinweise"), "Keine rechnerischen oder strukturellen Widersprüche erkannt.");
  // Metrics that are a list instead of an object count as empty, and the section is then left out,
  // heading included.
  EXPECT_EQ(html.find("Kennzahlen und erkannte Merkmale"), std::string::npos);
}

// The document exists and is classified but has no evaluation, which is reported as a UserError
// with a text for the user.
TEST_F(SubjectEvaluationPage, NoEvaluationOrUnsafeRegisterWritesNothing) {
  add_document(1, "planning", "p|1");
  auto con = reader();
  try {
    build_subject_evaluation_report(con, project_.root(), "planning", 1);
    FAIL();
  } catch (const UserError& error) {
    EXPECT_STREQ(error.what(), "Für das ausgewählte Dokument liegt noch keine Fachbewertung vor.");
  }
  // The category becomes a folder name in the output path, so an empty name or one with a slash
  // could lead to a different folder. Such names are refused.
  for (std::string_view category : {"", "../planning", "a/b"})
    EXPECT_THROW(build_subject_evaluation_report(con, project_.root(), category, 1), UserError) << category;
  // Checked after both kinds of refusal: not even the parent folder of the reports may have been
  // created.
  EXPECT_FALSE(fs::exists(project_.path("cache/subject_evaluations")));
}

}  // namespace
}  // namespace quorvia::pages
