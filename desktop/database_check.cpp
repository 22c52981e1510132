// The readiness check's questions, its job and its two endings, and the status banner and line.
// The inspection (the schema alone) and the questions run on the UI thread; the core's set-up
// runs as a job on the project taken when the check began, so a folder chosen meanwhile waits
// its turn, and so does the summary, whose counts walk the whole database.
#include "desktop/database_check.h"

#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/prompts.h"
#include "desktop/scan/dashboard_source.h"
#include "desktop/scan/document_stock.h"
#include "portal/scan/writer_runs.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/scan/unread_sessions_line.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "portal/common/errors.h"
#include "portal/read/recorded_runs.h"
#include "portal/read/status_summary.h"
#include "portal/scan/scan_runs.h"
#include "portal/store/db.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace {

using ui::q;
using scan::WriterRunName;
using scan::writer_run_name;

// How often the writer lock is looked at: a run started or ended outside the window shows within
// a few seconds, and a look reads two small files.
constexpr int WRITER_LOCK_LOOK_MS = 3000;

// The kind of a failure as the event lines name it.
std::string failure_kind(const std::exception& error) {
  if (dynamic_cast<const portal::DatabaseError*>(&error)) return "DatabaseError";
  if (dynamic_cast<const DatabaseFormatError*>(&error)) return "DatabaseFormatError";
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return "OSError";
  return "Fehler";
}

std::string kind_and_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return failure_kind(error) + ": " + failure_text(error);
  } catch (...) {
    return "Fehler: Unbekannter Fehler";
  }
}

std::string comma_number(std::int64_t value) {
  std::string text = format_de_number(value);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

}  // namespace

DatabaseCheck::DatabaseCheck(ShellServices& shell, QWidget* window, DatabaseSetup setup)
    : shell_(shell), window_(window), setup_(setup ? std::move(setup) : DatabaseSetup(ensure_database_available)) {
  lock_timer_ = std::make_unique<QTimer>();
  lock_timer_->setInterval(WRITER_LOCK_LOOK_MS);
  QObject::connect(lock_timer_.get(), &QTimer::timeout, lock_timer_.get(), [this] { look_at_writer_lock(); });
  lock_timer_->start();
}

DatabaseCheck::~DatabaseCheck() = default;

void DatabaseCheck::look_at_writer_lock(bool react) {
  // A run of this window (its child, or the run of an earlier window it follows) holds the lock
  // itself and is named as such; its end runs the check anyway.
  if (shell_.scans().run_in_progress()) return;
  const Project project = shell_.current_project();
  std::optional<WriterLockHolder> holder = held_writer_lock(project.root);
  const bool same_project = project == outside_project_;
  if (same_project && holder == outside_run_) return;
  const bool released = same_project && outside_run_ && !holder;
  outside_run_ = std::move(holder);
  outside_project_ = project;
  if (!react) return;
  shell_.scans().show_outside_run(outside_run_);
  if (outside_run_) {
    show_running_run();
  } else if (released && !shell_.flags().database_busy) {
    // A check under way reads the figures after the run anyway.
    shell_.refresh_all();
  }
}

