// Workflow reports: the agenda-item completeness matrix (TOP keys, template ids, minutes
// per session, procedural titles, links to session pages), the paragraph comparison of
// two document versions and the saved annual reports; one browser check that a row's
// double click reaches the session page.
#include "pages/workflow_reports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "pages/report_kit.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "support/browser.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::pages {
namespace {

namespace fs = std::filesystem;
using test_support::add_attendance;
using test_support::add_membership;
using test_support::add_session;
using test_support::session_url;
using test_support::TempProject;

// Passed as the creation time, so the "Erzeugt:" line of a page can be compared with an exact
// text.
constexpr const char* STAMP = "2026-12-14T12:00:00+01:00";

// The rows a table page carries in its JSON block.
nlohmann::json page_rows(const fs::path& page) {
  // Cuts the JSON out of the finished HTML, so the tests read the same data that the table script
  // receives. The marker must match the page's script tag character for character, including the
  // order of its attributes.
  const std::string html = files::read_file(page);
  const std::string open = "<script type=\"application/json\" id=\"table-data\">";
  const auto start = html.find(open);
  // An EXPECT rather than an ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_NE(start, std::string::npos);
  // The search starts at the JSON block, so the closing tag of an earlier script on the page is
  // not taken for its end.
  const auto end = html.find("</script>", start);
  return nlohmann::json::parse(html.substr(start + open.size(), end - start - open.size()));
}

std::string page_text(const fs::path& page) { return files::read_file(page); }

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Each test gets a new fixture object and with it its own project, connection and appearance
// counter, so ids and keys can repeat from test to test. The helpers write straight into the
// tables and leave the report builders as the code under test.
class WorkflowReports : public ::testing::Test {
 protected:
  // The defaults describe an item with no Vorlage attached: no template id and an empty template
  // code. A test sets one of the two to make the item refer to a Vorlage, or sets the status to
  // "deleted" to withdraw the item.
  void agenda(std::int64_t session_id, int order, const std::string& top, const std::string& title,
              portal::Param template_id = nullptr, const std::string& template_code = "",
              const std::string& status = "active") {
    con.execute(
        "INSERT INTO agenda_items (session_id, sort_order, top_no, title, template_code, template_id, first_seen_at, "
        "last_seen_at, status) VALUES (?, ?, ?, ?, ?, ?, 't', 't', ?)",
        {session_id, order, top, title, template_code, template_id, status});
  }
  // A document with one appearance in a session.
  void appearance(std::int64_t document_id, std::int64_t session_id, const std::string& top, const std::string& kind,
                  const std::string& title = "Anlage", portal::Param template_id = nullptr,
                  const std::string& status = "active", const std::string& filename = "datei.pdf") {
    // A document may appear in several places. OR IGNORE lets a later call reuse the id, in which
    // case the title and file name of the first call stay in the documents table, while the
    // appearance row below still takes the new title.
    con.execute("INSERT OR IGNORE INTO documents (id, url, title, filename, first_seen_at, last_seen_at) "
                "VALUES (?, ?, ?, ?, 't', 't')",
                {document_id, "https://portal.example/getfile.php?id=" + std::to_string(document_id), title, filename});
    // The key comes from a counter that is raised before use ("k1", "k2" and so on), so
    // appearances that agree in all other values are still separate rows.
    con.execute(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, template_id, agenda_top, kind, "
        "title, url, status, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'u', ?, 't', 't')",
        {"k" + std::to_string(++appearance_count), document_id, session_id, template_id, top, kind, title, status});
  }
  // Stores a document with text for the comparison page, without any appearance in a session. An
  // empty url is replaced by a portal address built from the id; to test a document without a
  // usable address, pass an unusable one instead.
  void document(std::int64_t id, const std::string& title, const std::string& text, const std::string& date = "",
                const std::string& local_path = "", const std::string& url = "",
                const std::string& filename = "") {
    con.execute(
        "INSERT INTO documents (id, url, title, filename, publication_date, local_path, text, first_seen_at, "
        "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, 't', 't')",
        {id, url.empty() ? "https://portal.example/getfile.php?id=" + std::to_string(id) : url, title, filename, date,
         local_path, text});
  }
  // Rows of the completeness page keyed by "<session label>|<TOP>".
  std::map<std::string, nlohmann::json> completeness_rows(const fs::path& page) {
    std::map<std::string, nlohmann::json> rows;
    // Two rows with the same label and TOP would fall together here, the later one winning. The
    // check on the number of rows in the matrix test would notice that. A session without a label
    // appears under its id, as in "2|1".
    for (const auto& row : page_rows(page)) rows[row["session_label"].get<std::string>() + "|" +
                                                 row["top_no"].get<std::string>()] = row;
    return rows;
  }

