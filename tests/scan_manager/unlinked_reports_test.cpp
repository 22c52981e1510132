// The internal review pages: the line context of a break, the capital filter of the
// hyphenated-word page, the three states of the decision history, the index with its
// grouped counts, and a build that dies half-way never passing as current.
#include "scan_manager/unlinked_reports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "support/temp_project.h"

namespace fs = std::filesystem;
using namespace quorvia;
using quorvia::scan::build_unlinked_reports;
using quorvia::scan::line_context;
using quorvia::test_support::TempProject;

namespace {

constexpr const char* T1 = "2026-04-01T09:00:00+02:00";

// Each test gets a new fixture, and with it its own project and connection. The helpers write rows
// straight into the tables, so a test sets up exactly the state that the build then reads.
class UnlinkedReports : public ::testing::Test {
 protected:
  TempProject project;
  // Declared after project because its initialiser uses it. Members are destroyed in reverse
  // order, so the connection goes before the project it was opened from.
  portal::Connection con = project.connect();

  void SetUp() override { analysis::ensure_ocr_schema(con); }

  void add_document(long long id, const std::string& text) {
    con.execute(
        "INSERT INTO documents (id, url, title, text, text_status, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, 'pdftotext', ?, ?)",
        {id, "https://example.org/getfile.php?id=" + std::to_string(id), "Dokument " + std::to_string(id), text, T1,
         T1});
  }
  // Only the two fragments are given; the rest is derived from them. "Bebau" and "ungsplan" are
  // stored as the fragment "Bebau-\nungsplan" and the joined word "Bebauungsplan". Reason and
  // context are fixed texts.
  void add_occurrence(long long document_id, long long line_no, const std::string& left, const std::string& right,
                      const std::string& decision, const std::string& profile = "standard") {
    // Static, so the number keeps rising across calls and fixtures. Rows that agree in document,
    // line and words still get different keys, which the grouping test needs.
    static int counter = 0;
    con.execute(
        "INSERT INTO ocr_hyphenation_occurrences (occurrence_key, document_id, line_no, original_fragment, "
        "left_fragment, right_fragment, joined_word, decision, reason, context, profile_key, processed_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'Grund', 'Kontext', ?, ?)",
        {"k" + std::to_string(++counter), document_id, line_no, left + "-\n" + right, left, right, left + right,
         decision, profile, T1});
  }
  // History ids are left to the database, so the order of calls decides them. Without reverted_at
  // a default-constructed Value is bound instead of an empty string, which marks the entry as not
  // taken back.
  void add_history(const std::string& word, const std::string& before, const std::string& after,
                   const std::string& reverted_at = {}) {
    con.execute(
        "INSERT INTO ocr_decision_history (joined_word, previous_decision, new_decision, previous_state_json, "
        "affected_exceptions, affected_documents, document_ids_json, changed_at, reverted_at) "
        "VALUES (?, ?, ?, '[]', 1, 1, '[]', ?, ?)",
        {word, before, after, T1, reverted_at.empty() ? portal::Value() : portal::Value(reverted_at)});
  }

  fs::path folder() const { return project.path("cache/unlinked_tables"); }

  // The rows a page carries in its data block.
  nlohmann::json page_rows(const std::string& file) {
    const std::string html = files::read_file(folder() / file);
    const std::string open = "id=\"table-data\">";
    // The data starts right after the marker and ends at the first closing script tag behind it,
    // so scripts earlier in the page do not matter. Text that is not valid JSON makes parse throw
    // and fails the test.
    const std::size_t start = html.find(open) + open.size();
    return nlohmann::json::parse(html.substr(start, html.find("</script>", start) - start));
  }
};

}  // namespace

TEST(LineContext, TextBeforeAndAfterTheBreak) {
  // Lines count from 1: 2 is the break, 3 is empty, 4 the page number, 5 the continuation and 6
  // "Ende". The blanks around the lines are there to show that the results come back trimmed. In
  // the "fehlt" case the next two lines are 3 and 4, and dropping the empty one leaves just "Seite
  // 3".
  const std::string text = "Kopf\n  Der Bebau-  \n\n Seite 3 \n ungsplan gilt \nEnde\n";
  struct Case {
    std::int64_t line;
    const char* right;
    const char* before;
    const char* after;
  } cases[] = {
      {2, "ungsplan", "Der Bebau-", "ungsplan gilt"},  // the fragment's line, page-number line skipped
      {2, "UNGSPLAN", "Der Bebau-", "ungsplan gilt"},  // case folded
      {2, "fehlt", "Der Bebau-", "Seite 3"},           // none holds it: the next two lines, empty ones left out
      {2, "", "Der Bebau-", "Seite 3"},                // no fragment: the first non-empty line
      {6, "x", "Ende", ""},                            // the last line
      {7, "x", "", ""},                                // beyond the text
      {0, "x", "", ""},
  };
  for (const Case& c : cases) {
    const auto context = line_context(text, c.line, c.right);
    EXPECT_EQ(context.before, c.before) << c.line << " " << c.right;
    EXPECT_EQ(context.after, c.after) << c.line << " " << c.right;
  }
}

