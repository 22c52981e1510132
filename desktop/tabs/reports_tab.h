// The tab "Berichte": named report profiles (a report type, a mandant and a year), listed,
// sorted and paged in memory, copied into the tab's controls, saved, renamed and deleted, and
// turned into a yearly HTML report of the current local data that opens in the browser.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/table/table_view.h"
#include "portal/store/record.h"

namespace quorvia::desktop {

class Tab;
class TabFamily;

inline constexpr const char* NEW_REPORT_PROFILE = "Neues Profil";
// The object name the tab's state carries as a child of its page.
inline constexpr const char* REPORTS_TAB_OBJECT = "reports_tab";

class ReportsTab : public QObject {
 public:
  ReportsTab(TabFamily& family, Tab& tab);

  // The loader: every profile read, sorted and paged in memory.
  void load_reports(TableView::Completion done = {});
  // Copies `profile` into the controls; without one, the profile named in the profile box.
  void select_report_profile(const std::optional<portal::Record>& profile = std::nullopt);
  // The profile the actions work on: the selected row's (copied into the controls first),
  // else the one the controls show; nothing without either.
  std::optional<portal::Record> selected_report_profile();
  void save_current_report_profile();
  void delete_selected_report_profile();
  void generate_selected_report();

  std::optional<std::int64_t> profile_id() const { return profile_id_; }
  const std::vector<portal::Record>& report_profiles() const { return profiles_; }
  Tab& tab() { return tab_; }

 private:
  void apply_profiles(const std::vector<portal::Record>& profiles);

  TabFamily& family_;
  Tab& tab_;
  std::optional<std::int64_t> profile_id_;
  std::vector<portal::Record> profiles_;
  // The full sorted list of the newest load, filled by its job.
  std::shared_ptr<std::vector<portal::Record>> newest_;
};


// Builds the tab; the returned object lives as long as the tab's page.
ReportsTab& build_reports_tab(TabFamily& family);

}  // namespace quorvia::desktop