void DatabaseCheck::refresh_all() {
  ShellFlags& flags = shell_.flags();
  if (flags.software_update_blocked) return;
  const std::string root = shell_.project_root_text().toStdString();
  if (flags.database_busy) {
    shell_.set_status_text("Datenbank wird bereits vorbereitet...");
    // A folder chosen meanwhile is checked as soon as this check has ended.
    if (!(shell_.current_project() == checking_)) recheck_ = true;
    return;
  }
  const Project project = shell_.current_project();
  // The dashboard speaks of the project checked now, and so does the banner of a run outside.
  shell_.scans().show_project_state();
  look_at_writer_lock(false);
  shell_.scans().show_outside_run(outside_run_);
  try {
    shell_.set_setting_json("project_root", nlohmann::json(root).dump());
    shell_.save_settings();
  } catch (const std::exception& error) {
    shell_.show_error("Einstellungen", q(failure_text(error)));
  }
  shell_.tabs().forget_loaded_tabs();
  shell_.tabs().clear_tab_counts();
  flags.subject_refresh_complete = false;
  // Until this check has ended with a database the user agreed to, nothing writes by itself.
  flags.database_ready = false;

  // A project this window (or the one before it) had whose folder, data folder or database went
  // away since is made anew only by a first load the user starts there: the check names what went
  // and makes nothing.
  if (const std::optional<GoneProject> gone = shell_.project_memory().gone(project)) {
    const std::string sentence = gone_project_text(*gone);
    shell_.set_policy_text(q("WICHTIG: " + sentence));
    shell_.set_status_text(q(gone_project_status(*gone)));
    shell_.scan_panel().set_transfer_text(q(gone_project_dashboard(*gone)));
    write_startup_event("Datenbankprüfung: " + sentence);
    return;
  }

  DatabaseState state;
  try {
    state = inspect_database(project);
  } catch (const std::exception& error) {
    operation_token_ = 0;  // no operation has begun, so none is failed
    finish_database_refresh(false, failure_kind(error) + ": " + failure_text(error));
    return;
  }
  if (!confirm_database_action(state, project)) return;

  flags.database_busy = true;
  checking_ = project;
  operation_token_ = shell_.begin_operation("Datenbankprüfung", 45.0);
  shell_.set_status_text("Datenbank wird geprüft...");
  shell_.set_policy_text("Datenbankformat und Suchindizes werden geprüft.");

  const int token = operation_token_;
  shell_.jobs().start(
      JobRequest{"QuorviaDatabaseInit", {}, nullptr}, project,
      [this, setup = setup_, token](JobContext& context) {
        int count = 0;
        auto progress = [this, &context, &count, token](const std::string& message) {
          write_startup_event(message);
          ++count;
          const int percent = std::min(92, 5 + 6 * count);
          context.post([this, token, percent, message] {
            shell_.update_operation(token, percent, 100, message);
            update_database_progress(message);
          });
        };
        return setup(context.project(), progress);
      },
      [this](bool created) { finish_database_refresh(created, std::nullopt); },
      [this](std::exception_ptr failure) { finish_database_refresh(false, kind_and_text(failure)); });
}

