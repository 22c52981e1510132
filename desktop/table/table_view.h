// The one table of the desktop: every tab that lists records shows them in a TableView, known
// by its table key and driven by its column descriptions. A view holds the rows of the page on
// screen, the page record (offset, page size, what the last page said) and the sort record; it
// loads a page as a job of the shell (parameters taken on the UI thread, the query on the job's
// own read-only connection, only the newest load of a table shown) and writes the paging line
// under its paging bar. Tabs give it their loader, a background per cell and a tooltip text per
// cell; the table itself never knows which query it shows.
//
// A load:
//   run(load, done) --query job--> rows --> set_payload: rows, page record, cells, paging line, tab count
//                              \--> failure: "Fehler <title>: <failure>"; rows and page record stay
//   done(true/false) runs once the newest load of the table has ended, for every load begun since.
//
// Column widths follow the page shown until the user sets them: every shown column starts at its
// defined width or at what its heading and its widest figure (number, date, percentage, short
// code) need in the table's font, whichever is more, and width left over in the viewport goes to
// the columns of running text (starting_column_widths). They are measured again for every page,
// every change of the viewport's width and of the shown columns; a dragged width or "fit" ends
// that until "reset".
//
// The heading row's context menu fits, hides and shows columns, switches wrapping, exports
// the page shown, copies the selected rows and resets the layout (table_menu.cpp). Nothing of
// the layout is saved: a new window starts with the starting widths, all columns, no wrapping.
#pragma once

#include <QColor>
#include <QString>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/table/table_layout.h"
#include "portal/common/progress.h"
#include "portal/read/paging.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;

namespace quorvia::desktop {

class ChoiceBox;
class JobContext;
class ShellServices;
class TableModel;
class TableTips;
class Tables;

// A column: field key of the row records, German heading, width in pixels.
struct ColumnDescription {
  std::string key;
  QString label;
  int width = 100;
};

struct PageRecord {
  std::int64_t offset = 0;  // the first row's index in the whole result
  std::int64_t limit = portal::DEFAULT_PAGE_LIMIT;  // the page size of the last load
  bool has_more = false;
  // What the last page said (nothing of it before the first load).
  std::int64_t count = 0;
  std::optional<std::int64_t> total_count{};
  bool total_known = false;
  bool has_previous = false;
  std::optional<std::int64_t> next_offset{};
  std::optional<std::int64_t> previous_offset{};
};

struct SortRecord {
  std::string key;
  std::string dir;  // "asc", else descending
  bool operator==(const SortRecord&) const = default;
};

// Columns whose cells are right-aligned (counts, amounts, rates); all others and every heading
// are left-aligned.
extern const std::set<std::string> RIGHT_ALIGNED_COLUMNS;
// The order every table starts with, by table key.
const std::map<std::string, SortRecord>& default_sorts();
// What a heading's tooltip says about its column.
QString heading_explanation(const std::string& column_key, const QString& label);

inline constexpr const char* PAGE_SIZE_CHOICES[] = {"100", "200", "500", "1000", "2000", "5000"};
// The page size a box text stands for: a decimal integer held to 1..5000, 200 when unreadable.
int current_limit(const QString& text);
// The line under the paging bar for a page record at page size `limit`.
QString paging_line(const PageRecord& page, int limit);

// A table's query: the read layer's list function with the job's connection, the parameters
// and a progress callback (most lists report none).
using TableQuery =
    std::function<portal::PageRows(portal::Connection&, const portal::QueryParams&, const portal::Progress&)>;
// A list function without progress reports, as a TableQuery.
TableQuery table_query(portal::PageRows (*query)(portal::Connection&, const portal::QueryParams&));

class TableView : public QTableView {
  Q_OBJECT

 public:
  using Completion = std::function<void(bool arrived)>;
  using Loader = std::function<void(Completion done)>;
  // A cell's background (an invalid colour: the table's own) and tooltip text (empty: none),
  // both from the row record and the column key.
  using Background = std::function<QColor(const portal::Record& row, const std::string& column_key)>;
  using CellTip = std::function<QString(const portal::Record& row, const std::string& column_key)>;
  // The open action of a double click with the left button, given the column under the pointer.
  using OpenAction = std::function<void(const std::string& column_key)>;
  // What Ctrl+C copies in a table that copies something else than its selected rows as text.
  using CopyAction = std::function<void()>;

  // More of a load than its page (a summary line, rows added or numbered), run on the job's
  // thread after the query, with the query's connection (it may open more of its own). It may
  // change the rows shown but not the counts of the page. What it returns (may be empty) runs
  // on the UI thread right after the page is shown; a failure of either fails the load.
  using AfterPage = std::function<std::function<void()>(JobContext& context, portal::Connection& con,
                                                        const portal::QueryParams& params, portal::PagePayload& page)>;

