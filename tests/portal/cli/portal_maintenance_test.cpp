// The commands that read the portal's pages, and the link check, as the scan manager runs them:
// the quorvia program against the fixture portal. While the portal is in maintenance (every
// address answers status 200 with a maintenance notice, an HTML page or plain text) each ends
// "error" with the portal's sentence and exit code 1 and changes nothing stored. When only one
// kind of page fails while the others answer, the public crawl goes on without it. On a healthy
// portal the link check takes one address answered by a page that is not the portal's (or by the
// web server's notice in plain text) for a failed check and the others for good ones, the crawl
// keeps a page answered so as it was, and the RSS feed and the calendar's iCal export, which
// answer types of their own, are read as they answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "portal/common/text.h"
#include "portal/store/db.h"
#include "support/fixture_portal.h"
#include "support/project_state.h"
#include "support/quorvia_process.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

namespace fs = std::filesystem;
using test_support::TempProject;
using testing::FixtureFault;
using testing::FixturePortal;

constexpr int SESSIONS = 3;
// A page that the portal does not know: checked twice before, it is gone for good.
constexpr const char* GONE_PAGE = "pe0051.php?__kpenr=4711";

// What any of the commands may change: the scraped tables, what the public crawl keeps, and
// every link check with all its columns.
std::vector<std::string> stored(const fs::path& home) {
  std::vector<std::string> lines = testing::project_state(home);
  for (std::string& line : testing::public_crawl_state(home)) lines.push_back(std::move(line));
  Connection con(home / "data/quorvia.sqlite", 30, Connection::Mode::ReadOnly);
  for (const Row& row : con.query("SELECT * FROM url_checks ORDER BY url")) {
    std::string line = "url_checks:";
    for (std::size_t i = 0; i < row.size(); ++i) line += " | " + row.str_at(i, "NULL");
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string last_run(const fs::path& home) {
  Connection con(home / "data/quorvia.sqlite", 30, Connection::Mode::ReadOnly);
  return con.scalar_text("SELECT mode || '|' || status || '|' || note FROM scrape_runs ORDER BY id DESC LIMIT 1")
      .value_or("");
}

// A project that read the generated portal: its sessions with their attendance, the public
// pages with their links and contacts, the memberships, and every linked address checked, the
// page GONE_PAGE twice ("missing_confirmed").
class PortalAnswers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    project_ = new TempProject();
    portal_ = testing::generated_portal_for_programs(project_->path("portal").string(), SESSIONS).release();
    const fs::path seeds = project_->path("seeds.csv");
    {
      std::ofstream out(seeds);
      out << "url\n";
      for (int i = 0; i < SESSIONS; ++i) out << portal_->url("si0057.php?__ksinr=" + std::to_string(1000 + i)) << "\n";
    }
    run({"seed-scan", "--seed-file", seeds.string(), "--polite-delay", "0", "--quiet", "--no-download-docs"});
    run({"crawl-public", "--polite-delay", "0", "--quiet"});
    run({"crawl-people-memberships", "--polite-delay", "0", "--quiet"});
    {
      Connection con(project_->path("data/quorvia.sqlite"), 30);
      con.execute("INSERT INTO url_checks (url, first_seen_at, last_seen_at) VALUES (?, 'x', 'x')",
                  {portal_->url(GONE_PAGE)});
      con.commit();
    }
    run({"check-links", "--limit", "-1", "--polite-delay", "0", "--quiet"});
    run({"check-links", "--limit", "-1", "--polite-delay", "0", "--quiet"});
  }
  static void TearDownTestSuite() {
    delete portal_;
    portal_ = nullptr;
    delete project_;
    project_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(loaded_) << loading_;
    portal_->reset();
    testing::copy_project(project_->root(), here_.root());
  }

  static void run(const std::vector<std::string>& args) {
    if (!loaded_) return;
    const testing::QuorviaResult result = testing::run_quorvia_program(args, project_->root(), portal_->base_url());
    if (result.code != 0) {
      loaded_ = false;
      loading_ = text::join(args, " ") + ": " + std::to_string(result.code) + "\n" + result.err + result.out;
    }
  }
  // The url_checks row of `url` as "result|missing_checks|missing_since set|status|type|error".
  std::string check_of(const std::string& url) const {
    Connection con(here_.path("data/quorvia.sqlite"), 30, Connection::Mode::ReadOnly);
    return con
        .scalar_text("SELECT result || '|' || missing_checks || '|' || (missing_since IS NOT NULL) || '|' || "
                     "COALESCE(status_code, '') || '|' || COALESCE(content_type, '') || '|' || "
                     "COALESCE(last_error, '') FROM url_checks WHERE url = ?",
                     {url})
        .value_or("");
  }

  static inline TempProject* project_ = nullptr;
  static inline FixturePortal* portal_ = nullptr;
  static inline bool loaded_ = true;
  static inline std::string loading_;
  TempProject here_;
};

