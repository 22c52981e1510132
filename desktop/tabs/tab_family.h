// What every tab with a table shares: its shape made from a declarative description (filter
// row, paging bar with the tab's buttons, table), the loader that turns the filters into query
// parameters, the option lists that come from the database (mandants, committees, election
// periods, organ types and roles, credit years, subject subtypes, rooms) and the one mandant
// choice all tabs share.
//
// A tab is described, not programmed: its filters (text fields and choice boxes, each with the
// parameter it becomes and whether it acts at once, at the next search or through the shared
// mandant), its columns, its query. build_tab lays it out on the tab's page, registers its
// loader with the tab bar and its option boxes with the family, which refills them.
//
// The shared mandant: a choice in any mandant box writes it; every write is saved as the
// setting `mandant_filter` and, 40 ms after the last one, applied to all tabs: committee and
// room lists refilled for it, every table back to its first page, counts and loaded marks
// cleared, the visible tab loaded again. The option queries run as one job on their own
// read-only connection; lists are set under a signal blocker, so only the user's own choices
// act.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/table/table_view.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QTimer;

namespace quorvia::desktop {

class ChoiceBox;
class ShellServices;
class TabFamily;

// The choice "Alle" as a filter that filters nothing: the empty text, or "all" where the
// query expects that word. Any other choice unchanged.
std::string selected_filter_value(const QString& choice);
std::string selected_all_value(const QString& choice);

// When a filter takes effect.
enum class Acts {
  OnReturn,       // a text field: Return loads from the first page
  AtOnce,         // a box: a choice loads from the first page
  NextSearch,     // a box: at the next "Suchen", Return, page change or reload
  SharedMandant,  // the mandant box: a choice is the shared mandant of all tabs
};

// Where a box's choices come from when they are not fixed.
enum class OptionKind { None, Mandant, Committee, Period, OrganType, Role, CreditYear, Subtype, Room };

struct FilterDescription {
  std::string name;  // the read layer's parameter and the control's name in the control set
  QString label;
  bool text_field = false;
  std::vector<QString> choices;  // a box's fixed choices, the default first
  OptionKind options = OptionKind::None;
  Acts acts = Acts::NextSearch;
  bool all_as_word = false;  // "Alle" reaches the query as "all" (else as the empty text)
  // Choices passed as another value; `otherwise` for every other choice, when set.
  std::vector<std::pair<QString, std::string>> mapping = {};
  std::optional<std::string> otherwise = {};
  int stretch = -1;         // -1: the tab's rule (the first text field twice the others)
  int width_chars = 0;      // a box this many characters wide, not stretching
  std::string category = {};  // a subtype box: its subject register
};

FilterDescription text_filter(std::string name, QString label);
FilterDescription choice_filter(std::string name, QString label, std::vector<QString> choices, Acts acts,
                         bool all_as_word = false);
FilterDescription option_filter(std::string name, QString label, OptionKind kind, Acts acts);

struct TabDescription {
  std::string label;      // the tab's label, which names its page
  std::string table_key;
  QString error_title;    // "Fehler <title>: <failure>"
  std::vector<FilterDescription> filters;
  std::vector<ColumnDescription> columns;
  TableQuery query;
  std::int64_t default_limit = portal::DEFAULT_PAGE_LIMIT;
  std::vector<std::pair<std::string, std::string>> fixed_params = {};
  bool equal_widths = false;  // every filter control as wide as the others
  bool summary_line = false;  // a line of figures between the paging bar and the table
  std::string thread_name = "QuorviaTable";
  // A load the long-operation bar follows (label, expected seconds, final message).
  std::optional<std::string> operation_label = {};
  double operation_seconds = 30.0;
  std::string operation_done = "Abgeschlossen.";
  // What the table shows beyond the cell texts, and the double click's action.
  TableView::Background background = {};
  TableView::CellTip cell_tooltip = {};
  TableView::OpenAction open_action = {};
  // Ctrl+C, when it copies something else than the selected rows as text.
  TableView::CopyAction copy_action = {};
  // More of every load than its page; made on the UI thread when a load starts, so it can take
  // what it needs of the tab at that moment (see TableView::AfterPage).
  std::function<TableView::AfterPage()> after_page = {};
};

// The filter controls of one tab by name. The mandant is the shared choice.
class ControlSet {
 public:
  QString value(const std::string& name) const;
  // Sets the control's shown value (the mandant: the shared choice, which then applies itself).
  void set_value(const std::string& name, const QString& value);
  QLineEdit* text_field(const std::string& name) const;
  ChoiceBox* box(const std::string& name) const;
  bool has(const std::string& name) const;

