// The scan-run rows, the refusal of maintenance during a data run, and the frame that
// every scan command runs in. The frame
// guards everything after begin_run, so no failure can leave a run "running" behind a
// live process; the run marks tell the runs that a killed process left behind.
#include "portal/scan/scan_runs.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <random>

#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/failure_text.h"
#include "portal/common/stop_request.h"
#include "portal/common/text.h"
#include "portal/scan/manager_runs.h"
#include "portal/scan/run_marks.h"
#include "portal/scan/writer_runs.h"
#include "portal/setup/database.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

const std::vector<std::string> ACTIVE_DATA_RUN_MODES = {
    "scrape", "seed-scan", "prescan", "rescan", "crawl-public", "crawl-people-memberships",
    "crawl-historical-memberships", "check-links",
};

const std::vector<std::string> FIRST_LOAD_RUN_MODES = {"seed-scan", "scrape"};

// --- run marks ---
//
// A run that its process is working on holds its mark (run_marks.h) at the offset of its id, taken
// before the row is committed, so no other process ever sees a live run without its mark.

namespace {

// A mark that cannot be taken leaves the run unmarked, and the run goes on; it says so, since
// only the file the marks are kept in can be mended by the user.
void hold_run_mark(Connection& con, std::int64_t run_id) {
  const std::string refused = hold_mark(con, run_id);
  if (!refused.empty())
    std::cerr << "Lauf #" << run_id << " läuft ohne Laufmarkierung: " << refused << std::endl;
}

// The token of the window run this process works for (set_run_token); empty for none.
std::string& process_run_token() {
  static std::string token;
  return token;
}

}  // namespace

void set_run_token(std::string token) {
  process_run_token() = std::move(token);
}

const std::string& run_token() { return process_run_token(); }

std::string new_run_token() {
  std::random_device source;  // the system's random source
  std::string token;
  char hex[9];
  for (int word = 0; word < 4; ++word) {
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(source()));
    token += hex;
  }
  return token;
}

std::int64_t begin_run(Connection& con, std::string_view mode, std::string_view note) {
  const std::string& token = process_run_token();
  // Without a token the column is left to its NULL, so a file set up before it existed takes the
  // run as before.
  if (token.empty())
    con.execute("INSERT INTO scrape_runs (started_at, mode, note) VALUES (?, ?, ?)",
                Params{now_iso(), std::string(mode), std::string(note)});
  else
    con.execute("INSERT INTO scrape_runs (started_at, mode, note, run_token) VALUES (?, ?, ?, ?)",
                Params{now_iso(), std::string(mode), std::string(note), token});
  std::int64_t id = con.last_insert_rowid();
  hold_run_mark(con, id);
  try {
    con.commit();
  } catch (...) {
    release_mark(con, id);
    throw;
  }
  // A scan manager whose command began before the database was current records it now, before
  // this run can end: a kill after that end must not read as a command that reached its own.
  begin_awaited_manager_run(con);
  return id;
}

RunningRuns running_runs_by_mark(Connection& con) {
  RunningRuns runs;
  if (!table_exists(con, "scrape_runs")) return runs;
  std::vector<std::int64_t> running;
  for (const Row& row : con.query("SELECT id FROM scrape_runs WHERE status = 'running' ORDER BY id"))
    running.push_back(row.int_at(0));
  if (running.empty()) return runs;
  const MarkProbe probe = probe_marks(con, running);
  runs.unreadable = probe.unreadable;
  for (std::size_t i = 0; i < running.size(); ++i) {
    switch (probe.states[i]) {
      case MarkState::live: runs.live.push_back(running[i]); break;
      case MarkState::gone: runs.gone.push_back(running[i]); break;
      case MarkState::unknown: runs.unknown.push_back(running[i]); break;
    }
  }
  return runs;
}

std::string unreadable_marks_clause(std::int64_t runs) {
  if (runs == 1) return "1 Lauf ohne lesbare Laufmarkierung bleibt offen";
  return std::to_string(runs) + " Läufe ohne lesbare Laufmarkierung bleiben offen";
}

std::vector<std::int64_t> dead_running_runs(Connection& con) { return running_runs_by_mark(con).gone; }

std::int64_t close_dead_runs(Connection& con, std::string_view note) {
  std::int64_t closed = 0;
  for (std::int64_t id : dead_running_runs(con))
    if (finish_run_if_running(con, id, "stopped", note)) ++closed;
  return closed;
}

bool closed_as_left_behind(std::string_view note) { return note.find("als stale geschlossen") != std::string_view::npos; }

