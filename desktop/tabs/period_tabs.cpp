// Wahlperioden and Mandatshistorie: two tab descriptions on the tab family, the coverage line
// both show, the segment choice of Wahlperioden and its picture export. Loads run as jobs of
// the family; the coverage records come from the people tabs' cache, read on the load's own
// connection when the cache is empty. The export and the copy (Ctrl+C) draw on the UI thread.
#include "desktop/tabs/period_tabs.h"

#include <QByteArray>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "desktop/jobs.h"
#include "desktop/local_pages/session_pages.h"
#include "desktop/project.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/table/choice_box.h"
#include "desktop/table/wrapped_line.h"
#include "desktop/tabs/membership_timeline.h"
#include "desktop/tabs/people_tabs.h"
#include "desktop/tabs/tab_family.h"
#include "portal/common/text.h"
#include "portal/read/office_holders.h"
#include "portal/store/memberships.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using portal::Record;

using ui::q;

// Both coverage lines are made with this one width, so the same text takes the same room in either
// tab.
constexpr int kCoverageLineWidth = 1180;
// Stands in the segment box until a row is selected, both when the tab is built and again after
// each load.
constexpr const char* kChooseFirst = "Person auswählen";

// Both tabs build their filters from these three helpers, so keys and behaviour stay alike. The
// fetch button reads its period through the key "period" given here.
FilterDescription mandant_filter() { return option_filter("mandant", "Mandant", OptionKind::Mandant, Acts::SharedMandant); }
FilterDescription committee_filter() { return option_filter("committee", "Gremium", OptionKind::Committee, Acts::AtOnce); }
FilterDescription period_filter() { return option_filter("period", "Wahlperiode", OptionKind::Period, Acts::AtOnce); }

// Reads a yes/no field that may arrive as a boolean or as a number: true and 1 give true, 0 gives
// false. A missing key, null or text gives false, so "1" as a string does not count as set.
bool flag(const Record& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  return false;
}

// Turns empty text into "no value", because membership_period() takes its two dates as optionals.
std::optional<std::string> optional_text(const Record& record, const char* key) {
  std::string value = portal::record_text(record, key);
  if (value.empty()) return std::nullopt;
  return value;
}

// The result points into the given row, so it is valid only while that row lives and is not
// changed. A missing or non-array field gives null, which the callers treat as a row without
// segments.
const Record* segments_of(const Record& row) {
  auto it = row.find("segments");
  return it != row.end() && it->is_array() ? &*it : nullptr;
}

// The page becomes the parent and owns the line. The object name carries the table key, for
// example "coverage:election_periods".
QLabel* coverage_line(QWidget* page, const std::string& key) {
  auto* line = new WrappedLine(page, kCoverageLineWidth);
  line->setObjectName(q("coverage:" + key));
  return line;
}

// What a load of either tab adds: the coverage records (from the cache, else read on the
// load's connection) for the coverage line, and whatever `more` adds for the tab itself.
TableView::AfterPage with_coverage(TabFamily& family, QPointer<QLabel> line,
                                   std::function<std::function<void()>(const portal::PagePayload&)> more = {}) {
  // Cache and generation are captured here, before the job runs, so the job works on its own copy
  // and never touches the shared cache. The family is held by plain pointer and must outlive every
  // load, while the label is guarded by a QPointer.
  MembershipCoverage& coverage = membership_coverage(family);
  TabFamily* families = &family;
  return [families, line, more, cached = coverage.records(), generation = coverage.generation()](
             JobContext&, portal::Connection& con, const portal::QueryParams&,
             portal::PagePayload& page) -> std::function<void()> {
    // Stays empty when the cache had records. The closure below therefore stores only what this
    // load has read itself.
    std::optional<std::vector<CoverageRecord>> read;
    if (!cached) read = read_membership_coverage(con);
    const std::string text = historical_coverage_text(cached ? *cached : *read);
    std::function<void()> then = more ? more(page) : std::function<void()>();
    // Second half of the load: the job hands back this closure, which holds the finished text and
    // records by value and does all the work on the cache and the widgets. Nothing here may refer
    // to the connection or the page payload.
    return [families, line, read, generation, text, then] {
      if (read) membership_coverage(*families).store(generation, *read);
      if (line) line->setText(q(text));
      if (then) then();
    };
  };
}

