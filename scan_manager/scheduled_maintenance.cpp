// The scheduled maintenance's daily check: what is due (a pure function of the state file
// and the day), the state file the desktop reads, and the command that runs the due steps
// through the scan manager's own flows under the project writer lock. The flows keep their
// own scan runs and run logs; this unit only decides, records and reports.
//
// One daily check (the crontab starts the command every hour):
//
//   project folder missing --> says why on standard error, exit 1, nothing written anywhere
//       |
//   read state --last check is today--> "heute bereits geprüft", exit 0, nothing written
//       |
//   open logs/scheduled-maintenance.log
//       |
//   writer lock --refused--> steps marked "übersprungen", today checked, exit 3
//       |
//   the check's command recorded as begun (command_record.h)
//       |
//   no state file: next dates from the runs the database records (a project just loaded
//   whole waits 3 weeks for its larger run)
//       |
//   today recorded as checked, every due step's date moved to tomorrow (written)
//       |
//   --nothing due--> exit 0
//       |
//   --no first load--> waits, exit 0
//       |
//   rescan -> larger run -> link check (each due one; state written after each: "ok", or
//       |            |     "unvollständig" naming the session pages it left unread)
//       |            \--interrupt--> step "gestoppt" (one not begun stays untouched),
//       |                          state written, process ends with exit 1 as the flows do
//   exit 0, or 1 when a step failed (its date stays tomorrow, when the next check runs it);
//   the result says "Erfolgreich" only when no step failed and none left a session page unread
//       |
//   the command's end recorded (exit code, and the result as reason after a failure or stop)
//
// The project folder (or its data folder) removed or moved while the check runs, found by a step
// that fails or by a write of the state: the check ends there with exit code 1 and says so on
// standard error. It runs no further step and writes nothing more at the removed place, not even
// the state file (the steps after it would only meet an empty folder that the state's write made
// anew, and take it for a project never loaded).
//
// A killed check leaves the state of its last finished step and today's date, and its command
// without an end: the next day's check runs what is still due, the rescan closes the killed run's
// scan runs as "stopped", and the desktop reads the check as "abgebrochen".
#include "scan_manager/scheduled_maintenance.h"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/iso_dates.h"
#include "portal/common/json_writer.h"
#include "portal/common/stop_request.h"
#include "portal/common/text.h"
#include "portal/read/recorded_runs.h"
#include "portal/scan/scan_runs.h"
#include "portal/scan/session_pass.h"
#include "portal/scan/writer_runs.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"
#include "scan_manager/command_line.h"
#include "scan_manager/command_record.h"
#include "scan_manager/rescans.h"
#include "scan_manager/run_log.h"
#include "scan_manager/writer_lock.h"

