// The subject tabs. Table loads and the waiting counts run as jobs on read-only connections;
// the refresh writes on a worker's own writable connection while the core's paths stay pinned
// on its project; the assignment dialog writes on the UI thread on a connection of its own.
#include "desktop/tabs/subject_tabs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "analysis/document_evaluations/document_evaluations.h"
#include "analysis/document_subjects/document_subjects.h"
#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/local_pages/report_pages.h"
#include "desktop/local_pages/row_document.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/table/choice_box.h"
#include "desktop/table/table_menu.h"
#include "desktop/table/wrapped_line.h"
#include "desktop/tabs/tab_family.h"
#include "desktop/tabs/tab_list.h"
#include "pages/planning_reports.h"
#include "pages/report_kit.h"
#include "pages/subject_evaluation_reports.h"
#include "pages/workflow_reports.h"
#include "portal/common/text.h"
#include "portal/read/forwarders.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using ui::q;

// The refresh takes no category, so a run started from one tab can change the rows of the other
// two. When it ends, the loaded mark and the count of every key listed here are dropped. A further
// subject tab needs its key here and a branch in category_of.
const std::vector<std::string> kSubjectTabs = {"planning_documents", "finance_documents", "statute_documents"};
// These must match the column keys used in build_subject_documents_tab. After a rename on one side
// only, a double click on that column would open the document instead of the evaluation, without
// any error.
const std::set<std::string> kEvaluationColumns = {"evaluation_status", "evaluation_summary", "evaluation_development",
                                                  "evaluation_issues"};

// A table key without an export title is returned as it stands, so an error box still tells which
// table it concerns.
QString error_title(const std::string& name) {
  auto it = table_export_titles().find(name);
  return q(it == table_export_titles().end() ? name : it->second);
}

// Reverses the key and category pairs that the three build functions pass. Any key other than the
// first two falls through to "statutes", so a new tab without a branch of its own would read and
// write corrections in the statutes register.
std::string category_of(const std::string& name) {
  if (name == "planning_documents") return "planning";
  if (name == "finance_documents") return "finance";
  return "statutes";
}

std::string field(const portal::Record& row, std::string_view key) { return pages::field_text(row, key); }

// Record fields arrive as text, so the id is parsed here. An empty result means the row cannot be
// tied to a document, and the row actions that need one stop with a message before they open or
// write anything.
std::optional<std::int64_t> document_id_of(const portal::Record& row) {
  return text::parse_int(field(row, "document_id"));
}

// Carries the two counts from the counting job to the UI thread; either one above zero is enough
// to start a refresh.
struct Waiting {
  std::int64_t documents = 0;
  std::int64_t evaluations = 0;
};

// Feeds the closing status line of a refresh. `processed` stays 0 when only the evaluations were
// recomputed.
struct RefreshCounts {
  std::int64_t processed = 0;
  std::int64_t evaluations = 0;
};

// The manual correction of one row's assignment. The two writing buttons run `commit` and
// close the dialog only when it succeeded; a failure leaves the user's input as it was.
class SubjectAssignmentDialog : public QDialog {
 public:
  // Tells `commit` whether to write the correction from the values or to remove the stored one;
  // for Clear the values are passed along but not used.
  enum class Action { Save, Clear };
  struct Values {
    std::string subtype, stage, subject, note;
    bool excluded = false;
  };
  using Commit = std::function<bool(Action, const Values&)>;

