// Keeping the local copy fresh without the user starting anything: the daily pre-scan the open
// window starts by itself once today's has not succeeded, and the state of the system's
// scheduled maintenance task for this project folder, with its installation on request. The
// scheduler itself sits behind a backend (scheduler_backend.h: the commands that query and
// install the task); this build's is the user's crontab, with an hourly entry that runs the scan
// manager's scheduled maintenance. The pre-scan runs as the window's one scan-manager child;
// the task query and the installer run through the backend's small runner.
//
// Daily pre-scan chain (one timer step at a time, on the UI thread):
//   step --blocked by the software-update policy--> ends for good
//        --today's pre-scan done--> next step in an hour
//        --database busy or not agreed to by the last readiness check, a child runs, no database
//          file--> next step in a minute
//        --otherwise: a job asks the database for a first load--> checking
//   checking --no first load that ended ok (or the database unreadable)--> next step in a minute
//            --first load done, and still nothing of the above in the way, the stock's download
//              scope at hand--> pre-scan started with that scope--> next step in an hour
//            --otherwise--> next step in a minute
// Until a project has been loaded as a whole, the first load is the way in: a pre-scan on an
// empty project would fetch a few coming sessions, count as a data fetch and hide that way.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/scan/scheduler_backend.h"

class QLabel;
class QObject;
class QPushButton;
class QWidget;

namespace quorvia::desktop {

class ShellServices;
struct Project;

struct TaskState {
  // "current", "stale" (this folder's entry runs a program that is gone or not this scan
  // manager), "other", "missing", "unavailable" (no scheduler to ask: nothing failed, something
  // is to be installed), "error" or the query's other last line
  std::string state;
  std::string detail;
  // For "current": whether the daemon that runs the entry runs.
  bool cron_running = true;
};
// The query's outcome for the entry that is to run `scan_manager` (the window's; nothing: the
// one the installer finds); `cancelled` as for run_command.
TaskState scheduled_task_state(const SchedulerBackend& backend, const std::filesystem::path& root,
                               const std::optional<std::filesystem::path>& scan_manager = std::nullopt,
                               const std::function<bool()>& cancelled = {});

// " Nächster Nachscan frühestens <a>, größerer Lauf <b>, Linkprüfung <c>." from
// data/scheduled_maintenance_state.json under `root`; empty when it is missing or unreadable.
std::string scheduler_state_summary(const std::filesystem::path& root);
// The box's status text for a query's result (the summary already read for "current").
QString scheduler_status_text(const TaskState& task, const std::string& summary);
// Whether data/prescan_state.json under `root` says the pre-scan succeeded on `today` (ISO).
bool prescan_completed_on(const std::filesystem::path& root, const std::string& today);

// The box's button, which the box's texts name where they ask the user to set the entry up.
inline constexpr const char* SCHEDULER_BUTTON_TEXT = "Update dem Aufgabenplaner hinzufügen";

// The run label of the pre-scan the window starts by itself once a day.
inline constexpr const char* DAILY_PRESCAN_LABEL = "Automatischer täglicher Vorscan";

// What the daily pre-scan needs of the scan-manager child.
struct ChildRuns {
  std::function<bool()> is_gui_process_running;
  std::function<bool(const std::vector<std::string>& arguments, const std::string& label)> start_process;
  // The --project-root value of a run started now.
  std::function<std::string()> project_root_argument;
  // The scan manager's program the window starts (the scheduled task runs the same one);
  // nothing when none is found.
  std::function<std::optional<std::filesystem::path>()> manager_command;
  // The download scope the document stock shows, as for every other start (the policy saved,
  // then its options); nothing when no start may happen (selected mode without a mark).
  std::function<std::optional<std::vector<std::string>>()> download_scope;
};

// What the last step of the daily pre-scan decided.
enum class PrescanDecision {
  None,         // no step has decided yet
  Blocked,      // the software-update policy ended the chain
  DoneToday,    // today's pre-scan succeeded
  Waiting,      // the database, a running child or the stock's scope kept it back
  NoFirstLoad,  // the project holds no first load that ended ok
  Started,      // the pre-scan was started
};

class AutomaticUpdates {
 public:
  AutomaticUpdates(ShellServices& shell, ChildRuns runs, SchedulerBackend backend = default_scheduler_backend());
  ~AutomaticUpdates();
  AutomaticUpdates(const AutomaticUpdates&) = delete;
  AutomaticUpdates& operator=(const AutomaticUpdates&) = delete;

  // The state line and the button of the box "Automatische Daten-Updates", once the tab has
  // built them; the line shows the current text at once.
  void attach(QLabel* text, QPushButton* button);
  // The status query 500 ms after start-up and, unless `smoke_start`, the first pre-scan step
  // after 5 s; both only while `owner` lives.
  void arm(QObject* owner, bool smoke_start);

  bool prescan_completed_today();
  void start_daily_prescan_if_due();
  std::string scheduler_state_summary();
  TaskState scheduled_task_state();
  void refresh_scheduler_status_async();
  // Another project is shown: the box speaks of it, so it is asked again (once the first query
  // after start-up has been made).
  void follow_project();
  void install_scheduled_update_task();

  QString scheduler_text() const;
  QPushButton* scheduler_button() const;
  // Whether a next pre-scan step is armed (false once the update block ended the chain, and
  // while a step asks the database).
  bool prescan_step_armed() const;
  // What the last step decided; a step that asks the database decides when the answer came.
  PrescanDecision last_prescan_decision() const;
  // The delay of the armed step in ms.
  int prescan_step_delay() const;

 private:
  // The step's second half, on the answer whether `asked` holds a first load.
  void continue_daily_prescan(const Project& asked, bool first_load);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvia::desktop
