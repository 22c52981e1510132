// The main window's own tab bar: one push button per tab, wrapped into as many rows as the
// width needs with room for the entry counts kept from the start, so counts arriving never change
// the rows (the tab widget's own strip would show only a scrolling part of 24 tabs), their
// visibility with the right-click check list and the tab profiles kept in the settings, entry
// counts, the availability of the document-analysis tabs, and the dispatch that loads the table
// of the selected tab through the loader its view registered. The shell owns one; the views
// reach it through ShellServices::tabs().
//
// A tab's table, between two readiness checks or shared-mandant changes:
//   not loaded --shown--> loading --its loader reports the data--> loaded
//                                 \--its loader reports a failure--> not loaded (loads at the next visit)
// forget_loaded_tabs() (readiness check, mandant change) puts every tab back to "not loaded"; a
// load still under way then reports into the void.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QMenu;
class QPoint;
class QPushButton;
class QTabWidget;
class QWidget;

namespace quorvia::desktop {

class ShellServices;

class TabBar {
 public:
  // A loader starts loading its table and calls `loaded` once: true when the rows arrived and
  // are shown, false when the load failed. It may call it before it returns.
  using TabLoaded = std::function<void(bool arrived)>;
  using TabLoader = std::function<void(TabLoaded loaded)>;

  // Builds the bar above `notebook` (whose pages are the tabs, in build order) and hides the
  // notebook's own strip of tab headers.
  TabBar(ShellServices& shell, QTabWidget* notebook);
  ~TabBar();
  TabBar(const TabBar&) = delete;
  TabBar& operator=(const TabBar&) = delete;

  QWidget* bar() const;
  const std::vector<QWidget*>& tab_ids() const;
  const std::vector<QPushButton*>& tab_buttons() const;
  QWidget* tab_page(const std::string& label) const;  // null for an unknown label
  QString tab_label(QWidget* page) const;
  QWidget* current_page() const;

  // The user's choice: a disabled tab only names its reason in the status line.
  void select_tab(QWidget* page);
  // The program's own choice (a jump to a linked row, the readiness check), without that check.
  void set_current_tab(QWidget* page);
  void on_tab_changed();

  // Visibility and profiles.
  bool tab_visible(QWidget* page) const;               // its visibility switch
  void set_tab_visible_var(QWidget* page, bool shown);  // the switch alone, as the menu flips it
  void apply_tab_visibility(bool save);
  void toggle_tab_visibility(QWidget* page);
  void apply_tab_profile(const std::vector<std::string>& labels, const std::string& name);
  void save_custom_tab_profile();
  void load_custom_tab_profile();
  void show_tab_visibility_menu(const QPoint& global_position);
  QMenu* tab_menu() const;

  // Counts, as the last table load of a key reported them.
  QString tab_tooltip_text(const QString& label) const;
  void update_tab_count(const std::string& key, std::int64_t count);
  // Without keys: every counted key.
  void clear_tab_counts(const std::vector<std::string>& keys = {});
  std::optional<std::int64_t> tab_count(const std::string& key) const;

  // The analysis tabs follow the local document stock of the shared mandant choice. The check
  // runs as a job; the newest answer disables or enables the tabs.
  void update_analysis_tab_availability();
  bool availability_pending() const;
  std::optional<QString> tab_disabled_reason(QWidget* page) const;

  void update_tab_button_styles();
  void schedule_tab_reflow();
  void layout_wrapped_tabs();

  // The dispatch: the table key of the selected tab ("" for "Update / Scan"), and loading it
  // (force: also when loaded or loading since the last readiness check or mandant change).
  std::string current_tab_key() const;
  void load_current_tab(bool force = false);
  // Each view registers the loader of its table key once, when it is built.
  void register_tab_loader(const std::string& key, TabLoader loader);
  const std::set<std::string>& loaded_tabs() const;
  void forget_loaded_tabs();
  // One table's mark set or cleared by a view that loads it itself (a jump to a linked row
  // marks its target before showing it; a write that changes two tables clears both).
  void set_tab_loaded(const std::string& key, bool loaded);
  // One tab back to "not loaded"; a load of it still under way marks nothing.
  void forget_loaded_tab(const std::string& key);

 private:
  void apply_analysis_tab_availability(bool available, const QString& reason);
  struct State;
  std::shared_ptr<State> state_;
  ShellServices& shell_;
};

}  // namespace quorvia::desktop
