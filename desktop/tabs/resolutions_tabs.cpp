/*
 * Builds the two tables of resolutions and the dialog that edits a resolution's tracking. Each
 * build function hands the tab family a description with filters, columns, query, colours and
 * tooltips, then adds buttons that look up the selected row when clicked. An edit goes from that
 * row into an application-modal dialog, from there into the project database, and back through a
 * reload of the table it came from. A save or reset clears the loaded marks of both tabs, because
 * both tables show the same tracking fields. The write must succeed before the dialog closes.
 */
#include "desktop/tabs/resolutions_tabs.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include "analysis/workflow_features/workflow_features.h"
#include "desktop/app_constants.h"
#include "desktop/local_pages/session_pages.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/tab_bar.h"
#include "desktop/table/choice_box.h"
#include "desktop/table/wrapped_line.h"
#include "desktop/tabs/tab_family.h"
#include "desktop/tabs/votes_tab.h"
#include "portal/common/failure_text.h"
#include "portal/common/text.h"
#include "portal/read/resolutions.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace {

using ui::q;
std::string field(const portal::Record& row, const char* key) { return portal::record_text(row, key); }
// `b` is read only when `a` is empty. Nothing is trimmed, so a value made of blanks still wins
// over the fallback.
std::string first_of(const portal::Record& row, const char* a, const char* b) {
  std::string value = field(row, a);
  return value.empty() ? field(row, b) : value;
}

FilterDescription mandant_filter() { return option_filter("mandant", "Mandant", OptionKind::Mandant, Acts::SharedMandant); }
FilterDescription committee_filter() { return option_filter("committee", "Gremium", OptionKind::Committee, Acts::AtOnce); }
FilterDescription period_filter() { return option_filter("period", "Wahlperiode", OptionKind::Period, Acts::AtOnce); }

// The tooltips both tabs share for the tracking columns; empty for the others.
QString tracking_tooltip(const portal::Record& row, const std::string& column_key) {
  if (column_key == "implementation_due_date") {
    const std::string source = field(row, "implementation_due_source");
    return source.empty() ? QString("Keine belastbare Frist erkannt.") : q("Fristquelle: " + source);
  }
  if (column_key == "implementation_responsible") {
    const std::string value = field(row, "implementation_responsible");
    return value.empty() ? QString("Keine Zuständigkeit erkannt.") : q(value);
  }
  if (column_key == "implementation_note") {
    const std::string value = field(row, "implementation_note");
    return value.empty() ? QString("Noch keine manuelle Umsetzungsnotiz gespeichert.") : q(value);
  }
  return {};
}

