// The tab "Abstimmungen": the votes read from the minutes, their manual review (confirm,
// correct the counts, reject), the CSV export, the two vote-quality reports, the jump between a
// vote and its resolution in "Beschlüsse", and the session page at the vote.
//
// Loads run as jobs; the review writes, the export and the reports run on the UI thread on
// connections of their own while the window waits.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "portal/store/query_params.h"
#include "portal/store/record.h"

namespace quorvia::desktop {

class TabFamily;

void build_votes_tab(TabFamily& family);

// A count field of the review: trimmed; empty is none; otherwise a whole number of at least 0,
// else a UserError ("'2,5' ist keine ganze Zahl.", "Stimmenzahlen dürfen nicht negativ sein.").
std::optional<std::int64_t> parse_vote_count(const QString& text);

// Background and cell tooltip of a vote row (an invalid colour, an empty text: none).
QColor vote_background(const portal::Record& row, const std::string& column_key);
QString vote_tooltip_text(const portal::Record& row, const std::string& column_key);

// The one-shot vote key per table key ("votes", "resolutions"): set by the jump to a linked row,
// taken out by the next load of that table, so it applies to exactly one load.
std::map<std::string, std::string>& linked_vote_key_filters(TabFamily& family);
// Adds the table's one-shot key (taken out) as `vote_key` to a load's parameters.
void take_linked_vote_key(TabFamily& family, const std::string& table_key, portal::QueryParams& params);

// From the selected row of the source table ("votes" or "resolutions") to its partner row in the
// other one: the target tab shown (and saved visible when it was hidden), loaded once with the
// vote key on top of its own filters, its first row selected.
void show_linked_vote_row(TabFamily& family, const std::string& source_key, const std::string& target_key);

// Uncertain votes: "Sicherheit" "Niedrig", "Prüfung" "Offen", first page.
void show_uncertain_votes(TabFamily& family);
void edit_selected_vote_review(TabFamily& family);
void export_votes(TabFamily& family, bool reviewed_only);
void open_vote_quality_report(TabFamily& family);
void open_verified_vote_statistics(TabFamily& family);
void open_selected_vote_local(TabFamily& family);
// The session page's anchor of a vote or resolution row: "vote-<document_id>-<vote_index>" when
// both are set.
std::optional<std::string> vote_fragment(const portal::Record& row);

}  // namespace quorvia::desktop
