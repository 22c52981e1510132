// The on-demand download and its dialog. The dialog is modal for the whole program and cannot
// be closed by the user: it ends with the download. Progress is computed on the worker from
// the core's reports and shown by a callback posted to the UI thread.
#include "desktop/local_pages/document_download.h"

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "desktop/jobs.h"
#include "desktop/operation_bar.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/tab_bar.h"
#include "desktop/table/table_view.h"
#include "pages/report_kit.h"
#include "portal/common/text.h"
#include "portal/scraper/document_download.h"
#include "portal/setup/database.h"
#include "portal/store/document_store.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using ui::q;

// The dialog refuses each closing request until end() is called. Its owner holds it through a
// QPointer, because it is a child of the table's window and may be destroyed together with that
// window before the download is over.
class DownloadDialog : public QDialog {
 public:
  explicit DownloadDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("document_download_dialog");
    setWindowTitle("Dokument wird lokal geladen");
    setWindowModality(Qt::ApplicationModal);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(14, 14, 14, 14);
    title_ = new QLabel("Download wird vorbereitet...", this);
    QFont font("Segoe UI", 10);
    font.setBold(true);
    title_->setFont(font);
    rows->addWidget(title_);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    rows->addWidget(bar_);
    detail_ = new QLabel("ETA und Endzeit werden nach den ersten Daten berechnet.", this);
    detail_->setWordWrap(true);
    detail_->setMaximumWidth(720);
    rows->addWidget(detail_);
    // The height is fixed at the layout's size hint, but never below 150, while the width stays
    // free. A progress text that changes length therefore cannot make the dialog jump in height.
    setMinimumSize(560, 150);
    // Wider, but not taller.
    setFixedHeight(std::max(150, sizeHint().height()));
  }

  void show_progress(const DownloadProgressText& progress) {
    bar_->setValue(progress.percent);
    title_->setText(q(progress.title));
    detail_->setText(q(progress.detail));
  }

  // The order matters: ending_ must be set before close(), otherwise closeEvent() would ignore the
  // request and the modal dialog would keep blocking the program. deleteLater() leaves the
  // deletion to the event loop, after which the QPointers to the dialog read as null.
  void end() {
    ending_ = true;
    close();
    deleteLater();
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (!ending_) event->ignore();
  }
  // QDialog maps Escape to reject(), which would hide the dialog without passing through
  // closeEvent(), so it is emptied here as well.
  void reject() override {}  // Escape neither

 private:
  QLabel* title_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* detail_ = nullptr;
  bool ending_ = false;
};

}  // namespace

std::string stored_path_text(const fs::path& root, const fs::path& file) {
  const fs::path relative = file.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return file.string();
  return relative.generic_string();
}

std::optional<fs::path> stored_document_file(const fs::path& project_root, const nlohmann::ordered_json& row) {
  const std::string stored = text::strip(pages::field_text(row, "local_path"));
  if (stored.empty()) return std::nullopt;
  return portal::present_stored_file(stored, project_root);
}

DownloadProgressText download_progress_text(std::int64_t current, std::int64_t total, const std::string& message,
                                             double elapsed_seconds, std::time_t now) {
  // A total of 0 or less becomes 1, so the divisions below are defined, and current is held
  // between 0 and total, which keeps the percentage within 0 to 100.
  total = std::max<std::int64_t>(1, total);
  current = std::clamp<std::int64_t>(current, 0, total);
  const double percent = static_cast<double>(current) * 100.0 / static_cast<double>(total);
  // The lower limit keeps the elapsed time positive for a report that arrives right at the start.
  const double elapsed = std::max(0.01, elapsed_seconds);
  // Assumes that the rest arrives at the average speed so far. With 25 of 100 after 10 seconds, 10
  // * 75 / 25 gives 30 seconds; at 12:00:00 the end shown is then 12:00:30. With nothing received
  // there is no speed to divide by, so the estimate is 0.
  const double remaining =
      current > 0 ? elapsed * static_cast<double>(total - current) / static_cast<double>(current) : 0.0;
  const std::time_t end = now + static_cast<std::time_t>(std::llround(remaining));
  std::tm local{};
  localtime_r(&end, &local);
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  char title[48];
  // The bar's value is rounded down, so 199 of 200, which is 99.5 percent, gives 99 and the bar
  // reaches 100 only when current equals total.
  std::snprintf(title, sizeof title, "Dokumentdownload: %.0f %%", percent);
  return {static_cast<int>(std::floor(percent)), title,
          message + " ETA " + OperationBar::format_eta(remaining) + " | Ende " + clock};
}

