// The main window's own tab bar: 24 push buttons wrapped into as many rows as the width needs
// (the tab widget's own strip would show only a scrolling part of them), their visibility with
// the right-click check list and the tab profiles kept in the settings, entry counts and the
// availability of the document-analysis tabs, and the dispatch to the loaders the tabs register.
// The tables themselves are loaded by the views; this file only decides when.
#include "desktop/tab_bar.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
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
#include "desktop/portal_desktop_app.h"
#include "desktop/startup.h"
#include "desktop/tooltip.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"

namespace quorvia::desktop {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kGap = 2;
constexpr int kReflowDelayMs = 30;
constexpr int kFirstBarHeight = 34;
constexpr const char* kUnavailableReason =
    "Diese Auswertung wird verfügbar, sobald der lokale Dokumentbestand vorbereitet ist.";

QString q(const std::string& value) { return QString::fromStdString(value); }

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

std::string tab_key_for_label(const std::string& label) {
  auto it = TAB_KEY_BY_LABEL.find(label);
  return it == TAB_KEY_BY_LABEL.end() ? std::string() : it->second;
}

struct TabBarState {
  QWidget* bar = nullptr;
  std::vector<QWidget*> ids;
  std::vector<QPushButton*> buttons;
  std::map<QWidget*, QString> labels;
  std::map<QWidget*, bool> visible;
  std::map<std::string, std::int64_t> counts;
  std::map<QWidget*, QString> disabled_reasons;
  QPointer<QMenu> menu;
  QTimer* reflow_job = nullptr;
  std::map<std::string, std::function<void()>> loaders;
  std::map<QPushButton*, ButtonLook> looks;

  QString label_of(QWidget* page) const {
    auto it = labels.find(page);
    return it == labels.end() ? QString() : it->second;
  }
  bool shown(QWidget* page) const {
    auto it = visible.find(page);
    return it != visible.end() && it->second;
  }
  bool disabled(QWidget* page) const { return disabled_reasons.count(page) > 0; }
  QPushButton* button_of(QWidget* page) const {
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i] == page) return buttons[i];
    return nullptr;
  }
};

void TabBarStateDeleter::operator()(TabBarState* state) const { delete state; }

