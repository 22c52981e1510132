// Completeness reports: session rows with their statuses, the overview groups and
// percentages, CSV and page details, the comparison with the previous snapshot (also
// with odd snapshot files), failures while writing, and the page's click sort in Chromium.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/quorvia_completeness/quorvia_completeness_report.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "support/browser.h"
#include "support/temp_project.h"

namespace fs = std::filesystem;
using namespace quorvia::analysis;
using quorvia::portal::Connection;
using quorvia::test_support::TempProject;
using json = nlohmann::ordered_json;

namespace {

// One fixed time serves both as the report's creation time and as the seeded timestamps, so whole
// lines of output can be compared literally.
constexpr const char* STAMP = "2026-05-04T20:15:00+02:00";

// Each test gets its own project folder and database with nine sessions and three documents.
// Reports go to one folder per test, so repeated calls build up a snapshot history there.
class CompletenessReport : public ::testing::Test {
 protected:
  // The order of these members matters: the connection and the report folder are both initialized
  // from the project, and the connection is destroyed before it.
  TempProject project;
  Connection con = project.connect();
  fs::path root = project.path("reports/completeness");

  void SetUp() override {
    // Eight sessions of 2024: one confirmed, two incomplete, five never checked.
    for (int id = 1; id <= 8; ++id) {
      const std::string committee = id <= 3 ? "Gemeinderat" : "Bauausschuss";
      // Session 8 has no body, which the overview must group under "Unbekannt".
      const std::optional<std::string> mandant =
          id == 8 ? std::nullopt : std::optional<std::string>("Amt Ostrel-Kelsand");
      const std::optional<std::string> checked =
          id <= 3 ? std::optional<std::string>("2026-05-04T19:00:00+02:00") : std::nullopt;
      // Sessions 1 to 3 each have 2 source documents, with 2, 1 and 1 stored. The confirmed flag
      // is 1, 0 and 0 for them and null for the rest, and null is what the reports show as not
      // checked.
      con.execute(
          "INSERT INTO sessions (id, url, session_label, mandant, committee, session_date, first_seen_at, "
          "last_seen_at, full_check_at, document_inventory_confirmed, source_document_count, "
          "stored_document_count, document_check_note) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {id, "https://ratsinfo.example.org/bi/si0057.php?__ksinr=" + std::to_string(id),
           "GR/" + std::to_string(id) + "/2024", mandant, committee, "2024-0" + std::to_string(id) + "-10", STAMP,
           STAMP, checked, id <= 3 ? std::optional<int>(id == 1 ? 1 : 0) : std::nullopt, id <= 3 ? 2 : 0,
           id <= 3 ? (id == 1 ? 2 : 1) : 0, id == 2 || id == 3 ? "Fehlende Quelldokumente: 70" : ""});
    }
    // Session 9 has no date, body or committee, and its label contains a semicolon, quotes, markup
    // characters and a line break to exercise CSV quoting and HTML escaping. It is not among the
    // default ids of report(), so a test has to ask for it.
    con.execute(
        "INSERT INTO sessions (id, url, session_label, first_seen_at, last_seen_at) VALUES "
        "(9, 'https://ratsinfo.example.org/bi/si0057.php?__ksinr=9', ?, ?, ?)",
        {"Sitzung <A> & \"B\"; 'C'\nzweite Zeile", STAMP, STAMP});
    add_document(11, 1, "Einladung", "einladung.pdf", 1000);
    add_document(12, 1, "Niederschrift", "niederschrift.pdf", 2000);
    add_document(13, 2, "Vorlage", "vorlage.pdf", 3000);
    con.commit();
  }

