/*
 * Checks the history pages from stored rows to finished files. Fixture tests fill a small SQLite
 * table of change events, load a run with read_scan_run, collect its events with read_run_events
 * and hand both to write_run_protocol_page, which writes an HTML page with a CSV and a JSON file
 * beside it. Further tests build the page for a single change and derive its folder key, sort and
 * filter the event table in a real browser, and run build_run_protocol_page from a database file
 * with the project schema. Rows have to be inserted and the run loaded before events can be read,
 * because the run sets the time window.
 */
#include "pages/quorvia_history_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "support/browser.h"

namespace quorvia::pages {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Stands in for the read layer's change history: a table of ready change events.
constexpr std::string_view CHANGES_SQL =
    "SELECT changed_at, change_type, object_type, title, mandant, committee, session_date, session_label, "
    "session_id, document_id, detail, source_url FROM test_changes";

// Holds a directory and an open database per test. The schema is cut down to the run table and
// test_changes, whose twelve columns have the same names and order as the select list in
// CHANGES_SQL.
class HistoryReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name together keep parallel test processes and neighbouring tests out of
    // each other's files. The directory is emptied first, since a process id can come round again
    // after an aborted run.
    dir_ = fs::temp_directory_path() / ("quorvia-history-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    con_ = std::make_unique<portal::Connection>(dir_ / "q.sqlite", 5);
    con_->execute_script(
        "CREATE TABLE scrape_runs (id INTEGER PRIMARY KEY, started_at TEXT, finished_at TEXT, mode TEXT, "
        "status TEXT, note TEXT);"
        "CREATE TABLE test_changes (changed_at TEXT, change_type TEXT, object_type TEXT, title TEXT, mandant TEXT, "
        "committee TEXT, session_date TEXT, session_label TEXT, session_id INTEGER, document_id INTEGER, "
        "detail TEXT, source_url TEXT);");
  }
  void TearDown() override {
    // The connection closes before its directory goes, so the database file is not deleted while
    // SQLite still has it open.
    con_.reset();
    fs::remove_all(dir_);
  }

