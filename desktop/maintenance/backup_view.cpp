// Dialogs and workers of backup and restore. The file work runs on a job of its own with the
// project captured when it started; the flags, boxes and the window's settings are touched only
// on the UI thread, in the job's end handlers.
#include "desktop/maintenance/backup_view.h"

#include <QString>
#include <QWidget>
#include <exception>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "desktop/app_constants.h"
#include "desktop/database_readiness.h"
#include "desktop/jobs.h"
#include "desktop/maintenance/backup_restore.h"
#include "desktop/prompts.h"
#include "desktop/scan/document_stock.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"

namespace fs = std::filesystem;

namespace quorvia::desktop {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

bool any(const std::vector<bool>& ticked) {
  for (bool tick : ticked)
    if (tick) return true;
  return false;
}

struct Choice {
  QString folder;
  std::vector<bool> ticked;
};

}  // namespace

BackupView::BackupView(ShellServices& shell, QWidget* parent) : shell_(shell), parent_(parent) {}

// A backup or restore, a readiness check (which may be migrating the database) or a
// scan-manager child of the window.
bool BackupView::data_operation_running() const {
  const ShellFlags& flags = shell_.flags();
  return flags.backup_restore_running || flags.database_busy || shell_.scans().is_gui_process_running();
}

QString BackupView::backup_folder_start() const {
  return q((resolve_project_root(shell_.project_root_text().toStdString()) / "backup").string());
}

void BackupView::show_backup_dialog() {
  const Prompts& prompts = shell_.prompts();
  if (data_operation_running()) {
    prompts.warning(parent_, "Während eines laufenden Datenvorgangs kann keine Sicherung gestartet werden.");
    return;
  }
  auto part = [](const char* label, const char* explanation, bool checked) {
    return ComponentOption{.label = label, .tooltip = explanation, .explanation = explanation, .checked = checked};
  };
  std::optional<Choice> chosen;
  ComponentsDialog dialog{
      .title = "Quorvia sichern",
      .parts = {part("Datenbank", "Suchbestand, Auswertungen, Arbeitslisten und Prüfentscheidungen", true),
                part("Lokale PDF-Dokumente", "Kann je nach Bestand viele Gigabyte und längere Zeit benötigen", false),
                part("Einstellungen", "App-Einstellungen und projektbezogene Konfiguration", true)},
      .note = {},
      .accept_label = "Ziel wählen und sichern",
      .accept_tooltip = "Zielordner auswählen und die markierten Bestandteile mit Fortschrittsanzeige sichern.",
      .cancel_tooltip = "Sicherungsdialog schließen.",
      .accept = [&](QWidget* box, const std::vector<bool>& ticked) {
        if (!any(ticked)) {
          prompts.warning(box, "Bitte mindestens einen Sicherungsbestandteil auswählen.");
          return false;
        }
        auto folder =
            prompts.choose_folder(box, "Übergeordneten Zielordner für die Sicherung wählen", backup_folder_start());
        if (!folder || folder->isEmpty()) return false;
        chosen = Choice{*folder, ticked};
        return true;
      }};
  prompts.choose_components(parent_, dialog);
  if (chosen) run_backup(chosen->folder, chosen->ticked[0], chosen->ticked[1], chosen->ticked[2]);
}

void BackupView::run_backup(const QString& destination, bool database, bool documents, bool settings) {
  ShellFlags& flags = shell_.flags();
  flags.backup_restore_running = true;
  if (database) flags.database_busy = true;
  const int token = shell_.begin_operation("Quorvia sichern", documents ? 90.0 : 20.0);
  const Project project = shell_.current_project();
  const fs::path target = destination.toStdString();
  const fs::path settings_file = app_settings_path();
  ShellServices& shell = shell_;
  auto end_flags = [&shell, database] {
    shell.flags().backup_restore_running = false;
    if (database) shell.flags().database_busy = false;
  };
  shell_.jobs().start(
      JobRequest{.name = "QuorviaBackup", .receiver = parent_}, project,
      [&shell, token, target, database, documents, settings, settings_file](JobContext& context) {
        return create_backup(context.project().root, target, database, documents, settings, settings_file,
                             APP_VERSION, [&shell, token](std::int64_t current, std::int64_t total,
                                                          const std::string& message) {
                               shell.post_operation_progress(token, static_cast<double>(current),
                                                             static_cast<double>(total), message);
                             });
      },
      [this, token, end_flags](fs::path folder) {
        end_flags();
        shell_.finish_operation(token, "Sicherung geprüft und abgeschlossen.");
        shell_.set_status_text("Quorvia-Sicherung erstellt: " + q(folder.string()));
        shell_.prompts().information(parent_, "Die Sicherung wurde erstellt und geprüft:\n\n" + q(folder.string()));
      },
      [this, token, end_flags](std::exception_ptr failure) {
        end_flags();
        std::string text = failure_text(failure);
        if (text.empty()) text = "Die Sicherung konnte nicht erstellt werden.";
        shell_.fail_operation(token, text);
        shell_.show_error("Sicherung", q(text));
      });
}

