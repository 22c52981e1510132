// The tab "Update / Scan": the update policy text, the scan dashboard ("Scanfortschritt") and
// the scan log pane that every failure report of the window ends in. The run buttons, the
// document stock, deep-scan, data-update and backup rows join this unit with the operations
// they start. The shell keeps the unit to write its log and dashboard lines.
#pragma once

#include <QString>

class QGridLayout;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace quorvia::desktop {

class UpdateScanTab {
 public:
  // Builds the tab's contents into `page`.
  explicit UpdateScanTab(QWidget* page);

  QWidget* page() const { return page_; }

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

  // Appends `text` unchanged (no line break added) and keeps the end of the log in view.
  void append_log(const QString& text);
  QString log_text() const;

 private:
  QWidget* page_;
  QGridLayout* grid_ = nullptr;
  QGroupBox* progress_group_ = nullptr;
  QProgressBar* transfer_percent_ = nullptr;
  QLabel* transfer_text_ = nullptr;
  QLabel* transfer_detail_ = nullptr;
  QPlainTextEdit* scan_log_ = nullptr;
};

}  // namespace quorvia::desktop
