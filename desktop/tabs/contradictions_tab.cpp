/*
 * Builds the table tab for contradictions found by the logical checks and supplies the actions on
 * its rows. Each row is a portal::Record, and the colours, the tooltip, the review dialog and the
 * jump into the session page all read its text through the same small helpers. Actions find the
 * tab again under the key "logical_contradictions", so the key in the description and in the
 * lookups must stay equal. Reviews are written on a short-lived writable connection and addressed
 * by the finding's contradiction_key, while the statistics are generated on a read-only one.
 * Failures while generating the statistics end in an error dialog.
 */
#include "desktop/tabs/contradictions_tab.h"

#include <memory>

#include "desktop/app_constants.h"
#include "desktop/local_pages/opening.h"
#include "desktop/local_pages/session_pages.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/tabs/review_dialog.h"
#include "desktop/tabs/tab_family.h"
#include "pages/quorvia_logic_report.h"
#include "portal/common/failure_text.h"
#include "portal/common/text.h"
#include "portal/read/votes.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace {

using ui::q;
std::string field(const portal::Record& row, const char* key) { return portal::record_text(row, key); }
// Falls back to the second field when the first is empty. A value made of blanks counts as filled,
// since nothing is stripped here.
std::string first_of(const portal::Record& row, const char* a, const char* b) {
  std::string value = field(row, a);
  return value.empty() ? field(row, b) : value;
}

// Bundles what edit_selected_review needs to know about this kind of finding: the key field, the
// two messages and the callbacks to make, save and remove. The save and remove callbacks hold a
// reference to the shell, so the shell must outlive the returned object.
std::shared_ptr<const ReviewKind> logical_review(ShellServices& shell) {
  auto kind = std::make_shared<ReviewKind>();
  kind->key_field = "contradiction_key";
  kind->missing_selection = "Bitte zuerst einen Widerspruch auswählen.";
  kind->missing_key = "Der Befund besitzt keine eindeutige interne Kennung.";
  // Any stored decision other than "false_positive", including none, preselects "Bestätigt", so an
  // open finding saved unchanged becomes confirmed. The panes fall back as well: without
  // evidence_left, pane A shows full_problem, and without evidence_right, pane B shows match_text.
  kind->make = [](QWidget* parent, const portal::Record& row) {
    const std::string summary = field(row, "summary");
    return std::make_unique<ReviewDialog>(
        parent,
        ReviewDialogShape{
            .title = "Logischen Widerspruch prüfen",
            .size = {900, 650},
            .minimum = {700, 520},
            .wrap_width = 860,
            .heading = q(summary.empty() ? "Widerspruch" : summary),
            .decisions = {"Bestätigt", "Fehlalarm"},
            .decision = field(row, "review_decision") == "false_positive" ? "Fehlalarm" : "Bestätigt",
            .note = q(field(row, "review_note")),
            .panes = {{"Aussage oder Abgleich A", q(first_of(row, "evidence_left", "full_problem"))},
                      {"Aussage oder Quelle B", q(first_of(row, "evidence_right", "match_text"))}},
            .remove_tip = "Die manuelle Entscheidung und Prüfnotiz entfernen.",
            .save_tip = "Prüfentscheidung und Notiz dauerhaft speichern.",
            .next_tip = "Entscheidung speichern und den nächsten sichtbaren Befund prüfen.",
        });
  };
  // Translates the German choice back into the stored code, the reverse of the preselection in
  // make. The label "Fehlalarm" has to be spelled the same in both places, because anything else
  // is stored as "confirmed". The project is asked for at the moment of saving.
  kind->save = [&shell](const portal::Record& row, const ReviewDialog& dialog) {
    const std::string decision = dialog.decision() == "Fehlalarm" ? "false_positive" : "confirmed";
    portal::Connection con = connect_writable(shell.current_project());
    portal::save_logical_contradiction_review(con, field(row, "contradiction_key"), decision,
                                              text::strip(dialog.note().toStdString()));
  };
  kind->remove = [&shell](const portal::Record& row) {
    portal::Connection con = connect_writable(shell.current_project());
    portal::clear_logical_contradiction_review(con, field(row, "contradiction_key"));
  };
  return kind;
}

}  // namespace

// A stored decision outranks the severity, so a confirmed "Fehler" is green and not red. A
// decision with an unknown code gets no colour at all and does not fall through to the severity.
// The default QColor is invalid, which stands for no colour of its own.
QColor logical_background(const portal::Record& row, const std::string&) {
  const std::string decision = field(row, "review_decision");
  if (decision == "confirmed") return QColor("#e1f1e8");
  if (decision == "false_positive") return QColor("#eeeeee");
  if (!decision.empty()) return {};
  const std::string severity = field(row, "severity");
  if (severity == "Fehler") return QColor("#f7d6dc");
  if (severity == "Warnung") return QColor("#fff1c7");
  return {};
}

// On the review column a note replaces the whole tooltip. Elsewhere, or without a note, the text
// is the problem, the two statements and the passage, each left out when empty and parted by a
// blank line. If just one statement exists, both labels still appear and the other stays blank.
QString logical_tooltip_text(const portal::Record& row, const std::string& column_key) {
  const std::string note = field(row, "review_note");
  if (column_key == "review_status" && !note.empty()) return q(note);
  std::vector<std::string> parts;
  if (std::string problem = field(row, "full_problem"); !problem.empty()) parts.push_back(problem);
  const std::string left = field(row, "evidence_left");
  const std::string right = field(row, "evidence_right");
  if (!left.empty() || !right.empty()) parts.push_back("Gegenüberstellung:\nA: " + left + "\n\nB: " + right);
  if (std::string match = field(row, "match_text"); !match.empty()) parts.push_back("Fundstelle:\n" + match);
  return q(text::join(parts, "\n\n"));
}