  // Reads `row` and `subtypes` only while building, so neither has to outlive the constructor.
  // Each field starts from the row's present value: pressing Speichern without an edit therefore
  // still stores those values as a manual correction.
  SubjectAssignmentDialog(QWidget* parent, const portal::Record& row, const std::vector<QString>& subtypes,
                          Commit commit)
      : QDialog(parent), commit_(std::move(commit)) {
    setObjectName("subject_assignment_dialog");
    setWindowTitle("Dokumentzuordnung bearbeiten");
    setModal(true);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(14, 14, 14, 14);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    std::string title = field(row, "document_title");
    // A title of nothing but blanks would leave the first form row looking empty, so the file name
    // stands in for it.
    if (text::strip(title).empty()) title = field(row, "filename");
    auto* document = new QLabel(q(title), this);
    document->setObjectName("document");
    document->setWordWrap(true);
    form->addRow("Dokument", document);
    subtype_ = new QComboBox(this);
    subtype_->setObjectName("subtype");
    // Editable, so the user can enter a subtype that no document has yet, and the row's own
    // subtype shows even if the list lacks it.
    subtype_->setEditable(true);
    // The choices come from the tab's filter box, whose "Alle" entry means no restriction and must
    // not become selectable as a subtype.
    for (const QString& choice : subtypes)
      if (choice != ALL_OPTION) subtype_->addItem(choice);
    subtype_->setCurrentText(q(field(row, "subtype")));
    form->addRow("Unterart", subtype_);
    stage_ = new QComboBox(this);
    stage_->setObjectName("stage");
    stage_->addItems({"Entwurf", "Beschlossen", "Unklar"});
    const QString stage = q(field(row, "stage"));
    // This box is not editable, so setting a text it lacks would leave the first entry, "Entwurf",
    // selected. An empty or unknown stage is therefore turned into "Unklar" explicitly, and saving
    // cannot claim a draft nobody chose.
    stage_->setCurrentText(stage_->findText(stage) >= 0 ? stage : QString("Unklar"));
    form->addRow("Verfahrensstand", stage_);
    subject_ = new QLineEdit(q(field(row, "subject_title")), this);
    subject_->setObjectName("subject");
    form->addRow("Thema", subject_);
    note_ = new QPlainTextEdit(q(field(row, "override_note")), this);
    note_->setObjectName("note");
    note_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    note_->setWordWrapMode(QTextOption::WordWrap);
    const QFontMetrics metrics(note_->font());
    // The size follows the font: about 72 average characters wide and five lines high plus 12
    // pixels. With a line spacing of 16 that gives 5 * 16 + 12 = 92 pixels.
    note_->setMinimumWidth(metrics.averageCharWidth() * 72);
    note_->setFixedHeight(metrics.lineSpacing() * 5 + 12);
    form->addRow("Prüfnotiz", note_);
    excluded_ = new QCheckBox("Diesen Treffer ausblenden", this);
    excluded_->setObjectName("excluded");
    // The hidden state is recognised by the display text of the row's assignment. If that wording
    // changed elsewhere, the box would start unticked and a plain save would bring the hidden row
    // back.
    excluded_->setChecked(field(row, "assignment") == "Ausgeblendet");
    form->addRow(QString(), excluded_);
    rows->addLayout(form);
    auto* hint = new WrappedLine(this, 620);
    hint->setText(
        "Manuelle Korrekturen bleiben bei späteren Scans erhalten. Ausgeblendete Treffer sind über den Filter "
        "Zuordnung wieder erreichbar.");
    hint->setStyleSheet("QLabel { color: #555f5b; }");
    rows->addWidget(hint);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ui::button(this, "Automatik verwenden", [this] { act(Action::Clear); },
                                  "Die manuelle Korrektur entfernen und wieder die automatisch ermittelte Zuordnung "
                                  "verwenden."));
    buttons->addStretch(1);
    buttons->addWidget(ui::button(this, "Speichern", [this] { act(Action::Save); },
                                  "Die geänderte Zuordnung dauerhaft in der lokalen Datenbank speichern."));
    // Leaves through reject() without calling `commit`, so nothing is written and the caller sees
    // a result other than Accepted.
    buttons->addWidget(ui::button(this, "Abbrechen", [this] { reject(); }, "Dialog ohne Änderung schließen."));
    rows->addLayout(buttons);
    // Wider, not taller.
    setFixedHeight(sizeHint().height());
  }

  Action action() const { return action_; }

 private:
  // Shared end of both writing buttons. It snapshots the widgets, lets `commit` do the writing and
  // accepts only on success. When `commit` returns false the dialog simply stays open, with every
  // input intact for another try. Only the note is stripped of surrounding blanks here; the other
  // texts go on as typed.
  void act(Action action) {
    Values values{subtype_->currentText().toStdString(), stage_->currentText().toStdString(),
                  subject_->text().toStdString(), text::strip(note_->toPlainText().toStdString()),
                  excluded_->isChecked()};
    if (!commit_(action, values)) return;
    action_ = action;
    accept();
  }

  Commit commit_;
  QComboBox* subtype_ = nullptr;
  QComboBox* stage_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QPlainTextEdit* note_ = nullptr;
  QCheckBox* excluded_ = nullptr;
  Action action_ = Action::Save;
};


