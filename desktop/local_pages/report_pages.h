// Report pages the desktop builds and opens: any report of the page builders through one
// asynchronous report opener, the agenda completeness matrix of Sitzungen, the history pages
// of Änderungen and Protokoll, and the three completeness reports of the last full session scan
// with their buttons in the "Scanfortschritt" group.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quorvia::portal {
class Connection;
}

namespace quorvia::desktop {

class ShellServices;
class TableView;

// Writes a report page from a read-only connection and the project root; returns its path.
using ReportBuilder = std::function<std::filesystem::path(portal::Connection& con, const std::filesystem::path& root)>;

// The report opener: a long operation named `label` (8 s expected) whose builder runs as a
// job on its own read-only connection of the project taken now; the page opens with "<label>
// geöffnet: <path>" in the status line, a failure goes to show_error with the label as title.
void open_local_report_async(ShellServices& shell, const std::string& label, ReportBuilder builder);

// "TOP-Vollständigkeit" for the Sitzungen filters: mandant and committee ("" for all) and the
// election period choice ("Alle" or "" for all periods).
void open_top_completeness_report(ShellServices& shell, const std::string& mandant, const std::string& committee,
                                  const std::string& period);

// Änderungen: a change of a session opens its session page (at the document's card when the
// change has one), any other change its change detail page.
void open_selected_change_local(ShellServices& shell, TableView& table);
// Protokoll: the run protocol page of the selected run.
void open_selected_run_protocol(ShellServices& shell, TableView& table);

// The completeness reports under reports/completeness, each opened when it exists, else a hint
// that a full scan must run first.
void open_completeness_report(ShellServices& shell);
void open_completeness_overview(ShellServices& shell);
void open_document_changes(ShellServices& shell);
// Puts the three report buttons beside the lines of the "Scanfortschritt" group.
void add_completeness_buttons(ShellServices& shell);

}  // namespace quorvia::desktop
