#include "desktop/scan/scheduler_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/resources.h"
#include "portal/common/text.h"
#include "portal/store/project_folder.h"

extern char** environ;

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

// Whether a process named like a cron daemon runs: Debian's "cron", and "crond" of other
// systems and of busybox. Read from /proc, which every Linux has; a process that vanishes while
// it is read is passed over.
bool cron_daemon_in_proc() {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command;
    try {
      command = text::strip(files::read_record(it->path() / "comm"));
    } catch (const std::exception&) {
      continue;
    }
    if (command == "cron" || command == "crond") return true;
  }
  return false;
}

// Environment of a child: ours, with `added` replacing variables of the same name.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    const std::string_view name = item.substr(0, item.find('='));
    bool replaced = false;
    for (const auto& [key, value] : added) replaced = replaced || key == name;
    if (!replaced) env.emplace_back(item);
  }
  for (const auto& [key, value] : added) env.push_back(key + "=" + value);
  return env;
}

// Spawns with stdin from /dev/null, stdout and stderr on `out` and `err`, in its own process
// group (so a time-out ends everything it started).
pid_t spawn(const Command& command, int out, int err) {
  std::vector<char*> argv;
  for (const auto& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> env_text = child_environment(command.environment);
  std::vector<char*> envp;
  for (const auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (!command.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error(command.argv[0] + " konnte nicht gestartet werden: " + files::error_text(rc));
  return pid;
}

}  // namespace

CommandResult run_command(const Command& command, const std::function<bool()>& cancelled) {
  if (command.argv.empty()) throw std::runtime_error("Kein Programm angegeben.");
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::string("Pipe: ") + files::error_text(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error(std::string("Pipe: ") + files::error_text(errno));
  }
  pid_t pid = -1;
  try {
    pid = spawn(command, out_pipe[1], err_pipe[1]);
  } catch (...) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    throw;
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(command.timeout_seconds * 1000));
  std::string out, err;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_streams = 2;
  int status = 0;
  bool reaped = false, timed_out = false, stopped = false;
  while (!reaped) {
    if (cancelled && cancelled()) {
      stopped = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    if (open_streams > 0) {
      if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 200))) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[8192];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open_streams;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (open_streams == 0) reaped = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!reaped) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  for (const auto& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
  if (stopped) throw std::runtime_error("Abgebrochen: " + command.argv[0]);
  if (timed_out) {
    std::ostringstream seconds;
    seconds << command.timeout_seconds;
    throw std::runtime_error("Zeitüberschreitung nach " + seconds.str() + " s: " + command.argv[0]);
  }
  CommandResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
  result.out = text::sanitize_utf8(out);
  result.err = text::sanitize_utf8(err);
  return result;
}

SchedulerBackend default_scheduler_backend() {
  SchedulerBackend backend;
  backend.installer_name = "install_quorvia_scheduled_task.sh";
  backend.shipped_installer = [name = backend.installer_name]() -> std::optional<fs::path> {
    // The program's own files only (beside the programs, then the source tree of a build): the
    // project folder is where it is missing.
    std::error_code ec;
    std::vector<fs::path> bases;
    if (!portal::program_resource_dir().empty()) bases.push_back(portal::program_resource_dir());
    bases.push_back(portal::source_resource_dir());
    for (const fs::path& base : bases) {
      fs::path candidate = base / "assets" / "scheduler" / name;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
  };
  // The installer is the one home of the entry's form: asked with --query, it reads the entry
  // as it writes it. The program's own copy answers (a copy in the project folder may be older).
  backend.query = [shipped = backend.shipped_installer, name = backend.installer_name](
                      const fs::path& root, const std::optional<fs::path>& scan_manager) {
    Command command;
    // The first look comes before the first check has made a new project folder; the installer
    // takes the folder from its environment, so a folder not made yet is asked for all the same.
    std::error_code ec;
    if (fs::is_directory(root, ec)) command.working_dir = root;
    command.timeout_seconds = 20;
    const std::optional<fs::path> script = shipped();
    if (!script) {
      // Said by a fixed text; the name is no outside input.
      command.argv = {"/bin/sh", "-c",
                      "echo \"Das Installationsskript für automatische Daten-Updates liegt den Programmdateien "
                      "nicht bei (assets/scheduler/" +
                          name + ").\" >&2; exit 1"};
      return command;
    }
    command.argv = {"/bin/sh", script->string(), "--query"};
    command.environment = {{"QUORVIA_PROJECT_ROOT", root.string()}};
    if (scan_manager) command.environment.emplace_back("QUORVIA_SCAN_MANAGER", fs::absolute(*scan_manager).string());
    return command;
  };
  backend.cron_running = cron_daemon_in_proc;
  // QUORVIA_BASE_URL reaches the installer with the window's own environment, so the entry
  // reads the portal this window reads.
  backend.install = [](const fs::path& script, const fs::path& root, const std::optional<fs::path>& scan_manager,
                       bool cron_running) {
    Command command;
    command.argv = {"/bin/sh", script.string()};
    command.working_dir = root;
    command.environment = {{"QUORVIA_PROJECT_ROOT", root.string()}};
    if (scan_manager) command.environment.emplace_back("QUORVIA_SCAN_MANAGER", fs::absolute(*scan_manager).string());
    command.environment.emplace_back("QUORVIA_CRON_RUNNING", cron_running ? "yes" : "no");
    command.timeout_seconds = 120;
    return command;
  };
  return backend;
}

std::string place_installer(const SchedulerBackend& backend, const fs::path& target) {
  std::error_code ec;
  const std::optional<fs::path> shipped = backend.shipped_installer ? backend.shipped_installer() : std::nullopt;
  if (!shipped) {
    // Without the program's own copy, only a plain file already in the folder can run.
    if (fs::is_regular_file(fs::symlink_status(target, ec))) return {};
    return "Es liegt auch den Programmdateien nicht bei (assets/scheduler/" + backend.installer_name +
           " neben dem Ordner des Programms).";
  }
  // A project folder may come from elsewhere: what runs is the installer this program ships,
  // never a link or another script at its name (an older copy included, whose entry handling
  // may differ). A plain file with the shipped bytes stays as it is.
  if (fs::is_regular_file(fs::symlink_status(target, ec))) {
    try {
      if (files::read_record(target) == files::read_record(*shipped)) return {};
    } catch (const std::exception&) {
      // Unreadable here: replaced below like any other copy.
    }
  }
  const fs::path temp = files::temp_path_beside(target);
  try {
    // Into the project folder that is there: one that is not, or went away, is not made here.
    portal::make_project_folder(target.parent_path(), target.parent_path());
    files::copy_file(*shipped, temp, files::CopyOptions{.durable = true, .fresh = true});
    fs::permissions(temp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::rename(temp, target);
    files::sync_folder(target.parent_path());
    return {};
  } catch (const fs::filesystem_error& error) {
    fs::remove(temp, ec);
    // Named by the place it was to have, not by the temporary name the failure met.
    return "Es konnte nicht dorthin kopiert werden: " +
           files::failure_text(fs::filesystem_error(error.what(), target, error.code()));
  } catch (const std::exception& error) {
    fs::remove(temp, ec);
    return "Es konnte nicht dorthin kopiert werden: " + failure_text(error);
  }
}

}  // namespace quorvia::desktop