// The page after a correction: this tab from its first page, every subtype box anew.
void after_assignment(TabFamily& family, const std::string& name, const QString& message) {
  ShellServices& shell = family.shell();
  // The mark and the count describe the rows before the correction, which may have moved this
  // document out of the current filter.
  shell.tabs().forget_loaded_tab(name);
  shell.tabs().clear_tab_counts({name});
  // A correction can add a subtype nobody used before or remove the last use of one, so the lists
  // are read again. The reload below does not wait for them; if the chosen subtype turns out to be
  // gone, the refill resets the box and reloads the visible tab.
  family.refill_options({OptionKind::Subtype});
  if (Tab* tab = family.tab(name)) tab->table().reset_and_load();
  shell.set_status_text(message);
}

}  // namespace

// Describes the tab for TabFamily::build_tab, then puts the refresh-aware loaders in place of the
// plain ones and adds the row actions to the paging bar. The callbacks copy `name`, because it is
// a reference parameter and they run long after this call; `family` is captured by reference and
// must outlive the tab.
void build_subject_documents_tab(TabFamily& family, const std::string& label, const std::string& name,
                                 const std::string& category) {
  const bool planning = category == "planning";
  FilterDescription subtype = option_filter("subtype", "Unterart", OptionKind::Subtype, Acts::AtOnce);
  // The category decides which register's subtypes the refill puts into this box; without it the
  // box would get the list for an empty category.
  subtype.category = category;
  FilterDescription status = choice_filter("status", "Datenstatus", {ALL_OPTION, "Aktiv", "Entfernt"}, Acts::AtOnce);
  status.mapping = {{"Aktiv", "active"}, {"Entfernt", "deleted"}};
  // "Alle" is not in the mapping, so Tab::params falls back to `otherwise`: "Entfernt" becomes
  // "deleted", "Alle" becomes "all".
  status.otherwise = "all";
  // A box starts on its first choice, so this one opens on "Aktiv" and the query receives
  // "active", while the data status above starts on "Alle". Moving "Alle" to the front would
  // change what the tab shows at first.
  FilterDescription assignment =
      choice_filter("assignment", "Zuordnung", {"Aktiv", "Automatik", "Manuell", "Ausgeblendet", ALL_OPTION}, Acts::AtOnce);
  assignment.mapping = {{"Aktiv", "active"}, {"Automatik", "automatic"}, {"Manuell", "manual"}, {"Ausgeblendet", "excluded"}};
  assignment.otherwise = "all";

  std::vector<ColumnDescription> columns = {{"publication_date", "Veröffentlicht", 105},
                                     {"session_date", "Sitzungstag", 100},
                                     {"subject_title", "Thema", 300},
                                     {"subtype", "Unterart", 150},
                                     {"stage", "Verfahrensstand", 115},
                                     {"evaluation_status", "Bewertung", 120},
                                     {"evaluation_summary", "Zusammenfassung", 330},
                                     {"evaluation_development", "Entwicklung", 280},
                                     {"evaluation_issues", "Prüfhinweise", 280}};
  // Inserted before the shared document columns are appended, so the case columns of the planning
  // tab stand between the evaluation and the mandant. The other two tabs go straight from one to
  // the other.
  if (planning)
    columns.insert(columns.end(), {{"case_label", "Verfahrensakte", 220},
                                   {"component", "Aktenbestandteil", 150},
                                   {"case_document_count", "Dokumente", 85},
                                   {"case_completeness", "Bestandsabdeckung", 125},
                                   {"missing_components", "Im Bestand fehlend", 260}});
  columns.insert(columns.end(), {{"mandant", "Mandant", 170},
                                 {"committee", "Gremium", 170},
                                 {"session_label", "Sitzung", 125},
                                 {"document_title", "Dokument", 200},
                                 {"filename", "Datei", 190},
                                 {"assignment", "Zuordnung", 95},
                                 {"status", "Datenstatus", 85}});

  // The category travels as a fixed parameter rather than a filter, so the one shared query stays
  // bound to this tab's register whatever the user selects.
  Tab& tab = family.build_tab(TabDescription{
      .label = label,
      .table_key = name,
      .error_title = error_title(name),
      .filters = {text_filter("q", "Suche"),
                  option_filter("mandant", "Mandant", OptionKind::Mandant, Acts::SharedMandant),
                  option_filter("committee", "Gremium", OptionKind::Committee, Acts::AtOnce),
                  option_filter("period", "Wahlperiode", OptionKind::Period, Acts::AtOnce),
                  choice_filter("stage", "Verfahrensstand", {ALL_OPTION, "Entwurf", "Beschlossen", "Unklar"}, Acts::AtOnce),
                  subtype, status, assignment},
      .columns = std::move(columns),
      .query = table_query(portal::query_subject_documents),
      .fixed_params = {{"category", category}},
      .equal_widths = true,
      .open_action = [&family, name](const std::string& column_key) {
        open_selected_subject_double_click(family, name, column_key);
      },
  });
  // Has to come after build_tab, which installs loaders that go straight to Tab::load. With these
  // two, a reload from the table and a load from the tab bar both pass the check for waiting
  // documents first. load_subject_documents itself ends in Tab::load, not in these loaders, so it
  // does not call itself again.
  tab.table().set_loader([&family, name](TableView::Completion done) { load_subject_documents(family, name, std::move(done)); });
  family.shell().tabs().register_tab_loader(
      name, [&family, name](TabBar::TabLoaded loaded) { load_subject_documents(family, name, std::move(loaded)); });

  PagingBar& bar = tab.paging_bar();
  bar.add_button(ui::button(&bar, "Zuordnung bearbeiten", [&family, name] { edit_selected_subject_assignment(family, name); },
                            "Unterart, Verfahrensstand und Thema dauerhaft korrigieren oder den Treffer ausblenden."));
  bar.add_button(ui::button(&bar, "Bewertung anzeigen", [&family, name] { open_selected_subject_evaluation(family, name); },
                            "Die vollständige regelbasierte Bewertung des ausgewählten Verfahrens als lokalen Bericht "
                            "öffnen."));
  if (planning) {
    // The case file needs a selected row and therefore the tab's name; the calendar and the map
    // below cover all cases and need only the family.
    bar.add_button(ui::button(&bar, "Dokumentenakte", [&family, name] { open_selected_planning_case_report(family, name); },
                              "Alle lokal zugeordneten Dokumente des ausgewählten Bauleitplanverfahrens als sortierbare "
                              "Akte öffnen."));
    bar.add_button(ui::button(&bar, "Fristenkalender", [&family] { open_planning_deadline_report(family); },
                              "Erkannte Auslegungs-, Beteiligungs- und sonstige Fristen aller Bauleitplanverfahren lokal "
                              "öffnen."));
    bar.add_button(ui::button(&bar, "Kartenansicht", [&family] { open_planning_map_report(family); },
                              "Bauleitplan-Verfahrensakten auf einer vollständig lokalen Gemeindekarte anzeigen."));
  }
  bar.add_button(ui::button(&bar, "Bewertungen neu prüfen",
                            [&family, name] { start_subject_document_refresh(family, name, 0, 1, true); },
                            "Alle regelbasierten Bewertungen lokal neu berechnen. Es wird keine Online-KI verwendet."));
  bar.add_button(ui::button(&bar, "Fassungen vergleichen", [&family, name] { compare_selected_subject_documents(family, name); },
                            "Genau zwei Dokumentzeilen mit Strg+Klick auswählen und deren Absätze lokal nebeneinander "
                            "vergleichen."));
}

