// Tab shape, loader parameters, option lists and the shared mandant.
#include "desktop/tabs/tab_family.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/project.h"
#include "desktop/shared_mandant.h"
#include "desktop/shell_services.h"
#include "desktop/tab_bar.h"
#include "desktop/table/choice_box.h"
#include "desktop/table/wrapped_line.h"
#include "portal/read/attendance_quality.h"
#include "portal/read/forwarders.h"
#include "portal/read/sessions.h"
#include "portal/store/election_periods.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace {

using ui::q;

// Mandant changes that follow each other within this time lead to one reload.
constexpr int kMandantDelayMs = 40;

bool contains(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// "Alle" followed by the listed values.
std::vector<QString> with_all(const std::vector<std::string>& values) {
  std::vector<QString> choices{ALL_OPTION};
  for (const auto& value : values) choices.push_back(q(value));
  return choices;
}

// The periods come from a table built into the program, so this list needs no database and is
// there even when every query fails.
std::vector<std::string> period_labels() {
  std::vector<std::string> labels;
  for (const auto& period : portal::ELECTION_PERIODS) labels.emplace_back(period.label);
  return labels;
}

}  // namespace

// What one option job read. A list whose query failed is empty (its boxes offer "Alle" alone).
struct OptionLists {
  // The kinds this result answers for. An empty list means "offer only Alle" if its kind is in
  // here, and "leave the boxes alone" if it is not.
  std::set<OptionKind> kinds;
  // True when a change of the shared mandant caused the read; apply_refill then starts all tabs
  // over instead of only updating boxes.
  bool mandant_change = false;
  std::vector<std::string> mandants, committees, organ_types, roles, credit_years;
  std::map<std::string, std::vector<std::string>> subtypes;  // by subject register
  // Matched to the boxes by position alone, so a scope whose query fails still needs an entry.
  std::vector<std::vector<std::string>> rooms;                // per room box, in registration order
};

namespace {

// The committee and period chosen beside one room box; empty stands for "Alle".
struct RoomScope {
  std::string committee, period;
};

// A copy of what the worker has to know, taken on the UI thread, so that the job never reads a
// widget.
struct OptionRequest {
  std::set<OptionKind> kinds;
  bool mandant_change = false;
  std::string mandant;  // the shared choice, empty for "Alle"
  std::vector<std::string> categories;
  std::vector<RoomScope> rooms;
};

// On the job's thread, one read-only connection for all lists. A failing query leaves its list
// empty and the others go on; without a connection every list is empty.
OptionLists read_option_lists(JobContext& context, const OptionRequest& request) {
  OptionLists lists;
  lists.kinds = request.kinds;
  lists.mandant_change = request.mandant_change;
  const auto wants = [&request](OptionKind kind) { return request.kinds.count(kind) > 0; };
  std::unique_ptr<portal::Connection> con;
  try {
    con = connect_readonly(context.project());
  } catch (const std::exception&) {
    // One empty list per room box keeps the positions intact; the other lists are empty already.
    lists.rooms.resize(request.rooms.size());
    return lists;
  }
  auto stop = context.interrupt_on_cancel(*con);
  std::string mandant = request.mandant;
  if (wants(OptionKind::Mandant)) {
    try {
      for (const auto& row : portal::query_mandants(*con)) {
        std::string name = portal::record_text(row, "mandant");
        if (!name.empty()) lists.mandants.push_back(std::move(name));
      }
    } catch (const std::exception&) {
      lists.mandants.clear();
    }
    // A mandant that is gone becomes "Alle" before the committee lists are read for it.
    if (!contains(lists.mandants, mandant)) mandant.clear();
  }
  if (wants(OptionKind::Committee)) {
    try {
      lists.committees = portal::query_committee_options(*con, mandant);
    } catch (const std::exception&) {
      lists.committees.clear();
    }
  }
  if (wants(OptionKind::OrganType) || wants(OptionKind::Role)) {
    try {
      // One query yields both lists, so asking for either kind reads both, and a failure clears
      // both.
      std::tie(lists.organ_types, lists.roles) = portal::query_attendance_role_options(*con);
    } catch (const std::exception&) {
      lists.organ_types.clear();
      lists.roles.clear();
    }
  }
  if (wants(OptionKind::CreditYear)) {
    try {
      for (std::int64_t year : portal::query_credit_year_options(*con)) lists.credit_years.push_back(std::to_string(year));
    } catch (const std::exception&) {
      lists.credit_years.clear();
    }
  }
  if (wants(OptionKind::Subtype)) {
    try {
      for (const auto& category : request.categories)
        lists.subtypes[category] = portal::query_subject_document_subtypes(*con, category);
    } catch (const std::exception&) {
      // A failure in one register discards the registers read before it as well, so no half-filled
      // set reaches the boxes.
      lists.subtypes.clear();
    }
  }
  if (wants(OptionKind::Room)) {
    for (const auto& scope : request.rooms) {
      // The room list follows the committee as its own list leaves it.
      std::string committee = scope.committee;
      // If mandant A had a committee "Bau" and the new mandant has none, apply_refill will set
      // that committee box to "Alle". Reading the rooms for "Bau" would then not fit what the box
      // shows.
      if (wants(OptionKind::Committee) && !contains(lists.committees, committee)) committee.clear();
      try {
        lists.rooms.push_back(portal::query_room_options(*con, mandant, committee, scope.period));
      } catch (const std::exception&) {
        // Holds the failed box's place; without it every later room box would get its neighbour's
        // list.
        lists.rooms.emplace_back();
      }
    }
  }
  return lists;
}

}  // namespace