namespace quorvia::scan {

namespace {

using namespace std::chrono;

// Each step as the desktop's buttons start it: "Nachscan" (the last 8 weeks), "Vollscan"
// (every known past session) and the link check over every recorded URL.
constexpr std::int64_t RESCAN_INTERVAL_DAYS = 3;
constexpr std::int64_t DEEP_INTERVAL_DAYS = 21;
constexpr int LINKS_INTERVAL_MONTHS = 3;
constexpr const char* ALREADY_CHECKED_LINE = "Automatische Wartung: heute bereits geprüft.";

const char* step_key(MaintenanceStep step) {
  switch (step) {
    case MaintenanceStep::rescan: return "rescan";
    case MaintenanceStep::deep: return "deep";
    case MaintenanceStep::links: return "links";
  }
  return "";
}

std::string next_key(MaintenanceStep step) { return std::string("next_") + step_key(step); }

const char* outcome_text(StepOutcome outcome) {
  switch (outcome) {
    case StepOutcome::ok: return "ok";
    case StepOutcome::incomplete: return "unvollständig";
    case StepOutcome::failed: return "fehler";
    case StepOutcome::skipped: return "übersprungen";
    case StepOutcome::stopped: return "gestoppt";
  }
  return "";
}

std::string string_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

MaintenanceState fresh_state(const Date& today) {
  MaintenanceState state;
  for (auto& step : state.steps) step.next = today;
  return state;
}

std::string labels_of(const std::vector<MaintenanceStep>& steps) {
  std::vector<std::string> labels;
  for (MaintenanceStep step : steps) labels.push_back(step_label(step));
  return text::join(labels, ", ");
}

}  // namespace

std::string step_label(MaintenanceStep step) {
  switch (step) {
    case MaintenanceStep::rescan: return "Nachscan";
    case MaintenanceStep::deep: return "größerer Aktualisierungslauf";
    case MaintenanceStep::links: return "Linkprüfung";
  }
  return "";
}

std::string german_date(const Date& date) { return dates::german_date_text(date); }

std::optional<Date> read_german_date(std::string_view text) {
  if (text.size() != 10 || text[2] != '.' || text[5] != '.') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t count) -> std::optional<std::int64_t> {
    std::int64_t value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto day = number(0, 2), month = number(3, 2), year = number(6, 4);
  if (!day || !month || !year) return std::nullopt;
  return dates::make_date(*year, *month, *day);
}

Date add_months_clamped(const Date& date, int months) {
  const year_month shifted = year_month(date.year(), date.month()) + std::chrono::months(months);
  const day last = year_month_day_last(shifted.year(), month_day_last(shifted.month())).day();
  return Date(shifted.year(), shifted.month(), date.day() > last ? last : date.day());
}

Date next_due_after(MaintenanceStep step, const Date& day) {
  switch (step) {
    case MaintenanceStep::rescan: return dates::add_days(day, RESCAN_INTERVAL_DAYS);
    case MaintenanceStep::deep: return dates::add_days(day, DEEP_INTERVAL_DAYS);
    case MaintenanceStep::links: return add_months_clamped(day, LINKS_INTERVAL_MONTHS);
  }
  return day;
}

ReadState parse_maintenance_state(std::string_view text, const Date& today) {
  ReadState read;
  read.existed = true;
  read.state = fresh_state(today);
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) {
    read.unreadable = "kein gültiges JSON";
    return read;
  }
  if (!json.is_object()) {
    read.unreadable = "kein JSON-Objekt";
    return read;
  }
  MaintenanceState state;
  for (MaintenanceStep step : MAINTENANCE_STEPS) {
    const std::string key = next_key(step);
    const std::string value = string_field(json, key.c_str());
    const auto date = read_german_date(value);
    if (!date) {
      read.unreadable = key + " ist kein Datum (TT.MM.JJJJ)";
      return read;
    }
    StepRecord& record = state.step(step);
    record.next = *date;
    auto steps = json.find("steps");
    if (steps != json.end() && steps->is_object()) {
      auto own = steps->find(step_key(step));
      if (own != steps->end() && own->is_object()) {
        record.last_run_at = string_field(*own, "last_run_at");
        record.result = string_field(*own, "result");
        record.detail = string_field(*own, "detail");
      }
    }
  }
  // A check date that is no date only means that no check is known.
  state.last_check_date = dates::read_iso_date(string_field(json, "last_check_date"));
  state.last_check_at = string_field(json, "last_check_at");
  state.last_result = string_field(json, "last_result");
  read.state = std::move(state);
  return read;
}

ReadState read_maintenance_state(const std::filesystem::path& file, const Date& today) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {fresh_state(today), false, {}};
  std::string content;
  try {
    content = files::read_record(file);
  } catch (const std::exception& error) {
    return {fresh_state(today), true, failure_text(error)};
  }
  return parse_maintenance_state(content, today);
}

std::string maintenance_state_json(const MaintenanceState& state) {
  nlohmann::ordered_json json;
  for (MaintenanceStep step : MAINTENANCE_STEPS) json[next_key(step)] = german_date(state.step(step).next);
  json["last_check_date"] = state.last_check_date ? dates::iso_date_text(*state.last_check_date) : "";
  json["last_check_at"] = state.last_check_at;
  json["last_result"] = state.last_result;
  nlohmann::ordered_json steps = nlohmann::ordered_json::object();
  for (MaintenanceStep step : MAINTENANCE_STEPS) {
    const StepRecord& record = state.step(step);
    nlohmann::ordered_json own;
    own["last_run_at"] = record.last_run_at;
    own["result"] = record.result;
    own["detail"] = record.detail;
    steps[step_key(step)] = std::move(own);
  }
  json["steps"] = std::move(steps);
  return text::dump_json(json);
}

std::filesystem::path maintenance_state_path() { return portal::DATA_DIR() / SCHEDULED_MAINTENANCE_STATE_NAME; }

void write_maintenance_state(const std::filesystem::path& file, const MaintenanceState& state) {
  portal::make_folder_in_project(portal::ROOT(), file.parent_path());
  files::atomic_write(file, maintenance_state_json(state));
}

