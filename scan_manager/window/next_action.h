// The next-action panel's message from the newest row of the scan-status history: what to do
// next, whether it is important (the panel blinks red) and whether a data run is marked
// running (the window then holds back "Wartung" and "Reports aktualisieren").
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "portal/scan/scan_status.h"

namespace quorvia::scan {

struct NextAction {
  std::string text;
  bool important = false;
  bool data_run_running = false;
};

NextAction next_action(const std::optional<portal::ScanStatusCsvRow>& row);
// The panel's message for the history file below `project_folder`.
NextAction next_action_for(const std::filesystem::path& project_folder);

}  // namespace quorvia::scan
