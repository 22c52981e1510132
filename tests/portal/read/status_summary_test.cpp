// The status summaries and the scrape progress estimate: key order, the counting
// rules that follow the database's LIKE, the estimate's cases from a run note and the
// sessions per year, and reading on a read-only connection.
#include <gtest/gtest.h>

#include <chrono>

#include "portal/read/status_summary.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;

// Checks the status figures drawn from the database and the estimate of how far a scrape run has
// come. The estimate tests need no database: small helpers build the run record and the sessions
// per year, and a fixed clock makes the elapsed time known. The summary tests fill a temporary
// project with seed rows and read them back, mostly through a separate read-only connection, so
// rows have to be committed before they show there. A run record built here has a null finish time
// when none is given.
Record run(const std::string& status, const std::string& note, const std::string& started_at,
           const std::string& finished_at = "") {
  Record r = Record::object();
  r["id"] = 1;
  r["started_at"] = started_at;
  r["finished_at"] = finished_at.empty() ? Record(nullptr) : Record(finished_at);
  r["mode"] = "scrape";
  r["status"] = status;
  r["note"] = note;
  return r;
}

// Builds one entry per year, both ends included. The estimate cases depend on which years are
// present; the session count is the same throughout.
std::vector<Record> years(int from, int to) {
  std::vector<Record> out;
  for (int y = from; y <= to; ++y) out.push_back(Record{{"year", y}, {"sessions", 3}});
  return out;
}

// Holds the time still for the estimate, whose end time depends on the seconds elapsed since the
// start of the run.
class FixedClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2026-06-01T08:49:00Z: 49 minutes after a start at 10:00 +02:00.
    using namespace std::chrono;
    const auto now = sys_days(year{2026} / June / 1) + hours(8) + minutes(49);
    // The lambda keeps its own copy of the time because it is called after SetUp has returned.
    set_clock([now] { return time_point_cast<system_clock::duration>(now); });
  }
  // Takes the fixed time away again, so that it does not reach tests that run later in the same
  // process.
  void TearDown() override { set_clock(nullptr); }
};

TEST(ScrapeYears, NotesAndRanges) {
  EXPECT_EQ(parse_scrape_years("years=2003:2005 months=all"), (std::vector<int>{2003, 2004, 2005}));
  // Reversed ends are put in order, and the list still comes out ascending.
  EXPECT_EQ(parse_scrape_years("years=2020:2018 months=3"), (std::vector<int>{2018, 2019, 2020}));
  EXPECT_EQ(parse_scrape_years("years=2026 months=all"), (std::vector<int>{2026}));
  // A note without readable years gives an empty list, which the estimate turns into no result at
  // all.
  EXPECT_TRUE(parse_scrape_years("years=abc").empty());
  EXPECT_TRUE(parse_scrape_years("3 Sitzungen verarbeitet").empty());
  EXPECT_TRUE(parse_scrape_years("").empty());
}