// The state of "Wahlperioden" that outlives one load: its summary and segment choice.
class ElectionPeriodsTab : public QObject {
 public:
  // The page is the QObject parent, so this object is deleted together with it.
  ElectionPeriodsTab(TabFamily& family, QWidget* page) : QObject(page), family_(family) {}
  void build();

 private:
  void on_election_period_selection();
  void on_election_period_segment_selected(const QString& label);

  TabFamily& family_;
  // These three stay null until build() sets them. The selection handlers and the load's closing
  // step use them unchecked, so none of these may run before build() is done.
  Tab* tab_ = nullptr;
  QLabel* coverage_ = nullptr;
  ChoiceBox* segment_box_ = nullptr;
};

// Creates the tab first, then places the export button, the coverage line and the segment row on
// it, and connects the signals last, once every widget the handlers use exists.
void ElectionPeriodsTab::build() {
  ShellServices& shell = family_.shell();
  QPointer<ElectionPeriodsTab> self(this);
  // The table key must stay "election_periods": export and copy find the tab by it and do nothing
  // when the lookup fails.
  Tab& tab = family_.build_tab(TabDescription{
      .label = "Wahlperioden",
      .table_key = "election_periods",
      .error_title = "Wahlperioden",
      .filters = {text_filter("q", "Person oder Rolle"), mandant_filter(), committee_filter(), period_filter()},
      .columns = {{"person_name", "Person", 190},
                  {"mandant", "Mandant", 165},
                  {"committee", "Gremium", 210},
                  {"role", "Rolle", 180},
                  {"periods", "Wahlperiode", 110},
                  {"date_from", "Von", 85},
                  {"date_to", "Bis", 85},
                  {"segment_count", "Einträge", 65},
                  {"source_url", "Quelle", 210}},
      .query = table_query(portal::query_membership_timeline),
      .default_limit = portal::TIMELINE_PAGE_LIMIT,
      .summary_line = true,
      .open_action =
          [this, &shell](const std::string&) { open_selected_membership_history_local(shell, tab_->table()); },
      .copy_action = [this] { copy_election_periods(family_); },
      .after_page =
          [this, self] {
            // coverage_ is read when a load asks for this step, not when the description is built,
            // because the label is created only after build_tab() has returned.
            return with_coverage(family_, coverage_, [self](const portal::PagePayload& page) -> std::function<void()> {
              const std::string summary = election_period_summary(page.rows);
              // Only the finished summary text is carried over, not the page. The old segment
              // choices belong to rows that the load has replaced, so the box is emptied and
              // disabled until a row is selected again.
              return [self, summary] {
                // The page, and this object with it, may be gone by the time a load ends.
                if (!self) return;
                self->tab_->summary_line()->setText(q(summary));
                self->segment_box_->set_choices({});
                self->segment_box_->set_value(kChooseFirst);
                self->segment_box_->setEnabled(false);
              };
            });
          },
  });
  tab_ = &tab;
  QWidget* page = tab.page();
  QGridLayout* filters = tab.filter_row();
  filters->addWidget(ui::button(page, "Grafik exportieren", [this] { export_election_periods(family_); },
                                "Die angezeigte Wahlperioden-Zeitgrafik als Bild- oder Vektordatei speichern."),
                     1, filters->columnCount());
  coverage_ = coverage_line(page, "election_periods");
  tab.add_row_above_table(coverage_);
  auto* row = new QWidget(page);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel("Zeitraum / Mitgliedschaft", row));
  segment_box_ = new ChoiceBox(row, {}, kChooseFirst);
  segment_box_->setObjectName("election_period_segments");
  segment_box_->setEnabled(false);
  layout->addWidget(segment_box_, 1);
  tab.add_row_above_table(row);
  // activated fires only when the user picks an entry. The set_value() calls in this class
  // therefore never write a segment into a row by themselves.
  connect(segment_box_, &QComboBox::activated, this,
          [this](int index) { on_election_period_segment_selected(segment_box_->itemText(index)); });
  // The connection belongs to the table's present selection model; giving the view another model
  // would replace that one and silence the handler.
  connect(tab.table().selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { on_election_period_selection(); });
}