  // Inserts the document together with its appearance in a session. The hash is derived from the
  // size, so equal sizes mean equal hashes. Nothing is committed here; the caller does that.
  void add_document(long long id, long long session, const std::string& title, const std::string& filename,
                    long long size, const std::string& url = "") {
    const std::string address = url.empty() ? "https://ratsinfo.example.org/bi/getfile.php?id=" + std::to_string(id) : url;
    con.execute(
        "INSERT INTO documents (id, url, title, filename, sha256, size_bytes, local_path, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, address, title, filename, "sha-" + std::to_string(size), size, "data/documents/" + filename, STAMP,
         STAMP});
    con.execute(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, first_seen_at, "
        "last_seen_at) VALUES (?, ?, ?, 'Dokument', ?, ?, ?, ?)",
        {"key-" + std::to_string(id), id, session, title, address, STAMP, STAMP});
  }

  std::string read(const std::string& name) { return quorvia::files::read_file(root / name); }
  json read_json(const std::string& name) { return json::parse(read(name)); }
  // Checks the byte order mark and the final CRLF and cuts both off, 3 + 2 = 5 bytes. Splitting at
  // CRLF only keeps a quoted cell with a bare line feed in one piece.
  std::vector<std::string> csv_lines(const std::string& name) {
    std::string content = read(name);
    EXPECT_EQ(content.substr(0, 3), "\xEF\xBB\xBF") << name;
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n") << name;
    std::vector<std::string> lines = quorvia::text::split(content.substr(3, content.size() - 5), "\r\n");
    return lines;
  }
  // The run number names the snapshot file and the later comparison uses it, so the order and
  // numbers of the calls in a test determine what is compared.
  json report(std::int64_t run, const std::vector<std::int64_t>& ids = {1, 2, 3, 4, 5, 6, 7, 8}) {
    return generate_report(con, root, run, ids, STAMP);
  }
};

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

TEST_F(CompletenessReport, SessionRowsStatusesAndTheTenFiles) {
  // The ids include a repeated one and two that do not exist. None are dropped or reordered, so
  // seven ids give seven rows.
  const json payload = report(7, {1, 2, 4, 99, -5, 1, 9});
  // Session 1 counts twice as confirmed. The four unchecked ones are 4 and 9 and the two missing
  // sessions 99 and -5. Comparing the dump also fixes the key order.
  EXPECT_EQ(payload["summary"].dump(), R"({"sessions":7,"confirmed":2,"incomplete":1,"unchecked":4})");
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"generated_at", "run_id", "summary", "rows", "documents", "overview",
                                            "changes"}));
  std::vector<std::string> row_keys;
  for (const auto& [key, value] : payload["rows"][0].items()) row_keys.push_back(key);
  EXPECT_EQ(row_keys, (std::vector<std::string>{"session_id", "session_date", "session_label", "mandant",
                                                "committee", "full_check_at", "document_inventory_confirmed",
                                                "source_document_count", "stored_document_count",
                                                "document_check_note", "url", "status"}));
  std::vector<std::string> statuses;
  for (const auto& row : payload["rows"]) statuses.push_back(row["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Bestätigt", "Unvollständig", "Nicht geprüft", "Nicht mehr vorhanden",
                                                "Nicht mehr vorhanden", "Bestätigt", "Nicht geprüft"}));
  // A session that is not in the database gets only its id and status, with no null fields for the
  // other columns.
  EXPECT_EQ(payload["rows"][3].dump(), R"({"session_id":99,"status":"Nicht mehr vorhanden"})");

  for (const char* name : {"latest.json", "snapshots/run-7.json", "latest.csv", "latest.html", "overview.csv",
                           "overview.json", "overview.html", "changes.csv", "changes.json", "changes.html"}) {
    EXPECT_TRUE(fs::is_regular_file(root / name)) << name;
  }
  // JSON: indent 2, umlauts kept; the snapshot is the payload.
  EXPECT_EQ(read("latest.json"), read("snapshots/run-7.json"));
  // Matching the line with its breaks and indentation checks the layout as well as the value.
  EXPECT_TRUE(contains(read("latest.json"), "\n  \"run_id\": 7,\n"));
  EXPECT_TRUE(contains(read("latest.json"), "\"Bestätigt\""));

  const auto lines = csv_lines("latest.csv");
  // One header and seven rows; the line break inside the label of session 9 adds none.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0],
            "session_id;session_date;session_label;mandant;committee;status;full_check_at;source_document_count;"
            "stored_document_count;document_check_note;url");
  EXPECT_EQ(lines[1],
            "1;2024-01-10;GR/1/2024;Amt Ostrel-Kelsand;Gemeinderat;Bestätigt;2026-05-04T19:00:00+02:00;2;2;;"
            "https://ratsinfo.example.org/bi/si0057.php?__ksinr=1");
  EXPECT_EQ(lines[3], "4;2024-04-10;GR/4/2024;Amt Ostrel-Kelsand;Bauausschuss;Nicht geprüft;;0;0;;"
                      "https://ratsinfo.example.org/bi/si0057.php?__ksinr=4");
  // Fields missing from the row become empty cells, so the number of columns stays the same.
  EXPECT_EQ(lines[4], "99;;;;;Nicht mehr vorhanden;;;;;");
  EXPECT_EQ(lines[5], "-5;;;;;Nicht mehr vorhanden;;;;;");
  // The label is quoted and its inner quotes are doubled, while its line feed stays as it is.
  EXPECT_EQ(lines[7], "9;;\"Sitzung <A> & \"\"B\"\"; 'C'\nzweite Zeile\";;;Nicht geprüft;;;;;"
                      "https://ratsinfo.example.org/bi/si0057.php?__ksinr=9");

  const std::string html = read("latest.html");
  EXPECT_TRUE(contains(html, "<title>Vollständigkeitsbericht</title>"));
  EXPECT_TRUE(contains(html, "<h1>Vollständigkeitsbericht</h1>"));
  EXPECT_TRUE(contains(html, "<p class=\"summary\">Lauf 7, erzeugt 2026-05-04T20:15:00+02:00: 7 Sitzungen, "
                             "2 bestätigt, 1 unvollständig, 4 nicht geprüft.</p>"));
  EXPECT_TRUE(contains(html, "<a href=\"latest.csv\">CSV öffnen</a> · <a href=\"latest.json\">JSON öffnen</a> · "
                             "<a href=\"overview.html\">Übersicht öffnen</a> · <a href=\"changes.html\">Änderungen "
                             "öffnen</a>"));
  EXPECT_TRUE(contains(html, "<th title=\"Nach Gespeichert sortieren\">Gespeichert</th>"));
  // Zero counts are empty cells; texts escaped.
  EXPECT_TRUE(contains(html, "<td>Nicht geprüft</td><td></td><td></td><td></td><td></td></tr>"));
  // Both kinds of quotes are escaped along with the markup characters, and the line break is kept.
  EXPECT_TRUE(contains(html, "<td>Sitzung &lt;A&gt; &amp; &quot;B&quot;; &#x27;C&#x27;\nzweite Zeile</td>"));
  EXPECT_FALSE(contains(html, "<A>"));
}

