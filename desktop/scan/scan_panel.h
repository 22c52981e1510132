// What the window shows of its scan-manager runs: the scan dashboard ("Scanfortschritt": the
// bar, the headline and the detail line, with room for buttons beside the lines), the
// deep-scan fields (years, pause, link check) and the scan log pane, into which every failure
// report of the window goes. The shell makes the panel before the views exist, so what is
// reported while they are built lands in the log; the tab "Update / Scan" places its widgets
// on its page. The scan runner, the readiness check and the local pages write into it.
#pragma once

#include <QString>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace quorvia::desktop {

class ShellServices;

class ScanPanel {
 public:
  // The deep-scan fields start with the settings deep_years, deep_delay and deep_check_links.
  explicit ScanPanel(const ShellServices& shell);
  // The widgets not placed on a page go with the panel; the others go with their page.
  ~ScanPanel();
  ScanPanel(const ScanPanel&) = delete;
  ScanPanel& operator=(const ScanPanel&) = delete;

  // The widgets the tab places: the "Scanfortschritt" group, the log pane and the three fields.
  QGroupBox* progress_group() const { return progress_group_; }
  QPlainTextEdit* log_pane() const { return scan_log_; }
  QLineEdit* deep_years_field() const { return deep_years_; }
  QComboBox* deep_delay_box() const { return deep_delay_; }
  QCheckBox* deep_links_box() const { return deep_links_; }
  // A widget of the window for the boxes a run's start and end show.
  QWidget* dialog_parent() const;

  // The scan dashboard: bar, headline and detail line.
  void set_transfer_percent(double percent);
  double transfer_percent() const;
  QString transfer_text() const;
  void set_transfer_text(const QString& text);
  QString transfer_detail() const;
  void set_transfer_detail(const QString& text);
  // The dashboard of a project without a run: 0 %, "Noch kein Erstabruf gestartet." and "Noch
  // kein Scan gestartet.".
  void show_start_texts();
  // Lines that speak of no run (the start texts, the new database's headline): shows_no_run()
  // holds until a setter above writes a run's texts over them.
  void show_no_run_lines(double percent, const QString& summary, const QString& detail);
  bool shows_no_run() const { return no_run_; }
  // The line under the dashboard that names the sessions no scan could read yet
  // (unread_sessions_line.h), with the tip that gives each one's reason; hidden while `text` is
  // empty.
  void set_unread_sessions(const QString& text, const QString& tip);
  QString unread_sessions_text() const;
  // Puts `button` at the right of line `line` of the dashboard (0 the bar, 1 and 2 the texts).
  void set_progress_line_button(int line, QPushButton* button);
  // Scrolls the page that holds the dashboard so that the whole group is in view.
  void bring_dashboard_into_view();

  // The deep-scan settings as typed; the pause is written back in its checked form.
  QString deep_years_text() const;
  QString deep_delay_text() const;
  void set_deep_delay_text(const QString& text);
  bool deep_check_links() const;

  // Appends `text` unchanged (no line break added) and keeps the end of the log in view.
  void append_log(const QString& text);
  QString log_text() const;

 private:
  // Holds the widgets until the tab places them; never shown.
  std::unique_ptr<QWidget> holder_;
  QGroupBox* progress_group_ = nullptr;
  QProgressBar* transfer_percent_ = nullptr;
  double percent_ = 0.0;  // the bar shows it rounded
  QLabel* transfer_text_ = nullptr;
  QLabel* transfer_detail_ = nullptr;
  QLabel* unread_sessions_ = nullptr;
  bool no_run_ = false;
  QLineEdit* deep_years_ = nullptr;
  QComboBox* deep_delay_ = nullptr;
  QCheckBox* deep_links_ = nullptr;
  QPlainTextEdit* scan_log_ = nullptr;
  bool follow_log_end_ = true;  // the log's end is in view; growing keeps it there
};

}  // namespace quorvia::desktop
