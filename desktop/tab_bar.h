// The tables behind the main window's own tab bar: which table key each tab label stands for,
// the built-in tab profiles and the tabs that need a complete local document stock. The bar
// itself (buttons, wrapping, visibility menu, counts, availability, dispatch) is implemented in
// tab_bar.cpp as operations of PortalDesktopApp.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvia::desktop {

// Tab label to table key; "Update / Scan" has no table and is not listed.
inline const std::map<std::string, std::string> TAB_KEY_BY_LABEL = {
    {"Dokumente", "documents"},
    {"Sitzungen", "sessions"},
    {"Bebauungspläne", "planning_documents"},
    {"Haushalt / Finanzen", "finance_documents"},
    {"Kredite", "credits"},
    {"Satzungen", "statute_documents"},
    {"Abstimmungen", "votes"},
    {"Beschlüsse", "resolutions"},
    {"Fristen", "deadlines"},
    {"Logische Widersprüche", "logical_contradictions"},
    {"Mandatsträger", "entities"},
    {"Personenprüfung", "person_identity"},
    {"Wahlperioden", "election_periods"},
    {"Mandatshistorie", "membership_history"},
    {"Teilnahme", "attendance"},
    {"Datenqualität", "data_quality"},
    {"Sitzungszeiten", "session_times"},
    {"Ranglisten", "attendance_ranking"},
    {"Gremien", "committees"},
    {"Links", "links"},
    {"Änderungen", "changes"},
    {"Berichte", "reports"},
    {"Protokoll", "run_protocols"},
};

// The built-in profiles in menu order; a profile names the tabs it shows, the bar keeps build order.
inline const std::vector<std::pair<std::string, std::vector<std::string>>> TAB_PROFILES = {
    {"Recherche",
     {"Dokumente", "Sitzungen", "Bebauungspläne", "Haushalt / Finanzen", "Kredite", "Satzungen", "Abstimmungen",
      "Beschlüsse", "Fristen", "Links", "Update / Scan", "Berichte"}},
    {"Sitzungen",
     {"Dokumente", "Sitzungen", "Abstimmungen", "Beschlüsse", "Fristen", "Teilnahme", "Sitzungszeiten", "Gremien",
      "Update / Scan", "Berichte"}},
    {"Datenqualität",
     {"Dokumente", "Logische Widersprüche", "Personenprüfung", "Datenqualität", "Änderungen", "Protokoll",
      "Update / Scan", "Berichte"}},
};

// Table keys whose analyses read the documents' texts, so they are only offered while the local
// document stock for the current mandant choice is complete.
inline const std::set<std::string> DOCUMENT_ANALYSIS_TABS = {
    "votes",         "credits",           "deadlines",         "resolutions",        "data_quality",
    "session_times", "finance_documents", "statute_documents", "planning_documents", "logical_contradictions",
};

// The table key of a tab label; empty for "Update / Scan" and unknown labels.
std::string tab_key_for_label(const std::string& label);

}  // namespace quorvia::desktop
