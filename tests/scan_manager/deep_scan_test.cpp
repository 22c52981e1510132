// The first load and the deep scan with the portal steps and counts faked: the argument
// lists, the crawl-until-stable rule, the link-batch loop with its guard, and the lines
// in between.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "portal/common/stop_request.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"
#include "portal/store/settings.h"
#include "scan_manager/command_line.h"
#include "portal/scraper/http.h"
#include "portal/store/db.h"
#include "portal/store/project_folder.h"
#include "scan_manager/deep_scan.h"
#include "scan_manager/deep_scan_lines.h"
#include "support/fixture_portal.h"
#include "support/project_state.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

namespace fs = std::filesystem;

Counts counts(std::int64_t pages, std::int64_t links, std::int64_t checks) {
  return {{"public_pages", pages}, {"public_pages_unique", pages}, {"public_links", links},
          {"url_checks", checks},  {"sessions", 3},                 {"documents", 9}};
}

struct FakeRun {
  std::vector<std::vector<std::string>> portal_calls;
  std::deque<Counts> counts_queue;
  std::deque<std::int64_t> unchecked_queue;
  std::string out;
  int code = -1;

  FlowSteps steps() {
    FlowSteps s = default_flow_steps();
    s.run_portal = [this](const std::vector<std::string>& args) { portal_calls.push_back(args); };
    s.crawl_counts = [this] {
      Counts c = counts_queue.empty() ? counts(10, 10, 10) : counts_queue.front();
      if (!counts_queue.empty()) counts_queue.pop_front();
      return c;
    };
    s.unchecked_links = [this] {
      std::int64_t n = unchecked_queue.empty() ? 0 : unchecked_queue.front();
      if (!unchecked_queue.empty()) unchecked_queue.pop_front();
      return n;
    };
    return s;
  }

  std::vector<std::string> commands() const {
    std::vector<std::string> names;
    for (const auto& call : portal_calls) names.push_back(call.front());
    return names;
  }
  long count(const std::string& command) const {
    const auto names = commands();
    return std::count(names.begin(), names.end(), command);
  }
  bool has_line(const std::string& line) const {
    for (const auto& l : text::splitlines(out))
      if (l == line) return true;
    return false;
  }
};

class DeepScan : public ::testing::Test {
 protected:
  test_support::TempProject project;
  void SetUp() override { project.connect().close(); }  // a set-up database, copied