// The tracking dialog of one resolution row, opened from the table of `source_key`.
void open_tracking_dialog(TabFamily& family, Tab& source, const portal::Record& row) {
  // `row` belongs to the caller and is read only until this function returns, which happens while
  // the dialog is still open. What the buttons need later, the vote key and the source key, is
  // therefore copied into their lambdas. `family` and the shell are held by reference and must
  // outlive the dialog.
  ShellServices& shell = family.shell();
  auto* dialog = new QDialog(source.page()->window());
  dialog->setWindowTitle("Beschlussumsetzung bearbeiten");
  dialog->setWindowModality(Qt::ApplicationModal);
  // Qt deletes the dialog once it closes, whichever way that happens, so nothing here frees it and
  // later callbacks must not assume that it exists.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setSizeGripEnabled(true);
  auto* grid = new QGridLayout(dialog);
  grid->setContentsMargins(14, 14, 14, 14);
  grid->setColumnStretch(1, 1);

  auto wrapped = [dialog](const QString& text) {
    auto* label = new WrappedLine(dialog, 680);
    label->setText(text);
    return label;
  };
  grid->addWidget(new QLabel("Beschluss", dialog), 0, 0, Qt::AlignTop);
  grid->addWidget(wrapped(q(first_of(row, "decision_text", "topic_full"))), 0, 1);

  // "Automatisch" stands for an empty status. An empty entry in the status list is skipped,
  // otherwise the box would offer a blank choice beside it.
  std::vector<QString> statuses = {"Automatisch"};
  for (auto status : analysis::IMPLEMENTATION_STATUSES)
    if (!status.empty()) statuses.emplace_back(q(std::string(status)));
  // The preset comes from `tracking_status`, not from `implementation_status`. An empty value
  // selects "Automatisch", and `save` turns that choice back into an empty string, so an untouched
  // automatic status stays empty.
  const std::string stored_status = field(row, "tracking_status");
  auto* status = new ChoiceBox(dialog, statuses, stored_status.empty() ? QString("Automatisch") : q(stored_status));
  status->setObjectName("status");
  grid->addWidget(new QLabel("Umsetzungsstatus", dialog), 1, 0);
  grid->addWidget(status, 1, 1);

  auto* due = new QLineEdit(q(field(row, "implementation_due_date")), dialog);
  due->setObjectName("due_date");
  grid->addWidget(new QLabel("Frist (JJJJ-MM-TT)", dialog), 2, 0);
  grid->addWidget(due, 2, 1);

  auto* responsible = new QLineEdit(q(field(row, "implementation_responsible")), dialog);
  responsible->setObjectName("responsible");
  grid->addWidget(new QLabel("Zuständig", dialog), 3, 0);
  grid->addWidget(responsible, 3, 1);

  auto* note = new QPlainTextEdit(q(field(row, "implementation_note")), dialog);
  note->setObjectName("note");
  note->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  note->setTabChangesFocus(true);
  const QFontMetrics metrics = note->fontMetrics();
  // Room for 78 digits and seven lines in whatever font is active. With a line spacing of 16
  // pixels the minimum height is 7 * 16 + 12 = 124; the row stretch below lets the field grow
  // beyond it.
  note->setMinimumSize(metrics.horizontalAdvance(QString(78, '0')) + 12, 7 * metrics.lineSpacing() + 12);
  grid->addWidget(new QLabel("Notiz", dialog), 4, 0, Qt::AlignTop);
  grid->addWidget(note, 4, 1);
  grid->setRowStretch(4, 1);

  // Holds `row` by reference, which works because it is called only before this function returns;
  // a button's lambda must not use it.
  auto or_dash = [&row](const char* key) {
    const std::string value = field(row, key);
    return value.empty() ? std::string("-") : value;
  };
  auto* recognised = wrapped(q("Automatisch erkannt: " + or_dash("implementation_status") + "; Frist " +
                               or_dash("implementation_due_date") + "; Zuständigkeit " +
                               or_dash("implementation_responsible")));
  recognised->setStyleSheet("color: #555f5b;");
  grid->addWidget(recognised, 5, 0, 1, 2);

  const std::string vote_key = field(row, "vote_key");
  const std::string source_key = source.key();
  QPointer<QDialog> guard = dialog;
  // After a save or reset: both tables load afresh when next shown, the source table now.
  auto finish = [&family, &shell, source_key, guard](const QString& message) {
    if (guard) guard->accept();
    TabBar& tabs = shell.tabs();
    // Both marks are cleared first, and the source tab gets its mark back only when its new page
    // has arrived. If that reload fails, the tab stays unloaded and is fetched again when next
    // shown, like the other one.
    tabs.set_tab_loaded("resolutions", false);
    tabs.set_tab_loaded("deadlines", false);
    if (Tab* table = family.tab(source_key))
      table->table().reload_page([&tabs, source_key](bool arrived) {
        if (arrived) tabs.set_tab_loaded(source_key, true);
      });
    shell.set_status_text(message);
  };
  // Reads the controls through raw pointers, which hold because this runs only from a button of
  // the same dialog. An exception ends it before `finish`, so the dialog stays open with its input
  // and no loaded mark changes.
  auto save = [&shell, vote_key, status, due, responsible, note, finish] {
    const QString chosen = status->value();
    try {
      write_project(shell.current_project(), [&](portal::Connection& con) {
        // The visible label "Automatisch" must not be stored as a status, hence the empty string.
        // Blanks around the date and the note are cut, so a note of nothing but spaces is passed
        // on as empty.
        analysis::save_resolution_tracking(con, vote_key, chosen == "Automatisch" ? "" : chosen.toStdString(),
                                           text::strip(due->text().toStdString()), responsible->text().toStdString(),
                                           text::strip(note->toPlainText().toStdString()), portal::now_iso());
      });
    } catch (const std::exception& error) {
      shell.show_error("Beschlussumsetzung", QString::fromStdString(failure_text(error)));
      return;
    }
    finish("Die Umsetzungsverfolgung wurde gespeichert.");
  };
  // Removes the stored row as a whole, so manual status, date, responsibility and note go
  // together, and whatever is typed in the controls is ignored. Without a stored row nothing is
  // deleted and the success message still appears.
  auto reset = [&shell, vote_key, finish] {
    try {
      write_project(shell.current_project(),
                    [&](portal::Connection& con) { delete_resolution_tracking(con, vote_key); });
    } catch (const std::exception& error) {
      shell.show_error("Beschlussumsetzung", QString::fromStdString(failure_text(error)));
      return;
    }
    finish("Die manuelle Umsetzungsverfolgung wurde auf Automatik zurückgesetzt.");
  };

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ui::button(dialog, "Automatik zurücksetzen", reset,
                                "Alle manuellen Angaben entfernen und wieder nur erkannte Fristen und "
                                "Zuständigkeiten anzeigen."));
  buttons->addWidget(ui::button(dialog, "Speichern", save, "Status, Frist, Zuständigkeit und Notiz dauerhaft speichern."));
  buttons->addWidget(ui::button(dialog, "Abbrechen", [dialog] { dialog->reject(); }, "Dialog ohne Änderung schließen."));
  grid->addLayout(buttons, 6, 0, 1, 2);
  // Push buttons in a QDialog are auto-default unless told otherwise, so Return in a line edit
  // could press one, and the first in line is the reset. The loop finds only buttons that already
  // exist and has to stay after their creation.
  for (auto* button : dialog->findChildren<QPushButton*>()) button->setAutoDefault(false);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace

