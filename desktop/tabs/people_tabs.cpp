// Mandatsträger, Personenprüfung and the coverage cache. Both tables load as jobs of the tab
// family; what a load adds to its page (alias rows, the coverage warning, the names button)
// is prepared with the state of the tab at the click and applied when the page is shown.
// Identity decisions write on the UI thread on a writable connection of their own.
#include "desktop/tabs/people_tabs.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/local_pages/opening.h"
#include "desktop/prompts.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/table/choice_box.h"
#include "desktop/tabs/tab_family.h"
#include "portal/common/text.h"
#include "portal/read/office_holders.h"
#include "portal/read/person_review.h"
#include "portal/setup/database.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/memberships.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace {

using portal::Record;

using ui::q;

FilterDescription mandant_filter() { return option_filter("mandant", "Mandant", OptionKind::Mandant, Acts::SharedMandant); }
FilterDescription committee_filter() { return option_filter("committee", "Gremium", OptionKind::Committee, Acts::AtOnce); }
FilterDescription period_filter() { return option_filter("period", "Wahlperiode", OptionKind::Period, Acts::AtOnce); }

// Turns an empty text into "no value", so that membership_period gets a missing date and not an
// empty one.
std::optional<std::string> optional_text(const Record& record, const char* key) {
  std::string value = portal::record_text(record, key);
  if (value.empty()) return std::nullopt;
  return value;
}

// A value that does not parse as a whole number counts as 0.
std::int64_t record_count(const Record& record, const char* key) {
  return text::parse_int(portal::record_text(record, key)).value_or(0);
}

// The fields a membership record brings into the row it is chosen for.
constexpr const char* kMembershipFields[] = {"mandant",   "committee",  "membership", "collaboration_type",
                                             "date_from", "date_to",    "membership_years", "function",
                                             "source_url", "person_url", "last_seen_at", "status",
                                             "period",    "source_kind", "date_inferred"};

// Stands in the history box while it has no entries: after building and after each load, until a
// row is selected.
constexpr const char* kChooseFirst = "Person auswählen";

// A holder of the cache as a child of the family, so it lives as long as the views.
class CoverageHolder : public QObject {
 public:
  // The object name is the key under which membership_coverage finds the holder again and casts it
  // without a check. No other direct child of the family may carry this name.
  explicit CoverageHolder(QObject* parent) : QObject(parent) { setObjectName("membership_coverage"); }
  MembershipCoverage cache;
};

// The index of the selected row in the page shown, or nothing.
std::optional<std::size_t> selected_index(TableView& table) {
  // The position is computed from the address, which requires the selected row to point into the
  // very vector that rows() returns. The index is what set_row_field needs to change the row.
  const Record* row = table.row_for_selection();
  if (!row) return std::nullopt;
  return static_cast<std::size_t>(row - table.rows().data());
}

// A row of widgets of its own (buttons under the paging bar).
QWidget* button_row(QWidget* parent, const std::vector<QWidget*>& widgets, int stretch_index = -1) {
  // The layout makes the widgets children of the new row. With a stretch index that widget takes
  // the spare width; without one an empty stretch at the end keeps the buttons together at the
  // left.
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  for (std::size_t i = 0; i < widgets.size(); ++i)
    layout->addWidget(widgets[i], static_cast<int>(i) == stretch_index ? 1 : 0);
  if (stretch_index < 0) layout->addStretch(1);
  return row;
}

// The state of "Mandatsträger" that outlives one load.
class PeopleTab : public QObject {
 public:
  // The page is the QObject parent, so this object goes with the page. Work that may finish later
  // holds it through a QPointer.
  PeopleTab(TabFamily& family, QWidget* page) : QObject(page), family_(family) {}

  void build();

 private:
  // What a load adds to its page on the job's thread, with the tab's state at the click.
  TableView::AfterPage prepare_load();
  void finish_load(std::int64_t alias_count, const std::optional<QString>& warning,
                   const std::optional<std::vector<CoverageRecord>>& read, std::uint64_t generation);
  void toggle_people_names();
  void on_people_selection();
  void on_people_history_selected(const QString& label);

  TabFamily& family_;
  // Null until build_tab has returned; the handlers below use it without a test.
  Tab* tab_ = nullptr;
  // Whether alias rows are shown. It takes effect with the next load, because the rows themselves
  // are built there.
  bool names_expanded_ = false;
  QPushButton* names_button_ = nullptr;
  ChoiceBox* history_box_ = nullptr;
};

