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
#include "portal/read/changes.h"
#include "portal/read/recorded_runs.h"
#include "portal/scan/scan_runs.h"
#include "portal/scan/session_pass.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

std::optional<SavedDashboard> read_saved_dashboard(const fs::path& root) {
  nlohmann::json state;
  try {
    state = nlohmann::json::parse(files::read_record(root / "data" / "scan_progress.json"));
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

void write_saved_dashboard(const fs::path& path, const SavedDashboard& saved) {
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
  } else if (!saved.ended_at.empty()) {
    state["ended_at"] = saved.ended_at;
  }
  try {
    fs::create_directories(path.parent_path());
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

// The sessions one of `run_ids` could not read that no later run stored.
std::vector<std::int64_t> still_unread(portal::Connection& con, const std::vector<std::int64_t>& run_ids) {
  std::vector<std::int64_t> ids;
  for (const portal::UnreadSession& session : portal::unread_sessions_of_runs(con, run_ids))
    ids.push_back(session.session_id);
  return ids;
}

}  // namespace

StoredEnd read_stored_end(const Project& project, const StoredRun& run) {
  StoredEnd end;
  std::error_code ec;
  // A run that ended before the database was made recorded nothing.
  if (!fs::exists(project.db_path, ec)) return end;
  auto con = connect_readonly(project);
  const std::vector<portal::RecordedRun> runs =
      run.token.empty() ? up_to_first_failure(portal::runs_begun_since(*con, run.started_at))
                        : portal::runs_of_token(*con, run.token, run.started_at);
  if (runs.empty()) return end;
  const portal::RecordedRun& newest = runs.back();
  end.recorded = true;
  end.status = newest.status;
  end.started_at = runs.front().started_at;
  end.finished_at = newest.finished_at;
  for (const auto& own : runs) end.run_ids.push_back(own.id);
  if (end.status == "running") {
    const auto dead = portal::dead_running_runs(*con);
    end.left_behind = std::find(dead.begin(), dead.end(), newest.id) != dead.end();
  } else if (end.status == "ok") {
    auto own = std::find_if(runs.begin(), runs.end(), [](const auto& scan) { return scan.mode != "prescan"; });
    end.result = portal::note_without_unread((own == runs.end() ? runs.front() : *own).note);
  } else if (end.status == "error") {
    end.result = newest.note;
  }
  end.unread = still_unread(*con, end.run_ids);
  return end;
}

std::string unread_end_status(std::size_t unread) {
  return "beendet, " + portal::sessions_count_text(unread) + " nicht lesbar";
}

std::string unread_end_detail(const std::vector<std::int64_t>& unread) {
  if (unread.empty()) return {};
  std::vector<std::string> ids;
  for (std::int64_t id : unread) ids.push_back(std::to_string(id));
  return " | Nicht lesbar: Sitzung " + text::join(ids, ", ") + "; " + std::string(portal::retried_later_clause());
}

std::string stored_end_status(const StoredEnd& end) {
  if (!end.recorded) return "beendet (Ergebnis nicht erfasst)";
  if (end.status == "ok") return end.unread.empty() ? "erfolgreich beendet" : unread_end_status(end.unread.size());
  if (end.status == "error") return "mit Fehler beendet";
  return "abgebrochen";  // "stopped", or "running" with nobody working on it
}

std::optional<RecordedEnd> newest_recorded_end(const Project& project, const std::string& ended_after) {
  std::error_code ec;
  if (!fs::exists(project.db_path, ec)) return std::nullopt;
  auto con = connect_readonly(project);
  const std::optional<portal::RecordedRun> run = portal::newest_ended_run(*con, ended_after);
  if (!run) return std::nullopt;
  RecordedEnd recorded;
  recorded.label = portal::run_mode_label(run->mode);
  recorded.end.recorded = true;
  recorded.end.status = run->status;
  recorded.end.started_at = run->started_at;
  recorded.end.finished_at = run->finished_at;
  recorded.end.run_ids = {run->id};
  if (run->status == "ok") recorded.end.result = portal::note_without_unread(run->note);
  if (run->status == "error") recorded.end.result = run->note;
  recorded.end.unread = still_unread(*con, recorded.end.run_ids);
  return recorded;
}

}  // namespace quorvia::desktop
