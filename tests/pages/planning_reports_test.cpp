/*
 * Checks the planning report pages from the outside: each page test seeds a temporary project,
 * calls a builder and inspects the HTML written to disk. Rows go in through the fixture's writable
 * connection, and reader() commits them before handing the builders a separate read-only
 * connection, so seeding has to come before that call. The builders return the path of the page,
 * and the tests compare its text or parse the JSON blocks embedded in it. The map tests feed small
 * boundary collections through the same path, and two of them open the page in a browser to
 * compare the drawn coordinates.
 */
#include "pages/planning_reports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>

#include "pages/report_kit.h"
#include "portal/common/errors.h"
#include "portal/common/resources.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "support/browser.h"
#include "support/temp_project.h"

namespace quorvia::pages {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::TempProject;

// Binary mode keeps the bytes as they were written, so the UTF-8 text of a page can be compared
// directly. A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // next step of a test finds the complete file.
  std::ofstream(path, std::ios::binary) << content;
}

// The JSON block of a page by its element id.
Json data_block(const std::string& html, const std::string& id) {
  const std::string open = "<script type=\"application/json\" id=\"" + id + "\">";
  const auto start = html.find(open);
  // An absent block yields JSON null instead of an exception. Iterating null gives no items, so
  // row_addresses returns an empty list in that case.
  if (start == std::string::npos) return nullptr;
  const auto begin = start + open.size();
  // The block ends at the first closing script tag after its start. A page that left such a tag
  // unescaped inside the data would cut the JSON short here, and the parse would throw.
  return Json::parse(html.substr(begin, html.find("</script>", begin) - begin));
}

// The double-click address of each table row ("" without one).
std::vector<std::string> row_addresses(const std::string& html) {
  std::vector<std::string> out;
  // The key starts with the control character 0x01. The hex escape ends before the "u", which is
  // no hex digit, so the key is that character followed by "url".
  for (const auto& row : data_block(html, "table-data")) out.push_back(row.value("\x01url", std::string()));
  return out;
}

// Shared base of the page tests, and of the map tests through PlanningMap. It owns the project and
// the writable connection; the helpers insert rows with fixed texts wherever a test does not need
// to vary them.
class PlanningReports : public ::testing::Test {
 protected:
  void SetUp() override { con_ = std::make_unique<portal::Connection>(project_.connect()); }

  // A planning document of a procedure, shown in one session of `mandant`; with `stored_file`
  // the file is created below data/documents.
  void add_document(std::int64_t id, const std::string& case_key, const std::string& case_label,
                    const std::string& component, const std::string& mandant, const std::string& stored_file = {},
                    const std::string& title = "Unterlage") {
    // One number serves as document id and session id and also forms the appearance key and the
    // URLs, so a test has to use a fresh id for each document it adds.
    const long long key = id;
    // Without a stored file the path stays empty and is bound as NULL below, which gives a
    // document known to the database but not present on disk.
    const std::string local_path = stored_file.empty() ? std::string() : "data/documents/" + stored_file;
    if (!stored_file.empty()) write_text(project_.path(local_path), "%PDF-1.4\n");
    // The month is 1 + id % 9, which stays a single digit: id 1 gives 2024-02-01 and id 5 gives
    // 2024-06-01. Ids 1 to 8 therefore ascend by date, while id 9 wraps to January.
    con_->execute("INSERT INTO documents (id, url, title, filename, local_path, publication_date, first_seen_at, "
                  "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, 't', 't')",
                  {key, "u" + std::to_string(id), title, "d" + std::to_string(id) + ".pdf",
                   local_path.empty() ? portal::Value() : portal::Value(local_path),
                   "2024-0" + std::to_string(1 + id % 9) + "-01"});
    // The mandant is stored with the session, not with the document or the procedure. An empty
    // string here produces a procedure without a mandant.
    con_->execute("INSERT INTO sessions (id, url, mandant, committee, session_date, first_seen_at, last_seen_at) "
                  "VALUES (?, ?, ?, 'Bauausschuss', '2024-03-01', 't', 't')",
                  {key, "s" + std::to_string(id), mandant});
    // The appearance joins the document to its session and so carries the mandant over to the
    // document.
    con_->execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, url, first_seen_at, "
                  "last_seen_at) VALUES (?, ?, ?, 'x', 't', 't')",
                  {"a" + std::to_string(id), key, key});
    con_->execute("INSERT INTO document_subject_classifications VALUES (?, 'planning', 'Bebauungsplan', 'Entwurf', ?, "
                  "'', 'hash', '5', 't')",
                  {key, case_label + " " + component});
    // The case key groups documents into one procedure, and the component decides which document
    // group they count for in the coverage.
    con_->execute("INSERT INTO planning_document_cases VALUES (?, ?, ?, ?, 't')", {key, case_key, case_label, component});
  }

  void add_evaluation(const std::string& entity_key, const std::vector<std::int64_t>& documents,
                      const std::string& issues, const std::string& summary = "Akte im Aufbau.") {
    // Coverage '67 %' and document count 2 are fixed here whatever documents are linked. Tests
    // that expect other figures, such as 0 % or 17 %, thereby show that the pages work these out
    // from the documents themselves.
    con_->execute("INSERT INTO subject_entity_evaluations (category, entity_key, entity_label, mandant, stage, status, "
                  "summary, development, issues, coverage, metrics_json, document_count, source_hash, "
                  "evaluator_version, evaluated_at) VALUES ('planning', ?, 'B-Plan', 'Gemeinde Ostrel', 'Entwurf', "
                  "'Prüfen', ?, 'Seit 2024.', ?, '67 %', '{}', 2, 'h', '1', 't')",
                  {entity_key, summary, issues});
    // The evaluation reaches a procedure through these document links. Its entity key need not
    // equal the case key: the tests pair "e1" with "k1", for example.
    for (auto id : documents)
      con_->execute("INSERT INTO subject_document_evaluation_links VALUES (?, 'planning', ?)",
                    {static_cast<long long>(id), entity_key});
  }

  // The desktop's read-only connection on the project database.
  portal::Connection reader() {
    // A second connection does not see uncommitted rows, so without this commit the builders would
    // work on a database lacking the seeded documents.
    con_->commit();
    return open_read_only(portal::DB_PATH());
  }

  // Members are destroyed in reverse order of declaration, so the connection is closed before the
  // project goes away. Swapping the two would reverse that.
  TempProject project_;
  std::unique_ptr<portal::Connection> con_;
};

