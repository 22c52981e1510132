// ratssonde-cli's first load and document download killed (SIGKILL) at named
// points, among them the steps that derive a stored document's rows, end after a second
// run exactly as an uninterrupted run does: sessions, agenda, rescan queue, documents,
// derived rows and files. A status after a writer killed between its commit and its
// file steps puts the files in place. Files that are no files (an HTML page or other
// bytes named a PDF, a compressed bomb) are refused with a German line and exit 1, and a
// download of any size keeps the program's memory small.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "portal/common/text.h"
#include "portal/store/db.h"
#include "scan_manager/ratssonde_child.h"
#include "support/fixture_portal.h"
#include "support/project_state.h"
#include "support/quorvia_process.h"
#include "support/sanitizers.h"
#include "support/temp_project.h"

namespace fs = std::filesystem;
using namespace quorvia;
using quorvia::test_support::TempProject;
using quorvia::testing::copy_project;
using quorvia::testing::FixtureFault;
using quorvia::testing::FixturePortal;
using quorvia::testing::joined;
using quorvia::testing::project_state;

namespace {

constexpr int SESSIONS = 4;  // the generated portal numbers its sessions from 1000

struct Outcome {
  int status = -1;  // raw wait status
  long peak_rss_kb = 0;
};

// ratssonde-cli with `args` in project `home`, its output discarded; `kill_at` names the
// point where it kills itself (empty: none).
Outcome ratssonde(const fs::path& home, const std::string& base_url, std::vector<std::string> args,
                  const std::string& kill_at = "") {
  args.insert(args.begin(), scan::testing::ratssonde_cli());
  args.insert(args.begin() + 2, {"--project-root", home.string()});
  std::vector<std::string> env = {"QUORVIA_BASE_URL=" + base_url, "HOME=" + home.string(),
                                  "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  if (!kill_at.empty()) env.push_back("QUORVIA_TEST_KILL_AT=" + kill_at);
  Outcome outcome;
  outcome.status = quorvia::testing::run_to_wait_status(args, env, true, &outcome.peak_rss_kb);
  return outcome;
}

bool exited(const Outcome& outcome, int code) { return WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == code; }
bool killed(const Outcome& outcome) { return WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGKILL; }

// The generated portal's sessions as a seed list.
fs::path write_seed_list(const fs::path& folder, const FixturePortal& portal) {
  const fs::path seeds = folder / "seeds.csv";
  std::ofstream out(seeds);
  out << "url\n";
  for (int i = 0; i < SESSIONS; ++i) out << portal.url("si0057.php?__ksinr=" + std::to_string(1000 + i)) << "\n";
  return seeds;
}

// Each case killed in a project of its own, side by side, then run again to its end.
struct KillCase {
  std::string kill_at{};
  bool killed = false;
  bool rerun_ok = false;
  std::vector<std::string> state{};
};

void run_cases(std::vector<KillCase>& cases, const fs::path& scratch, const fs::path& start,
               const std::function<Outcome(const fs::path&, const std::string&)>& run) {
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    workers.emplace_back([&, i] {
      const fs::path work = scratch / ("lauf-" + std::to_string(i));
      copy_project(start, work);
      cases[i].killed = killed(run(work, cases[i].kill_at));
      cases[i].rerun_ok = exited(run(work, ""), 0);
      cases[i].state = project_state(work);
    });
  }
  for (auto& worker : workers) worker.join();
}

class InterruptedRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    FixturePortal::Options options;
    options.generate = SESSIONS;
    options.set_base_url = false;
    portal_ = std::make_unique<FixturePortal>(options);
    empty_ = scratch_.path("leer");
    quorvia::testing::make_empty_project(empty_);
    seeds_ = write_seed_list(scratch_.root(), *portal_);
  }
  Outcome bootstrap(const fs::path& home, const std::string& kill_at, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"bootstrap", "--seed-file", seeds_.string(), "--delay", "0", "--quiet",
                                     "--status-every", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ratssonde(home, portal_->base_url(), args, kill_at);
  }

  TempProject scratch_;
  std::unique_ptr<FixturePortal> portal_;
  fs::path empty_;
  fs::path seeds_;
};

}  // namespace

// A first load skips the sessions it finds stored; a session stored in part (its search
// text short, its rescan-queue row, agenda items or documents missing) would stay so.
TEST_F(InterruptedRuns, KilledFirstLoadEndsAsAnUninterruptedOne) {
  const fs::path reference = scratch_.path("referenz");
  copy_project(empty_, reference);
  ASSERT_TRUE(exited(bootstrap(reference, ""), 0));
  const std::vector<std::string> whole = project_state(reference);
  ASSERT_EQ(std::count_if(whole.begin(), whole.end(), [](const std::string& l) { return l.rfind("sessions:", 0) == 0; }),
            SESSIONS);

  std::vector<KillCase> cases = {{"store-text@3"},         {"store-normalized@8"}, {"classify-evaluated@1"},
                                 {"store-classified@14"}, {"session-commit@2"},   {"journal-committed@2"},
                                 {"journal-step@9"}};
  run_cases(cases, scratch_.root(), empty_,
            [this](const fs::path& home, const std::string& kill_at) { return bootstrap(home, kill_at); });
  for (const auto& c : cases) {
    SCOPED_TRACE("kill at " + c.kill_at);
    EXPECT_TRUE(c.killed) << "the kill point was not reached";
    EXPECT_TRUE(c.rerun_ok);
    EXPECT_EQ(joined(c.state), joined(whole));
  }
}

