// Where the scan dashboard's texts come from while no run of this window goes: the project's
// state file `data/scan_progress.json`, which every run of a window writes, or the run the
// database recorded as ended last when it ended after the state file's run had ended (a run from
// a terminal, the crontab's maintenance, also one begun before the window's run) or when there is
// no state file (a project restored into an empty folder, loaded by the command line alone). Such
// a recorded run is shown and never written into a state file (a later run of the command line
// would not renew it). Also how a run ended, as its own records tell. Showing the texts, following
// a run and writing the file are the scan runner's and run_ends'.
//
// A run of a window records its scan runs and its command while it goes, all ended before the
// window saw it end; so only a run that ended after that end is newer, and the state file keeps
// the end (`ended_at`) for that. Which records are a run's own is told by the token its scan
// manager carries (`run_token`: the window's, kept while the run is saved as running, or one the
// scan manager made for a run from a terminal or the crontab): pids are handed out again, and
// other processes begin runs beside it or close its runs as stale.
//
// How a run's own records tell its end:
//   command ended (exit code 0) --> "ok", with the sessions its scan runs left unread
//   command ended otherwise     --> "error" (its failing run's note or its reason) or "stopped"
//   command without end --its mark held--> still at work: no end yet
//                       --no process holds it--> killed: "abgebrochen"; when another process
//                           closed its scan runs as stale since, that close is when it was seen so
//   no command recorded --> its newest scan run's status, as scan managers before the record
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/scan/followed_run.h"
#include "portal/store/unread_sessions.h"

namespace quorvia::portal {
class Connection;
}

