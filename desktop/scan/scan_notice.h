// The end notice of a long run: a small top-most window at the bottom right of the screen that
// says how the run ended and closes itself after 12 s, with the system's information beep. When
// a run deserves one is the scan runner's to decide.
#pragma once

#include <string>

class QWidget;

namespace quorvia::desktop {

// Shows the notice: `headline` in bold ("<label> <status>"), the detail line under it and, when
// not empty, the reason of a failure; returns the window, which deletes itself on closing.
QWidget* show_scan_notice(const std::string& headline, const std::string& detail, const std::string& reason);

}  // namespace quorvia::desktop