// For queries that take an empty text as "no restriction"; selected_all_value serves those that
// expect the word "all" instead.
std::string selected_filter_value(const QString& choice) {
  return choice == ALL_OPTION ? std::string() : choice.toStdString();
}

std::string selected_all_value(const QString& choice) {
  return choice == ALL_OPTION ? std::string("all") : choice.toStdString();
}

// Text fields act on Return rather than on each key, so typing does not start a query per letter.
FilterDescription text_filter(std::string name, QString label) {
  FilterDescription filter;
  filter.name = std::move(name);
  filter.label = std::move(label);
  filter.text_field = true;
  filter.acts = Acts::OnReturn;
  return filter;
}

// For a fixed list of choices. The first one is what the box shows at the start, so the order of
// `choices` sets the tab's initial filter.
FilterDescription choice_filter(std::string name, QString label, std::vector<QString> choices, Acts acts, bool all_as_word) {
  FilterDescription filter;
  filter.name = std::move(name);
  filter.label = std::move(label);
  filter.choices = std::move(choices);
  filter.acts = acts;
  filter.all_as_word = all_as_word;
  return filter;
}

FilterDescription option_filter(std::string name, QString label, OptionKind kind, Acts acts) {
  FilterDescription filter;
  filter.name = std::move(name);
  filter.label = std::move(label);
  filter.options = kind;
  // A mandant filter is made shared whatever the caller passes, because its value is read from the
  // shared choice and not from its box.
  filter.acts = kind == OptionKind::Mandant ? Acts::SharedMandant : acts;
  return filter;
}

// Returns a pointer into the vector of controls, valid only until another control is added.
// Filters per tab are few, so a linear search does.
const ControlSet::Control* ControlSet::find(const std::string& name) const {
  for (const auto& control : controls_)
    if (control.filter.name == name) return &control;
  return nullptr;
}

QString ControlSet::value(const std::string& name) const {
  const Control* control = find(name);
  if (!control) return {};
  // The shared choice is the source here, so the value is right even while the box's own list is
  // still being refilled.
  if (control->filter.options == OptionKind::Mandant) return q(shell_->shared_mandant().value());
  if (control->text) return control->text->text();
  return control->box ? control->box->value() : QString();
}

void ControlSet::set_value(const std::string& name, const QString& value) {
  const Control* control = find(name);
  if (!control) return;
  if (control->filter.options == OptionKind::Mandant)
    shell_->shared_mandant().set(value.toStdString());
  else if (control->text)
    control->text->setText(value);
  else if (control->box)
    control->box->set_value(value);
}

QLineEdit* ControlSet::text_field(const std::string& name) const {
  const Control* control = find(name);
  return control ? control->text : nullptr;
}

ChoiceBox* ControlSet::box(const std::string& name) const {
  const Control* control = find(name);
  return control ? control->box : nullptr;
}

bool ControlSet::has(const std::string& name) const { return find(name) != nullptr; }

