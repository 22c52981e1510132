// The six record tabs as descriptions, and the Dokumente tab's two writes. The writes run on
// the UI thread on a writable connection of their own (it waits for another process's lock
// as every writer does); the list then reloads as a job.
#include "desktop/tabs/record_tabs.h"

#include <QGridLayout>
#include <QPushButton>

#include "analysis/workflow_features/workflow_features.h"
#include "desktop/app_constants.h"
#include "desktop/local_pages/document_download.h"
#include "desktop/local_pages/opening.h"
#include "desktop/local_pages/report_pages.h"
#include "desktop/local_pages/session_pages.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/tabs/tab_family.h"
#include "portal/common/failure_text.h"
#include "portal/common/text.h"
#include "portal/read/changes.h"
#include "portal/read/links.h"
#include "portal/read/search.h"
#include "portal/read/sessions.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/settings.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace {

// Describes six tables as data (filters, columns, a query, an open action) and hands each
// description to the tab family, which builds the tab. The open actions and buttons run later, so
// they work on whatever row is selected at that moment. The actions of the Dokumente tab share one
// path: take the selected row, parse its id, write through write_project, then reload the list.
// Opening a document first runs the same seen write in its quiet form and then chooses between the
// stored file and a download.
FilterDescription mandant_filter() { return option_filter("mandant", "Mandant", OptionKind::Mandant, Acts::SharedMandant); }
FilterDescription committee_filter() { return option_filter("committee", "Gremium", OptionKind::Committee, Acts::AtOnce); }
FilterDescription period_filter() { return option_filter("period", "Wahlperiode", OptionKind::Period, Acts::AtOnce); }

// A stored flag: a number or a number as text; empty and null count as 0.
bool flag_set(const portal::Record& row, const char* key) {
  // A missing key and a null value both end here, so the type tests below only see real values.
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  // Comparing as a double covers integer and floating-point numbers with one test.
  if (it->is_number()) return it->get<double>() != 0.0;
  // Text goes through parse_int: "1" is set, "0" is not, and text that yields no integer falls
  // back to 0 and so is not set either.
  if (it->is_string()) return text::parse_int(it->get<std::string>()).value_or(0) != 0;
  return false;
}

// An id that does not parse gives an empty optional. The bookmark and the seen mark treat that
// exactly like a missing selection, so neither writes without a usable id.
std::optional<std::int64_t> document_id(const portal::Record& row) {
  return text::parse_int(portal::record_text(row, "id"));
}


// The kinds of run as the "Art" column names them; each finds the runs of every mode it names
// (the deep scan's session scan is recorded as "scrape", the first load's as "seed-scan").
std::vector<QString> run_mode_choices() {
  // The "all" entry comes first and the rest are the portal's own labels, so a label added there
  // appears in the filter without a change here. The list is built once, when the tab is built.
  std::vector<QString> choices = {ALL_OPTION};
  for (const auto& label : portal::run_mode_labels()) choices.push_back(QString::fromStdString(label));
  return choices;
}

}  // namespace

// The three choice filters are made before the description because the worklist filter still needs
// its mapping set, which cannot be done inside the braces of the initialiser.
void build_documents_tab(TabFamily& family) {
  FilterDescription status = choice_filter("status", "Status", {ALL_OPTION, "active", "deleted"}, Acts::NextSearch, true);
  FilterDescription kind = choice_filter("kind", "Dokumentart", {ALL_OPTION, "aushang", "einladung", "niederschrift", "reste"},
                                  Acts::NextSearch, true);
  FilterDescription worklist =
      choice_filter("worklist", "Arbeitsliste", {ALL_OPTION, "Neu oder geändert", "Gemerkt"}, Acts::AtOnce);
  // Translates the German label on screen into the value for the query: "Gemerkt" becomes
  // "bookmarked". A label without an entry, here ALL_OPTION, takes the `otherwise` value "all".
  // Renaming a choice above means renaming its key here too, or it would silently fall back to
  // "all".
  worklist.mapping = {{"Neu oder geändert", "new"}, {"Gemerkt", "bookmarked"}};
  worklist.otherwise = "all";
  Tab& tab = family.build_tab(TabDescription{
      .label = "Dokumente",
      .table_key = "documents",
      .error_title = "Dokumente",
      .filters = {text_filter("fulltext", "Volltext"), text_filter("attachment", "Anhänge"),
                  text_filter("filename", "Dateiname"), mandant_filter(), status, kind, period_filter(), worklist},
      .columns = {{"worklist_status", "Arbeitsliste", 135},
                  {"status", "Status", 90},
                  {"publication_date", "Veröffentlicht", 120},
                  {"session_date", "Sitzungstag", 120},
                  {"mandant", "Mandant", 220},
                  {"document_kind", "Dokumentart", 150},
                  {"session_title", "Sitzung", 260},
                  {"title", "Titel", 320},
                  {"filename", "Datei", 260},
                  {"text_status", "Text", 80},
                  {"last_seen_at", "Zuletzt gesehen", 190}},
      .query = table_query(portal::query_documents),
      .equal_widths = true,
      .open_action = [&family](const std::string&) { open_selected_document(family); },
  });
  // The callbacks hold the family by reference, so it has to outlive the buttons on this bar.
  PagingBar& bar = tab.paging_bar();
  bar.add_button(ui::button(&bar, "Merken / entfernen", [&family] { toggle_selected_document_bookmark(family); },
                            "Das ausgewählte Dokument der persönlichen Merkliste hinzufügen oder daraus entfernen."));
  // Passes true, so a missing selection or a failed write is reported to the user. The double
  // click uses the same function with false.
  bar.add_button(ui::button(&bar, "Als gesehen markieren", [&family] { mark_selected_document_seen(family, true); },
                            "Den aktuellen Änderungsstand des ausgewählten Dokuments als gesehen speichern."));
}

