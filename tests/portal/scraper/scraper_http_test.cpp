// The scraper's HTTP access against the fixture portal: the polite retry schedule
// (pauses recorded, not slept) with one printed line per retry, errors after three
// attempts, the User-Agent, pages read as UTF-8 whatever they declare, the fetch-log
// row, file answers and faults.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "portal/common/stop_request.h"
#include "portal/store/db.h"
#include "portal/scraper/http.h"
#include "portal/setup/schema.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "support/fixture_portal.h"
#include "support/fixture_portal_suite.h"
#include "support/free_port.h"
#include "quorvia_build_paths.h"

namespace qp = quorvia::portal;
using quorvia::testing::FixtureFault;
using quorvia::testing::FixturePortal;

namespace {

// Gives each test a scraper environment of its own on top of the suite's shared fixture portal: a
// temporary database holding only the fetch log, and a list in which every requested pause is
// recorded. Tests set faults on the portal, fetch through a scraper or a bare HTTP session, then
// compare the pauses, the requests the portal logged and the stored row.
class ScraperHttp : public quorvia::testing::FixturePortalSuite {
 protected:

  void SetUp() override {
    portal_->reset();
    // The replacement returns at once, so a schedule of 159 seconds, as in the overload test,
    // costs no time. It is set for the whole process and captures this fixture, which is why
    // TearDown has to take it out again.
    qp::set_sleep_function([this](double s) { pauses_.push_back(s); });
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the path, so each must start and end without the file.
    db_path_ = std::filesystem::temp_directory_path() /
               ("quorvia_scraper_http_" + std::to_string(::getpid()) + ".db");
    // A process that ended early may have left a file under the same id, and its old rows would
    // count in this test.
    std::filesystem::remove(db_path_);
    con_ = std::make_unique<qp::Connection>(db_path_, 5);
    // Only the fetch log is created, so a test that makes the scraper touch another table has to
    // create that table first.
    for (const auto& table : qp::core_tables()) {
      if (std::string(table.name) == "pages") con_->execute(table.create_sql);
    }
  }

  void TearDown() override {
    // Must happen before the fixture is destroyed, or a later sleep would write into a pauses_
    // that no longer exists.
    qp::set_sleep_function(nullptr);
    // The connection is closed before its file is removed.
    con_.reset();
    std::filesystem::remove(db_path_);
  }

  // Matches the address exactly as stored, without bringing it into another form, and is empty
  // when no such row exists.
  std::optional<qp::Row> page_row(const std::string& url) {
    return con_->query_one("SELECT * FROM pages WHERE url = ?", {url});
  }

  // Seconds in the order they were asked for: the polite delay before the first request comes
  // first, then the waits between attempts.
  std::vector<double> pauses_;
  std::filesystem::path db_path_;
  std::unique_ptr<qp::Connection> con_;
};

// What the code under test prints on std::cout while the object lives.
class CoutCapture {
 public:
  CoutCapture() : previous_(std::cout.rdbuf(captured_.rdbuf())) {}
  // Restores the old buffer before captured_ is destroyed, also when an assertion or exception
  // leaves the test early; std::cout would otherwise write into a dead buffer.
  ~CoutCapture() { std::cout.rdbuf(previous_); }
  std::string text() const { return captured_.str(); }

 private:
  // Declared before previous_ because members are built in this order, and the constructor hands
  // this stream's buffer to std::cout while initialising previous_.
  std::ostringstream captured_;
  std::streambuf* previous_;
};

// Reads in binary so that the bytes match what is hashed. A file that can't be opened gives an
// empty string rather than an error, which shows up as a failed comparison in the test.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST_F(ScraperHttp, ThrottledPageSucceedsAfterTheSchedulesPauses) {
  // The fault is used up by one request, so the second attempt gets the real page.
  portal_->set_fault("si0057.php?__ksinr=812", FixtureFault{.status = 429, .times = 1});
  qp::SessionNetScraper scraper(*con_, 3);
  auto response = scraper.get(portal_->url("si0057.php?__ksinr=812"));
  EXPECT_EQ(response.status, 200);
  // 1 is the polite delay before the first request, 60 the extra wait after a 429 and 10 the wait
  // before the second attempt. That one succeeds, so the 15 before a third never appears.
  EXPECT_EQ(pauses_, (std::vector<double>{1.0, 60.0, 10.0}));
  EXPECT_EQ(portal_->requests_for("si0057.php?__ksinr=812").size(), 2u);
}