// Turns the current controls into query parameters. A text goes in as typed; for a box the mapping
// comes first, then `otherwise`, then the general rule for "Alle". With the mapping "Entfernt" to
// "deleted" and `otherwise` "all", choosing "Entfernt" gives "deleted" and "Alle" gives "all".
portal::QueryParams Tab::params() const {
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& control : controls_.controls_) {
    const FilterDescription& filter = control.filter;
    const QString chosen = controls_.value(filter.name);
    std::string value;
    if (filter.text_field) {
      value = chosen.toStdString();
    } else {
      auto mapped = std::find_if(filter.mapping.begin(), filter.mapping.end(),
                                 [&chosen](const auto& entry) { return entry.first == chosen; });
      if (mapped != filter.mapping.end())
        value = mapped->second;
      else if (filter.otherwise)
        value = *filter.otherwise;
      else
        value = filter.all_as_word ? selected_all_value(chosen) : selected_filter_value(chosen);
    }
    values.emplace_back(filter.name, std::move(value));
  }
  // Fixed and paging values follow the filters, and the hook comes last, so it sees the finished
  // parameters and can still alter them.
  for (const auto& fixed : description_.fixed_params) values.push_back(fixed);
  for (auto& paging : table_->page_params()) values.push_back(std::move(paging));
  portal::QueryParams params = portal::make_params(values);
  if (params_hook_) params_hook_(params);
  return params;
}

// Reads the filters at the moment of the call and hands the table a complete job. A choice changed
// afterwards takes effect only with the next load.
void Tab::load(TableView::Completion done) {
  TableView::Load load;
  load.params = params();
  load.query = description_.query;
  load.default_limit = description_.default_limit;
  load.error_title = description_.error_title;
  load.thread_name = description_.thread_name;
  load.operation_label = description_.operation_label;
  load.operation_seconds = description_.operation_seconds;
  load.operation_done = description_.operation_done;
  // The factory is called anew for each load, so every load gets its own follow-up step.
  if (description_.after_page) load.after_page = description_.after_page();
  table_->run(std::move(load), std::move(done));
}

// Moves the table down one row and gives its old place to `widget`: a table in row 2 goes to row
// 3, and the stretch moves with it so that the table alone still takes the spare height. This
// relies on nothing standing below the table, and calling it again puts the next widget directly
// above the table.
void Tab::add_row_above_table(QWidget* widget) {
  int row = 0, column = 0, rows = 0, columns = 0;
  layout_->getItemPosition(layout_->indexOf(table_), &row, &column, &rows, &columns);
  layout_->removeWidget(table_);
  layout_->setRowStretch(row, 0);
  layout_->addWidget(widget, row, 0);
  layout_->addWidget(table_, row + 1, 0);
  layout_->setRowStretch(row + 1, 1);
}

TabFamily::TabFamily(ShellServices& shell) : shell_(shell), tables_(std::make_unique<Tables>(shell)) {
  mandant_reload_job_ = new QTimer(this);
  mandant_reload_job_->setSingleShot(true);
  // Starting a running single-shot timer begins its interval afresh, and that is what merges quick
  // changes into one.
  mandant_reload_job_->setInterval(kMandantDelayMs);
  connect(mandant_reload_job_, &QTimer::timeout, this, [this] { apply_global_mandant_change(); });
}

TabFamily::~TabFamily() = default;

