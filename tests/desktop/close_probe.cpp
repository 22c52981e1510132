// A user who closes the desktop during a scan and lets the scan go on: the window (offscreen,
// QUORVIA_HOME and APPDATA from the caller) starts the real scan manager with the arguments
// given after the project folder, waits until the child has printed a line containing the
// marker, prints the child's pid, answers the close question with "Nein" and ends the program.
// Usage: desktop_close_probe <project folder> <marker> <scan-manager arguments...>
#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/portal_desktop_app.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/scan/scan_panel.h"

using namespace quorvia::desktop;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "Aufruf: %s <Projektordner> <Marke> <Argumente...>\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  AppOptions options;
  options.arm_timers = false;
  options.refresh_all = [] {};
  options.prompts.ask_yes_no_cancel = [](QWidget*, const QString&) { return Prompts::Answer::No; };
  PortalDesktopApp app(options);
  app.set_project_root_text(QString::fromLocal8Bit(argv[1]));
  const QString marker = QString::fromLocal8Bit(argv[2]);
  std::vector<std::string> arguments(argv + 3, argv + argc);
  if (!app.scans().start_process(arguments, "Tiefenscan")) return 3;
  const bool seen = QTest::qWaitFor(
      [&] {
        app.scans().drain_process_output();
        return app.scan_panel().log_text().contains(marker) || !app.scans().is_gui_process_running();
      },
      60000);
  if (!seen || !app.scans().is_gui_process_running()) {
    std::fprintf(stderr, "%s", app.scan_panel().log_text().toStdString().c_str());
    return 4;
  }
  std::printf("%d\n", *app.scans().child_pid());
  std::fflush(stdout);
  app.window()->show();
  return app.window()->close() ? 0 : 5;
}
