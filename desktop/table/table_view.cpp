// The table view: its model (cell texts, alignment, backgrounds, headings with the sort arrow),
// paging and sorting, the load as a job, and the registry with the shared page size.
#include "desktop/table/table_view.h"

#include <QAbstractTableModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTimer>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/project.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/table/choice_box.h"
#include "desktop/table/table_layout.h"
#include "desktop/table/table_tips.h"
#include "desktop/table/wrapped_line.h"
#include "desktop/tabs/tab_list.h"
#include "portal/common/text.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace {

using ui::q;

constexpr int kRowHeight = 22;
constexpr int kWrappedRowHeight = 58;
constexpr int kMinimumColumnWidth = 45;
constexpr std::size_t kWrappedLines = 3;
constexpr std::size_t kMeasuredFigures = 48;

// field() returns references to this value, so it must live as long as the program does.
const nlohmann::ordered_json kNull;

// A row that is no JSON object and a key the row lacks both read as null, so callers need no check
// of their own. The reference points into the row and ends with it.
const nlohmann::ordered_json& field(const portal::Record& row, const std::string& key) {
  if (!row.is_object()) return kNull;
  auto it = row.find(key);
  return it == row.end() ? kNull : *it;
}

}  // namespace

// Looked up by column key for the cells only; headings stay left-aligned in headerData().
const std::set<std::string> RIGHT_ALIGNED_COLUMNS = {
    "rank",           "no_votes",          "yes_votes",           "similarity",
    "vote_total",     "fiscal_year",       "report_year",         "debt_service",
    "source_count",   "abstain_votes",     "net_borrowing",       "new_borrowing",
    "session_count",  "document_count",    "excluded_count",      "missing_checks",
    "attendance_rate", "missed_sessions",  "attendance_count",    "attendance_years",
    "credit_stock_end", "duration_minutes", "interest_expense",   "agenda_vote_index",
    "attended_sessions", "case_completeness", "cash_credit_limit", "expected_sessions",
    "operating_revenue", "credit_stock_start", "debt_service_ratio", "case_document_count",
    "principal_repayment", "eligible_attendance_count",
};

// Built from the tab list at the first call and kept after that. Tabs without a key are left out,
// and should a key occur twice, emplace keeps the first entry.
const std::map<std::string, SortRecord>& default_sorts() {
  static const std::map<std::string, SortRecord> sorts = [] {
    std::map<std::string, SortRecord> all;
    for (const TabEntry& tab : tab_list())
      if (!tab.key.empty()) all.emplace(tab.key, SortRecord{tab.sort_key, tab.sort_dir});
    return all;
  }();
  return sorts;
}

