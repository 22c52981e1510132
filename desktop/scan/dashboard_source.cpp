// The dashboard's sources: the state file as the scan runner wrote it, and the runs the database
// recorded. The state file is read whole and every field is checked for its type, since another
// window or an older version wrote it; the runs are read through the read layer on the job's own
// connection.
#include "desktop/scan/dashboard_source.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>

#include "desktop/project.h"
#include "portal/common/files.h"
#include "portal/common/json_writer.h"
#include "portal/common/text.h"
#include "portal/common/iso_dates.h"
#include "portal/read/changes.h"
#include "portal/read/recorded_runs.h"
#include "portal/scan/manager_runs.h"
#include "portal/scan/scan_runs.h"
#include "portal/scan/writer_runs.h"
#include "portal/scan/session_pass.h"
#include "portal/store/db.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

// The German name of a scan-manager command as typed (writer_runs.h).
std::string writer_run_label(const std::string& command) {
  const std::optional<scan::WriterRunName> name = scan::writer_run_name(command);
  return name ? name->label : command;
}

}  // namespace

fs::path scan_progress_path(const fs::path& root) {
  return portal::project_paths(root).DATA_DIR / "scan_progress.json";
}

std::optional<SavedDashboard> read_saved_dashboard(const fs::path& root) {
  nlohmann::json state;
  try {
    state = nlohmann::json::parse(files::read_record(scan_progress_path(root)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!state.is_object()) return std::nullopt;
  SavedDashboard saved;
  if (auto it = state.find("percent"); it != state.end()) {
    if (it->is_number()) saved.percent = it->get<double>();
    else if (it->is_string()) saved.percent = text::parse_double(it->get<std::string>()).value_or(0.0);
  }
  if (!std::isfinite(saved.percent)) saved.percent = 0.0;
  auto text_of = [&state](const char* key) -> std::optional<std::string> {
    auto it = state.find(key);
    if (it == state.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  saved.summary = text_of("summary");
  if (saved.summary && saved.summary->empty()) saved.summary.reset();
  saved.detail = text_of("detail");
  if (saved.detail && saved.detail->empty()) saved.detail.reset();
  saved.status = text_of("status").value_or("");
  saved.run.label = text_of("label").value_or("");
  saved.run.started_at = text_of("started_at").value_or("");
  if (auto it = state.find("pid"); it != state.end() && it->is_number_integer()) saved.run.pid = it->get<std::int64_t>();
  saved.run.log = text_of("log").value_or("");
  saved.run.token = text_of("run_token").value_or("");
  saved.run.updated_at = text_of("updated_at").value_or("");
  saved.ended_at = text_of("ended_at").value_or("");
  return saved;
}

std::string SavedDashboard::run_end() const {
  if (status.empty() || status == "running") return {};
  return ended_at.empty() ? run.updated_at : ended_at;
}

void write_saved_dashboard(const fs::path& root, const SavedDashboard& saved) {
  nlohmann::ordered_json state;
  state["status"] = saved.status;
  state["label"] = saved.run.label;
  state["percent"] = saved.percent;
  state["summary"] = saved.summary.value_or("");
  state["detail"] = saved.detail.value_or("");
  state["updated_at"] = portal::now_iso();
  if (saved.status == "running") {
    if (!saved.run.started_at.empty()) state["started_at"] = saved.run.started_at;
    if (saved.run.pid != 0) state["pid"] = saved.run.pid;
    if (!saved.run.log.empty()) state["log"] = saved.run.log;
    if (!saved.run.token.empty()) state["run_token"] = saved.run.token;
  } else {
    if (!saved.ended_at.empty()) state["ended_at"] = saved.ended_at;
    // Which scan runs were the ended run's own, where the database could not record its end.
    if (!saved.run.token.empty()) state["run_token"] = saved.run.token;
  }
  try {
    const fs::path path = scan_progress_path(root);
    portal::make_project_folder(root, path.parent_path());
    files::atomic_write(path, text::dump_json(state) + "\n");
  } catch (const std::exception&) {
    // The dashboard is shown either way; a state file that cannot be written is only missed
    // at the next start.
  }
}

namespace {

// The runs begun since a run's start up to and including the first that did not end "ok": its
// own, when nothing better tells which are.
std::vector<portal::RecordedRun> up_to_first_failure(std::vector<portal::RecordedRun> runs) {
  auto failed = std::find_if(runs.begin(), runs.end(), [](const auto& run) { return run.status != "ok"; });
  if (failed != runs.end()) runs.erase(std::next(failed), runs.end());
  return runs;
}

// The result of runs that ended well: the note of the first that is no pre-scan (the first one
// when all are), without the unread sessions the dashboard names beside it.
std::string ok_result(const std::vector<portal::RecordedRun>& runs) {
  if (runs.empty()) return {};
  auto own = std::find_if(runs.begin(), runs.end(), [](const auto& scan) { return scan.mode != "prescan"; });
  return portal::note_without_unread((own == runs.end() ? runs.front() : *own).note);
}

// How the process of `command` (none when it recorded none) with its scan runs `runs` ended.
StoredEnd process_end(portal::Connection& con, const std::vector<portal::RecordedRun>& runs,
                      const std::optional<portal::RecordedCommand>& command) {
  StoredEnd end;
  if (runs.empty() && !command) return end;
  end.recorded = true;
  for (const auto& own : runs) end.run_ids.push_back(own.id);
  end.started_at = command ? command->started_at : runs.front().started_at;
  const portal::RecordedRun* newest = runs.empty() ? nullptr : &runs.back();
  if (command && command->ended()) {
    end.status = command->status;
    end.finished_at = command->finished_at;
    if (end.status == "ok") end.result = ok_result(runs);
    else if (end.status == "error") end.result = newest && newest->status == "error" ? newest->note : command->reason;
  } else if (command) {
    // Its process never recorded the end: at work, or killed on the way, whatever its scan runs
    // say (a rescan killed in its analyses, a deep scan between two steps).
    end.status = "running";
    end.left_behind = portal::manager_runs_at_work(con, {command->id}).states.front() == portal::MarkState::gone;
    // A scan run of a killed process that ended "stopped" was closed by another as left behind.
    if (end.left_behind && newest && newest->status == "stopped") {
      end.closed_as_stale = true;
      end.finished_at = newest->finished_at;
    }
  } else {
    end.status = newest->status;
    end.finished_at = newest->finished_at;
    if (end.status == "running") {
      const auto dead = portal::dead_running_runs(con);
      end.left_behind = std::find(dead.begin(), dead.end(), newest->id) != dead.end();
    } else if (end.status == "ok") {
      end.result = ok_result(runs);
    } else if (end.status == "error") {
      end.result = newest->note;
    } else if (end.status == "stopped") {
      end.closed_as_stale = portal::closed_as_left_behind(newest->note);
    }
  }
  end.unread = portal::unread_sessions_of_runs(con, end.run_ids);
  return end;
}

}  // namespace

StoredEnd read_stored_end(const Project& project, const StoredRun& run) {
  std::error_code ec;
  // A run that ended before the database was made recorded nothing.
  if (!fs::exists(project.db_path, ec)) return {};
  auto con = connect_readonly(project);
  const std::vector<portal::RecordedRun> runs =
      run.token.empty() ? up_to_first_failure(portal::runs_begun_since(*con, run.started_at))
                        : portal::runs_of_token(*con, run.token, run.started_at);
  return process_end(*con, runs, portal::command_of_token(*con, run.token, run.started_at));
}

std::string unread_end_status(std::size_t unread) {
  return "beendet, " + portal::sessions_count_text(unread) + " nicht lesbar";
}

std::string unread_end_detail(const std::vector<std::int64_t>& unread, const std::vector<portal::UnreadSession>& rows) {
  if (unread.empty()) return {};
  std::vector<std::string> ids;
  for (std::int64_t id : unread) ids.push_back(std::to_string(id));
  return " | Nicht lesbar: Sitzung " + text::join(ids, ", ") + "; " + portal::retried_later_clause(rows);
}

std::vector<std::int64_t> unread_ids(const std::vector<portal::UnreadSession>& rows) {
  std::vector<std::int64_t> ids;
  for (const portal::UnreadSession& row : rows) ids.push_back(row.session_id);
  return ids;
}

std::optional<std::string> run_end_beyond_its_status(portal::Connection& con, std::int64_t run_id,
                                                     const std::optional<SavedDashboard>& saved) {
  const std::optional<portal::RecordedRun> run = portal::recorded_run_by_id(con, run_id);
  if (!run) return std::nullopt;
  const std::optional<portal::RecordedCommand> command = portal::command_of_token(con, run->token);
  const StoredEnd end = process_end(con, {*run}, command);
  if (end.status == "running" && end.left_behind) {
    const bool window_saw_it_fail = saved && !run->token.empty() && saved->run.token == run->token &&
                                    text::starts_with(saved->status, FAILED_STATUS);
    return window_saw_it_fail ? "error" : "abgebrochen";
  }
  if (run->status == "running" && command && command->ended()) return end.status;
  return std::nullopt;
}

std::string stored_end_status(const StoredEnd& end) {
  if (!end.recorded) return "beendet (Ergebnis nicht erfasst)";
  if (end.status == "ok") return end.unread.empty() ? "erfolgreich beendet" : unread_end_status(end.unread.size());
  if (end.status == "error") return std::string(FAILED_STATUS);
  return "abgebrochen";  // "stopped", or no end recorded and nobody working on it
}

std::optional<RecordedEnd> newest_recorded_end(const Project& project, const std::string& ended_after) {
  std::error_code ec;
  if (!fs::exists(project.db_path, ec)) return std::nullopt;
  auto con = connect_readonly(project);
  // The processes still at work (or that cannot be told from such) have not ended: their scan
  // runs that ended are steps of a run that goes on.
  const std::vector<portal::RecordedCommand> unended = portal::unended_commands(*con);
  std::vector<std::int64_t> ids;
  for (const auto& command : unended) ids.push_back(command.id);
  const portal::MarkProbe marks = portal::manager_runs_at_work(*con, ids);
  std::vector<std::string> at_work;
  for (std::size_t i = 0; i < unended.size(); ++i)
    if (marks.states[i] != portal::MarkState::gone) at_work.push_back(unended[i].token);
  const std::optional<portal::RecordedRun> run = portal::newest_ended_run(*con, ended_after, at_work, true);
  const std::optional<portal::RecordedCommand> command = portal::newest_ended_command(*con, ended_after);
  if (!run && !command) return std::nullopt;
  const auto moment = [](const std::string& stamp) { return dates::read_iso_time(stamp); };
  RecordedEnd recorded;
  if (command && (!run || moment(command->finished_at) >= moment(run->finished_at))) {
    recorded.label = writer_run_label(command->command);
    recorded.end = process_end(*con, portal::runs_of_token(*con, command->token, {}), command);
    return recorded;
  }
  // A process that recorded no end of its command: a killed one's whole, else the run alone.
  const std::optional<portal::RecordedCommand> killed = portal::command_of_token(*con, run->token);
  recorded.label = killed ? writer_run_label(killed->command) : portal::run_mode_label(run->mode);
  recorded.end = process_end(
      *con, run->token.empty() ? std::vector<portal::RecordedRun>{*run} : portal::runs_of_token(*con, run->token, {}),
      killed);
  return recorded;
}

}  // namespace quorvia::desktop