TEST_F(ScraperHttp, MissingPageCostsThreeRequestsAndRaises) {
  qp::ScraperOptions options;
  // Shorter than the waits between attempts, so it shows only before the first request: 0.5, then
  // 10 and 15.
  options.polite_delay = 0.5;
  qp::SessionNetScraper scraper(*con_, 3, options);
  std::string url = portal_->url("si0057.php?__ksinr=999999");
  CoutCapture printed;
  try {
    scraper.fetch_html(url);
    FAIL() << "no error raised";
  } catch (const qp::HttpError& e) {
    EXPECT_EQ(e.kind(), qp::HttpError::Kind::Status);
    EXPECT_EQ(e.status(), 404);
  }
  // Each retry says which address failed, which attempt and why; the last failure is the caller's.
  EXPECT_EQ(printed.text(), "Versuch 1 von 3 fehlgeschlagen: HTTP-Fehler 404 bei " + url +
                                ". Nächster Versuch in 10 s.\nVersuch 2 von 3 fehlgeschlagen: HTTP-Fehler 404 bei " +
                                url + ". Nächster Versuch in 15 s.\n");
  EXPECT_EQ(portal_->requests_for("si0057.php?__ksinr=999999").size(), 3u);
  EXPECT_EQ(pauses_, (std::vector<double>{0.5, 10.0, 15.0}));
  EXPECT_FALSE(page_row(url));  // a failed fetch leaves no fetch-log row
}

TEST_F(ScraperHttp, OverloadOnEveryAttemptRaisesAfterAllPauses) {
  // Without a count the fault holds for all three attempts.
  portal_->set_fault("info.php", FixtureFault{.status = 503});
  qp::ScraperOptions options;
  options.polite_delay = 12.0;
  qp::SessionNetScraper scraper(*con_, 0, options);
  CoutCapture printed;
  EXPECT_THROW(scraper.get(portal_->url("info.php")), qp::HttpError);
  // A polite delay above 10 s wins over the second attempt's 10 s.
  EXPECT_EQ(pauses_, (std::vector<double>{12.0, 60.0, 12.0, 60.0, 15.0}));
  const std::string url = portal_->url("info.php");
  // The printed wait is the sum of the two pauses that follow the failure: 60 + 12 = 72, then 60 +
  // 15 = 75, where 15 exceeds the polite delay of 12.
  EXPECT_EQ(printed.text(), "Versuch 1 von 3 fehlgeschlagen: HTTP-Fehler 503 bei " + url +
                                " (Portal bittet um Pause). Nächster Versuch in 72 s.\n"
                                "Versuch 2 von 3 fehlgeschlagen: HTTP-Fehler 503 bei " + url +
                                " (Portal bittet um Pause). Nächster Versuch in 75 s.\n");
  EXPECT_EQ(portal_->requests_for("info.php").size(), 3u);
}

TEST_F(ScraperHttp, ServerErrorAndDroppedConnectionAreRetried) {
  portal_->set_fault("gr0040.php", FixtureFault{.status = 500, .times = 1});
  // Two broken answers use up two attempts, so the third and last one succeeds.
  portal_->set_fault("kp0041.php", FixtureFault{.times = 2, .drop = true});
  qp::SessionNetScraper scraper(*con_, 0);
  EXPECT_EQ(scraper.get(portal_->url("gr0040.php")).status, 200);
  // A 500 gets no extra 60 seconds; in these tests only 429 and 503 do.
  EXPECT_EQ(pauses_, (std::vector<double>{1.0, 10.0}));
  // The pauses of the first page would otherwise stand in front of those of the second.
  pauses_.clear();
  EXPECT_EQ(scraper.get(portal_->url("kp0041.php")).status, 200);
  EXPECT_EQ(pauses_, (std::vector<double>{1.0, 10.0, 15.0}));
  EXPECT_EQ(portal_->requests_for("kp0041.php").size(), 3u);
}

TEST_F(ScraperHttp, EveryRequestCarriesTheUserAgent) {
  qp::SessionNetScraper scraper(*con_, 0);
  scraper.get(portal_->url("info.php"));
  scraper.get(portal_->url("recherche.php"));
  auto log = portal_->requests();
  // Stops the test here if the count is wrong, since log[0] is read below.
  ASSERT_EQ(log.size(), 2u);
  for (const auto& entry : log) EXPECT_EQ(entry.user_agent, qp::USER_AGENT());
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].url, "/sessionnet/bi/info.php");
}

TEST_F(ScraperHttp, PageDeclaringLatin1IsReadAsUtf8) {
  qp::SessionNetScraper scraper(*con_, 0);
  std::string url = portal_->url("latin1.php");
  auto tree = scraper.fetch_html(url);
  // Had the declared charset been followed, each umlaut would have come out as two wrong
  // characters.
  EXPECT_EQ(tree.first_heading().text(), "Gebührensatzung – Änderung");
  EXPECT_EQ(tree.select_one("p").text(), "Straßenreinigung: 12,50 € je Grundstück.");
  auto row = page_row(url);
  ASSERT_TRUE(row);
  // The log keeps the type as the server declared it, although the body was read as UTF-8; the
  // title below comes from the text read that way.
  EXPECT_EQ(row->str("content_type"), "text/html; charset=ISO-8859-1");
  EXPECT_EQ(row->str("title"), "SessionNet | Gebührensatzung für Müllabfuhr");
}