  // A page load: the parameters built on the UI thread and what runs them.
  struct Load {
    portal::QueryParams params;
    TableQuery query;
    std::int64_t default_limit = portal::DEFAULT_PAGE_LIMIT;
    QString error_title;       // "Fehler <title>: <failure>"
    std::string thread_name = "QuorviaTable";
    // A load the long-operation bar follows: its label, expected seconds and final message.
    std::optional<std::string> operation_label;
    double operation_seconds = 30.0;
    std::string operation_done = "Abgeschlossen.";
    AfterPage after_page = {};
  };

  // Registers itself with `tables`; shows the default order of its key from the start.
  TableView(Tables& tables, std::string key, std::vector<ColumnDescription> columns, QWidget* parent);
  ~TableView() override;

  const std::string& key() const { return key_; }
  const std::vector<ColumnDescription>& definitions() const { return columns_; }
  std::vector<std::string> column_keys() const;
  // The columns shown, in definition order.
  std::vector<ColumnDescription> visible_definitions() const;
  // The key of the column shown at x of the viewport (and of the heading row above it),
  // hidden columns skipped and moved ones where they now stand; empty where there is none.
  std::string column_key_at(int x) const;

  // The rows of the page on screen; the n-th row is item n.
  const std::vector<portal::Record>& rows() const;
  const PageRecord& page() const { return page_; }
  const SortRecord& sort() const { return sort_; }
  // Sets the order without loading (a view that chooses its order itself); headings follow.
  void set_sort(SortRecord sort);

  // The four paging texts a loader merges into its parameters: limit, offset, sort, dir.
  std::vector<std::pair<std::string, std::string>> page_params() const;
  void set_offset(std::int64_t offset) { page_.offset = std::max<std::int64_t>(0, offset); }

  // What reload_page runs: the tab's loader.
  void set_loader(Loader loader) { loader_ = std::move(loader); }
  void reload_page(Completion done = {});
  // "Suchen", Return in a text filter and the boxes that act at once: the first page.
  void reset_and_load(Completion done = {});
  // "Weiter" does nothing on the last page; "Zurück" on the first reloads it.
  void page_next();
  void page_prev();
  // A heading click: ascending, or descending when the column already sorts ascending; first page.
  void sort_by(const std::string& column_key);

  void run(Load load, Completion done = {});
  void set_payload(const portal::PagePayload& payload);
  void render_page_warning();
  void set_paging_line(QLabel* line) { paging_line_ = line; }

  // The row record of the first selected row; nothing without a selection.
  const portal::Record* row_for_selection() const;
  // The numbers of the selected rows of the page on screen, in the order they were selected
  // (a Ctrl+click on row 2 after a click on row 4 gives 4, then 2).
  std::vector<std::size_t> selected_row_numbers() const;
  // Changes one field of the n-th row of the page on screen (a document stored meanwhile).
  void set_row_field(std::size_t row, const std::string& key, const portal::Record& value);

  void set_background(Background background);
  void set_cell_tooltip(CellTip tip);
  const CellTip& cell_tooltip() const { return cell_tip_; }
  void set_open_action(OpenAction action) { open_action_ = std::move(action); }
  // Ctrl+C runs `action` instead of copy_tree_selection; the heading menu's copy stays the rows'.
  void set_copy_action(CopyAction action) { copy_action_ = std::move(action); }
  TableTips& tips() { return *tips_; }

  // The width the table's font draws a cell text in, and the part of a cell's width its margins
  // keep; a text is shown whole when it is no wider than the cell minus that part.
  TextWidth text_width() const;
  int cell_padding() const;
  // The width the heading of the column needs to show its label with a sort arrow.
  int heading_width(std::size_t column) const;
  // The shown columns as "fit" shares them out, with the width their figures need.
  std::vector<ColumnWidthRule> width_rules();
  // The widths measured from the page shown, the headings and the viewport, while the user has
  // not set widths of his own (see the top of this file).
  bool automatic_widths() const { return automatic_widths_; }
  void apply_starting_widths();

  // Wrapped cells (up to three lines, rows 58 px) or one line per cell (22 px).
  bool wrapping() const;
  void set_wrapping(bool on);
  // Shows the stored rows' cells anew (after a change of wrapping, widths or shown columns).
  void render_tree_values();
  void update_tree_sort_headings();