  // The order of the members matters: the connection is made from the project, so the project must
  // be constructed first. Members are destroyed in reverse order, so the connection goes before
  // the project does.
  TempProject project;
  portal::Connection con = project.connect();
  int appearance_count = 0;
};

// Session 1 (Rat, with minutes, local page written), session 2 (no minutes, no page),
// session 3 (another mandant, address not http).
TEST_F(WorkflowReports, CompletenessMatrix) {
  add_session(con, {.id = 1, .mandant = "Gemeinde Kelsand", .committee = "Rat", .session_date = "2024-05-02",
                    .session_label = "GV/2024/3"});
  add_session(con, {.id = 2, .mandant = "Gemeinde Kelsand", .committee = "Bauausschuss",
                    .session_date = "2024-03-01"});
  add_session(con, {.id = 3, .mandant = "Amt Ostrel", .committee = "Amtsausschuss", .session_date = "2024-06-01"});
  // A deleted session. Its agenda item is active, yet it must not show up in the matrix, so it is
  // the session's status that keeps it out.
  add_session(con, {.id = 4, .mandant = "Gemeinde Kelsand", .committee = "Rat", .session_date = "2024-07-01",
                    .status = "deleted"});
  con.execute("UPDATE sessions SET url = 'javascript:alert(1)' WHERE id = 3");

  agenda(1, 1, "1", "Bericht des Bürgermeisters");
  // TOP "3" stands beside TOP "31" so that a plain prefix comparison would show: an appearance
  // under "3.1" must count for the first and not for the second.
  agenda(1, 2, "3", "Satzung über Gebühren");
  agenda(1, 3, "31", "Straßenausbau Mühlenweg");
  // This item is tied to its Vorlage by template id 77 and has no template code; "7a" below is the
  // opposite case, with a code and no id. Either one is enough for "Vorhanden".
  agenda(1, 4, "4", "Haushaltssatzung 2025", 77);
  // Looks like the procedural title "Feststellung der Tagesordnung", but the plural is a different
  // word, so a Vorlage is expected and its absence counts as a gap.
  agenda(1, 5, "5", "Feststellungen zum Jahresabschluss");
  agenda(1, 6, "6", "Anträge zur Tagesordnung");
  agenda(1, 7, "7a", "Kita-Gebühren", nullptr, "VO/2024/12");
  // A deleted item in an active session is left out as well, so session 1 contributes eight rows
  // from nine items.
  agenda(1, 8, "8", "Alte Fassung", nullptr, "", "deleted");
  agenda(1, 9, "", "Ohne Nummer");
  agenda(2, 1, "1", "Bebauungsplan Nr. 12");
  agenda(2, 2, "2", "Nichtöffentlicher Teil");
  agenda(3, 1, "1", "Verschiedenes");
  agenda(4, 1, "1", "Gelöschte Sitzung");

  // Minutes belong to the session and not to one item. This single appearance without a TOP gives
  // all eight rows of session 1 the state "Vorhanden".
  appearance(10, 1, "", "Niederschrift", "Niederschrift öffentlich");
  appearance(11, 1, " 3.1 ", "Anlage", "Gebührentabelle");
  appearance(12, 1, "3", "Beschlussvorlage", "Satzung");
  // Carries no TOP, only template id 77, and so reaches TOP 4 through the item with the same id.
  appearance(13, 1, "", "Anlage", "Stellenplan", 77);
  appearance(14, 1, "4", "TOP-Seite", "TOP 4");
  appearance(15, 1, "3", "Anlage", "Zurückgezogen", nullptr, "deleted");
  appearance(16, 1, "7 A", "Einladung", "Einladung");
  appearance(17, 1, "", "Anlage", "Lageplan");  // no TOP, no template id: belongs to no item
  // Minutes that were withdrawn make no minutes.
  appearance(18, 2, "", "Protokoll", "Protokoll", nullptr, "deleted");
  // A Vorlage recognised by its file name alone.
  appearance(19, 2, "2", "Anlage", "Unterlage", nullptr, "active", "Vorlage_2024-17.pdf");

  // With this file in place the rows of session 1 link to the local page. Only its existence
  // matters here, not its content.
  fs::create_directories(project.path("cache/session_pages/1"));
  files::atomic_write(project.path("cache/session_pages/1/index.html"), "<html></html>");

  // Empty strings for mandant, committee and the two dates mean no restriction, so the sessions of
  // both mandants are in the result.
  const fs::path page = build_top_completeness_report(con, project.root(), "", "", "", "", STAMP);
  EXPECT_EQ(page, fs::absolute(project.path("cache/workflow_reports/top-vollstaendigkeit/index.html")));
  auto rows = completeness_rows(page);
  // Eight active items in session 1, two in session 2 and one in session 3. Deleted items and the
  // deleted session add nothing.
  ASSERT_EQ(rows.size(), 11u);

  struct Expected {
    std::string key, template_state, minutes, attachments, status;
  };
  // The status names what is missing out of Vorlage and Niederschrift. A procedural title needs no
  // Vorlage, and missing attachments are no gap. In "2|2" one document counts twice: its file name
  // makes it the Vorlage, and its kind "Anlage" makes it an attachment.
  const std::vector<Expected> expected = {
      {"GV/2024/3|1", "Nicht erwartet", "Vorhanden", "Keine erkannt", "Ohne Pflichtlücke"},
      // " 3.1 " and "3" belong to TOP 3, not to 31; the withdrawn appearance does not count.
      {"GV/2024/3|3", "Vorhanden", "Vorhanden", "1 erkannt", "Ohne Pflichtlücke"},
      {"GV/2024/3|31", "Fehlt", "Vorhanden", "Keine erkannt", "Prüfen: Vorlage"},
      // The template id joins the appearance without a TOP; the TOP page is no attachment.
      {"GV/2024/3|4", "Vorhanden", "Vorhanden", "1 erkannt", "Ohne Pflichtlücke"},
      {"GV/2024/3|5", "Fehlt", "Vorhanden", "Keine erkannt", "Prüfen: Vorlage"},
      {"GV/2024/3|6", "Nicht erwartet", "Vorhanden", "Keine erkannt", "Ohne Pflichtlücke"},
      // "7 A" folds to the key "7a"; an invitation is no attachment.
      {"GV/2024/3|7a", "Vorhanden", "Vorhanden", "Keine erkannt", "Ohne Pflichtlücke"},
      // An empty TOP number takes no appearance by TOP.
      {"GV/2024/3|", "Fehlt", "Vorhanden", "Keine erkannt", "Prüfen: Vorlage"},
      {"2|1", "Fehlt", "Fehlt", "Keine erkannt", "Prüfen: Vorlage, Niederschrift"},
      {"2|2", "Vorhanden", "Fehlt", "1 erkannt", "Prüfen: Niederschrift"},
      {"3|1", "Nicht erwartet", "Fehlt", "Keine erkannt", "Prüfen: Niederschrift"},
  };
  for (const auto& e : expected) {
    // Checked first and fatally, because the index operator of a map would insert an empty value
    // for a missing key and the comparisons below would then report a misleading difference.
    ASSERT_TRUE(rows.contains(e.key)) << e.key;
    const auto& row = rows[e.key];
    EXPECT_EQ(row["template"], e.template_state) << e.key;
    EXPECT_EQ(row["minutes"], e.minutes) << e.key;
    EXPECT_EQ(row["attachments"], e.attachments) << e.key;
    EXPECT_EQ(row["status"], e.status) << e.key;
  }

  // Newest session first, items in their order.
  const auto ordered = page_rows(page);
  // Session 3 is dated 2024-06-01 and comes first with its one row. Session 1 fills places 1 to 8
  // and session 2 places 9 and 10, which is why index 10 is the last item of session 2.
  EXPECT_EQ(ordered[0]["session_label"], "3");
  EXPECT_EQ(ordered[1]["title"], "Bericht des Bürgermeisters");
  EXPECT_EQ(ordered[1]["session_date"], "2024-05-02");
  EXPECT_EQ(ordered[1]["mandant"], "Gemeinde Kelsand");
  EXPECT_EQ(ordered[1]["committee"], "Rat");
  EXPECT_EQ(ordered[10]["title"], "Nichtöffentlicher Teil");

  // A written session page is linked as a file: URL, otherwise the portal address;
  // an address that is not http(s) links nowhere.
  EXPECT_EQ(rows["GV/2024/3|1"]["\u0001url"], file_url(fs::absolute(project.path("cache/session_pages/1/index.html"))));
  EXPECT_EQ(rows["2|1"]["\u0001url"], session_url(2));
  // The row must lack the key altogether; an empty link under that key would not pass.
  EXPECT_FALSE(rows["3|1"].contains("\u0001url"));

  const std::string html = page_text(page);
  EXPECT_TRUE(contains(html, "<title>TOP-Vollständigkeitsmatrix</title>"));
  // The six gaps are TOP 31, TOP 5 and the item without a number in session 1, both items of
  // session 2 and the one of session 3.
  EXPECT_TRUE(contains(html, "Alle Mandanten. 11 Tagesordnungspunkte, davon 6 mit erkannter Pflichtlücke."));
  EXPECT_TRUE(contains(html, "<h2>Einordnung</h2><p>Eine fehlende Niederschrift oder Vorlage ist ein konkreter "
                             "Prüfhinweis."));
  EXPECT_TRUE(contains(html, "title=\"Zahl der diesem Tagesordnungspunkt zugeordneten Anlagen. Nach Anlagen sortieren"));
  EXPECT_TRUE(contains(html, "Erzeugt: 2026-12-14T12:00:00+01:00"));

  // Mandant, committee and dates narrow the sessions; the scope names them.
  const auto narrowed =
      build_top_completeness_report(con, project.root(), "Gemeinde Kelsand", "Bauausschuss", "2024-01-01", "2024-12-31");
  // Only session 2 passes all the filters. It has no valid minutes, so both of its items count as
  // gaps in the scope line.
  EXPECT_EQ(page_rows(narrowed).size(), 2u);
  EXPECT_TRUE(contains(page_text(narrowed),
                       "Gemeinde Kelsand · Bauausschuss. 2 Tagesordnungspunkte, davon 2 mit erkannter Pflichtlücke."));
  // Both date limits are inclusive: with the same day as start and end, session 1 of that day is
  // still found with its eight items.
  EXPECT_EQ(page_rows(build_top_completeness_report(con, project.root(), "", "", "2024-05-02", "2024-05-02")).size(),
            8u);
  // An unknown mandant gives a page with an empty table and zero counts. The saved reports differ
  // here, as they put a placeholder row in the table.
  const auto empty = build_top_completeness_report(con, project.root(), "Niemand");
  EXPECT_TRUE(page_rows(empty).empty());
  EXPECT_TRUE(contains(page_text(empty), "Niemand. 0 Tagesordnungspunkte, davon 0 mit erkannter Pflichtlücke."));
}

TEST(WorkflowReportParts, ProceduralTitles) {
  // The cases fix three rules. Upper and lower case are equal, umlauts included. Runs of spaces,
  // tabs and line breaks count as one space. The words must end where the pattern ends, so
  // "Bericht" and "Berichte" match but "Berichtswesen" does not. An empty title is not procedural
  // and therefore leaves the Vorlage expected.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Bericht des Bürgermeisters", true},
      {"Berichte der Ausschussvorsitzenden", true},
      {"BERICHT über die Kassenprüfung", true},
      {"Anträge zur Tagesordnung", true},
      {"Anträg  zur\tTagesordnung", true},
      {"Genehmigung der\nNiederschrift vom 3. Mai", true},
      {"Einwohnerfrage", true},
      {"Feststellung der Tagesordnung", true},
      {"Bekanntgabe von Beschlüssen", true},
      {"Mitteilungen der Verwaltung", true},
      {"Verschiedenes", true},
      {"NICHTÖFFENTLICH", true},
      {"Feststellungen", false},
      {"Nichtöffentlicher Teil", false},
      {"Berichtswesen", false},
      {"Einwohnerfragestunde", false},
      {"Bebauungsplan Nr. 12", false},
      {"", false},
  };
  for (const auto& [title, procedural] : cases) EXPECT_EQ(is_procedural_top(title), procedural) << title;
}

