// Attendance entries whose derived role is doubtful, ranked for review; the session-by-
// session attendance of one person in one committee; and the option lists of the
// attendance filters (committees, rooms, groups, organ types and roles).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "portal/read/query.h"

namespace quorvia::portal {

class Connection;

// Keys: q, mandant, committee, quality (default "issues"), priority, period, limit, offset,
// sort (default priority_score), dir (default desc).
PageRows query_attendance_quality(Connection& con, const QueryParams& params);

// One row per session the person attended, was excused from or was expected at by membership.
Record person_attendance_detail(Connection& con, const std::string& name, const std::string& mandant,
                                const std::string& committee, const std::string& group_name = {},
                                const std::string& period = {});

std::vector<std::string> query_committee_options(Connection& con, const std::string& mandant = {});
std::vector<std::string> query_room_options(Connection& con, const std::string& mandant = {},
                                            const std::string& committee = {}, const std::string& period = {});
// "Gemeindevertreter" first, always.
std::vector<std::string> query_attendance_group_options(Connection& con);
// (organ types, roles) of cleanly classified attendance rows.
std::pair<std::vector<std::string>, std::vector<std::string>> query_attendance_role_options(Connection& con);

}  // namespace quorvia::portal