TEST_F(PlanningReports, ViewerPageEncodesTheStoredFileAndEscapesTheTitle) {
  write_text(project_.path("data/documents/Ä b.pdf"), "%PDF-1.4\n");
  // The blanks around the path test that it is trimmed, and the empty subject title tests that the
  // page moves on to the "document" text.
  const Json row = {{"document_id", 12}, {"local_path", " data/documents/Ä b.pdf "},
                    {"subject_title", ""}, {"document", "Begründung <Entwurf> \"A\""}};
  const auto page = local_document_viewer_path(project_.root(), row);
  ASSERT_TRUE(page);
  EXPECT_EQ(*page, project_.path("cache/planning_reports/documents/12/index.html"));
  const std::string html = read_text(*page);
  // The page lies four directories below the project root (cache, planning_reports, documents,
  // 12), hence four steps up. "Ä" is the UTF-8 pair C3 84 and the blank becomes %20, so the
  // address works as a relative URL.
  const std::string address = "../../../../data/documents/%C3%84%20b.pdf";
  EXPECT_NE(html.find("<iframe title=\"PDF-Betrachter\" src=\"" + address + "\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"" + address + "\" target=\"_blank\" rel=\"noopener\">PDF separat öffnen</a>"),
            std::string::npos);
  EXPECT_NE(html.find("<title>Begründung &lt;Entwurf&gt; &quot;A&quot;</title>"), std::string::npos);
  // The raw form must not occur anywhere in the page, which also covers places other than the
  // title element.
  EXPECT_EQ(html.find("<Entwurf>"), std::string::npos);
  EXPECT_NE(html.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(html.find("<link rel=\"icon\" href=\"data:,\">"), std::string::npos);

  // Without a title the file name stands in; an absolute stored path works as well.
  const Json absolute = {{"document_id", "13"}, {"local_path", project_.path("data/documents/Ä b.pdf").string()}};
  const auto second = local_document_viewer_path(project_.root(), absolute);
  ASSERT_TRUE(second);
  EXPECT_NE(read_text(*second).find("<title>Ä b.pdf</title>"), std::string::npos);

  // A stored file that is a link out of the project is none of its documents.
  const fs::path outside = project_.root().string() + "-aussen.pdf";
  write_text(outside, "%PDF-1.4\n");
  fs::create_symlink(outside, project_.path("data/documents/hinaus.pdf"));
  // The destructor deletes the outside file however the test body is left, including an early
  // return from a failed ASSERT.
  struct Remove {
    fs::path file;
    ~Remove() { fs::remove(file); }
  } remove_outside{outside};

  // Rows that must yield neither a page nor a link: a symlink leading outside, an absolute path
  // outside, a missing id, id 0, no path, a blank path and a file that does not exist.
  const std::vector<Json> without = {
      {{"document_id", 17}, {"local_path", "data/documents/hinaus.pdf"}},
      {{"document_id", 18}, {"local_path", outside.string()}},
      {{"local_path", "data/documents/Ä b.pdf"}},
      {{"document_id", 0}, {"local_path", "data/documents/Ä b.pdf"}},
      {{"document_id", 14}},
      {{"document_id", 15}, {"local_path", "   "}},
      {{"document_id", 16}, {"local_path", "data/documents/fehlt.pdf"}},
  };
  for (const auto& row : without) {
    EXPECT_FALSE(local_document_viewer_path(project_.root(), row)) << row.dump();
    EXPECT_EQ(document_viewer_link(project_.root(), project_.root(), row), "") << row.dump();
  }
  // The missing file has to be noticed before anything is created, so not even the directory for
  // document 16 may be left behind.
  EXPECT_FALSE(fs::exists(project_.path("cache/planning_reports/documents/16")));
}

TEST_F(PlanningReports, CaseFileNamesTheMissingGroupsAndTheEvaluation) {
  const std::string key = "gemeinde ostrel|bplan|12";
  // Four of the six document groups are present, and "Sonstige Unterlage" belongs to none of them.
  // The coverage is thus 4 / 6, shown as 67 %. Only document 1 has a file on disk.
  add_document(1, key, "Bebauungsplan Nr. 12", "Planzeichnung", "Gemeinde Ostrel", "plan 1.pdf");
  add_document(2, key, "Bebauungsplan Nr. 12", "Begründung", "Gemeinde Ostrel");
  add_document(3, key, "Bebauungsplan Nr. 12", "Abwägung", "Gemeinde Ostrel");
  add_document(4, key, "Bebauungsplan Nr. 12", "Beschluss", "Gemeinde Ostrel");
  add_document(5, key, "Bebauungsplan Nr. 12", "Sonstige Unterlage", "Gemeinde Ostrel");
  auto con = reader();

  const auto page = build_planning_case_report(con, project_.root(), key, "2026-03-14T09:05:27+01:00");
  // The file name is the first 24 hex digits of the key's SHA-256. The key itself contains blanks
  // and "|" and does not appear in the name.
  EXPECT_EQ(page, project_.path("cache/planning_reports/cases/" + text::sha256_hex(key).substr(0, 24) + ".html"));
  const std::string html = read_text(page);
  // The intro lists the missing groups by name and, since no evaluation was added, closes with the
  // sentence that the evaluation is pending.
  const std::string intro =
      "Dokumentenakte für Gemeinde Ostrel. Bestandsabdeckung: 67 %. Im lokalen Bestand fehlen: Umwelt und "
      "Artenschutz, Beteiligung und Auslegung. Diese Anzeige bewertet den lokalen Aktenbestand, nicht die rechtliche "
      "Vollständigkeit des Verfahrens. Die regelbasierte Bewertung steht noch aus.";
  EXPECT_NE(html.find("<p class=\"intro\">" + intro + "</p>"), std::string::npos) << html.substr(0, 3000);
  EXPECT_NE(html.find("<title>Dokumentenakte: Bebauungsplan Nr. 12</title>"), std::string::npos);
  EXPECT_NE(html.find("Erzeugt: 2026-03-14T09:05:27+01:00"), std::string::npos);
  // Rows in publication order; only the stored document has a viewer page.
  EXPECT_EQ(row_addresses(html),
            (std::vector<std::string>{"../documents/1/index.html", "", "", "", ""}));
  EXPECT_TRUE(fs::exists(project_.path("cache/planning_reports/documents/1/index.html")));
}

TEST_F(PlanningReports, CaseFileIntroEndsWithTheEvaluation) {
  struct Case {
    std::string issues;
    std::string ending;
  };
  // Empty issues turn into the sentence that no contradictions were found, while other issues are
  // quoted after "Prüfhinweise:". Status, summary and development come before either ending.
  const std::vector<Case> cases = {
      {"", "Regelbasierte Bewertung: Prüfen. Akte im Aufbau. Seit 2024. Keine rechnerischen oder strukturellen "
           "Widersprüche erkannt."},
      {"Planzeichnung fehlt.", "Regelbasierte Bewertung: Prüfen. Akte im Aufbau. Seit 2024. Prüfhinweise: "
                               "Planzeichnung fehlt."},
  };
  int id = 0;
  for (const auto& c : cases) {
    // The key uses the number before it is incremented: the first pass pairs "k0" with document 1,
    // the second "k1" with document 2.
    const std::string key = "k" + std::to_string(id);
    add_document(++id, key, "Verfahren " + key, "Anders", "Amt Kelsand");
    add_evaluation("e" + key, {id}, c.issues);
    // Each pass opens its own reader, because the rows just added become visible to the builder
    // through the commit made there.
    auto con = reader();
    const std::string html = read_text(build_planning_case_report(con, project_.root(), key));
    // The component "Anders" matches no group, so all six are missing and the coverage is 0 %,
    // although the stored evaluation says 67 %.
    const std::string all_missing =
        "Bestandsabdeckung: 0 %. Im lokalen Bestand fehlen: Planzeichnung, Begründung, Umwelt und Artenschutz, "
        "Beteiligung und Auslegung, Abwägung, Beschluss.";
    EXPECT_NE(html.find(all_missing), std::string::npos) << c.issues;
    // Including the closing paragraph tag pins the evaluation to the very end of the intro.
    EXPECT_NE(html.find("Verfahrens. " + c.ending + "</p>"), std::string::npos) << c.issues;
  }
}

TEST_F(PlanningReports, CaseFileWithAllGroupsAndWithoutDocuments) {
  int id = 0;
  for (std::string_view component : {"Planzeichnung", "Begründung", "Umwelt und Artenschutz",
                                     "Beteiligung und Auslegung", "Abwägung", "Beschluss"})
    add_document(++id, "voll", "Voll", std::string(component), "Gemeinde Ostrel");
  // A document excluded by an override is no active document of its procedure.
  add_document(++id, "leer", "Leer", "Planzeichnung", "Gemeinde Ostrel");
  // At this point id is 7, the single document of "leer". Excluding it leaves that procedure with
  // rows in the database but no active document.
  con_->execute("INSERT INTO document_subject_overrides (document_id, category, excluded, updated_at) "
                "VALUES (?, 'planning', 1, 't')",
                {static_cast<long long>(id)});
  auto con = reader();
  EXPECT_NE(read_text(build_planning_case_report(con, project_.root(), "voll"))
                .find("Bestandsabdeckung: 100 %. Alle sechs Dokumentgruppen sind im lokalen Bestand vertreten. Diese"),
            std::string::npos);

  const std::string leer = text::sha256_hex("leer").substr(0, 24) + ".html";
  // An emptied procedure and an unknown key have to fail with the same message, so the page does
  // not distinguish the two cases.
  for (std::string_view key : {"leer", "unbekannt"}) {
    try {
      build_planning_case_report(con, project_.root(), key);
      // Reached only if the builder returns normally. An exception of another type is not caught
      // below and fails the test as well.
      FAIL() << key;
    } catch (const UserError& error) {
      EXPECT_STREQ(error.what(), "Für dieses Verfahren wurden keine aktiven Dokumente gefunden.");
    }
  }
  EXPECT_FALSE(fs::exists(project_.path("cache/planning_reports/cases/" + leer)));
}

TEST_F(PlanningReports, DeadlineCalendarPrefersTheNamedDate) {
  add_document(1, "k", "Bebauungsplan Nr. 3", "Beteiligung und Auslegung", "Gemeinde Ostrel", "auslegung.pdf");
  add_document(2, "k", "Bebauungsplan Nr. 3", "Beschluss", "Gemeinde Ostrel");
  // Adds one deadline row. The document number doubles as the session number, which fits because
  // add_document gives both the same id.
  const auto deadline = [&](const std::string& key, std::int64_t document, const portal::Value& named,
                            const portal::Value& computed) {
    con_->execute("INSERT INTO deadline_checks (deadline_key, session_id, document_id, rule_name, phrase, anchor_date, "
                  "explicit_date, computed_date, status, note, context, checked_at) VALUES (?, ?, ?, 'Auslegung', "
                  "'einen Monat', '2024-03-01', ?, ?, 'OK', 'Passt.', 'Der Entwurf liegt <einen Monat> aus.', 't')",
                  {key, static_cast<long long>(document), static_cast<long long>(document), named, computed});
  };
  // Row "a" has both dates and must show the named one, 2024-04-05, not the computed 2024-04-01.
  // Row "b" falls back to its computed date, and row "c" has neither.
  deadline("a", 1, std::string("2024-04-05"), std::string("2024-04-01"));
  deadline("b", 2, portal::Value(), std::string("2024-05-01"));
  deadline("c", 2, portal::Value(), portal::Value());
  auto con = reader();

  const auto page = build_planning_deadline_report(con, project_.root(), "stamp");
  EXPECT_EQ(page, project_.path("cache/planning_reports/fristenkalender.html"));
  const std::string html = read_text(page);
  std::vector<std::string> dates, tips;
  for (const auto& row : data_block(html, "table-data")) {
    dates.push_back(row["deadline_date"].get<std::string>());
    // The tooltip texts of a row sit in a nested object under a key that starts with the control
    // character 0x01. The phrase cell's tooltip is the context sentence, not the short phrase.
    tips.push_back(row["\x01titles"].value("phrase", std::string()));
  }
  // Rows ascend by date with the undated one in front, so index 1 below is row "a", the one whose
  // document has a stored file.
  EXPECT_EQ(dates, (std::vector<std::string>{"", "2024-04-05", "2024-05-01"}));
  EXPECT_EQ(tips[1], "Der Entwurf liegt <einen Monat> aus.");
  // The calendar lies directly in the planning_reports directory, so the viewer address needs no
  // step up, unlike the one in a case file.
  EXPECT_EQ(row_addresses(html), (std::vector<std::string>{"", "documents/1/index.html", ""}));
  EXPECT_NE(html.find("<title>Fristenkalender Bauleitplanung</title>"), std::string::npos);
  EXPECT_NE(html.find("data-key=\"deadline_date\" data-label=\"Fristdatum\""), std::string::npos);
  EXPECT_NE(html.find("Die automatische Prüfung ist ein Such- und Qualitätshinweis und keine Rechtsberatung."),
            std::string::npos);
}

TEST_F(PlanningReports, DeadlineCalendarWithoutDeadlinesIsAnEmptyTable) {
  auto con = reader();
  const std::string html = read_text(build_planning_deadline_report(con, project_.root()));
  EXPECT_TRUE(data_block(html, "table-data").empty());
}

// --- the municipality map ---

Json feature(const Json& properties, const std::string& type, const Json& coordinates) {
  Json out = {{"type", "Feature"}};
  // Null properties and an empty type leave the member out altogether instead of writing null, so
  // tests can build features that lack either part.
  if (!properties.is_null()) out["properties"] = properties;
  if (!type.empty()) out["geometry"] = {{"type", type}, {"coordinates", coordinates}};
  return out;
}

// Adds the boundary file to the shared fixture. Every builder call gets its candidate paths from
// the test, so the results do not depend on the shipped map.
class PlanningMap : public PlanningReports {
 protected:
  fs::path boundary_file(const Json& collection) {
    const fs::path path = project_.path("boundaries.geojson");
    write_text(path, collection.dump());
    return path;
  }
};

TEST_F(PlanningMap, MissingOrUnreadableBoundaryFile) {
  auto con = reader();
  const std::vector<fs::path> nowhere = {project_.path("a.geojson"), project_.path("b.geojson")};
  try {
    // Neither candidate exists yet, which is the case for the readable message to the user.
    build_planning_map_report(con, project_.root(), "", nowhere);
    FAIL();
  } catch (const UserError& error) {
    EXPECT_STREQ(error.what(), "Die lokalen Gemeindegrenzen fehlen.");
  }
  // The first candidate is still missing, so these checks also show that the second one is used.
  // Truncated JSON surfaces as the parser's own exception, whereas valid JSON that is not an
  // object ends in a UserError.
  write_text(project_.path("b.geojson"), "{\"features\": [");
  EXPECT_THROW(build_planning_map_report(con, project_.root(), "", nowhere), nlohmann::json::parse_error);
  write_text(project_.path("b.geojson"), "[1, 2]");
  EXPECT_THROW(build_planning_map_report(con, project_.root(), "", nowhere), UserError);
  EXPECT_FALSE(fs::exists(project_.path("cache/planning_reports/bebauungsplaene-karte.html")));

  // The project's own file comes first, the one beside the program next.
  const auto candidates = municipality_boundary_candidates(project_.root());
  // Stops the test before front() is called on a list that might be empty.
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(candidates.front(), project_.path("assets/maps/amt-ostrel-kelsand-municipalities.geojson"));
}

TEST_F(PlanningMap, FeaturesCarryTheProceduresOfTheirMandant) {
  // Gemeinde Ostrel gets two procedures with three documents in total. Document 3 carries markup
  // in its label to test the embedding, document 4 a mandant without a feature, and document 5 no
  // mandant.
  add_document(1, "k1", "Bebauungsplan Nr. 1", "Planzeichnung", "Gemeinde Ostrel");
  add_document(2, "k1", "Bebauungsplan Nr. 1", "Begründung", "Gemeinde Ostrel");
  add_document(3, "k2", "Bebauungsplan </script><b>x</b>", "Beschluss", "Gemeinde Ostrel");
  add_document(4, "k3", "Nicht auf der Karte", "Beschluss", "Gemeinde Fremd");
  add_document(5, "k4", "Ohne Gemeinde", "Beschluss", "");
  add_evaluation("e1", {1, 2}, "Erster Hinweis\nZweiter Hinweis");
  // Json::array is spelled out for the outer levels because a brace list around a single element
  // can be taken as that element itself, which would lose a nesting level of the polygon.
  const Json square = Json::array({Json::array({{0, 0}, {1, 0}, {1, 1}, {0, 0}})});
  const Json collection = {
      {"type", "FeatureCollection"},
      {"crs", {{"name", "WGS 84"}}},
      {"features",
       {feature({{"mandant", "Gemeinde Ostrel"}, {"short_name", "Ostrel"}, {"area_km2", 12.5}}, "Polygon", square),
        feature({{"mandant", "Gemeinde Leer"}, {"short_name", "Leer \"<x>\""}}, "Polygon", square),
        feature(nullptr, "Polygon", square),
        feature({{"short_name", "Ohne Mandant"}}, "", nullptr),
        "kein Objekt"}}};
  auto con = reader();
  const auto page =
      build_planning_map_report(con, project_.root(), "2026-03-14T09:05:27+01:00", {boundary_file(collection)});
  EXPECT_EQ(page, project_.path("cache/planning_reports/bebauungsplaene-karte.html"));
  const std::string html = read_text(page);
  // The label with the closing script tag must not appear raw, yet parsing the block has to give
  // it back unchanged. Both checks together show that the escaping is reversible.
  EXPECT_EQ(html.find("</script><b>"), std::string::npos);
  const Json data = data_block(html, "map-data");
  // Ends the test if the block is missing, as data_block would then return null. The size check
  // below does the same before the features are indexed, which is unchecked on a const Json.
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["crs"], collection["crs"]);
  const auto& features = data["features"];
  ASSERT_EQ(features.size(), 5u);
  const auto& ostrel = features[0]["properties"];
  EXPECT_EQ(ostrel["area_km2"], 12.5);
  EXPECT_EQ(ostrel["case_count"], 2);
  EXPECT_EQ(ostrel["document_count"], 3);
  ASSERT_EQ(ostrel["cases"].size(), 2u);
  // Indexing by label keeps the test independent of the order in which the procedures are listed.
  std::map<std::string, Json> by_label;
  for (const auto& item : ostrel["cases"]) by_label[item["case_label"].get<std::string>()] = item;
  ASSERT_TRUE(by_label.count("Bebauungsplan Nr. 1"));
  EXPECT_EQ(by_label["Bebauungsplan Nr. 1"]["documents"], 2);
  EXPECT_EQ(by_label["Bebauungsplan Nr. 1"]["evaluation_issues"], "Erster Hinweis\nZweiter Hinweis");
  EXPECT_TRUE(by_label.count("Bebauungsplan </script><b>x</b>"));
  // Feature 1 has a mandant without procedures, feature 2 no properties and feature 3 no mandant.
  // The last two must not pick up document 5, whose mandant is empty, and feature 2 has to be
  // given properties for its counts.
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(features[i]["properties"]["case_count"], 0) << i;
    EXPECT_EQ(features[i]["properties"]["document_count"], 0) << i;
    EXPECT_EQ(features[i]["properties"]["cases"], Json::array()) << i;
  }
  // An entry that is not an object passes through unchanged and keeps its position in the list.
  EXPECT_EQ(features[4], "kein Objekt");
  // Neither a mandant the file lacks nor procedures without a mandant reach the map.
  EXPECT_EQ(html.find("Nicht auf der Karte"), std::string::npos);
  EXPECT_EQ(html.find("Ohne Gemeinde"), std::string::npos);
  EXPECT_NE(html.find("<title>Bauleitplanverfahren nach Gemeinde</title>"), std::string::npos);
  EXPECT_NE(html.find("Erzeugt: 2026-03-14T09:05:27+01:00. Die Karte ordnet lokale Dokumentakten auf Gemeindeebene "
                      "zu. Sie zeigt keine rechtsverbindlichen Geltungsbereiche einzelner Pläne."),
            std::string::npos);
}

