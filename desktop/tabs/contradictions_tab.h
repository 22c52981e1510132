// The tab "Logische Widersprüche": the findings of the logical checks, their review (confirmed
// or a false alarm, with a note, kept by the finding's key across every run of the checks),
// the contradiction statistics and the session page at the marked problem.
#pragma once

#include <QColor>
#include <QString>
#include <string>

#include "portal/store/record.h"

namespace quorvia::desktop {

class TabFamily;

void build_logical_contradictions_tab(TabFamily& family);

// The review first (confirmed green, false alarm grey), else the severity.
QColor logical_background(const portal::Record& row, const std::string& column_key);
QString logical_tooltip_text(const portal::Record& row, const std::string& column_key);

void edit_selected_logical_review(TabFamily& family);
void open_logical_statistics(TabFamily& family);
void open_selected_logical_problem_local(TabFamily& family);

}  // namespace quorvia::desktop