void PeopleTab::build() {
  ShellServices& shell = family_.shell();
  // The callbacks in this description read tab_, which is assigned only after the call. They must
  // therefore not run while build_tab is still at work.
  Tab& tab = family_.build_tab(TabDescription{
      .label = "Mandatsträger",
      .table_key = "entities",
      .error_title = "Mandatsträger",
      .filters = {text_filter("q", "Person"), mandant_filter(), committee_filter(),
                  text_filter("role", "Rolle oder Funktion"), period_filter()},
      .columns = {{"name", "Name", 190},
                  {"mandant", "Mandant", 140},
                  {"committee", "Gremium", 180},
                  {"membership", "Mitgliedschaft", 110},
                  {"collaboration_type", "Mitarbeit", 105},
                  {"period", "Wahlperiode", 95},
                  {"date_from", "Von", 85},
                  {"date_to", "Bis", 85},
                  {"membership_years", "Jahre", 48},
                  {"function", "Funktion", 150},
                  {"source_url", "Quelle", 90}},
      .query = table_query(portal::query_people),
      .fixed_params = {{"collapse", "1"}},
      .open_action =
          [this, &shell](const std::string&) { open_selected_url(shell, tab_->table(), "source_url"); },
      .after_page = [this] { return prepare_load(); },
  });
  tab_ = &tab;
  QWidget* page = tab.page();
  names_button_ = ui::button(page, "Namen aufklappen (0)", [this] { toggle_people_names(); },
                             "Zusätzliche gespeicherte Namensformen ein- oder ausblenden.");
  // Stays disabled until finish_load knows that the page has additional names.
  names_button_->setEnabled(false);
  history_box_ = new ChoiceBox(page, {}, kChooseFirst);
  history_box_->setObjectName("people_history");
  history_box_->setEnabled(false);
  // The signal `activated` comes only from a choice by the user. When finish_load or
  // on_people_selection fills the box from code, no membership is written into a row.
  connect(history_box_, &QComboBox::activated, this,
          [this](int index) { on_people_history_selected(history_box_->itemText(index)); });
  QPushButton* fetch = ui::button(
      page, "Historische Daten abrufen",
      [this, &shell] { start_historical_membership_fetch(shell, tab_->controls().value("period")); },
      "Mandatsträgerseiten für die gewählte oder für alle Wahlperioden abrufen. Erst danach sind historische Filter "
      "vollständig.");
  // Index 2 is the history box in this list; it gets the spare width because its labels are the
  // longest texts in the row. Inserting a widget before it means changing the index.
  tab.add_row_above_table(
      button_row(page, {names_button_, new QLabel("Mandat / Mitgliedschaft", page), history_box_, fetch}, 2));
  // This is the selection model the table has at this moment. Giving the view another model would
  // replace it, and the connection would have to be made again.
  connect(tab.table().selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { on_people_selection(); });
}