struct MaintenanceCase {
  const char* name;
  std::vector<std::string> command;
  std::string type;  // of the maintenance notice; empty: an HTML page
};

void PrintTo(const MaintenanceCase& c, std::ostream* out) { *out << c.name; }

class InMaintenance : public PortalAnswers, public ::testing::WithParamInterface<MaintenanceCase> {};

// Before, with the notice as plain text, `crawl-public` ended "ok" with the start pages holding
// the notice and the other pages, the links and the contacts marked deleted, `attendance-backfill`
// ended "ok" with every attendance row deleted, `crawl-people-memberships` stored the notice as the
// persons' pages; and in either kind of maintenance `check-links` ended "ok" with every address
// "ok" (the page gone for good too, its count back at 0) and the files' type that of the notice.
// (The other commands in a maintenance sent as an HTML page: scan/scan_commands_test.cpp and, for
// the program, scan_manager/flows_cli_test.cpp.)
TEST_P(InMaintenance, EndsAsThePortalsFailureAndChangesNothingStored) {
  const MaintenanceCase& c = GetParam();
  FixtureFault maintenance;
  maintenance.body = "maintenance";
  maintenance.type = c.type;
  const std::vector<std::string> before = stored(here_.root());
  ASSERT_NE(check_of(portal_->url(GONE_PAGE)).rfind("missing_confirmed|2|1|404|", 0), std::string::npos)
      << check_of(portal_->url(GONE_PAGE));
  portal_->set_fault("*", maintenance);

  std::vector<std::string> args = c.command;
  args.insert(args.end(), {"--polite-delay", "0", "--quiet"});
  testing::QuorviaProcess during(args, here_.root(), portal_->base_url());
  EXPECT_EQ(during.wait(std::chrono::seconds(240)), 1) << during.err() << during.out();
  const std::string sentence = "Das Portal liefert keine Seite mehr: 3 Seiten nacheinander nicht lesbar, auch ";
  EXPECT_EQ(during.err().rfind(sentence, 0), 0u) << during.err();
  EXPECT_EQ(last_run(here_.root()).rfind(c.command.front() + "|error|" + sentence, 0), 0u)
      << last_run(here_.root());
  EXPECT_EQ(testing::joined(stored(here_.root())), testing::joined(before));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, InMaintenance,
    ::testing::Values(MaintenanceCase{"CrawlPublicPlainText", {"crawl-public"}, "text/plain; charset=UTF-8"},
                      MaintenanceCase{"AttendanceBackfillPlainText", {"attendance-backfill"}, "text/plain"},
                      MaintenanceCase{"PeopleMembershipsPlainText", {"crawl-people-memberships"}, "text/plain"},
                      MaintenanceCase{"CheckLinksHtml", {"check-links", "--limit", "-1"}, ""},
                      MaintenanceCase{"CheckLinksPlainText", {"check-links", "--limit", "-1"}, "text/plain"}),
    [](const ::testing::TestParamInfo<MaintenanceCase>& info) { return std::string(info.param.name); });

