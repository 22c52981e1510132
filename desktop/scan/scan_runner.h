// The scan manager as the desktop's one child process: which program is started and with which
// arguments for every run the window offers, the reader thread's queue drained every 200 ms
// into the scan log and the scan dashboard, the end of its own child's run with its notice,
// following a run an earlier window left going, stopping a run with its whole process tree, and
// the questions when the window closes. How runs that ended show while none goes (the state
// file, a run saved as running, runs that ended outside the window) is run_ends'. The meaning of
// the arguments is the scan manager's; the download scope comes from the local document stock
// controls.
//
// One child at a time:
//   none --start_process--> running --output ended, exit code known--> ended
//        --the end marker drained, a stop or a failure--> finished (dashboard, state file,
//          notice, listeners, readiness check) --start_process--> running ...
//        --the end marker drained, exit code 0--> end read (a job reads which sessions its own
//          scan runs left unread that are still unread; nothing starts meanwhile) --> finished
// A child the writer lock refused (exit code 3 after the lock's refusal line: a writing run began
// outside the window between the look and the start) was no run: at its end marker the dashboard
// and the state file go back to what they were before it started ("not started"). While a look
// finds the lock held, no start is made at all (see start_process).
// is_gui_process_running() is true only while running; run_in_progress() also while its end is
// read. A start after "ended" first drains what the old child left, so its end is never taken for
// the new one's. A run an earlier window started is no child: the dashboard follows it to its end
// (settle_stored_run, followed_run.h) through the run log the child named in its first line,
// "Prozess stoppen" stops it, and every start the window offers (the daily pre-scan, backup and
// restore included) waits for it as for a child: run_in_progress() is the one test. When the
// program ends by a signal (stop_at_exit), a running child is stopped and finished without the
// listeners and the readiness check (an end at exit code 0 then goes by the child's lines).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/scan/followed_run.h"
#include "desktop/scan/progress_reading.h"
#include "desktop/scan/run_ends.h"
#include "desktop/scan/writer_lock_holder.h"

class QObject;
class QWidget;

namespace quorvia::desktop {

class DocumentStock;
class ShellServices;
struct Project;

// The run labels other views start runs with.
inline constexpr const char* HISTORICAL_MEMBERSHIP_LABEL = "Historische Mandatsträgerseiten";

// The PDF library's "Ignoring wrong pointing object <n> <n> (offset <n>)" warnings, which a
// scan of a large stock prints by the thousand.
bool is_noisy_process_log_line(std::string_view line);

class ScanRunner {
 public:
  // `monotonic` gives seconds (tests move time forward); the steady clock when empty.
  ScanRunner(ShellServices& shell, DocumentStock& stock, std::function<double()> monotonic = {});
  ~ScanRunner();
  ScanRunner(const ScanRunner&) = delete;
  ScanRunner& operator=(const ScanRunner&) = delete;

  // The 200 ms drain, for as long as `owner` lives.
  void arm_drain(QObject* owner);

  // The scan manager's program: ratssonde-cli, then ratssonde, beside this program, then in
  // the project folder. Nothing when none is there.
  std::optional<std::filesystem::path> manager_command();
  // The value for --project-root: the window's current project, the folder its own reads and
  // checks use (the child would read a typed text by its own rules).
  std::string project_root_argument();

  // How a started run shows: one the user asked for comes into view (its tab in front, the
  // dashboard scrolled to); one the window starts by itself (the daily pre-scan) leaves the
  // open tab as it is. Both are named in the banner and the status line.
  enum class Shown { InView, InBackground };
  // Starts the scan manager with `arguments` under the run label, handing it a fresh run token
  // (portal::RUN_TOKEN_VARIABLE) that its scan runs carry and the state file keeps while it
  // runs, by which its end is later read from its own scan runs alone. Refused (false) while a run
  // is in progress ("Es läuft bereits ein Prozess."), while a writing run outside the window
  // holds the writer lock and this run would take it too (the sentence naming that run, for a
  // start the user asked for; a start in the background waits silently; the crawl of historical
  // memberships takes no lock and starts), when no scan-manager program is found, or when the
  // program cannot be started (each with its box). Where the project is not there (its folder
  // never made; or its folder, data folder or database gone since the window, or the one before
  // it, had it: project.h, ProjectMemory), only the first load and the deep scan start: the
  // project is made for them, anew where it went away; any other start is refused with the
  // sentence that says why (project_missing_text, gone_project_text; silently for a start in the
  // background).
  bool start_process(const std::vector<std::string>& arguments, const std::string& label, Shown shown = Shown::InView);
  // This window's child runs.
  bool is_gui_process_running() const;
  // A run goes that holds the project: this window's child, or a followed run of an earlier
  // window. Nothing starts beside it.
  bool run_in_progress() const;
  // Called after every run was finished, before the readiness check (views drop caches).
  void add_run_ended_listener(std::function<void()> listener);
  // Called once a child has started, with how it shows.
  void add_run_started_listener(std::function<void(Shown)> listener);
  // The label of the run that goes ("Scan" for one without a label): this window's child while
  // it runs, else the run of an earlier window the dashboard follows; nothing when none goes.
  std::optional<std::string> running_run_label() const;

