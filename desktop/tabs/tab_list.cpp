// The list of the window's tabs and the views the rest of the desktop reads of it. This is the
// one unit that includes the tabs' own headers: the shell reaches a tab only through its entry.
#include "desktop/tabs/tab_list.h"

#include "desktop/tabs/attendance_tabs.h"
#include "desktop/tabs/contradictions_tab.h"
#include "desktop/tabs/credits_tab.h"
#include "desktop/tabs/people_tabs.h"
#include "desktop/tabs/period_tabs.h"
#include "desktop/tabs/record_tabs.h"
#include "desktop/tabs/reports_tab.h"
#include "desktop/tabs/resolutions_tabs.h"
#include "desktop/tabs/subject_tabs.h"
#include "desktop/tabs/update_scan_tab.h"
#include "desktop/tabs/votes_tab.h"

namespace quorvia::desktop {

namespace {

// The profile names are matched by their text in tab_profiles, so the rows of the table and
// tab_profile_names both use these constants; a row with another spelling would drop out of its
// profile without any error.
constexpr const char* RESEARCH = "Recherche";
constexpr const char* SESSIONS = "Sitzungen";
constexpr const char* DATA_QUALITY = "Datenqualität";

// Gives the table a builder that takes the family alone and returns nothing, whatever further
// shape build_reports_tab has.
void build_reports(TabFamily& family) { build_reports_tab(family); }

}  // namespace

// The one place where a tab is entered: labels, keys, profiles, analysis marks and export titles
// below are all derived from these rows. The list is built at the first call and lives until the
// program ends, so the returned reference stays valid.
const std::vector<TabEntry>& tab_list() {
  // Values are matched by position, and the row order carries over to tab_labels and to the tabs
  // within each profile. Labels and non-empty keys must be unique, because the maps below keep the
  // first row of a duplicate. An empty key, as in "Update / Scan", keeps a row out of both maps;
  // an empty profile list, as in "Mandatsträger", keeps it out of every profile.
  static const std::vector<TabEntry> tabs = {
      {"Dokumente", "documents", {RESEARCH, SESSIONS, DATA_QUALITY}, false, "publication_date", "desc", "Dokumente",
       build_documents_tab},
      {"Sitzungen", "sessions", {RESEARCH, SESSIONS}, false, "session_date", "desc", "Sitzungen", build_sessions_tab},
      {"Bebauungspläne", "planning_documents", {RESEARCH}, true, "publication_date", "desc", "Bebauungspläne",
       build_planning_documents_tab},
      {"Haushalt / Finanzen", "finance_documents", {RESEARCH}, true, "publication_date", "desc",
       "Haushalt und Finanzen", build_finance_documents_tab},
      {"Kredite", "credits", {RESEARCH}, true, "fiscal_year", "desc", "Kredite", build_credit_tab},
      {"Satzungen", "statute_documents", {RESEARCH}, true, "publication_date", "desc",
       "Ortsgestaltungssatzungen und andere Satzungen", build_statute_documents_tab},
      {"Abstimmungen", "votes", {RESEARCH, SESSIONS}, true, "session_date", "desc", "Abstimmungen", build_votes_tab},
      {"Beschlüsse", "resolutions", {RESEARCH, SESSIONS}, true, "session_date", "desc", "Beschlüsse",
       build_resolutions_tab},
      {"Fristen", "deadlines", {RESEARCH, SESSIONS}, true, "implementation_due_date", "asc", "Fristen-Cockpit",
       build_deadlines_tab},
      {"Logische Widersprüche", "logical_contradictions", {DATA_QUALITY}, true, "severity", "asc",
       "Logische Widersprüche", build_logical_contradictions_tab},
      {"Mandatsträger", "entities", {}, false, "name", "asc", "Mandatsträger", build_people_tab},
      {"Personenprüfung", "person_identity", {DATA_QUALITY}, false, "similarity", "desc", "Personenprüfung",
       build_person_identity_tab},
      {"Wahlperioden", "election_periods", {}, false, "person_name", "asc", "Wahlperioden", build_election_periods_tab},
      {"Mandatshistorie", "membership_history", {}, false, "person_name", "asc", "Mandatshistorie",
       build_membership_history_tab},
      {"Teilnahme", "attendance", {SESSIONS}, false, "attended_sessions", "desc", "Teilnahme", build_attendance_tab},
      {"Datenqualität", "data_quality", {DATA_QUALITY}, true, "priority_score", "desc", "Datenqualität",
       build_data_quality_tab},
      {"Sitzungszeiten", "session_times", {SESSIONS}, true, "session_date", "desc", "Sitzungszeiten",
       build_session_times_tab},
      {"Ranglisten", "attendance_ranking", {}, false, "attended_sessions", "desc", "Ranglisten",
       build_attendance_ranking_tab},
      {"Gremien", "committees", {SESSIONS}, false, "mandant", "asc", "Gremien", build_committees_tab},
      {"Links", "links", {RESEARCH}, false, "result", "asc", "Links", build_links_tab},
      {"Änderungen", "changes", {DATA_QUALITY}, false, "changed_at", "desc", "Änderungen", build_changes_tab},
      {"Berichte", "reports", {RESEARCH, SESSIONS, DATA_QUALITY}, false, "name", "asc", "Gespeicherte Berichtsprofile",
       build_reports},
      {"Update / Scan", "", {RESEARCH, SESSIONS, DATA_QUALITY}, false, "", "", "", build_update_scan_tab},
      {"Protokoll", "run_protocols", {DATA_QUALITY}, false, "started_at", "desc", "Protokoll", build_log_tab},
  };
  return tabs;
}

// This order is also the order of tab_profiles. A profile named in a row but missing here would
// get no entry there.
const std::vector<std::string>& tab_profile_names() {
  static const std::vector<std::string> names = {RESEARCH, SESSIONS, DATA_QUALITY};
  return names;
}

const std::vector<std::string>& tab_labels() {
  // The lambda is called on the spot and only for the first caller; later calls return the
  // finished list. The other derived views work the same way.
  static const std::vector<std::string> labels = [] {
    std::vector<std::string> all;
    for (const TabEntry& tab : tab_list()) all.push_back(tab.label);
    return all;
  }();
  return labels;
}

// An unknown label and a tab without a key both give the empty text, so a caller cannot tell them
// apart: "Fristen" gives "deadlines", "Update / Scan" gives "".
std::string tab_key_for_label(const std::string& label) {
  // Each call returns the same static map, which is why this iterator may be compared with the end
  // of a later call.
  auto it = tab_key_by_label().find(label);
  return it == tab_key_by_label().end() ? std::string() : it->second;
}

// Sorted by label, not in window order; tab_labels keeps that order.
const std::map<std::string, std::string>& tab_key_by_label() {
  static const std::map<std::string, std::string> keys = [] {
    std::map<std::string, std::string> all;
    for (const TabEntry& tab : tab_list())
      if (!tab.key.empty()) all.emplace(tab.label, tab.key);
    return all;
  }();
  return keys;
}

// A vector of pairs rather than a map, so the profiles keep their given order. For "Datenqualität"
// the result starts with "Dokumente", "Logische Widersprüche", "Personenprüfung".
const std::vector<std::pair<std::string, std::vector<std::string>>>& tab_profiles() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> profiles = [] {
    std::vector<std::pair<std::string, std::vector<std::string>>> all;
    for (const std::string& name : tab_profile_names()) {
      std::vector<std::string> labels;
      // Labels are collected here, not keys, so the keyless "Update / Scan" belongs to its
      // profiles too. A row naming a profile twice would be listed twice.
      for (const TabEntry& tab : tab_list())
        for (const std::string& profile : tab.profiles)
          if (profile == name) labels.push_back(tab.label);
      all.emplace_back(name, std::move(labels));
    }
    return all;
  }();
  return profiles;
}

// Holds table keys, not labels. Empty keys are not filtered out here, so a row marked for document
// analysis needs a key.
const std::set<std::string>& document_analysis_tabs() {
  static const std::set<std::string> keys = [] {
    std::set<std::string> all;
    for (const TabEntry& tab : tab_list())
      if (tab.document_analysis) all.insert(tab.key);
    return all;
  }();
  return keys;
}

// Looked up by table key; the title may differ from the tab's label, as "deadlines" gives
// "Fristen-Cockpit" while the tab reads "Fristen".
const std::map<std::string, std::string>& table_export_titles() {
  static const std::map<std::string, std::string> titles = [] {
    std::map<std::string, std::string> all;
    for (const TabEntry& tab : tab_list())
      if (!tab.key.empty()) all.emplace(tab.key, tab.export_title);
    return all;
  }();
  return titles;
}

}  // namespace quorvia::desktop
