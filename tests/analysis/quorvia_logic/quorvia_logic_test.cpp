// The contradiction engine on a project scraped from the fixture portal (after the
// vote rebuild) and on synthetic rows: what a second run keeps, what a change
// re-checks, what a vanished source loses, the cache, progress, and the bulk read.
#include "analysis/quorvia_logic/quorvia_logic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "analysis/quorvia_votes/quorvia_votes.h"
#include "portal/scraper/http.h"
#include "portal/scraper/scraper.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "support/fixture_portal.h"
#include "support/scraped_fixture.h"
#include "support/temp_project.h"

namespace quorvia::analysis {
namespace {

namespace fs = std::filesystem;
using portal::Connection;

using Table = std::vector<std::string>;

// All rows of a table as lines of text, in key order.
Table rows_of(Connection& con, const std::string& sql) {
  // NULL is written out so that it cannot be taken for an empty text, and each column ends with a
  // bar, the last one too. Row order comes from the statement alone, so the callers need an ORDER
  // BY for a stable comparison.
  Table out;
  for (const auto& row : con.query(sql)) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += row.str_at(i, "<NULL>") + "|";
    out.push_back(line);
  }
  return out;
}

// Includes id and detected_at, so a finding that was deleted and written again shows as changed
// even if its text is the same.
Table findings(Connection& con) {
  return rows_of(con, "SELECT id, contradiction_key, session_id, document_id, category, summary, detected_at "
                      "FROM logical_contradictions ORDER BY contradiction_key");
}
Table deadlines(Connection& con) { return rows_of(con, "SELECT * FROM deadline_checks ORDER BY deadline_key"); }
Table cache(Connection& con) { return rows_of(con, "SELECT * FROM logical_scan_cache ORDER BY source_kind, source_id"); }

// The portal is scraped once for the whole suite and the tests share that database. SetUp has to
// undo whatever a test changes, or the result would depend on the order of the tests.
class LogicEngineScraped : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    project_ = new test_support::TempProject();
    // Plants contradictions in the scraped minutes. The date goes in right after the first line,
    // so the text must have at least one. It names 5 March while the session is stored with 12
    // March, which gives exactly one finding on the session date.
    testing::scrape_fixture_session_812(*project_, [](std::vector<std::string>& lines) {
      lines.insert(lines.begin() + 1, "am Dienstag, dem 05.03.2024");
      lines.push_back("TOP 3 Mitteilungen der Verwaltung");
      lines.push_back("Abstimmungsergebnis: Ja: 9 Nein: 0 Enthaltungen: 0");
      lines.push_back("Es entstehen keine Kosten. Der Zuschuss beträgt 12.500 EUR.");
      // This date lies before the session and provides the row in deadline_checks that the tests
      // count.
      lines.push_back("Die Stellungnahme ist bis zum 01.02.2024 abzugeben.");
    });
    Connection con = project_->connect();
    // The engine reads votes from their table, so they have to be extracted before any test runs
    // it.
    refresh_vote_results(con, "t0");
  }
  static void TearDownTestSuite() {
    delete project_;
    project_ = nullptr;
  }
  void SetUp() override {
    // Every test starts from the scraped state without any findings.
    con_ = std::make_unique<Connection>(project_->connect(false));
    con_->execute("DELETE FROM logical_contradictions");
    con_->execute("DELETE FROM deadline_checks");
    con_->execute("DELETE FROM logical_contradiction_reviews");
    // Without this step the engine would take the sources for already checked and skip them, and
    // the findings deleted above would not come back. The engine creates the table again by
    // itself.
    con_->execute("DROP TABLE IF EXISTS logical_scan_cache");
    // Takes back the edits of the tests that correct the session date or mark an appearance as
    // deleted.
    con_->execute("UPDATE sessions SET session_date = '2024-03-12' WHERE id = 812");
    con_->execute("UPDATE document_appearances SET status = 'active'");
    // Ends the transaction of the reset, so that the engine starts from a committed state.
    con_->commit();
  }

  static test_support::TempProject* project_;
  std::unique_ptr<Connection> con_;
};