QString heading_explanation(const std::string& column_key, const QString& label) {
  static const std::map<std::string, const char*> explanations = {
      {"summary",
       "Kurze Zusammenfassung des erkannten Problems; der Hover in der Tabellenzelle zeigt den vollständigen "
       "Prüfhinweis."},
      {"severity", "Einordnung der Dringlichkeit: Fehler, Warnung oder Hinweis."},
      {"category", "Regelgruppe, durch die die mögliche logische Ungereimtheit erkannt wurde."},
      {"numbers_consistent",
       "Zeigt, ob erkannte Stimmenzahlen und anwesende Stimmberechtigte rechnerisch zusammenpassen."},
      {"attendance_comparison", "Vergleicht die Summe aus Ja, Nein und Enthaltungen mit der abgeleiteten Anwesenheit."},
      {"evidence_text", "Textausschnitt aus der Niederschrift, aus dem die Abstimmung gelesen wurde."},
      {"session_date", "Datum der Sitzung."},
      {"publication_date", "Gespeichertes Veröffentlichungsdatum der Sitzung oder des Dokuments."},
      {"document_title", "Titel des Dokuments, in dem das Problem erkannt wurde."},
      {"changed_at", "Zeitpunkt, zu dem die lokale Datenbank diese echte Änderung erfasst hat."},
      {"change_type", "Art der erkannten Änderung; reine erneute Sichtungen werden nicht aufgeführt."},
      {"object_type", "Betroffener Datentyp, beispielsweise Sitzung oder Dokument."},
      {"started_at", "Beginn des gespeicherten Abruf- oder Prüflaufs."},
      {"finished_at", "Ende des gespeicherten Abruf- oder Prüflaufs; leer bedeutet noch laufend."},
      {"duration", "Aus Beginn und Ende berechnete Laufzeit."},
      {"mode_label", "Verständliche Bezeichnung der ausgeführten Abrufart."},
      {"note", "Vom Lauf gespeicherte Ergebnis- oder Fehlerzusammenfassung."},
      {"detail", "Nähere Einordnung des erkannten Ereignisses."},
      {"evaluation_status", "Ergebnis der regelbasierten, lokal gespeicherten Fachprüfung."},
      {"evaluation_summary",
       "Verständliche Zusammenfassung der erkannten Entwicklung, Zahlen oder Satzungsstruktur."},
      {"evaluation_development",
       "Zeitliche Entwicklung der zusammengehörigen Dokumentfassungen und ihr zuletzt erkannter Stand."},
      {"evaluation_issues",
       "Konkrete Konsistenz-, Rechen- oder Zuordnungshinweise; leer bedeutet nicht automatisch rechtliche "
       "Vollständigkeit."},
      {"credit_stock_start", "Erkannter Kreditbestand zu Beginn des Haushalts- oder Wirtschaftsjahres."},
      {"new_borrowing", "Im ausgewerteten Jahr erkannte Neuaufnahme von Investitionskrediten."},
      {"principal_repayment", "Im ausgewerteten Jahr erkannte ordentliche Tilgung."},
      {"interest_expense", "Im ausgewerteten Jahr erkannte Kreditzinsen."},
      {"debt_service", "Summe aus erkannter Tilgung und erkannten Kreditzinsen."},
      {"operating_revenue", "Im Dokument erkannte ordentliche Erträge als Bezugsgröße für die Schuldendienstquote."},
      {"debt_service_ratio", "Anteil des Schuldendienstes an den ordentlichen Erträgen desselben Jahres."},
      {"net_borrowing", "Neuaufnahme abzüglich Tilgung; positive Werte erhöhen den Kreditbestand."},
      {"credit_stock_end", "Erkannter Kreditbestand zum Ende des Haushalts- oder Wirtschaftsjahres."},
      {"cash_credit_limit", "Genehmigte Obergrenze für Kassenkredite; sie ist nicht automatisch tatsächlich ausgeschöpft."},
      {"alerts",
       "Regelbasierte Hinweise auf starke Zinsanstiege, hohe Nettoneuverschuldung, hohe Schuldendienstquote oder "
       "nahe Laufzeitenden."},
      {"deadline_state", "Dringlichkeitsklasse aus Umsetzungsstatus und erkannter oder manuell gepflegter Frist."},
      {"deadline_remaining", "Verbleibende Zeit bis zur Frist beziehungsweise Zahl der Tage seit der Überschreitung."},
      {"implementation_due_date", "Erkannte oder manuell gespeicherte Frist im Format JJJJ-MM-TT."},
      {"implementation_due_source", "Kennzeichnet, ob die Frist automatisch aus dem Text oder manuell erfasst wurde."},
      {"implementation_status", "Automatisch abgeleiteter oder manuell gepflegter Stand der Beschlussumsetzung."},
      {"implementation_responsible", "Im Beschlusstext erkannte oder manuell eingetragene Zuständigkeit."},
  };
  auto it = explanations.find(column_key);
  if (it != explanations.end()) return QString::fromUtf8(it->second);
  // A column without an entry still gets a sentence, made from its label, so every heading has a
  // tip.
  return QString("%1: gespeicherter oder abgeleiteter Wert dieser Spalte.").arg(label);
}

// Turns whatever stands in the page size box into a usable limit. Text that yields no number gives
// the default; numbers are held between 1 and MAX_UI_LIMIT, so "0" and "-5" both give 1.
int current_limit(const QString& text) {
  const auto number = text::parse_int(text.toStdString());
  if (!number) return static_cast<int>(portal::DEFAULT_PAGE_LIMIT);
  return static_cast<int>(std::clamp<std::int64_t>(*number, 1, portal::MAX_UI_LIMIT));
}

// The offset counts from 0 and the line from 1: offset 50 with 50 rows reads "Einträge 51-100".
// The total is added only when it is known and larger than the page. The hint at further pages
// goes before the warning about large pages, so at most one of the two appears.
QString paging_line(const PageRecord& page, int limit) {
  QString line;
  if (page.count > 0) {
    line = QString("Einträge %1-%2")
               .arg(q(format_de_number(page.offset + 1)), q(format_de_number(page.offset + page.count)));
    if (page.total_known && page.total_count && *page.total_count > page.count)
      line += QString(" von %1 Einträgen").arg(q(format_de_number(*page.total_count)));
  } else {
    line = "Keine Einträge";
  }
  if (page.has_more)
    line += QString(" | Es werden nur %1 Einträge pro Seite angezeigt. Weitere Treffer sind über Weiter erreichbar.")
                .arg(q(format_de_number(limit)));
  else if (limit >= 2000)
    line += " | Warnung: 2.000 oder mehr Einträge je Seite können die Tabelle spürbar verlangsamen.";
  return line;
}

// Fits a query that reports no progress into the form run() calls; the progress function is simply
// dropped.
TableQuery table_query(portal::PageRows (*query)(portal::Connection&, const portal::QueryParams&)) {
  return [query](portal::Connection& con, const portal::QueryParams& params, const portal::Progress&) {
    return query(con, params);
  };
}