void build_planning_documents_tab(TabFamily& family) {
  build_subject_documents_tab(family, "Bebauungspläne", "planning_documents", "planning");
}
void build_finance_documents_tab(TabFamily& family) {
  build_subject_documents_tab(family, "Haushalt / Finanzen", "finance_documents", "finance");
}
void build_statute_documents_tab(TabFamily& family) {
  build_subject_documents_tab(family, "Satzungen", "statute_documents", "statutes");
}

// Runs on the UI thread and ends in one of three ways: the table loads at once, it loads after a
// count that found nothing waiting, or a refresh starts instead. `done` gets false when this call
// does not lead to a table load; otherwise Tab::load takes it over.
void load_subject_documents(TabFamily& family, const std::string& name, TableView::Completion done) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab(name);
  if (!tab) {
    if (done) done(false);
    return;
  }
  // Only a database the readiness check ended with is brought up to date without the user's click.
  if (shell.flags().subject_refresh_complete || !shell.flags().database_ready) {
    // Either everything is already up to date, or the database is not ready and must not be
    // written to on the program's own initiative. In both cases the tab shows what is stored.
    tab->load(std::move(done));
    return;
  }
  // Runs on the job's thread with a connection of its own. Both counts are taken before `stop` is
  // released, so a cancel can interrupt either of them.
  auto count = [](JobContext& context) {
    auto con = connect_readonly(context.project());
    auto stop = context.interrupt_on_cancel(*con);
    Waiting waiting{analysis::pending_document_subject_count(*con), analysis::pending_subject_evaluation_count(*con)};
    stop.reset();
    return waiting;
  };
  // Back on the UI thread. The flag is read again because a refresh may have ended while the count
  // ran; the numbers are then outdated and the table just loads. If a refresh is still running,
  // start_subject_document_refresh only says so and returns.
  auto counted = [&family, name, done](Waiting waiting) {
    ShellServices& shell = family.shell();
    Tab* tab = family.tab(name);
    if (!shell.flags().subject_refresh_complete) {
      if (waiting.documents > 0 || waiting.evaluations > 0) {
        // The table keeps what it showed; the refresh's end loads this tab.
        start_subject_document_refresh(family, name, waiting.documents, waiting.evaluations, false);
        if (done) done(false);
        return;
      }
      // Nothing waits, so the flag spares the other subject tabs their own count. The counts are
      // not limited to one category, which is what makes one answer valid for all three.
      shell.flags().subject_refresh_complete = true;
      family.refill_options({OptionKind::Subtype});
    }
    tab->load(done);
  };
  // A failed count leaves the flag unset, so the next load counts again instead of taking the data
  // for current.
  auto failed = [&shell, name, done](std::exception_ptr failure) {
    shell.show_error(error_title(name), q(failure_text(failure)));
    if (done) done(false);
  };
  shell.jobs().start(JobRequest{.name = "QuorviaTable", .key = "subject-counts:" + name, .receiver = &tab->table()},
                     shell.current_project(), count, counted, failed);
}