struct KindCase {
  const char* name;
  std::string script;  // the kind of page that fails, every other page answers
  FixtureFault fault;
  int known;           // pages of the kind the project keeps before (0: all it read)
  std::string note_end;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class KindNotServed : public PortalAnswers, public ::testing::WithParamInterface<KindCase> {
 protected:
  void SetUp() override {
    PortalAnswers::SetUp();
    // A public crawl of the healthy portal first: what a crawl that reads every page leaves.
    const testing::QuorviaResult healthy = testing::run_quorvia_program(
        {"crawl-public", "--polite-delay", "0", "--quiet"}, here_.root(), portal_->base_url());
    ASSERT_EQ(healthy.code, 0) << healthy.err << healthy.out;
    // The polite retries of the kind's first pages, shortened a hundredfold.
    ::setenv("QUORVIA_TEST_PAUSE_FACTOR", "0.01", 1);
  }
  void TearDown() override { ::unsetenv("QUORVIA_TEST_PAUSE_FACTOR"); }

  // "<url>|<status>|<text>" of the public pages of the kind `script`, or of all others.
  std::vector<std::string> pages_of(const std::string& script, bool of_kind) const {
    Connection con(here_.path("data/quorvia.sqlite"), 30, Connection::Mode::ReadOnly);
    std::vector<std::string> rows;
    for (const Row& row : con.query("SELECT url, status, text FROM public_pages ORDER BY url"))
      if ((row.str_at(0).find(script) != std::string::npos) == of_kind)
        rows.push_back(row.str_at(0) + "|" + row.str_at(1) + "|" + row.str_at(2));
    return rows;
  }
};

// Portals switch off a whole kind of page, or put it in maintenance, while every other page
// answers. The public crawl goes on with the kinds that answer and reads them all, ends with exit
// code 0 and names the kind: pages the portal says are gone (404) are marked deleted, whether the
// project knew all 48 person pages or three of them; pages in maintenance (503, a notice as
// plain text) stay as stored, their links and contacts with them, and nothing else changes
// (before, with five or more stored person pages, every crawl ended with exit code 1 after minutes
// of retries, "Das Portal liefert keine Seite mehr", and refreshed nothing, run after run).
TEST_P(KindNotServed, ThePublicCrawlGoesOnWithTheKindsThatAnswer) {
  const KindCase& c = GetParam();
  if (c.known > 0) {
    Connection con(here_.path("data/quorvia.sqlite"), 30);
    // A project whose walks met only the first few pages of the kind.
    for (const char* table : {"pages", "public_pages"})
      con.execute(std::string("DELETE FROM ") + table +
                      " WHERE instr(url, ?) > 0 AND url NOT IN (SELECT url FROM public_pages WHERE instr(url, ?) > 0 "
                      "AND status = 'active' ORDER BY url LIMIT ?)",
                  {c.script, c.script, static_cast<long long>(c.known)});
    con.commit();
  }
  const std::vector<std::string> kind_before = pages_of(c.script, true);
  const std::vector<std::string> others_before = pages_of(c.script, false);
  const std::vector<std::string> links_before = testing::public_crawl_state(here_.root());
  portal_->set_fault("/sessionnet/bi/" + c.script, c.fault);

  testing::QuorviaProcess crawl({"crawl-public", "--polite-delay", "0", "--quiet"}, here_.root(), portal_->base_url());
  ASSERT_EQ(crawl.wait(std::chrono::seconds(240)), 0) << crawl.err() << crawl.out();
  EXPECT_EQ(crawl.err(), "");
  EXPECT_NE(crawl.out().find("Das Portal liefert keine Personenseiten (kp0050.php) mehr, seine übrigen Seiten schon: "
                             "der Lauf geht ohne sie weiter.\n"),
            std::string::npos)
      << crawl.out();
  const std::string run = last_run(here_.root());
  EXPECT_EQ(run.rfind("crawl-public|ok|", 0), 0u) << run;
  EXPECT_TRUE(text::ends_with(run, c.note_end)) << run;
  // The other kinds were read, as on a healthy portal; where the person pages are gone, so are the
  // committee pages that only they led to. (Those are gone before already where the healthy crawl
  // took each person page for a duplicate of the membership crawl's copy, first seen in the same
  // second, and so did not follow its links.)
  std::vector<std::string> others_after = pages_of(c.script, false);
  std::vector<std::string> others_expected = others_before;
  if (c.fault.status == 404)
    for (std::string& row : others_expected)
      if (const auto at = row.find("|active|"); row.find("gr0054.php") != std::string::npos && at != std::string::npos)
        row.replace(at, 8, "|deleted|");
  EXPECT_EQ(testing::joined(others_after), testing::joined(others_expected));
  {
    Connection con(here_.path("data/quorvia.sqlite"), 30, Connection::Mode::ReadOnly);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM public_pages p JOIN pages l ON l.url = p.url WHERE p.status = "
                             "'active' AND instr(p.url, ?) = 0 AND l.last_seen_run_id <> (SELECT MAX(id) FROM scrape_runs)",
                             {c.script}),
              0)
        << "a page of a kind that answers was not read";
  }
  const std::vector<std::string> kind_after = pages_of(c.script, true);
  if (c.fault.status == 404) {
    // The pages the walk met before are recorded as failed pages and marked deleted.
    std::size_t gone = 0;
    for (const std::string& before : kind_before) {
      if (before.find("|active|") == std::string::npos) continue;
      const std::string url = before.substr(0, before.find('|'));
      const auto after = std::find_if(kind_after.begin(), kind_after.end(),
                                      [&](const std::string& row) { return row.rfind(url + "|", 0) == 0; });
      ASSERT_NE(after, kind_after.end()) << url;
      EXPECT_EQ(after->rfind(url + "|deleted|Abruffehler: HTTP-Fehler 404", 0), 0u) << after->substr(0, 160);
      ++gone;
    }
    EXPECT_EQ(gone, c.known > 0 ? static_cast<std::size_t>(c.known) : 48u);
  } else {
    EXPECT_EQ(testing::joined(kind_after), testing::joined(kind_before));
    EXPECT_EQ(testing::joined(testing::public_crawl_state(here_.root())), testing::joined(links_before));
  }
}

