// The `gui` subcommand's entry. The window lives in a library of its own with the widget
// toolkit; the programs hand its entry over at start, so the command line stays free of it.
#pragma once

#include "scan_manager/manager_args.h"

namespace quorvia::scan {

using GuiEntry = int (*)(const ManagerArgs&);

void set_gui_entry(GuiEntry entry);
// Runs the window; without an entry handed over (the console build) it fails with a German line.
int run_gui(const ManagerArgs& args);

}  // namespace quorvia::scan