// The column is ignored, so every cell of a row gets the same colour. The default-constructed
// QColor at the end is invalid and stands for no colour; it covers an empty or unlisted status.
QColor resolution_background(const portal::Record& row, const std::string&) {
  const std::string status = field(row, "automatic_status");
  if (status == "Auffällig") return QColor("#f7d6dc");
  if (status == "Unvollständig" || status == "Unsicher") return QColor("#fff1c7");
  return {};
}

// Compares the exact German texts of `deadline_state`, including the en dash in "In 31–90 Tagen".
// A text changed where the state is produced would fall through to the invalid QColor without any
// error.
QColor deadline_background(const portal::Record& row, const std::string&) {
  const std::string state = field(row, "deadline_state");
  if (state == "Überfällig") return QColor("#f7d6dc");
  if (state == "Heute fällig") return QColor("#ffe8b5");
  if (state == "In 30 Tagen" || state == "In 31–90 Tagen") return QColor("#fff4cf");
  if (state == "Erledigt") return QColor("#e1f1e8");
  if (state == "Frist prüfen") return QColor("#f4d8e5");
  return {};
}

QString resolution_tooltip_text(const portal::Record& row, const std::string& column_key) {
  if (column_key == "topic_core") return q(first_of(row, "topic_full", "topic_core"));
  if (column_key == "decision_text") return q(first_of(row, "decision_text", "context"));
  if (column_key == "automatic_status") return q(field(row, "automatic_reason"));
  // A row with a manual status gets no tooltip here; only the empty cell is explained.
  if (column_key == "manual_status") {
    if (!field(row, "manual_status").empty()) return {};
    return "Noch nicht manuell geprüft. Die automatische Plausibilitätsbewertung steht in der Spalte Automatik.";
  }
  if (column_key == "implementation_status") {
    const std::string text = "Automatisch aus erkannten Fristen abgeleitet oder über 'Umsetzung bearbeiten' manuell "
                             "festgelegt.\n\n" + field(row, "implementation_note");
    // Without a note the text would end in two line breaks; the strip removes them, so the tooltip
    // has no blank lines at its end.
    return q(text::strip(text));
  }
  return tracking_tooltip(row, column_key);
}

