// Starting the child and its reader thread. Between fork and exec only async-signal-safe
// calls run (the parent may have other threads), so everything the child needs is prepared
// before the fork; a failed chdir or exec travels back over a close-on-exec status pipe that
// an exec closes unread.
#include "process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "portal/common/files.h"
#include "portal/common/text.h"

namespace quorvia::process {

namespace fs = std::filesystem;

struct ChildProcess::State {
  pid_t pid = -1;
  int out_fd = -1;
  Callbacks callbacks;
  // Held while reaping and while with_live_pid runs.
  std::mutex reap_mutex;
  std::atomic<bool> reaped{false};
  std::atomic<int> code{0};
};

namespace {

enum class Stage : int { Chdir = 1, Exec = 2, Stdin = 3 };

struct ChildFailure {
  int stage = 0;
  int error = 0;
};

// German texts of the errno values a start most often meets; others keep the system's text.
std::string error_text(int error) {
  switch (error) {
    case ENOENT:
      return "nicht gefunden";
    case EACCES:
    case EPERM:
      return "keine Berechtigung";
    case ENOTDIR:
      return "kein Ordner";
    case ENOEXEC:
      return "kein ausführbares Programm";
    default:
      return files::error_text(error);
  }
}

void write_all(int fd, const void* data, std::size_t size) {
  const char* cursor = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, cursor, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    cursor += n;
    size -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void fail_in_child(int status_fd, Stage stage) {
  ChildFailure failure{static_cast<int>(stage), errno};
  write_all(status_fd, &failure, sizeof failure);
  ::_exit(127);
}

void read_output(std::shared_ptr<ChildProcess::State> state) {
  LineSplitter splitter;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(state->out_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (const auto& line : splitter.feed(std::string(buffer, static_cast<std::size_t>(n))))
      if (state->callbacks.on_line) state->callbacks.on_line(line);
  }
  if (auto last = splitter.finish(); last && state->callbacks.on_line) state->callbacks.on_line(*last);
  ::close(state->out_fd);

  // Wait for the end without reaping and without the lock: a child that closed its output
  // early may run on, and with_live_pid (Pause, Stop) must not wait for it meanwhile.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int code = -1;
  {
    std::lock_guard lock(state->reap_mutex);
    int status = 0;
    pid_t done;
    do {
      done = ::waitpid(state->pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done == state->pid) {
      if (WIFEXITED(status)) code = WEXITSTATUS(status);
      else if (WIFSIGNALED(status)) code = -WTERMSIG(status);
    }
    state->code = code;
    state->reaped = true;
  }
  if (state->callbacks.on_exit) state->callbacks.on_exit(code);
}

}  // namespace

std::vector<std::string> LineSplitter::feed(const std::string& chunk) {
  pending_ += chunk;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const char c = pending_[i];
    if (c != '\n' && c != '\r') continue;
    if (c == '\r' && i + 1 == pending_.size()) break;  // perhaps the first half of CR LF
    lines.push_back(text::sanitize_utf8(std::string_view(pending_).substr(start, i - start)));
    if (c == '\r' && pending_[i + 1] == '\n') ++i;
    start = i + 1;
  }
  pending_.erase(0, start);
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  std::string rest = std::move(pending_);
  pending_.clear();
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  if (rest.empty()) return std::nullopt;
  return text::sanitize_utf8(rest);
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() = default;

std::unique_ptr<ChildProcess> ChildProcess::start(const fs::path& program, const std::vector<std::string>& args,
                                                  const fs::path& working_dir, Callbacks callbacks,
                                                  const Environment& environment) {
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The child's environment is made here, not by setenv after the fork (not async-signal-safe)
  // nor in this process (other threads read it).
  std::vector<std::string> settings;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view setting(*entry);
    const bool replaced = std::any_of(environment.begin(), environment.end(), [&setting](const auto& variable) {
      return setting.size() > variable.first.size() && setting.substr(0, variable.first.size()) == variable.first &&
             setting[variable.first.size()] == '=';
    });
    if (!replaced) settings.emplace_back(setting);
  }
  for (const auto& [name, value] : environment) settings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  const std::string folder = working_dir.string();

  int out_pipe[2];
  int status_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("Ausgabekanal kann nicht geöffnet werden: ") + files::error_text(errno));
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error(std::string("Ausgabekanal kann nicht geöffnet werden: ") + files::error_text(error));
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    for (int fd : {out_pipe[0], out_pipe[1], status_pipe[0], status_pipe[1]}) ::close(fd);
    throw std::runtime_error(std::string("Prozess kann nicht erzeugt werden: ") + files::error_text(error));
  }
  if (pid == 0) {
    // Own process group: a Ctrl+C meant for the parent does not reach the child, and the
    // child's tree can be addressed as one.
    ::setpgid(0, 0);
    // The parent may ignore signals (the scan manager ignores SIGPIPE); the child starts clean.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0) fail_in_child(status_pipe[1], Stage::Stdin);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(out_pipe[1], STDERR_FILENO);
    if (::chdir(folder.c_str()) != 0) fail_in_child(status_pipe[1], Stage::Chdir);
    ::execve(argv[0], argv.data(), envp.data());
    fail_in_child(status_pipe[1], Stage::Exec);
  }
  ::setpgid(pid, pid);  // also here, so the group exists before anyone signals it
  ::close(out_pipe[1]);
  ::close(status_pipe[1]);

  ChildFailure failure;
  ssize_t got;
  do {
    got = ::read(status_pipe[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    ::close(out_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    switch (static_cast<Stage>(failure.stage)) {
      case Stage::Chdir:
        throw std::runtime_error("Arbeitsordner " + folder + ": " + error_text(failure.error));
      case Stage::Exec:
        throw std::runtime_error("Programm " + program.string() + ": " + error_text(failure.error));
      default:
        throw std::runtime_error("/dev/null: " + error_text(failure.error));
    }
  }

  auto state = std::make_shared<State>();
  state->pid = pid;
  state->out_fd = out_pipe[0];
  state->callbacks = std::move(callbacks);
  std::thread(read_output, state).detach();
  return std::unique_ptr<ChildProcess>(new ChildProcess(state));
}

pid_t ChildProcess::pid() const { return state_->pid; }

bool ChildProcess::running() const { return !state_->reaped; }

std::optional<int> ChildProcess::exit_code() const {
  if (!state_->reaped) return std::nullopt;
  return state_->code.load();
}

bool ChildProcess::with_live_pid(const std::function<void(pid_t)>& action) {
  std::lock_guard lock(state_->reap_mutex);
  if (state_->reaped) return false;
  action(state_->pid);
  return true;
}

}  // namespace quorvia::process
