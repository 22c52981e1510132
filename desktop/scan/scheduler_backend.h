// The scheduler behind the box "Automatische Daten-Updates": the commands that ask whether the
// scheduled maintenance is set up for a project folder and that run its installer, the small
// runner that runs them with a time limit, and the placing of the shipped installer in the
// project folder. This build's scheduler is the user's crontab; what the box says about the
// answers and when it asks is automatic_updates.h's.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvia::desktop {

// One program run by the runner: its arguments (the first the program's path), working folder,
// variables added to the program's own environment, and the time it is given.
struct Command {
  std::vector<std::string> argv;
  std::filesystem::path working_dir;
  std::vector<std::pair<std::string, std::string>> environment;
  double timeout_seconds = 20.0;
};

struct CommandResult {
  int exit_code = 0;  // 128 + N when signal N ended it
  std::string out;    // standard output, read as UTF-8 with invalid bytes replaced
  std::string err;    // standard error, likewise
};

// Runs `command` to its end, with stdin from /dev/null and standard output and error read
// apart. Throws std::runtime_error with a German text when it cannot be started or when its
// time passes or `cancelled` answers true (the program's process group is killed then), so a
// closing window never waits for a hanging script.
CommandResult run_command(const Command& command, const std::function<bool()>& cancelled = {});

// The scheduler: the query that prints "current", "stale" (an entry for this folder whose
// program is not this scan manager or is gone), "other" or "missing" for the project root
// ("unavailable" where the scheduler's own program is not installed), the installer run in the
// project root, and whether the service that runs the entries is running.
struct SchedulerBackend {
  // The installer script's file name in the project root.
  std::string installer_name;
  // The installer as the program ships it, copied into a project folder that lacks one;
  // nothing when the program's files hold none.
  std::function<std::optional<std::filesystem::path>()> shipped_installer;
  // `scan_manager` as for `install`: the entry is current only when it runs that program.
  std::function<Command(const std::filesystem::path& root, const std::optional<std::filesystem::path>& scan_manager)>
      query;
  // Whether the daemon that runs the crontab's entries runs now.
  std::function<bool()> cron_running;
  // `scan_manager`: the scan manager's absolute path when the window knows one (the installer
  // looks for one itself otherwise); `cron_running` as cron_running answered, so that the
  // installer's sentence does not promise a first check that nothing will start.
  std::function<Command(const std::filesystem::path& script, const std::filesystem::path& root,
                        const std::optional<std::filesystem::path>& scan_manager, bool cron_running)>
      install;
};
// This build's backend: install_quorvia_scheduled_task.sh (shipped in assets/scheduler/) run
// with /bin/sh, to query (--query) and to set up the user's crontab entry, whose two lines are
// marked "# <task path><task name>" (a comment naming the project folder, then the job); the
// daemon is looked for among the processes in /proc.
SchedulerBackend default_scheduler_backend();

// Puts the shipped installer at `target` unless a plain file with its very bytes is there
// already: anything else at the name (a link, an older or altered copy) is replaced, so the
// set-up runs only the program's own installer. Copied whole under a temporary name with
// mode 0755, then renamed, so a half copy never stands there. The folder of `target`, the project
// folder, is not made where it is not there or went away (store/project_folder.h). Empty when
// the installer is in place, else the German reason why it could not be placed.
std::string place_installer(const SchedulerBackend& backend, const std::filesystem::path& target);

}  // namespace quorvia::desktop
