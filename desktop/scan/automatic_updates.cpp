#include "desktop/scan/automatic_updates.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/project.h"
#include "desktop/prompts.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/shell_services.h"
#include "portal/common/files.h"
#include "portal/scan/scan_runs.h"
#include "portal/store/db.h"
#include "portal/common/text.h"
#include "portal/store/settings.h"
#include "ui_kit/qt_text.h"

extern char** environ;

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using ui::q;

// The task query over the user's crontab. Fixed text: the task path, name and project root
// reach it only through the environment, so no folder name can change what it runs. Without a
// crontab program the scheduler is not there at all ("unavailable", which the box answers with
// what to install); a user without a crontab yet has no task ("missing"), and cron says so with
// exit code 1 and "no crontab for <user>"; any other refusal of `crontab -l` is a failure.
constexpr const char* CRONTAB_QUERY_SCRIPT = R"sh(
if ! command -v crontab >/dev/null 2>&1; then
  echo unavailable
  exit 0
fi
listing=$(crontab -l 2>&1)
status=$?
if [ "$status" -ne 0 ]; then
  if printf '%s\n' "$listing" | grep -qi 'no crontab for'; then
    echo missing
    exit 0
  fi
  said=$(printf '%s\n' "$listing" | head -n 1)
  echo "Die crontab konnte nicht gelesen werden (crontab -l, Exit-Code $status): $said" >&2
  exit 1
fi
marker="# ${QUORVIA_TASK_PATH}${QUORVIA_TASK_NAME}"
entry=$(printf '%s\n' "$listing" | grep -F -- "$marker" | head -n 1)
if [ -z "$entry" ]; then
  echo missing
  exit 0
fi
if printf '%s\n' "$entry" | grep -qiF -- "$QUORVIA_PROJECT_ROOT"; then
  echo current
else
  echo other
fi
)sh";

// What the box and the button say where this build's scheduler is not installed.
constexpr const char* CRONTAB_UNAVAILABLE_TEXT =
    "Für automatische Daten-Updates fehlt das Programm crontab; bitte das Paket cron installieren.";

std::string last_nonempty_line(const std::string& text) {
  const auto lines = text::splitlines(text::strip(text));
  return lines.empty() ? std::string() : text::strip(lines.back());
}

std::string first_nonempty(std::initializer_list<std::string> texts, const std::string& fallback) {
  for (const auto& t : texts)
    if (!text::strip(t).empty()) return text::strip(t);
  return fallback;
}

