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

#include "desktop/app_constants.h"
#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/resources.h"
#include "portal/common/text.h"

extern char** environ;

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

// The task query over the user's crontab. Fixed text: the task path, name and project root
// reach it only through the environment, so no folder name can change what it runs. Without a
// crontab program the scheduler is not there at all ("unavailable", which the box answers with
// what to install); a user without a crontab yet has no task ("missing"), and cron says so with
// exit code 1 and "no crontab for <user>"; any other refusal of `crontab -l` is a failure, told
// in a German sentence (cron's own words are English and may be empty).
//
// The entry the installer writes is a comment line "<marker>; Projektordner: <root>" and the
// job line after it, which ends with the marker. The query answers "current" when that comment
// names exactly this root and a job line is there: folder names on Linux differ in letter case,
// and a mere "contains" would take the entry of /a/bc for the folder /a/b. "other" is a job line
// of another folder (or of an entry without the comment line); a comment line without its job
// line is no task ("missing"), and the installer puts a whole entry in its place.
constexpr const char* CRONTAB_QUERY_SCRIPT = R"sh(
if ! command -v crontab >/dev/null 2>&1; then
  echo unavailable
  exit 0
fi
LC_ALL=C
export LC_ALL
listing=$(crontab -l 2>/dev/null)
status=$?
if [ "$status" -ne 0 ]; then
  said=$(crontab -l 2>&1 >/dev/null)
  if printf '%s\n' "$said" | grep -qi 'no crontab for'; then
    echo missing
    exit 0
  fi
  if printf '%s\n' "$said" | grep -qi 'not allowed'; then
    echo "Die crontab konnte nicht gelesen werden: Dieser Benutzer darf crontab nicht verwenden (siehe /etc/cron.allow und /etc/cron.deny)." >&2
  elif printf '%s\n' "$said" | grep -qi 'permission denied'; then
    echo "Die crontab konnte nicht gelesen werden: Zugriff verweigert (crontab -l endete mit Exit-Code $status)." >&2
  else
    echo "Die crontab konnte nicht gelesen werden (crontab -l endete mit Exit-Code $status)." >&2
  fi
  exit 1
fi
marker="# ${QUORVIA_TASK_PATH}${QUORVIA_TASK_NAME}"
marked=$(printf '%s\n' "$listing" | grep -aF -- "$marker")
jobs=$(printf '%s\n' "$marked" | grep -av '^[[:space:]]*#')
# A folder with a line break can have no entry (grep would take it for two patterns).
one_line=yes
case $QUORVIA_PROJECT_ROOT in *'
'*) one_line=no ;; esac
if [ -z "$jobs" ]; then
  echo missing
elif [ "$one_line" = yes ] &&
  printf '%s\n' "$marked" | grep -aqxF -- "$marker; Projektordner: $QUORVIA_PROJECT_ROOT"; then
  echo current
else
  echo other
fi
)sh";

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
  backend.query = [](const fs::path& root) {
    Command command;
    command.argv = {"/bin/sh", "-c", CRONTAB_QUERY_SCRIPT, "quorvia-aufgabenabfrage"};
    command.working_dir = root;
    command.environment = {{"QUORVIA_TASK_PATH", TASK_PATH},
                           {"QUORVIA_TASK_NAME", TASK_NAME},
                           {"QUORVIA_PROJECT_ROOT", root.string()}};
    command.timeout_seconds = 20;
    return command;
  };
  // QUORVIA_BASE_URL reaches the installer with the window's own environment, so the entry
  // reads the portal this window reads.
  backend.install = [](const fs::path& script, const fs::path& root, const std::optional<fs::path>& scan_manager) {
    Command command;
    command.argv = {"/bin/sh", script.string()};
    command.working_dir = root;
    command.environment = {{"QUORVIA_PROJECT_ROOT", root.string()}};
    if (scan_manager) command.environment.emplace_back("QUORVIA_SCAN_MANAGER", fs::absolute(*scan_manager).string());
    command.timeout_seconds = 120;
    return command;
  };
  return backend;
}

std::string place_installer(const SchedulerBackend& backend, const fs::path& target) {
  std::error_code ec;
  if (fs::is_regular_file(target, ec)) return {};
  const std::optional<fs::path> shipped = backend.shipped_installer ? backend.shipped_installer() : std::nullopt;
  if (!shipped)
    return "Es liegt auch den Programmdateien nicht bei (assets/scheduler/" + backend.installer_name +
           " neben dem Ordner des Programms).";
  const fs::path temp = files::temp_path_beside(target);
  try {
    fs::create_directories(target.parent_path());
    files::copy_file(*shipped, temp, true);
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
