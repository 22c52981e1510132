// The scan runs a project recorded, as the desktop reads them for its scan dashboard and its
// readiness banner and the scheduled maintenance for its first dates: the runs a run of the
// window recorded, the run that ended last, the newest that ended ok among some modes, and the
// day of the last successful data run; and the scan manager's commands as they recorded
// themselves (scan/manager_runs.h), which tell whether a process reached its end. Only reads;
// whether a run or command without an end still has a process at work is told by the scan
// layer's marks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvia::portal {

class Connection;

struct RecordedRun {
  std::int64_t id = 0;
  std::string mode, status, started_at, finished_at, note;  // empty where the record has none
  std::string token;  // the run token of the process that began it; empty for none
};

// The runs begun at or after `started` (ISO 8601 with offset), ascending ids; with an empty
// `started` the newest run alone. None without the scan-run table.
std::vector<RecordedRun> runs_begun_since(Connection& con, const std::string& started);

// The run `id`; nothing without it or without the scan-run table.
std::optional<RecordedRun> recorded_run_by_id(Connection& con, std::int64_t id);

// The runs that carry `token` (the token a window handed the scan manager it started), begun at
// or after `started` (every such run when empty), ascending ids. None for an empty token, without
// the scan-run table, or in a file whose table has no token column yet (its runs carry none).
std::vector<RecordedRun> runs_of_token(Connection& con, const std::string& token, const std::string& started);

// The run that ended last, whatever its outcome ("ok", "error", "stopped"), among those that
// ended strictly after `ended_after` (ISO 8601 with offset; every ended run when empty), whenever
// they began: ends are compared as moments. Runs carrying one of `passed_tokens` are passed over
// (the runs of a process still at work), and with `pass_ended_commands` the runs of a process whose
// command recorded its end (newest_ended_command reads those whole). Nothing when no such run ended
// or there is no scan-run table.
std::optional<RecordedRun> newest_ended_run(Connection& con, const std::string& ended_after = {},
                                            const std::vector<std::string>& passed_tokens = {},
                                            bool pass_ended_commands = false);

// A command of the scan manager as it recorded itself: the subcommand as typed, its process's run
// token, its start and, once it returned, its end, outcome ("ok", "error", "stopped"; "running"
// without an end), exit code and German reason.
struct RecordedCommand {
  std::int64_t id = 0;
  std::string command, token, started_at, finished_at, status, reason;
  std::optional<std::int64_t> exit_code;
  bool ended() const { return status != "running"; }
};
// The command of the process that carried `token`, begun at or after `started` (ISO 8601 with
// offset; whenever it began when empty): a run whose start is known is no command begun before it,
// whatever token names it. Nothing for an empty token, none recorded, or a file without the table
// (a project no scan manager of this version wrote to).
std::optional<RecordedCommand> command_of_token(Connection& con, const std::string& token,
                                                const std::string& started = {});
// The command that ended last among those that ended strictly after `ended_after` (as
// newest_ended_run) and recorded a scan run (a command that recorded none, such as a report or the
// scheduled check on a day with nothing due, is no run the dashboard shows); nothing when none did
// or there is no table.
std::optional<RecordedCommand> newest_ended_command(Connection& con, const std::string& ended_after = {});
// The commands whose end is not recorded: at work, or left behind by a killed process (the marks
// tell which); ascending ids.
std::vector<RecordedCommand> unended_commands(Connection& con);

// When the newest run of one of `modes` that ended "ok" ended, as stored (its finished_at, else
// its started_at; the greatest as text); nothing when there is none or no table.
std::optional<std::string> newest_ok_run_at(Connection& con, const std::vector<std::string>& modes);

// "YYYY-MM-DD" of a stored stamp, its calendar date as written (zones are not converted, so
// "2024-05-01T23:30:00+02:00" stays 1 May whatever the local zone); nothing for no date.
std::optional<std::string> stamp_date(const std::optional<std::string>& value);

// The day of the last successful data run: its end (or start) stamp, else the newest sighting
// of a document or a session; nothing in an empty copy.
std::optional<std::string> latest_success_date(Connection& con);

}  // namespace quorvia::portal