TEST_F(PlanningMap, ShippedBoundaryFileHoldsThePortalsMandants) {
  // Reads the real resource, not a test collection. The mandants looked up below need a feature
  // there, since a procedure whose mandant the file lacks does not reach the map.
  const fs::path shipped = portal::source_resource_dir() / MUNICIPALITY_BOUNDARY_FILE;
  const Json collection = Json::parse(read_text(shipped));
  std::vector<std::string> mandants;
  for (const auto& item : collection["features"]) {
    EXPECT_FALSE(item["properties"].value("short_name", std::string()).empty());
    EXPECT_TRUE(item["geometry"]["type"] == "Polygon" || item["geometry"]["type"] == "MultiPolygon");
    mandants.push_back(item["properties"]["mandant"]);
  }
  for (std::string_view mandant : {"Gemeinde Ostrel", "Amt Kelsand"})
    EXPECT_NE(std::find(mandants.begin(), mandants.end(), mandant), mandants.end()) << mandant;
}

// The drawing itself, in headless Chromium.
TEST_F(PlanningMap, BrowserDrawsSelectsAndSaves) {
  add_document(1, "k1", "<b>x</b>", "Planzeichnung", "Gemeinde Ostrel");
  add_evaluation("e1", {1}, "Hinweis <i>1</i>", "Zusammenfassung");
  // Two islands: the outer bounds are x 0..4, y 0..2.
  const Json islands =
      Json::array({Json::array({Json::array({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}})}),
                   Json::array({Json::array({{3, 1}, {4, 1}, {4, 2}, {3, 2}, {3, 1}})})});
  // The square fills the gap between the islands from x 1 to 3, so it adds nothing to the outer
  // bounds.
  const Json square = Json::array({Json::array({{1, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 0}})});
  const Json collection = {
      {"type", "FeatureCollection"},
      {"features",
       {feature({{"mandant", "Gemeinde Ostrel"}, {"short_name", "Ostrel"}}, "Polygon", square),
        feature({{"mandant", "Gemeinde Inseln"}, {"short_name", "Inseln"}}, "MultiPolygon", islands)}}};
  auto con = reader();
  const auto page = build_planning_map_report(con, project_.root(), "", {boundary_file(collection)});

  auto& browser = testing::Browser::shared();
  browser.open(testing::Browser::file_url(page));
  ASSERT_EQ(browser.count("#municipality-map path"), 2);
  const auto paths = browser.execute(
      "return Array.from(document.querySelectorAll('#municipality-map path')).map(p => p.getAttribute('d'));");
  // X 0..4 maps to 30..870, 210 per unit, and y 0..2 maps to 650..30, 310 per unit and flipped
  // because SVG counts downwards. The corner (1, 0) thus becomes 240, 650.
  EXPECT_EQ(paths[0], "M240.0,650.0 L660.0,650.0 L660.0,340.0 L240.0,340.0 L240.0,650.0 Z");
  // Both islands go into one path with two closed subpaths, so the area is a single element to
  // click and select.
  EXPECT_EQ(paths[1], "M30.0,650.0 L240.0,650.0 L240.0,340.0 L30.0,340.0 L30.0,650.0 Z "
                      "M660.0,340.0 L870.0,340.0 L870.0,30.0 L660.0,30.0 L660.0,340.0 Z");
  EXPECT_EQ(browser.attribute("#municipality-map g:nth-child(2) path", "aria-label"), "Inseln");
  // SVG elements have no innerText.
  EXPECT_EQ(browser.execute("return Array.from(document.querySelectorAll('#municipality-map text'))"
                            ".map(t => t.textContent);"),
            nlohmann::json::array({"Ostrel (1)", "Inseln"}));
  // The island label sits at the mean of all ten pairs, closing pairs included: x 1.9, y 0.9.
  EXPECT_EQ(browser.attribute("#municipality-map g:nth-child(2) text", "x"), "429.0");
  EXPECT_EQ(browser.attribute("#municipality-map g:nth-child(2) text", "y"), "371.0");

  browser.click("#municipality-map g:nth-child(1) path");
  EXPECT_EQ(browser.text("#panel-title"), "Ostrel · 1 Verfahren");
  // The label's markup has to show up as literal text, and the next check confirms that no b
  // element was created from it.
  EXPECT_EQ(browser.text("#panel-body strong"), "<b>x</b>");
  EXPECT_FALSE(browser.exists("#panel-body b"));
  // One of six groups is present, so 1 / 6 is shown as 17 %. The document count is 1 as well, not
  // the 2 stored with the evaluation.
  EXPECT_EQ(browser.text("#panel-body .case-meta"), "1 Dokumente · Bestandsabdeckung 17 % · Bewertung Prüfen");
  EXPECT_EQ(browser.attribute("#panel-body .case-meta", "title"), "Zusammenfassung\nSeit 2024.\nHinweis <i>1</i>");
  EXPECT_EQ(browser.count("#municipality-map path.selected"), 1);

  // The middle of the islands' bounding box is sea, so this click is dispatched on the area.
  browser.execute("document.querySelector('#municipality-map g:nth-child(2) path')"
                  ".dispatchEvent(new MouseEvent('click', {bubbles: true}));");
  EXPECT_EQ(browser.text("#panel-title"), "Inseln · 0 Verfahren");
  EXPECT_EQ(browser.text("#panel-body"),
            "Für diese Gemeinde ist derzeit keine zugeordnete lokale Verfahrensakte vorhanden.");
  // Still one selected path after the second click: selecting an area has to release the previous
  // one.
  EXPECT_EQ(browser.count("#municipality-map path.selected"), 1);
  EXPECT_EQ(browser.attribute("#municipality-map path.selected", "aria-label"), "Inseln");

  // Clearing first ensures that the file waited for comes from this click and not from an earlier
  // download.
  browser.clear_downloads();
  browser.click("#save-svg");
  const std::string svg = browser.wait_for_download("Bauleitplanverfahren-Gemeindekarte.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("M660.0,340.0 L870.0,340.0"), std::string::npos);
  // The saved drawing reflects the current state of the page, including the selection of the
  // islands made above.
  EXPECT_NE(svg.find("class=\"area selected\""), std::string::npos);
  EXPECT_NE(svg.find(">Ostrel (1)</text>"), std::string::npos);
}