// Reads a JSON object file; nothing when it is missing, unreadable or no object.
std::optional<nlohmann::json> read_object(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    auto value = nlohmann::json::parse(files::read_file(file), nullptr, false);
    if (value.is_object()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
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
  backend.install = [](const fs::path& script, const fs::path& root) {
    Command command;
    command.argv = {"/bin/sh", script.string()};
    command.working_dir = root;
    command.timeout_seconds = 120;
    return command;
  };
  return backend;
}

TaskState scheduled_task_state(const SchedulerBackend& backend, const fs::path& root,
                               const std::function<bool()>& cancelled) {
  CommandResult result;
  try {
    result = run_command(backend.query(root), cancelled);
  } catch (const std::exception& error) {
    return {"error", failure_text(error)};
  }
  if (result.exit_code != 0)
    return {"error",
            first_nonempty({result.err, result.out}, "Die Aufgabenplanung (crontab) konnte nicht abgefragt werden.")};
  const std::string state = last_nonempty_line(result.out);
  return {state.empty() ? "missing" : state, ""};
}

std::string scheduler_state_summary(const fs::path& root) {
  const auto state = read_object(root / "data" / "scheduled_maintenance_state.json");
  if (!state) return {};
  auto value = [&](const char* key) -> std::string {
    auto it = state->find(key);
    if (it == state->end() || it->is_null()) return "noch offen";
    const std::string t = it->is_string() ? it->get<std::string>() : it->dump();
    return t.empty() ? "noch offen" : t;
  };
  return " Nächster Nachscan frühestens " + value("next_rescan") + ", größerer Lauf " + value("next_deep") +
         ", Linkprüfung " + value("next_links") + ".";
}

QString scheduler_status_text(const TaskState& task, const std::string& summary) {
  if (task.state == "current") return q("Automatische Daten-Updates sind eingerichtet." + summary);
  if (task.state == "other")
    return "Es gibt bereits eine Quorvia-Aufgabe für einen anderen Ordner. Sie wird nicht automatisch überschrieben.";
  if (task.state == "missing")
    return "Automatische Daten-Updates sind noch nicht eingerichtet. Empfohlen: ein stiller Plan in der crontab für "
           "Nachscan, größeren Aktualisierungslauf und Linkprüfung.";
  if (task.state == "unavailable") return CRONTAB_UNAVAILABLE_TEXT;
  return q("Automatische Daten-Updates konnten nicht geprüft werden: " + task.detail);
}

bool prescan_completed_on(const fs::path& root, const std::string& today) {
  const auto state = read_object(root / "data" / portal::PRESCAN_STATE_NAME);
  if (!state) return false;
  auto it = state->find("last_success_date");
  return it != state->end() && it->is_string() && it->get<std::string>() == today;
}

struct AutomaticUpdates::Impl {
  ShellServices& shell;
  ChildRuns runs;
  SchedulerBackend backend;
  // Results of background work are for this object; they are dropped once it is gone.
  QObject receiver;
  QTimer prescan_timer;
  PrescanDecision decision = PrescanDecision::None;
  QString text = "Automatische Daten-Updates: Status wird geprüft...";
  QPointer<QLabel> label;
  QPointer<QPushButton> button;

  Impl(ShellServices& s, ChildRuns r, SchedulerBackend b) : shell(s), runs(std::move(r)), backend(std::move(b)) {
    prescan_timer.setSingleShot(true);
  }

  // The step's outcome, and the next step after `delay` ms.
  void decide(PrescanDecision outcome, int delay) {
    decision = outcome;
    prescan_timer.start(delay);
  }
  // Nothing the window does keeps a pre-scan back now: no readiness check runs, the last one
  // ended with a database the user agreed to (not one whose question is open or was answered
  // "Abbrechen"), no child runs, and the database file is there.
  bool may_start_now() {
    const ShellFlags& flags = shell.flags();
    std::error_code ec;
    return !flags.database_busy && flags.database_ready && !runs.is_gui_process_running() &&
           fs::exists(shell.current_project().db_path, ec);
  }

  void set_text(const QString& value) {
    text = value;
    if (label) label->setText(value);
  }
  void set_button_enabled(bool enabled) {
    if (button) button->setEnabled(enabled);
  }
  QWidget* parent() const { return shell.scan_panel().dialog_parent(); }
};

AutomaticUpdates::AutomaticUpdates(ShellServices& shell, ChildRuns runs, SchedulerBackend backend)
    : impl_(std::make_unique<Impl>(shell, std::move(runs), std::move(backend))) {
  QObject::connect(&impl_->prescan_timer, &QTimer::timeout, &impl_->receiver, [this] { start_daily_prescan_if_due(); });
}

AutomaticUpdates::~AutomaticUpdates() = default;

void AutomaticUpdates::attach(QLabel* text, QPushButton* button) {
  impl_->label = text;
  impl_->button = button;
  text->setText(impl_->text);
}

void AutomaticUpdates::arm(QObject* owner, bool smoke_start) {
  QTimer::singleShot(500, owner, [this] { refresh_scheduler_status_async(); });
  if (!smoke_start) impl_->prescan_timer.start(5000);
}

bool AutomaticUpdates::prescan_completed_today() {
  return prescan_completed_on(impl_->shell.current_project().root, portal::today());
}

void AutomaticUpdates::start_daily_prescan_if_due() {
  Impl& s = *impl_;
  if (s.shell.flags().software_update_blocked) {
    s.prescan_timer.stop();
    s.decision = PrescanDecision::Blocked;
    return;
  }
  if (prescan_completed_today()) {
    s.decide(PrescanDecision::DoneToday, PRESCAN_DAILY_CHECK_MS);
    return;
  }
  if (!s.may_start_now()) {
    s.decide(PrescanDecision::Waiting, PRESCAN_RETRY_MS);
    return;
  }
  // Whether the project was ever loaded as a whole is the database's to say, so it is asked as
  // a job; the chain goes on when the answer is there (no step is armed meanwhile).
  s.prescan_timer.stop();
  const Project project = s.shell.current_project();
  s.shell.jobs().start(
      JobRequest{.name = "QuorviaPrescan", .key = "prescan:first-load", .receiver = &s.receiver}, project,
      [](JobContext& context) {
        auto con = connect_readonly(context.project());
        auto stop = context.interrupt_on_cancel(*con);
        return portal::has_successful_first_load(*con);
      },
      [this, project](bool first_load) { continue_daily_prescan(project, first_load); },
      [this](std::exception_ptr) { impl_->decide(PrescanDecision::Waiting, PRESCAN_RETRY_MS); });
}

void AutomaticUpdates::continue_daily_prescan(const Project& asked, bool first_load) {
  Impl& s = *impl_;
  if (!first_load) {
    s.decide(PrescanDecision::NoFirstLoad, PRESCAN_RETRY_MS);
    return;
  }
  if (s.shell.flags().software_update_blocked) {
    s.prescan_timer.stop();
    s.decision = PrescanDecision::Blocked;
    return;
  }
  // While the database answered, another folder may have been chosen or a run begun.
  if (!(s.shell.current_project() == asked) || !s.may_start_now()) {
    s.decide(PrescanDecision::Waiting, PRESCAN_RETRY_MS);
    return;
  }
  // The scope the stock shows, as every start of the window passes it: without options the
  // scan manager would read the policy file, which a choice made in the stock since may not
  // have reached.
  const std::optional<std::vector<std::string>> scope =
      s.runs.download_scope ? s.runs.download_scope() : std::optional(std::vector<std::string>{});
  if (!scope) {
    s.decide(PrescanDecision::Waiting, PRESCAN_RETRY_MS);
    return;
  }
  std::vector<std::string> arguments = {"prescan", "--project-root", s.runs.project_root_argument(),
                                        "--delay",  "0.1",            "--quiet"};
  arguments.insert(arguments.end(), scope->begin(), scope->end());
  s.runs.start_process(arguments, DAILY_PRESCAN_LABEL);
  s.decide(PrescanDecision::Started, PRESCAN_DAILY_CHECK_MS);
}

std::string AutomaticUpdates::scheduler_state_summary() {
  return desktop::scheduler_state_summary(impl_->shell.current_project().root);
}

TaskState AutomaticUpdates::scheduled_task_state() {
  return desktop::scheduled_task_state(impl_->backend, impl_->shell.current_project().root);
}

void AutomaticUpdates::refresh_scheduler_status_async() {
  const Project project = impl_->shell.current_project();
  impl_->shell.jobs().start(
      JobRequest{.receiver = &impl_->receiver}, project,
      [backend = impl_->backend, root = project.root](JobContext& context) {
        const TaskState task = desktop::scheduled_task_state(backend, root, [&context] { return context.cancelled(); });
        const std::string summary = task.state == "current" ? desktop::scheduler_state_summary(root) : "";
        return scheduler_status_text(task, summary).toStdString();
      },
      [this](std::string text) { impl_->set_text(q(text)); },
      [this](std::exception_ptr failure) {
        impl_->set_text(q("Automatische Daten-Updates konnten nicht geprüft werden: " + failure_text(failure)));
      });
}

void AutomaticUpdates::install_scheduled_update_task() {
  Impl& s = *impl_;
  const Prompts& prompts = s.shell.prompts();
  QWidget* parent = s.parent();
  if (s.runs.is_gui_process_running()) {
    prompts.warning(parent, "Bitte zuerst den laufenden Abruf beenden oder abwarten.");
    return;
  }
  const Project project = s.shell.current_project();
  const fs::path root = project.root;
  const TaskState task = desktop::scheduled_task_state(s.backend, root);
  if (task.state == "current") {
    const QString text =
        q("Automatische Daten-Updates sind bereits für diesen Ordner eingerichtet." + desktop::scheduler_state_summary(root));
    s.set_text(text);
    prompts.information(parent, text);
    return;
  }
  if (task.state == "unavailable") {
    s.set_text(CRONTAB_UNAVAILABLE_TEXT);
    prompts.warning(parent, CRONTAB_UNAVAILABLE_TEXT);
    return;
  }
  if (task.state == "error") {
    prompts.error_box(parent, q("Die Aufgabenplanung (crontab) konnte nicht geprüft werden:\n\n" + task.detail));
    return;
  }
  if (task.state == "other") {
    if (!prompts.ask_yes_no(parent,
                            "Es gibt bereits eine Quorvia-Aufgabe für einen anderen Ordner.\n\nSoll die Aufgabe auf "
                            "diesen Ordner umgestellt werden?"))
      return;
  } else if (!prompts.ask_yes_no(
                 parent,
                 "Automatische Daten-Updates einrichten?\n\nDie crontab startet dann im Hintergrund eine kurze tägliche "
                 "Prüfung. Dabei wird nicht jeden Tag alles neu geladen. Die Aufgabe entscheidet selbst:\n\n- alle 3 "
                 "Tage: Nachscan der letzten 8 Wochen\n- alle 3 Wochen: größerer Aktualisierungslauf\n- alle 3 Monate: "
                 "Linkprüfung\n\nWenn gerade ein Abruf läuft, wird der automatische Lauf übersprungen. Die Suche bleibt "
                 "währenddessen benutzbar.")) {
    return;
  }
  const fs::path script = root / s.backend.installer_name;
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) {
    prompts.error_box(parent, q("Das Installationsskript für automatische Daten-Updates fehlt:\n\n" + script.string()));
    return;
  }
  s.set_button_enabled(false);
  s.set_text("Automatische Daten-Updates werden eingerichtet...");
  s.shell.jobs().start(
      JobRequest{.receiver = &s.receiver}, project,
      [backend = s.backend, script, root](JobContext& context) {
        const CommandResult result =
            run_command(backend.install(script, root), [&context] { return context.cancelled(); });
        if (result.exit_code != 0)
          throw std::runtime_error(first_nonempty({result.err, result.out}, "Unbekannter Fehler"));
        return desktop::scheduler_state_summary(root);
      },
      [this](std::string summary) {
        const QString text = q("Automatische Daten-Updates sind eingerichtet." + summary);
        impl_->set_text(text);
        impl_->shell.write_log("\nAutomatische Daten-Updates wurden eingerichtet.\n");
        impl_->set_button_enabled(true);
        impl_->shell.prompts().information(impl_->parent(), text);
      },
      [this](std::exception_ptr failure) {
        const QString text =
            q("Automatische Daten-Updates konnten nicht eingerichtet werden: " + text::strip(failure_text(failure)));
        impl_->set_text(text);
        impl_->set_button_enabled(true);
        impl_->shell.prompts().error_box(impl_->parent(), text);
      });
}

QString AutomaticUpdates::scheduler_text() const { return impl_->text; }
QPushButton* AutomaticUpdates::scheduler_button() const { return impl_->button; }
bool AutomaticUpdates::prescan_step_armed() const { return impl_->prescan_timer.isActive(); }
PrescanDecision AutomaticUpdates::last_prescan_decision() const { return impl_->decision; }
int AutomaticUpdates::prescan_step_delay() const { return impl_->prescan_timer.interval(); }

}  // namespace quorvia::desktop
