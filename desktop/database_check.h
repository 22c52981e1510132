// The database readiness check (`refresh_all`): inspect the project database, ask before an
// existing one changes, run the core's set-up as a job on the project taken when the check
// began, then show the state of the data in the policy banner and the status line and load the
// open tab.
//
//   idle --refresh_all: the project went away after this window (or the one before it) had it-->
//        idle: banner, status line and dashboard say what went; nothing made, nothing loaded,
//        database_ready stays low
//   idle --refresh_all: inspect, ask--> busy: job "QuorviaDatabaseInit" on project P
//        --finish--> idle: success (database_ready; summary, option lists, forced tab load) or
//        the failure banner
// What the check makes (store/project_folder.h, project.h: ProjectMemory): in a folder where the
// window has not had a project (a folder the user chose with "..." or typed, whether it is there
// or not; the project at the first start, when the settings remember none) the check begins the
// project: its folders and an empty database, and the banner asks for the first load. A project
// the window had gets nothing where its folder, its data folder or its database went away since
// (removed or moved, say while a run wrote in it, or a disk not mounted): the banner says what
// went, and no check, state file or run of the window makes it anew until the user starts a first
// load (or deep scan) there, which makes it (the scan runner's start). The window had the project
// the settings remember at its start (the last window's), when its folder is missing now or
// holds what a project's beginning makes, and every project whose database a check found or
// made. So a user who chose a new folder on purpose gets it made, and one whose project went is
// told so, after a restart too.
//   database_ready falls when a check begins and rises only with its success, so a check that
//   stops at the user's answer ("Abbrechen", a refused removal) keeps the window's own writers off.
//   refresh_all while busy: "Datenbank wird bereits vorbereitet..."; when the folder field names
//   another folder by then (the folder picker), that folder is checked as soon as P's check ends.
// While a scan-manager run goes (the window's child or one the dashboard follows), the banner
// names that run instead of asking for a start, and the status line's "Lauf" names it as running.
// So it does for a run the window neither started nor follows (a scan manager started from a
// terminal or by cron) while it holds the project's writer lock, looked at every few seconds and
// at every check:
//   free --a look finds the lock held, no run of the window goes--> held: banner and status line
//        name the lock's run, and a dashboard that shows no run says it runs (no start asked
//        for, none denied) --a look finds it free--> free: the dashboard's lines come back, the
//        check runs again (the run changed the data; its recorded end then shows), and the usual
//        banner comes back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/database_readiness.h"
#include "desktop/project.h"
#include "desktop/scan/writer_lock_holder.h"

class QTimer;
class QWidget;

namespace quorvia::desktop {

class ShellServices;
struct SummaryFigures;

// The set-up a check runs on its job's thread: ensure_database_available, unless a test
// replaces it. Returns whether the database counted as new.
using DatabaseSetup = std::function<bool(const Project& project, const std::function<void(const std::string&)>& progress)>;

class DatabaseCheck {
 public:
  // `window` owns the questions and boxes of the check.
  DatabaseCheck(ShellServices& shell, QWidget* window, DatabaseSetup setup);
  ~DatabaseCheck();
  DatabaseCheck(const DatabaseCheck&) = delete;
  DatabaseCheck& operator=(const DatabaseCheck&) = delete;

  void refresh_all();
  // Asks the user when the file of `project` exists and needs an upgrade or is newer (and
  // removes it when the user wants it created anew); false stops the check.
  bool confirm_database_action(const DatabaseState& state, const Project& project);
  void update_database_progress(const std::string& message);
  // `failure` carries the failure's kind in front ("DatabaseError: ...").
  void finish_database_refresh(bool created, const std::optional<std::string>& failure);
  // The banner and the status line from the database's figures, read as a job.
  void load_summary();
  bool summary_pending() const { return summary_pending_ > 0; }
  // A run has started: the banner names it, and the status line (the last figures read, when
  // there are any) shows it as running.
  void show_running_run();
  // Looks whether a run outside this window holds the project's writer lock; a change shows at
  // once (`react`), a release runs the check again. Armed every few seconds from construction.
  void look_at_writer_lock(bool react = true);
  // The run outside this window that holds the writer lock, as last looked at.
  const std::optional<WriterLockHolder>& outside_run() const { return outside_run_; }

 private:
  ShellServices& shell_;
  QWidget* window_;
  DatabaseSetup setup_;
  int operation_token_ = 0;
  Project checking_;
  bool recheck_ = false;
  int summary_pending_ = 0;
  std::shared_ptr<const SummaryFigures> last_figures_;
  std::optional<WriterLockHolder> outside_run_;
  Project outside_project_;  // the project outside_run_ was looked for in
  std::unique_ptr<QTimer> lock_timer_;
};

}  // namespace quorvia::desktop
