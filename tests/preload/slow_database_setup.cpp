// Preloaded into ratslupe by a test to play a user who closes the window while the database
// readiness check migrates a large database. With QUORVIA_TEST_SLOW_STEP_MS set:
// - every SQLite step on the set-up's thread ("QuorviaDatabaseInit") first waits that many
//   milliseconds, so the migration outlasts the close;
// - the first such step asks the application to close all its windows, as the user's click;
// - on the UI thread, a timer answers every message box with its default button ("Ja" to the
//   question about the older format), as the user's Return key; the question whether to close
//   during the update, whose default is "Nein", the user answers with "Ja".
// Without the variable every call goes straight through.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <cstring>

struct sqlite3_stmt;

namespace {

using StepFunction = int (*)(sqlite3_stmt*);

int delay_ms() {
  const char* value = std::getenv("QUORVIA_TEST_SLOW_STEP_MS");
  return value && *value ? std::atoi(value) : 0;
}

bool on_setup_thread() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return std::strncmp(name, "QuorviaDatabase", 15) == 0;
}

void answer_boxes_with_their_default() {
  static bool armed = false;
  if (armed) return;
  armed = true;
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (box->text().startsWith("Die Datenbank wird gerade aktualisiert.") && box->button(QMessageBox::Yes))
      box->button(QMessageBox::Yes)->click();
    else if (box->defaultButton())
      box->defaultButton()->click();
  });
  timer->start(100);
}

}  // namespace

extern "C" int sqlite3_step(sqlite3_stmt* statement) {
  static const auto real = reinterpret_cast<StepFunction>(dlsym(RTLD_NEXT, "sqlite3_step"));
  static const int delay = delay_ms();
  if (delay > 0) {
    if (on_setup_thread()) {
      static std::atomic<bool> closing{false};
      if (!closing.exchange(true))
        QMetaObject::invokeMethod(qApp, [] { QApplication::closeAllWindows(); }, Qt::QueuedConnection);
      ::usleep(static_cast<useconds_t>(delay) * 1000);
    } else if (qApp && QThread::currentThread() == qApp->thread()) {
      answer_boxes_with_their_default();
    }
  }
  return real(statement);
}