QString deadline_tooltip_text(const portal::Record& row, const std::string& column_key) {
  if (column_key == "topic_core") return q(first_of(row, "topic_full", "decision_text"));
  if (column_key == "deadline_state") {
    const std::string remaining = field(row, "deadline_remaining");
    // With the state "Überfällig" and no remaining time, the text begins "Überfällig: keine
    // Restzeit berechenbar." and goes on with how the state is derived.
    return q(field(row, "deadline_state") + ": " + (remaining.empty() ? "keine Restzeit berechenbar" : remaining) +
             ". Die Einordnung wird aus Frist und Umsetzungsstatus berechnet.");
  }
  // The deadlines table has no column for the decision, so its wording appears over the status
  // column. The same column key gives a different tooltip in the resolutions table.
  if (column_key == "implementation_status") return q(first_of(row, "decision_text", "context"));
  return tracking_tooltip(row, column_key);
}

void delete_resolution_tracking(portal::Connection& con, const std::string& vote_key) {
  con.execute("DELETE FROM resolution_tracking WHERE vote_key = ?", {vote_key});
}

// The column keys must match the strings that `resolution_tooltip_text` compares; a key renamed
// only here would lose its tooltip. `confidence` and `review` have no filter in this tab and are
// given the fixed value "all".
void build_resolutions_tab(TabFamily& family) {
  Tab& tab = family.build_tab(TabDescription{
      .label = "Beschlüsse",
      .table_key = "resolutions",
      .error_title = "Beschlüsse",
      .filters = {text_filter("q", "Thema / Beschluss"), mandant_filter(), committee_filter(), period_filter()},
      .columns = {{"session_date", "Datum", 88},
                  {"topic_core", "Thema", 230},
                  {"decision_text", "Beschluss", 330},
                  {"yes_votes", "Ja", 48},
                  {"no_votes", "Nein", 48},
                  {"abstain_votes", "Enthaltungen", 82},
                  {"mandant", "Mandant", 140},
                  {"committee", "Gremium", 160},
                  {"session_label", "Sitzung", 100},
                  {"automatic_status", "Automatik", 105},
                  {"manual_status", "Stimmen geprüft", 95},
                  {"implementation_status", "Umsetzung", 125},
                  {"implementation_due_date", "Frist", 92},
                  {"implementation_responsible", "Zuständig", 150},
                  {"implementation_note", "Umsetzungsnotiz", 220}},
      .query = table_query(portal::query_resolutions),
      .fixed_params = {{"confidence", "all"}, {"review", "all"}},
      .equal_widths = true,
      .background = resolution_background,
      .cell_tooltip = resolution_tooltip_text,
      .open_action = [&family](const std::string&) { open_selected_resolution_local(family, "resolutions"); },
  });
  tab.set_params_hook([&family](portal::QueryParams& params) { take_linked_vote_key(family, "resolutions", params); });
  PagingBar& bar = tab.paging_bar();
  // The lambdas keep a reference to `family`, which must live as long as the buttons. They pass a
  // table key instead of a row, so the selection is looked up at the time of the click.
  bar.add_button(ui::button(&bar, "Zugehörige Abstimmung anzeigen",
                            [&family] { show_linked_vote_row(family, "resolutions", "votes"); },
                            "Den zum ausgewählten Beschluss gehörenden Abstimmungsvorgang im Register Abstimmungen "
                            "anzeigen."));
  bar.add_button(ui::button(&bar, "Umsetzung bearbeiten",
                            [&family] { edit_selected_resolution_tracking(family, "resolutions"); },
                            "Status, Frist, Zuständigkeit und Notiz zur Umsetzung des ausgewählten Beschlusses "
                            "speichern."));
}