  // The runs of the Update / Scan tab. Each, and the download below, first looks at the writer
  // lock: while a writing run outside the window holds it, the start is answered with the sentence
  // naming that run (a warning box and the status line, as the tab answers a start beside its own
  // run) before any question, field check or change of the stock. Where the project went away,
  // the first load asks first whether to begin it anew there, and the deep scan's question says
  // that it does (first_load_anew_question, begins_anew_text).
  void start_bootstrap_scan();
  void start_prescan();
  void start_rescan();
  void start_full_rescan();
  void start_deep_scan();
  void start_ocr_normalization();
  // The crawl of the historical office-holder pages for `period` (a label or id of an election
  // period; empty or "Alle" for every period). Brings the Update / Scan tab to the front. It takes
  // no writer lock, so it starts beside a writing run outside the window too.
  void start_historical_membership_scan(const std::string& period);
  // "Alle jetzt laden" (all) or "Markierte jetzt laden".
  void start_document_stock_download(bool all_mandants);

  void drain_process_output();
  void update_transfer_progress(const std::string& line);
  void finish_scan_progress(int exit_code);
  // "Prozess stoppen": this window's child, else a followed run of an earlier window; else, while
  // a writing run outside the window holds the writer lock, the sentence that says where that run
  // can be stopped (status line and warning box), and nothing is stopped.
  void stop_process();
  // The window's close request: false keeps the window open.
  bool close_app();

  // Writes the dashboard as shown into the state file (run_ends.h), with what a later window needs
  // of a run saved as running.
  void save_scan_progress_state(const std::string& status);
  // Shows the saved dashboard (run_ends.h); a run saved as running gets its real end from the scan
  // runs it recorded itself (a job) once its process is gone, and the state file takes that end
  // over. Without a state file, or when a run the database recorded ended after the state file's
  // run ended, the run the database recorded as ended last shows (show_newest_run).
  void load_scan_progress_state();
  // Unless a run goes: the dashboard shows the newer of the state file's run and the run the
  // project's database recorded as ended last (a job): the one that ended later is the newer,
  // whenever it began, so a run that ended outside the window (a terminal, the crontab, one that
  // began before a run of the window and ended after it) shows. At the window's start, once a run
  // saved as running is settled, and at the end of every readiness check ("Status", the writer
  // lock's release, a run's end).
  void show_newest_run();
  // A writing run outside the window holds the project's writer lock (`holder`), or none does
  // (nothing). While one does and no run of the window goes, a dashboard that shows no run (the
  // start texts, the new database's headline) says that run goes, inviting no start the lock
  // would refuse and denying no run; the banner says the rest. When the lock is released those
  // lines come back, unless newer texts replaced them meanwhile (the run's recorded end then
  // shows through show_newest_run).
  void show_outside_run(const std::optional<WriterLockHolder>& holder);
  // The dashboard speaks of the project the window has open: unless a run goes, a project other
  // than the one it shows (with `again`, also the same one, whose database a restore replaced)
  // shows its last run from its state file, or the start texts when it has none.
  void show_project_state(bool again = false);
  // Shows how a run saved as running ended; one whose recorded process is still at work (the
  // same process on this project, followed_run.h) is followed until it ends, moving with its run
  // log when the record names one this window may read.
  void settle_stored_run(const StoredRun& stored);
  // Whether the dashboard follows a run an earlier window started, which goes on.
  bool follows_stored_run() const;
  // The program ends (SIGTERM, SIGINT): a running child's tree is stopped as "Prozess stoppen"
  // does, and its end is recorded (state file, log) before this returns; nothing else starts.
  void stop_at_exit();

  // For tests: the running or last child, the run label, the end notice while it is shown.
  std::optional<int> child_pid() const;
  const std::string& active_process_label() const;
  QWidget* notice() const;

 private:
  // A line of the run, `replayed` when read back from a followed run's log at once.
  void read_progress(const std::string& line, bool replayed);
  // Lines a followed run's log gained: to the parser and the log pane, as a child's lines.
  void read_followed_lines(const std::vector<std::string>& lines, bool replayed);
  // A followed run was stopped: its end as the stop of a child's run shows it.
  void show_followed_stop(const FollowedRun::Run& stopped);
  // A followed run's process is gone: its end is read with what its log told (run_ends.h).
  void show_followed_end(const StoredRun& stored, const Project& project);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvia::desktop