void download_document_and_open(ShellServices& shell, TableView& table, const nlohmann::ordered_json& row,
                                Downloaded then) {
  if (shell.flags().document_download_busy) {
    shell.prompts().information(&table, "Ein Dokument wird bereits geladen. Bitte warten Sie bis zum Abschluss.");
    return;
  }
  // A blank document_id makes the row's own id the key. The chosen field name is kept, because
  // finished compares the same field when it looks for the rows to update.
  const std::string id_field = text::strip(pages::field_text(row, "document_id")).empty() ? "id" : "document_id";
  const auto document_id = text::parse_int(pages::field_text(row, id_field));
  if (!document_id) {
    shell.prompts().error_box(&table, "Das ausgewählte Dokument hat keine lokale Kennung.");
    return;
  }
  // Set only after the checks above, so that their early returns cannot leave it on. Both finished
  // and failed clear it again; a new way out of the job must do the same, or later downloads would
  // be refused.
  shell.flags().document_download_busy = true;
  const auto started = std::chrono::steady_clock::now();
  QPointer<DownloadDialog> dialog = new DownloadDialog(table.window());
  dialog->show();

  const Project project = shell.current_project();
  // The worker shares this function and hands it back through context.post, so the dialog is
  // touched only when the posted call runs on the UI thread. The QPointer test covers a dialog
  // that has gone by then.
  auto show = std::make_shared<std::function<void(const DownloadProgressText&)>>(
      [dialog](const DownloadProgressText& progress) {
        if (dialog) dialog->show_progress(progress);
      });
  // The id is captured by value, because the row reference belongs to the caller and need not
  // outlive this call. Elapsed time counts from the click, so any wait before the job starts is
  // included in the estimate.
  auto work = [id = *document_id, started, show](JobContext& context) {
    portal::Progress progress = [&context, started, show](std::int64_t current, std::int64_t total,
                                                          const std::string& message) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      DownloadProgressText text = download_progress_text(current, total, message, elapsed, std::time(nullptr));
      context.post([show, text] { (*show)(text); });
    };
    fs::path file;
    write_project(context.project(), [&](portal::Connection& writer) {
      file = portal::download_document_by_id(writer, id, context.project().root, progress);
    });
    return file;
  };
  QPointer<TableView> owner(&table);
  // The table may be gone when the job ends. Then only the row update is skipped; the flag, the
  // tabs, the stock listeners and the status line are still handled.
  auto finished = [&shell, dialog, owner, root = project.root, id_field, id = *document_id,
                   then = std::move(then)](fs::path file) {
    if (dialog) dialog->end();
    // Cleared before then runs, so that the callback can itself start another download.
    shell.flags().document_download_busy = false;
    if (owner) {
      const std::string local = stored_path_text(root, file);
      const auto& rows = owner->rows();
      // The loop does not stop at the first hit, since several rows can show the same document. A
      // row whose id is no number parses to nothing and never matches.
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (text::parse_int(pages::field_text(rows[i], id_field)) == id) owner->set_row_field(i, "local_path", local);
    }
    shell.tabs().forget_loaded_tabs();
    shell.tabs().clear_tab_counts();
    shell.document_stock_changed();
    shell.set_status_text(q("Dokument lokal gespeichert: " + file.filename().string()));
    if (then) then(file);
  };
  // The modal dialog ends before the error box opens, so the box does not have to compete with it.
  // The callback then is not called on failure.
  auto failed = [&shell, dialog, owner](std::exception_ptr failure) {
    if (dialog) dialog->end();
    shell.flags().document_download_busy = false;
    shell.prompts().error_box(owner, q("Das Dokument konnte nicht lokal geladen werden:\n\n" + failure_text(failure)));
  };
  shell.jobs().start(JobRequest{}, project, std::move(work), std::move(finished), std::move(failed));
}

}  // namespace quorvia::desktop
