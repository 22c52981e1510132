// Ratssonde and RatssondeCLI: one entry for the window build and the console build, which
// hands over no window.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "portal/common/process.h"
#include "scan_manager/command_line.h"
#include "scan_manager/gui_entry.h"
#ifndef QUORVIA_CONSOLE_BUILD
#include "scan_manager/window/gui_main.h"
#endif

int main(int argc, char** argv) {
  quorvia::portal::configure_process();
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
