// The desktop program's main window and shell: the header with the project folder field, the
// policy and software-update banners, the tab area with its own tab bar, the long-operation bar
// and the status line, the menu with Info and help, and the services the tabs get
// (ShellServices). It owns the settings mapping, the jobs service, the shared mandant choice
// and the readiness check; the tabs' own widgets and state live in their units under tabs/,
// built by build_views once the tab bar exists.
//
// Closing: the window's destructor shuts the jobs service down (cancel, join) before any widget
// goes, so no job outlives the window and nothing runs on a destroyed one.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "desktop/app_constants.h"
#include "desktop/database_check.h"
#include "desktop/opener.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"

class QImage;
class QMainWindow;

namespace quorvia::desktop {

class OperationBar;
struct SchedulerBackend;
class SoftwareUpdateView;
class Views;

struct AppOptions {
  bool smoke_start = false;
  bool arm_timers = true;  // tests drive the timers themselves
  Prompts prompts = default_prompts();
  Opener opener = default_opener();
  // Monotonic seconds (tests move time forward).
  std::function<double()> monotonic;
  // Replaces the readiness check behind refresh_all (tests count its calls).
  std::function<void()> refresh_all;
  // The set-up the readiness check runs as a job; ensure_database_available when empty.
  DatabaseSetup database_setup;
  // Where the software-update manifest is fetched (tests serve one on 127.0.0.1).
  std::string update_manifest = APP_UPDATE_MANIFEST;
  // Ends the program (the software-update dialog); the event loop's quit when empty.
  std::function<void()> end_program;
  // The scheduler behind the box "Automatische Daten-Updates"; the crontab stand-in when empty.
  std::shared_ptr<const SchedulerBackend> scheduler;
};

class PortalDesktopApp final : public ShellServices {
 public:
  explicit PortalDesktopApp(AppOptions options = {});
  ~PortalDesktopApp() override;
  PortalDesktopApp(const PortalDesktopApp&) = delete;
  PortalDesktopApp& operator=(const PortalDesktopApp&) = delete;

  // The program shows, hides and closes it.
  QMainWindow* window() const;

  // ShellServices.
  int begin_operation(const std::string& label, double expected_seconds = 30.0) override;
  void post_operation_progress(int token, double current, double total, const std::string& message) override;
  void update_operation(int token, double current, double total, const std::string& message) override;
  void finish_operation(int token, const std::string& message = "Abgeschlossen.") override;
  void fail_operation(int token, const std::string& message) override;
  void write_log(const QString& text) override;
  void show_error(const QString& title, const QString& failure) override;
  QString status_text() const override;
  void set_status_text(const QString& text) override;
  QString policy_text() const override;
  void set_policy_text(const QString& text) override;
  QString software_policy_text() const override;
  void set_software_policy_text(const QString& text) override;
  std::string setting_json(const std::string& key) const override;
  void set_setting_json(const std::string& key, const std::string& json_text) override;
  void save_settings() override;
  void reload_settings() override;
  const Prompts& prompts() const override;
  const Opener& opener() const override;
  QString project_root_text() const override;
  Project current_project() override;
  ProjectMemory& project_memory() override;
  Jobs& jobs() override;
  SharedMandant& shared_mandant() override;
  TabBar& tabs() override;
  ShellFlags& flags() override;
  ScanPanel& scan_panel() override;
  ScanRunner& scans() override;
  DocumentStock& document_stock() override;
  std::function<std::map<std::string, portal::MandantCompletion>(JobContext&)> stock_completion() override;
  AutomaticUpdates& automatic_updates() override;
  BackupView& backups() override;
  void refresh_all() override;
  void set_option_refill(std::function<void()> refill) override;
  void refill_options() override;
  void add_document_stock_listener(std::function<void()> listener) override;
  void document_stock_changed() override;
  void set_close_handler(std::function<bool()> handler) override;

  // The shell's own operations.
  void set_project_root_text(const QString& text);
  std::string settings_json() const;  // the whole settings mapping
  void show_initial_window();
  void clear_initial_topmost();
  void close_startup_splash();
  void show_info();
  void show_help();
  void choose_root();
  DatabaseCheck& readiness();
  OperationBar& operation_bar();
  SoftwareUpdateView& software_update();
  // The tabs with tables, their option lists and the shared mandant.
  Views& views();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The German help text of the "Ausführliche Hilfe" window: 25 sections.
QString help_text();
// The logo reduction factor: doubled while width or height divided by it exceeds 56.
int logo_factor(int width, int height);

}  // namespace quorvia::desktop