namespace {

// The one update of finish_run and finish_run_if_running. A run's process finishes its row
// before it lets go of its mark, so a closer that found the mark free and then finds the row
// no longer "running" met a run that ended by itself between the two looks: its own status
// and note stand.
bool finish_row(Connection& con, std::int64_t run_id, std::string_view status, std::string_view note,
                bool only_running) {
  const std::string condition = only_running ? " WHERE id = ? AND status = 'running'" : " WHERE id = ?";
  std::int64_t changed = 0;
  with_transaction_while_busy(con, [&](Connection& c) {
    changed = note.empty()
                  ? c.execute("UPDATE scrape_runs SET finished_at = ?, status = ?" + condition,
                              Params{now_iso(), std::string(status), static_cast<long long>(run_id)})
                  : c.execute("UPDATE scrape_runs SET finished_at = ?, status = ?, note = ?" + condition,
                              Params{now_iso(), std::string(status), std::string(note), static_cast<long long>(run_id)});
  });
  release_mark(con, run_id);
  return changed > 0;
}

}  // namespace

void finish_run(Connection& con, std::int64_t run_id, std::string_view status, std::string_view note) {
  finish_row(con, run_id, status, note, false);
}

bool finish_run_if_running(Connection& con, std::int64_t run_id, std::string_view status, std::string_view note) {
  return finish_row(con, run_id, status, note, true);
}

bool has_successful_first_load(Connection& con) {
  if (!table_exists(con, "scrape_runs")) return false;
  std::string marks;
  Params params;
  for (const auto& mode : FIRST_LOAD_RUN_MODES) {
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(mode);
  }
  return con.scalar_int("SELECT EXISTS (SELECT 1 FROM scrape_runs WHERE status = 'ok' AND mode IN (" + marks + "))",
                        params)
             .value_or(0) != 0;
}

std::vector<ActiveRun> active_data_runs(Connection& con) {
  std::vector<ActiveRun> runs;
  if (!table_exists(con, "scrape_runs")) return runs;
  std::string marks;
  Params params;
  for (const auto& mode : ACTIVE_DATA_RUN_MODES) {
    marks += marks.empty() ? "?" : ", ?";
    params.emplace_back(mode);
  }
  for (const Row& row : con.query("SELECT id, mode, started_at, note FROM scrape_runs WHERE status = 'running' "
                                  "AND mode IN (" + marks + ") ORDER BY id",
                                  params)) {
    runs.push_back({row.int_or("id"), row.str("mode"), row.str("started_at"), row.str("note")});
  }
  return runs;
}

std::string active_data_run_refusal(std::string_view command_name, const std::vector<ActiveRun>& runs) {
  std::vector<std::string> parts;
  for (const auto& run : runs) {
    parts.push_back("#" + std::to_string(run.id) + " " + run.mode + " seit " + run.started_at);
  }
  return std::string(command_name) + " nicht gestartet: laufender Datenlauf in der Datenbank (" +
         text::join(parts, ", ") +
         "). Wartung erst nach Scan-Ende ausfuehren oder stale Runs vorher bewusst schliessen.";
}

void refuse_if_active_data_run(Connection& con, std::string_view command_name) {
  auto runs = active_data_runs(con);
  if (runs.empty()) return;
  std::string refusal = active_data_run_refusal(command_name, runs);
  // The scan manager closes a run whose process is gone before its maintenance starts, but
  // only where the marks can be read; behind a marks file it cannot read, such a run would keep
  // maintenance out for good, and only the user can mend that file.
  const RunningRuns marks = running_runs_by_mark(con);
  if (!marks.unreadable.empty()) {
    const auto unreadable = std::count_if(runs.begin(), runs.end(), [&marks](const ActiveRun& run) {
      return std::find(marks.unknown.begin(), marks.unknown.end(), run.id) != marks.unknown.end();
    });
    if (unreadable > 0)
      refusal += " " + unreadable_marks_clause(unreadable) + ": " + marks.unreadable +
                 " Ist die Datei entfernt, schließt die nächste Wartung des Tiefenscan-Managers die "
                 "liegengebliebenen Läufe und startet.";
  }
  throw ExitRequest(1, refusal);
}

// --- frame ---

void run_scan_frame(std::string_view mode, std::string_view start_note, const ScanBody& body) {
  Connection con = connect();
  init_db(con);
  run_scan_frame_on(con, mode, start_note, body);
}

void run_scan_frame_on(Connection& con, std::string_view mode, std::string_view start_note, const ScanBody& body) {
  std::int64_t run_id = begin_run(con, mode, start_note);
  // Everything after begin_run is guarded: scope resolution and building the scraper too.
  auto close_run = [&](std::string_view status, const std::string& note) {
    try {
      con.rollback();
    } catch (const DatabaseError&) {
      // Nothing open to roll back.
    }
    finish_run(con, run_id, status, note);
  };
  std::string success_note;
  try {
    check_stop();
    success_note = body(con, run_id);
  } catch (const Interrupted&) {
    close_run("stopped", "");
    throw;
  } catch (const std::exception& e) {
    close_run("error", failure_text(e));
    throw;
  } catch (...) {
    close_run("error", "Unbekannter Fehler");
    throw;
  }
  finish_run(con, run_id, "ok", success_note);
  con.close();
}

}  // namespace quorvia::portal
