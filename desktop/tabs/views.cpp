// The table of tab builders: a tab's label and the function that builds it.
#include "desktop/tabs/views.h"

#include <functional>
#include <map>
#include <string>

#include "desktop/local_pages/report_pages.h"
#include "desktop/scan/document_stock.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/shell_services.h"
#include "desktop/tab_bar.h"
#include "desktop/tabs/attendance_tabs.h"
#include "desktop/tabs/contradictions_tab.h"
#include "desktop/tabs/credits_tab.h"
#include "desktop/tabs/people_tabs.h"
#include "desktop/tabs/period_tabs.h"
#include "desktop/tabs/record_tabs.h"
#include "desktop/tabs/reports_tab.h"
#include "desktop/tabs/resolutions_tabs.h"
#include "desktop/tabs/subject_tabs.h"
#include "desktop/tabs/tab_family.h"
#include "desktop/tabs/votes_tab.h"

namespace quorvia::desktop {

namespace {

using Builder = std::function<void(TabFamily&)>;

const std::map<std::string, Builder>& tab_builders() {
  static const std::map<std::string, Builder> builders = {
      {"Dokumente", build_documents_tab}, {"Sitzungen", build_sessions_tab}, {"Gremien", build_committees_tab},
      {"Links", build_links_tab},         {"Änderungen", build_changes_tab}, {"Protokoll", build_log_tab},
      {"Abstimmungen", build_votes_tab},  {"Beschlüsse", build_resolutions_tab}, {"Fristen", build_deadlines_tab},
      {"Logische Widersprüche", build_logical_contradictions_tab},
      {"Mandatsträger", build_people_tab},
      {"Personenprüfung", build_person_identity_tab},
      {"Wahlperioden", build_election_periods_tab},
      {"Mandatshistorie", build_membership_history_tab},
      {"Teilnahme", build_attendance_tab},
      {"Datenqualität", build_data_quality_tab},
      {"Sitzungszeiten", build_session_times_tab},
      {"Ranglisten", build_attendance_ranking_tab},
      {"Bebauungspläne", build_planning_documents_tab}, {"Haushalt / Finanzen", build_finance_documents_tab},
      {"Satzungen", build_statute_documents_tab}, {"Kredite", build_credit_tab},
      {"Berichte", [](TabFamily& family) { build_reports_tab(family); }},
  };
  return builders;
}

}  // namespace

Views::Views(ShellServices& shell) : family_(std::make_unique<TabFamily>(shell)) {}

Views::~Views() = default;

std::unique_ptr<Views> build_views(ShellServices& shell) {
  auto views = std::make_unique<Views>(shell);
  TabFamily& family = views->family();
  for (const auto& label : tab_labels()) {
    auto it = tab_builders().find(label);
    if (it != tab_builders().end()) it->second(family);
  }
  add_completeness_buttons(shell);
  shell.set_option_refill([&family] { family.load_mandants(); });
  // The stock's status line follows a document stored on demand and the database every full
  // refill has just read (after a readiness check: files may have come or gone meanwhile), so
  // its figures are read anew; the tabs' availability that follows shares them.
  auto refresh_stock_status = [&shell] {
    shell.document_stock().forget_completion();
    shell.document_stock().refresh_document_storage_status();
  };
  shell.add_document_stock_listener(refresh_stock_status);
  // The mandant list follows the data as well: a first load, a download or a restore brings
  // mandants and sizes the list did not know. Its refill reads the status line too.
  auto refill_stock = [&shell] {
    shell.document_stock().forget_completion();
    shell.document_stock().refill_storage_mandants();
  };
  family.add_refill_listener(refill_stock);
  shell.scans().add_run_ended_listener(refill_stock);
  family.arm_shared_mandant();
  return views;
}

}  // namespace quorvia::desktop
