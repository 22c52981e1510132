// The real program ended by SIGTERM while its daily pre-scan runs against a slow fixture portal:
// it stops the scan manager's tree as "Prozess stoppen" does, the pre-scan's run is recorded as
// stopped, the dashboard's state file as "abgebrochen", and the program ends regularly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <vector>
#include <thread>

#include "portal/common/files.h"
#include "desktop/startup.h"
#include "portal/setup/database.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "process/process_tree.h"
#include "quorvia_build_paths.h"
#include "support/fixture_portal.h"
#include "support/private_program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvia::process::ProcessTree;

namespace {

// Polls `done` every 100 ms; false after `limit`.
template <class Done>
bool wait_for(Done done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

std::string run_status(const fs::path& db) {
  try {
    quorvia::portal::Connection con(db, 5, quorvia::portal::Connection::Mode::ReadOnly);
    return con.scalar_text("SELECT mode || '|' || status FROM scrape_runs ORDER BY id DESC LIMIT 1").value_or("");
  } catch (const std::exception&) {
    return "";
  }
}

TEST(StopSignals, SigtermDuringTheDailyPrescanStopsItsTreeAndEndsTheProgram) {
  const fs::path base = fs::temp_directory_path() / ("quorvia_stop_signal_" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path root = base / "projekt";
  fs::create_directories(root);
  fs::create_directories(base / "appdata");
  fs::create_directories(base / "portal");
  {
    quorvia::portal::set_project_root(root);
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    // Loaded before (a first load that ended ok), so the daily pre-scan is due.
    con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status) VALUES ('a', 'b', 'seed-scan', 'ok')");
    con.commit();
  }

  quorvia::testing::FixturePortal::Options portal_options;
  portal_options.set_base_url = false;
  portal_options.root = (base / "portal").string();
  portal_options.generate = 3;
  quorvia::testing::FixturePortal portal(portal_options);
  // Each calendar month takes two seconds: the pre-scan is at work when the signal comes.
  portal.set_fault("si0040.php", quorvia::testing::FixtureFault{.delay_ms = 2000});

  // The program through a link of its own, the scan manager beside it.
  const quorvia::test_support::PrivateProgram ratslupe("ratslupe");
  const fs::path folder = ratslupe.program().parent_path();
  fs::create_hard_link(fs::path(QUORVIA_BIN_DIR) / "ratssonde-cli", folder / "ratssonde-cli");
  const auto before = ratslupe.log_size();

  // Everything the child needs is made before the fork: the fixture portal's threads run in
  // this process, and a forked child may only exec.
  const std::map<std::string, std::string> own = {{"QT_QPA_PLATFORM", "offscreen"},
                                                  {"APPDATA", (base / "appdata").string()},
                                                  {"QUORVIA_HOME", root.string()},
                                                  {"QUORVIA_BASE_URL", portal.base_url()}};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (!own.count(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : own) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = ratslupe.program().string();
  char* argv[] = {path.data(), nullptr};
  const pid_t program = ::fork();
  if (program == 0) {
    ::setpgid(0, 0);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ASSERT_GT(program, 0);

  // The daily pre-scan starts 5 s after the window; its run is recorded at its beginning.
  const fs::path db = root / "data" / "quorvia.sqlite";
  pid_t scan = 0;
  const bool working = wait_for(
      [&] {
        for (pid_t member : ProcessTree(program).members())
          if (member != program) scan = member;
        return scan > 0 && run_status(db) == "prescan|running";
      },
      60s);
  if (!working) ::kill(-program, SIGKILL);
  ASSERT_TRUE(working) << run_status(db);
  const auto tree = ProcessTree(scan).members();

  ASSERT_EQ(::kill(program, SIGTERM), 0);
  int status = 0;
  const bool ended = wait_for([&] { return ::waitpid(program, &status, WNOHANG) == program; }, 30s);
  if (!ended) ::kill(-program, SIGKILL);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  for (pid_t pid : tree) {
    EXPECT_FALSE(ProcessTree::alive(pid)) << pid;
    if (ProcessTree::alive(pid)) ::kill(pid, SIGKILL);
  }
  EXPECT_EQ(run_status(db), "prescan|stopped");
  const auto state =
      nlohmann::json::parse(quorvia::files::read_file(root / "data" / "scan_progress.json"), nullptr, false);
  EXPECT_EQ(state.value("status", ""), "abgebrochen") << state.dump();
  EXPECT_EQ(state.value("label", ""), "Automatischer täglicher Vorscan");
  const auto events = ratslupe.new_log_events(before);
  EXPECT_NE(std::find(events.begin(), events.end(), "Beenden angefordert (Signal 15)."), events.end());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "Programm regulär beendet.");
  fs::remove_all(base);
}

}  // namespace
