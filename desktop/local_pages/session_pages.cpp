// The session page, session list and attendance page actions. The builders open the database
// themselves from the project's path; the jobs give them the project taken at the click, so a
// folder chosen meanwhile never redirects a page already being built.
#include "desktop/local_pages/session_pages.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "desktop/app_constants.h"
#include "desktop/local_pages/launcher_pages.h"
#include "desktop/local_pages/opening.h"
#include "desktop/local_pages/page_operation.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/table/table_view.h"
#include "pages/report_kit.h"
#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/text.h"
#include "tools/build_person_attendance_page.h"
#include "tools/build_session_cache_page.h"
#include "tools/build_session_list_page.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using ui::q;

// Gives the column's text without surrounding blanks, so a value of blanks alone counts as empty
// in the emptiness checks below.
std::string field(const nlohmann::ordered_json& row, std::string_view key) {
  return text::strip(pages::field_text(row, key));
}

// Success half of open_session_local, called with the token of the running operation and the built
// page. It opens either that page or a launcher page derived from it. open_row_document sets both
// parts of the target, for instance fragment "doc-812" and PDF 812; then only the PDF branch runs
// and the fragment is not looked at.
void finish_local_session_open(ShellServices& shell, int token, const std::string& session_id,
                               const SessionTarget& target, const fs::path& page) {
  // The operation ends before a launcher page is made: the session page itself is built by now, so
  // a failure below is shown as an error of opening and no longer fails the operation.
  shell.finish_operation(token, "Lokale Sitzungsseite wird geöffnet.");
  fs::path opened = page;
  try {
    if (target.pdf_document_id) {
      opened = local_session_pdf_page(page, *target.pdf_document_id);
      write_startup_event("Lokales PDF wird geöffnet: Sitzung=" + session_id +
                          "; Dokument=" + std::to_string(*target.pdf_document_id));
    } else if (target.fragment) {
      // The launcher takes the place of the page to open, while `page` keeps the built path for
      // the status line. Without a target `opened` stays equal to `page`.
      opened = local_session_jump_page(page, *target.fragment);
      write_startup_event("Lokale Fundstelle wird geöffnet: Sitzung=" + session_id + "; Ziel=" + *target.fragment);
    }
  } catch (const std::exception& error) {
    // Nothing is opened after a failed launcher, not even the plain session page, and the portal
    // page is not offered here.
    shell.show_error("Lokale Seite", q(failure_text(error)));
    return;
  }
  // The callback holds a pointer to the shell and its own copy of the finished text, so it does
  // not depend on this function's locals if it runs after the return.
  ShellServices* line = &shell;
  open_local_file(shell, opened, "Lokale Seite", [line, status = "Lokale Sitzungsseite " + session_id + " geöffnet: " + page.string()] {
    line->set_status_text(QString::fromStdString(status));
  });
}

// Failure half of open_session_local. `parent` comes out of a QPointer and is null when the widget
// was destroyed during the build. `fallback` is the row's portal address, or empty when the row
// has none.
void finish_local_session_error(ShellServices& shell, QWidget* parent, int token, const std::string& failure,
                                const std::string& fallback) {
  shell.fail_operation(token, failure);
  shell.set_status_text("Lokale Sitzungsseite konnte nicht erzeugt werden.");
  const QString reason = q("Die lokale Sitzungsseite konnte nicht erzeugt werden:\n\n" + failure);
  // Without an address there is nothing to offer, so the reason appears in a plain error box. With
  // one, the same reason becomes part of the question, and only a yes opens the address.
  if (fallback.empty()) {
    shell.prompts().error_box(parent, reason);
    return;
  }
  if (shell.prompts().ask_yes_no(parent, reason + "\n\nStattdessen die Seite beim Amt öffnen?"))
    open_scraped_address(shell, parent, fallback);
}

}  // namespace