  // Inserts events one second apart, counted from midnight of the given day, and commits them.
  // Event i gets the title "Vorlage i" and document id i, so a title tells which second it belongs
  // to. first_second + count must stay within 86400, or the hour would pass 23.
  void add_events(int count, int first_second, const std::string& day) {
    std::vector<portal::Params> rows;
    for (int i = 0; i < count; ++i) {
      const int second = first_second + i;
      char stamp[64];
      // Splits the second of the day into clock parts: 6999 gives 6999 / 3600 = 1 hour, 6999 / 60
      // % 60 = 56 minutes and 6999 % 60 = 39 seconds, thus 01:56:39.
      std::snprintf(stamp, sizeof stamp, "%sT%02d:%02d:%02d+01:00", day.c_str(), second / 3600, second / 60 % 60,
                    second % 60);
      rows.push_back({stamp, "Dokument hinzugefügt", "Dokument", "Vorlage " + std::to_string(i), "Ostrel", "Rat",
                      day, "Sitzung " + std::to_string(i % 7), 1, i, "Neu gefunden.", "https://example.org/d"});
    }
    con_->execute_many("INSERT INTO test_changes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows);
    con_->commit();
  }

  fs::path dir_;
  std::unique_ptr<portal::Connection> con_;
};

TEST_F(HistoryReportTest, MissingRunIsRefusedBeforeAnyWrite) {
  try {
    read_scan_run(*con_, 42);
    // Reached when no exception was thrown. FAIL() marks the test as failed and returns from it at
    // once.
    FAIL();
  } catch (const UserError& error) {
    EXPECT_STREQ(error.what(), "Protokolllauf 42 wurde nicht gefunden.");
  }
  EXPECT_FALSE(fs::exists(dir_ / "protocol_pages" / "42"));
}

// The event count and the event list are separate: the count covers the whole run window, while
// the list is cut to the newest 5000. The page has to report both numbers, or a reader would take
// the cut list for the full history.
TEST_F(HistoryReportTest, RunWindowShowsTheNewest5000) {
  con_->execute("INSERT INTO scrape_runs VALUES (7, '2026-02-01T00:00:00+01:00', '2026-02-01T23:59:59+01:00', "
                "'rescan', 'ok', '')");
  con_->commit();
  add_events(7000, 0, "2026-02-01");
  add_events(3, 0, "2026-02-02");  // after the run
  const auto run = read_scan_run(*con_, 7);
  const auto events = read_run_events(*con_, run, CHANGES_SQL);
  EXPECT_EQ(events.count, 7000);
  ASSERT_EQ(events.events.size(), 5000u);
  // Newest first: the 7000 events are numbered 0 to 6999, so the list starts at 6999 and the cut
  // drops 0 to 1999.
  EXPECT_EQ(events.events.front()["title"], "Vorlage 6999");

  // The duration is passed in as finished text. The page goes into a folder named after the run
  // id, here 7, and the two data files are later found through the page's parent folder.
  const auto page = write_run_protocol_page(dir_ / "protocol_pages", run, events, "23:59:59");
  EXPECT_EQ(page, dir_ / "protocol_pages" / "7" / "index.html");
  const auto html = files::read_file(page);
  EXPECT_NE(html.find("<dt>Erfasste Änderungen</dt><dd>7000</dd>"), std::string::npos);
  EXPECT_NE(html.find("Gezeigt werden die neuesten 5000 von 7000 Änderungen."), std::string::npos);
  EXPECT_NE(html.find("Keine Ergebnisnotiz gespeichert."), std::string::npos);
  EXPECT_NE(html.find("<dt>Beginn</dt><dd>2026-02-01 00:00:00</dd>"), std::string::npos);

  const auto csv = files::read_file(page.parent_path() / "aenderungen.csv");
  // The literal is split after the byte order mark because a hex escape takes in as many hex
  // digits as follow, and the "c" of changed_at would count as one.
  EXPECT_TRUE(text::starts_with(csv, "\xEF\xBB\xBF" "changed_at;change_type;object_type;title;mandant;committee;"
                                     "session_date;session_label;detail;source_url\r\n"));
  EXPECT_EQ(text::split(csv, "\r\n").size(), 5002u);  // header, 5000 events, the empty rest after the last line end
  const auto json_text = files::read_file(page.parent_path() / "aenderungen.json");
  // The JSON file ends with its closing bracket, without a line end after it.
  EXPECT_EQ(json_text.back(), ']');
  const auto json = Json::parse(json_text);
  ASSERT_EQ(json.size(), 5000u);
  // Event 6999 again, now as a time. The JSON keeps the stored form with "T" and offset, whereas
  // the page shows "2026-02-01 00:00:00" for the start of the run.
  EXPECT_EQ(json[0]["changed_at"], "2026-02-01T01:56:39+01:00");
  // Ten of the twelve selected columns are exported; session_id and document_id are left out, as
  // in the CSV header above.
  EXPECT_EQ(json[0].size(), 10u);
}

// A run without an end time has a window open to the future. Its missing end and the empty
// duration text both appear as a dash.
TEST_F(HistoryReportTest, RunningRunCoversEveryLaterEventAndEmptyFactsShowDash) {
  con_->execute("INSERT INTO scrape_runs VALUES (8, '2026-02-01T12:00:00+01:00', NULL, 'prescan', 'running', "
                "'Zeile eins\nZeile <zwei>')");
  con_->commit();
  // These two events fall at 00:00:00 and 00:00:01, before the run starts at 12:00, and must not
  // be counted. The two from 2031 make up the expected count of 2.
  add_events(2, 0, "2026-02-01");
  add_events(2, 0, "2031-05-05");
  const auto run = read_scan_run(*con_, 8);
  const auto events = read_run_events(*con_, run, CHANGES_SQL);
  EXPECT_EQ(events.count, 2);
  const auto html = files::read_file(write_run_protocol_page(dir_, run, events, ""));
  EXPECT_NE(html.find("<dt>Ende</dt><dd>-</dd>"), std::string::npos);
  EXPECT_NE(html.find("<dt>Dauer</dt><dd>-</dd>"), std::string::npos);
  // The line break in the note survives as it is, while angle brackets are escaped.
  EXPECT_NE(html.find("<p class=\"note-text\">Zeile eins\nZeile &lt;zwei&gt;</p>"), std::string::npos);
  // With 2 of 2 events listed nothing was cut, so the sentence about the newest events has to be
  // absent.
  EXPECT_EQ(html.find("Gezeigt werden"), std::string::npos);
}

// The same change must lead to the same page path on each build, and a different document id to
// another one. The row mixes null, empty and absent fields to show how the facts list treats them.
TEST_F(HistoryReportTest, ChangeDetailFoldersAndFacts) {
  const Json row = {{"changed_at", "2026-02-01 10:00:00"}, {"changed_at_raw", "2026-02-01T10:00:00+01:00"},
                    {"change_type", "Dokument entfernt"},  {"object_type", "Dokument"},
                    {"title", "A & <B>"},                  {"session_id", nullptr},
                    {"document_id", 17},                   {"mandant", ""},
                    {"detail", "Nicht mehr gelistet."},    {"source_url", "javascript:alert(1)"}};
  Json other = row;
  other["document_id"] = 18;
  // Document id 0 and a missing document id yield the same key, so both count as "no document".
  Json zero = row;
  zero["document_id"] = 0;
  Json absent = row;
  absent.erase("document_id");

  const auto page = build_change_detail_page(dir_, row);
  EXPECT_EQ(build_change_detail_page(dir_, row), page);
  EXPECT_NE(build_change_detail_page(dir_, other), page);
  EXPECT_EQ(change_page_key(zero), change_page_key(absent));
  EXPECT_EQ(change_page_key(row).size(), 20u);
  // The key is the first 20 hex digits of a SHA-256 over raw time, change type, session id,
  // document id and title, joined by bars. The null session id leaves an empty place, hence the
  // two bars in a row. Changing the parts or their order would give existing changes new keys.
  EXPECT_EQ(change_page_key(row), text::sha256_hex("2026-02-01T10:00:00+01:00|Dokument entfernt||17|A & <B>").substr(0, 20));

  const auto html = files::read_file(page);
  EXPECT_NE(html.find("<title>Änderungsdetail</title>"), std::string::npos);
  EXPECT_NE(html.find("<dt>Titel</dt><dd>A &amp; &lt;B&gt;</dd>"), std::string::npos);
  // Mandant is present but empty and session_date is absent from the row; both end up as a dash.
  EXPECT_NE(html.find("<dt>Mandant</dt><dd>-</dd>"), std::string::npos);
  EXPECT_NE(html.find("<dt>Sitzungstag</dt><dd>-</dd>"), std::string::npos);
  EXPECT_EQ(html.find("Quelle öffnen"), std::string::npos);  // never a javascript: link

  // The counterpart to the check above: an https address does become a link. The address is not
  // among the hashed parts, so the key of this row stays the same.
  other["source_url"] = "https://example.org/getfile.php?id=18";
  EXPECT_NE(files::read_file(build_change_detail_page(dir_, other)).find("href=\"https://example.org/getfile.php?id=18\""),
            std::string::npos);
}

// Checks the script inside the written page, which needs a browser. Three events one second apart
// make title order and time order agree, so one expected list serves both columns.
TEST_F(HistoryReportTest, EventTableSortsDescendingFirstAndFilters) {
  con_->execute("INSERT INTO scrape_runs VALUES (9, '2026-02-01T00:00:00+01:00', '2026-02-02T00:00:00+01:00', "
                "'rescan', 'ok', 'fertig')");
  con_->commit();
  add_events(3, 0, "2026-02-01");
  const auto run = read_scan_run(*con_, 9);
  const auto page = write_run_protocol_page(dir_, run, read_run_events(*con_, run, CHANGES_SQL), "24:00:00");
  auto& browser = testing::Browser::shared();
  browser.open(testing::Browser::file_url(page));
  // Collects the titles of the rows that are not hidden, in their current order. cells counts from
  // 0 and nth-child from 1, so cells[3] and nth-child(4) are the same column.
  const std::string titles = "return Array.from(document.querySelectorAll('#events tbody tr'))"
                             ".filter(r => !r.hidden).map(r => r.cells[3].innerText);";
  EXPECT_EQ(browser.execute(titles), nlohmann::json({"Vorlage 2", "Vorlage 1", "Vorlage 0"}));
  browser.click("#events thead th:nth-child(4)");  // Titel: descending first
  EXPECT_EQ(browser.execute(titles), nlohmann::json({"Vorlage 2", "Vorlage 1", "Vorlage 0"}));
  browser.click("#events thead th:nth-child(1)");  // Zeit: descending first
  EXPECT_EQ(browser.execute(titles), nlohmann::json({"Vorlage 2", "Vorlage 1", "Vorlage 0"}));
  // A second click on the same header turns the order round; this is the first step that visibly
  // moves the rows.
  browser.click("#events thead th:nth-child(1)");
  EXPECT_EQ(browser.execute(titles), nlohmann::json({"Vorlage 0", "Vorlage 1", "Vorlage 2"}));
  // Setting value from a script fires no event, so the input event is sent by hand to start the
  // filter. The capitals show that matching ignores case.
  browser.execute("const i = document.querySelector('input[data-filter]'); i.value = 'VORLAGE 1';"
                  "i.dispatchEvent(new Event('input'));");
  EXPECT_EQ(browser.execute(titles), nlohmann::json({"Vorlage 1"}));
}

// Runs the whole path from a database file, with the schema from init_db and the project's own
// change query instead of the test table.
TEST(RunProtocolPage, BuiltFromTheProjectDatabase) {
  const auto dir = fs::temp_directory_path() / ("quorvia-run-page-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    // The inner block closes this connection after the commit, before build_run_protocol_page
    // opens the same file by its path.
    portal::Connection con(dir / "q.sqlite", 5);
    portal::init_db(con);
    con.execute("INSERT INTO scrape_runs (id, started_at, finished_at, mode, status, note) VALUES "
                "(3, '2026-02-01T10:00:00+01:00', '2026-02-01T11:02:03+01:00', 'rescan', 'ok', 'fertig')");
    // first_seen_at 10:30 lies between the run's start at 10:00 and its end at 11:02:03. This
    // session is therefore the one change the page must count, shown as "Sitzung hinzugefügt".
    con.execute("INSERT INTO sessions (id, url, session_label, mandant, committee, session_date, first_seen_at, "
                "last_seen_at) VALUES (5, 'https://example.org/si/5', 'Rat 1/2026', 'Ostrel', 'Rat', '2026-01-20', "
                "'2026-02-01T10:30:00+01:00', '2026-02-01T10:30:00+01:00')");
    con.commit();
  }
  try {
    build_run_protocol_page(dir / "q.sqlite", dir / "protocol_pages", 42);
    FAIL();
  } catch (const UserError& error) {
    EXPECT_STREQ(error.what(), "Protokolllauf 42 wurde nicht gefunden.");
  }
  // An unknown run must not leave a folder behind, even though the output path was already given.
  EXPECT_FALSE(fs::exists(dir / "protocol_pages" / "42"));

  const auto page = build_run_protocol_page(dir / "q.sqlite", dir / "protocol_pages", 3);
  const auto html = files::read_file(page);
  // From 10:00:00 to 11:02:03 is 1:02:03; here the duration is worked out from the stored times,
  // not passed in.
  EXPECT_NE(html.find("<dt>Dauer</dt><dd>1:02:03</dd>"), std::string::npos);
  EXPECT_NE(html.find("<dt>Erfasste Änderungen</dt><dd>1</dd>"), std::string::npos);
  EXPECT_NE(html.find("<td>Sitzung hinzugefügt</td>"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvia::pages
