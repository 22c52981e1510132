// Child processes of the quorvia program for tests (see quorvia_process.h).
#include "support/quorvia_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <thread>
#include "quorvia_build_paths.h"

namespace quorvia::testing {

// Starts the program with one pipe for each output stream and returns at once; the output stays in
// the pipes until pump(), which read_line() and wait() call, moves it into the buffers.
QuorviaProcess::QuorviaProcess(const std::vector<std::string>& args, const std::filesystem::path& home,
                               const std::string& base_url) {
  const std::string program = std::string(QUORVIA_BIN_DIR) + "/quorvia";
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must stay unchanged until execv; the
  // closing null marks the end of the list.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    // Set after the fork, so only the child sees it. With an empty `base_url` the child keeps
    // whatever value it inherited.
    setenv("QUORVIA_HOME", home.c_str(), 1);
    if (!base_url.empty()) setenv("QUORVIA_BASE_URL", base_url.c_str(), 1);
    execv(argv[0], argv.data());
    // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied from
    // the test process; 127 is the code a shell gives for a command it cannot find.
    _exit(127);
  }
  // The parent must give up its write ends, or reading would never meet the end of the stream
  // after the child is gone.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

QuorviaProcess::~QuorviaProcess() {
  // A negative code means the child was not yet waited for; it is killed and reaped here so that
  // no process outlives the object.
  if (code_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Moves at most one buffer per stream from the pipes into out_ and err_, waiting up to `wait_ms`
// for something to arrive. False means both streams were already closed at the call; a wait that
// ran out still gives true.
bool QuorviaProcess::pump(int wait_ms) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  if (poll(fds, 2, wait_ms) <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    // poll ignores a negative descriptor, so a closed stream can keep its place in the array. A
    // hang-up counts as readable, since the read is what reports the end.
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n <= 0) {
      close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
      continue;
    }
    (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

bool QuorviaProcess::read_line(std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searching starts behind the last line handed out. With "ab\r\ncd" buffered, the break is at
    // 3, the line becomes "ab" and the next search starts at 4; "cd" waits for its own line end.
    const std::size_t end = out_.find('\n', line_start_);
    if (end != std::string::npos) {
      line = out_.substr(line_start_, end - line_start_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line_start_ = end + 1;
      return true;
    }
    // Checked after the search, so lines already buffered are returned even past the deadline or
    // after the stream closed.
    if (out_fd_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    pump(50);
  }
}

void QuorviaProcess::signal(int sig) const {
  // Once reaped, the process id may belong to another process, so nothing is sent.
  if (pid_ > 0 && code_ < 0) kill(pid_, sig);
}

int QuorviaProcess::wait(std::chrono::seconds timeout) {
  if (code_ >= 0) return code_;
  // Both pipes are drained while waiting, as a child blocked on a full one could not end. Streams
  // still open at the deadline get the child killed.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while ((out_fd_ >= 0 || err_fd_ >= 0) && std::chrono::steady_clock::now() < deadline) pump(100);
  if (out_fd_ >= 0 || err_fd_ >= 0) kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Death by a signal is told as a shell does: SIGKILL (9) gives 137. The stored code also lets a
  // second call return without waiting again.
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return code_;
}

QuorviaResult run_quorvia_program(const std::vector<std::string>& args, const std::filesystem::path& home,
                                  const std::string& base_url) {
  QuorviaProcess process(args, home, base_url);
  QuorviaResult result;
  result.code = process.wait();
  result.out = process.out();
  result.err = process.err();
  return result;
}

namespace {

// Spawns `argv` with exactly `env`; standard output goes to `output` (with `errors_too` standard
// error as well), else standard error stays the test's. Returns the raw wait status; the
// child's peak resident memory (KiB) goes to `peak_rss_kb` when given.
// With `limit`, the child leads a process group of its own, and one still at work after the limit
// is killed with its group (`overran` set).
int spawn_and_wait(const std::vector<std::string>& argv, const std::vector<std::string>& env, const char* output,
                   bool errors_too, long* peak_rss_kb = nullptr, const char* working_dir = nullptr,
                   std::optional<std::chrono::milliseconds> limit = std::nullopt, bool* overran = nullptr) {
  std::vector<std::string> args = argv;
  std::vector<std::string> vars = env;
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  std::vector<char*> env_ptrs;
  for (auto& e : vars) env_ptrs.push_back(e.data());
  env_ptrs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order added: standard error follows standard output to the file just
  // opened, and a relative `output` is resolved before the change of folder.
  if (errors_too) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (working_dir) posix_spawn_file_actions_addchdir_np(&actions, working_dir);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (limit) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 stands for the child's own process id, which is why the negated id below reaches the
    // child and what it started in that group.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, arg_ptrs[0], &actions, &attributes, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage {};
  if (limit) {
    const auto deadline = std::chrono::steady_clock::now() + *limit;
    for (;;) {
      // WNOHANG gives 0 while the child still runs. Asking before looking at the clock keeps a
      // child that has just ended from counting as overrun.
      const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
      if (ended == pid) break;
      if (ended == -1) return -1;
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        if (overran) *overran = true;
        // The killed child must still be reaped; this also fills the status with the signal and
        // the usage with its peak memory.
        if (wait4(pid, &status, 0, &usage) != pid) return -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } else if (wait4(pid, &status, 0, &usage) != pid) {
    return -1;
  }
  if (peak_rss_kb) *peak_rss_kb = usage.ru_maxrss;
  return status;
}

}  // namespace

int run_to_wait_status(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       bool discard_errors, long* peak_rss_kb) {
  return spawn_and_wait(argv, env, "/dev/null", discard_errors, peak_rss_kb);
}

FileRun run_to_file(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::filesystem::path& output, const std::filesystem::path& working_dir,
                    std::chrono::milliseconds limit) {
  FileRun run;
  run.status = spawn_and_wait(argv, env, output.c_str(), true, nullptr, working_dir.c_str(), limit, &run.overran);
  return run;
}

}  // namespace quorvia::testing
