// Office holders and their membership history, read from the stored memberships of
// the portal's person pages: the membership-period rules, the office-holder list (optionally one record per
// person), one row per stored membership, the timeline of election-period segments
// and the coverage of the historical pages. Everything is filtered, de-duplicated,
// grouped and sorted in memory over all active memberships on each call.
#pragma once

#include <string>
#include <vector>

#include "portal/read/paging.h"
#include "portal/store/election_periods.h"

namespace quorvia::portal {

class Connection;

// Periods of a membership row (election_period_id, election_period_label, source_kind,
// date_from, date_to), newest first.
std::vector<ElectionPeriod> membership_periods_for_row(const Record& row);

// The dates a membership counts for: its own, held to its one period, or that period's
// bounds where it names none (`inferred`).
struct EffectiveBounds {
  std::string date_from;
  std::string date_to;
  bool inferred = false;
  bool operator==(const EffectiveBounds&) const = default;
};
EffectiveBounds membership_effective_bounds(const Record& row);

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
