/*
 * Builds the table of votes with its filters, columns and buttons, and carries out what they
 * start: manual review, CSV export, two reports, opening the session, and the jump to the linked
 * row of another table. The button handlers hold the tab family and look the tab up by its key
 * each time, doing nothing if it is absent. Reports and exports read through a read-only
 * connection held in a short block, while saving or clearing a review opens a writable one. For a
 * jump, a one-shot vote key is left with the family before the target table loads, and that
 * table's next parameters use it up.
 */
#include "desktop/tabs/votes_tab.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "analysis/quorvia_vote_quality/quorvia_vote_quality.h"
#include "analysis/quorvia_vote_quality/quorvia_vote_quality_report.h"
#include "analysis/quorvia_votes/quorvia_votes.h"
#include "desktop/app_constants.h"
#include "desktop/local_pages/opening.h"
#include "desktop/local_pages/session_pages.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/table/choice_box.h"
#include "desktop/tabs/review_dialog.h"
#include "desktop/tabs/tab_family.h"
#include "desktop/tabs/tab_list.h"
#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/text.h"
#include "portal/read/votes.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace fs = std::filesystem;

namespace quorvia::desktop {

namespace {

using ui::q;

// An empty text stands for "no value" throughout this unit; the fallbacks below all rest on that.
std::string field(const portal::Record& row, const char* key) { return portal::record_text(row, key); }

// The shown count of a field, or `otherwise` for none.
QString count_or(const portal::Record& row, const char* key, const QString& otherwise) {
  // Only an empty text counts as none. A recorded "0" is shown as 0 and is not replaced by the
  // fallback.
  const std::string value = field(row, key);
  return value.empty() ? otherwise : q(value);
}

// The window's one-shot vote keys, kept with the tab family (one per window).
struct LinkedVoteKeys : QObject {
  using QObject::QObject;
  // Vote key by target table key. There is one slot per table, so a second jump to the same table
  // before its load replaces the first.
  std::map<std::string, std::string> keys;
};

// The review decision's label in the dialog and its stored value.
const std::vector<std::pair<QString, std::string>> REVIEW_DECISIONS = {
    {"Bestätigt", "confirmed"}, {"Korrigiert", "corrected"}, {"Verworfen", "rejected"}};

// Turns a stored value into its label, for example "corrected" into "Korrigiert". An empty or
// unknown value gives "Bestätigt", so a vote without a review opens with that choice set.
QString decision_label(const std::string& stored) {
  for (const auto& [label, value] : REVIEW_DECISIONS)
    if (value == stored) return label;
  return "Bestätigt";
}

// "Anwesend: … · Ausgeschlossen: … · Stimmberechtigt: … · Abgleich: …"
QString attendance_line(const portal::Record& row) {
  const QString dot = QString::fromUtf8(" \u00b7 ");
  const std::string comparison = field(row, "attendance_comparison");
  // A missing attendance or eligible count is named as such, but a missing excluded count reads as
  // 0. With 12 present, 12 eligible and the other two empty the line is "Anwesend: 12 ·
  // Ausgeschlossen: 0 · Stimmberechtigt: 12 · Abgleich: nicht vergleichbar".
  return "Anwesend: " + count_or(row, "attendance_count", "nicht erkannt") + dot + "Ausgeschlossen: " +
         count_or(row, "excluded_count", "0") + dot + "Stimmberechtigt: " +
         count_or(row, "eligible_attendance_count", "nicht ableitbar") + dot + "Abgleich: " +
         (comparison.empty() ? QString("nicht vergleichbar") : q(comparison));
}

// Gathers what is specific to votes for the shared review flow: the key field, the messages, how
// the dialog is made, and how a review is saved or removed. The save and remove handlers refer to
// the shell, so it must outlive the returned object.
std::shared_ptr<const ReviewKind> vote_review(ShellServices& shell) {
  auto kind = std::make_shared<ReviewKind>();
  kind->key_field = "vote_key";
  kind->missing_selection = "Bitte zuerst eine Abstimmung auswählen.";
  kind->missing_key = "Die Abstimmung besitzt keine eindeutige interne Kennung.";
  kind->make = [](QWidget* parent, const portal::Record& row) {
    std::string heading = field(row, "topic_full");
    if (heading.empty()) heading = field(row, "topic_core");
    if (heading.empty()) heading = "Thema nicht erkannt";
    // The wider context is preferred as evidence; the short evidence text is used only when there
    // is none.
    std::string evidence = field(row, "context");
    if (evidence.empty()) evidence = field(row, "evidence_text");
    auto dialog = std::make_unique<ReviewDialog>(
        parent, ReviewDialogShape{
                    .title = "Abstimmung prüfen",
                    .size = {760, 610},
                    .minimum = {620, 500},
                    .wrap_width = 720,
                    .heading = q(heading),
                    .decisions = {"Bestätigt", "Korrigiert", "Verworfen"},
                    .decision = decision_label(field(row, "review_decision")),
                    .note = q(field(row, "review_note")),
                    .panes = {{"Beleg aus der Niederschrift", q(evidence)}},
                    .remove_tip = "Die manuelle Entscheidung entfernen und den Eintrag wieder als offen kennzeichnen.",
                    .save_tip = "Prüfentscheidung, Stimmenzahlen und Notiz speichern.",
                    .next_tip = "Prüfung speichern und direkt den nächsten Tabellenfall öffnen (Strg+Eingabe).",
                });
    // Each key serves twice: as the record field that fills the entry and as the object name under
    // which saving finds it again.
    for (const auto& [label, key] : {std::pair<const char*, const char*>{"Ja", "yes_votes"},
                                     {"Nein", "no_votes"},
                                     {"Enthaltungen", "abstain_votes"}}) {
      auto* entry = new QLineEdit(q(field(row, key)), dialog.get());
      // The save handler looks the entries up by these names, so both places must spell them
      // alike.
      entry->setObjectName(key);
      // Wide enough for ten digits plus 12 pixels for the frame and padding. With digits 8 pixels
      // wide that is 92.
      entry->setFixedWidth(entry->fontMetrics().horizontalAdvance(QString(10, '0')) + 12);
      dialog->add_field(label, entry);
    }
    dialog->add_info_line(attendance_line(row));
    return dialog;
  };
  kind->save = [&shell](const portal::Record& row, const ReviewDialog& dialog) {
    std::string decision = "confirmed";
    // Maps the chosen label back to its stored value, "Verworfen" to "rejected" for example. A
    // label missing from the list would be stored as "confirmed", so the choices given to the
    // dialog must be spelled as in REVIEW_DECISIONS.
    for (const auto& [label, value] : REVIEW_DECISIONS)
      if (label == dialog.decision()) decision = value;
    auto count = [&dialog](const char* key) {
      return parse_vote_count(dialog.findChild<QLineEdit*>(key)->text());
    };
    // All three counts are parsed before the database is opened. A bad entry throws here, and
    // nothing of the review has been written by then.
    const auto yes = count("yes_votes");
    const auto no = count("no_votes");
    const auto abstain = count("abstain_votes");
    portal::Connection con = connect_writable(shell.current_project());
    portal::save_vote_review(con, field(row, "vote_key"), decision, yes, no, abstain,
                             text::strip(dialog.note().toStdString()));
  };
  kind->remove = [&shell](const portal::Record& row) {
    portal::Connection con = connect_writable(shell.current_project());
    portal::clear_vote_review(con, field(row, "vote_key"));
  };
  return kind;
}

// The parameters of the export: the filters as the list reads them, every review state, no
// key, no paging.
portal::QueryParams export_params(Tab& tab) {
  ControlSet& c = tab.controls();
  // The box holds a label, but the query expects the sample size. The translation is the one the
  // tab's sample filter declares, so a change of the label has to be made in both places.
  const QString sample = c.value("sample");
  // The review state is fixed to "all", whatever the filter on screen says. export_votes() narrows
  // the rows to reviewed ones itself when asked to.
  return portal::make_params({{"q", c.value("q").toStdString()},
                              {"mandant", selected_filter_value(c.value("mandant"))},
                              {"committee", selected_filter_value(c.value("committee"))},
                              {"period", selected_filter_value(c.value("period"))},
                              {"confidence", selected_all_value(c.value("confidence"))},
                              {"review", "all"},
                              {"sample", sample == "100er-Stichprobe" ? "100" : ""}});
}

}  // namespace

// Keeps "not given" apart from zero: an empty or blank entry gives no value, "0" gives 0 and " 12
// " gives 12. Text that is no whole number and negative numbers throw a UserError whose message is
// written for the user.
std::optional<std::int64_t> parse_vote_count(const QString& text) {
  const std::string value = text::strip(text.toStdString());
  if (value.empty()) return std::nullopt;
  const auto number = text::parse_int(value);
  if (!number) throw UserError("'" + value + "' ist keine ganze Zahl.");
  if (*number < 0) throw UserError("Stimmenzahlen dürfen nicht negativ sein.");
  return number;
}

// Colours a row only if the consistency flag is present, numeric and exactly 0. A missing or
// non-numeric flag means the check has no result, and the invalid colour returned then leaves the
// row as it is.
QColor vote_background(const portal::Record& row, const std::string&) {
  auto it = row.find("numbers_consistent");
  if (it != row.end() && it->is_number() && it->get<double>() == 0.0) return QColor("#f7d6dc");
  return {};
}

// Shows what a narrow cell cannot: the full topic, the context, or the note behind a status or
// count. Columns not named here get an empty text.
QString vote_tooltip_text(const portal::Record& row, const std::string& column_key) {
  auto first = [&row](const char* a, const char* b) {
    std::string value = field(row, a);
    return value.empty() ? field(row, b) : value;
  };
  const std::string issue = field(row, "plausibility_issue");
  if (column_key == "topic_core") return q(first("topic_full", "topic_core"));
  if (column_key == "evidence_text") {
    std::string text = first("context", "evidence_text");
    // The finding is appended to the evidence, so context "A" with finding "B" reads "A", a blank
    // line, "Plausibilitätsprüfung:" and "B" on the next line.
    if (!issue.empty()) text += "\n\nPlausibilitätsprüfung:\n" + issue;
    return q(text);
  }
  if (column_key == "attendance_comparison") return q(issue);
  if (column_key == "review_status") return q(field(row, "review_note"));
  if (column_key == "excluded_count" || column_key == "eligible_attendance_count")
    return q(field(row, "eligibility_note"));
  return {};
}

// Finds the family's key store among its children or creates it on first use. The returned
// reference stays good as long as the family lives.
std::map<std::string, std::string>& linked_vote_key_filters(TabFamily& family) {
  // The store's class has no Q_OBJECT macro, so it is recognised by dynamic_cast and not by Qt's
  // own cast.
  for (QObject* child : family.children())
    if (auto* found = dynamic_cast<LinkedVoteKeys*>(child)) return found->keys;
  // As a child of the family the store is destroyed with it, and the search above finds it on
  // later calls.
  return (new LinkedVoteKeys(&family))->keys;
}

// Moves a waiting key into the query parameters and forgets it. After a jump with key "k1" the
// first call sets "k1" and the next sets an empty value. Any building of parameters uses the key
// up, so nothing may ask for them between the jump and its load.
void take_linked_vote_key(TabFamily& family, const std::string& table_key, portal::QueryParams& params) {
  auto& keys = linked_vote_key_filters(family);
  std::string key;
  if (auto it = keys.find(table_key); it != keys.end()) {
    key = it->second;
    keys.erase(it);
  }
  // Set on every call, also when no key is waiting, so a key from an earlier query cannot linger
  // in the parameters.
  params["vote_key"] = {key};
}

// Describes the tab to the family first, because the hook, the extra buttons and the paging bar
// all need the Tab it returns. The handlers keep references to the family, the shell or the tab,
// which therefore have to outlive the widgets.
void build_votes_tab(TabFamily& family) {
  ShellServices& shell = family.shell();
  FilterDescription sample = choice_filter("sample", "Auswahl", {ALL_OPTION, "100er-Stichprobe"}, Acts::AtOnce);
  // The label is sent to the query as "100"; any other choice, here only the "all" option, is sent
  // as an empty value.
  sample.mapping = {{"100er-Stichprobe", "100"}};
  sample.otherwise = "";
  Tab& tab = family.build_tab(TabDescription{
      .label = "Abstimmungen",
      .table_key = "votes",
      .error_title = "Abstimmungen",
      .filters = {text_filter("q", "Text / Sitzung"),
                  option_filter("mandant", "Mandant", OptionKind::Mandant, Acts::SharedMandant),
                  option_filter("committee", "Gremium", OptionKind::Committee, Acts::AtOnce),
                  option_filter("period", "Wahlperiode", OptionKind::Period, Acts::AtOnce),
                  choice_filter("confidence", "Sicherheit", {ALL_OPTION, "Hoch", "Mittel", "Niedrig"}, Acts::AtOnce, true),
                  choice_filter("review", "Prüfung", {ALL_OPTION, "Offen", "Bestätigt", "Korrigiert", "Verworfen"},
                                Acts::AtOnce, true),
                  sample},
      .columns = {{"session_date", "Datum", 88},
                  {"topic_core", "Thema", 220},
                  {"mandant", "Mandant", 145},
                  {"committee", "Gremium", 160},
                  {"session_label", "Sitzung", 100},
                  {"agenda_top", "TOP", 55},
                  {"agenda_vote_index", "Abst. TOP", 68},
                  {"yes_votes", "Ja", 48},
                  {"no_votes", "Nein", 48},
                  {"abstain_votes", "Enthaltungen", 82},
                  {"vote_total", "Summe", 58},
                  {"attendance_count", "Anwesend", 68},
                  {"excluded_count", "Ausgeschl.", 72},
                  {"eligible_attendance_count", "Stimmb.", 68},
                  {"attendance_comparison", "Abgleich", 135},
                  {"confidence", "Sicherheit", 72},
                  {"review_status", "Prüfung", 78},
                  {"evidence_text", "Beleg", 230}},
      .query = table_query(portal::query_votes),
      .equal_widths = true,
      .background = vote_background,
      .cell_tooltip = vote_tooltip_text,
      .open_action = [&family](const std::string&) { open_selected_vote_local(family); },
  });
  // The key is taken while the parameters of a load are put together, so a linked vote narrows
  // that one load and a later reload shows the normal list again.
  tab.set_params_hook([&family](portal::QueryParams& params) { take_linked_vote_key(family, "votes", params); });

  QGridLayout* row = tab.filter_row();
  QWidget* page = tab.page();
  // The filters are already in the grid, so its row count is the first free line: with filters in
  // rows 0 and 1 the seven buttons go to row 2, columns 0 to 6.
  const int line = row->rowCount();
  const std::vector<QPushButton*> buttons = {
      ui::button(page, "Quelle beim Amt öffnen", [&shell, &tab] { open_selected_vote_source(shell, tab.table()); },
                 "Das Originaldokument zur ausgewählten Abstimmung beim Amt öffnen."),
      ui::button(page, "Unsichere prüfen", [&family] { show_uncertain_votes(family); },
                 "Nur noch nicht manuell geprüfte Abstimmungen mit niedriger Erkennungssicherheit anzeigen."),
      ui::button(page, "Prüfung bearbeiten", [&family] { edit_selected_vote_review(family); },
                 "Erkannte Stimmen anhand des Belegs bestätigen, korrigieren oder verwerfen."),
      ui::button(page, "Alle exportieren", [&family] { export_votes(family, false); },
                 "Alle Abstimmungen im aktuellen Filter als Excel-kompatible CSV-Datei exportieren."),
      ui::button(page, "Geprüfte exportieren", [&family] { export_votes(family, true); },
                 "Nur bestätigte und manuell korrigierte Abstimmungen im aktuellen Filter exportieren."),
      ui::button(page, "Qualitätsbericht", [&family] { open_vote_quality_report(family); },
                 "Die stabile 100er-Stichprobe mit Prüfstand und bisher messbarer Erkennungsqualität als lokalen "
                 "Bericht öffnen."),
      ui::button(page, "Geprüfte Statistik", [&family] { open_verified_vote_statistics(family); },
                 "Statistik ausschließlich aus manuell bestätigten oder korrigierten Abstimmungen öffnen."),
  };
  for (std::size_t i = 0; i < buttons.size(); ++i) row->addWidget(buttons[i], line, static_cast<int>(i));

  PagingBar& bar = tab.paging_bar();
  bar.add_button(ui::button(&bar, "Zugehörigen Beschluss anzeigen",
                            [&family] { show_linked_vote_row(family, "votes", "resolutions"); },
                            "Den zum ausgewählten Abstimmungsvorgang gehörenden Beschluss im Register Beschlüsse "
                            "anzeigen."));
}

// Sets only the confidence and review filters and leaves the others as they are. Both values must
// match choices offered in build_votes_tab().
void show_uncertain_votes(TabFamily& family) {
  Tab* tab = family.tab("votes");
  if (!tab) return;
  tab->controls().set_value("confidence", "Niedrig");
  tab->controls().set_value("review", "Offen");
  tab->table().reset_and_load();
}

void edit_selected_vote_review(TabFamily& family) {
  Tab* tab = family.tab("votes");
  if (!tab) return;
  edit_selected_review(family.shell(), tab->table(), vote_review(family.shell()));
}

// Reads the rows before asking for a file, so the export holds what the filters gave at the click,
// however long the dialog stays open. Every failure on the way, from the connection to the
// writing, ends in the error message below.
void export_votes(TabFamily& family, bool reviewed_only) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab("votes");
  if (!tab) return;
  try {
    // The project is taken once, so the rows and the suggested folder belong to the same one.
    const Project project = shell.current_project();
    std::vector<portal::Record> rows;
    {
      // The connection lives only in this block and is not held open while the file dialog waits
      // for the user.
      auto con = connect_readonly(project);
      rows = portal::query_all_votes(*con, export_params(*tab));
    }
    if (reviewed_only)
      std::erase_if(rows, [](const portal::Record& row) {
        // Compares the displayed status, not the stored decision: "Bestätigt" and "Korrigiert"
        // stay, while "Offen" and "Verworfen" are dropped.
        const std::string status = field(row, "review_status");
        return status != "Bestätigt" && status != "Korrigiert";
      });
    // Checked after the narrowing, so an export of reviewed votes without any reviewed row ends
    // here, before a folder is made or a file is asked for.
    if (rows.empty()) {
      shell.prompts().information(tab->page(), "Für diesen Export sind keine Abstimmungen vorhanden.");
      return;
    }
    const fs::path folder = project.root / "reports" / "votes";
    fs::create_directories(folder);
    const char* name = reviewed_only ? "abstimmungen-geprüft.csv" : "abstimmungen.csv";
    const auto chosen = shell.prompts().save_file(tab->page(), "Abstimmungen exportieren",
                                                  QString::fromStdString((folder / name).string()),
                                                  "CSV für Tabellenkalkulation (*.csv)");
    // No choice or an empty path means the user cancelled; that is no error and shows no message.
    if (!chosen || chosen->isEmpty()) return;
    fs::path target = chosen->toStdString();
    // The suffix is added only if there is none: "liste" becomes "liste.csv", "liste.txt" stays.
    if (target.extension().empty()) target += ".csv";
    const std::int64_t written = analysis::export_vote_rows(target, rows);
    shell.set_status_text(
        QString("%1 Abstimmungen exportiert: %2").arg(q(format_de_number(written)), q(target.string())));
  } catch (const std::exception& error) {
    shell.show_error("Abstimmungsexport", QString::fromStdString(failure_text(error)));
  }
}