// Builds the page from top to bottom as filters, paging bar, an optional summary line and the
// table, then wires the loaders and registers the option boxes. The description is moved into the
// Tab first, and everything after that reads it from there. The option boxes offer only "Alle"
// until a refill has run.
Tab& TabFamily::build_tab(TabDescription description) {
  QWidget* page = shell_.tabs().tab_page(description.label);
  // Thrown before anything is created, so a label without a page leaves the family unchanged.
  if (!page) throw std::logic_error("Register ohne Seite: " + description.label);
  // The Tab lives on the heap because callbacks below keep its plain pointer; growth of the vector
  // that owns it later does not move it.
  auto owned = std::make_unique<Tab>();
  Tab* tab = owned.get();
  tab->description_ = std::move(description);
  tab->page_ = page;
  tab->controls_.shell_ = &shell_;
  const TabDescription& described = tab->description_;

  tab->layout_ = new QGridLayout(page);
  tab->layout_->setContentsMargins(8, 8, 8, 8);
  auto* filters = new QWidget(page);
  filters->setObjectName(q("filters:" + described.table_key));
  tab->filter_row_ = new QGridLayout(filters);
  tab->filter_row_->setContentsMargins(0, 0, 0, 0);
  SharedMandant& shared = shell_.shared_mandant();
  bool first_text = true;
  int column = 0;
  for (const FilterDescription& filter : described.filters) {
    tab->filter_row_->addWidget(new QLabel(filter.label, filters), 0, column);
    int stretch = 1;
    if (filter.stretch >= 0)
      stretch = filter.stretch;
    else if (!described.equal_widths && filter.text_field && first_text)
      stretch = 2;
    if (filter.text_field) first_text = false;
    ControlSet::Control control{filter};
    QWidget* widget = nullptr;
    if (filter.text_field) {
      auto* edit = new QLineEdit(filters);
      connect(edit, &QLineEdit::returnPressed, edit, [tab] { tab->table().reset_and_load(); });
      control.text = edit;
      widget = edit;
    } else {
      const bool listed = filter.options != OptionKind::None;
      // A box filled from the database starts with "Alle" alone; its other entries arrive with the
      // first refill.
      const std::vector<QString> choices = listed ? std::vector<QString>{ALL_OPTION} : filter.choices;
      QString value = choices.empty() ? QString() : choices.front();
      // The box takes the shared value before its list contains it, so a saved mandant is already
      // in effect for a load that starts before the refill.
      if (filter.options == OptionKind::Mandant) value = q(shared.value());
      auto* box = new ChoiceBox(filters, choices, value);
      if (filter.width_chars > 0) {
        box->set_width_in_characters(filter.width_chars);
        // A box with a width in characters must not grow with the window, so it overrides the
        // stretch chosen above.
        stretch = 0;
      }
      if (filter.acts == Acts::AtOnce)
        connect(box, &QComboBox::activated, box, [tab] { tab->table().reset_and_load(); });
      if (filter.acts == Acts::SharedMandant) {
        connect(box, &QComboBox::activated, box,
                [this, box](int index) { shell_.shared_mandant().set(box->itemText(index).toStdString()); });
        // Every mandant box shows the one shared choice.
        connect(&shared, &SharedMandant::changed, box, [box](const QString& value) { box->set_value(value); });
      }
      control.box = box;
      widget = box;
    }
    // Set to the filter's name for text fields and boxes alike, so a control can be found by the
    // same key that its query parameter has.
    widget->setObjectName(q(filter.name));
    tab->filter_row_->addWidget(widget, 1, column);
    tab->filter_row_->setColumnStretch(column, stretch);
    tab->controls_.controls_.push_back(control);
    ++column;
  }
  tab->layout_->addWidget(filters, 0, 0);

  tab->table_ = new TableView(*tables_, described.table_key, described.columns, page);
  if (described.background) tab->table_->set_background(described.background);
  if (described.cell_tooltip) tab->table_->set_cell_tooltip(described.cell_tooltip);
  if (described.open_action) tab->table_->set_open_action(described.open_action);
  if (described.copy_action) tab->table_->set_copy_action(described.copy_action);
  tab->bar_ = new PagingBar(*tables_, *tab->table_, page);
  tab->layout_->addWidget(tab->bar_, 1, 0);
  int table_row = 2;
  if (described.summary_line) {
    tab->summary_line_ = new WrappedLine(page);
    tab->summary_line_->setObjectName(q("summary:" + described.table_key));
    tab->layout_->addWidget(tab->summary_line_, table_row++, 0);
  }
  tab->layout_->addWidget(tab->table_, table_row, 0);
  tab->layout_->setRowStretch(table_row, 1);
  tab->layout_->setColumnStretch(0, 1);
  // Default loaders for the table's own reloads and for the tab bar. A caller with steps to take
  // before loading sets its own after build_tab returns.
  tab->table_->set_loader([tab](TableView::Completion done) { tab->load(std::move(done)); });
  shell_.tabs().register_tab_loader(described.table_key, [tab](TabBar::TabLoaded loaded) { tab->load(std::move(loaded)); });

  tabs_.push_back(std::move(owned));
  // Registered in filter order once the tab is complete. For room boxes the order of registration
  // also fixes which list belongs to which box.
  for (const FilterDescription& filter : described.filters)
    if (filter.options != OptionKind::None) register_option_box(*tab, filter.name, filter.options, filter.category);
  return *tab;
}

Tab* TabFamily::tab(const std::string& table_key) const {
  for (const auto& tab : tabs_)
    if (tab->key() == table_key) return tab.get();
  return nullptr;
}

void TabFamily::register_option_box(Tab& tab, const std::string& name, OptionKind kind, std::string category) {
  option_boxes_.push_back(OptionBox{&tab, name, kind, std::move(category)});
}

// Listeners run only after a refill that included the mandants, once every box has its new list.
void TabFamily::add_refill_listener(std::function<void()> listener) { refill_listeners_.push_back(std::move(listener)); }