// Works in three steps: this part copies the tab's state on the UI thread, the returned function
// reshapes the page in the job, and the function returned by that one updates the widgets. The
// job's part must not touch members of the tab; it merely passes `self` on.
TableView::AfterPage PeopleTab::prepare_load() {
  const bool expanded = names_expanded_;
  const std::string period = selected_filter_value(tab_->controls().value("period"));
  MembershipCoverage& coverage = membership_coverage(family_);
  QPointer<PeopleTab> self(this);
  // The generation is taken together with the cached records. It travels with the load so that the
  // cache can tell whether a scan ended in the meantime.
  return [self, expanded, period, cached = coverage.records(), generation = coverage.generation()](
             JobContext&, portal::Connection& con, const portal::QueryParams&,
             portal::PagePayload& page) -> std::function<void()> {
    std::vector<Record> shown;
    std::int64_t alias_count = 0;
    // Each person comes first and the alias rows directly below. Somebody with two additional
    // names yields three rows when expanded and one when collapsed; the alias count is 2 both
    // times.
    for (Record& row : page.rows) {
      row["row_kind"] = "person";
      shown.push_back(row);
      const auto aliases = row.find("alias_names");
      if (aliases == row.end() || !aliases->is_array()) continue;
      for (const auto& alias : *aliases) {
        // Counted even when collapsed, because the button shows how many names could be unfolded.
        ++alias_count;
        if (!expanded) continue;
        // An alias row is a full copy of the person's row, so its source link and membership
        // records work like those of the person. Only the name and the kind differ.
        Record copy = row;
        // An alias that is not a JSON string is shown as its JSON text, since reading it as a
        // string would throw.
        copy["name"] = "Zusätzlicher Name: " + (alias.is_string() ? alias.get<std::string>() : alias.dump());
        copy["row_kind"] = "alias";
        shown.push_back(std::move(copy));
      }
    }
    // Only the rows are exchanged. The counts of the page stay as the query delivered them, so
    // alias rows do not enter the test for an empty result below.
    page.rows = std::move(shown);

    // No office holder in the chosen period may only mean its member pages were never fetched.
    std::optional<QString> warning;
    std::optional<std::vector<CoverageRecord>> read;
    // Falls back to the page's own count when no total was determined. Without a chosen period
    // there is nothing to warn about.
    if (!period.empty() && page.total_count.value_or(page.count) == 0) {
      // The coverage is queried only if the result is empty and the cache holds nothing, so an
      // ordinary load does not pay for it.
      if (!cached) read = read_membership_coverage(con);
      const auto& records = cached ? *cached : *read;
      // The filter's value is compared with both the id and the label, so either form finds its
      // period.
      auto match = std::find_if(records.begin(), records.end(),
                                [&period](const CoverageRecord& r) { return r.id == period || r.label == period; });
      if (match != records.end() && match->fetched_people == 0)
        warning = QString("Für %1 wurden noch keine historischen Mandatsträgerseiten abgerufen. Bitte 'Historische "
                          "Daten abrufen' wählen.")
                      .arg(q(match->label));
    }
    // The tab may have been destroyed while the job ran; the QPointer is then null and the result
    // is dropped.
    return [self, alias_count, warning, read, generation] {
      if (self) self->finish_load(alias_count, warning, read, generation);
    };
  };
}

// Brings the widgets in line with the page just loaded: the coverage read on the way goes into the
// cache, the history box is emptied and the names button gets its new state.
void PeopleTab::finish_load(std::int64_t alias_count, const std::optional<QString>& warning,
                            const std::optional<std::vector<CoverageRecord>>& read, std::uint64_t generation) {
  // Hands over the generation from the click, not the current one; store() discards the records if
  // the cache was dropped since then.
  if (read) membership_coverage(family_).store(generation, *read);
  if (warning) tab_->paging_bar().line()->setText(*warning);
  // The old entries belong to a row of the previous page. They must go, or a choice would be
  // looked up in a row that does not have it.
  history_box_->set_choices({});
  history_box_->set_value(kChooseFirst);
  history_box_->setEnabled(false);
  if (alias_count == 0) {
    // Without additional names the expanded state is given up as well, so the next page that has
    // some starts collapsed.
    names_expanded_ = false;
    names_button_->setEnabled(false);
    names_button_->setText("Namen aufklappen (0)");
  } else {
    names_button_->setEnabled(true);
    names_button_->setText(names_expanded_ ? QString("Namen zuklappen")
                                           : QString("Namen aufklappen (%1)").arg(alias_count));
  }
}

// The alias rows come from the load, so changing the flag needs a reload of the page. The text set
// here lacks the number; finish_load writes the final one.
void PeopleTab::toggle_people_names() {
  names_expanded_ = !names_expanded_;
  names_button_->setText(names_expanded_ ? "Namen zuklappen" : "Namen aufklappen");
  tab_->table().reload_page();
}

// Fills the history box from the row's "membership_records". No selection, or a row without such a
// list, leaves the box empty with its placeholder text.
void PeopleTab::on_people_selection() {
  std::vector<QString> labels;
  if (const Record* row = tab_->table().row_for_selection()) {
    const auto records = row->find("membership_records");
    if (records != row->end() && records->is_array())
      for (std::size_t i = 0; i < records->size(); ++i) labels.push_back(q(people_history_label((*records)[i], i)));
  }
  history_box_->set_choices(labels);
  history_box_->set_value(labels.empty() ? QString("Keine historischen Mehrfachwerte") : labels.front());
  // With a single membership there is nothing to choose, so the box shows it but stays disabled.
  history_box_->setEnabled(labels.size() > 1);
}

