// The sessions of the local copy and what belongs to them: the session list with
// search, duration, document count and inventory status; the session times with their
// sources and a summary; committees per mandant; mandants; one session in full.
#pragma once

#include <vector>

#include "portal/read/paging.h"

namespace quorvia::portal {

class Connection;

// Keys: q, scope ("meta" or all), from, to, status, mandant, committee, period, limit, offset, sort, dir.
PageRows query_sessions(Connection& con, const QueryParams& params);

// Keys: q, mandant, committee, room, period; one record per active session, unordered.
std::vector<Record> _session_time_records(Connection& con, const QueryParams& params);
// The same records sorted and paged in memory (sort default session_date, dir default desc).
PageRows query_session_times(Connection& con, const QueryParams& params);
// Counts, missing times and average, median and longest duration of the same records.
Record session_time_summary(Connection& con, const QueryParams& params);

inline constexpr std::int64_t COMMITTEE_PAGE_LIMIT = 500;
inline constexpr std::int64_t COMMITTEE_PAGE_CAP = 10000;
// Keys: q, mandant, period, limit, offset, sort, dir; one record per mandant and committee.
PageRows query_committees(Connection& con, const QueryParams& params);
// {mandant, sessions} per stored mandant, by name.
std::vector<Record> query_mandants(Connection& con);

// {session, agenda, attendance, documents}, or an empty record when no session has that id.
Record session_detail(Connection& con, std::int64_t session_id);

}  // namespace quorvia::portal
