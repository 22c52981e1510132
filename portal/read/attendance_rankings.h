// Attendance per person and committee role: sessions attended, expected (by the
// attendance and absence lists and, for members, by their membership periods) and
// missed, with the rate; and the number of people and sessions behind the same
// filters. Works in memory over all active attendance, absence, membership and
// session rows on each call.
#pragma once

#include "portal/read/paging.h"

namespace quorvia::portal {

class Connection;

// Keys: q, mandant, committee, group, organ_type, role, quality (default "clean"), period,
// from, to, min_expected, limit, offset, sort (default attended_sessions), dir (default desc).
PageRows query_attendance_rankings(Connection& con, const QueryParams& params);

// {people, sessions} behind mandant, committee, group, organ_type, role, quality and period.
Record attendance_scope_summary(Connection& con, const QueryParams& params);

}  // namespace quorvia::portal
