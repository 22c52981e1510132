// The tab bar's buttons, wrapping, visibility menu, profiles, counts, availability and
// dispatch. The tables themselves are loaded by the views; this unit only decides when, and
// counts a table as loaded when its loader says the rows arrived.
#include "desktop/tab_bar.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/shared_mandant.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/tabs/tab_list.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace {

using Json = nlohmann::ordered_json;
using ui::ToolTip;

constexpr int kGap = 2;
constexpr int kReflowDelayMs = 30;
constexpr int kFirstBarHeight = 34;
constexpr const char* kUnavailableReason =
    "Diese Auswertung wird verfügbar, sobald der lokale Dokumentbestand vorbereitet ist.";

using ui::q;

// Watches the bar's width; height changes come from the layout itself and would only repeat it.
// The first real width (the one a widget gets when it is first shown or rendered, with no old
// size) is laid out at once, so that the first picture already has its rows; later changes go
// through the reflow timer.
class WidthWatcher : public QObject {
 public:
  WidthWatcher(QWidget* widget, std::function<void()> on_first, std::function<void()> on_change)
      : QObject(widget), on_first_(std::move(on_first)), on_change_(std::move(on_change)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      auto* resize = static_cast<QResizeEvent*>(event);
      if (!resize->oldSize().isValid())
        on_first_();
      else if (resize->size().width() != resize->oldSize().width())
        on_change_();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_first_;
  std::function<void()> on_change_;
};

// The room of a tab button in the bar: a tab with a table keeps room for an entry count up to
// "99.999" from the start, so the rows stay as they are while the counts arrive (a count that
// changed the rows would move the whole page under the pointer). A larger count takes what it
// needs; room for more digits on every tab would cost a row of its own at 1280 px.
constexpr const char* kCountRoom = " (00.000)";

QSize button_room(QPushButton* push, const QString& label) {
  push->ensurePolished();
  QSize size = push->sizeHint();
  if (tab_key_for_label(label.toStdString()).empty()) return size;
  // Measured as the button measures its own text, so that the room does not depend on the text
  // it shows now.
  const QFontMetrics metrics = push->fontMetrics();
  const auto text_width = [&metrics](const QString& text) { return metrics.size(Qt::TextShowMnemonic, text).width(); };
  const int with_count = size.width() - text_width(push->text()) + text_width(label + kCountRoom);
  size.setWidth(std::max(size.width(), with_count));
  return size;
}

enum class ButtonLook { Normal, Selected, Disabled };

QString button_style(ButtonLook look) {
  const char* background = "#f0f0f0";
  const char* colour = "#202020";
  const char* hover_background = "#eef6f3";
  const char* hover_colour = "#163f3a";
  const char* border = "1px solid #f0f0f0";
  if (look == ButtonLook::Selected) {
    background = hover_background = "#c8e3db";
    colour = hover_colour = "#00685d";
    border = "1px inset #8fb8ad";
  } else if (look == ButtonLook::Disabled) {
    background = hover_background = "#e4e6e5";
    colour = hover_colour = "#858b89";
    border = "1px solid #e4e6e5";
  }
  return QString(
             "QPushButton { padding: 4px 8px; border: %1; background: %2; color: %3; font-family: 'Segoe UI'; "
             "font-size: 9pt; text-align: center; }"
             "QPushButton:hover { background: %4; color: %5; }"
             "QPushButton:disabled { background: %2; color: %3; }")
      .arg(border, background, colour, hover_background, hover_colour);
}

// Labels of a stored list; anything but a non-empty list counts as absent.
std::optional<std::vector<std::string>> stored_profile(const std::string& json_text) {
  if (json_text.empty()) return std::nullopt;
  Json value = Json::parse(json_text, nullptr, false);
  if (!value.is_array() || value.empty()) return std::nullopt;
  std::vector<std::string> labels;
  for (const auto& item : value)
    if (item.is_string()) labels.push_back(item.get<std::string>());
  return labels;
}

}  // namespace

