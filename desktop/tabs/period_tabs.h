// The tabs about committee memberships over the election periods: "Wahlperioden" (one row per
// person, mandant, committee and role with its parts per period, exported as the timeline
// picture) and "Mandatshistorie" (every stored membership record with the kind of page it came
// from). Both show how far the historical member pages are fetched (the coverage cache of the
// people tabs) and open the committee's local session list for a membership's dates.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvia::desktop {

class TabFamily;
struct TimelineRow;

// "<period> | <from> bis <to> | historisch belegt" (empty parts left out) for a segment.
std::string election_period_segment_label(const nlohmann::ordered_json& segment, std::size_t position);

// The timeline rows of the page's row records (their `segments`).
std::vector<TimelineRow> timeline_rows_of(const std::vector<nlohmann::ordered_json>& rows);

// "<n> sichtbare Mitgliedschaften | <h> Abschnitte durch historische Wahlperiodenseiten belegt | ..."
std::string election_period_summary(const std::vector<nlohmann::ordered_json>& rows);

void build_election_periods_tab(TabFamily& family);
void build_membership_history_tab(TabFamily& family);

// "Grafik exportieren": the rows shown, after the save dialog, as SVG, PNG, JPEG or BMP.
void export_election_periods(TabFamily& family);

// Ctrl+C in "Wahlperioden": the timeline picture of the selected rows (of every row of the page
// when none is selected), in the table's order, on the clipboard as the SVG text the export
// writes.
void copy_election_periods(TabFamily& family);

}  // namespace quorvia::desktop
