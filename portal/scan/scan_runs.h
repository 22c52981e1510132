// Scan runs: every data run of the portal is one row of scrape_runs, begun with
// its mode and note and finished as "ok", "error" or "stopped". This header also
// holds the run frame the scan commands share and the refusal that keeps maintenance
// away from a running data run; the stop request behind Ctrl+C is common/stop_request.h.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::portal {

class Connection;

// Modes of data runs that keep maintenance from starting while one is "running".
extern const std::vector<std::string> ACTIVE_DATA_RUN_MODES;

// Modes of the runs that load a project's sessions as a whole: the first load (from a list of
// session addresses, or from the calendar when there is none), the deep scan's calendar scrape
// and the command line's scrape and seed-scan. A pre-scan or a rescan reads only some sessions
// and does not count.
extern const std::vector<std::string> FIRST_LOAD_RUN_MODES;

struct ActiveRun {
  std::int64_t id = 0;
  std::string mode;
  std::string started_at;
  std::string note;
};

// The variable of the environment in which the desktop hands the scan manager it starts the token
// of the window's run (16 random bytes as hex). Pids are handed out again, after a reboot even to
// the crontab's scan manager; the token ties every scan run of that process to the window's run.
inline constexpr const char* RUN_TOKEN_VARIABLE = "QUORVIA_RUN_TOKEN";
// The token every run this process begins carries (none when empty: the portal command line).
// A process-wide setting: the scan manager's main sets it once, before any run begins, to the
// desktop's token or, started from a terminal or the crontab, to a fresh one, so that the runs of
// one scan-manager process can always be told from another's.
void set_run_token(std::string token);
const std::string& run_token();
// A fresh token: 16 bytes of the system's random source as hex, which no other run of any window
// or process carries.
std::string new_run_token();

// Inserts a "running" run started now, with this process's run token when it has one; commits;
// returns its id. From then until
// finish_run (or the end of the process, however it ends) this process holds the run's
// mark, by which other processes tell a live run from one left behind. A run that cannot take
// its mark (the marks file is a link, a pipe, a second name of another file) goes on without
// it and says so on standard error; readers then cannot read the marks and close nothing. A command
// record that waits for the database (manager_runs.h: await_manager_run) is begun right after.
std::int64_t begin_run(Connection& con, std::string_view mode, std::string_view note = "");
// Sets finished_at, status and note (an empty note keeps the stored one); commits.
// A busy database is retried every second until SQLITE_TIMEOUT_SECONDS after the first attempt.
void finish_run(Connection& con, std::int64_t run_id, std::string_view status = "ok", std::string_view note = "");
// finish_run for a run that may have ended meanwhile: a run no longer marked "running" keeps
// its status and note. Returns whether the run was still running and is now finished.
bool finish_run_if_running(Connection& con, std::int64_t run_id, std::string_view status, std::string_view note);

// The runs marked "running", told apart by their marks; ascending ids in each list.
struct RunningRuns {
  std::vector<std::int64_t> live;     // a process (this one too) holds the mark: the run goes on
  std::vector<std::int64_t> gone;     // nobody holds it: the process was killed or the power cut
  std::vector<std::int64_t> unknown;  // the marks could not be read, so nothing tells
  // Why the marks could not be read, in one German sentence (what to do included); empty when
  // they could.
  std::string unreadable;
};
RunningRuns running_runs_by_mark(Connection& con);
// "1 Lauf ohne lesbare Laufmarkierung bleibt offen" or "<n> Läufe ohne lesbare Laufmarkierung
// bleiben offen": runs nothing may close while their marks cannot be read.
std::string unreadable_marks_clause(std::int64_t runs);
// Runs marked "running" whose process is gone (killed, or ended by a power cut): no
// process holds their mark. Ascending ids; none when the marks cannot be read.
std::vector<std::int64_t> dead_running_runs(Connection& con);
// Finishes each of dead_running_runs as "stopped" with `note`; returns their number.
std::int64_t close_dead_runs(Connection& con, std::string_view note);
// Whether `note` is a closer's: every note the scan manager closes a run left behind with ("Vom
// Nachscan-Manager als stale geschlossen", ...) says "als stale geschlossen". Such a run's end is
// when another process found it, not when it ended.
bool closed_as_left_behind(std::string_view note);
// Whether a run of FIRST_LOAD_RUN_MODES ended "ok"; false when the table is missing.
bool has_successful_first_load(Connection& con);
// Running runs of the data modes, ascending id; none when the table is missing.
std::vector<ActiveRun> active_data_runs(Connection& con);
// The refusal text for `runs` (not empty).
std::string active_data_run_refusal(std::string_view command_name, const std::vector<ActiveRun>& runs);
// Ends the whole process (ExitRequest, exit code 1, the refusal on standard error)
// when a data run is open; does nothing otherwise. Where some of those runs stay open only
// because the marks cannot be read, the refusal goes on to say so, why (the marks file named),
// and that maintenance starts once the file is removed: nothing else would ever close them.
void refuse_if_active_data_run(Connection& con, std::string_view command_name);

// --- the scan-run frame ---
// Opens a writable connection, runs init_db, begins the run, then runs `body`, which
// returns the success note. Any failure after begin_run (an interrupt included) rolls
// back the open transaction and finishes the run "stopped" (interrupt) or "error" with
// the failure's text, then propagates. The connection is closed in every case.
using ScanBody = std::function<std::string(Connection& con, std::int64_t run_id)>;
void run_scan_frame(std::string_view mode, std::string_view start_note, const ScanBody& body);
// The same frame on a connection the caller opened and set up (commands whose start note
// needs the database, such as the membership crawls); the connection is closed at the end.
void run_scan_frame_on(Connection& con, std::string_view mode, std::string_view start_note, const ScanBody& body);

}  // namespace quorvia::portal