void PortalDesktopApp::build_wrapped_tab_bar() {
  QTabWidget* book = notebook();
  tabs_.reset(new TabBarState());
  TabBarState& t = *tabs_;
  QWidget* shell = book->parentWidget();
  t.bar = new QWidget(shell);
  t.bar->setObjectName("tab_bar");
  t.bar->setFixedHeight(kFirstBarHeight);
  t.bar->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(t.bar, &QWidget::customContextMenuRequested, t.bar,
                   [this](const QPoint& at) { show_tab_visibility_menu(tabs_->bar->mapToGlobal(at)); });
  if (auto* layout = qobject_cast<QVBoxLayout*>(shell->layout())) layout->insertWidget(0, t.bar);
  // The pages show below the own bar; the tab widget's strip would only repeat part of it.
  book->tabBar()->hide();

  t.reflow_job = new QTimer(t.bar);
  t.reflow_job->setSingleShot(true);
  t.reflow_job->setInterval(kReflowDelayMs);
  QObject::connect(t.reflow_job, &QTimer::timeout, t.bar, [this] { layout_wrapped_tabs(); });

  const std::string stored_visibility = setting_json("visible_tabs");
  Json saved = stored_visibility.empty() ? Json::object() : Json::parse(stored_visibility, nullptr, false);
  if (!saved.is_object()) saved = Json::object();
  for (int index = 0; index < book->count(); ++index) {
    QWidget* page = book->widget(index);
    const QString label = book->tabText(index);
    t.ids.push_back(page);
    t.labels[page] = label;
    auto stored = saved.find(label.toStdString());
    bool shown = true;
    if (stored != saved.end() && stored->is_boolean()) shown = stored->get<bool>();
    if (stored != saved.end() && stored->is_number()) shown = stored->get<double>() != 0.0;
    t.visible[page] = shown;
    QPushButton* push = button(t.bar, label, [this, page] { select_tab(page); }, tab_tooltip_text(label));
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
}

void PortalDesktopApp::select_tab(QWidget* page) {
  TabBarState& t = *tabs_;
  if (auto it = t.disabled_reasons.find(page); it != t.disabled_reasons.end()) {
    set_status_text(it->second);
    return;
  }
  if (!t.shown(page)) return;
  notebook()->setCurrentWidget(page);
}

void PortalDesktopApp::on_tab_changed() {
  update_tab_button_styles();
  load_current_tab(false);
}

QString PortalDesktopApp::tab_tooltip_text(const QString& label) const {
  const std::string key = tab_key_for_label(label.toStdString());
  if (tabs_) {
    if (auto it = tabs_->counts.find(key); !key.empty() && it != tabs_->counts.end())
      return QString("Register %1 anzeigen. Im aktuellen Filter: %2 Einträge.")
          .arg(label, q(format_de_number(it->second)));
  }
  return QString("Register %1 anzeigen.").arg(label);
}

void PortalDesktopApp::update_tab_count(const std::string& key, std::int64_t count) {
  TabBarState& t = *tabs_;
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

void PortalDesktopApp::clear_tab_counts(const std::vector<std::string>& keys) {
  if (!tabs_) return;
  TabBarState& t = *tabs_;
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

void PortalDesktopApp::update_tab_button_styles() {
  if (!tabs_) return;
  TabBarState& t = *tabs_;
  QWidget* selected = notebook()->currentWidget();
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

void PortalDesktopApp::schedule_tab_reflow() {
  if (tabs_ && tabs_->reflow_job) tabs_->reflow_job->start();
}

void PortalDesktopApp::layout_wrapped_tabs() {
  TabBarState& t = *tabs_;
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
    const QSize size = push->sizeHint();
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

void PortalDesktopApp::show_tab_visibility_menu(const QPoint& global_position) {
  TabBarState& t = *tabs_;
  if (t.menu) t.menu->deleteLater();
  auto* menu = new QMenu(window());
  t.menu = menu;

  QMenu* profiles = menu->addMenu("Tabprofil");
  profiles->addAction("Alle Register", menu, [this] {
    std::vector<std::string> all;
    for (QWidget* page : tabs_->ids) all.push_back(tabs_->labels[page].toStdString());
    apply_tab_profile(all, "Alle Register");
  });
  for (const auto& [name, labels] : TAB_PROFILES)
    profiles->addAction(q(name), menu, [this, name = name, labels = labels] { apply_tab_profile(labels, name); });
  profiles->addSeparator();
  QAction* load_own = profiles->addAction("Eigenes Profil laden", menu, [this] { load_custom_tab_profile(); });
  load_own->setEnabled(stored_profile(setting_json("custom_tab_profile")).has_value());
  profiles->addAction("Aktuelle Auswahl als eigenes Profil speichern", menu, [this] { save_custom_tab_profile(); });
  menu->addSeparator();
  for (QWidget* page : t.ids) {
    QAction* entry = menu->addAction(t.labels[page]);
    entry->setCheckable(true);
    entry->setChecked(t.shown(page));
    QObject::connect(entry, &QAction::triggered, menu, [this, page, entry](bool checked) {
      tabs_->visible[page] = checked;
      toggle_tab_visibility(page);
      entry->setChecked(tabs_->shown(page));
    });
  }
  menu->popup(global_position);
}

void PortalDesktopApp::apply_tab_profile(const std::vector<std::string>& labels, const std::string& name) {
  TabBarState& t = *tabs_;
  const std::set<std::string> wanted(labels.begin(), labels.end());
  bool any = false;
  for (QWidget* page : t.ids) {
    t.visible[page] = wanted.count(t.labels[page].toStdString()) > 0;
    any = any || t.visible[page];
  }
  if (!any && !t.ids.empty()) t.visible[t.ids.front()] = true;
  set_setting_json("active_tab_profile", Json(name).dump());
  apply_tab_visibility(true);
  set_status_text(QString("Tabprofil %1 ist aktiv.").arg(q(name)));
}

void PortalDesktopApp::save_custom_tab_profile() {
  TabBarState& t = *tabs_;
  Json labels = Json::array();
  for (QWidget* page : t.ids)
    if (t.shown(page)) labels.push_back(t.labels[page].toStdString());
  set_setting_json("custom_tab_profile", labels.dump());
  set_setting_json("active_tab_profile", Json("Eigenes Profil").dump());
  try {
    save_settings();
  } catch (const std::exception& error) {
    show_error("Einstellungen", q(error.what()));
    return;
  }
  set_status_text("Die aktuelle Tab-Auswahl wurde als eigenes Profil gespeichert.");
}

void PortalDesktopApp::load_custom_tab_profile() {
  if (auto labels = stored_profile(setting_json("custom_tab_profile"))) apply_tab_profile(*labels, "Eigenes Profil");
}

void PortalDesktopApp::toggle_tab_visibility(QWidget* page) {
  TabBarState& t = *tabs_;
  if (!t.shown(page) &&
      std::none_of(t.ids.begin(), t.ids.end(), [&t, page](QWidget* other) { return other != page && t.shown(other); })) {
    t.visible[page] = true;
    QApplication::beep();
    return;
  }
  set_setting_json("active_tab_profile", Json("Benutzerdefiniert").dump());
  apply_tab_visibility(true);
}

void PortalDesktopApp::apply_tab_visibility(bool save) {
  TabBarState& t = *tabs_;
  std::vector<QWidget*> shown;
  for (QWidget* page : t.ids)
    if (t.shown(page)) shown.push_back(page);
  if (shown.empty()) return;
  QTabWidget* book = notebook();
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
    set_setting_json("visible_tabs", visible.dump());
    try {
      save_settings();
    } catch (const std::exception& error) {
      show_error("Einstellungen", q(error.what()));
    }
  }
  schedule_tab_reflow();
  update_tab_button_styles();
}

void PortalDesktopApp::update_analysis_tab_availability() {
  if (!tabs_ || tabs_->ids.empty()) return;
  TabBarState& t = *tabs_;
  bool available = false;
  QString reason = kUnavailableReason;
  try {
    const auto root = configure_project_root(project_root_text().toStdString());
    auto con = connect_readonly();
    const std::string mandant = shared_mandant ? shared_mandant() : std::string(ALL_OPTION);
    auto [ok, text] = portal::analysis_availability(*con, root, mandant);
    available = ok;
    reason = q(text);
  } catch (const std::exception&) {
    available = false;
    reason = kUnavailableReason;
  }
  t.disabled_reasons.clear();
  for (std::size_t i = 0; i < t.ids.size(); ++i) {
    QWidget* page = t.ids[i];
    const QString label = t.labels[page];
    ToolTip* tip = ToolTip::of(t.buttons[i]);
    if (!available && DOCUMENT_ANALYSIS_TABS.count(tab_key_for_label(label.toStdString()))) {
      t.disabled_reasons[page] = reason;
      if (tip) tip->set_text(reason);
    } else if (tip) {
      tip->set_text(tab_tooltip_text(label));
    }
  }
  if (t.disabled(notebook()->currentWidget())) {
    for (QWidget* page : t.ids) {
      if (t.disabled(page) || !t.shown(page)) continue;
      notebook()->setCurrentWidget(page);
      break;
    }
  }
  update_tab_button_styles();
}

std::string PortalDesktopApp::current_tab_key() const {
  QWidget* page = notebook()->currentWidget();
  if (!page || !tabs_ || !tabs_->labels.count(page)) return "documents";
  return tab_key_for_label(tabs_->labels.at(page).toStdString());
}

void PortalDesktopApp::load_current_tab(bool force) {
  const std::string key = current_tab_key();
  if (key.empty() || (!force && loaded_tabs.count(key))) return;
  auto it = tabs_->loaders.find(key);
  // A tab whose view is not part of this build shows its note and has nothing to load.
  if (it == tabs_->loaders.end() || !it->second) return;
  try {
    it->second();
  } catch (const std::exception& error) {
    show_error(tab_label(notebook()->currentWidget()), q(error.what()));
  }
  loaded_tabs.insert(key);
}

void PortalDesktopApp::register_tab_loader(const std::string& key, std::function<void()> loader) {
  tabs_->loaders[key] = std::move(loader);
}

QWidget* PortalDesktopApp::tab_bar() const { return tabs_->bar; }
const std::vector<QWidget*>& PortalDesktopApp::tab_ids() const { return tabs_->ids; }
const std::vector<QPushButton*>& PortalDesktopApp::tab_buttons() const { return tabs_->buttons; }

QWidget* PortalDesktopApp::tab_page(const std::string& label) const {
  for (QWidget* page : tabs_->ids)
    if (tabs_->labels.at(page).toStdString() == label) return page;
  return nullptr;
}

QString PortalDesktopApp::tab_label(QWidget* page) const { return tabs_->label_of(page); }
bool PortalDesktopApp::tab_visible(QWidget* page) const { return tabs_->shown(page); }
void PortalDesktopApp::set_tab_visible_var(QWidget* page, bool shown) { tabs_->visible[page] = shown; }

std::optional<QString> PortalDesktopApp::tab_disabled_reason(QWidget* page) const {
  auto it = tabs_->disabled_reasons.find(page);
  if (it == tabs_->disabled_reasons.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> PortalDesktopApp::tab_count(const std::string& key) const {
  auto it = tabs_->counts.find(key);
  if (it == tabs_->counts.end()) return std::nullopt;
  return it->second;
}

QMenu* PortalDesktopApp::tab_menu() const { return tabs_->menu; }

}  // namespace quorvia::desktop