// The cells of the page on screen. Texts are made when a cell is drawn; while wrapping is on,
// a row's wrapped cells are kept until the rows, the widths or the wrapping change, since
// every cell of a row is padded to the row's line count.
class TableModel : public QAbstractTableModel {
 public:
  // The model keeps its own copy of the columns. Its column numbers are the header's logical
  // sections, so dragging or hiding a column in the view does not change which key a number stands
  // for.
  TableModel(TableView& view, const std::vector<ColumnDescription>& columns)
      : QAbstractTableModel(&view), view_(view), columns_(columns) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    const ColumnDescription& column = columns_[static_cast<std::size_t>(index.column())];
    switch (role) {
      case Qt::DisplayRole:
        // Without wrapping the text is made afresh at each request and nothing is cached.
        if (!wrapping_) return q(single_line_table_value(field(row, column.key)));
        return wrapped(index.row())[static_cast<std::size_t>(index.column())];
      case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(
            (RIGHT_ALIGNED_COLUMNS.count(column.key) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
      case Qt::BackgroundRole:
        if (background_) {
          const QColor colour = background_(row, column.key);
          // An invalid colour from the callback means no colour of its own, and the cell keeps the
          // view's normal background.
          if (colour.isValid()) return colour;
        }
        return {};
      default:
        return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
    const ColumnDescription& column = columns_[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole) {
      if (column.key != sort_.key) return column.label;
      // Any direction other than "asc" shows the down arrow.
      return column.label + (sort_.dir == "asc" ? " ↑" : " ↓");
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
  }

  // wrapped_ must always have as many entries as rows_, since wrapped() indexes it unchecked. Both
  // change between the begin and end of the reset, so the view never asks for a cell while they
  // differ. The reset also clears the selection.
  void set_rows(std::vector<portal::Record> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    wrapped_.assign(rows_.size(), {});
    endResetModel();
  }
  const std::vector<portal::Record>& rows() const { return rows_; }
  void set_field(std::size_t row, const std::string& key, const portal::Record& value) {
    if (row >= rows_.size() || !rows_[row].is_object()) return;
    rows_[row][key] = value;
    // The whole row is dropped from the cache and redrawn, not just the one cell: a longer text
    // can raise the line count all its cells are padded to, and the background callback may read
    // any field of the record. An unknown row number or a row that is no object is ignored.
    wrapped_[row].clear();
    if (!columns_.empty())
      emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), static_cast<int>(columns_.size()) - 1));
  }

  void set_background(TableView::Background background) {
    background_ = std::move(background);
    refresh();
  }
  bool wrapping() const { return wrapping_; }
  void set_wrapping(bool on) {
    wrapping_ = on;
    refresh();
  }
  void set_sort(const SortRecord& sort) {
    sort_ = sort;
    if (!columns_.empty()) emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(columns_.size()) - 1);
  }
  // Every cell anew: wrapped texts follow the present widths.
  void refresh() {
    wrapped_.assign(rows_.size(), {});
    if (!rows_.empty() && !columns_.empty())
      emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, static_cast<int>(columns_.size()) - 1));
  }

 private:
  // Builds the cells of one row on first use. An empty entry means "not built yet", which is why
  // set_rows(), set_field() and refresh() only have to clear entries to have the texts made again.
  const std::vector<QString>& wrapped(int row) const {
    auto& cells = wrapped_[static_cast<std::size_t>(row)];
    if (!cells.empty()) return cells;
    const auto& record = rows_[static_cast<std::size_t>(row)];
    std::vector<std::string> texts;
    // The line count starts at kWrappedLines, so rows with short texts are padded to that height
    // too; longer texts raise it for the whole row.
    std::size_t lines = kWrappedLines;
    const TextWidth measure = view_.text_width();
    const int padding = view_.cell_padding();
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      // A hidden section has size 0, which no text could be wrapped to, so the column's described
      // width is used instead.
      const int width = view_.horizontalHeader()->sectionSize(static_cast<int>(c));
      texts.push_back(
          wrap_table_value(field(record, columns_[c].key), width > 0 ? width : columns_[c].width, measure, padding));
      lines = std::max(lines, line_count(texts.back()));
    }
    // Cells are centred vertically, so equal line counts make all texts of a row begin at the same
    // height. Example: cells of 1, 4 and 2 lines get 3, 0 and 2 line breaks appended. lines is the
    // maximum over the row, so the unsigned subtraction cannot go below zero.
    for (auto& text : texts) cells.push_back(q(text + std::string(lines - line_count(text), '\n')));
    return cells;
  }

  TableView& view_;
  std::vector<ColumnDescription> columns_;
  std::vector<portal::Record> rows_;
  // Mutable because data() is const and fills this cache while the view draws.
  mutable std::vector<std::vector<QString>> wrapped_;
  TableView::Background background_;
  SortRecord sort_;
  bool wrapping_ = false;
};

