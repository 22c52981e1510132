// Runs build/bin/ratssonde-cli as a child process for the scan manager's tests: chosen
// environment, standard output and error captured apart, started and waited for
// separately so that a test can hold a lock, kill the child or start a second one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "portal/common/text.h"
#include "quorvia_build_paths.h"

namespace quorvia::scan::testing {

inline std::string ratssonde_cli() { return std::string(QUORVIA_BIN_DIR) + "/ratssonde-cli"; }
// The window build, for what only it has.
inline std::string ratssonde_window() { return std::string(QUORVIA_BIN_DIR) + "/ratssonde"; }

struct ChildResult {
  int code = -1;  // exit code, or -signal
  std::string out;
  std::string err;
  long peak_rss_kb = 0;  // the child's peak resident memory
  std::vector<std::string> lines() const { return text::splitlines(out); }
  bool has_line(const std::string& line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }
};

// Environment changes for the child: a value sets, nothing removes.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env = {}) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // Its own process group, so that a test can end the child with everything it started.
      setpgid(0, 0);
      dup2(out_pipe[1], STDOUT_FILENO);
      dup2(err_pipe[1], STDERR_FILENO);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      for (const auto& [name, value] : env) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
      }
      std::vector<std::string> all = {program};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(-pid_, SIGKILL);
      wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // SIGKILL to the child and everything in its process group.
  void kill_group() const { kill(-pid_, SIGKILL); }

  // Reads output until `predicate(out)` holds or the time runs out; true when it held.
  template <class Predicate>
  bool read_until(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate(result_.out)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (!pump(100)) return predicate(result_.out);
    }
    return true;
  }

  // Waits for the end of the child and returns everything it printed.
  ChildResult wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (waited_) return result_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pump(200)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        break;
      }
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid_, &status, 0, &usage);
    result_.peak_rss_kb = usage.ru_maxrss;
    waited_ = true;
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
    out_fd_ = err_fd_ = -1;
    result_.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result_;
  }

 private:
  // One poll round; false when both pipes are closed.
  bool pump(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    if (poll(fds, 2, timeout_ms) <= 0) return true;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? out_fd_ : err_fd_;
      if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        close(fd);
        fd = -1;
        continue;
      }
      (i == 0 ? result_.out : result_.err).append(buf, static_cast<std::size_t>(n));
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool waited_ = false;
  ChildResult result_;
};

inline ChildResult run_ratssonde(const std::vector<std::string>& args, const EnvChanges& env = {},
                                 const std::string& program = ratssonde_cli()) {
  Child child(program, args, env);
  return child.wait();
}

}  // namespace quorvia::scan::testing