TEST_F(FixedClock, ProgressEstimateCases) {
  const std::string start = "2026-06-01T10:00:00+02:00";
  // 2003..2027 with sessions up to 2010: (7 + 0.35) / 25 = 0.294.
  auto running = estimate_scrape_progress(run("running", "years=2003:2027 months=all", start), years(2003, 2010));
  ASSERT_TRUE(running);
  EXPECT_EQ((*running)["target_start_year"], 2003);
  EXPECT_EQ((*running)["target_end_year"], 2027);
  EXPECT_EQ((*running)["target_years"], 25);
  // The years 2003 to 2010 have sessions. The latest counts as under way, with a share of 0.35,
  // and the seven before it as done.
  EXPECT_EQ((*running)["years_started"], 8);
  EXPECT_EQ((*running)["current_year"], 2010);
  EXPECT_EQ((*running)["progress_percent"], 29);
  // 2940 s elapsed, 2940 × 0.706 / 0.294 = 7060 s to go, in the start's own offset.
  EXPECT_EQ((*running)["estimated_completion_at"], "2026-06-01T12:46+02:00");
  EXPECT_EQ((*running)["basis"], "Grobe Schätzung aus gestartetem Jahrgang und Laufzeit");
  std::vector<std::string> keys;
  for (const auto& item : running->items()) keys.push_back(item.key());
  // The order of the keys is part of the check, since a comparison of single values would not
  // notice a change in it.
  EXPECT_EQ(keys, (std::vector<std::string>{"target_start_year", "target_end_year", "target_years", "years_started",
                                            "current_year", "progress_percent", "estimated_completion_at", "basis"}));

  // A finished run is at 100 percent even though only one of its three years has sessions, and it
  // has no completion time left to estimate.
  auto swapped = estimate_scrape_progress(run("ok", "years=2020:2018", start, start), years(2018, 2018));
  ASSERT_TRUE(swapped);
  EXPECT_EQ((*swapped)["target_start_year"], 2018);
  EXPECT_EQ((*swapped)["target_end_year"], 2020);
  EXPECT_EQ((*swapped)["progress_percent"], 100);
  EXPECT_TRUE((*swapped)["estimated_completion_at"].is_null());

  // No target year has sessions yet. With a share of 0 there is no pace to project from, so the
  // end time stays null while the percentage is a plain 0.
  auto nothing_started = estimate_scrape_progress(run("running", "years=2030:2031", start), years(2003, 2010));
  ASSERT_TRUE(nothing_started);
  EXPECT_EQ((*nothing_started)["progress_percent"], 0);
  EXPECT_TRUE((*nothing_started)["current_year"].is_null());
  EXPECT_TRUE((*nothing_started)["estimated_completion_at"].is_null());

  // Each target year already had sessions, so their presence says nothing about how far this run
  // has come. The percentage is null instead of a misleading 100.
  auto all_started = estimate_scrape_progress(run("running", "years=2004:2006", start), years(2003, 2010));
  ASSERT_TRUE(all_started);
  EXPECT_TRUE((*all_started)["progress_percent"].is_null());
  EXPECT_TRUE((*all_started)["current_year"].is_null());
  EXPECT_EQ((*all_started)["basis"],
            "Laufender Vollscan über bereits vorhandene Jahrgänge; keine belastbare Prozent-ETA");

  // A start time without an offset gives a percentage but no end time.
  auto local_start = estimate_scrape_progress(run("running", "years=2003:2027", "2026-06-01T10:00:00"),
                                              years(2003, 2010));
  ASSERT_TRUE(local_start);
  EXPECT_EQ((*local_start)["progress_percent"], 29);
  EXPECT_TRUE((*local_start)["estimated_completion_at"].is_null());

  // Without target years or without a run there is no estimate, as opposed to one with null
  // fields.
  EXPECT_FALSE(estimate_scrape_progress(run("running", "years=abc", start), years(2003, 2010)));
  EXPECT_FALSE(estimate_scrape_progress(std::nullopt, years(2003, 2010)));
}

void seed(Connection& con) {
  // Each table mixes rows that count with near misses: empty text beside NULL, upper case beside
  // lower, and a date of only two digits. The expected figures are counted by hand from these
  // rows, so a new row here can change several of them.
  con.execute_script(R"SQL(
INSERT INTO sessions (id, url, mandant, committee, session_date, first_seen_at, last_seen_at) VALUES
  (1, 'u1', 'Amt', 'Amtsausschuss', '2023-05-02', 'x', 'x'),
  (2, 'u2', '', 'Amtsausschuss', '2023-06-02', 'x', 'x'),
  (3, 'u3', NULL, 'Amtsausschuss', '2024-01-10', 'x', 'x'),
  (4, 'u4', 'Amt', '  ', '2024-02-10', 'x', 'x'),
  (5, 'u5', 'Gemeinde', 'Amtsausschuss', '24', 'x', 'x');
INSERT INTO documents (id, url, text_status, local_path, content_type, sha256, text, status, first_seen_at, last_seen_at) VALUES
  (10, 'd10', 'HTML/TOP', '', 'text/html; charset=utf-8', 'a', 'Text', 'active', 'x', 'x'),
  (11, 'd11', NULL, 'data/documents/11.pdf', 'application/pdf', 'a', '', 'deleted', 'x', 'x'),
  (12, 'd12', 'builtin', NULL, 'TEXT/HTML', '', NULL, 'active', 'x', 'x');
INSERT INTO public_pages (url, fetched_at, title, content_hash, duplicate_of_url, first_seen_at, last_seen_at) VALUES
  ('https://p/kp0050.php?__kpenr=1', 'x', 'Anna Alt', 'h1', NULL, 'x', 'x'),
  ('https://p/pe0051.php?__kpenr=2', 'x', 'Anna Alt', 'h1', 'https://p/kp0050.php?__kpenr=1', 'x', 'x'),
  ('https://p/kp0050.php?__kpenr=3', 'x', 'TOP 4 Haushalt', '', NULL, 'x', 'x'),
  ('https://p/kp0050.php?__kpenr=4', 'x', 'Historisch', '', NULL, 'x', 'x'),
  ('https://p/kp0050.php?x_kpenr=5', 'x', 'Bert Berg', '', NULL, 'x', 'x'),
  ('https://p/kp0050.php?__kpenr=6', 'x', NULL, '', NULL, 'x', 'x');
INSERT INTO public_links (source_url, target_url, link_text, first_seen_at, last_seen_at) VALUES
  ('s', 't1', 'a', 'x', 'x');
INSERT INTO external_links (source_url, target_url, link_text, legacy_public_link, first_seen_at, last_seen_at) VALUES
  ('s', 'https://e/1', 'a', 1, 'x', 'x'), ('s', 'https://e/2', 'b', 1, 'x', 'x');
INSERT INTO url_checks (url, first_seen_at, last_seen_at, result) VALUES
  ('c1', 'x', 'x', 'missing_once'), ('c2', 'x', 'x', 'missing_confirmed'), ('c3', 'x', 'x', 'ok');
INSERT INTO rescan_queue (session_id, next_scan_at, status, updated_at) VALUES
  (1, '2000-01-01', 'active', 'x'), (2, '2999-01-01', 'active', 'x'), (3, '2000-01-01', 'done', 'x');
INSERT INTO scrape_runs (started_at, mode, status, note) VALUES ('2026-01-01T00:00:00+00:00', 'scrape', 'ok', 'years=2023:2024');
)SQL");
  // The tests read through other connections, which see only committed rows.
  con.commit();
}