void build_deadlines_tab(TabFamily& family) {
  // One list feeds both the visible choices and the mapping, which keeps labels and query values
  // in step: "Nächste 30 Tage", for example, belongs to `next_30`.
  const std::vector<std::pair<QString, std::string>> scopes = {
      {"Offen mit Frist", "open_due"}, {"Überfällig", "overdue"}, {"Nächste 30 Tage", "next_30"},
      {"Nächste 90 Tage", "next_90"},  {"Später", "later"},       {"Ohne Frist", "no_due"},
      {"Frist prüfen", "invalid"},     {"Erledigt", "completed"}, {"Alle", "all"}};
  std::vector<QString> choices;
  for (const auto& [label, value] : scopes) choices.push_back(label);
  FilterDescription scope = choice_filter("deadline_scope", "Fälligkeit", choices, Acts::AtOnce);
  // Has to be set before `build_tab`, because the description takes a copy of `scope`. The
  // fallback `open_due` is also the value of the first label, "Offen mit Frist".
  scope.mapping = scopes;
  scope.otherwise = "open_due";
  Tab& tab = family.build_tab(TabDescription{
      .label = "Fristen",
      .table_key = "deadlines",
      .error_title = "Fristen-Cockpit",
      .filters = {text_filter("q", "Thema / Beschluss"), mandant_filter(), committee_filter(), period_filter(), scope},
      .columns = {{"deadline_state", "Dringlichkeit", 105},
                  {"implementation_due_date", "Frist", 92},
                  {"deadline_remaining", "Restzeit", 120},
                  {"implementation_status", "Umsetzung", 125},
                  {"topic_core", "Thema", 250},
                  {"implementation_responsible", "Zuständig", 150},
                  {"mandant", "Mandant", 140},
                  {"committee", "Gremium", 160},
                  {"session_date", "Beschlussdatum", 98},
                  {"session_label", "Sitzung", 105},
                  {"implementation_due_source", "Fristquelle", 125},
                  {"implementation_note", "Notiz", 220}},
      .query = table_query(portal::query_resolution_deadlines),
      .equal_widths = true,
      .background = deadline_background,
      .cell_tooltip = deadline_tooltip_text,
      .open_action = [&family](const std::string&) { open_selected_resolution_local(family, "deadlines"); },
  });
  PagingBar& bar = tab.paging_bar();
  bar.add_button(ui::button(&bar, "Umsetzung bearbeiten",
                            [&family] { edit_selected_resolution_tracking(family, "deadlines"); },
                            "Status, Frist, Zuständigkeit und Notiz zum ausgewählten Beschluss speichern."));
}

void edit_selected_resolution_tracking(TabFamily& family, const std::string& source_key) {
  Tab* tab = family.tab(source_key);
  if (!tab) return;
  const portal::Record* row = tab->table().row_for_selection();
  if (!row) {
    family.shell().prompts().information(tab->page(), "Bitte zuerst einen Beschluss auswählen.");
    return;
  }
  // The tracking row is found by this key alone, so resolutions with a blank key could not be told
  // apart in storage. The test trims, which refuses a key of spaces too, while the dialog works
  // with the key exactly as the row holds it.
  if (text::strip(field(*row, "vote_key")).empty()) {
    family.shell().prompts().error_box(tab->page(), "Der Beschluss besitzt keine eindeutige interne Kennung.");
    return;
  }
  open_tracking_dialog(family, *tab, *row);
}

void open_selected_resolution_local(TabFamily& family, const std::string& source_key) {
  Tab* tab = family.tab(source_key);
  if (!tab) return;
  if (!tab->table().row_for_selection()) {
    family.shell().prompts().information(tab->page(), "Bitte zuerst einen Beschluss auswählen.");
    return;
  }
  // The helper gets the table and the name of the id field. The lambda adds the fragment from
  // `vote_fragment`, which leads to this resolution's vote within the session page.
  open_selected_session_local(family.shell(), tab->table(), "session_id",
                              [](const portal::Record& row) { return SessionTarget{.fragment = vote_fragment(row)}; });
}

}  // namespace quorvia::desktop