// Asks for every kind at once, as a plain refill: the boxes are updated, but the tabs are not all
// started over.
void TabFamily::load_mandants() {
  start_refill({OptionKind::Mandant, OptionKind::Committee, OptionKind::Period, OptionKind::OrganType, OptionKind::Role,
                OptionKind::CreditYear, OptionKind::Subtype, OptionKind::Room},
               false);
}

// `then` runs after the lists have been applied, and also after a job that failed, so a caller
// must not take it as proof that new lists arrived.
void TabFamily::refill_options(std::set<OptionKind> kinds, std::function<void()> then) {
  if (then) pending_then_.push_back(std::move(then));
  start_refill(std::move(kinds), false);
}

void TabFamily::start_refill(std::set<OptionKind> kinds, bool mandant_change) {
  // A job under way is replaced by this one, which then also brings what that one was for.
  pending_kinds_.insert(kinds.begin(), kinds.end());
  pending_change_ = pending_change_ || mandant_change;
  OptionRequest request;
  request.kinds = pending_kinds_;
  request.mandant_change = pending_change_;
  request.mandant = selected_filter_value(q(shell_.shared_mandant().value()));
  for (const OptionBox& entry : option_boxes_) {
    // Each register is queried once, however many boxes show its subtypes.
    if (entry.kind == OptionKind::Subtype && !contains(request.categories, entry.category))
      request.categories.push_back(entry.category);
    if (entry.kind == OptionKind::Room) {
      const ControlSet& controls = entry.tab->controls();
      // A tab without a committee or period filter yields an empty value, which reads as no
      // restriction.
      request.rooms.push_back({selected_filter_value(controls.value("committee")),
                               selected_filter_value(controls.value("period"))});
    }
  }
  auto apply = [this](OptionLists lists) {
    pending_kinds_.clear();
    pending_change_ = false;
    // The pending state is emptied and the callbacks are moved out before any of them runs, so a
    // callback may ask for another refill without being called again by this loop.
    auto then = std::move(pending_then_);
    pending_then_.clear();
    apply_refill(lists);
    for (auto& next : then) next();
  };
  // Applies empty lists for the same kinds, so the pending state is cleared and waiting callbacks
  // still run after a failure.
  auto failed = [apply, kinds = request.kinds, change = request.mandant_change](std::exception_ptr) {
    OptionLists none;
    none.kinds = kinds;
    none.mandant_change = change;
    apply(none);
  };
  shell_.jobs().start(JobRequest{.name = "QuorviaOptions", .key = "options", .receiver = this}, shell_.current_project(),
                      [request](JobContext& context) { return read_option_lists(context, request); }, apply, failed);
}

