// The run log: while a writing flow runs, everything the process prints on standard
// output and standard error is also appended to logs/scan-manager-<kind>-<stamp>.log.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "portal/common/errors.h"

namespace quorvia::scan {

// logs/scan-manager-<kind>-<stamp>.log under the configured project root.
std::filesystem::path run_log_path(std::string_view kind);

// Scope guard: replaces the streams of std::cout and std::cerr by tees of (the previous
// stream, the log) and prints the log's first line; restores them on leaving.
//
// Lines stay whole: the tees collect each thread's text up to the line end and write
// the line to every target under one mutex shared by both streams, because the core
// writes a line in several `<<` pieces with unitbuf. A target that fails (a reader that
// left the pipe, a full disk) is dropped and the others go on.
class RunLog {
 public:
  // `log_path` lies in the project folder (ROOT), whose rule makes a missing folder of it
  // (store/project_folder.h: never in a project that went away). Fails with a German message
  // naming the path when the folder cannot be made, or the log opened or its first line written.
  explicit RunLog(const std::filesystem::path& log_path);
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  const std::filesystem::path& path() const { return path_; }

  struct State;

 private:
  std::filesystem::path path_;
  std::unique_ptr<State> state_;
};

// How a failure ends the process: its exit code and the German report for standard error
// (empty when it was printed already).
struct FailureReport {
  int code = 1;
  std::string message;
};
FailureReport describe_failure(std::exception_ptr failure);

// A failure that with_run_log has reported on standard error already: it ends the process
// with its exit code and prints nothing more, while a caller that records outcomes (the
// scheduled maintenance) still reads the German report.
class ReportedFailure : public ExitRequest {
 public:
  ReportedFailure(int code, std::string report) : ExitRequest(code), report_(std::move(report)) {}
  const std::string& report() const { return report_; }

 private:
  std::string report_;
};

// The German report of a failure that ended a command: what with_run_log reported, else
// describe_failure's message; empty when there is none.
std::string failure_report_text(std::exception_ptr failure);

// Runs `body` with the run log of `kind` open. A failure is reported while the log is
// still open, so the log keeps it too, and leaves as ReportedFailure with its exit code.
int with_run_log(std::string_view kind, const std::function<int()>& body);

}  // namespace quorvia::scan
