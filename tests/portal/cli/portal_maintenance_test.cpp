// The commands that read the portal's pages, and the link check, as the scan manager runs them:
// the quorvia program against the fixture portal. While the portal is in maintenance (every
// address answers status 200 with a maintenance notice, an HTML page or plain text) each ends
// "error" with the portal's sentence and exit code 1 and changes nothing stored. On a healthy
// portal the link check takes one address answered by a page that is not the portal's for a
// failed check and the others for good ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

struct StrangerCase {
  const char* name;
  const char* address;  // LIKE pattern: the first such address checked "ok" answers a stranger page
};

void PrintTo(const StrangerCase& c, std::ostream* out) { *out << c.name; }

class OneStrangerPage : public PortalAnswers, public ::testing::WithParamInterface<StrangerCase> {};

// A healthy portal where one address answers status 200 with a page that is not the portal's (an
// error page without the portal's frame, here in place of a page or of a file): that address is a
// failed check, the others are checked as before, the page gone for good counts on, and the run
// ends "ok" (before, the stranger page passed for the address: "ok"). A page address costs one
// GET that reads the page, a file one HEAD, and a second request, a GET, only when an HTML page
// answers in its place.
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
  foreign.body = "html_error";
  portal_->set_fault(stranger.substr(portal_->origin().size()), foreign);

  const testing::QuorviaResult run = testing::run_quorvia_program(
      {"check-links", "--limit", "-1", "--polite-delay", "0", "--quiet"}, here_.root(), portal_->base_url());
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  const std::size_t checked = pages.size() + files.size();
  EXPECT_EQ(last_run(here_.root()), "check-links|ok|" + std::to_string(checked) + " URLs geprüft");
  EXPECT_EQ(check_of(stranger), "error|0|0|200|text/html; charset=UTF-8|Unerwartete Antwort bei " + stranger +
                                    ": keine Seite des Portals (Wartungs- oder Fehlerseite?)");
  EXPECT_EQ(check_of(portal_->url(GONE_PAGE)), "missing_confirmed|3|1|404|text/html; charset=UTF-8|HTTP 404");
  Connection con(here_.path("data/quorvia.sqlite"), 30, Connection::Mode::ReadOnly);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM url_checks WHERE result = 'ok'"), checked - 2);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM url_checks WHERE content_type LIKE 'application/pdf%'"),
            files.size() - (stranger.find("getfile.php") != std::string::npos ? 1 : 0));

  std::vector<std::string> asked;
  for (const auto& request : portal_->requests()) asked.push_back(request.method + " " + request.url);
  // A failed check whose kind of page no later address answered is settled by a probe of that
  // kind, which the check announces; it is no check of its own.
  for (const std::string& line : text::splitlines(run.out)) {
    if (!text::starts_with(line, "Gegenprobe bei " + portal_->origin())) continue;
    const std::string probed = line.substr(std::string("Gegenprobe bei ").size() + portal_->origin().size());
    const auto found = std::find(asked.begin(), asked.end(), "GET " + probed.substr(0, probed.find(": ")));
    if (found != asked.end()) asked.erase(found);
  }
  std::vector<std::string> expected;
  for (const std::string& page : pages) expected.push_back("GET " + page.substr(portal_->origin().size()));
  for (const std::string& file : files) {
    expected.push_back("HEAD " + file.substr(portal_->origin().size()));
    if (file == stranger) expected.push_back("GET " + file.substr(portal_->origin().size()));
  }
  std::sort(asked.begin(), asked.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::joined(asked), testing::joined(expected));
}

INSTANTIATE_TEST_SUITE_P(HealthyPortal, OneStrangerPage,
                         ::testing::Values(StrangerCase{"InPlaceOfAPage", "%kp0050.php%"},
                                           StrangerCase{"InPlaceOfAFile", "%getfile.php%"}),
                         [](const ::testing::TestParamInfo<StrangerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvia::portal
