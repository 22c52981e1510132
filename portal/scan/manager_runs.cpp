// The rows of `manager_runs` and their marks. A command's mark lies in the same file as the scan
// runs' marks, far above any scan run's id, so neither kind of row can take the other's byte.
#include "portal/scan/manager_runs.h"

#include <unistd.h>


#include "portal/scan/scan_runs.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace {

// 2^48: no scan run's id comes near it, and the offsets stay far inside what a lock can name.
constexpr std::int64_t MARK_BASE = std::int64_t{1} << 48;

std::int64_t mark_of(std::int64_t id) { return MARK_BASE + id; }

}  // namespace

void ensure_manager_runs(Connection& con) {
  if (table_exists(con, MANAGER_RUNS_TABLE)) return;
  con.execute_script(
      "CREATE TABLE IF NOT EXISTS manager_runs ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, command TEXT NOT NULL, run_token TEXT NOT NULL, pid INTEGER, "
      "started_at TEXT NOT NULL, finished_at TEXT, status TEXT NOT NULL DEFAULT 'running', exit_code INTEGER, "
      "reason TEXT);"
      "CREATE INDEX IF NOT EXISTS idx_manager_runs_token ON manager_runs(run_token);");
}

std::int64_t begin_manager_run(Connection& con, std::string_view command, const std::string& started_at) {
  ensure_manager_runs(con);
  con.execute("INSERT INTO manager_runs (command, run_token, pid, started_at) VALUES (?, ?, ?, ?)",
              Params{std::string(command), run_token(), static_cast<long long>(::getpid()),
                     started_at.empty() ? now_iso() : started_at});
  const std::int64_t id = con.last_insert_rowid();
  // A mark that cannot be taken is said by the command's scan runs, which meet the same file (a
  // command that begins none has nothing to say of it); where the marks cannot be read, readers
  // take no row for left behind, so the command goes on without it.
  hold_mark(con, mark_of(id));
  try {
    con.commit();
  } catch (...) {
    release_mark(con, mark_of(id));
    throw;
  }
  return id;
}

void finish_manager_run(Connection& con, std::int64_t id, std::string_view status, int exit_code,
                        std::string_view reason) {
  // As finish_run: another process may keep the database busy for a while; the end is what this
  // row is for, so it waits as long as a scan run's end would.
  with_transaction_while_busy(con, [&](Connection& c) {
    c.execute("UPDATE manager_runs SET finished_at = ?, status = ?, exit_code = ?, reason = ? WHERE id = ?",
              Params{now_iso(), std::string(status), static_cast<long long>(exit_code), std::string(reason),
                     static_cast<long long>(id)});
  });
  release_mark(con, mark_of(id));
}

MarkProbe manager_runs_at_work(Connection& con, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> offsets;
  offsets.reserve(ids.size());
  for (std::int64_t id : ids) offsets.push_back(mark_of(id));
  return probe_marks(con, offsets);
}

}  // namespace quorvia::portal
