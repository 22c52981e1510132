// The three subject tabs (Bebauungspläne, Haushalt / Finanzen, Satzungen): one description
// built three times, listing the documents the classification put into one subject register
// with their effective fields, evaluation and session. From a row the user corrects or hides
// the assignment, opens the evaluation, the planning pages and the document, and compares two
// versions. Before their first load after each readiness check the tabs bring classification
// and evaluations up to date on a worker of their own.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/table/table_view.h"

namespace quorvia::desktop {

class TabFamily;

void build_planning_documents_tab(TabFamily& family);
void build_finance_documents_tab(TabFamily& family);
void build_statute_documents_tab(TabFamily& family);
// One subject tab on the page of `label`, table key `name`, subject register `category`.
void build_subject_documents_tab(TabFamily& family, const std::string& label, const std::string& name,
                                 const std::string& category);

// The tab's loader: while classification or evaluations may be behind, it counts what waits
// first and starts the refresh instead of loading when anything does.
void load_subject_documents(TabFamily& family, const std::string& name, TableView::Completion done = {});

// The seconds the refresh is expected to take for `pending` waiting documents and
// `pending_evaluations` waiting evaluations.
double subject_refresh_expected_seconds(std::int64_t pending, std::int64_t pending_evaluations, bool force_evaluation);
// Classification (when documents wait) or the evaluations alone, on a writable connection of
// a worker; the tab `requested_name` loads when it has ended.
void start_subject_document_refresh(TabFamily& family, const std::string& requested_name, std::int64_t pending,
                                    std::int64_t pending_evaluations, bool force_evaluation);

void edit_selected_subject_assignment(TabFamily& family, const std::string& name);
void open_selected_subject_evaluation(TabFamily& family, const std::string& name);
void open_selected_planning_case_report(TabFamily& family, const std::string& name);
void open_planning_deadline_report(TabFamily& family);
void open_planning_map_report(TabFamily& family);
void compare_selected_subject_documents(TabFamily& family, const std::string& name);
// The double click: the evaluation for an evaluation column, the document for any other.
void open_selected_subject_double_click(TabFamily& family, const std::string& name, const std::string& column_key);
void open_selected_subject_document(TabFamily& family, const std::string& name);

}  // namespace quorvia::desktop