TEST(StatusSummary, KeysInOrderAndCountingRules) {
  TempProject project;
  Connection con = project.connect();
  seed(con);
  Connection reader = connect_readonly(5);
  StatusSummary s = summary(reader);
  std::vector<std::string> keys;
  for (const auto& item : s.items()) keys.push_back(item.key());
  ASSERT_EQ(keys.size(), 36u);
  EXPECT_EQ(keys.front(), "sessions");
  EXPECT_EQ(keys[17], "people");
  EXPECT_EQ(keys.back(), "db_path");

  EXPECT_EQ(s["sessions"], 5);
  EXPECT_EQ(s["file_documents"], 2);  // an empty text_status counts as a file
  EXPECT_EQ(s["top_pages"], 1);
  // Only document 11 has a path; an empty path and NULL both count as not downloaded. Its deleted
  // status does not keep it out.
  EXPECT_EQ(s["downloaded_documents"], 1);
  EXPECT_EQ(s["html_documents"], 2);  // LIKE ignores ASCII case
  // Two documents share the hash a, and the empty hash is not counted as a value.
  EXPECT_EQ(s["unique_document_hashes"], 1);
  // Two pages share h1 and count once; the other four have an empty hash and count by their own
  // URL.
  EXPECT_EQ(s["public_pages_unique"], 5);  // hash, else the URL
  EXPECT_EQ(s["public_pages_duplicates"], 1);
  // "x_kpenr" matches too: every underscore of the pattern is a wildcard.
  EXPECT_EQ(s["people"], 2);
  // (Amt, A), (Ohne Mandant, A) for '' and NULL, (Gemeinde, A); blank committee left out.
  EXPECT_EQ(s["committees"], 3);
  EXPECT_EQ(s["public_links"], 0);  // 1 - 2, never below 0
  EXPECT_EQ(s["legacy_external_public_links"], 2);
  // Covers both missing results, the single and the confirmed one; the next figure takes only the
  // confirmed one.
  EXPECT_EQ(s["broken_urls"], 2);
  EXPECT_EQ(s["confirmed_missing_urls"], 1);
  EXPECT_EQ(s["deleted_documents"], 1);
  // Only document 10 has text; an empty text and NULL do not count.
  EXPECT_EQ(s["indexed_documents"], 1);
  // Session 2 is due far in the future and session 3 is done, which leaves session 1.
  EXPECT_EQ(s["rescan_due"], 1);
  EXPECT_EQ(s["min_session_date"], "2023-05-02");
  // Dates are compared as text, and "24" sorts after "2024-02-10" because 4 is greater than 0 at
  // the second character.
  EXPECT_EQ(s["max_session_date"], "24");
  EXPECT_EQ(s["latest_run"]["mode"], "scrape");
  // The date "24" has no four-digit year and is left out, so the years add up to four of the five
  // sessions.
  EXPECT_EQ(s["session_years"].dump(), R"([{"year":2023,"sessions":2},{"year":2024,"sessions":2}])");
  EXPECT_EQ(s["scrape_progress"]["progress_percent"], 100);
  EXPECT_TRUE(s["db_updated_at"].is_string());
  EXPECT_EQ(s["db_path"], DB_PATH().string());

  DesktopSummary d = desktop_summary(reader);
  keys.clear();
  for (const auto& item : d.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"sessions", "documents", "file_documents", "top_pages",
                                            "attendance_entries", "indexed_documents", "latest_run",
                                            "db_updated_at"}));
  // The full-text index is empty here, whatever the documents' text says.
  EXPECT_EQ(d["indexed_documents"], 0);
}

