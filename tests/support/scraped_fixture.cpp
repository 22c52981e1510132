/*
 * Turns the fixture portal into scraped database rows. The pages are copied into the project
 * first, so an edit of the minutes never reaches the shared fixture; the changed manifest is
 * written back before the portal is served from the copy. The scraper then runs against a scrape
 * run inserted by hand, and the result is committed.
 */
#include "support/scraped_fixture.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "portal/common/stop_request.h"
#include "portal/scraper/http.h"
#include "portal/scraper/scraper.h"
#include "portal/store/db.h"
#include "support/fixture_portal.h"
#include "quorvia_build_paths.h"

namespace quorvia::testing {

namespace fs = std::filesystem;

void scrape_fixture_session_812(const test_support::TempProject& project,
                                const std::function<void(std::vector<std::string>&)>& edit_minutes) {
  const fs::path pages = project.path("portal-pages");
  fs::copy(fs::path(QUORVIA_FIXTURE_DIR) / "portal", pages, fs::copy_options::recursive);
  std::stringstream buffer;
  buffer << std::ifstream(pages / "portal.json", std::ios::binary).rdbuf();
  auto manifest = nlohmann::json::parse(buffer.str());
  // A reference into the manifest, so assigning to it after the edit changes what dump() writes.
  auto& lines = manifest["files"]["7002"]["pdf_lines"];
  auto edited = lines.get<std::vector<std::string>>();
  edit_minutes(edited);
  lines = edited;
  std::ofstream(pages / "portal.json", std::ios::binary) << manifest.dump();

  FixturePortal::Options options;
  options.root = pages.string();
  FixturePortal fixture(options);
  // Replaces the pause function with one that returns at once; the call with nullptr at the end
  // takes it out again for later tests.
  portal::set_sleep_function([](double) {});
  portal::Connection con = project.connect();
  con.execute("INSERT INTO scrape_runs (started_at, mode) VALUES ('t', 'test')");
  const std::int64_t run = con.last_insert_rowid();
  con.commit();
  portal::ScraperOptions scraper_options;
  scraper_options.polite_delay = 0;
  scraper_options.quiet = true;
  portal::SessionNetScraper(con, run, scraper_options).scrape_session(812);
  con.commit();
  portal::set_sleep_function(nullptr);
}

}  // namespace quorvia::testing