struct TabBar::State {
  QPointer<QTabWidget> notebook;
  QPointer<QWidget> bar;
  std::vector<QWidget*> ids;
  std::vector<QPushButton*> buttons;
  std::map<QWidget*, QString> labels;
  std::map<QWidget*, bool> visible;
  std::map<std::string, std::int64_t> counts;
  std::map<QWidget*, QString> disabled_reasons;
  QPointer<QMenu> menu;
  QTimer* reflow_job = nullptr;
  std::map<QPushButton*, ButtonLook> looks;

  std::map<std::string, TabLoader> loaders;
  std::set<std::string> loaded;
  std::set<std::string> loading;
  std::map<std::string, std::uint64_t> load_generation;  // the newest load of each key answers
  std::uint64_t epoch = 0;  // grows with every forget_loaded_tabs()
  int availability_pending = 0;  // availability checks asked for and not answered

  QString label_of(QWidget* page) const {
    auto it = labels.find(page);
    return it == labels.end() ? QString() : it->second;
  }
  bool shown(QWidget* page) const {
    auto it = visible.find(page);
    return it != visible.end() && it->second;
  }
  bool disabled(QWidget* page) const { return disabled_reasons.count(page) > 0; }
};

TabBar::TabBar(ShellServices& shell, QTabWidget* notebook) : state_(std::make_shared<State>()), shell_(shell) {
  State& t = *state_;
  t.notebook = notebook;
  QWidget* shell_widget = notebook->parentWidget();
  t.bar = new QWidget(shell_widget);
  t.bar->setObjectName("tab_bar");
  t.bar->setFixedHeight(kFirstBarHeight);
  t.bar->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(t.bar, &QWidget::customContextMenuRequested, t.bar,
                   [this](const QPoint& at) { show_tab_visibility_menu(state_->bar->mapToGlobal(at)); });
  if (auto* layout = qobject_cast<QVBoxLayout*>(shell_widget->layout())) layout->insertWidget(0, t.bar);
  // The pages show below the own bar; the tab widget's strip would only repeat part of it.
  notebook->tabBar()->hide();

  t.reflow_job = new QTimer(t.bar);
  t.reflow_job->setSingleShot(true);
  t.reflow_job->setInterval(kReflowDelayMs);
  QObject::connect(t.reflow_job, &QTimer::timeout, t.bar, [this] { layout_wrapped_tabs(); });

  const std::string stored_visibility = shell_.setting_json("visible_tabs");
  Json saved = stored_visibility.empty() ? Json::object() : Json::parse(stored_visibility, nullptr, false);
  if (!saved.is_object()) saved = Json::object();
  for (int index = 0; index < notebook->count(); ++index) {
    QWidget* page = notebook->widget(index);
    const QString label = notebook->tabText(index);
    t.ids.push_back(page);
    t.labels[page] = label;
    auto stored = saved.find(label.toStdString());
    bool shown = true;
    if (stored != saved.end() && stored->is_boolean()) shown = stored->get<bool>();
    if (stored != saved.end() && stored->is_number()) shown = stored->get<double>() != 0.0;
    t.visible[page] = shown;
    QPushButton* push = ui::button(t.bar, label, [this, page] { select_tab(page); }, tab_tooltip_text(label));
    push->setStyleSheet(button_style(ButtonLook::Normal));
    push->setFocusPolicy(Qt::NoFocus);
    push->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(push, &QWidget::customContextMenuRequested, push,
                     [this, push](const QPoint& at) { show_tab_visibility_menu(push->mapToGlobal(at)); });
    t.looks[push] = ButtonLook::Normal;
    t.buttons.push_back(push);
  }
  if (!t.ids.empty() && std::none_of(t.ids.begin(), t.ids.end(), [&t](QWidget* page) { return t.shown(page); }))
    t.visible[t.ids.front()] = true;
  apply_tab_visibility(false);
  QTimer::singleShot(0, t.bar, [this] { update_analysis_tab_availability(); });
  update_tab_button_styles();
  new WidthWatcher(t.bar, [this] { layout_wrapped_tabs(); }, [this] { schedule_tab_reflow(); });
  QTimer::singleShot(0, t.bar, [this] { layout_wrapped_tabs(); });
  // The first selection while the pages were added loaded nothing; from here on every change does.
  QObject::connect(notebook, &QTabWidget::currentChanged, t.bar, [this] { on_tab_changed(); });
}