TEST(WorkflowReportParts, SessionHrefTakesOnlyFilesAndWebAddresses) {
  TempProject project;
  // No page has been written for session 5 yet, so the stored address is used, without the white
  // space around it. The refusals below must also come before the page is written, since a written
  // page takes precedence.
  EXPECT_EQ(_session_href(project.root(), 5, " https://portal.example/si?id=5 "), "https://portal.example/si?id=5");
  // A file address stored in the database must not become a link, although the function itself
  // returns file URLs for pages it finds in the cache.
  EXPECT_EQ(_session_href(project.root(), 5, "file:///etc/passwd"), "");
  EXPECT_EQ(_session_href(project.root(), 5, "C:\\daten\\seite.html"), "");
  fs::create_directories(project.path("cache/session_pages/5"));
  files::atomic_write(project.path("cache/session_pages/5/index.html"), "x");
  // The same address as in the first check now loses to the local page.
  EXPECT_EQ(_session_href(project.root(), 5, "https://portal.example/si?id=5"),
            file_url(fs::absolute(project.path("cache/session_pages/5/index.html"))));
}

TEST(WorkflowReportParts, Paragraphs) {
  using Paragraphs = std::vector<std::string>;
  // The results hold no empty entries, and white space inside a paragraph is reduced to single
  // spaces. A line break between sentences is white space too. The sentence step knows no
  // abbreviations: "Nr. 12 bleibt." splits after "Nr." because a digit follows.
  const std::vector<std::pair<std::string, Paragraphs>> cases = {
      {"", {}},
      {" \r\n \n\t", {}},
      // Three blank-line blocks, with CR LF, lone CR and white space inside.
      {"Erster  Absatz\r\nweiter\r\n\r\nZweiter\r \rDritter\n\n\n\n", {"Erster Absatz weiter", "Zweiter", "Dritter"}},
      // Two blocks are too few: the lines count.
      {"Zeile eins\nZeile zwei\n\nZeile drei", {"Zeile eins", "Zeile zwei", "Zeile drei"}},
      // Two lines are too few: sentences, split only before a capital or a digit.
      {"Der Rat tagt. Er beschließt!\nÜber alles? ja. 3 Punkte folgen.",
       {"Der Rat tagt.", "Er beschließt!", "Über alles? ja.", "3 Punkte folgen."}},
      {"ohne Satzende und ohne Zeilen", {"ohne Satzende und ohne Zeilen"}},
      {"Der Rat beschließt.", {"Der Rat beschließt."}},
      {"Nr. 12 bleibt.", {"Nr.", "12 bleibt."}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(_paragraphs(input), expected) << input;
}

TEST(WorkflowReportParts, ComparisonRows) {
  using Rows = std::vector<ComparisonRow>;
  // Identical lists still give one row per paragraph, so the page shows the whole text and not
  // only the differences.
  const std::vector<std::string> same = {"Eins.", "Zwei.", "Drei."};
  EXPECT_EQ(compare_paragraphs(same, same), (Rows{{1, "Unverändert", "100 %", "Eins.", "Eins."},
                                                  {2, "Unverändert", "100 %", "Zwei.", "Zwei."},
                                                  {3, "Unverändert", "100 %", "Drei.", "Drei."}}));

  // The similarity is twice the number of matching characters divided by the characters of both
  // sides: 2 * 19 / (19 + 25) = 0.864, so 86 %. Characters are counted, not UTF-8 bytes; the two
  // bytes of "ß" would give 2 * 20 / 46, which is 87 %.
  EXPECT_EQ(compare_paragraphs({"Der Rat beschließt."}, {"Der Rat beschließt nicht."}),
            (Rows{{1, "Geändert", "86 %", "Der Rat beschließt.", "Der Rat beschließt nicht."}}));

  // One operation, paired by position; the extra paragraphs stand against nothing (0 %).
  EXPECT_EQ(compare_paragraphs({"Alpha", "Beta", "Gamma"}, {"Alphabet"}),
            (Rows{{1, "Geändert", "77 %", "Alpha", "Alphabet"},
                  {2, "Geändert", "0 %", "Beta", ""},
                  {3, "Geändert", "0 %", "Gamma", ""}}));

  // Equal paragraphs split the lists into separate operations. "B" is replaced by "X", and "D" by
  // "E" and "F", where the surplus "F" gets a row with an empty older side. The numbering runs on
  // across the operations.
  EXPECT_EQ(compare_paragraphs({"A", "B", "C", "D"}, {"A", "X", "C", "E", "F"}),
            (Rows{{1, "Unverändert", "100 %", "A", "A"},
                  {2, "Geändert", "0 %", "B", "X"},
                  {3, "Unverändert", "100 %", "C", "C"},
                  {4, "Geändert", "0 %", "D", "E"},
                  {5, "Geändert", "0 %", "", "F"}}));
  // A pure removal or addition has an empty similarity. The "0 %" of the cases above belongs to a
  // replacement, even where one side of the row is empty.
  EXPECT_EQ(compare_paragraphs({"A", "B"}, {"B", "C"}), (Rows{{1, "Nur ältere Fassung", "", "A", ""},
                                                              {2, "Unverändert", "100 %", "B", "B"},
                                                              {3, "Nur neuere Fassung", "", "", "C"}}));
  EXPECT_TRUE(compare_paragraphs({}, {}).empty());

  // Percentages round halves to the even number: 12.5 -> 12, 37.5 -> 38.
  EXPECT_EQ(similarity_label("abcdefgh", "aijklmno"), "12 %");
  // Both words have eight characters. One shared letter gives 2 * 1 / 16 = 12.5 %, three give 2 *
  // 3 / 16 = 37.5 %. Ordinary rounding would turn the first into 13 %.
  EXPECT_EQ(similarity_label("abcdefgh", "abcijklm"), "38 %");

  // 500 paragraphs against one line: the first pairs with it, the rest with nothing.
  std::vector<std::string> many;
  // The single newer line is equal to paragraph 250, and that equality decides the result:
  // paragraphs 1 to 249 and 251 to 500 become two removals around one unchanged row.
  for (int k = 1; k <= 500; ++k) many.push_back("Absatz " + std::to_string(k) + ".");
  const auto rows = compare_paragraphs(many, {"Absatz 250."});
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_EQ(rows[249], (ComparisonRow{250, "Unverändert", "100 %", "Absatz 250.", "Absatz 250."}));
  EXPECT_EQ(rows[0].change, "Nur ältere Fassung");
  EXPECT_EQ(rows[499].change, "Nur ältere Fassung");
}

TEST_F(WorkflowReports, DocumentComparison) {
  fs::create_directories(project.path("data/documents/000/007"));
  files::atomic_write(project.path("data/documents/000/007/7_satzung.pdf"), "%PDF-1.4");
  // This document has no title and no date, so the page falls back to the file name and to "-".
  // Its stored file exists and becomes the link target.
  document(7, "", "Erster Absatz.\r\n\r\nZweiter Absatz.\r\n\r\nDritter Absatz.", "", "data/documents/000/007/7_satzung.pdf",
           "", "satzung.pdf");
  // The stored path points to a file that does not exist, so the link must use the portal address.
  // Title and address contain characters that have to be escaped in HTML.
  document(3, "Satzung <alt>", "Erster Absatz. Zweiter Absatz. Dritter Absatz fehlt.", "2024-02-01",
           "data/documents/missing.pdf", "https://portal.example/getfile.php?id=3&x=\"1\"");

  // The order of the ids does not matter: the lower one is the older version.
  const fs::path page = build_document_comparison_report(con, project.root(), {7, 3}, STAMP);
  EXPECT_EQ(page, fs::absolute(project.path("cache/document_comparisons/3-7/index.html")));
  const auto rows = page_rows(page);
  // The texts are divided differently, document 7 by blank lines and document 3 by sentences, yet
  // both give three paragraphs that can be compared one by one.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["sequence"], "1");
  EXPECT_EQ(rows[0]["change"], "Unverändert");
  EXPECT_EQ(rows[2]["change"], "Geändert");
  EXPECT_EQ(rows[2]["older"], "Dritter Absatz fehlt.");
  EXPECT_EQ(rows[2]["newer"], "Dritter Absatz.");
  // The 15 characters of the shorter text are all found in the 21 of the longer one: 2 * 15 / 36 =
  // 0.833.
  EXPECT_EQ(rows[2]["similarity"], "83 %");

  const std::string html = page_text(page);
  EXPECT_TRUE(contains(html, "<title>Fassungsvergleich</title>"));
  EXPECT_TRUE(contains(html, "Satzung &lt;alt&gt; (2024-02-01) ↔ satzung.pdf (-)"));
  EXPECT_TRUE(contains(html, "<h2>Methode</h2><p>Der Vergleich ordnet normalisierte Absätze regelbasiert ein."));
  EXPECT_TRUE(contains(html, "<a href=\"https://portal.example/getfile.php?id=3&amp;x=&quot;1&quot;\">Ältere Fassung "
                             "öffnen</a> · <a href=\"" +
                                 html_escape(file_url(fs::absolute(project.path("data/documents/000/007/7_satzung.pdf")))) +
                                 "\">Neuere Fassung öffnen</a>"));
  EXPECT_TRUE(contains(html, "line-height: 1.45"));

  // Three blank-line blocks against one line without a sentence end: one operation, three rows.
  document(20, "Fassung A", "Erster Block\n \nZweiter Block\n\nDritter Block");
  document(21, "Fassung B", "Erster Block und mehr");
  const auto blocks = page_rows(build_document_comparison_report(con, project.root(), {20, 21}));
  ASSERT_EQ(blocks.size(), 3u);
  for (const auto& row : blocks) EXPECT_EQ(row["change"], "Geändert");
  EXPECT_EQ(blocks[0]["similarity"], "73 %");
  EXPECT_EQ(blocks[1]["newer"], "");
  EXPECT_EQ(blocks[2]["similarity"], "0 %");

  // A stored file that is a link out of the project: the portal address, as without a file.
  const fs::path outside = project.root().string() + "-aussen.pdf";
  // The target is a real file next to the project directory, so the link is not refused merely
  // because its target is missing.
  files::atomic_write(outside, "%PDF-1.4");
  fs::create_symlink(outside, project.path("data/documents/000/007/9_hinaus.pdf"));
  document(9, "Hinaus", "Erster Absatz.", "", "data/documents/000/007/9_hinaus.pdf");
  const std::string out = page_text(build_document_comparison_report(con, project.root(), {7, 9}));
  // The page text is already in memory, so the file can go before the checks. It lies outside the
  // project directory and has to be removed separately.
  fs::remove(outside);
  EXPECT_TRUE(contains(out, "<a href=\"https://portal.example/getfile.php?id=9\">Neuere Fassung öffnen</a>")) << out;
  EXPECT_FALSE(contains(out, "9_hinaus.pdf"));

  // Neither a file nor a web address: the label stays, without a link.
  document(8, "Ohne Quelle", "", "", "", "javascript:alert(1)");
  // The same id twice is accepted and compares the document with itself. Its empty text yields no
  // paragraphs, so this check is about the two link labels.
  const auto lone = page_text(build_document_comparison_report(con, project.root(), {8, 8}));
  EXPECT_TRUE(contains(lone, "<span>Ältere Fassung öffnen</span> · <span>Neuere Fassung öffnen</span>"));
  EXPECT_FALSE(contains(lone, "javascript:"));

  // The missing document is once the higher id, once the first of the pair, and once both are
  // missing. All three must end in the same message.
  for (const auto& ids : {std::pair<std::int64_t, std::int64_t>{3, 99}, {99, 7}, {98, 99}}) {
    try {
      build_document_comparison_report(con, project.root(), ids);
      ADD_FAILURE() << "missing document accepted";
    } catch (const UserError& error) {
      // Both sides are C strings, so STREQ is needed to compare the text and not the addresses.
      EXPECT_STREQ(error.what(), "Beide ausgewählten Dokumentfassungen müssen in der Datenbank vorhanden sein.");
    }
  }
  // The refusal has to come before the output directory is created.
  EXPECT_FALSE(fs::exists(project.path("cache/document_comparisons/3-99")));
}

// One member of the Gemeindevertretung: two sessions in 2023 (one attended), three in
// 2024 (two attended).
TEST_F(WorkflowReports, SavedAttendanceReportAsksForTheYear) {
  add_session(con, {.id = 1, .session_date = "2023-03-01"});
  add_session(con, {.id = 2, .session_date = "2023-09-01"});
  add_session(con, {.id = 3, .session_date = "2024-02-01"});
  add_session(con, {.id = 4, .session_date = "2024-06-01"});
  add_session(con, {.id = 5, .session_date = "2024-12-31"});
  // The membership starts before the first session and is given no end date, so all five sessions
  // count as expected for this person.
  add_membership(con, {.person_name = "Hans Meier", .date_from = "2022-06-01"});
  for (int id : {1, 3, 5}) add_attendance(con, {.session_id = id, .person_name = "Hans Meier"});
  con.commit();

  // The id names the output directory, "Alle" as mandant means no restriction, and the year is a
  // number here, while the text "Alle" stands for all years.
  const RowRecord profile = {{"id", 4},         {"name", "Teilnahme 2024"}, {"report_type", "Jahresbericht Teilnahme"},
                             {"mandant", "Alle"}, {"report_year", 2024},      {"options", {{"x", 1}}}};
  const fs::path page = build_saved_report(con, project.root(), profile, STAMP);
  EXPECT_EQ(page, fs::absolute(project.path("cache/saved_reports/4/index.html")));
  const auto rows = page_rows(page);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "Hans Meier");
  EXPECT_EQ(rows[0]["attended_sessions"], "2");
  // Only the three sessions of 2024 are expected. The session on 2024-12-31 is among them, so the
  // last day of the year belongs to it.
  EXPECT_EQ(rows[0]["expected_sessions"], "3");
  EXPECT_EQ(rows[0]["first_attendance"], "2024-02-01");
  EXPECT_EQ(rows[0]["last_attendance"], "2024-12-31");
  const std::string html = page_text(page);
  EXPECT_TRUE(contains(html, "<title>Teilnahmebericht 2024</title>"));
  EXPECT_TRUE(contains(html, "Alle Mandanten · 2024 · Profil: Teilnahme 2024"));
  EXPECT_TRUE(contains(html, "<h2>Berechnungsgrundlage</h2><p>Teilnahmen stammen aus Anwesenheitslisten."));
  EXPECT_TRUE(contains(html, "data-key=\"missed_sessions\" data-label=\"Fehltermine\""));

  // All years: five sessions expected; an unknown mandant finds nothing.
  auto all_years = profile;
  all_years["report_year"] = "Alle";
  all_years["name"] = "";
  const auto all_page = build_saved_report(con, project.root(), all_years, STAMP);
  EXPECT_EQ(page_rows(all_page)[0]["expected_sessions"], "5");
  EXPECT_TRUE(contains(page_text(all_page), "<title>Teilnahmebericht alle Jahre</title>"));
  EXPECT_TRUE(contains(page_text(all_page), "Alle Mandanten · alle Jahre · Profil: -"));

  auto elsewhere = profile;
  elsewhere["mandant"] = "Amt Ostrel";
  const auto none = page_rows(build_saved_report(con, project.root(), elsewhere));
  // Without a match the table holds one row whose first text is the message and whose mandant is
  // empty, so a reader of the rows cannot take a row count of one for a hit.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0]["name"], "Keine passenden Daten");
  EXPECT_EQ(none[0]["mandant"], "");
}

TEST_F(WorkflowReports, SavedFinanceReport) {
  // 7000 overview groups (one per unit); the report keeps the first 5000 by year.
  // The document triggers spill to a temporary file per row unless it stays in memory.
  con.execute("PRAGMA temp_store = MEMORY");
  // Both statements run the same counter from 0 to 6999, so metric row k refers to document k + 1,
  // and the documents must be inserted first. The unit label contains k, which keeps the groups
  // apart; years repeat every 30 rows, and odd k belongs to "Amt Ostrel".
  con.execute_script(
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 6999) "
      "INSERT INTO documents (id, url, first_seen_at, last_seen_at) "
      "SELECT k + 1, 'https://portal.example/f/' || k, 't', 't' FROM n;"
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < 6999) "
      "INSERT INTO credit_document_metrics (document_id, fiscal_year, data_kind, unit_label, mandant, committee, "
      "session_id, session_date, publication_date, source_title, metrics_json, evidence_json, quality, source_hash, "
      "parser_version, analyzed_at, loan_schedule_json) "
      "SELECT k + 1, 2000 + k % 30, 'Ist', 'Einheit ' || k, CASE k % 2 WHEN 1 THEN 'Amt Ostrel' "
      "ELSE 'Gemeinde Kelsand' END, '', NULL, '', '', 'Haushalt', '{\"credit_stock_end\": 1000.0}', '{}', 'Hoch', "
      "'h', '6', 't', '[]' FROM n;");
  con.commit();

  const RowRecord profile = {{"id", 12},
                             {"name", "Finanzen"},
                             {"report_type", "Jahresbericht Finanzen"},
                             {"mandant", "Alle"},
                             {"report_year", "Alle"}};
  const fs::path page = build_saved_report(con, project.root(), profile);
  const auto rows = page_rows(page);
  ASSERT_EQ(rows.size(), 5000u);
  EXPECT_EQ(rows[0]["fiscal_year"], "2000");
  // 7000 rows over 30 years leave 234 for each of the first ten years and 233 for the others. Up
  // to and including 2020 that makes 2340 + 11 * 233 = 4903 rows, so row 5000 falls in 2021.
  EXPECT_EQ(rows[4999]["fiscal_year"], "2021");  // 5000 of 7000 rows spread over 30 years, ascending
  const std::string html = page_text(page);
  EXPECT_TRUE(contains(html, "<title>Finanzbericht alle Jahre</title>"));
  EXPECT_TRUE(contains(html, "Alle Mandanten · alle Jahre · Profil: Finanzen"));
  EXPECT_TRUE(contains(html, "<h2>Berechnungsgrundlage</h2><p>Plan- und Ist-Werte bleiben getrennt."));
  EXPECT_TRUE(contains(html, "data-key=\"debt_service_ratio\" data-label=\"Schuldendienstquote\""));

  auto one_year = profile;
  one_year["mandant"] = "Amt Ostrel";
  one_year["report_year"] = 2003;
  const auto year_page = build_saved_report(con, project.root(), one_year);
  const auto year_rows = page_rows(year_page);
  // The values are 3, 33 and so on up to 6993, which makes 234. Since 30 is even they all stay
  // odd, so the mandant filter removes none of them.
  EXPECT_EQ(year_rows.size(), 234u);  // k % 30 == 3, all odd
  for (const auto& row : year_rows) EXPECT_EQ(row["mandant"], "Amt Ostrel");
  EXPECT_TRUE(contains(page_text(year_page), "<title>Finanzbericht 2003</title>"));
  EXPECT_TRUE(contains(page_text(year_page), "Amt Ostrel · 2003 · Profil: Finanzen"));

  auto empty_year = profile;
  // An empty year and an empty mandant are treated like "Alle".
  empty_year["report_year"] = "";
  empty_year["mandant"] = "";
  EXPECT_TRUE(contains(page_text(build_saved_report(con, project.root(), empty_year)),
                       "<title>Finanzbericht alle Jahre</title>"));

  auto later = profile;
  later["report_year"] = 2999;
  const auto none = page_rows(build_saved_report(con, project.root(), later));
  // The finance report puts its placeholder message in the fiscal year column, where the
  // attendance report uses the name.
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0]["fiscal_year"], "Keine passenden Daten");
}