// Writes the chosen membership into the visible row only; nothing is stored. The record is found
// by building each label anew, so label and position must be formed exactly as in
// on_people_selection. If two labels are equal, the first record is taken.
void PeopleTab::on_people_history_selected(const QString& label) {
  TableView& table = tab_->table();
  const auto index = selected_index(table);
  if (!index) return;
  // A copy on purpose: `records` refers into it, while set_row_field changes the row held by the
  // table.
  const Record row = table.rows()[*index];
  const auto records = row.find("membership_records");
  if (records == row.end() || !records->is_array()) return;
  for (std::size_t i = 0; i < records->size(); ++i) {
    const Record& record = (*records)[i];
    if (q(people_history_label(record, i)) != label) continue;
    for (const char* field : kMembershipFields) {
      auto value = record.find(field);
      // A field the record lacks is overwritten with null; otherwise the value of the membership
      // shown before would remain and mix two memberships. The name and the list of records are
      // not among the fields, so the user can go on switching.
      table.set_row_field(*index, field, value == record.end() ? Record() : *value);
    }
    return;
  }
}

// "Personenprüfung"'s selected case, or a box asking for one.
const Record* selected_case(TabFamily& family, Tab& tab) {
  // The pointer leads into the table's current rows and is good only until they change. Callers
  // copy the keys they need before they write and reload.
  const Record* row = tab.table().row_for_selection();
  if (!row) family.shell().prompts().information(tab.page(), "Bitte zuerst einen Prüffall auswählen.");
  return row;
}

// One decision write on a writable connection of its own (the schema set up first; the
// core's writer checks the case again and commits). True when it was stored.
bool write_identity_decision(TabFamily& family, const std::function<void(portal::Connection&)>& write) {
  ShellServices& shell = family.shell();
  try {
    // The connection lives inside the try block and is closed before the caller reloads the table.
    portal::Connection con = connect_writable(shell.current_project());
    portal::init_db(con);
    write(con);
  } catch (const std::exception& error) {
    // An error while opening, setting up the schema or writing ends here in one message. The
    // callers then leave the table as it is, with the selection still in place for another
    // attempt.
    shell.show_error("Personenprüfung", q(failure_text(error)));
    return false;
  }
  return true;
}

// The field is "source_url_a" or "source_url_b". Double-clicking or otherwise opening a row uses
// the first, the two source buttons use one each.
void open_person_identity_source(TabFamily& family, const char* field) {
  Tab* tab = family.tab("person_identity");
  if (!tab) return;
  const Record* row = selected_case(family, *tab);
  if (!row) return;
  // An address of nothing but spaces counts as missing and leads to the message below.
  const std::string address = text::strip(portal::record_text(*row, field));
  if (address.empty()) {
    family.shell().prompts().information(tab->page(), "Für diese Person ist keine Quellseite gespeichert.");
    return;
  }
  open_scraped_address(family.shell(), tab->page(), address);
}

}  // namespace

std::vector<CoverageRecord> read_membership_coverage(portal::Connection& con) {
  std::vector<CoverageRecord> records;
  // Keeps the order of the query's rows; historical_coverage_text turns it round for its sentence.
  for (const Record& row : portal::membership_history_coverage(con))
    records.push_back(CoverageRecord{portal::record_text(row, "id"), portal::record_text(row, "label"),
                                     record_count(row, "known_people"), record_count(row, "fetched_people"),
                                     record_count(row, "people_with_memberships")});
  return records;
}

// Accepts records only if no drop happened since they were requested. Example: a load starts at
// generation 4, a scan ends and drop() makes it 5; the load then stores with 4 and its outdated
// counts are ignored.
void MembershipCoverage::store(std::uint64_t seen_generation, std::vector<CoverageRecord> records) {
  if (seen_generation != generation_) return;
  records_ = std::move(records);
}

// The generation rises even if the cache is empty, since a load may be reading at that moment and
// its result has to be refused later.
void MembershipCoverage::drop() {
  records_.reset();
  ++generation_;
}

MembershipCoverage& membership_coverage(TabFamily& family) {
  // The search stays with the direct children, where the holder is created below. The cache is
  // thus shared by everything that belongs to this family.
  auto* holder = static_cast<CoverageHolder*>(
      family.findChild<QObject*>("membership_coverage", Qt::FindDirectChildrenOnly));
  if (!holder) {
    // Creating the holder and registering the listener belong together: both happen once per
    // family, and later calls find the holder and skip this block.
    holder = new CoverageHolder(&family);
    // A run of the scan manager (a historical crawl above all) may have fetched member pages.
    family.shell().scans().add_run_ended_listener([kept = QPointer<CoverageHolder>(holder)] {
      // The scan manager keeps the listener and may call it after the family is gone, which is why
      // it holds a QPointer.
      if (kept) kept->cache.drop();
    });
  }
  return holder->cache;
}