TabBar::~TabBar() {
  // Pages leaving the tab widget change its selection; nothing may load while the window goes.
  if (state_->notebook && state_->bar)
    QObject::disconnect(state_->notebook, &QTabWidget::currentChanged, state_->bar, nullptr);
}

QWidget* TabBar::bar() const { return state_->bar; }
const std::vector<QWidget*>& TabBar::tab_ids() const { return state_->ids; }
const std::vector<QPushButton*>& TabBar::tab_buttons() const { return state_->buttons; }

QWidget* TabBar::tab_page(const std::string& label) const {
  for (QWidget* page : state_->ids)
    if (state_->labels.at(page).toStdString() == label) return page;
  return nullptr;
}

QString TabBar::tab_label(QWidget* page) const { return state_->label_of(page); }
QWidget* TabBar::current_page() const { return state_->notebook->currentWidget(); }

void TabBar::select_tab(QWidget* page) {
  State& t = *state_;
  if (auto it = t.disabled_reasons.find(page); it != t.disabled_reasons.end()) {
    shell_.set_status_text(it->second);
    return;
  }
  if (!t.shown(page)) return;
  t.notebook->setCurrentWidget(page);
}

void TabBar::set_current_tab(QWidget* page) { state_->notebook->setCurrentWidget(page); }

void TabBar::on_tab_changed() {
  update_tab_button_styles();
  load_current_tab(false);
}

bool TabBar::tab_visible(QWidget* page) const { return state_->shown(page); }
void TabBar::set_tab_visible_var(QWidget* page, bool shown) { state_->visible[page] = shown; }

QString TabBar::tab_tooltip_text(const QString& label) const {
  const std::string key = tab_key_for_label(label.toStdString());
  if (auto it = state_->counts.find(key); !key.empty() && it != state_->counts.end())
    return QString("Register %1 anzeigen. Im aktuellen Filter: %2 Einträge.")
        .arg(label, q(format_de_number(it->second)));
  return QString("Register %1 anzeigen.").arg(label);
}

void TabBar::update_tab_count(const std::string& key, std::int64_t count) {
  State& t = *state_;
  t.counts[key] = std::max<std::int64_t>(0, count);
  for (std::size_t i = 0; i < t.ids.size(); ++i) {
    const QString label = t.labels[t.ids[i]];
    if (tab_key_for_label(label.toStdString()) != key) continue;
    t.buttons[i]->setText(QString("%1 (%2)").arg(label, q(format_de_number(t.counts[key]))));
    if (!t.disabled(t.ids[i]))
      if (auto* tip = ToolTip::of(t.buttons[i])) tip->set_text(tab_tooltip_text(label));
    break;
  }
  schedule_tab_reflow();
}

void TabBar::clear_tab_counts(const std::vector<std::string>& keys) {
  State& t = *state_;
  std::set<std::string> cleared(keys.begin(), keys.end());
  if (keys.empty())
    for (const auto& [key, count] : t.counts) cleared.insert(key);
  for (const auto& key : cleared) t.counts.erase(key);
  for (std::size_t i = 0; i < t.ids.size(); ++i) {
    const QString label = t.labels[t.ids[i]];
    if (!cleared.count(tab_key_for_label(label.toStdString()))) continue;
    t.buttons[i]->setText(label);
    if (!t.disabled(t.ids[i]))
      if (auto* tip = ToolTip::of(t.buttons[i])) tip->set_text(tab_tooltip_text(label));
  }
  if (!cleared.empty()) schedule_tab_reflow();
}

std::optional<std::int64_t> TabBar::tab_count(const std::string& key) const {
  auto it = state_->counts.find(key);
  if (it == state_->counts.end()) return std::nullopt;
  return it->second;
}

