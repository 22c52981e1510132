// `gui` of the real window program without a usable display: one German line and exit code 1,
// never the toolkit's abort; the console program has no window and says so.
#include <gtest/gtest.h>

#include "scan_manager/ratssonde_child.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

using testing::ChildResult;
using testing::run_ratssonde;

TEST(GuiCommand, WithoutADisplayPrintsOneLineAndExitsOne) {
  test_support::TempProject project;
  const std::string message =
      "Quorvia Tiefenscan-Manager: Kein Bildschirm gefunden; das Fenster kann nicht geöffnet werden.\n";
  // No display named at all; an X display that nobody serves; and no subcommand (gui by default).
  for (const auto& [args, display] : std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>>{
           {{"gui", "--project-root", project.root().string()}, std::nullopt},
           {{"gui", "--project-root", project.root().string()}, ":97"},
           {{}, std::nullopt}}) {
    ChildResult r = run_ratssonde(args, {{"DISPLAY", display},
                                         {"WAYLAND_DISPLAY", std::nullopt},
                                         {"QT_QPA_PLATFORM", std::nullopt},
                                         {"QUORVIA_HOME", project.root().string()}},
                                  testing::ratssonde_window());
    EXPECT_EQ(r.code, 1) << (display ? *display : "none") << r.err;
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
  }
}

TEST(GuiCommand, ConsoleProgramHasNoWindow) {
  test_support::TempProject project;
  for (const auto& args : std::vector<std::vector<std::string>>{{"gui"}, {}}) {
    ChildResult r = run_ratssonde(args, {{"QUORVIA_HOME", project.root().string()}});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err,
              "Das Fenster gehört zum Programm ratssonde; ratssonde-cli ist die Konsolenfassung ohne Fenster.\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace quorvia::scan