  // The heading menu (built anew for every right click on the heading row) and its commands.
  QMenu* build_tree_header_menu();
  void show_tree_header_menu(const QPoint& header_position);
  // Widths from distribute_column_widths for the visible columns, then wrapping on.
  void fit_tree_columns();
  // Wrapping as its switch now says (the menu's "Umbruch" flips the switch first).
  void apply_tree_wrap() { set_wrapping(wrapping()); }
  // Defined widths, every column shown, wrapping off.
  void reset_tree_layout();
  // A column's visibility switch; set_tree_column_visibility then shows the switched-on
  // columns, refusing to hide the last one.
  bool column_switch(const std::string& column_key) const;
  void set_column_switch(const std::string& column_key, bool on);
  void set_tree_column_visibility(const std::string& changed_key);
  // The rows of the page shown, visible columns only, in one of the eight formats (mode
  // "html", "text", "report", "csv", "json", "xml", "ods" or "xls"), after a save dialog.
  void export_tree_table(const std::string& mode);
  // The selected rows' shown texts, tab-separated under a line of headings, to the clipboard.
  void copy_tree_selection();
  // After the left button is released over the table or its headings: widths the user dragged
  // become the last known ones, and wrapped texts follow them once the window is idle.
  void on_tree_pointer_release();

 signals:
  // A page was shown (after set_payload).
  void page_shown();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // The viewport's resize events arrive here.
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void finish_loads(bool arrived);
  // Present widths of all defined columns (a hidden column keeps its last known width).
  std::vector<int> current_widths() const;
  // What each defined column's heading and figures need, and what its running text would take,
  // for the rows shown (measured once per page).
  struct ColumnNeeds {
    int whole = 0;
    int figures = 0;
    int text = 0;
  };
  const std::vector<ColumnNeeds>& column_needs();

  Tables& tables_;
  std::string key_;
  std::vector<ColumnDescription> columns_;
  TableModel* model_ = nullptr;
  TableTips* tips_ = nullptr;
  PageRecord page_;
  SortRecord sort_;
  QLabel* paging_line_ = nullptr;
  Loader loader_;
  CellTip cell_tip_;
  OpenAction open_action_;
  CopyAction copy_action_;
  std::vector<Completion> waiting_;  // completions of the loads begun since the last one ended
  std::vector<bool> column_switches_;  // per defined column: shown
  std::vector<int> last_widths_;       // per defined column: the widths last set or seen
  bool render_pending_ = false;
  bool automatic_widths_ = true;
  std::vector<ColumnNeeds> needs_;  // empty: to be measured
  int measured_viewport_ = -1;      // the viewport width the widths were last measured for
  bool widths_due_ = false;         // a measuring after changed fields is on its way
};

// The paging bar of a table: "Einträge je Seite" with the shared page-size box, "Zurück",
// "Weiter", "Suchen", and the paging line under them. A tab puts its own action buttons into
// the bar after "Suchen"; when the window is too narrow for all of them beside the paging
// controls, they move together into a row of their own under them, so no caption is cut.
class PagingBar : public QWidget {
 public:
  PagingBar(Tables& tables, TableView& table, QWidget* parent);
  void add_button(QPushButton* button);
  // A button at the left end of the bar, before "Einträge je Seite".
  void add_leading_button(QPushButton* button);
  ChoiceBox* page_size_box() const { return box_; }
  QLabel* line() const { return line_; }
  QPushButton* button(const QString& text) const;
  // The tab's buttons stand in their own row under the paging controls.
  bool buttons_wrapped() const { return wrapped_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place_buttons();
  void span_lower_rows(int columns);

  QGridLayout* grid_ = nullptr;
  QHBoxLayout* leading_ = nullptr;
  QWidget* second_row_ = nullptr;  // shown only while it holds the buttons
  std::vector<QPushButton*> buttons_;
  bool wrapped_ = false;
  int leading_buttons_ = 0;
  ChoiceBox* box_ = nullptr;
  QLabel* line_ = nullptr;
  int next_column_ = 5;
};

// The window's tables by key, and the page size they share: one value shown in every paging
// bar, read from the setting `limit` at start and saved when the user picks another.
class Tables : public QObject {
  Q_OBJECT

 public:
  explicit Tables(ShellServices& shell);
  ~Tables() override;

  ShellServices& shell() { return shell_; }
  TableView* table(const std::string& key) const;
  const std::map<std::string, TableView*>& all() const { return tables_; }

  // The text of the page-size boxes and the page size it stands for.
  const QString& page_size_text() const { return page_size_; }
  int current_limit() const;
  // The user picked a page size in the bar of `table`: stored in the setting `limit`, every
  // table back to its first page, `table` loads; the others keep their page until their next load.
  void change_limit(TableView& table, const QString& text);
  // Every table back to its first page.
  void reset_offsets();
  void reload_page(const std::string& key);

 signals:
  void page_size_changed(const QString& text);

 private:
  friend class TableView;
  void add(TableView* table);
  void remove(TableView* table);

  ShellServices& shell_;
  QString page_size_;
  std::map<std::string, TableView*> tables_;
};

}  // namespace quorvia::desktop