void open_vote_quality_report(TabFamily& family) {
  ShellServices& shell = family.shell();
  const QString title = "Qualitätsbericht Abstimmungen";
  try {
    const Project project = shell.current_project();
    analysis::QualityReport report;
    {
      auto con = connect_readonly(project);
      report = analysis::generate_quality_report(*con, project.root / "reports" / "votes", 100);
    }
    // Reads a figure from the summary; an entry that is not a number is shown as 0, so the status
    // line is always complete.
    auto number = [&report](const char* key) {
      const auto& value = report.summary[key];
      return value.is_number() ? QString::number(value.get<std::int64_t>()) : QString("0");
    };
    shell.set_status_text(
        QString("Qualitätsstichprobe: %1 von %2 Fällen geprüft.").arg(number("reviewed"), number("sample_size")));
    open_local_file(shell, report.html, title);
  } catch (const std::exception& error) {
    shell.show_error(title, QString::fromStdString(failure_text(error)));
  }
}

void open_verified_vote_statistics(TabFamily& family) {
  ShellServices& shell = family.shell();
  const QString title = "Geprüfte Abstimmungsstatistik";
  try {
    const Project project = shell.current_project();
    analysis::StatisticsReport report;
    {
      auto con = connect_readonly(project);
      report = analysis::generate_verified_statistics_report(*con, project.root / "reports" / "votes");
    }
    // The report's rows are groups of votes, so the number shown is the sum of their counts and
    // not the number of rows. Rows counting 12 and 5 and one without a number give 17.
    std::int64_t votes = 0;
    for (const auto& row : report.rows)
      if (auto it = row.find("vote_count"); it != row.end() && it->is_number()) votes += it->get<std::int64_t>();
    const QString status = QString("Geprüfte Abstimmungsstatistik mit %1 Fällen geöffnet.").arg(q(format_de_number(votes)));
    ShellServices* line = &shell;
    // The status text goes along as a callback instead of being set at once. It holds the text and
    // the shell pointer by value, so it refers to nothing that ends with this function.
    open_local_file(shell, report.html, title, [line, status] { line->set_status_text(status); });
  } catch (const std::exception& error) {
    shell.show_error(title, QString::fromStdString(failure_text(error)));
  }
}