std::string historical_coverage_text(const std::vector<CoverageRecord>& records) {
  std::vector<std::string> parts;
  // Goes backwards through the records, so the period read last is named first.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    // "alle" needs at least one known person; without that condition 0 of 0 would read as
    // complete. With 40 known and 12 fetched the text is "12/40 Profile geprüft", with 40 of 40 it
    // is "alle 40 Profile geprüft".
    const std::string state = it->known_people > 0 && it->fetched_people == it->known_people
                                  ? "alle " + format_de_number(it->known_people) + " Profile geprüft"
                                  : format_de_number(it->fetched_people) + "/" + format_de_number(it->known_people) +
                                        " Profile geprüft";
    parts.push_back(it->label + ": " + format_de_number(it->people_with_memberships) +
                    " Personen mit Mandaten; Abrufstatus: " + state);
  }
  return "Gefundene Mandate je Wahlperiode | " + text::join(parts, " | ");
}

// Joins the parts that are present, in a fixed order, with the period last. The text also serves
// to find the record again in on_people_history_selected, so the same record and position must
// always give the same label.
std::string people_history_label(const Record& record, std::size_t position) {
  std::vector<std::string> parts;
  for (const char* key : {"mandant", "committee", "collaboration_type", "function"}) {
    std::string value = portal::record_text(record, key);
    if (!value.empty()) parts.push_back(std::move(value));
  }
  std::string period = portal::membership_period(optional_text(record, "date_from"), optional_text(record, "date_to"));
  if (!period.empty()) parts.push_back(std::move(period));
  // A record without any of these details is still selectable through its number: position 2
  // becomes "Eintrag 3".
  if (parts.empty()) return "Eintrag " + std::to_string(position + 1);
  return text::join(parts, " | ");
}

// Passes the text of the period box on as it stands, including the entry for all periods; the scan
// manager interprets it.
void start_historical_membership_fetch(ShellServices& shell, const QString& period_choice) {
  shell.scans().start_historical_membership_scan(period_choice.toStdString());
}

void build_people_tab(TabFamily& family) {
  // Without a page for this label there is nothing to build. The PeopleTab created below is a
  // child of this page, so no one has to delete it.
  QWidget* page = family.shell().tabs().tab_page("Mandatsträger");
  if (!page) return;
  membership_coverage(family);
  (new PeopleTab(family, page))->build();
}

