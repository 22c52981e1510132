// The window's side of backup and restore: the dialogs "Quorvia sichern" and "Quorvia
// wiederherstellen" (through the shell's Prompts, so tests script them), the workers that run
// the file work of backup_restore as long operations, and what the window does with their end.
//
//   idle --run_backup / run_restore: backup_restore_running (and database_busy with the
//        database) set, job on its own thread--> running --end handled on the UI thread-->
//   idle (flags cleared; a restore's settings taken into the window, then refresh_all)
// Nothing starts while a backup or restore or a scan-manager child of the window runs.
#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace quorvia::desktop {

class ShellServices;
struct ComponentsDialog;

class BackupView {
 public:
  // Dialogs belong to `parent` (the main window).
  BackupView(ShellServices& shell, QWidget* parent);

  // Buttons "Sicherung erstellen" and "Sicherung wiederherstellen".
  void show_backup_dialog();
  void show_restore_dialog();
  void run_backup(const QString& destination, bool database, bool documents, bool settings);
  void run_restore(const QString& backup_folder, bool database, bool documents, bool settings);

 private:
  bool data_operation_running() const;
  QString restore_folder_start() const;

  using Run = void (BackupView::*)(const QString& folder, bool database, bool documents, bool settings);
  using FolderFor = std::function<std::optional<QString>(QWidget* dialog, const std::vector<bool>& ticked)>;
  // Shows `dialog`; with nothing ticked it warns `none_ticked` and stays open, else
  // `folder_for` gives the folder to work on (nothing keeps the dialog open); `run` then
  // gets the folder and the ticked database, documents and settings.
  void choose_and_run(const ComponentsDialog& dialog, const char* none_ticked, const FolderFor& folder_for, Run run);
  // A started backup or restore: its operation and what clears its flags again.
  struct Running {
    int token;
    std::function<void()> end_flags;
  };
  // Marks a backup or restore as running (the database busy too when it takes part) and
  // opens its operation `title` with the expected share `weight`.
  Running begin_running(const char* title, bool database, double weight);
  // The end of a failed backup or restore: flags cleared, operation failed, the failure's
  // text (or `fallback`) shown in a box titled `box_title`.
  std::function<void(std::exception_ptr)> on_failure(const Running& running, const char* fallback,
                                                     const char* box_title);

  ShellServices& shell_;
  QWidget* parent_;
};

}  // namespace quorvia::desktop
