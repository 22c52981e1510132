// The window's tabs, one entry each in the order the window shows them: label, table key,
// the built-in profiles that show it, whether it needs the complete local document stock,
// the order its table starts with, the title of its exports and the function that builds it.
// The shell, the tab bar, the tables and their menus all read this list; adding a tab is one
// entry here and its unit under tabs/. Only the list's own unit knows the tabs' headers.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvia::desktop {

class TabFamily;

struct TabEntry {
  std::string label;
  std::string key;  // the table key; empty for a tab without a table ("Update / Scan")
  std::vector<std::string> profiles = {};  // the built-in profiles that show the tab
  // The analyses it shows read the documents' texts: it is offered only while the local
  // document stock of the current mandant choice is complete.
  bool document_analysis = false;
  std::string sort_key = {};  // the order the table starts with
  std::string sort_dir = {};  // "asc" or "desc"
  std::string export_title = {};  // the title of the table's exports and their file names
  void (*build)(TabFamily& family) = nullptr;
};

const std::vector<TabEntry>& tab_list();

// The built-in profiles in menu order.
const std::vector<std::string>& tab_profile_names();

// Views of the list.
// The labels in tab order.
const std::vector<std::string>& tab_labels();
// The table key of a tab label; empty for "Update / Scan" and unknown labels.
std::string tab_key_for_label(const std::string& label);
// Tab label to table key; "Update / Scan" has no table and is not listed.
const std::map<std::string, std::string>& tab_key_by_label();
// Each built-in profile, in menu order, with the labels of the tabs it shows in tab order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& tab_profiles();
// Table keys of the tabs that need the complete local document stock.
const std::set<std::string>& document_analysis_tabs();
// Export title by table key; also the name an export file starts with.
const std::map<std::string, std::string>& table_export_titles();

}  // namespace quorvia::desktop