// Jumps from the selected row of one table to the row with the same vote key in another. The
// checks come first and leave everything unchanged when they fail; then the target is made
// visible, given the key and loaded.
void show_linked_vote_row(TabFamily& family, const std::string& source_key, const std::string& target_key) {
  ShellServices& shell = family.shell();
  Tab* source = family.tab(source_key);
  if (!source) return;
  const portal::Record* row = source->table().row_for_selection();
  if (!row) {
    shell.prompts().information(source->page(), "Bitte zuerst eine Abstimmung oder einen Beschluss auswählen.");
    return;
  }
  const std::string vote_key = text::strip(field(*row, "vote_key"));
  if (vote_key.empty()) {
    shell.prompts().information(source->page(), "Für diesen Eintrag ist keine eindeutige Verknüpfung gespeichert.");
    return;
  }
  TabBar& tabs = shell.tabs();
  QWidget* page = nullptr;
  // The tab bar finds pages by label, while callers name the table key, so the label is searched
  // by its value here. An unknown key leaves the page null and ends in the message below.
  for (const auto& [label, key] : tab_key_by_label())
    if (key == target_key) page = tabs.tab_page(label);
  Tab* target = family.tab(target_key);
  if (!page || !target) {
    shell.prompts().error_box(source->page(), "Das zugehörige Register ist nicht verfügbar.");
    return;
  }
  if (!tabs.tab_visible(page)) {
    tabs.set_tab_visible_var(page, true);
    tabs.apply_tab_visibility(true);
  }
  // Stored only after all checks have passed; a key left behind by an aborted jump would narrow
  // some later load of that table.
  linked_vote_key_filters(family)[target_key] = vote_key;
  // A linked query returns few rows, and with an offset of 100 from earlier paging they would be
  // skipped.
  target->table().set_offset(0);
  // Marked as loaded before it becomes current because the load is started by hand below. The key
  // is good for one load only, and a second one would run without it. The mark is taken back if
  // the load fails.
  tabs.set_tab_loaded(target_key, true);
  tabs.set_current_tab(page);
  const QString label = target_key == "votes" ? "Abstimmung" : "Beschluss";
  // The answer may come after the table is gone. The guarded pointer is null then, and the
  // callback leaves without touching anything.
  QPointer<TableView> table = &target->table();
  // Runs once control is back in the event loop, after the switch of tabs. The table is the
  // timer's context, so nothing is started if it has been destroyed by then.
  QTimer::singleShot(0, table, [&shell, &tabs, target, table, target_key, label] {
    target->load([&shell, &tabs, table, target_key, label](bool arrived) {
      if (!table) return;
      if (!arrived) {
        tabs.set_tab_loaded(target_key, false);
        return;
      }
      if (!table->rows().empty()) {
        // The key has narrowed the list to the linked rows, so the first one is the match; if
        // there are several, the first in table order is selected.
        select_table_row(*table, 0);
        shell.set_status_text(QString("Zugehörige %1 ist ausgewählt.").arg(label));
      } else {
        shell.set_status_text("Für den ausgewählten Eintrag wurde keine zugehörige Zeile gefunden.");
      }
    });
  });
}

// Document "17" with index "3" gives "vote-17-3". If either part is missing there is no fragment,
// and the session is opened without a target inside the page.
std::optional<std::string> vote_fragment(const portal::Record& row) {
  const std::string document = field(row, "document_id");
  const std::string index = field(row, "vote_index");
  if (document.empty() || index.empty()) return std::nullopt;
  return "vote-" + document + "-" + index;
}

void open_selected_vote_local(TabFamily& family) {
  Tab* tab = family.tab("votes");
  if (!tab) return;
  // Checked here first so that the message speaks of a vote; the call below works with sessions
  // and gets the vote only through the fragment.
  if (!tab->table().row_for_selection()) {
    family.shell().prompts().information(tab->page(), "Bitte zuerst eine Abstimmung auswählen.");
    return;
  }
  open_selected_session_local(family.shell(), tab->table(), "session_id",
                              [](const portal::Record& row) { return SessionTarget{.fragment = vote_fragment(row)}; });
}

}  // namespace quorvia::desktop