// The largest of three estimates: a floor of 15 seconds, or 45 when forced, 350 documents a
// second, and 20 evaluations a second. For 7000 documents and 100 evaluations that is max(15, 20,
// 5) = 20 seconds; forced, the floor wins with 45. The value only feeds the progress display and
// limits nothing.
double subject_refresh_expected_seconds(std::int64_t pending, std::int64_t pending_evaluations, bool force_evaluation) {
  const double floor = force_evaluation ? 45.0 : 15.0;
  return std::max({floor, static_cast<double>(pending) / 350.0, static_cast<double>(pending_evaluations) / 20.0});
}

// Called on the UI thread, which alone reads and sets the running flag, so two refreshes cannot
// start side by side. The flag is cleared in both `finished` and `failed`; a further way out of
// the job would have to clear it too, or no refresh could start again.
void start_subject_document_refresh(TabFamily& family, const std::string& requested_name, std::int64_t pending,
                                    std::int64_t pending_evaluations, bool force_evaluation) {
  ShellServices& shell = family.shell();
  ShellFlags& flags = shell.flags();
  if (flags.subject_refresh_running) {
    shell.set_status_text("Dokumentgruppen werden bereits im Hintergrund aktualisiert.");
    return;
  }
  flags.subject_refresh_running = true;
  // The token ties progress, success and failure to this one operation of the shell.
  const int token = shell.begin_operation("Dokumentgruppen und Bewertungen",
                                          subject_refresh_expected_seconds(pending, pending_evaluations, force_evaluation));
  shell.set_status_text(q(format_de_number(pending) + " neue PDF-Dokumente und " + format_de_number(pending_evaluations) +
                          " ausstehende Bewertungen werden verarbeitet..."));
  // Taken by value at the start, so the worker keeps writing to this project whatever the shell
  // regards as current later.
  const Project project = shell.current_project();
  ShellServices* bar = &shell;  // outlives every job
  auto work = [bar, token, pending, force_evaluation](JobContext& context) {
    // Called on the worker's thread, so it only posts to the shell and touches no widget.
    portal::Progress progress = [bar, token](std::int64_t current, std::int64_t total, const std::string& message) {
      bar->post_operation_progress(token, static_cast<double>(current), static_cast<double>(total), message);
    };
    portal::Connection con = connect_writable(context.project());
    RefreshCounts counts;
    // Everything a run writes lies in one transaction on the worker's connection. `counts` is
    // filled inside but returned only afterwards, so a run that throws reaches `failed` and
    // reports no numbers.
    portal::with_transaction(con, [&](portal::Connection& writer) {
      // With documents waiting, classification runs and reports its evaluations along with them,
      // so no separate evaluation pass follows. `force_evaluation` has no effect in this branch;
      // the callers here combine it only with zero waiting documents.
      if (pending > 0) {
        const auto result = analysis::refresh_document_subjects(writer, portal::now_iso(), false, progress);
        counts = {result.processed, result.evaluations};
      } else {
        const auto result = analysis::refresh_subject_evaluations(writer, portal::now_iso(), force_evaluation,
                                                                  std::nullopt, std::nullopt, progress);
        counts = {0, result.processed};
      }
    });
    return counts;
  };
  auto finished = [&family, token, requested_name](RefreshCounts counts) {
    ShellServices& shell = family.shell();
    shell.flags().subject_refresh_running = false;
    // Set before any reload below: load_subject_documents would otherwise start another count
    // instead of loading the table.
    shell.flags().subject_refresh_complete = true;
    // All three tabs lose their loaded mark, so the ones not visible now read fresh rows when they
    // are next opened.
    for (const auto& key : kSubjectTabs) shell.tabs().forget_loaded_tab(key);
    shell.tabs().clear_tab_counts(kSubjectTabs);
    family.refill_options({OptionKind::Subtype});
    shell.finish_operation(token, format_de_number(counts.processed) + " PDF-Dokumente neu eingeordnet; " +
                                      format_de_number(counts.evaluations) + " Fachbewertungen aktualisiert.");
    // The user may have changed tabs during the run. If the requesting tab is still in front, it
    // loads through the tab bar; if not, its table is loaded directly, which no longer counts
    // because the flag above is set.
    if (shell.tabs().current_tab_key() == requested_name)
      shell.tabs().load_current_tab(true);
    else
      load_subject_documents(family, requested_name);
  };
  // The complete flag is not touched here, so after a first run that failed the next load of a
  // subject tab counts and tries again.
  auto failed = [&shell, token](std::exception_ptr failure) {
    const std::string text = failure_text(failure);
    shell.flags().subject_refresh_running = false;
    shell.fail_operation(token, text);
    shell.show_error("Dokumentgruppen", q(text));
  };
  shell.jobs().start(JobRequest{.name = "QuorviaDocumentGroups"}, project, std::move(work), std::move(finished),
                     std::move(failed));
}

