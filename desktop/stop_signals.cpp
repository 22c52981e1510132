// The self-pipe: the handler writes one byte (async-signal-safe), a socket notifier on the read
// end hands it to the event loop.
#include "desktop/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

namespace quorvia::desktop {

namespace {

int g_write_end = -1;

extern "C" void on_signal(int number) {
  // The next one of the same kind takes the default way: the program ends at once.
  ::signal(number, SIG_DFL);
  const unsigned char byte = static_cast<unsigned char>(number);
  if (g_write_end >= 0) {
    const ssize_t written = ::write(g_write_end, &byte, 1);
    (void)written;  // a full pipe already holds a signal that is being handled
  }
}

}  // namespace

void on_stop_signals(QObject* owner, std::function<void(int signal)> handler) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // without a pipe the default handling stays
  g_write_end = ends[1];
  auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [read_end = ends[0], handler = std::move(handler)] {
    unsigned char byte = 0;
    while (::read(read_end, &byte, 1) == 1) handler(byte);
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace quorvia::desktop