// Sets up the model, the view's behaviour and the heading, then the tips, the starting sort and
// the registration in Tables. The model comes first because the header has no sections to size
// before it is set. The sort is chosen before the headings are updated, so the arrow is right from
// the start.
TableView::TableView(Tables& tables, std::string key, std::vector<ColumnDescription> columns, QWidget* parent)
    : QTableView(parent), tables_(tables), key_(std::move(key)), columns_(std::move(columns)) {
  setObjectName(q("table:" + key_));
  model_ = new TableModel(*this, columns_);
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  // Line breaks come from the model's wrapped texts; the view must not add its own, or the padded
  // line counts would no longer match.
  setWordWrap(false);
  setAlternatingRowColors(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The style's own minimum can be larger than the row height set next, so it is lowered first.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  QHeaderView* header = horizontalHeader();
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(kMinimumColumnWidth);
  header->setSectionResizeMode(QHeaderView::Interactive);
  for (std::size_t c = 0; c < columns_.size(); ++c)
    header->resizeSection(static_cast<int>(c), std::max(kMinimumColumnWidth, columns_[c].width));
  // The signal carries the logical section, which indexes columns_ correctly even after columns
  // have been moved.
  connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
    if (section >= 0 && section < static_cast<int>(columns_.size()))
      sort_by(columns_[static_cast<std::size_t>(section)].key);
  });
  // Wrapped texts follow dragged widths when the button is released (on_tree_pointer_release),
  // not at every step of the drag.
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& position) { show_tree_header_menu(position); });
  // The view filters its own two viewports here and the tips do so a few lines below. Qt calls the
  // filter installed last first, so the tips see each event before the table does.
  viewport()->installEventFilter(this);
  header->viewport()->installEventFilter(this);
  column_switches_.assign(columns_.size(), true);
  for (std::size_t c = 0; c < columns_.size(); ++c)
    last_widths_.push_back(header->sectionSize(static_cast<int>(c)));
  tips_ = new TableTips(*this);
  // A table whose key has no entry in the tab list keeps the sort record it was made with.
  if (auto it = default_sorts().find(key_); it != default_sorts().end()) sort_ = it->second;
  page_.limit = tables_.current_limit();
  tables_.add(this);
  update_tree_sort_headings();
  apply_starting_widths();
}

TableView::~TableView() {
  // The tips watch the table's viewports and ask the table about them: they go before the
  // table's own parts do, which would still send them events while half taken down.
  delete tips_;
  tips_ = nullptr;
  tables_.remove(this);
}

std::vector<std::string> TableView::column_keys() const {
  std::vector<std::string> keys;
  for (const auto& column : columns_) keys.push_back(column.key);
  return keys;
}

// The columns come in the order of their definition, not in the order the user has dragged them
// to.
std::vector<ColumnDescription> TableView::visible_definitions() const {
  std::vector<ColumnDescription> shown;
  for (std::size_t c = 0; c < columns_.size(); ++c)
    if (!isColumnHidden(static_cast<int>(c))) shown.push_back(columns_[c]);
  return shown;
}

// x is a position in the viewport. The header accounts for scrolling, moved and hidden columns,
// and gives -1 beyond the last column, which becomes an empty key.
std::string TableView::column_key_at(int x) const {
  const int section = horizontalHeader()->logicalIndexAt(x);
  if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
  return columns_[static_cast<std::size_t>(section)].key;
}

const std::vector<portal::Record>& TableView::rows() const { return model_->rows(); }

// Changes the order for the next load and the arrow at once; it does not load anything itself.
void TableView::set_sort(SortRecord sort) {
  sort_ = std::move(sort);
  update_tree_sort_headings();
}

std::vector<std::pair<std::string, std::string>> TableView::page_params() const {
  // The limit is read from the shared page size rather than from page_, which still describes the
  // page on screen. A changed page size thus takes effect with the next load of any table.
  return {{"limit", std::to_string(tables_.current_limit())},
          {"offset", std::to_string(page_.offset)},
          {"sort", sort_.key},
          {"dir", sort_.dir}};
}

void TableView::reload_page(Completion done) {
  if (!loader_) {
    // Without a loader nothing will ever arrive, so the caller is told so at once instead of being
    // left waiting.
    if (done) done(false);
    return;
  }
  loader_(std::move(done));
}

void TableView::reset_and_load(Completion done) {
  page_.offset = 0;
  reload_page(std::move(done));
}

void TableView::page_next() {
  if (!page_.has_more) return;
  // The offset reported with the last page is preferred; without one the page size is added, so
  // offset 100 and limit 50 give 150. The offset is set before the load because page_params()
  // reads it, and set_payload() then replaces it with the one the page came with.
  page_.offset = page_.next_offset.value_or(page_.offset + page_.limit);
  reload_page();
}

void TableView::page_prev() {
  // Held at 0 so that a short way back cannot go negative: offset 30 with limit 50 would give -20.
  page_.offset = std::max<std::int64_t>(0, page_.previous_offset.value_or(page_.offset - page_.limit));
  reload_page();
}

void TableView::sort_by(const std::string& column_key) {
  // A second click on a column sorted "asc" turns it to "desc"; every other click starts with
  // "asc". The direction has to be worked out before the key is overwritten, as it compares with
  // the old key.
  sort_.dir = (sort_.key == column_key && sort_.dir == "asc") ? "desc" : "asc";
  sort_.key = column_key;
  update_tree_sort_headings();
  // Row numbers of the old order mean nothing in the new one, so the table starts again at its
  // first page.
  page_.offset = 0;
  tables_.reload_page(key_);
}