// The download of missing files stores each file with its derived rows; a file stored
// without them would never be taken up again (the next download finds it present).
TEST_F(InterruptedRuns, KilledDownloadEndsAsAnUninterruptedOne) {
  const fs::path listed = scratch_.path("ohne-dateien");
  copy_project(empty_, listed);
  ASSERT_TRUE(exited(bootstrap(listed, "", {"--no-download-docs"}), 0));
  const auto download = [this](const fs::path& home, const std::string& kill_at) {
    return ratssonde(home, portal_->base_url(), {"download-documents", "--all-mandants", "--delay", "0"}, kill_at);
  };
  const fs::path reference = scratch_.path("referenz");
  copy_project(listed, reference);
  ASSERT_TRUE(exited(download(reference, ""), 0));
  const std::vector<std::string> whole = project_state(reference);
  ASSERT_NE(joined(whole).find("credit_document_metrics:"), std::string::npos);

  std::vector<KillCase> cases = {{"store-staged@2"},     {"store-normalized@4"}, {"classify-evaluated@1"},
                                 {"store-classified@7"}, {"journal-committed@5"}};
  run_cases(cases, scratch_.root(), listed, download);
  for (const auto& c : cases) {
    SCOPED_TRACE("kill at " + c.kill_at);
    EXPECT_TRUE(c.killed) << "the kill point was not reached";
    EXPECT_TRUE(c.rerun_ok);
    EXPECT_EQ(joined(c.state), joined(whole));
  }
}

// Killed between the commit of a session and its file steps, the rows name files that
// still wait in the staging folder; the status, which reads only, puts them in place first.
TEST_F(InterruptedRuns, StatusPutsFilesOfAKilledWriterInPlace) {
  const fs::path home = scratch_.path("projekt");
  copy_project(empty_, home);
  ASSERT_TRUE(killed(bootstrap(home, "journal-committed@1")));
  const std::string waiting = joined(project_state(home));
  ASSERT_NE(waiting.find("broken: "), std::string::npos) << waiting;
  ASSERT_NE(waiting.find(".staging/"), std::string::npos) << waiting;

  ASSERT_TRUE(exited(ratssonde(home, portal_->base_url(), {"status"}), 0));
  const std::string placed = joined(project_state(home));
  EXPECT_EQ(placed.find("broken: "), std::string::npos) << placed;
  EXPECT_EQ(placed.find(".staging/"), std::string::npos) << placed;
}

// Answers that are no files fail the download with a German reason, whatever type they
// declare; a file of any size streams to disk, so the program stays small.
TEST_F(InterruptedRuns, HostileFilesAreRefusedAndMemoryStaysSmall) {
  const fs::path listed = scratch_.path("ohne-dateien");
  copy_project(empty_, listed);
  ASSERT_TRUE(exited(bootstrap(listed, "", {"--no-download-docs"}), 0));
#if QUORVIA_ADDRESS_SANITIZER
  // An AddressSanitizer build holds freed memory in quarantine: its size says nothing here.
  constexpr long MEMORY_CAP_KB = 1024 * 1024;
#else
  constexpr long MEMORY_CAP_KB = 100 * 1024;
#endif
  constexpr long long HUGE_BYTES = 150ll << 20;

  // The first file of the download for this mandant (the first session's invitation)
  // answers as each case says.
  const std::string first = "getfile.php?id=200000&type=do";
  struct Case {
    const char* name;
    FixtureFault fault;
    const char* reason;  // empty: stored
  } cases[] = {
      {"HTML-Fehlerseite als PDF", {.body = "html_error", .type = "application/pdf"},
       "Das Portal lieferte eine HTML-Seite statt der Datei."},
      {"300 MB ohne PDF-Kopf als PDF", {.body = "huge", .size = 300ll << 20, .type = "application/pdf"},
       "Das Portal lieferte keine PDF-Datei, obwohl die Antwort eine ankündigt."},
      {"komprimierte Bombe als PDF", {.body = "gzip_bomb", .size = 256ll << 20, .type = "application/pdf"},
       "Das Portal lieferte keine PDF-Datei, obwohl die Antwort eine ankündigt."},
      {"150 MB PDF", {.body = "huge_pdf", .size = HUGE_BYTES}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal_->reset();
    portal_->set_fault(first, c.fault);
    const fs::path home = scratch_.path("projekt");
    copy_project(listed, home);
    const scan::testing::ChildResult printed = scan::testing::run_ratssonde(
        {"download-documents", "--project-root", home.string(), "--mandant", "Gemeinde Ostrel", "--delay", "0",
         "--skip-analysis"},
        {{"QUORVIA_BASE_URL", portal_->base_url()}});
    EXPECT_LT(printed.peak_rss_kb, MEMORY_CAP_KB);
    portal::Connection con(home / "data/quorvia.sqlite", 5.0);
    const portal::Row row = *con.query_one("SELECT * FROM documents WHERE id = 200000");
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(printed.code, 0) << printed.err;
      EXPECT_EQ(row.int_or("size_bytes"), HUGE_BYTES);
      EXPECT_EQ(row.str("text_status"), "kein extrahierbarer PDF-Text");
      EXPECT_EQ(fs::file_size(home / row.str("local_path")), static_cast<std::uintmax_t>(HUGE_BYTES));
    } else {
      EXPECT_EQ(printed.code, 1);
      EXPECT_NE(printed.err.find(c.reason), std::string::npos) << printed.err;
      EXPECT_EQ(row.str("text_status"), std::string("Downloadfehler: ") + c.reason);
      EXPECT_EQ(row.str("local_path"), "");
    }
    EXPECT_TRUE(fs::is_empty(home / "data/documents/.staging"));
  }
}