void TabBar::update_tab_button_styles() {
  State& t = *state_;
  QWidget* selected = t.notebook->currentWidget();
  for (std::size_t i = 0; i < t.ids.size(); ++i) {
    QPushButton* push = t.buttons[i];
    // A disabled tab keeps answering clicks: the click names the reason in the status line.
    const ButtonLook look = t.disabled(t.ids[i])   ? ButtonLook::Disabled
                            : t.ids[i] == selected ? ButtonLook::Selected
                                                   : ButtonLook::Normal;
    if (t.looks[push] == look) continue;
    t.looks[push] = look;
    push->setStyleSheet(button_style(look));
  }
}

void TabBar::schedule_tab_reflow() {
  if (state_->reflow_job) state_->reflow_job->start();
}

void TabBar::layout_wrapped_tabs() {
  State& t = *state_;
  const int available = std::max(1, t.bar->width());
  int row = 0, used = 0, row_height = 1;
  bool row_empty = true;
  std::vector<std::pair<QPushButton*, QRect>> places;
  for (std::size_t i = 0; i < t.ids.size(); ++i) {
    QPushButton* push = t.buttons[i];
    if (!t.shown(t.ids[i])) {
      push->hide();
      continue;
    }
    const QSize size = button_room(push, t.labels[t.ids[i]]);
    row_height = std::max(row_height, size.height());
    if (!row_empty && used + kGap + size.width() > available) {
      ++row;
      used = 0;
      row_empty = true;
    }
    places.emplace_back(push, QRect(used + (row_empty ? 0 : kGap), row, size.width(), size.height()));
    used += size.width() + (row_empty ? 0 : kGap);
    row_empty = false;
  }
  // Rows are as tall as the tallest button; y held the row number until now.
  for (auto& [push, place] : places) {
    push->setGeometry(place.x(), place.y() * (row_height + kGap), place.width(), place.height());
    push->show();
  }
  const int rows = places.empty() ? 1 : row + 1;
  t.bar->setFixedHeight(rows * (row_height + kGap));
  // The pages move below the new last row now, not one event round later over the buttons.
  if (QLayout* shell = t.bar->parentWidget()->layout()) shell->activate();
}

void TabBar::show_tab_visibility_menu(const QPoint& global_position) {
  State& t = *state_;
  if (t.menu) t.menu->deleteLater();
  auto* menu = new QMenu(t.bar->window());
  t.menu = menu;

  QMenu* profiles = menu->addMenu("Tabprofil");
  profiles->addAction("Alle Register", menu, [this] {
    std::vector<std::string> all;
    for (QWidget* page : state_->ids) all.push_back(state_->labels[page].toStdString());
    apply_tab_profile(all, "Alle Register");
  });
  for (const auto& [name, labels] : tab_profiles())
    profiles->addAction(q(name), menu, [this, name = name, labels = labels] { apply_tab_profile(labels, name); });
  profiles->addSeparator();
  QAction* load_own = profiles->addAction("Eigenes Profil laden", menu, [this] { load_custom_tab_profile(); });
  load_own->setEnabled(stored_profile(shell_.setting_json("custom_tab_profile")).has_value());
  profiles->addAction("Aktuelle Auswahl als eigenes Profil speichern", menu, [this] { save_custom_tab_profile(); });
  menu->addSeparator();
  for (QWidget* page : t.ids) {
    QAction* entry = menu->addAction(t.labels[page]);
    entry->setCheckable(true);
    entry->setChecked(t.shown(page));
    QObject::connect(entry, &QAction::triggered, menu, [this, page, entry](bool checked) {
      state_->visible[page] = checked;
      toggle_tab_visibility(page);
      entry->setChecked(state_->shown(page));
    });
  }
  menu->popup(global_position);
}

QMenu* TabBar::tab_menu() const { return state_->menu; }

