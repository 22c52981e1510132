// The record of the command a scan-manager process runs (portal/scan/manager_runs.h): begun once
// the command holds the project's writer lock, ended when the command returns, well or with a
// failure or a stop. A process killed on the way leaves the end empty, which is how the desktop
// tells a run that reached its end from one that did not, whatever its scan runs say.
//
//   constructed --project database in the current format--> begun (row "running", mark held)
//        |                                                     --end()--> ended
//        +--no database yet, one of another format (a first load makes or migrates it), or the
//           row could not be written now (a busy file)-->
//           awaiting --the command set the database up (its first connection, its first scan
//                      run at the latest)--> begun --end()--> ended
//                    --end(), the database now current--> begun and ended at once
//                    --end(), still none--> nothing recorded
// Recording never fails the command: a record that cannot be written leaves the command to be
// read from its scan runs alone, as before such records existed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvia::scan {

class CommandRecord {
 public:
  // `command` as typed ("rescan", "new", "scheduled-maintenance", ...).
  explicit CommandRecord(std::string command);
  ~CommandRecord();
  CommandRecord(const CommandRecord&) = delete;
  CommandRecord& operator=(const CommandRecord&) = delete;

  // The command returned `exit_code`: 0 ended well; any other code a failure, or a stop when one
  // was requested (Ctrl+C, SIGTERM); `reason` is the German report of either. Once only.
  void end(int exit_code, const std::string& reason) noexcept;

 private:
  std::string command_;
  std::string started_at_;
  std::optional<std::int64_t> id_;
  bool ended_ = false;
};

}  // namespace quorvia::scan