TEST_F(UnlinkedReports, WordPagesGroupCasesAndCarryTheLineContext) {
  add_document(1, "Einleitung\nDer Bebau-\nungsplan Nr. 4\n");
  add_document(2, "Zum Bebau-\nungsplan");
  add_occurrence(1, 2, "Bebau", "ungsplan", "joined", "p2");
  add_occurrence(2, 1, "bebau", "ungsplan", "joined", "p1");
  add_occurrence(1, 2, "Bebau", "ungsplan", "joined", "p1");
  add_occurrence(1, 2, "Sport", "halle", "unresolved");
  // The capital filter: A to Z and Ä Ö Ü count, small letters, ß-less umlauts and an empty fragment not.
  for (const char* right : {"Ärzte", "Bahn", "Über", "ärzte", "öl", ""}) add_occurrence(2, 1, "Ober", right, "hyphenated");
  add_occurrence(2, 1, "OBER", "Bahn", "hyphenated");  // the same pair as Ober-Bahn, case ignored
  con.commit();

  const auto result = build_unlinked_reports(con, project.root(), T1);
  EXPECT_EQ(result.output, folder() / "index.html");
  // Words are counted here, not occurrences: the three "joined" rows differ only in case, document
  // or profile and make one word.
  EXPECT_EQ(result.joined_words, 1);
  EXPECT_EQ(result.unresolved_words, 1);
  EXPECT_EQ(result.uppercase_hyphenated_words, 3);

  const auto joined = page_rows("ocr-verbundene-woerter.html");
  // ASSERT rather than EXPECT, because indexing a const JSON array past its end is undefined; the
  // test has to stop here if the row is absent.
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0]["joined_word"], "Bebauungsplan");
  EXPECT_EQ(joined[0]["occurrences"], "3");
  EXPECT_EQ(joined[0]["documents"], "2");
  // The p2 row was inserted first, so the list is sorted and not in insertion order. p1 occurs
  // twice but is named once.
  EXPECT_EQ(joined[0]["profiles"], "p1,p2");

  const auto unresolved = page_rows("ocr-nicht-verbundene-woerter.html");
  ASSERT_EQ(unresolved.size(), 1u);
  EXPECT_EQ(unresolved[0]["candidate"], "Sporthalle");
  EXPECT_EQ(unresolved[0]["line_before"], "Der Bebau-");
  EXPECT_EQ(unresolved[0]["line_after"], "ungsplan Nr. 4");  // no line holds "halle": the next two lines
  // The hover texts sit in the row under a key that starts with a control character, which keeps
  // it apart from the column names. The hex escape ends at "t" only because that is no hex digit;
  // a name starting with a to f or a digit would be swallowed by it.
  const std::string hover = unresolved[0]["\x01titles"]["candidate"];
  EXPECT_NE(hover.find("Vor dem Zeilenumbruch: Der Bebau-"), std::string::npos) << hover;
  EXPECT_NE(hover.find("Grund: Grund"), std::string::npos) << hover;

  const auto hyphenated = page_rows("ocr-bindestrichwoerter-grossbuchstaben.html");
  ASSERT_EQ(hyphenated.size(), 3u);
  // Ober-Bahn and OBER-Bahn share one row with two occurrences. The spelling shown is the one
  // inserted last, but also the first in byte order.
  EXPECT_EQ(hyphenated[0]["candidate"], "OBER-Bahn");
  EXPECT_EQ(hyphenated[0]["occurrences"], "2");
  EXPECT_EQ(hyphenated[1]["candidate"], "Ober-Ärzte");
  EXPECT_EQ(hyphenated[1]["joined_word"], "OberÄrzte");
  EXPECT_EQ(hyphenated[2]["candidate"], "Ober-Über");
}