void TabBar::apply_tab_profile(const std::vector<std::string>& labels, const std::string& name) {
  State& t = *state_;
  const std::set<std::string> wanted(labels.begin(), labels.end());
  bool any = false;
  for (QWidget* page : t.ids) {
    t.visible[page] = wanted.count(t.labels[page].toStdString()) > 0;
    any = any || t.visible[page];
  }
  if (!any && !t.ids.empty()) t.visible[t.ids.front()] = true;
  shell_.set_setting_json("active_tab_profile", Json(name).dump());
  apply_tab_visibility(true);
  shell_.set_status_text(QString("Tabprofil %1 ist aktiv.").arg(q(name)));
}

void TabBar::save_custom_tab_profile() {
  State& t = *state_;
  Json labels = Json::array();
  for (QWidget* page : t.ids)
    if (t.shown(page)) labels.push_back(t.labels[page].toStdString());
  shell_.set_setting_json("custom_tab_profile", labels.dump());
  shell_.set_setting_json("active_tab_profile", Json("Eigenes Profil").dump());
  try {
    shell_.save_settings();
  } catch (const std::exception& error) {
    shell_.show_error("Einstellungen", q(failure_text(error)));
    return;
  }
  shell_.set_status_text("Die aktuelle Tab-Auswahl wurde als eigenes Profil gespeichert.");
}

void TabBar::load_custom_tab_profile() {
  if (auto labels = stored_profile(shell_.setting_json("custom_tab_profile")))
    apply_tab_profile(*labels, "Eigenes Profil");
}

void TabBar::toggle_tab_visibility(QWidget* page) {
  State& t = *state_;
  if (!t.shown(page) &&
      std::none_of(t.ids.begin(), t.ids.end(), [&t, page](QWidget* other) { return other != page && t.shown(other); })) {
    t.visible[page] = true;
    QApplication::beep();
    return;
  }
  shell_.set_setting_json("active_tab_profile", Json("Benutzerdefiniert").dump());
  apply_tab_visibility(true);
}

void TabBar::apply_tab_visibility(bool save) {
  State& t = *state_;
  std::vector<QWidget*> shown;
  for (QWidget* page : t.ids)
    if (t.shown(page)) shown.push_back(page);
  if (shown.empty()) return;
  QTabWidget* book = t.notebook;
  QWidget* noted = book->currentWidget();
  // Pages are shown first and the new selection made while the old page is still there, so
  // that hiding it does not let the tab widget pick a neighbour (and load that tab) on the way.
  for (QWidget* page : shown) {
    const int index = book->indexOf(page);
    if (index >= 0) book->setTabVisible(index, true);
  }
  if (std::find(shown.begin(), shown.end(), noted) == shown.end()) book->setCurrentWidget(shown.front());
  for (QWidget* page : t.ids) {
    if (t.shown(page)) continue;
    const int index = book->indexOf(page);
    if (index >= 0) book->setTabVisible(index, false);
  }
  if (save) {
    Json visible = Json::object();
    for (QWidget* page : t.ids) visible[t.labels[page].toStdString()] = t.shown(page);
    shell_.set_setting_json("visible_tabs", visible.dump());
    try {
      shell_.save_settings();
    } catch (const std::exception& error) {
      shell_.show_error("Einstellungen", q(failure_text(error)));
    }
  }
  schedule_tab_reflow();
  update_tab_button_styles();
}

void TabBar::update_analysis_tab_availability() {
  State& t = *state_;
  if (t.ids.empty()) return;
  // The check reads every stored document and looks for its file: on a large project that takes
  // a second, so it runs as a job and the tabs keep their state until it answers.
  ++t.availability_pending;
  const Project project = shell_.current_project();
  const std::string mandant = shell_.shared_mandant().value();
  auto check = [mandant, reader = shell_.stock_completion()](
                   JobContext& context) -> std::pair<bool, std::string> {
    try {
      connect_readonly(context.project());  // without a readable database the tabs wait
      return portal::analysis_availability(context.project().root, mandant, [&] { return reader(context); });
    } catch (const std::exception&) {
      return {false, kUnavailableReason};
    }
  };
  std::weak_ptr<State> weak = state_;
  auto settle = [weak] {
    if (auto state = weak.lock()) state->availability_pending = 0;
  };
  shell_.jobs().start(
      JobRequest{.name = "QuorviaAvailable", .key = "tabs:availability", .receiver = t.bar}, project, check,
      [this, settle](std::pair<bool, std::string> answer) {
        settle();
        apply_analysis_tab_availability(answer.first, q(answer.second));
      },
      [this, settle](std::exception_ptr) {
        settle();
        apply_analysis_tab_availability(false, kUnavailableReason);
      });
}