test_support::TempProject* LogicEngineScraped::project_ = nullptr;

TEST_F(LogicEngineScraped, SecondRunKeepsEverythingAndProgressIsFixed) {
  std::vector<std::pair<std::int64_t, std::string>> reported;
  // The result is the number of findings from the sources checked in this run. The tables were
  // empty before, so it must equal the row count further down.
  const std::int64_t first = refresh_logical_contradictions(
      *con_, "2024-03-20T10:00:00+01:00",
      [&](std::int64_t current, std::int64_t total, const std::string& message) {
        EXPECT_EQ(total, 100);
        reported.emplace_back(current, message);
      });
  EXPECT_GT(first, 0);
  // The engine has to finish its own transaction; the caller does not commit after it.
  EXPECT_FALSE(con_->in_transaction());
  // The first number is a position on a scale of 100, not a count of sources. With so few
  // documents no intermediate "x von y" message appears between the stages.
  const std::vector<std::pair<std::int64_t, std::string>> expected = {
      {0, "Prüf-Cache wird gelesen."},
      {10, "Neue und geänderte Quellen sind bestimmt."},
      {20, "Sitzungsdaten sind geprüft."},
      {30, "Abstimmungsangaben sind geprüft."},
      {85, "Kalenderangaben sind geprüft."},
      {95, "Volltexte und Kalenderangaben sind geprüft."},
      {98, "Prüf-Cache wird gespeichert."},
      {100, "Prüfergebnisse sind gespeichert."}};
  EXPECT_EQ(reported, expected);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM logical_contradictions"), first);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM logical_contradictions WHERE summary = "
                             "'Niederschrift nennt 2024-03-05, Sitzung ist mit 2024-03-12 gespeichert'"),
            1);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM logical_contradictions WHERE category = 'Kostenangaben' AND "
                             "visibility = 'unlinked'"),
            1);
  EXPECT_GE(con_->scalar_int("SELECT COUNT(*) FROM deadline_checks WHERE document_id = 7002"), 1);
  // Each cached source remembers the rule version it was checked with. A different value makes it
  // stale, which the end of this test uses.
  EXPECT_EQ(con_->scalar_text("SELECT detector_version FROM logical_scan_cache WHERE source_kind = 'session'"), "8");

  const Table before_findings = findings(*con_);
  const Table before_deadlines = deadlines(*con_);
  const Table before_cache = cache(*con_);
  // Nothing has changed, so no source is checked and the result is 0. The later timestamp would
  // show up in detected_at or checked_at if any row had been rewritten.
  EXPECT_EQ(refresh_logical_contradictions(*con_, "2024-03-21T10:00:00+01:00"), 0);
  EXPECT_EQ(findings(*con_), before_findings);
  EXPECT_EQ(deadlines(*con_), before_deadlines);
  EXPECT_EQ(cache(*con_), before_cache);

  // Another rule version re-checks everything.
  con_->execute("UPDATE logical_scan_cache SET detector_version = '7'");
  con_->commit();
  // The same number as in the first run: findings written again count, not only new ones.
  EXPECT_EQ(refresh_logical_contradictions(*con_, "2024-03-22T10:00:00+01:00"), first);
}

