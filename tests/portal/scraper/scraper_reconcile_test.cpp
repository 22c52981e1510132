// After a session is read: listings of earlier runs are marked deleted, documents
// follow their listings across sessions, the weekly rescan queue is planned around
// today (clock set), and the inventory check compares linked with stored files.
#include <gtest/gtest.h>

#include <chrono>

#include "analysis/quorvia_completeness/quorvia_completeness.h"
#include "portal/store/db.h"
#include "portal/common/html.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"

using namespace quorvia::portal;
using quorvia::test_support::TempProject;

namespace {

// sys_days is midnight UTC. Twelve hours later the calendar date is still the same in every zone
// less than twelve hours from UTC.
std::chrono::system_clock::time_point noon(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m),
                                                           std::chrono::day(d))) +
         std::chrono::hours(12);
}

// Works on a bare database with two sessions and no portal. Tests plant listings through the
// scraper's upsert methods and give each scraper its own run id to play successive runs.
class ScraperReconcile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook reads clock_ at each call, so moving it in mid-test takes effect at once. It holds
    // this, so TearDown has to unset it before the fixture goes.
    set_clock([this] { return clock_; });
    project_ = std::make_unique<TempProject>();
    con_ = std::make_unique<Connection>(project_->connect());
    for (int id : {1, 2}) {
      con_->execute("INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (?, ?, 'x', 'x')",
                    {id, "si" + std::to_string(id)});
    }
  }
  void TearDown() override {
    con_.reset();
    project_.reset();
    set_clock(nullptr);
  }
  SessionNetScraper scraper(std::int64_t run_id) {
    ScraperOptions options;
    options.polite_delay = 0;
    return SessionNetScraper(*con_, run_id, options);
  }
  // Stores a file and its listing as one link of a page would. The title goes into both rows and
  // is part of the listing's key, so list(s, 10, 1) gives "1|10||TOP 1|Dokument|Anlage", and
  // another title would make a second listing.
  void list(SessionNetScraper& s, std::int64_t doc, std::int64_t session, const std::string& title = "Anlage") {
    s.upsert_document(doc, "getfile.php?id=" + std::to_string(doc), title, std::nullopt, std::nullopt);
    s.upsert_appearance(doc, session, std::nullopt, std::string("TOP 1"), "Dokument", title, "u", std::nullopt,
                        std::nullopt);
  }
  // The result is dereferenced unchecked, so the document must exist.
  std::string status_of(std::int64_t doc) {
    return *con_->scalar_text("SELECT status FROM documents WHERE id = ?", {static_cast<long long>(doc)});
  }

  std::chrono::system_clock::time_point clock_ = noon(2024, 6, 15);
  std::unique_ptr<TempProject> project_;
  std::unique_ptr<Connection> con_;
};

TEST_F(ScraperReconcile, DocumentsFollowTheirListingsAcrossSessions) {
  SessionNetScraper run1 = scraper(1);
  list(run1, 10, 1);  // shared: listed under session 1 before, under session 2 now
  list(run1, 11, 1);  // its only listing vanishes
  SessionNetScraper run2 = scraper(2);
  list(run2, 10, 2);
  // Session 1 still holds two listings last seen by run 1, and this scraper is run 2, so both are
  // marked deleted. Document 10 stays active through its listing under session 2; document 11 has
  // no other listing and goes with it.
  run2.reconcile_session(1);
  EXPECT_EQ(status_of(10), "active");
  EXPECT_EQ(status_of(11), "deleted");
  const std::string deleted_at = *con_->scalar_text("SELECT deleted_at FROM documents WHERE id = 11");
  // Exact equality works because the clock stands still until the test moves it.
  EXPECT_EQ(deleted_at, now_iso());
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_appearances WHERE session_id = 1 AND status = 'deleted'"),
            2);

  // A later refresh keeps the first time of deletion.
  clock_ += std::chrono::hours(5);
  run2.refresh_document_status(11);
  EXPECT_EQ(*con_->scalar_text("SELECT deleted_at FROM documents WHERE id = 11"), deleted_at);

  // Listed anew, the document is active at once.
  SessionNetScraper run3 = scraper(3);
  list(run3, 11, 1);
  EXPECT_EQ(status_of(11), "active");
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM documents WHERE id = 11 AND deleted_at IS NULL"), 1);
  // Reconciling a session whose listings are all current changes nothing.
  run3.reconcile_session(1);
  EXPECT_EQ(status_of(11), "active");
}