// Selection, dialog and write all happen on the UI thread. The store is called only from `commit`,
// while the dialog is still open, and the tab is reloaded only after the dialog has closed as
// accepted.
void edit_selected_subject_assignment(TabFamily& family, const std::string& name) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab(name);
  if (!tab) return;
  const portal::Record* selected = tab->table().row_for_selection();
  if (!selected) {
    shell.prompts().information(tab->page(), "Bitte zuerst ein Dokument auswählen.");
    return;
  }
  // A copy, so the dialog does not depend on the table's pointer staying valid while it is built
  // and shown.
  const portal::Record row = *selected;
  const auto document_id = document_id_of(row);
  if (!document_id) {
    shell.prompts().error_box(tab->page(), "Das ausgewählte Dokument hat keine lokale Kennung.");
    return;
  }
  const std::string category = category_of(name);
  std::vector<QString> subtypes;
  // The suggestions are those the filter box offers at this moment; without a box the list is
  // empty and the user can still type a subtype.
  if (ChoiceBox* box = tab->controls().box("subtype")) subtypes = box->choices();
  QString message;
  // `message` is captured by reference, which holds because the dialog runs to its end inside this
  // function. The id and the category are copies fixed before it opens, so a changed selection
  // cannot redirect the write.
  auto commit = [&shell, &message, id = *document_id, category](SubjectAssignmentDialog::Action action,
                                                                 const SubjectAssignmentDialog::Values& values) {
    try {
      // One correction, one transaction: the store recomputes what depends on the document in it.
      write_project(shell.current_project(), [&](portal::Connection& con) {
        if (action == SubjectAssignmentDialog::Action::Save)
          portal::save_subject_document_override(con, id, category, values.subtype, values.stage, values.subject,
                                                 values.note, values.excluded);
        else
          portal::clear_subject_document_override(con, id, category);
      });
    } catch (const std::exception& error) {
      // The exception stops here: the user sees the error, and false keeps the dialog open.
      shell.show_error("Dokumentzuordnung", q(failure_text(error)));
      return false;
    }
    message = action == SubjectAssignmentDialog::Action::Save
                  ? "Die manuelle Dokumentzuordnung wurde gespeichert."
                  : "Für das Dokument wird wieder die automatische Zuordnung verwendet.";
    return true;
  };
  SubjectAssignmentDialog dialog(tab->page()->window(), row, subtypes, commit);
  // `message` is set only after a write went through, so an empty one means there is nothing to
  // reload for.
  if (shell.prompts().run_dialog(dialog) != QDialog::Accepted || message.isEmpty()) return;
  after_assignment(family, name, message);
}

