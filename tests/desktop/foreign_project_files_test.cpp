// The desktop program started on a project folder copied or shared from elsewhere, holding a
// pipe, a link out (dangling or not, or to /dev/zero) or a folder at the dashboard's state
// file or at the scan manager's lock: the window comes up and ends as usual (the look at the
// lock runs on the UI thread), and nothing outside the project changes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "portal/common/files.h"
#include "scan_manager/ratssonde_child.h"
#include "support/foreign_files.h"
#include "support/temp_project.h"

namespace quorvia::desktop {
namespace {

namespace fs = std::filesystem;

TEST(ForeignProjectFiles, TheWindowStartsWhateverStandsAtItsStateAndLockFiles) {
  test_support::TempProject scratch;
  const fs::path outside = scratch.path("draussen/fremd.txt");
  fs::create_directories(outside.parent_path());
  files::atomic_write(outside, "fremde Bytes\n");
  int counter = 0;
  for (const test_support::ForeignThing& thing : test_support::foreign_things()) {
    for (const char* name : {"data/scan_progress.json", "logs/scan-manager.lock"}) {
      SCOPED_TRACE(thing.what + " at " + name);
      const std::string n = std::to_string(++counter);
      const fs::path root = scratch.path("projekt-" + n);
      fs::create_directories(root / "data");
      fs::create_directories(root / "logs");
      thing.put(root / name, outside);
      scan::testing::Child window(std::string(QUORVIA_BIN_DIR) + "/ratslupe", {"--smoke-start"},
                                  {{"QT_QPA_PLATFORM", "offscreen"},
                                   {"QUORVIA_HOME", root.string()},
                                   {"APPDATA", scratch.path("appdata-" + n).string()}});
      const scan::testing::ChildResult result = window.wait(std::chrono::seconds(60));
      EXPECT_EQ(result.code, 0) << result.out << result.err;
      EXPECT_EQ(files::read_file(outside), "fremde Bytes\n");
      EXPECT_FALSE(fs::exists(fs::symlink_status(test_support::dangling_target(outside))));
    }
  }
}

}  // namespace
}  // namespace quorvia::desktop