TEST_F(UnlinkedReports, HistoryShowsTheThreeStatesAndOnlyTheCurrentEntryCanBeReverted) {
  // Entry 1 is both taken back and older than 2 and 3, so its expected status shows that being
  // taken back wins over being replaced.
  add_history("Haushalt", "auto", "keep", T1);  // 1: taken back
  add_history("Haushalt", "auto", "join");      // 2: replaced by 3
  add_history("HAUSHALT", "join", "mixed");     // 3: current (case ignored)
  add_history("Sporthalle", "keep", "auto");    // 4: current of its own word
  con.commit();
  EXPECT_EQ(build_unlinked_reports(con, project.root(), T1).decision_history, 4);
  const auto rows = page_rows("ocr-aenderungen.html");
  ASSERT_EQ(rows.size(), 4u);
  // Newest first: index 0 is entry 4 and index 3 is entry 1. All entries share the same
  // changed_at, so the time alone cannot give this order.
  const std::pair<const char*, const char*> expected[] = {
      {"Aktuell", "1"}, {"Aktuell", "1"}, {"Durch spätere Änderung ersetzt", "0"}, {"Zurückgenommen", "0"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i]["status"], expected[i].first) << i;
    EXPECT_EQ(rows[i]["can_revert"], expected[i].second) << i;
    EXPECT_EQ(rows[i]["history_id"], std::to_string(4 - i)) << i;
  }
  EXPECT_EQ(rows[0]["previous_decision"], "Nicht verbinden");
  EXPECT_EQ(rows[0]["new_decision"], "Automatik");
  EXPECT_EQ(rows[1]["previous_decision"], "Verbinden");
  EXPECT_EQ(rows[1]["new_decision"], "Gemischter Stand");
  EXPECT_EQ(rows[3]["new_decision"], "Nicht verbinden");
}

TEST_F(UnlinkedReports, IndexGroupsCountsAndTheVersionFileComesLast) {
  add_document(1, "Text");
  std::vector<portal::Params> rows;
  // Every joined word is different, from Wortteil0 to Wortteil1233, so grouping merges nothing and
  // the index has to show a count above 999 with its separator. The keys have the same form as
  // those of add_occurrence, so mixing both in one test could repeat a key.
  for (int i = 0; i < 1234; ++i)
    rows.push_back({"k" + std::to_string(i), 1, 1, "a-\nb", "Wort", "teil" + std::to_string(i),
                    "Wortteil" + std::to_string(i), "joined", "Grund", "", "standard", T1});
  con.execute_many(
      "INSERT INTO ocr_hyphenation_occurrences (occurrence_key, document_id, line_no, original_fragment, "
      "left_fragment, right_fragment, joined_word, decision, reason, context, profile_key, processed_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      rows);
  con.commit();
  build_unlinked_reports(con, project.root(), T1);
  const std::string index = files::read_file(folder() / "index.html");
  EXPECT_NE(index.find("1,234 Einträge"), std::string::npos);
  EXPECT_NE(index.find("Erzeugt: " + std::string(T1) + ". Dieser Index wird bewusst nicht"), std::string::npos);
  for (const char* file : {"ocr-verbundene-woerter.html", "ocr-nicht-verbundene-woerter.html",
                           "ocr-bindestrichwoerter-grossbuchstaben.html", "ocr-aenderungen.html",
                           "ocr-quellenprofile.html", "logische-hinweise-intern.html", "fristenpruefung.html"}) {
    EXPECT_TRUE(fs::is_regular_file(folder() / file)) << file;
    EXPECT_NE(index.find(std::string("href=\"") + file + "\""), std::string::npos) << file;
  }
  // Compared as the whole file content, so a trailing newline would fail, and a new report version
  // has to be entered here too.
  EXPECT_EQ(files::read_file(folder() / ".report-version"), "6");
  EXPECT_TRUE(scan::unlinked_reports_current(project.root()));

  // A build that fails half-way (a page cannot be replaced) leaves every page whole and
  // the folder marked stale, so the next server start builds it again.
  fs::remove(folder() / "ocr-quellenprofile.html");
  // A directory with something in it now stands where the page belongs, and a file cannot be moved
  // over it.
  fs::create_directories(folder() / "ocr-quellenprofile.html" / "blockiert");
  EXPECT_ANY_THROW(build_unlinked_reports(con, project.root(), T1));
  // The first build left this file behind, so its absence shows that the failed build removed it
  // and did not merely skip writing it.
  EXPECT_FALSE(fs::exists(folder() / ".report-version"));
  EXPECT_FALSE(scan::unlinked_reports_current(project.root()));
  EXPECT_NE(files::read_file(folder() / "ocr-aenderungen.html").find("</html>"), std::string::npos);
}