// A summary asked again on an unchanged file is not counted again, so every figure must
// move with a write committed by another connection, and a connection's own uncommitted
// write shows on that connection at once.
TEST(StatusSummary, FollowsWritesOfOtherConnectionsAtOnce) {
  TempProject project;
  Connection writer = project.connect();
  seed(writer);
  Connection reader = connect_readonly(5);
  const StatusSummary before = summary(reader);
  // The second call may be answered without counting again and must give the same result to the
  // last character.
  EXPECT_EQ(summary(reader).dump(), before.dump());

  // Touches several tables at once, so that a figure kept from the first summary would show up as
  // stale.
  writer.execute_script(R"SQL(
INSERT INTO sessions (id, url, mandant, committee, session_date, first_seen_at, last_seen_at) VALUES
  (6, 'u6', 'Amt', 'Bauausschuss', '2025-03-01', 'x', 'x');
INSERT INTO documents (id, url, text, status, first_seen_at, last_seen_at) VALUES
  (13, 'd13', 'Neuer Text', 'active', 'x', 'x');
UPDATE rescan_queue SET status = 'done' WHERE session_id = 1;
INSERT INTO scrape_runs (started_at, mode, status, note) VALUES ('2026-02-01T00:00:00+00:00', 'rescan', 'ok', '');
)SQL");
  writer.commit();
  const StatusSummary after = summary(reader);
  EXPECT_EQ(after["sessions"], 6);
  EXPECT_EQ(after["documents"], 4);
  EXPECT_EQ(after["indexed_documents"], 2);
  EXPECT_EQ(after["committees"], 4);
  EXPECT_EQ(after["rescan_due"], 0);
  EXPECT_EQ(after["latest_run"]["mode"], "rescan");
  // The latest run is now a rescan with an empty note, so the earlier scrape no longer supplies an
  // estimate.
  EXPECT_TRUE(after["scrape_progress"].is_null());
  EXPECT_EQ(after["session_years"].dump(),
            R"([{"year":2023,"sessions":2},{"year":2024,"sessions":2},{"year":2025,"sessions":1}])");
  // What a connection opened now reads.
  Connection fresh = connect_readonly(5);
  // Compares the whole text, so the long-open reader may not differ from a new connection in a
  // single figure.
  EXPECT_EQ(summary(fresh).dump(), after.dump());

  writer.execute("DELETE FROM documents WHERE id = 13");
  EXPECT_EQ(summary(writer)["documents"], 3);  // its own change, not yet committed
  // The reader still sees the document, because the deletion has not been committed.
  EXPECT_EQ(summary(reader)["documents"], 4);
  writer.rollback();
  // The count of 3 belonged to a change that was undone and must not be kept for later calls.
  EXPECT_EQ(summary(writer)["documents"], 4);

  // A file from before the index of the documents with text still counts them.
  writer.execute("DROP INDEX idx_documents_with_text");
  writer.commit();
  // Documents 10 and 13 have text. The count must not depend on the index being there.
  EXPECT_EQ(summary(reader)["indexed_documents"], 2);
}

TEST(StatusSummary, EmptyDatabaseHasNullsWhereNothingIsKnown) {
  TempProject project;
  Connection con = project.connect();
  StatusSummary s = summary(con);
  EXPECT_TRUE(s["min_session_date"].is_null());
  EXPECT_TRUE(s["latest_run"].is_null());
  EXPECT_TRUE(s["scrape_progress"].is_null());
  // The list of years stays an array, so callers can loop over it without a null check.
  EXPECT_TRUE(s["session_years"].is_array());
  EXPECT_EQ(desktop_summary(con)["indexed_documents"], 0);
}

}  // namespace
}  // namespace quorvia::portal
