// The desktop program started on a project folder copied or shared from elsewhere, holding a
// pipe, a link out (dangling or not, or to /dev/zero) or a folder at the dashboard's state
// file or at the scan manager's lock: the window comes up, runs its readiness check and ends as
// usual (the look at the lock runs on the UI thread), and nothing outside the project changes.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "portal/common/files.h"
#include "scan_manager/ratssonde_child.h"
#include "support/foreign_files.h"
#include "support/private_program.h"
#include "support/temp_project.h"

namespace quorvia::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The readiness check's end as the start log records it, in either outcome.
bool check_ended(const std::vector<std::string>& events) {
  return std::any_of(events.begin(), events.end(), [](const std::string& event) {
    return event == "Datenbank bereit; Format=15." || event.starts_with("FEHLER bei Datenbankprüfung");
  });
}

// Each window is started as a user starts it, not as a smoke start, which closes before any
// look at the lock: the readiness check looks at the writer lock before its set-up, so the
// check's end in the start log tells that the look is behind it. SIGTERM then closes the window
// as an orderly close does. A look that waited on a pipe or read a device without end would
// hold the UI thread: the check would never end, nor the window. The windows run side by side,
// each through a program link of its own (its own start log), on a copy of one set-up database.
TEST(ForeignProjectFiles, TheWindowStartsWhateverStandsAtItsStateAndLockFiles) {
  test_support::TempProject scratch;
  const fs::path outside = scratch.path("draussen/fremd.txt");
  fs::create_directories(outside.parent_path());
  files::atomic_write(outside, "fremde Bytes\n");
  scratch.connect();
  const fs::path database = scratch.path("data/quorvia.sqlite");

  struct Window {
    std::string trace;
    std::unique_ptr<test_support::PrivateProgram> program;
    std::unique_ptr<scan::testing::Child> child;
    bool held = false;  // its check never ended: killed
  };
  std::vector<Window> windows;
  for (const test_support::ForeignThing& thing : test_support::foreign_things()) {
    for (const char* name : {"data/scan_progress.json", "logs/scan-manager.lock"}) {
      const std::string n = std::to_string(windows.size() + 1);
      const fs::path root = scratch.path("projekt-" + n);
      fs::create_directories(root / "data");
      fs::create_directories(root / "logs");
      fs::copy_file(database, root / "data" / "quorvia.sqlite");
      thing.put(root / name, outside);
      Window window{thing.what + " at " + name, std::make_unique<test_support::PrivateProgram>("ratslupe", n), {}};
      window.child = std::make_unique<scan::testing::Child>(window.program->program().string(),
                                                            std::vector<std::string>{},
                                                            scan::testing::EnvChanges{
                                                                {"QT_QPA_PLATFORM", "offscreen"},
                                                                {"QUORVIA_HOME", root.string()},
                                                                {"APPDATA", scratch.path("appdata-" + n).string()}});
      windows.push_back(std::move(window));
    }
  }

  const auto deadline = std::chrono::steady_clock::now() + 90s;
  for (Window& window : windows) {
    SCOPED_TRACE(window.trace);
    while (!check_ended(window.program->new_log_events(0)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    const std::vector<std::string> events = window.program->new_log_events(0);
    if (!check_ended(events)) {
      ADD_FAILURE() << "the readiness check did not end; last event: " << (events.empty() ? "-" : events.back());
      window.child->kill_group();
      window.held = true;
      continue;
    }
    EXPECT_NE(std::find(events.begin(), events.end(), "Datenbank bereit; Format=15."), events.end());
    ASSERT_EQ(::kill(window.child->pid(), SIGTERM), 0);
  }
  for (Window& window : windows) {
    SCOPED_TRACE(window.trace);
    const scan::testing::ChildResult result = window.child->wait(30s);
    if (window.held) continue;
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    const std::vector<std::string> events = window.program->new_log_events(0);
    EXPECT_EQ(events.empty() ? "" : events.back(), "Programm regulär beendet.");
  }
  EXPECT_EQ(files::read_file(outside), "fremde Bytes\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(test_support::dangling_target(outside))));
}

}  // namespace
}  // namespace quorvia::desktop