// Fills the box with one label per segment of the selected row. Without a selection or without
// segments it shows "Keine Mehrfacheinträge".
void ElectionPeriodsTab::on_election_period_selection() {
  std::vector<QString> labels;
  if (const Record* row = tab_->table().row_for_selection())
    if (const Record* segments = segments_of(*row))
      for (std::size_t i = 0; i < segments->size(); ++i)
        labels.push_back(q(election_period_segment_label((*segments)[i], i)));
  segment_box_->set_choices(labels);
  segment_box_->set_value(labels.empty() ? QString("Keine Mehrfacheinträge") : labels.front());
  // A single segment is shown but leaves nothing to choose, so the box opens only from two
  // segments on.
  segment_box_->setEnabled(labels.size() > 1);
}

// Writes the chosen segment's period, dates and source into the selected row's cells. The row's
// "segments" field is left alone, so the other segments can still be chosen and the exported
// picture, which is drawn from that field, does not change.
void ElectionPeriodsTab::on_election_period_segment_selected(const QString& label) {
  TableView& table = tab_->table();
  const Record* selected = table.row_for_selection();
  if (!selected) return;
  // Works because row_for_selection() points into rows(). The number has to be taken before the
  // first write, which goes by row number.
  const auto index = static_cast<std::size_t>(selected - table.rows().data());
  // A copy, since set_row_field() changes the table's own row while `segments` is still being
  // read.
  const Record row = *selected;
  const Record* segments = segments_of(row);
  if (!segments) return;
  for (std::size_t i = 0; i < segments->size(); ++i) {
    const Record& segment = (*segments)[i];
    // The box hands over only its text, so the segment is found by building each label again. The
    // label must come from the same function that filled the box.
    if (q(election_period_segment_label(segment, i)) != label) continue;
    std::string source = portal::record_text(segment, "source_url");
    if (source.empty()) source = portal::record_text(row, "source_url");
    table.set_row_field(index, "periods", portal::record_text(segment, "period"));
    table.set_row_field(index, "date_from", portal::record_text(segment, "date_from"));
    table.set_row_field(index, "date_to", portal::record_text(segment, "date_to"));
    table.set_row_field(index, "source_url", source);
    return;
  }
}

// The period is read at the click, not when the button is made, so the crawl follows the filter's
// current choice. The tab is captured by reference and must outlive the button.
void fetch_button_for(TabFamily& family, Tab& tab) {
  ShellServices& shell = family.shell();
  QGridLayout* filters = tab.filter_row();
  filters->addWidget(
      ui::button(tab.page(), "Historische Daten abrufen",
                 [&shell, &tab] { start_historical_membership_fetch(shell, tab.controls().value("period")); },
                 "Mandatsträgerseiten für die gewählte oder für alle Wahlperioden abrufen."),
      1, filters->columnCount());
}

}  // namespace

