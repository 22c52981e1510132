// The report opener, the history pages and the completeness reports. Report builders read
// through a read-only connection of the job's own; the run protocol builder opens the database
// itself from the project's path; the change detail page needs only the change row.
#include "desktop/local_pages/report_pages.h"

#include <QGroupBox>
#include <QPushButton>
#include <QString>
#include <nlohmann/json.hpp>

#include "desktop/local_pages/opening.h"
#include "desktop/local_pages/page_operation.h"
#include "desktop/local_pages/session_pages.h"
#include "desktop/project.h"
#include "desktop/prompts.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/shell_services.h"
#include "desktop/table/table_view.h"
#include "pages/quorvia_history_report.h"
#include "pages/report_kit.h"
#include "pages/workflow_reports.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/election_periods.h"
#include "portal/store/record.h"
#include "portal/store/settings.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using ui::q;

// A field that names something: not empty and not 0.
std::string named(const nlohmann::ordered_json& row, std::string_view key) {
  // Ids of "0" are treated like missing ones, so a change with session_id 0 is not taken to belong
  // to a session.
  std::string value = text::strip(pages::field_text(row, key));
  return value == "0" ? std::string() : value;
}

// Both ends of the history jobs meet here, and each path closes the operation that the token
// names. An empty page counts as a failure even without a failure text, so a builder that returns
// no path gives a message instead of an attempt to open nothing.
void finish_history_page(ShellServices& shell, int token, const fs::path& page, const std::string& failure) {
  if (!failure.empty() || page.empty()) {
    const std::string message = failure.empty() ? "Lokale Seite konnte nicht erzeugt werden." : failure;
    shell.fail_operation(token, message);
    shell.show_error("Lokale Historienseite", q(message));
    return;
  }
  open_finished_page(shell, token, "Lokale Webseite wird geöffnet.", "Lokale Webseite geöffnet: " + page.string(), page);
}

// Passes an empty failure text, which leaves the decision between success and failure to the page
// path alone.
PageBuilt history_built(ShellServices& shell) {
  return [&shell](int token, const fs::path& page) { finish_history_page(shell, token, page, {}); };
}

PageFailed history_failed(ShellServices& shell) {
  return [&shell](int token, const std::string& failure) {
    finish_history_page(shell, token, {}, failure.empty() ? "Lokale Seite konnte nicht erzeugt werden." : failure);
  };
}

// Pairs a file name below reports/completeness with the message shown while that file does not
// exist. Both are plain pointers, so they must point to text that lives as long as the program,
// such as the literals used below.
struct CompletenessReport {
  const char* file;
  const char* hint;
};

// Opens a report that already exists and never builds one. The project is asked for at the click,
// so after a change of project the same button looks in the new project's folder.
void open_completeness_file(ShellServices& shell, const CompletenessReport& report) {
  const fs::path path = shell.current_project().root / "reports" / "completeness" / report.file;
  // Any error while testing the file counts as "not there" and leads to the hint rather than to an
  // exception in a button's handler.
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    open_local_file(shell, path, "Lokale Seite");
    return;
  }
  shell.prompts().information(shell.scan_panel().dialog_parent(), report.hint);
}

const CompletenessReport kLatest{"latest.html",
                                 "Noch kein Vollständigkeitsbericht vorhanden. Bitte zuerst einen Vollscan ausführen."};
const CompletenessReport kOverview{
    "overview.html", "Noch keine Vollständigkeitsübersicht vorhanden. Bitte zuerst einen Vollscan ausführen."};
const CompletenessReport kChanges{"changes.html",
                                  "Noch kein Änderungsvergleich vorhanden. Bitte zuerst einen Vollscan ausführen."};

}  // namespace

// The builder runs in the job, not in the caller, so everything it captures must be held by value
// or outlive the job. No reading text is set, so start_page_operation posts no progress between
// the start and the end of this operation.
void open_local_report_async(ShellServices& shell, const std::string& label, ReportBuilder builder) {
  const Project project = shell.current_project();
  start_page_operation(
      shell, project,
      PageOperation{.label = label, .expected_seconds = 8, .thread_name = "QuorviaPlanningReport"},
      [builder = std::move(builder)](const Project& at) {
        // The connection is opened inside the job and lives until the builder has returned. A
        // builder must therefore not keep the reference it is given.
        auto con = connect_readonly(at);
        return builder(*con, at.root);
      },
      [&shell, label](int token, const fs::path& page) {
        open_finished_page(shell, token, label + " ist bereit.", label + " geöffnet: " + page.string(), page);
      },
      [&shell, label](int token, const std::string& failure) {
        shell.fail_operation(token, failure);
        shell.show_error(q(label), q(failure));
      });
}