MaintenanceDecision decide_maintenance(const MaintenanceState& state, const Date& today) {
  MaintenanceDecision decision;
  if (state.last_check_date && *state.last_check_date == today) {
    decision.already_checked = true;
    return decision;
  }
  for (MaintenanceStep step : MAINTENANCE_STEPS)
    if (state.step(step).next <= today) decision.due.push_back(step);
  return decision;
}

void record_check_start(MaintenanceState& state, const Date& today, const std::string& at, const std::string& note) {
  // The check acts once a day: a step due today or before that does not succeed today (it fails,
  // is stopped or skipped, or waits for the first load) is next tried by tomorrow's check, and its
  // date says so; one that succeeds moves on from today (record_step).
  const Date tomorrow = dates::add_days(today, 1);
  for (StepRecord& step : state.steps)
    if (step.next < tomorrow) step.next = tomorrow;
  state.last_check_date = today;
  state.last_check_at = at;
  state.last_result = note;
}

void record_step(MaintenanceState& state, MaintenanceStep step, StepOutcome outcome, const Date& today,
                 const std::string& at, const std::string& detail) {
  StepRecord& record = state.step(step);
  if (outcome == StepOutcome::ok || outcome == StepOutcome::incomplete) record.next = next_due_after(step, today);
  record.last_run_at = at;
  record.result = outcome_text(outcome);
  record.detail = detail;
}

void record_lock_skip(MaintenanceState& state, const std::vector<MaintenanceStep>& due, const Date& today,
                      const std::string& at, const std::string& refusal) {
  record_check_start(state, today, at, "Übersprungen: " + refusal);
  for (MaintenanceStep step : due) record_step(state, step, StepOutcome::skipped, today, at, refusal);
}

std::string next_dates_line(const MaintenanceState& state) {
  return next_maintenance_sentence(german_date(state.step(MaintenanceStep::rescan).next),
                                   german_date(state.step(MaintenanceStep::deep).next),
                                   german_date(state.step(MaintenanceStep::links).next));
}

MaintenanceState initial_maintenance_state(const RecordedRuns& runs, const Date& today) {
  MaintenanceState state = fresh_state(today);
  auto after = [&](MaintenanceStep step, const std::optional<Date>& last) {
    if (!last) return;
    const Date next = next_due_after(step, *last);
    if (next > today) state.step(step).next = next;
  };
  after(MaintenanceStep::deep, runs.complete_load);
  after(MaintenanceStep::links, runs.link_check);
  return state;
}

namespace {

// The daily check after the state was read and found not yet checked today.
class DailyCheck {
 public:
  DailyCheck(std::filesystem::path root, const Date& today, ReadState read)
      : root_(std::move(root)), today_(today), file_(maintenance_state_path()), read_(std::move(read)) {}

  // A failure outside the steps (the lock file, the database, the state file) ends the check;
  // the state tells it where it can still be written.
  int run() {
    try {
      const int code = run_check();
      if (record_) record_->end(code, code == 0 ? std::string() : read_.state.last_result);
      return code;
    } catch (const files::FolderGone& gone) {
      return end_gone(gone);
    } catch (const ExitRequest& request) {
      if (record_) record_->end(request.code(), read_.state.last_result);
      throw;
    } catch (...) {
      const std::string reason = failure_text(std::current_exception());
      if (record_) record_->end(EXIT_FAILED, reason);
      try {
        read_.state.last_result = "Fehler: " + reason;
        save();
      } catch (...) {
        // The state file itself may be what failed; the report below still goes to the log.
      }
      throw;
    }
  }