// Loads one page as a job in three parts: work queries the database, shown puts the result on
// screen, failed reports an error. Completions gather in waiting_, and the next load that ends
// answers them all, so one that was started earlier is not lost when another load finishes first.
void TableView::run(Load load, Completion done) {
  if (done) waiting_.push_back(std::move(done));
  ShellServices& shell = tables_.shell();
  const Project project = shell.current_project();
  // Only a load with an operation label is shown as a running operation. For the others the token
  // is 0 and every use of it is skipped.
  const bool followed = load.operation_label.has_value();
  const int token = followed ? shell.begin_operation(*load.operation_label, load.operation_seconds) : 0;
  ShellServices* bar = &shell;  // outlives every job
  // What work hands to shown: the page, and optionally a function that after_page prepared and
  // that is to run once the page is on screen.
  struct Loaded {
    portal::PagePayload payload;
    std::function<void()> then;
  };
  // The work captures the query, its parameters and the shell, but not the view, so it does not
  // touch widgets or page_ while the query runs.
  auto work = [bar, query = std::move(load.query), params = std::move(load.params), limit = load.default_limit,
               after_page = std::move(load.after_page), followed, token](JobContext& context) {
    auto con = connect_readonly(context.project());
    auto stop = context.interrupt_on_cancel(*con);
    portal::Progress progress;
    if (followed)
      progress = [bar, &context, token](std::int64_t current, std::int64_t total, const std::string& message) {
        // The message is copied into the posted function because it runs later, when the query's
        // own string may be gone.
        context.post([bar, token, current, total, message] {
          bar->update_operation(token, static_cast<double>(current), static_cast<double>(total), message);
        });
      };
    portal::PageRows rows = query(*con, params, progress);
    Loaded loaded{portal::page_payload(rows, params, limit), {}};
    if (after_page) loaded.then = after_page(context, *con, params, loaded.payload);
    // Cancelling may interrupt the connection only while it is in use, so this link is released
    // before the result is returned and the connection closes.
    stop.reset();
    return loaded;
  };
  auto shown = [this, followed, token, done_text = load.operation_done, title = load.error_title](Loaded loaded) {
    set_payload(loaded.payload);
    // The follow-up runs after set_payload() and so finds the new rows in place. If it throws, the
    // rows stay on screen but the load counts as failed; the early return keeps the operation from
    // being finished as well and the completions from being called twice.
    if (loaded.then) {
      try {
        loaded.then();
      } catch (const std::exception& error) {
        if (followed) tables_.shell().fail_operation(token, failure_text(error));
        tables_.shell().show_error(title, q(failure_text(error)));
        finish_loads(false);
        return;
      }
    }
    if (followed) tables_.shell().finish_operation(token, done_text);
    finish_loads(true);
  };
  // The rows already on screen stay as they are; the error is shown and the waiting completions
  // get false.
  auto failed = [this, followed, token, title = load.error_title](std::exception_ptr failure) {
    const std::string text = failure_text(failure);
    if (followed) tables_.shell().fail_operation(token, text);
    tables_.shell().show_error(title, q(text));
    finish_loads(false);
  };
  shell.jobs().start(JobRequest{.name = load.thread_name, .key = "table:" + key_, .receiver = this}, project,
                     std::move(work), std::move(shown), std::move(failed));
}

void TableView::finish_loads(bool arrived) {
  // The list is taken out before any completion is called, because a completion may start another
  // load, and its entry must go into a fresh list rather than the one being walked. A moved-from
  // vector has no guaranteed content, hence the clear.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting)
    if (done) done(arrived);
}

// Takes over an arrived page. page_ and the rows are set first, since the widths, the paging line
// and the listeners of page_shown all read them; the signal comes last so that listeners find
// everything up to date.
void TableView::set_payload(const portal::PagePayload& payload) {
  page_.offset = payload.offset;
  page_.count = payload.count;
  page_.total_count = payload.total_count;
  page_.total_known = payload.total_known;
  page_.has_more = payload.has_more;
  page_.has_previous = payload.has_previous;
  page_.next_offset = payload.next_offset;
  page_.previous_offset = payload.previous_offset;
  page_.limit = tables_.current_limit();
  model_->set_rows(payload.rows);
  // The measured widths belong to the former rows and have to go before the columns are sized
  // again.
  needs_.clear();
  apply_starting_widths();
  render_page_warning();
  // With no known total the tab shows how many rows are certain up to here: offset 100 with 25
  // rows gives 125.
  const std::int64_t count = payload.total_known && payload.total_count
                                 ? *payload.total_count
                                 : payload.offset + static_cast<std::int64_t>(payload.rows.size());
  tables_.shell().tabs().update_tab_count(key_, count);
  emit page_shown();
}

void TableView::render_page_warning() {
  // A table has no paging line until a PagingBar hands it one.
  if (paging_line_) paging_line_->setText(paging_line(page_, tables_.current_limit()));
}

// Of several selected rows the topmost counts, found by comparison because selectedRows() promises
// no order. The pointer leads into the model's rows and is valid only until the next page is set;
// without a selection it is null.
const portal::Record* TableView::row_for_selection() const {
  if (!selectionModel()) return nullptr;
  int first = -1;
  for (const QModelIndex& index : selectionModel()->selectedRows())
    if (first < 0 || index.row() < first) first = index.row();
  const auto& shown = model_->rows();
  if (first < 0 || first >= static_cast<int>(shown.size())) return nullptr;
  return &shown[static_cast<std::size_t>(first)];
}

// The numbers come in the selection's order, which need not be top to bottom.
std::vector<std::size_t> TableView::selected_row_numbers() const {
  std::vector<std::size_t> selected;
  if (!selectionModel()) return selected;
  const std::size_t shown = model_->rows().size();
  for (const QModelIndex& index : selectionModel()->selectedRows())
    if (index.row() >= 0 && static_cast<std::size_t>(index.row()) < shown)
      selected.push_back(static_cast<std::size_t>(index.row()));
  return selected;
}