bool TabBar::availability_pending() const { return state_->availability_pending > 0; }

void TabBar::apply_analysis_tab_availability(bool available, const QString& reason) {
  State& t = *state_;
  t.disabled_reasons.clear();
  for (std::size_t i = 0; i < t.ids.size(); ++i) {
    QWidget* page = t.ids[i];
    const QString label = t.labels[page];
    ToolTip* tip = ToolTip::of(t.buttons[i]);
    if (!available && document_analysis_tabs().count(tab_key_for_label(label.toStdString()))) {
      t.disabled_reasons[page] = reason;
      if (tip) tip->set_text(reason);
    } else if (tip) {
      tip->set_text(tab_tooltip_text(label));
    }
  }
  if (t.disabled(t.notebook->currentWidget())) {
    for (QWidget* page : t.ids) {
      if (t.disabled(page) || !t.shown(page)) continue;
      t.notebook->setCurrentWidget(page);
      break;
    }
  }
  update_tab_button_styles();
}

std::optional<QString> TabBar::tab_disabled_reason(QWidget* page) const {
  auto it = state_->disabled_reasons.find(page);
  if (it == state_->disabled_reasons.end()) return std::nullopt;
  return it->second;
}

std::string TabBar::current_tab_key() const {
  QWidget* page = state_->notebook->currentWidget();
  if (!page || !state_->labels.count(page)) return "documents";
  return tab_key_for_label(state_->labels.at(page).toStdString());
}

void TabBar::load_current_tab(bool force) {
  State& t = *state_;
  const std::string key = current_tab_key();
  if (key.empty()) return;
  if (!force && (t.loaded.count(key) || t.loading.count(key))) return;
  auto it = t.loaders.find(key);
  // A key without a registered loader has nothing to load.
  if (it == t.loaders.end() || !it->second) return;
  const std::uint64_t generation = ++t.load_generation[key];
  const std::uint64_t epoch = t.epoch;
  t.loading.insert(key);
  std::weak_ptr<State> weak = state_;
  auto loaded = [weak, key, generation, epoch](bool arrived) {
    auto state = weak.lock();
    // Only the newest load of the tab answers, and only for the check it was started under.
    if (!state || state->load_generation[key] != generation) return;
    state->loading.erase(key);
    if (!arrived)
      state->loaded.erase(key);  // whatever the table shows now, its next visit loads again
    else if (state->epoch == epoch)
      state->loaded.insert(key);
  };
  try {
    it->second(loaded);
  } catch (const std::exception& error) {
    loaded(false);
    shell_.show_error(tab_label(t.notebook->currentWidget()), q(failure_text(error)));
  }
}

void TabBar::register_tab_loader(const std::string& key, TabLoader loader) {
  state_->loaders[key] = std::move(loader);
}

const std::set<std::string>& TabBar::loaded_tabs() const { return state_->loaded; }

void TabBar::set_tab_loaded(const std::string& key, bool loaded) {
  if (loaded)
    state_->loaded.insert(key);
  else
    state_->loaded.erase(key);
}

void TabBar::forget_loaded_tabs() {
  state_->loaded.clear();
  state_->loading.clear();
  ++state_->epoch;
}

void TabBar::forget_loaded_tab(const std::string& key) {
  state_->loaded.erase(key);
  state_->loading.erase(key);
  ++state_->load_generation[key];
}

}  // namespace quorvia::desktop