TEST_F(LogicEngineScraped, ATouchedDocumentIsReCheckedAloneAndKeepsItsReview) {
  refresh_logical_contradictions(*con_, "t1");
  const std::string key = con_->scalar_text("SELECT contradiction_key FROM logical_contradictions WHERE category = "
                                            "'Sitzungsdatum'").value_or("");
  ASSERT_FALSE(key.empty());
  // A review refers to the contradiction key, not to the row id. It therefore outlives the
  // rewriting of the finding as long as the rules arrive at the same key.
  con_->execute("INSERT INTO logical_contradiction_reviews (contradiction_key, decision, reviewed_at) VALUES (?, 'ok', 'r')",
                {key});
  // IS NOT also keeps the rows without a document, such as findings on the session itself; with <>
  // the NULL would drop them from the comparison.
  const Table others_before = rows_of(*con_, "SELECT id, detected_at FROM logical_contradictions WHERE document_id IS NOT 7002 ORDER BY id");
  const Table cache_before = rows_of(*con_, "SELECT * FROM logical_scan_cache WHERE source_id <> '812:7002' ORDER BY source_id");
  // Only the extraction time changes, not the text. That alone makes the pair of session 812 and
  // document 7002 stale, whose cache id is '812:7002'.
  con_->execute("UPDATE documents SET text_extracted_at = 'neu' WHERE id = 7002");
  con_->commit();

  EXPECT_GT(refresh_logical_contradictions(*con_, "t2"), 0);
  EXPECT_EQ(rows_of(*con_, "SELECT id, detected_at FROM logical_contradictions WHERE document_id IS NOT 7002 ORDER BY id"),
            others_before);
  EXPECT_EQ(rows_of(*con_, "SELECT * FROM logical_scan_cache WHERE source_id <> '812:7002' ORDER BY source_id"),
            cache_before);
  EXPECT_EQ(con_->scalar_text("SELECT checked_at FROM logical_scan_cache WHERE source_id = '812:7002'"), "t2");
  // The finding was written anew under its old key, so it carries the time of the second run while
  // the others keep theirs.
  EXPECT_EQ(con_->scalar_text("SELECT detected_at FROM logical_contradictions WHERE contradiction_key = ?", {key}), "t2");
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM logical_contradictions c JOIN logical_contradiction_reviews r "
                             "ON r.contradiction_key = c.contradiction_key"),
            1);
}

TEST_F(LogicEngineScraped, ACorrectedSessionDateReChecksItsMinutes) {
  refresh_logical_contradictions(*con_, "t1");
  // The document stays untouched. Its result depends on the date of the session, so a change there
  // must make the cached document stale as well.
  con_->execute("UPDATE sessions SET session_date = '2024-03-06' WHERE id = 812");
  con_->commit();
  refresh_logical_contradictions(*con_, "t2");
  // The whole list is compared, so the earlier finding with 2024-03-12 must be gone and not stand
  // beside the new one. The bar at the end comes from rows_of.
  EXPECT_EQ(rows_of(*con_, "SELECT summary FROM logical_contradictions WHERE category = 'Sitzungsdatum'"),
            Table{"Niederschrift nennt 2024-03-05, Sitzung ist mit 2024-03-06 gespeichert|"});
  // Now the stored date agrees with the minutes, and the re-check has to remove the finding
  // without putting another in its place.
  con_->execute("UPDATE sessions SET session_date = '2024-03-05' WHERE id = 812");
  con_->commit();
  refresh_logical_contradictions(*con_, "t3");
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM logical_contradictions WHERE category = 'Sitzungsdatum'"), 0);
}

TEST_F(LogicEngineScraped, AVanishedAppearanceLosesItsFindingsDeadlinesAndCacheRow) {
  refresh_logical_contradictions(*con_, "t1");
  // Without findings to begin with, the zero counts below would prove nothing.
  ASSERT_GT(con_->scalar_int("SELECT COUNT(*) FROM logical_contradictions WHERE document_id = 7002"), 0);
  con_->execute("UPDATE document_appearances SET status = 'deleted' WHERE document_id = 7002");
  con_->commit();
  // Removing rows does not count: no source was checked, so the result is 0 although findings
  // disappear.
  EXPECT_EQ(refresh_logical_contradictions(*con_, "t2"), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM logical_contradictions WHERE document_id = 7002"), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM deadline_checks WHERE document_id = 7002"), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM logical_scan_cache WHERE source_id = '812:7002'"), 0);
}

// --- synthetic rows ---

