// Office holders and their membership history, read from the stored memberships of
// the portal's person pages: the office-holder list (optionally one record per
// person), one row per stored membership, the timeline of election-period segments
// and the coverage of the historical pages. Everything is filtered, de-duplicated,
// grouped and sorted in memory over all active memberships on each call.
#pragma once

#include <vector>

#include "portal/read/query.h"

namespace quorvia::portal {

class Connection;

// Keys: q, mandant, committee, period, role, collapse ("1", "yes", "true"), limit, offset, sort, dir.
PageRows query_people(Connection& con, const QueryParams& params);
// Keys: q, mandant, committee, period, source_kind, limit, offset, sort, dir.
PageRows query_membership_history(Connection& con, const QueryParams& params);
// The history's keys; one record per person, mandant, committee and role; page size 100.
PageRows query_membership_timeline(Connection& con, const QueryParams& params);
inline constexpr std::int64_t TIMELINE_PAGE_LIMIT = 100;
// One record per election period, newest first.
std::vector<Record> membership_history_coverage(Connection& con);

}  // namespace quorvia::portal