// Joins period, dates and origin with " | ". A missing period becomes the word "Wahlperiode" and
// empty dates are left out, so the label has two or three parts. The position does not enter the
// label.
std::string election_period_segment_label(const Record& segment, std::size_t) {
  std::vector<std::string> parts;
  std::string period = portal::record_text(segment, "period");
  parts.push_back(period.empty() ? std::string("Wahlperiode") : period);
  std::string dates = portal::membership_period(optional_text(segment, "date_from"), optional_text(segment, "date_to"));
  if (!dates.empty()) parts.push_back(std::move(dates));
  parts.emplace_back(flag(segment, "historical") ? "historisch belegt" : "aktueller Datenstand");
  return text::join(parts, " | ");
}

// Gives one timeline row per record in the same order, even for a record without segments. Dates
// and periods come from the segments alone, not from the row's own cells.
std::vector<TimelineRow> timeline_rows_of(const std::vector<Record>& rows) {
  std::vector<TimelineRow> timeline;
  for (const Record& row : rows) {
    TimelineRow out{portal::record_text(row, "person_name"), portal::record_text(row, "committee"),
                    portal::record_text(row, "role"), {}};
    if (const Record* segments = segments_of(row))
      for (const Record& segment : *segments)
        out.segments.push_back(TimelineSegment{portal::record_text(segment, "period"),
                                               portal::record_text(segment, "date_from"),
                                               portal::record_text(segment, "date_to"), flag(segment, "historical"),
                                               portal::record_text(segment, "source_url")});
    timeline.push_back(std::move(out));
  }
  return timeline;
}

// Counts rows and segments separately: two rows, one with three segments of which two are
// historical and one with none, give 2 memberships and 2 historical sections. Only the rows passed
// in count, not all matches in the database.
std::string election_period_summary(const std::vector<Record>& rows) {
  std::int64_t historical = 0;
  for (const Record& row : rows)
    if (const Record* segments = segments_of(row))
      for (const Record& segment : *segments)
        if (flag(segment, "historical")) ++historical;
  return format_de_number(static_cast<std::int64_t>(rows.size())) + " sichtbare Mitgliedschaften | " +
         format_de_number(historical) +
         " Abschnitte durch historische Wahlperiodenseiten belegt | Mehrfachzeiträume sind über die Auswahlliste "
         "erreichbar";
}

void build_election_periods_tab(TabFamily& family) {
  QWidget* page = family.shell().tabs().tab_page("Wahlperioden");
  // Without the page there is no tab to build. Otherwise the new object is owned by the page, so
  // no pointer to it is kept here.
  if (!page) return;
  (new ElectionPeriodsTab(family, page))->build();
}

void build_membership_history_tab(TabFamily& family) {
  ShellServices& shell = family.shell();
  QWidget* page = shell.tabs().tab_page("Mandatshistorie");
  if (!page) return;
  // Made before the description because after_page captures this pointer by value; it is put into
  // the layout only after the tab exists.
  QPointer<QLabel> line = coverage_line(page, "membership_history");
  FilterDescription source = choice_filter("source_kind", "Datenquelle",
                                    {"Alle", "Aktuelle Personenseite", "Historische Wahlperiodenseite"}, Acts::AtOnce);
  // Translates the shown choices into the values for the query. The left-hand texts must match the
  // choices above letter for letter.
  source.mapping = {{"Aktuelle Personenseite", "current"}, {"Historische Wahlperiodenseite", "historical"}};
  Tab& tab = family.build_tab(TabDescription{
      .label = "Mandatshistorie",
      .table_key = "membership_history",
      .error_title = "Mandatshistorie",
      .filters = {text_filter("q", "Person oder Rolle"), mandant_filter(), committee_filter(), period_filter(), source},
      .columns = {{"person_name", "Name", 165},
                  {"mandant", "Mandant", 125},
                  {"committee", "Gremium", 170},
                  {"collaboration_type", "Rolle", 130},
                  {"function", "Funktion", 135},
                  {"periods", "Wahlperioden", 115},
                  {"date_from", "Von", 82},
                  {"date_to", "Bis", 82},
                  {"source_label", "Datenquelle", 180}},
      .query = table_query(portal::query_membership_history),
      .open_action =
          [&family, &shell](const std::string&) {
            // Looked up by key at the time of the action, since the tab does not exist yet while
            // its description is being written.
            open_selected_membership_history_local(shell, family.tab("membership_history")->table());
          },
      .after_page = [&family, line] { return with_coverage(family, line); },
  });
  fetch_button_for(family, tab);
  tab.add_row_above_table(line);
}

