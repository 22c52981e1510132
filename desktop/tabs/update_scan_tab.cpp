#include "desktop/tabs/update_scan_tab.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace quorvia::desktop {

UpdateScanTab::UpdateScanTab(QWidget* page) : page_(page) {
  grid_ = new QGridLayout(page);
  grid_->setContentsMargins(10, 10, 10, 10);
  grid_->setColumnStretch(0, 1);
  auto* policy = new QLabel(
      "Update-Politik: Die Datenbank soll spätestens alle 7 Tage nachgeprüft werden. Der tägliche Vorscan prüft "
      "alle bekannten und neu veröffentlichten zukünftigen Sitzungen bis Ende des Folgejahres auf neue Dokumente. "
      "Anschließend startet der Nachscan 8 Wochen vor dem letzten erfolgreichen Datenabruf. Der Tiefenscan kann "
      "bewusst gestartet und über den Stopp-Knopf abgebrochen werden.",
      page);
  policy->setWordWrap(true);
  policy->setMaximumWidth(980);
  grid_->addWidget(policy, 0, 0);

  progress_group_ = new QGroupBox("Scanfortschritt", page);
  auto* progress_grid = new QGridLayout(progress_group_);
  progress_grid->setColumnStretch(0, 1);
  transfer_percent_ = new QProgressBar(progress_group_);
  transfer_percent_->setRange(0, 100);
  transfer_percent_->setValue(0);
  progress_grid->addWidget(transfer_percent_, 0, 0);
  transfer_text_ = new QLabel("Noch kein Erstabruf gestartet.", progress_group_);
  progress_grid->addWidget(transfer_text_, 1, 0);
  transfer_detail_ = new QLabel("Noch kein Scan gestartet.", progress_group_);
  progress_grid->addWidget(transfer_detail_, 2, 0);
  grid_->addWidget(progress_group_, 6, 0);

  scan_log_ = new QPlainTextEdit(page);
  scan_log_->setObjectName("scan_log");
  scan_log_->setReadOnly(true);
  scan_log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  scan_log_->setMinimumHeight(scan_log_->fontMetrics().lineSpacing() * 18 + 12);
  grid_->addWidget(scan_log_, 7, 0);
  grid_->setRowStretch(7, 1);
}

void UpdateScanTab::set_transfer_percent(double percent) {
  transfer_percent_->setValue(static_cast<int>(std::lround(std::clamp(percent, 0.0, 100.0))));
}
double UpdateScanTab::transfer_percent() const { return transfer_percent_->value(); }
QString UpdateScanTab::transfer_text() const { return transfer_text_->text(); }
void UpdateScanTab::set_transfer_text(const QString& text) { transfer_text_->setText(text); }
QString UpdateScanTab::transfer_detail() const { return transfer_detail_->text(); }
void UpdateScanTab::set_transfer_detail(const QString& text) { transfer_detail_->setText(text); }

void UpdateScanTab::set_progress_line_button(int line, QPushButton* button) {
  auto* grid = static_cast<QGridLayout*>(progress_group_->layout());
  button->setParent(progress_group_);
  grid->addWidget(button, line, 1);
}

void UpdateScanTab::append_log(const QString& text) {
  QTextCursor cursor = scan_log_->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  scan_log_->verticalScrollBar()->setValue(scan_log_->verticalScrollBar()->maximum());
}

QString UpdateScanTab::log_text() const { return scan_log_->toPlainText(); }

}  // namespace quorvia::desktop
