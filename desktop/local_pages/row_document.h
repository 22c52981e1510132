// Opening the stored document of a row that names one (subject and credit rows): in its
// session's local page with the document in the page's PDF viewer, or, for a document of no
// session, in a small viewer page of its own. A document not yet stored is downloaded first;
// the opening then runs once more with the stored file, so a download never repeats itself.
#pragma once

#include <QString>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvia::desktop {

class ShellServices;
class TableView;

struct RowDocumentOpening {
  QString error_title;         // show_error title when the viewer page cannot be opened
  std::string viewer_status;   // status line before the viewer page's path
};

// `row` needs `document_id`; `local_path` (relative to the project root) and `session_id`
// where known. Message boxes belong to `table`.
void open_row_document(ShellServices& shell, TableView& table, const nlohmann::ordered_json& row,
                       const RowDocumentOpening& opening);

}  // namespace quorvia::desktop
