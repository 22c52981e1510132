// The scan manager's commands as the project database records them, in the table `manager_runs`:
// one row per writing command (a first load, a pre-scan, a rescan, a deep scan, a download, the
// scheduled check, ...) with the process's run token, its start and, once the command returned
// (well, with a failure, or stopped), its end with exit code, outcome and German reason. A command
// may record several scan runs (scan_runs.h) and work on after its last one (the analyses of a
// rescan, the steps of a deep scan), so only this row tells whether the process reached its end:
// a process that is killed leaves the end empty, and while it works it holds the row's mark
// (run_marks.h), by which a reader tells a command at work from one left behind. Reads for the
// desktop are the read layer's (read/recorded_runs.h).
//
//   begin_manager_run: "running", mark held --finish_manager_run--> "ok" | "error" | "stopped",
//                                                                   mark released
//                      --process killed--> "running" without a live mark: never reached its end
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portal/scan/run_marks.h"

namespace quorvia::portal {

class Connection;

inline constexpr const char* MANAGER_RUNS_TABLE = "manager_runs";

// Creates the table when it is missing; on a file that has it, only reads the schema.
void ensure_manager_runs(Connection& con);

// Records that this process (its run token, its pid) began `command`, the subcommand as typed, at
// `started_at` (ISO 8601 with offset; now when empty), takes the row's mark and commits; returns
// the row's id. The table is made when missing.
std::int64_t begin_manager_run(Connection& con, std::string_view command, const std::string& started_at = {});
// The command returned: its end now, `status` ("ok", "error" or "stopped"), its exit code and the
// German reason of a failure or stop (empty after success); commits, then lets go of the mark.
void finish_manager_run(Connection& con, std::int64_t id, std::string_view status, int exit_code,
                        std::string_view reason);

// Whether the processes that began the commands `ids` still work on them (their marks), in order.
// A row whose id can have no mark (below 0, or near 2^63) is `gone`: no process can be at work on it.
MarkProbe manager_runs_at_work(Connection& con, const std::vector<std::int64_t>& ids);

// A command that began before its project's database was in the current format (a first load into
// an empty folder makes it, a deep scan migrates an older one) is recorded once the database is:
// await_manager_run keeps `command` and its start for this process, and begin_awaited_manager_run
// begins its row on `con`, a connection to the project database (DB_PATH) set up to the current
// format. The scan-manager connections call it after their set-up and begin_run after every scan
// run it begins, so the row is there before any scan run of the process can end: a process killed
// after its scan run ended is then read as one that never reached its end, as any other command.
// Returns the row's id once it was begun (now or at an earlier call); nothing while none waits, on
// another file, or when it could not be begun (then `con` is as before, and a later call tries again).
void await_manager_run(std::string_view command, const std::string& started_at);
std::optional<std::int64_t> begin_awaited_manager_run(Connection& con) noexcept;
// Nothing waits any more (the command's end has taken its row over).
void forget_awaited_manager_run() noexcept;

}  // namespace quorvia::portal
