// The default opener: xdg-open started without a shell, its end looked for by a timer on the UI
// thread, so that no thread of the window waits for it. A handler still at work when the
// verdict is due counts as having taken the file; it is looked at less often after that, until
// its end is collected. The timer belongs to the application, not to the window that asked, so a
// closing window neither stops the handler nor leaves its end uncollected; once the program has
// ended, a handler still running is the system's to collect.
#include "desktop/opener.h"

#include <sys/wait.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <cerrno>
#include <memory>
#include <utility>

#include "pages/report_kit.h"
#include "portal/common/files.h"

namespace quorvia::desktop {

namespace {

// How often the handler is looked at until the verdict, and after it until its end: a viewer
// run in the foreground may stay for hours, and a look is one waitpid.
constexpr int VERDICT_LOOK_MS = 50;
constexpr int COLLECT_LOOK_MS = 1000;

void tell_later(const OpenVerdict& verdict, std::optional<std::string> failure) {
  if (!verdict) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, [verdict, failure = std::move(failure)] { verdict(failure); }, Qt::QueuedConnection);
}

std::optional<std::string> failure_of(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (WIFEXITED(status)) return "xdg-open endete mit Exitcode " + std::to_string(WEXITSTATUS(status));
  return "xdg-open wurde durch Signal " + std::to_string(WTERMSIG(status)) + " beendet";
}

//   at work --ends before the deadline--> verdict from its exit status, timer gone
//   at work --deadline--> verdict "taken"; looked at every COLLECT_LOOK_MS --ends--> timer gone
void follow(pid_t pid, std::chrono::milliseconds verdict_after, OpenVerdict verdict) {
  auto* timer = new QTimer(QCoreApplication::instance());
  const auto deadline = std::chrono::steady_clock::now() + verdict_after;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, pid, deadline, verdict = std::move(verdict)]() mutable {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == 0 && std::chrono::steady_clock::now() < deadline) return;
    // Told once; the verdict may open a box, during which the timer goes on.
    OpenVerdict tell = std::exchange(verdict, nullptr);
    if (ended == 0) {
      timer->setInterval(COLLECT_LOOK_MS);
    } else {
      timer->stop();
      timer->deleteLater();
    }
    // ended < 0: collected elsewhere (SIGCHLD ignored); nothing speaks against the hand-over.
    if (tell) tell(ended == pid ? failure_of(status) : std::nullopt);
  });
  timer->start(VERDICT_LOOK_MS);
}

void open_with_system_opener(const std::string& target, std::chrono::milliseconds verdict_after,
                             OpenVerdict verdict) {
  const pages::HandlerStart started = pages::start_default_handler(target);
  if (started.error != 0) {
    tell_later(verdict, "xdg-open konnte nicht gestartet werden (" + files::error_text(started.error) + ")");
    return;
  }
  follow(static_cast<pid_t>(started.pid), verdict_after, std::move(verdict));
}

OpenVerdict guarded(OpenVerdict verdict, const std::shared_ptr<bool>& alive) {
  if (!verdict) return verdict;
  return [verdict = std::move(verdict), alive](const std::optional<std::string>& failure) {
    if (*alive) verdict(failure);
  };
}

}  // namespace

Opener default_opener(std::chrono::milliseconds verdict_after) {
  Opener opener;
  opener.open_file = [verdict_after](const std::filesystem::path& file, OpenVerdict verdict) {
    open_with_system_opener(file.string(), verdict_after, std::move(verdict));
  };
  opener.open_web = [verdict_after](const std::string& address, OpenVerdict verdict) {
    open_with_system_opener(address, verdict_after, std::move(verdict));
  };
  return opener;
}

Opener guarded_opener(Opener opener, std::shared_ptr<bool> alive) {
  Opener guard;
  if (opener.open_file)
    guard.open_file = [inner = opener.open_file, alive](const std::filesystem::path& file, OpenVerdict verdict) {
      inner(file, guarded(std::move(verdict), alive));
    };
  if (opener.open_web)
    guard.open_web = [inner = opener.open_web, alive](const std::string& address, OpenVerdict verdict) {
      inner(address, guarded(std::move(verdict), alive));
    };
  return guard;
}

}  // namespace quorvia::desktop