void open_selected_subject_evaluation(TabFamily& family, const std::string& name) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab(name);
  if (!tab) return;
  const portal::Record* row = tab->table().row_for_selection();
  if (!row) {
    shell.prompts().information(tab->page(), "Bitte zuerst ein Fachregister-Dokument auswählen.");
    return;
  }
  const auto document_id = document_id_of(*row);
  if (!document_id) {
    shell.prompts().error_box(tab->page(), "Das ausgewählte Dokument hat keine lokale Kennung.");
    return;
  }
  // The report is built later on a connection that is handed in, so the callback carries the id,
  // the category and the time of the click, not the row pointer.
  open_local_report_async(shell, "Fachbewertung",
                          [category = category_of(name), id = *document_id, stamp = portal::now_iso()](
                              portal::Connection& con, const fs::path& root) {
                            return pages::build_subject_evaluation_report(con, root, category, id, stamp);
                          });
}

void open_selected_planning_case_report(TabFamily& family, const std::string& name) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab(name);
  if (!tab) return;
  const portal::Record* row = tab->table().row_for_selection();
  if (!row) {
    shell.prompts().information(tab->page(), "Bitte zuerst ein Bauleitplan-Dokument auswählen.");
    return;
  }
  const std::string case_key = field(*row, "case_key");
  // A planning document can lack a case key because no case has been formed for it. That is an
  // ordinary state, hence an information box and not an error.
  if (text::strip(case_key).empty()) {
    shell.prompts().information(tab->page(), "Für dieses Dokument konnte noch keine Verfahrensakte gebildet werden.");
    return;
  }
  open_local_report_async(shell, "Dokumentenakte",
                          [case_key, stamp = portal::now_iso()](portal::Connection& con, const fs::path& root) {
                            return pages::build_planning_case_report(con, root, case_key, stamp);
                          });
}

