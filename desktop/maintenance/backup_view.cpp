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
#include <string>
#include <utility>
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
#include "ui_kit/qt_text.h"

namespace fs = std::filesystem;

namespace quorvia::desktop {

namespace {

using ui::q;

bool any(const std::vector<bool>& ticked) {
  for (bool tick : ticked)
    if (tick) return true;
  return false;
}

struct Choice {
  QString folder;
  std::vector<bool> ticked;
};

// The end of a backup that passed over files which changed while it ran.
std::string skipped_files_text(std::int64_t skipped) {
  if (skipped == 1)
    return "1 Datei wurde übersprungen, weil sie sich während der Sicherung geändert hat; manifest.json nennt sie.";
  return format_de_number(skipped) +
         " Dateien wurden übersprungen, weil sie sich während der Sicherung geändert haben; manifest.json nennt sie.";
}

// The end of a backup that passed over links leading out of the project.
std::string leading_out_text(std::int64_t skipped) {
  if (skipped == 1)
    return "1 Verknüpfung führt aus dem Projektordner hinaus und wurde nicht gesichert; manifest.json nennt sie.";
  return format_de_number(skipped) +
         " Verknüpfungen führen aus dem Projektordner hinaus und wurden nicht gesichert; manifest.json nennt sie.";
}

// The end of a restore that passed over links leading out of the backup or the project; no
// manifest names them, so the message does (the first few).
std::string restore_leading_out_text(const std::vector<std::string>& skipped) {
  constexpr std::size_t NAMED = 5;
  std::string names;
  for (std::size_t i = 0; i < skipped.size() && i < NAMED; ++i) names += "\n" + skipped[i];
  if (skipped.size() > NAMED) names += "\n…";
  if (skipped.size() == 1)
    return "1 Verknüpfung führt aus dem Sicherungs- oder Projektordner hinaus und wurde nicht wiederhergestellt:" +
           names;
  return format_de_number(static_cast<std::int64_t>(skipped.size())) +
         " Verknüpfungen führen aus dem Sicherungs- oder Projektordner hinaus und wurden nicht wiederhergestellt:" +
         names;
}

}  // namespace

BackupView::BackupView(ShellServices& shell, QWidget* parent) : shell_(shell), parent_(parent) {}

// A backup or restore, a readiness check (which may be migrating the database), a scan-manager
// child of the window, or a run an earlier window left going, which writes to the database all
// the same.
bool BackupView::data_operation_running() const {
  const ShellFlags& flags = shell_.flags();
  return flags.backup_restore_running || flags.database_busy || shell_.scans().run_in_progress();
}

// The folder dialog accepts only a folder that exists: the restore's opens at the project's backup
// folder, where the safety copies lie, when there is one, else at the project folder; nothing is
// made just for looking.
QString BackupView::restore_folder_start() const {
  const fs::path root = shell_.current_project().root;
  std::error_code ec;
  if (fs::is_directory(root / "backup", ec)) return q((root / "backup").string());
  return q(root.string());
}

void BackupView::choose_and_run(const ComponentsDialog& dialog, const char* none_ticked, const FolderFor& folder_for,
                                Run run) {
  std::optional<Choice> chosen;
  ComponentsDialog shown = dialog;
  shown.accept = [&](QWidget* box, const std::vector<bool>& ticked) {
    if (!any(ticked)) {
      shell_.prompts().warning(box, none_ticked);
      return false;
    }
    auto folder = folder_for(box, ticked);
    if (!folder) return false;
    chosen = Choice{*folder, ticked};
    return true;
  };
  shell_.prompts().choose_components(parent_, shown);
  if (chosen) (this->*run)(chosen->folder, chosen->ticked[0], chosen->ticked[1], chosen->ticked[2]);
}

BackupView::Running BackupView::begin_running(const char* title, bool database, double weight) {
  ShellFlags& flags = shell_.flags();
  flags.backup_restore_running = true;
  if (database) flags.database_busy = true;
  ShellServices& shell = shell_;
  return Running{shell_.begin_operation(title, weight), [&shell, database] {
                   shell.flags().backup_restore_running = false;
                   if (database) shell.flags().database_busy = false;
                 }};
}

std::function<void(std::exception_ptr)> BackupView::on_failure(const Running& running, const char* fallback,
                                                               const char* box_title) {
  return [this, running, fallback, box_title](std::exception_ptr failure) {
    running.end_flags();
    std::string text = failure_text(failure);
    if (text.empty()) text = fallback;
    shell_.fail_operation(running.token, text);
    shell_.show_error(box_title, q(text));
  };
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
  ComponentsDialog dialog{
      .title = "Quorvia sichern",
      .parts = {part("Datenbank", "Suchbestand, Auswertungen, Arbeitslisten und Prüfentscheidungen", true),
                part("Lokale PDF-Dokumente", "Kann je nach Bestand viele Gigabyte und längere Zeit benötigen", false),
                part("Einstellungen", "App-Einstellungen und projektbezogene Konfiguration", true)},
      .note = {},
      .accept_label = "Ziel wählen und sichern",
      .accept_tooltip = "Zielordner auswählen und die markierten Bestandteile mit Fortschrittsanzeige sichern.",
      .cancel_tooltip = "Sicherungsdialog schließen.",
      .accept = {}};
  choose_and_run(
      dialog, "Bitte mindestens einen Sicherungsbestandteil auswählen.",
      [&](QWidget* box, const std::vector<bool>&) -> std::optional<QString> {
        // The folder dialog accepts only a folder that exists: the proposed one is made first,
        // so that "Auswählen" takes it as it stands, and removed again (only while empty) when
        // the user cancels or picks another. Where it cannot be made, the dialog opens at the
        // project folder.
        const fs::path root = shell_.current_project().root;
        const fs::path proposed = root / "backup";
        std::error_code ec;
        bool made = false;
        if (fs::is_directory(root, ec)) made = fs::create_directory(proposed, ec);
        const QString start = fs::is_directory(proposed, ec) ? q(proposed.string()) : q(root.string());
        auto folder = prompts.choose_folder(box, "Übergeordneten Zielordner für die Sicherung wählen", start);
        const bool chosen = folder && !folder->isEmpty();
        if (made && !(chosen && fs::path(folder->toStdString()).lexically_normal() == proposed.lexically_normal()))
          fs::remove(proposed, ec);
        if (!chosen) return std::nullopt;
        return folder;
      },
      &BackupView::run_backup);
}

void BackupView::run_backup(const QString& destination, bool database, bool documents, bool settings) {
  const Running running = begin_running("Quorvia sichern", database, documents ? 90.0 : 20.0);
  const int token = running.token;
  const Project project = shell_.current_project();
  const fs::path target = destination.toStdString();
  const fs::path settings_file = app_settings_path();
  ShellServices& shell = shell_;
  shell_.jobs().start(
      JobRequest{.name = "QuorviaBackup", .receiver = parent_}, project,
      [&shell, token, target, database, documents, settings, settings_file](JobContext& context) {
        // What a scan took away meanwhile and what leads out of the project are named in the
        // manifest; the end counts them.
        BackupSkips skipped;
        const fs::path folder = create_backup(
            context.project().root, target, database, documents, settings, settings_file, APP_VERSION,
            [&shell, token](std::int64_t current, std::int64_t total, const std::string& message) {
              shell.post_operation_progress(token, static_cast<double>(current), static_cast<double>(total), message);
            },
            &skipped);
        return std::make_pair(folder, std::move(skipped));
      },
      [this, running](const std::pair<fs::path, BackupSkips>& made) {
        const auto& [folder, skipped] = made;
        running.end_flags();
        shell_.finish_operation(running.token, "Sicherung geprüft und abgeschlossen.");
        QString status = "Quorvia-Sicherung erstellt: " + q(folder.string());
        QString text = "Die Sicherung wurde erstellt und geprüft:\n\n" + q(folder.string());
        const auto vanished = static_cast<std::int64_t>(skipped.vanished.size());
        const auto leading_out = static_cast<std::int64_t>(skipped.leading_out.size());
        if (vanished + leading_out > 0) status += " (übersprungen: " + q(format_de_number(vanished + leading_out)) + ")";
        if (vanished > 0) text += "\n\n" + q(skipped_files_text(vanished));
        if (leading_out > 0) text += "\n\n" + q(leading_out_text(leading_out));
        shell_.set_status_text(status);
        shell_.prompts().information(parent_, text);
      },
      on_failure(running, "Die Sicherung konnte nicht erstellt werden.", "Sicherung"));
}

void BackupView::show_restore_dialog() {
  const Prompts& prompts = shell_.prompts();
  if (data_operation_running()) {
    prompts.warning(parent_, RESTORE_REFUSED_WHILE_BUSY);
    return;
  }
  auto folder = prompts.choose_folder(parent_, "Quorvia-Sicherungsordner wählen", restore_folder_start());
  if (!folder || folder->isEmpty()) return;
  BackupManifest manifest;
  try {
    manifest = load_manifest(folder->toStdString());
  } catch (const std::exception& error) {
    shell_.show_error("Wiederherstellung", q(failure_text(error)));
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
  ComponentsDialog dialog{
      .title = "Quorvia wiederherstellen",
      .parts = {part("Datenbank", "database", true), part("Lokale PDF-Dokumente", "documents", false),
                part("Einstellungen", "settings", true)},
      .note = "Sicherung vom " + q(manifest.created_at.value_or("-")) + " · App-Version " +
              q(manifest.app_version.value_or("-")),
      .accept_label = "Wiederherstellen",
      .accept_tooltip = "Die markierten Bestandteile prüfen und mit Fortschrittsanzeige wiederherstellen.",
      .cancel_tooltip = "Wiederherstellung abbrechen, ohne Dateien zu ändern.",
      .accept = {}};
  choose_and_run(
      dialog, "Bitte mindestens einen Bestandteil auswählen.",
      [&](QWidget* box, const std::vector<bool>& ticked) -> std::optional<QString> {
        if (ticked[0] && !prompts.ask_yes_no(box, "Die aktuelle Datenbank wird ersetzt. Zuvor wird automatisch eine "
                                                  "Sicherheitskopie angelegt. Fortfahren?"))
          return std::nullopt;
        return folder;
      },
      &BackupView::run_restore);
}

void BackupView::run_restore(const QString& backup_folder, bool database, bool documents, bool settings) {
  const Running running = begin_running("Quorvia wiederherstellen", database, documents ? 90.0 : 25.0);
  const int token = running.token;
  const Project project = shell_.current_project();
  const fs::path folder = backup_folder.toStdString();
  const fs::path settings_file = app_settings_path();
  ShellServices& shell = shell_;
  shell_.jobs().start(
      JobRequest{.name = "QuorviaRestore", .receiver = parent_}, project,
      [&shell, token, folder, database, documents, settings, settings_file](JobContext& context) {
        auto progress = [&shell, token](std::int64_t current, std::int64_t total, const std::string& message) {
          shell.post_operation_progress(token, static_cast<double>(current), static_cast<double>(total), message);
        };
        BackupSkips skipped;
        std::optional<fs::path> safety = restore_backup(context.project().root, folder, database, documents,
                                                        settings, settings_file, progress, &skipped);
        if (database) ensure_database_available(context.project());
        return std::make_pair(safety, std::move(skipped.leading_out));
      },
      [this, running, database, settings](const std::pair<std::optional<fs::path>, std::vector<std::string>>& restored) {
        const auto& [safety, leading_out] = restored;
        running.end_flags();
        // The restored settings stay in force: the window takes them before it saves again,
        // keeping the project folder it works on (project_root.txt must not name another).
        if (settings) {
          shell_.reload_settings();
          shell_.set_setting_json("project_root", nlohmann::json(shell_.project_root_text().toStdString()).dump());
          // The project configuration came back with them, the document stock's policy among it.
          shell_.document_stock().reload_policy();
        }
        shell_.finish_operation(running.token, "Wiederherstellung und Datenbankprüfung abgeschlossen.");
        // The dashboard spoke of the database replaced (a new one's "Leere Datenbank angelegt."):
        // it shows the project's last run or nothing, and the check reads the restored one.
        if (database) shell_.scans().show_project_state(true);
        shell_.refresh_all();
        QString text = "Die ausgewählten Bestandteile wurden wiederhergestellt.";
        if (safety) text += "\n\nSicherheitskopie: " + q(safety->string());
        if (!leading_out.empty()) text += "\n\n" + q(restore_leading_out_text(leading_out));
        shell_.prompts().information(parent_, text);
      },
      on_failure(running, "Die Wiederherstellung ist fehlgeschlagen.", "Wiederherstellung"));
}

}  // namespace quorvia::desktop
