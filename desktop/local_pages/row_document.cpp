// The stored file decides: here already, open it; not here, download it and come back once.
#include "desktop/local_pages/row_document.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "desktop/local_pages/document_download.h"
#include "desktop/local_pages/launcher_pages.h"
#include "desktop/local_pages/opening.h"
#include "desktop/local_pages/session_pages.h"
#include "desktop/project.h"
#include "desktop/shell_services.h"
#include "desktop/table/table_view.h"
#include "pages/report_kit.h"
#include "portal/common/failure_text.h"
#include "portal/common/text.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

void open_stored(ShellServices& shell, TableView& table, nlohmann::ordered_json row, const RowDocumentOpening& opening,
                 bool downloaded) {
  const auto document_id = text::parse_int(pages::field_text(row, "document_id"));
  const Project project = shell.current_project();
  // A file that leads out of the project is no file of it: never opened, downloaded anew.
  const std::optional<fs::path> file = stored_document_file(project.root, row);
  if (!file) {
    if (downloaded) {
      // The download answered with a file that is not where the row now points: report it
      // rather than loading the same document again.
      shell.show_error(opening.error_title,
                       QString::fromStdString("Lokale PDF-Datei nicht gefunden: " + pages::field_text(row, "local_path")));
      return;
    }
    download_document_and_open(shell, table, row, [&shell, &table, row, opening](const fs::path& stored) mutable {
      row["local_path"] = stored_path_text(shell.current_project().root, stored);
      open_stored(shell, table, row, opening, true);
    });
    return;
  }
  if (!text::strip(pages::field_text(row, "session_id")).empty() && pages::field_text(row, "session_id") != "0") {
    open_session_local(shell, &table, row, "session_id",
                       SessionTarget{.fragment = "doc-" + std::to_string(*document_id), .pdf_document_id = *document_id});
    return;
  }
  fs::path page;
  try {
    page = local_document_viewer_page(project.root, row);
  } catch (const std::exception& error) {
    shell.show_error(opening.error_title, QString::fromStdString(failure_text(error)));
    return;
  }
  ShellServices* line = &shell;
  open_local_file(shell, page, opening.error_title, [line, status = opening.viewer_status + page.string()] {
    line->set_status_text(QString::fromStdString(status));
  });
}

}  // namespace

void open_row_document(ShellServices& shell, TableView& table, const nlohmann::ordered_json& row,
                       const RowDocumentOpening& opening) {
  open_stored(shell, table, row, opening, false);
}

}  // namespace quorvia::desktop
