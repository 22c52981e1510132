// Cost of scraping one session against the generated fixture portal (500 sessions,
// their topic pages, attendance tabs and small PDF files), polite delay 0, database on
// local disk. CPU time is that of this process only, so the figure is the scraper's
// own cost (parsing, storing, downloading and indexing files), not the portal's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "portal/common/stop_request.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/scraper/http.h"
#include "portal/setup/schema.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "support/fixture_portal.h"

namespace fs = std::filesystem;
using namespace quorvia::portal;

namespace {

constexpr int SESSIONS = 500;
constexpr int FIRST_SESSION_ID = 1000;  // the generator numbers sessions from here

quorvia::testing::FixturePortal::Options generated_portal() {
  quorvia::testing::FixturePortal::Options options;
  options.generate = SESSIONS;
  return options;
}

struct Setup {
  quorvia::testing::FixturePortal portal{generated_portal()};
  fs::path root;
  std::unique_ptr<Connection> con;

  Setup() {
    set_sleep_function([](double) {});
    root = fs::temp_directory_path() / ("quorvia-scraper-bench-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    set_project_root(root);
    con = std::make_unique<Connection>(connect());
    init_db(*con);
    con->execute("INSERT INTO scrape_runs (started_at, mode) VALUES (?, 'bench')", {now_iso()});
    con->commit();
  }
  ~Setup() {
    con.reset();
    fs::remove_all(root);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void scrape_every_session(benchmark::State& state, bool downloads) {
  Setup& s = setup();
  ScraperOptions options;
  options.polite_delay = 0;
  options.quiet = true;
  options.download_docs = downloads;
  SessionNetScraper scraper(*s.con, 1, options);
  std::int64_t sessions = 0;
  for (auto _ : state) {
    scraper.scrape_session(FIRST_SESSION_ID + sessions % SESSIONS);
    ++sessions;
  }
  state.SetItemsProcessed(sessions);
  state.counters["sessions_per_s"] = benchmark::Counter(static_cast<double>(sessions), benchmark::Counter::kIsRate);
}

// First scrape of each session: every row and file is new.
void BM_ScrapeSessionFirstTime(benchmark::State& state) { scrape_every_session(state, true); }
// The same sessions again: unchanged pages and files.
void BM_ScrapeSessionAgain(benchmark::State& state) { scrape_every_session(state, true); }
// Pages and listings only, no file downloads.
void BM_ScrapeSessionWithoutDownloads(benchmark::State& state) { scrape_every_session(state, false); }

BENCHMARK(BM_ScrapeSessionFirstTime)->Iterations(SESSIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeSessionAgain)->Iterations(SESSIONS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrapeSessionWithoutDownloads)->Iterations(SESSIONS)->Unit(benchmark::kMillisecond);

}  // namespace