TEST_F(WorkflowReports, SavedReportRefusals) {
  struct Case {
    RowRecord profile;
    std::string message;
  };
  // Two profiles have a valid id but an unsupported or empty type; two have a supported type but
  // an id that is a path or is missing. Each message must name the part that is at fault.
  const std::vector<Case> cases = {
      {{{"id", 3}, {"report_type", "X"}, {"mandant", "Alle"}, {"report_year", "Alle"}},
       "Der gespeicherte Berichtstyp wird nicht unterstützt."},
      {{{"id", 3}, {"report_type", ""}}, "Der gespeicherte Berichtstyp wird nicht unterstützt."},
      {{{"id", "../../x"}, {"report_type", "Jahresbericht Finanzen"}},
       "Das gespeicherte Berichtsprofil hat keine gültige Kennung."},
      {{{"report_type", "Jahresbericht Finanzen"}}, "Das gespeicherte Berichtsprofil hat keine gültige Kennung."},
  };
  for (const auto& c : cases) {
    try {
      build_saved_report(con, project.root(), c.profile);
      ADD_FAILURE() << c.profile.dump();
    } catch (const UserError& error) {
      // The expected side is a std::string, so EXPECT_EQ compares the text here. The profile is
      // added to the output to show which case failed.
      EXPECT_EQ(error.what(), c.message) << c.profile.dump();
    }
  }
  EXPECT_FALSE(fs::exists(project.path("cache/saved_reports/3/index.html")));
  // Used as a directory name below cache/saved_reports, "../../x" would lead to x in the project
  // root. Nothing may have been created there.
  EXPECT_FALSE(fs::exists(project.path("x")));
}

