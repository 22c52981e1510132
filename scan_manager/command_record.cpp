// The command record's writes: on a connection of its own, opened only on a project database in
// the current format, since the command itself decides whether a file of another format is made,
// migrated or refused (the pre-scan refuses an older one).
#include "scan_manager/command_record.h"

#include <filesystem>
#include <utility>

#include "portal/common/stop_request.h"
#include "portal/scan/manager_runs.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::scan {

namespace {

// A writable connection on the project database when it exists in the current format.
std::optional<portal::Connection> current_database() {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(portal::DB_PATH(), ec)) return std::nullopt;
  if (!portal::inspect_database_file(portal::DB_PATH()).current()) return std::nullopt;
  return portal::connect();
}

}  // namespace

CommandRecord::CommandRecord(std::string command) : command_(std::move(command)), started_at_(portal::now_iso()) {
  try {
    if (std::optional<portal::Connection> con = current_database()) {
      id_ = portal::begin_manager_run(*con, command_, started_at_);
      con->close();
      return;
    }
  } catch (const std::exception&) {
    // Not recorded yet: tried again as below.
  }
  // Recorded as soon as the command has set the database up, before any of its scan runs ends.
  portal::await_manager_run(command_, started_at_);
}

CommandRecord::~CommandRecord() {
  if (!id_) portal::forget_awaited_manager_run();
}

void CommandRecord::end(int exit_code, const std::string& reason) noexcept {
  if (ended_) return;
  ended_ = true;
  const char* status = exit_code == 0 ? "ok" : portal::stop_requested() ? "stopped" : "error";
  try {
    std::optional<portal::Connection> con = current_database();
    if (!con) {
      portal::forget_awaited_manager_run();
      return;
    }
    // Begun once the command set the database up; a command that made it without a connection of
    // the scan manager's and without a scan run is recorded with its end, at once.
    if (!id_) {
      id_ = portal::begin_awaited_manager_run(*con);
      portal::forget_awaited_manager_run();
    }
    if (!id_) return;
    portal::finish_manager_run(*con, *id_, status, exit_code, exit_code == 0 ? std::string() : reason);
    con->close();
  } catch (...) {
    // Not recorded: the command is read from its scan runs alone.
  }
}

}  // namespace quorvia::scan
