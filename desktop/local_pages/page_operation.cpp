// The job behind a local page action: progress posted to the bar from the worker, the page's
// path or the failure text handed to the UI thread.
#include "desktop/local_pages/page_operation.h"

#include <QString>

#include "desktop/jobs.h"
#include "desktop/local_pages/opening.h"
#include "desktop/shell_services.h"

namespace quorvia::desktop {

void start_page_operation(ShellServices& shell, const Project& project, const PageOperation& operation,
                          PageBuild build, PageBuilt built, PageFailed failed) {
  const int token = shell.begin_operation(operation.label, operation.expected_seconds);
  ShellServices* bar = &shell;  // outlives every job: the window shuts its jobs down first
  auto work = [bar, token, operation, build = std::move(build)](JobContext& context) {
    if (!operation.reading.empty()) bar->post_operation_progress(token, operation.reading_percent, 100, operation.reading);
    std::filesystem::path page = build(context.project());
    if (!operation.reading.empty()) bar->post_operation_progress(token, 90, 100, operation.built);
    return page;
  };
  shell.jobs().start(
      JobRequest{.name = operation.thread_name}, project, std::move(work),
      [token, built = std::move(built)](std::filesystem::path page) { built(token, page); },
      [token, failed = std::move(failed)](std::exception_ptr failure) { failed(token, failure_text(failure)); });
}

void open_finished_page(ShellServices& shell, int token, const std::string& finish_message,
                        const std::string& status_text, const std::filesystem::path& page) {
  shell.finish_operation(token, finish_message);
  ShellServices* line = &shell;
  open_local_file(shell, page, "Lokale Seite", [line, status_text] { line->set_status_text(QString::fromStdString(status_text)); });
}

}  // namespace quorvia::desktop