 private:
  int run_check() {
    MaintenanceState& state = read_.state;
    std::cout << APP_TITLE << ": Automatische Wartung startet in " << root_.string() << std::endl;
    if (!read_.unreadable.empty())
      std::cout << "Der Zustand der automatischen Wartung " << file_.string() << " war nicht lesbar ("
                << read_.unreadable << ") und wird aus den erfassten Läufen der Datenbank neu angelegt." << std::endl;
    else if (!read_.existed)
      std::cout << "Noch kein Zustand der automatischen Wartung vorhanden; er wird aus den erfassten Läufen der "
                   "Datenbank angelegt."
                << std::endl;

    std::optional<ProjectWriterLock> lock;
    try {
      lock.emplace(root_, SCHEDULED_MAINTENANCE_COMMAND);
    } catch (const ScanAlreadyRunningError& refused) {
      return skip_under_lock(refused);
    }
    if (std::filesystem::exists(portal::DB_PATH()))
      if (const std::int64_t closed = close_dead_runs(); closed > 0)
        std::cout << stale_runs_closed_line(closed) << std::endl;
    // The check is a run of its own from here on: whether it reached its end is recorded beside
    // the scan runs of its steps (a refusal by the lock was none).
    record_.emplace(SCHEDULED_MAINTENANCE_COMMAND);
    const ProjectRecord project = read_project();
    if (!read_.existed || !read_.unreadable.empty()) state = initial_maintenance_state(project.runs, today_);

    const std::vector<MaintenanceStep> due = decide_maintenance(state, today_).due;
    record_check_start(state, today_, portal::now_iso(),
                       "Prüfung begonnen; fällig: " + (due.empty() ? std::string("nichts") : labels_of(due)) + ".");
    save();
    if (due.empty()) {
      std::cout << "Heute ist kein Schritt fällig." << std::endl;
      return finish("Nichts fällig.", 0);
    }
    if (!project.first_load) {
      std::cout << "Fällig wäre: " << labels_of(due) << "." << std::endl;
      return finish("Wartet auf den Erstabruf: Die automatische Wartung beginnt, sobald ein Erstabruf erfolgreich "
                    "beendet ist.",
                    0);
    }
    std::cout << "Fällig: " << labels_of(due) << "." << std::endl;

    std::vector<std::string> succeeded, failed;
    bool left_unread = false;
    for (MaintenanceStep step : due) {
      const std::string label = step_label(step);
      if (portal::stop_requested()) {
        // Asked to stop while the step before ended: this one has not begun and stays due.
        std::cerr << portal::interrupted_text() << std::endl;
        finish("Gestoppt vor " + label + ": " + portal::interrupted_text(), EXIT_FAILED);
        throw ExitRequest(EXIT_FAILED);
      }
      std::string detail;
      const std::vector<std::int64_t> runs_before = own_scan_runs();
      try {
        std::cout << "Automatische Wartung: " << label << " startet." << std::endl;
        detail = run_step(step);
      } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        const std::string reason = failure_reason(failure);
        const std::string failed_line =
            "Automatische Wartung: " + label + " fehlgeschlagen: " + text::as_sentence(reason);
        // The step found the project gone (its flow reports that in its own words): nothing more
        // is run or written there.
        if (portal::project_folder_state(root_) == portal::ProjectFolderState::Vanished) {
          std::cout << failed_line << std::endl;
          throw files::FolderGone(portal::gone_project_folder(root_));
        }
        if (portal::stop_requested()) {
          record_step(state, step, StepOutcome::stopped, today_, portal::now_iso(), reason);
          finish("Gestoppt während " + label + ": " + reason, EXIT_FAILED);
          throw ExitRequest(EXIT_FAILED);
        }
        record_step(state, step, StepOutcome::failed, today_, portal::now_iso(), reason);
        save();
        failed.push_back(label + " (" + reason + ")");
        std::cout << failed_line << " Der Schritt wird bei der nächsten täglichen Prüfung wiederholt." << std::endl;
        continue;
      }
      // A step that left session pages unread did its work, but is no success: its detail names
      // them (its pre-scan's too, which the note of its own scan run does not).
      std::vector<std::int64_t> step_runs = own_scan_runs();
      std::erase_if(step_runs, [&runs_before](std::int64_t id) {
        return std::find(runs_before.begin(), runs_before.end(), id) != runs_before.end();
      });
      const std::vector<portal::UnreadSession> unread = sessions_left_unread(step_runs);
      const bool incomplete = !unread.empty();
      if (incomplete) detail = portal::note_without_unread(detail) + "; " + unread_sessions_text(unread);
      left_unread = left_unread || incomplete;
      record_step(state, step, incomplete ? StepOutcome::incomplete : StepOutcome::ok, today_, portal::now_iso(),
                  detail);
      save();
      succeeded.push_back(label);
      std::cout << "Automatische Wartung: " << label << (incomplete ? " beendet (" : " erfolgreich (") << detail
                << ")." << std::endl;
    }
    // Sessions any step left unread (a failed one's too) are named in the check's result, which then
    // calls nothing a success.
    const std::vector<portal::UnreadSession> unread =
        left_unread || !failed.empty() ? sessions_left_unread(own_scan_runs()) : std::vector<portal::UnreadSession>{};
    std::string unread_clause;
    if (!unread.empty())
      unread_clause = "; " + unread_sessions_text(unread) + "; " + portal::retried_later_clause(unread);
    if (failed.empty())
      return finish((unread.empty() ? "Erfolgreich: " : "Beendet: ") + text::join(succeeded, ", ") + unread_clause +
                        ".",
                    0);
    std::string result = "Fehlgeschlagen: " + text::join(failed, "; ");
    if (!succeeded.empty()) result += (unread.empty() ? "; erfolgreich: " : "; beendet: ") + text::join(succeeded, ", ");
    return finish(result + unread_clause + ".", EXIT_FAILED);
  }

