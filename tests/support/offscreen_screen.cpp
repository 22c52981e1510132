// The scratch folder and the screen configuration of one probe run; removed after the run.
#include "support/offscreen_screen.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "portal/common/files.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;

namespace quorvia::test_support {

ScreenRun run_on_offscreen_screen(const std::string& program, int width, int height) {
  const fs::path base = fs::temp_directory_path() / ("quorvia_screen_" + std::to_string(::getpid()));
  // The process id in the name keeps test processes running side by side apart; anything left
  // under the same id is cleared so the probe starts with empty folders.
  fs::remove_all(base);
  fs::create_directories(base / "appdata");
  fs::create_directories(base / "projekt");
  const fs::path config = base / "screen.json";
  files::atomic_write(config, R"({"windowFrameMargins": true, "screens": [{"name": "probe", "x": 0, "y": 0, )"
                              R"("width": )" + std::to_string(width) + R"(, "height": )" + std::to_string(height) +
                                  "}]}");
  // The assignments stand before the program in the shell line, so they reach the program alone
  // and leave the test's own environment as it is. After a failed `cd` the `&&` keeps the program
  // from starting, and `2>&1` sends both streams into the one pipe read below.
  const std::string command = "cd " + base.string() + " && APPDATA=" + (base / "appdata").string() +
                              " QUORVIA_HOME=" + (base / "projekt").string() +
                              " QT_QPA_PLATFORM=offscreen:configfile=" + config.string() + " " + QUORVIA_BIN_DIR + "/" +
                              program + " 2>&1";
  ScreenRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  // Closed only after the output was read to its end: pclose waits for the shell, and a program
  // blocked on a full pipe would never finish.
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  fs::remove_all(base);
  return run;
}

}  // namespace quorvia::test_support