TEST_F(ScraperHttp, FetchLogRowHoldsStatusTypeHashAndTitle) {
  qp::SessionNetScraper scraper(*con_, 41);
  std::string url = portal_->url("si0057.php?__ksinr=812&__cselect=0");
  auto tree = scraper.fetch_html(url);
  EXPECT_EQ(tree.select(".smccontenttable .smc-table-row").size(), 8u);
  auto row = page_row(url);  // keyed by the URL as requested, not its canonical form
  ASSERT_TRUE(row);
  EXPECT_EQ(row->int_or("status_code"), 200);
  EXPECT_EQ(row->str("content_type"), "text/html; charset=UTF-8");
  std::string raw = read_file(std::string(QUORVIA_FIXTURE_DIR) + "/portal/si0057_812.html");
  // The hash covers the raw bytes of the body, so it equals that of the fixture file on disk and
  // does not depend on decoding.
  EXPECT_EQ(row->str("content_hash"), qp::sha256_bytes(raw));
  EXPECT_EQ(row->str("title"), "SessionNet | Bau-, Planungs- und Umweltausschuss - 12.03.2024 - 18:00 Uhr");
  EXPECT_EQ(row->int_or("last_seen_run_id"), 41);
  EXPECT_FALSE(row->str("fetched_at").empty());
  EXPECT_TRUE(con_->in_transaction());  // the caller commits

  // A second fetch replaces the row; a page without <title> stores none.
  qp::SessionNetScraper later(*con_, 42);
  // Another scraper with another run id works on the same connection, still inside the open
  // transaction. The row must then carry 42, and the count of 1 shows that none was added.
  later.fetch_html(url);
  EXPECT_EQ(page_row(url)->int_or("last_seen_run_id"), 42);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM pages"), 1);
}

TEST_F(ScraperHttp, CalendarUrlAndMonthPage) {
  qp::SessionNetScraper scraper(*con_, 0);
  // The month is written without a leading zero, and the address starts from the current base
  // address, so the same call can be fetched from the fixture portal.
  EXPECT_EQ(scraper.calendar_url(2024, 3),
            qp::BASE_URL() + "si0040.php?__cjahr=2024&__cmonat=3&__canz=1&__cmandant=2&__cselect=0");
  auto tree = scraper.fetch_html(scraper.calendar_url(2024, 3));
  EXPECT_EQ(tree.select("a[href*='si0057.php']").size(), 5u);
}

TEST_F(ScraperHttp, FilesCarryTypeDispositionAndLength) {
  // The bare session makes one request per call and returns an error status as an ordinary
  // response, as the 404 at the end shows; turning it into an HttpError is left to the scraper.
  qp::HttpSession session;
  auto both = session.get(portal_->url("getfile.php?id=7001&type=do"));
  EXPECT_EQ(both.status, 200);
  EXPECT_EQ(both.content_type(), "application/pdf");
  // Header names are found whatever their case: this lookup is in lower case, the later ones are
  // not. Values come back undecoded, percent signs included, and a missing header gives nullopt.
  EXPECT_EQ(both.header("content-disposition"),
            "attachment; filename=\"Einladung BPU 12.03.2024.pdf\"; filename*=UTF-8''Einladung%20BPU%2012.03.2024.pdf");
  EXPECT_EQ(both.header("Content-Length"), std::to_string(both.body.size()));
  EXPECT_EQ(both.body.rfind("%PDF-1.4", 0), 0u);
  auto utf8 = session.get(portal_->url("getfile.php?id=7002"));
  EXPECT_EQ(utf8.header("Content-Disposition"), "attachment; filename*=UTF-8''Niederschrift%20%C3%B6ffentlich.pdf");
  EXPECT_EQ(session.get(portal_->url("getfile.php?id=7012")).header("Content-Disposition"), std::nullopt);
  auto scan = session.get(portal_->url("getfile.php?id=7011"));
  EXPECT_EQ(scan.body.find("BT"), std::string::npos);  // no text layer
  EXPECT_EQ(session.get(portal_->url("getfile.php?id=1")).status, 404);
}