  void save() { write_maintenance_state(file_, read_.state); }

  // The project went away while the check ran: it ends here and says so; its state stays unwritten
  // (the state file went with the project, and writing it would begin the project anew).
  int end_gone(const files::FolderGone& gone) {
    const std::string line = "Automatische Wartung abgebrochen: " + std::string(gone.what()) +
                             " Die übrigen Schritte entfallen; dort wird nichts geschrieben, auch nicht der Zustand "
                             "der automatischen Wartung.";
    std::cerr << APP_TITLE << ": " << line << std::endl;
    if (record_) record_->end(EXIT_FAILED, line);
    return EXIT_FAILED;
  }

  int finish(const std::string& result, int code) {
    read_.state.last_result = result;
    save();
    std::cout << next_dates_line(read_.state) << std::endl;
    std::cout << "Automatische Wartung beendet: " << result << std::endl;
    return code;
  }

  // Another writing run holds the lock: today is checked, what is due stays due.
  int skip_under_lock(const ScanAlreadyRunningError& refused) {
    // The holder is a check of its own kind that began on an earlier day and still runs (a
    // larger run past midnight): that check owns the state file and writes it when it ends, and
    // the next hourly start after it takes today's check. Nothing is recorded here.
    if (refused.holder_action() == SCHEDULED_MAINTENANCE_COMMAND) {
      std::cout << "Automatische Wartung: Die Prüfung eines früheren Tages läuft noch; diese Prüfung entfällt."
                << std::endl;
      return 0;
    }
    // A check that began meanwhile in another process (a second start of the hour) owns the day.
    ReadState fresh = read_maintenance_state(file_, today_);
    if (fresh.unreadable.empty() && fresh.existed) {
      if (decide_maintenance(fresh.state, today_).already_checked) {
        std::cout << ALREADY_CHECKED_LINE << std::endl;
        return 0;
      }
      read_.state = std::move(fresh.state);
    } else {
      // The first check's dates come from the database here too, or tomorrow's check would
      // take every step for due. The holder may keep the database busy past the wait: then
      // every step stays due, as before any check.
      try {
        read_.state = initial_maintenance_state(read_project().runs, today_);
      } catch (const portal::DatabaseError& busy) {
        std::cout << "Die erfassten Läufe konnten nicht gelesen werden (" << failure_text(busy)
                  << "); alle Schritte bleiben fällig." << std::endl;
      }
    }
    // The sentence the desktop's dashboard says, with the holder's German name and local start
    // (the lock file's record is no text for the log a user reads, nor for the desktop's box).
    const std::string refusal = writer_lock_refusal_sentence(refused.holder_action(), refused.holder_started_at());
    std::cerr << APP_TITLE << ": " << refusal << std::endl;
    const std::vector<MaintenanceStep> due = decide_maintenance(read_.state, today_).due;
    record_lock_skip(read_.state, due, today_, portal::now_iso(), refusal);
    save();
    std::cout << "Automatische Wartung übersprungen: Ein anderer schreibender Lauf hält die Projektsperre. "
                 "Fällige Schritte bleiben fällig; nächster Versuch bei der täglichen Prüfung morgen."
              << std::endl;
    std::cout << next_dates_line(read_.state) << std::endl;
    return EXIT_LOCKED;
  }

  // What the database says of the project: whether a first load ended ok (the desktop's own
  // daily pre-scan waits for one the same way: before it, a rescan would only fill an empty
  // project by halves) and when the runs that the larger run and the link check repeat last
  // ended ok. The runs that loaded every session are the first load's and the deep scan's (their
  // modes); a rescan of every known session is not among them, since its row cannot be told
  // from an 8-week rescan's once it ended (both end with the same note), so after one the larger
  // run may come earlier than needed, never later.
  struct ProjectRecord {
    bool first_load = false;
    RecordedRuns runs;
  };
  ProjectRecord read_project() {
    ProjectRecord record;
    if (!std::filesystem::exists(portal::DB_PATH())) return record;
    // The desktop's read-only wait: a 1 s status wait that a busy desktop outlasts would cost
    // the whole day's check.
    portal::Connection con = portal::connect_readonly(30.0);
    record.first_load = portal::has_successful_first_load(con);
    auto day = [&](const std::vector<std::string>& modes) -> std::optional<Date> {
      const auto at = portal::newest_ok_run_at(con, modes);
      return at ? parse_iso_date(*at) : std::nullopt;
    };
    record.runs.complete_load = day(portal::FIRST_LOAD_RUN_MODES);
    record.runs.link_check = day({"check-links"});
    con.close();
    return record;
  }

