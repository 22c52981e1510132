// Votes read from minutes and logical contradictions, with the manual reviews applied,
// and the writers of those reviews (each commits). The resolution and deadline views
// that add the stored workflow state are in portal/read/resolutions.h.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "portal/read/paging.h"

namespace quorvia::portal {

class Connection;
class Row;

// Keys: q, mandant, committee, confidence, review, sample, vote_key, period, limit, offset, sort, dir.
PageRows query_votes(Connection& con, const QueryParams& params);
// Every vote of the filter, read 5000 at a time.
std::vector<Record> query_all_votes(Connection& con, const QueryParams& params);
// Every row of the vote list of the filter as read, in the list's order and in one read
// (limit and offset do not apply): the rows `query_votes` would give page after page.
void for_each_vote_row(Connection& con, const QueryParams& params, const std::function<void(const Row&)>& visit);
// The same walk reading only a vote's id, its session_date, the texts its implementation
// tracking derives from (decision_text, context, topic_full) and the tracking_* columns.
void for_each_vote_tracking_row(Connection& con, const QueryParams& params,
                                const std::function<void(const Row&)>& visit);
// The vote list's record of a row of `for_each_vote_row`, with the review applied.
Record vote_record(const Row& row);
// The vote list's records of these vote ids in the order given; ids without a vote are left out.
std::vector<Record> vote_records_by_id(Connection& con, std::span<const std::int64_t> ids);

// Whether a deadline row (deadline_completed, deadline_days, deadline_invalid) belongs to
// the scope ("open_due" when empty; unknown scopes keep every row).
bool resolution_deadline_scope_matches(const Record& row, const std::string& scope);

// Keys: q, mandant, committee, category, severity, review (default "active"), period, limit,
// offset, sort, dir. Only findings of the main list.
PageRows query_logical_contradictions(Connection& con, const QueryParams& params);

// Decision "rejected", "confirmed" or "corrected"; else UserError "Unbekannter Prüfstatus.".
// The vote key must exist. Commits.
void save_vote_review(Connection& con, const std::string& vote_key, const std::string& decision,
                      std::optional<std::int64_t> corrected_yes, std::optional<std::int64_t> corrected_no,
                      std::optional<std::int64_t> corrected_abstain, const std::string& note);
void clear_vote_review(Connection& con, const std::string& vote_key);

// Decision "confirmed" or "false_positive"; else UserError "Unbekannter Prüfstatus.". Commits.
void save_logical_contradiction_review(Connection& con, const std::string& contradiction_key,
                                       const std::string& decision, const std::string& note);
void clear_logical_contradiction_review(Connection& con, const std::string& contradiction_key);

}  // namespace quorvia::portal
