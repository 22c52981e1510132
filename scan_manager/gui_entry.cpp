// Holds the window's entry for the command line's dispatch.
#include "scan_manager/gui_entry.h"

#include "portal/common/errors.h"

namespace quorvia::scan {

namespace {
GuiEntry gui_entry = nullptr;
}

void set_gui_entry(GuiEntry entry) { gui_entry = entry; }

int run_gui(const ManagerArgs& args) {
  if (!gui_entry) throw UserError("Das Fenster gehört zum Programm ratssonde; ratssonde-cli ist die Konsolenfassung ohne Fenster.");
  return gui_entry(args);
}

}  // namespace quorvia::scan
