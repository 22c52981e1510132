// The box "Automatische Daten-Updates" and the daily pre-scan: the texts the box shows for each
// state of the crontab entry, its set-up on the button's request, and the timer chain that starts
// the pre-scan. The commands that query and install the entry are the backend's.
#include "desktop/scan/automatic_updates.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/project.h"
#include "desktop/prompts.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/scan/writer_lock_holder.h"
#include "desktop/shell_services.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/scan/maintenance_rhythm.h"
#include "portal/scan/scan_runs.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using ui::q;

// What the box and the button say where this build's scheduler is not installed.
constexpr const char* CRONTAB_UNAVAILABLE_TEXT =
    "Für automatische Daten-Updates fehlt das Programm crontab; bitte das Paket cron installieren.";

// The entry is there but nothing runs it.
constexpr const char* CRON_NOT_RUNNING_TEXT =
    "Achtung: Der cron-Dienst läuft nicht, daher startet die stündliche Prüfung nicht; bitte mit "
    "„sudo service cron start“ (oder „sudo systemctl start cron“) starten.";

// The box's button as its sentences name it where they ask the user to set the entry up.
std::string scheduler_button_name() { return std::string("„") + SCHEDULER_BUTTON_TEXT + "“"; }

// The sentence a text about a set-up entry ends with: nothing while cron runs.
std::string cron_note(bool cron_running) {
  return cron_running ? std::string() : std::string(" ") + CRON_NOT_RUNNING_TEXT;
}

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
    auto value = nlohmann::json::parse(files::read_record(file), nullptr, false);
    if (value.is_object()) return value;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

TaskState scheduled_task_state(const SchedulerBackend& backend, const fs::path& root,
                               const std::optional<fs::path>& scan_manager, const std::function<bool()>& cancelled) {
  CommandResult result;
  try {
    result = run_command(backend.query(root, scan_manager), cancelled);
  } catch (const std::exception& error) {
    return {"error", failure_text(error)};
  }
  if (result.exit_code != 0)
    return {"error",
            first_nonempty({result.err, result.out}, "Die Aufgabenplanung (crontab) konnte nicht abgefragt werden.")};
  const std::string state = last_nonempty_line(result.out);
  if (state.empty()) return {"missing", ""};
  return {state, "", state != "current" || !backend.cron_running || backend.cron_running()};
}

std::string scheduler_state_summary(const fs::path& root) {
  const auto state = read_object(root / "data" / scan::SCHEDULED_MAINTENANCE_STATE_NAME);
  if (!state) return {};
  auto value = [&](const char* key) -> std::string {
    auto it = state->find(key);
    if (it == state->end() || it->is_null()) return "noch offen";
    const std::string t = it->is_string() ? it->get<std::string>() : it->dump();
    return t.empty() ? "noch offen" : t;
  };
  return " " + scan::next_maintenance_sentence(value("next_rescan"), value("next_deep"), value("next_links"));
}

QString scheduler_status_text(const TaskState& task, const std::string& summary) {
  if (task.state == "current")
    return q("Automatische Daten-Updates sind eingerichtet." + summary +
             cron_note(task.cron_running));
  if (task.state == "stale")
    return q("Automatische Daten-Updates sind für diesen Ordner eingetragen, aber das eingetragene Programm fehlt "
             "oder ist nicht dieser Scan-Manager. Bitte mit " + scheduler_button_name() + " neu einrichten.");
  if (task.state == "other")
    return "Es gibt bereits eine Quorvia-Aufgabe für einen anderen Ordner. Sie wird nicht automatisch überschrieben.";
  if (task.state == "missing")
    return q("Automatische Daten-Updates sind noch nicht eingerichtet. Empfohlen: ein stiller Plan in der crontab "
             "für Nachscan, größeren Aktualisierungslauf und Linkprüfung; " + scheduler_button_name() +
             " richtet ihn ein.");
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
  // The folder the box last asked about (empty before the first query after start-up).
  fs::path asked_root;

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
    // A writing run outside the window (the crontab's maintenance, a terminal) holds the writer
    // lock: a pre-scan now would only be refused and show as a failed run; it waits as for a child.
    return !flags.database_busy && flags.database_ready && !runs.is_gui_process_running() &&
           fs::exists(shell.current_project().db_path, ec) && !held_writer_lock(shell.current_project().root);
  }

  void set_text(const QString& value) {
    text = value;
    if (label) label->setText(value);
  }
  void set_button_enabled(bool enabled) {
    if (button) button->setEnabled(enabled);
  }
  QWidget* parent() const { return shell.scan_panel().dialog_parent(); }
  std::optional<fs::path> manager() const { return runs.manager_command ? runs.manager_command() : std::nullopt; }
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
                                        "--delay",  "0.1",            "--quiet", "--automatic"};
  arguments.insert(arguments.end(), scope->begin(), scope->end());
  s.runs.start_process(arguments, DAILY_PRESCAN_LABEL);
  s.decide(PrescanDecision::Started, PRESCAN_DAILY_CHECK_MS);
}

