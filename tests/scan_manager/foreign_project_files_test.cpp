// A project folder copied or shared from elsewhere may hold, at the names of the programs' own
// files, a pipe, a link out of the project (dangling or not, or to /dev/zero) or a folder.
// The real programs meet each: none waits for good or reads without end, nothing outside the
// project changes, and a refusal is one German sentence.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "portal/common/files.h"
#include "scan_manager/ratssonde_child.h"
#include "support/foreign_files.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using test_support::dangling_target;
using test_support::foreign_things;
using test_support::ForeignThing;

constexpr auto DEADLINE = std::chrono::seconds(60);

// The run log's names for this second and the next few: the run starts within them.
std::vector<std::string> run_log_names(const std::string& kind) {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  for (int ahead = 0; ahead < 4; ++ahead) {
    const std::time_t at = now + ahead;
    std::tm local{};
    ::localtime_r(&at, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    names.push_back("logs/scan-manager-" + kind + "-" + stamp + ".log");
  }
  return names;
}

// The run log the run's first line names.
fs::path run_log_of(const ChildResult& result) {
  const std::string first = result.lines().empty() ? "" : result.lines().front();
  const auto at = first.find(" | Log: ");
  return at == std::string::npos ? fs::path() : fs::path(first.substr(at + 8));
}

struct Case {
  std::vector<std::string> files;  // under the project root
  std::vector<std::string> command;
  // What the run says of a file it refuses; empty where it replaces what it found.
  std::string refusal;
};

class ForeignProjectFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    outside_ = scratch_.path("draussen/fremd.txt");
    fs::create_directories(outside_.parent_path());
    files::atomic_write(outside_, "fremde Bytes\n");
    scratch_.connect();  // a set-up database for every project, so a writing run gets to its end
  }

  // Runs `command` against a new project holding `thing` at each of `names`; checks the end
  // within the deadline and the outside untouched, and returns what the run printed.
  ChildResult run_with(const ForeignThing& thing, const std::vector<std::string>& names,
                       const std::vector<std::string>& command, const fs::path& root) {
    fs::create_directories(root / "logs");
    fs::create_directories(root / "data");
    fs::copy_file(scratch_.path("data/quorvia.sqlite"), root / "data/quorvia.sqlite");
    for (const std::string& name : names) thing.put(root / name, outside_);
    testing::Child child(testing::ratssonde_cli(), command);
    const ChildResult result = child.wait(DEADLINE);
    EXPECT_GE(result.code, 0) << "killed at the deadline";
    EXPECT_EQ(files::read_file(outside_), "fremde Bytes\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling_target(outside_))));
    return result;
  }

  test_support::TempProject scratch_;
  fs::path outside_;
};

TEST_F(ForeignProjectFiles, TheScanManagerNeitherHangsNorWritesOutside) {
  int counter = 0;
  for (const ForeignThing& plant : foreign_things()) {
    const std::vector<Case> cases = {
        {{"logs/scan-manager.lock"}, {"reports"}, "Die Sperrdatei "},
        {run_log_names("reports"), {"reports"}, ""},
        {{"logs/scheduled-maintenance.log"}, {"scheduled-maintenance"}, ""},
        {{"data/scheduled_maintenance_state.json"}, {"scheduled-maintenance"}, ""},
    };
    for (const Case& one : cases) {
      SCOPED_TRACE(plant.what + " at " + one.files.front());
      const fs::path root = scratch_.path("projekt-" + std::to_string(++counter));
      std::vector<std::string> args = one.command;
      args.insert(args.end(), {"--project-root", root.string()});
      const ChildResult result = run_with(plant, one.files, args, root);
      const bool folder = plant.what == "Ordner";
      if (!one.refusal.empty()) {
        EXPECT_EQ(result.code, 1) << result.err;
        EXPECT_NE(result.err.find(one.refusal + (root / one.files.front()).string() + " kann nicht geöffnet werden: "),
                  std::string::npos)
            << result.err;
        // And what to do about it (issue 97).
        EXPECT_TRUE(result.err.ends_with("; bitte die Datei entfernen, wenn kein Scan läuft.\n")) << result.err;
      } else if (!folder) {
        // The program's own files: what stood at the name is replaced, the run goes on.
        EXPECT_EQ(result.code, 0) << result.out << result.err;
        const fs::path log = one.command.front() == "reports" ? run_log_of(result) : root / one.files.front();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log))) << log;
        EXPECT_EQ(fs::hard_link_count(log), 1u) << log;
      }
    }
  }
}

}  // namespace
}  // namespace quorvia::scan
