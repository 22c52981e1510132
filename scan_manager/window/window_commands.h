// What the scan manager's window starts: the form's fields as typed, the argument list each
// start button builds from them, and the program that runs as the child. Kept free of the
// widget toolkit so the lists can be checked without a window.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "portal/scan/maintenance_rhythm.h"

namespace quorvia::scan {

// The form's fields as typed; no number is checked here, the child's parser reports wrong
// values (exit code 2).
struct WindowFields {
  std::string years = "auto";
  std::string months = "all";
  std::string pause = "0.1";
  std::string status_every = "10";
  std::string max_crawl_rounds = "20";
  std::string link_batch = "500";
  std::string rescan_scope = "Fällige Warteschlange";  // a label of RESCAN_SCOPE_LABELS
  std::string rescan_days = std::to_string(RESCAN_LOOKBACK_DAYS);
  std::string rescan_limit = "200";
  bool refresh_variable_data = true;
  bool crawl_until_stable = true;
  bool check_all_links = true;
};

// `command` is "continue" or "deep-scan"; `folder` the resolved project folder.
std::vector<std::string> deep_scan_arguments(const std::string& command, const WindowFields& fields,
                                             const std::filesystem::path& folder);
std::vector<std::string> rescan_arguments(const WindowFields& fields, const std::filesystem::path& folder);
std::vector<std::string> bootstrap_arguments(const WindowFields& fields, const std::filesystem::path& folder);
// `status`, `maintain` and `reports` take only the folder.
std::vector<std::string> folder_arguments(const std::string& command, const std::filesystem::path& folder);

// The folder field resolved once ("~" expanded, absolute): the child's working folder and its
// --project-root alike. An empty field means the default project root.
std::filesystem::path resolve_folder_field(const std::string& text);

// The console build beside `executable` ("<name>-cli"), when it exists; else `executable`.
std::filesystem::path child_program(const std::filesystem::path& executable);

}  // namespace quorvia::scan