void TableView::set_row_field(std::size_t row, const std::string& key, const portal::Record& value) {
  model_->set_field(row, key, value);
  needs_.clear();
  // A choice often sets several fields of a row in a row: the page is measured once after them.
  if (widths_due_) return;
  widths_due_ = true;
  // The zero timer fires once the running code has returned to the event loop, so five fields set
  // together cause one measurement. Its context is the view, so it does not fire after the view is
  // gone. The flag is reset first, which lets later changes schedule again.
  QTimer::singleShot(0, this, [this] {
    widths_due_ = false;
    apply_starting_widths();
  });
}

// The font metrics are copied into the returned function, which therefore keeps measuring with the
// font of this moment. After a font change a new one must be fetched, as column_needs() and the
// model's wrapped() do at each run.
TextWidth TableView::text_width() const {
  return [metrics = QFontMetrics(font())](std::string_view text) {
    return metrics.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  };
}

// With a frame margin of 2 this gives 2 * (2 + 1) + 2 = 8 pixels.
int TableView::cell_padding() const {
  // The item views draw a cell's text inside a margin of the focus frame's width plus one on
  // either side; two pixels more keep rounding from cutting the last character.
  return 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 2;
}

// Every heading is measured with a sort arrow, whether it is sorted or not, so a click on it does
// not make the label too wide for its column.
int TableView::heading_width(std::size_t column) const {
  QHeaderView* header = horizontalHeader();
  QStyleOptionHeader option;
  option.initFrom(header);
  option.section = static_cast<int>(column);
  option.text = columns_[column].label + " ↓";
  // Measured in bold, as the heading row measures its own sections.
  QFont font = header->font();
  font.setBold(true);
  option.fontMetrics = QFontMetrics(font);
  return header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width() + 4;
}

// Measures for each column the widest figure, the longest text and what has to be visible in full.
// The result is kept until needs_ is cleared, which must happen whenever rows, a field or the font
// change; an empty list means "not measured".
const std::vector<TableView::ColumnNeeds>& TableView::column_needs() {
  if (!needs_.empty() || columns_.empty()) return needs_;
  const TextWidth measure = text_width();
  const int padding = cell_padding();
  const auto& shown = model_->rows();
  needs_.resize(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    ColumnNeeds& need = needs_[c];
    // Digits are as wide as each other in the usual fonts: the longer figure is the wider one,
    // give or take a few narrow characters, so only the longer ones are measured, and of those
    // no more than a few dozen different ones.
    std::size_t longest_figure = 0, longest_text = 0;
    std::string widest_text;
    std::set<std::string> measured;
    for (const portal::Record& row : shown) {
      const nlohmann::ordered_json& value = field(row, columns_[c].key);
      if (value.is_null()) continue;
      const std::string text = single_line_table_value(value);
      if (text.empty()) continue;
      const std::size_t length = text::char_length(text);
      const bool figure = value.is_number() || value.is_boolean() || (value.is_string() && figure_text(text, length));
      if (figure) {
        // Figures more than three characters shorter than the longest so far are skipped: with a
        // longest of 10, one of 6 characters is passed over and one of 7 still measured.
        if (length + 3 < longest_figure) continue;
        // A new longest figure is measured even when the limit of kMeasuredFigures is reached;
        // only those of equal or lesser length are limited and checked for repeats.
        if (length > longest_figure)
          longest_figure = length;
        else if (measured.size() >= kMeasuredFigures || !measured.insert(text).second)
          continue;
        need.figures = std::max(need.figures, measure(text) + padding);
      } else if (length > longest_text) {
        // Texts are compared by character count alone and only the longest is measured after the
        // loop, which costs one measurement per column instead of one per row.
        longest_text = length;
        widest_text = text;
      }
    }
    // Only the first 200 characters are measured, which bounds the cost of very long texts and the
    // width they can ask for.
    if (!widest_text.empty()) need.text = measure(text::char_prefix(widest_text, 200)) + padding;
    // The heading and the figures are what the column should show uncut; texts count separately in
    // need.text.
    need.whole = std::max(heading_width(c), need.figures);
  }
  return needs_;
}

// The rules cover the visible columns only, in definition order, so their positions do not match
// section numbers once a column is hidden.
std::vector<ColumnWidthRule> TableView::width_rules() {
  const auto& needs = column_needs();
  std::vector<ColumnWidthRule> rules;
  for (std::size_t c = 0; c < columns_.size(); ++c)
    if (!isColumnHidden(static_cast<int>(c)))
      rules.push_back({columns_[c].key, columns_[c].label.toStdString(), columns_[c].width,
                       c < needs.size() ? needs[c].figures : 0});
  return rules;
}

