// Cost of scraping one session against the generated fixture portal (500 sessions,
// their topic pages, attendance tabs and small PDF files), polite delay 0, database on
// local disk. CPU time is that of this process only, so the figure is the scraper's
// own cost (parsing, storing, downloading and indexing files), not the portal's.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "portal/db.h"
#include "portal/http.h"
#include "portal/schema.h"
#include "portal/scraper.h"
#include "portal/settings.h"

namespace fs = std::filesystem;
using namespace quorvia::portal;

namespace {

constexpr int SESSIONS = 500;
constexpr int FIRST_SESSION_ID = 1000;  // the generator numbers sessions from here

// The fixture portal program beside this benchmark, started with its generator.
class GeneratedPortal {
 public:
  GeneratedPortal() {
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "portal-fixture";
    if (!fs::exists(program)) throw std::runtime_error("portal-fixture fehlt neben dem Benchmark: " + program.string());
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      const std::string path = program.string();
      const std::string count = std::to_string(SESSIONS);
      execl(path.c_str(), path.c_str(), "--root", "", "--generate", count.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(fds[0]);
    if (line.empty()) throw std::runtime_error("portal-fixture meldet keinen Port");
    set_base_url("http://127.0.0.1:" + line + "/sessionnet/bi/");
  }
  ~GeneratedPortal() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

struct Setup {
  GeneratedPortal portal;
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