TEST_F(ScraperHttp, HeadRefusalGoneAndTimeout) {
  portal_->set_fault("vo0050.php?__kvonr=300", FixtureFault{.head405 = true});
  qp::HttpSession session;
  // Refusing HEAD says nothing about the page itself: GET on the same address still answers 200.
  EXPECT_EQ(session.head(portal_->url("vo0050.php?__kvonr=300")).status, 405);
  EXPECT_EQ(session.get(portal_->url("vo0050.php?__kvonr=300")).status, 200);
  EXPECT_EQ(session.head(portal_->url("info.php")).status, 200);
  EXPECT_EQ(session.get(portal_->url("gone.php")).status, 410);

  portal_->set_fault("recherche.php", FixtureFault{.delay_ms = 2500});
  try {
    // The page answers after 2500 ms, well beyond the limit of 1.0 passed here, so a slow machine
    // does not change the outcome.
    session.get(portal_->url("recherche.php"), 1.0);
    FAIL() << "no time-out";
  } catch (const qp::HttpError& e) {
    EXPECT_EQ(e.kind(), qp::HttpError::Kind::Timeout);
    // No status line arrived, so the status stays 0.
    EXPECT_EQ(e.status(), 0);
  }
}

// Only an address at which no portal listens (or that does not resolve) is the portal's failure
// at once; a connection that was made and closed without an answer, as by a server whose page
// crashes, or whose answer broke off, is settled by asking other pages (before, a page closed
// without an answer ended every first load at once as the portal's failure).
TEST_F(ScraperHttp, OnlyAnAddressWithoutAPortalIsThePortalsFailureAtOnce) {
  FixtureFault closed;
  closed.close = true;
  FixtureFault broken;
  broken.drop = true;
  portal_->set_fault("si0057.php?__ksinr=812", closed);
  portal_->set_fault("vo0050.php?__kvonr=300", broken);
  // reason is the text expected directly after the address in the error message. Only the start of
  // the message is compared, so details that follow may vary.
  struct Case {
    const char* name;
    std::string url;
    qp::HttpError::Kind kind;
    qp::FailureOwner owner;
    std::string reason;
  };
  // A port on this machine at which nothing listens, so connecting itself fails.
  const std::string refused = "http://127.0.0.1:" + std::to_string(quorvia::test_support::free_port()) + "/bi/info.php";
  const std::vector<Case> cases = {
      {"nothing listens", refused, qp::HttpError::Kind::Connection, qp::FailureOwner::Portal,
       "Verbindung nicht möglich"},
      {"closed without an answer", portal_->url("si0057.php?__ksinr=812"), qp::HttpError::Kind::Broken,
       qp::FailureOwner::Unsure, "keine Antwort erhalten"},
      {"broke off after the status line", portal_->url("vo0050.php?__kvonr=300"), qp::HttpError::Kind::Broken,
       qp::FailureOwner::Unsure, "Antwort unvollständig"},
  };
  qp::HttpSession session;
  // A connection kept open by earlier answers must not change whose the failure is.
  EXPECT_EQ(session.get(portal_->url("info.php")).status, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      session.get(c.url);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "an answer";
    } catch (const qp::HttpError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(qp::failure_owner(e), c.owner);
      EXPECT_EQ(std::string(e.what()).rfind("Verbindungsfehler bei " + c.url + ": " + c.reason, 0), 0u) << e.what();
    }
  }
  // The stand-in goes on answering after it shut a connection.
  EXPECT_EQ(session.get(portal_->url("info.php")).status, 200);
}

// Stands outside the fixture and runs a portal of its own, filled with generated data instead of
// the stored pages. It follows the path a scraper takes: calendar month, session page, then a tab
// and a file.
TEST(FixturePortalGenerator, SynthesisedPortalHasCalendarsSessionsAndFiles) {
  FixturePortal::Options portal_options;
  portal_options.generate = 40;
  portal_options.start_year = 2023;
  FixturePortal portal(portal_options);
  qp::HttpSession session;
  auto month = qp::html::Document::parse(session.get(portal.url("si0040.php?__cjahr=2023&__cmonat=1")).text());
  auto links = month.select("a[href*='si0057.php']");
  // The next line takes the first link, so an empty month has to end the test here.
  ASSERT_FALSE(links.empty());
  auto page = qp::html::Document::parse(session.get(portal.url(links.front().attr_or("href"))).text());
  // Lower bounds are enough here, since the number of rows depends on the generator.
  EXPECT_GE(page.select("table.smctablesitzung tr td.tofnum").size(), 3u);
  EXPECT_EQ(page.select(".smccontenttable .smc-table-row").size() >= 5, true);
  auto tab = session.get(portal.url("to0045.php?__ksinr=1000"));
  EXPECT_NE(tab.text().find("Art der Mitarbeit"), std::string::npos);
  auto file = session.get(portal.url("getfile.php?id=200001"));
  EXPECT_EQ(file.content_type(), "application/pdf");
  // Addresses such as those of calendar_url are built from the base address, so it has to point at
  // this portal for a scraper to reach it.
  EXPECT_EQ(qp::BASE_URL(), portal.base_url());
}

}  // namespace