class LogicEngineRows : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = std::make_unique<test_support::TempProject>();
    con_ = std::make_unique<Connection>(project_->connect());
  }
  // Publication is fixed at 9 March, so an earlier session date gives a finding on the date order.
  // The stored times make two hours, which is not unusual.
  void add_session(std::int64_t id, const std::string& date) {
    con_->execute(
        "INSERT INTO sessions (id, url, session_date, publication_date, start_time, end_time, first_seen_at, "
        "last_seen_at) VALUES (?, ?, ?, '2024-03-09', '19:00', '21:00', 't', 't')",
        {id, "s" + std::to_string(id), date});
  }
  // Adds a document with one appearance in the given session. The sha256 column gets a plain
  // distinct text, not a real digest. The caller has to commit.
  void add_document(std::int64_t session, std::int64_t id, const std::string& text, const std::string& kind) {
    con_->execute("INSERT INTO documents (id, url, text, sha256, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, 't', 't')",
                  {id, "d" + std::to_string(id), text, "h" + std::to_string(id)});
    con_->execute(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, first_seen_at, "
        "last_seen_at) VALUES (?, ?, ?, ?, 'Titel', ?, 't', 't')",
        {"a" + std::to_string(id), id, session, kind, "d" + std::to_string(id)});
  }
  // Declared before the connection and so destroyed after it: the connection closes before the
  // project goes.
  std::unique_ptr<test_support::TempProject> project_;
  std::unique_ptr<Connection> con_;
};

TEST_F(LogicEngineRows, MoreThanAThousandChangedPairsGiveTheSameFindings) {
  // The first text contradicts itself and the stored begin, the second has costs and a deadline,
  // the last two give no cause for a content check.
  const char* texts[] = {
      ("Niederschrift über die Sitzung am 05.03.2024. Beginn: 19.30 Uhr. Die Maßnahme ist erforderlich. "
       "Die Maßnahme ist nicht erforderlich."),
      "Vorlage. Es entstehen keine Kosten. Zuschuss 12.500 EUR. Antwort bis zum 01.02.2024.",
      "Einladung zur Sitzung am Montag, dem 12.03.2024.",
      "Kein Befund, nur Text.",
  };
  // The remainder keeps the day between 1 and 9, so the fixed leading zero always makes a valid
  // date.
  for (int s = 0; s < 50; ++s) add_session(s + 1, "2024-03-0" + std::to_string(1 + s % 9));
  for (int d = 0; d < 1001; ++d)
    add_document(1 + d % 50, 1000 + d, texts[d % 4], d % 4 == 0 ? "Niederschrift" : "Vorlage");
  con_->commit();
  // Leaves out the id, which may differ between the two ways of checking; everything else in a
  // finding has to agree.
  auto content_of = [&](Connection& con) {
    return rows_of(con, "SELECT contradiction_key, session_id, document_id, category, severity, summary, full_problem, "
                        "match_text, evidence_left, evidence_right, visibility, source_url FROM logical_contradictions "
                        "ORDER BY contradiction_key");
  };
  auto deadline_content = [&](Connection& con) {
    return rows_of(con, "SELECT deadline_key, status, note FROM deadline_checks ORDER BY deadline_key");
  };
  std::vector<std::pair<std::int64_t, std::string>> steps;
  const std::int64_t bulk = refresh_logical_contradictions(
      *con_, "t", [&](std::int64_t current, std::int64_t, const std::string& message) {
        if (message.find(" von ") != std::string::npos) steps.emplace_back(current, message);
      });
  // Reports come after every 500 pairs and every 100 candidates. The first stage runs from 30 to
  // 85: 30 + 55 * 500 / 1001 is 57.5 at most, shown as 57. The 501 candidates are the 251 minutes
  // (d % 4 == 0) and the 250 texts about costs.
  const std::vector<std::pair<std::int64_t, std::string>> expected_steps = {
      {57, "Volltexte und Kalenderdaten: 500 von 1001."},
      {85, "Volltexte und Kalenderdaten: 1000 von 1001."},
      {87, "Inhaltliche Gegenprüfungen: 100 von 501."},
      {89, "Inhaltliche Gegenprüfungen: 200 von 501."},
      {91, "Inhaltliche Gegenprüfungen: 300 von 501."},
      {93, "Inhaltliche Gegenprüfungen: 400 von 501."},
      {95, "Inhaltliche Gegenprüfungen: 500 von 501."}};
  EXPECT_EQ(steps, expected_steps);
  const Table bulk_findings = content_of(*con_);
  const Table bulk_deadlines = deadline_content(*con_);
  ASSERT_GT(bulk, 1000);

  // The same pairs read one by one: 1000 first, then the last one.
  con_->execute("DELETE FROM logical_contradictions");
  con_->execute("DELETE FROM deadline_checks");
  // The cache has to go too, or the next run would find nothing to check.
  con_->execute("DELETE FROM logical_scan_cache");
  // Ids run from 1000 to 2000, so this hides the last document and leaves exactly 1000 changed
  // pairs, one fewer than in the run above.
  con_->execute("UPDATE document_appearances SET status = 'deleted' WHERE document_id = 2000");
  con_->commit();
  const std::int64_t first = refresh_logical_contradictions(*con_, "t");
  con_->execute("UPDATE document_appearances SET status = 'active' WHERE document_id = 2000");
  con_->commit();
  // Only the pair that came back is new to the cache, so this run adds its findings to those of
  // the first.
  const std::int64_t second = refresh_logical_contradictions(*con_, "t");
  EXPECT_EQ(first + second, bulk);
  EXPECT_EQ(content_of(*con_), bulk_findings);
  EXPECT_EQ(deadline_content(*con_), bulk_deadlines);
}