TEST_F(CompletenessReport, OverviewGroupsAndPercentages) {
  json payload = report(1);
  auto lines = csv_lines("overview.csv");
  // The documents column adds up the sessions' stored counts, 2 + 1 + 1 = 4, and not the three
  // rows in the documents table. Percentages are whole numbers with halves going to the even one:
  // 1 of 8 is 12.5 and becomes 12.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "dimension;value;sessions;confirmed;incomplete;unchecked;documents;confirmed_percent",
                       "Gremium;Bauausschuss;5;0;0;5;0;0 %",
                       "Gremium;Gemeinderat;3;1;2;0;4;33 %",
                       "Jahr;2024;8;1;2;5;4;12 %",
                       "Mandant;Amt Ostrel-Kelsand;7;1;2;4;4;14 %",
                       "Mandant;Unbekannt;1;0;0;1;0;0 %",
                   }));
  EXPECT_EQ(payload["overview"], read_json("overview.json"));
  const std::string html = read("overview.html");
  EXPECT_TRUE(contains(html, "<th title=\"Nach Bestätigt sortieren\">Bestätigt</th><th title=\"Nach Unvollständig"));
  EXPECT_TRUE(contains(html, "<p class=\"summary\">Gruppiert nach Jahr, Mandant und Gremium; Stand "
                             "2026-05-04T20:15:00+02:00.</p>"));

  // Session 2 still has only 1 of its 2 documents stored but now counts as confirmed, because the
  // flag decides and not the counts.
  con.execute("UPDATE sessions SET document_inventory_confirmed = 1, full_check_at = ? WHERE id IN (2, 5)", {STAMP});
  con.commit();
  report(2);
  // Sessions 1, 2 and 5 are confirmed, 3 is incomplete, and four are unchecked. 3 of 8 is 37.5 and
  // rounds to the even 38.
  EXPECT_EQ(csv_lines("overview.csv")[3], "Jahr;2024;8;3;1;4;4;38 %");

  // Unknown values, case-folded order with the first-met spelling kept for equal folds.
  con.execute("UPDATE sessions SET committee = 'bauausschuss' WHERE id = 4");
  con.commit();
  // Session 9 supplies the unknown values for all three dimensions.
  payload = report(3, {9, 5, 4});
  std::vector<std::string> groups;
  for (const auto& row : payload["overview"]) groups.push_back(row["dimension"].get<std::string>() + ":" +
                                                                row["value"].get<std::string>());
  // The two spellings remain separate groups; ignoring case affects only their order.
  EXPECT_EQ(groups, (std::vector<std::string>{"Gremium:Bauausschuss", "Gremium:bauausschuss", "Gremium:Unbekannt",
                                              "Jahr:2024", "Jahr:Unbekannt", "Mandant:Amt Ostrel-Kelsand",
                                              "Mandant:Unbekannt"}));
}