// Checks the row, takes what the callbacks will need out of it, and hands the build to
// start_page_operation. Exactly these copies travel on: the id as text, the target, the fallback
// address and a guarded pointer to `parent`. The row is a reference and is not used by the job or
// the callbacks.
void open_session_local(ShellServices& shell, QWidget* parent, const nlohmann::ordered_json& row,
                        const std::string& id_field, SessionTarget target) {
  const std::string session_id = field(row, id_field);
  if (session_id.empty()) {
    shell.prompts().error_box(parent, "Die ausgewählte Sitzung hat keine lokale Kennung.");
    return;
  }
  const Project project = shell.current_project();
  std::string fallback = field(row, "url");
  // A `url` of blanks alone is already trimmed to empty here, so it too gives way to `source_url`.
  // When both are empty, the failure path has only the error box.
  if (fallback.empty()) fallback = field(row, "source_url");
  // The user may close the widget while the job runs; the QPointer then turns null, where a plain
  // pointer would dangle. The shell is captured by reference without such a guard, so it must
  // outlive the operation.
  QPointer<QWidget> owner(parent);
  start_page_operation(
      shell, project,
      PageOperation{.label = "Lokale Sitzungsseite",
                    .expected_seconds = 8,
                    .thread_name = "session-cache-" + session_id,
                    .reading = "Sitzungsdaten werden gelesen.",
                    .built = "Lokale Sitzungsseite ist erstellt."},
      [session_id](const Project& at) {
        // The id stays text until here because the thread name, the log and the status lines use
        // it as text. One that parse_int does not accept ends the build with an exception before
        // build_page is reached.
        const auto id = text::parse_int(session_id);
        if (!id) throw UserError("Sitzung " + session_id + " nicht gefunden.");
        tools::SessionPageOptions options;
        options.project_root = at.root;
        options.db_path = at.db_path;
        // The cache lies below the project's own root, so pages of two projects with the same
        // session id do not overwrite each other.
        options.cache_root = at.root / "cache" / "session_pages";
        return tools::build_page(*id, options);
      },
      [&shell, session_id, target](int token, const fs::path& page) {
        finish_local_session_open(shell, token, session_id, target, page);
      },
      [&shell, owner, fallback](int token, const std::string& failure) {
        finish_local_session_error(shell, owner, token, failure, fallback);
      });
  shell.set_status_text(q("Lokale Sitzungsseite " + session_id + " wird vorbereitet..."));
}

// Adds the selection to open_session_local: it finds the row, works out the target from it and
// passes the table as owner of the message boxes.
void open_selected_session_local(ShellServices& shell, TableView& table, const std::string& id_field,
                                 const std::function<SessionTarget(const nlohmann::ordered_json& row)>& target) {
  const portal::Record* row = table.row_for_selection();
  if (!row) {
    shell.prompts().information(&table, "Bitte zuerst eine Sitzung auswählen.");
    return;
  }
  // A copy, so that neither the target function nor the opening depends on the pointer into the
  // table staying valid.
  const nlohmann::ordered_json selected = *row;
  // An empty std::function throws when called, hence the test; the default SessionTarget opens the
  // page at its top level without a launcher.
  open_session_local(shell, &table, selected, id_field, target ? target(selected) : SessionTarget{});
}

// Shared by the committee and the membership actions below, which only fill in the request. The
// job holds its own copy of the request, so the caller's may be a temporary, as it is in both.
void open_local_session_list(ShellServices& shell, QWidget* parent, const SessionListRequest& request) {
  // Blanks alone count as missing, but the builder gets both values as they came, untrimmed.
  if (text::strip(request.mandant).empty() || text::strip(request.committee).empty()) {
    shell.prompts().information(parent, "Für diese Zeile fehlen Mandant oder Gremium.");
    return;
  }
  const Project project = shell.current_project();
  // This title serves the status lines only. The builder receives `context_title` unchanged, even
  // when it is empty.
  const std::string title = request.context_title.empty() ? request.committee : request.context_title;
  QPointer<QWidget> owner(parent);
  start_page_operation(
      shell, project,
      PageOperation{.label = "Lokale Sitzungsliste",
                    .expected_seconds = 8,
                    .thread_name = "local-session-list",
                    .reading = "Passende Sitzungen werden gelesen.",
                    .built = "Lokale Sitzungsliste ist erstellt."},
      [request](const Project& at) {
        tools::session_list::SessionListOptions options;
        options.first_date = request.date_from;
        options.last_date = request.date_to;
        options.context_title = request.context_title;
        options.project_root = at.root;
        options.db_path = at.db_path;
        options.cache_root = at.root / "cache" / "committee_pages";
        return tools::session_list::build_page(request.mandant, request.committee, options);
      },
      [&shell, title](int token, const fs::path& page) {
        open_finished_page(shell, token, "Lokale Sitzungsliste wird geöffnet.",
                           "Lokale Sitzungsliste für " + title + " geöffnet: " + page.string(), page);
      },
      [&shell, owner](int token, const std::string& failure) {
        // Unlike a single session, a list has no portal page to offer, so a failure ends in the
        // error box.
        shell.fail_operation(token, failure);
        shell.set_status_text("Lokale Sitzungsliste konnte nicht erzeugt werden.");
        shell.prompts().error_box(owner, q("Die lokale Sitzungsliste konnte nicht erzeugt werden:\n\n" + failure));
      });
  shell.set_status_text(q("Lokale Sitzungsliste für " + title + " wird vorbereitet..."));
}