// In the browser: a row's double click opens the written session page.
TEST_F(WorkflowReports, DoubleClickOpensTheSessionPage) {
  add_session(con, {.id = 1, .session_date = "2024-05-02", .session_label = "GV/1"});
  agenda(1, 1, "1", "Bericht des Bürgermeisters");
  fs::create_directories(project.path("cache/session_pages/1"));
  // The title is what the test later waits for, so it must differ from the title of the report
  // page.
  files::atomic_write(project.path("cache/session_pages/1/index.html"),
                      "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Sitzungsseite</title>"
                      "</head><body>Sitzung</body></html>");
  const fs::path page = build_top_completeness_report(con, project.root());

  auto& browser = testing::Browser::shared();
  browser.open(testing::Browser::file_url(page));
  // The table has one row, and its seventh column shows the Vorlage state. Reading it first also
  // shows that the script has filled the table before the double click.
  EXPECT_EQ(browser.text("#data-table tbody tr td:nth-child(7)"), "Nicht erwartet");
  browser.double_click("#data-table tbody tr td");
  // The double click starts a navigation that finishes later, so the address may only be read once
  // the title of the target page is there.
  browser.wait_for("return document.title === 'Sitzungsseite';", "session page");
  EXPECT_EQ(browser.current_url(), testing::Browser::file_url(project.path("cache/session_pages/1/index.html")));
}

}  // namespace
}  // namespace quorvia::pages
