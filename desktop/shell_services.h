// What a tab of the desktop gets from the window: the narrow set of services below, never a
// widget of the shell. The main window (PortalDesktopApp) implements it; every member is for
// the UI thread except post_operation_progress, which jobs call from their own threads.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <string>

#include "desktop/project.h"

namespace quorvia::portal {
struct MandantCompletion;
}

namespace quorvia::desktop {

class AutomaticUpdates;
class DocumentStock;
class BackupView;
class JobContext;
class Jobs;
class ScanPanel;
class ScanRunner;
class SharedMandant;
class TabBar;
struct Opener;
struct Prompts;

// Flags that several pieces of the shell and the views test, read and written on the UI thread.
struct ShellFlags {
  // A readiness check (or a backup or restore that copies the database) is running.
  bool database_busy = false;
  // The last readiness check ended with a database the user agreed to (created, current, or
  // migrated or recreated with the user's consent). False before the first check, while one
  // runs, and after one that stopped at the user's answer or failed: writers the window starts
  // by itself (the daily pre-scan, the analyses the tabs refresh) wait for it.
  bool database_ready = false;
  // The software-update policy blocks the program: no readiness check, no daily pre-scan.
  bool software_update_blocked = false;
  // The subject tabs brought classification and evaluations up to date since the last check.
  bool subject_refresh_complete = false;
  // A classification and evaluation refresh of the subject tabs is under way (one at a time).
  bool subject_refresh_running = false;
  // A refresh of the credit figures is under way (one at a time).
  bool credit_refresh_running = false;
  // An on-demand document download is under way (one at a time).
  bool document_download_busy = false;
  // A backup or restore runs, from its start until its end is handled (one at a time).
  bool backup_restore_running = false;
};

class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // Long operations. One bar serves the window; the newest begun operation owns it, and
  // reports carrying an older token change nothing. Expected durations are learned per label.
  virtual int begin_operation(const std::string& label, double expected_seconds = 30.0) = 0;
  // From any thread; dropped once the window is gone.
  virtual void post_operation_progress(int token, double current, double total, const std::string& message) = 0;
  virtual void update_operation(int token, double current, double total, const std::string& message) = 0;
  virtual void finish_operation(int token, const std::string& message = "Abgeschlossen.") = 0;
  virtual void fail_operation(int token, const std::string& message) = 0;

  // Reporting without a dialog: the scan log, the status line and the policy banner.
  virtual void write_log(const QString& text) = 0;
  // "Fehler <title>: <failure>" into the scan log and the status line.
  virtual void show_error(const QString& title, const QString& failure) = 0;
  virtual QString status_text() const = 0;
  virtual void set_status_text(const QString& text) = 0;
  virtual QString policy_text() const = 0;
  virtual void set_policy_text(const QString& text) = 0;
  // The software-update banner below the policy banner, hidden while its text is empty.
  virtual QString software_policy_text() const = 0;
  virtual void set_software_policy_text(const QString& text) = 0;

  // Settings: one value per key as JSON text (empty when absent). save_settings writes the
  // whole mapping and project_root.txt; it throws when a file cannot be written.
  virtual std::string setting_json(const std::string& key) const = 0;
  virtual void set_setting_json(const std::string& key, const std::string& json_text) = 0;
  virtual void save_settings() = 0;
  // Replaces the whole mapping by the settings file's content (a restore put it there).
  virtual void reload_settings() = 0;

  // Boxes and dialogs (give them the tab's own page as parent), and the default handler.
  virtual const Prompts& prompts() const = 0;
  virtual const Opener& opener() const = 0;

  // The project: the folder field's text, and the project the next action runs on, made from
  // that text when it was set (at start, by the folder picker, by typing). Every read and write
  // opens its connection on it (project.h); jobs capture it.
  virtual QString project_root_text() const = 0;
  virtual Project current_project() = 0;
  // The projects the window had, and what went of one (project.h).
  virtual ProjectMemory& project_memory() = 0;
  virtual Jobs& jobs() = 0;

  // State the views share.
  virtual SharedMandant& shared_mandant() = 0;
  virtual TabBar& tabs() = 0;
  virtual ShellFlags& flags() = 0;
  // The scan dashboard, the deep-scan fields and the log pane (placed by the tab "Update / Scan").
  virtual ScanPanel& scan_panel() = 0;
  // The scan manager as the window's one child process, with the scan dashboard: starts
  // (start_process, start_historical_membership_scan), is_gui_process_running, the listeners
  // called when a run has ended.
  virtual ScanRunner& scans() = 0;
  // The local document stock controls (mode, marked mandants, status line).
  virtual DocumentStock& document_stock() = 0;
  // The stock's completeness per mandant for a job: taken on the UI thread, called on the job's
  // thread; the figures are shared with the stock's status line while the database is unchanged.
  virtual std::function<std::map<std::string, portal::MandantCompletion>(JobContext&)> stock_completion() = 0;
  // The daily pre-scan and the scheduled maintenance task (the box "Automatische Daten-Updates").
  virtual AutomaticUpdates& automatic_updates() = 0;
  // Backup and restore of the project (the dialogs and their workers).
  virtual BackupView& backups() = 0;

  // The database readiness check ("Status", the folder picker, the end of a child, a restore).
  virtual void refresh_all() = 0;
  // Refilling the option lists of the views: run by a successful readiness check. Without one
  // registered, the check recomputes the availability of the analysis tabs itself.
  virtual void set_option_refill(std::function<void()> refill) = 0;
  virtual void refill_options() = 0;

  // The local document stock changed (a document stored on demand): the listeners run (the
  // stock's status line), then the availability of the analysis tabs is computed anew.
  virtual void add_document_stock_listener(std::function<void()> listener) = 0;
  virtual void document_stock_changed() = 0;

  // Asked when the user closes the window: false keeps it open. Without one it closes.
  virtual void set_close_handler(std::function<bool()> handler) = 0;
};

}  // namespace quorvia::desktop