 private:
  friend class TabFamily;
  friend class Tab;
  struct Control {
    FilterDescription filter;
    QLineEdit* text = nullptr;
    ChoiceBox* box = nullptr;
  };
  const Control* find(const std::string& name) const;
  std::vector<Control> controls_;
  ShellServices* shell_ = nullptr;
};

class Tab {
 public:
  const TabDescription& description() const { return description_; }
  const std::string& key() const { return description_.table_key; }
  QWidget* page() const { return page_; }
  ControlSet& controls() { return controls_; }
  TableView& table() { return *table_; }
  PagingBar& paging_bar() { return *bar_; }
  // The filter row (labels in row 0, controls in row 1): a tab may add a control or a button
  // after its filters.
  QGridLayout* filter_row() const { return filter_row_; }
  // The page's grid: filters in row 0, the paging bar in row 1, the summary line (when the
  // tab has one) in row 2, then the table.
  QGridLayout* layout() const { return layout_; }
  QLabel* summary_line() const { return summary_line_; }
  // Puts `widget` in a row of its own just above the table (below the paging bar and the
  // summary line, and below rows added before).
  void add_row_above_table(QWidget* widget);

  // The load's parameters: the filters as the query reads them, the fixed ones, paging and
  // order, then whatever the hook adds.
  portal::QueryParams params() const;
  void set_params_hook(std::function<void(portal::QueryParams&)> hook) { params_hook_ = std::move(hook); }
  // The loader: one page as a job; `done` once the rows arrived (true) or the load failed.
  void load(TableView::Completion done = {});

 private:
  friend class TabFamily;
  TabDescription description_;
  QWidget* page_ = nullptr;
  QGridLayout* layout_ = nullptr;
  QGridLayout* filter_row_ = nullptr;
  ControlSet controls_;
  TableView* table_ = nullptr;
  PagingBar* bar_ = nullptr;
  QLabel* summary_line_ = nullptr;
  std::function<void(portal::QueryParams&)> params_hook_;
};

struct OptionLists;

class TabFamily : public QObject {
 public:
  explicit TabFamily(ShellServices& shell);
  ~TabFamily() override;

  ShellServices& shell() { return shell_; }
  Tables& tables() { return *tables_; }

  // Builds the tab on its page (found by the description's label) and registers its loader.
  Tab& build_tab(TabDescription description);
  Tab* tab(const std::string& table_key) const;

  // A box whose choices are an option list; build_tab registers the described ones.
  void register_option_box(Tab& tab, const std::string& name, OptionKind kind, std::string category = {});
  // Every option list anew (after a readiness check or a credit refresh); then the listeners
  // and the availability of the analysis tabs.
  void load_mandants();
  // Only the lists of `kinds` anew (a committee list after a scope change, the subtypes after
  // a subject refresh); a tab whose choice falls back to "Alle" loads from its first page.
  // `then` runs once the lists are in the boxes (a room list refilled before its tab reloads).
  void refill_options(std::set<OptionKind> kinds, std::function<void()> then = {});
  // Run after every full refill (the local document stock's status line).
  void add_refill_listener(std::function<void()> listener);

  // After every tab is built: writes of the shared mandant from now on apply to all tabs.
  void arm_shared_mandant();
  void schedule_global_mandant_change();
  void apply_global_mandant_change();
  bool mandant_change_pending() const;
  // An option job is under way (its lists not applied yet).
  bool options_pending() const { return !pending_kinds_.empty(); }

 private:
  struct OptionBox {
    Tab* tab;
    std::string name;
    OptionKind kind;
    std::string category;
  };
  void start_refill(std::set<OptionKind> kinds, bool mandant_change);
  void apply_refill(const OptionLists& lists);

  ShellServices& shell_;
  std::unique_ptr<Tables> tables_;
  std::vector<std::unique_ptr<Tab>> tabs_;
  std::vector<OptionBox> option_boxes_;
  std::vector<std::function<void()>> refill_listeners_;
  QTimer* mandant_reload_job_ = nullptr;
  // What the option job under way will apply: the lists asked for since the last one was
  // applied, and whether a shared mandant change waits for them.
  std::set<OptionKind> pending_kinds_;
  bool pending_change_ = false;
  std::vector<std::function<void()>> pending_then_;
};

}  // namespace quorvia::desktop