// The local session page can be opened in two ways, by double click and by a button beside the
// filters, and both end in open_selected_session_local with this tab's table.
void build_sessions_tab(TabFamily& family) {
  // `shell` and `tab` are references, so the button callbacks that capture them by reference reach
  // the objects behind them and not locals of this function. Those objects must live as long as
  // the buttons.
  ShellServices& shell = family.shell();
  Tab& tab = family.build_tab(TabDescription{
      .label = "Sitzungen",
      .table_key = "sessions",
      .error_title = "Sitzungen",
      .filters = {text_filter("q", "Suche"), mandant_filter(), committee_filter(), period_filter()},
      .columns = {{"session_date", "Datum", 90},
                  {"publication_date", "Veröffentlicht", 95},
                  {"session_label", "Sitzungskürzel", 105},
                  {"start_time", "Beginn", 58},
                  {"end_time", "Ende", 58},
                  {"duration", "Dauer", 58},
                  {"mandant", "Mandant", 150},
                  {"committee", "Gremium", 170},
                  {"room", "Ort", 190},
                  {"document_count", "Anhänge", 65},
                  {"full_check_at", "Vollständig geprüft", 125},
                  {"document_inventory_status", "Dokumentbestand", 110}},
      .query = table_query(portal::query_sessions),
      // The search text is looked for in the sessions' own fields, agenda items and attendance.
      .fixed_params = {{"status", "all"}, {"scope", "all"}},
      .open_action =
          [&family](const std::string&) {
            // Looks the tab up by key because `tab` is not yet initialised while its own
            // description is being written. The key must stay equal to the table_key above.
            open_selected_session_local(family.shell(), family.tab("sessions")->table());
          },
  });
  // The grid's column count is one past its last column index. With columns 0 to 4 in use it is 5,
  // so the button lands to the right of everything already there, in the second row (index 1).
  QGridLayout* filters = tab.filter_row();
  filters->addWidget(ui::button(tab.page(), "Lokale Sitzungsseite öffnen",
                                [&shell, &tab] { open_selected_session_local(shell, tab.table()); },
                                "Die ausgewählte Sitzung als lokale, aus dem Cache erzeugte Webseite öffnen."),
                     1, filters->columnCount());
  PagingBar& bar = tab.paging_bar();
  bar.add_button(ui::button(
      &bar, "TOP-Vollständigkeit",
      [&shell, &tab] {
        // Reads the filters at the moment of the click, so the report follows what the controls
        // show, even if the table still holds rows of an earlier search. The search text is not
        // passed on and has no effect on the report.
        ControlSet& controls = tab.controls();
        open_top_completeness_report(shell, selected_filter_value(controls.value("mandant")),
                                     selected_filter_value(controls.value("committee")),
                                     selected_filter_value(controls.value("period")));
      },
      "Für den aktuellen Mandanten-, Gremien- und Wahlperiodenfilter eine lokale Matrix zu Vorlagen, Niederschrift "
      "und Anlagen erzeugen."));
}

// Sets a default limit of its own from the portal's committee constant, which the other tabs here
// do not do. The returned tab is not needed, since no buttons are added to it.
void build_committees_tab(TabFamily& family) {
  family.build_tab(TabDescription{
      .label = "Gremien",
      .table_key = "committees",
      .error_title = "Gremien",
      .filters = {text_filter("q", "Gremium oder Ort"), mandant_filter(), period_filter()},
      .columns = {{"mandant", "Mandant", 240},
                  {"committee", "Gremium", 320},
                  {"session_count", "Sitzungen", 90},
                  {"first_session_date", "Erste", 100},
                  {"last_session_date", "Letzte", 100},
                  {"committee_years", "Jahre", 70},
                  {"source_url", "Quelle", 300}},
      .query = table_query(portal::query_committees),
      .default_limit = portal::COMMITTEE_PAGE_LIMIT,
      .open_action =
          [&family](const std::string&) {
            open_selected_committee_local(family.shell(), family.tab("committees")->table());
          },
  });
}