void build_logical_contradictions_tab(TabFamily& family) {
  FilterDescription review = choice_filter("review", "Prüfstand", {"Aktiv", ALL_OPTION, "Offen", "Bestätigt", "Fehlalarm"},
                                    Acts::AtOnce);
  // The query works with codes, not with the German labels. ALL_OPTION needs its own entry here,
  // because the fallback below is "active" and would otherwise narrow the choice.
  review.mapping = {{"Aktiv", "active"}, {ALL_OPTION, "all"}, {"Offen", "open"}, {"Bestätigt", "confirmed"},
                    {"Fehlalarm", "false_positive"}};
  review.otherwise = "active";
  // The callbacks in the description and on the buttons keep a reference to the family, which
  // therefore has to outlive the tab.
  Tab& tab = family.build_tab(TabDescription{
      .label = "Logische Widersprüche",
      .table_key = "logical_contradictions",
      .error_title = "Logische Widersprüche",
      .filters = {text_filter("q", "Problem / Text"),
                  option_filter("mandant", "Mandant", OptionKind::Mandant, Acts::SharedMandant),
                  option_filter("committee", "Gremium", OptionKind::Committee, Acts::AtOnce),
                  choice_filter("category", "Kategorie",
                                {ALL_OPTION, "Stimmenzahl", "Abstimmungsabgleich", "Wortlaut und Zahlen",
                                 "Beschluss und Zahlen", "Textwiderspruch", "Kostenangaben", "Erforderlichkeit",
                                 "Beschlussfähigkeit", "Anwesenheit", "Sitzungsdatum", "Kalenderdatum",
                                 "Doppelter Text", "Datumsfolge", "Sitzungszeit"},
                                Acts::AtOnce),
                  choice_filter("severity", "Schwere", {ALL_OPTION, "Fehler", "Warnung", "Hinweis"}, Acts::AtOnce),
                  option_filter("period", "Wahlperiode", OptionKind::Period, Acts::AtOnce),
                  review},
      .columns = {{"session_date", "Datum", 88},
                  {"severity", "Schwere", 78},
                  {"category", "Kategorie", 145},
                  {"summary", "Zusammenfassung", 330},
                  {"mandant", "Mandant", 145},
                  {"committee", "Gremium", 165},
                  {"session_label", "Sitzung", 105},
                  {"document_title", "Dokument", 210},
                  {"review_status", "Prüfung", 88}},
      .query = table_query(portal::query_logical_contradictions),
      .equal_widths = true,
      .background = logical_background,
      .cell_tooltip = logical_tooltip_text,
      .open_action = [&family](const std::string&) { open_selected_logical_problem_local(family); },
  });
  PagingBar& bar = tab.paging_bar();
  bar.add_leading_button(ui::button(&bar, "Prüfung bearbeiten", [&family] { edit_selected_logical_review(family); },
                            "Den ausgewählten Befund bestätigen, als Fehlalarm kennzeichnen oder mit einer Prüfnotiz "
                            "versehen."));
  bar.add_leading_button(ui::button(&bar, "Statistik öffnen", [&family] { open_logical_statistics(family); },
                            "Die lokale Statistik nach Regel, Mandant, Gremium und Jahr mit CSV- und JSON-Export "
                            "öffnen."));
}

// Does nothing when the tab is not built. A missing selection or key is covered by the messages in
// the ReviewKind.
void edit_selected_logical_review(TabFamily& family) {
  Tab* tab = family.tab("logical_contradictions");
  if (!tab) return;
  edit_selected_review(family.shell(), tab->table(), logical_review(family.shell()));
}

// Runs on the calling thread from start to end, with no job behind it.
void open_logical_statistics(TabFamily& family) {
  ShellServices& shell = family.shell();
  const QString title = "Statistik logischer Widersprüche";
  try {
    const Project project = shell.current_project();
    // Declared outside the block so that the connection is released before the report is opened,
    // while the paths and totals stay usable.
    pages::LogicalReport report;
    {
      auto con = connect_readonly(project);
      report = pages::generate_logical_report(*con, project.root / "reports" / "logical_contradictions");
    }
    const QString status =
        QString("Widerspruchsstatistik mit %1 Befunden geöffnet.").arg(q(format_de_number(report.statistics.summary.total)));
    // The callback copies the pointer and the finished status text, so it does not depend on the
    // locals of this function.
    ShellServices* line = &shell;
    open_local_file(shell, report.html, title, [line, status] { line->set_status_text(status); });
  } catch (const std::exception& error) {
    shell.show_error(title, QString::fromStdString(failure_text(error)));
  }
}

void open_selected_logical_problem_local(TabFamily& family) {
  Tab* tab = family.tab("logical_contradictions");
  if (!tab) return;
  // Checked before the shared session opener is called, so that the message asks for a
  // contradiction in this tab's own words.
  if (!tab->table().row_for_selection()) {
    family.shell().prompts().information(tab->page(), "Bitte zuerst einen Widerspruch auswählen.");
    return;
  }
  // The key becomes the fragment of the session page: a key "k7" leads to "problem-k7". A blank
  // key leaves the target at its defaults, without a fragment.
  open_selected_session_local(family.shell(), tab->table(), "session_id", [](const portal::Record& row) {
    const std::string key = text::strip(field(row, "contradiction_key"));
    SessionTarget target;
    if (!key.empty()) target.fragment = "problem-" + key;
    return target;
  });
}

}  // namespace quorvia::desktop
