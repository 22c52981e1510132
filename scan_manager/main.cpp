// Ratssonde and RatssondeCLI: one entry for the window build and the console build, which
// hands over no window. The process-wide settings are taken here, before any command runs: the
// process's own configuration, the run token a desktop hands the child it starts, and the clock
// a test may set.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "portal/common/iso_dates.h"
#include "portal/common/process.h"
#include "portal/scan/scan_runs.h"
#include "portal/store/settings.h"
#include "scan_manager/command_line.h"
#include "scan_manager/gui_entry.h"
#ifndef QUORVIA_CONSOLE_BUILD
#include "scan_manager/window/gui_main.h"
#endif

int main(int argc, char** argv) {
  quorvia::portal::configure_process();
  // Started by the desktop, the process works for one run of its window: every scan run it begins,
  // and the record of its command, carry that run's token. Started from a terminal or the crontab,
  // it makes a token of its own, so that its runs are told from every other process's all the same.
  // Read once; nothing this process starts in turn (a browser, a helper, a child of the window)
  // carries it on.
  const char* handed = std::getenv(quorvia::portal::RUN_TOKEN_VARIABLE);
  quorvia::portal::set_run_token(handed && *handed ? std::string(handed) : quorvia::portal::new_run_token());
  ::unsetenv(quorvia::portal::RUN_TOKEN_VARIABLE);
  // The tests of rules that count days start the process on another day: its clock begins at
  // QUORVIA_TEST_NOW (ISO 8601 with its offset) and runs on from there. Every stamp and every
  // "today" of the process follows it; waits keep the real clock.
  if (const char* now = std::getenv("QUORVIA_TEST_NOW"); now && *now)
    if (const auto start = quorvia::dates::read_iso_time(now)) {
      const auto shift = std::chrono::system_clock::time_point(*start) - std::chrono::system_clock::now();
      quorvia::portal::set_clock([shift] { return std::chrono::system_clock::now() + shift; });
    }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#ifndef QUORVIA_CONSOLE_BUILD
  quorvia::scan::set_gui_entry(quorvia::scan::run_scan_manager_gui);
#endif
  const int code = quorvia::scan::scan_manager_main(args);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // A status thread left behind in a slow read must not meet the static destructors.
  std::_Exit(code);
}