void open_planning_deadline_report(TabFamily& family) {
  open_local_report_async(family.shell(), "Fristenkalender",
                          [stamp = portal::now_iso()](portal::Connection& con, const fs::path& root) {
                            return pages::build_planning_deadline_report(con, root, stamp);
                          });
}

void open_planning_map_report(TabFamily& family) {
  open_local_report_async(family.shell(), "Kartenansicht",
                          [stamp = portal::now_iso()](portal::Connection& con, const fs::path& root) {
                            return pages::build_planning_map_report(con, root, stamp);
                          });
}

// Takes the rows from the selection model, since row_for_selection yields just one. Two selected
// rows are not enough: both need a readable id, and the ids must differ.
void compare_selected_subject_documents(TabFamily& family, const std::string& name) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab(name);
  if (!tab) return;
  TableView& table = tab->table();
  const QModelIndexList selected = table.selectionModel() ? table.selectionModel()->selectedRows() : QModelIndexList{};
  if (selected.size() != 2) {
    shell.prompts().information(tab->page(), "Bitte genau zwei Dokumentzeilen mit Strg+Klick auswählen.");
    return;
  }
  std::vector<std::int64_t> ids;
  for (const QModelIndex& index : selected) {
    const auto& rows = table.rows();
    const int at = index.row();
    std::optional<std::int64_t> id;
    // The view's row number is used as an index into the loaded records, so it is checked against
    // their size first. An index out of range ends like a row without an id, in the error box.
    if (at >= 0 && at < static_cast<int>(rows.size())) id = document_id_of(rows[static_cast<std::size_t>(at)]);
    if (!id) {
      shell.prompts().error_box(tab->page(), "Die ausgewählten Dokumentfassungen sind nicht eindeutig zugeordnet.");
      return;
    }
    ids.push_back(*id);
  }
  // Two rows can stand for the same document: ids 41 and 41 would compare it with itself and are
  // turned away.
  if (ids[0] == ids[1]) {
    shell.prompts().information(tab->page(), "Bitte zwei verschiedene Dokumentfassungen auswählen.");
    return;
  }
  open_local_report_async(shell, "Fassungsvergleich",
                          [pair = std::make_pair(ids[0], ids[1]), stamp = portal::now_iso()](portal::Connection& con,
                                                                                             const fs::path& root) {
                            return pages::build_document_comparison_report(con, root, pair, stamp);
                          });
}

// Only the column decides here; both targets look up the selected row again and do their own
// checks.
void open_selected_subject_double_click(TabFamily& family, const std::string& name, const std::string& column_key) {
  if (kEvaluationColumns.count(column_key))
    open_selected_subject_evaluation(family, name);
  else
    open_selected_subject_document(family, name);
}

void open_selected_subject_document(TabFamily& family, const std::string& name) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab(name);
  if (!tab) return;
  const portal::Record* row = tab->table().row_for_selection();
  if (!row) {
    shell.prompts().information(tab->page(), "Bitte zuerst ein Dokument auswählen.");
    return;
  }
  // The id is only tested, not passed on: open_row_document receives the whole row.
  if (!document_id_of(*row)) {
    shell.prompts().error_box(tab->page(), "Das ausgewählte Dokument hat keine lokale Kennung.");
    return;
  }
  open_row_document(shell, tab->table(), *row,
                    RowDocumentOpening{.error_title = "PDF-Betrachter", .viewer_status = "Lokaler PDF-Betrachter geöffnet: "});
}

}  // namespace quorvia::desktop
