// The rows of `manager_runs` and their marks. A command's mark lies in the same file as the scan
// runs' marks, far above any scan run's id, so neither kind of row can take the other's byte.
#include "portal/scan/manager_runs.h"

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "portal/scan/scan_runs.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace {

// 2^48: no scan run's id comes near it, and the offsets stay far inside what a lock can name.
constexpr std::int64_t MARK_BASE = std::int64_t{1} << 48;

// The offset of command `id`'s mark. An id below 0, or one so large that its offset would pass the
// largest a lock can name (a row planted near 2^63), has none: no process can hold it, so such a
// row is never at work, and this program begins no command under one.
std::optional<std::int64_t> mark_of(std::int64_t id) {
  if (id < 0 || id > std::numeric_limits<std::int64_t>::max() - MARK_BASE) return std::nullopt;
  return MARK_BASE + id;
}

// The command of this process whose row waits for the project database (await_manager_run).
struct AwaitedRun {
  std::string command, started_at;
  std::optional<std::int64_t> id;  // once begun
};

std::mutex& awaited_mutex() {
  static std::mutex m;
  return m;
}

std::optional<AwaitedRun>& awaited() {
  static std::optional<AwaitedRun> run;
  return run;
}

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
  const std::optional<std::int64_t> mark = mark_of(id);
  if (!mark) {
    // Readers would take the row for a command left behind while it works: none is recorded.
    con.rollback();
    throw std::runtime_error("Der Befehl kann nicht erfasst werden: die Nummer " + std::to_string(id) +
                             " in der Tabelle manager_runs ist zu groß.");
  }
  // A mark that cannot be taken is said by the command's scan runs, which meet the same file (a
  // command that begins none has nothing to say of it); where the marks cannot be read, readers
  // take no row for left behind, so the command goes on without it.
  hold_mark(con, *mark);
  try {
    con.commit();
  } catch (...) {
    release_mark(con, *mark);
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
  if (const std::optional<std::int64_t> mark = mark_of(id)) release_mark(con, *mark);
}

MarkProbe manager_runs_at_work(Connection& con, const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> offsets;
  offsets.reserve(ids.size());
  for (std::int64_t id : ids)
    if (const std::optional<std::int64_t> mark = mark_of(id)) offsets.push_back(*mark);
  const MarkProbe marked = probe_marks(con, offsets);
  // A row without a mark of its own has no process at work on it, whatever the others' marks say.
  MarkProbe probe;
  probe.unreadable = marked.unreadable;
  std::size_t next = 0;
  for (std::int64_t id : ids) probe.states.push_back(mark_of(id) ? marked.states[next++] : MarkState::gone);
  return probe;
}

void await_manager_run(std::string_view command, const std::string& started_at) {
  std::lock_guard guard(awaited_mutex());
  awaited() = AwaitedRun{std::string(command), started_at, std::nullopt};
}

std::optional<std::int64_t> begin_awaited_manager_run(Connection& con) noexcept {
  std::lock_guard guard(awaited_mutex());
  std::optional<AwaitedRun>& run = awaited();
  if (!run) return std::nullopt;
  if (run->id) return run->id;
  try {
    // Only the project database holds the commands of the project.
    std::error_code ec;
    if (!std::filesystem::equivalent(con.file(), DB_PATH(), ec)) return std::nullopt;
    // Callers hold no open transaction here (they just set the file up or committed their run).
    run->id = begin_manager_run(con, run->command, run->started_at);
  } catch (...) {
    // Its row must not reach the file with the caller's next commit, without its mark.
    try {
      con.rollback();
    } catch (...) {
    }
  }
  return run->id;
}

void forget_awaited_manager_run() noexcept {
  std::lock_guard guard(awaited_mutex());
  awaited().reset();
}

}  // namespace quorvia::portal
