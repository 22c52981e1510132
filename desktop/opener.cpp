// The default opener: xdg-open started without a shell, its end waited for on a thread of its
// own and its verdict handed to the UI thread. A handler that is still at work after the wait
// counts as having taken the file; its end is still collected.
#include "desktop/opener.h"

#include <sys/wait.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "pages/report_kit.h"
#include "portal/common/files.h"

namespace quorvia::desktop {

namespace {

void tell(const OpenVerdict& verdict, std::optional<std::string> failure) {
  if (!verdict) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, [verdict, failure = std::move(failure)] { verdict(failure); }, Qt::QueuedConnection);
}

void open_with_system_opener(const std::string& target, OpenVerdict verdict) {
  const pages::HandlerStart started = pages::start_default_handler(target);
  if (started.error != 0) {
    tell(verdict, "xdg-open konnte nicht gestartet werden (" + files::error_text(started.error) + ")");
    return;
  }
  const pid_t pid = started.pid;
  std::thread([pid, verdict = std::move(verdict)] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(OPENER_VERDICT_MS);
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (done < 0 && errno != EINTR) return tell(verdict, std::nullopt);
      if (std::chrono::steady_clock::now() >= deadline) {
        tell(verdict, std::nullopt);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return tell(verdict, std::nullopt);
    if (WIFEXITED(status)) return tell(verdict, "xdg-open endete mit Exitcode " + std::to_string(WEXITSTATUS(status)));
    tell(verdict, "xdg-open wurde durch Signal " + std::to_string(WTERMSIG(status)) + " beendet");
  }).detach();
}

OpenVerdict guarded(OpenVerdict verdict, const std::shared_ptr<bool>& alive) {
  if (!verdict) return verdict;
  return [verdict = std::move(verdict), alive](const std::optional<std::string>& failure) {
    if (*alive) verdict(failure);
  };
}

}  // namespace

Opener default_opener() {
  Opener opener;
  opener.open_file = [](const std::filesystem::path& file, OpenVerdict verdict) {
    open_with_system_opener(file.string(), std::move(verdict));
  };
  opener.open_web = [](const std::string& address, OpenVerdict verdict) {
    open_with_system_opener(address, std::move(verdict));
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