FixtureFault fault_of(int status, const std::string& body = "", const std::string& type = "") {
  FixtureFault fault;
  fault.status = status;
  fault.body = body;
  fault.type = type;
  return fault;
}

INSTANTIATE_TEST_SUITE_P(
    PersonPages, KindNotServed,
    ::testing::Values(
        KindCase{"Gone", "kp0050.php", fault_of(404), 0,
                 "; vom Portal nicht geliefert: Personenseiten (kp0050.php), 48 Seiten nicht gelesen, laut Portal entfernt"},
        KindCase{"ThreeKnownGone", "kp0050.php", fault_of(404), 3,
                 "; vom Portal nicht geliefert: Personenseiten (kp0050.php), 48 Seiten nicht gelesen, laut Portal entfernt"},
        KindCase{"InMaintenance", "kp0050.php", fault_of(503), 0,
                 "; vom Portal nicht geliefert: Personenseiten (kp0050.php), 48 Seiten nicht gelesen, wie gespeichert "
                 "behalten"},
        KindCase{"AMaintenanceNotice", "kp0050.php", fault_of(0, "maintenance", "text/plain"), 0,
                 "; vom Portal nicht geliefert: Personenseiten (kp0050.php), 48 Seiten nicht gelesen, wie gespeichert "
                 "behalten"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

struct StrangerCase {
  const char* name;
  const char* address;  // LIKE pattern: the first such address checked "ok" answers a stranger page
  std::string body;     // of the fixture's fault
  std::string type;     // declared by the stranger answer
  bool read_again;      // whether a file's address is asked a second time, with a GET that reads it
};

void PrintTo(const StrangerCase& c, std::ostream* out) { *out << c.name; }

class OneStrangerPage : public PortalAnswers, public ::testing::WithParamInterface<StrangerCase> {};

// A healthy portal where one address answers status 200 with what is not the portal's (an error
// page without the portal's frame, or the web server's maintenance notice in plain text, in place
// of a page, of a file or of the RSS feed, which answered its own type before): that address is a
// failed check, the others are checked as before, the page gone for good counts on, and the run
// ends "ok" (before, the stranger page passed for the address: "ok"; so did the plain-text notice
// in place of a file, while the feed was an error). A page address costs one GET that reads the
// page, a file one HEAD, and a second request, a GET, only when its first bytes must tell (an HTML
// page in its place); a plain-text answer for a file known as a PDF is the notice by its headers.
TEST_P(OneStrangerPage, IsAFailedCheckAndTheOthersAreGood) {
  const StrangerCase& c = GetParam();
  std::vector<std::string> pages;
  std::vector<std::string> files;
  std::string stranger;
  {
    Connection con(here_.path("data/quorvia.sqlite"), 30, Connection::Mode::ReadOnly);
    stranger = con.scalar_text("SELECT url FROM url_checks WHERE url LIKE ? AND result = 'ok' ORDER BY url LIMIT 1",
                               {std::string(c.address)})
                   .value_or("");
    for (const Row& row : con.query("SELECT url FROM url_checks WHERE result <> 'ignored' ORDER BY url"))
      (row.str_at(0).find("getfile.php") != std::string::npos ? files : pages).push_back(row.str_at(0));
  }
  ASSERT_FALSE(stranger.empty());
  ASSERT_FALSE(files.empty());
  FixtureFault foreign;
  foreign.body = c.body;
  foreign.type = c.type;
  portal_->set_fault(stranger.substr(portal_->origin().size()), foreign);

  const testing::QuorviaResult run = testing::run_quorvia_program(
      {"check-links", "--limit", "-1", "--polite-delay", "0", "--quiet"}, here_.root(), portal_->base_url());
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  const std::size_t checked = pages.size() + files.size();
  EXPECT_EQ(last_run(here_.root()), "check-links|ok|" + std::to_string(checked) + " URLs geprüft");
  EXPECT_EQ(check_of(stranger), "error|0|0|200|" + c.type + "|Unerwartete Antwort bei " + stranger +
                                    ": keine Seite des Portals (Wartungs- oder Fehlerseite?)");
  EXPECT_EQ(check_of(portal_->url(GONE_PAGE)), "missing_confirmed|3|1|404|text/html; charset=UTF-8|HTTP 404");
  Connection con(here_.path("data/quorvia.sqlite"), 30, Connection::Mode::ReadOnly);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM url_checks WHERE result = 'ok'"), checked - 2);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM url_checks WHERE content_type LIKE 'application/pdf%'"),
            files.size() - (stranger.find("getfile.php") != std::string::npos ? 1 : 0));

  std::vector<std::string> asked;
  for (const auto& request : portal_->requests()) asked.push_back(request.method + " " + request.url);
  std::vector<std::string> expected;
  for (const std::string& page : pages) expected.push_back("GET " + page.substr(portal_->origin().size()));
  for (const std::string& file : files) {
    expected.push_back("HEAD " + file.substr(portal_->origin().size()));
    if (file == stranger && c.read_again) expected.push_back("GET " + file.substr(portal_->origin().size()));
  }
  // The probe that settles the page gone for good asks a page of its kind that answered before.
  for (const std::string& line : text::splitlines(run.out)) {
    const std::string probe = "Gegenprobe bei " + portal_->origin();
    if (text::starts_with(line, probe))
      expected.push_back("GET " + line.substr(probe.size(), line.find(':', probe.size()) - probe.size()));
  }
  std::sort(asked.begin(), asked.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::joined(asked), testing::joined(expected));
}

INSTANTIATE_TEST_SUITE_P(
    HealthyPortal, OneStrangerPage,
    ::testing::Values(
        StrangerCase{"InPlaceOfAPage", "%kp0050.php%", "html_error", "text/html; charset=UTF-8", false},
        StrangerCase{"InPlaceOfAFile", "%getfile.php%", "html_error", "text/html; charset=UTF-8", true},
        StrangerCase{"PlainTextNoticeInPlaceOfAFile", "%getfile.php%", "maintenance", "text/plain; charset=UTF-8",
                     false},
        StrangerCase{"PlainTextNoticeInPlaceOfTheFeed", "%rssfeed.php", "maintenance", "text/plain; charset=UTF-8",
                     false}),
    [](const ::testing::TestParamInfo<StrangerCase>& info) { return std::string(info.param.name); });

// Real portals link, besides their pages and files, their RSS feed from every page's navigation
// and each session's iCal export from the calendar, in types of their own (application/rss+xml,
// text/calendar). The public crawl stores each as a page, asked once, and the link check finds
// both good (before, each was asked three times with the retry pauses and became an error row
// "Abruffehler: Unerwartete Antwort bei …: keine Seite des Portals …", and a failed check).
TEST_F(PortalAnswers, TheFeedAndTheCalendarExportAreReadAsTheyAnswer) {
  const auto row = [this](const char* script) {
    Connection con(here_.path("data/quorvia.sqlite"), 30, Connection::Mode::ReadOnly);
    return con
        .scalar_text("SELECT status || '|' || status_code || '|' || content_type || '|' || page_kind || '|' || "
                     "substr(text, 1, 11) FROM public_pages WHERE url = ?",
                     {portal_->url(script)})
        .value_or("");
  };
  const std::string feed = "active|200|application/rss+xml; charset=UTF-8|seite|Ratsinforma";
  const std::string export_ = "active|200|text/calendar; charset=utf-8|seite|BEGIN:VCALE";
  EXPECT_EQ(row("rssfeed.php"), feed);
  EXPECT_EQ(row("yvcs.php"), export_);
  EXPECT_EQ(check_of(portal_->url("rssfeed.php")), "ok|0|0|200|application/rss+xml; charset=UTF-8|");
  EXPECT_EQ(check_of(portal_->url("yvcs.php")), "ok|0|0|200|text/calendar; charset=utf-8|");

  const testing::QuorviaResult crawl =
      testing::run_quorvia_program({"crawl-public", "--polite-delay", "0", "--quiet"}, here_.root(), portal_->base_url());
  ASSERT_EQ(crawl.code, 0) << crawl.err << crawl.out;
  EXPECT_EQ(crawl.out.find("Versuch 1 von 3"), std::string::npos) << crawl.out;
  EXPECT_EQ(portal_->requests_for("/rssfeed.php").size(), 1u);
  EXPECT_EQ(portal_->requests_for("/yvcs.php").size(), 1u);
  EXPECT_EQ(row("rssfeed.php"), feed);
  EXPECT_EQ(row("yvcs.php"), export_);
  Connection con(here_.path("data/quorvia.sqlite"), 30, Connection::Mode::ReadOnly);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM public_pages WHERE page_kind = 'fehler'"), 0);
}

struct NoticeCase {
  const char* name;
  const char* address;
};

void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }

