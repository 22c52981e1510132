// The scheduled maintenance: a short daily check, started every hour by the crontab entry,
// that runs the scan manager's own rescan every 3 days, the larger update run every 3
// weeks and the link check every 3 months, and keeps data/scheduled_maintenance_state.json
// for the desktop's box. The rhythm lives in pure functions of (state, today) so that it
// can be tested by tables; running the flows, the lock and the log are the command's.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portal/scan/maintenance_rhythm.h"
#include "scan_manager/manager_args.h"
#include "scan_manager/run_environment.h"

namespace quorvia::scan {

inline constexpr const char* SCHEDULED_MAINTENANCE_COMMAND = "scheduled-maintenance";

// The steps in the order they run.
enum class MaintenanceStep { rescan = 0, deep = 1, links = 2 };
inline constexpr std::array<MaintenanceStep, 3> MAINTENANCE_STEPS = {MaintenanceStep::rescan, MaintenanceStep::deep,
                                                                     MaintenanceStep::links};

// The German name of a step in printed lines ("Nachscan", "größerer Aktualisierungslauf",
// "Linkprüfung").
std::string step_label(MaintenanceStep step);

// How a step ended; stored as "ok", "unvollständig" (it did its work, but left session pages
// unread, which its detail names), "fehler", "übersprungen" and "gestoppt".
enum class StepOutcome { ok, incomplete, failed, skipped, stopped };

struct StepRecord {
  Date next{};              // the step is due on and after this day: the day the check next runs it
  std::string last_run_at;  // when it last ended (ISO 8601 with offset); empty: never
  std::string result;       // "ok", "unvollständig", "fehler", "übersprungen", "gestoppt" or empty
  std::string detail;       // the German reason or outcome
};

struct MaintenanceState {
  std::optional<Date> last_check_date;  // the day of the last daily check
  std::string last_check_at;
  std::string last_result;  // German sentence on how the last check ended
  std::array<StepRecord, 3> steps{};

  StepRecord& step(MaintenanceStep s) { return steps[static_cast<std::size_t>(s)]; }
  const StepRecord& step(MaintenanceStep s) const { return steps[static_cast<std::size_t>(s)]; }
};

// A state read from the file. A missing file, one that is no JSON object, or one whose three
// next dates are not all dates is treated as missing: every step due `today`. `unreadable`
// names why an existing file was not taken (empty when it was, or when there was none).
struct ReadState {
  MaintenanceState state;
  bool existed = false;
  std::string unreadable;
};
ReadState parse_maintenance_state(std::string_view text, const Date& today);
ReadState read_maintenance_state(const std::filesystem::path& file, const Date& today);
// The file's text: JSON, 2-space indent, non-ASCII kept, keys in a fixed order.
std::string maintenance_state_json(const MaintenanceState& state);
// data/scheduled_maintenance_state.json under the configured project root.
std::filesystem::path maintenance_state_path();
// Replaces the file whole (atomically), so a killed check leaves the last complete state. The file
// lies in the configured project, whose data folder is made by the rule of the project folder:
// never anew where the project went away (files::FolderGone, nothing written).
void write_maintenance_state(const std::filesystem::path& file, const MaintenanceState& state);

// What the project's database records of earlier runs that ended "ok", for a check that finds no
// state file: the newest run that loaded every session, and the newest link check.
struct RecordedRuns {
  std::optional<Date> complete_load;
  std::optional<Date> link_check;
};
// The state a check starts from without a state file: the rescan due `today`, the larger run 3
// weeks after the newest complete load and the link check 3 months after the newest link check,
// each due `today` when that day has passed or no such run is recorded. So a project that was
// just loaded whole is not loaded whole again by its first check.
MaintenanceState initial_maintenance_state(const RecordedRuns& runs, const Date& today);

// What the daily check does on `today`.
struct MaintenanceDecision {
  bool already_checked = false;       // this day's check happened: nothing at all
  std::vector<MaintenanceStep> due;   // in running order
};
MaintenanceDecision decide_maintenance(const MaintenanceState& state, const Date& today);

// Calendar arithmetic of the rhythm: months keep the day, clamped to the month's end
// (31.01. + 1 month = 28./29.02.).
Date add_months_clamped(const Date& date, int months);
// The next date of a step that succeeded on `day`: +3 days, +21 days, +3 months.
Date next_due_after(MaintenanceStep step, const Date& day);

// The day's check begins (written before any step, so a check that dies is not repeated
// every hour of the same day). Since no later check of the day acts, a step due today or before
// is next tried tomorrow: its date becomes tomorrow, which the step moves on when it succeeds.
void record_check_start(MaintenanceState& state, const Date& today, const std::string& at,
                        const std::string& note);
// A step ended: "ok" and "unvollständig" move its next date on (the pages it could not read are
// tried by later passes, not by the same step tomorrow); every other outcome leaves it due from
// tomorrow (record_check_start).
void record_step(MaintenanceState& state, MaintenanceStep step, StepOutcome outcome, const Date& today,
                 const std::string& at, const std::string& detail);
// The lock was held by another writing run: today counts as checked, the due steps are
// marked skipped with the refusal and stay due from tomorrow.
void record_lock_skip(MaintenanceState& state, const std::vector<MaintenanceStep>& due, const Date& today,
                      const std::string& at, const std::string& refusal);

// "DD.MM.YYYY", the form the desktop shows as written, and its strict reader.
std::string german_date(const Date& date);
std::optional<Date> read_german_date(std::string_view text);

// The sentence on the next dates (next_maintenance_sentence) for this state.
std::string next_dates_line(const MaintenanceState& state);

// The `scheduled-maintenance` command: takes the writer lock itself (so that a refusal is
// recorded), appends its lines to logs/scheduled-maintenance.log and returns 0 (done, nothing
// due, already checked, waiting for the first load), 1 (a step failed, or the project folder
// does not exist: then nothing is written anywhere) or 3 (skipped).
int managed_scheduled_maintenance(const ManagerArgs& args);

}  // namespace quorvia::scan