TEST_F(LogicEngineRows, OddInputNeverFailsARun) {
  // One session without a date and one with a date that is neither ISO nor real; both must pass
  // through the rules without an exception.
  add_session(1, "");
  add_session(2, "31.02.2024");
  con_->execute("UPDATE sessions SET start_time = '25:99', end_time = NULL WHERE id = 1");
  con_->execute("UPDATE sessions SET raw_text = ? WHERE id = 2", {std::string(5'000'000, 'x')});
  add_document(1, 10, "", "Niederschrift");
  // add_document stores an empty text; this turns it into NULL, the other form of a document
  // without text.
  con_->execute("UPDATE documents SET text = NULL WHERE id = 10");
  add_document(2, 11, "Niederschrift über die Sitzung am 00.00.00 und am 31.02.2024. Beginn: 25:99", "Niederschrift");
  // The first name is only a title and the second only a blank, so their keys are "dr" and empty.
  con_->execute(
      "INSERT INTO session_attendance (attendance_key, session_id, sort_order, person_name, source_url, first_seen_at, "
      "last_seen_at) VALUES ('k1', 1, 1, 'Dr.', 'a', 't', 't'), ('k2', 1, 2, ' ', 'a', 't', 't')");
  con_->execute(
      "INSERT INTO session_absences (absence_key, session_id, document_id, person_name, source_url, first_seen_at, "
      "last_seen_at) VALUES ('b1', 1, 10, 'Dr.', 'a', 't', 't')");
  // A vote without any count or evidence, so the vote rules have nothing to compare.
  con_->execute(
      "INSERT INTO vote_results (vote_key, session_id, document_id, vote_index, extraction_status, confidence, "
      "extracted_at) VALUES ('v', 2, 11, 1, 'Nicht zuverlässig lesbar', 'Niedrig', 't')");
  con_->commit();
  con_->execute("DROP TABLE logical_scan_cache");
  EXPECT_NO_THROW(refresh_logical_contradictions(*con_, "t"));
  EXPECT_TRUE(portal::table_exists(*con_, "logical_scan_cache"));
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM logical_contradictions WHERE category = 'Sitzungszeit'"), 0);
  // Both lists hold the key "dr": a name that is only a title still pairs up.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM logical_contradictions WHERE category = 'Anwesenheit'"), 1);
}

TEST_F(LogicEngineRows, SchemaSetUpBelowFormatSixRunsTheChecks) {
  add_session(1, "2024-03-01");
  con_->commit();
  // Marks the schema as older, so that init_db takes the upgrade path, which also runs the checks.
  con_->execute("PRAGMA user_version = 5");
  portal::init_db(*con_, {});
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM logical_contradictions WHERE category = 'Datumsfolge'"), 1);
  // The project has one session and no documents, so a single source is cached.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM logical_scan_cache"), 1);
}

}  // namespace
}  // namespace quorvia::analysis