void build_links_tab(TabFamily& family) {
  // Unlike the other choice filters in these tabs, this one has no "all" entry: the list shows
  // either the external links or the checks. Both filters are made ahead of the description so
  // that their widths can be set.
  FilterDescription source = choice_filter("source", "Quelle", {"external", "checks"}, Acts::NextSearch);
  source.width_chars = 12;
  FilterDescription result = choice_filter("result", "Filter",
                                    {ALL_OPTION, "external_http", "mailto", "local_file", "tel", "other", "problematic",
                                     "missing_confirmed", "missing_once", "error", "unverified", "ok"},
                                    Acts::NextSearch, true);
  result.width_chars = 18;
  family.build_tab(TabDescription{
      .label = "Links",
      .table_key = "links",
      .error_title = "Links",
      .filters = {text_filter("q", "URL, Domain oder Linktext"), source, result},
      .columns = {{"result", "Status", 110},
                  {"domain_type", "Art", 180},
                  {"domain", "Domain", 180},
                  {"url", "URL", 420},
                  {"missing_checks", "Quellen", 90},
                  {"first_seen_date", "Zuerst", 100},
                  {"last_seen_date", "Zuletzt", 100},
                  {"last_error", "Hinweis", 240}},
      .query = table_query(portal::query_links),
      .open_action = [&family](const std::string&) {
        // Opens the address held in the row's "url" field, so that key has to match the name the
        // query gives the column.
        open_selected_url(family.shell(), family.tab("links")->table(), "url");
      },
  });
}

// The only one of the six tabs that names its thread and gives its load an operation label, a
// duration in seconds and a closing message.
void build_changes_tab(TabFamily& family) {
  family.build_tab(TabDescription{
      .label = "Änderungen",
      .table_key = "changes",
      .error_title = "Änderungen",
      .filters = {text_filter("q", "Titel / Hinweis"),
                  choice_filter("change_type", "Art",
                                {ALL_OPTION, "Sitzung hinzugefügt", "Sitzung entfernt", "Dokument hinzugefügt",
                                 "Dokument entfernt", "Dokumentinhalt geändert"},
                                Acts::AtOnce),
                  mandant_filter(), committee_filter(), period_filter()},
      .columns = {{"changed_at", "Zeit", 145},
                  {"change_type", "Änderung", 170},
                  {"object_type", "Objekt", 80},
                  {"title", "Titel", 280},
                  {"mandant", "Mandant", 145},
                  {"committee", "Gremium", 160},
                  {"session_date", "Sitzungstag", 95},
                  {"session_label", "Sitzung", 105},
                  {"detail", "Hinweis", 300}},
      .query = [](portal::Connection& con, const portal::QueryParams& params, const portal::Progress& progress) {
        // Written out as a lambda instead of table_query; it hands the progress object on to the
        // query.
        return portal::query_change_events(con, params, progress);
      },
      .thread_name = "QuorviaChanges",
      .operation_label = "Änderungsliste",
      .operation_seconds = 8.0,
      .operation_done = "Änderungsliste ist geladen.",
      .open_action = [&family](const std::string&) {
        open_selected_change_local(family.shell(), family.tab("changes")->table());
      },
  });
}

// The "mode" filter offers the labels from run_mode_choices, while the table shows the
// "mode_label" column. The status choices are the raw stored words, not translated ones.
void build_log_tab(TabFamily& family) {
  family.build_tab(TabDescription{
      .label = "Protokoll",
      .table_key = "run_protocols",
      .error_title = "Protokoll",
      .filters = {text_filter("q", "Lauf / Ergebnisnotiz"),
                  choice_filter("mode", "Art", run_mode_choices(), Acts::AtOnce),
                  choice_filter("status", "Status", {ALL_OPTION, "running", "ok", "error", "stopped"}, Acts::AtOnce)},
      .columns = {{"started_at", "Beginn", 145},
                  {"finished_at", "Ende", 145},
                  {"duration", "Dauer", 75},
                  {"mode_label", "Art", 140},
                  {"status", "Status", 85},
                  {"note", "Ergebnisnotiz", 620},
                  {"id", "Lauf", 65}},
      .query = table_query(portal::query_run_protocols),
      .open_action = [&family](const std::string&) {
        open_selected_run_protocol(family.shell(), family.tab("run_protocols")->table());
      },
  });
}

