// The scan-run rows, the refusal of maintenance during a data run, the Ctrl+C stop
// request and the frame that every scan command runs in. The frame guards everything
// after begin_run, so no failure can leave a run "running" behind a live process.
#include "portal/scan/scan_runs.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "portal/store/db.h"
#include "portal/common/errors.h"
#include "portal/scraper/http.h"
#include "portal/store/schema.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"

namespace quorvia::portal {

const std::vector<std::string> ACTIVE_DATA_RUN_MODES = {
    "scrape", "seed-scan", "prescan", "rescan", "crawl-public", "crawl-people-memberships",
    "crawl-historical-memberships", "check-links",
};

std::int64_t begin_run(Connection& con, std::string_view mode, std::string_view note) {
  con.execute("INSERT INTO scrape_runs (started_at, mode, note) VALUES (?, ?, ?)",
              Params{now_iso(), std::string(mode), std::string(note)});
  std::int64_t id = con.last_insert_rowid();
  con.commit();
  return id;
}

namespace {

constexpr int SQLITE_BUSY_CODE = 5;

bool is_locked_error(const DatabaseError& error) {
  return (error.code() & 0xff) == SQLITE_BUSY_CODE ||
         text::ascii_lower(error.what()).find("database is locked") != std::string::npos;
}

}  // namespace

void finish_run(Connection& con, std::int64_t run_id, std::string_view status, std::string_view note) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(SQLITE_TIMEOUT_SECONDS);
  for (;;) {
    try {
      if (note.empty()) {
        con.execute("UPDATE scrape_runs SET finished_at = ?, status = ? WHERE id = ?",
                    Params{now_iso(), std::string(status), static_cast<long long>(run_id)});
      } else {
        con.execute("UPDATE scrape_runs SET finished_at = ?, status = ?, note = ? WHERE id = ?",
                    Params{now_iso(), std::string(status), std::string(note), static_cast<long long>(run_id)});
      }
      con.commit();
      return;
    } catch (const DatabaseError& error) {
      try {
        con.rollback();
      } catch (const DatabaseError&) {
        // The rollback of a failed commit may find nothing to roll back.
      }
      if (!is_locked_error(error) || std::chrono::steady_clock::now() >= deadline) throw;
      // Not the replaceable pause: a stop request must not keep the run from being closed.
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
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
  throw ExitRequest(1, active_data_run_refusal(command_name, runs));
}

// --- stop request ---

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void on_sigint(int) {
  g_stop.store(true);
  // A second Ctrl+C ends the process at once, as the user then expects.
  signal(SIGINT, SIG_DFL);
}

// Pauses wake up every 50 ms to look at the stop request.
void interruptible_sleep(double seconds) {
  check_stop();
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, seconds));
  while (std::chrono::steady_clock::now() < end) {
    auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(end - std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    check_stop();
  }
}

}  // namespace

bool stop_requested() { return g_stop.load(); }
void request_stop() { g_stop.store(true); }
void clear_stop_request() { g_stop.store(false); }

void check_stop() {
  if (stop_requested()) throw Interrupted{};
}

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: an HTTP transfer in progress goes on; the stop is noticed at the next pause.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  set_sleep_function(interruptible_sleep);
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
    close_run("error", e.what());
    throw;
  } catch (...) {
    close_run("error", "Unbekannter Fehler");
    throw;
  }
  finish_run(con, run_id, "ok", success_note);
  con.close();
}

}  // namespace quorvia::portal
