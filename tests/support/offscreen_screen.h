// A window program of the build on a screen of a chosen size: Qt's offscreen platform takes its
// screens from a configuration file (and, asked to, adds a frame of 2 px around every window),
// so a probe program started with one shows how a window lies on a small or a large screen.
// The probe runs in a scratch folder with a project folder and a settings folder of its own.
#pragma once

#include <string>

namespace quorvia::test_support {

struct ScreenRun {
  std::string output;  // standard output and error
  int status = -1;     // the exit status, -1 when the program did not exit
};

// Runs `program` (a name in the build's program folder) on an offscreen screen of
// `width`×`height` with QUORVIA_HOME the scratch project folder, APPDATA a scratch settings
// folder and the scratch folder as working folder.
ScreenRun run_on_offscreen_screen(const std::string& program, int width, int height);

}  // namespace quorvia::test_support
