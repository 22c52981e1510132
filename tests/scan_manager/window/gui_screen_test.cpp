// The real window program on a virtual X display: `ratssonde gui --project-root P` maps its
// 980×780 window under its title; the screenshot stays in the build folder for a look.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "portal/common/text.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using namespace quorvia;

namespace {

// Hands the screenshot script three arguments, the built program, a temporary project folder and
// the target picture, and collects its output through a pipe. The run is then judged by the
// script's exit status, the window listing within that output and the first bytes of the picture.
// Where the X tools are absent the test skips instead of failing.
TEST(GuiScreen, MapsTheWindowOnAnXDisplayAndKeepsAScreenshot) {
  if (std::system("command -v xvfb-run xwininfo import >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xvfb, x11-utils or imagemagick missing (scripts/install-deps)";
  test_support::TempProject project;
  const fs::path screenshot = fs::path(QUORVIA_BIN_DIR).parent_path() / "screenshots" / "ratssonde-gui.png";
  // A picture left by an earlier run would pass the PNG check below even if this run wrote none.
  fs::remove(screenshot);
  const std::string command = (fs::path(QUORVIA_SOURCE_DIR) / "scripts" / "scan-window-screenshot").string() + " " +
                              (fs::path(QUORVIA_BIN_DIR) / "ratssonde").string() + " " + project.root().string() +
                              " " + screenshot.string() + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << output;

  bool listed = false;
  for (const auto& line : text::splitlines(output))
    if (line.find("\"Quorvia Tiefenscan-Manager\": (\"ratssonde\" \"ratssonde\")  980x780+") != std::string::npos)
      listed = true;
  EXPECT_TRUE(listed) << output;
  EXPECT_NE(output.find("Map State: IsViewable"), std::string::npos) << output;
  std::ifstream png(screenshot, std::ios::binary);
  // Starts as eight zero bytes, so a missing or shorter picture leaves zeros behind and fails the
  // comparison with the PNG signature.
  std::string magic(8, '\0');
  png.read(magic.data(), 8);
  EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n") << screenshot;
}

}  // namespace
