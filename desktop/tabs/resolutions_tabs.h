// The tabs "Beschlüsse" (every vote as a resolution, with its automatic plausibility status,
// the state of its vote review and its implementation tracking) and "Fristen" (the same
// resolutions by the urgency of their implementation deadline), the tracking dialog of both,
// and the session page at the resolution's vote.
//
// The tracking of a resolution is one row of `resolution_tracking` keyed by the vote key; the
// dialog writes it (or deletes it, back to what was recognised) on the UI thread on a writable
// connection of its own, then both tabs load afresh when next shown.
#pragma once

#include <QColor>
#include <QString>
#include <string>

#include "portal/store/db.h"
#include "portal/store/record.h"

namespace quorvia::desktop {

class TabFamily;

void build_resolutions_tab(TabFamily& family);
void build_deadlines_tab(TabFamily& family);

QColor resolution_background(const portal::Record& row, const std::string& column_key);
QColor deadline_background(const portal::Record& row, const std::string& column_key);
QString resolution_tooltip_text(const portal::Record& row, const std::string& column_key);
QString deadline_tooltip_text(const portal::Record& row, const std::string& column_key);

// The tracking dialog for the selected row of "resolutions" or "deadlines".
void edit_selected_resolution_tracking(TabFamily& family, const std::string& source_key = "resolutions");
void open_selected_resolution_local(TabFamily& family, const std::string& source_key = "resolutions");

// Back to automatic tracking: the stored row of the vote key goes (the caller commits).
void delete_resolution_tracking(portal::Connection& con, const std::string& vote_key);

}  // namespace quorvia::desktop