TEST_F(CompletenessReport, ChangesAgainstTheHighestOtherSnapshot) {
  json first = report(9);
  // Without an earlier snapshot, existing documents are not reported as new.
  EXPECT_TRUE(first["changes"].empty());
  json changes = read_json("changes.json");
  // The key is present with a null value, so readers can tell a first run from a comparison that
  // found nothing.
  EXPECT_TRUE(changes["previous_run_id"].is_null());
  EXPECT_TRUE(changes["rows"].empty());
  EXPECT_TRUE(contains(read("changes.html"),
                       "Erster Snapshot; noch kein vorheriger Lauf zum Vergleichen. 0 Änderungen erkannt."));
  // Only the header is left.
  EXPECT_EQ(csv_lines("changes.csv").size(), 1u);

  // A new listing, a vanished one and a file of another size.
  add_document(14, 2, "Anlage <1>", "anlage.pdf", 400, "javascript:alert(1)");
  // The appearance row stays in the table, but its status takes it out of the listing, so the next
  // run reports it as removed.
  con.execute("UPDATE document_appearances SET status = 'deleted' WHERE document_id = 11");
  // The appearance itself is untouched here. Document 12 is expected as changed because its file
  // data differs.
  con.execute("UPDATE documents SET sha256 = 'neu', size_bytes = 2222 WHERE id = 12");
  con.commit();
  json second = report(10);
  std::vector<std::string> kinds;
  for (const auto& row : second["changes"]) kinds.push_back(row["change"]);
  // Changes are grouped by kind: new, removed, then changed.
  EXPECT_EQ(kinds, (std::vector<std::string>{"Neu", "Entfernt", "Geändert"}));
  const auto lines = csv_lines("changes.csv");
  EXPECT_EQ(lines[0], "change;changed_fields;session_id;document_id;kind;title;filename;sha256;size_bytes;source_url");
  EXPECT_EQ(lines[1], "Neu;;2;14;Dokument;Anlage <1>;anlage.pdf;sha-400;400;javascript:alert(1)");
  EXPECT_EQ(lines[2], "Entfernt;;1;11;Dokument;Einladung;einladung.pdf;sha-1000;1000;"
                      "https://ratsinfo.example.org/bi/getfile.php?id=11");
  // The changed fields are named in one cell, separated by commas, and the remaining cells show
  // the new values.
  EXPECT_EQ(lines[3], "Geändert;sha256, size_bytes;1;12;Dokument;Niederschrift;niederschrift.pdf;neu;2222;"
                      "https://ratsinfo.example.org/bi/getfile.php?id=12");
  std::vector<std::string> changed_keys;
  for (const auto& [key, value] : second["changes"][2].items()) changed_keys.push_back(key);
  // A changed row carries the complete listing entry, including fields such as the appearance key
  // and local path that the CSV leaves out.
  EXPECT_EQ(changed_keys, (std::vector<std::string>{"change", "changed_fields", "appearance_key", "session_id",
                                                    "document_id", "kind", "title", "agenda_top", "source_url",
                                                    "filename", "sha256", "size_bytes", "local_path"}));
  EXPECT_EQ(read_json("changes.json")["previous_run_id"], 9);
  const std::string html = read("changes.html");
  EXPECT_TRUE(contains(html, "Vergleich mit Lauf 9. 3 Änderungen erkannt."));
  // An address with the javascript scheme appears as plain cell text, while the https address of
  // document 12 becomes a link.
  EXPECT_TRUE(contains(html, "<td>javascript:alert(1)</td>"));
  EXPECT_TRUE(contains(html, "<a href=\"https://ratsinfo.example.org/bi/getfile.php?id=12\">"));
  EXPECT_FALSE(contains(html, "href=\"javascript"));

  // Run 11 compares with 10, and again with 10 when it is repeated.
  report(11);
  EXPECT_EQ(read_json("changes.json")["previous_run_id"], 10);
  // The first call for run 11 has already left a snapshot with that number. It must be passed
  // over, or the run would be compared with itself.
  report(11);
  EXPECT_EQ(read_json("changes.json")["previous_run_id"], 10);
}

