// The frame every local page action shares: a long operation on the window's bar, the page
// built by a job on the project taken at the click (its own connections, never the core's
// process-wide paths), and the two ends on the UI thread. Several page actions may run at
// once; each ends with its own page, and only the newest owns the bar.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/project.h"

namespace quorvia::desktop {

class ShellServices;

struct PageOperation {
  std::string label = {};  // the long operation's label
  double expected_seconds = 8.0;
  std::string thread_name = {};
  // Progress reports while building: `reading_percent` with `reading` before, 90 with `built`
  // after; none when `reading` is empty.
  int reading_percent = 20;
  std::string reading = {};
  std::string built = {};
};

using PageBuild = std::function<std::filesystem::path(const Project& project)>;
// Both ends get the operation's token.
using PageBuilt = std::function<void(int token, const std::filesystem::path& page)>;
using PageFailed = std::function<void(int token, const std::string& failure)>;

// Begins the long operation, then runs `build` as a job on `project`.
void start_page_operation(ShellServices& shell, const Project& project, const PageOperation& operation,
                          PageBuild build, PageBuilt built, PageFailed failed);

// The end every local page shares once it is written: the long operation finishes with
// `finish_message`, the status line names the page, and the page opens (a failing hand-off is
// reported by show_error "Lokale Seite").
void open_finished_page(ShellServices& shell, int token, const std::string& finish_message,
                        const std::string& status_text, const std::filesystem::path& page);

}  // namespace quorvia::desktop
