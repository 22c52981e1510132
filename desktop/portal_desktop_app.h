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
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPlainTextEdit;
class QPoint;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QWidget;

namespace quorvia::desktop {

struct DatabaseState;
struct TabBarState;
struct TabBarStateDeleter {
  void operator()(TabBarState* state) const;
};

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
  void set_status_text(const QString& text);
  QString policy_text() const;
  void set_policy_text(const QString& text);
  QTabWidget* notebook() const;
  QPlainTextEdit* scan_log() const;
  std::string settings_json() const;  // the in-memory settings mapping
  // One setting as JSON text (empty when absent), and replacing one with JSON text.
  std::string setting_json(const std::string& key) const;
  void set_setting_json(const std::string& key, const std::string& json_text);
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

  // Filled by the views: refill the option lists; the shared mandant choice ("Alle" while unset).
  std::function<void()> load_mandants;
  std::function<std::string()> shared_mandant;

  // The own wrapping tab bar (a page of the tab widget identifies its tab).
  void build_wrapped_tab_bar();
  void select_tab(QWidget* page);
  void on_tab_changed();
  void update_tab_count(const std::string& key, std::int64_t count);
  // Without keys: every counted key.
  void clear_tab_counts(const std::vector<std::string>& keys = {});
  void update_analysis_tab_availability();
  void apply_tab_visibility(bool save);
  QString tab_tooltip_text(const QString& label) const;
  void update_tab_button_styles();
  void schedule_tab_reflow();
  void layout_wrapped_tabs();
  void show_tab_visibility_menu(const QPoint& global_position);
  void apply_tab_profile(const std::vector<std::string>& labels, const std::string& name);
  void save_custom_tab_profile();
  void load_custom_tab_profile();
  void toggle_tab_visibility(QWidget* page);
  // The tab dispatch: the table key of the selected tab, and loading it through its loader
  // (force: even when loaded since the last readiness check or mandant change).
  std::string current_tab_key() const;
  void load_current_tab(bool force = false);
  // Each tab registers the loader of its table key once, when it is built.
  void register_tab_loader(const std::string& key, std::function<void()> loader);

  QWidget* tab_bar() const;
  const std::vector<QWidget*>& tab_ids() const;
  const std::vector<QPushButton*>& tab_buttons() const;
  QWidget* tab_page(const std::string& label) const;  // null for an unknown label
  QString tab_label(QWidget* page) const;
  bool tab_visible(QWidget* page) const;               // its visibility switch
  void set_tab_visible_var(QWidget* page, bool shown);  // the switch alone, as the menu flips it
  std::optional<QString> tab_disabled_reason(QWidget* page) const;
  std::optional<std::int64_t> tab_count(const std::string& key) const;
  QMenu* tab_menu() const;

  // Shell flags read and written on the UI thread only.
  bool database_busy = false;
  int database_operation_token = 0;
  bool software_update_blocked = false;
  bool subject_refresh_complete = false;
  std::set<std::string> loaded_tabs;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<TabBarState, TabBarStateDeleter> tabs_;
};

// The German help text of the "Ausführliche Hilfe" window: 25 sections.
QString help_text();
// The logo reduction factor: doubled while width or height divided by it exceeds 56.
int logo_factor(int width, int height);

}  // namespace quorvia::desktop