void TableView::apply_starting_widths() {
  // When automatic widths are off, the present widths are left alone, whatever arrives in the
  // table.
  if (!automatic_widths_ || columns_.empty()) return;
  const auto& needs = column_needs();
  std::vector<ColumnStart> starts;
  std::vector<int> sections;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (isColumnHidden(static_cast<int>(c))) continue;
    // starts and sections grow together, so widths[i] below belongs to sections[i] even with
    // hidden columns in between.
    starts.push_back({std::max(kMinimumColumnWidth, columns_[c].width), needs[c].whole, needs[c].text});
    sections.push_back(static_cast<int>(c));
  }
  // Remembered so that resizeEvent() measures again only when the viewport's width really differs
  // from the one used here.
  measured_viewport_ = viewport()->width();
  const std::vector<int> widths = starting_column_widths(starts, measured_viewport_);
  bool changed = false;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (horizontalHeader()->sectionSize(sections[i]) == widths[i]) continue;
    horizontalHeader()->resizeSection(sections[i], widths[i]);
    changed = true;
  }
  last_widths_ = current_widths();
  // Wrapped texts were broken for the old widths and have to be made again; if no width changed,
  // they still fit.
  if (changed && wrapping()) render_tree_values();
}

void TableView::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    // All measurements depend on font and style. The -1 matches no real viewport width, so a later
    // resize does not take the old result for current.
    needs_.clear();
    measured_viewport_ = -1;
    apply_starting_widths();
  }
}

void TableView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // A change in height alone needs no new widths.
  if (automatic_widths_ && viewport()->width() != measured_viewport_) apply_starting_widths();
}

void TableView::set_background(Background background) { model_->set_background(std::move(background)); }

void TableView::set_cell_tooltip(CellTip tip) { cell_tip_ = std::move(tip); }

bool TableView::wrapping() const { return model_->wrapping(); }

void TableView::set_wrapping(bool on) {
  // Every row gets the same fixed height for the mode; it does not follow the line count of the
  // row's texts.
  verticalHeader()->setDefaultSectionSize(on ? kWrappedRowHeight : kRowHeight);
  model_->set_wrapping(on);
}

void TableView::render_tree_values() { model_->refresh(); }

void TableView::update_tree_sort_headings() { model_->set_sort(sort_); }

void TableView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The normal handling runs first, so the row under the pointer is already selected when the
  // action is called. A double click beside the rows does nothing.
  QTableView::mouseDoubleClickEvent(event);
  if (event->button() != Qt::LeftButton || !open_action_) return;
  if (!indexAt(event->position().toPoint()).isValid()) return;
  open_action_(column_key_at(event->position().toPoint().x()));
}

// Row 0 of the grid holds the leading part in column 0, the page size box in column 1, three
// buttons in columns 2 to 4 and added buttons from column 5 on. Row 1 takes the added buttons when
// they do not fit, row 2 the paging line. Tables and table are captured by reference and must
// outlive the bar's controls.
PagingBar::PagingBar(Tables& tables, TableView& table, QWidget* parent) : QWidget(parent) {
  setObjectName(q("paging_bar:" + table.key()));
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(0, 0, 0, 0);
  leading_ = new QHBoxLayout;
  leading_->addWidget(new QLabel("Einträge je Seite", this));
  leading_->addStretch(1);
  grid_->addLayout(leading_, 0, 0);
  grid_->setColumnStretch(0, 1);
  std::vector<QString> choices;
  for (const char* choice : PAGE_SIZE_CHOICES) choices.emplace_back(choice);
  box_ = new ChoiceBox(this, choices, tables.page_size_text());
  box_->set_width_in_characters(6);
  grid_->addWidget(box_, 0, 1);
  // activated is sent only for a choice by the user. Setting the box from page_size_changed
  // therefore does not call change_limit() again, and the bars of all tables can follow one
  // another without a loop.
  connect(box_, &QComboBox::activated, this,
          [&tables, &table, this](int index) { tables.change_limit(table, box_->itemText(index)); });
  connect(&tables, &Tables::page_size_changed, box_, [this](const QString& text) { box_->set_value(text); });
  grid_->addWidget(ui::button(this, "Zurück", [&table] { table.page_prev(); }, "Die vorherige Ergebnisseite anzeigen."),
                   0, 2);
  grid_->addWidget(ui::button(this, "Weiter", [&table] { table.page_next(); }, "Die nächste Ergebnisseite anzeigen."),
                   0, 3);
  grid_->addWidget(ui::button(this, "Suchen", [&table] { table.reset_and_load(); },
                              "Die eingestellten Filter anwenden und ab dem ersten Treffer suchen."),
                   0, 4);
  line_ = new WrappedLine(this);
  line_->setObjectName(q("paging_line:" + table.key()));
  line_->setStyleSheet("QLabel { color: #a74035; }");
  line_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  second_row_ = new QWidget(this);
  auto* second = new QHBoxLayout(second_row_);
  second->setContentsMargins(0, 0, 0, 0);
  second->addStretch(1);
  second_row_->hide();
  grid_->addWidget(second_row_, 1, 0, 1, -1);
  grid_->addWidget(line_, 2, 0, 1, -1);
  table.set_paging_line(line_);
}

void PagingBar::add_leading_button(QPushButton* button) {
  button->setParent(this);
  // The counter moves on with each button, so they stand in the order they were added.
  leading_->insertWidget(leading_buttons_++, button);
}

