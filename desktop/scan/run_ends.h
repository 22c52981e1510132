// How the scan dashboard reads the ends of runs: the end of the window's own child that ended
// well (which sessions its own scan runs left unread, read from the database), and while no run
// of the window goes the state file `data/scan_progress.json` the window writes and restores, the
// end of a run saved as running once its process is gone (its own records tell it), and the run
// the database recorded as ended last (a terminal's, the crontab's), which shows when it ended
// after the state file's run. Also the lines a dashboard that shows no run gets while a writing
// run outside the window holds the writer lock. Starting runs, reading a child's lines, following
// a run of an earlier window and stopping are the scan runner's; what the records say of a run's
// end is dashboard_source's.
//
// What the dashboard shows, once no run of the window goes:
//
//   state file --readable--> its texts --saved as running--> the runner settles it: followed while
//        |                      |                            its process works, then its end read
//        |                      |                            (show_stored_end) --shown, saved--> v
//        |                      +--saved as ended----------------------------------------------> v
//        |                                              show_newest_run: the run the database
//        |                                              recorded as ended after that end, if any
//        +--none or unreadable--> the run the database recorded as ended last, else start texts
//
//   any of these --a writing run outside holds the writer lock, the dashboard shows no run-->
//        "läuft außerhalb dieses Fensters" --lock released--> the lines it replaced, unless newer
//        ones replaced them meanwhile
//
//   the window's child exits 0 --job: its own records--> final status shown, saved, notice
//                              \--no readable database, nothing recorded--> its lines decide
//
// Every reading that ends in a job is shown only while the dashboard is still in the state it was
// read for (DashboardState::generation): a start, a project change or a newer reading wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/scan/followed_run.h"
#include "desktop/scan/writer_lock_holder.h"

class QDateTime;

namespace quorvia::desktop {

class ShellServices;
struct Project;

// The dashboard as the scan runner and this unit share it: the run it shows, whose state file lies
// in that run's project, and what is saved of it.
struct DashboardState {
  std::string label;                  // the run shown (the current child's while one goes)
  std::filesystem::path run_root;     // the project that run works on: its state file lies there
  std::filesystem::path dashboard_root;  // the project whose run the dashboard shows
  // The status of the state file last written or read for the dashboard; nothing while the
  // dashboard shows no state file (the start texts, a recorded run).
  std::optional<std::string> saved_status;
  // When the run the state file keeps as ended ended (ISO 8601); a scan run that ended later is
  // another's and newer (dashboard_source.h). Empty while a run goes or the end is not known.
  std::string ended_iso;
  // Grows with every start, every settled run and every newer reading: what was read for an older
  // state of the dashboard is not shown over a newer one.
  std::uint64_t generation = 0;
};

// The label a dashboard line names a run by: "Scan" for a run without one.
std::string label_or_scan(const std::string& label);
// DD.MM.YYYY HH:MM:SS in local time, as the dashboard writes times.
std::string dashboard_stamp(const QDateTime& when);
// The detail line of an ended run: "Beendet <when> | Laufzeit <run time> | Status: <status>".
std::string end_detail(const QDateTime& ended, std::optional<double> seconds, const std::string& status);
// The summary of a run that ended without its own result: how far its phase came, and how it ended.
std::string phase_end_summary(const std::string& label, std::int64_t current, std::int64_t total,
                              const std::string& status);

// What a followed run's log told up to its last line, for its end: its result line and how far
// its phase came (`read` when a log was read at all).
struct LogEnd {
  bool read = false;
  std::optional<std::string> result;
  std::int64_t current = 0, total = 0;
};

// What the window saw of its own child's run that ended with exit code 0, for its end.
struct OwnRunEnd {
  StoredRun run;                      // its label, start and run token
  std::optional<std::string> result;  // the result line it printed
  std::vector<std::int64_t> unread;   // the sessions its lines named as skipped, in order
  std::optional<double> seconds;      // its run time
  std::string ended_at;               // when its exit was seen (ISO 8601 with offset)
};

class RunEnds {
 public:
  struct Hooks {
    // A run of the window goes (a child, a followed run): nothing read here shows over it.
    std::function<bool()> run_in_progress;
    // The end of a followed run was read (shown or not): the window may start runs again.
    std::function<void()> followed_end_read;
    // A run ended while the window was open: what it wrote is in the database (the views drop
    // their caches, the readiness check runs), as after a run of the window's own.
    std::function<void()> data_changed;
  };
  RunEnds(ShellServices& shell, DashboardState& state, Hooks hooks);
  ~RunEnds();
  RunEnds(const RunEnds&) = delete;
  RunEnds& operator=(const RunEnds&) = delete;

  // The project of the run shown, else the project in view: its state file is the dashboard's.
  std::filesystem::path state_root() const;
  std::filesystem::path state_file_path() const;
  // Writes the dashboard as shown, with `status`, as the state file; `running` is what a later
  // window needs of a run that goes (its start, pid, run log and token), for status "running".
  void save(const std::string& status, const StoredRun* running = nullptr);
  // Shows the project's state file (the dashboard's texts as saved) and returns its run when it was
  // saved as running, for the runner to settle; otherwise the newer recorded run is looked for
  // (show_newest_run), or without a readable state file the run the database recorded as ended last.
  std::optional<StoredRun> restore();

  // See ScanRunner::show_newest_run and ScanRunner::show_outside_run.
  void show_newest_run();
  void show_outside_run(const std::optional<WriterLockHolder>& holder);
  // Reads how `stored`, a run saved as running whose process is gone, ended, from its own scan runs
  // (a job), and shows and saves it, then a newer run outside the window when one ended after it;
  // `ended_meanwhile` when it ended while this window was open, `log` what its run log told.
  void show_stored_end(const StoredRun& stored, const Project& project, bool ended_meanwhile, const LogEnd& log);
  // Lines written since the outside run's were shown are forgotten (a new project in view).
  void forget_outside_lines();
  // The window's own child ended with exit code 0: its end is shown and saved once the sessions
  // its own scan runs left unread and that are still unread are read (a job), since a session it
  // skipped may have been stored later by the same run; its lines name skipped sessions only as
  // they were skipped, and decide only when the database cannot be read or recorded nothing of
  // the run (and, with `from_lines`, when the program ends and nothing more is read). Its result
  // is the line it printed, else its scan runs'. `shown` gets the final status and detail, always
  // once (the end notice shows them).
  void show_own_end(const OwnRunEnd& own, bool from_lines,
                    std::function<void(const std::string& status, const std::string& detail)> shown);

 private:
  // The run the project's database recorded as ended last among those that ended after
  // `ended_after` (all when empty), when there is one (a job).
  void show_recorded_end(const Project& project, const std::string& ended_after);
  void dashboard(double percent, const std::string& summary, const std::string& detail);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvia::desktop
