// The scan manager's own window (`ratssonde gui`): the form with the deep-scan and rescan
// options, the next-action panel fed by the scan-status history, the start buttons, Pause and
// Stop, and the log pane. Every start runs one subcommand as a hidden child in the project
// folder; the window itself writes nothing but the closing of runs whose process is gone
// (at its start and whenever a child ended). Only the UI thread touches the widgets; the
// child's reader thread hands lines over through a queue drained every 200 ms.
//
//   idle --start--> running --end marker drained--> idle
//                   running <--Pause/Fortsetzen--> paused (ends with the child)
#pragma once

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quorvia::process {
class ChildProcess;
}

namespace quorvia::scan {

struct WindowFields;

// Boxes and the folder picker go through here so tests can script them.
struct WindowDialogs {
  std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> error;
  // Nothing when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& start)> choose_folder;
};
WindowDialogs default_window_dialogs();

struct WindowOptions {
  std::filesystem::path project_root;   // the configured root: folder field and logo
  std::filesystem::path child_program;  // empty: the console build beside this program, else itself
  bool arm_timers = true;               // tests call drain/update/blink themselves
  WindowDialogs dialogs = default_window_dialogs();
};

class ScanManagerApp : public QWidget {
 public:
  explicit ScanManagerApp(WindowOptions options);
  ~ScanManagerApp() override;

  // Starts one child with `arguments` (the subcommand first); refused while one runs.
  void start_process(const std::vector<std::string>& arguments);
  void toggle_pause();
  void stop_process();
  void drain_output();
  void update_next_action();
  void blink();

  // The form as typed, and the folder field resolved.
  WindowFields fields() const;
  std::filesystem::path project_folder() const;

  // State and widgets, for tests.
  bool child_running() const;
  pid_t child_pid() const;  // -1 without a child
  bool paused() const { return paused_; }
  bool important() const { return important_; }
  bool data_run_running() const { return data_run_running_; }
  QPushButton* button(const QString& text) const;  // by its initial label
  QLineEdit* entry(const QString& name) const;     // by object name
  QCheckBox* check_box(const QString& text) const;
  QComboBox* scope_choice() const { return scope_; }
  QFrame* panel_box() const { return panel_box_; }
  QLabel* panel_label() const { return panel_label_; }
  // The panel's current background and text colours ("#fff3cd", "#242625", ...).
  QString panel_background() const { return panel_background_; }
  QString panel_foreground() const { return panel_foreground_; }
  QLabel* logo_label() const { return logo_; }
  QPlainTextEdit* log_pane() const { return log_; }

 private:
  struct Queue;

  void build();
  void load_logo();
  void append_log(const QString& text);
  void set_running(bool running);
  void update_maintenance_buttons();
  // Closes the runs of the folder's project that a process gone meanwhile left "running"
  // and notes their number in the log pane.
  void close_dead_runs_of_folder();
  void paint_panel(const QString& background, const QString& foreground);

  WindowOptions options_;
  std::filesystem::path program_;
  QLineEdit* folder_ = nullptr;
  QComboBox* scope_ = nullptr;
  QFrame* panel_box_ = nullptr;
  QLabel* panel_label_ = nullptr;
  QLabel* logo_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QPushButton* pause_button_ = nullptr;
  std::vector<std::pair<QString, QPushButton*>> buttons_;
  std::vector<QLineEdit*> entries_;
  std::vector<QCheckBox*> checks_;

  std::unique_ptr<process::ChildProcess> child_;
  std::shared_ptr<Queue> queue_;
  bool paused_ = false;
  bool important_ = false;
  bool blink_on_ = false;
  bool data_run_running_ = false;
  QString panel_background_;
  QString panel_foreground_;
};

// Shrink factor of the logo: the smallest power of two at which width and height, divided
// with the remainder dropped, are both at most 64.
int logo_shrink_factor(int width, int height);

}  // namespace quorvia::scan