// Runs on the UI thread. The mandant goes first, since the shared choice has to be settled before
// the boxes show it; the other kinds only touch their own boxes, and loading comes last, when
// every filter has its final value.
void TabFamily::apply_refill(const OptionLists& lists) {
  const auto has = [&lists](OptionKind kind) { return lists.kinds.count(kind) > 0; };
  SharedMandant& shared = shell_.shared_mandant();
  // Tabs in which a choice disappeared. A set, so a tab that lost both its committee and its room
  // is reloaded once.
  std::set<Tab*> fell_back;
  // One list onto every box of its kind; a choice no longer offered becomes "Alle".
  auto fill = [this, &fell_back](OptionKind kind, const std::function<std::vector<QString>(const OptionBox&)>& choices_of) {
    for (const OptionBox& entry : option_boxes_) {
      if (entry.kind != kind) continue;
      ChoiceBox* box = entry.tab->controls().box(entry.name);
      if (!box) continue;
      box->set_choices(choices_of(entry));
      // A mandant falls back through the shared choice further down, not box by box, and the
      // periods come from a fixed list that does not depend on the data.
      if (kind == OptionKind::Mandant || kind == OptionKind::Period) continue;
      if (!box->offers(box->value())) {
        box->set_value(ALL_OPTION);
        fell_back.insert(entry.tab);
      }
    }
  };

  if (has(OptionKind::Mandant)) {
    const std::vector<QString> mandants = with_all(lists.mandants);
    // Through the shared choice, so the setting is saved and every tab starts over.
    if (std::find(mandants.begin(), mandants.end(), q(shared.value())) == mandants.end()) shared.set(ALL_OPTION);
    fill(OptionKind::Mandant, [&mandants](const OptionBox&) { return mandants; });
    for (const OptionBox& entry : option_boxes_)
      if (entry.kind == OptionKind::Mandant)
        if (ChoiceBox* box = entry.tab->controls().box(entry.name)) box->set_value(q(shared.value()));
  }
  if (has(OptionKind::Committee)) {
    const std::vector<QString> committees = with_all(lists.committees);
    fill(OptionKind::Committee, [&committees](const OptionBox&) { return committees; });
  }
  if (has(OptionKind::OrganType)) {
    const std::vector<QString> organ_types = with_all(lists.organ_types);
    fill(OptionKind::OrganType, [&organ_types](const OptionBox&) { return organ_types; });
  }
  if (has(OptionKind::Role)) {
    const std::vector<QString> roles = with_all(lists.roles);
    fill(OptionKind::Role, [&roles](const OptionBox&) { return roles; });
  }
  if (has(OptionKind::Period)) {
    const std::vector<QString> periods = with_all(period_labels());
    fill(OptionKind::Period, [&periods](const OptionBox&) { return periods; });
  }
  if (has(OptionKind::CreditYear)) {
    const std::vector<QString> years = with_all(lists.credit_years);
    fill(OptionKind::CreditYear, [&years](const OptionBox&) { return years; });
  }
  if (has(OptionKind::Subtype))
    fill(OptionKind::Subtype, [&lists](const OptionBox& entry) {
      auto it = lists.subtypes.find(entry.category);
      return with_all(it == lists.subtypes.end() ? std::vector<std::string>{} : it->second);
    });
  if (has(OptionKind::Room)) {
    // Counts along with `fill`, which visits the room boxes in the same order in which
    // start_refill collected their scopes.
    std::size_t index = 0;
    fill(OptionKind::Room, [&lists, &index](const OptionBox&) {
      const std::size_t at = index++;
      // A failed job delivers no room lists at all; the size check then leaves each box with
      // "Alle".
      return with_all(at < lists.rooms.size() ? lists.rooms[at] : std::vector<std::string>{});
    });
  }
  if (has(OptionKind::Mandant))
    for (const auto& listener : refill_listeners_) listener();

  TabBar& bar = shell_.tabs();
  if (lists.mandant_change) {
    // Offsets, loaded marks and counts all belong to the previous mandant. They are cleared before
    // the visible tab loads, so it starts on its first page; the other tabs load when they are
    // opened. This covers every tab, so the per-tab fallback below is not needed.
    tables_->reset_offsets();
    bar.forget_loaded_tabs();
    bar.clear_tab_counts();
    bar.update_analysis_tab_availability();
    bar.load_current_tab(true);
    return;
  }
  if (has(OptionKind::Mandant)) bar.update_analysis_tab_availability();
  // The visible table may have begun loading with a choice that is now gone.
  const std::string visible = bar.current_tab_key();
  for (Tab* tab : fell_back)
    if (tab->key() == visible) tab->table().reset_and_load();
}

// Until this is called, a change of the shared mandant updates the boxes but neither saves the
// setting nor reloads a tab.
void TabFamily::arm_shared_mandant() {
  connect(&shell_.shared_mandant(), &SharedMandant::changed, this, [this] { schedule_global_mandant_change(); });
}

void TabFamily::schedule_global_mandant_change() {
  // The setting is saved with every change, while the reload waits for the timer. A failed save is
  // reported and the reload still follows.
  shell_.set_setting_json("mandant_filter", nlohmann::json(shell_.shared_mandant().value()).dump());
  try {
    shell_.save_settings();
  } catch (const std::exception& error) {
    shell_.show_error("Einstellungen", q(failure_text(error)));
  }
  // Restarts the wait: changes at 0 and 30 ms lead to a single reload at about 70 ms.
  mandant_reload_job_->start();
}

void TabFamily::apply_global_mandant_change() {
  // Also covers a direct call while the timer is still running, which would otherwise bring a
  // second reload.
  mandant_reload_job_->stop();
  // The end of the readiness check refills the lists and loads the visible tab itself.
  if (shell_.flags().database_busy) return;
  // Only the committee and room lists are narrowed by the mandant, so the others stay as they are.
  // The `true` makes apply_refill start all tabs over.
  start_refill({OptionKind::Committee, OptionKind::Room}, true);
}

// True only during the short wait; once the timer has fired, the refill job it started no longer
// counts as pending here.
bool TabFamily::mandant_change_pending() const { return mandant_reload_job_->isActive(); }

}  // namespace quorvia::desktop