// Inverts the state in the loaded row and does not read the database again: a row showing "1"
// writes false, a row with null or "0" writes true. What the user sees in the list therefore
// decides the result.
void toggle_selected_document_bookmark(TabFamily& family) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab("documents");
  if (!tab) return;
  const portal::Record* row = tab->table().row_for_selection();
  const auto id = row ? document_id(*row) : std::nullopt;
  // An id can only exist when there is a row, so this one test also covers the null pointer before
  // the row is dereferenced below.
  if (!id) {
    shell.prompts().information(tab->page(), "Bitte zuerst ein Dokument auswählen.");
    return;
  }
  const bool bookmarked = !flag_set(*row, "bookmarked");
  try {
    // The lambda captures locals by reference, which holds because the write is finished, or has
    // thrown, before this function goes on.
    write_project(shell.current_project(), [&](portal::Connection& con) {
      analysis::set_document_bookmarked(con, *id, bookmarked, portal::now_iso());
    });
  } catch (const std::exception& error) {
    // Returns before the reload and the status text, so a failed write leaves the list as it was
    // and claims no success.
    shell.show_error("Dokument-Arbeitsliste", QString::fromStdString(failure_text(error)));
    return;
  }
  // The new state was worked out before this point, and the row pointer is not used again after
  // the reload, which may replace the rows it points into.
  tab->table().reload_page();
  shell.set_status_text(bookmarked ? "Dokument wurde gemerkt." : "Dokument wurde von der Merkliste entfernt.");
}

// Tries three things in order: the stored file, then a download if the record has an address, then
// a message that there is neither.
void open_selected_document(TabFamily& family) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab("documents");
  if (!tab) return;
  const portal::Record* row = tab->table().row_for_selection();
  if (!row) return;
  // Copies the record, so the later steps do not depend on a pointer into the table's rows.
  const portal::Record selected = *row;
  // Runs before the file is looked for, so the document counts as seen even if opening fails
  // afterwards. In quiet mode a failed write is swallowed and does not keep the document from
  // opening.
  mark_selected_document_seen(family, false);
  const Project project = shell.current_project();
  // A file that leads out of the project is no file of it: never opened, downloaded anew.
  const std::optional<std::filesystem::path> stored = stored_document_file(project.root, selected);
  if (stored) {
    open_local_file(shell, *stored, "Dokument");
    return;
  }
  // The address is stripped first, so one made only of blanks counts as missing and leads to the
  // message at the end.
  if (!text::strip(portal::record_text(selected, "url")).empty()) {
    download_document_and_open(shell, tab->table(), selected, [&shell](const std::filesystem::path& file) {
      // A file that was already there is only opened when it lies in the project, links followed.
      try {
        // Asks for the current project again when the file is ready instead of using the `project`
        // read before the download. The file is thus tested against the project open at that
        // moment.
        if (portal::stored_project_file(file.string(), shell.current_project().root)) {
          open_local_file(shell, file, "Dokument");
          return;
        }
      } catch (const std::exception& error) {
        // An exception from the check is reported with its own text, and the return keeps the
        // "nicht gefunden" message from following it.
        shell.show_error("Dokument", QString::fromStdString(failure_text(error)));
        return;
      }
      shell.show_error("Dokument", QString::fromStdString("Lokale PDF-Datei nicht gefunden: " + file.string()));
    });
    return;
  }
  shell.prompts().information(tab->page(), "Kein lokales Dokument und keine Online-URL vorhanden.");
}

// `reload_table` switches more than the reload: it also decides whether a missing selection, a
// failed write and the success text reach the user.
void mark_selected_document_seen(TabFamily& family, bool reload_table) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab("documents");
  if (!tab) return;
  const portal::Record* row = tab->table().row_for_selection();
  const auto id = row ? document_id(*row) : std::nullopt;
  if (!id) {
    if (reload_table) shell.prompts().information(tab->page(), "Bitte zuerst ein Dokument auswählen.");
    return;
  }
  try {
    write_project(shell.current_project(),
                       [&](portal::Connection& con) { analysis::mark_document_seen(con, *id, portal::now_iso()); });
  } catch (const std::exception& error) {
    if (reload_table) shell.show_error("Dokument-Arbeitsliste", QString::fromStdString(failure_text(error)));
    return;
  }
  // The quiet call stops here, so opening a document neither reloads the list nor replaces the
  // status text.
  if (!reload_table) return;
  tab->table().reload_page();
  shell.set_status_text("Der aktuelle Dokumentstand wurde als gesehen markiert.");
}

}  // namespace quorvia::desktop