bool DatabaseCheck::confirm_database_action(const DatabaseState& state, const Project& project) {
  if (!state.exists || !(state.needs_upgrade || state.newer)) return true;
  const Prompts& prompts = shell_.prompts();
  QWidget* parent = window_;
  const std::string size = format_database_size(state.size);
  const std::string version = std::to_string(state.version);
  const std::string description =
      state.newer ? "Die vorhandene Datenbank (" + size + ") hat das neuere Format " + version +
                        ". Diese Programmversion unterstützt Format " + version + " nicht."
                  : "Eine vorhandene Datenbank (" + size + ") im älteren Format " + version +
                        " wurde gefunden. Benötigt wird Format 15.";
  const QString question = q(description) +
                           "\n\nJa: Datenbank behalten und automatisch aktualisieren.\n"
                           "Nein: Datenbank löschen und leer neu anlegen.\n"
                           "Abbrechen: Keine Änderung vornehmen.";
  const auto answer =
      prompts.ask_yes_no_cancel ? prompts.ask_yes_no_cancel(parent, question) : Prompts::Answer::Cancel;
  auto error_box = [&prompts, parent](const QString& text) {
    if (prompts.error_box) prompts.error_box(parent, text);
  };
  if (answer == Prompts::Answer::Cancel) {
    shell_.set_status_text("Datenbankprüfung abgebrochen");
    shell_.set_policy_text("Die vorhandene Datenbank wurde nicht verändert.");
    write_startup_event("Datenbankauswahl abgebrochen; Datenbank blieb unverändert.");
    return false;
  }
  if (answer == Prompts::Answer::Yes) {
    if (state.newer) {
      error_box("Diese Datenbank kann nur mit einer neueren Programmversion geöffnet werden.");
      return false;
    }
    write_startup_event("Datenbankformat " + version + " wird auf 15 aktualisiert; Größe " + size + ".");
    return true;
  }
  const bool confirmed =
      prompts.ask_warning_yes_no &&
      prompts.ask_warning_yes_no(parent,
                                 "Soll die vorhandene Datenbank wirklich endgültig gelöscht werden?\n\n"
                                 "Heruntergeladene Dokumentdateien bleiben erhalten. Die Suchdatenbank muss "
                                 "anschließend neu aufgebaut werden.");
  if (!confirmed) {
    shell_.set_status_text("Datenbank blieb erhalten");
    write_startup_event("Löschen der Datenbank nicht bestätigt.");
    return false;
  }
  const QString refused = "Die Datenbank konnte nicht gelöscht werden. Möglicherweise verwendet noch ein anderer "
                          "Prozess die Datei.\n\n";
  // Removing a file that a scan manager still writes succeeds here and loses its work, so a
  // database in use is refused before anything is removed.
  if (auto reason = database_in_use_reason(project)) {
    error_box(refused + q(*reason));
    write_startup_event("FEHLER beim Löschen der Datenbank: DatabaseInUse: " + *reason);
    return false;
  }
  try {
    delete_database_files(project);
  } catch (const std::exception& error) {
    error_box(refused + q(failure_text(error)));
    write_startup_event("FEHLER beim Löschen der Datenbank: " + failure_kind(error) + ": " + failure_text(error));
    return false;
  }
  write_startup_event("Vorhandene Datenbank gelöscht: " + project.db_path.string());
  // Removed to be created empty: no database that went away.
  shell_.project_memory().begins_anew(project);
  return true;
}

void DatabaseCheck::update_database_progress(const std::string& message) {
  shell_.set_status_text(q(message));
  shell_.set_policy_text("Datenbank wird vorbereitet. Das Programm kann währenddessen verschoben oder minimiert werden.");
}

void DatabaseCheck::finish_database_refresh(bool created, const std::optional<std::string>& failure) {
  shell_.flags().database_busy = false;
  // The check speaks for the folder it checked; one named meanwhile waits for its own check.
  shell_.flags().database_ready = !failure && shell_.current_project() == checking_;
  // The failure text carries its kind in front; banner and bar show only the message.
  std::string message;
  if (failure) {
    const auto colon = failure->find(": ");
    message = colon == std::string::npos ? *failure : failure->substr(colon + 2);
    shell_.fail_operation(operation_token_, message);
    write_startup_event("FEHLER bei Datenbankprüfung oder -migration: " + *failure);
  } else {
    shell_.finish_operation(operation_token_, "Datenbank ist bereit.");
    write_startup_event("Datenbank bereit; Format=15.");
    // From here a database of this project that goes away went away while the window had it.
    shell_.project_memory().had_database(checking_);
  }
  if (recheck_) {
    // The user chose another folder while this one was checked: that folder is what the window
    // shows from now on, so nothing of this one is loaded.
    recheck_ = false;
    refresh_all();
    return;
  }
  if (failure) {
    shell_.set_policy_text(q("WICHTIG: Datenbank kann nicht vorbereitet werden: " + message));
    shell_.set_status_text("Datenbank nicht verfügbar");
    shell_.scan_panel().set_transfer_text(
        "Bitte laufende ältere Programmprozesse beenden und Laufwerksberechtigungen sowie freien Speicher prüfen.");
    return;
  }
  shell_.set_status_text("Daten werden geladen...");
  // The open tab's page and the summary are read by jobs side by side; the summary leaves a
  // banner or status line written meanwhile (below, or by a failing table load).
  if (created) {
    shell_.tabs().set_current_tab(shell_.tabs().tab_page("Update / Scan"));
    // A new database comes with the policy its set-up wrote (or kept): the stock shows that one,
    // also when it showed the default of the database that was there before.
    shell_.document_stock().reload_policy();
  }
  shell_.tabs().load_current_tab(true);
  load_summary();
  shell_.refill_options();
  // A run that goes (one of an earlier window may have made the database just now) is what the
  // summary's banner names; it is not asked for.
  if (created && !shell_.scans().running_run_label() && !outside_run_) {
    shell_.set_policy_text(
        "WICHTIG: Leere Datenbank wurde angelegt. Bitte im Tab Update / Scan den Erstabruf starten.");
    ScanPanel& panel = shell_.scan_panel();
    panel.show_no_run_lines(panel.transfer_percent(),
                            "Leere Datenbank angelegt. Jetzt Erstdaten abrufen / fortsetzen starten.",
                            panel.transfer_detail());
  }
  // A run that ended outside the window (a terminal, the crontab) is what the dashboard shows
  // from now on, as the summary's banner and status line speak of it.
  shell_.scans().show_newest_run();
}