void export_election_periods(TabFamily& family) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab("election_periods");
  if (!tab) return;
  // A copy, so the picture shows the rows as they were when the export began, even if the table
  // changes while the file dialog is open.
  const std::vector<Record> rows = tab->table().rows();
  if (rows.empty()) {
    shell.prompts().information(tab->page(), "Es sind keine sichtbaren Daten zum Export vorhanden.");
    return;
  }
  const fs::path folder = shell.current_project().root / "reports";
  std::error_code ignored;
  // A failure is ignored because the folder only serves as the suggested place, and the user may
  // pick another. A real write problem is reported by the export below.
  fs::create_directories(folder, ignored);
  const auto chosen = shell.prompts().save_file(tab->page(), "Wahlperioden-Grafik exportieren",
                                                q((folder / "wahlperioden.svg").string()),
                                                "SVG (*.svg);;PNG (*.png);;JPEG (*.jpg);;Bitmap (*.bmp)");
  // A cancelled dialog ends the export without a message and without a file.
  if (!chosen || chosen->isEmpty()) return;
  fs::path path = fs::path(chosen->toStdString());
  // A name typed without an ending gets the dialog's default one.
  if (path.extension().empty()) path += ".svg";
  try {
    export_timeline(path, timeline_rows_of(rows), timeline_periods());
  } catch (const std::exception& error) {
    shell.show_error("Grafikexport", q(failure_text(error)));
    return;
  }
  shell.set_status_text(q("Wahlperioden-Grafik gespeichert: " + path.string()));
}

// Draws the selected rows, or every row shown when none is selected, as SVG text and puts it on
// the clipboard.
void copy_election_periods(TabFamily& family) {
  ShellServices& shell = family.shell();
  Tab* tab = family.tab("election_periods");
  if (!tab) return;
  TableView& table = tab->table();
  const std::vector<Record>& shown = table.rows();
  // The picture keeps the table's order, whatever order the rows were picked in.
  std::vector<std::size_t> selected = table.selected_row_numbers();
  // Rows picked as 4, then 1 are drawn as 1, 4.
  std::sort(selected.begin(), selected.end());
  std::vector<Record> rows;
  if (selected.empty()) {
    rows = shown;
  } else {
    // The numbers index the table's current rows, so nothing may reload the table between reading
    // them and this loop.
    for (std::size_t row : selected) rows.push_back(shown[row]);
  }
  if (rows.empty()) {
    shell.set_status_text("Es sind keine sichtbaren Daten zum Kopieren vorhanden.");
    return;
  }
  std::string svg;
  try {
    // The picture is finished before the clipboard is touched, so a failure leaves the previous
    // clipboard content in place.
    svg = svg_text(timeline_rows_of(rows), timeline_periods());
  } catch (const std::exception& error) {
    shell.show_error("Grafik kopieren", q(failure_text(error)));
    return;
  }
  // As text for editors and chat windows, and as an SVG picture for programs that paste images.
  auto* data = new QMimeData;
  data->setText(q(svg));
  // QByteArray copies the bytes, so the data does not depend on the local string.
  data->setData("image/svg+xml", QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
  // The clipboard takes ownership of the data object, so it must not be deleted or used
  // afterwards.
  QGuiApplication::clipboard()->setMimeData(data);
  shell.set_status_text(q("Wahlperioden-Grafik mit " + format_de_number(static_cast<std::int64_t>(rows.size())) +
                          " Zeilen als SVG in die Zwischenablage kopiert."));
}

}  // namespace quorvia::desktop
