// The desktop program's main window: it owns the shell's state (settings, project folder field,
// banners, the 24 tab pages, the one long-operation bar, the status line) and the frame the
// views fill. Only the UI thread touches it; workers report through post_operation_progress.
//
// Long-operation bar, by token (the newest operation owns the bar):
//   hidden --begin--> shown(token n) --finish(n)--> 100 % --1.4 s--> hidden (unless n+1 began)
//                                   \--fail(n)----> ": Fehler" --5 s--> hidden (unless n+1 began)
//   reports carrying a token other than the current one change nothing.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;

namespace quorvia::desktop {

struct DatabaseState;

// Boxes and dialogs go through here so tests can script them.
struct Prompts {
  // A folder dialog opening at `start`; nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& start)> choose_folder;
  // Yes/no/cancel with "Ja" as default; closing the box counts as cancel.
  enum class Answer { Yes, No, Cancel };
  std::function<Answer(QWidget* parent, const QString& text)> ask_yes_no_cancel;
  // Yes/no with a warning icon and "Nein" as default; true for yes.
  std::function<bool(QWidget* parent, const QString& text)> ask_warning_yes_no;
  std::function<void(QWidget* parent, const QString& text)> error_box;
};
Prompts default_prompts();

struct AppOptions {
  bool smoke_start = false;
  bool arm_timers = true;  // tests drive the timers themselves
  Prompts prompts = default_prompts();
  // Monotonic seconds (tests move time forward).
  std::function<double()> monotonic;
};

// The 24 tab labels in their order.
const std::vector<std::string>& tab_labels();

class PortalDesktopApp {
 public:
  explicit PortalDesktopApp(AppOptions options = {});
  ~PortalDesktopApp();
  PortalDesktopApp(const PortalDesktopApp&) = delete;
  PortalDesktopApp& operator=(const PortalDesktopApp&) = delete;

  QMainWindow* window() const;
  QPushButton* button(QWidget* parent, const QString& text, std::function<void()> command, const QString& tooltip);

  // Long operations.
  static std::string format_eta(double seconds);
  int begin_operation(const std::string& label, double expected_seconds = 30.0);
  void post_operation_progress(int token, double current, double total, const std::string& message);
  void update_operation(int token, double current, double total, const std::string& message);
  void finish_operation(int token, const std::string& message = "Abgeschlossen.");
  void fail_operation(int token, const std::string& message);
  bool operation_bar_visible() const;
  double operation_percent() const;
  QString operation_text() const;
  QString operation_detail() const;
  double operation_expected_seconds() const;

  void show_initial_window();
  void clear_initial_topmost();
  void close_startup_splash();
  void show_info();
  void show_help();
  void choose_root();

  void write_log(const QString& text);
  void show_error(const QString& title, const QString& failure);

  // State shared with the other shell parts.
  QString project_root_text() const;
  void set_project_root_text(const QString& text);
  QString status_text() const;
  QString policy_text() const;
  void set_policy_text(const QString& text);
  QTabWidget* notebook() const;
  QPlainTextEdit* scan_log() const;
  std::string settings_json() const;  // the in-memory settings mapping
  void save_settings();

  // The database readiness check; the "Status" button, the folder picker and the start call it
  // through this hook (tests may replace it).
  std::function<void()> refresh_all;
  void check_database();
  bool confirm_database_action(const DatabaseState& state);
  void update_database_progress(const std::string& message);
  void finish_database_refresh(bool created, const std::optional<std::string>& failure);
  void load_summary();
  QString transfer_text() const;
  QString transfer_detail() const;
  QWidget* update_tab() const;
  void build_update_tab(QWidget* page);

  // Filled by the views: refill the option lists, load the open tab (force: even when loaded).
  std::function<void()> load_mandants;
  std::function<void(bool force)> load_current_tab;

  // Shell flags read and written on the UI thread only.
  bool database_busy = false;
  int database_operation_token = 0;
  bool software_update_blocked = false;
  bool subject_refresh_complete = false;
  std::set<std::string> loaded_tabs;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The German help text of the "Ausführliche Hilfe" window: 25 sections.
QString help_text();
// The logo reduction factor: doubled while width or height divided by it exceeds 56.
int logo_factor(int width, int height);

}  // namespace quorvia::desktop
