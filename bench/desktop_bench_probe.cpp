// Preloaded into ratslupe by the desktop bench: reports on standard output the moment the
// table named by DESKTOP_BENCH_TABLE (default the Dokumente table) shows its first page (its
// paging line gets a text), then, 1.5 s later (the summary, the option lists and the stock
// figures have arrived by then), the event loop's longest stall since it started, and ends the
// program as a user closing the window would. Registered as a start-up routine of the
// application object, so the program itself is unchanged.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "support/stall_meter.h"

namespace {

constexpr int kSettleMs = 1500;

void watch_for_first_page() {
  const char* table = std::getenv("DESKTOP_BENCH_TABLE");
  const QString watched = QString("paging_line:") + (table && *table ? table : "documents");
  auto* stalls = new quorvia::testing::StallMeter(qApp);
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer, watched, stalls] {
    for (QWidget* widget : QApplication::allWidgets()) {
      if (widget->objectName() != watched) continue;
      auto* line = qobject_cast<QLabel*>(widget);
      if (!line || line->text().isEmpty()) continue;
      std::printf("ERSTE_SEITE %s\n", line->text().toUtf8().constData());
      std::fflush(stdout);
      timer->stop();
      QTimer::singleShot(kSettleMs, qApp, [stalls] {
        std::printf("LAENGSTE_PAUSE %.1f\n", stalls->longest_ms());
        std::fflush(stdout);
        QApplication::closeAllWindows();
      });
      return;
    }
  });
  timer->start(2);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watch_for_first_page)