struct SummaryFigures {
  portal::DesktopSummary summary;
  std::optional<std::string> last;  // date of the last successful data run
  bool first_load = false;          // a first load (or deep scan, or scrape) ended ok
  // How the newest scan run ended where its own status does not tell it, as the dashboard reads
  // its process: "abgebrochen" when that process was killed before it reached its end, the end
  // its command recorded when the process could not close the run (run_end_beyond_its_status).
  std::optional<std::string> latest_run_end;
  // The sessions no scan could read yet, named under the dashboard.
  std::vector<portal::UnreadSession> unread;
};

namespace {

// The banner for a run outside this window that holds the writer lock: its name and start from
// the lock's record, where it runs, and that the dashboard does not show it.
std::string outside_run_banner(const WriterLockHolder& holder) {
  return outside_run_clause(holder, false) +
         "; sein Fortschritt ist hier nicht zu sehen. Bis zu seinem Ende wird jeder weitere schreibende "
         "Quorvia-Abruf abgewiesen.";
}

// The policy banner and the status line from the figures of the database (the status line only
// when there are figures). While a run goes, the banner asks for no start: the run may be the
// first load it would ask for, and a second start is refused anyway. A run of this window comes
// before one outside it that holds the writer lock (`outside`).
void show_summary(ShellServices& shell, const SummaryFigures* figures, bool banner, bool status_line,
                  const std::optional<WriterLockHolder>& outside) {
  std::optional<std::string> running = shell.scans().running_run_label();
  std::optional<std::string> outside_banner;
  if (!running && outside) {
    const std::optional<WriterRunName> name = writer_run_name(outside->action);
    running = name ? name->label : "Scan";
    outside_banner = outside_run_banner(*outside);
  }
  if (banner && outside_banner) {
    shell.set_policy_text(q(*outside_banner));
  } else if (banner && running) {
    shell.set_policy_text(q("Der Lauf '" + *running +
                            "' läuft; seinen Fortschritt zeigt der Tab Update / Scan unter 'Scanfortschritt'."));
  } else if (banner && figures) {
    const std::optional<std::string>& last = figures->last;
    if (!last) {
      shell.set_policy_text(
          "WICHTIG: Kein erfolgreicher Datenabruf bekannt. Bitte im Tab Update / Scan Erstdaten abrufen / fortsetzen "
          "starten.");
    } else if (!figures->first_load) {
      // A pre-scan or a rescan on a project that was never loaded as a whole fetched only a
      // few sessions: the way in stays the first load, and the update policy does not count yet.
      shell.set_policy_text(
          "WICHTIG: Noch kein vollständiger Erstabruf. Bitte im Tab Update / Scan Erstdaten abrufen / fortsetzen "
          "starten.");
    } else {
      const long age = days_between(*last, portal::today());
      const std::string when = *last + " (" + std::to_string(age) + " Tage)";
      shell.set_policy_text(q(age > UPDATE_POLICY_DAYS ? "WICHTIG: Letzter erfolgreicher Datenabruf am " + when +
                                                             ". Nach 7 Tagen bitte Nachscan/Update starten."
                                                       : "Update-Politik OK: letzter erfolgreicher Datenabruf am " +
                                                             when + ". Nachscan-Rückgriff: 8 Wochen."));
    }
  }
  if (!status_line) return;
  const std::string run_label = running ? "Lauf " + *running + " läuft" : std::string();
  if (!figures) {
    if (running) shell.set_status_text(q(run_label));
    return;
  }
  const portal::DesktopSummary& summary = figures->summary;
  auto count = [&summary](const char* key) -> std::int64_t {
    auto it = summary.find(key);
    return it != summary.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
  };
  auto text_of = [](const portal::Record& record, const char* key) -> std::string {
    if (!record.is_object()) return "-";
    auto it = record.find(key);
    if (it == record.end() || !it->is_string() || it->get<std::string>().empty()) return "-";
    return it->get<std::string>();
  };
  const portal::Record run = summary.contains("latest_run") ? summary.at("latest_run") : portal::Record(nullptr);
  const std::string run_status = figures->latest_run_end.value_or(text_of(run, "status"));
  std::string updated = "-";
  if (auto it = summary.find("db_updated_at"); it != summary.end() && it->is_string()) updated = it->get<std::string>();
  shell.set_status_text(
      q("Sitzungen " + comma_number(count("sessions")) + " | PDF-Dokumente " + comma_number(count("file_documents")) +
        " | TOP-Seiten " + comma_number(count("top_pages")) + " | Teilnahme " +
        comma_number(count("attendance_entries")) + " | Volltext " + comma_number(count("indexed_documents")) + " | " +
        (running ? run_label : "Lauf " + text_of(run, "mode") + "/" + run_status) + " | DB " + updated));
}

}  // namespace