  // The German reason of a failed step: what its flow reported, else the failure's text.
  static std::string failure_reason(std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const ReportedFailure& reported) {
      if (!reported.report().empty()) return reported.report();
    } catch (...) {
    }
    FailureReport report = describe_failure(failure);
    if (report.message.empty()) report.message = "Abbruch mit Exit-Code " + std::to_string(report.code) + ".";
    std::cerr << report.message << std::endl;
    return report.message;
  }

  ManagerArgs rescan_args(const std::string& scope) const {
    ManagerArgs args;
    args.command = "rescan";
    args.project_root = root_.string();
    args.scope = scope;
    args.days = RESCAN_LOOKBACK_DAYS;
    args.limit = 0;
    args.delay = DEFAULT_DELAY;
    args.quiet = true;
    args.automatic = true;
    // No download options: the stored storage policy decides, as for the desktop's daily pre-scan.
    return args;
  }

  std::string run_step(MaintenanceStep step) {
    switch (step) {
      case MaintenanceStep::rescan:
        managed_rescan(rescan_args("recent"));
        return latest_run_note("managed-rescan");
      case MaintenanceStep::deep:
        managed_rescan(rescan_args("all"));
        return latest_run_note("managed-rescan");
      case MaintenanceStep::links:
        return check_all_links();
    }
    return {};
  }

  // Every recorded URL once, most doubtful first (the checker's own order).
  std::string check_all_links() {
    portal::Connection con = connect();
    const std::int64_t urls = table_count(con, "url_checks");
    con.close();
    if (urls == 0) return "keine erfassten Links zu prüfen";
    run_portal({"check-links", "--limit", number_arg(urls), "--polite-delay", number_arg(DEFAULT_DELAY),
                "--progress-every", "100", "--quiet"});
    return std::to_string(urls) + " Links geprüft";
  }

  static std::string latest_run_note(const std::string& mode) {
    portal::Connection con = connect();
    const auto row = con.query_one("SELECT COALESCE(note, '') FROM scrape_runs WHERE mode = ? ORDER BY id DESC LIMIT 1",
                                   {mode});
    con.close();
    return row ? row->str_at(0) : std::string();
  }

  std::filesystem::path root_;
  Date today_;
  std::filesystem::path file_;
  ReadState read_;
  std::optional<CommandRecord> record_;
};

}  // namespace

int managed_scheduled_maintenance(const ManagerArgs& args) {
  // The entry of a deleted project, or of one on a disk that is not mounted, runs every hour:
  // making the folder would put an empty project there (on the mount point), so the check
  // writes nothing and says why to whoever reads its output.
  std::filesystem::path root;
  try {
    root = configure_project_root(args.project_root, portal::ProjectStart::Existing);
  } catch (const portal::ProjectFolderMissing&) {
    std::cerr << APP_TITLE << ": Der Projektordner " << portal::ROOT().string()
              << " wurde nicht gefunden; die automatische Wartung legt ihn nicht an und schreibt nichts. "
                 "Ist er gelöscht, verschoben oder sein Laufwerk nicht eingehängt?"
              << std::endl;
    return EXIT_FAILED;
  }
  const Date today = today_date();
  ReadState read = read_maintenance_state(maintenance_state_path(), today);
  // Checked today already: the hourly start leaves no trace, not even in the log.
  if (decide_maintenance(read.state, today).already_checked) {
    std::cout << ALREADY_CHECKED_LINE << std::endl;
    return 0;
  }
  RunLog log(portal::LOG_DIR() / SCHEDULED_MAINTENANCE_LOG_NAME);
  try {
    return DailyCheck(root, today, std::move(read)).run();
  } catch (...) {
    // Reported while the log is open, so the log keeps it too.
    const FailureReport report = describe_failure(std::current_exception());
    if (!report.message.empty()) std::cerr << report.message << std::endl;
    return report.code;
  }
}

}  // namespace quorvia::scan
