// The quorvia program as a child process for command-line tests: started with
// QUORVIA_HOME at a project root (and optionally QUORVIA_BASE_URL), its standard
// output read line by line while it runs, signals sent to it, and its exit collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvia::testing {

class QuorviaProcess {
 public:
  QuorviaProcess(const std::vector<std::string>& args, const std::filesystem::path& home,
                 const std::string& base_url = "");
  ~QuorviaProcess();  // kills a child still running
  QuorviaProcess(const QuorviaProcess&) = delete;
  QuorviaProcess& operator=(const QuorviaProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Next standard output line (without its line end); false at the end of output or
  // when `timeout` passes first.
  bool read_line(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void signal(int sig) const;
  // Reads the rest of both streams, waits for the exit; returns the exit code
  // (128 + signal number after a signal).
  int wait(std::chrono::seconds timeout = std::chrono::seconds(120));
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool pump(int wait_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int code_ = -1;
  std::string out_;
  std::string err_;
  std::size_t line_start_ = 0;
};

// Runs quorvia to its end; returns (exit code, standard output, standard error).
struct QuorviaResult {
  int code = -1;
  std::string out;
  std::string err;
};
QuorviaResult run_quorvia_program(const std::vector<std::string>& args, const std::filesystem::path& home,
                                  const std::string& base_url = "");

// Runs `argv` (its first entry the program's path) with exactly `env` as its environment and
// its standard output (with `discard_errors` also standard error) sent to /dev/null, to its
// end; returns the raw wait status (-1 when it could not start). Spawned without fork, so
// several children can start from threads of this process. `peak_rss_kb`, when given,
// receives the child's peak resident memory in KiB.
int run_to_wait_status(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       bool discard_errors, long* peak_rss_kb = nullptr);
// The same with standard output and standard error written together into `output`, run in the
// folder `working_dir` (a program may write into its working folder, which must not be the
// build's own), as the leader of a process group of its own. One still at work after `limit` is
// killed with its group, and `overran` says so: a caller names it instead of waiting without end.
struct FileRun {
  int status = -1;  // the raw wait status; -1 when it could not start
  bool overran = false;
};
FileRun run_to_file(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::filesystem::path& output, const std::filesystem::path& working_dir,
                    std::chrono::milliseconds limit);

}  // namespace quorvia::testing