void open_top_completeness_report(ShellServices& shell, const std::string& mandant, const std::string& committee,
                                  const std::string& period) {
  // The period is turned into its two bounds before the job starts, and the time stamp is taken
  // here too, so the report carries the time of the click and not the time at which the job got
  // its turn.
  const std::pair<std::string, std::string> bounds = portal::election_period_bounds(period);
  const std::string generated_at = portal::now_iso();
  open_local_report_async(shell, "TOP-Vollständigkeit",
                          [mandant, committee, bounds, generated_at](portal::Connection& con, const fs::path& root) {
                            return pages::build_top_completeness_report(con, root, mandant, committee, bounds.first,
                                                                        bounds.second, generated_at);
                          });
}

void open_selected_change_local(ShellServices& shell, TableView& table) {
  const portal::Record* row = table.row_for_selection();
  if (!row) {
    shell.prompts().information(&table, "Bitte zuerst eine Änderung auswählen.");
    return;
  }
  // A full copy, because the page is built later in a job, when the table may have been reloaded
  // and the row pointer may no longer be valid.
  const nlohmann::ordered_json change = *row;
  // A change that belongs to a session opens the session's page, at the document if one is named:
  // session_id 12 with document_id 34 gives the fragment "doc-34". Without a document the target
  // keeps its defaults. A change without a session gets a detail page of its own.
  if (!named(change, "session_id").empty()) {
    SessionTarget target;
    if (const std::string document = named(change, "document_id"); !document.empty()) target.fragment = "doc-" + document;
    open_session_local(shell, &table, change, "session_id", target);
    return;
  }
  start_page_operation(
      shell, shell.current_project(),
      PageOperation{.label = "Änderungsdetail",
                    .expected_seconds = 3,
                    .thread_name = "QuorviaChangePage",
                    .reading_percent = 25,
                    .reading = "Änderungsdaten werden aufbereitet.",
                    .built = "Lokale Änderungsseite ist erstellt."},
      [change](const Project& at) { return pages::build_change_detail_page(at.root / "cache" / "change_pages", change); },
      history_built(shell), history_failed(shell));
}

void open_selected_run_protocol(ShellServices& shell, TableView& table) {
  const portal::Record* row = table.row_for_selection();
  if (!row) {
    shell.prompts().information(&table, "Bitte zuerst einen Protokolllauf auswählen.");
    return;
  }
  // An unreadable id is reported as an error, while a missing selection above is only a hint,
  // since the user can put that right by choosing a row. The number is copied into the job, which
  // then no longer depends on the table's row.
  const auto run_id = text::parse_int(pages::field_text(*row, "id"));
  if (!run_id) {
    shell.show_error("Lokale Historienseite", "Der ausgewählte Protokolllauf hat keine gültige Kennung.");
    return;
  }
  start_page_operation(
      shell, shell.current_project(),
      PageOperation{.label = "Protokollseite",
                    .expected_seconds = 5,
                    .thread_name = "QuorviaProtocol-" + std::to_string(*run_id),
                    .reading_percent = 25,
                    .reading = "Laufdaten werden gelesen.",
                    .built = "Lokale Protokollseite ist erstellt."},
      [id = *run_id](const Project& at) {
        // The builder gets the path of the database instead of a connection, so this job opens
        // none itself. Path and root both come from the project the job was started on, even if
        // the user changes the project meanwhile.
        return pages::build_run_protocol_page(at.db_path, at.root / "cache" / "protocol_pages", id);
      },
      history_built(shell), history_failed(shell));
}

void open_completeness_report(ShellServices& shell) { open_completeness_file(shell, kLatest); }
void open_completeness_overview(ShellServices& shell) { open_completeness_file(shell, kOverview); }
void open_document_changes(ShellServices& shell) { open_completeness_file(shell, kChanges); }

// The numbers 0 to 2 choose the progress line that each button is attached to. The handlers look
// for the report file when clicked, not now, so the buttons can be set up before any full scan has
// run; until then a click shows the report's hint. They hold the shell by reference, so it must
// outlive the buttons.
void add_completeness_buttons(ShellServices& shell) {
  ScanPanel& panel = shell.scan_panel();
  QGroupBox* group = panel.progress_group();
  panel.set_progress_line_button(
      0, ui::button(group, "Vollständigkeitsbericht öffnen", [&shell] { open_completeness_report(shell); },
                    "Den nach dem letzten vollständigen Sitzungsscan erzeugten lokalen Bericht öffnen."));
  panel.set_progress_line_button(
      1, ui::button(group, "Übersicht öffnen", [&shell] { open_completeness_overview(shell); },
                    "Die Vollständigkeit gruppiert nach Jahr, Mandant und Gremium anzeigen; CSV und JSON sind dort "
                    "verlinkt."));
  panel.set_progress_line_button(
      2, ui::button(group, "Änderungen öffnen", [&shell] { open_document_changes(shell); },
                    "Neue, entfernte und geänderte Dokumente seit dem vorherigen Vollscan anzeigen."));
}

}  // namespace quorvia::desktop
