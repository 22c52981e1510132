// The tab "Update / Scan": the update policy text, the run buttons, the local document stock
// controls, the deep-scan settings, the state of the automatic data updates, backup and restore,
// the scan dashboard ("Scanfortschritt") and the scan log pane that every failure report of the
// window ends in. Its controls, with their labels, tooltips and operations, come from one table
// in the unit; the operations are the shell's (the scan-manager child, the document stock, the
// automatic updates, backup and restore). The shell keeps the unit to write its log and
// dashboard lines.
//
// Grid rows of the page, top to bottom: 0 policy text, 1 run buttons, 2 "Lokaler
// Dokumentbestand", 3 "Tiefenscan-Einstellungen", 4 "Automatische Daten-Updates", 5
// "Sicherung und Wiederherstellung", 6 "Scanfortschritt", 7 the scan log (the only row that
// grows). The rows sit in a scroll area, so a small window scrolls instead of clipping a row.
#pragma once

#include <QString>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace quorvia::desktop {

class ShellServices;

class UpdateScanTab {
 public:
  // Builds the tab's contents into `page`; its controls call the shell's operations. The
  // document stock gets its widgets once they exist.
  UpdateScanTab(QWidget* page, ShellServices& shell);

  QWidget* page() const { return page_; }
  // The push button labelled `label`, or null.
  QPushButton* button(const QString& label) const;

  // The scan dashboard: bar, headline and detail line.
  void set_transfer_percent(double percent);
  double transfer_percent() const;
  QString transfer_text() const;
  void set_transfer_text(const QString& text);
  QString transfer_detail() const;
  void set_transfer_detail(const QString& text);
  // The "Scanfortschritt" group, for the buttons that sit beside its lines.
  QGroupBox* progress_group() const { return progress_group_; }
  // Puts `button` at the right of line `line` of the group (0 the bar, 1 and 2 the texts).
  void set_progress_line_button(int line, QPushButton* button);

  // The deep-scan settings as typed; the pause is written back in its checked form.
  QString deep_years_text() const;
  QString deep_delay_text() const;
  void set_deep_delay_text(const QString& text);
  bool deep_check_links() const;
  QLineEdit* deep_years_field() const { return deep_years_; }
  QComboBox* deep_delay_box() const { return deep_delay_; }
  QCheckBox* deep_links_box() const { return deep_links_; }

  // Appends `text` unchanged (no line break added) and keeps the end of the log in view.
  void append_log(const QString& text);
  QString log_text() const;

 private:
  QWidget* build_run_buttons(QWidget* parent, ShellServices& shell);
  QGroupBox* build_document_stock(QWidget* parent, ShellServices& shell);
  QGroupBox* build_deep_scan_settings(QWidget* parent, ShellServices& shell);
  QGroupBox* build_data_updates(QWidget* parent, ShellServices& shell);
  QGroupBox* build_backup(QWidget* parent, ShellServices& shell);

  QWidget* page_;
  QGridLayout* grid_ = nullptr;
  QGroupBox* progress_group_ = nullptr;
  QProgressBar* transfer_percent_ = nullptr;
  double percent_ = 0.0;  // the bar shows it rounded
  QLabel* transfer_text_ = nullptr;
  QLabel* transfer_detail_ = nullptr;
  QLineEdit* deep_years_ = nullptr;
  QComboBox* deep_delay_ = nullptr;
  QCheckBox* deep_links_ = nullptr;
  QPlainTextEdit* scan_log_ = nullptr;
  bool follow_log_end_ = true;  // the log's end is in view; growing keeps it there
};

}  // namespace quorvia::desktop