TEST_F(CompletenessReport, OddSnapshotFiles) {
  report(10);
  const fs::path snapshots = root / "snapshots";
  struct Case {
    const char* name;
    std::string file;
    std::string content;
    // The expected id is a JSON value because it can be a number, null or a string.
    json previous;
  };
  const std::string valid = read("snapshots/run-10.json");
  // An unusable snapshot with the highest number is not replaced by an older one: a broken
  // run-12.json gives null although run 10 is intact. A file name without a number, or with the
  // current run's number after dropping leading zeros, is skipped, so run 10 is used. An id too
  // large for 64 bits still wins as the highest and is reported as text.
  const std::vector<Case> cases = {
      {"no whole-number id", "run-abc.json", valid, 10},
      {"valid JSON but no object", "run-12.json", "[]", nullptr},
      {"cut off", "run-12.json", valid.substr(0, valid.size() / 2), nullptr},
      {"empty object", "run-12.json", "{}", nullptr},
      {"id beyond 64 bits", "run-99999999999999999999.json", valid, "99999999999999999999"},
      {"same number as the current run", "run-0020.json", valid, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the report reads the folder.
    std::ofstream(snapshots / c.file) << c.content;
    const json payload = report(20);
    EXPECT_EQ(read_json("changes.json")["previous_run_id"], c.previous);
    // Nothing changed in the database since run 10, so a usable snapshot shows no differences, and
    // an unusable one must not make every document look new.
    EXPECT_TRUE(payload["changes"].empty());
    // Both files go, so each case starts with run 10 as the only snapshot.
    fs::remove(snapshots / c.file);
    fs::remove(snapshots / "run-20.json");
  }
}

TEST_F(CompletenessReport, WriteFailuresReachTheCallerAndLeaveWholeFiles) {
  report(1);
  const std::string latest = read("latest.json");
  // changes.csv cannot be replaced: the files before it are whole, no stray temporary file.
  fs::remove(root / "changes.csv");
  // A folder in place of changes.csv makes that one write fail, after the latest and overview
  // files have been written.
  fs::create_directories(root / "changes.csv");
  con.execute("UPDATE sessions SET document_inventory_confirmed = 1 WHERE id = 4");
  con.commit();
  EXPECT_THROW(report(2), std::exception);
  EXPECT_NE(read("latest.json"), latest);
  // Sessions 1 and 4 are confirmed, the latter by its flag alone, without a check time.
  EXPECT_EQ(read_json("latest.json")["summary"]["confirmed"], 2);
  // The first overview row is the Bauausschuss group, to which session 4 belongs.
  EXPECT_EQ(read_json("overview.json")[0]["confirmed"], 1);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
  // Nine entries named latest, overview or changes, one of them now a folder, plus the snapshots
  // folder. A leftover temporary file would make eleven.
  EXPECT_EQ(names.size(), 10u);

  // A report folder that is a file.
  const fs::path file = project.path("reports/kein_ordner");
  std::ofstream(file) << "x";
  EXPECT_THROW(generate_report(con, file, 3, {1}, STAMP), std::exception);
}

TEST_F(CompletenessReport, HeaderClickSortsTheOverviewInChromium) {
  // Without a chromium command on the path the test is skipped, not failed.
  if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium fehlt";
  // Sessions 4 to 8 each become a group of their own, so the column has repeated and different
  // counts to sort.
  con.execute("UPDATE sessions SET committee = 'Ausschuss ' || id WHERE id >= 4");
  con.commit();
  report(1);
  auto& browser = quorvia::testing::Browser::shared();
  browser.open(quorvia::testing::Browser::file_url(root / "overview.html"));
  // Reads the session counts in their current row order. Cell index 2 counts from zero and is the
  // same column as nth-child(3) in the clicks below.
  const std::string column =
      "return Array.prototype.map.call(document.querySelectorAll('tbody tr'), function (row) {"
      "  return row.cells[2].textContent; }).join(',');";
  // Before any click the order is that of the report: five committees with one session,
  // Gemeinderat with 3, the year with 8, then the two bodies with 7 and 1.
  EXPECT_EQ(browser.execute(column).get<std::string>(), "1,1,1,1,1,3,8,7,1");
  browser.click("thead th:nth-child(3)");
  // The first click sorts ascending and a second one on the same header reverses it.
  EXPECT_EQ(browser.execute(column).get<std::string>(), "1,1,1,1,1,1,3,7,8");
  browser.click("thead th:nth-child(3)");
  EXPECT_EQ(browser.execute(column).get<std::string>(), "8,7,3,1,1,1,1,1,1");
}