  FakeRun run(std::vector<std::string> extra, FakeRun fake = {}) {
    std::vector<std::string> argv = {"deep-scan", "--project-root", project.root().string(), "--status-every", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const ManagerArgs args = parse_manager_args(argv);
    std::stringstream out;
    auto* old = std::cout.rdbuf(out.rdbuf());
    try {
      fake.code = managed_deep_scan(args, fake.steps());
    } catch (const ExitRequest& e) {
      fake.code = e.code();
    }
    std::cout.rdbuf(old);
    fake.out = out.str();
    return fake;
  }
  // The deep scan with `steps`: its exit code and what it printed on standard error.
  static std::pair<int, std::string> deep_scan(const ManagerArgs& args, const FlowSteps& steps) {
    std::stringstream out, err;
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    int code = -1;
    try {
      code = managed_deep_scan(args, steps);
    } catch (const ExitRequest& e) {
      code = e.code();
    }
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    return std::make_pair(code, err.str());
  }
};

TEST_F(DeepScan, CrawlRoundsUntilNoGrowthThenOneLinkBatch) {
  FakeRun fake;
  // Vorher, round 1 before/after (+5), round 2 before/after (+0), Nachher.
  fake.counts_queue = {counts(10, 10, 10), counts(10, 10, 10), counts(12, 13, 10), counts(12, 13, 10),
                       counts(12, 13, 10), counts(12, 13, 10)};
  fake = run({"--years", "2024", "--months", "3", "--delay", "0", "--quiet"}, fake);
  EXPECT_EQ(fake.code, 0);
  EXPECT_EQ(fake.commands(), (std::vector<std::string>{"scrape", "crawl-public", "crawl-public",
                                                       "crawl-people-memberships", "crawl-historical-memberships",
                                                       "check-links"}));
  EXPECT_EQ(fake.portal_calls[0], (std::vector<std::string>{"scrape", "--years", "2024", "--months", "3",
                                                            "--polite-delay", "0.0", "--progress-every", "100",
                                                            "--quiet"}));
  EXPECT_EQ(fake.portal_calls[1], (std::vector<std::string>{"crawl-public", "--max-pages", "0", "--polite-delay",
                                                            "0.0", "--progress-every", "50", "--quiet"}));
  EXPECT_EQ(fake.portal_calls[5], (std::vector<std::string>{"check-links", "--limit", "500", "--polite-delay", "0.0",
                                                            "--progress-every", "100", "--quiet"}));
  EXPECT_TRUE(fake.has_line("Pause: 0.0s, Jahre: 2024, Monate: 3"));
  EXPECT_TRUE(fake.has_line("Vorher: public_pages=10, public_pages_unique=10, public_links=10, url_checks=10, "
                            "sessions=3, documents=9"));
  EXPECT_TRUE(fake.has_line("Variable Daten werden vollstaendig neu eingelesen."));
  EXPECT_TRUE(fake.has_line("Crawl-Runde 1: neue Linkraum-Eintraege=5"));
  EXPECT_TRUE(fake.has_line("Crawl-Runde 2: neue Linkraum-Eintraege=0"));
  EXPECT_TRUE(fake.has_line("Crawl ist stabil: keine neuen Links/Seiten/URL-Pruefeintraege."));
  EXPECT_TRUE(fake.has_line("Tiefenscan-Manager abgeschlossen."));
  EXPECT_TRUE(fake.has_line(std::string("Quorvia Tiefenscan-Manager: Tiefenscan startet in ") +
                            project.root().string()));
}

TEST_F(DeepScan, FallingCountsAreStableAndTheRoundCapHolds) {
  FakeRun falling;
  falling.counts_queue = {counts(10, 10, 10), counts(10, 10, 10), counts(9, 10, 10)};
  falling = run({"--skip-link-check"}, falling);
  EXPECT_TRUE(falling.has_line("Crawl-Runde 1: neue Linkraum-Eintraege=-1"));
  EXPECT_TRUE(falling.has_line("Crawl ist stabil: keine neuen Links/Seiten/URL-Pruefeintraege."));
  EXPECT_TRUE(falling.has_line("Linkpruefung wurde uebersprungen."));
  EXPECT_EQ(falling.commands().back(), "crawl-historical-memberships");

  FakeRun none = run({"--max-crawl-rounds", "0", "--skip-link-check"});
  EXPECT_TRUE(none.has_line("Maximale Crawl-Runden erreicht (0); ggf. erneut starten."));
  EXPECT_EQ(none.commands(), (std::vector<std::string>{"scrape", "crawl-people-memberships",
                                                       "crawl-historical-memberships"}));

  FakeRun growing;
  growing.counts_queue = {counts(1, 1, 1), counts(1, 1, 1), counts(2, 1, 1), counts(2, 1, 1), counts(3, 1, 1)};
  growing = run({"--max-crawl-rounds", "2", "--skip-link-check"}, growing);
  EXPECT_TRUE(growing.has_line("Maximale Crawl-Runden erreicht (2); ggf. erneut starten."));
}

TEST_F(DeepScan, SwitchesChooseTheSteps) {
  FakeRun single = run({"--single-public-crawl", "--skip-link-check"});
  EXPECT_EQ(single.count("crawl-public"), 1);
  FakeRun skipped = run({"--single-public-crawl", "--skip-public-crawl", "--skip-link-check"});
  EXPECT_TRUE(skipped.has_line("Public-Crawl wurde uebersprungen."));
  EXPECT_EQ(skipped.count("crawl-public"), 0);

  FakeRun skip_known = run({"--refresh-variable-data", "--skip-variable-refresh", "--single-public-crawl",
                            "--skip-link-check", "--no-download-docs", "--download-mandant", "Ostrel"});
  EXPECT_TRUE(skip_known.has_line("Vorhandene Sitzungen werden beim Sitzungsscrape uebersprungen."));
  EXPECT_EQ(skip_known.portal_calls[0].back(), "--skip-existing-sessions");
  const auto& scrape = skip_known.portal_calls[0];
  EXPECT_EQ(std::vector<std::string>(scrape.end() - 4, scrape.end()),
            (std::vector<std::string>{"--no-download-docs", "--download-mandant", "Ostrel", "--skip-existing-sessions"}));
  FakeRun refresh = run({"--skip-variable-refresh", "--refresh-variable-data", "--single-public-crawl",
                         "--skip-link-check"});
  EXPECT_EQ(std::count(refresh.portal_calls[0].begin(), refresh.portal_calls[0].end(), "--skip-existing-sessions"), 0);
  EXPECT_EQ(refresh.portal_calls[0][2], portal::default_scrape_years());
}

TEST_F(DeepScan, AllUncheckedLinksInBatchesWithTheLoopGuard) {
  FakeRun batches;
  batches.unchecked_queue = {3, 2, 0};
  batches = run({"--single-public-crawl", "--check-all-unchecked-links", "--link-batch", "0",
                 "--only-problematic-links"},
                batches);
  EXPECT_EQ(batches.commands(), (std::vector<std::string>{"scrape", "crawl-public", "crawl-people-memberships",
                                                          "crawl-historical-memberships", "check-links",
                                                          "check-links"}));
  EXPECT_EQ(batches.portal_calls[4], (std::vector<std::string>{"check-links", "--limit", "1", "--polite-delay", "0.1",
                                                               "--progress-every", "100", "--only-problematic",
                                                               "--unchecked-only"}));
  EXPECT_TRUE(batches.has_line("Noch ungepruefte URLs: 3"));
  EXPECT_TRUE(batches.has_line("Noch ungepruefte URLs: 0"));

  // A batch that does not lower the count ends the loop instead of repeating it for ever.
  FakeRun stuck;
  stuck.unchecked_queue = {4, 4, 4, 4};
  stuck = run({"--single-public-crawl", "--check-all-unchecked-links", "--only-problematic-links"}, stuck);
  EXPECT_EQ(stuck.count("check-links"), 1);
  EXPECT_TRUE(stuck.has_line("Noch ungepruefte URLs unveraendert (4); Linkpruefung wird beendet."));
  EXPECT_EQ(stuck.code, 0);

  FakeRun none = run({"--single-public-crawl", "--check-all-unchecked-links"});
  EXPECT_TRUE(none.has_line("Noch ungepruefte URLs: 0"));
  EXPECT_EQ(none.count("check-links"), 0);

  FakeRun skip = run({"--single-public-crawl", "--check-all-unchecked-links", "--skip-link-check"});
  EXPECT_EQ(skip.count("check-links"), 0);
}

// The real portal commands in this process against the hand-written fixture portal,
// without the scraper's retry pauses.
TEST_F(DeepScan, EndToEndAgainstTheFixturePortal) {
  quorvia::testing::FixturePortal portal;
  portal::set_sleep_function([](double) {});
  std::stringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  int code = -1;
  try {
    code = managed_deep_scan(parse_manager_args(
        {"deep-scan", "--project-root", project.root().string(), "--years", "2024", "--months", "1", "--delay", "0",
         "--status-every", "0", "--quiet", "--no-download-docs", "--check-all-unchecked-links",
         "--refresh-variable-data", "--skip-variable-refresh"}));
  } catch (const ExitRequest& e) {
    code = e.code();
  }
  std::cout.rdbuf(old);
  portal::set_sleep_function(nullptr);
  ASSERT_EQ(code, 0) << out.str();
  testing::expect_deep_scan_lines(out.str(), {">>> quorvia crawl-historical-memberships"});
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM scrape_runs WHERE status <> 'ok'"), 0);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM scrape_runs WHERE mode = 'check-links'"), 1);
}