void PagingBar::add_button(QPushButton* button) {
  button->setParent(this);
  buttons_.push_back(button);
  if (wrapped_)
    second_row_->layout()->addWidget(button);
  else
    grid_->addWidget(button, 0, next_column_);
  // Counted up even while the buttons stand in their own row, so that it still gives the right
  // span when they return to row 0.
  ++next_column_;
  span_lower_rows(wrapped_ ? 5 : next_column_);
  // A bar not shown yet has no width of its own; its first resize places the buttons.
  if (isVisible()) place_buttons();
}

// The buttons' own row and the paging line span the columns in use, so no empty column of the
// first row keeps width.
void PagingBar::span_lower_rows(int columns) {
  // A grid layout cannot change the span of a placed widget, so both are taken out and added
  // again.
  grid_->removeWidget(second_row_);
  grid_->addWidget(second_row_, 1, 0, 1, columns);
  grid_->removeWidget(line_);
  grid_->addWidget(line_, 2, 0, 1, columns);
}

void PagingBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_buttons();
}

// Decides between one row and two from size hints, not present widths. The sum is the same whether
// the buttons are wrapped or not, so the bar does not flip back and forth. Example: a leading part
// of 200, four controls of 80, two buttons of 100 and a spacing of 6 need 200 + 4 * 86 + 2 * 106 =
// 756 pixels; at 700 the buttons wrap.
void PagingBar::place_buttons() {
  if (buttons_.empty()) return;
  // What one row needs: every control of row 0 and every button at its natural width.
  const int spacing = std::max(0, grid_->horizontalSpacing());
  int needed = leading_->sizeHint().width();
  // Only the fixed controls are counted here. The added buttons are summed from buttons_, since
  // they may stand in either row.
  for (int column = 1; column < 5; ++column)
    if (QLayoutItem* item = grid_->itemAtPosition(0, column)) needed += spacing + item->sizeHint().width();
  for (QPushButton* button : buttons_) needed += spacing + button->sizeHint().width();
  const bool wrap = needed > contentsRect().width();
  if (wrap == wrapped_) return;
  wrapped_ = wrap;
  // Column 5 is the first one behind the fixed controls; going through buttons_ in order restores
  // the sequence they were added in.
  int column = 5;
  for (QPushButton* button : buttons_) {
    if (wrap) {
      grid_->removeWidget(button);
      second_row_->layout()->addWidget(button);
    } else {
      second_row_->layout()->removeWidget(button);
      grid_->addWidget(button, 0, column++);
    }
  }
  span_lower_rows(wrap ? 5 : next_column_);
  second_row_->setVisible(wrap);
}

QPushButton* PagingBar::button(const QString& text) const {
  // The search covers nested widgets too, so a button is also found while it stands in the second
  // row.
  for (QPushButton* push : findChildren<QPushButton*>())
    if (push->text() == text) return push;
  return nullptr;
}

Tables::Tables(ShellServices& shell) : shell_(shell), page_size_(QString::number(portal::DEFAULT_PAGE_LIMIT)) {
  // The stored page size as the box shows it: a text as it is, a number as its digits.
  const std::string stored = shell_.setting_json("limit");
  if (!stored.empty()) {
    // Parsed without exceptions: unreadable text gives a discarded value, which like null leaves
    // the default in place. The text is not checked for range here, since current_limit() does
    // that at each use.
    const auto value = nlohmann::json::parse(stored, nullptr, false);
    if (value.is_string())
      page_size_ = q(value.get<std::string>());
    else if (value.is_number_integer())
      page_size_ = QString::number(value.get<std::int64_t>());
    else if (!value.is_null() && !value.is_discarded())
      page_size_ = q(value.dump());
  }
}

Tables::~Tables() = default;

TableView* Tables::table(const std::string& key) const {
  auto it = tables_.find(key);
  return it == tables_.end() ? nullptr : it->second;
}

// The member hides the free function of the same name, hence the namespace in front.
int Tables::current_limit() const { return desktop::current_limit(page_size_); }

// The box's text is shared as it stands, while the setting stores the limit worked out from it:
// "0" is saved as 1. page_size_ is set first because the signal's receivers and current_limit()
// rely on it. A failed save is reported, but the new size still applies.
void Tables::change_limit(TableView& table, const QString& text) {
  page_size_ = text;
  emit page_size_changed(text);
  shell_.set_setting_json("limit", std::to_string(current_limit()));
  try {
    shell_.save_settings();
  } catch (const std::exception& error) {
    shell_.show_error("Einstellungen", q(failure_text(error)));
  }
  // Offsets made with the old page size no longer fall on page starts, so every table goes back to
  // 0. Only the given table loads now; the others keep their rows until their own next load.
  reset_offsets();
  table.reload_page();
}

void Tables::reset_offsets() {
  for (auto& [key, table] : tables_) table->set_offset(0);
}

void Tables::reload_page(const std::string& key) {
  if (TableView* found = table(key)) found->reload_page();
}

// The registry holds plain pointers and does not own the tables. A second table with the same key
// takes the first one's place.
void Tables::add(TableView* table) { tables_[table->key()] = table; }

void Tables::remove(TableView* table) {
  auto it = tables_.find(table->key());
  // The pointer is compared as well: if a new table has registered under the key before the old
  // one is destroyed, the new entry must stay.
  if (it != tables_.end() && it->second == table) tables_.erase(it);
}

}  // namespace quorvia::desktop