class ANoticeInPlaceOfAPage : public PortalAnswers, public ::testing::WithParamInterface<NoticeCase> {};

// The web server's notice in plain text in place of a page that the portal serves as HTML, or of
// the feed that answered its own type before, is a failed fetch on a healthy portal: the crawl
// ends "ok", and nothing stored changes (the page keeps its text, links and contacts, the fetch
// log its last good answer).
TEST_P(ANoticeInPlaceOfAPage, IsAFailedFetchThatChangesNothingStored) {
  const NoticeCase& c = GetParam();
  const auto fetch_log = [this, &c] {
    Connection con(here_.path("data/quorvia.sqlite"), 30, Connection::Mode::ReadOnly);
    return con
        .scalar_text("SELECT fetched_at || '|' || content_type || '|' || content_hash FROM pages WHERE url = ?",
                     {portal_->url(c.address)})
        .value_or("");
  };
  // What a crawl of the healthy portal leaves (the membership crawls' pages it does not reach
  // marked deleted).
  const std::vector<std::string> crawl = {"crawl-public", "--polite-delay", "0", "--quiet"};
  ASSERT_EQ(testing::run_quorvia_program(crawl, here_.root(), portal_->base_url()).code, 0);
  const std::vector<std::string> before = testing::public_crawl_state(here_.root());
  const std::string logged = fetch_log();
  ASSERT_NE(logged, "");
  FixtureFault notice;
  notice.body = "maintenance";
  notice.type = "text/plain; charset=UTF-8";
  portal_->set_fault(c.address, notice);

  const testing::QuorviaResult noticed = testing::run_quorvia_program(crawl, here_.root(), portal_->base_url());
  ASSERT_EQ(noticed.code, 0) << noticed.err << noticed.out;
  EXPECT_EQ(last_run(here_.root()).rfind("crawl-public|ok|", 0), 0u) << last_run(here_.root());
  EXPECT_NE(noticed.out.find("Unerwartete Antwort bei " + portal_->url(c.address) +
                           ": keine Seite des Portals (Wartungs- oder Fehlerseite?)"),
            std::string::npos)
      << noticed.out;
  EXPECT_EQ(testing::joined(testing::public_crawl_state(here_.root())), testing::joined(before));
  EXPECT_EQ(fetch_log(), logged);
}

INSTANTIATE_TEST_SUITE_P(HealthyPortal, ANoticeInPlaceOfAPage,
                         ::testing::Values(NoticeCase{"APageScript", "gr0040.php"},
                                           NoticeCase{"TheFeed", "rssfeed.php"}),
                         [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvia::portal