// A portal that goes into maintenance as the deep scan reaches its public crawl: every page
// answers 200 with a maintenance page. The crawl step ends "error" and with it the deep scan; the
// public pages, links and contact records that the deep scan before stored stay as they were, no
// text replaced and nothing marked deleted.
TEST_F(DeepScan, AMaintenanceAtTheCrawlStepChangesNothingStored) {
  quorvia::testing::FixturePortal portal;
  portal::set_sleep_function([](double) {});
  const ManagerArgs args = parse_manager_args({"deep-scan", "--project-root", project.root().string(), "--years",
                                               "2024", "--months", "1", "--delay", "0", "--status-every", "0",
                                               "--quiet", "--no-download-docs", "--skip-link-check"});
  ASSERT_EQ(deep_scan(args, default_flow_steps()).first, 0);
  const auto stored = [&] { return quorvia::testing::public_crawl_state(project.root()); };
  const std::vector<std::string> before = stored();
  ASSERT_GT(before.size(), 10u);

  quorvia::testing::FixtureFault maintenance;
  maintenance.body = "maintenance";
  FlowSteps steps = default_flow_steps();
  steps.run_portal = [&portal, &maintenance, run = steps.run_portal](const std::vector<std::string>& step) {
    if (step.front() == "crawl-public") portal.set_fault("*", maintenance);
    run(step);
  };
  const auto [code, err] = deep_scan(args, steps);
  portal::set_sleep_function(nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(text::starts_with(err, "Das Portal liefert keine Seite mehr: 3 Seiten nacheinander nicht lesbar")) << err;
  EXPECT_EQ(stored(), before);
  portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
  EXPECT_EQ(con.scalar_text("SELECT mode || '|' || status FROM scrape_runs ORDER BY id DESC LIMIT 1"),
            "crawl-public|error");
}

// A portal that goes into maintenance as the deep scan reaches its link check, which is to check
// every unchecked address batch by batch: every address answers 200 with a maintenance notice (an
// HTML page or plain text). The first batch ends "error" with the portal's sentence, and with it
// the loop and the deep scan; no address is checked (before, each batch read every address "ok"
// and the loop ran through all of them as if the portal had answered).
TEST_F(DeepScan, AMaintenanceAtTheLinkCheckEndsItsLoopAndChecksNothing) {
  quorvia::testing::FixturePortal portal;
  portal::set_sleep_function([](double) {});
  struct Case {
    const char* name;
    std::string type;  // of the maintenance notice; empty: an HTML page
  };
  for (const Case& c : {Case{"an HTML page", ""}, Case{"plain text", "text/plain"}}) {
    SCOPED_TRACE(c.name);
    test_support::TempProject fresh;
    fresh.connect().close();
    portal.reset();
    quorvia::testing::FixtureFault maintenance;
    maintenance.body = "maintenance";
    maintenance.type = c.type;
    const auto unchecked = [&] {
      portal::Connection con(fresh.path("data/quorvia.sqlite"), 5.0);
      return con.scalar_int("SELECT COUNT(*) FROM url_checks WHERE last_checked_at IS NULL").value_or(-1);
    };
    int link_checks = 0;
    std::int64_t before = -1;
    FlowSteps steps = default_flow_steps();
    steps.run_portal = [&, run = steps.run_portal](const std::vector<std::string>& step) {
      if (step.front() == "check-links") {
        if (link_checks++ == 0) before = unchecked();
        portal.set_fault("*", maintenance);
      }
      run(step);
    };
    std::stringstream out, err;
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    int code = -1;
    try {
      code = managed_deep_scan(
          parse_manager_args({"deep-scan", "--project-root", fresh.root().string(), "--years", "2024", "--months",
                              "1", "--delay", "0", "--status-every", "0", "--quiet", "--no-download-docs",
                              "--single-public-crawl", "--check-all-unchecked-links", "--link-batch", "2"}),
          steps);
    } catch (const ExitRequest& e) {
      code = e.code();
    }
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    EXPECT_EQ(code, 1) << out.str();
    EXPECT_EQ(link_checks, 1);
    EXPECT_TRUE(text::starts_with(err.str(), "Das Portal ")) << err.str();
    EXPECT_GT(before, 2);
    EXPECT_EQ(unchecked(), before);
    portal::Connection con(fresh.path("data/quorvia.sqlite"), 5.0);
    EXPECT_EQ(con.scalar_text("SELECT mode || '|' || status FROM scrape_runs ORDER BY id DESC LIMIT 1"),
              "check-links|error");
  }
  portal::set_sleep_function(nullptr);
}

// Issue 109: the project folder, or its data folder, removed or moved between two steps of a deep
// scan is not made anew by the next step: neither the counts read between the steps nor the next
// portal command open it again (their connect() made the seven folders and an empty database
// there). The deep scan ends with exit code 1 and names the folder that went.
TEST_F(DeepScan, AFolderRemovedBetweenTwoStepsIsNotMadeAnew) {
  struct Case {
    fs::path removed;
    bool counts_read;  // the counts between the steps read the database; else the next step comes first
  };
  const fs::path root = project.root();
  const std::vector<Case> cases = {{root / "data", true}, {root / "data", false}, {root, true}, {root, false}};
  // A step that got as far as the portal would meet none, without pauses.
  const std::string base_url = portal::BASE_URL();
  portal::set_base_url("http://127.0.0.1:9/sessionnet/bi/");
  portal::set_sleep_function([](double) {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed.string() + (c.counts_read ? ", counts read" : ", next step"));
    // The project as the previous case left it, begun again as a first load begins it.
    portal::ensure_dirs(root);
    project.connect().close();
    std::vector<std::string> steps_run;
    FlowSteps steps = default_flow_steps();
    steps.run_portal = [&, run = steps.run_portal](const std::vector<std::string>& step) {
      steps_run.push_back(step.front());
      if (step.front() == "scrape") {
        fs::remove_all(c.removed);  // while the scrape ends, the folder goes
        return;
      }
      run(step);
    };
    // Until the crawl is stable, the counts are read before the crawl's first round; a single
    // round comes at once.
    std::vector<std::string> argv = {"deep-scan", "--project-root", root.string(), "--status-every", "0",
                                     "--skip-link-check", "--quiet"};
    if (!c.counts_read) {
      steps.crawl_counts = [] { return counts(10, 10, 10); };
      argv.push_back("--single-public-crawl");
    }
    const auto [code, err] = deep_scan(parse_manager_args(argv), steps);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err,
              "Der Ordner " + c.removed.string() +
                  " wurde entfernt oder verschoben, während er in Gebrauch war; er wird nicht neu angelegt.\n");
    EXPECT_FALSE(fs::exists(c.removed));
    const std::vector<std::string> expected_steps =
        c.counts_read ? std::vector<std::string>{"scrape"} : std::vector<std::string>{"scrape", "crawl-public"};
    EXPECT_EQ(steps_run, expected_steps);
  }
  portal::set_sleep_function(nullptr);
  portal::set_base_url(base_url);
}