void BackupView::show_restore_dialog() {
  const Prompts& prompts = shell_.prompts();
  if (data_operation_running()) {
    prompts.warning(parent_, RESTORE_REFUSED_WHILE_BUSY);
    return;
  }
  auto folder = prompts.choose_folder(parent_, "Quorvia-Sicherungsordner wählen", backup_folder_start());
  if (!folder || folder->isEmpty()) return;
  BackupManifest manifest;
  try {
    manifest = load_manifest(folder->toStdString());
  } catch (const std::exception& error) {
    shell_.show_error("Wiederherstellung", q(error.what()));
    return;
  }
  auto part = [&manifest](const char* label, const char* component, bool ticked_when_there) {
    const bool there = manifest.has(component);
    return ComponentOption{.label = label,
                      .tooltip = there ? "In der Sicherung vorhanden." : "In dieser Sicherung nicht enthalten.",
                      .explanation = {},
                      .checked = there && ticked_when_there,
                      .enabled = there};
  };
  std::optional<Choice> chosen;
  ComponentsDialog dialog{
      .title = "Quorvia wiederherstellen",
      .parts = {part("Datenbank", "database", true), part("Lokale PDF-Dokumente", "documents", false),
                part("Einstellungen", "settings", true)},
      .note = "Sicherung vom " + q(manifest.created_at.value_or("-")) + " · App-Version " +
              q(manifest.app_version.value_or("-")),
      .accept_label = "Wiederherstellen",
      .accept_tooltip = "Die markierten Bestandteile prüfen und mit Fortschrittsanzeige wiederherstellen.",
      .cancel_tooltip = "Wiederherstellung abbrechen, ohne Dateien zu ändern.",
      .accept = [&](QWidget* box, const std::vector<bool>& ticked) {
        if (!any(ticked)) {
          prompts.warning(box, "Bitte mindestens einen Bestandteil auswählen.");
          return false;
        }
        if (ticked[0] && !prompts.ask_yes_no(box, "Die aktuelle Datenbank wird ersetzt. Zuvor wird automatisch eine "
                                                  "Sicherheitskopie angelegt. Fortfahren?"))
          return false;
        chosen = Choice{*folder, ticked};
        return true;
      }};
  prompts.choose_components(parent_, dialog);
  if (chosen) run_restore(chosen->folder, chosen->ticked[0], chosen->ticked[1], chosen->ticked[2]);
}

void BackupView::run_restore(const QString& backup_folder, bool database, bool documents, bool settings) {
  ShellFlags& flags = shell_.flags();
  flags.backup_restore_running = true;
  if (database) flags.database_busy = true;
  const int token = shell_.begin_operation("Quorvia wiederherstellen", documents ? 90.0 : 25.0);
  const Project project = shell_.current_project();
  // The set-up after a database restore reads the core's process-wide paths: they stay on this
  // project until the job has ended.
  ProjectPaths::Pin pin = shell_.pin_project();
  const fs::path folder = backup_folder.toStdString();
  const fs::path settings_file = app_settings_path();
  ShellServices& shell = shell_;
  auto end_flags = [&shell, database] {
    shell.flags().backup_restore_running = false;
    if (database) shell.flags().database_busy = false;
  };
  shell_.jobs().start(
      JobRequest{.name = "QuorviaRestore", .receiver = parent_}, project,
      [&shell, token, folder, database, documents, settings, settings_file, pin](JobContext& context) {
        auto progress = [&shell, token](std::int64_t current, std::int64_t total, const std::string& message) {
          shell.post_operation_progress(token, static_cast<double>(current), static_cast<double>(total), message);
        };
        std::optional<fs::path> safety =
            restore_backup(context.project().root, folder, database, documents, settings, settings_file, progress);
        if (database) ensure_database_available(context.project());
        return safety;
      },
      [this, token, end_flags, settings](std::optional<fs::path> safety) {
        end_flags();
        // The restored settings stay in force: the window takes them before it saves again,
        // keeping the project folder it works on (project_root.txt must not name another).
        if (settings) {
          shell_.reload_settings();
          shell_.set_setting_json("project_root", nlohmann::json(shell_.project_root_text().toStdString()).dump());
          // The project configuration came back with them, the document stock's policy among it.
          shell_.document_stock().reload_policy();
        }
        shell_.finish_operation(token, "Wiederherstellung und Datenbankprüfung abgeschlossen.");
        shell_.refresh_all();
        QString text = "Die ausgewählten Bestandteile wurden wiederhergestellt.";
        if (safety) text += "\n\nSicherheitskopie: " + q(safety->string());
        shell_.prompts().information(parent_, text);
      },
      [this, token, end_flags](std::exception_ptr failure) {
        end_flags();
        std::string text = failure_text(failure);
        if (text.empty()) text = "Die Wiederherstellung ist fehlgeschlagen.";
        shell_.fail_operation(token, text);
        shell_.show_error("Wiederherstellung", q(text));
      });
}

}  // namespace quorvia::desktop
