// The scan dashboard, the deep-scan fields and the log pane, made without a page and placed by
// the tab "Update / Scan".
#include "desktop/scan/scan_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "desktop/app_constants.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/table/wrapped_line.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

using ui::char_width;

namespace {

// The scan log wishes for no more height than its few lines, so the page asks for room for every
// row above it at the height its wrapped lines need, and the log grows into what the page leaves.
// A layout that lays its rows out for a width adds up the rows' wished heights, not their least
// ones: a log that wished for none (or for less than its least height) took its lines from the
// rows above it, and the wrapped lines of the dashboard were cut.
class LogPane : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  QSize sizeHint() const override { return {QPlainTextEdit::sizeHint().width(), minimumHeight()}; }
};

}  // namespace

ScanPanel::ScanPanel(const ShellServices& shell) : holder_(std::make_unique<QWidget>()) {
  QWidget* holder = holder_.get();
  progress_group_ = new QGroupBox("Scanfortschritt", holder);
  auto* progress_grid = new QGridLayout(progress_group_);
  progress_grid->setColumnStretch(0, 1);
  transfer_percent_ = new QProgressBar(progress_group_);
  transfer_percent_->setObjectName("transfer_percent");
  transfer_percent_->setRange(0, 100);
  transfer_percent_->setValue(0);
  progress_grid->addWidget(transfer_percent_, 0, 0);
  // Both lines wrap at the width the tab gives them: a run's failure names an address and the
  // scan manager's reason, which must not widen the page and push its buttons out of view.
  // Their height is that of the text wrapped at the width they get; the label's own guess of a
  // size (the text as a narrow block of lines) is no minimum of the group.
  QSizePolicy wrapping(QSizePolicy::Preferred, QSizePolicy::Preferred);
  wrapping.setHeightForWidth(true);
  transfer_text_ = new WrappedLine(progress_group_);
  transfer_text_->setObjectName("transfer_text");
  transfer_text_->setSizePolicy(wrapping);
  progress_grid->addWidget(transfer_text_, 1, 0);
  transfer_detail_ = new WrappedLine(progress_group_);
  transfer_detail_->setObjectName("transfer_detail");
  transfer_detail_->setSizePolicy(wrapping);
  progress_grid->addWidget(transfer_detail_, 2, 0);
  // Below the run's lines and apart from them: it speaks of the project, not of one run.
  unread_sessions_ = new WrappedLine(progress_group_);
  unread_sessions_->setObjectName("unread_sessions");
  unread_sessions_->setSizePolicy(wrapping);
  unread_sessions_->hide();
  new ui::ToolTip(unread_sessions_, QString());
  progress_grid->addWidget(unread_sessions_, 3, 0, 1, 2);
  show_start_texts();

  deep_years_ = new QLineEdit(
      QString::fromStdString(setting_as_text(shell.setting_json("deep_years")).value_or(DEFAULT_YEARS)), holder);
  deep_years_->setFixedWidth(char_width(deep_years_, 18));
  deep_delay_ = new QComboBox(holder);
  deep_delay_->setEditable(true);
  deep_delay_->addItems({"0.1", "0.3", "1.0"});
  deep_delay_->setCurrentText(
      QString::fromStdString(setting_as_text(shell.setting_json("deep_delay")).value_or(DEFAULT_DELAY)));
  deep_delay_->setFixedWidth(char_width(deep_delay_, 8) + 20);
  deep_links_ = new QCheckBox("ungeprüfte Links mitprüfen", holder);
  deep_links_->setChecked(setting_as_switch(shell.setting_json("deep_check_links"), true));

  scan_log_ = new LogPane(holder);
  scan_log_->setObjectName("scan_log");
  scan_log_->setReadOnly(true);
  scan_log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The log takes the height the other rows leave, at least a few lines; below that the page
  // scrolls rather than cutting a row.
  scan_log_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  scan_log_->setMinimumHeight(scan_log_->fontMetrics().lineSpacing() * 5 + 12);
  // The pane lays wrapped lines out after they were appended (and again when it is resized),
  // which lengthens the scroll range; while the end is in view it stays there.
  QScrollBar* bar = scan_log_->verticalScrollBar();
  QObject::connect(bar, &QScrollBar::valueChanged, scan_log_,
                   [this, bar](int value) { follow_log_end_ = value >= bar->maximum(); });
  QObject::connect(bar, &QScrollBar::rangeChanged, scan_log_, [this, bar](int, int maximum) {
    if (follow_log_end_) bar->setValue(maximum);
  });
}

ScanPanel::~ScanPanel() = default;

QWidget* ScanPanel::dialog_parent() const { return scan_log_; }

void ScanPanel::set_transfer_percent(double percent) {
  no_run_ = false;
  percent_ = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
  transfer_percent_->setValue(static_cast<int>(std::lround(percent_)));
}
double ScanPanel::transfer_percent() const { return percent_; }
void ScanPanel::show_start_texts() {
  show_no_run_lines(0.0, "Noch kein Erstabruf gestartet.", "Noch kein Scan gestartet.");
}
void ScanPanel::show_no_run_lines(double percent, const QString& summary, const QString& detail) {
  set_transfer_percent(percent);
  set_transfer_text(summary);
  set_transfer_detail(detail);
  no_run_ = true;
}
QString ScanPanel::transfer_text() const { return transfer_text_->text(); }
void ScanPanel::set_transfer_text(const QString& text) {
  no_run_ = false;
  transfer_text_->setText(text);
}
QString ScanPanel::transfer_detail() const { return transfer_detail_->text(); }
void ScanPanel::set_transfer_detail(const QString& text) {
  no_run_ = false;
  transfer_detail_->setText(text);
}

void ScanPanel::set_unread_sessions(const QString& text, const QString& tip) {
  unread_sessions_->setText(text);
  unread_sessions_->setVisible(!text.isEmpty());
  if (ui::ToolTip* hover = ui::ToolTip::of(unread_sessions_)) hover->set_text(tip);
}
QString ScanPanel::unread_sessions_text() const { return unread_sessions_->text(); }

void ScanPanel::set_progress_line_button(int line, QPushButton* button) {
  auto* grid = static_cast<QGridLayout*>(progress_group_->layout());
  button->setParent(progress_group_);
  grid->addWidget(button, line, 1);
}

void ScanPanel::bring_dashboard_into_view() {
  QScrollArea* area = nullptr;
  for (QWidget* up = progress_group_->parentWidget(); up && !area; up = up->parentWidget())
    area = qobject_cast<QScrollArea*>(up);
  if (!area) return;
  area->ensureWidgetVisible(progress_group_);
  // A page brought to the front lays its rows out once its events are handled, and the new
  // dashboard texts may change the group's height: scrolled again once that is done.
  QTimer::singleShot(0, progress_group_, [area = QPointer<QScrollArea>(area), group = progress_group_] {
    if (area) area->ensureWidgetVisible(group);
  });
}

QString ScanPanel::deep_years_text() const { return deep_years_->text(); }
QString ScanPanel::deep_delay_text() const { return deep_delay_->currentText(); }
void ScanPanel::set_deep_delay_text(const QString& text) { deep_delay_->setCurrentText(text); }
bool ScanPanel::deep_check_links() const { return deep_links_->isChecked(); }

void ScanPanel::append_log(const QString& text) {
  QTextCursor cursor = scan_log_->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  follow_log_end_ = true;
  scan_log_->verticalScrollBar()->setValue(scan_log_->verticalScrollBar()->maximum());
}

QString ScanPanel::log_text() const { return scan_log_->toPlainText(); }

}  // namespace quorvia::desktop