TEST(FirstLoad, SeedScanArguments) {
  const ManagerArgs args = parse_manager_args({"bootstrap", "--seed-file", "seeds.csv", "--limit-sessions", "2",
                                               "--download-mandant", "Ostrel", "--download-mandant", "Kelsand",
                                               "--delay", "1", "--refresh-existing"});
  EXPECT_EQ(bootstrap_args(args),
            (std::vector<std::string>{"seed-scan", "--polite-delay", "1.0", "--progress-every", "25", "--seed-file",
                                      "seeds.csv", "--limit-sessions", "2", "--refresh-existing",
                                      "--download-mandant", "Ostrel", "--download-mandant", "Kelsand"}));
  EXPECT_EQ(bootstrap_args(parse_manager_args({"bootstrap"})),
            (std::vector<std::string>{"seed-scan", "--polite-delay", "0.1", "--progress-every", "25"}));
}

// Without a session list the first load is still the seed scan, its list read from the
// calendar of the first load's years, so the run is recorded and resumed as a first load.
TEST(FirstLoad, CalendarArgumentsWithoutAList) {
  EXPECT_EQ(bootstrap_calendar_args(parse_manager_args({"bootstrap"})),
            (std::vector<std::string>{"seed-scan", "--polite-delay", "0.1", "--progress-every", "25",
                                      "--calendar-years", portal::default_scrape_years(), "--calendar-months",
                                      "all"}));
  const ManagerArgs args = parse_manager_args({"bootstrap", "--years", "2020:2021", "--limit-sessions", "4",
                                               "--download-mandant", "Ostrel", "--delay", "1", "--quiet",
                                               "--refresh-existing"});
  EXPECT_EQ(bootstrap_calendar_args(args),
            (std::vector<std::string>{"seed-scan", "--polite-delay", "1.0", "--progress-every", "25",
                                      "--calendar-years", "2020:2021", "--calendar-months", "all", "--limit-sessions",
                                      "4", "--refresh-existing", "--quiet", "--download-mandant", "Ostrel"}));
}

TEST(FirstLoad, FailingStepEndsTheFlowWithItsText) {
  test_support::TempProject project;
  project.connect().close();
  std::filesystem::create_directories(project.path("bootstrap"));
  std::ofstream(project.path("bootstrap/bootstrap_session_urls.csv")) << "url\nsi0057.php?__ksinr=812\n";
  const ManagerArgs args =
      parse_manager_args({"bootstrap", "--project-root", project.root().string(), "--status-every", "0"});
  FlowSteps steps = default_flow_steps();
  steps.run_portal = [](const std::vector<std::string>&) { throw std::runtime_error("Portal antwortet nicht."); };
  std::stringstream out, err;
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  int code = 0;
  try {
    managed_bootstrap(args, steps);
  } catch (const ExitRequest& e) {
    code = e.code();
  }
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err.str(), "Portal antwortet nicht.\n");
  EXPECT_EQ(out.str().find("Erstabruf abgeschlossen."), std::string::npos);
}

}  // namespace
}  // namespace quorvia::scan