void DatabaseCheck::load_summary() {
  // The counts walk the whole database (a tenth of a second and more on a large project), so
  // they are read as a job; the status line keeps its text until they arrive.
  ++summary_pending_;
  shell_.jobs().start(
      JobRequest{.name = "QuorviaSummary", .key = "readiness:summary", .receiver = window_}, shell_.current_project(),
      [](JobContext& context) {
        auto con = connect_readonly(context.project());
        auto stop = context.interrupt_on_cancel(*con);
        SummaryFigures figures;
        figures.summary = portal::desktop_summary(*con);
        figures.last = portal::latest_success_date(*con);
        figures.first_load = portal::has_successful_first_load(*con);
        const auto run = figures.summary.find("latest_run");
        if (run != figures.summary.end() && run->is_object() && run->contains("id") && (*run)["id"].is_number_integer())
          figures.latest_run_end = run_end_beyond_its_status(*con, (*run)["id"].get<std::int64_t>(),
                                                             read_saved_dashboard(context.project().root));
        figures.unread = portal::unread_sessions(*con);
        return figures;
      },
      [this, status = shell_.status_text(), banner = shell_.policy_text()](SummaryFigures figures) {
        summary_pending_ = 0;
        // What the project lacks, whichever run tried it last: no run's texts replace it.
        const UnreadSessionsLine unread = unread_sessions_line(figures.unread);
        shell_.scan_panel().set_unread_sessions(q(unread.text), q(unread.tip));
        last_figures_ = std::make_shared<const SummaryFigures>(std::move(figures));
        // A line written meanwhile (a failed table load, the new empty database, a run's start)
        // is newer news than the figures.
        show_summary(shell_, last_figures_.get(), shell_.policy_text() == banner, shell_.status_text() == status,
                     outside_run_);
      },
      [this](std::exception_ptr failure) {
        summary_pending_ = 0;
        shell_.set_policy_text(q("WICHTIG: Datenbank nicht lesbar: " + failure_text(failure)));
        shell_.set_status_text("Datenbank nicht lesbar");
      });
}

void DatabaseCheck::show_running_run() {
  show_summary(shell_, last_figures_.get(), true, true, outside_run_);
}

}  // namespace quorvia::desktop
