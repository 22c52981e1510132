// Holds the window's entry for the command line's dispatch.
#include "scan_manager/gui_entry.h"

#include "portal/common/errors.h"

namespace quorvia::scan {

namespace {
GuiEntry gui_entry = nullptr;
}

void set_gui_entry(GuiEntry entry) { gui_entry = entry; }

int run_gui(const ManagerArgs& args) {
  if (!gui_entry) throw UserError("Der Befehl gui ist in dieser Version noch nicht verfügbar.");
  return gui_entry(args);
}

}  // namespace quorvia::scan