TEST_F(ScraperReconcile, RescanQueueAroundToday) {
  // Today is 2024-06-15.
  struct Case {
    const char* name;
    std::optional<std::string> session_date;
    std::optional<std::string> planned;  // next_scan_at of an existing entry (scans_done 2)
    const char* status;                  // nullptr: no entry
    std::optional<std::string> next;
    std::int64_t scans_done;
  };
  // An entry lives until 56 days after the meeting, that day included: 2024-04-20 plus 56 days is
  // 2024-06-15, still active. The next scan is seven days after the meeting, but not before today:
  // 2024-06-05 gives 2024-06-12, already past, so 2024-06-15. A stored plan survives only if it is
  // a readable date after today.
  const std::vector<Case> cases = {
      {"ohne Datum", std::nullopt, std::nullopt, nullptr, std::nullopt, 0},
      {"57 Tage alt", "2024-04-19", std::nullopt, "done", std::nullopt, 0},
      {"56 Tage alt", "2024-04-20", std::nullopt, "active", "2024-06-15", 0},
      {"heute", "2024-06-15", std::nullopt, "active", "2024-06-22", 0},
      {"vor 10 Tagen", "2024-06-05", std::nullopt, "active", "2024-06-15", 0},
      {"in 3 Wochen", "2024-07-06", std::nullopt, "active", "2024-07-13", 0},
      {"geplant nach heute bleibt", "2024-06-14", "2024-06-30", "active", "2024-06-30", 2},
      {"geplant heute wird neu geplant", "2024-06-14", "2024-06-15", "active", "2024-06-21", 2},
      {"kaputter Plan", "2024-06-14", "30.06.2024", "active", "2024-06-21", 2},
      {"Eintrag veraltet", "2024-01-10", "2024-06-30", "done", "2024-06-30", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    con_->execute("DELETE FROM rescan_queue");
    if (c.planned) {
      // The planted meeting day, end and update time differ from what the cases expect, so the
      // checks below can tell a rewritten entry from one left as it was.
      con_->execute(
          "INSERT INTO rescan_queue (session_id, session_date, next_scan_at, max_until, scans_done, status, "
          "updated_at) VALUES (1, '2000-01-01', ?, '2000-02-26', 2, 'active', 'vorher')",
          {*c.planned});
    }
    scraper(1).update_rescan_queue(1, c.session_date);
    auto entry = con_->query_one("SELECT * FROM rescan_queue WHERE session_id = 1");
    if (!c.status) {
      EXPECT_FALSE(entry.has_value());
      continue;
    }
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->str("status"), c.status);
    // An empty c.next stands for NULL here: a meeting first seen after its 56 days gets a finished
    // entry without a plan.
    EXPECT_EQ(entry->text("next_scan_at"), c.next);
    EXPECT_EQ(entry->int_or("scans_done"), c.scans_done);
    EXPECT_EQ(entry->str("updated_at"), now_iso());
    // The outdated entry with an old plan is left out, since only its status, plan, count and
    // update time are laid down here. The case without a date has already left the loop, so the
    // dereference holds.
    if (std::string(c.status) == "active" || !c.planned) {
      EXPECT_EQ(entry->str("session_date"), *c.session_date);
    }
  }
}

TEST_F(ScraperReconcile, LinkedFileIdsOfAPage) {
  const auto page = html::Document::parse(
      "<a href='getfile.php?id=12&id=13&type=do'>a</a><a href='/x/GetFile.php?id=5'>b</a>"
      "<a href='getfile.php?id=abc'>c</a><a href='getfile.php?id='>d</a><a href='getfile.php?id=%31%34'>e</a>"
      "<a href='getfile.phpx?id=99'>f</a><a href='si0057.php?id=98'>g</a><a>h</a>");
  // Script names match in any case and directory, but only in full, so getfile.phpx does not
  // count. A repeated id parameter gives both numbers, %31%34 is decoded to 14, and values that
  // are empty or no number are passed over.
  EXPECT_EQ(quorvia::analysis::source_document_ids(page, "https://p.example/bi/si0057.php?__ksinr=1"),
            (std::set<std::int64_t>{5, 12, 13, 14}));
}

TEST_F(ScraperReconcile, InventoryMarkCountsActiveFilesButNotTopicPages) {
  SessionNetScraper s = scraper(1);
  list(s, 21, 1);
  list(s, 22, 1);
  list(s, 40, 1);  // stored but not linked: does not matter
  s.upsert_document(900000000017, "to0050.php?__ktonr=17", "TOP", std::nullopt, std::nullopt);
  s.upsert_appearance(900000000017, 1, std::nullopt, std::string("TOP 1"), "TOP-Seite", "TOP", "u", std::nullopt,
                      std::nullopt);
  list(s, 23, 1);
  con_->execute("UPDATE documents SET status = 'deleted' WHERE id = 23");

  // Four files are linked. Stored are 21, 22 and 40, which makes three: 23 is marked deleted and
  // 900000000017 is a topic page, and neither counts as a stored file. Both are therefore
  // reported, in ascending order.
  auto result = quorvia::analysis::mark_session_inventory(*con_, 1, "2024-06-15T12:00:00+00:00",
                                                          {21, 22, 23, 900000000017});
  EXPECT_FALSE(result.confirmed);
  EXPECT_EQ(result.missing_source_ids, (std::vector<std::int64_t>{23, 900000000017}));
  EXPECT_EQ(result.source_document_count, 4);
  EXPECT_EQ(result.stored_document_count, 3);
  Row row = *con_->query_one("SELECT * FROM sessions WHERE id = 1");
  EXPECT_EQ(row.str("document_check_note"), "Fehlende Quelldokumente: 23, 900000000017");
  // The fallback of -1 keeps a column that was never written from passing as 0, "not confirmed".
  EXPECT_EQ(row.int_or("document_inventory_confirmed", -1), 0);
  EXPECT_EQ(row.str("full_check_at"), "2024-06-15T12:00:00+00:00");

  // A page that links no file has nothing to compare and is confirmed with an empty note.
  auto empty = quorvia::analysis::mark_session_inventory(*con_, 2, "t", {});
  EXPECT_TRUE(empty.confirmed);
  EXPECT_EQ(empty.source_document_count, 0);
  Row second = *con_->query_one("SELECT * FROM sessions WHERE id = 2");
  EXPECT_EQ(second.int_or("document_inventory_confirmed"), 1);
  EXPECT_EQ(second.str("document_check_note"), "");
}

}  // namespace