namespace quorvia::desktop {

struct Project;

// What the state file holds, read as the dashboard restores it: the percentage (0 when absent),
// the summary and detail when present and not empty, the status, and for a run saved as running
// what tells whether it still runs.
struct SavedDashboard {
  double percent = 0.0;
  std::optional<std::string> summary, detail;
  std::string status;
  StoredRun run;  // label, start, pid, log, token and time of the save
  // When the run ended (ISO 8601 with offset), for a run saved as ended; empty in files of older
  // versions, which wrote their last save at the end: see run_end().
  std::string ended_at;
  // The end of the run saved as ended: `ended_at`, else the time of the save; empty when neither
  // is known or the run was saved as running.
  std::string run_end() const;
};
// Where the state file of the project at `root` lies: data/scan_progress.json.
std::filesystem::path scan_progress_path(const std::filesystem::path& root);
// The state file of the project at `root`; nothing when it is missing or unreadable.
std::optional<SavedDashboard> read_saved_dashboard(const std::filesystem::path& root);
// Writes `saved` whole as the state file of the project at `root`, stamped now; the start, pid,
// run log and run token only for a run saved as "running" (each when known), its end only for
// one saved as ended (when known). Its data folder is made only where the core's rule allows it
// (store/project_folder.h: never the project folder, never a data folder that went away while
// this program used it), so a project removed or moved during a run is not made anew by the
// dashboard. A file that cannot be written is only missed at the next start, so a failure is
// swallowed.
void write_saved_dashboard(const std::filesystem::path& root, const SavedDashboard& saved);

// How a run ended. A scan manager of this version records its command (portal/scan/manager_runs.h):
// the run ended as its command did, "ok" only when its process reached its end; a command whose
// end is missing and whose process is gone was killed, and ended "abgebrochen" whatever its scan
// runs say. Without such a record (an older scan manager, a database made by the command itself)
// the status is the newest of its scan runs'. The result is the note of its first scan run that is
// no pre-scan (the first one when all are): a first load, pre-scan, rescan or deep scan records
// one scan run of its own and may record more for the steps after it, and a rescan begins with a
// pre-scan of its own; after a failure the failing run's note, which is the failure's text, else
// the command's reason.
struct StoredEnd {
  bool recorded = false;  // a scan run or the command of its own was found
  std::string status;     // "ok", "error", "stopped", or "running" while no end is known
  std::string started_at, finished_at;
  bool left_behind = false;  // "running", but no process works on it any more
  // Its end is no end of its own: another process closed its scan runs as left behind, at
  // `finished_at`, after its process had died.
  bool closed_as_stale = false;
  std::string result;        // after "ok": the run's result; after "error": the reason
  std::vector<std::int64_t> run_ids;  // the run's own scan runs, ascending
  // Sessions whose page these runs could not read and no later run stored, as recorded,
  // ascending; an "ok" end with such sessions is no plain success (unread_end_status).
  std::vector<portal::UnreadSession> unread;
};
// The run's own scan runs, and its command: those begun at or after its start that carry its token
// (a state file naming a token of an earlier run finds neither). A state file
// of an older version keeps no token: then the runs begun since its start up to and including the
// first that did not end "ok" (a flow stops at its first failing step; a run closed as stale by
// another process is the killed run's end, and the runs after it are that process's); without a
// start either, the newest run stands for the run.
StoredEnd read_stored_end(const Project& project, const StoredRun& run);
// How scan run `run_id` ended where its own status does not tell it, as the dashboard reads its
// process; the status line says the same of the newest run. "abgebrochen" when that process was
// killed before it reached its end: its command has no end and no process holds its mark (also
// when the run itself ended "ok" before the kill), or, without a command record, the run is marked
// running and left behind. The status of its command's end ("error", "stopped") when the process
// recorded that end but could not close the run itself (a full disk): one end, one word with the
// dashboard. Nothing when the run's own status says how it ended or that it goes on.
//
// `saved`, the project's state file, tells one end more: a process that could record no end at all
// (the disk full before its scan run and its command were closed) was the window's own child when
// the file keeps that run's token, and the window saw it fail by its exit code: "error".
std::optional<std::string> run_end_beyond_its_status(portal::Connection& con, std::int64_t run_id,
                                                     const std::optional<SavedDashboard>& saved = std::nullopt);
// The status of a run that failed: "mit Fehler beendet", after a child's exit code the code in
// parentheses.
inline constexpr std::string_view FAILED_STATUS = "mit Fehler beendet";
// "erfolgreich beendet", "mit Fehler beendet", "abgebrochen" (stopped, or never reached its end),
// or that the end was not recorded; a run that ended "ok" with sessions it could not read says so
// (unread_end_status).
std::string stored_end_status(const StoredEnd& end);
// The end status of a run that did its work but could not read `unread` session pages:
// "beendet, 3 Sitzungen nicht lesbar".
std::string unread_end_status(std::size_t unread);
// What the detail line adds for them: " | Nicht lesbar: Sitzung 1002, 1005; der nächste Vorscan
// oder Nachscan versucht sie erneut", or when the automatic passes let one rest, from when they
// try it (portal::retried_later_clause); empty for none. `rows` are their rows as recorded, empty
// when the database could not tell them (the sessions known from a run's lines alone).
std::string unread_end_detail(const std::vector<std::int64_t>& unread,
                              const std::vector<portal::UnreadSession>& rows);
// The ids of recorded unread sessions, in their order.
std::vector<std::int64_t> unread_ids(const std::vector<portal::UnreadSession>& rows);

// The run the project's database recorded as ended last, for a dashboard without state file or
// with an older one, read as its whole process: every scan run carrying its token, and the record
// of its command, which names it and tells whether it reached its end.
struct RecordedEnd {
  std::string label;  // the German name of its command (writer_runs.h), else of its scan run's mode
  StoredEnd end;
};
// The run that ended strictly after `ended_after` (ISO 8601; all when empty), whenever it began,
// and ended last: a command that recorded its end (when it recorded a scan run), or a scan run of a
// process that recorded none (an older scan manager, the portal command line) or was killed, its
// end then the newest of its scan runs'. A process still at work has not ended. Nothing without a
// database, a scan-run table or such an ended run.
std::optional<RecordedEnd> newest_recorded_end(const Project& project, const std::string& ended_after = {});

}  // namespace quorvia::desktop
