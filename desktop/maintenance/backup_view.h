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

class QWidget;

namespace quorvia::desktop {

class ShellServices;

class BackupView {
 public:
  // Dialogs belong to `parent` (the Update / Scan page).
  BackupView(ShellServices& shell, QWidget* parent);

  // Buttons "Sicherung erstellen" and "Sicherung wiederherstellen".
  void show_backup_dialog();
  void show_restore_dialog();
  void run_backup(const QString& destination, bool database, bool documents, bool settings);
  void run_restore(const QString& backup_folder, bool database, bool documents, bool settings);

 private:
  bool data_operation_running() const;
  QString backup_folder_start() const;

  ShellServices& shell_;
  QWidget* parent_;
};

}  // namespace quorvia::desktop
