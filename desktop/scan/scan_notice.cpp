// The end notice's window: fixed size, placed by the primary screen's geometry, never taking
// the focus from what the user works in.
#include "desktop/scan/scan_notice.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

#include "desktop/app_constants.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

QWidget* show_scan_notice(const std::string& headline, const std::string& detail, const std::string& reason) {
  using ui::q;
  QApplication::beep();
  auto* window = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
  // No parent owns the window, so closing is what frees it; a caller that keeps the pointer must
  // notice the deletion, as the scan runner does with a QPointer.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setWindowTitle(APP_TITLE);
  auto* rows = new QVBoxLayout(window);
  rows->setContentsMargins(14, 14, 14, 14);
  auto* first = new QLabel(q(headline), window);
  QFont font("Segoe UI", 10);
  font.setBold(true);
  first->setFont(font);
  rows->addWidget(first);
  // An empty text gets no label, so a run that ended without a reason leaves no blank row.
  for (const std::string* text : {&detail, &reason}) {
    if (text->empty()) continue;
    auto* line = new QLabel(q(*text), window);
    line->setWordWrap(true);
    line->setFixedWidth(430);
    rows->addWidget(line);
  }
  window->adjustSize();
  window->setFixedSize(window->sizeHint());
  if (QScreen* screen = QApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // For a 458 px wide window on a 1920 px wide screen, x is 1920 - 458 - 24 = 1438; a negative
    // result becomes 0.
    window->move(std::max(0, area.width() - window->width() - 24), std::max(0, area.height() - window->height() - 64));
  }
  window->show();
  // With the window as context object, the timer does nothing if the window was deleted earlier.
  QTimer::singleShot(12000, window, &QWidget::close);
  return window;
}

}  // namespace quorvia::desktop
