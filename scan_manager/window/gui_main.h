// `ratssonde gui`: configures the project root, checks that a display answers, and runs the
// window until it is closed.
#pragma once

#include "scan_manager/manager_args.h"

namespace quorvia::scan {

int run_scan_manager_gui(const ManagerArgs& args);

// Whether the widget toolkit will find a display: an X server that accepts a connection, a
// Wayland socket, or a platform chosen by QT_QPA_PLATFORM that needs none (offscreen).
bool display_available();

}  // namespace quorvia::scan