namespace {
// What a set-up that ended well tells the box: the summary, the installer's sentence and whether
// cron runs.
struct Installed {
  std::string summary;
  std::string said;
  bool cron_running = true;
};
}  // namespace

std::string AutomaticUpdates::scheduler_state_summary() {
  return desktop::scheduler_state_summary(impl_->shell.current_project().root);
}

TaskState AutomaticUpdates::scheduled_task_state() {
  return desktop::scheduled_task_state(impl_->backend, impl_->shell.current_project().root, impl_->manager());
}

void AutomaticUpdates::refresh_scheduler_status_async() {
  const Project project = impl_->shell.current_project();
  impl_->asked_root = project.root;
  // The answer for a folder no longer shown is dropped: the query for the one shown follows.
  auto still_shown = [this, root = project.root] { return impl_->shell.current_project().root == root; };
  impl_->shell.jobs().start(
      JobRequest{.receiver = &impl_->receiver}, project,
      [backend = impl_->backend, root = project.root, manager = impl_->manager()](JobContext& context) {
        const TaskState task =
            desktop::scheduled_task_state(backend, root, manager, [&context] { return context.cancelled(); });
        const std::string summary = task.state == "current" ? desktop::scheduler_state_summary(root) : "";
        return scheduler_status_text(task, summary).toStdString();
      },
      [this, still_shown](std::string text) {
        if (still_shown()) impl_->set_text(q(text));
      },
      [this, still_shown](std::exception_ptr failure) {
        if (still_shown())
          impl_->set_text(q("Automatische Daten-Updates konnten nicht geprüft werden: " + failure_text(failure)));
      });
}

void AutomaticUpdates::follow_project() {
  if (impl_->asked_root.empty() || impl_->asked_root == impl_->shell.current_project().root) return;
  impl_->set_text("Automatische Daten-Updates: Status wird geprüft...");
  refresh_scheduler_status_async();
}

void AutomaticUpdates::install_scheduled_update_task() {
  Impl& s = *impl_;
  const Prompts& prompts = s.shell.prompts();
  QWidget* parent = s.parent();
  if (s.runs.is_gui_process_running()) {
    prompts.warning(parent, "Bitte zuerst den laufenden Abruf mit „Prozess stoppen“ beenden oder abwarten.");
    return;
  }
  const Project project = s.shell.current_project();
  const fs::path root = project.root;
  const std::optional<fs::path> scan_manager = s.manager();
  s.asked_root = root;
  const TaskState task = desktop::scheduled_task_state(s.backend, root, scan_manager);
  if (task.state == "current") {
    const QString text = q("Automatische Daten-Updates sind bereits für diesen Ordner eingerichtet." +
                           desktop::scheduler_state_summary(root) +
                           cron_note(task.cron_running));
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
  } else if (task.state == "stale") {
    // This folder's entry is there, only its program is not this scan manager: it is renewed,
    // not set up for the first time nor moved.
    if (!prompts.ask_yes_no(parent,
                            "Die Quorvia-Aufgabe für diesen Ordner startet ein Programm, das fehlt oder nicht dieser "
                            "Scan-Manager ist.\n\nSoll die Aufgabe erneuert werden?"))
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
  // The installer the program ships is put in the folder here, over whatever else stands at its
  // name (a link, an older or altered copy); the box stays for a folder it cannot be placed in.
  const fs::path script = root / s.backend.installer_name;
  if (const std::string reason = place_installer(s.backend, script); !reason.empty()) {
    prompts.error_box(parent, q("Das Installationsskript für automatische Daten-Updates fehlt:\n\n" + script.string() +
                                "\n\n" + reason));
    return;
  }
  // The scheduled run starts the scan manager this window starts.
  s.set_button_enabled(false);
  s.set_text("Automatische Daten-Updates werden eingerichtet...");
  const bool renewed = task.state == "stale";
  s.shell.jobs().start(
      JobRequest{.receiver = &s.receiver}, project,
      [backend = s.backend, script, root, scan_manager](JobContext& context) {
        Installed installed;
        // Asked first, so that the installer's sentence about the first check can say it too.
        installed.cron_running = !backend.cron_running || backend.cron_running();
        const CommandResult result = run_command(backend.install(script, root, scan_manager, installed.cron_running),
                                                 [&context] { return context.cancelled(); });
        if (result.exit_code != 0)
          throw std::runtime_error(first_nonempty({result.err, result.out}, "Unbekannter Fehler"));
        installed.summary = desktop::scheduler_state_summary(root);
        installed.said = text::strip(result.out);
        return installed;
      },
      [this, renewed](Installed installed) {
        const std::string cron = cron_note(installed.cron_running);
        const std::string status = "Automatische Daten-Updates sind eingerichtet." + installed.summary + cron;
        impl_->set_text(q(status));
        impl_->shell.write_log(renewed ? "\nAutomatische Daten-Updates wurden erneuert.\n"
                                       : "\nAutomatische Daten-Updates wurden eingerichtet.\n");
        impl_->set_button_enabled(true);
        // The installer's own sentence names the first check and the log.
        impl_->shell.prompts().information(impl_->parent(),
                                           q(installed.said.empty() ? status : status + "\n\n" + installed.said));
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
