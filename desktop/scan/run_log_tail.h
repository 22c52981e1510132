// The run log of a scan-manager run, read by a window that does not read the run's output: the
// log's name as the run's first line gives it, the rule for which file the dashboard's state file
// may name (the state file is outside input, so only a run log of the scan manager in this
// project's logs/ folder, no link leading out), and reading its lines as the run writes them.
// What the lines mean is progress_reading's; following the run's process is followed_run's.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/child_process.h"

namespace quorvia::desktop {

// The path in a run log's first line, "<local time YYYY-MM-DDTHH:MM:SS> | Log: <path>"; nothing
// for any other line.
std::optional<std::filesystem::path> run_log_named(std::string_view line);

// `log` as the state file keeps it ("logs/<name>", relative to the project root) when it names a
// run log of the scan manager ("scan-manager-<kind>-<stamp>.log") that lies in the logs/ folder
// of the project at `root`, by its path and by its real location, and is a regular file; nothing
// for any other path.
std::optional<std::string> stored_run_log(const std::filesystem::path& log, const std::filesystem::path& root);

class RunLogTail {
 public:
  // Opens the run log that `stored` names, when stored_run_log accepts it for the project at
  // `root` (the link at its very name is refused on opening too); nothing otherwise or when it
  // cannot be read.
  static std::unique_ptr<RunLogTail> open(const std::string& stored, const std::filesystem::path& root);
  ~RunLogTail();
  RunLogTail(const RunLogTail&) = delete;
  RunLogTail& operator=(const RunLogTail&) = delete;

  // The lines completed since the last read (at the first read those from the log's start), of
  // at most the last MAX_READ_BYTES written meanwhile: a log that grew by more gives its newest
  // lines, which are what the dashboard shows.
  std::vector<std::string> read_lines();
  // The same, and an unfinished last line with them: the run has ended.
  std::vector<std::string> read_rest();
  const std::filesystem::path& path() const { return path_; }

  static constexpr off_t MAX_READ_BYTES = 4 * 1024 * 1024;

 private:
  RunLogTail(int fd, std::filesystem::path path);

  int fd_;
  std::filesystem::path path_;
  off_t offset_ = 0;
  bool skip_partial_ = false;  // the first line read is a cut one
  process::LineSplitter splitter_;
};

}  // namespace quorvia::desktop