// Without a selection nothing happens, not even a hint. A row lacking mandant or committee is not
// caught here: open_local_session_list refuses it with its message.
void open_selected_committee_local(ShellServices& shell, TableView& table) {
  const portal::Record* row = table.row_for_selection();
  if (!row) return;
  std::string title = pages::field_text(*row, "committee");
  if (title.empty()) title = "Gremium";
  open_local_session_list(shell, &table,
                          {.mandant = pages::field_text(*row, "mandant"),
                           .committee = pages::field_text(*row, "committee"),
                           .context_title = title});
}

// Narrows the committee's session list to the dates of the membership by passing them on as the
// row has them.
void open_selected_membership_history_local(ShellServices& shell, TableView& table) {
  const portal::Record* row = table.row_for_selection();
  if (!row) return;
  const std::string committee = field(*row, "committee");
  // Trimmed, so a name of blanks counts as no person and the title is the committee alone instead
  // of starting with " · ".
  const std::string person = field(*row, "person_name");
  open_local_session_list(shell, &table,
                          {.mandant = pages::field_text(*row, "mandant"),
                           .committee = committee,
                           .date_from = pages::field_text(*row, "date_from"),
                           .date_to = pages::field_text(*row, "date_to"),
                           .context_title = person.empty() ? committee : person + " · " + committee});
}

// Resolves the selected row and the period choice into plain strings first; the job and its
// callbacks work on copies of these and never go back to the table.
void open_selected_attendance_person(ShellServices& shell, TableView& table, const std::string& period_choice) {
  const portal::Record* row = table.row_for_selection();
  if (!row) return;
  const std::string person = field(*row, "name");
  const std::string mandant = field(*row, "mandant");
  const std::string committee = field(*row, "committee");
  const std::string groups = field(*row, "group_names");
  // The builder knows no "all" choice; an empty period stands for it, so the option's display text
  // must not reach it.
  const std::string period = period_choice == ALL_OPTION ? std::string() : period_choice;
  // Only these three are required. Empty group names or an empty period do not stop the page and
  // are passed on as they are.
  if (person.empty() || mandant.empty() || committee.empty()) {
    shell.prompts().information(&table, "Für diesen Eintrag fehlen Angaben für die lokale Teilnahmeübersicht.");
    return;
  }
  const Project project = shell.current_project();
  QPointer<QWidget> owner(&table);
  start_page_operation(
      shell, project,
      PageOperation{.label = "Teilnahmeübersicht",
                    .expected_seconds = 8,
                    .thread_name = "attendance-person-page",
                    .reading = "Teilnahmen und Fehltermine werden gelesen.",
                    .built = "Lokale Teilnahmeübersicht ist erstellt."},
      [person, mandant, committee, groups, period](const Project& at) {
        tools::person_attendance::PersonAttendanceOptions options;
        options.group_name = groups;
        options.period = period;
        options.project_root = at.root;
        options.db_path = at.db_path;
        options.cache_root = at.root / "cache" / "person_pages";
        return tools::person_attendance::build_page(person, mandant, committee, options);
      },
      [&shell, person](int token, const fs::path& page) {
        open_finished_page(shell, token, "Lokale Teilnahmeübersicht wird geöffnet.",
                           "Teilnahmeübersicht für " + person + " geöffnet: " + page.string(), page);
      },
      [&shell, owner](int token, const std::string& failure) {
        shell.fail_operation(token, failure);
        shell.set_status_text("Lokale Teilnahmeübersicht konnte nicht erzeugt werden.");
        shell.prompts().error_box(owner, q("Die lokale Teilnahmeübersicht konnte nicht erzeugt werden:\n\n" + failure));
      });
  shell.set_status_text(q("Teilnahmeübersicht für " + person + " wird vorbereitet..."));
}

}  // namespace quorvia::desktop