// This tab needs no object of its own, because it keeps no state between loads. Its callbacks hold
// the family by reference, so the family must outlive the tab's widgets.
void build_person_identity_tab(TabFamily& family) {
  FilterDescription decision = choice_filter("decision", "Entscheidung",
                                      {"Offen", "Bekannte Namensvarianten", "Als gleiche Person markiert",
                                       "Getrennte Personen bestätigt", "Amtswechsel geprüft", ALL_OPTION},
                                      Acts::AtOnce);
  // Translates the German choices into the codes the query expects. The buttons below store
  // decisions with the same codes "same", "different" and "acknowledged", so a change here has to
  // be made there too.
  decision.mapping = {{"Offen", "open"},
                      {"Bekannte Namensvarianten", "known_variant"},
                      {"Als gleiche Person markiert", "same"},
                      {"Getrennte Personen bestätigt", "different"},
                      {"Amtswechsel geprüft", "acknowledged"}};
  // Covers the choice without an entry in the mapping, which is ALL_OPTION.
  decision.otherwise = "all";
  // The description takes a copy of `decision`, so the mapping had to be complete before this
  // call.
  Tab& tab = family.build_tab(TabDescription{
      .label = "Personenprüfung",
      .table_key = "person_identity",
      .error_title = "Personenprüfung",
      .filters = {text_filter("q", "Name oder Zuordnung"),
                  choice_filter("issue_type", "Prüffall", {ALL_OPTION, "Mögliche Dublette", "Namensvariante", "Amtswechsel"},
                                Acts::AtOnce),
                  decision},
      .columns = {{"issue_type", "Prüffall", 125},
                  {"name_a", "Name A", 170},
                  {"person_key_a", "Nr. A", 58},
                  {"name_b", "Name B", 170},
                  {"person_key_b", "Nr. B", 58},
                  {"similarity", "Ähnlichkeit", 78},
                  {"shared_context", "Gemeinsame Zuordnung", 260},
                  {"decision_label", "Entscheidung", 190},
                  {"reason", "Begründung", 330}},
      .query =
          [](portal::Connection& con, const portal::QueryParams& params, const portal::Progress& progress) {
            return portal::query_person_identity_quality(con, params, progress);
          },
      .thread_name = "QuorviaPersonIdentity",
      .operation_label = "Personenprüfung",
      .operation_seconds = 20.0,
      .operation_done = "Prüffälle sind geladen.",
      .open_action = [&family](const std::string&) { open_person_identity_source(family, "source_url_a"); },
  });
  QWidget* page = tab.page();
  std::vector<QWidget*> buttons = {
      ui::button(page, "Gleiche Person", [&family] { review_selected_person_identity(family, "same"); },
                 "Die beiden Datensätze als dieselbe Person bestätigen."),
      ui::button(page, "Getrennte Personen", [&family] { review_selected_person_identity(family, "different"); },
                 "Bestätigen, dass die beiden Datensätze zu unterschiedlichen Personen gehören."),
      ui::button(page, "Amtswechsel geprüft", [&family] { review_selected_person_identity(family, "acknowledged"); },
                 "Den zeitlichen Wechsel der Mandats- oder Funktionszuordnung als geprüft markieren."),
      ui::button(page, "Entscheidung zurücksetzen", [&family] { clear_selected_person_identity(family); },
                 "Die gespeicherte Prüfentscheidung für die ausgewählte Zeile entfernen."),
      ui::button(page, "Quelle A", [&family] { open_person_identity_source(family, "source_url_a"); },
                 "Die öffentliche Quellseite des ersten Datensatzes öffnen."),
      ui::button(page, "Quelle B", [&family] { open_person_identity_source(family, "source_url_b"); },
                 "Die öffentliche Quellseite des zweiten Datensatzes öffnen."),
  };
  tab.add_row_above_table(button_row(page, buttons));
}

// Checks first whether the decision fits the kind of case, then writes it and reloads. The kind
// shows in the two person keys: equal keys mean one person, different keys two records that may be
// duplicates.
void review_selected_person_identity(TabFamily& family, const std::string& decision) {
  Tab* tab = family.tab("person_identity");
  if (!tab) return;
  const Record* row = selected_case(family, *tab);
  if (!row) return;
  const std::string key_a = portal::record_text(*row, "person_key_a");
  const std::string key_b = portal::record_text(*row, "person_key_b");
  const Prompts& prompts = family.shell().prompts();
  // With 17 and 17 the question whether both are the same person is already answered, so neither
  // "same" nor "different" makes sense.
  if (key_a == key_b && (decision == "same" || decision == "different")) {
    prompts.information(tab->page(), "Diese Namensformen gehören bereits zur selben SessionNet-Person.");
    return;
  }
  // The reverse case: a change of office concerns one person, so 17 and 23 cannot be acknowledged
  // as such.
  if (key_a != key_b && decision == "acknowledged") {
    prompts.information(tab->page(), "Diese Entscheidung ist nur für mögliche Amtswechsel derselben Person vorgesehen.");
    return;
  }
  // Copied out of the row before the write, like both keys, so the stored decision does not depend
  // on the table's rows any more.
  const std::string candidate = portal::record_text(*row, "candidate_key");
  if (!write_identity_decision(family, [&](portal::Connection& con) {
        portal::save_person_identity_review(con, candidate, key_a, key_b, decision);
      }))
    return;
  // Reached only after a successful write. The reload applies the filters again, so a case just
  // decided disappears from a list limited to "Offen".
  tab->table().reload_page();
}

// Needs no look at the person keys, because a stored decision of whatever kind is removed by the
// candidate key alone.
void clear_selected_person_identity(TabFamily& family) {
  Tab* tab = family.tab("person_identity");
  if (!tab) return;
  const Record* row = selected_case(family, *tab);
  if (!row) return;
  const std::string candidate = portal::record_text(*row, "candidate_key");
  if (!write_identity_decision(family,
                               [&](portal::Connection& con) { portal::clear_person_identity_review(con, candidate); }))
    return;
  // Shows the case without its decision, or takes it off the list if the filter asks for the
  // decision just removed.
  tab->table().reload_page();
}

}  // namespace quorvia::desktop