// Points that share one x (or one y) and odd arrays must still give finite paths.
TEST_F(PlanningMap, BrowserDrawsDegenerateAndOddGeometry) {
  // Every x is 5, so the width of the bounds is zero and a plain division by it would give no
  // finite number. The y values still span 0..2.
  const Json line = Json::array({Json::array({{5, 0}, {5, 2}, {5, 1}, {5, 0}})});
  // Of these entries only (5, 1) and (5, 2) are usable. The string, the pair with a text, the
  // triple, the 7 in place of a ring and the "z" in place of a polygon have to be skipped. Had the
  // triple counted, its x of 1 would have widened the bounds.
  const Json odd = Json::array({Json::array({Json::array({{5, 1}, "x", {5, "y"}, {1, 2, 3}, {5, 2}}), 7}), "z"});
  const Json collection = {
      {"features",
       {feature({{"mandant", "A"}, {"short_name", "Linie"}}, "Polygon", line),
        feature({{"mandant", "B"}, {"short_name", "Schief"}}, "MultiPolygon", odd),
        feature({{"mandant", "C"}, {"short_name", "Leer"}}, "Polygon", Json::array()),
        feature({{"mandant", "D"}, {"short_name", "Ohne"}}, "", nullptr)}}};
  auto con = reader();
  const auto page = build_planning_map_report(con, project_.root(), "", {boundary_file(collection)});
  auto& browser = testing::Browser::shared();
  browser.open(testing::Browser::file_url(page));
  const auto paths = browser.execute(
      "return Array.from(document.querySelectorAll('#municipality-map path')).map(p => p.getAttribute('d'));");
  // Four features but two paths: empty coordinates and a missing geometry draw nothing.
  ASSERT_EQ(paths.size(), 2u);
  // With no width, x stays at the left edge, 30, while y is scaled as usual: 0 gives 650, 2 gives
  // 30 and 1 gives 340.
  EXPECT_EQ(paths[0], "M30.0,650.0 L30.0,30.0 L30.0,340.0 L30.0,650.0 Z");
  EXPECT_EQ(paths[1], "M30.0,340.0 L30.0,30.0 Z");
  // The label uses the mean of the two usable points, y 1.5, so 650 - 1.5 * 310 = 185.
  EXPECT_EQ(browser.attribute("#municipality-map g:nth-child(2) text", "y"), "185.0");
}

}  // namespace
}  // namespace quorvia::pages
